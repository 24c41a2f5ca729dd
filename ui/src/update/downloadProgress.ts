import type { DownloadEvent } from '../bridge/bridge';

/** What the update dialog shows of a running download. */
export interface DownloadProgress {
    received: number;
    total: number;
    percent: number;
}

export const noProgress: DownloadProgress = { received: 0, total: 0, percent: 0 };

/** Folds one progress report into the running download's counts. */
export function applyDownloadEvent(progress: DownloadProgress, event: DownloadEvent): DownloadProgress {
    switch (event.event) {
        case 'Started':
            return { ...progress, total: event.data.contentLength ?? 0 };
        case 'Progress': {
            const received = progress.received + event.data.chunkLength;
            const percent = progress.total > 0 ? Math.round((received * 100) / progress.total) : progress.percent;
            return { ...progress, received, percent };
        }
        case 'Finished':
            return { ...progress, percent: 100 };
    }
}

const megabytes = (bytes: number) => (bytes / 1048576).toFixed(1);

/** The line under the progress bar. */
export function progressText({ received, total }: DownloadProgress): string {
    return total > 0 ? `Downloading… ${megabytes(received)} / ${megabytes(total)} MB` : 'Installing…';
}
