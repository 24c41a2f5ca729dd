import { Box, Stack } from '@mantine/core';
import { useEffect } from 'react';
import { usePolling } from '../../app/usePolling';
import { useAppDispatch } from '../../store';
import { fetchSettings } from '../../store/settingsSlice';
import { fetchRecentActivity, fetchStatus, triggerSync } from '../../store/syncSlice';
import { ActiveLocksPanel } from './ActiveLocksPanel';
import { ChangeErrorsCard } from './ChangeErrorsCard';
import { DashboardHeader } from './DashboardHeader';
import { POLL_MS } from './polling';
import { RecentActivityCard } from './RecentActivityCard';
import { SignedInCard } from './SignedInCard';
import { StatusCards } from './StatusCards';
import { SyncedFilesPanel } from './SyncedFilesPanel';
import { SyncErrorBanner } from './SyncErrorBanner';

const ACTIVITY_ROWS = 10;

export function DashboardScreen() {
    const dispatch = useAppDispatch();

    const refresh = () => {
        dispatch(fetchStatus());
        dispatch(fetchRecentActivity(ACTIVITY_ROWS));
    };

    useEffect(() => {
        refresh();
        dispatch(fetchSettings());
    }, [dispatch]);
    usePolling(refresh, POLL_MS);

    const syncNow = async () => {
        await dispatch(triggerSync());
        refresh();
    };

    return (
        <Box h="100vh" style={{ display: 'flex', flexDirection: 'column' }} data-testid="screen-dashboard">
            <DashboardHeader onSyncNow={() => void syncNow()} />
            <Box p="md" style={{ flex: 1, overflowY: 'auto' }}>
                <Stack gap="md">
                    <StatusCards />
                    <SyncErrorBanner />
                    <ChangeErrorsCard />
                    <SignedInCard />
                    <ActiveLocksPanel />
                    <SyncedFilesPanel />
                    <RecentActivityCard />
                </Stack>
            </Box>
        </Box>
    );
}
