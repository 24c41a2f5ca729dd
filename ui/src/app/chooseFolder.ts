import { openDialog } from '../bridge/bridge';

/** The native chooser for one folder, starting at `startAt`; null when cancelled. */
export function chooseFolder(title: string, startAt: string): Promise<string | null> {
    return openDialog({ directory: true, multiple: false, title, defaultPath: startAt });
}
