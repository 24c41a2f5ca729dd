import { describe, expect, it } from 'vitest';
import { onAuthCallback } from '../../src/app/globalListeners';
import { claimCallback, parseCallbackText, readPkce, signInPageUrl, storePkce } from '../../src/app/pkce';
import { readStyleNonce } from '../../src/bridge/nonce';
import { createStore } from '../../src/store';
import { installBridge, settle } from './mockBridge';

describe('pasted callback', () => {
    it.each([
        ['vantel://auth/callback?code=abc&state=xyz', { code: 'abc', state: 'xyz' }],
        ['  vantel://auth/callback?code=abc&state=xyz&extra=1 \n', { code: 'abc', state: 'xyz' }],
        ['code=abc&state=xyz', { code: 'abc', state: 'xyz' }],
        ['?code=abc&state=xyz', { code: 'abc', state: 'xyz' }],
        ['code=a%2Bb&state=x%20y', { code: 'a+b', state: 'x y' }],
        ['code=abc', null],
        ['?state=xyz&code=', null],
        ['   ', null],
        ['http://[bad/?code=a&state=b', null],
        ['https://example.com/no-query', null],
    ])('%j gives %j', (text, expected) => {
        expect(parseCallbackText(text)).toEqual(expected);
    });
});

describe('PKCE hand-off', () => {
    it('builds the sign-in page address with the encoded values', () => {
        expect(signInPageUrl('https://app.example', 'a+b/c', 's=1')).toBe(
            'https://app.example/desktop-auth?code_challenge=a%2Bb%2Fc&state=s%3D1',
        );
    });

    it('a mismatching callback leaves the entries; the matching one uses them once', () => {
        storePkce('verifier', 'state-2');
        expect(claimCallback({ code: 'old', state: 'state-1' })).toEqual({ kind: 'mismatch' });
        expect(readPkce()).toEqual({ codeVerifier: 'verifier', state: 'state-2' });
        expect(claimCallback({ code: 'new', state: 'state-2' })).toEqual({
            kind: 'claimed',
            code: 'new',
            codeVerifier: 'verifier',
            state: 'state-2',
        });
        expect(readPkce()).toBeNull();
        expect(claimCallback({ code: 'new', state: 'state-2' })).toEqual({ kind: 'missing' });
    });

    it('the auth_callback event ignores a stale pair and completes the matching one exactly once', async () => {
        const bridge = installBridge({ exchange_code: { success: true, user: null, error: null }, is_drive_configured: true });
        const store = createStore();
        storePkce('verifier', 'current');
        onAuthCallback(store.dispatch, { code: 'stale', state: 'previous' });
        onAuthCallback(store.dispatch, { code: 'good', state: 'current' });
        onAuthCallback(store.dispatch, { code: 'good', state: 'current' });
        await settle();
        expect(bridge.argsOf('exchange_code')).toEqual([
            { request: { code: 'good', code_verifier: 'verifier', state: 'current' } },
        ]);
        expect(store.getState().auth.isAuthenticated).toBe(true);
    });

    it('a callback after Cancel (no stored entries) does nothing', async () => {
        const bridge = installBridge();
        onAuthCallback(createStore().dispatch, { code: 'late', state: 'any' });
        await settle();
        expect(bridge.calls).toEqual([]);
    });
});

describe('style nonce', () => {
    it.each([
        ['bridge first', 'n-bridge', 'n-meta', 'n-bridge'],
        ['meta tag', undefined, 'n-meta', 'n-meta'],
        ['placeholder ignored', undefined, '__VANTEL_STYLE_NONCE__', undefined],
    ])('%s', (_name, fromBridge, fromMeta, expected) => {
        const doc = document.implementation.createHTMLDocument('t');
        const meta = doc.createElement('meta');
        meta.name = 'csp-nonce';
        meta.content = fromMeta;
        doc.head.append(meta);
        installBridge();
        if (fromBridge) window.__VANTEL__!.styleNonce = fromBridge;
        expect(readStyleNonce(doc)).toBe(expected);
    });
});
