import { useEffect, useRef } from 'react';

/**
 * Scrolls the element into view once, when it first appears: a control or result that comes
 * up below the fold of the window is brought to the user instead of waiting off-screen.
 * `block` is where it lands ("start": at the top; "nearest": just enough to be seen).
 */
export function useRevealOnMount<T extends HTMLElement>(block: ScrollLogicalPosition = 'nearest') {
    const ref = useRef<T>(null);
    useEffect(() => {
        ref.current?.scrollIntoView({ block, inline: 'nearest' });
    }, [block]);
    return ref;
}
