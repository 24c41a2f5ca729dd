import { createSlice } from '@reduxjs/toolkit';

// State of the bulk-upload wizard; its actions come with the bulk upload screen.
export interface BulkUploadState {
    step: 'select' | 'review' | 'uploading' | 'complete';
    selectedPath: string | null;
    scanResult: unknown | null;
    plan: unknown | null;
    assignments: unknown[];
    uploadRootFiles: boolean;
    progress: unknown | null;
    result: unknown | null;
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

const bulkUploadSlice = createSlice({
    name: 'bulkUpload',
    initialState,
    reducers: {
        resetBulkUpload: () => initialState,
    },
});

export const { resetBulkUpload } = bulkUploadSlice.actions;
export default bulkUploadSlice.reducer;
