import { Badge, Button, Card, Group, Paper, ScrollArea, Stack, Text, ThemeIcon, Title } from '@mantine/core';
import { IconAlertTriangle, IconCheck, IconX } from '@tabler/icons-react';
import { useNavigate } from 'react-router-dom';
import { useAppDispatch, useAppSelector } from '../../store';
import { resetBulkUpload } from '../../store/bulkUploadSlice';

function Count({ label, color, value }: { label: string; color: string; value: number }) {
    return (
        <Group justify="space-between">
            <Text size="sm">{label}</Text>
            <Badge color={color} data-testid={`count-${label}`}>
                {value}
            </Badge>
        </Group>
    );
}

export function CompleteStep() {
    const dispatch = useAppDispatch();
    const navigate = useNavigate();
    const result = useAppSelector((s) => s.bulkUpload.result);
    const clean = result !== null && result.filesFailed === 0;

    return (
        <Card withBorder padding="lg">
            <Stack align="center" gap="md">
                <ThemeIcon size={64} radius="xl" color={clean ? 'green' : 'yellow'}>
                    {clean ? <IconCheck size={36} /> : <IconAlertTriangle size={36} />}
                </ThemeIcon>
                <Title order={3}>{clean ? 'Upload Complete' : 'Upload Finished with Errors'}</Title>
                {result && (
                    <Paper withBorder p="sm" w="100%" maw={420}>
                        <Stack gap="xs">
                            <Count label="Files Uploaded" color="green" value={result.filesUploaded} />
                            <Count label="Folders Created" color="blue" value={result.foldersCreated} />
                            {result.filesFailed > 0 && (
                                <Count label="Files Failed" color="red" value={result.filesFailed} />
                            )}
                        </Stack>
                    </Paper>
                )}
                {result && result.errors.length > 0 && (
                    <Paper withBorder p="sm" w="100%">
                        <Text fw={500} size="sm" mb="xs">
                            Errors
                        </Text>
                        <ScrollArea.Autosize mah={150}>
                            <Stack gap={4}>
                                {result.errors.map((e, i) => (
                                    <Group key={`${i}-${e.filePath}`} gap={6} wrap="nowrap" align="flex-start">
                                        <IconX size={14} color="var(--mantine-color-red-6)" style={{ flexShrink: 0, marginTop: 3 }} />
                                        <Text size="sm">
                                            <Text span fw={500}>
                                                {e.fileName}
                                            </Text>
                                            : {e.error}
                                        </Text>
                                    </Group>
                                ))}
                            </Stack>
                        </ScrollArea.Autosize>
                    </Paper>
                )}
                <Group>
                    <Button variant="default" onClick={() => dispatch(resetBulkUpload())}>
                        Upload More
                    </Button>
                    <Button onClick={() => navigate('/dashboard')}>Back to Dashboard</Button>
                </Group>
            </Stack>
        </Card>
    );
}
