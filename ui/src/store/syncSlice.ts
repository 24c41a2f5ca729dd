import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { invoke } from '../bridge/bridge';
import { checkAuthState } from './authSlice';
import { shownStatus } from './shownStatus';
import { commandThunk, failureText } from './thunk';
import type { ActivityItem, PendingChangeDetail, PendingConflict } from './types';

export type SyncStatus = 'idle' | 'syncing' | 'offline' | 'error';

export interface SyncFileError {
    filePath: string;
    errorMessage: string;
    timestamp: string;
    /** Given up: the service refused it. Otherwise it is tried again later. */
    refused: boolean;
}

export interface SyncState {
    status: SyncStatus;
    lastSyncedAt: string | null;
    /** Changes not yet on the service still to be sent: queued, being sent, or waiting to be retried. */
    pendingChanges: number;
    /** Changes that failed and are given up (the service refused them); not in `pendingChanges`. */
    refusedChanges: number;
    /** Changes that failed and wait for another try; also in `pendingChanges`. */
    retryingChanges: number;
    lastError: string | null;
    /** The failed changes (the newest ones only) and a missing Drive folder. */
    errors: SyncFileError[];
    recentActivity: ActivityItem[];
    /** An activity answer (or failure) has come since the page loaded. */
    activityLoaded: boolean;
    isLoading: boolean;
    conflicts: PendingConflict[];
    activeConflict: PendingConflict | null;
    pendingChangeDetails: PendingChangeDetail[];
    pendingDetailsLoading: boolean;
}

const initialState: SyncState = {
    status: 'idle',
    lastSyncedAt: null,
    pendingChanges: 0,
    refusedChanges: 0,
    retryingChanges: 0,
    lastError: null,
    errors: [],
    recentActivity: [],
    activityLoaded: false,
    isLoading: false,
    conflicts: [],
    activeConflict: null,
    pendingChangeDetails: [],
    pendingDetailsLoading: false,
};

interface SyncStatusAnswer {
    status: SyncStatus;
    last_synced_at: string | null;
    pending_changes: number;
    errors: { file_path: string; error_message: string; timestamp: string; refused?: boolean }[];
    refused_changes?: number;
    retrying_changes?: number;
}

const factsOf = (answer: SyncStatusAnswer) => ({
    status: answer.status,
    pendingChanges: answer.pending_changes,
    refusedChanges: answer.refused_changes ?? 0,
});

/** Tells the tray a status; never waited for, failures ignored. */
export function tellTray(status: string): void {
    invoke('update_tray_icon', { status }).catch(() => undefined);
}

const currentShown = (getState: () => unknown) => shownStatus((getState() as { sync: SyncState }).sync);

export const fetchStatus = commandThunk('sync/fetchStatus', async (_: void, { getState }) => {
    let answer: SyncStatusAnswer;
    try {
        answer = await invoke<SyncStatusAnswer>('get_sync_status');
    } catch (error) {
        tellTray('error');
        throw error;
    }
    // The tray shows what the dashboard shows: waiting and refused changes included.
    const shown = shownStatus(factsOf(answer));
    if (shown !== currentShown(getState)) tellTray(shown);
    return answer;
});

/** How a failed manual sync is judged, by its text. */
export type TriggerFailureKind = 'busy' | 'unauthenticated' | 'offline' | 'error';

export function classifyTriggerFailure(text: string): TriggerFailureKind {
    if (text.includes('Already syncing') || text.includes('Drive under maintenance')) return 'busy';
    if (text.includes('Unauthenticated')) return 'unauthenticated';
    if (text.includes('Offline')) return 'offline';
    return 'error';
}

export const triggerSync = commandThunk('sync/trigger', async (_: void, { dispatch }) => {
    tellTray('syncing');
    try {
        await invoke('trigger_sync');
    } catch (error) {
        const kind = classifyTriggerFailure(typeof error === 'string' ? error : '');
        if (kind === 'unauthenticated') dispatch(checkAuthState());
        else if (kind === 'offline') tellTray('offline');
        else if (kind === 'error') tellTray('error');
        throw error;
    }
    return true;
});

export const fetchRecentActivity = commandThunk('sync/fetchRecentActivity', async (limit: number | void) => {
    const answer = await invoke<{ items: ActivityItem[] }>('get_recent_activity', { limit: limit ?? 50 });
    return answer.items;
});

export const resolveConflict = commandThunk(
    'sync/resolveConflict',
    async ({ fileId, resolution }: { fileId: string; resolution: string }) => {
        await invoke('resolve_conflict', { fileId, resolution });
        return fileId;
    },
);

export const fetchPendingChangeDetails = commandThunk('sync/fetchPendingChangeDetails', () =>
    invoke<PendingChangeDetail[]>('get_pending_changes_detail'),
);

const syncSlice = createSlice({
    name: 'sync',
    initialState,
    reducers: {
        addConflict(state, action: PayloadAction<PendingConflict>) {
            const conflict = action.payload;
            if (!state.conflicts.some((c) => c.file_id === conflict.file_id)) state.conflicts.push(conflict);
            if (!state.activeConflict) state.activeConflict = conflict;
        },
        dismissConflict(state) {
            state.activeConflict = state.conflicts[0] ?? null;
        },
    },
    extraReducers: (builder) => {
        builder
            .addCase(fetchStatus.pending, (state) => {
                state.isLoading = true;
            })
            .addCase(fetchStatus.fulfilled, (state, { payload }) => {
                state.isLoading = false;
                state.status = payload.status;
                if (payload.status === 'idle' || payload.status === 'syncing') state.lastError = null;
                state.lastSyncedAt = payload.last_synced_at ?? null;
                state.pendingChanges = payload.pending_changes;
                state.refusedChanges = payload.refused_changes ?? 0;
                state.retryingChanges = payload.retrying_changes ?? 0;
                state.errors = (payload.errors ?? []).map((e) => ({
                    filePath: e.file_path,
                    errorMessage: e.error_message,
                    timestamp: e.timestamp,
                    refused: e.refused ?? false,
                }));
            })
            .addCase(fetchStatus.rejected, (state) => {
                state.isLoading = false;
                state.status = 'error';
            })
            .addCase(triggerSync.pending, (state) => {
                state.status = 'syncing';
                state.lastError = null;
            })
            .addCase(triggerSync.fulfilled, (state) => {
                state.lastError = null;
            })
            .addCase(triggerSync.rejected, (state, action) => {
                const text = failureText(action);
                switch (classifyTriggerFailure(text)) {
                    case 'busy':
                        state.lastError = null;
                        break;
                    case 'unauthenticated':
                        state.lastError = text;
                        state.status = 'idle';
                        break;
                    case 'offline':
                        state.lastError = text;
                        state.status = 'offline';
                        break;
                    case 'error':
                        state.lastError = text;
                        state.status = 'error';
                        break;
                }
            })
            .addCase(fetchRecentActivity.fulfilled, (state, { payload }) => {
                state.recentActivity = payload;
                state.activityLoaded = true;
            })
            .addCase(fetchRecentActivity.rejected, (state) => {
                state.activityLoaded = true;
            })
            .addCase(resolveConflict.fulfilled, (state, { payload: fileId }) => {
                state.conflicts = state.conflicts.filter((c) => c.file_id !== fileId);
                if (state.activeConflict?.file_id === fileId) state.activeConflict = state.conflicts[0] ?? null;
            })
            .addCase(fetchPendingChangeDetails.pending, (state) => {
                state.pendingDetailsLoading = true;
            })
            .addCase(fetchPendingChangeDetails.fulfilled, (state, { payload }) => {
                state.pendingDetailsLoading = false;
                state.pendingChangeDetails = payload;
            })
            .addCase(fetchPendingChangeDetails.rejected, (state) => {
                state.pendingDetailsLoading = false;
            });
    },
});

export const { addConflict, dismissConflict } = syncSlice.actions;
export default syncSlice.reducer;
