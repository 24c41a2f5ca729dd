import { describe, expect, it } from 'vitest';
import type { BulkUploadPlan, ScanResult } from '../../src/intake/records';
import { createStore } from '../../src/store';
import {
    executeUpload,
    matchContacts,
    resetBulkUpload,
    scanDirectory,
    setSelectedPath,
    updateAssignment,
    updateProgress,
} from '../../src/store/bulkUploadSlice';
import {
    addDetectedPdf,
    advanceToNextPdf,
    dismissPrintedFile,
    fetchPrintContacts,
    setPrintFolder,
    uploadPrintedFile,
} from '../../src/store/printSlice';
import {
    listDevices,
    loadScanSettings,
    resetScanner,
    saveScanSettings,
    scanDocument,
    setSelectedContact,
    setSelectedDevice,
    updateScanSettings,
    uploadScannedFile,
} from '../../src/store/scannerSlice';
import { globalHandlers } from '../../src/app/globalListeners';
import { fail, installBridge } from './mockBridge';

const scan: ScanResult = {
    folders: [{ folderName: 'Ann Lee', path: '/in/Ann Lee', files: [], subfolderCount: 0, totalSize: 0 }],
    rootFiles: [{ name: 'r.pdf', path: '/in/r.pdf', size: 10, mimeType: 'application/pdf' }],
    totalFiles: 1,
    totalSize: 10,
};

const plan: BulkUploadPlan = {
    matches: [
        {
            folderName: 'Ann Lee',
            folderPath: '/in/Ann Lee',
            matchResult: { contactId: 'c1', contactName: 'Ann Lee', contactType: 'individual', score: 100, matchTier: 'exact' },
        },
        { folderName: 'Misc', folderPath: '/in/Misc', matchResult: null },
    ],
    rootFiles: scan.rootFiles,
    contacts: [{ _id: 'c1', firstName: 'Ann', lastName: 'Lee', businessName: null, type: null }],
};

const progress = (filesCompleted: number) => ({
    phase: 'uploading',
    currentFolder: 'Ann Lee',
    currentFile: 'a.pdf',
    filesCompleted,
    filesTotal: 2,
    bytesCompleted: 0,
    bytesTotal: 0,
    errors: [],
});

describe('bulkUpload', () => {
    it('scan, match and upload walk the steps and send the reviewed rows unchanged', async () => {
        const result = { filesUploaded: 1, filesFailed: 0, foldersCreated: 1, errors: [] };
        const bridge = installBridge({ bulk_scan_directory: scan, bulk_match_contacts: plan, bulk_execute_upload: result });
        const store = createStore();
        store.dispatch(setSelectedPath('/in'));
        const scanning = store.dispatch(scanDirectory('/in'));
        expect(store.getState().bulkUpload.isScanning).toBe(true);
        await scanning;
        expect(store.getState().bulkUpload).toMatchObject({ isScanning: false, scanResult: scan, step: 'select' });

        await store.dispatch(matchContacts(scan));
        expect(bridge.argsOf('bulk_match_contacts')).toEqual([{ scanResult: scan }]);
        expect(store.getState().bulkUpload.step).toBe('review');
        expect(store.getState().bulkUpload.assignments.map((a) => a.contactId)).toEqual(['c1', null]);

        store.dispatch(updateAssignment({ index: 1, assignment: { skip: true } }));
        store.dispatch(updateAssignment({ index: 0, assignment: { visibility: 'client_visible' } }));
        store.dispatch(updateAssignment({ index: 7, assignment: { skip: true } })); // no such row
        const { assignments } = store.getState().bulkUpload;
        expect(assignments[0]).toMatchObject({ contactId: 'c1', visibility: 'client_visible', skip: false });
        expect(assignments).toHaveLength(2);

        store.dispatch(updateProgress(progress(0)));
        const uploading = store.dispatch(executeUpload({ assignments, rootFiles: plan.rootFiles, uploadRootFiles: true }));
        // The last progress stays until an event replaces it.
        expect(store.getState().bulkUpload).toMatchObject({ step: 'uploading', isUploading: true, progress: progress(0) });
        await uploading;
        expect(bridge.argsOf('bulk_execute_upload')).toEqual([
            { request: { assignments, rootFiles: plan.rootFiles, uploadRootFiles: true } },
        ]);
        expect(store.getState().bulkUpload).toMatchObject({ step: 'complete', isUploading: false, result });

        store.dispatch(resetBulkUpload());
        expect(store.getState().bulkUpload).toEqual(createStore().getState().bulkUpload);
    });

    it('a failed scan or match stays on select with the text; a failed upload completes without a result', async () => {
        installBridge({
            bulk_scan_directory: fail('Not a directory: /in/x'),
            bulk_match_contacts: fail('API error: 500'),
            bulk_execute_upload: fail('invalid args `request`'),
        });
        const store = createStore();
        await store.dispatch(scanDirectory('/in/x'));
        expect(store.getState().bulkUpload).toMatchObject({ step: 'select', error: 'Not a directory: /in/x' });
        await store.dispatch(matchContacts(scan));
        expect(store.getState().bulkUpload).toMatchObject({ step: 'select', isMatching: false, error: 'API error: 500' });
        await store.dispatch(executeUpload({ assignments: [], rootFiles: [], uploadRootFiles: false }));
        expect(store.getState().bulkUpload).toMatchObject({
            step: 'complete',
            result: null,
            error: 'invalid args `request`',
        });
    });

    it('an upload that completes after the wizard was reset still shows its outcome', async () => {
        let finish: (value: unknown) => void = () => undefined;
        installBridge({ bulk_execute_upload: () => new Promise((resolve) => (finish = resolve)) });
        const store = createStore();
        const running = store.dispatch(executeUpload({ assignments: [], rootFiles: [], uploadRootFiles: false }));
        store.dispatch(resetBulkUpload());
        expect(store.getState().bulkUpload.step).toBe('select');
        finish({ filesUploaded: 0, filesFailed: 0, foldersCreated: 0, errors: [] });
        await running;
        expect(store.getState().bulkUpload.step).toBe('complete');
    });
});

describe('scanner', () => {
    const devices = [
        { id: 'test:0', name: 'Flatbed' },
        { id: 'test:1', name: 'Feeder' },
    ];

    it('chooses the first scanner once and keeps a choice that is no longer listed', async () => {
        const bridge = installBridge({ scanner_list_devices: devices });
        const store = createStore();
        await store.dispatch(listDevices());
        expect(store.getState().scanner.selectedDeviceId).toBe('test:0');
        store.dispatch(setSelectedDevice('test:1'));
        bridge.handlers.scanner_list_devices = [devices[0]];
        await store.dispatch(listDevices());
        expect(store.getState().scanner).toMatchObject({ selectedDeviceId: 'test:1', devices: [devices[0]] });

        bridge.handlers.scanner_list_devices = fail('Scanner service not running');
        await store.dispatch(listDevices());
        expect(store.getState().scanner).toMatchObject({ isListingDevices: false, error: 'Scanner service not running' });
    });

    it('a scan sends the device and the three settings; a new scan drops the last one', async () => {
        const output = { filePath: '/tmp/scan.pdf', fileName: 'scan.pdf', fileSize: 1258291, pageCount: 1 };
        const bridge = installBridge({ scanner_scan_document: output });
        const store = createStore();
        store.dispatch(updateScanSettings({ dpi: 600 }));
        const settings = store.getState().scanner.scanSettings;
        expect(settings).toEqual({ dpi: 600, colorMode: 'color', paperSize: 'letter' });
        await store.dispatch(scanDocument({ deviceId: 'test:0', settings }));
        expect(bridge.argsOf('scanner_scan_document')).toEqual([
            { request: { deviceId: 'test:0', settings: { ...settings, useFeeder: false } } },
        ]);
        expect(store.getState().scanner.scanResult).toEqual(output);

        bridge.handlers.scanner_scan_document = fail('Scan timed out');
        await store.dispatch(scanDocument({ deviceId: 'test:0', settings }));
        expect(store.getState().scanner).toMatchObject({ isScanning: false, scanResult: null, error: 'Scan timed out' });
    });

    it('a failed upload keeps the scan and the contact; a successful one marks success until reset', async () => {
        const output = { filePath: '/tmp/scan.pdf', fileName: 'scan.pdf', fileSize: 10, pageCount: 1 };
        const bridge = installBridge({ scanner_scan_document: output, scanner_upload_file: fail('Upload failed: 500') });
        const store = createStore();
        await store.dispatch(scanDocument({ deviceId: 'd', settings: store.getState().scanner.scanSettings }));
        store.dispatch(setSelectedContact({ contactId: 'c1', contactType: 'business' }));
        await store.dispatch(uploadScannedFile({ filePath: output.filePath, fileName: output.fileName }));
        expect(store.getState().scanner).toMatchObject({
            scanResult: output,
            selectedContactId: 'c1',
            uploadSuccess: false,
            isUploading: false,
            error: 'Upload failed: 500',
        });

        bridge.handlers.scanner_upload_file = { fileId: 'f1', success: true };
        await store.dispatch(uploadScannedFile({ filePath: output.filePath, fileName: output.fileName }));
        expect(store.getState().scanner).toMatchObject({ uploadSuccess: true, error: null });
        store.dispatch(resetScanner());
        expect(store.getState().scanner).toMatchObject({
            scanResult: null,
            selectedContactId: null,
            selectedContactType: null,
            uploadSuccess: false,
        });
    });

    it('loads and saves the defaults; a failed load keeps the shown values', async () => {
        const bridge = installBridge({ scanner_get_settings: { dpi: 150, colorMode: 'grayscale', paperSize: 'a4' } });
        const store = createStore();
        await store.dispatch(loadScanSettings());
        expect(store.getState().scanner.scanSettings).toEqual({ dpi: 150, colorMode: 'grayscale', paperSize: 'a4' });
        await store.dispatch(saveScanSettings({ dpi: 600, colorMode: 'bw', paperSize: 'legal' }));
        expect(bridge.argsOf('scanner_save_settings')).toEqual([
            { settingsData: { dpi: 600, colorMode: 'bw', paperSize: 'legal' } },
        ]);
        bridge.handlers.scanner_get_settings = fail('SQLite error: locked');
        await store.dispatch(loadScanSettings());
        expect(store.getState().scanner).toMatchObject({
            scanSettings: { dpi: 600, colorMode: 'bw', paperSize: 'legal' },
            error: null,
        });
    });
});

describe('print', () => {
    const pdf = (name: string, path = `/print/${name}`) => ({ name, path, detectedAt: '2026-01-01T00:00:00Z', size: 900 });

    it('queues announced PDFs in order and shows the first', () => {
        const store = createStore();
        store.dispatch(addDetectedPdf(pdf('a.pdf')));
        store.dispatch(addDetectedPdf(pdf('b.pdf')));
        expect(store.getState().print.currentPdf?.name).toBe('a.pdf');
        store.dispatch(advanceToNextPdf());
        expect(store.getState().print.currentPdf?.name).toBe('b.pdf');
        store.dispatch(advanceToNextPdf());
        store.dispatch(advanceToNextPdf());
        expect(store.getState().print).toMatchObject({ currentPdf: null, pendingPdfs: [] });
    });

    it('a dismissal takes every entry of the path out; a failed one changes nothing', async () => {
        const bridge = installBridge({ print_dismiss_file: null });
        const store = createStore();
        for (const p of [pdf('a.pdf'), pdf('b.pdf'), pdf('a.pdf'), pdf('c.pdf')]) store.dispatch(addDetectedPdf(p));
        await store.dispatch(dismissPrintedFile('/print/a.pdf'));
        expect(bridge.argsOf('print_dismiss_file')).toEqual([{ path: '/print/a.pdf' }]);
        expect(store.getState().print.pendingPdfs.map((p) => p.name)).toEqual(['b.pdf', 'c.pdf']);
        expect(store.getState().print.currentPdf?.name).toBe('b.pdf');

        await store.dispatch(dismissPrintedFile('/print/c.pdf'));
        expect(store.getState().print.currentPdf?.name).toBe('b.pdf');

        bridge.handlers.print_dismiss_file = fail('Failed to delete');
        await store.dispatch(dismissPrintedFile('/print/b.pdf'));
        expect(store.getState().print.pendingPdfs.map((p) => p.name)).toEqual(['b.pdf']);
    });

    it('an upload records its failure until the next one starts; contacts are kept once fetched', async () => {
        const contacts = [{ _id: 'c1', firstName: 'Ann', lastName: null, businessName: null, type: null }];
        const bridge = installBridge({ print_upload_file: fail('Upload failed: 403'), print_fetch_contacts: contacts });
        const store = createStore();
        await store.dispatch(fetchPrintContacts());
        expect(store.getState().print.contacts).toEqual(contacts);

        const request = { filePath: '/print/a.pdf', fileName: 'a.pdf', contactId: 'c1' };
        await store.dispatch(uploadPrintedFile(request));
        expect(bridge.argsOf('print_upload_file')).toEqual([{ request }]);
        expect(store.getState().print).toMatchObject({ isUploading: false, error: 'Upload failed: 403' });
        bridge.handlers.print_upload_file = () => new Promise(() => undefined);
        void store.dispatch(uploadPrintedFile(request));
        expect(store.getState().print).toMatchObject({ isUploading: true, error: null });
    });

    it('a new print folder shows in the settings too', async () => {
        installBridge({ set_print_folder: null });
        const store = createStore();
        await store.dispatch(setPrintFolder('/home/u/Prints'));
        expect(store.getState().print.printFolderPath).toBe('/home/u/Prints');
        expect(store.getState().settings.printFolderPath).toBe('/home/u/Prints');
    });

    it('print capture stopped by the back end says why until a folder is chosen again', async () => {
        installBridge({ set_print_folder: null });
        const store = createStore();
        const reason = 'Print capture stopped: the print folder now lies in the Vantel Drive folder: /home/u/Prints';
        const handler = globalHandlers(store.dispatch, () => undefined).find(([e]) => e === 'print_watcher_stopped')![1];
        handler(reason);
        expect(store.getState().print.captureStopped).toBe(reason);
        await store.dispatch(setPrintFolder('/home/u/Elsewhere'));
        expect(store.getState().print.captureStopped).toBeNull();
    });
});
