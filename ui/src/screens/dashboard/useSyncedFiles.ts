import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../../bridge/bridge';
import { usePolling } from '../../app/usePolling';
import { useAppDispatch } from '../../store';
import { fetchAllLocks } from '../../store/locksSlice';
import type { FileInfo } from '../../store/types';
import { sameFiles } from './fileList';
import { POLL_MS } from './polling';

/** A file action's failure stays on screen this long. */
export const ACTION_ERROR_MS = 5000;

/** Which file each kind of action runs for: one marker per kind. */
export type BusyKind = 'opening' | 'storing' | 'visibility';

/** The Drive's files with their actions: open, pin, unpin, download, visibility. */
export function useSyncedFiles() {
    const dispatch = useAppDispatch();
    const [files, setFiles] = useState<FileInfo[]>([]);
    const [firstLoad, setFirstLoad] = useState(true);
    const [busy, setBusy] = useState<Record<BusyKind, string | null>>({ opening: null, storing: null, visibility: null });
    const [actionError, setActionError] = useState<string | null>(null);
    const errorTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

    const reload = useCallback(async () => {
        try {
            const answer = await invoke<FileInfo[]>('list_synced_files');
            // An answer like the last one keeps the list as it is: nothing is sorted or drawn again.
            setFiles((shown) => (sameFiles(shown, answer) ? shown : answer));
        } catch {
            // The last list stays.
        } finally {
            setFirstLoad(false);
        }
    }, []);

    useEffect(() => {
        void reload();
        return () => clearTimeout(errorTimer.current);
    }, [reload]);
    usePolling(() => void reload(), POLL_MS);

    const showError = (error: unknown) => {
        clearTimeout(errorTimer.current);
        setActionError(errorText(error));
        errorTimer.current = setTimeout(() => setActionError(null), ACTION_ERROR_MS);
    };

    const run = async (kind: BusyKind, fileId: string, action: () => Promise<void>) => {
        setBusy((b) => ({ ...b, [kind]: fileId }));
        try {
            await action();
        } catch (error) {
            showError(error);
        } finally {
            setBusy((b) => ({ ...b, [kind]: null }));
        }
    };

    const store = (command: string) => (fileId: string) =>
        run('storing', fileId, async () => {
            await invoke(command, { fileId });
            await reload();
        });

    return {
        files,
        firstLoad,
        busy,
        actionError,
        open: (fileId: string) => {
            clearTimeout(errorTimer.current);
            setActionError(null);
            return run('opening', fileId, async () => {
                await invoke('open_file', { fileId });
                dispatch(fetchAllLocks());
                await reload();
            });
        },
        pin: store('pin_file'),
        unpin: store('unpin_file'),
        download: store('download_file'),
        toggleVisibility: (fileId: string) =>
            run('visibility', fileId, async () => {
                const visibility = await invoke<string>('toggle_file_visibility', { fileId });
                setFiles((list) => list.map((f) => (f.id === fileId ? { ...f, visibility } : f)));
            }),
    };
}
