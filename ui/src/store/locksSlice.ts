import { createSlice } from '@reduxjs/toolkit';
import { invoke } from '../bridge/bridge';
import { signout } from './authSlice';
import { commandThunk } from './thunk';
import type { LockInfo } from './types';

export interface LocksState {
    locks: Record<string, LockInfo>;
    isLoading: boolean;
    /** A lock list answer (or failure) has come since the page loaded. */
    loaded: boolean;
}

const initialState: LocksState = { locks: {}, isLoading: false, loaded: false };

export const fetchAllLocks = commandThunk('locks/fetchAll', () => invoke<LockInfo[]>('get_all_locks'));

export const unlockFile = commandThunk('locks/unlockFile', async (fileId: string) => {
    await invoke('unlock_file', { fileId });
    return fileId;
});

const locksSlice = createSlice({
    name: 'locks',
    initialState,
    reducers: {},
    extraReducers: (builder) => {
        builder
            .addCase(fetchAllLocks.pending, (state) => {
                state.isLoading = true;
            })
            .addCase(fetchAllLocks.fulfilled, (state, { payload }) => {
                state.isLoading = false;
                state.loaded = true;
                state.locks = Object.fromEntries(payload.map((lock) => [lock.file_id, lock]));
            })
            .addCase(fetchAllLocks.rejected, (state) => {
                state.isLoading = false;
                state.loaded = true;
            })
            .addCase(unlockFile.fulfilled, (state, { payload }) => {
                delete state.locks[payload];
            })
            .addCase(signout.fulfilled, (state) => {
                state.locks = {};
            });
    },
});

export default locksSlice.reducer;
