import { messageDialog } from '../bridge/bridge';
import type { AppDispatch, RootState } from '../store';
import { signout } from '../store/authSlice';
import { fetchStatus } from '../store/syncSlice';

export const SIGN_OUT_TITLE = 'Sign out of Vantel Desktop?';

const KEPT = 'New and edited files are kept in a recovery folder on this device.';

/**
 * The sign-out question; it names the local changes that will not reach the service. Their
 * files are not lost: sign-out moves unsent files into the recovery folder before the wipe.
 */
export function signOutMessage(pendingChanges: number): string {
    const lines = ['Signing out removes your Vantel Drive folder and its files from this device.'];
    if (pendingChanges === 1) {
        lines.push(`1 local change has not been uploaded yet and will not reach the service. ${KEPT}`);
    } else if (pendingChanges > 1) {
        lines.push(
            `${pendingChanges} local changes have not been uploaded yet and will not reach the service. ${KEPT}`,
        );
    }
    lines.push('Sign out?');
    return lines.join('\n\n');
}

let asking = false;

/**
 * Signs out once the user agrees. Sign-out wipes the Drive folder, so the question counts the
 * queued changes from a fresh status request. One question at a time; a failed question signs
 * nothing out.
 */
export const confirmSignOut = () => async (dispatch: AppDispatch, getState: () => RootState) => {
    if (asking) return;
    asking = true;
    try {
        await dispatch(fetchStatus());
        const agreed = await messageDialog(signOutMessage(getState().sync.pendingChanges), {
            title: SIGN_OUT_TITLE,
            kind: 'warning',
            buttons: 'YesNo',
        });
        if (agreed) await dispatch(signout());
    } catch {
        // The question could not be asked: stay signed in.
    } finally {
        asking = false;
    }
};
