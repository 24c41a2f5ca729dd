// What the scanned document card says beside the file: the mode the scanner used when it is not
// the one asked for, and why a feeder batch holds fewer pages than it had.
import type { ScanOutput } from './records';
import { COLOR_MODE_CHOICES } from './scanSettingChoices';

function modeLabel(mode: string): string {
    return COLOR_MODE_CHOICES.find((choice) => choice.value === mode)?.label ?? mode;
}

export function scanNotes(result: ScanOutput, askedMode: string): string[] {
    const notes: string[] = [];
    if (result.usedColorMode && result.usedColorMode !== askedMode) {
        notes.push(
            `Scanned in ${modeLabel(result.usedColorMode)}: the scanner has no ${modeLabel(askedMode)} mode.`,
        );
    }
    if (result.stoppedBy) {
        notes.push(`Only the first ${result.pageCount} page(s) were scanned: ${result.stoppedBy}`);
    }
    return notes;
}
