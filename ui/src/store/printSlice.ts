import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { invoke } from '../bridge/bridge';
import { commandThunk, failureText } from './thunk';
import type { DetectedPdf } from './types';

export interface PrintContact {
    _id: string;
    firstName?: string | null;
    lastName?: string | null;
    businessName?: string | null;
    type?: string | null;
}

export interface PrintState {
    printFolderPath: string;
    printEnabled: boolean;
    pendingPdfs: DetectedPdf[];
    currentPdf: DetectedPdf | null;
    contacts: PrintContact[];
    isUploading: boolean;
    error: string | null;
}

const initialState: PrintState = {
    printFolderPath: '',
    printEnabled: false,
    pendingPdfs: [],
    currentPdf: null,
    contacts: [],
    isUploading: false,
    error: null,
};

export const fetchPrintSettings = commandThunk('print/fetchSettings', async () => {
    const [folder, enabled] = await Promise.all([
        invoke<string>('get_print_folder'),
        invoke<boolean>('get_print_enabled'),
    ]);
    return { folder, enabled };
});

export const setPrintFolder = commandThunk('print/setFolder', async (path: string) => {
    await invoke('set_print_folder', { path });
    return path;
});

export const setPrintEnabled = commandThunk('print/setEnabled', async (enabled: boolean) => {
    await invoke('set_print_enabled', { enabled });
    return enabled;
});

export const startPrintWatcher = commandThunk('print/startWatcher', async () => {
    await invoke('start_print_watcher');
});

const printSlice = createSlice({
    name: 'print',
    initialState,
    reducers: {
        addDetectedPdf(state, action: PayloadAction<DetectedPdf>) {
            state.pendingPdfs.push(action.payload);
            if (!state.currentPdf) state.currentPdf = action.payload;
        },
        advanceToNextPdf(state) {
            state.pendingPdfs.shift();
            state.currentPdf = state.pendingPdfs[0] ?? null;
        },
    },
    extraReducers: (builder) => {
        builder
            .addCase(fetchPrintSettings.fulfilled, (state, { payload }) => {
                state.printFolderPath = payload.folder;
                state.printEnabled = payload.enabled;
            })
            .addCase(setPrintFolder.fulfilled, (state, { payload }) => {
                state.printFolderPath = payload;
            })
            .addCase(setPrintEnabled.fulfilled, (state, { payload }) => {
                state.printEnabled = payload;
            })
            .addCase(startPrintWatcher.rejected, (state, action) => {
                state.error = failureText(action);
            });
    },
});

export const { addDetectedPdf, advanceToNextPdf } = printSlice.actions;
export default printSlice.reducer;
