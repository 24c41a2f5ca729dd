// Records of document intake as the back-end's commands and events exchange them.
import type { Contact } from './contacts';

export interface ScannedFile {
    name: string;
    path: string;
    size: number;
    mimeType: string;
}

export interface ScannedFolder {
    folderName: string;
    path: string;
    files: ScannedFile[];
    subfolderCount: number;
    totalSize: number;
}

export interface ScanResult {
    folders: ScannedFolder[];
    rootFiles: ScannedFile[];
    totalFiles: number;
    totalSize: number;
}

export interface MatchResult {
    contactId: string;
    contactName: string;
    contactType: string;
    score: number;
    matchTier: string;
}

export interface FolderMatch {
    folderName: string;
    folderPath: string;
    matchResult: MatchResult | null;
}

export interface BulkUploadPlan {
    matches: FolderMatch[];
    rootFiles: ScannedFile[];
    contacts: Contact[];
}

export type Visibility = 'client_visible' | 'internal';

/** One reviewed folder of a bulk upload, as the screen keeps and sends it. */
export interface UploadAssignment {
    folderName: string;
    folderPath: string;
    contactId: string | null;
    contactType: string | null;
    skip: boolean;
    visibility: Visibility;
}

export interface UploadError {
    fileName: string;
    filePath: string;
    error: string;
}

export interface BulkUploadProgress {
    phase: string;
    currentFolder: string | null;
    currentFile: string | null;
    filesCompleted: number;
    filesTotal: number;
    bytesCompleted: number;
    bytesTotal: number;
    errors: UploadError[];
}

export interface BulkUploadResult {
    filesUploaded: number;
    filesFailed: number;
    foldersCreated: number;
    errors: UploadError[];
}

export interface ScannerDevice {
    id: string;
    name: string;
}

export type ColorMode = 'color' | 'grayscale' | 'bw';
export type PaperSize = 'letter' | 'a4' | 'legal';

export interface ScanSettings {
    dpi: number;
    colorMode: ColorMode;
    paperSize: PaperSize;
    /** Scan every page of the document feeder (this scan only; never saved as a default). */
    useFeeder?: boolean;
}

export interface ScanOutput {
    filePath: string;
    fileName: string;
    fileSize: number;
    pageCount: number;
    /** The mode the scanner used, present when it is not the one asked for. */
    usedColorMode?: ColorMode;
    /** Why a batch holds fewer pages than the feeder had (a later page failed). */
    stoppedBy?: string;
}

/** The upload request of the print and scanner commands; absent keys are left out. */
export interface IntakeUploadRequest {
    filePath: string;
    fileName: string;
    contactId?: string;
    contactType?: string;
}
