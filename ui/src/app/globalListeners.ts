import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router-dom';
import { listen, type Unlisten } from '../bridge/bridge';
import type { AppDispatch } from '../store';
import {
    handleAuthCallback,
    sessionExpired,
    setAccessRevokedMessage,
    setSessionExpiredMessage,
    signout,
} from '../store/authSlice';
import { addDetectedPdf, printCaptureStopped } from '../store/printSlice';
import { addConflict, fetchStatus, triggerSync } from '../store/syncSlice';
import type { DetectedPdf, PendingConflict } from '../store/types';
import { confirmSignOut } from './confirmSignOut';
import { claimCallback, type CallbackPair } from './pkce';

export const ACCESS_REVOKED_TEXT =
    'Your desktop access has been revoked by your firm administrator. All synced files have been removed from this device. Please sign in again if you believe this is a mistake.';
export const SESSION_EXPIRED_TEXT =
    'Your session has expired. Please sign in again to continue syncing. Your local files have been kept on this device.';

/**
 * The "auth_callback" event: a callback is used only while the attempt's entries are stored and
 * its state matches; anything else is ignored and leaves the entries for the matching callback.
 */
export function onAuthCallback(dispatch: AppDispatch, pair: CallbackPair): void {
    const claim = claimCallback(pair);
    if (claim.kind !== 'claimed') return;
    dispatch(handleAuthCallback({ code: claim.code, codeVerifier: claim.codeVerifier, state: claim.state }));
}

type Handlers = Array<[string, (payload: unknown) => void]>;

export function globalHandlers(dispatch: AppDispatch, navigate: (path: string) => void): Handlers {
    return [
        ['navigate', (path) => navigate(String(path))],
        ['signout_requested', () => void dispatch(confirmSignOut())],
        [
            'auth_revoked',
            () => {
                void dispatch(signout())
                    .then((outcome) => {
                        if (signout.fulfilled.match(outcome)) dispatch(setAccessRevokedMessage(ACCESS_REVOKED_TEXT));
                    })
                    .finally(() => navigate('/auth'));
            },
        ],
        [
            'session_expired',
            () => {
                dispatch(setSessionExpiredMessage(SESSION_EXPIRED_TEXT));
                void dispatch(sessionExpired()).finally(() => navigate('/auth'));
            },
        ],
        ['sync_triggered', () => void dispatch(triggerSync()).finally(() => dispatch(fetchStatus()))],
        ['print_pdf_detected', (pdf) => void dispatch(addDetectedPdf(pdf as DetectedPdf))],
        ['print_watcher_stopped', (reason) => void dispatch(printCaptureStopped(String(reason)))],
        ['sync_conflict', (conflict) => void dispatch(addConflict(conflict as PendingConflict))],
        ['auth_callback', (pair) => onAuthCallback(dispatch, pair as CallbackPair)],
    ];
}

/** Registers the application-wide listeners for the root's life. */
export function useGlobalListeners(dispatch: AppDispatch): void {
    const navigate = useNavigate();
    const navigateRef = useRef(navigate);
    navigateRef.current = navigate;

    useEffect(() => {
        let active = true;
        const unlisteners: Unlisten[] = [];
        const go = (path: string) => navigateRef.current(path);
        (async () => {
            for (const [event, handler] of globalHandlers(dispatch, go)) {
                try {
                    const unlisten = await listen(event, handler);
                    if (active) unlisteners.push(unlisten);
                    else unlisten();
                } catch (error) {
                    console.error(`Could not listen to ${event}:`, error);
                }
            }
        })();
        return () => {
            active = false;
            unlisteners.forEach((unlisten) => unlisten());
        };
    }, [dispatch]);
}
