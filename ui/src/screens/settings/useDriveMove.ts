import { notifications } from '@mantine/notifications';
import { useEffect, useRef, useState } from 'react';
import { chooseFolder } from '../../app/chooseFolder';
import { listen, messageDialog, type Unlisten } from '../../bridge/bridge';
import { useAppDispatch } from '../../store';
import { fetchSettings, setDriveFolder } from '../../store/settingsSlice';
import { failureText } from '../../store/thunk';

export type DriveMoveState = { kind: 'idle' } | { kind: 'moving'; target: string } | { kind: 'error'; message: string };

export const DRIVE_MOVE_TITLE = 'Change Vantel Drive folder?';
export const DRIVE_MOVE_QUESTION =
    'Changing the Vantel Drive folder will move all your synced files to the new location. The folder will briefly re-sync afterward.\n\nContinue?';

/** The text of a failed move; an empty one gets a general text. */
export function driveMoveFailure(text: unknown): string {
    return (typeof text === 'string' && text) || 'Drive folder move failed.';
}

/**
 * Moving the Drive folder: choose, confirm, then follow the back-end's move events while the
 * screen is shown. A refusal before the move starts (no events) shows its text as well.
 */
export function useDriveMove(currentPath: string) {
    const dispatch = useAppDispatch();
    const [state, setState] = useState<DriveMoveState>({ kind: 'idle' });
    const moving = useRef(false);
    moving.current = state.kind === 'moving';

    useEffect(() => {
        let active = true;
        const unlisteners: Unlisten[] = [];
        const handlers: Array<[string, (payload: unknown) => void]> = [
            ['drive_move_started', (target) => setState({ kind: 'moving', target: String(target ?? '') })],
            [
                'drive_move_completed',
                (path) => {
                    setState({ kind: 'idle' });
                    notifications.show({
                        color: 'green',
                        title: 'Drive folder moved',
                        message: `Files successfully relocated to ${String(path ?? '')}.`,
                    });
                    dispatch(fetchSettings());
                },
            ],
            [
                'drive_move_failed',
                (text) => {
                    const message = driveMoveFailure(text);
                    setState({ kind: 'error', message });
                    notifications.show({ color: 'red', title: 'Drive folder move failed', message });
                },
            ],
        ];
        for (const [event, handler] of handlers) {
            listen(event, handler)
                .then((unlisten) => (active ? unlisteners.push(unlisten) : unlisten()))
                .catch(() => undefined);
        }
        return () => {
            active = false;
            unlisteners.forEach((unlisten) => unlisten());
        };
    }, [dispatch]);

    const change = async () => {
        if (moving.current) return;
        let chosen: string | null;
        try {
            chosen = await chooseFolder('Select Vantel Drive Location', currentPath);
            if (!chosen) return;
            const agreed = await messageDialog(DRIVE_MOVE_QUESTION, { title: DRIVE_MOVE_TITLE, kind: 'warning', buttons: 'YesNo' });
            if (!agreed) return;
        } catch {
            return;
        }
        const outcome = await dispatch(setDriveFolder(chosen));
        if (setDriveFolder.rejected.match(outcome)) {
            setState({ kind: 'error', message: driveMoveFailure(failureText(outcome)) });
        }
    };

    return { state, change, clearError: () => setState({ kind: 'idle' }) };
}
