// Remakes the page's screenshots in doc/: the page with
// examples/countdown.ovb, a generated image whose short jumps show arcs
// of every kind, and the comparison of a generated image with an edited
// copy. Run from the checkout after the web build (the web
// preset's build-web/, or ORVDIS_WEB_BUILD) and web/tools/npm-ci
// build-web/npm: node web/test/screenshots.mjs
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { launchChromium, serveWeb } from './browser.mjs';
import { editedImage, generatedImage, orvdis, scratchDir, sourceDir } from './support.mjs';

const server = await serveWeb();
const context = await launchChromium({ viewport: { width: 1100, height: 560 } });
const page = context.pages()[0] ?? (await context.newPage());

// Shoots the page once it has listed `file` at instruction `index`: its
// row marked, and a frame drawn since, arcs included.
async function shoot(file, index, output) {
    await page.goto('about:blank');
    await page.goto(`${server.origin}/index.html#${index}`);
    await page.waitForSelector('body[data-state=empty]');
    await page.setInputFiles('#file', file);
    await page.waitForSelector('body[data-state=ready]');
    await page.waitForSelector(`#rows .row.marked[data-index="${index}"]`);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await page.screenshot({ path: join(sourceDir, 'doc', output) });
}

await shoot(join(sourceDir, 'examples', 'countdown.ovb'), 13, 'web-countdown.png');
// Opened at the first jump past the first rows whose target lies outside
// the image, so that its stub is in view among the arcs.
const arcs = join(scratchDir('shots'), 'arcs.ovb');
const bytes = generatedImage(400, 7, { jumps: 0.3, reach: 12 });
writeFileSync(arcs, bytes);
const image = orvdis.load(bytes);
let outside = 0;
for (let j = 20; j < image.count; ++j) {
    const target = image.target(j);
    if (target !== null && (target < 0n || target >= BigInt(image.count))) {
        outside = j;
        break;
    }
}
image.free();
await shoot(arcs, outside, 'web-arcs.png');

// The comparison, stepped by key to its second change: a changed
// instruction among renumbered ones, with a label line only one side has.
const oldPath = join(scratchDir('shots'), 'prog.ovb');
const newPath = join(scratchDir('shots'), 'prog-new.ovb');
const oldBytes = generatedImage(300, 11, { jumps: 0.25, reach: 10 });
writeFileSync(oldPath, oldBytes);
writeFileSync(
    newPath,
    editedImage(oldBytes, [
        { at: 6, what: 'insert' },
        { at: 14, what: 'change' },
        { at: 24, what: 'delete' },
    ]),
);
await page.goto('about:blank');
await page.goto(`${server.origin}/index.html`);
await page.waitForSelector('body[data-state=empty]');
await page.setInputFiles('#file', oldPath);
await page.waitForSelector('body[data-state=ready]');
await page.setInputFiles('#compare-file', newPath);
await page.waitForSelector('body[data-state=compared]');
await page.focus('#listing');
await page.keyboard.press(']');
await page.waitForSelector('body[data-change]');
const first = await page.evaluate(() => document.body.dataset.change);
await page.keyboard.press(']');
await page.waitForFunction((was) => document.body.dataset.change !== was, first);
await page.waitForSelector('#rows .row.marked');
await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
await page.screenshot({ path: join(sourceDir, 'doc', 'web-compare.png') });
await context.close();
server.close();
