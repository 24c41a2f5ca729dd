import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { invoke } from '../bridge/bridge';
import { assignmentsFromPlan } from '../intake/bulkPlan';
import type {
    BulkUploadPlan,
    BulkUploadProgress,
    BulkUploadResult,
    ScannedFile,
    ScanResult,
    UploadAssignment,
} from '../intake/records';
import { commandThunk, failureText } from './thunk';

// State of the bulk-upload wizard: select a folder, review the proposed contacts, upload, done.
export interface BulkUploadState {
    step: 'select' | 'review' | 'uploading' | 'complete';
    selectedPath: string | null;
    scanResult: ScanResult | null;
    plan: BulkUploadPlan | null;
    assignments: UploadAssignment[];
    uploadRootFiles: boolean;
    progress: BulkUploadProgress | null;
    result: BulkUploadResult | null;
    isScanning: boolean;
    isMatching: boolean;
    isUploading: boolean;
    error: string | null;
}

const initialState: BulkUploadState = {
    step: 'select',
    selectedPath: null,
    scanResult: null,
    plan: null,
    assignments: [],
    uploadRootFiles: false,
    progress: null,
    result: null,
    isScanning: false,
    isMatching: false,
    isUploading: false,
    error: null,
};

export const scanDirectory = commandThunk('bulkUpload/scanDirectory', (path: string) =>
    invoke<ScanResult>('bulk_scan_directory', { path }),
);

export const matchContacts = commandThunk('bulkUpload/matchContacts', (scanResult: ScanResult) =>
    invoke<BulkUploadPlan>('bulk_match_contacts', { scanResult }),
);

export interface ExecuteUploadArgs {
    assignments: UploadAssignment[];
    rootFiles: ScannedFile[];
    uploadRootFiles: boolean;
}

export const executeUpload = commandThunk('bulkUpload/executeUpload', (request: ExecuteUploadArgs) =>
    invoke<BulkUploadResult>('bulk_execute_upload', { request }),
);

const bulkUploadSlice = createSlice({
    name: 'bulkUpload',
    initialState,
    reducers: {
        resetBulkUpload: () => initialState,
        setSelectedPath(state, action: PayloadAction<string>) {
            state.selectedPath = action.payload;
        },
        updateAssignment(state, action: PayloadAction<{ index: number; assignment: Partial<UploadAssignment> }>) {
            const { index, assignment } = action.payload;
            const row = state.assignments[index];
            if (row) Object.assign(row, assignment);
        },
        setUploadRootFiles(state, action: PayloadAction<boolean>) {
            state.uploadRootFiles = action.payload;
        },
        updateProgress(state, action: PayloadAction<BulkUploadProgress>) {
            state.progress = action.payload;
        },
        /** The banner's close control: the text goes until the next failure. */
        clearError(state) {
            state.error = null;
        },
    },
    extraReducers: (builder) => {
        builder
            .addCase(scanDirectory.pending, (state) => {
                state.isScanning = true;
                state.error = null;
            })
            .addCase(scanDirectory.fulfilled, (state, { payload }) => {
                state.isScanning = false;
                state.scanResult = payload;
            })
            .addCase(scanDirectory.rejected, (state, action) => {
                state.isScanning = false;
                state.error = failureText(action);
            })
            .addCase(matchContacts.pending, (state) => {
                state.isMatching = true;
                state.error = null;
            })
            .addCase(matchContacts.fulfilled, (state, { payload }) => {
                state.isMatching = false;
                state.plan = payload;
                state.assignments = assignmentsFromPlan(payload);
                state.step = 'review';
            })
            .addCase(matchContacts.rejected, (state, action) => {
                state.isMatching = false;
                state.error = failureText(action);
            })
            .addCase(executeUpload.pending, (state) => {
                state.isUploading = true;
                state.error = null;
                state.step = 'uploading';
            })
            .addCase(executeUpload.fulfilled, (state, { payload }) => {
                state.isUploading = false;
                state.result = payload;
                state.step = 'complete';
            })
            .addCase(executeUpload.rejected, (state, action) => {
                state.isUploading = false;
                state.error = failureText(action);
                state.step = 'complete';
            });
    },
});

export const { resetBulkUpload, setSelectedPath, updateAssignment, setUploadRootFiles, updateProgress, clearError } =
    bulkUploadSlice.actions;
export default bulkUploadSlice.reducer;
