// File sizes as the intake screens show them, counted in powers of 1024.

const UNITS = ['B', 'KB', 'MB', 'GB'];

/** One decimal and the largest unit up to GB: 512 → "512.0 B", 1536 → "1.5 KB". */
export function formatSize(bytes: number): string {
    if (bytes === 0) return '0 B';
    let unit = 0;
    while (unit < UNITS.length - 1 && bytes >= 1024 ** (unit + 1)) unit += 1;
    return `${(bytes / 1024 ** unit).toFixed(1)} ${UNITS[unit]}`;
}

/** Whole bytes below 1 KB, else one decimal in KB or MB: 900 → "900 B", 3145728 → "3.0 MB". */
export function formatFileSize(bytes: number): string {
    if (bytes < 1024) return `${bytes} B`;
    if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
    return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
