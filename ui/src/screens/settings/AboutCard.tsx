import { Button, Group, Loader, Text } from '@mantine/core';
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
    // Busy, the button keeps its label beside a loading indicator, as the intake buttons do.
    const checking = update.status === 'checking';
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
                        leftSection={checking ? <Loader size={14} /> : <IconRefresh size={14} />}
                        aria-busy={checking}
                        onClick={() => {
                            if (!checking) update.checkNow();
                        }}
                    >
                        {checkLabel(update.status)}
                    </Button>
                )}
            </Group>
        </SettingsCard>
    );
}
