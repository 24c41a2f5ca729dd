import { Button, Group, Modal, Progress, Stack, Text, Typography } from '@mantine/core';
import Markdown from 'react-markdown';
import type { UpdateMetadata } from '../bridge/bridge';
import { progressText, type DownloadProgress } from './downloadProgress';

interface UpdateDialogProps {
    opened: boolean;
    update: UpdateMetadata;
    currentVersion: string;
    installing: boolean;
    progress: DownloadProgress;
    error: string | null;
    onClose: () => void;
    onInstall: () => void;
}

/**
 * The release notes of an available update and its installation. While installing nothing
 * closes it. Raw HTML in the notes shows as text, and link targets outside the web, mail, IRC
 * and XMPP schemes are emptied (react-markdown's defaults).
 */
export function UpdateDialog(props: UpdateDialogProps) {
    const { opened, update, currentVersion, installing, progress, error, onClose, onInstall } = props;
    return (
        <Modal
            opened={opened}
            onClose={installing ? () => undefined : onClose}
            title="Update available"
            centered
            withCloseButton={!installing}
            closeOnEscape={!installing}
            closeOnClickOutside={!installing}
        >
            <Stack gap="sm" data-testid="update-dialog">
                <Text>
                    {`A new version of Vantel (${update.version}) is available`}
                    {currentVersion ? ` — you're on ${currentVersion}` : ''}.
                </Text>
                {update.body ? (
                    <Typography fz="sm" data-testid="update-notes">
                        <Markdown>{update.body}</Markdown>
                    </Typography>
                ) : null}
                {installing ? (
                    <Stack gap={4}>
                        <Progress value={progress.percent} animated data-testid="update-progress" />
                        <Text size="xs" c="dimmed">
                            {progressText(progress)}
                        </Text>
                    </Stack>
                ) : null}
                {error ? (
                    <Text size="sm" c="red">
                        Update failed: {error}
                    </Text>
                ) : null}
                {!installing ? (
                    <Group justify="flex-end">
                        <Button variant="default" onClick={onClose}>
                            Later
                        </Button>
                        <Button onClick={onInstall}>Install &amp; Restart</Button>
                    </Group>
                ) : null}
            </Stack>
        </Modal>
    );
}
