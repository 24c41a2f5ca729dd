// Screen tests: the settings screen and the conflict dialog.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { humanDoubleClick, openApp, screenshot } from './harness.mjs';

const SIGNED_IN = { authenticated: true, driveConfigured: true };
const count = async (app, command) => (await app.calls(command)).length;
const card = (app, title) =>
    app.page.locator('.mantine-Card-root').filter({ has: app.page.getByRole('heading', { name: title, exact: true }) });

describe('settings', () => {
    test('Drive move: chooser, question, then the move events drive the banner, the toast and a refetch', async () => {
        const app = await openApp(
            { ...SIGNED_IN, dialogAnswer: '/data/Vantel', answers: { 'plugin:dialog|message': 'Yes' }, holds: ['set_drive_folder'] },
            '/settings',
        );
        const storage = card(app, 'Storage');
        await app.page.waitForFunction(
            () => document.querySelector('input[aria-label="Drive Folder Location"]')?.value === '/home/user/Vantel Drive',
        );
        await screenshot(app.page, 'settings');
        await app.page.setViewportSize({ width: 1100, height: 1900 });
        await screenshot(app.page, 'settings-full');
        await app.page.setViewportSize({ width: 1100, height: 760 });
        await storage.getByRole('button', { name: 'Change' }).click();
        await app.waitForCall('set_drive_folder');
        assert.deepEqual(await app.calls('plugin:dialog|open'), [
            {
                options: {
                    directory: true,
                    multiple: false,
                    title: 'Select Vantel Drive Location',
                    defaultPath: '/home/user/Vantel Drive',
                },
            },
        ]);
        const [question] = await app.calls('plugin:dialog|message');
        assert.equal(question.title, 'Change Vantel Drive folder?');
        assert.equal(question.buttons, 'YesNo');
        assert.match(question.message, /will move all your synced files to the new location/);
        assert.match(question.message, /\n\nContinue\?$/);
        assert.doesNotMatch(question.message, /Windows|macOS|Finder/);
        assert.deepEqual(await app.calls('set_drive_folder'), [{ path: '/data/Vantel' }]);

        await app.emit('drive_move_started', '/data/Vantel');
        await storage
            .getByText('Moving your Vantel Drive to /data/Vantel. Please keep the app open until this finishes.')
            .waitFor();
        assert.equal(await storage.getByRole('button', { name: 'Change' }).isDisabled(), true);
        const fetches = await count(app, 'get_settings');
        await app.page.evaluate(() => window.__mockRelease('set_drive_folder'));
        await app.emit('drive_move_completed', '/data/Vantel');
        await app.text('Drive folder moved').waitFor();
        await app.text('Files successfully relocated to /data/Vantel.').waitFor();
        await storage.getByTestId('drive-move-progress').waitFor({ state: 'detached' });
        await app.waitForCall('get_settings', fetches + 1);
        await app.page.waitForFunction(
            () => document.querySelector('input[aria-label="Drive Folder Location"]')?.value === '/data/Vantel',
        );

        // A move that fails after it started: banner and toast, with a general text when empty.
        await app.emit('drive_move_failed', '');
        await storage.getByTestId('drive-move-error').getByText('Drive folder move failed.').waitFor();
        await app.page.locator('.mantine-Notification-root').getByText('Drive folder move failed', { exact: true }).waitFor();
        await storage.getByTestId('drive-move-error').getByRole('button', { name: 'Close' }).click();
        await storage.getByTestId('drive-move-error').waitFor({ state: 'detached' });
        await app.close();
    });

    test('Drive move: "No" stops before the command; a refusal before the move shows its text', async () => {
        const app = await openApp(
            {
                ...SIGNED_IN,
                dialogAnswer: '/home/user/Full',
                nonEmptyFolders: ['/home/user/Full'],
                answers: { 'plugin:dialog|message': 'No' },
            },
            '/settings',
        );
        const storage = card(app, 'Storage');
        await storage.getByRole('button', { name: 'Change' }).click();
        await app.waitForCall('plugin:dialog|message');
        await app.page.waitForTimeout(200);
        assert.deepEqual(await app.calls('set_drive_folder'), []);

        await app.page.evaluate(() => (window.__mock.answers['plugin:dialog|message'] = 'Yes'));
        await storage.getByRole('button', { name: 'Change' }).click();
        await storage.getByTestId('drive-move-error').getByText('Target folder is not empty: /home/user/Full').waitFor();
        assert.equal(await app.page.locator('.mantine-Notification-root').count(), 0);
        await app.close();
    });

    test('controls write their settings; the cache field writes 5000 when emptied; on-demand off here', async () => {
        const app = await openApp(SIGNED_IN, '/settings');
        await app.waitForCall('is_on_demand_supported');
        const sync = card(app, 'Sync');
        await sync.getByText('Not available on this platform', { exact: false }).waitFor();
        const download = sync.getByRole('switch', { name: 'Download files on open' });
        assert.equal(await download.isDisabled(), true);
        // It cannot act here, so it shows off; the stored value (on) is left as it is.
        assert.equal(await download.isChecked(), false);

        const cache = app.page.getByLabel('Maximum Cache Size (MB)');
        await cache.fill('');
        await app.page.waitForFunction(() =>
            window.__mock.calls.some((c) => c.command === 'update_setting' && c.args.value === '5000'),
        );
        await cache.fill('250');
        await app.page.waitForFunction(() =>
            window.__mock.calls.some((c) => c.command === 'update_setting' && c.args.value === '250'),
        );

        await sync.getByRole('textbox', { name: 'Conflict Resolution' }).click();
        await app.page.getByRole('option', { name: 'Keep both versions' }).click();
        await app.page.getByRole('switch', { name: 'Launch at startup' }).click({ force: true });
        await app.page.getByRole('switch', { name: 'Delete PDFs after upload' }).click({ force: true });
        await app.page.getByRole('switch', { name: 'Enable Print to Vantel' }).click({ force: true });
        await app.waitForCall('set_print_enabled');
        const writes = (await app.calls('update_setting')).filter((w) => w.key !== 'max_cache_size_mb');
        assert.deepEqual(writes, [
            { key: 'conflict_resolution', value: 'keep_both' },
            { key: 'auto_start', value: 'false' },
            { key: 'print_delete_after_upload', value: 'true' },
        ]);
        assert.deepEqual(await app.calls('set_print_enabled'), [{ enabled: true }]);
        await app.close();
    });

    test('typing 2500 at a person\'s pace with slow answers writes 2500 last and keeps it shown', async () => {
        const app = await openApp({ ...SIGNED_IN, delays: { update_setting: 150 } }, '/settings');
        const cache = app.page.getByLabel('Maximum Cache Size (MB)');
        await app.page.waitForFunction(() => document.querySelector('input[value="5000"]'));
        await cache.click();
        await app.page.keyboard.press('Control+A');
        await app.page.keyboard.type('2500', { delay: 100 });
        assert.equal(await cache.inputValue(), '2500');
        await app.page.waitForTimeout(800);
        assert.equal(await cache.inputValue(), '2500', 'the focused field keeps the text typed');
        await app.page.keyboard.press('Tab');
        await app.page.waitForTimeout(400);
        const writes = (await app.calls('update_setting')).filter((w) => w.key === 'max_cache_size_mb');
        assert.deepEqual(writes.at(-1), { key: 'max_cache_size_mb', value: '2500' });
        assert.equal(await cache.inputValue(), '2500');
        await app.close();
    });

    test('the About card reads "Checking…" beside its busy indicator while a check runs', async () => {
        const app = await openApp({ ...SIGNED_IN, holds: ['plugin:updater|check'] }, '/settings');
        const checking = card(app, 'About').getByRole('button', { name: 'Checking…' });
        await checking.waitFor();
        const readable = await checking
            .getByText('Checking…')
            .evaluate((label) => label.checkVisibility({ opacityProperty: true, visibilityProperty: true }));
        assert.equal(readable, true, 'the label is not hidden by the busy state');
        assert.equal(await checking.getAttribute('aria-busy'), 'true');
        await app.page.evaluate(() => window.__mockRelease('plugin:updater|check'));
        await card(app, 'About').getByRole('button', { name: 'Updated' }).waitFor();
        await app.close();
    });

    test('scanner defaults save whole; the colour scheme is kept across a reload', async () => {
        const app = await openApp({ ...SIGNED_IN, answers: { scanner_get_settings: { dpi: 200, colorMode: 'bw', paperSize: 'a4' } } }, '/settings');
        const scanner = card(app, 'Scanner');
        const dpi = scanner.getByRole('textbox', { name: 'Default DPI' });
        await app.page.waitForFunction(() => document.querySelector('input[value="200 DPI"]'));
        await dpi.click();
        await app.page.getByRole('option', { name: '600 DPI' }).click();
        await app.waitForCall('scanner_save_settings');
        assert.deepEqual(await app.calls('scanner_save_settings'), [
            { settingsData: { dpi: 600, colorMode: 'bw', paperSize: 'a4' } },
        ]);

        const scheme = () => app.page.evaluate(() => document.documentElement.getAttribute('data-mantine-color-scheme'));
        assert.equal(await scheme(), 'dark');
        await card(app, 'Appearance').getByText('Light', { exact: true }).click();
        await app.page.waitForFunction(() => document.documentElement.getAttribute('data-mantine-color-scheme') === 'light');
        await screenshot(app.page, 'settings-light');
        await app.page.reload();
        await app.page.getByTestId('screen-settings').waitFor();
        assert.equal(await scheme(), 'light');

        // Back to the dashboard through the header.
        await app.page.getByRole('button', { name: 'Back to Dashboard' }).click();
        await app.waitForPath('/dashboard');
        await app.close();
    });
});

const conflict = (id, name, extra = {}) => ({
    file_id: id,
    file_name: name,
    local_path: `/home/user/Vantel Drive/General/${name}`,
    local_modified_at: '2026-03-01T09:00:00Z',
    local_size: 2048,
    remote_modified_at: '2026-03-01T09:30:00Z',
    remote_size: 1048576,
    remote_modified_by: 'Bob Smith',
    ...extra,
});

describe('conflict dialog', () => {
    test('shows the queue one at a time; Escape keeps it; each resolution is sent', async () => {
        const app = await openApp(SIGNED_IN, '/dashboard');
        await app.page.getByTestId('screen-dashboard').waitFor();
        await app.emit('sync_conflict', conflict('f1', 'Budget.xlsx'));
        await app.emit('sync_conflict', conflict('f2', 'Notes.txt', { local_size: null, remote_size: null, remote_modified_by: null }));
        await app.emit('sync_conflict', conflict('f1', 'Budget.xlsx'));
        const dialog = app.page.getByTestId('conflict-dialog');
        await dialog.getByText('Budget.xlsx').waitFor();
        await app.text('Sync Conflict').waitFor();
        await dialog.getByText('Size: 2.0 KB').waitFor();
        await dialog.getByText('Size: 1.0 MB').waitFor();
        await dialog.getByText('By: Bob Smith').waitFor();
        await screenshot(app.page, 'conflict-dialog');

        await app.page.keyboard.press('Escape');
        await app.page.waitForTimeout(300);
        await dialog.getByText('Budget.xlsx').waitFor();

        // A refused resolution leaves the dialog as it was.
        await app.page.evaluate(() => (window.__mock.failures.resolve_conflict = 'No pending conflict for file f1'));
        await dialog.getByRole('button', { name: 'Keep Local' }).click();
        await app.waitForCall('resolve_conflict');
        await dialog.getByText('Budget.xlsx').waitFor();
        await app.page.evaluate(() => delete window.__mock.failures.resolve_conflict);

        await dialog.getByRole('button', { name: 'Keep Local' }).click();
        await dialog.getByText('Notes.txt').waitFor();
        assert.equal(await dialog.getByText('Size: Unknown').count(), 2);
        assert.equal(await dialog.getByText('By:', { exact: false }).count(), 0);
        await dialog.getByRole('button', { name: 'Skip for now' }).click();
        await dialog.waitFor({ state: 'detached' });

        for (const [button, id] of [
            ['Keep Server', 'f3'],
            ['Keep Both (create copy)', 'f4'],
        ]) {
            await app.emit('sync_conflict', conflict(id, `${id}.docx`));
            await dialog.getByRole('button', { name: button }).click();
            await dialog.waitFor({ state: 'detached' });
        }
        assert.deepEqual(await app.calls('resolve_conflict'), [
            { fileId: 'f1', resolution: 'keep_local' },
            { fileId: 'f1', resolution: 'keep_local' },
            { fileId: 'f2', resolution: 'skip' },
            { fileId: 'f3', resolution: 'keep_remote' },
            { fileId: 'f4', resolution: 'keep_both' },
        ]);
        await app.close();
    });
});

describe('conflict dialog at a person\'s pace', () => {
    for (const gapMs of [120, 250]) {
        test(`a double click ${gapMs} ms apart resolves only the conflict on display`, async () => {
            const app = await openApp({ ...SIGNED_IN, delays: { resolve_conflict: 150 } }, '/dashboard');
            await app.page.getByTestId('screen-dashboard').waitFor();
            await app.emit('sync_conflict', conflict('f1', 'Budget.xlsx'));
            await app.emit('sync_conflict', conflict('f2', 'Notes.txt'));
            const dialog = app.page.getByTestId('conflict-dialog');
            await dialog.getByText('Budget.xlsx').waitFor();
            const keepServer = dialog.getByRole('button', { name: 'Keep Server' });
            await keepServer.click({ trial: true });
            await humanDoubleClick(app.page, keepServer, gapMs);
            await dialog.getByText('Notes.txt').waitFor();
            await app.page.waitForTimeout(600);
            assert.deepEqual(await app.calls('resolve_conflict'), [{ fileId: 'f1', resolution: 'keep_remote' }]);
            await dialog.getByText('Notes.txt').waitFor();
            // Once it has settled, the next conflict takes a click as usual.
            await keepServer.click();
            await dialog.waitFor({ state: 'detached' });
            assert.deepEqual((await app.calls('resolve_conflict')).at(-1), { fileId: 'f2', resolution: 'keep_remote' });
            await app.close();
        });
    }
});
