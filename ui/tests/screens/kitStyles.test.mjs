// Screen tests of the UI kit's styles as the screens use them: every kit component shown, in
// each state the screens put it in (open, hovered, disabled, busy), has its stylesheet, and a
// switch keeps a visible track on any ground.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { openApp, screenshot } from './harness.mjs';

const intakeSource = await readFile(join(dirname(fileURLToPath(import.meta.url)), 'intakeMock.js'), 'utf8');
const SIGNED_IN = { authenticated: true, driveConfigured: true };

/**
 * For each switch on the page: how far its track stands out from the ground behind it (the sum
 * of the colour channels' differences), by its fill or by its outline, whichever is more.
 */
const trackContrast = (page) =>
    page.locator('.mantine-Switch-track').evaluateAll((tracks) => {
        const rgb = (text) => (text.match(/[\d.]+/g) ?? []).map(Number);
        const opaque = (text) => text !== 'none' && (rgb(text)[3] ?? 1) > 0.5;
        const distance = (a, b) => Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]);
        return tracks.map((track) => {
            let ground = null;
            for (let el = track.parentElement; el && !ground; el = el.parentElement) {
                const colour = getComputedStyle(el).backgroundColor;
                if (opaque(colour)) ground = rgb(colour);
            }
            ground ??= [0, 0, 0];
            const style = getComputedStyle(track);
            const fill = distance(rgb(style.backgroundColor), ground);
            const outline = style.boxShadow === 'none' ? 0 : distance(rgb(style.boxShadow), ground);
            const input = track.closest('.mantine-Switch-root').querySelector('input');
            return { name: input.getAttribute('aria-label') ?? input.closest('.mantine-Switch-root').textContent, contrast: Math.max(fill, outline) };
        });
    });

/** Switches whose track does not stand out from its ground. */
async function faintTracks(page) {
    return (await trackContrast(page)).filter((t) => t.contrast < 40).map((t) => t.name);
}

describe('UI kit styles', () => {
    test('settings: every component styled, also with a list open and a tooltip shown; switches keep their track', async () => {
        const app = await openApp(SIGNED_IN, '/settings');
        await app.page.setViewportSize({ width: 900, height: 600 });
        const onDemand = app.page.getByRole('switch', { name: /Download files on open/ });
        await onDemand.waitFor({ state: 'attached' });
        await app.page.waitForFunction(() => document.querySelector('input[role="switch"]:disabled') !== null);
        assert.equal(await onDemand.isDisabled(), true);
        assert.equal(await onDemand.isChecked(), false);
        await app.assertStyled('the settings screen');
        assert.deepEqual(await faintTracks(app.page), [], 'switches without a visible track');
        await onDemand.scrollIntoViewIfNeeded();
        await screenshot(app.page, 'settings-switches-900x600');

        await app.page.getByRole('textbox', { name: 'Conflict Resolution' }).click();
        await app.page.getByRole('option', { name: 'Keep both versions' }).waitFor();
        await app.assertStyled('the open conflict rule list');
        await app.page.keyboard.press('Escape');
        await app.page.getByRole('button', { name: 'Back to Dashboard' }).hover();
        await app.page.getByRole('tooltip').waitFor();
        await app.assertStyled('the back button with its tooltip');
        await app.close();
    });

    test('bulk review: a hovered row and a skipped row keep their switch tracks; the open contact list is styled', async () => {
        const root = '/home/user/Clients';
        const names = ['Acme', 'Misc', 'Jane'];
        const folders = names.map((n) => ({ folderName: n, path: `${root}/${n}`, files: [], subfolderCount: 0, totalSize: 0 }));
        const plan = {
            matches: folders.map((f) => ({ folderName: f.folderName, folderPath: f.path, matchResult: null })),
            rootFiles: [],
            contacts: [{ _id: 'c1', firstName: 'Jane', lastName: 'Doe', businessName: null, type: null }],
        };
        const intake = { scans: { [root]: { folders, rootFiles: [], totalFiles: 0, totalSize: 0 } }, plan };
        const app = await openApp(
            { ...SIGNED_IN, dialogAnswer: root },
            '/bulk-upload',
            `${intakeSource}\ninstallIntakeMock(${JSON.stringify(intake)});`,
        );
        await app.page.setViewportSize({ width: 900, height: 600 });
        await app.page.getByRole('button', { name: 'Select Folder', exact: true }).click();
        await app.page.getByRole('button', { name: 'Match Contacts', exact: true }).click();
        await app.page.getByRole('checkbox', { name: 'Skip Misc', exact: true }).check();
        await app.page.getByTestId('assignment-2').hover();
        await app.assertStyled('the review with a hovered and a skipped row');
        assert.deepEqual(await faintTracks(app.page), [], 'switches without a visible track');
        await screenshot(app.page, 'bulk-review-switches-900x600');

        await app.page.getByRole('textbox', { name: 'Assign contact for Jane' }).click();
        await app.page.getByRole('option', { name: 'Jane Doe' }).waitFor();
        await app.assertStyled('the open contact list');
        await app.close();
    });

    test('dashboard: the file menu, the tooltips and the busy states are styled', async () => {
        const file = {
            id: 'f1',
            name: 'Report.pdf',
            local_path: '/home/user/Vantel Drive/General/Report.pdf',
            size: 10,
            mime_type: 'application/pdf',
            visibility: 'internal',
            is_downloaded: false,
            is_pinned: false,
            sync_status: 'synced',
            remote_updated_at: null,
            local_updated_at: null,
        };
        const app = await openApp({ ...SIGNED_IN, answers: { list_synced_files: [file] }, holds: ['open_file'] }, '/dashboard');
        await app.page.getByText('Report.pdf').waitFor();
        await app.page.getByRole('button', { name: 'More actions' }).click();
        await app.page.getByRole('menuitem', { name: 'Download' }).waitFor();
        await app.assertStyled('the open file menu');
        await app.page.keyboard.press('Escape');
        await app.page.getByRole('button', { name: 'Open', exact: true }).click();
        await app.page.locator('[data-testid="files-table"] .mantine-Loader-root').waitFor();
        await app.assertStyled('a file being opened');
        await app.page.evaluate(() => {
            window.__mock.holds = [];
            window.__mockRelease('open_file');
        });
        await app.close();
    });
});
