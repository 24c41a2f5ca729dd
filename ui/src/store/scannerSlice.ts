import { createSlice } from '@reduxjs/toolkit';

// Scanners, scan settings and the last scan; its actions come with the scanner screen.
export interface ScannerState {
    devices: { id: string; name: string }[];
    selectedDeviceId: string | null;
    scanSettings: { dpi: number; colorMode: 'color' | 'grayscale' | 'bw'; paperSize: 'letter' | 'a4' | 'legal' };
    isListingDevices: boolean;
    isScanning: boolean;
    isUploading: boolean;
    scanResult: { filePath: string; fileName: string; fileSize: number; pageCount: number } | null;
    contacts: unknown[];
    selectedContactId: string | null;
    selectedContactType: string | null;
    error: string | null;
    uploadSuccess: boolean;
}

const initialState: ScannerState = {
    devices: [],
    selectedDeviceId: null,
    scanSettings: { dpi: 300, colorMode: 'color', paperSize: 'letter' },
    isListingDevices: false,
    isScanning: false,
    isUploading: false,
    scanResult: null,
    contacts: [],
    selectedContactId: null,
    selectedContactType: null,
    error: null,
    uploadSuccess: false,
};

const scannerSlice = createSlice({
    name: 'scanner',
    initialState,
    reducers: {},
});

export default scannerSlice.reducer;
