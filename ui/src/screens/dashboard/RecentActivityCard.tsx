import { Badge, Button, Group, Loader, Table, Text } from '@mantine/core';
import { PanelCard } from '../../components/PanelCard';
import { DataTable } from '../../components/DataTable';
import { IconDownload, IconFile, IconTrash, IconUpload } from '@tabler/icons-react';
import { invoke } from '../../bridge/bridge';
import { localDateTime } from '../../format/dateTime';
import { capitalize } from '../../format/words';
import { useAppDispatch, useAppSelector } from '../../store';
import { fetchRecentActivity } from '../../store/syncSlice';

function ActionIcon({ action }: { action: string }) {
    if (action === 'downloaded') return <IconDownload size={16} />;
    if (action === 'uploaded') return <IconUpload size={16} />;
    if (action === 'deleted') return <IconTrash size={16} />;
    return <IconFile size={16} />;
}

export function RecentActivityCard() {
    const dispatch = useAppDispatch();
    const items = useAppSelector((s) => s.sync.recentActivity);
    const loading = useAppSelector((s) => s.sync.isLoading);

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
                {items.map((item) => (
                    <Table.Tr key={item.id}>
                        <Table.Td>
                            <Group gap="xs" wrap="nowrap">
                                <ActionIcon action={item.action} />
                                <Text size="sm">{item.file_name}</Text>
                            </Group>
                        </Table.Td>
                        <Table.Td>
                            <Badge variant="light">{capitalize(item.action)}</Badge>
                        </Table.Td>
                        <Table.Td>
                            <Text size="sm">{localDateTime(item.timestamp)}</Text>
                        </Table.Td>
                    </Table.Tr>
                ))}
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
