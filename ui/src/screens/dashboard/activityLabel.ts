import type { ActivityItem } from '../../store/types';
import { capitalize } from '../../format/words';

/** What the row's icon shows. */
export type ActivityIconKind = 'upload' | 'download' | 'delete' | 'folder' | 'file' | 'copy';

/** The name "keep both" gives the local version: "<stem> (conflict 20260301_100500)[ (2)]<ext>". */
const CONFLICT_COPY_NAME = / \(conflict \d{8}_\d{6}\)( \(\d+\))?(\.[^.]*)?$/;

/**
 * What happened, told by the row's action, where it came from and what it changed: a file the
 * service sent is "Added on Vantel", not "Uploaded"; a folder says so ("Folder created").
 */
export function activityLabel(item: ActivityItem): { text: string; icon: ActivityIconKind } {
    const remote = item.origin === 'remote';
    const folder = item.entity_type === 'folder';
    let word: string;
    let icon: ActivityIconKind;
    // A conflict copy went up as a new file, but what happened here is that the user's own
    // version was kept beside the service's.
    if (item.action === 'uploaded' && !remote && !folder && CONFLICT_COPY_NAME.test(item.file_name)) {
        return { text: 'Conflict copy kept', icon: 'copy' };
    }
    switch (item.action) {
        case 'uploaded':
            word = remote ? 'added' : folder ? 'created' : 'uploaded';
            icon = remote ? 'download' : folder ? 'folder' : 'upload';
            break;
        case 'downloaded':
            return { text: 'Downloaded', icon: 'download' };
        case 'deleted':
            word = 'deleted';
            icon = 'delete';
            break;
        default:
            word = item.action;
            icon = folder ? 'folder' : 'file';
    }
    const text = folder ? `Folder ${word}` : capitalize(word);
    return { text: remote ? `${text} on Vantel` : text, icon };
}
