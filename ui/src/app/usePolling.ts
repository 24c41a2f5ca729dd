import { useEffect, useRef } from 'react';

/** Calls `callback` every `periodMs` while the calling component is shown. */
export function usePolling(callback: () => void, periodMs: number): void {
    const latest = useRef(callback);
    latest.current = callback;
    useEffect(() => {
        const timer = setInterval(() => latest.current(), periodMs);
        return () => clearInterval(timer);
    }, [periodMs]);
}
