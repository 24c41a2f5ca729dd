import { Card, Checkbox, Group, Select } from '@mantine/core';
import { IconAdjustments } from '@tabler/icons-react';
import { CardHeading } from '../../components/CardHeading';
import {
    chosenScanSetting,
    COLOR_MODE_CHOICES,
    DPI_CHOICES,
    PAPER_SIZE_CHOICES,
    type SelectedScanSetting,
    shownScanSettings,
} from '../../intake/scanSettingChoices';
import { useAppDispatch, useAppSelector } from '../../store';
import { updateScanSettings } from '../../store/scannerSlice';

const DPI_OPTIONS = DPI_CHOICES.map((value) => ({
    value,
    label: value === '300' ? '300 DPI (Default)' : `${value} DPI`,
}));

const SELECTS: { field: SelectedScanSetting; label: string; description?: string; data: { value: string; label: string }[] }[] = [
    { field: 'dpi', label: 'DPI', description: 'Scan resolution', data: DPI_OPTIONS },
    { field: 'colorMode', label: 'Color Mode', data: COLOR_MODE_CHOICES },
    { field: 'paperSize', label: 'Paper Size', data: PAPER_SIZE_CHOICES },
];

/** Holds a description's line for the selects without one, so labels and fields line up. */
const NO_DESCRIPTION = '\u00a0';

/** Settings of the next scan only; the saved defaults are changed on the settings screen. */
export function ScanSettingsCard() {
    const dispatch = useAppDispatch();
    const settings = useAppSelector((s) => s.scanner.scanSettings);
    const shown = shownScanSettings(settings);

    return (
        <Card withBorder padding="lg">
            <CardHeading icon={<IconAdjustments size={18} />}>Settings</CardHeading>
            <Group grow align="flex-start">
                {SELECTS.map(({ field, label, description, data }) => (
                    <Select
                        key={field}
                        label={label}
                        description={description ?? NO_DESCRIPTION}
                        data={data}
                        value={shown[field]}
                        allowDeselect={false}
                        onChange={(value) => dispatch(updateScanSettings(chosenScanSetting(field, value)))}
                    />
                ))}
            </Group>
            <Checkbox
                mt="md"
                label="Scan every page in the document feeder"
                checked={settings.useFeeder ?? false}
                onChange={(event) => dispatch(updateScanSettings({ useFeeder: event.currentTarget.checked }))}
            />
        </Card>
    );
}
