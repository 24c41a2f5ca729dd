import { createSlice, type PayloadAction } from '@reduxjs/toolkit';
import { invoke } from '../bridge/bridge';
import type { Contact } from '../intake/contacts';
import type { IntakeUploadRequest, ScanOutput, ScannerDevice, ScanSettings } from '../intake/records';
import { commandThunk, failureText } from './thunk';

// Scanners, the settings of the next scan (also the saved defaults) and the last scan.
export interface ScannerState {
    devices: ScannerDevice[];
    selectedDeviceId: string | null;
    scanSettings: ScanSettings;
    isListingDevices: boolean;
    isScanning: boolean;
    isUploading: boolean;
    scanResult: ScanOutput | null;
    contacts: Contact[];
    selectedContactId: string | null;
    selectedContactType: string | null;
    error: string | null;
    uploadSuccess: boolean;
}

export const DEFAULT_SCAN_SETTINGS: ScanSettings = { dpi: 300, colorMode: 'color', paperSize: 'letter' };

const initialState: ScannerState = {
    devices: [],
    selectedDeviceId: null,
    scanSettings: DEFAULT_SCAN_SETTINGS,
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

export const listDevices = commandThunk('scanner/listDevices', () =>
    invoke<ScannerDevice[]>('scanner_list_devices'),
);

export const scanDocument = commandThunk(
    'scanner/scanDocument',
    ({ deviceId, settings }: { deviceId: string; settings: ScanSettings }) => {
        const { dpi, colorMode, paperSize, useFeeder = false } = settings;
        return invoke<ScanOutput>('scanner_scan_document', {
            request: { deviceId, settings: { dpi, colorMode, paperSize, useFeeder } },
        });
    },
);

export const fetchScannerContacts = commandThunk('scanner/fetchContacts', () =>
    invoke<Contact[]>('scanner_fetch_contacts'),
);

export const uploadScannedFile = commandThunk('scanner/uploadFile', (request: IntakeUploadRequest) =>
    invoke<unknown>('scanner_upload_file', { request }),
);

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
        setSelectedDevice(state, action: PayloadAction<string>) {
            state.selectedDeviceId = action.payload;
        },
        updateScanSettings(state, action: PayloadAction<Partial<ScanSettings>>) {
            Object.assign(state.scanSettings, action.payload);
        },
        setSelectedContact(
            state,
            action: PayloadAction<{ contactId: string | null; contactType: string | null }>,
        ) {
            state.selectedContactId = action.payload.contactId;
            state.selectedContactType = action.payload.contactType;
        },
        resetScanner(state) {
            state.scanResult = null;
            state.selectedContactId = null;
            state.selectedContactType = null;
            state.error = null;
            state.uploadSuccess = false;
        },
        clearError(state) {
            state.error = null;
        },
    },
    extraReducers: (builder) => {
        builder
            .addCase(listDevices.pending, (state) => {
                state.isListingDevices = true;
                state.error = null;
            })
            .addCase(listDevices.fulfilled, (state, { payload }) => {
                state.isListingDevices = false;
                state.devices = payload;
                // A chosen scanner stays chosen, also when it is no longer listed.
                if (state.selectedDeviceId === null && payload.length > 0) {
                    state.selectedDeviceId = payload[0].id;
                }
            })
            .addCase(listDevices.rejected, (state, action) => {
                state.isListingDevices = false;
                state.error = failureText(action);
            })
            .addCase(scanDocument.pending, (state) => {
                state.isScanning = true;
                state.error = null;
                state.scanResult = null;
                state.uploadSuccess = false;
            })
            .addCase(scanDocument.fulfilled, (state, { payload }) => {
                state.isScanning = false;
                state.scanResult = payload;
            })
            .addCase(scanDocument.rejected, (state, action) => {
                state.isScanning = false;
                state.error = failureText(action);
            })
            .addCase(fetchScannerContacts.fulfilled, (state, { payload }) => {
                state.contacts = payload;
            })
            .addCase(uploadScannedFile.pending, (state) => {
                state.isUploading = true;
                state.error = null;
            })
            .addCase(uploadScannedFile.fulfilled, (state) => {
                state.isUploading = false;
                state.uploadSuccess = true;
            })
            .addCase(uploadScannedFile.rejected, (state, action) => {
                state.isUploading = false;
                state.error = failureText(action);
            })
            .addCase(loadScanSettings.fulfilled, (state, { payload }) => {
                state.scanSettings = payload;
            })
            .addCase(saveScanSettings.fulfilled, (state, { payload }) => {
                state.scanSettings = payload;
            });
    },
});

export const { setSelectedDevice, updateScanSettings, setSelectedContact, resetScanner, clearError } =
    scannerSlice.actions;
export default scannerSlice.reducer;
