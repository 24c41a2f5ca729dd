import { Card, Group, Stack, Title } from '@mantine/core';
import type { ReactNode } from 'react';

export function SettingsCard({ title, icon, children }: { title: string; icon?: ReactNode; children: ReactNode }) {
    return (
        <Card withBorder>
            <Group gap="xs" mb="md">
                {icon}
                <Title order={4}>{title}</Title>
            </Group>
            <Stack gap="md">{children}</Stack>
        </Card>
    );
}
