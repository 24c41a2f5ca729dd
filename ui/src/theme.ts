import { createTheme, type MantineColorsTuple } from '@mantine/core';

const brand: MantineColorsTuple = [
    '#e6f7f2',
    '#c8ebe0',
    '#a1ddcb',
    '#76cfb4',
    '#51c2a0',
    '#1fa37e',
    '#008d6b',
    '#007d5f',
    '#006b51',
    '#00543f',
];

export const theme = createTheme({
    primaryColor: 'brand',
    primaryShade: 6,
    colors: { brand },
    fontFamily: 'Lexend, sans-serif',
    headings: { fontFamily: 'Lexend, sans-serif' },
    defaultRadius: 'md',
});

export const BACKGROUND_GRADIENT = 'linear-gradient(135deg, #1e1f22 0%, #0d3b2e 100%)';
export const BRAND_GRADIENT = { from: '#006b52', to: '#008d6b', deg: 135 };
