import { describe, expect, it } from 'vitest';
import { shownStatus } from '../../src/store/shownStatus';
import type { SyncStatus } from '../../src/store/syncSlice';

describe('shownStatus', () => {
    it.each<[SyncStatus, number, number, string]>([
        // engine status, pending, refused, shown
        ['idle', 0, 0, 'idle'],
        ['idle', 132, 0, 'pending'],
        ['idle', 0, 1, 'error'],
        ['idle', 132, 50, 'error'],
        ['syncing', 5, 0, 'syncing'],
        ['syncing', 5, 2, 'error'],
        ['offline', 5, 0, 'offline'],
        ['offline', 5, 1, 'error'],
        ['error', 0, 0, 'error'],
    ])('%s with %i waiting and %i refused shows %s', (status, pendingChanges, refusedChanges, shown) => {
        expect(shownStatus({ status, pendingChanges, refusedChanges })).toBe(shown);
    });
});
