// The page in headless Chromium, served from localhost as any static host
// would serve it, against the orvdis program's bytes.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launchChromium, serveWeb } from './browser.mjs';
import { firstDifference, generatedImage, runTool, scratchDir, sourceDir } from './support.mjs';

const examples = join(sourceDir, 'examples');
const work = scratchDir('page');
let server;
let context;
let page;
const pageErrors = [];

before(async () => {
    server = await serveWeb();
    context = await launchChromium({ acceptDownloads: true });
    page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (error) => pageErrors.push(error.message));
});

after(async () => {
    await context?.close();
    server?.close();
});

// A fresh page each time: a navigation to the same page with another
// fragment would only scroll.
async function openPage(hash = '') {
    await page.goto('about:blank');
    await page.goto(`${server.origin}/index.html${hash}`);
    await page.waitForSelector('body[data-state=empty]');
}

// Chooses a file through the page's file input, as a user does, and waits
// until the page has listed or rejected it.
async function choose(file) {
    await page.evaluate(() => {
        document.body.dataset.state = 'loading';
    });
    await page.setInputFiles('#file', file);
    await page.waitForSelector('body[data-state=ready], body[data-state=rejected]', { timeout: 120000 });
}

async function rowTexts() {
    return page.$$eval('#rows .row .text', (rows) => rows.map((row) => row.textContent));
}

function toolLines(args, cwd) {
    const run = runTool(args, cwd);
    assert.equal(run.status, 0, run.stderr);
    return Buffer.from(run.stdout).toString('utf8').split('\n').slice(0, -1);
}

// Rows in view in the listing, as [first, last] row numbers, and whether
// `row` is among them.
async function inView(row) {
    return page.evaluate((wanted) => {
        const box = document.getElementById('listing').getBoundingClientRect();
        const element = document.querySelector(`#rows .row[data-row="${wanted}"]`);
        if (!element) {
            return false;
        }
        const r = element.getBoundingClientRect();
        return r.top >= box.top && r.bottom <= box.bottom;
    }, row);
}

test('the page shows the library\'s version', async () => {
    await openPage();
    assert.equal(await page.textContent('#version'), 'liborvdis 1.3.0');
});

test('each example lists row for row as the program lists it, in both listings', async () => {
    await openPage();
    const names = readdirSync(examples).filter((name) => name.endsWith('.ovb')).sort();
    assert.ok(names.length >= 2);
    for (const name of names) {
        await choose(join(examples, name));
        assert.deepEqual(await rowTexts(), toolLines([name], examples), `${name}: disassembly`);
        await page.click('#view-native');
        await page.waitForSelector('body[data-native=ready]');
        assert.deepEqual(await rowTexts(), toolLines([name, '--native'], examples), `${name}: native listing`);
        await page.click('#view-disassembly');
        await page.evaluate(() => delete document.body.dataset.native);
    }
});

test('a jump followed marks its label row in view, sets the fragment, and back returns', async () => {
    await openPage();
    await choose(join(examples, 'countdown.ovb'));
    const lines = toolLines(['countdown.ovb'], examples);
    const callRow = lines.findIndex((line) => / call L13$/.test(line));
    const label13 = lines.indexOf('L13:');
    const label2 = lines.indexOf('L2:');
    await page.click(`#rows .row[data-row="${callRow}"] a`);
    assert.equal(new URL(page.url()).hash, '#13');
    assert.equal(await page.getAttribute(`#rows .row[data-row="${label13}"]`, 'class'), 'row label marked');
    assert.ok(await inView(label13));
    const jnzRow = lines.findIndex((line) => / jnz L2$/.test(line));
    await page.click(`#rows .row[data-row="${jnzRow}"] a`);
    assert.equal(new URL(page.url()).hash, '#2');
    assert.match(await page.getAttribute(`#rows .row[data-row="${label2}"]`, 'class'), /marked/);
    await page.goBack();
    await page.waitForFunction(() => location.hash === '#13');
    await page.waitForSelector(`#rows .row.marked[data-row="${label13}"]`);
});

test("a label row lists the instructions that name it, as links", async () => {
    await openPage();
    await choose(join(examples, 'countdown.ovb'));
    const lines = toolLines(['countdown.ovb'], examples);
    const refs = await page.$$eval(`#rows .row[data-row="${lines.indexOf('L2:')}"] .refs a`, (links) => links.map((a) => a.textContent));
    const named = lines.filter((line) => / L2$/.test(line)).map((line) => String(Number(/\[ *(\d+)\]/.exec(line)[1])));
    assert.deepEqual(refs, named);
    // Following one brings its instruction into view.
    await page.click(`#rows .row[data-row="${lines.indexOf('L2:')}"] .refs a`);
    assert.equal(new URL(page.url()).hash, `#${named[0]}`);
});

test('a file dropped on the page lists as one chosen', async () => {
    await openPage();
    const bytes = readFileSync(join(examples, 'demo.ovb'));
    await page.evaluate((data) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(data)], 'demo.ovb'));
        document.body.dataset.state = 'loading';
        document.getElementById('listing').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, [...bytes]);
    await page.waitForSelector('body[data-state=ready]');
    assert.deepEqual(await rowTexts(), toolLines(['demo.ovb'], examples));
    assert.equal(await page.textContent('#file-name'), 'demo.ovb');
});

test('a fragment opens the page at an index, and the keys step from label to label', async () => {
    await openPage('#14');
    await choose(join(examples, 'countdown.ovb'));
    const lines = toolLines(['countdown.ovb'], examples);
    const row14 = lines.findIndex((line) => line.startsWith('  [ 14]'));
    await page.waitForSelector(`#rows .row.marked[data-row="${row14}"]`);
    await page.focus('#listing');
    await page.keyboard.press('p');
    await page.waitForFunction(() => location.hash === '#13');
    await page.keyboard.press('p');
    await page.waitForFunction(() => location.hash === '#2');
    await page.keyboard.press('n');
    await page.waitForFunction(() => location.hash === '#13');
    await page.keyboard.press('g');
    await page.keyboard.type('7');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => location.hash === '#7');
});

test("a rejected image shows the program's message and status", async () => {
    await openPage();
    const bytes = readFileSync(join(examples, 'countdown.ovb'));
    for (const [name, cut] of [['cut.ovb', 100], ['header.ovb', 7]]) {
        writeFileSync(join(work, name), bytes.subarray(0, cut));
        const run = runTool([name], work);
        await choose(join(work, name));
        assert.equal(await page.textContent('#fault-message'), run.stderr.trimEnd());
        assert.equal(await page.textContent('#fault-status'), String(run.status));
        assert.equal(await page.$$eval('#rows .row', (rows) => rows.length), 0);
    }
});

test("a download is the program's bytes", async () => {
    await openPage();
    await choose(join(examples, 'countdown.ovb'));
    for (const native of [false, true]) {
        if (native) {
            await page.click('#view-native');
            await page.waitForSelector('body[data-native=ready]');
        }
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
        const got = readFileSync(await download.path());
        const expected = runTool(native ? ['countdown.ovb', '--native'] : ['countdown.ovb'], examples).stdout;
        assert.equal(firstDifference(expected, got), null, native ? 'native listing' : 'disassembly');
        assert.equal(download.suggestedFilename(), native ? 'countdown.ovb.native.txt' : 'countdown.ovb.txt');
    }
});

test('an image of 1,000,000 instructions scrolls to its last row with few rows in the DOM', async () => {
    await openPage();
    const name = 'million.ovb';
    writeFileSync(join(work, name), generatedImage(1000000, 99));
    const lines = toolLines([name], work);
    await choose(join(work, name));
    const first = await rowTexts();
    assert.deepEqual(first, lines.slice(0, first.length));
    await page.evaluate(() => {
        const listing = document.getElementById('listing');
        listing.scrollTop = listing.scrollHeight;
    });
    await page.waitForFunction((last) => {
        const rows = document.querySelectorAll('#rows .row .text');
        return rows.length > 0 && rows[rows.length - 1].textContent === last;
    }, lines[lines.length - 1]);
    const shown = await rowTexts();
    assert.ok(shown.length < 100, `${shown.length} rows in the DOM`);
    const lastRow = Number(await page.$eval('#rows .row:last-child', (row) => row.dataset.row));
    assert.equal(lastRow, lines.length - 1);
    assert.ok(await inView(lastRow));
    assert.deepEqual(shown, lines.slice(lastRow - shown.length + 1));
    // A jump from there to a label far up.
    await page.fill('#goto-index', '123456');
    await page.press('#goto-index', 'Enter');
    await page.waitForFunction(() => location.hash === '#123456');
    const around = await rowTexts();
    const at = lines.indexOf(around[0]);
    assert.deepEqual(around, lines.slice(at, at + around.length));
    assert.ok(around.some((line) => line.startsWith('  [123456]')));
});

test('the page threw nothing', () => {
    assert.deepEqual(pageErrors, []);
});
