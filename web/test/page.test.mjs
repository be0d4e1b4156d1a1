// The page in headless Chromium, served from localhost as any static host
// would serve it, against the orvdis program's bytes. Every check waits
// for the state it reads (a row, a class, the address), up to WAIT, and
// then says what differs.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { launchChromium, serveWeb } from './browser.mjs';
import { diffTool, editedImage, firstDifference, generatedImage, requireTool, runTool, scratchDir, sourceDir } from './support.mjs';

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

// Scrolls the listing to its end and waits for the row of `last`, its
// last line, to be painted.
async function scrollToLastLine(last) {
    await page.evaluate(() => {
        const listing = document.getElementById('listing');
        listing.scrollTop = listing.scrollHeight;
    });
    await reach((text) => {
        const rows = document.querySelectorAll('#rows .row .text');
        return rows.length > 0 && rows[rows.length - 1].textContent === text;
    }, last);
}

test('the page shows the library\'s version', async () => {
    await openPage();
    await expectText('#version', 'liborvdis 1.4.0');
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
    await scrollToLastLine(lines[lines.length - 1]);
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

// The comparison of two images.

// An old and a new image in the scratch folder: their names.
function comparedPair(name, count, seed, edits) {
    const oldBytes = generatedImage(count, seed, { jumps: 0.25, reach: 20 });
    writeFileSync(join(work, `${name}-old.ovb`), oldBytes);
    writeFileSync(join(work, `${name}-new.ovb`), editedImage(oldBytes, edits));
    return [`${name}-old.ovb`, `${name}-new.ovb`];
}

// orvdis-diff's lines for the pair, with all the context: as the page shows them.
function diffLines(oldName, newName) {
    const run = spawnSync(diffTool, ['-U', '100000000', oldName, newName], { cwd: work, maxBuffer: 1 << 30 });
    assert.equal(run.status, 1, `${diffTool}: ${run.stderr}`);
    return run.stdout.toString('utf8').split('\n').slice(0, -1);
}

// What the program's lines say of each row: its mark ('' for the headers,
// 'kept', 'deleted', 'inserted' or 'changed': a run of deletions followed
// by one of insertions), its sign and its old and new indices ('' for
// none; a label line's are not read), and where each change starts.
function readDiff(lines) {
    const rows = lines.map((line, row) => ({ line, sign: row < 3 ? '' : line[0], instruction: row >= 3 && line[1] !== 'L' }));
    const changes = [];
    const counts = { kept: 0, deleted: 0, inserted: 0, changedOld: 0, changedNew: 0 };
    for (let row = 3; row < rows.length; ) {
        if (rows[row].sign === ' ') {
            rows[row].mark = 'kept';
            ++row;
            continue;
        }
        let end = row;
        while (end < rows.length && rows[end].sign !== ' ') {
            ++end;
        }
        const group = rows.slice(row, end);
        const paired = group.some((r) => r.instruction && r.sign === '-') && group.some((r) => r.instruction && r.sign === '+');
        if (group.some((r) => r.instruction)) {
            changes.push(row);
        }
        for (const r of group) {
            r.mark = r.instruction && paired ? 'changed' : r.sign === '-' ? 'deleted' : 'inserted';
        }
        row = end;
    }
    // A label line has its instruction's mark when they share a sign.
    rows.forEach((r, row) => {
        const next = rows[row + 1];
        if (row >= 3 && !r.instruction && next?.instruction && next.sign === r.sign) {
            r.mark = next.mark;
        }
    });
    for (const r of rows) {
        if (r.instruction) {
            const [, a, b] = /\[ *(\d+)(?:>(\d+))?\]/.exec(r.line);
            r.old = r.sign === '+' ? '' : a;
            r.new = r.sign === '-' ? '' : (b ?? a);
            const key = r.mark === 'changed' ? (r.sign === '-' ? 'changedOld' : 'changedNew') : r.mark;
            ++counts[key];
        }
        r.mark ??= '';
    }
    return { rows, changes, counts };
}

// The rows in the page: { row, text, mark, sign, old, new } each.
async function compareRowsShown() {
    return page.$$eval('#rows .row', (rows) =>
        rows.map((row) => ({
            row: Number(row.dataset.row),
            text: row.querySelector('.text').textContent,
            mark: (row.dataset.mark ?? '').split(' ')[0],
            sign: row.querySelector('.sign')?.textContent ?? '',
            old: row.querySelector('.old-index')?.textContent ?? '',
            new: row.querySelector('.new-index')?.textContent ?? '',
        })),
    );
}

// Checks every row in the page against what the program's lines say.
async function expectCompareRows(expected, message) {
    const shown = await compareRowsShown();
    assert.ok(shown.length > 0, `${message}: no rows`);
    for (const got of shown) {
        const want = expected.rows[got.row];
        assert.ok(want, `${message}: row ${got.row} past the text's ${expected.rows.length} lines`);
        assert.equal(got.text, want.line, `${message}: row ${got.row}'s text`);
        assert.equal(got.mark, want.mark, `${message}: row ${got.row}'s mark (${want.line})`);
        if (want.mark !== '') {
            assert.equal(got.sign, { kept: ' ', deleted: '-', inserted: '+', changed: '~' }[want.mark], `${message}: row ${got.row}'s sign`);
        }
        if (want.instruction) {
            assert.deepEqual([got.old, got.new], [want.old, want.new], `${message}: row ${got.row}'s indices (${want.line})`);
        }
    }
}

async function expectCounts(counts) {
    const want = {
        deleted: String(counts.deleted),
        inserted: String(counts.inserted),
        changed: `${counts.changedOld} → ${counts.changedNew}`,
        kept: counts.kept.toLocaleString('en'),
    };
    const read = () =>
        Object.fromEntries(
            [...document.querySelectorAll('#counts dd')]
                .filter((dd) => ['deleted', 'inserted', 'changed', 'kept'].includes(dd.dataset.count))
                .map((dd) => [dd.dataset.count, dd.textContent]),
        );
    await reach((w) => {
        const got = Object.fromEntries(
            [...document.querySelectorAll('#counts dd')]
                .filter((dd) => ['deleted', 'inserted', 'changed', 'kept'].includes(dd.dataset.count))
                .map((dd) => [dd.dataset.count, dd.textContent]),
        );
        return JSON.stringify(got) === w;
    }, JSON.stringify(want));
    assert.deepEqual(await page.evaluate(read), want, 'the panel\'s counts');
}

// Opens `oldName`, then compares it with `newName` through the compare
// button's file input, and waits for the comparison.
async function compareFiles(oldName, newName) {
    await choose(join(work, oldName));
    await page.waitForSelector('#compare-button:not([hidden])');
    await page.setInputFiles('#compare-file', join(work, newName));
    await page.waitForSelector('body[data-state=compared]', { timeout: 120_000 });
}

test('a comparison shows the program\'s lines with their marks, both indices and the counts', async () => {
    await openPage();
    const [oldName, newName] = comparedPair('small', 16, 41, [
        { at: 3, what: 'insert' },
        { at: 8, what: 'change' },
        { at: 12, what: 'delete' },
    ]);
    await compareFiles(oldName, newName);
    const lines = diffLines(oldName, newName);
    const expected = readDiff(lines);
    const { inserted, changedOld, changedNew, kept } = expected.counts;
    assert.ok(inserted > 0 && changedOld > 0 && changedNew > 0 && kept > 0, `a pair with insertions, changes and kept instructions: ${JSON.stringify(expected.counts)}`);
    await expectRows(lines, 'the comparison');
    await expectCompareRows(expected, 'the comparison');
    await expectCounts(expected.counts);
    await expectText('#file-name', `${oldName} → ${newName}`);
    // The download is the program's text, byte for byte.
    const [download] = await Promise.all([page.waitForEvent('download'), page.focus('#listing').then(() => page.keyboard.press('d'))]);
    const program = spawnSync(diffTool, ['-U', '100000000', oldName, newName], { cwd: work }).stdout;
    assert.equal(firstDifference(program, readFileSync(await download.path())), null, 'the download');
    assert.equal(download.suggestedFilename(), `${newName}.diff`);
});

test('keys step from change to change, and back to the single image', async () => {
    await openPage();
    const [oldName, newName] = comparedPair('steps', 600, 43, [
        { at: 40, what: 'insert' },
        { at: 200, what: 'change' },
        { at: 201, what: 'insert' },
        { at: 380, what: 'delete' },
        { at: 590, what: 'change' },
    ]);
    await compareFiles(oldName, newName);
    const expected = readDiff(diffLines(oldName, newName));
    assert.ok(expected.changes.length >= 4, `${expected.changes.length} changes`);
    await expectCounts(expected.counts);
    await page.focus('#listing');
    const steps = [...expected.changes.map((row) => [']', row]), ...expected.changes.slice(0, -1).reverse().map((row) => ['[', row])];
    for (const [key, row] of steps) {
        await page.keyboard.press(key);
        await reach((want) => document.body.dataset.change === want, String(row));
        assert.equal(await page.evaluate(() => document.body.dataset.change), String(row), `${key} to row ${row}`);
        await expectInView(row, true);
        await expectCompareRows(expected, `at row ${row}`);
    }
    // The buttons step too.
    await page.click('#next-change');
    await reach((want) => document.body.dataset.change === want, String(expected.changes[1]));
    assert.equal(await page.evaluate(() => document.body.dataset.change), String(expected.changes[1]), 'the button');
    await page.focus('#listing');
    await page.keyboard.press('s');
    await page.waitForSelector('body[data-state=ready]:not([data-mode])');
    const single = toolLines([oldName], work);
    await expectRows(single.slice(0, (await rowTexts()).length), 'the old image again');
    await expectText('dd[data-count="instructions"]', '600');
});

test('a file dropped on an open image is compared with it; the same image gives no rows', async () => {
    await openPage();
    const [oldName, newName] = comparedPair('dropped', 30, 47, [{ at: 5, what: 'delete' }]);
    await choose(join(work, oldName));
    for (const [name, lines] of [[newName, diffLines(oldName, newName)], [oldName, []]]) {
        const bytes = readFileSync(join(work, name));
        await page.evaluate(
            ([data, fileName]) => {
                const transfer = new DataTransfer();
                transfer.items.add(new File([new Uint8Array(data)], fileName));
                document.body.dataset.state = 'comparing';
                document.getElementById('listing').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
            },
            [[...bytes], name],
        );
        await page.waitForSelector('body[data-state=compared]');
        if (lines.length > 0) {
            await reach((first) => document.querySelector('#rows .row .text')?.textContent === first, lines[0]);
            await expectCompareRows(readDiff(lines), `${oldName} against ${name}`);
        } else {
            await expectRows([], `${oldName} against itself`);
            await page.waitForSelector('#same:not([hidden])');
        }
        await page.click('#single');
        await page.waitForSelector('body[data-state=ready]:not([data-mode])');
        await page.waitForSelector('#same[hidden]', { state: 'attached' });
    }
    await expectRows(toolLines([oldName], work).slice(0, (await rowTexts()).length), 'the old image again');
});

test('axe-core finds nothing serious with a comparison open, in light and dark', async () => {
    const [oldName, newName] = comparedPair('axe', 40, 53, [
        { at: 4, what: 'insert' },
        { at: 10, what: 'change' },
        { at: 20, what: 'delete' },
    ]);
    const expected = readDiff(diffLines(oldName, newName));
    for (const colorScheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme });
        await openPage();
        await compareFiles(oldName, newName);
        await page.focus('#listing');
        await page.keyboard.press(']');
        await expectInView(expected.changes[0], true);
        assert.deepEqual(await accessibilityFaults(), [], colorScheme);
        // Every control of the comparison shows the keyboard's focus.
        for (const id of ['single', 'prev-change', 'next-change']) {
            await page.focus(`#${id}`);
            assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'solid', id);
        }
    }
    await page.emulateMedia({ colorScheme: null });
});

test('two images of 1,000,000 instructions compare with few rows in the DOM', async () => {
    await openPage();
    const oldBytes = generatedImage(1000000, 61);
    writeFileSync(join(work, 'big-old.ovb'), oldBytes);
    writeFileSync(
        join(work, 'big-new.ovb'),
        editedImage(oldBytes, [
            { at: 1000, what: 'insert' },
            { at: 500000, what: 'change' },
            { at: 999000, what: 'delete' },
        ]),
    );
    await compareFiles('big-old.ovb', 'big-new.ovb');
    const lines = diffLines('big-old.ovb', 'big-new.ovb');
    const expected = readDiff(lines);
    assert.equal(expected.changes.length, 3);
    await page.focus('#listing');
    for (const row of expected.changes) {
        await page.keyboard.press(']');
        await expectInView(row, true);
        const shown = await compareRowsShown();
        assert.ok(shown.length < 100, `${shown.length} rows in the DOM`);
        await expectCompareRows(expected, `at row ${row}`);
    }
    await scrollToLastLine(lines[lines.length - 1]);
    assert.equal(Number(await page.$eval('#rows .row:last-child', (row) => row.dataset.row)), lines.length - 1);
    await expectCounts(expected.counts);
});

test('the page threw nothing, logged no error and its policy refused nothing', () => {
    assert.deepEqual(pageErrors, []);
});
