/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const ENVIRONMENTS = ['local', 'development', 'preproduction', 'production'];

// The service environment is fixed at build time: production unless VANTEL_ENV names another
// one (`npm run build:local` builds against the stand-in service on this machine).
function activeEnvironment(): string {
    const requested = process.env.VANTEL_ENV || 'production';
    if (!ENVIRONMENTS.includes(requested)) {
        throw new Error(`Unknown VANTEL_ENV "${requested}" (expected one of ${ENVIRONMENTS.join(', ')})`);
    }
    return requested;
}

export default defineConfig(() => ({
    plugins: [react()],
    base: '/',
    define: {
        __VANTEL_ENV__: JSON.stringify(activeEnvironment()),
    },
    build: {
        outDir: 'dist',
        emptyOutDir: true,
        modulePreload: { polyfill: false },
        chunkSizeWarningLimit: 1000,
        // One script and one stylesheet; the font file is the only other asset.
        cssCodeSplit: false,
        assetsInlineLimit: 0,
    },
    server: { port: 1420, strictPort: true },
    test: {
        environment: 'jsdom',
        include: ['tests/unit/**/*.test.{ts,tsx}'],
        setupFiles: ['tests/unit/setup.ts'],
        // Room for the waits of tests/unit/setup.ts on a machine busy with the C++ builds.
        testTimeout: 15000,
    },
}));
