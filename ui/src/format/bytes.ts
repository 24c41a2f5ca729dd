const KB = 1024;
const MB = 1024 * 1024;

/**
 * A size in bytes as people read it: whole bytes below 1 KB, then one decimal in KB or MB
 * (powers of 1024). No size gives `missing`.
 */
export function formatBytes(size: number | null | undefined, missing = ''): string {
    if (size === null || size === undefined) return missing;
    if (size < KB) return `${size} B`;
    if (size < MB) return `${(size / KB).toFixed(1)} KB`;
    return `${(size / MB).toFixed(1)} MB`;
}
