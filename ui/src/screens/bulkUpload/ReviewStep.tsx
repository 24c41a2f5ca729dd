import { Badge, Button, Card, Checkbox, Group, Paper, ScrollArea, Select, Switch, Table, Text, Title } from '@mantine/core';
import { IconFolder, IconUpload } from '@tabler/icons-react';
import { memo, useMemo } from 'react';
import { useRevealOnMount } from '../../components/useRevealOnMount';
import { canStartUpload, matchBadge } from '../../intake/bulkPlan';
import {
    contactOptions,
    contactTypeOf,
    splitTypedContactValue,
    typedContactValue,
    type ContactOption,
} from '../../intake/contacts';
import type { BulkUploadPlan, MatchResult, UploadAssignment } from '../../intake/records';
import { useAppDispatch, useAppSelector } from '../../store';
import { executeUpload, resetBulkUpload, setUploadRootFiles, updateAssignment } from '../../store/bulkUploadSlice';

interface RowProps {
    index: number;
    row: UploadAssignment;
    proposal: MatchResult | null;
    options: ContactOption[];
}

const AssignmentRow = memo(function AssignmentRow({ index, row, proposal, options }: RowProps) {
    const dispatch = useAppDispatch();
    const update = (assignment: Partial<UploadAssignment>) => dispatch(updateAssignment({ index, assignment }));
    const badge = matchBadge(proposal);
    return (
        <Table.Tr style={{ opacity: row.skip ? 0.5 : 1 }} data-testid={`assignment-${index}`}>
            <Table.Td>
                <Group gap={6} wrap="nowrap">
                    <IconFolder size={16} color="var(--mantine-color-teal-5)" style={{ flexShrink: 0 }} />
                    <Text size="sm">{row.folderName}</Text>
                </Group>
            </Table.Td>
            <Table.Td>
                <Text size="sm" c={proposal ? undefined : 'dimmed'}>
                    {proposal ? proposal.contactName : 'No match found'}
                </Text>
            </Table.Td>
            <Table.Td>
                <Badge variant="light" color={badge.color} miw="max-content">
                    {badge.text}
                </Badge>
            </Table.Td>
            <Table.Td>
                <Select
                    size="xs"
                    searchable
                    clearable
                    placeholder="Select contact..."
                    aria-label={`Assign contact for ${row.folderName}`}
                    data={options}
                    value={row.contactId ? typedContactValue(row.contactId, row.contactType) : null}
                    disabled={row.skip}
                    onChange={(value) =>
                        update(value ? splitTypedContactValue(value) : { contactId: null, contactType: null })
                    }
                />
            </Table.Td>
            <Table.Td>
                <Switch
                    color="teal"
                    aria-label={`Client visible for ${row.folderName}`}
                    checked={row.visibility === 'client_visible'}
                    disabled={row.skip}
                    onChange={(event) =>
                        update({ visibility: event.currentTarget.checked ? 'client_visible' : 'internal' })
                    }
                />
            </Table.Td>
            <Table.Td>
                <Checkbox
                    aria-label={`Skip ${row.folderName}`}
                    checked={row.skip}
                    onChange={(event) => update({ skip: event.currentTarget.checked })}
                />
            </Table.Td>
        </Table.Tr>
    );
});

export function ReviewStep({ plan }: { plan: BulkUploadPlan }) {
    const dispatch = useAppDispatch();
    const assignments = useAppSelector((s) => s.bulkUpload.assignments);
    const uploadRootFiles = useAppSelector((s) => s.bulkUpload.uploadRootFiles);
    const options = useMemo(
        () => contactOptions(plan.contacts, (c) => typedContactValue(c._id, contactTypeOf(c))),
        [plan.contacts],
    );
    const ready = canStartUpload(assignments);
    const unassigned = assignments.some((row) => !row.skip && !row.contactId);
    // The step opens at its heading, wherever the select step had been scrolled to.
    const headingRef = useRevealOnMount<HTMLHeadingElement>('start');

    return (
        <Card withBorder padding="lg">
            <Title order={3} ref={headingRef}>
                Review Contact Matches
            </Title>
            <Text size="sm" c="dimmed" mb="md">
                Review the matches below. You can reassign contacts or skip folders.
            </Text>
            <ScrollArea>
                <Table striped highlightOnHover>
                    <Table.Thead>
                        <Table.Tr>
                            <Table.Th>Folder Name</Table.Th>
                            <Table.Th>Match</Table.Th>
                            <Table.Th>Score</Table.Th>
                            <Table.Th w={250}>Assign Contact</Table.Th>
                            <Table.Th w={140}>Client Visible</Table.Th>
                            <Table.Th w={60}>Skip</Table.Th>
                        </Table.Tr>
                    </Table.Thead>
                    <Table.Tbody>
                        {assignments.map((row, index) => (
                            <AssignmentRow
                                key={`${index}-${row.folderPath}`}
                                index={index}
                                row={row}
                                proposal={plan.matches[index]?.matchResult ?? null}
                                options={options}
                            />
                        ))}
                    </Table.Tbody>
                </Table>
            </ScrollArea>
            {plan.rootFiles.length > 0 && (
                <Paper withBorder mt="md" p="sm">
                    <Text fw={500} size="sm">
                        Root Files ({plan.rootFiles.length})
                    </Text>
                    <Text size="sm" c="dimmed" mb="xs">
                        Files in the root of the selected folder (not in any subfolder)
                    </Text>
                    <Checkbox
                        label="Include root files"
                        checked={uploadRootFiles}
                        onChange={(event) => dispatch(setUploadRootFiles(event.currentTarget.checked))}
                    />
                </Paper>
            )}
            {/* The hint keeps its place while hidden, so the buttons below never move under the pointer. */}
            <Text
                size="sm"
                c="dimmed"
                mt="md"
                style={{ visibility: unassigned ? 'visible' : 'hidden' }}
                aria-hidden={!unassigned}
                data-testid="assign-hint"
            >
                Assign a contact to every folder or skip it before uploading.
            </Text>
            <Group justify="space-between" mt="md">
                <Button variant="default" onClick={() => dispatch(resetBulkUpload())}>
                    Back
                </Button>
                <Button
                    leftSection={<IconUpload size={18} />}
                    disabled={!ready}
                    onClick={() =>
                        dispatch(executeUpload({ assignments, rootFiles: plan.rootFiles, uploadRootFiles }))
                    }
                >
                    Start Upload
                </Button>
            </Group>
        </Card>
    );
}
