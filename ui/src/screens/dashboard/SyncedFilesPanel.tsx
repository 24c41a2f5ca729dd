import { ActionIcon, Badge, Button, Group, Loader, Menu, Table, Text, TextInput, Tooltip } from '@mantine/core';
import {
    IconCheck,
    IconCloud,
    IconDots,
    IconExternalLink,
    IconEye,
    IconEyeOff,
    IconFile,
    IconPin,
    IconSearch,
} from '@tabler/icons-react';
import { PanelCard } from '../../components/PanelCard';
import { DataTable } from '../../components/DataTable';
import { useMemo, useState } from 'react';
import { formatFileSize } from '../../intake/sizes';
import type { FileInfo } from '../../store/types';
import { SEARCH_FROM, sortedByName, visibleFiles } from './fileList';
import { useSyncedFiles } from './useSyncedFiles';

function FileStatusIcon({ file }: { file: FileInfo }) {
    if (file.is_pinned && file.is_downloaded) {
        return (
            <Tooltip label="Available offline (pinned)">
                <IconPin size={16} color="var(--mantine-color-teal-6)" aria-label="Available offline (pinned)" />
            </Tooltip>
        );
    }
    if (file.is_downloaded) {
        return (
            <Tooltip label="Downloaded">
                <IconCheck size={16} color="var(--mantine-color-green-6)" aria-label="Downloaded" />
            </Tooltip>
        );
    }
    return (
        <Tooltip label="Online only — downloads when opened">
            <IconCloud size={16} color="var(--mantine-color-gray-6)" aria-label="Online only — downloads when opened" />
        </Tooltip>
    );
}

export function SyncedFilesPanel() {
    const files = useSyncedFiles();
    const [search, setSearch] = useState('');
    const sorted = useMemo(() => sortedByName(files.files), [files.files]);
    const shown = useMemo(() => visibleFiles(sorted, search), [sorted, search]);

    let body;
    if (files.firstLoad) body = <Loader size="sm" data-testid="files-loading" />;
    else if (files.files.length === 0) body = <Text size="sm" c="dimmed">No synced files yet. Sync to see files here.</Text>;
    else
        body = (
            <DataTable testId="files-table" columns={['', 'Name', 'Size', '']} widths={[32]} maxHeight={400}>
                {shown.map((file) => {
                    const visible = file.visibility === 'client_visible';
                    return (
                        <Table.Tr key={file.id} data-testid="file-row">
                            <Table.Td>
                                <FileStatusIcon file={file} />
                            </Table.Td>
                            <Table.Td>
                                <Text size="sm" lineClamp={1}>
                                    {file.name}
                                </Text>
                            </Table.Td>
                            <Table.Td>
                                <Text size="sm" c="dimmed">
                                    {file.size == null ? '' : formatFileSize(file.size)}
                                </Text>
                            </Table.Td>
                            <Table.Td>
                                <Group gap={4} wrap="nowrap" justify="flex-end">
                                    <Tooltip label={visible ? 'Visible to client' : 'Internal only'}>
                                        <ActionIcon
                                            variant="subtle"
                                            color={visible ? 'teal' : 'gray'}
                                            aria-label={visible ? 'Visible to client' : 'Internal only'}
                                            loading={files.busy.visibility === file.id}
                                            onClick={() => void files.toggleVisibility(file.id)}
                                        >
                                            {visible ? <IconEye size={16} /> : <IconEyeOff size={16} />}
                                        </ActionIcon>
                                    </Tooltip>
                                    <Tooltip label="Open file">
                                        <Button
                                            size="xs"
                                            variant="light"
                                            leftSection={<IconExternalLink size={14} />}
                                            loading={files.busy.opening === file.id}
                                            onClick={() => void files.open(file.id)}
                                        >
                                            Open
                                        </Button>
                                    </Tooltip>
                                    <Menu position="bottom-end" withinPortal>
                                        <Menu.Target>
                                            <ActionIcon
                                                variant="subtle"
                                                color="gray"
                                                aria-label="More actions"
                                                loading={files.busy.storing === file.id}
                                            >
                                                <IconDots size={16} />
                                            </ActionIcon>
                                        </Menu.Target>
                                        <Menu.Dropdown>
                                            {!file.is_downloaded && (
                                                <Menu.Item onClick={() => void files.download(file.id)}>Download</Menu.Item>
                                            )}
                                            {file.is_pinned ? (
                                                <Menu.Item onClick={() => void files.unpin(file.id)}>Remove offline pin</Menu.Item>
                                            ) : (
                                                <Menu.Item onClick={() => void files.pin(file.id)}>Keep on this device</Menu.Item>
                                            )}
                                        </Menu.Dropdown>
                                    </Menu>
                                </Group>
                            </Table.Td>
                        </Table.Tr>
                    );
                })}
            </DataTable>
        );

    return (
        <PanelCard
            title="Synced Files"
            icon={<IconFile size={18} />}
            badge={
                files.files.length > 0 && (
                    <Badge color="blue" data-testid="files-count">
                        {files.files.length}
                    </Badge>
                )
            }
            testId="files-panel"
        >
            {files.files.length > SEARCH_FROM && (
                <TextInput
                    mb="sm"
                    placeholder="Search files..."
                    leftSection={<IconSearch size={16} />}
                    value={search}
                    onChange={(e) => setSearch(e.currentTarget.value)}
                />
            )}
            {files.actionError && (
                <Text size="sm" c="red" mb="sm" data-testid="file-action-error">
                    {files.actionError}
                </Text>
            )}
            {body}
        </PanelCard>
    );
}
