import { Box, Card, Code, Group, Stack, Text, ThemeIcon, Title } from '@mantine/core';
import { IconFile, IconFolder, IconFolderOpen } from '@tabler/icons-react';
import type { ReactNode } from 'react';
import type { ScanResult } from '../../intake/records';
import { openDialog } from '../../bridge/bridge';
import { BusyButton } from '../../components/BusyButton';
import { useRevealOnMount } from '../../components/useRevealOnMount';
import { formatSize } from '../../intake/sizes';
import { useAppDispatch, useAppSelector } from '../../store';
import { matchContacts, scanDirectory, setSelectedPath } from '../../store/bulkUploadSlice';

const HOW_IT_WORKS = [
    '1. Select a folder containing subfolders named after your contacts.',
    '2. Vantel scans and matches each subfolder name to a contact using exact, normalized, and fuzzy matching.',
    '3. Review the matches — you can reassign, correct, or skip any folder before uploading.',
    '4. Unmatched folders are flagged so you can manually assign them or skip them entirely.',
];

// The example tree: [depth, is a folder, name].
const EXAMPLE_TREE: [number, boolean, string][] = [
    [0, true, 'Selected Folder/'],
    [1, true, 'John Smith/'],
    [2, false, 'tax_return_2025.pdf'],
    [2, false, 'w2.pdf'],
    [1, true, 'Acme Corp/'],
    [2, false, '1099.pdf'],
    [1, true, 'Jane Doe/'],
    [2, false, 'bank_statement.pdf'],
];

function ExampleTree() {
    return (
        <Box w="100%">
            <Text fw={500} size="sm" mb={4}>
                Expected folder structure
            </Text>
            <Code block>
                {EXAMPLE_TREE.map(([depth, folder, name]) => (
                    <Group key={`${depth}-${name}`} gap={6} pl={depth * 20} wrap="nowrap">
                        {folder ? (
                            <IconFolder size={14} color="var(--mantine-color-teal-5)" />
                        ) : (
                            <IconFile size={14} color="var(--mantine-color-gray-5)" />
                        )}
                        <span>{name}</span>
                    </Group>
                ))}
            </Code>
        </Box>
    );
}

function SummaryRow({ label, value }: { label: string; value: ReactNode }) {
    return (
        <Group justify="space-between">
            <Text size="sm" c="dimmed">
                {label}
            </Text>
            <Text size="sm" fw={500} data-testid={`summary-${label}`}>
                {value}
            </Text>
        </Group>
    );
}

/** The scan's totals and the way on to matching; brought into view when a scan has answered. */
function ScanSummary({ scanResult, isMatching }: { scanResult: ScanResult; isMatching: boolean }) {
    const dispatch = useAppDispatch();
    const ref = useRevealOnMount<HTMLDivElement>();
    return (
        <Card withBorder padding="lg" data-testid="scan-summary" ref={ref}>
            <Stack gap="xs">
                <Title order={4}>Scan Summary</Title>
                <SummaryRow label="Folders" value={scanResult.folders.length} />
                <SummaryRow label="Total Files" value={scanResult.totalFiles} />
                <SummaryRow label="Total Size" value={formatSize(scanResult.totalSize)} />
                {scanResult.rootFiles.length > 0 && <SummaryRow label="Root Files" value={scanResult.rootFiles.length} />}
                <Group justify="flex-end" mt="sm">
                    <BusyButton
                        busy={isMatching}
                        disabled={scanResult.folders.length === 0}
                        onClick={() => dispatch(matchContacts(scanResult))}
                    >
                        {isMatching ? 'Matching...' : 'Match Contacts'}
                    </BusyButton>
                </Group>
            </Stack>
        </Card>
    );
}

export function SelectStep() {
    const dispatch = useAppDispatch();
    const { selectedPath, scanResult, isScanning, isMatching } = useAppSelector((s) => s.bulkUpload);
    const selectFolderRef = useRevealOnMount<HTMLDivElement>();

    const selectFolder = async () => {
        let chosen: string | null;
        try {
            chosen = await openDialog({ directory: true, multiple: false });
        } catch {
            return; // A failing chooser changes nothing.
        }
        if (!chosen) return;
        dispatch(setSelectedPath(chosen));
        dispatch(scanDirectory(chosen));
    };

    return (
        <Stack gap="md">
            <Card withBorder padding="lg">
                <Stack align="center" gap="md">
                    <ThemeIcon size={72} radius="xl" variant="light">
                        <IconFolderOpen size={40} />
                    </ThemeIcon>
                    <Title order={3}>Bulk Upload Files to Contacts</Title>
                    <Text c="dimmed" ta="center" maw={560}>
                        Upload files to multiple contacts at once. Select a folder where each subfolder is named
                        after a contact. Vantel will match subfolder names to your contacts and upload the files
                        inside each one.
                    </Text>
                    <ExampleTree />
                    <Box w="100%">
                        <Text fw={500} size="sm" mb={4}>
                            How it works
                        </Text>
                        <Stack gap={2}>
                            {HOW_IT_WORKS.map((line) => (
                                <Text key={line} size="sm" c="dimmed">
                                    {line}
                                </Text>
                            ))}
                        </Stack>
                    </Box>
                    <Box ref={selectFolderRef}>
                        <BusyButton size="lg" icon={<IconFolderOpen size={20} />} busy={isScanning} onClick={selectFolder}>
                            {isScanning ? 'Scanning...' : 'Select Folder'}
                        </BusyButton>
                    </Box>
                    {selectedPath && (
                        <Text size="sm" c="dimmed">
                            Selected: {selectedPath}
                        </Text>
                    )}
                </Stack>
            </Card>
            {scanResult && <ScanSummary scanResult={scanResult} isMatching={isMatching} />}
        </Stack>
    );
}
