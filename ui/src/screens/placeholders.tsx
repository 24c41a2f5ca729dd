import { Center, Stack, Text, Title } from '@mantine/core';

// Screens and dialogs that later work fills in; each route already exists.

function Placeholder({ title, testId }: { title: string; testId: string }) {
    return (
        <Center h="100vh" data-testid={testId}>
            <Stack align="center" gap="xs">
                <Title order={2}>{title}</Title>
                <Text c="dimmed" size="sm">
                    Coming soon.
                </Text>
            </Stack>
        </Center>
    );
}

export const DashboardScreen = () => <Placeholder title="Dashboard" testId="screen-dashboard" />;
export const SettingsScreen = () => <Placeholder title="Settings" testId="screen-settings" />;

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
    onResolve: (resolution: string) => void;
}

export function ConflictDialog(_props: ConflictDialogProps) {
    return null;
}
