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

/**
 * What the panel's number counts, against the "Pending Changes" card: the failed changes that
 * are tried again are counted there too; the refused ones are not (they will not be sent).
 */
export function notSentMeaning(retrying: number, refused: number): string {
    return `${retrying} failed and will be tried again (also counted in Pending Changes) · ${refused} refused by Vantel (not sent again)`;
}

/** The local changes that failed to reach the service (retried later, or refused), with their errors. */
export function ChangeErrorsCard() {
    const errors = useAppSelector((s) => s.sync.errors);
    const refused = useAppSelector((s) => s.sync.refusedChanges);
    const retrying = useAppSelector((s) => s.sync.retryingChanges);
    if (errors.length === 0) return null;
    const failed = refused + retrying;
    return (
        <PanelCard
            title="Changes Not Sent"
            icon={<IconAlertTriangle size={18} color="var(--mantine-color-red-6)" />}
            badge={failed > 0 && <Badge color="red" variant="light" data-testid="not-sent-count">{failed}</Badge>}
            testId="change-errors-panel"
        >
            {failed > 0 && (
                <Text size="xs" c="dimmed" mb="xs" data-testid="not-sent-meaning">
                    {notSentMeaning(retrying, refused)}
                    {failed > errors.length ? ` · the newest ${errors.length} listed` : ''}
                </Text>
            )}
            <DataTable testId="change-errors-table" columns={['File', 'Error', 'State', 'Time']} maxHeight={300}>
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
                            <Badge size="sm" variant="light" color={e.refused ? 'red' : 'yellow'}>
                                {e.refused ? 'Refused' : 'Will retry'}
                            </Badge>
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
