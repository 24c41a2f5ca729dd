import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { invoke } from '../bridge/bridge';
import { checkAuthState } from './authSlice';
import { commandThunk, failureText } from './thunk';
import type { ActivityItem, PendingChangeDetail, PendingConflict } from './types';

export type SyncStatus = 'idle' | 'syncing' | 'offline' | 'error';

export interface SyncFileError {
    filePath: string;
    errorMessage: string;
    timestamp: string;
}

export interface SyncState {
    status: SyncStatus;
    lastSyncedAt: string | null;
    pendingChanges: number;
    lastError: string | null;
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
    errors: { file_path: string; error_message: string; timestamp: string }[];
}

/** Tells the tray a status; never waited for, failures ignored. */
export function tellTray(status: string): void {
    invoke('update_tray_icon', { status }).catch(() => undefined);
}

const currentStatus = (getState: () => unknown) => (getState() as { sync: SyncState }).sync.status;

export const fetchStatus = commandThunk('sync/fetchStatus', async (_: void, { getState }) => {
    let answer: SyncStatusAnswer;
    try {
        answer = await invoke<SyncStatusAnswer>('get_sync_status');
    } catch (error) {
        tellTray('error');
        throw error;
    }
    if (answer.status !== currentStatus(getState)) tellTray(answer.status);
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
                state.errors = (payload.errors ?? []).map((e) => ({
                    filePath: e.file_path,
                    errorMessage: e.error_message,
                    timestamp: e.timestamp,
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
