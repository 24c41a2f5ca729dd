export type EnvironmentName = 'local' | 'development' | 'preproduction' | 'production';

export interface Environment {
    WEB_APP_URL: string;
    API_URL: string;
    DESKTOP_UPDATES_URL: string;
}

export const ENVIRONMENTS: Record<EnvironmentName, Environment> = {
    // The stand-in service on this machine.
    local: {
        WEB_APP_URL: 'http://localhost:5173',
        API_URL: 'http://localhost:8080/v2',
        DESKTOP_UPDATES_URL: 'http://localhost:3000',
    },
    development: {
        WEB_APP_URL: 'https://app.dev.vantel.com',
        API_URL: 'https://api.dev.vantel.com/v2',
        DESKTOP_UPDATES_URL: 'https://desktop.dev.vantel.com',
    },
    preproduction: {
        WEB_APP_URL: 'https://app.preprod.vantel.com',
        API_URL: 'https://api.preprod.vantel.com/v2',
        DESKTOP_UPDATES_URL: 'https://desktop.preprod.vantel.com',
    },
    production: {
        WEB_APP_URL: 'https://app.vantel.com',
        API_URL: 'https://api.vantel.com/v2',
        DESKTOP_UPDATES_URL: 'https://desktop.vantel.com',
    },
};

declare const __VANTEL_ENV__: EnvironmentName | undefined;

/** Chosen when the front-end is built (see vite.config.ts). */
export const ACTIVE_ENVIRONMENT: EnvironmentName =
    typeof __VANTEL_ENV__ !== 'undefined' ? __VANTEL_ENV__ : 'production';

export const environment: Environment = ENVIRONMENTS[ACTIVE_ENVIRONMENT];
