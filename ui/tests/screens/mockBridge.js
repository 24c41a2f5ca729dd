// Injected into every page before the front-end runs: a scripted stand-in for the desktop
// bridge. `config` seeds the back-end state; everything the front-end asks is recorded.
function installMockBridge(config) {
    const USER = { id: 'u1', email: 'ann@example.com', name: 'Ann', account_id: 'a1', account_name: 'Firm' };
    const state = {
        authenticated: !!config.authenticated,
        driveConfigured: !!config.driveConfigured,
        driveFolder: config.driveFolder ?? '/home/user/Vantel Drive',
        pending: [],
        attempt: 0,
        calls: [],
        listeners: {},
        violations: [],
    };
    window.__mock = state;
    document.addEventListener('securitypolicyviolation', (e) => {
        state.violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample || ''}`);
    });

    const handlers = {
        get_auth_state: () => ({ is_authenticated: state.authenticated, user: state.authenticated ? USER : null }),
        is_drive_configured: () => state.driveConfigured,
        start_auth: () => {
            if (config.startAuthFails) throw config.startAuthFails;
            state.attempt += 1;
            return { code_verifier: 'v'.repeat(43), code_challenge: 'c'.repeat(43), state: `state-${state.attempt}` };
        },
        'plugin:shell|open': () => null,
        check_pending_auth: () => state.pending.shift() ?? null,
        exchange_code: () => {
            if (config.exchangeFails) return { success: false, user: null, error: 'Code exchange failed: invalid_grant' };
            state.authenticated = true;
            return { success: true, user: USER, error: null };
        },
        signout: () => {
            state.authenticated = false;
            return null;
        },
        clear_session: () => {
            state.authenticated = false;
            return null;
        },
        get_drive_folder: () => state.driveFolder,
        set_drive_folder: ({ path }) => {
            if ((config.nonEmptyFolders ?? []).includes(path)) throw `Target folder is not empty: ${path}`;
            state.driveFolder = path;
            state.driveConfigured = true;
            return null;
        },
        initialize_drive: () => state.driveFolder,
        'plugin:dialog|open': () => config.dialogAnswer ?? null,
        get_print_folder: () => '/home/user/Print to Vantel',
        get_print_enabled: () => !!config.printEnabled,
        start_print_watcher: () => null,
        print_fetch_contacts: () => [],
        scanner_list_devices: () => [],
        scanner_get_settings: () => ({ dpi: 300, colorMode: 'color', paperSize: 'letter' }),
        scanner_fetch_contacts: () => [],
        get_sync_status: () => ({ status: 'idle', last_synced_at: null, pending_changes: 0, errors: [] }),
        trigger_sync: () => {
            throw 'Already syncing';
        },
        get_recent_activity: () => ({ items: [] }),
        get_all_locks: () => [],
        get_file_names: () => ({}),
        list_synced_files: () => [],
        get_pending_changes_detail: () => [],
        get_settings: () => ({
            drive_folder_path: state.driveFolder,
            sync_interval_seconds: 5,
            max_cache_size_mb: 5000,
            auto_start: true,
            conflict_resolution: 'ask',
            download_on_open: true,
            print_folder_path: '/home/user/Print to Vantel',
            print_enabled: !!config.printEnabled,
            print_delete_after_upload: false,
        }),
        scanner_get_settings: () => ({ dpi: 300, colorMode: 'color', paperSize: 'letter' }),
        is_on_demand_supported: () => false,
    };

    // Per-test answers: `answers[command]` is answered as given, `failures[command]` rejects
    // with that text, a command in `holds` waits until `__mockRelease(command)`, and
    // `delays[command]` answers that many milliseconds late (a slow back-end).
    state.answers = config.answers ?? {};
    state.delays = config.delays ?? {};
    state.failures = config.failures ?? {};
    state.holds = config.holds ?? [];
    const held = {};
    window.__mockRelease = (command) => {
        for (const release of held[command] ?? []) release();
        held[command] = [];
    };

    // Further mocks (one per feature) add their commands here before the page runs.
    state.handlers = handlers;

    window.__VANTEL__ = {
        async invoke(command, args = {}) {
            state.calls.push({ command, args });
            if (state.holds.includes(command)) await new Promise((release) => (held[command] ??= []).push(release));
            if (state.delays[command]) await new Promise((done) => setTimeout(done, state.delays[command]));
            if (command in state.failures) throw state.failures[command];
            if (command in state.answers) return structuredClone(state.answers[command]);
            const handler = handlers[command];
            return handler ? handler(args) : null;
        },
        async listen(event, handler) {
            (state.listeners[event] ??= []).push(handler);
            return () => {
                state.listeners[event] = state.listeners[event].filter((h) => h !== handler);
            };
        },
    };
    window.__mockEmit = (event, payload) => {
        for (const handler of state.listeners[event] ?? []) handler({ event, id: 0, payload });
    };
}
