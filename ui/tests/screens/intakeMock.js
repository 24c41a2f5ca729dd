// Document-intake commands for the mock bridge: bulk upload, scanner and print capture, seeded
// by `intake`. A command listed in `intake.gates` waits until the test opens its gate with
// `window.__mockOpenGate(command)`, so a busy view can be seen.
function installIntakeMock(intake) {
    const state = window.__mock;
    const waiting = {};
    const gate = (command) =>
        (intake.gates ?? []).includes(command) ? new Promise((resolve) => (waiting[command] = resolve)) : null;
    window.__mockOpenGate = (command) => {
        const open = waiting[command];
        delete waiting[command];
        open?.();
        return !!open;
    };
    window.__mockGateWaiting = (command) => command in waiting;
    const emit = (event, payload) => window.__mockEmit(event, payload);
    const failOnce = (list, key) => {
        const at = (list ?? []).indexOf(key);
        if (at < 0) return false;
        list.splice(at, 1);
        return true;
    };

    Object.assign(state.handlers, {
        bulk_scan_directory: ({ path }) => {
            const scan = intake.scans?.[path];
            if (!scan) throw `Not a directory: ${path}`;
            return scan;
        },
        bulk_match_contacts: () => intake.plan,
        bulk_execute_upload: async () => {
            const events = intake.progress ?? [];
            if (events.length) emit('bulk_upload_progress', events[0]);
            await gate('bulk_execute_upload');
            for (const event of events.slice(1)) emit('bulk_upload_progress', event);
            if (intake.uploadFails) throw intake.uploadFails;
            return intake.result;
        },
        scanner_list_devices: async () => {
            await gate('scanner_list_devices');
            return intake.devices ?? [];
        },
        scanner_get_settings: async () => {
            await gate('scanner_get_settings');
            return intake.savedSettings ?? { dpi: 300, colorMode: 'color', paperSize: 'letter' };
        },
        scanner_fetch_contacts: () => intake.contacts ?? [],
        scanner_scan_document: async () => {
            await gate('scanner_scan_document');
            return intake.scanOutput;
        },
        scanner_upload_file: ({ request }) => {
            if (failOnce(intake.uploadFailures, request.fileName)) throw 'Upload failed: 502 Bad Gateway';
            return { fileId: 'f-1', success: true };
        },
        print_fetch_contacts: () => {
            if (intake.contactsFail) throw intake.contactsFail;
            return intake.contacts ?? [];
        },
        print_upload_file: ({ request }) => {
            if (failOnce(intake.uploadFailures, request.fileName)) throw 'Upload failed: 502 Bad Gateway';
            return { fileId: 'f-1', success: true };
        },
        print_dismiss_file: ({ path }) => path,
    });
}
