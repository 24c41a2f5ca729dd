import { describe, expect, it } from 'vitest';
import { signOutMessage } from '../../src/app/confirmSignOut';
import { sortedByName, visibleFiles } from '../../src/screens/dashboard/fileList';
import { cacheSizeValue } from '../../src/screens/settings/cacheSize';
import { driveMoveFailure } from '../../src/screens/settings/useDriveMove';
import type { FileInfo } from '../../src/store/types';

const file = (name: string) => ({ id: name, name }) as FileInfo;

describe('visibleFiles', () => {
    const files = [...Array.from({ length: 60 }, (_, i) => file(`Doc ${i}.pdf`)), file('Annual REPORT.pdf')];

    it('shows the first 50 rows of the whole list, in reading order, without a search', () => {
        const shown = visibleFiles(sortedByName(files), '');
        expect(shown).toHaveLength(50);
        expect(shown.slice(0, 4).map((f) => f.name)).toEqual(['Annual REPORT.pdf', 'Doc 0.pdf', 'Doc 1.pdf', 'Doc 2.pdf']);
        expect(shown.at(-1)!.name).toBe('Doc 48.pdf');
    });

    it('sorts names as people read them: case and accents aside, numbers by value', () => {
        const names = ['zeta.pdf', 'Beta.pdf', 'alpha.pdf', 'Zeta 10.pdf', 'Zeta 9.pdf', 'école.pdf', 'Echo.pdf'];
        expect(visibleFiles(sortedByName(names.map(file)), '').map((f) => f.name)).toEqual([
            'alpha.pdf',
            'Beta.pdf',
            'Echo.pdf',
            'école.pdf',
            'Zeta 9.pdf',
            'Zeta 10.pdf',
            'zeta.pdf',
        ]);
    });

    it('keeps names containing the search text in any case', () => {
        expect(visibleFiles(sortedByName(files), 'report').map((f) => f.name)).toEqual(['Annual REPORT.pdf']);
        expect(visibleFiles(sortedByName(files), 'DOC 5')).toHaveLength(11);
        expect(visibleFiles(sortedByName(files), 'nothing')).toEqual([]);
    });
});

describe('cacheSizeValue', () => {
    it.each([
        ['', '5000'],
        [0, '5000'],
        [100, '100'],
        [250, '250'],
        [50000, '50000'],
        [1234.5, '1234.5'],
        ['12', '12'],
    ])('%o writes %s', (value, written) => {
        expect(cacheSizeValue(value)).toBe(written);
    });
});

describe('texts', () => {
    it('names the changes that will not reach the service, and where their files are kept', () => {
        expect(signOutMessage(0)).not.toMatch(/uploaded/);
        expect(signOutMessage(1)).toMatch(
            /^Signing out removes .*\n\n1 local change has not been uploaded yet and will not reach the service\. New and edited files are kept in a recovery folder on this device\.\n\nSign out\?$/s,
        );
        expect(signOutMessage(1)).not.toMatch(/lost/);
        expect(signOutMessage(4)).toMatch(/4 local changes have not been uploaded yet/);
    });

    it('gives a failed move a general text when the back-end sent none', () => {
        expect(driveMoveFailure('')).toBe('Drive folder move failed.');
        expect(driveMoveFailure(null)).toBe('Drive folder move failed.');
        expect(driveMoveFailure('Failed to move files: disk full')).toBe('Failed to move files: disk full');
    });
});
