import { notifications } from '@mantine/notifications';
import {
    createContext,
    lazy,
    Suspense,
    useCallback,
    useContext,
    useEffect,
    useMemo,
    useRef,
    useState,
    type ReactNode,
} from 'react';
import {
    appVersion,
    checkForUpdate,
    downloadAndInstallUpdate,
    errorText,
    restartApp,
    type UpdateMetadata,
} from '../bridge/bridge';
import { applyDownloadEvent, noProgress, type DownloadProgress } from './downloadProgress';

// The dialog and its Markdown renderer load once an update has been found.
const UpdateDialog = lazy(() => import('./UpdateDialog').then((m) => ({ default: m.UpdateDialog })));

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'uptodate' | 'error';

export interface UpdateContextValue {
    status: UpdateStatus;
    update: UpdateMetadata | null;
    currentVersion: string;
    newVersion: string | null;
    error: string | null;
    checkNow: (silent?: boolean) => Promise<void>;
    openPrompt: () => void;
}

/** A quiet re-check on focus or visibility waits this long after the last check started. */
export const RECHECK_AFTER_MS = 3_600_000;

const UpdateContext = createContext<UpdateContextValue | null>(null);

export function useUpdate(): UpdateContextValue {
    const value = useContext(UpdateContext);
    if (!value) throw new Error('useUpdate must be used within <UpdateProvider>');
    return value;
}

/**
 * Checks the update feed when the interface starts and, quietly, when the window comes back
 * into use an hour after the last check; offers a found update in the update dialog.
 */
export function UpdateProvider({ children }: { children: ReactNode }) {
    const [status, setStatus] = useState<UpdateStatus>('idle');
    const [update, setUpdate] = useState<UpdateMetadata | null>(null);
    const [currentVersion, setCurrentVersion] = useState('');
    const [error, setError] = useState<string | null>(null);
    const [promptOpen, setPromptOpen] = useState(false);
    const [installing, setInstalling] = useState(false);
    const [progress, setProgress] = useState<DownloadProgress>(noProgress);
    const statusRef = useRef<UpdateStatus>('idle');
    const lastCheck = useRef(0);
    const started = useRef(false);

    const enter = (next: UpdateStatus) => {
        statusRef.current = next;
        setStatus(next);
    };

    const checkNow = useCallback(async (silent = false) => {
        lastCheck.current = Date.now();
        enter('checking');
        setError(null);
        try {
            const found = await checkForUpdate();
            if (found) {
                setUpdate(found);
                enter('available');
                if (!silent) setPromptOpen(true);
            } else {
                setUpdate(null);
                enter('uptodate');
                if (!silent) {
                    notifications.show({ title: 'No updates', message: "You're already on the latest version.", color: 'green' });
                }
            }
        } catch (failure) {
            const text = errorText(failure);
            setError(text);
            enter('error');
            if (!silent) {
                notifications.show({ title: "Couldn't check for updates", message: text, color: 'red', autoClose: 10000 });
            }
        }
    }, []);

    useEffect(() => {
        if (started.current) return;
        started.current = true;
        appVersion()
            .then(setCurrentVersion)
            .catch(() => undefined)
            .finally(() => void checkNow(true));
    }, [checkNow]);

    useEffect(() => {
        const recheck = () => {
            if (document.hidden) return;
            if (statusRef.current === 'checking' || statusRef.current === 'available') return;
            if (Date.now() - lastCheck.current < RECHECK_AFTER_MS) return;
            void checkNow(true);
        };
        window.addEventListener('focus', recheck);
        document.addEventListener('visibilitychange', recheck);
        return () => {
            window.removeEventListener('focus', recheck);
            document.removeEventListener('visibilitychange', recheck);
        };
    }, [checkNow]);

    const openPrompt = useCallback(() => {
        if (update) setPromptOpen(true);
    }, [update]);

    const install = async () => {
        if (!update) return;
        setInstalling(true);
        setError(null);
        let run = noProgress;
        setProgress(run);
        try {
            await downloadAndInstallUpdate(update.rid, (event) => {
                run = applyDownloadEvent(run, event);
                setProgress(run);
            });
            await restartApp();
        } catch (failure) {
            setError(errorText(failure));
            setInstalling(false);
        }
    };

    const value = useMemo<UpdateContextValue>(
        () => ({ status, update, currentVersion, newVersion: update?.version ?? null, error, checkNow, openPrompt }),
        [status, update, currentVersion, error, checkNow, openPrompt],
    );

    return (
        <UpdateContext.Provider value={value}>
            {children}
            {update ? (
                <Suspense fallback={null}>
                    <UpdateDialog
                        opened={promptOpen}
                        update={update}
                        currentVersion={currentVersion}
                        installing={installing}
                        progress={progress}
                        error={error}
                        onClose={() => setPromptOpen(false)}
                        onInstall={() => void install()}
                    />
                </Suspense>
            ) : null}
        </UpdateContext.Provider>
    );
}
