import { SegmentedControl, Text, useMantineColorScheme, type MantineColorScheme } from '@mantine/core';
import { IconPalette } from '@tabler/icons-react';
import { SettingsCard } from './SettingsCard';

export function AppearanceCard() {
    const { colorScheme, setColorScheme } = useMantineColorScheme();
    return (
        <SettingsCard title="Appearance" icon={<IconPalette size={18} />}>
            <div>
                <Text size="sm" fw={500} mb={4}>
                    Theme
                </Text>
                <SegmentedControl
                    fullWidth
                    value={colorScheme}
                    onChange={(value) => setColorScheme(value as MantineColorScheme)}
                    data={[
                        { label: 'Light', value: 'light' },
                        { label: 'Dark', value: 'dark' },
                        { label: 'Auto', value: 'auto' },
                    ]}
                />
                <Text size="xs" c="dimmed" mt={4}>
                    Auto follows your system preference.
                </Text>
            </div>
        </SettingsCard>
    );
}
