import { Select, Text } from '@mantine/core';
import { IconScan } from '@tabler/icons-react';
import { useAppDispatch, useAppSelector } from '../../store';
import { saveScanSettings, updateScanSettings, type ScanSettings } from '../../store/scannerSlice';
import { SettingsCard } from './SettingsCard';

interface DefaultSelect {
    label: string;
    description: string;
    options: { value: string; label: string }[];
    shown: (settings: ScanSettings) => string;
    change: (value: string) => Partial<ScanSettings>;
}

const SELECTS: DefaultSelect[] = [
    {
        label: 'Default DPI',
        description: 'Default scan resolution for new scans',
        options: ['150', '200', '300', '600'].map((v) => ({ value: v, label: `${v} DPI` })),
        shown: (s) => (s.dpi ? String(s.dpi) : '300'),
        change: (v) => ({ dpi: parseInt(v || '300', 10) }),
    },
    {
        label: 'Default Color Mode',
        description: 'Default color mode for new scans',
        options: [
            { value: 'color', label: 'Color' },
            { value: 'grayscale', label: 'Grayscale' },
            { value: 'bw', label: 'Black & White' },
        ],
        shown: (s) => s.colorMode || 'color',
        change: (v) => ({ colorMode: (v || 'color') as ScanSettings['colorMode'] }),
    },
    {
        label: 'Default Paper Size',
        description: 'Default paper size for new scans',
        options: [
            { value: 'letter', label: 'Letter' },
            { value: 'a4', label: 'A4' },
            { value: 'legal', label: 'Legal' },
        ],
        shown: (s) => s.paperSize || 'letter',
        change: (v) => ({ paperSize: (v || 'letter') as ScanSettings['paperSize'] }),
    },
];

export function ScannerDefaultsCard() {
    const dispatch = useAppDispatch();
    const settings = useAppSelector((s) => s.scanner.scanSettings);

    // Every change is saved at once, with the other two defaults as they stand.
    const change = (field: Partial<ScanSettings>) => {
        dispatch(updateScanSettings(field));
        dispatch(saveScanSettings({ ...settings, ...field }));
    };

    return (
        <SettingsCard title="Scanner" icon={<IconScan size={18} />}>
            {SELECTS.map((select) => (
                <Select
                    key={select.label}
                    label={select.label}
                    description={select.description}
                    data={select.options}
                    value={select.shown(settings)}
                    allowDeselect={false}
                    onChange={(value) => change(select.change(value ?? ''))}
                />
            ))}
            <Text size="xs" c="dimmed">
                These defaults will be pre-selected when you open the Scanner page. You can override them per scan.
            </Text>
        </SettingsCard>
    );
}
