import { Alert, Button, Card, Group, Stack, Stepper, Text, TextInput, ThemeIcon, Title } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { IconAlertCircle, IconCheck, IconFolder } from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { errorText, invoke, openDialog } from '../bridge/bridge';
import { Logo } from '../components/Logo';
import { useAppDispatch, useAppSelector } from '../store';
import { setRequiresSetup } from '../store/authSlice';
import { getDriveFolder, setDriveFolder } from '../store/settingsSlice';
import { BRAND_GRADIENT } from '../theme';
import { AuthBackground } from './AuthBackground';

export function SetupScreen() {
    const dispatch = useAppDispatch();
    const navigate = useNavigate();
    const storedPath = useAppSelector((s) => s.settings.driveFolderPath);
    const settingsError = useAppSelector((s) => s.settings.error);

    const [step, setStep] = useState(0);
    const [folderPath, setFolderPath] = useState('');
    const [busy, setBusy] = useState(false);
    const busyRef = useRef(false);

    useEffect(() => {
        dispatch(getDriveFolder());
    }, [dispatch]);

    useEffect(() => {
        if (storedPath) setFolderPath(storedPath);
    }, [storedPath]);

    const browse = async () => {
        try {
            const chosen = await openDialog({
                directory: true,
                multiple: false,
                title: 'Select Vantel Drive Location',
            });
            if (chosen) setFolderPath(chosen);
        } catch {
            // A failed dialog changes nothing.
        }
    };

    const saveAndBuild = async () => {
        if (step !== 0 || !folderPath || busyRef.current) return;
        busyRef.current = true;
        setBusy(true);
        try {
            await dispatch(setDriveFolder(folderPath)).unwrap();
            await invoke<string>('initialize_drive');
            setStep(1);
        } catch (error) {
            notifications.show({ color: 'red', title: 'Setup error', message: errorText(error) });
        } finally {
            busyRef.current = false;
            setBusy(false);
        }
    };

    const startSyncing = () => {
        dispatch(setRequiresSetup(false));
        navigate('/dashboard');
    };

    return (
        <AuthBackground>
            <Card w={500} radius="md" p="xl" withBorder shadow="md" data-testid="setup-screen">
                <Stack gap="lg">
                    <Stack align="center" gap={6}>
                        <ThemeIcon size={60} radius="xl" variant="gradient" gradient={BRAND_GRADIENT}>
                            <Logo size={32} />
                        </ThemeIcon>
                        <Title order={2}>Welcome to Vantel Desktop</Title>
                        <Text c="dimmed" size="sm">
                            Let's set up your sync folder
                        </Text>
                    </Stack>

                    {settingsError && (
                        <Alert color="red" title="Setup error" icon={<IconAlertCircle size={18} />}>
                            {settingsError}
                        </Alert>
                    )}

                    <Stepper active={step} allowNextStepsSelect={false} size="sm">
                        <Stepper.Step label="Choose Location" description="Select sync folder" allowStepSelect={false}>
                            <Stack gap="sm" mt="md">
                                <Text size="sm">
                                    Choose where you want to store your Vantel files. The folder you choose becomes your
                                    Vantel Drive folder; it must be empty or not exist yet.
                                </Text>
                                <Group gap="xs" wrap="nowrap">
                                    <TextInput
                                        readOnly
                                        style={{ flex: 1 }}
                                        leftSection={<IconFolder size={16} />}
                                        placeholder="Select a folder..."
                                        value={folderPath}
                                        aria-label="Drive folder"
                                    />
                                    <Button variant="outline" onClick={browse}>
                                        Browse
                                    </Button>
                                </Group>
                            </Stack>
                        </Stepper.Step>
                        <Stepper.Step label="Ready" description="Start syncing" allowStepSelect={false}>
                            <Stack align="center" gap="sm" mt="md">
                                <ThemeIcon size={64} radius="xl" color="green" variant="light">
                                    <IconCheck size={36} />
                                </ThemeIcon>
                                <Text ta="center">
                                    Your Vantel Drive is ready! Click "Start Syncing" to begin downloading your files.
                                </Text>
                                <Text size="sm" c="dimmed">
                                    Location: {folderPath}
                                </Text>
                            </Stack>
                        </Stepper.Step>
                    </Stepper>

                    <Group justify="flex-end">
                        {step === 0 ? (
                            <Button onClick={saveAndBuild} loading={busy} disabled={!folderPath}>
                                Continue
                            </Button>
                        ) : (
                            <Button onClick={startSyncing}>Start Syncing</Button>
                        )}
                    </Group>
                </Stack>
            </Card>
        </AuthBackground>
    );
}
