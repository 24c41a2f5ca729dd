import { Badge, Button, Group, Modal, Progress, Select, Stack, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { IconPlayerSkipForward, IconUpload, IconX } from '@tabler/icons-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'react-redux';
import { BusyButton } from '../../components/BusyButton';
import { useShownItemGuard } from '../../components/useShownItemGuard';
import { contactLabel, contactOptions } from '../../intake/contacts';
import { formatFileSize } from '../../intake/sizes';
import { intakeUploadRequest } from '../../intake/uploadRequest';
import { useAppDispatch, useAppSelector, type RootState } from '../../store';
import {
    advanceToNextPdf,
    dismissPrintedFile,
    fetchPrintContacts,
    uploadPrintedFile,
} from '../../store/printSlice';

/**
 * Offers each PDF printed into the print folder, oldest first: upload it under a contact, skip
 * it (it stays in the folder) or dismiss it. Each of these acts only on the PDF the user saw (see
 * useShownItemGuard).
 */
export function PrintCaptureDialog() {
    const dispatch = useAppDispatch();
    const store = useStore<RootState>();
    const { currentPdf, pendingPdfs, contacts, isUploading, error } = useAppSelector((s) => s.print);
    const open = currentPdf !== null;
    // While the dialog closes, it keeps showing the last PDF rather than an empty frame.
    const lastPdf = useRef(currentPdf);
    if (currentPdf) lastPdf.current = currentPdf;
    const shownPdf = currentPdf ?? lastPdf.current;
    const closing = !open;
    const [contactId, setContactId] = useState<string | null>(null);
    const options = useMemo(() => contactOptions(contacts, (c) => c._id), [contacts]);

    // A new PDF on display starts without a contact.
    const currentPath = currentPdf?.path;
    useEffect(() => setContactId(null), [currentPath]);
    // The entry itself: the same path announced twice is two entries, each one shown in turn.
    const { disabled: resting, guard } = useShownItemGuard(currentPdf);

    // The contact list is fetched once it is needed; a failed fetch is tried again on the next opening.
    useEffect(() => {
        if (open && contacts.length === 0) dispatch(fetchPrintContacts());
    }, [open, contacts.length, dispatch]);

    const upload = async () => {
        const contact = contacts.find((c) => c._id === contactId);
        if (!currentPdf || !contact) return;
        const outcome = await dispatch(
            uploadPrintedFile(intakeUploadRequest(currentPdf.path, currentPdf.name, contact._id, contact.type)),
        );
        // A failed upload keeps the PDF on display with its error, so it can be tried again.
        if (uploadPrintedFile.fulfilled.match(outcome)) {
            notifications.show({
                color: 'green',
                title: 'Uploaded to Vantel',
                message: `${currentPdf.name} was uploaded to ${contactLabel(contact)}.`,
            });
            dispatch(advanceToNextPdf());
        }
    };

    const dismiss = async () => {
        if (!currentPdf) return;
        const path = currentPdf.path;
        const outcome = await dispatch(dismissPrintedFile(path));
        // A successful dismissal has already taken the file out of the queue; a failed one moves
        // on as Skip does, unless the user has moved on meanwhile.
        if (dismissPrintedFile.rejected.match(outcome) && store.getState().print.currentPdf?.path === path) {
            dispatch(advanceToNextPdf());
        }
    };

    const skip = () => dispatch(advanceToNextPdf());

    return (
        <Modal
            opened={open}
            onClose={skip}
            title="Print to Vantel"
            size="md"
            closeOnClickOutside={false}
            closeOnEscape={!isUploading}
            withCloseButton={!isUploading}
        >
            {shownPdf && (
                <Stack gap="md" data-testid="print-dialog">
                    <div>
                        <Group gap="xs" wrap="nowrap">
                            <Text fw={500} style={{ wordBreak: 'break-all' }}>
                                {shownPdf.name}
                            </Text>
                            {pendingPdfs.length > 1 && (
                                <Badge variant="light" size="sm" style={{ flexShrink: 0 }}>
                                    {pendingPdfs.length} files queued
                                </Badge>
                            )}
                        </Group>
                        <Text size="sm" c="dimmed">
                            {formatFileSize(shownPdf.size)}
                        </Text>
                    </div>
                    <Select
                        label="Assign to Contact"
                        placeholder="Search contacts..."
                        searchable
                        nothingFoundMessage="No contacts found"
                        data={options}
                        value={contactId}
                        onChange={setContactId}
                        allowDeselect={false}
                    />
                    {isUploading && (
                        <Stack gap={4} data-testid="print-progress">
                            <Text size="sm">Uploading to Vantel...</Text>
                            <Progress value={100} animated striped aria-label="Uploading" />
                        </Stack>
                    )}
                    {error && (
                        <Text size="sm" c="red" data-testid="print-error">
                            {error}
                        </Text>
                    )}
                    <Group justify="space-between">
                        <Button
                            variant="outline"
                            color="red"
                            leftSection={<IconX size={16} />}
                            disabled={isUploading || resting || closing}
                            {...guard(dismiss)}
                        >
                            Dismiss
                        </Button>
                        <Group gap="xs">
                            <Button
                                variant="subtle"
                                leftSection={<IconPlayerSkipForward size={16} />}
                                disabled={isUploading || resting || closing}
                                {...guard(skip)}
                            >
                                Skip
                            </Button>
                            <BusyButton
                                icon={<IconUpload size={16} />}
                                busy={isUploading}
                                disabled={!contactId || isUploading || resting || closing}
                                {...guard(upload)}
                            >
                                Upload
                            </BusyButton>
                        </Group>
                    </Group>
                </Stack>
            )}
        </Modal>
    );
}
