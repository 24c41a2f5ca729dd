import { describe, expect, it } from 'vitest';
import { localDateTime } from '../../src/format/dateTime';
import { remainingLockTime } from '../../src/format/lockTime';
import { capitalize, operationLabel } from '../../src/format/words';

describe('remainingLockTime', () => {
    const now = Date.parse('2026-03-01T10:00:00Z');
    const at = (ms: number) => new Date(now + ms).toISOString();
    it.each([
        [null, ''],
        ['', ''],
        [at(-1000), 'Expired'],
        [at(0), 'Expired'],
        [at(59000), '<1 min'],
        [at(60000), '1 min'],
        [at(5 * 60000 + 59000), '5 min'],
        ['not a date', 'Expired'],
    ])('expiry %s reads "%s"', (expiresAt, text) => {
        expect(remainingLockTime(expiresAt, now)).toBe(text);
    });
});

describe('words', () => {
    it('capitalises the first letter only', () => {
        expect(capitalize('idle')).toBe('Idle');
        expect(capitalize('')).toBe('');
    });

    it.each([
        ['upload', 'Upload'],
        ['rename_folder', 'Rename Folder'],
        ['delete_folder_tree', 'Delete Folder_tree'],
    ])('operation %s reads %s', (operation, label) => {
        expect(operationLabel(operation)).toBe(label);
    });

    it('shows "Never" for a missing time', () => {
        expect(localDateTime(null)).toBe('Never');
        expect(localDateTime('')).toBe('Never');
        expect(localDateTime('2026-03-01T10:00:00Z')).toBe(new Date('2026-03-01T10:00:00Z').toLocaleString());
    });
});
