import { Select, Text } from '@mantine/core';
import { IconScan } from '@tabler/icons-react';
import {
    chosenScanSetting,
    COLOR_MODE_CHOICES,
    DPI_CHOICES,
    PAPER_SIZE_CHOICES,
    type SelectedScanSetting,
    shownScanSettings,
} from '../../intake/scanSettingChoices';
import { useAppDispatch, useAppSelector } from '../../store';
import { saveScanSettings, updateScanSettings } from '../../store/scannerSlice';
import { SettingsCard } from './SettingsCard';

const SELECTS: { field: SelectedScanSetting; label: string; description: string; data: { value: string; label: string }[] }[] = [
    {
        field: 'dpi',
        label: 'Default DPI',
        description: 'Default scan resolution for new scans',
        data: DPI_CHOICES.map((value) => ({ value, label: `${value} DPI` })),
    },
    { field: 'colorMode', label: 'Default Color Mode', description: 'Default color mode for new scans', data: COLOR_MODE_CHOICES },
    { field: 'paperSize', label: 'Default Paper Size', description: 'Default paper size for new scans', data: PAPER_SIZE_CHOICES },
];

export function ScannerDefaultsCard() {
    const dispatch = useAppDispatch();
    const settings = useAppSelector((s) => s.scanner.scanSettings);
    const shown = shownScanSettings(settings);

    // Every change is saved at once, with the other two defaults as they stand.
    const change = (field: SelectedScanSetting, value: string | null) => {
        const changed = chosenScanSetting(field, value);
        dispatch(updateScanSettings(changed));
        dispatch(saveScanSettings({ ...settings, ...changed }));
    };

    return (
        <SettingsCard title="Scanner" icon={<IconScan size={18} />}>
            {SELECTS.map(({ field, label, description, data }) => (
                <Select
                    key={field}
                    label={label}
                    description={description}
                    data={data}
                    value={shown[field]}
                    allowDeselect={false}
                    onChange={(value) => change(field, value)}
                />
            ))}
            <Text size="xs" c="dimmed">
                These defaults will be pre-selected when you open the Scanner page. You can override them per scan.
            </Text>
        </SettingsCard>
    );
}
