import { Select, Switch } from '@mantine/core';
import { IconRefresh } from '@tabler/icons-react';
import { useAppDispatch, useAppSelector } from '../../store';
import { writeSetting } from '../../store/settingsSlice';
import { SettingsCard } from './SettingsCard';

const CONFLICT_RULES = [
    { value: 'ask', label: 'Ask me every time' },
    { value: 'keep_local', label: 'Always keep local version' },
    { value: 'keep_remote', label: 'Always keep remote version' },
    { value: 'keep_both', label: 'Keep both versions' },
];

export function SyncCard({ onDemandSupported }: { onDemandSupported: boolean }) {
    const dispatch = useAppDispatch();
    const conflictResolution = useAppSelector((s) => s.settings.conflictResolution);
    const downloadOnOpen = useAppSelector((s) => s.settings.downloadOnOpen);
    const write = (key: string, value: string) => void dispatch(writeSetting(key, value));

    return (
        <SettingsCard title="Sync" icon={<IconRefresh size={18} />}>
            <Select
                label="Conflict Resolution"
                description="What to do when local and remote files conflict"
                data={CONFLICT_RULES}
                value={conflictResolution}
                allowDeselect={false}
                onChange={(value) => write('conflict_resolution', value || 'ask')}
            />
            <Switch
                label="Download files on open"
                description={
                    onDemandSupported
                        ? 'Only download file content when you open it'
                        : 'Not available on this platform — all files are downloaded automatically to your Drive folder during sync'
                }
                // A switch that cannot act shows off; the stored value stays as it is.
                checked={onDemandSupported && downloadOnOpen}
                disabled={!onDemandSupported}
                onChange={(e) => write('download_on_open', String(e.currentTarget.checked))}
            />
        </SettingsCard>
    );
}
