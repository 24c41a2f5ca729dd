import type { FileInfo } from '../../store/types';

/** The table shows at most this many rows of the filtered list. */
export const MAX_FILE_ROWS = 50;
/** The search field appears once more files than this are listed. */
export const SEARCH_FROM = 10;

/** The files whose names contain the search text (any case), first rows only. */
export function visibleFiles(files: FileInfo[], search: string): FileInfo[] {
    const wanted = search.toLowerCase();
    const matching = wanted ? files.filter((f) => f.name.toLowerCase().includes(wanted)) : files;
    return matching.slice(0, MAX_FILE_ROWS);
}
