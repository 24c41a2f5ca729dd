import { Center } from '@mantine/core';
import type { ReactNode } from 'react';
import { BACKGROUND_GRADIENT } from '../theme';

/** The full-window gradient behind the sign-in and set-up screens. */
export function AuthBackground({ children }: { children?: ReactNode }) {
    return (
        <Center h="100vh" p="md" style={{ background: BACKGROUND_GRADIENT, overflowY: 'auto' }}>
            {children}
        </Center>
    );
}
