export interface AuthUserInfo {
    id: string;
    email: string;
    name: string;
    account_id: string;
    account_name: string;
}

export interface LockInfo {
    file_id: string;
    is_locked: boolean;
    locked_by: string | null;
    locked_by_name: string | null;
    locked_at: string | null;
    expires_at: string | null;
    client_id: string | null;
}

export interface PendingConflict {
    file_id: string;
    file_name: string;
    local_modified_at?: string | null;
    local_size?: number | null;
    remote_modified_at?: string | null;
    remote_size?: number | null;
    remote_modified_by?: string | null;
}

export interface ActivityItem {
    id: number | string;
    action: string;
    file_name: string;
    file_path: string;
    timestamp: string;
    origin: string;
    /** "file" or "folder"; missing from older back-ends, read as a file. */
    entity_type?: string;
}

export interface PendingChangeDetail {
    id: number | string;
    operation: string;
    entity_type: string;
    file_name: string;
    created_at: string;
}

export interface DetectedPdf {
    name: string;
    path: string;
    detectedAt: string;
    size: number;
}

/** The back-end's settings record. */
export interface Settings {
    drive_folder_path: string;
    sync_interval_seconds: number;
    max_cache_size_mb: number;
    auto_start: boolean;
    conflict_resolution: string;
    download_on_open: boolean;
    print_folder_path: string;
    print_enabled: boolean;
    print_delete_after_upload: boolean;
}

/** One file of the sync state as `list_synced_files` and `pin_file` answer it. */
export interface FileInfo {
    id: string;
    name: string;
    local_path: string;
    size: number | null;
    mime_type: string;
    visibility: string;
    is_downloaded: boolean;
    is_pinned: boolean;
    sync_status: string;
    remote_updated_at: string | null;
    local_updated_at: string | null;
}
