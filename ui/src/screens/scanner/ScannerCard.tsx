import { ActionIcon, Card, Group, Loader, Select, Text, Tooltip } from '@mantine/core';
import { IconRefresh, IconScan } from '@tabler/icons-react';
import { CardHeading } from '../../components/CardHeading';
import { useAppDispatch, useAppSelector } from '../../store';
import { listDevices, setSelectedDevice } from '../../store/scannerSlice';

export const NO_SCANNERS_HINT =
    'No compatible scanners detected. Make sure your scanner is connected and its driver is installed.';

function placeholder(searching: boolean, count: number): string {
    if (searching) return 'Searching for scanners...';
    return count === 0 ? 'No scanners found' : 'Choose a scanner';
}

export function ScannerCard() {
    const dispatch = useAppDispatch();
    const { devices, selectedDeviceId, isListingDevices } = useAppSelector((s) => s.scanner);
    return (
        <Card withBorder padding="lg">
            <CardHeading icon={<IconScan size={18} />}>Scanner</CardHeading>
            <Group align="flex-end" gap="xs" wrap="nowrap">
                <Select
                    style={{ flex: 1 }}
                    label="Select Scanner"
                    placeholder={placeholder(isListingDevices, devices.length)}
                    data={devices.map((d) => ({ value: d.id, label: d.name }))}
                    value={selectedDeviceId}
                    disabled={isListingDevices || devices.length === 0}
                    rightSection={isListingDevices ? <Loader size="xs" /> : undefined}
                    allowDeselect={false}
                    onChange={(id) => id && dispatch(setSelectedDevice(id))}
                />
                <Tooltip label="Refresh scanner list">
                    <ActionIcon
                        variant="light"
                        size="input-sm"
                        aria-label="Refresh scanner list"
                        loading={isListingDevices}
                        onClick={() => dispatch(listDevices())}
                    >
                        <IconRefresh size={18} />
                    </ActionIcon>
                </Tooltip>
            </Group>
            {devices.length === 0 && !isListingDevices && (
                <Text size="sm" c="dimmed" mt="xs">
                    {NO_SCANNERS_HINT}
                </Text>
            )}
        </Card>
    );
}
