import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { invoke } from '../bridge/bridge';
import { commandThunk, failureText } from './thunk';
import type { AuthUserInfo } from './types';

export interface AuthState {
    isAuthenticated: boolean;
    isLoading: boolean;
    user: AuthUserInfo | null;
    requiresSetup: boolean;
    error: string | null;
    accessRevokedMessage: string | null;
    sessionExpiredMessage: string | null;
}

const initialState: AuthState = {
    isAuthenticated: false,
    isLoading: true,
    user: null,
    requiresSetup: false,
    error: null,
    accessRevokedMessage: null,
    sessionExpiredMessage: null,
};

interface AuthStateAnswer {
    is_authenticated: boolean;
    user: AuthUserInfo | null;
}

interface ExchangeAnswer {
    success: boolean;
    user: AuthUserInfo | null;
    error: string | null;
}

export const checkAuthState = commandThunk('auth/checkAuthState', async () => {
    const state = await invoke<AuthStateAnswer>('get_auth_state');
    const driveConfigured = state.is_authenticated ? await invoke<boolean>('is_drive_configured') : false;
    return { ...state, driveConfigured };
});

export interface AuthCallbackArgs {
    code: string;
    codeVerifier: string;
    state: string;
}

export const handleAuthCallback = commandThunk('auth/handleAuthCallback', async (args: AuthCallbackArgs) => {
    const answer = await invoke<ExchangeAnswer>('exchange_code', {
        request: { code: args.code, code_verifier: args.codeVerifier, state: args.state },
    });
    const driveConfigured = answer.success ? await invoke<boolean>('is_drive_configured') : false;
    return { ...answer, driveConfigured };
});

export const signout = commandThunk('auth/signout', async () => {
    await invoke('signout');
    return true;
});

export const sessionExpired = commandThunk('auth/sessionExpired', async () => {
    await invoke('clear_session');
    return true;
});

function signedOut(state: AuthState) {
    state.isAuthenticated = false;
    state.user = null;
    state.requiresSetup = false;
    state.error = null;
}

const authSlice = createSlice({
    name: 'auth',
    initialState,
    reducers: {
        clearError(state) {
            state.error = null;
        },
        setRequiresSetup(state, action: PayloadAction<boolean>) {
            state.requiresSetup = action.payload;
        },
        setAccessRevokedMessage(state, action: PayloadAction<string | null>) {
            state.accessRevokedMessage = action.payload;
        },
        setSessionExpiredMessage(state, action: PayloadAction<string | null>) {
            state.sessionExpiredMessage = action.payload;
        },
    },
    extraReducers: (builder) => {
        builder
            .addCase(checkAuthState.pending, (state) => {
                state.isLoading = true;
            })
            .addCase(checkAuthState.fulfilled, (state, { payload }) => {
                state.isLoading = false;
                state.isAuthenticated = payload.is_authenticated;
                state.user = payload.user ?? null;
                if (payload.is_authenticated) state.requiresSetup = !payload.driveConfigured;
            })
            .addCase(checkAuthState.rejected, (state, action) => {
                state.isLoading = false;
                state.isAuthenticated = false;
                state.error = failureText(action);
            })
            .addCase(handleAuthCallback.pending, (state) => {
                state.isLoading = true;
                state.error = null;
            })
            .addCase(handleAuthCallback.fulfilled, (state, { payload }) => {
                state.isLoading = false;
                if (payload.success) {
                    state.isAuthenticated = true;
                    state.user = payload.user ?? null;
                    state.requiresSetup = !payload.driveConfigured;
                    state.accessRevokedMessage = null;
                    state.sessionExpiredMessage = null;
                } else {
                    state.error = payload.error || 'Authentication failed';
                }
            })
            .addCase(handleAuthCallback.rejected, (state, action) => {
                state.isLoading = false;
                state.error = failureText(action);
            })
            .addCase(signout.fulfilled, signedOut)
            .addCase(sessionExpired.fulfilled, signedOut);
    },
});

export const { clearError, setRequiresSetup, setAccessRevokedMessage, setSessionExpiredMessage } =
    authSlice.actions;
export default authSlice.reducer;
