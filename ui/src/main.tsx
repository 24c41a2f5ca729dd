import './styles';
import './fonts.css';

import { MantineProvider } from '@mantine/core';
import { setNonce } from 'get-nonce';
import { lazy, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { Provider } from 'react-redux';
import { BrowserRouter } from 'react-router-dom';
import { App } from './app/App';
import { readStyleNonce } from './bridge/nonce';
import { createStore } from './store';
import { checkAuthState } from './store/authSlice';
import { theme } from './theme';
import { UpdateProvider } from './update/UpdateProvider';

// The notifications' container and its transitions are not needed for the first screen: they
// load beside it. A notification shown before they have come waits in the notifications' store.
const NotificationsHost = lazy(() => import('./app/NotificationsHost'));

const store = createStore();
// The stored sign-in is asked for before the first render: its answer is on the way while React
// starts, and the loading indicator stays until it has come.
store.dispatch(checkAuthState());
const styleNonce = readStyleNonce();
// Dialogs lock the page's scrolling with a style element of their own; it needs the nonce too.
if (styleNonce) setNonce(styleNonce);

createRoot(document.getElementById('root')!).render(
    <Provider store={store}>
        <MantineProvider theme={theme} defaultColorScheme="dark" getStyleNonce={styleNonce ? () => styleNonce : undefined}>
            <Suspense fallback={null}>
                <NotificationsHost />
            </Suspense>
            <UpdateProvider>
                <BrowserRouter>
                    <App />
                </BrowserRouter>
            </UpdateProvider>
        </MantineProvider>
    </Provider>,
);
