// Screen tests of document intake: the bulk upload wizard, the scanner screen and the print
// capture dialog, against the mock bridge with the intake commands.
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { artifacts, humanDoubleClick, openApp } from './harness.mjs';

const intakeSource = await readFile(join(dirname(fileURLToPath(import.meta.url)), 'intakeMock.js'), 'utf8');
const SIGNED_IN = { authenticated: true, driveConfigured: true };

function openIntake(intake, path, config = {}, options = {}) {
    return openApp({ ...SIGNED_IN, ...config }, path, `${intakeSource}\ninstallIntakeMock(${JSON.stringify(intake)});`, options);
}

async function screenshot(app, name) {
    await mkdir(artifacts, { recursive: true });
    await app.page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: true });
}

const button = (app, name) => app.page.getByRole('button', { name, exact: true });

const openGate = (app, command) =>
    app.page.waitForFunction((c) => window.__mockOpenGate(c), command);

/** Chooses `label` in the select `name` (a searchable select: type, then pick the option). */
async function choose(app, name, label) {
    await app.page.getByRole('textbox', { name, exact: true }).click();
    await app.page.getByRole('option', { name: label, exact: true }).click();
}

const file = (dir, name, size) => ({ name, path: `${dir}/${name}`, size, mimeType: 'application/pdf' });
const CONTACTS = [
    { _id: 'c-acme', firstName: null, lastName: null, businessName: 'Acme Corp', type: 'business' },
    { _id: 'c-john', firstName: 'John', lastName: 'Smith', businessName: null, type: null },
    { _id: 'c-jane', firstName: 'Jane', lastName: 'Doe', businessName: null, type: 'individual' },
];

describe('bulk upload', () => {
    const root = '/home/user/Clients';
    const folders = [
        { folderName: 'Acme Corp', path: `${root}/Acme Corp`, files: [file(`${root}/Acme Corp`, '1099.pdf', 1024)], subfolderCount: 0, totalSize: 1024 },
        { folderName: 'john  smith', path: `${root}/john  smith`, files: [file(`${root}/john  smith`, 'w2.pdf', 512)], subfolderCount: 0, totalSize: 512 },
        { folderName: 'Misc', path: `${root}/Misc`, files: [file(`${root}/Misc`, 'x.pdf', 100)], subfolderCount: 0, totalSize: 100 },
    ];
    const rootFiles = [file(root, 'readme.pdf', 0)];
    const plan = {
        matches: [
            { folderName: 'Acme Corp', folderPath: `${root}/Acme Corp`, matchResult: { contactId: 'c-acme', contactName: 'Acme Corp', contactType: 'business', score: 100, matchTier: 'exact' } },
            { folderName: 'john  smith', folderPath: `${root}/john  smith`, matchResult: { contactId: 'c-john', contactName: 'John Smith', contactType: 'individual', score: 95, matchTier: 'normalized' } },
            { folderName: 'Misc', folderPath: `${root}/Misc`, matchResult: null },
        ],
        rootFiles,
        contacts: CONTACTS,
    };
    const progress = (filesCompleted, currentFolder, currentFile, errors = []) => ({
        phase: currentFolder ? 'uploading' : 'complete',
        currentFolder,
        currentFile,
        filesCompleted,
        filesTotal: 3,
        bytesCompleted: filesCompleted * 512,
        bytesTotal: 1536,
        errors,
    });
    const failure = { fileName: 'x.pdf', filePath: `${root}/Misc/x.pdf`, error: 'Upload failed: 413' };
    const intake = {
        scans: { [root]: { folders, rootFiles, totalFiles: 4, totalSize: 1636 } },
        plan,
        gates: ['bulk_execute_upload'],
        progress: [progress(0, null, null), progress(1, 'Acme Corp', '1099.pdf'), progress(2, 'Misc', 'x.pdf', [failure])],
        result: { filesUploaded: 2, filesFailed: 1, foldersCreated: 3, errors: [failure] },
    };

    test('the wizard runs from a folder through review and progress to the summary', async () => {
        const app = await openIntake(intake, '/bulk-upload', { dialogAnswer: root });
        await app.text('Bulk Upload Files to Contacts').waitFor();
        await app.text('Expected folder structure').waitFor();
        await screenshot(app, 'bulk-select');
        await button(app, 'Select Folder').click();
        await app.text(`Selected: ${root}`).waitFor();
        const summary = app.page.getByTestId('scan-summary');
        await summary.waitFor();
        assert.deepEqual(await app.calls('plugin:dialog|open'), [{ options: { directory: true, multiple: false } }]);
        assert.deepEqual(await app.calls('bulk_scan_directory'), [{ path: root }]);
        for (const [label, value] of [['Folders', '3'], ['Total Files', '4'], ['Total Size', '1.6 KB'], ['Root Files', '1']]) {
            assert.equal(await app.page.getByTestId(`summary-${label}`).textContent(), value);
        }

        await button(app, 'Match Contacts').click();
        await app.text('Review Contact Matches').waitFor();
        const row = (i) => app.page.getByTestId(`assignment-${i}`);
        assert.equal(await row(0).getByText('Exact (100)').count(), 1);
        assert.equal(await row(1).getByText('Normalized (95)').count(), 1);
        assert.equal(await row(2).getByText('No Match', { exact: true }).count(), 1);
        assert.equal(await row(2).getByText('No match found').count(), 1);
        // The business proposal shows as chosen: its option carries the same type.
        assert.equal(await app.page.getByRole('textbox', { name: 'Assign contact for Acme Corp' }).inputValue(), 'Acme Corp');
        await app.text('Root Files (1)').waitFor();

        // A kept folder without a contact holds the upload back until it is assigned or skipped.
        const start = button(app, 'Start Upload');
        assert.equal(await start.isDisabled(), true);
        await app.page.getByRole('checkbox', { name: 'Skip Misc' }).check();
        assert.equal(await start.isEnabled(), true);
        assert.equal(await app.page.getByRole('textbox', { name: 'Assign contact for Misc' }).isDisabled(), true);
        await app.page.getByRole('checkbox', { name: 'Skip Misc' }).uncheck();
        assert.equal(await start.isDisabled(), true);
        await choose(app, 'Assign contact for Misc', 'Jane Doe');
        assert.equal(await start.isEnabled(), true);

        // Re-assigning keeps the proposal's text and badge.
        await choose(app, 'Assign contact for john  smith', 'Acme Corp');
        assert.equal(await row(1).getByText('John Smith', { exact: true }).count(), 1);
        assert.equal(await row(1).getByText('Normalized (95)').count(), 1);
        await app.page.getByRole('switch', { name: 'Client visible for Acme Corp' }).check({ force: true });
        await app.page.getByRole('checkbox', { name: 'Include root files' }).check();
        await screenshot(app, 'bulk-review');

        await start.click();
        await app.text('Uploading Files...').waitFor();
        await app.page.getByTestId('bulk-progress').waitFor();
        await app.text('0 / 3 files').waitFor();
        await openGate(app, 'bulk_execute_upload');
        await app.text('Upload Finished with Errors').waitFor();
        const [request] = await app.calls('bulk_execute_upload');
        assert.deepEqual(request, {
            request: {
                assignments: [
                    { folderName: 'Acme Corp', folderPath: `${root}/Acme Corp`, contactId: 'c-acme', contactType: 'business', skip: false, visibility: 'client_visible' },
                    { folderName: 'john  smith', folderPath: `${root}/john  smith`, contactId: 'c-acme', contactType: 'business', skip: false, visibility: 'internal' },
                    { folderName: 'Misc', folderPath: `${root}/Misc`, contactId: 'c-jane', contactType: 'individual', skip: false, visibility: 'internal' },
                ],
                rootFiles,
                uploadRootFiles: true,
            },
        });
        for (const [label, value] of [['Files Uploaded', '2'], ['Folders Created', '3'], ['Files Failed', '1']]) {
            assert.equal(await app.page.getByTestId(`count-${label}`).textContent(), value);
        }
        await app.text('Errors').waitFor();
        await app.page.getByText(': Upload failed: 413').waitFor();
        await screenshot(app, 'bulk-complete');

        await button(app, 'Upload More').click();
        await app.text('Bulk Upload Files to Contacts').waitFor();
        assert.equal(await app.page.getByTestId('scan-summary').count(), 0);
        await app.close();
    });

    test('progress shows the file on its way, the counts and the errors so far', async () => {
        const app = await openIntake(intake, '/bulk-upload', { dialogAnswer: root });
        await button(app, 'Select Folder').click();
        await button(app, 'Match Contacts').click();
        await app.page.getByRole('checkbox', { name: 'Skip Misc' }).check();
        await button(app, 'Start Upload').click();
        await app.text('0 / 3 files').waitFor();
        await app.text('0 B / 1.5 KB').waitFor();
        await app.emit('bulk_upload_progress', progress(2, 'Misc', 'x.pdf', [failure]));
        await app.text('2 / 3 files').waitFor();
        await app.text('1.0 KB / 1.5 KB').waitFor();
        await app.text('Misc').waitFor();
        await app.text('/ x.pdf').waitFor();
        await app.text('1 error(s) so far').waitFor();
        const bar = await app.page.getByRole('progressbar').getAttribute('aria-valuenow');
        assert.equal(Math.round(Number(bar)), 67);
        await screenshot(app, 'bulk-uploading');

        // Leaving resets the wizard; the upload's outcome is there when the screen comes back.
        await button(app, 'Back to Dashboard').click();
        await app.waitForPath('/dashboard');
        // The wizard resets when the screen is gone, not when the address changes.
        await app.page.getByTestId('screen-dashboard').waitFor();
        await openGate(app, 'bulk_execute_upload');
        await app.emit('navigate', '/bulk-upload');
        await app.text('Upload Finished with Errors').waitFor();
        await app.close();
    });

    test('failures: a scan shows its text in a banner; a failed upload completes with no summary', async () => {
        const app = await openIntake(
            { ...intake, gates: [], uploadFails: 'invalid args `request` for command `bulk_execute_upload`' },
            '/bulk-upload',
            { dialogAnswer: '/home/user/report.pdf' },
        );
        await button(app, 'Select Folder').click();
        const banner = app.page.getByTestId('bulk-error');
        await banner.getByText('Not a directory: /home/user/report.pdf').waitFor();
        assert.equal(await app.page.getByTestId('scan-summary').count(), 0);
        await banner.getByRole('button', { name: 'Close' }).click();
        await banner.waitFor({ state: 'detached' });

        await app.page.evaluate((r) => window.__mock.handlers['plugin:dialog|open'] = () => r, root);
        await button(app, 'Select Folder').click();
        await button(app, 'Match Contacts').click();
        await app.page.getByRole('checkbox', { name: 'Skip Misc' }).check();
        await button(app, 'Start Upload').click();
        await app.text('Upload Finished with Errors').waitFor();
        await app.text('invalid args `request` for command `bulk_execute_upload`').waitFor();
        assert.equal(await app.page.getByTestId('count-Files Uploaded').count(), 0);
        await app.close();
    });
});

describe('scanner', () => {
    const scanOutput = { filePath: '/tmp/vantel/scan_20260101.pdf', fileName: 'scan_20260101.pdf', fileSize: 1258291, pageCount: 1 };
    const scanner = {
        devices: [
            { id: 'test:0', name: 'Flatbed Scanner' },
            { id: 'test:1', name: 'Sheet Feeder' },
        ],
        savedSettings: { dpi: 600, colorMode: 'grayscale', paperSize: 'letter' },
        contacts: CONTACTS,
        scanOutput,
        gates: ['scanner_list_devices', 'scanner_get_settings', 'scanner_scan_document'],
        uploadFailures: ['scan_20260101.pdf'],
    };

    test('scan with the first scanner, a failed upload keeps the document, then success and scan another', async () => {
        const app = await openIntake(scanner, '/scanner');
        const scannerSelect = app.page.getByRole('textbox', { name: 'Select Scanner' });
        await app.page.getByPlaceholder('Searching for scanners...').waitFor();
        assert.equal(await scannerSelect.isDisabled(), true);
        // Defaults show until the saved ones arrive, then the saved ones.
        const shown = () =>
            Promise.all(['DPI', 'Color Mode', 'Paper Size'].map((name) => app.page.getByRole('textbox', { name }).inputValue()));
        assert.deepEqual(await shown(), ['300 DPI (Default)', 'Color', 'Letter']);
        await openGate(app, 'scanner_get_settings');
        await openGate(app, 'scanner_list_devices');
        await app.page.waitForFunction(
            () => [...document.querySelectorAll('input')].some((i) => i.value === 'Flatbed Scanner'),
        );
        assert.deepEqual(await shown(), ['600 DPI', 'Grayscale', 'Letter']);
        assert.equal(await app.text(
            'No compatible scanners detected. Make sure your scanner is connected and its driver is installed.',
        ).count(), 0);

        await app.page.getByRole('textbox', { name: 'Paper Size' }).click();
        await app.page.getByRole('option', { name: 'A4', exact: true }).click();
        await screenshot(app, 'scanner-ready');
        await button(app, 'Scan Document').click();
        await app.text('Scanning...').waitFor();
        await openGate(app, 'scanner_scan_document');
        const card = app.page.getByTestId('scanned-document');
        await card.getByText('scan_20260101.pdf').waitFor();
        await card.getByText('1.2 MB · 1 page(s)').waitFor();
        await card.getByText('Ready').waitFor();
        assert.deepEqual(await app.calls('scanner_scan_document'), [
            { request: { deviceId: 'test:0', settings: { dpi: 600, colorMode: 'grayscale', paperSize: 'a4', useFeeder: false } } },
        ]);
        assert.equal(await button(app, 'Scan Document').count(), 0);
        assert.deepEqual(await app.calls('scanner_save_settings'), []);

        await choose(app, 'Assign to Contact (optional)', 'Acme Corp');
        await button(app, 'Upload to Vantel').click();
        await app.page.getByTestId('scanner-error').getByText('Upload failed: 502 Bad Gateway').waitFor();
        await card.getByText('scan_20260101.pdf').waitFor();
        assert.equal(await app.page.getByRole('textbox', { name: 'Assign to Contact (optional)' }).inputValue(), 'Acme Corp');
        await screenshot(app, 'scanner-scanned');

        await button(app, 'Upload to Vantel').click();
        await app.text('Upload Successful').waitFor();
        const request = { filePath: scanOutput.filePath, fileName: scanOutput.fileName, contactId: 'c-acme', contactType: 'business' };
        assert.deepEqual(await app.calls('scanner_upload_file'), [{ request }, { request }]);
        assert.equal(await app.page.getByTestId('scanner-error').count(), 0);
        assert.equal(await button(app, 'Scan Document').count(), 0);

        await button(app, 'Scan Another Document').click();
        await button(app, 'Scan Document').waitFor();
        await app.close();
    });

    test('no scanner attached: the select says so, the hint shows and scanning is off', async () => {
        const app = await openIntake({ devices: [] }, '/scanner');
        await app.page.getByPlaceholder('No scanners found').waitFor();
        assert.equal(await app.page.getByRole('textbox', { name: 'Select Scanner' }).isDisabled(), true);
        await app.text(
            'No compatible scanners detected. Make sure your scanner is connected and its driver is installed.',
        ).waitFor();
        assert.equal(await button(app, 'Scan Document').isDisabled(), true);
        await button(app, 'Refresh scanner list').click();
        await app.waitForCall('scanner_list_devices', 2);
        await app.close();
    });
});

describe('print capture', () => {
    const pdf = (name, size = 900) => ({ name, path: `/home/user/Print to Vantel/${name}`, detectedAt: '2026-01-01T10:00:00Z', size });

    test('queued PDFs: skip, a failed upload stays with its error, upload, dismiss', async () => {
        const app = await openIntake({ contacts: CONTACTS, uploadFailures: ['b.pdf'] }, '/dashboard');
        await app.waitForPath('/dashboard');
        await app.emit('print_pdf_detected', pdf('a.pdf'));
        await app.emit('print_pdf_detected', pdf('b.pdf', 1536));
        const dialog = app.page.getByTestId('print-dialog');
        await dialog.getByText('a.pdf').waitFor();
        await dialog.getByText('2 files queued').waitFor();
        await dialog.getByText('900 B').waitFor();
        assert.equal(await button(app, 'Upload').isDisabled(), true);
        await screenshot(app, 'print-dialog');

        await button(app, 'Skip').click();
        await dialog.getByText('b.pdf').waitFor();
        await dialog.getByText('1.5 KB').waitFor();
        assert.equal(await dialog.getByText('files queued', { exact: false }).count(), 0);
        await app.emit('print_pdf_detected', pdf('c.pdf', 3145728));
        await dialog.getByText('2 files queued').waitFor();

        // Escape in the open contact list closes the list, not the dialog.
        await app.page.getByRole('textbox', { name: 'Assign to Contact' }).click();
        await app.page.getByRole('option', { name: 'Acme Corp', exact: true }).waitFor();
        await app.page.keyboard.press('Escape');
        await app.page.getByRole('listbox').waitFor({ state: 'hidden' });
        await dialog.getByText('b.pdf').waitFor();

        // A failed upload keeps the PDF, the contact and the error on display.
        await choose(app, 'Assign to Contact', 'Acme Corp');
        await button(app, 'Upload').click();
        await app.page.getByTestId('print-error').getByText('Upload failed: 502 Bad Gateway').waitFor();
        await dialog.getByText('b.pdf').waitFor();
        assert.equal(await app.page.getByRole('textbox', { name: 'Assign to Contact' }).inputValue(), 'Acme Corp');

        await button(app, 'Upload').click();
        await dialog.getByText('c.pdf').waitFor();
        await dialog.getByText('3.0 MB').waitFor();
        assert.equal(await app.page.getByRole('textbox', { name: 'Assign to Contact' }).inputValue(), '');
        const b = { filePath: '/home/user/Print to Vantel/b.pdf', fileName: 'b.pdf', contactId: 'c-acme', contactType: 'business' };
        assert.deepEqual(await app.calls('print_upload_file'), [{ request: b }, { request: b }]);

        await button(app, 'Dismiss').click();
        await dialog.waitFor({ state: 'detached' });
        assert.deepEqual(await app.calls('print_dismiss_file'), [{ path: '/home/user/Print to Vantel/c.pdf' }]);
        assert.equal((await app.calls('print_fetch_contacts')).length, 1);

        // A contact without a type goes without one.
        await app.emit('print_pdf_detected', pdf('d.pdf'));
        await choose(app, 'Assign to Contact', 'John Smith');
        await button(app, 'Upload').click();
        await dialog.waitFor({ state: 'detached' });
        assert.deepEqual((await app.calls('print_upload_file')).at(-1), {
            request: { filePath: '/home/user/Print to Vantel/d.pdf', fileName: 'd.pdf', contactId: 'c-john' },
        });
        await app.close();
    });

    test('an upload shows its progress, then its success; the closing dialog keeps its content', async () => {
        const app = await openIntake({ contacts: CONTACTS }, '/dashboard', { holds: ['print_upload_file'] });
        await app.waitForPath('/dashboard');
        await app.emit('print_pdf_detected', pdf('invoice.pdf'));
        const dialog = app.page.getByTestId('print-dialog');
        await dialog.getByText('invoice.pdf').waitFor();
        await choose(app, 'Assign to Contact', 'Acme Corp');
        await button(app, 'Upload').click();
        await dialog.getByTestId('print-progress').getByText('Uploading to Vantel...').waitFor();
        await dialog.getByText('invoice.pdf').waitFor();
        await screenshot(app, 'print-dialog-uploading');

        // From the answer until the dialog is gone, every frame of it shows the PDF's content.
        await app.page.evaluate(() => {
            window.__emptyFrames = 0;
            const look = () => {
                const body = document.querySelector('.mantine-Modal-body');
                if (body && !body.querySelector('[data-testid="print-dialog"]')) window.__emptyFrames += 1;
                if (document.querySelector('.mantine-Modal-content')) requestAnimationFrame(look);
            };
            requestAnimationFrame(look);
        });
        await app.page.evaluate(() => window.__mockRelease('print_upload_file'));
        await app.page.locator('.mantine-Notification-root').getByText('Uploaded to Vantel', { exact: true }).waitFor();
        await app.page.getByText('invoice.pdf was uploaded to Acme Corp.').waitFor();
        await app.page.locator('.mantine-Modal-content').waitFor({ state: 'detached' });
        assert.equal(await app.page.evaluate(() => window.__emptyFrames), 0, 'frames of the dialog without its content');
        await app.close();
    });

    for (const [name, gapMs] of [
        ['Dismiss', 120],
        ['Dismiss', 250],
        ['Skip', 250],
    ]) {
        test(`a double click on ${name} ${gapMs} ms apart moves on from the PDF on display only`, async () => {
            const app = await openIntake({ contacts: CONTACTS }, '/dashboard', { delays: { print_dismiss_file: 150 } });
            await app.waitForPath('/dashboard');
            for (const name of ['a.pdf', 'b.pdf', 'c.pdf']) await app.emit('print_pdf_detected', pdf(name));
            const dialog = app.page.getByTestId('print-dialog');
            await dialog.getByText('a.pdf').waitFor();
            await button(app, name).click({ trial: true });
            await humanDoubleClick(app.page, button(app, name), gapMs);
            await dialog.getByText('b.pdf').waitFor();
            await app.page.waitForTimeout(600);
            await dialog.getByText('b.pdf').waitFor();
            await dialog.getByText('2 files queued').waitFor();
            const dismissed = name === 'Dismiss' ? [{ path: '/home/user/Print to Vantel/a.pdf' }] : [];
            assert.deepEqual(await app.calls('print_dismiss_file'), dismissed);
            await app.close();
        });
    }

    test('signed out, a PDF is still offered, its dialog loaded then; without contacts only Dismiss and Skip work', async () => {
        const scripts = [];
        const recordScripts = (page) =>
            page.on('request', (r) => r.resourceType() === 'script' && scripts.push(new URL(r.url()).pathname));
        const app = await openIntake({ contactsFail: 'Unauthenticated' }, '/auth', { authenticated: false }, {
            beforeLoad: recordScripts,
        });
        await app.text('Sign in with Browser').waitFor();
        // The sign-in screen starts without the code of the signed-in screens and the dialogs.
        const lazyCode = /\/(?!SignIn)(\w+Screen|\w+Dialog)-[\w-]+\.js$/;
        assert.deepEqual(scripts.filter((path) => lazyCode.test(path)), []);
        await app.emit('print_pdf_detected', pdf('late.pdf'));
        await app.page.getByTestId('print-dialog').getByText('late.pdf').waitFor();
        assert.deepEqual(
            scripts.filter((path) => lazyCode.test(path)).map((path) => path.replace(/-[\w-]+\.js$/, '')),
            ['/assets/PrintCaptureDialog'],
        );
        await app.waitForCall('print_fetch_contacts');
        assert.equal(await button(app, 'Upload').isDisabled(), true);
        await app.page.keyboard.press('Escape');
        await app.page.getByTestId('print-dialog').waitFor({ state: 'detached' });
        assert.deepEqual(await app.calls('print_dismiss_file'), []);
        await app.close();
    });
});

describe('bulk upload at the default window size (900 x 600)', () => {
    const root = '/home/user/Clients';
    const names = Array.from({ length: 12 }, (_, i) => `Client Folder With A Long Name ${i + 1}`);
    const folders = names.map((folderName) => ({
        folderName,
        path: `${root}/${folderName}`,
        files: [file(`${root}/${folderName}`, 'a.pdf', 100)],
        subfolderCount: 0,
        totalSize: 100,
    }));
    const plan = {
        matches: folders.map((f, i) => ({
            folderName: f.folderName,
            folderPath: f.path,
            matchResult:
                i === 0 ? null : { contactId: 'c-john', contactName: 'John Smith', contactType: 'individual', score: i === 1 ? 95 : 72, matchTier: i === 1 ? 'normalized' : 'fuzzy' },
        })),
        rootFiles: [],
        contacts: CONTACTS,
    };
    const intake = { scans: { [root]: { folders, rootFiles: [], totalFiles: 12, totalSize: 1200 } }, plan };

    /** Whether the element lies wholly inside the window, below the 60 px header. */
    const inView = (locator) =>
        locator.evaluate((el) => {
            const r = el.getBoundingClientRect();
            return r.top >= 60 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
        });

    test('the screen opens at its top, whatever offset the dashboard left the page at', async () => {
        const app = await openIntake(intake, '/dashboard');
        await app.page.setViewportSize({ width: 900, height: 600 });
        await app.page.getByTestId('screen-dashboard').waitFor();
        // The page itself scrolled down (the real window's dashboard could leave it so).
        await app.page.evaluate(() => {
            const spacer = document.createElement('div');
            spacer.style.height = '2000px';
            document.body.append(spacer);
            document.documentElement.style.overflow = 'auto';
            document.body.style.overflow = 'visible';
            window.scrollTo(0, 700);
        });
        assert.equal(await app.page.evaluate(() => window.scrollY), 700);
        // Moved by the tray's "navigate" (a click would first scroll its button into view).
        await app.emit('navigate', '/settings');
        await app.page.getByTestId('screen-settings').waitFor();
        assert.equal(await app.page.evaluate(() => window.scrollY), 0, 'settings open at their top');
        await app.page.evaluate(() => window.scrollTo(0, 700));
        await app.page.evaluate(() => {
            history.pushState(null, '', '/bulk-upload');
            dispatchEvent(new PopStateEvent('popstate'));
        });
        await app.page.getByTestId('screen-bulk-upload').waitFor();
        assert.equal(await app.page.evaluate(() => window.scrollY), 0, 'bulk upload opens at its top');
        assert.equal(await inView(button(app, 'Select Folder')), true);
        await app.close();
    });

    test('every control is reachable without hovering for a scroll bar, and nothing moves under the pointer', async () => {
        const app = await openIntake(intake, '/bulk-upload', { dialogAnswer: root });
        await app.page.setViewportSize({ width: 900, height: 600 });
        await app.page.reload();
        const select = button(app, 'Select Folder');
        await select.waitFor();
        assert.equal(await inView(select), true, '"Select Folder" is in view when the step opens');
        await select.click();
        const match = button(app, 'Match Contacts');
        await app.page.getByTestId('scan-summary').waitFor();
        assert.equal(await inView(match), true, '"Match Contacts" is brought into view with the summary');
        await screenshot900(app, 'bulk-select-scanned-900x600');
        await match.click();

        const heading = app.page.getByRole('heading', { name: 'Review Contact Matches' });
        await heading.waitFor();
        assert.equal(await inView(heading), true, 'the review opens at its heading');
        const fits = await app.page.locator('table').evaluate((table) => table.scrollWidth <= table.parentElement.clientWidth + 1);
        assert.equal(fits, true, 'the table fits the window');
        const clipped = await app.page.locator('table .mantine-Badge-label').evaluateAll((labels) =>
            labels.filter((l) => l.scrollWidth > l.clientWidth).map((l) => l.textContent),
        );
        assert.deepEqual(clipped, [], 'match badges are read whole');
        const first = names[0];
        const skip = app.page.getByRole('checkbox', { name: `Skip ${first}`, exact: true });
        await app.page.getByTestId('assignment-0').scrollIntoViewIfNeeded();
        assert.equal(await inView(skip), true, 'the Skip column is on screen');
        await screenshot900(app, 'bulk-review-900x600');

        // The hint goes when the unmatched folder is skipped: "Start Upload" stays where it was.
        const start = button(app, 'Start Upload');
        await start.scrollIntoViewIfNeeded();
        // Its place within the step's card (the page may scroll to the clicked checkbox).
        const y = () =>
            start.evaluate((el) => el.getBoundingClientRect().top - el.closest('.mantine-Card-root').getBoundingClientRect().top);
        const before = await y();
        assert.equal(await app.page.getByTestId('assign-hint').isVisible(), true);
        await skip.click();
        assert.equal(await app.page.getByTestId('assign-hint').isVisible(), false);
        assert.equal(await y(), before);
        assert.equal(await start.isEnabled(), true);
        await app.close();
    });
});

async function screenshot900(app, name) {
    await mkdir(artifacts, { recursive: true });
    await app.page.screenshot({ path: join(artifacts, `${name}.png`) });
}

describe('scanner at the default window size (900 x 600)', () => {
    test('the three settings sit on one line: labels level, fields level', async () => {
        const app = await openIntake({ devices: [{ id: 'test:0', name: 'Flatbed Scanner' }] }, '/scanner');
        await app.page.setViewportSize({ width: 900, height: 600 });
        const fields = ['DPI', 'Color Mode', 'Paper Size'];
        await app.page.getByRole('textbox', { name: 'Paper Size' }).waitFor();
        const tops = (selector) =>
            Promise.all(
                fields.map((name) =>
                    app.page.getByRole('textbox', { name }).evaluate(
                        (input, s) => Math.round(input.closest('.mantine-InputWrapper-root').querySelector(s).getBoundingClientRect().top),
                        selector,
                    ),
                ),
            );
        const labels = await tops('.mantine-InputWrapper-label');
        const inputs = await tops('input');
        assert.equal(new Set(labels).size, 1, `label tops ${labels}`);
        assert.equal(new Set(inputs).size, 1, `field tops ${inputs}`);
        await app.page.getByRole('textbox', { name: 'DPI' }).scrollIntoViewIfNeeded();
        await screenshot900(app, 'scanner-900x600');
        await app.close();
    });

    test('the scanned document opens in view, its upload button on screen', async () => {
        const scanOutput = { filePath: '/tmp/vantel/scan.pdf', fileName: 'scan.pdf', fileSize: 1000, pageCount: 2 };
        const app = await openIntake({ devices: [{ id: 'test:0', name: 'Flatbed Scanner' }], contacts: CONTACTS, scanOutput }, '/scanner');
        await app.page.setViewportSize({ width: 900, height: 600 });
        await app.page.waitForFunction(() => [...document.querySelectorAll('input')].some((i) => i.value === 'Flatbed Scanner'));
        await button(app, 'Scan Document').click();
        const upload = button(app, 'Upload to Vantel');
        await upload.waitFor();
        await app.page.waitForTimeout(300); // a smooth scroll would still be on its way
        const inView = await upload.evaluate((el) => {
            const r = el.getBoundingClientRect();
            return r.top >= 60 && r.bottom <= window.innerHeight;
        });
        assert.equal(inView, true, '"Upload to Vantel" is brought into view with the document');
        await screenshot900(app, 'scanner-scanned-900x600');
        await app.close();
    });
});
