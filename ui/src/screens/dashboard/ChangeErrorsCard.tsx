import { Badge, Table, Text } from '@mantine/core';
import { IconAlertTriangle } from '@tabler/icons-react';
import { DataTable } from '../../components/DataTable';
import { PanelCard } from '../../components/PanelCard';
import { localDateTime } from '../../format/dateTime';
import { useAppSelector } from '../../store';

/** The last component of a path ("/" or "\" separated); the whole text when it has none. */
function lastComponent(path: string): string {
    const parts = path.split(/[\\/]/);
    return parts[parts.length - 1] || path;
}

/** The local changes that failed to reach the service (retried later, or refused), with their errors. */
export function ChangeErrorsCard() {
    const errors = useAppSelector((s) => s.sync.errors);
    if (errors.length === 0) return null;
    return (
        <PanelCard
            title="Changes Not Sent"
            icon={<IconAlertTriangle size={18} color="var(--mantine-color-red-6)" />}
            badge={<Badge color="red" variant="light">{errors.length}</Badge>}
            testId="change-errors-panel"
        >
            <DataTable testId="change-errors-table" columns={['File', 'Error', 'Time']} maxHeight={300}>
                {errors.map((e, i) => (
                    <Table.Tr key={`${e.filePath}-${e.timestamp}-${i}`}>
                        <Table.Td>
                            <Text size="sm" title={e.filePath}>
                                {lastComponent(e.filePath)}
                            </Text>
                        </Table.Td>
                        <Table.Td>
                            <Text size="sm">{e.errorMessage}</Text>
                        </Table.Td>
                        <Table.Td>
                            <Text size="sm">{localDateTime(e.timestamp)}</Text>
                        </Table.Td>
                    </Table.Tr>
                ))}
            </DataTable>
        </PanelCard>
    );
}
