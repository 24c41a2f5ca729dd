import { createAsyncThunk, type SerializedError } from '@reduxjs/toolkit';
import { errorText } from '../bridge/bridge';

export const createAppThunk = createAsyncThunk.withTypes<{ rejectValue: string }>();

type ThunkApi = { dispatch: (action: unknown) => unknown; getState: () => unknown };

/**
 * An asynchronous action that runs back-end commands; any failure becomes the action's
 * failure payload as a text.
 */
export function commandThunk<Returned, Arg = void>(
    type: string,
    run: (arg: Arg, api: ThunkApi) => Promise<Returned>,
) {
    return createAppThunk<Returned, Arg>(type, async (arg, { dispatch, getState, rejectWithValue }) => {
        try {
            return await run(arg, { dispatch: dispatch as ThunkApi['dispatch'], getState });
        } catch (error) {
            return rejectWithValue(errorText(error));
        }
    });
}

/** The failure text of a rejected action (empty when there is none). */
export function failureText(action: { payload?: string; error: SerializedError }): string {
    return action.payload ?? action.error.message ?? '';
}
