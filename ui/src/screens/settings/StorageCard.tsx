import { Alert, Loader } from '@mantine/core';
import { IconFolder } from '@tabler/icons-react';
import { FolderField } from '../../components/FolderField';
import { useAppSelector } from '../../store';
import { CacheSizeField } from './CacheSizeField';
import { SettingsCard } from './SettingsCard';
import { useDriveMove } from './useDriveMove';

export function StorageCard() {
    const driveFolderPath = useAppSelector((s) => s.settings.driveFolderPath);
    const move = useDriveMove(driveFolderPath);
    const moving = move.state.kind === 'moving';

    return (
        <SettingsCard title="Storage" icon={<IconFolder size={18} />}>
            <FolderField
                label="Drive Folder Location"
                value={driveFolderPath}
                hint="This is where your Vantel files will be stored locally."
                busy={moving}
                onChange={() => void move.change()}
            />
            {move.state.kind === 'moving' && (
                <Alert variant="light" color="blue" icon={<Loader size="xs" />} data-testid="drive-move-progress">
                    Moving your Vantel Drive to {move.state.target}. Please keep the app open until this finishes.
                </Alert>
            )}
            {move.state.kind === 'error' && (
                <Alert
                    variant="light"
                    color="red"
                    withCloseButton
                    closeButtonLabel="Close"
                    onClose={move.clearError}
                    data-testid="drive-move-error"
                >
                    {move.state.message}
                </Alert>
            )}
            <CacheSizeField />
        </SettingsCard>
    );
}
