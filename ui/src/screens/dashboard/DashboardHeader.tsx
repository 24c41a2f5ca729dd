import { ActionIcon, Box, Group, Indicator, Tooltip } from '@mantine/core';
import { IconFolder, IconLogout, IconRefresh, IconScan, IconSettings, IconUpload } from '@tabler/icons-react';
import type { ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';
import { invoke } from '../../bridge/bridge';
import { confirmSignOut } from '../../app/confirmSignOut';
import { useAppDispatch, useAppSelector } from '../../store';
import { shownStatus } from '../../store/shownStatus';
import { useUpdate } from '../../update/UpdateProvider';
import { StatusBadge } from './StatusBadge';

function HeaderButton(props: { label: string; tooltip?: string; onClick: () => void; children: ReactNode; color?: string; loading?: boolean }) {
    return (
        <Tooltip label={props.tooltip ?? props.label}>
            <ActionIcon
                variant="subtle"
                color={props.color ?? 'gray'}
                size="lg"
                aria-label={props.label}
                loading={props.loading}
                onClick={props.onClick}
            >
                {props.children}
            </ActionIcon>
        </Tooltip>
    );
}

export function DashboardHeader({ onSyncNow }: { onSyncNow: () => void }) {
    const dispatch = useAppDispatch();
    const navigate = useNavigate();
    const status = useAppSelector((s) => s.sync.status);
    const shown = useAppSelector((s) => shownStatus(s.sync));
    const update = useUpdate();
    const updateAvailable = update.status === 'available';

    return (
        <Group h={60} px="md" justify="space-between" wrap="nowrap" style={{ flexShrink: 0, borderBottom: '1px solid var(--mantine-color-default-border)' }}>
            <Box />
            <Group gap="xs" wrap="nowrap">
                <StatusBadge status={shown} />
                <HeaderButton label="Sync Now" loading={status === 'syncing'} onClick={onSyncNow}>
                    <IconRefresh size={20} />
                </HeaderButton>
                <HeaderButton label="Open Drive Folder" onClick={() => void invoke('open_drive_folder').catch(() => undefined)}>
                    <IconFolder size={20} />
                </HeaderButton>
                <HeaderButton label="Bulk Upload" onClick={() => navigate('/bulk-upload')}>
                    <IconUpload size={20} />
                </HeaderButton>
                <HeaderButton label="Scan to Vantel" onClick={() => navigate('/scanner')}>
                    <IconScan size={20} />
                </HeaderButton>
                <HeaderButton
                    label="Settings"
                    tooltip={updateAvailable ? 'Update available — open Settings' : 'Settings'}
                    onClick={() => navigate('/settings')}
                >
                    <Indicator disabled={!updateAvailable} color="yellow" size={14} label="!" data-testid="update-marker">
                        <IconSettings size={20} />
                    </Indicator>
                </HeaderButton>
                <HeaderButton label="Sign Out" color="red" onClick={() => void dispatch(confirmSignOut())}>
                    <IconLogout size={20} />
                </HeaderButton>
            </Group>
        </Group>
    );
}
