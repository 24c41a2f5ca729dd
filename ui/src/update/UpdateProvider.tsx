import { createContext, useContext, type ReactNode } from 'react';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'uptodate' | 'error';

export interface UpdateContextValue {
    status: UpdateStatus;
    currentVersion: string;
    newVersion: string | null;
    error: string | null;
    checkNow: (silent?: boolean) => void;
    openPrompt: () => void;
}

const IDLE: UpdateContextValue = {
    status: 'idle',
    currentVersion: '',
    newVersion: null,
    error: null,
    checkNow: () => undefined,
    openPrompt: () => undefined,
};

const UpdateContext = createContext<UpdateContextValue | null>(null);

/** Home of the update check and install; for now it only offers the idle state. */
export function UpdateProvider({ children }: { children: ReactNode }) {
    return <UpdateContext.Provider value={IDLE}>{children}</UpdateContext.Provider>;
}

export function useUpdate(): UpdateContextValue {
    const value = useContext(UpdateContext);
    if (!value) throw new Error('useUpdate must be used within <UpdateProvider>');
    return value;
}
