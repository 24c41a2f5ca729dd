import { Badge, Button, Group, Loader, Table, Text } from '@mantine/core';
import { PanelCard } from '../../components/PanelCard';
import { DataTable } from '../../components/DataTable';
import { IconCopy, IconDownload, IconFile, IconFolder, IconTrash, IconUpload } from '@tabler/icons-react';
import { invoke } from '../../bridge/bridge';
import { localDateTime } from '../../format/dateTime';
import { useAppDispatch, useAppSelector } from '../../store';
import { fetchRecentActivity } from '../../store/syncSlice';
import { activityLabel, type ActivityIconKind } from './activityLabel';

const ICONS: Record<ActivityIconKind, typeof IconFile> = {
    upload: IconUpload,
    download: IconDownload,
    delete: IconTrash,
    folder: IconFolder,
    file: IconFile,
    copy: IconCopy,
};

export function RecentActivityCard() {
    const dispatch = useAppDispatch();
    const items = useAppSelector((s) => s.sync.recentActivity);
    // Only the first load shows the indicator: a refresh keeps the rows in place.
    const loading = useAppSelector((s) => !s.sync.activityLoaded);

    const clearHistory = async () => {
        try {
            await invoke('clear_activity_history');
            dispatch(fetchRecentActivity(10));
        } catch {
            // The list stays as it is.
        }
    };

    let body;
    if (loading) body = <Loader size="sm" data-testid="activity-loading" />;
    else if (items.length === 0) body = <Text size="sm" c="dimmed">No recent activity</Text>;
    else
        body = (
            <DataTable testId="activity-table" columns={['File', 'Action', 'Time']} maxHeight={400}>
                {items.map((item) => {
                    const label = activityLabel(item);
                    const Icon = ICONS[label.icon];
                    return (
                    <Table.Tr key={item.id}>
                        <Table.Td>
                            <Group gap="xs" wrap="nowrap">
                                <Icon size={16} />
                                <Text size="sm">{item.file_name}</Text>
                            </Group>
                        </Table.Td>
                        <Table.Td>
                            <Badge variant="light">{label.text}</Badge>
                        </Table.Td>
                        <Table.Td>
                            <Text size="sm">{localDateTime(item.timestamp)}</Text>
                        </Table.Td>
                    </Table.Tr>
                    );
                })}
            </DataTable>
        );

    return (
        <PanelCard
            title="Recent Activity"
            testId="activity-panel"
            action={
                items.length > 0 && (
                    <Button size="compact-xs" variant="subtle" color="gray" onClick={() => void clearHistory()}>
                        Clear History
                    </Button>
                )
            }
        >
            {body}
        </PanelCard>
    );
}
