import { describe, expect, it } from 'vitest';
import { confirmSignOut } from '../../src/app/confirmSignOut';
import { ACCESS_REVOKED_TEXT, globalHandlers } from '../../src/app/globalListeners';
import { createStore } from '../../src/store';
import { fail, installBridge, settle } from './mockBridge';

const user = { id: 'u1', email: 'a@b.c', name: 'Ann', account_id: 'a1', account_name: 'Firm' };
const status = { status: 'idle', last_synced_at: null, pending_changes: 2, errors: [] };

async function signedInStore() {
    installBridge({ get_auth_state: { is_authenticated: true, user }, is_drive_configured: true });
    const store = createStore();
    await store.dispatch({ type: 'auth/checkAuthState/fulfilled', payload: { is_authenticated: true, user, driveConfigured: true } });
    return store;
}

describe('confirmSignOut', () => {
    it.each([
        ['Yes', 1],
        ['No', 0],
        [fail('dialog broke'), 0],
    ])('answer %o signs out %d time(s)', async (answer, signouts) => {
        const store = await signedInStore();
        const bridge = installBridge({ get_sync_status: status, 'plugin:dialog|message': answer });
        await store.dispatch(confirmSignOut());
        expect(bridge.argsOf('plugin:dialog|message')[0]).toMatchObject({
            title: 'Sign out of Vantel Desktop?',
            kind: 'warning',
            buttons: 'YesNo',
        });
        expect(String(bridge.argsOf('plugin:dialog|message')[0].message)).toMatch(/2 local changes/);
        expect(bridge.argsOf('signout')).toHaveLength(signouts);
        expect(store.getState().auth.isAuthenticated).toBe(signouts === 0);
    });

    it('asks one question at a time', async () => {
        const store = await signedInStore();
        let answer: (value: string) => void = () => undefined;
        const bridge = installBridge({
            get_sync_status: status,
            'plugin:dialog|message': () => new Promise((resolve) => (answer = resolve)),
        });
        const first = store.dispatch(confirmSignOut());
        await settle();
        await store.dispatch(confirmSignOut());
        answer('Yes');
        await first;
        expect(bridge.argsOf('plugin:dialog|message')).toHaveLength(1);
        expect(bridge.argsOf('signout')).toHaveLength(1);
    });
});

describe('revoked access', () => {
    const revoked = (store: ReturnType<typeof createStore>, paths: string[]) => {
        const handler = globalHandlers(store.dispatch, (p) => paths.push(p)).find(([e]) => e === 'auth_revoked')![1];
        handler(undefined);
    };

    it('shows its banner only once the sign-out succeeded; it goes to the sign-in route either way', async () => {
        const store = await signedInStore();
        const paths: string[] = [];
        installBridge({ signout: fail('Failed to reach the service') });
        revoked(store, paths);
        await settle();
        await settle();
        expect(store.getState().auth.accessRevokedMessage).toBeNull();
        expect(store.getState().auth.isAuthenticated).toBe(true);
        expect(paths).toEqual(['/auth']);

        const bridge = installBridge({});
        revoked(store, paths);
        await settle();
        await settle();
        expect(store.getState().auth.accessRevokedMessage).toBe(ACCESS_REVOKED_TEXT);
        expect(bridge.commands()).toEqual(['signout']);
        expect(paths).toEqual(['/auth', '/auth']);
    });
});
