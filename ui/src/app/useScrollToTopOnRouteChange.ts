import { useLayoutEffect } from 'react';
import { useLocation } from 'react-router-dom';

/**
 * Each screen opens at its top: the page's own scroll offset, left by the screen before (a
 * revealed control, a focused item), is reset when the route changes. It runs before the new
 * screen's effects, so a control that a screen brings into view on opening stays in view.
 */
export function useScrollToTopOnRouteChange() {
    const { pathname } = useLocation();
    useLayoutEffect(() => {
        window.scrollTo(0, 0);
        document.scrollingElement?.scrollTo(0, 0);
    }, [pathname]);
}
