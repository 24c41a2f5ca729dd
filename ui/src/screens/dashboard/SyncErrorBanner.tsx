import { Alert, Text } from '@mantine/core';
import { IconAlertTriangle, IconCloudOff } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { useAppSelector } from '../../store';

/** What offline means for the user's work: nothing is lost, it waits. */
export const OFFLINE_BODY = 'Your changes are kept on this computer and sent to Vantel when the service is back.';

/**
 * While the status is "offline": what happens to the user's changes, with the failure behind it
 * when one is known. While it is "error": the failure of the last manual sync, or else the error
 * the status reports (a Drive folder that is not found).
 */
export function SyncErrorBanner() {
    const status = useAppSelector((s) => s.sync.status);
    const lastError = useAppSelector(
        (s) => s.sync.lastError ?? s.sync.errors[0]?.errorMessage ?? null,
    );
    const offline = status === 'offline';
    // What the banner shows now; closing hides this one only, the next one shows again.
    const shown = offline ? `offline:${lastError ?? ''}` : lastError;
    const [hidden, setHidden] = useState<string | null>(null);

    useEffect(() => {
        if (shown !== hidden) setHidden(null);
    }, [shown]);

    if (status !== 'error' && !offline) return null;
    if (!shown || hidden === shown) return null;
    return (
        <Alert
            variant="light"
            color={offline ? 'yellow' : 'red'}
            title={offline ? 'Offline' : 'Sync Error'}
            icon={offline ? <IconCloudOff size={18} /> : <IconAlertTriangle size={18} />}
            withCloseButton
            closeButtonLabel="Close"
            onClose={() => setHidden(shown)}
            data-testid="sync-error-banner"
        >
            {offline ? (
                <>
                    {OFFLINE_BODY}
                    {lastError && lastError.trim() !== 'Offline' && (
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
