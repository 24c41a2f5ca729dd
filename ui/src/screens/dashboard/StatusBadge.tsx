import { Badge, Loader } from '@mantine/core';
import { IconAlertTriangle, IconCheck, IconCloudOff, IconUpload } from '@tabler/icons-react';
import type { ReactNode } from 'react';

const BADGES: Record<string, { color: string; icon: ReactNode; label: string }> = {
    idle: { color: 'green', icon: <IconCheck size={12} />, label: 'Synced' },
    syncing: { color: 'blue', icon: <Loader size={10} color="blue" />, label: 'Syncing' },
    pending: { color: 'orange', icon: <IconUpload size={12} />, label: 'Pending' },
    offline: { color: 'yellow', icon: <IconCloudOff size={12} />, label: 'Offline' },
    error: { color: 'red', icon: <IconAlertTriangle size={12} />, label: 'Error' },
};

export function StatusBadge({ status }: { status: string }) {
    const badge = BADGES[status] ?? { color: 'gray', icon: null, label: 'Unknown' };
    return (
        <Badge color={badge.color} variant="light" leftSection={badge.icon} data-testid="status-badge">
            {badge.label}
        </Badge>
    );
}
