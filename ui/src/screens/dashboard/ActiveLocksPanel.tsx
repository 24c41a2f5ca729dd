import { Badge, Button, Loader, Table, Text, Tooltip } from '@mantine/core';
import { PanelCard } from '../../components/PanelCard';
import { DataTable } from '../../components/DataTable';
import { IconLock, IconLockOpen } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { invoke } from '../../bridge/bridge';
import { usePolling } from '../../app/usePolling';
import { remainingLockTime } from '../../format/lockTime';
import { useAppDispatch, useAppSelector } from '../../store';
import { fetchAllLocks, unlockFile } from '../../store/locksSlice';
import { POLL_MS } from './polling';

/** File names of the listed locks, asked again only when the number of locks changes. */
function useLockNames(fileIds: string[]): Record<string, string> {
    const [names, setNames] = useState<Record<string, string>>({});
    const count = fileIds.length;
    useEffect(() => {
        if (count === 0) {
            setNames({});
            return;
        }
        invoke<Record<string, string>>('get_file_names', { fileIds })
            .then(setNames)
            .catch(() => undefined);
    }, [count]);
    return names;
}

export function ActiveLocksPanel() {
    const dispatch = useAppDispatch();
    const lockMap = useAppSelector((s) => s.locks.locks);
    // Only the first load shows the indicator: a refresh keeps the rows in place.
    const loading = useAppSelector((s) => !s.locks.loaded);
    const userId = useAppSelector((s) => s.auth.user?.id);
    const locks = Object.values(lockMap);
    const names = useLockNames(locks.map((l) => l.file_id));
    const [, setTick] = useState(0);

    useEffect(() => {
        dispatch(fetchAllLocks());
    }, [dispatch]);
    usePolling(() => {
        dispatch(fetchAllLocks());
        setTick((t) => t + 1);
    }, POLL_MS);

    const release = async (fileId: string) => {
        await dispatch(unlockFile(fileId));
        dispatch(fetchAllLocks());
    };

    let body;
    if (loading) body = <Loader size="sm" data-testid="locks-loading" />;
    else if (locks.length === 0) body = <Text size="sm" c="dimmed">No active locks</Text>;
    else
        body = (
            <DataTable testId="locks-table" columns={['File', 'Locked By', 'Expires', '']}>
                    {locks.map((lock) => {
                        const own = userId !== undefined && lock.locked_by === userId;
                        return (
                            <Table.Tr key={lock.file_id}>
                                <Table.Td>
                                    <Text size="sm" lineClamp={1}>
                                        {names[lock.file_id] ?? lock.file_id}
                                    </Text>
                                </Table.Td>
                                <Table.Td>
                                    {own ? (
                                        <Badge color="blue">You</Badge>
                                    ) : (
                                        <Badge color="gray">{lock.locked_by_name || 'Unknown'}</Badge>
                                    )}
                                </Table.Td>
                                <Table.Td>{remainingLockTime(lock.expires_at)}</Table.Td>
                                <Table.Td>
                                    {own && (
                                        <Tooltip label="Release Lock">
                                            <Button
                                                size="xs"
                                                color="red"
                                                variant="light"
                                                leftSection={<IconLockOpen size={14} />}
                                                onClick={() => void release(lock.file_id)}
                                            >
                                                Release
                                            </Button>
                                        </Tooltip>
                                    )}
                                </Table.Td>
                            </Table.Tr>
                        );
                    })}
            </DataTable>
        );

    return (
        <PanelCard
            title="Active Locks"
            icon={<IconLock size={18} />}
            badge={locks.length > 0 && <Badge color="yellow">{locks.length}</Badge>}
            testId="locks-panel"
        >
            {body}
        </PanelCard>
    );
}
