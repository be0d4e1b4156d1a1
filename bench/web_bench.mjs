// The page and the WebAssembly module at 1,000,000 instructions, in
// headless Chromium and in Node, beside the native tool. Run from the
// checkout after `cmake --workflow --preset web` and
// `web/tools/npm-ci build-web/npm` (ORVDIS_WEB_BUILD names another web
// build tree):
//
//   node bench/web_bench.mjs [ORVDIS] [RUNS]
//
// ORVDIS is the native tool (default build-bench/orvdis, else
// build-test/orvdis); RUNS the runs of each measure (default 5). Prints a
// Markdown table of medians, and the worst where it matters.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { launchChromium, serveWeb } from '../web/test/browser.mjs';
import { generatedImage, orvdis, scratchDir, sourceDir } from '../web/test/support.mjs';

const { load } = orvdis;

const tool =
    process.argv[2] ??
    [join(sourceDir, 'build-bench', 'orvdis'), join(sourceDir, 'build-test', 'orvdis')].find((path) => existsSync(path));
const runs = Number(process.argv[3] ?? 5);
const count = 1000000;

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
};
const ms = (value) => `${value.toFixed(1)} ms`;

const dir = scratchDir('bench');
const file = join(dir, 'million.ovb');
const bytes = generatedImage(count, 2024);
writeFileSync(file, bytes);

// The native tool: the whole run, load and disassembly, to /dev/null.
function nativeRun() {
    const started = process.hrtime.bigint();
    const run = spawnSync(tool, [file, '--out', '/dev/null']);
    const took = Number(process.hrtime.bigint() - started) / 1e6;
    if (run.status !== 0) {
        throw new Error(`${tool}: ${run.stderr}`);
    }
    return took;
}

// The module in Node: load, then the disassembly handed to a sink that
// keeps nothing (as the tool's goes to /dev/null).
function nodeRun() {
    const started = performance.now();
    const image = load(bytes);
    const loaded = performance.now();
    image.writeDisassembly(file, () => {});
    const listed = performance.now();
    image.free();
    return { load: loaded - started, list: listed - loaded, total: listed - started };
}

const server = await serveWeb();
const context = await launchChromium();
const page = context.pages()[0] ?? (await context.newPage());

// One run of the page: the file chosen through the input, to the first
// rows painted, and to everything ready; the page's own File.arrayBuffer
// of the same file on its thread in the same run; the worker's steps.
async function pageRun() {
    await page.goto('about:blank');
    await page.goto(`${server.origin}/index.html`);
    await page.waitForSelector('body[data-state=empty]');
    await page.setInputFiles('#file', file);
    await page.waitForSelector('body[data-state=ready]', { timeout: 120000 });
    await page.waitForFunction(() => window.orvdisTimings.firstPainted !== undefined);
    return page.evaluate(async () => {
        const t = window.orvdisTimings;
        const chosen = document.getElementById('file').files[0];
        const started = performance.now();
        await chosen.arrayBuffer();
        const read = performance.now() - started;
        return { firstPaint: t.firstPainted - t.chosen, ready: t.ready - t.chosen, read, worker: t };
    });
}

// Jumps to instructions spread over the image: the time from the request
// to the rows painted (the work is synchronous), and to the next frame.
async function jumps() {
    return page.evaluate(async (n) => {
        const input = document.getElementById('goto-index');
        const form = document.getElementById('goto');
        const work = [];
        const frame = [];
        for (let i = 0; i < 50; ++i) {
            input.value = String(Math.floor(((i * 7919) % 50) * (n / 50) + i * 13));
            const started = performance.now();
            form.requestSubmit();
            work.push(performance.now() - started);
            await new Promise((resolve) => requestAnimationFrame(() => resolve()));
            frame.push(performance.now() - started);
            // A pause, as between a reader's jumps.
            await new Promise((resolve) => setTimeout(resolve, 30));
        }
        return { work, frame };
    }, count);
}

const native = [];
const node = [];
const pages = [];
for (let i = 0; i < runs; ++i) {
    native.push(nativeRun());
    node.push(nodeRun());
    pages.push(await pageRun());
}
const jump = await jumps();

// The module on the page's own thread, after the runs above: one load,
// then the whole disassembly to a sink that keeps nothing, cold and warm.
const inPage = await page.evaluate(async () => {
    const orvdis = await import('/orvdis.mjs');
    const file = document.getElementById('file').files[0];
    const started = performance.now();
    const image = await orvdis.loadBlob(file);
    const loaded = performance.now();
    const lists = [];
    for (let i = 0; i < 5; ++i) {
        const t = performance.now();
        image.writeDisassembly(file.name, () => {});
        lists.push(performance.now() - t);
    }
    image.free();
    // A second load of the same bytes, into memory already touched.
    const again = performance.now();
    orvdis.load(new Uint8Array(await file.arrayBuffer())).free();
    return { load: loaded - started, lists, warmLoad: performance.now() - again };
});
await context.close();
server.close();

const browserVersion = execFileSync('/usr/bin/chromium', ['--version'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
const nodeList = median(node.map((r) => r.total - r.load));
const pick = (key) => median(pages.map((p) => p[key]));
const worker = (key) => median(pages.map((p) => p.worker[key]));
const firstPaint = pick('firstPaint');
const read = pick('read');
const wasmList = worker('load') + worker('list');
const nativeTime = median(native);
const ratios = pages.map((p) => p.firstPaint / p.read);

console.log(`1,000,000 instructions (${(bytes.length / 1e6).toFixed(1)} MB), ${browserVersion}, Node ${process.versions.node}, median of ${runs} runs`);
console.log('');
console.log('| measure | time | against |');
console.log('|---|---|---|');
console.log(`| page: file chosen to first rows painted | ${ms(firstPaint)} | ${(firstPaint / read).toFixed(2)}x File.arrayBuffer (worst run ${Math.max(...ratios).toFixed(2)}x) |`);
console.log(`| page: File.arrayBuffer of the same file, page thread | ${ms(read)} | |`);
console.log(`| page: worker's read into the module (loadBlob), load, listing, index | ${ms(worker('read'))}, ${ms(worker('load'))}, ${ms(worker('list'))}, ${ms(worker('index'))} | |`);
console.log(`| page: file chosen to all ready (links, arcs, panel) | ${ms(pick('ready'))} | |`);
console.log(`| page: jump to a row, rows painted | ${ms(median(jump.work))} (worst ${ms(Math.max(...jump.work))}) | a frame is 16.7 ms |`);
console.log(`| page: jump to a row, to the next frame | ${ms(median(jump.frame))} (worst ${ms(Math.max(...jump.frame))}) | |`);
console.log(`| Chromium worker: load + whole disassembly into one buffer, first file (wasm) | ${ms(wasmList)} | ${(wasmList / nativeTime).toFixed(2)}x native |`);
const warmList = median(inPage.lists.slice(1));
console.log(`| Chromium page: whole disassembly to a null sink, first / warm (wasm) | ${ms(inPage.lists[0])} / ${ms(warmList)} | ${(warmList / nativeTime).toFixed(2)}x native (warm) |`);
console.log(`| Chromium page: loadBlob, first file | ${ms(inPage.load)} | |`);
console.log(`| Node: load + whole disassembly (wasm) | ${ms(median(node.map((r) => r.total)))} (load ${ms(median(node.map((r) => r.load)))}) | ${(median(node.map((r) => r.total)) / nativeTime).toFixed(2)}x native |`);
console.log(`| Node: whole disassembly to a null sink (wasm) | ${ms(nodeList)} | ${(nodeList / nativeTime).toFixed(2)}x native |`);
console.log(`| native orvdis FILE --out /dev/null (whole run: load and disassembly) | ${ms(nativeTime)} | 1x |`);
