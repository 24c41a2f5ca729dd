// Screen tests of sign-in, set-up, routes and the global events.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { artifacts, openApp, screenshot } from './harness.mjs';

describe('sign-in and set-up', () => {
    test('signed out: theme applies under the policy, sign-in ends in one code exchange, set-up leads to the dashboard', async () => {
        const scripts = [];
        const app = await openApp({ authenticated: false }, '/', '', {
            beforeLoad: (page) =>
                page.on('request', (r) => r.resourceType() === 'script' && scripts.push(new URL(r.url()).pathname)),
        });
        await app.waitForPath('/auth');
        await app.text('Sign in with Browser').waitFor();
        await app.text('Vantel Desktop').waitFor();
        // The waiting view's code is not part of the first screen: it loads once sign-in starts.
        const waitingView = (path) => /\/SignInWaiting-[\w-]+\.js$/.test(path);
        assert.deepEqual(scripts.filter(waitingView), []);

        // The UI kit's run-time styles carry the page's nonce, so the theme is in force.
        const theme = await app.page.evaluate(async () => {
            await document.fonts.ready;
            const root = getComputedStyle(document.documentElement);
            return {
                brand6: root.getPropertyValue('--mantine-color-brand-6').trim(),
                primary: root.getPropertyValue('--mantine-primary-color-filled').trim(),
                scheme: document.documentElement.getAttribute('data-mantine-color-scheme'),
                font: getComputedStyle(document.body).fontFamily,
                lexend: document.fonts.check('16px Lexend'),
                gradient: getComputedStyle(document.querySelector('[data-testid="signin-start"]').parentElement)
                    .backgroundImage,
            };
        });
        assert.equal(theme.brand6, '#008d6b');
        assert.match(theme.primary, /var\(--mantine-color-brand-6\)|#008d6b/);
        assert.equal(theme.scheme, 'dark');
        assert.match(theme.font, /^Lexend/);
        assert.equal(theme.lexend, true);
        assert.match(theme.gradient, /linear-gradient\(135deg, rgb\(30, 31, 34\) 0%, rgb\(13, 59, 46\) 100%\)/);
        await mkdir(artifacts, { recursive: true });
        await app.page.screenshot({ path: join(artifacts, 'sign-in.png') });

        await app.text('Sign in with Browser').click();
        await app.text('Waiting for Authentication...').waitFor();
        assert.equal(scripts.filter(waitingView).length, 1);
        await app.page.screenshot({ path: join(artifacts, 'sign-in-waiting.png') });
        const opened = await app.calls('plugin:shell|open');
        assert.deepEqual(opened, [
            { path: `https://app.vantel.io/desktop-auth?code_challenge=${'c'.repeat(43)}&state=state-1` },
        ]);
        const stored = await app.page.evaluate(() => [
            sessionStorage.getItem('pkce_code_verifier'),
            sessionStorage.getItem('pkce_state'),
        ]);
        assert.deepEqual(stored, ['v'.repeat(43), 'state-1']);

        // A pair left over from an earlier sign-in is dropped and the wait goes on.
        await app.pushPending({ code: 'stale', state: 'state-0' });
        await app.page.waitForFunction(() => window.__mock.pending.length === 0);
        await app.waitForCall('check_pending_auth', 3);
        await app.text('Waiting for Authentication...').waitFor();
        assert.equal(await app.page.getByText('State mismatch', { exact: false }).count(), 0);

        // The matching pair arrives by polling and by the event at once: one exchange only.
        await app.pushPending({ code: 'good', state: 'state-1' });
        await app.emit('auth_callback', { code: 'good', state: 'state-1' });
        await app.waitForPath('/setup');
        await app.text('Welcome to Vantel Desktop').waitFor();
        await app.page.waitForTimeout(1500); // let any further poll tick run
        assert.deepEqual(await app.calls('exchange_code'), [
            { request: { code: 'good', code_verifier: 'v'.repeat(43), state: 'state-1' } },
        ]);
        assert.deepEqual(
            await app.page.evaluate(() => [sessionStorage.getItem('pkce_code_verifier'), sessionStorage.getItem('pkce_state')]),
            [null, null],
        );

        // Set-up: the default folder is offered and kept as the Drive folder.
        const field = app.page.getByLabel('Drive folder');
        await app.page.waitForFunction(
            () => document.querySelector('input[aria-label="Drive folder"]')?.value === '/home/user/Vantel Drive',
        );
        assert.equal(await field.inputValue(), '/home/user/Vantel Drive');
        await app.page.screenshot({ path: join(artifacts, 'set-up.png') });
        await app.page.getByText('The folder you choose becomes your Vantel Drive folder', { exact: false }).waitFor();
        await app.page.getByRole('button', { name: 'Continue' }).click();
        await app.page.getByText('Your Vantel Drive is ready!', { exact: false }).waitFor();
        await app.text('Location: /home/user/Vantel Drive').waitFor();
        assert.deepEqual(await app.calls('set_drive_folder'), [{ path: '/home/user/Vantel Drive' }]);
        assert.equal((await app.calls('initialize_drive')).length, 1);

        await app.page.getByRole('button', { name: 'Start Syncing', exact: true }).click();
        await app.waitForPath('/dashboard');
        await app.page.getByTestId('screen-dashboard').waitFor();
        assert.deepEqual(await app.calls('get_print_enabled'), [{}]);
        await app.close();
    });

    test('paste: blanks keep the button disabled, texts without the pair or of another attempt are refused', async () => {
        const app = await openApp({ authenticated: false, driveConfigured: true });
        await app.text('Sign in with Browser').click();
        await app.text("Didn't open? Paste callback URL").click();
        const input = app.page.getByLabel('Callback URL');
        const complete = app.page.getByRole('button', { name: 'Complete sign-in' });
        await input.fill('   ');
        assert.equal(await complete.isDisabled(), true);

        await input.fill('code=abc');
        await complete.click();
        await app.text('Could not find code and state in that URL.').waitFor();

        await input.fill('vantel://auth/callback?code=abc&state=state-9');
        await complete.click();
        await app.text('State mismatch. The URL may be from a different sign-in attempt.').waitFor();
        await app.text('Waiting for Authentication...').waitFor();

        await input.fill('?code=abc&state=state-1');
        await complete.click();
        await app.waitForPath('/dashboard');
        assert.deepEqual(await app.calls('exchange_code'), [
            { request: { code: 'abc', code_verifier: 'v'.repeat(43), state: 'state-1' } },
        ]);
        await app.close();
    });

    test('cancel forgets the attempt: a late callback does nothing', async () => {
        const app = await openApp({ authenticated: false });
        await app.text('Sign in with Browser').click();
        await app.text('Cancel').click();
        await app.text('Sign in with Browser').waitFor();
        await app.emit('auth_callback', { code: 'late', state: 'state-1' });
        await app.page.waitForTimeout(300);
        assert.deepEqual(await app.calls('exchange_code'), []);
        assert.equal(app.path(), '/auth');
        await app.close();
    });

    test('a failed start and a callback without stored values end the wait with their error', async () => {
        const failing = await openApp({ authenticated: false, startAuthFails: 'Failed to generate PKCE values' });
        await failing.text('Sign in with Browser').click();
        await failing.text('Sign In Error').waitFor();
        await failing.text('Failed to generate PKCE values').waitFor();
        assert.deepEqual(await failing.calls('plugin:shell|open'), []);
        await failing.close();

        const app = await openApp({ authenticated: false });
        await app.text('Sign in with Browser').click();
        await app.text('Waiting for Authentication...').waitFor();
        await app.page.evaluate(() => sessionStorage.clear());
        await app.pushPending({ code: 'c', state: 'state-1' });
        await app.text('Missing PKCE data. Please try signing in again.').waitFor();
        await app.text('Sign in with Browser').waitFor();
        assert.deepEqual(await app.calls('exchange_code'), []);
        await app.close();
    });

    test('a failed exchange returns to the start view with its text and the banner kept', async () => {
        const app = await openApp({ authenticated: true, driveConfigured: true, exchangeFails: true });
        await app.waitForPath('/dashboard');
        await app.emit('session_expired');
        await app.text('Session Expired').waitFor();
        await app.text('Sign in with Browser').click();
        await app.text('Waiting for Authentication...').waitFor();
        await app.pushPending({ code: 'c', state: 'state-1' });
        await app.text('Sign In Error').waitFor();
        await app.text('Code exchange failed: invalid_grant').waitFor();
        await app.text('Session Expired').waitFor();
        assert.equal(app.path(), '/auth');
        await app.close();
    });

    test('set-up refuses a folder that holds files and stays on its first step', async () => {
        const app = await openApp(
            { authenticated: true, driveConfigured: false, dialogAnswer: '/home/user/Full', nonEmptyFolders: ['/home/user/Full'] },
            '/dashboard',
        );
        await app.waitForPath('/setup');
        await app.page.getByRole('button', { name: 'Browse' }).click();
        await app.page.waitForFunction(
            () => document.querySelector('input[aria-label="Drive folder"]')?.value === '/home/user/Full',
        );
        assert.deepEqual(await app.calls('plugin:dialog|open'), [
            { options: { directory: true, multiple: false, title: 'Select Vantel Drive Location' } },
        ]);
        await app.page.getByRole('button', { name: 'Continue' }).click();
        await app.text('Target folder is not empty: /home/user/Full').waitFor();
        await app.page.getByRole('button', { name: 'Continue' }).waitFor();
        assert.equal(await app.page.getByRole('button', { name: 'Continue' }).isEnabled(), true);
        assert.deepEqual(await app.calls('initialize_drive'), []);
        assert.equal(await app.page.getByText('Your Vantel Drive is ready!', { exact: false }).count(), 0);
        await app.close();
    });
});

describe('first paint', () => {
    test('the page is dark before its scripts have run: no white frame at start', async () => {
        const app = await openApp({ authenticated: false }, '/', '', {
            beforeLoad: (page) => page.route(/\.js$/, (route) => route.abort()),
        });
        await app.page.waitForLoadState('load');
        // The root's background is the canvas the window paints first; the body lets it through.
        const [root, body] = await app.page.evaluate(() =>
            [document.documentElement, document.body].map((el) => getComputedStyle(el).backgroundColor),
        );
        assert.equal(root, 'rgb(36, 36, 36)');
        assert.match(body, /^(rgba\(0, 0, 0, 0\)|rgb\(36, 36, 36\))$/);
        await screenshot(app.page, 'first-paint');
        app.errors.length = 0; // the scripts were kept away on purpose
        await app.page.close();
    });
});

describe('routes and global events', () => {
    test('"navigate" follows the guards while set-up is required', async () => {
        const app = await openApp({ authenticated: true, driveConfigured: false, printEnabled: true });
        await app.waitForPath('/setup');
        await app.waitForCall('start_print_watcher');
        await app.emit('navigate', '/settings');
        await app.page.getByTestId('screen-settings').waitFor();
        await app.emit('navigate', '/scanner');
        await app.page.getByTestId('screen-scanner').waitFor();
        await app.emit('navigate', '/dashboard');
        await app.waitForPath('/setup');
        await app.emit('navigate', '/auth');
        await app.waitForPath('/dashboard').catch(() => undefined);
        await app.waitForPath('/setup');
        await app.close();
    });

    test('signed out, every route ends on the sign-in screen', async () => {
        const app = await openApp({ authenticated: false }, '/settings');
        await app.waitForPath('/auth');
        for (const route of ['/dashboard', '/bulk-upload', '/setup', '/nowhere']) {
            await app.emit('navigate', route);
            await app.waitForPath('/auth');
            await app.text('Sign in with Browser').waitFor();
        }
        assert.deepEqual(await app.calls('get_print_folder'), []);
        await app.close();
    });

    test('revoked access signs out and shows the banner; "sync_triggered" ends in a status request', async () => {
        const app = await openApp({ authenticated: true, driveConfigured: true });
        await app.waitForPath('/dashboard');
        await app.emit('sync_triggered');
        await app.waitForCall('get_sync_status');
        await app.waitForCall('update_tray_icon', 2);
        // "Already syncing" is no error: the tray only follows the status answer.
        assert.deepEqual(
            (await app.calls('update_tray_icon')).map((a) => a.status),
            ['syncing', 'idle'],
        );

        await app.emit('auth_revoked');
        await app.waitForPath('/auth');
        await app.text('Access Revoked').waitFor();
        await app.page
            .getByText('Your desktop access has been revoked by your firm administrator.', { exact: false })
            .waitFor();
        assert.equal((await app.calls('signout')).length, 1);
        await app.close();
    });

    test('expired session clears it, keeps the files and shows the banner', async () => {
        const app = await openApp({ authenticated: true, driveConfigured: true });
        await app.waitForPath('/dashboard');
        await app.emit('session_expired');
        await app.waitForPath('/auth');
        await app.text('Session Expired').waitFor();
        await app.page.getByText('Your session has expired. Please sign in again', { exact: false }).waitFor();
        assert.equal((await app.calls('clear_session')).length, 1);
        assert.deepEqual(await app.calls('signout'), []);
        await app.close();
    });
});
