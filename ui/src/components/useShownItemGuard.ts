import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from 'react';

/** How long the buttons stay disabled after another item has come on display. */
export const SETTLE_MS = 500;

/**
 * Guards the buttons of a dialog that shows one item of a queue at a time (`item`: its key or the
 * entry itself, compared by identity), so that a click can only act on the item the user saw: a
 * pointer click counts only when the item on display is still the one shown when the pointer went
 * down; the buttons are disabled while an action runs and for
 * a short moment after another item has come on display or an action has ended (the second click
 * of a double click then lands on a disabled button instead of on the next item).
 */
export function useShownItemGuard(item: unknown) {
    const [settling, setSettling] = useState(false);
    const [running, setRunning] = useState(false);
    const shown = useRef(item);
    const shownAtPointerDown = useRef<unknown>(undefined);
    const settlingNow = useRef(false);
    const runningNow = useRef(false);
    const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

    const settle = useCallback(() => {
        settlingNow.current = true;
        setSettling(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => {
            settlingNow.current = false;
            setSettling(false);
        }, SETTLE_MS);
    }, []);

    useLayoutEffect(() => {
        shown.current = item;
        shownAtPointerDown.current = undefined;
        settle();
    }, [item, settle]);

    useEffect(() => () => clearTimeout(timer.current), []);

    /** Props for a button that moves the dialog on; `action` may answer a promise (running). */
    const guard = useCallback(
        (action: () => unknown) => ({
            onPointerDown: () => {
                shownAtPointerDown.current = shown.current;
            },
            onClick: (event: MouseEvent) => {
                // A keyboard activation has no pointer; it acts on what is focused and shown.
                const fromPointer = event.detail !== 0;
                if (settlingNow.current || runningNow.current) return;
                if (fromPointer && shownAtPointerDown.current !== shown.current) return;
                shownAtPointerDown.current = undefined;
                const outcome = action();
                if (!(outcome instanceof Promise)) return;
                runningNow.current = true;
                setRunning(true);
                const done = () => {
                    runningNow.current = false;
                    setRunning(false);
                    settle();
                };
                outcome.then(done, done);
            },
        }),
        [settle],
    );

    return { disabled: settling || running, guard };
}
