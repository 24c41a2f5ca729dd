import { describe, expect, it } from 'vitest';
import { activityLabel } from '../../src/screens/dashboard/activityLabel';
import type { ActivityItem } from '../../src/store/types';

const item = (action: string, origin: string, entity_type?: string, file_name = 'x'): ActivityItem => ({
    id: '1',
    action,
    file_name,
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

    it.each([
        // name, action, origin, text
        ['Memo (conflict 20260301_100500).docx', 'uploaded', 'local', 'Conflict copy kept'],
        ['Memo (conflict 20260301_100500) (2).docx', 'uploaded', 'local', 'Conflict copy kept'],
        ['README (conflict 20260301_100500)', 'uploaded', 'local', 'Conflict copy kept'],
        ['Memo (conflict 20260301_100500).docx', 'uploaded', 'remote', 'Added on Vantel'],
        ['Memo (conflict notes).docx', 'uploaded', 'local', 'Uploaded'],
    ])('%s %s from %s reads %s', (name, action, origin, text) => {
        expect(activityLabel(item(action, origin, 'file', name)).text).toBe(text);
    });
});
