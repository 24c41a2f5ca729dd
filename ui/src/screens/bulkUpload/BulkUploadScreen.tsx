import { Stack, Stepper } from '@mantine/core';
import { IconUpload } from '@tabler/icons-react';
import { useEffect } from 'react';
import { listen } from '../../bridge/bridge';
import { ErrorBanner } from '../../components/ErrorBanner';
import { FeatureScreenLayout } from '../../components/FeatureScreenLayout';
import type { BulkUploadProgress } from '../../intake/records';
import { useAppDispatch, useAppSelector } from '../../store';
import { clearError, resetBulkUpload, updateProgress, type BulkUploadState } from '../../store/bulkUploadSlice';
import { CompleteStep } from './CompleteStep';
import { ReviewStep } from './ReviewStep';
import { SelectStep } from './SelectStep';
import { UploadingStep } from './UploadingStep';

const ACTIVE_STEP: Record<BulkUploadState['step'], number> = { select: 0, review: 1, uploading: 2, complete: 4 };

/** Follows the upload's progress events while the screen is shown; leaving resets the wizard. */
function useProgressEvents() {
    const dispatch = useAppDispatch();
    useEffect(() => {
        let active = true;
        let unlisten: (() => void) | undefined;
        listen<BulkUploadProgress>('bulk_upload_progress', (progress) => dispatch(updateProgress(progress)))
            .then((stop) => {
                if (active) unlisten = stop;
                else stop();
            })
            .catch((error) => console.error('Could not listen to bulk_upload_progress:', error));
        return () => {
            active = false;
            unlisten?.();
            dispatch(resetBulkUpload());
        };
    }, [dispatch]);
}

export function BulkUploadScreen() {
    const dispatch = useAppDispatch();
    const step = useAppSelector((s) => s.bulkUpload.step);
    const plan = useAppSelector((s) => s.bulkUpload.plan);
    const error = useAppSelector((s) => s.bulkUpload.error);
    useProgressEvents();

    return (
        <FeatureScreenLayout icon={<IconUpload size={20} />} title="Bulk Upload" testId="screen-bulk-upload">
            <Stack gap="md">
                <Stepper active={ACTIVE_STEP[step]} size="sm" allowNextStepsSelect={false}>
                    <Stepper.Step label="Select Folder" />
                    <Stepper.Step label="Review Matches" />
                    <Stepper.Step label="Upload" />
                    <Stepper.Step label="Complete" />
                </Stepper>
                {error && (
                    <ErrorBanner text={error} onClose={() => dispatch(clearError())} testId="bulk-error" />
                )}
                {step === 'select' && <SelectStep />}
                {step === 'review' && plan && <ReviewStep plan={plan} />}
                {step === 'uploading' && <UploadingStep />}
                {step === 'complete' && <CompleteStep />}
            </Stack>
        </FeatureScreenLayout>
    );
}
