import { describe, expect, it } from 'vitest';
import { activityLabel } from '../../src/screens/dashboard/activityLabel';
import type { ActivityItem } from '../../src/store/types';

const item = (action: string, origin: string, entity_type?: string): ActivityItem => ({
    id: '1',
    action,
    file_name: 'x',
    file_path: 'x',
    timestamp: '',
    origin,
    entity_type,
});

describe('activityLabel', () => {
    it.each([
        ['uploaded', 'local', 'file', 'Uploaded', 'upload'],
        ['uploaded', 'local', 'folder', 'Folder created', 'folder'],
        ['uploaded', 'remote', 'file', 'Added on Vantel', 'download'],
        ['uploaded', 'remote', 'folder', 'Folder added on Vantel', 'download'],
        ['modified', 'local', 'file', 'Modified', 'file'],
        ['modified', 'remote', 'file', 'Modified on Vantel', 'file'],
        ['modified', 'remote', 'folder', 'Folder modified on Vantel', 'folder'],
        ['deleted', 'local', 'file', 'Deleted', 'delete'],
        ['deleted', 'remote', 'folder', 'Folder deleted on Vantel', 'delete'],
        ['downloaded', 'local', 'file', 'Downloaded', 'download'],
        ['uploaded', 'local', undefined, 'Uploaded', 'upload'],
    ])('%s from %s (%s) reads %s', (action, origin, type, text, icon) => {
        expect(activityLabel(item(action, origin, type))).toEqual({ text, icon });
    });
});
