import { Button, Collapse, Loader, Stack, Text, TextInput, Title } from '@mantine/core';
import { IconClipboard } from '@tabler/icons-react';
import { AuthBackground } from './AuthBackground';

export interface SignInWaitingProps {
    pasteOpen: boolean;
    pasted: string;
    pasteError: string | null;
    onTogglePaste: () => void;
    onPastedChange: (text: string) => void;
    onCompletePaste: () => void;
    onCancel: () => void;
}

/**
 * What the sign-in screen shows while the browser sign-in runs, with the manual paste of the
 * callback URL. Its own chunk: the sign-in screen's first paint needs none of the text input's
 * and the collapse's code.
 */
export function SignInWaiting({
    pasteOpen,
    pasted,
    pasteError,
    onTogglePaste,
    onPastedChange,
    onCompletePaste,
    onCancel,
}: SignInWaitingProps) {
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
                    onClick={onTogglePaste}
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
                            onChange={(e) => onPastedChange(e.currentTarget.value)}
                            error={pasteError}
                            aria-label="Callback URL"
                        />
                        <Button
                            size="xs"
                            style={{ alignSelf: 'flex-end' }}
                            disabled={pasted.trim() === ''}
                            onClick={onCompletePaste}
                        >
                            Complete sign-in
                        </Button>
                    </Stack>
                </Collapse>
                <Button variant="subtle" color="gray" onClick={onCancel}>
                    Cancel
                </Button>
            </Stack>
        </AuthBackground>
    );
}
