import { Stack } from '@mantine/core';
import { IconScan } from '@tabler/icons-react';
import { useEffect } from 'react';
import { BusyButton } from '../../components/BusyButton';
import { ErrorBanner } from '../../components/ErrorBanner';
import { FeatureScreenLayout } from '../../components/FeatureScreenLayout';
import { useAppDispatch, useAppSelector } from '../../store';
import {
    clearError,
    fetchScannerContacts,
    listDevices,
    loadScanSettings,
    scanDocument,
} from '../../store/scannerSlice';
import { ScanSettingsCard } from './ScanSettingsCard';
import { ScannedDocumentCard } from './ScannedDocumentCard';
import { ScannerCard } from './ScannerCard';
import { UploadSuccessCard } from './UploadSuccessCard';

export function ScannerScreen() {
    const dispatch = useAppDispatch();
    const { error, scanResult, uploadSuccess, isScanning, selectedDeviceId, scanSettings } = useAppSelector(
        (s) => s.scanner,
    );

    // Each showing looks for scanners, reloads the saved defaults and the contacts, all at once.
    useEffect(() => {
        dispatch(listDevices());
        dispatch(loadScanSettings());
        dispatch(fetchScannerContacts());
    }, [dispatch]);

    return (
        <FeatureScreenLayout icon={<IconScan size={20} />} title="Scan to Vantel" testId="screen-scanner">
            <Stack gap="md" maw={600} mx="auto">
                {error && (
                    <ErrorBanner
                        text={error}
                        title="Error"
                        onClose={() => dispatch(clearError())}
                        testId="scanner-error"
                    />
                )}
                <ScannerCard />
                <ScanSettingsCard />
                {!scanResult && !uploadSuccess && (
                    <BusyButton
                        size="lg"
                        fullWidth
                        icon={<IconScan size={20} />}
                        busy={isScanning}
                        disabled={!selectedDeviceId || isScanning}
                        onClick={() =>
                            selectedDeviceId &&
                            dispatch(scanDocument({ deviceId: selectedDeviceId, settings: scanSettings }))
                        }
                    >
                        {isScanning ? 'Scanning...' : 'Scan Document'}
                    </BusyButton>
                )}
                {scanResult && !uploadSuccess && <ScannedDocumentCard scanResult={scanResult} />}
                {uploadSuccess && <UploadSuccessCard />}
            </Stack>
        </FeatureScreenLayout>
    );
}
