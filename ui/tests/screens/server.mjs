// Serves the built front-end the way the desktop shell does: every unknown path gets the page,
// and the page gets a fresh style nonce per placeholder with a matching content security policy.
import { randomBytes } from 'node:crypto';
import { readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

export const STYLE_NONCE_TOKEN = '__VANTEL_STYLE_NONCE__';

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.woff2': 'font/woff2',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
};

const BASE_POLICY = {
    'default-src': ["'self'"],
    'script-src': ["'self'"],
    'style-src': ["'self'", "'unsafe-inline'"],
    'img-src': ["'self'", 'data:', 'blob:'],
    'connect-src': ["'self'"],
    'font-src': ["'self'", 'data:'],
};

function withNonces(page) {
    const nonces = [];
    const html = page.split(STYLE_NONCE_TOKEN).reduce((out, part, i) => {
        if (i === 0) return part;
        const nonce = BigInt('0x' + randomBytes(8).toString('hex')).toString(10);
        nonces.push(nonce);
        return out + nonce + part;
    });
    const policy = { ...BASE_POLICY, 'style-src': [...BASE_POLICY['style-src'], ...nonces.map((n) => `'nonce-${n}'`)] };
    const header = Object.entries(policy)
        .map(([directive, sources]) => `${directive} ${sources.join(' ')}`)
        .join('; ');
    return { html, header };
}

async function fileAt(root, urlPath) {
    const clean = normalize(decodeURIComponent(urlPath)).replace(/^(\.\.[/\\])+/, '');
    const candidate = join(root, clean);
    if (!candidate.startsWith(root)) return null;
    try {
        if ((await stat(candidate)).isFile()) return candidate;
    } catch {
        /* not there */
    }
    return null;
}

export async function startServer(root) {
    const server = createServer(async (req, res) => {
        const path = new URL(req.url, 'http://localhost').pathname;
        const file = (path.endsWith('/') ? null : await fileAt(root, path)) ?? join(root, 'index.html');
        const body = await readFile(file);
        const type = TYPES[extname(file)] ?? 'application/octet-stream';
        if (file.endsWith('.html')) {
            const { html, header } = withNonces(body.toString('utf8'));
            res.writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': header, 'Cache-Control': 'no-store' });
            res.end(html);
        } else {
            res.writeHead(200, { 'Content-Type': type });
            res.end(body);
        }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { port } = server.address();
    return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}
