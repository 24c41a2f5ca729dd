import type { FileInfo } from '../../store/types';

/** The table shows at most this many rows of the filtered list. */
export const MAX_FILE_ROWS = 50;
/** The search field appears once more files than this are listed. */
export const SEARCH_FROM = 10;

/**
 * Names in reading order: capitals among lower case, accents beside their letter, 2 before 10.
 * The locale is named: the runtime's default follows the system's, and under a C/POSIX locale
 * that one puts every capital before every lower-case letter.
 */
const readingOrder = new Intl.Collator('en', { sensitivity: 'base', numeric: true });

/** The files sorted as people read them (names equal but for case keep the store's order). */
export function sortedByName(files: FileInfo[]): FileInfo[] {
    return [...files].sort((a, b) => readingOrder.compare(a.name, b.name));
}

/**
 * The first rows of the sorted files whose names contain the search text (any case). It reads
 * only as far as the rows it shows: the order comes from `sortedByName`, done once per list.
 */
export function visibleFiles(sorted: FileInfo[], search: string): FileInfo[] {
    const wanted = search.toLowerCase();
    if (!wanted) return sorted.slice(0, MAX_FILE_ROWS);
    const shown: FileInfo[] = [];
    for (const file of sorted) {
        if (shown.length === MAX_FILE_ROWS) break;
        if (file.name.toLowerCase().includes(wanted)) shown.push(file);
    }
    return shown;
}

/** Whether two answers list the same files with the same fields, in the same order. */
export function sameFiles(a: FileInfo[], b: FileInfo[]): boolean {
    if (a === b) return true;
    if (a.length !== b.length) return false;
    return a.every((file, i) => sameFields(file, b[i]));
}

function sameFields(a: FileInfo, b: FileInfo): boolean {
    const keys = Object.keys(a) as (keyof FileInfo)[];
    return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}
