import { Alert, Button, Stack, Text, Title } from '@mantine/core';
import { IconAlertCircle, IconBrowser } from '@tabler/icons-react';
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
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

// The waiting view loads when sign-in starts (see SignInWaiting).
const loadWaitingView = () => import('./SignInWaiting');
const SignInWaiting = lazy(() => loadWaitingView().then((m) => ({ default: m.SignInWaiting })));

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
        // Fetched while the browser opens, so the waiting view is there when it is needed.
        loadWaitingView().catch(() => undefined);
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
            <Suspense fallback={<AuthBackground />}>
                <SignInWaiting
                    pasteOpen={pasteOpen}
                    pasted={pasted}
                    pasteError={pasteError}
                    onTogglePaste={() => setPasteOpen((open) => !open)}
                    onPastedChange={setPasted}
                    onCompletePaste={completePaste}
                    onCancel={cancel}
                />
            </Suspense>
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
