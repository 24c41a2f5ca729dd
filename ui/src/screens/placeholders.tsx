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

export const BulkUploadScreen = () => <Placeholder title="Bulk Upload" testId="screen-bulk-upload" />;
export const ScannerScreen = () => <Placeholder title="Scanner" testId="screen-scanner" />;

export function PrintCaptureDialog() {
    return null;
}
