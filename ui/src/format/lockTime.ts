/** Time left on a lock, from its expiry: "", "Expired", "<1 min" or "{n} min". */
export function remainingLockTime(expiresAt: string | null | undefined, now: number = Date.now()): string {
    if (!expiresAt) return '';
    const left = new Date(expiresAt).getTime() - now;
    if (!(left > 0)) return 'Expired';
    const minutes = Math.floor(left / 60000);
    return minutes < 1 ? '<1 min' : `${minutes} min`;
}
