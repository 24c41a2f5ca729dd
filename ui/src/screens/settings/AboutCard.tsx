import { Button, Group, Text } from '@mantine/core';
import { IconRefresh } from '@tabler/icons-react';
import { useUpdate } from '../../update/UpdateProvider';
import { SettingsCard } from './SettingsCard';

function checkLabel(status: string): string {
    if (status === 'uptodate') return 'Updated';
    if (status === 'checking') return 'Checking…';
    return 'Check for updates';
}

export function AboutCard() {
    const update = useUpdate();
    return (
        <SettingsCard title="About">
            <Group justify="space-between">
                <Text size="sm">Vantel Desktop v{update.currentVersion || '—'}</Text>
                {update.status === 'available' ? (
                    <Button size="xs" variant="light" color="yellow" leftSection={<IconRefresh size={14} />} onClick={update.openPrompt}>
                        Updates Available
                    </Button>
                ) : (
                    <Button
                        size="xs"
                        variant="light"
                        leftSection={<IconRefresh size={14} />}
                        loading={update.status === 'checking'}
                        onClick={() => update.checkNow()}
                    >
                        {checkLabel(update.status)}
                    </Button>
                )}
            </Group>
        </SettingsCard>
    );
}
