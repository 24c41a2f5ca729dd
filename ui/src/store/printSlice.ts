import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { invoke } from '../bridge/bridge';
import type { Contact } from '../intake/contacts';
import type { IntakeUploadRequest } from '../intake/records';
import { commandThunk, failureText } from './thunk';
import type { DetectedPdf } from './types';

export interface PrintState {
    printFolderPath: string;
    printEnabled: boolean;
    pendingPdfs: DetectedPdf[];
    currentPdf: DetectedPdf | null;
    contacts: Contact[];
    isUploading: boolean;
    error: string | null;
    /** Why print capture stopped by itself (the folder moved into the Drive), until it is set again. */
    captureStopped: string | null;
}

const initialState: PrintState = {
    printFolderPath: '',
    printEnabled: false,
    pendingPdfs: [],
    currentPdf: null,
    contacts: [],
    isUploading: false,
    captureStopped: null,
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

export const fetchPrintContacts = commandThunk('print/fetchContacts', () => invoke<Contact[]>('print_fetch_contacts'));

export const uploadPrintedFile = commandThunk('print/uploadFile', (request: IntakeUploadRequest) =>
    invoke<unknown>('print_upload_file', { request }),
);

export const dismissPrintedFile = commandThunk('print/dismissFile', async (path: string) => {
    await invoke('print_dismiss_file', { path });
    return path;
});

const printSlice = createSlice({
    name: 'print',
    initialState,
    reducers: {
        addDetectedPdf(state, action: PayloadAction<DetectedPdf>) {
            state.pendingPdfs.push(action.payload);
            if (!state.currentPdf) state.currentPdf = action.payload;
        },
        printCaptureStopped(state, action: PayloadAction<string>) {
            state.captureStopped = action.payload;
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
                state.captureStopped = null;
            })
            .addCase(setPrintEnabled.fulfilled, (state, { payload }) => {
                state.printEnabled = payload;
            })
            .addCase(startPrintWatcher.rejected, (state, action) => {
                state.error = failureText(action);
            })
            .addCase(fetchPrintContacts.fulfilled, (state, { payload }) => {
                state.contacts = payload;
            })
            .addCase(uploadPrintedFile.pending, (state) => {
                state.isUploading = true;
                state.error = null;
            })
            .addCase(uploadPrintedFile.fulfilled, (state) => {
                state.isUploading = false;
            })
            .addCase(uploadPrintedFile.rejected, (state, action) => {
                state.isUploading = false;
                state.error = failureText(action);
            })
            .addCase(dismissPrintedFile.fulfilled, (state, { payload: path }) => {
                // Every queued entry of the file goes; the next one takes the display.
                state.pendingPdfs = state.pendingPdfs.filter((pdf) => pdf.path !== path);
                if (state.currentPdf?.path === path) state.currentPdf = state.pendingPdfs[0] ?? null;
            });
    },
});

export const { addDetectedPdf, advanceToNextPdf, printCaptureStopped } = printSlice.actions;
export default printSlice.reducer;
