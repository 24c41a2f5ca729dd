import { configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// The tests run beside the C++ builds: a dialog that mounts in a second on a busy machine is
// still a pass (findBy* waits up to this long, and stops as soon as the element is there).
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
    sessionStorage.clear();
    delete window.__VANTEL__;
});
