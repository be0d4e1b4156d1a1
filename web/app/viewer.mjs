// The page's thread: takes the worker's listings and index and hands them
// to the listing view, the arcs and the panel; the events are wired here.
// The worker reads, loads, lists and indexes; every row's text is a line
// of the listing the library wrote, and a download is its bytes.
import { drawArcs, forgetColours } from './arcs.mjs';
import { nextChange } from './compare.mjs';
import { bindKeys } from './keys.mjs';
import { ListingView } from './paint.mjs';
import { showComparePanel, showPanel } from './panel.mjs';
import { Rows } from './rows.mjs';

const $ = (id) => document.getElementById(id);

const worker = new Worker(new URL('./worker.mjs', import.meta.url), { type: 'module' });
const listingBox = $('listing');
const canvas = $('arcs');
const listing = new ListingView({ box: listingBox, spacer: $('spacer'), rows: $('rows') });

// What is open: null, or { name, count, size, rows (a Rows), first
// (lines), disassembly, native, model }.
let current = null;
// The comparison of `current` with another image, while one is shown:
// null, or { name, oldName, compare (compareRows' rows), disassembly (the
// program's text), first, counts, oldCount, newCount }.
let comparison = null;
let mnemonics = [];
// The gutter's size, kept by a ResizeObserver so that painting never
// waits for a layout.
const gutter = { width: canvas.clientWidth, height: canvas.clientHeight };
const timings = {};
window.orvdisTimings = timings;

function paint() {
    const painted = listing.paint();
    const shown = listing.image;
    const model = listing.view === 'disassembly' && shown !== null && shown.model ? shown.model : null;
    drawArcs(canvas, gutter, painted, shown?.rows, model, listing.rowHeight);
}

new ResizeObserver(() => {
    listing.boxHeight = listingBox.clientHeight;
    gutter.width = canvas.clientWidth;
    gutter.height = canvas.clientHeight;
    paint();
}).observe(listingBox);

matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    forgetColours();
    paint();
});

function showView(name) {
    if (current === null || !current.model || comparison !== null) {
        return;
    }
    $('view-disassembly').setAttribute('aria-selected', String(name === 'disassembly'));
    $('view-native').setAttribute('aria-selected', String(name === 'native'));
    if (name === 'native' && !current.native && !current.nativeAsked) {
        current.nativeAsked = true;
        worker.postMessage({ type: 'native' });
    }
    listing.show(current, name);
    listingBox.scrollTop = 0;
    paint();
}

// Follows a jump to instruction j, or opens the page at it: its first row
// in view and marked; `record` adds the step to the history.
function goTo(j, record = true) {
    if (current === null || !current.model || comparison !== null || !Number.isInteger(j) || j < 0 || j >= current.count) {
        return;
    }
    if (listing.view !== 'disassembly') {
        showView('disassembly');
    }
    const focused = listingBox.contains(document.activeElement);
    const row = current.rows.openingRow(j);
    listing.mark(row);
    listing.scrollToRow(row);
    paint();
    // A link followed from the keyboard that scrolled out of the page
    // leaves the focus with the listing, not the page's top.
    if (focused && !listingBox.contains(document.activeElement)) {
        listingBox.focus({ preventScroll: true });
    }
    // The history after the rows: adding an entry can take longer than a
    // frame, and need not hold the frame back.
    if (record && location.hash !== `#${j}`) {
        setTimeout(() => history.pushState({ index: j }, '', `#${j}`), 0);
    }
}

// The marked instruction while its row is in view, else the one in the
// middle of the view.
function currentInstruction() {
    const row = listing.isPainted(listing.marked) ? listing.marked : listing.middleRow();
    return current.rows.instructionAt(row);
}

function stepLabel(step) {
    if (current === null || !current.model || comparison !== null) {
        return;
    }
    const j = current.rows.nextLabel(currentInstruction(), step);
    if (j >= 0) {
        goTo(j);
    }
}

function setEnabled(on) {
    for (const id of ['view-disassembly', 'view-native', 'goto-index', 'prev-label', 'next-label', 'download']) {
        $(id).disabled = !on;
    }
    $('compare-file').disabled = !on;
    $('compare-button').hidden = !on;
}

// Steps to the first row of the next (1) or previous (-1) change: from
// the marked row while it is in view, else from the view's edge.
function stepChange(step) {
    if (comparison === null) {
        return;
    }
    let from = listing.marked;
    if (!listing.isPainted(from)) {
        from = step > 0 ? listing.painted.first - 1 : listing.painted.last + 1;
    }
    const row = nextChange(comparison.compare.changes, from, step);
    if (row >= 0) {
        listing.mark(row);
        listing.scrollToRow(row);
        paint();
        document.body.dataset.change = String(row);
    }
}

// Compares the open image (the old side) with `file` (the new side).
function compareWith(file) {
    if (current === null || !current.model) {
        return;
    }
    $('fault').hidden = true;
    document.body.dataset.state = 'comparing';
    worker.postMessage({ type: 'compare', file, name: file.name, oldName: current.name });
}

function showComparison(message) {
    comparison = {
        name: message.name,
        oldName: message.oldName,
        compare: message.rows,
        counts: message.rows.counts,
        disassembly: message.text,
        first: [],
        oldCount: message.oldCount,
        newCount: message.newCount,
    };
    Object.assign(timings, { compare: message.timings });
    $('file-name').textContent = `${message.oldName} → ${message.name}`;
    for (const id of ['view-disassembly', 'view-native', 'goto-index', 'prev-label', 'next-label']) {
        $(id).disabled = true;
    }
    document.body.dataset.mode = 'compare';
    delete document.body.dataset.change;
    showComparePanel({ counts: $('counts') }, comparison);
    $('same').hidden = message.rows.marks.length > 0;
    listing.show(comparison, 'disassembly');
    listingBox.scrollTop = 0;
    paint();
    document.body.dataset.state = 'compared';
}

// Back to the open image alone.
function single() {
    if (comparison === null) {
        return;
    }
    comparison = null;
    $('same').hidden = true;
    worker.postMessage({ type: 'single' });
    delete document.body.dataset.mode;
    delete document.body.dataset.change;
    $('file-name').textContent = current.name;
    setEnabled(true);
    showPanel({ counts: $('counts'), histogram: $('histogram') }, current, mnemonics);
    listing.show(current, 'disassembly');
    $('view-disassembly').setAttribute('aria-selected', 'true');
    $('view-native').setAttribute('aria-selected', 'false');
    listingBox.scrollTop = 0;
    paint();
    document.body.dataset.state = 'ready';
}

function open(file) {
    timings.chosen = performance.now();
    current = null;
    comparison = null;
    $('same').hidden = true;
    delete document.body.dataset.mode;
    delete document.body.dataset.change;
    listing.clear();
    $('fault').hidden = true;
    $('file-name').textContent = file.name;
    $('view-disassembly').setAttribute('aria-selected', 'true');
    $('view-native').setAttribute('aria-selected', 'false');
    setEnabled(false);
    listingBox.scrollTop = 0;
    document.body.dataset.state = 'loading';
    worker.postMessage({ type: 'open', file, name: file.name });
}

function download() {
    if (current === null) {
        return;
    }
    if (comparison !== null) {
        save(comparison.disassembly.bytes, `${comparison.name}.diff`);
        return;
    }
    const native = listing.view === 'native';
    const bytes = native ? current.native : current.disassembly;
    if (!bytes) {
        return;
    }
    save(bytes.bytes, `${current.name}${native ? '.native' : ''}.txt`);
}

function save(bytes, name) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([bytes], { type: 'text/plain' }));
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    // The download has its bytes once it starts; the URL goes a while after.
    setTimeout(() => URL.revokeObjectURL(a.href), 10_000);
}

// A refused image's name, the library's message and its status.
function showFault(message) {
    $('fault-name').textContent = message.name;
    $('fault-message').textContent = message.message;
    $('fault-status').textContent = String(message.status);
    $('fault').hidden = false;
    document.body.dataset.state = 'rejected';
}

function indexInHash() {
    const index = /^#(\d+)$/.exec(location.hash);
    return index ? Number(index[1]) : -1;
}

worker.onmessage = (event) => {
    const message = event.data;
    switch (message.type) {
        case 'module':
            $('version').textContent = `liborvdis ${message.version}`;
            mnemonics = message.mnemonics;
            document.body.dataset.version = message.version;
            document.body.dataset.state = 'empty';
            break;
        case 'first':
            current = { name: message.name, count: message.count, rows: new Rows(message.count, message.labels), size: message.size, first: message.lines };
            listing.show(current, 'disassembly');
            paint();
            requestAnimationFrame(() => {
                timings.firstPainted = performance.now();
            });
            break;
        case 'ready': {
            if (current === null || current.name !== message.name) {
                current = { name: message.name, count: message.count, size: message.size, first: [] };
            }
            current.rows = new Rows(message.count, message.labels);
            current.disassembly = message.disassembly;
            current.model = message.model;
            Object.assign(timings, message.timings, { ready: performance.now() });
            setEnabled(true);
            $('goto-index').max = String(Math.max(0, current.count - 1));
            showPanel({ counts: $('counts'), histogram: $('histogram') }, current, mnemonics);
            listing.show(current, 'disassembly');
            const index = indexInHash();
            if (index >= 0 && index < current.count) {
                goTo(index, false);
            } else {
                paint();
            }
            document.body.dataset.state = 'ready';
            break;
        }
        case 'compared':
            if (current !== null && current.name === message.oldName) {
                showComparison(message);
            }
            break;
        case 'native':
            if (current !== null) {
                current.native = message.listing;
                if (listing.view === 'native') {
                    listing.forget();
                    paint();
                }
                document.body.dataset.native = 'ready';
            }
            break;
        case 'rejected':
            // A refused comparison leaves the open image; only the other one is refused.
            if (!message.compare) {
                current = null;
                listing.clear();
                paint();
            }
            showFault(message);
            break;
    }
};

// A jump paints at once; the scroll event it causes then finds nothing new.
listingBox.addEventListener(
    'scroll',
    () => {
        if (listingBox.scrollTop !== listing.painted.scrollTop) {
            paint();
        }
    },
    { passive: true },
);
window.addEventListener('resize', () => paint());

listingBox.addEventListener('click', (event) => {
    const a = event.target.closest('a[data-index]');
    if (a) {
        event.preventDefault();
        goTo(Number(a.dataset.index));
    }
});

window.addEventListener('popstate', () => {
    const index = indexInHash();
    if (index >= 0) {
        goTo(index, false);
    }
});

$('file').addEventListener('change', (event) => {
    const file = event.target.files[0];
    if (file) {
        open(file);
    }
});

document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const file = event.dataTransfer.files[0];
    // A file dropped on an open image is compared with it.
    if (file && current !== null && current.model) {
        compareWith(file);
    } else if (file) {
        open(file);
    }
});

$('compare-file').addEventListener('change', (event) => {
    const file = event.target.files[0];
    if (file) {
        compareWith(file);
    }
    event.target.value = '';
});
$('single').addEventListener('click', single);
$('next-change').addEventListener('click', () => stepChange(1));
$('prev-change').addEventListener('click', () => stepChange(-1));

$('view-disassembly').addEventListener('click', () => showView('disassembly'));
$('view-native').addEventListener('click', () => showView('native'));

$('goto').addEventListener('submit', (event) => {
    event.preventDefault();
    goTo(Number($('goto-index').value));
    listingBox.focus({ preventScroll: true });
});

$('next-label').addEventListener('click', () => stepLabel(1));
$('prev-label').addEventListener('click', () => stepLabel(-1));
$('download').addEventListener('click', download);

bindKeys(
    {
        open: () => $('file').click(),
        goTo: () => {
            if (!$('goto-index').disabled) {
                $('goto-index').focus();
                $('goto-index').select();
            }
        },
        nextLabel: () => stepLabel(1),
        previousLabel: () => stepLabel(-1),
        switchListing: () => showView(listing.view === 'native' ? 'disassembly' : 'native'),
        download,
        compare: () => {
            if (!$('compare-file').disabled) {
                $('compare-file').click();
            }
        },
        single,
        nextChange: () => stepChange(1),
        previousChange: () => stepChange(-1),
    },
    listingBox,
);

// The row height the style sheet gives, in pixels.
listing.rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--row')) || 20;
