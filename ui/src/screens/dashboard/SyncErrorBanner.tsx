import { Alert, Text } from '@mantine/core';
import { IconAlertTriangle, IconCloudOff } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { useAppSelector } from '../../store';

/** What offline means for the user's work: nothing is lost, it waits. */
export const OFFLINE_BODY = 'Your changes are kept on this computer and sent to Vantel when the service is back.';

/**
 * The failure of the last manual sync, or else the error the status reports (a Drive folder that
 * is not found), while the status is "error" or "offline".
 */
export function SyncErrorBanner() {
    const status = useAppSelector((s) => s.sync.status);
    const lastError = useAppSelector(
        (s) => s.sync.lastError ?? s.sync.errors[0]?.errorMessage ?? null,
    );
    const [hiddenText, setHiddenText] = useState<string | null>(null);

    // Closing hides this failure only; the next one shows again.
    useEffect(() => {
        if (lastError !== hiddenText) setHiddenText(null);
    }, [lastError]);

    if (!lastError || (status !== 'error' && status !== 'offline') || hiddenText === lastError) return null;
    const offline = status === 'offline';
    return (
        <Alert
            variant="light"
            color={offline ? 'yellow' : 'red'}
            title={offline ? 'Offline' : 'Sync Error'}
            icon={offline ? <IconCloudOff size={18} /> : <IconAlertTriangle size={18} />}
            withCloseButton
            closeButtonLabel="Close"
            onClose={() => setHiddenText(lastError)}
            data-testid="sync-error-banner"
        >
            {offline ? (
                <>
                    {OFFLINE_BODY}
                    {lastError.trim() !== 'Offline' && (
                        <Text size="xs" c="dimmed" mt={4}>
                            {lastError}
                        </Text>
                    )}
                </>
            ) : (
                lastError
            )}
        </Alert>
    );
}
