// Choices of the scan settings selects and how their texts read back into `ScanSettings`.
import type { ColorMode, PaperSize, ScanSettings } from './records';

/** The settings chosen in a select (the feeder is a checkbox of the scanner screen). */
export type SelectedScanSetting = 'dpi' | 'colorMode' | 'paperSize';

export const DPI_CHOICES = ['150', '200', '300', '600'];

export const COLOR_MODE_CHOICES: { value: ColorMode; label: string }[] = [
    { value: 'color', label: 'Color' },
    { value: 'grayscale', label: 'Grayscale' },
    { value: 'bw', label: 'Black & White' },
];

export const PAPER_SIZE_CHOICES: { value: PaperSize; label: string }[] = [
    { value: 'letter', label: 'Letter' },
    { value: 'a4', label: 'A4' },
    { value: 'legal', label: 'Legal' },
];

/** The values the three selects show; a missing or zero field shows the default. */
export function shownScanSettings(settings: Partial<ScanSettings>): { dpi: string; colorMode: string; paperSize: string } {
    return {
        dpi: settings.dpi ? String(settings.dpi) : '300',
        colorMode: settings.colorMode || 'color',
        paperSize: settings.paperSize || 'letter',
    };
}

/** The settings change for a choice in one of the selects; an empty choice means the default. */
export function chosenScanSetting(field: SelectedScanSetting, value: string | null): Partial<ScanSettings> {
    if (field === 'dpi') return { dpi: parseInt(value || '300', 10) };
    if (field === 'colorMode') return { colorMode: (value || 'color') as ColorMode };
    return { paperSize: (value || 'letter') as PaperSize };
}
