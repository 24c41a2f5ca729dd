import { Center, Loader } from '@mantine/core';
import { useEffect, type ReactNode } from 'react';
import { Navigate, Route, Routes } from 'react-router-dom';
import { BulkUploadScreen } from '../screens/bulkUpload/BulkUploadScreen';
import { ConflictDialog } from '../screens/ConflictDialog';
import { DashboardScreen } from '../screens/dashboard/DashboardScreen';
import { PrintCaptureDialog } from '../screens/print/PrintCaptureDialog';
import { ScannerScreen } from '../screens/scanner/ScannerScreen';
import { SettingsScreen } from '../screens/settings/SettingsScreen';
import { SetupScreen } from '../screens/SetupScreen';
import { SignInScreen } from '../screens/SignInScreen';
import { useAppDispatch, useAppSelector } from '../store';
import { fetchPrintSettings, startPrintWatcher } from '../store/printSlice';
import { dismissConflict, resolveConflict } from '../store/syncSlice';
import { useGlobalListeners } from './globalListeners';

function SignedIn({ children }: { children: ReactNode }) {
    const isAuthenticated = useAppSelector((s) => s.auth.isAuthenticated);
    return isAuthenticated ? <>{children}</> : <Navigate to="/auth" replace />;
}

function DashboardRoute() {
    const requiresSetup = useAppSelector((s) => s.auth.requiresSetup);
    return requiresSetup ? <Navigate to="/setup" replace /> : <DashboardScreen />;
}

function ConflictDialogHost() {
    const dispatch = useAppDispatch();
    const active = useAppSelector((s) => s.sync.activeConflict);
    const conflict = active && {
        fileId: active.file_id,
        fileName: active.file_name,
        localModifiedAt: active.local_modified_at ?? null,
        localSize: active.local_size ?? null,
        remoteModifiedAt: active.remote_modified_at ?? null,
        remoteSize: active.remote_size ?? null,
        remoteModifiedBy: active.remote_modified_by ?? null,
    };
    return (
        <ConflictDialog
            conflict={conflict}
            onClose={() => dispatch(dismissConflict())}
            onResolve={(resolution) =>
                active && dispatch(resolveConflict({ fileId: active.file_id, resolution }))
            }
        />
    );
}

export function App() {
    const dispatch = useAppDispatch();
    const isLoading = useAppSelector((s) => s.auth.isLoading);
    const isAuthenticated = useAppSelector((s) => s.auth.isAuthenticated);

    useGlobalListeners(dispatch);

    // The first screen past the loading indicator is on the page: the shell logs once it has
    // been painted.
    useEffect(() => {
        if (!isLoading) document.documentElement.setAttribute('data-first-screen', '');
    }, [isLoading]);

    // Once signed in, print capture starts when the user has it switched on.
    useEffect(() => {
        if (!isAuthenticated) return;
        dispatch(fetchPrintSettings()).then((action) => {
            if (fetchPrintSettings.fulfilled.match(action) && action.payload.enabled) {
                dispatch(startPrintWatcher());
            }
        });
    }, [isAuthenticated, dispatch]);

    if (isLoading) {
        return (
            <Center h="100vh" data-testid="app-loading">
                <Loader size="lg" />
            </Center>
        );
    }

    const signedInOnly = (screen: ReactNode) => <SignedIn>{screen}</SignedIn>;
    return (
        <>
            <PrintCaptureDialog />
            <ConflictDialogHost />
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
        </>
    );
}
