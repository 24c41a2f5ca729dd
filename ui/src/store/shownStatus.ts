import type { SyncStatus } from './syncSlice';

/** The state the badge, the status card and the tray show. */
export type ShownStatus = SyncStatus | 'pending';

/** What the shown state is made from: the engine's status and the two counts of the store. */
export interface StatusFacts {
    status: SyncStatus;
    /** Changes not yet on the service that are still to be sent (retries included). */
    pendingChanges: number;
    /** Changes the service refused: given up, never sent. */
    refusedChanges: number;
}

/**
 * The worst state that holds: refused changes are an error whatever the engine does; an engine
 * that is offline or syncing says so; changes still waiting to be sent make it "pending"; only
 * then is all synced ("idle").
 */
export function shownStatus({ status, pendingChanges, refusedChanges }: StatusFacts): ShownStatus {
    if (status === 'error' || refusedChanges > 0) return 'error';
    if (status === 'offline' || status === 'syncing') return status;
    if (pendingChanges > 0) return 'pending';
    return status;
}
