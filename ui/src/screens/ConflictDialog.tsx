import { Box, Button, Card, Divider, Group, Modal, SimpleGrid, Stack, Text, ThemeIcon } from '@mantine/core';
import { IconAlertTriangle, IconCloud, IconDeviceDesktop } from '@tabler/icons-react';
import type { ReactNode } from 'react';
import { useShownItemGuard } from '../components/useShownItemGuard';
import { formatFileSize } from '../intake/sizes';
import { localDateTime } from '../format/dateTime';

export interface ConflictDialogProps {
    conflict: {
        fileId: string;
        fileName: string;
        localModifiedAt: string | null;
        localSize: number | null;
        remoteModifiedAt: string | null;
        remoteSize: number | null;
        remoteModifiedBy: string | null;
    } | null;
    onClose: () => void;
    /** Resolves the conflict `fileId`; a promise keeps the buttons disabled until it settles. */
    onResolve: (fileId: string, resolution: string) => unknown;
}

const size = (bytes: number | null) => (bytes == null ? 'Unknown' : formatFileSize(bytes));

function VersionCard(props: { icon: ReactNode; color: string; title: string; lines: string[]; action: ReactNode }) {
    return (
        <Card withBorder style={{ display: 'flex', flexDirection: 'column' }}>
            <Group gap="sm">
                <ThemeIcon variant="light" color={props.color} size="lg">
                    {props.icon}
                </ThemeIcon>
                <Text fw={500}>{props.title}</Text>
            </Group>
            <Divider my="sm" />
            <Stack gap={4} style={{ flex: 1 }}>
                {props.lines.map((line) => (
                    <Text key={line} size="sm" c="dimmed">
                        {line}
                    </Text>
                ))}
            </Stack>
            <Box mt="md">{props.action}</Box>
        </Card>
    );
}

/**
 * One sync conflict at a time; it ends only through one of the four choices. A choice acts only on
 * the conflict the user saw (see useShownItemGuard).
 */
export function ConflictDialog({ conflict, onClose, onResolve }: ConflictDialogProps) {
    const { disabled, guard } = useShownItemGuard(conflict?.fileId ?? null);
    const choice = (resolution: string) => ({
        disabled,
        ...guard(() => conflict && onResolve(conflict.fileId, resolution)),
    });
    const title = (
        <Group gap="sm">
            <ThemeIcon variant="light" color="yellow" size="lg">
                <IconAlertTriangle size={18} />
            </ThemeIcon>
            <Text fw={500}>Sync Conflict</Text>
        </Group>
    );
    return (
        <Modal opened={conflict !== null} onClose={onClose} size="lg" title={title} centered>
            {conflict && (
                <Stack data-testid="conflict-dialog">
                    <Text size="sm">
                        The file{' '}
                        <Text span fw={500}>
                            {conflict.fileName}
                        </Text>{' '}
                        has been modified both locally and on the server. Choose which version to keep:
                    </Text>
                    <SimpleGrid cols={2}>
                        <VersionCard
                            icon={<IconDeviceDesktop size={18} />}
                            color="blue"
                            title="Local Version"
                            lines={[`Modified: ${localDateTime(conflict.localModifiedAt)}`, `Size: ${size(conflict.localSize)}`]}
                            action={
                                <Button fullWidth variant="outline" {...choice('keep_local')}>
                                    Keep Local
                                </Button>
                            }
                        />
                        <VersionCard
                            icon={<IconCloud size={18} />}
                            color="green"
                            title="Server Version"
                            lines={[
                                `Modified: ${localDateTime(conflict.remoteModifiedAt)}`,
                                `Size: ${size(conflict.remoteSize)}`,
                                ...(conflict.remoteModifiedBy ? [`By: ${conflict.remoteModifiedBy}`] : []),
                            ]}
                            action={
                                <Button fullWidth variant="outline" color="green" {...choice('keep_remote')}>
                                    Keep Server
                                </Button>
                            }
                        />
                    </SimpleGrid>
                    <Divider label="Or" labelPosition="center" />
                    <SimpleGrid cols={2}>
                        <Button variant="light" {...choice('keep_both')}>
                            Keep Both (create copy)
                        </Button>
                        <Button variant="subtle" color="gray" {...choice('skip')}>
                            Skip for now
                        </Button>
                    </SimpleGrid>
                </Stack>
            )}
        </Modal>
    );
}
