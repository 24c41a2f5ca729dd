import { describe, expect, it } from 'vitest';
import { assignmentsFromPlan, canStartUpload, matchBadge, progressPercent } from '../../src/intake/bulkPlan';
import {
    contactLabel,
    contactOptions,
    splitTypedContactValue,
    typedContactValue,
    type Contact,
} from '../../src/intake/contacts';
import type { UploadAssignment } from '../../src/intake/records';
import { chosenScanSetting, shownScanSettings } from '../../src/intake/scanSettingChoices';
import { scanNotes } from '../../src/intake/scanNotes';
import { formatFileSize, formatSize } from '../../src/intake/sizes';
import { intakeUploadRequest } from '../../src/intake/uploadRequest';

describe('contact label', () => {
    it.each<[Partial<Contact>, string]>([
        [{ type: 'business', businessName: 'Acme Corp', firstName: 'Ann' }, 'Acme Corp'],
        [{ type: 'business', businessName: '', firstName: 'Ann', lastName: 'Lee' }, 'Ann Lee'],
        // Only "business" selects the business name.
        [{ type: 'company', businessName: 'Acme Corp', firstName: 'Ann' }, 'Ann'],
        [{ type: null, businessName: 'Acme Corp', lastName: 'Lee' }, 'Lee'],
        [{ firstName: 'Ann', lastName: null }, 'Ann'],
        [{ firstName: '', lastName: '' }, 'Unnamed contact'],
        [{ type: 'company', businessName: 'Acme Corp' }, 'Unnamed contact'],
    ])('%j → %s', (fields, label) => {
        expect(contactLabel({ _id: 'c', ...fields })).toBe(label);
    });

    it('options keep the order and offer a contact listed twice once', () => {
        const contacts: Contact[] = [
            { _id: 'b', businessName: 'Acme', type: 'business' },
            { _id: 'a', firstName: 'Ann' },
            { _id: 'b', businessName: 'Acme', type: 'business' },
        ];
        expect(contactOptions(contacts, (c) => typedContactValue(c._id, c.type))).toEqual([
            { value: 'b|business', label: 'Acme' },
            { value: 'a|individual', label: 'Ann' },
        ]);
    });

    it('a typed value splits at its first bar', () => {
        expect(splitTypedContactValue('c1|business')).toEqual({ contactId: 'c1', contactType: 'business' });
        expect(splitTypedContactValue('c1|odd|type')).toEqual({ contactId: 'c1', contactType: 'odd|type' });
    });
});

describe('sizes', () => {
    it.each([
        [0, '0 B', '0 B'],
        [512, '512.0 B', '512 B'],
        [900, '900.0 B', '900 B'],
        [1536, '1.5 KB', '1.5 KB'],
        [1048575, '1024.0 KB', '1024.0 KB'],
        [3145728, '3.0 MB', '3.0 MB'],
        [1073741824, '1.0 GB', '1024.0 MB'],
        [5 * 1024 ** 4, '5120.0 GB', '5242880.0 MB'],
    ])('%d bytes: screens %s, dialogs %s', (bytes, screens, dialogs) => {
        expect(formatSize(bytes)).toBe(screens);
        expect(formatFileSize(bytes)).toBe(dialogs);
    });
});

describe('bulk review', () => {
    const proposal = (score: number, matchTier: string) => ({
        contactId: 'c',
        contactName: 'Ann',
        contactType: 'individual',
        score,
        matchTier,
    });

    it.each([
        [null, 'red', 'No Match'],
        [proposal(100, 'exact'), 'green', 'Exact (100)'],
        [proposal(95, 'normalized'), 'green', 'Normalized (95)'],
        [proposal(72, 'fuzzy'), 'yellow', 'Fuzzy (72)'],
        [proposal(50, 'fuzzy'), 'yellow', 'Fuzzy (50)'],
        [proposal(49, 'fuzzy'), 'red', 'Low (49)'],
    ])('badge of %j', (result, color, text) => {
        expect(matchBadge(result)).toEqual({ color, text });
    });

    it('rows follow the plan: proposal or no contact, kept and internal', () => {
        const rows = assignmentsFromPlan({
            matches: [
                { folderName: 'Acme', folderPath: '/in/Acme', matchResult: { ...proposal(100, 'exact'), contactType: 'business' } },
                { folderName: 'Misc', folderPath: '/in/Misc', matchResult: null },
            ],
            rootFiles: [],
            contacts: [],
        });
        expect(rows).toEqual([
            { folderName: 'Acme', folderPath: '/in/Acme', contactId: 'c', contactType: 'business', skip: false, visibility: 'internal' },
            { folderName: 'Misc', folderPath: '/in/Misc', contactId: null, contactType: null, skip: false, visibility: 'internal' },
        ]);
    });

    const row = (contactId: string | null, skip: boolean): UploadAssignment => ({
        folderName: 'f',
        folderPath: '/f',
        contactId,
        contactType: contactId && 'individual',
        skip,
        visibility: 'internal',
    });

    it.each<[string, UploadAssignment[], boolean]>([
        ['no rows', [], false],
        ['every row skipped', [row('c', true), row(null, true)], false],
        ['one kept row with a contact', [row('c', false), row(null, true)], true],
        // A kept folder without an owner must be assigned or skipped first.
        ['a kept row without a contact', [row('c', false), row(null, false)], false],
        ['only kept rows without a contact', [row(null, false)], false],
    ])('start upload with %s: %s', (_name, rows, ready) => {
        expect(canStartUpload(rows)).toBe(ready);
    });

    it('progress share is 0 while the byte total is 0', () => {
        expect(progressPercent(5, 0)).toBe(0);
        expect(progressPercent(512, 2048)).toBe(25);
    });
});

describe('scan settings selects', () => {
    it('show the defaults for missing values and read choices back', () => {
        expect(shownScanSettings({ dpi: 0 })).toEqual({ dpi: '300', colorMode: 'color', paperSize: 'letter' });
        expect(shownScanSettings({ dpi: 600, colorMode: 'bw', paperSize: 'a4' })).toEqual({
            dpi: '600',
            colorMode: 'bw',
            paperSize: 'a4',
        });
        expect(chosenScanSetting('dpi', '150')).toEqual({ dpi: 150 });
        expect(chosenScanSetting('dpi', null)).toEqual({ dpi: 300 });
        expect(chosenScanSetting('colorMode', '')).toEqual({ colorMode: 'color' });
        expect(chosenScanSetting('paperSize', null)).toEqual({ paperSize: 'letter' });
    });
});

describe('upload request', () => {
    it('leaves out an unknown contact or type and never sends a folder', () => {
        expect(intakeUploadRequest('/p/a.pdf', 'a.pdf', null, null)).toEqual({ filePath: '/p/a.pdf', fileName: 'a.pdf' });
        expect(intakeUploadRequest('/p/a.pdf', 'a.pdf', 'c1', undefined)).toEqual({
            filePath: '/p/a.pdf',
            fileName: 'a.pdf',
            contactId: 'c1',
        });
        expect(intakeUploadRequest('/p/a.pdf', 'a.pdf', 'c1', 'business')).toEqual({
            filePath: '/p/a.pdf',
            fileName: 'a.pdf',
            contactId: 'c1',
            contactType: 'business',
        });
    });
});

describe('scan notes', () => {
    const result = { filePath: '/s/a.pdf', fileName: 'a.pdf', fileSize: 10, pageCount: 3 };
    it.each<[Partial<typeof result> & { usedColorMode?: 'bw' | 'grayscale' | 'color'; stoppedBy?: string }, string, string[]]>([
        [{}, 'bw', []],
        [{ usedColorMode: 'grayscale' }, 'bw', ['Scanned in Grayscale: the scanner has no Black & White mode.']],
        [
            { stoppedBy: 'Scan timed out after 2 minutes' },
            'color',
            ['Only the first 3 page(s) were scanned: Scan timed out after 2 minutes'],
        ],
    ])('%j asked %s', (extra, asked, notes) => {
        expect(scanNotes({ ...result, ...extra }, asked)).toEqual(notes);
    });
});
