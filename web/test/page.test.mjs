// The page in headless Chromium, served from localhost as any static host
// would serve it, against the orvdis program's bytes. Every check waits
// for the state it reads (a row, a class, the address), up to WAIT, and
// then says what differs.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launchChromium, serveWeb } from './browser.mjs';
import { firstDifference, generatedImage, requireTool, runTool, scratchDir, sourceDir } from './support.mjs';

const examples = join(sourceDir, 'examples');
const work = scratchDir('page');
// The longest a state may take to come about on a busy machine.
const WAIT = 60_000;
const axeSource = readFileSync(requireTool.resolve('axe-core/axe.min.js'), 'utf8');
let server;
let context;
let page;
const pageErrors = [];

before(async () => {
    server = await serveWeb();
    context = await launchChromium({ acceptDownloads: true });
    context.setDefaultTimeout(WAIT);
    page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (error) => pageErrors.push(error.message));
    // The page's policy refuses what is not its own: a refusal is an error
    // in the console, and an event that the page records.
    page.on('console', (message) => {
        if (message.type() === 'error') {
            pageErrors.push(`console: ${message.text()}`);
        }
    });
    await page.exposeFunction('orvdisRefused', (what) => pageErrors.push(`refused: ${what}`));
    await page.addInitScript(() => {
        document.addEventListener('securitypolicyviolation', (event) => {
            window.orvdisRefused(`${event.violatedDirective} ${event.blockedURI}`);
        });
    });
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
    await page.waitForSelector('body[data-state=ready], body[data-state=rejected]', { timeout: 120_000 });
}

async function rowTexts() {
    return page.$$eval('#rows .row .text', (rows) => rows.map((row) => row.textContent));
}

// Waits until `predicate(arg)` holds in the page; when it does not in
// time, returns so that the assertion after it says what differs.
async function reach(predicate, arg) {
    try {
        await page.waitForFunction(predicate, arg, { timeout: WAIT });
    } catch (error) {
        if (error.name !== 'TimeoutError') {
            throw error;
        }
    }
}

// Waits for the rows in the page to read `expected`, then compares.
async function expectRows(expected, message) {
    await reach((want) => {
        const got = [...document.querySelectorAll('#rows .row .text')].map((row) => row.textContent);
        return got.length === want.length && got.every((text, i) => text === want[i]);
    }, expected);
    assert.deepEqual(await rowTexts(), expected, message);
}

async function expectHash(hash) {
    await reach((want) => location.hash === want, hash);
    assert.equal(await page.evaluate(() => location.hash), hash);
}

async function expectText(selector, text) {
    await reach(([s, want]) => document.querySelector(s)?.textContent === want, [selector, text]);
    assert.equal(await page.textContent(selector), text, selector);
}

function toolLines(args, cwd) {
    const run = runTool(args, cwd);
    assert.equal(run.status, 0, run.stderr);
    return Buffer.from(run.stdout).toString('utf8').split('\n').slice(0, -1);
}

// Where `row` stands: 'in view' when it is in the page, wholly within the
// listing's view and (when `mark`) marked, else what is amiss; as true or
// false unless `explain`. One function serves the wait and the message.
function rowState([wanted, mark, explain]) {
    const box = document.getElementById('listing').getBoundingClientRect();
    const element = document.querySelector(`#rows .row[data-row="${wanted}"]`);
    let state = 'in view';
    if (!element) {
        state = 'not in the page';
    } else {
        const r = element.getBoundingClientRect();
        if (r.top < box.top || r.bottom > box.bottom) {
            state = `at ${r.top} to ${r.bottom}, outside the view from ${box.top} to ${box.bottom}`;
        } else if (mark && !element.classList.contains('marked')) {
            state = `not marked: ${element.className}`;
        }
    }
    return explain ? state : state === 'in view';
}

async function expectInView(row, marked = false) {
    await reach(rowState, [row, marked, false]);
    assert.equal(await page.evaluate(rowState, [row, marked, true]), 'in view', `row ${row}`);
}

test('the page shows the library\'s version', async () => {
    await openPage();
    await expectText('#version', 'liborvdis 1.3.0');
});

test('each example lists row for row as the program lists it, in both listings', async () => {
    await openPage();
    const names = readdirSync(examples).filter((name) => name.endsWith('.ovb')).sort();
    assert.ok(names.length >= 2);
    for (const name of names) {
        await choose(join(examples, name));
        await expectRows(toolLines([name], examples), `${name}: disassembly`);
        await page.click('#view-native');
        await page.waitForSelector('body[data-native=ready]');
        await expectRows(toolLines([name, '--native'], examples), `${name}: native listing`);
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
    await expectHash('#13');
    await expectInView(label13, true);
    const jnzRow = lines.findIndex((line) => / jnz L2$/.test(line));
    await page.click(`#rows .row[data-row="${jnzRow}"] a`);
    await expectHash('#2');
    await expectInView(label2, true);
    await page.goBack();
    await expectHash('#13');
    await expectInView(label13, true);
});

test('a label row lists the instructions that name it, as links', async () => {
    await openPage();
    await choose(join(examples, 'countdown.ovb'));
    const lines = toolLines(['countdown.ovb'], examples);
    const label2 = lines.indexOf('L2:');
    const named = lines.filter((line) => / L2$/.test(line)).map((line) => String(Number(/\[ *(\d+)\]/.exec(line)[1])));
    const refs = `#rows .row[data-row="${label2}"] .refs a`;
    await reach(([s, want]) => [...document.querySelectorAll(s)].map((a) => a.textContent).join() === want, [refs, named.join()]);
    assert.deepEqual(await page.$$eval(refs, (links) => links.map((a) => a.textContent)), named);
    // Following one brings its instruction into view.
    await page.click(refs);
    await expectHash(`#${named[0]}`);
    await expectInView(lines.findIndex((line) => line.startsWith(`  [${named[0].padStart(3)}]`)), true);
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
    await expectRows(toolLines(['demo.ovb'], examples));
    await expectText('#file-name', 'demo.ovb');
});

test('a fragment opens the page at an index, and the keys step from label to label', async () => {
    await openPage('#14');
    await choose(join(examples, 'countdown.ovb'));
    const lines = toolLines(['countdown.ovb'], examples);
    const row14 = lines.findIndex((line) => line.startsWith('  [ 14]'));
    await expectInView(row14, true);
    await page.focus('#listing');
    for (const [key, hash] of [['p', '#13'], ['p', '#2'], ['n', '#13']]) {
        await page.keyboard.press(key);
        await expectHash(hash);
        await expectInView(lines.indexOf(`L${hash.slice(1)}:`), true);
    }
    await page.keyboard.press('g');
    await reach(() => document.activeElement?.id === 'goto-index');
    await page.keyboard.type('7');
    await page.keyboard.press('Enter');
    await expectHash('#7');
    await expectInView(lines.findIndex((line) => line.startsWith('  [  7]')), true);
});

test('the keyboard alone reaches a jump, follows it and switches the listing', async () => {
    await openPage();
    await choose(join(examples, 'countdown.ovb'));
    const lines = toolLines(['countdown.ovb'], examples);
    await page.focus('#listing');
    // The first link in the listing is the first source listed on L2's line.
    const source = lines.filter((line) => / L2$/.test(line)).map((line) => Number(/\[ *(\d+)\]/.exec(line)[1]))[0];
    await page.keyboard.press('Tab');
    await reach(() => document.activeElement?.closest('#rows') !== null);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), String(source));
    assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'solid');
    await page.keyboard.press('Enter');
    await expectHash(`#${source}`);
    await expectInView(lines.findIndex((line) => line.startsWith(`  [${String(source).padStart(3)}]`)), true);
    // The next link after it is the call's target, L13.
    await page.keyboard.press('Tab');
    await reach(() => document.activeElement?.textContent === 'L13');
    await page.keyboard.press('Enter');
    await expectHash('#13');
    await expectInView(lines.indexOf('L13:'), true);
    await page.keyboard.press('v');
    await expectRows(toolLines(['countdown.ovb', '--native'], examples), 'native listing');
    await page.keyboard.press('v');
    await expectRows(toolLines(['countdown.ovb'], examples), 'disassembly');
});

test("a rejected image shows the program's message and status", async () => {
    await openPage();
    const bytes = readFileSync(join(examples, 'countdown.ovb'));
    for (const [name, cut] of [['cut.ovb', 100], ['header.ovb', 7]]) {
        writeFileSync(join(work, name), bytes.subarray(0, cut));
        const run = runTool([name], work);
        await choose(join(work, name));
        await expectText('#fault-message', run.stderr.trimEnd());
        await expectText('#fault-status', String(run.status));
        await expectRows([], `${name}: no rows`);
    }
});

test("a download is the program's bytes, by button and by key", async () => {
    await openPage();
    await choose(join(examples, 'countdown.ovb'));
    for (const native of [false, true]) {
        if (native) {
            await page.click('#view-native');
            await page.waitForSelector('body[data-native=ready]');
        }
        for (const how of ['button', 'key']) {
            const start = how === 'button' ? page.click('#download') : page.focus('#listing').then(() => page.keyboard.press('d'));
            const [download] = await Promise.all([page.waitForEvent('download'), start]);
            const got = readFileSync(await download.path());
            const expected = runTool(native ? ['countdown.ovb', '--native'] : ['countdown.ovb'], examples).stdout;
            assert.equal(firstDifference(expected, got), null, `${native ? 'native listing' : 'disassembly'} by ${how}`);
            assert.equal(download.suggestedFilename(), native ? 'countdown.ovb.native.txt' : 'countdown.ovb.txt');
        }
    }
});

// The serious and critical violations axe-core finds in the page as it
// stands, one line each.
async function accessibilityFaults() {
    await page.evaluate(axeSource);
    return page.evaluate(async () => {
        const results = await window.axe.run(document, { resultTypes: ['violations'] });
        return results.violations
            .filter((v) => v.impact === 'serious' || v.impact === 'critical')
            .map((v) => `${v.impact} ${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
    });
}

test('axe-core finds nothing serious with an image open, in light and dark', async () => {
    for (const colorScheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme });
        await openPage('#13');
        await choose(join(examples, 'countdown.ovb'));
        await expectInView(toolLines(['countdown.ovb'], examples).indexOf('L13:'), true);
        assert.deepEqual(await accessibilityFaults(), [], colorScheme);
    }
    await page.emulateMedia({ colorScheme: null });
});

test('an image of 1,000,000 instructions scrolls to its last row with few rows in the DOM', async () => {
    await openPage();
    const name = 'million.ovb';
    writeFileSync(join(work, name), generatedImage(1000000, 99));
    const lines = toolLines([name], work);
    await choose(join(work, name));
    const first = await rowTexts();
    assert.ok(first.length > 0);
    await expectRows(lines.slice(0, first.length), 'the first rows');
    await page.evaluate(() => {
        const listing = document.getElementById('listing');
        listing.scrollTop = listing.scrollHeight;
    });
    await reach((last) => {
        const rows = document.querySelectorAll('#rows .row .text');
        return rows.length > 0 && rows[rows.length - 1].textContent === last;
    }, lines[lines.length - 1]);
    const shown = await rowTexts();
    assert.ok(shown.length < 100, `${shown.length} rows in the DOM`);
    const lastRow = Number(await page.$eval('#rows .row:last-child', (row) => row.dataset.row));
    assert.equal(lastRow, lines.length - 1);
    await expectInView(lastRow);
    assert.deepEqual(shown, lines.slice(lastRow - shown.length + 1));
    // A jump from there to a label far up.
    await page.fill('#goto-index', '123456');
    await page.press('#goto-index', 'Enter');
    await expectHash('#123456');
    const at = lines.findIndex((line) => line.startsWith('  [123456]'));
    await expectInView(at - (lines[at - 1].endsWith(':') ? 1 : 0), true);
    const around = await rowTexts();
    const from = lines.indexOf(around[0]);
    assert.deepEqual(around, lines.slice(from, from + around.length));
});

test('the page threw nothing, logged no error and its policy refused nothing', () => {
    assert.deepEqual(pageErrors, []);
});
