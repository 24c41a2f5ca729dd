import { afterEach } from 'vitest';

afterEach(() => {
    sessionStorage.clear();
    delete window.__VANTEL__;
});
