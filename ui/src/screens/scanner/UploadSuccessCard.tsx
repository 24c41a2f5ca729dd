import { Button, Card, Stack, Text, ThemeIcon, Title } from '@mantine/core';
import { IconCheck, IconScan } from '@tabler/icons-react';
import { useAppDispatch } from '../../store';
import { resetScanner } from '../../store/scannerSlice';

export function UploadSuccessCard() {
    const dispatch = useAppDispatch();
    return (
        <Card withBorder padding="lg">
            <Stack align="center" gap="sm">
                <ThemeIcon size={64} radius="xl" color="green">
                    <IconCheck size={36} />
                </ThemeIcon>
                <Title order={3}>Upload Successful</Title>
                <Text c="dimmed">Your scanned document has been uploaded to Vantel.</Text>
                <Button variant="light" leftSection={<IconScan size={18} />} onClick={() => dispatch(resetScanner())}>
                    Scan Another Document
                </Button>
            </Stack>
        </Card>
    );
}
