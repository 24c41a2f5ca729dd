// The PKCE hand-off of a browser sign-in: the verifier and state of the attempt in progress,
// kept in session storage. They are a one-time ticket: whoever uses a matching callback first
// removes them before starting the code exchange.

export const VERIFIER_KEY = 'pkce_code_verifier';
export const STATE_KEY = 'pkce_state';

export interface CallbackPair {
    code: string;
    state: string;
}

export interface StoredPkce {
    codeVerifier: string;
    state: string;
}

export function storePkce(codeVerifier: string, state: string): void {
    sessionStorage.setItem(VERIFIER_KEY, codeVerifier);
    sessionStorage.setItem(STATE_KEY, state);
}

export function readPkce(): StoredPkce | null {
    const codeVerifier = sessionStorage.getItem(VERIFIER_KEY);
    const state = sessionStorage.getItem(STATE_KEY);
    if (!codeVerifier || !state) return null;
    return { codeVerifier, state };
}

export function clearPkce(): void {
    sessionStorage.removeItem(VERIFIER_KEY);
    sessionStorage.removeItem(STATE_KEY);
}

export type ClaimOutcome =
    | { kind: 'claimed'; code: string; codeVerifier: string; state: string }
    | { kind: 'missing' }
    | { kind: 'mismatch' };

/**
 * Checks a callback against the stored attempt. On a match the entries are removed and the
 * exchange arguments returned; a missing attempt or another state leaves storage untouched.
 */
export function claimCallback(pair: CallbackPair): ClaimOutcome {
    const stored = readPkce();
    if (!stored) return { kind: 'missing' };
    if (pair.state !== stored.state) return { kind: 'mismatch' };
    clearPkce();
    return { kind: 'claimed', code: pair.code, codeVerifier: stored.codeVerifier, state: pair.state };
}

/**
 * Reads a pasted callback: a whole URL, or just its query with or without one leading "?".
 * Gives the pair only when both "code" and "state" are present and not empty.
 */
export function parseCallbackText(text: string): CallbackPair | null {
    const trimmed = text.trim();
    if (!trimmed) return null;
    let params: URLSearchParams;
    if (trimmed.includes('://')) {
        let url: URL;
        try {
            url = new URL(trimmed);
        } catch {
            return null;
        }
        params = url.searchParams;
    } else {
        params = new URLSearchParams(trimmed.startsWith('?') ? trimmed.slice(1) : trimmed);
    }
    const code = params.get('code');
    const state = params.get('state');
    if (!code || !state) return null;
    return { code, state };
}

/** The service's browser sign-in page for one attempt. */
export function signInPageUrl(webAppUrl: string, codeChallenge: string, state: string): string {
    return (
        `${webAppUrl}/desktop-auth?code_challenge=${encodeURIComponent(codeChallenge)}` +
        `&state=${encodeURIComponent(state)}`
    );
}
