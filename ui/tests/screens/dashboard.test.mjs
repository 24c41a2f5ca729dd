// Screen tests: the dashboard (status, polling, locks, synced files, activity, sign-out).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openApp, screenshot } from './harness.mjs';

const SIGNED_IN = { authenticated: true, driveConfigured: true };
const withClock = { beforeLoad: (page) => page.clock.install() };

const status = (s, pending = 0) => ({
    status: s,
    last_synced_at: '2026-03-01T10:00:00Z',
    pending_changes: pending,
    errors: [],
});

const file = (id, name, extra = {}) => ({
    id,
    name,
    local_path: `/home/user/Vantel Drive/General/${name}`,
    size: 2048,
    mime_type: 'application/pdf',
    visibility: 'internal',
    is_downloaded: true,
    is_pinned: false,
    sync_status: 'synced',
    remote_updated_at: null,
    local_updated_at: null,
    ...extra,
});

const setAnswer = (app, command, answer) =>
    app.page.evaluate(([c, a]) => (window.__mock.answers[c] = a), [command, answer]);
const setFailure = (app, command, text) =>
    app.page.evaluate(([c, t]) => {
        if (t === null) delete window.__mock.failures[c];
        else window.__mock.failures[c] = t;
    }, [command, text]);
const count = async (app, command) => (await app.calls(command)).length;
const rows = (app, testId) => app.page.getByTestId(testId).locator('tbody tr');

describe('dashboard', () => {
    test('loads on display, polls every 30 s and follows the status in badge, card and tray', async () => {
        const app = await openApp(
            { ...SIGNED_IN, answers: { get_sync_status: status('offline', 0) } },
            '/dashboard',
            '',
            withClock,
        );
        await app.page.getByTestId('status-badge').getByText('Offline').waitFor();
        await app.page.getByTestId('status-word').getByText('Offline', { exact: true }).waitFor();
        await app.page.getByText('Signed in as Ann (ann@example.com)').waitFor();
        await app.text('Account: Firm').waitFor();
        await app.waitForCall('list_synced_files');
        assert.deepEqual(await app.calls('get_recent_activity'), [{ limit: 10 }]);
        assert.equal(await count(app, 'get_settings'), 1);
        assert.equal(await count(app, 'get_all_locks'), 1);
        assert.equal(await count(app, 'get_sync_status'), 1);

        await setAnswer(app, 'get_sync_status', status('idle', 0));
        await app.page.clock.runFor(30000);
        await app.page.getByTestId('status-badge').getByText('Synced').waitFor();
        await app.waitForCall('list_synced_files', 2);
        assert.equal(await count(app, 'get_sync_status'), 2);
        assert.equal(await count(app, 'get_all_locks'), 2);
        assert.deepEqual(await app.calls('get_recent_activity'), [{ limit: 10 }, { limit: 10 }]);
        assert.equal(await count(app, 'get_settings'), 1, 'settings are fetched on display only');
        assert.deepEqual(
            (await app.calls('update_tray_icon')).map((a) => a.status),
            ['offline', 'idle'],
        );
        await app.close();
    });

    test('changes that failed to reach the service are listed with their errors until they go through', async () => {
        const app = await openApp(SIGNED_IN, '/dashboard', '', withClock);
        await app.page.getByTestId('status-badge').getByText('Synced').waitFor();
        assert.equal(await app.page.getByTestId('change-errors-panel').count(), 0);
        await setAnswer(app, 'get_sync_status', {
            ...status('idle', 1),
            errors: [
                {
                    file_path: '/home/user/Vantel Drive/General/report.pdf',
                    error_message: 'Network error: Server error: 503',
                    timestamp: '2026-03-01T10:05:00+00:00',
                },
            ],
        });
        await app.page.clock.runFor(30000);
        const panel = app.page.getByTestId('change-errors-panel');
        await panel.getByText('report.pdf').waitFor();
        await panel.getByText('Network error: Server error: 503').waitFor();
        assert.equal(await app.page.getByTestId('pending-count').textContent(), '1');
        await setAnswer(app, 'get_sync_status', status('idle', 0));
        await app.page.clock.runFor(30000);
        await panel.waitFor({ state: 'detached' });
        await app.close();
    });

    test('Sync Now: busy while syncing, a failure shows its banner, "Already syncing" shows none', async () => {
        const app = await openApp({ ...SIGNED_IN, holds: ['trigger_sync'], failures: { trigger_sync: 'Network error: timed out' } }, '/dashboard');
        const syncNow = app.page.getByRole('button', { name: 'Sync Now' });
        await app.page.getByTestId('status-badge').getByText('Synced').waitFor();
        await syncNow.click();
        await app.page.getByTestId('status-badge').getByText('Syncing').waitFor();
        assert.equal(await syncNow.isDisabled(), true);
        // The status request that follows the manual sync answers "error", which keeps the failure.
        await setAnswer(app, 'get_sync_status', status('error'));
        await app.page.evaluate(() => window.__mockRelease('trigger_sync'));
        await app.page.getByTestId('sync-error-banner').getByText('Network error: timed out').waitFor();
        await app.text('Sync Error').waitFor();
        await app.page.getByTestId('status-badge').getByText('Error').waitFor();
        await screenshot(app.page, 'dashboard-sync-error');

        await app.page.evaluate(() => (window.__mock.holds = []));
        await setFailure(app, 'trigger_sync', 'Already syncing');
        await setAnswer(app, 'get_sync_status', status('syncing'));
        await syncNow.click();
        await app.page.getByTestId('status-badge').getByText('Syncing').waitFor();
        await app.page.getByTestId('sync-error-banner').waitFor({ state: 'detached' });
        assert.equal(await count(app, 'trigger_sync'), 2);
        await app.close();
    });

    test('pending changes open their details on click; at 0 the card does nothing', async () => {
        const app = await openApp(
            {
                ...SIGNED_IN,
                answers: {
                    get_sync_status: status('idle', 0),
                    get_pending_changes_detail: [
                        { id: 1, operation: 'rename_folder', entity_type: 'folder', file_name: 'Acme', created_at: '' },
                        { id: 2, operation: 'upload', entity_type: 'file', file_name: 'Memo.docx', created_at: '' },
                    ],
                },
            },
            '/dashboard',
            '',
            withClock,
        );
        const card = app.page.getByTestId('pending-card');
        await app.page.getByTestId('pending-count').getByText('0').waitFor();
        await card.click();
        assert.equal(await app.page.getByTestId('pending-details').count(), 0);
        assert.equal(await count(app, 'get_pending_changes_detail'), 0);

        await setAnswer(app, 'get_sync_status', status('idle', 2));
        await app.page.clock.runFor(30000);
        await app.page.getByTestId('pending-count').getByText('2').waitFor();
        await card.click();
        const details = app.page.getByTestId('pending-table');
        await details.getByText('Rename Folder', { exact: true }).waitFor();
        await details.getByText('Folder', { exact: true }).waitFor();
        await details.getByText('Upload', { exact: true }).waitFor();
        await details.getByText('Memo.docx').waitFor();
        assert.equal(await count(app, 'get_pending_changes_detail'), 1);

        // The number drops to 0 while open: the list stays open; the poll does not refetch it.
        await setAnswer(app, 'get_sync_status', status('idle', 0));
        await app.page.clock.runFor(30000);
        await app.page.getByTestId('pending-count').getByText('0').waitFor();
        await details.waitFor();
        assert.equal(await count(app, 'get_pending_changes_detail'), 1);
        await app.close();
    });

    test('locks: names by id, holders, remaining time, release of own locks only', async () => {
        const now = Date.now();
        const lock = (id, by, name, expiresIn) => ({
            file_id: id,
            is_locked: true,
            locked_by: by,
            locked_by_name: name,
            locked_at: null,
            expires_at: expiresIn === null ? null : new Date(now + expiresIn).toISOString(),
            client_id: null,
        });
        const locks = [
            lock('f1', 'u1', 'Ann', 59000),
            lock('f2', 'u2', 'Bob', 5 * 60000 + 30000),
            lock('f3', 'u3', null, null),
            lock('f4', 'u2', 'Bob', -1000),
        ];
        const app = await openApp(
            { ...SIGNED_IN, answers: { get_all_locks: locks, get_file_names: { f1: 'Report.pdf', f2: 'Plan.xlsx' } } },
            '/dashboard',
            '',
            withClock,
        );
        const table = app.page.getByTestId('locks-table');
        await table.getByText('Report.pdf').waitFor();
        assert.deepEqual(await app.calls('get_file_names'), [{ fileIds: ['f1', 'f2', 'f3', 'f4'] }]);
        const cells = await rows(app, 'locks-table').evaluateAll((trs) =>
            trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim())),
        );
        assert.deepEqual(cells, [
            ['Report.pdf', 'You', '<1 min', 'Release'],
            ['Plan.xlsx', 'Bob', '5 min', ''],
            ['f3', 'Unknown', '', ''],
            ['f4', 'Bob', 'Expired', ''],
        ]);
        await app.page.getByTestId('locks-panel').getByText('4', { exact: true }).waitFor();
        await screenshot(app.page, 'dashboard');

        // Two locks replaced by two others within a poll keep the old names.
        await setAnswer(app, 'get_all_locks', [lock('f8', 'u2', 'Bob', 600000), lock('f9', 'u2', 'Bob', 600000), locks[2], locks[3]]);
        await app.page.clock.runFor(30000);
        await table.getByText('f8').waitFor();
        assert.equal(await count(app, 'get_file_names'), 1);

        await setAnswer(app, 'get_all_locks', locks);
        await app.page.clock.runFor(30000);
        await table.getByText('Report.pdf').waitFor();
        const before = await count(app, 'get_all_locks');
        await setAnswer(app, 'get_all_locks', locks.slice(1));
        await table.getByRole('button', { name: 'Release' }).click();
        await table.getByText('Report.pdf').waitFor({ state: 'detached' });
        assert.deepEqual(await app.calls('unlock_file'), [{ fileId: 'f1' }]);
        assert.equal(await count(app, 'get_all_locks'), before + 1);
        await app.waitForCall('get_file_names', 2);
        assert.equal(await table.getByRole('button', { name: 'Release' }).count(), 0);

        await setAnswer(app, 'get_all_locks', []);
        await app.page.clock.runFor(30000);
        await app.text('No active locks').waitFor();
        await app.close();
    });

    test('synced files: sizes, search over 10 files, first 50 rows, actions with busy markers and errors', async () => {
        // Named to come after the three below in reading order, so those stay among the first 50 rows.
        const many = Array.from({ length: 59 }, (_, i) => file(`d${i}`, `Scan doc ${String(i).padStart(2, '0')}.pdf`));
        const files = [
            file('r', 'Report.PDF', { size: 1048575, is_downloaded: false }),
            file('m', 'Movie.mp4', { size: 1048576, is_pinned: true }),
            file('e', 'Empty.txt', { size: 0, visibility: 'client_visible' }),
            ...many,
        ];
        const app = await openApp(
            { ...SIGNED_IN, answers: { list_synced_files: files, toggle_file_visibility: 'client_visible' }, holds: ['open_file'] },
            '/dashboard',
            '',
            withClock,
        );
        const panel = app.page.getByTestId('files-panel');
        await panel.getByTestId('files-count').getByText('62').waitFor();
        assert.equal(await rows(app, 'files-table').count(), 50);
        const row = (name) => rows(app, 'files-table').filter({ hasText: name });
        assert.equal(await row('Report.PDF').getByText('1024.0 KB').count(), 1);
        assert.equal(await row('Movie.mp4').getByText('1.0 MB').count(), 1);
        assert.equal(await row('Empty.txt').getByText('0 B').count(), 1);
        await row('Report.PDF').getByLabel('Online only — downloads when opened').waitFor();
        await row('Movie.mp4').getByLabel('Available offline (pinned)').waitFor();
        await row('Empty.txt').getByLabel('Downloaded').waitFor();
        await screenshot(app.page, 'dashboard-files');

        const search = panel.getByPlaceholder('Search files...');
        await search.fill('report');
        await rows(app, 'files-table').first().getByText('Report.PDF').waitFor();
        assert.equal(await rows(app, 'files-table').count(), 1);
        await search.fill('doc');
        await app.page.waitForFunction(() => document.querySelectorAll('[data-testid="files-table"] tbody tr').length === 50);
        await search.fill('report');

        // Down to 10 files the field goes, the filter stays.
        await setAnswer(app, 'list_synced_files', files.slice(0, 10));
        await app.page.clock.runFor(30000);
        await search.waitFor({ state: 'detached' });
        await panel.getByTestId('files-count').getByText('10').waitFor();
        assert.equal(await rows(app, 'files-table').count(), 1);
        await setAnswer(app, 'list_synced_files', files.slice(0, 11));
        await app.page.clock.runFor(30000);
        await search.fill('');
        await app.page.waitForFunction(() => document.querySelectorAll('[data-testid="files-table"] tbody tr').length === 11);

        // Open: busy on its row until the answer; its failure shows for 5 s.
        await setFailure(app, 'open_file', 'File is being edited by another user: Bob');
        const openReport = row('Report.PDF').getByRole('button', { name: 'Open' });
        await openReport.click();
        await app.page.waitForFunction(() =>
            [...document.querySelectorAll('[data-testid="file-row"]')].some(
                (r) => r.textContent.includes('Report.PDF') && r.querySelector('button[data-loading]'),
            ),
        );
        assert.equal(await row('Movie.mp4').locator('button[data-loading]').count(), 0);
        await app.page.evaluate(() => window.__mockRelease('open_file'));
        await panel.getByText('File is being edited by another user: Bob').waitFor();
        assert.deepEqual(await app.calls('open_file'), [{ fileId: 'r' }]);
        await app.page.clock.runFor(4000);
        assert.equal(await panel.getByTestId('file-action-error').count(), 1);
        await app.page.clock.runFor(1500);
        await panel.getByTestId('file-action-error').waitFor({ state: 'detached' });

        // A successful open refreshes the locks and the list.
        await app.page.evaluate(() => (window.__mock.holds = []));
        await setFailure(app, 'open_file', null);
        const locksBefore = await count(app, 'get_all_locks');
        const listsBefore = await count(app, 'list_synced_files');
        await openReport.click();
        await app.waitForCall('get_all_locks', locksBefore + 1);
        await app.waitForCall('list_synced_files', listsBefore + 1);

        // The menu: download only for files not on disk, pin or unpin by state.
        await row('Report.PDF').getByRole('button', { name: 'More actions' }).click();
        await app.page.getByRole('menuitem', { name: 'Download' }).waitFor();
        await app.page.getByRole('menuitem', { name: 'Keep on this device' }).click();
        await app.waitForCall('pin_file');
        assert.deepEqual(await app.calls('pin_file'), [{ fileId: 'r' }]);
        await row('Movie.mp4').getByRole('button', { name: 'More actions' }).click();
        await app.page.getByRole('menuitem', { name: 'Remove offline pin' }).waitFor();
        // The first menu may still be fading out; once it has, no "Download" is offered.
        await app.page.getByRole('menuitem', { name: 'Download' }).waitFor({ state: 'detached' });
        await app.page.getByRole('menuitem', { name: 'Remove offline pin' }).click();
        await app.waitForCall('unpin_file');

        // Visibility switches in place from the answer, without a reload.
        const lists = await count(app, 'list_synced_files');
        await row('Report.PDF').getByRole('button', { name: 'Internal only' }).click();
        await row('Report.PDF').getByRole('button', { name: 'Visible to client' }).waitFor();
        assert.deepEqual(await app.calls('toggle_file_visibility'), [{ fileId: 'r' }]);
        assert.equal(await count(app, 'list_synced_files'), lists);
        await app.close();
    });

    test('recent activity lists items and clears its history', async () => {
        const items = [
            { id: 2, action: 'uploaded', file_name: 'Memo.docx', file_path: '/x/Memo.docx', timestamp: '2026-03-01T10:00:00Z', origin: 'local' },
            { id: 1, action: 'deleted', file_name: 'Old.txt', file_path: '/x/Old.txt', timestamp: '', origin: 'remote' },
        ];
        const app = await openApp({ ...SIGNED_IN, answers: { get_recent_activity: { items } } }, '/dashboard');
        const table = app.page.getByTestId('activity-table');
        await table.getByText('Memo.docx').waitFor();
        await table.getByText('Uploaded', { exact: true }).waitFor();
        await table.getByText('Deleted on Vantel', { exact: true }).waitFor();
        await table.getByText('Never', { exact: true }).waitFor();

        await setAnswer(app, 'get_recent_activity', { items: [] });
        await app.page.getByRole('button', { name: 'Clear History' }).click();
        await app.text('No recent activity').waitFor();
        assert.equal(await count(app, 'clear_activity_history'), 1);
        assert.deepEqual((await app.calls('get_recent_activity')).at(-1), { limit: 10 });
        assert.equal(await app.page.getByRole('button', { name: 'Clear History' }).count(), 0);
        await app.close();
    });
});

describe('dashboard tells the truth at a glance', () => {
    const activity = (id, action, name, origin, entity_type) => ({
        id,
        action,
        file_name: name,
        file_path: `/x/${name}`,
        timestamp: '2026-03-01T10:00:00Z',
        origin,
        entity_type,
    });

    test('a poll keeps the shown rows and the page height; rows are labelled by what happened', async () => {
        const items = [
            activity('5', 'uploaded', 'Memo.docx', 'local', 'file'),
            activity('4', 'uploaded', 'Acme', 'local', 'folder'),
            activity('3', 'uploaded', 'Invoice.pdf', 'remote', 'file'),
            activity('2', 'uploaded', 'Jane Doe', 'remote', 'folder'),
            activity('1', 'deleted', 'Old.txt', 'remote', 'file'),
        ];
        const lock = { file_id: 'f1', is_locked: true, locked_by: 'u2', locked_by_name: 'Bob', locked_at: null, expires_at: null, client_id: null };
        const app = await openApp(
            { ...SIGNED_IN, answers: { get_recent_activity: { items }, get_all_locks: [lock] } },
            '/dashboard',
            '',
            withClock,
        );
        await app.page.setViewportSize({ width: 900, height: 600 });
        const table = app.page.getByTestId('activity-table');
        await table.getByText('Memo.docx').waitFor();
        await app.page.getByTestId('locks-table').getByText('Bob').waitFor();
        const labels = await rows(app, 'activity-table').evaluateAll((trs) =>
            trs.map((tr) => tr.querySelectorAll('td')[1].textContent.trim()),
        );
        assert.deepEqual(labels, ['Uploaded', 'Folder created', 'Added on Vantel', 'Folder added on Vantel', 'Deleted on Vantel']);
        await app.page.getByTestId('activity-panel').scrollIntoViewIfNeeded();
        await screenshot(app.page, 'dashboard-activity');

        // The next poll's requests are held: the rows stay, no loader takes their place.
        const height = () => app.page.evaluate(() => document.querySelector('[data-testid="screen-dashboard"] > div:last-child').scrollHeight);
        const before = await height();
        await app.page.evaluate(() => (window.__mock.holds = ['get_sync_status', 'get_recent_activity', 'get_all_locks']));
        await app.page.clock.runFor(30000);
        await app.waitForCall('get_recent_activity', 2);
        await app.waitForCall('get_all_locks', 2);
        assert.equal(await app.page.getByTestId('activity-loading').count(), 0);
        assert.equal(await app.page.getByTestId('locks-loading').count(), 0);
        assert.equal(await rows(app, 'activity-table').count(), 5);
        assert.equal(await rows(app, 'locks-table').count(), 1);
        assert.equal(await height(), before);
        await app.page.evaluate(() => {
            window.__mock.holds = [];
            for (const c of ['get_sync_status', 'get_recent_activity', 'get_all_locks']) window.__mockRelease(c);
        });
        await app.close();
    });

    test('the first load shows the loaders until the answers come', async () => {
        const app = await openApp({ ...SIGNED_IN, holds: ['get_recent_activity', 'get_all_locks'] }, '/dashboard');
        await app.page.getByTestId('activity-loading').waitFor();
        await app.page.getByTestId('locks-loading').waitFor();
        await app.page.evaluate(() => {
            window.__mock.holds = [];
            window.__mockRelease('get_recent_activity');
            window.__mockRelease('get_all_locks');
        });
        await app.text('No recent activity').waitFor();
        await app.text('No active locks').waitFor();
        await app.close();
    });

    test('offline: the banner says what happens to the changes', async () => {
        const app = await openApp({ ...SIGNED_IN, failures: { trigger_sync: 'Offline' } }, '/dashboard');
        await app.page.setViewportSize({ width: 900, height: 600 });
        await setAnswer(app, 'get_sync_status', status('offline', 2));
        await app.page.getByRole('button', { name: 'Sync Now' }).click();
        const banner = app.page.getByTestId('sync-error-banner');
        await banner.getByText('Your changes are kept on this computer and sent to Vantel when the service is back.').waitFor();
        assert.equal(await banner.getByText('Offline', { exact: true }).count(), 1, 'the title alone says Offline');
        await screenshot(app.page, 'dashboard-offline');
        await app.close();
    });

    test('synced files are listed as people read them, capitals among lower case, under a C/POSIX locale too', async () => {
        // The real window's runtime takes its default collation from the system's locale; under
        // C/POSIX that one orders every capital before every lower-case letter.
        const posixDefault = (page) =>
            page.addInitScript(() => {
                const Native = Intl.Collator;
                const Posix = function (locales, options) {
                    return new Native(locales ?? 'en-US-u-va-posix', options);
                };
                Posix.prototype = Native.prototype;
                Posix.supportedLocalesOf = Native.supportedLocalesOf;
                Intl.Collator = Posix;
            });
        const names = ['Zeta.txt', 'zeta.pdf', 'Beta.pdf', 'alpha.txt', 'Report 10.pdf', 'report 9.pdf'];
        const app = await openApp(
            { ...SIGNED_IN, answers: { list_synced_files: names.map((n, i) => file(`f${i}`, n)) } },
            '/dashboard',
            '',
            { beforeLoad: posixDefault },
        );
        await app.page.getByTestId('files-table').getByText('zeta.pdf').waitFor();
        assert.deepEqual(
            await app.page.evaluate(() => ['b', 'A'].sort(new Intl.Collator(undefined, { sensitivity: 'base' }).compare)),
            ['A', 'b'],
            'the page runs with a POSIX default collation',
        );
        const shown = await rows(app, 'files-table').evaluateAll((trs) => trs.map((tr) => tr.querySelectorAll('td')[1].textContent.trim()));
        assert.deepEqual(shown, ['alpha.txt', 'Beta.pdf', 'report 9.pdf', 'Report 10.pdf', 'zeta.pdf', 'Zeta.txt']);
        await app.close();
    });

    test('offline from the status alone: the banner says what happens to the changes', async () => {
        const app = await openApp({ ...SIGNED_IN, answers: { get_sync_status: status('offline', 2) } }, '/dashboard');
        await app.page.getByTestId('status-badge').getByText('Offline').waitFor();
        const banner = app.page.getByTestId('sync-error-banner');
        await banner.getByText('Your changes are kept on this computer and sent to Vantel when the service is back.').waitFor();
        await app.close();
    });

    test('waiting changes show as pending and refused ones as an error, in badge, card and tray; the counts say what they count', async () => {
        const failed = (name, refused) => ({
            file_path: `/home/user/Vantel Drive/General/${name}`,
            error_message: refused ? 'Upload refused: 413' : 'Network error: Server error: 503',
            timestamp: '2026-03-01T10:05:00+00:00',
            refused,
        });
        const app = await openApp(
            {
                ...SIGNED_IN,
                answers: {
                    get_sync_status: {
                        ...status('idle', 132),
                        errors: [failed('big.iso', true), failed('memo.docx', false)],
                        refused_changes: 3,
                        retrying_changes: 50,
                    },
                },
            },
            '/dashboard',
            '',
            withClock,
        );
        await app.page.setViewportSize({ width: 1100, height: 900 });
        await app.page.getByTestId('status-badge').getByText('Error').waitFor();
        await app.page.getByTestId('status-word').getByText('Error', { exact: true }).waitFor();
        assert.equal(await app.page.getByTestId('pending-count').textContent(), '132');
        await app.page.getByTestId('pending-meaning').getByText('Waiting to be sent, retries included').waitFor();
        const panel = app.page.getByTestId('change-errors-panel');
        assert.equal(await panel.getByTestId('not-sent-count').textContent(), '53');
        assert.match(
            await panel.getByTestId('not-sent-meaning').textContent(),
            /^50 failed and will be tried again \(also counted in Pending Changes\) · 3 refused by Vantel \(not sent again\)/,
        );
        const states = await rows(app, 'change-errors-table').evaluateAll((trs) => trs.map((tr) => tr.querySelectorAll('td')[2].textContent.trim()));
        assert.deepEqual(states, ['Refused', 'Will retry']);
        await screenshot(app.page, 'dashboard-changes-not-sent');

        await setAnswer(app, 'get_sync_status', { ...status('idle', 132), refused_changes: 0, retrying_changes: 0 });
        await app.page.clock.runFor(30000);
        await app.page.getByTestId('status-badge').getByText('Pending').waitFor();
        await app.page.getByTestId('status-word').getByText('Pending', { exact: true }).waitFor();
        await setAnswer(app, 'get_sync_status', status('idle', 0));
        await app.page.clock.runFor(30000);
        await app.page.getByTestId('status-badge').getByText('Synced').waitFor();
        assert.deepEqual((await app.calls('update_tray_icon')).map((a) => a.status), ['error', 'pending', 'idle']);
        await app.close();
    });
});

describe('sign-out', () => {
    test('the button and the tray ask first and name the changes not yet uploaded', async () => {
        const app = await openApp(
            { ...SIGNED_IN, answers: { get_sync_status: status('idle', 3), 'plugin:dialog|message': 'No' } },
            '/dashboard',
        );
        await app.page.getByRole('button', { name: 'Sign Out' }).click();
        await app.waitForCall('plugin:dialog|message');
        const [question] = await app.calls('plugin:dialog|message');
        assert.equal(question.title, 'Sign out of Vantel Desktop?');
        assert.equal(question.buttons, 'YesNo');
        assert.match(question.message, /removes your Vantel Drive folder/);
        assert.match(question.message, /3 local changes have not been uploaded yet and will not reach the service/);
        assert.match(question.message, /kept in a recovery folder on this device/);
        await app.page.waitForTimeout(200);
        assert.deepEqual(await app.calls('signout'), []);
        assert.equal(app.path(), '/dashboard');

        await app.emit('navigate', '/settings');
        await app.page.getByTestId('screen-settings').waitFor();
        await setAnswer(app, 'get_sync_status', status('idle', 0));
        await setAnswer(app, 'plugin:dialog|message', 'Yes');
        await app.emit('signout_requested');
        await app.waitForPath('/auth');
        const second = (await app.calls('plugin:dialog|message'))[1];
        assert.doesNotMatch(second.message, /not been uploaded/);
        assert.equal((await app.calls('signout')).length, 1);
        await app.close();
    });

    test('revoked access signs out without asking; the banner waits for the sign-out to succeed', async () => {
        const app = await openApp({ ...SIGNED_IN, failures: { signout: 'Failed to reach the service' } }, '/dashboard');
        await app.page.getByTestId('screen-dashboard').waitFor();
        await app.emit('auth_revoked');
        await app.waitForCall('signout');
        await app.page.waitForTimeout(300);
        assert.equal(app.path(), '/dashboard');
        assert.equal(await app.page.evaluate(() => window.__mock.calls.some((c) => c.command === 'plugin:dialog|message')), false);

        await setFailure(app, 'signout', null);
        await app.emit('auth_revoked');
        await app.waitForPath('/auth');
        await app.text('Access Revoked').waitFor();
        await app.close();
    });
});
