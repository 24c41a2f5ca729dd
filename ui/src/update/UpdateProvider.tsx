import type { ReactNode } from 'react';

/** Home of the update check and install; for now it only hosts the application. */
export function UpdateProvider({ children }: { children: ReactNode }) {
    return <>{children}</>;
}
