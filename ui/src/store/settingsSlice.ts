import { createSlice, type ThunkDispatch, type UnknownAction } from '@reduxjs/toolkit';
import { invoke } from '../bridge/bridge';
import { setPrintEnabled, setPrintFolder } from './printSlice';
import { commandThunk, failureText } from './thunk';
import type { Settings } from './types';

export interface SettingsState {
    driveFolderPath: string;
    syncIntervalSeconds: number;
    maxCacheSizeMb: number;
    autoStart: boolean;
    conflictResolution: string;
    downloadOnOpen: boolean;
    printFolderPath: string;
    printEnabled: boolean;
    printDeleteAfterUpload: boolean;
    isLoading: boolean;
    error: string | null;
}

const initialState: SettingsState = {
    driveFolderPath: '',
    syncIntervalSeconds: 5,
    maxCacheSizeMb: 5000,
    autoStart: true,
    conflictResolution: 'ask',
    downloadOnOpen: true,
    printFolderPath: '',
    printEnabled: false,
    printDeleteAfterUpload: false,
    isLoading: false,
    error: null,
};

type SettingField = Exclude<keyof SettingsState, 'isLoading' | 'error'>;
type Kind = 'text' | 'integer' | 'flag';

/** Back-end key -> store field and how the text of `update_setting` reads. */
export const SETTING_KEYS: Record<keyof Settings, [SettingField, Kind]> = {
    drive_folder_path: ['driveFolderPath', 'text'],
    sync_interval_seconds: ['syncIntervalSeconds', 'integer'],
    max_cache_size_mb: ['maxCacheSizeMb', 'integer'],
    auto_start: ['autoStart', 'flag'],
    conflict_resolution: ['conflictResolution', 'text'],
    download_on_open: ['downloadOnOpen', 'flag'],
    print_folder_path: ['printFolderPath', 'text'],
    print_enabled: ['printEnabled', 'flag'],
    print_delete_after_upload: ['printDeleteAfterUpload', 'flag'],
};

function readSetting(kind: Kind, text: string): string | number | boolean {
    if (kind === 'flag') return text === 'true';
    if (kind === 'integer') return parseInt(text, 10);
    return text;
}

export const fetchSettings = commandThunk('settings/fetch', () => invoke<Settings>('get_settings'));

export const updateSetting = commandThunk('settings/update', async ({ key, value }: { key: string; value: string }) => {
    await invoke('update_setting', { key, value });
    return { key, value };
});

type Dispatch = ThunkDispatch<unknown, unknown, UnknownAction>;

// Per store and setting key: the value waiting for the write in flight to end (none: no write
// waits; the key is absent when no write is in flight).
const waitingWrites = new WeakMap<Dispatch, Map<string, { next?: string }>>();

/**
 * Writes a setting through "settings/update" so that answers cannot arrive out of order: per key
 * one write is in flight, and only the newest value changed meanwhile is sent after it.
 */
export function writeSetting(key: string, value: string) {
    return async (dispatch: Dispatch) => {
        let writes = waitingWrites.get(dispatch);
        if (!writes) waitingWrites.set(dispatch, (writes = new Map()));
        const inFlight = writes.get(key);
        if (inFlight) {
            inFlight.next = value;
            return;
        }
        const entry: { next?: string } = { next: value };
        writes.set(key, entry);
        try {
            while (entry.next !== undefined) {
                const sending = entry.next;
                entry.next = undefined;
                await dispatch(updateSetting({ key, value: sending }));
            }
        } finally {
            writes.delete(key);
        }
    };
}

export const setDriveFolder = commandThunk('settings/setDriveFolder', async (path: string) => {
    await invoke('set_drive_folder', { path });
    return path;
});

export const getDriveFolder = commandThunk('settings/getDriveFolder', () => invoke<string>('get_drive_folder'));

const settingsSlice = createSlice({
    name: 'settings',
    initialState,
    reducers: {},
    extraReducers: (builder) => {
        builder
            .addCase(fetchSettings.pending, (state) => {
                state.isLoading = true;
                state.error = null;
            })
            .addCase(fetchSettings.fulfilled, (state, { payload }) => {
                state.isLoading = false;
                for (const [key, [field]] of Object.entries(SETTING_KEYS)) {
                    (state as Record<string, unknown>)[field] = payload[key as keyof Settings];
                }
            })
            .addCase(fetchSettings.rejected, (state, action) => {
                state.isLoading = false;
                state.error = failureText(action);
            })
            .addCase(updateSetting.pending, (state) => {
                state.error = null;
            })
            .addCase(updateSetting.fulfilled, (state, { payload }) => {
                const entry = Object.hasOwn(SETTING_KEYS, payload.key)
                    ? SETTING_KEYS[payload.key as keyof Settings]
                    : undefined;
                if (entry) (state as Record<string, unknown>)[entry[0]] = readSetting(entry[1], payload.value);
            })
            .addCase(updateSetting.rejected, (state, action) => {
                state.error = failureText(action);
            })
            .addCase(setDriveFolder.fulfilled, (state, { payload }) => {
                state.driveFolderPath = payload;
            })
            .addCase(getDriveFolder.fulfilled, (state, { payload }) => {
                state.driveFolderPath = payload;
            })
            .addCase(setPrintEnabled.fulfilled, (state, { payload }) => {
                state.printEnabled = payload;
            })
            .addCase(setPrintFolder.fulfilled, (state, { payload }) => {
                state.printFolderPath = payload;
            });
    },
});

export default settingsSlice.reducer;
