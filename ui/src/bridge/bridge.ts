// Client of the desktop bridge. The desktop shell injects `window.__VANTEL__` before the page
// runs; every back-end command and platform operation goes through it and nothing else.

export type Unlisten = () => void;

export interface VantelBridge {
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
    listen(event: string, handler: (event: unknown) => void): Promise<Unlisten>;
    styleNonce?: string;
}

declare global {
    interface Window {
        __VANTEL__?: VantelBridge;
    }
}

function bridge(): VantelBridge {
    const b = typeof window !== 'undefined' ? window.__VANTEL__ : undefined;
    if (!b) {
        throw 'Desktop bridge is not available';
    }
    return b;
}

/** Turns whatever a failed call rejected with into its text. */
export function errorText(error: unknown): string {
    if (typeof error === 'string') return error;
    if (error instanceof Error) return error.message;
    if (error === null || error === undefined) return '';
    if (typeof error === 'object' && 'message' in error && typeof error.message === 'string') {
        return error.message;
    }
    return String(error);
}

/** Invokes a command with one object of named arguments; a failure rejects with its text. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    try {
        return (await bridge().invoke(command, args)) as T;
    } catch (error) {
        throw errorText(error);
    }
}

/**
 * Listens to a back-end event. The bridge hands listeners an event object
 * `{ event, payload }`; the handler here receives the payload.
 */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
    return bridge().listen(event, (raw) => {
        if (raw !== null && typeof raw === 'object' && 'payload' in raw && 'event' in raw) {
            handler((raw as { payload: T }).payload);
        } else {
            handler(raw as T);
        }
    });
}

// Platform operations (plug-in commands admitted by the permission list).

/** Opens an address with the system's default handler (the browser for web addresses). */
export function openUrl(url: string): Promise<void> {
    return invoke<void>('plugin:shell|open', { path: url });
}

export interface OpenDialogOptions {
    title?: string;
    directory?: boolean;
    multiple?: boolean;
    defaultPath?: string;
}

/** Native file or folder chooser; answers the chosen path, or null when cancelled. */
export async function openDialog(options: OpenDialogOptions): Promise<string | null> {
    const chosen = await invoke<string | string[] | null>('plugin:dialog|open', { options });
    if (Array.isArray(chosen)) return chosen[0] ?? null;
    return chosen ?? null;
}

export interface MessageDialogOptions {
    title?: string;
    kind?: 'info' | 'warning' | 'error';
    okLabel?: string;
    cancelLabel?: string;
    buttons?: 'Ok' | 'OkCancel' | 'YesNo';
}

/** Native message box; answers true for Yes/Ok. */
export async function messageDialog(message: string, options: MessageDialogOptions = {}): Promise<boolean> {
    const answer = await invoke<unknown>('plugin:dialog|message', { message, ...options });
    return answer === true || answer === 'Yes' || answer === 'Ok';
}

export function appVersion(): Promise<string> {
    return invoke<string>('plugin:app|version');
}

export interface UpdateMetadata {
    rid: number;
    currentVersion: string;
    version: string;
    date?: string | null;
    body?: string | null;
}

/** Asks the update feed for a newer version; null when there is none. */
export function checkForUpdate(): Promise<UpdateMetadata | null> {
    return invoke<UpdateMetadata | null>('plugin:updater|check');
}

/** One progress report of an update download. */
export type DownloadEvent =
    | { event: 'Started'; data: { contentLength?: number } }
    | { event: 'Progress'; data: { chunkLength: number } }
    | { event: 'Finished' };

/**
 * Downloads, verifies and installs the update found by `checkForUpdate`; progress arrives on
 * the event "updater://download/<rid>" while the call runs.
 */
export async function downloadAndInstallUpdate(
    rid: number,
    onEvent: (event: DownloadEvent) => void = () => undefined,
): Promise<void> {
    const unlisten = await listen<DownloadEvent>(`updater://download/${rid}`, onEvent);
    try {
        await invoke<void>('plugin:updater|download_and_install', { rid });
    } finally {
        unlisten();
    }
}

export function restartApp(): Promise<void> {
    return invoke<void>('plugin:process|restart');
}
