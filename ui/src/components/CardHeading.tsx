import { Group, Text } from '@mantine/core';
import type { ReactNode } from 'react';

/** A card's heading: a small icon and the title beside it. */
export function CardHeading({ icon, children }: { icon: ReactNode; children: ReactNode }) {
    return (
        <Group gap="xs" mb="sm">
            {icon}
            <Text fw={500}>{children}</Text>
        </Group>
    );
}
