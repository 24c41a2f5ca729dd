import { Badge, Button, Card, Group, Select, Stack, Text } from '@mantine/core';
import { IconFileText, IconUpload } from '@tabler/icons-react';
import { useMemo } from 'react';
import { contactOptions, contactTypeOf } from '../../intake/contacts';
import type { ScanOutput } from '../../intake/records';
import { scanNotes } from '../../intake/scanNotes';
import { formatSize } from '../../intake/sizes';
import { intakeUploadRequest } from '../../intake/uploadRequest';
import { BusyButton } from '../../components/BusyButton';
import { useRevealOnMount } from '../../components/useRevealOnMount';
import { CardHeading } from '../../components/CardHeading';
import { useAppDispatch, useAppSelector } from '../../store';
import { resetScanner, setSelectedContact, uploadScannedFile } from '../../store/scannerSlice';

export function ScannedDocumentCard({ scanResult }: { scanResult: ScanOutput }) {
    const dispatch = useAppDispatch();
    const { contacts, selectedContactId, selectedContactType, isUploading, scanSettings } = useAppSelector(
        (s) => s.scanner,
    );
    const notes = scanNotes(scanResult, scanSettings.colorMode);
    const options = useMemo(() => contactOptions(contacts, (c) => c._id), [contacts]);
    // The card comes below the scan settings, often below the fold: it is brought into view.
    const ref = useRevealOnMount<HTMLDivElement>();

    const choose = (id: string | null) => {
        const contact = id ? contacts.find((c) => c._id === id) : undefined;
        dispatch(
            setSelectedContact(
                contact
                    ? { contactId: contact._id, contactType: contactTypeOf(contact) }
                    : { contactId: null, contactType: null },
            ),
        );
    };

    const upload = () =>
        dispatch(
            uploadScannedFile(
                intakeUploadRequest(scanResult.filePath, scanResult.fileName, selectedContactId, selectedContactType),
            ),
        );

    return (
        <Card withBorder padding="lg" data-testid="scanned-document" ref={ref}>
            <CardHeading icon={<IconFileText size={18} />}>Scanned Document</CardHeading>
            <Stack gap="md">
                <Group justify="space-between" wrap="nowrap">
                    <div>
                        <Text fw={500}>{scanResult.fileName}</Text>
                        <Text size="sm" c="dimmed">
                            {`${formatSize(scanResult.fileSize)} · ${scanResult.pageCount} page(s)`}
                        </Text>
                    </div>
                    <Badge color="green" variant="light">
                        Ready
                    </Badge>
                </Group>
                {notes.map((note) => (
                    <Text key={note} size="sm" c="orange" data-testid="scan-note">
                        {note}
                    </Text>
                ))}
                <Select
                    label="Assign to Contact (optional)"
                    placeholder="Search contacts..."
                    searchable
                    clearable
                    nothingFoundMessage="No contacts found"
                    data={options}
                    value={selectedContactId}
                    onChange={choose}
                />
                <Group wrap="nowrap">
                    <BusyButton style={{ flex: 1 }} icon={<IconUpload size={18} />} busy={isUploading} onClick={upload}>
                        Upload to Vantel
                    </BusyButton>
                    <Button variant="light" disabled={isUploading} onClick={() => dispatch(resetScanner())}>
                        Scan Another
                    </Button>
                </Group>
            </Stack>
        </Card>
    );
}
