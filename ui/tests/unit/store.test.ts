import { describe, expect, it } from 'vitest';
import { createStore } from '../../src/store';
import { checkAuthState, handleAuthCallback, sessionExpired, signout } from '../../src/store/authSlice';
import { fetchAllLocks } from '../../src/store/locksSlice';
import { fetchSettings, updateSetting, writeSetting } from '../../src/store/settingsSlice';
import {
    addConflict,
    dismissConflict,
    fetchStatus,
    resolveConflict,
    triggerSync,
} from '../../src/store/syncSlice';
import { setPrintEnabled } from '../../src/store/printSlice';
import type { LockInfo, PendingConflict } from '../../src/store/types';
import { fail, installBridge, settle } from './mockBridge';

const user = { id: 'u1', email: 'a@b.c', name: 'Ann', account_id: 'a1', account_name: 'Firm' };

const status = (s: string) => ({ status: s, last_synced_at: '2026-01-01T00:00:00Z', pending_changes: 2, errors: [] });

describe('store layout', () => {
    it('has the seven slices in order', () => {
        expect(Object.keys(createStore().getState())).toEqual([
            'auth',
            'sync',
            'settings',
            'locks',
            'bulkUpload',
            'print',
            'scanner',
        ]);
    });
});

describe('auth', () => {
    it('session check with no Drive folder requires set-up', async () => {
        const bridge = installBridge({
            get_auth_state: { is_authenticated: true, user },
            is_drive_configured: false,
        });
        const store = createStore();
        await store.dispatch(checkAuthState());
        expect(store.getState().auth).toMatchObject({
            isLoading: false,
            isAuthenticated: true,
            user,
            requiresSetup: true,
        });
        expect(bridge.commands()).toEqual(['get_auth_state', 'is_drive_configured']);
    });

    it('signed-out session check asks nothing more; a failing one records the text', async () => {
        const bridge = installBridge({ get_auth_state: { is_authenticated: false, user: null } });
        const store = createStore();
        await store.dispatch(checkAuthState());
        expect(bridge.commands()).toEqual(['get_auth_state']);
        expect(store.getState().auth.isAuthenticated).toBe(false);

        installBridge({ get_auth_state: fail('Keyring broken') });
        await store.dispatch(checkAuthState());
        expect(store.getState().auth).toMatchObject({ isLoading: false, isAuthenticated: false, error: 'Keyring broken' });
    });

    it('code exchange sends the request and clears the banners on success', async () => {
        const bridge = installBridge({
            exchange_code: { success: true, user, error: null },
            is_drive_configured: true,
        });
        const store = createStore();
        store.dispatch({ type: 'auth/setAccessRevokedMessage', payload: 'revoked' });
        store.dispatch({ type: 'auth/setSessionExpiredMessage', payload: 'expired' });
        await store.dispatch(handleAuthCallback({ code: 'c', codeVerifier: 'v', state: 's' }));
        expect(bridge.argsOf('exchange_code')).toEqual([{ request: { code: 'c', code_verifier: 'v', state: 's' } }]);
        expect(store.getState().auth).toMatchObject({
            isAuthenticated: true,
            requiresSetup: false,
            accessRevokedMessage: null,
            sessionExpiredMessage: null,
        });
    });

    it.each([
        [{ success: false, user: null, error: null }, 'Authentication failed'],
        [{ success: false, user: null, error: 'bad code' }, 'bad code'],
    ])('unsuccessful exchange %j records %s and keeps the banners', async (answer, text) => {
        const bridge = installBridge({ exchange_code: answer });
        const store = createStore();
        store.dispatch({ type: 'auth/setAccessRevokedMessage', payload: 'revoked' });
        await store.dispatch(handleAuthCallback({ code: 'c', codeVerifier: 'v', state: 's' }));
        expect(store.getState().auth).toMatchObject({ isLoading: false, isAuthenticated: false, error: text });
        expect(store.getState().auth.accessRevokedMessage).toBe('revoked');
        expect(bridge.commands()).not.toContain('is_drive_configured');
    });

    it('sign-out empties the locks, session expiry keeps them, a refused sign-out changes nothing', async () => {
        const lock: LockInfo = {
            file_id: 'f1',
            is_locked: true,
            locked_by: 'u2',
            locked_by_name: 'Bo',
            locked_at: null,
            expires_at: null,
            client_id: null,
        };
        installBridge({
            get_auth_state: { is_authenticated: true, user },
            is_drive_configured: true,
            get_all_locks: [lock],
            signout: fail('Service unreachable'),
        });
        const store = createStore();
        await store.dispatch(checkAuthState());
        await store.dispatch(fetchAllLocks());

        await store.dispatch(signout());
        expect(store.getState().auth.isAuthenticated).toBe(true);
        expect(Object.keys(store.getState().locks.locks)).toEqual(['f1']);

        await store.dispatch(sessionExpired());
        expect(store.getState().auth.isAuthenticated).toBe(false);
        expect(Object.keys(store.getState().locks.locks)).toEqual(['f1']);

        installBridge({ signout: null });
        await store.dispatch(signout());
        expect(store.getState().locks.locks).toEqual({});
    });
});

describe('sync', () => {
    it.each([
        // failure text, lastError, status, tray statuses after "syncing", session re-checked
        ['Already syncing', null, 'syncing', [], false],
        ['Sync failed: Drive under maintenance', null, 'syncing', [], false],
        ['Unauthenticated', 'Unauthenticated', 'idle', [], true],
        ['Offline', 'Offline', 'offline', ['offline'], false],
        ['Network: Offline (no route)', 'Network: Offline (no route)', 'offline', ['offline'], false],
        ['Disk full', 'Disk full', 'error', ['error'], false],
        ['', '', 'error', ['error'], false],
    ])('manual sync failing with "%s"', async (text, lastError, finalStatus, trayAfter, rechecks) => {
        const bridge = installBridge({
            trigger_sync: fail(text),
            get_auth_state: { is_authenticated: false, user: null },
        });
        const store = createStore();
        const result = await store.dispatch(triggerSync());
        await settle();
        expect(triggerSync.rejected.match(result)).toBe(true);
        expect(store.getState().sync.lastError).toBe(lastError);
        expect(store.getState().sync.status).toBe(finalStatus);
        const tray = bridge.argsOf('update_tray_icon').map((a) => a.status);
        expect(tray).toEqual(['syncing', ...trayAfter]);
        expect(bridge.commands().includes('get_auth_state')).toBe(rechecks);
    });

    it('tells the tray only about a changed status, and always about a failed request', async () => {
        const answers = [{ ...status('idle'), pending_changes: 0 }, status('syncing')];
        const bridge = installBridge({ get_sync_status: () => answers.shift() ?? fail('down')() });
        const store = createStore();
        await store.dispatch(fetchStatus()); // idle -> idle
        await store.dispatch(fetchStatus()); // idle -> syncing
        await store.dispatch(fetchStatus()); // failure
        await store.dispatch(fetchStatus()); // failure again while "error"
        expect(bridge.argsOf('update_tray_icon').map((a) => a.status)).toEqual(['syncing', 'error', 'error']);
        expect(store.getState().sync).toMatchObject({ status: 'error', isLoading: false, pendingChanges: 2 });
    });

    it('tells the tray the worst state that holds: refused changes an error, waiting ones pending', async () => {
        const answers = [
            { ...status('idle'), pending_changes: 132, refused_changes: 3, retrying_changes: 50 },
            { ...status('idle'), pending_changes: 132, refused_changes: 0, retrying_changes: 50 },
            { ...status('syncing'), pending_changes: 132 },
            { ...status('offline'), pending_changes: 132 },
            { ...status('idle'), pending_changes: 0 },
        ];
        const bridge = installBridge({ get_sync_status: () => answers.shift() });
        const store = createStore();
        for (let i = 0; i < 5; i++) await store.dispatch(fetchStatus());
        expect(bridge.argsOf('update_tray_icon').map((a) => a.status)).toEqual([
            'error',
            'pending',
            'syncing',
            'offline',
            'idle',
        ]);
    });

    it.each([
        ['idle', null],
        ['syncing', null],
        ['offline', 'Offline'],
        ['error', 'Offline'],
    ])('status answer "%s" leaves lastError %s after an offline failure', async (answer, lastError) => {
        installBridge({ trigger_sync: fail('Offline'), get_sync_status: status(answer) });
        const store = createStore();
        await store.dispatch(triggerSync());
        await store.dispatch(fetchStatus());
        expect(store.getState().sync.lastError).toBe(lastError);
    });

    it('maps per-file errors to camelCase', async () => {
        installBridge({
            get_sync_status: {
                ...status('error'),
                errors: [
                    { file_path: '/d/a.txt', error_message: 'denied', timestamp: 't', refused: true },
                    { file_path: '/d/b.txt', error_message: '503', timestamp: 't' },
                ],
            },
        });
        const store = createStore();
        await store.dispatch(fetchStatus());
        expect(store.getState().sync.errors).toEqual([
            { filePath: '/d/a.txt', errorMessage: 'denied', timestamp: 't', refused: true },
            { filePath: '/d/b.txt', errorMessage: '503', timestamp: 't', refused: false },
        ]);
    });

    it('queues one conflict per file id and keeps the active one until it is resolved', async () => {
        const conflict = (id: string): PendingConflict => ({ file_id: id, file_name: `${id}.docx` });
        const bridge = installBridge({ resolve_conflict: null });
        const store = createStore();
        store.dispatch(addConflict(conflict('a')));
        store.dispatch(addConflict(conflict('b')));
        store.dispatch(addConflict(conflict('a')));
        expect(store.getState().sync.conflicts.map((c) => c.file_id)).toEqual(['a', 'b']);
        expect(store.getState().sync.activeConflict?.file_id).toBe('a');

        store.dispatch(dismissConflict());
        expect(store.getState().sync.activeConflict?.file_id).toBe('a');

        await store.dispatch(resolveConflict({ fileId: 'b', resolution: 'keep_local' }));
        expect(store.getState().sync.activeConflict?.file_id).toBe('a');
        expect(bridge.argsOf('resolve_conflict')).toEqual([{ fileId: 'b', resolution: 'keep_local' }]);

        installBridge({ resolve_conflict: fail('No pending conflict for file a') });
        await store.dispatch(resolveConflict({ fileId: 'a', resolution: 'skip' }));
        expect(store.getState().sync.activeConflict?.file_id).toBe('a');

        installBridge({ resolve_conflict: null });
        await store.dispatch(resolveConflict({ fileId: 'a', resolution: 'skip' }));
        expect(store.getState().sync.activeConflict).toBeNull();
        expect(store.getState().sync.conflicts).toEqual([]);
    });
});

describe('settings', () => {
    it('maps the fetched record to the store fields', async () => {
        installBridge({
            get_settings: {
                drive_folder_path: '/home/u/Vantel Drive',
                sync_interval_seconds: 30,
                max_cache_size_mb: 100,
                auto_start: false,
                conflict_resolution: 'keep_both',
                download_on_open: false,
                print_folder_path: '/home/u/Print to Vantel',
                print_enabled: true,
                print_delete_after_upload: true,
            },
        });
        const store = createStore();
        await store.dispatch(fetchSettings());
        expect(store.getState().settings).toEqual({
            driveFolderPath: '/home/u/Vantel Drive',
            syncIntervalSeconds: 30,
            maxCacheSizeMb: 100,
            autoStart: false,
            conflictResolution: 'keep_both',
            downloadOnOpen: false,
            printFolderPath: '/home/u/Print to Vantel',
            printEnabled: true,
            printDeleteAfterUpload: true,
            isLoading: false,
            error: null,
        });
    });

    it.each([
        ['auto_start', '1', 'autoStart', false],
        ['auto_start', 'true', 'autoStart', true],
        ['download_on_open', 'false', 'downloadOnOpen', false],
        ['print_delete_after_upload', 'true', 'printDeleteAfterUpload', true],
        ['sync_interval_seconds', '30', 'syncIntervalSeconds', 30],
        ['max_cache_size_mb', '250', 'maxCacheSizeMb', 250],
        ['conflict_resolution', 'keep_remote', 'conflictResolution', 'keep_remote'],
        ['drive_folder_path', '/x', 'driveFolderPath', '/x'],
    ])('update of %s with "%s" sets %s to %j', async (key, value, field, expected) => {
        const bridge = installBridge({ update_setting: null });
        const store = createStore();
        await store.dispatch(updateSetting({ key, value }));
        expect(bridge.argsOf('update_setting')).toEqual([{ key, value }]);
        expect((store.getState().settings as unknown as Record<string, unknown>)[field]).toBe(expected);
    });

    it('an unknown key changes nothing; a failure is recorded and cleared by the next update', async () => {
        installBridge({ update_setting: null });
        const store = createStore();
        const before = store.getState().settings;
        await store.dispatch(updateSetting({ key: 'constructor', value: 'x' }));
        expect(store.getState().settings).toEqual(before);

        installBridge({ update_setting: fail('Invalid setting key: nope') });
        await store.dispatch(updateSetting({ key: 'nope', value: 'x' }));
        expect(store.getState().settings.error).toBe('Invalid setting key: nope');

        installBridge({ update_setting: null });
        await store.dispatch(updateSetting({ key: 'auto_start', value: 'true' }));
        expect(store.getState().settings.error).toBeNull();
    });

    it('writes of one key go one at a time, and only the newest waiting value follows', async () => {
        const answers: (() => void)[] = [];
        const bridge = installBridge({
            update_setting: () => new Promise<null>((answer) => answers.push(() => answer(null))),
        });
        const store = createStore();
        const first = store.dispatch(writeSetting('max_cache_size_mb', '2'));
        for (const value of ['25', '250', '2500']) void store.dispatch(writeSetting('max_cache_size_mb', value));
        void store.dispatch(writeSetting('auto_start', 'false'));
        await settle();
        expect(bridge.argsOf('update_setting')).toEqual([
            { key: 'max_cache_size_mb', value: '2' },
            { key: 'auto_start', value: 'false' },
        ]);
        answers.shift()!();
        await settle();
        expect(bridge.argsOf('update_setting').at(-1)).toEqual({ key: 'max_cache_size_mb', value: '2500' });
        while (answers.length) {
            answers.shift()!();
            await settle();
        }
        await first;
        expect(bridge.argsOf('update_setting')).toHaveLength(3);
        expect(store.getState().settings.maxCacheSizeMb).toBe(2500);
        expect(store.getState().settings.autoStart).toBe(false);
    });

    it('print capture switched on in the print store shows in the settings', async () => {
        const bridge = installBridge({ set_print_enabled: null });
        const store = createStore();
        await store.dispatch(setPrintEnabled(true));
        expect(bridge.argsOf('set_print_enabled')).toEqual([{ enabled: true }]);
        expect(store.getState().settings.printEnabled).toBe(true);
        expect(store.getState().print.printEnabled).toBe(true);
    });
});
