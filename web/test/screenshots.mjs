// Remakes the page's screenshots in doc/: the page with
// examples/countdown.ovb, and a generated image whose short jumps show arcs
// of every kind. Run from the checkout after the web build and `npm ci`
// in web/: node web/test/screenshots.mjs
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { launchChromium, serveWeb } from './browser.mjs';
import { HEADER_BYTES, RECORD_BYTES, generatedImage, scratchDir, sourceDir } from './support.mjs';

const server = await serveWeb();
const context = await launchChromium({ viewport: { width: 1100, height: 560 } });
const page = context.pages()[0] ?? (await context.newPage());

async function shoot(file, fragment, output) {
    await page.goto('about:blank');
    await page.goto(`${server.origin}/index.html${fragment}`);
    await page.waitForSelector('body[data-state=empty]');
    await page.setInputFiles('#file', file);
    await page.waitForSelector('body[data-state=ready]');
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(sourceDir, 'doc', output) });
}

await shoot(join(sourceDir, 'examples', 'countdown.ovb'), '#13', 'web-countdown.png');
// Opened at the first jump whose target lies outside the image, so that
// its stub is in view among the arcs.
const arcs = join(scratchDir('shots'), 'arcs.ovb');
const bytes = generatedImage(400, 7, { jumps: 0.3, reach: 12 });
writeFileSync(arcs, bytes);
const view = new DataView(bytes.buffer);
let outside = 0;
for (let j = 20; j < 400; ++j) {
    const target = view.getBigInt64(HEADER_BYTES + j * RECORD_BYTES + 8, true);
    const code = bytes[HEADER_BYTES + j * RECORD_BYTES];
    if (code >= 19 && code <= 22 && (target < 0n || target >= 400n)) {
        outside = j;
        break;
    }
}
await shoot(arcs, `#${outside}`, 'web-arcs.png');
await context.close();
server.close();
