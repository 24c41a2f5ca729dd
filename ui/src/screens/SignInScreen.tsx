import { Alert, Button, Collapse, Loader, Stack, Text, TextInput, Title } from '@mantine/core';
import { IconAlertCircle, IconBrowser, IconClipboard } from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import { invoke, errorText, openUrl } from '../bridge/bridge';
import {
    claimCallback,
    clearPkce,
    parseCallbackText,
    readPkce,
    signInPageUrl,
    storePkce,
    type CallbackPair,
} from '../app/pkce';
import { environment } from '../config/environments';
import { useAppDispatch, useAppSelector } from '../store';
import {
    clearError,
    handleAuthCallback,
    setAccessRevokedMessage,
    setSessionExpiredMessage,
} from '../store/authSlice';
import { BRAND_GRADIENT } from '../theme';
import { AuthBackground } from './AuthBackground';

const POLL_INTERVAL_MS = 1000;

interface StartAuthAnswer {
    code_verifier: string;
    code_challenge: string;
    state: string;
}

export function SignInScreen() {
    const dispatch = useAppDispatch();
    const accessRevokedMessage = useAppSelector((s) => s.auth.accessRevokedMessage);
    const sessionExpiredMessage = useAppSelector((s) => s.auth.sessionExpiredMessage);
    const exchangeError = useAppSelector((s) => s.auth.error);

    const [waiting, setWaiting] = useState(false);
    const [signInError, setSignInError] = useState<string | null>(null);
    const [pasteOpen, setPasteOpen] = useState(false);
    const [pasted, setPasted] = useState('');
    const [pasteError, setPasteError] = useState<string | null>(null);
    const waitingRef = useRef(false);

    const setWaitingBoth = (value: boolean) => {
        waitingRef.current = value;
        setWaiting(value);
    };

    const exchange = (pair: CallbackPair, codeVerifier: string) =>
        dispatch(handleAuthCallback({ code: pair.code, codeVerifier, state: pair.state }));

    const startSignIn = async () => {
        setSignInError(null);
        dispatch(clearError());
        try {
            const auth = await invoke<StartAuthAnswer>('start_auth');
            storePkce(auth.code_verifier, auth.state);
            await openUrl(signInPageUrl(environment.WEB_APP_URL, auth.code_challenge, auth.state));
            setWaitingBoth(true);
        } catch (error) {
            setSignInError(errorText(error));
            setWaitingBoth(false);
        }
    };

    // While waiting, ask the back-end every second whether a callback has arrived.
    useEffect(() => {
        if (!waiting) return;
        const onPair = (pair: CallbackPair | null) => {
            if (!pair || !waitingRef.current) return;
            const claim = claimCallback(pair);
            if (claim.kind === 'missing') {
                setSignInError('Missing PKCE data. Please try signing in again.');
                setWaitingBoth(false);
            } else if (claim.kind === 'claimed') {
                setWaitingBoth(false);
                exchange(pair, claim.codeVerifier);
            }
            // A pair of another attempt (left over from an earlier sign-in) is dropped and
            // waiting goes on for this attempt's callback.
        };
        const timer = setInterval(() => {
            invoke<CallbackPair | null>('check_pending_auth').then(onPair, () => undefined);
        }, POLL_INTERVAL_MS);
        return () => clearInterval(timer);
    }, [waiting]);

    const completePaste = () => {
        setPasteError(null);
        const pair = parseCallbackText(pasted);
        if (!pair) {
            setPasteError('Could not find code and state in that URL.');
            return;
        }
        if (!readPkce()) {
            setPasteError('PKCE session expired. Click Cancel and start sign-in again.');
            return;
        }
        const claim = claimCallback(pair);
        if (claim.kind !== 'claimed') {
            setPasteError('State mismatch. The URL may be from a different sign-in attempt.');
            return;
        }
        exchange(pair, claim.codeVerifier);
        setWaitingBoth(false);
        setPasteOpen(false);
        setPasted('');
    };

    const cancel = () => {
        setWaitingBoth(false);
        setSignInError(null);
        setPasteOpen(false);
        setPasted('');
        setPasteError(null);
        clearPkce();
    };

    const alertIcon = <IconAlertCircle size={18} />;

    if (waiting) {
        return (
            <AuthBackground>
                <Stack w={480} align="center" gap="md" data-testid="signin-waiting">
                    <Loader size="lg" color="white" />
                    <Title order={2} c="white">
                        Waiting for Authentication...
                    </Title>
                    <Text c="gray.5" ta="center" maw={400}>
                        Complete the sign-in process in your browser. This window will update automatically once
                        you're authenticated.
                    </Text>
                    <Button
                        variant="subtle"
                        color="gray"
                        size="xs"
                        leftSection={<IconClipboard size={14} />}
                        onClick={() => setPasteOpen((open) => !open)}
                    >
                        {pasteOpen ? 'Hide manual paste' : "Didn't open? Paste callback URL"}
                    </Button>
                    <Collapse in={pasteOpen} w="100%">
                        <Stack gap="xs">
                            <Text size="xs" c="gray.5" ta="center">
                                If the desktop app didn't open automatically, copy the callback URL from the browser
                                tab and paste it here.
                            </Text>
                            <TextInput
                                placeholder="vantel://auth/callback?code=...&state=..."
                                value={pasted}
                                onChange={(e) => setPasted(e.currentTarget.value)}
                                error={pasteError}
                                aria-label="Callback URL"
                            />
                            <Button
                                size="xs"
                                style={{ alignSelf: 'flex-end' }}
                                disabled={pasted.trim() === ''}
                                onClick={completePaste}
                            >
                                Complete sign-in
                            </Button>
                        </Stack>
                    </Collapse>
                    <Button variant="subtle" color="gray" onClick={cancel}>
                        Cancel
                    </Button>
                </Stack>
            </AuthBackground>
        );
    }

    const shownError = signInError ?? exchangeError;
    return (
        <AuthBackground>
            <Stack w={400} gap="md" data-testid="signin-start">
                <Stack gap={4} align="center">
                    <Title order={1} c="white">
                        Vantel Desktop
                    </Title>
                    <Text size="sm" c="gray.5">
                        Sign in to sync your files
                    </Text>
                </Stack>
                {accessRevokedMessage && (
                    <Alert
                        variant="filled"
                        color="orange"
                        title="Access Revoked"
                        icon={alertIcon}
                        withCloseButton
                        onClose={() => dispatch(setAccessRevokedMessage(null))}
                    >
                        {accessRevokedMessage}
                    </Alert>
                )}
                {sessionExpiredMessage && (
                    <Alert
                        variant="filled"
                        color="blue"
                        title="Session Expired"
                        icon={alertIcon}
                        withCloseButton
                        onClose={() => dispatch(setSessionExpiredMessage(null))}
                    >
                        {sessionExpiredMessage}
                    </Alert>
                )}
                {shownError && (
                    <Alert
                        variant="filled"
                        color="red"
                        title="Sign In Error"
                        icon={alertIcon}
                        withCloseButton
                        onClose={() => {
                            setSignInError(null);
                            dispatch(clearError());
                        }}
                    >
                        {shownError}
                    </Alert>
                )}
                <Button
                    size="lg"
                    fullWidth
                    variant="gradient"
                    gradient={BRAND_GRADIENT}
                    leftSection={<IconBrowser size={20} />}
                    onClick={startSignIn}
                >
                    Sign in with Browser
                </Button>
                <Text size="xs" c="gray.6" ta="center" maw={350} mx="auto">
                    You'll be redirected to your browser to securely sign in. Your credentials are never entered in
                    this app.
                </Text>
            </Stack>
        </AuthBackground>
    );
}
