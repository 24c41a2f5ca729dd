import { Notifications } from '@mantine/notifications';

/** The notifications' container, loaded after the first screen (see main.tsx). */
export default function NotificationsHost() {
    return <Notifications position="top-right" autoClose={4000} limit={5} />;
}
