/** A timestamp text as a local date and time in the runtime's locale; "Never" when there is none. */
export function localDateTime(timestamp: string | null | undefined): string {
    if (!timestamp) return 'Never';
    return new Date(timestamp).toLocaleString();
}
