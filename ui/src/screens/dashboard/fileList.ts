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

/** The files whose names contain the search text (any case), in reading order, first rows only. */
export function visibleFiles(files: FileInfo[], search: string): FileInfo[] {
    const wanted = search.toLowerCase();
    const matching = wanted ? files.filter((f) => f.name.toLowerCase().includes(wanted)) : files;
    return sortedByName(matching).slice(0, MAX_FILE_ROWS);
}
