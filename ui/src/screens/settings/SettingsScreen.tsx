import { Stack } from '@mantine/core';
import { IconSettings } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { invoke } from '../../bridge/bridge';
import { FeatureScreenLayout } from '../../components/FeatureScreenLayout';
import { useAppDispatch } from '../../store';
import { loadScanSettings } from '../../store/scannerSlice';
import { fetchSettings } from '../../store/settingsSlice';
import { AboutCard } from './AboutCard';
import { AppearanceCard } from './AppearanceCard';
import { ApplicationCard } from './ApplicationCard';
import { PrintCard } from './PrintCard';
import { ScannerDefaultsCard } from './ScannerDefaultsCard';
import { StorageCard } from './StorageCard';
import { SyncCard } from './SyncCard';

export function SettingsScreen() {
    const dispatch = useAppDispatch();
    const [onDemandSupported, setOnDemandSupported] = useState(true);

    useEffect(() => {
        dispatch(fetchSettings());
        dispatch(loadScanSettings());
        invoke<boolean>('is_on_demand_supported')
            .then((supported) => setOnDemandSupported(supported === true))
            .catch(() => setOnDemandSupported(true));
    }, [dispatch]);

    return (
        <FeatureScreenLayout icon={<IconSettings size={20} />} title="Settings" testId="screen-settings">
            <Stack maw={600} mx="auto" gap="md">
                <AppearanceCard />
                <StorageCard />
                <SyncCard onDemandSupported={onDemandSupported} />
                <ApplicationCard />
                <PrintCard />
                <ScannerDefaultsCard />
                <AboutCard />
            </Stack>
        </FeatureScreenLayout>
    );
}
