import { Center, Loader } from '@mantine/core';
import { lazy, Suspense, useEffect, useState, type ReactNode } from 'react';
import { Navigate, Route, Routes } from 'react-router-dom';
import { SignInScreen } from '../screens/SignInScreen';
import { useAppDispatch, useAppSelector } from '../store';
import { fetchPrintSettings, startPrintWatcher } from '../store/printSlice';
import { dismissConflict, resolveConflict } from '../store/syncSlice';
import { useGlobalListeners } from './globalListeners';
import { useScrollToTopOnRouteChange } from './useScrollToTopOnRouteChange';

// The signed-in screens and the two global dialogs load when first needed: the sign-in screen
// starts without their code. Once signed in, they are all fetched, so that moving between
// screens never waits.
const signedInScreens = {
    bulkUpload: () => import('../screens/bulkUpload/BulkUploadScreen'),
    conflictDialog: () => import('../screens/ConflictDialog'),
    dashboard: () => import('../screens/dashboard/DashboardScreen'),
    printDialog: () => import('../screens/print/PrintCaptureDialog'),
    scanner: () => import('../screens/scanner/ScannerScreen'),
    settings: () => import('../screens/settings/SettingsScreen'),
    setup: () => import('../screens/SetupScreen'),
};
const BulkUploadScreen = lazy(() => signedInScreens.bulkUpload().then((m) => ({ default: m.BulkUploadScreen })));
const ConflictDialog = lazy(() => signedInScreens.conflictDialog().then((m) => ({ default: m.ConflictDialog })));
const DashboardScreen = lazy(() => signedInScreens.dashboard().then((m) => ({ default: m.DashboardScreen })));
const PrintCaptureDialog = lazy(() => signedInScreens.printDialog().then((m) => ({ default: m.PrintCaptureDialog })));
const ScannerScreen = lazy(() => signedInScreens.scanner().then((m) => ({ default: m.ScannerScreen })));
const SettingsScreen = lazy(() => signedInScreens.settings().then((m) => ({ default: m.SettingsScreen })));
const SetupScreen = lazy(() => signedInScreens.setup().then((m) => ({ default: m.SetupScreen })));

/** True from the first time `condition` holds: a dialog stays mounted once shown, so it can close. */
function useHeldOnceTrue(condition: boolean): boolean {
    const [held, setHeld] = useState(condition);
    if (condition && !held) setHeld(true);
    return held || condition;
}

function LoadingScreen() {
    return (
        <Center h="100vh" data-testid="app-loading">
            <Loader size="lg" />
        </Center>
    );
}

// Marks the document once the first screen past the loading indicator is on the page (the shell
// logs when it has been painted). Inside the screens' Suspense boundary, it runs only once the
// screen's own code has loaded.
function FirstScreenMark() {
    useEffect(() => {
        document.documentElement.setAttribute('data-first-screen', '');
    }, []);
    return null;
}

function SignedIn({ children }: { children: ReactNode }) {
    const isAuthenticated = useAppSelector((s) => s.auth.isAuthenticated);
    return isAuthenticated ? <>{children}</> : <Navigate to="/auth" replace />;
}

function DashboardRoute() {
    const requiresSetup = useAppSelector((s) => s.auth.requiresSetup);
    return requiresSetup ? <Navigate to="/setup" replace /> : <DashboardScreen />;
}

// Print capture may run while signed out, so its dialog is there whatever the sign-in state.
function PrintCaptureDialogHost() {
    const needed = useHeldOnceTrue(useAppSelector((s) => s.print.currentPdf !== null));
    if (!needed) return null;
    return (
        <Suspense fallback={null}>
            <PrintCaptureDialog />
        </Suspense>
    );
}

function ConflictDialogHost() {
    const dispatch = useAppDispatch();
    const active = useAppSelector((s) => s.sync.activeConflict);
    const needed = useHeldOnceTrue(active !== null);
    const conflict = active && {
        fileId: active.file_id,
        fileName: active.file_name,
        localModifiedAt: active.local_modified_at ?? null,
        localSize: active.local_size ?? null,
        remoteModifiedAt: active.remote_modified_at ?? null,
        remoteSize: active.remote_size ?? null,
        remoteModifiedBy: active.remote_modified_by ?? null,
    };
    if (!needed) return null;
    return (
        <Suspense fallback={null}>
            <ConflictDialog
                conflict={conflict}
                onClose={() => dispatch(dismissConflict())}
                onResolve={(fileId, resolution) => dispatch(resolveConflict({ fileId, resolution }))}
            />
        </Suspense>
    );
}

export function App() {
    const dispatch = useAppDispatch();
    const isLoading = useAppSelector((s) => s.auth.isLoading);
    const isAuthenticated = useAppSelector((s) => s.auth.isAuthenticated);

    useGlobalListeners(dispatch);
    useScrollToTopOnRouteChange();

    useEffect(() => {
        if (isAuthenticated) Object.values(signedInScreens).forEach((load) => void load());
    }, [isAuthenticated]);

    // Once signed in, print capture starts when the user has it switched on.
    useEffect(() => {
        if (!isAuthenticated) return;
        dispatch(fetchPrintSettings()).then((action) => {
            if (fetchPrintSettings.fulfilled.match(action) && action.payload.enabled) {
                dispatch(startPrintWatcher());
            }
        });
    }, [isAuthenticated, dispatch]);

    if (isLoading) return <LoadingScreen />;

    const signedInOnly = (screen: ReactNode) => <SignedIn>{screen}</SignedIn>;
    return (
        <>
            <PrintCaptureDialogHost />
            <ConflictDialogHost />
            <Suspense fallback={<LoadingScreen />}>
                <FirstScreenMark />
                <Routes>
                    <Route
                        path="/auth"
                        element={isAuthenticated ? <Navigate to="/dashboard" replace /> : <SignInScreen />}
                    />
                    <Route path="/setup" element={signedInOnly(<SetupScreen />)} />
                    <Route path="/dashboard" element={signedInOnly(<DashboardRoute />)} />
                    <Route path="/settings" element={signedInOnly(<SettingsScreen />)} />
                    <Route path="/bulk-upload" element={signedInOnly(<BulkUploadScreen />)} />
                    <Route path="/scanner" element={signedInOnly(<ScannerScreen />)} />
                    <Route
                        path="*"
                        element={<Navigate to={isAuthenticated ? '/dashboard' : '/auth'} replace />}
                    />
                </Routes>
            </Suspense>
        </>
    );
}
