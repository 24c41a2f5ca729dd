import { Card, Group, Title } from '@mantine/core';
import type { ReactNode } from 'react';

/** A bordered panel with an icon, a title, an optional badge and an action at the right. */
export function PanelCard(props: {
    title: string;
    icon?: ReactNode;
    badge?: ReactNode;
    action?: ReactNode;
    testId?: string;
    children: ReactNode;
}) {
    return (
        <Card withBorder data-testid={props.testId}>
            <Group justify="space-between" mb="sm" wrap="nowrap">
                <Group gap="xs">
                    {props.icon}
                    <Title order={4}>{props.title}</Title>
                    {props.badge}
                </Group>
                {props.action}
            </Group>
            {props.children}
        </Card>
    );
}
