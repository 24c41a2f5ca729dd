import { ActionIcon, Box, Group, ThemeIcon, Title, Tooltip } from '@mantine/core';
import { IconArrowLeft } from '@tabler/icons-react';
import type { ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';
import { BRAND_GRADIENT } from '../theme';

const HEADER_HEIGHT = 60;

/**
 * Frame of the feature screens reached from the dashboard: a fixed header with the way back,
 * the screen's icon and title, and a main area that scrolls on its own beneath it.
 */
export function FeatureScreenLayout({
    icon,
    title,
    testId,
    children,
}: {
    icon: ReactNode;
    title: string;
    testId?: string;
    children: ReactNode;
}) {
    const navigate = useNavigate();
    return (
        <Box h="100vh" style={{ display: 'flex', flexDirection: 'column' }} data-testid={testId}>
            <Group
                h={HEADER_HEIGHT}
                px="md"
                gap="sm"
                wrap="nowrap"
                style={{ flexShrink: 0, borderBottom: '1px solid var(--mantine-color-default-border)' }}
            >
                <Tooltip label="Back to Dashboard">
                    <ActionIcon
                        variant="subtle"
                        color="gray"
                        size="lg"
                        aria-label="Back to Dashboard"
                        onClick={() => navigate('/dashboard')}
                    >
                        <IconArrowLeft size={20} />
                    </ActionIcon>
                </Tooltip>
                <ThemeIcon size="lg" radius="md" variant="gradient" gradient={BRAND_GRADIENT}>
                    {icon}
                </ThemeIcon>
                <Title order={3}>{title}</Title>
            </Group>
            <Box p="md" style={{ flex: 1, overflowY: 'auto' }}>
                {children}
            </Box>
        </Box>
    );
}
