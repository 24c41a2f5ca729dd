import { MantineProvider } from '@mantine/core';
import { Notifications } from '@mantine/notifications';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent, UpdateMetadata, VantelBridge } from '../../src/bridge/bridge';
import { applyDownloadEvent, noProgress, progressText } from '../../src/update/downloadProgress';
import { RECHECK_AFTER_MS, UpdateProvider, useUpdate } from '../../src/update/UpdateProvider';
import { installDomStubs } from './domStubs';

const offer: UpdateMetadata = {
    rid: 7,
    version: '1.0.12',
    currentVersion: '1.0.11',
    date: '2026-12-01T10:00:00Z',
    body: '## Fixes\n\nFaster sync <b>bold</b> [docs](https://vantel.io/notes) [bad](javascript:alert(1))',
};

type Answer = (args: Record<string, unknown>) => unknown;

/** A bridge whose answers can be held back and whose listeners can be fed events. */
function installUpdateBridge(answers: Record<string, Answer>) {
    const calls: string[] = [];
    const listeners = new Map<string, (event: unknown) => void>();
    const bridge: VantelBridge = {
        async invoke(command, args = {}) {
            calls.push(command);
            const answer = answers[command];
            return answer ? answer(args) : null;
        },
        async listen(event, handler) {
            listeners.set(event, handler);
            return () => listeners.delete(event);
        },
    };
    window.__VANTEL__ = bridge;
    const emit = (event: string, payload: DownloadEvent) => listeners.get(event)?.({ event, id: 1, payload });
    return { calls, checks: () => calls.filter((c) => c === 'plugin:updater|check').length, emit };
}

/** A promise that the test settles. */
function deferred<T>() {
    let resolve!: (value: T) => void;
    let reject!: (reason: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}

function Probe() {
    const u = useUpdate();
    return (
        <div>
            <span data-testid="status">{u.status}</span>
            <span data-testid="new-version">{u.newVersion ?? 'none'}</span>
            <span data-testid="error">{u.error ?? ''}</span>
            <button onClick={() => void u.checkNow()}>check</button>
            <button onClick={u.openPrompt}>prompt</button>
        </div>
    );
}

function renderProvider() {
    return render(
        <MantineProvider>
            <Notifications />
            <UpdateProvider>
                <Probe />
            </UpdateProvider>
        </MantineProvider>,
    );
}

const flush = () => act(async () => undefined);
const status = () => screen.getByTestId('status').textContent;

beforeAll(installDomStubs);

afterEach(() => {
    cleanup();
    vi.useRealTimers();
});

describe('download progress', () => {
    it('counts chunks against the announced size', () => {
        const steps: [DownloadEvent, number, string][] = [
            [{ event: 'Started', data: { contentLength: 10485760 } }, 0, 'Downloading… 0.0 / 10.0 MB'],
            [{ event: 'Progress', data: { chunkLength: 5242880 } }, 50, 'Downloading… 5.0 / 10.0 MB'],
            [{ event: 'Progress', data: { chunkLength: 5242880 } }, 100, 'Downloading… 10.0 / 10.0 MB'],
            [{ event: 'Finished' }, 100, 'Downloading… 10.0 / 10.0 MB'],
        ];
        let p = noProgress;
        for (const [event, percent, text] of steps) {
            p = applyDownloadEvent(p, event);
            expect([p.percent, progressText(p)]).toEqual([percent, text]);
        }
    });

    it('without a size stays at 0 until finished', () => {
        let p = applyDownloadEvent(noProgress, { event: 'Started', data: {} });
        p = applyDownloadEvent(p, { event: 'Progress', data: { chunkLength: 4096 } });
        expect([p.percent, progressText(p)]).toEqual([0, 'Installing…']);
        expect(applyDownloadEvent(p, { event: 'Finished' }).percent).toBe(100);
    });
});

describe('UpdateProvider', () => {
    beforeEach(() => {
        vi.useFakeTimers({ toFake: ['Date'] });
        vi.setSystemTime(new Date('2026-12-16T12:00:00Z'));
    });

    it('reads the version, then checks quietly: an update opens no dialog', async () => {
        const bridge = installUpdateBridge({ 'plugin:app|version': () => '1.0.11', 'plugin:updater|check': () => offer });
        renderProvider();
        expect(status()).toBe('idle');
        await flush();
        expect(bridge.calls).toEqual(['plugin:app|version', 'plugin:updater|check']);
        expect(status()).toBe('available');
        expect(screen.getByTestId('new-version').textContent).toBe('1.0.12');
        expect(screen.queryByText('Update available')).toBeNull();

        fireEvent.click(screen.getByText('prompt'));
        expect(await screen.findByText("A new version of Vantel (1.0.12) is available — you're on 1.0.11.")).toBeTruthy();
    });

    it('a visible check reports no update and failures in toasts', async () => {
        let answer: Answer = () => null;
        installUpdateBridge({ 'plugin:updater|check': (args) => answer(args) });
        renderProvider();
        await flush();
        expect(status()).toBe('uptodate');
        expect(screen.queryByText('No updates')).toBeNull(); // the start-up check is quiet

        fireEvent.click(screen.getByText('check'));
        await flush();
        expect(await screen.findByText("You're already on the latest version.")).toBeTruthy();

        answer = () => {
            throw 'Could not fetch the update manifest: connection refused';
        };
        fireEvent.click(screen.getByText('check'));
        await flush();
        expect(status()).toBe('error');
        expect(await screen.findByText("Couldn't check for updates")).toBeTruthy();
        expect(screen.getAllByText('Could not fetch the update manifest: connection refused').length).toBeGreaterThan(0);
    });

    it('a visible check that finds an update opens the dialog; a version not read leaves out "you\'re on"', async () => {
        installUpdateBridge({
            'plugin:app|version': () => {
                throw 'no version';
            },
            'plugin:updater|check': () => offer,
        });
        renderProvider();
        await flush();
        fireEvent.click(screen.getByText('check'));
        expect(await screen.findByText('A new version of Vantel (1.0.12) is available.')).toBeTruthy();
    });

    it('re-checks on focus or visibility only an hour after the last check', async () => {
        const bridge = installUpdateBridge({ 'plugin:updater|check': () => null });
        renderProvider();
        await flush();
        expect(bridge.checks()).toBe(1);

        vi.setSystemTime(Date.now() + RECHECK_AFTER_MS - 60000);
        fireEvent.focus(window);
        await flush();
        expect(bridge.checks()).toBe(1);

        vi.setSystemTime(Date.now() + 60000);
        Object.defineProperty(document, 'hidden', { configurable: true, value: true });
        fireEvent(document, new Event('visibilitychange'));
        await flush();
        expect(bridge.checks()).toBe(1); // the page went hidden

        Object.defineProperty(document, 'hidden', { configurable: true, value: false });
        fireEvent(document, new Event('visibilitychange'));
        await flush();
        expect(bridge.checks()).toBe(2);
    });

    it('makes no re-check while one runs or once an update is available', async () => {
        const first = deferred<unknown>();
        let answer: Answer = () => first.promise;
        const bridge = installUpdateBridge({ 'plugin:updater|check': (args) => answer(args) });
        renderProvider();
        await flush();
        vi.setSystemTime(Date.now() + 2 * RECHECK_AFTER_MS);
        fireEvent.focus(window);
        await flush();
        expect(bridge.checks()).toBe(1); // still checking

        first.resolve(offer);
        await flush();
        answer = () => null;
        vi.setSystemTime(Date.now() + 2 * RECHECK_AFTER_MS);
        fireEvent.focus(window);
        await flush();
        expect(bridge.checks()).toBe(1);
        expect(status()).toBe('available');
    });
});

describe('update dialog', () => {
    it('shows the notes as Markdown, raw HTML as text, and empties unsafe link targets', async () => {
        installUpdateBridge({ 'plugin:updater|check': () => offer });
        renderProvider();
        await flush();
        fireEvent.click(screen.getByText('prompt'));
        const notes = await screen.findByTestId('update-notes');
        expect(notes.querySelector('h2')?.textContent).toBe('Fixes');
        expect(notes.querySelector('b')).toBeNull();
        expect(notes.textContent).toContain('<b>bold</b>');
        const links = [...notes.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]);
        expect(links).toEqual([
            ['docs', 'https://vantel.io/notes'],
            ['bad', ''],
        ]);
    });

    it('installs with progress, then restarts', async () => {
        const install = deferred<unknown>();
        const bridge = installUpdateBridge({
            'plugin:updater|check': () => offer,
            'plugin:updater|download_and_install': () => install.promise,
        });
        renderProvider();
        await flush();
        fireEvent.click(screen.getByText('prompt'));
        fireEvent.click(await screen.findByText('Install & Restart'));
        await flush();
        expect(screen.queryByText('Later')).toBeNull();
        expect(screen.getByText('Installing…')).toBeTruthy();

        await act(async () => {
            bridge.emit('updater://download/7', { event: 'Started', data: { contentLength: 10485760 } });
            bridge.emit('updater://download/7', { event: 'Progress', data: { chunkLength: 5242880 } });
        });
        expect(screen.getByText('Downloading… 5.0 / 10.0 MB')).toBeTruthy();
        expect(screen.getByTestId('update-progress').querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')).toBe('50');

        fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
        await flush();
        expect(screen.getByTestId('update-dialog')).toBeTruthy(); // cannot be closed while installing

        install.resolve(null);
        await flush();
        expect(bridge.calls.slice(-2)).toEqual(['plugin:updater|download_and_install', 'plugin:process|restart']);
    });

    it('a failed installation shows its text, brings the buttons back and keeps the update', async () => {
        installUpdateBridge({
            'plugin:updater|check': () => offer,
            'plugin:updater|download_and_install': () => {
                throw "The update's signature does not match the downloaded package";
            },
        });
        renderProvider();
        await flush();
        fireEvent.click(screen.getByText('prompt'));
        fireEvent.click(await screen.findByText('Install & Restart'));
        expect(
            await screen.findByText("Update failed: The update's signature does not match the downloaded package"),
        ).toBeTruthy();
        expect(screen.getByText('Later')).toBeTruthy();
        expect(status()).toBe('available');
    });
});

it('useUpdate outside the provider is a programming error', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Probe />)).toThrow('useUpdate must be used within <UpdateProvider>');
});
