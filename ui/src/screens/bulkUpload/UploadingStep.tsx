import { Alert, Card, Group, Loader, Progress, Stack, Text, Title } from '@mantine/core';
import { IconAlertTriangle } from '@tabler/icons-react';
import { progressPercent } from '../../intake/bulkPlan';
import { formatSize } from '../../intake/sizes';
import { useAppSelector } from '../../store';

export function UploadingStep() {
    const progress = useAppSelector((s) => s.bulkUpload.progress);
    return (
        <Card withBorder padding="lg">
            <Stack align="center" gap="md">
                <Loader />
                <Title order={3}>Uploading Files...</Title>
                {progress && (
                    <Stack w="100%" gap="xs" data-testid="bulk-progress">
                        <Progress
                            size="xl"
                            animated
                            value={progressPercent(progress.bytesCompleted, progress.bytesTotal)}
                        />
                        <Group justify="space-between">
                            <Text size="sm" c="dimmed">
                                {progress.filesCompleted} / {progress.filesTotal} files
                            </Text>
                            <Text size="sm" c="dimmed">
                                {formatSize(progress.bytesCompleted)} / {formatSize(progress.bytesTotal)}
                            </Text>
                        </Group>
                        {progress.currentFolder && (
                            <Text size="sm">
                                <Text span fw={500}>
                                    {progress.currentFolder}
                                </Text>
                                {progress.currentFile && <Text span c="dimmed">{` / ${progress.currentFile}`}</Text>}
                            </Text>
                        )}
                        {progress.errors.length > 0 && (
                            <Alert color="yellow" icon={<IconAlertTriangle size={18} />}>
                                {progress.errors.length} error(s) so far
                            </Alert>
                        )}
                    </Stack>
                )}
            </Stack>
        </Card>
    );
}
