/** The cache limit as written: the field's number, "5000" when it is empty or 0. */
export function cacheSizeValue(value: number | string): string {
    const number = typeof value === 'number' ? value : Number(value);
    return value === '' || !Number.isFinite(number) || number === 0 ? '5000' : String(number);
}
