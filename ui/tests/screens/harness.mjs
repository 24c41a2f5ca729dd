// The screen-test harness: the built front-end in headless Chromium, served like the desktop
// shell serves it (content security policy with style nonces), against a scripted mock of the
// bridge. Each test file imports it once; its browser lives for that file.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = join(here, '..', '..');
export const artifacts = join(uiRoot, 'test-artifacts');

const CHROMIUM_FLAGS = [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
];

let server;
let context;
let profile;
let mockSource;

before(async () => {
    mockSource = await readFile(join(here, 'mockBridge.js'), 'utf8');
    server = await startServer(join(uiRoot, 'dist-screens'));
    profile = await mkdtemp(join(tmpdir(), 'vantel-ui-chromium-'));
    context = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
        headless: true,
        args: CHROMIUM_FLAGS,
        viewport: { width: 1100, height: 760 },
    });
    context.setDefaultTimeout(15000);
});

after(async () => {
    await context?.close();
    await server?.close();
    if (profile) await rm(profile, { recursive: true, force: true });
});

/**
 * The UI kit's classes (its hashed "m_" classes) on elements of the page that no loaded style
 * rule names: a component shown without its stylesheet. Each entry names the class and the
 * component ("m_9307d992 mantine-Switch-track").
 */
function unstyledKitClasses() {
    const named = new Set();
    const walk = (rules) => {
        for (const rule of rules) {
            for (const found of rule.selectorText?.match(/m_[0-9a-f]{8}/g) ?? []) named.add(found);
            if (rule.cssRules) walk(rule.cssRules);
        }
    };
    for (const sheet of document.styleSheets) walk(sheet.cssRules);
    const missing = new Set();
    for (const element of document.querySelectorAll('[class*="m_"]')) {
        for (const name of element.classList) {
            if (!/^m_[0-9a-f]{8}$/.test(name) || named.has(name)) continue;
            const component = [...element.classList].find((c) => c.startsWith('mantine-')) ?? element.tagName;
            missing.add(`${name} ${component}`);
        }
    }
    return [...missing];
}

/**
 * Opens the app at `path` with a fresh mock back-end seeded by `config`; `extraMock` is script
 * run after the mock bridge is installed (a feature's own commands); `beforeLoad` gets the page
 * before it loads (to install a fake clock, say).
 */
export async function openApp(config, path = '/', extraMock = '', { beforeLoad } = {}) {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.addInitScript({
        content: `${mockSource}\ninstallMockBridge(${JSON.stringify(config)});\n${extraMock}`,
    });
    if (beforeLoad) await beforeLoad(page);
    await page.goto(server.url + path);
    const app = {
        page,
        errors,
        path: () => new URL(page.url()).pathname,
        waitForPath: (p) => page.waitForURL((url) => url.pathname === p),
        calls: (command) =>
            page.evaluate((c) => window.__mock.calls.filter((x) => x.command === c).map((x) => x.args), command),
        waitForCall: (command, count = 1) =>
            page.waitForFunction(
                ([c, n]) => window.__mock.calls.filter((x) => x.command === c).length >= n,
                [command, count],
            ),
        async emit(event, payload) {
            await page.waitForFunction((e) => (window.__mock.listeners[e] ?? []).length > 0, event);
            await page.evaluate(([e, p]) => window.__mockEmit(e, p), [event, payload]);
        },
        pushPending: (pair) => page.evaluate((p) => window.__mock.pending.push(p), pair),
        text: (t) => page.getByText(t, { exact: true }),
        /** Fails when a kit component on the page, in its present state, lacks its stylesheet. */
        async assertStyled(state = 'the page') {
            assert.deepEqual(await page.evaluate(unstyledKitClasses), [], `kit components without styles on ${state}`);
        },
        async close() {
            if (!page.isClosed()) await app.assertStyled('the last state of the test');
            const violations = await page.evaluate(() => window.__mock.violations);
            await page.close();
            assert.deepEqual(errors, [], 'page errors');
            assert.deepEqual(violations, [], 'content security policy violations');
        },
    };
    return app;
}

/** Saves a screenshot of the page under test-artifacts/. */
export async function screenshot(page, name) {
    await mkdir(artifacts, { recursive: true });
    await page.screenshot({ path: join(artifacts, `${name}.png`) });
}

/**
 * A double click at a person's pace: two clicks `gapMs` apart at the centre of where `locator`
 * was when the first began (the second lands on whatever is there by then).
 */
export async function humanDoubleClick(page, locator, gapMs) {
    const box = await locator.boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForTimeout(gapMs);
    await page.mouse.down();
    await page.mouse.up();
}
