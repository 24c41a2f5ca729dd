import { Card, Text } from '@mantine/core';
import { useAppSelector } from '../../store';

export function SignedInCard() {
    const user = useAppSelector((s) => s.auth.user);
    if (!user) return null;
    return (
        <Card withBorder>
            <Text size="sm">
                Signed in as{' '}
                <Text span fw={500}>
                    {user.name}
                </Text>{' '}
                ({user.email})
            </Text>
            <Text size="sm" c="dimmed">
                Account: {user.account_name}
            </Text>
        </Card>
    );
}
