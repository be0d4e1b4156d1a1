// Shared by the page's test and its benchmark: the page as the web build
// tree holds it served from localhost as any static host serves it, and
// Debian's Chromium driven headless.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

import { requireTool, scratchDir, siteDir } from './support.mjs';

const { chromium } = requireTool('playwright-core');

const types = { '.html': 'text/html', '.mjs': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

// Serves the build tree's site/; resolves to { origin, close }.
export function serveWeb() {
    return new Promise((resolve) => {
        const server = createServer((request, response) => {
            const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
            const file = join(siteDir, path === '/' ? 'index.html' : path);
            try {
                const body = readFileSync(file);
                response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
                response.end(body);
            } catch {
                response.writeHead(404);
                response.end();
            }
        });
        server.listen(0, '127.0.0.1', () =>
            resolve({ origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() }),
        );
    });
}

// Chromium with a fresh profile, as root may run it; `options` go to the context.
export function launchChromium(options = {}) {
    return chromium.launchPersistentContext(scratchDir('profile'), {
        executablePath: process.env.ORVDIS_CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        viewport: { width: 1200, height: 700 },
        args: [
            '--headless=new',
            '--no-sandbox',
            '--disable-gpu',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
            '--no-first-run',
        ],
        ...options,
    });
}
