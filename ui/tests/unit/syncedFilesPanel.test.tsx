import { MantineProvider } from '@mantine/core';
import { Profiler } from 'react';
import { Provider } from 'react-redux';
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { SyncedFilesPanel } from '../../src/screens/dashboard/SyncedFilesPanel';
import { POLL_MS } from '../../src/screens/dashboard/polling';
import { createStore } from '../../src/store';
import type { FileInfo } from '../../src/store/types';
import { installBridge } from './mockBridge';
import { installDomStubs } from './domStubs';

const row = (n: number, changes: Partial<FileInfo> = {}): FileInfo => ({
    id: `f${n}`,
    name: `Doc ${n}.pdf`,
    local_path: `Contacts/Doc ${n}.pdf`,
    size: 1000 + n,
    mime_type: 'application/pdf',
    visibility: 'internal',
    is_downloaded: true,
    is_pinned: false,
    sync_status: 'synced',
    remote_updated_at: '2026-12-01T10:00:00Z',
    local_updated_at: null,
    ...changes,
});

/** The panel with a count of its commits; each poll answers a new array built from `answer()`. */
function renderPanel(answer: () => FileInfo[]) {
    const bridge = installBridge({ list_synced_files: () => answer() });
    let commits = 0;
    render(
        <Provider store={createStore()}>
            <MantineProvider>
                <Profiler id="files" onRender={() => (commits += 1)}>
                    <SyncedFilesPanel />
                </Profiler>
            </MantineProvider>
        </Provider>,
    );
    return { bridge, commits: () => commits };
}

const poll = () => act(async () => void (await vi.advanceTimersByTimeAsync(POLL_MS)));
const names = () => screen.getAllByTestId('file-row').map((r) => r.textContent?.match(/Doc \d+\.pdf/)?.[0]);

beforeAll(installDomStubs);

beforeEach(() => vi.useFakeTimers());

afterEach(() => {
    cleanup();
    vi.useRealTimers();
});

// Mantine's rows are slow to draw in jsdom on a busy machine.
describe('synced files at rest', { timeout: 20000 }, () => {
    it('keeps the list and draws nothing when a poll answers the same files', async () => {
        const panel = renderPanel(() => Array.from({ length: 12 }, (_, i) => row(11 - i)));
        await poll();
        const settled = panel.commits();
        expect(names()).toHaveLength(12);
        expect(names().slice(0, 3)).toEqual(['Doc 0.pdf', 'Doc 1.pdf', 'Doc 2.pdf']);

        await poll();
        await poll();
        expect(panel.bridge.commands().filter((c) => c === 'list_synced_files')).toHaveLength(4);
        expect(panel.commits()).toBe(settled);
    });

    it.each<[string, (answer: FileInfo[]) => FileInfo[]]>([
        ['a field of one file', (a) => a.map((f) => (f.id === 'f3' ? { ...f, is_downloaded: false } : f))],
        ['a renamed file', (a) => a.map((f) => (f.id === 'f3' ? { ...f, name: 'Doc 0a.pdf' } : f))],
        ['a file more', (a) => [...a, row(99)]],
        ['a file less', (a) => a.filter((f) => f.id !== 'f0')],
    ])('draws the list again when the answer differs by %s', async (_, change) => {
        let answer = Array.from({ length: 5 }, (_, i) => row(i));
        const panel = renderPanel(() => answer.map((f) => ({ ...f })));
        await poll();
        const before = panel.commits();
        const shownBefore = screen.getByTestId('files-table').innerHTML;

        answer = change(answer);
        await poll();
        expect(panel.commits()).toBeGreaterThan(before);
        expect(screen.getByTestId('files-table').innerHTML).not.toBe(shownBefore);
    });
});
