import { Badge, Card, Group, Loader, SimpleGrid, Table, Text, ThemeIcon } from '@mantine/core';
import {
    IconAlertTriangle,
    IconCheck,
    IconChevronDown,
    IconChevronUp,
    IconCloudOff,
    IconRefresh,
    IconUpload,
} from '@tabler/icons-react';
import { DataTable } from '../../components/DataTable';
import { useState, type ReactNode } from 'react';
import { Logo } from '../../components/Logo';
import { localDateTime } from '../../format/dateTime';
import { capitalize, operationLabel } from '../../format/words';
import { useAppDispatch, useAppSelector } from '../../store';
import { shownStatus } from '../../store/shownStatus';
import { fetchPendingChangeDetails } from '../../store/syncSlice';

function statusIcon(status: string): { color: string; icon: ReactNode } {
    if (status === 'idle') return { color: 'green', icon: <IconCheck size={22} /> };
    if (status === 'syncing') return { color: 'blue', icon: <IconRefresh size={22} /> };
    if (status === 'offline') return { color: 'blue', icon: <IconCloudOff size={22} /> };
    if (status === 'pending') return { color: 'orange', icon: <IconUpload size={22} /> };
    return { color: 'blue', icon: <IconAlertTriangle size={22} /> };
}

/** What the pending number counts, said under it. */
export const PENDING_MEANING = 'Waiting to be sent, retries included';

function StatCard({ title, icon, color, children }: { title: string; icon: ReactNode; color: string; children: ReactNode }) {
    return (
        <Group gap="sm" wrap="nowrap">
            <ThemeIcon size={44} radius="md" variant="light" color={color}>
                {icon}
            </ThemeIcon>
            <div>
                <Text size="xs" c="dimmed" tt="uppercase" fw={600}>
                    {title}
                </Text>
                {children}
            </div>
        </Group>
    );
}

function PendingDetails() {
    const loading = useAppSelector((s) => s.sync.pendingDetailsLoading);
    const details = useAppSelector((s) => s.sync.pendingChangeDetails);
    if (loading) return <Loader size="sm" data-testid="pending-loading" />;
    if (details.length === 0) return <Text size="sm" c="dimmed">No pending changes</Text>;
    return (
        <DataTable testId="pending-table" columns={['File', 'Operation', 'Type']}>
                {details.map((d) => (
                    <Table.Tr key={d.id}>
                        <Table.Td>{d.file_name}</Table.Td>
                        <Table.Td>
                            <Badge variant="light">{operationLabel(d.operation)}</Badge>
                        </Table.Td>
                        <Table.Td>
                            <Badge variant="outline" color="gray">
                                {capitalize(d.entity_type)}
                            </Badge>
                        </Table.Td>
                    </Table.Tr>
                ))}
        </DataTable>
    );
}

export function StatusCards() {
    const dispatch = useAppDispatch();
    const status = useAppSelector((s) => shownStatus(s.sync));
    const lastSyncedAt = useAppSelector((s) => s.sync.lastSyncedAt);
    const pending = useAppSelector((s) => s.sync.pendingChanges);
    const [expanded, setExpanded] = useState(false);
    const statusLook = statusIcon(status);

    const togglePending = () => {
        if (pending <= 0) return;
        if (!expanded) dispatch(fetchPendingChangeDetails());
        setExpanded(!expanded);
    };

    return (
        <>
            <SimpleGrid cols={{ base: 1, sm: 3 }}>
                <Card withBorder>
                    <StatCard title="Sync Status" icon={statusLook.icon} color={statusLook.color}>
                        <Text fw={600} data-testid="status-word">
                            {capitalize(status)}
                        </Text>
                    </StatCard>
                </Card>
                <Card withBorder>
                    <StatCard title="Last Synced" icon={<Logo size={22} />} color="teal">
                        <Text fw={600}>{localDateTime(lastSyncedAt)}</Text>
                    </StatCard>
                </Card>
                <Card
                    withBorder
                    component="button"
                    onClick={togglePending}
                    data-testid="pending-card"
                    style={{ cursor: pending > 0 ? 'pointer' : 'default', textAlign: 'left', font: 'inherit', color: 'inherit' }}
                >
                    <Group justify="space-between" wrap="nowrap">
                        <StatCard title="Pending Changes" icon={<IconUpload size={22} />} color={pending > 0 ? 'yellow' : 'gray'}>
                            <Text fw={600} data-testid="pending-count">
                                {pending}
                            </Text>
                            <Text size="xs" c="dimmed" data-testid="pending-meaning">
                                {PENDING_MEANING}
                            </Text>
                        </StatCard>
                        {pending > 0 && (expanded ? <IconChevronUp size={18} /> : <IconChevronDown size={18} />)}
                    </Group>
                </Card>
            </SimpleGrid>
            {expanded && (
                <Card withBorder data-testid="pending-details">
                    <PendingDetails />
                </Card>
            )}
        </>
    );
}
