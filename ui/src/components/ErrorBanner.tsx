import { Alert } from '@mantine/core';
import { IconAlertTriangle } from '@tabler/icons-react';

/** A red banner with a warning icon for the last failure; its close control calls `onClose`. */
export function ErrorBanner({
    text,
    title,
    onClose,
    testId,
}: {
    text: string;
    title?: string;
    onClose: () => void;
    testId?: string;
}) {
    return (
        <Alert
            color="red"
            title={title}
            icon={<IconAlertTriangle size={18} />}
            withCloseButton
            closeButtonLabel="Close"
            onClose={onClose}
            data-testid={testId}
        >
            {text}
        </Alert>
    );
}
