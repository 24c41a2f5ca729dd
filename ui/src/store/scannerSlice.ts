import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { invoke } from '../bridge/bridge';
import { commandThunk } from './thunk';

// Scanners, scan settings and the last scan.
export interface ScanSettings {
    dpi: number;
    colorMode: 'color' | 'grayscale' | 'bw';
    paperSize: 'letter' | 'a4' | 'legal';
}

export interface ScannerState {
    devices: { id: string; name: string }[];
    selectedDeviceId: string | null;
    scanSettings: ScanSettings;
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

export const loadScanSettings = commandThunk('scanner/loadSettings', () =>
    invoke<ScanSettings>('scanner_get_settings'),
);

export const saveScanSettings = commandThunk('scanner/saveSettings', async (settingsData: ScanSettings) => {
    await invoke('scanner_save_settings', { settingsData });
    return settingsData;
});

const scannerSlice = createSlice({
    name: 'scanner',
    initialState,
    reducers: {
        updateScanSettings(state, action: PayloadAction<Partial<ScanSettings>>) {
            state.scanSettings = { ...state.scanSettings, ...action.payload };
        },
    },
    extraReducers: (builder) => {
        builder
            .addCase(loadScanSettings.fulfilled, (state, { payload }) => {
                state.scanSettings = payload;
            })
            .addCase(saveScanSettings.fulfilled, (state, { payload }) => {
                state.scanSettings = payload;
            });
    },
});

export const { updateScanSettings } = scannerSlice.actions;
export default scannerSlice.reducer;
