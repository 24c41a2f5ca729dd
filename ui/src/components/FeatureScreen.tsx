import { ActionIcon, Box, Group, ThemeIcon, Title, Tooltip } from '@mantine/core';
import { IconArrowLeft } from '@tabler/icons-react';
import type { ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';
import { BRAND_GRADIENT } from '../theme';

/** Layout of the screens reached from the dashboard: a header with the way back, then the screen. */
export function FeatureScreen(props: { icon: ReactNode; title: string; testId?: string; children: ReactNode }) {
    const navigate = useNavigate();
    return (
        <Box h="100vh" style={{ display: 'flex', flexDirection: 'column' }} data-testid={props.testId}>
            <Group h={60} px="md" gap="sm" wrap="nowrap" style={{ flexShrink: 0, borderBottom: '1px solid var(--mantine-color-default-border)' }}>
                <Tooltip label="Back to Dashboard">
                    <ActionIcon variant="subtle" color="gray" size="lg" aria-label="Back to Dashboard" onClick={() => navigate('/dashboard')}>
                        <IconArrowLeft size={20} />
                    </ActionIcon>
                </Tooltip>
                <ThemeIcon size="lg" radius="md" variant="gradient" gradient={BRAND_GRADIENT}>
                    {props.icon}
                </ThemeIcon>
                <Title order={3}>{props.title}</Title>
            </Group>
            <Box p="md" style={{ flex: 1, overflowY: 'auto' }}>
                {props.children}
            </Box>
        </Box>
    );
}
