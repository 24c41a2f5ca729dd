import { Button, Group, Text, TextInput } from '@mantine/core';

/** A read-only folder path with a "Change" button and a hint under it. */
export function FolderField(props: {
    label: string;
    value: string;
    hint: string;
    onChange: () => void;
    busy?: boolean;
}) {
    return (
        <div>
            <Text size="sm" fw={500} mb={4}>
                {props.label}
            </Text>
            <Group gap="xs" wrap="nowrap">
                <TextInput
                    readOnly
                    style={{ flex: 1 }}
                    placeholder="Select a folder..."
                    value={props.value}
                    disabled={props.busy}
                    aria-label={props.label}
                />
                <Button variant="outline" loading={props.busy} disabled={props.busy} onClick={props.onChange}>
                    Change
                </Button>
            </Group>
            <Text size="xs" c="dimmed" mt={4}>
                {props.hint}
            </Text>
        </div>
    );
}
