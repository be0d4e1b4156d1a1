// The page's thread: paints the rows in view, the arcs beside them and the
// panel. The worker reads, loads, lists and indexes; every row's text is a
// line of the listing the library wrote, and a download is its bytes.
const $ = (id) => document.getElementById(id);

const worker = new Worker(new URL('./worker.mjs', import.meta.url), { type: 'module' });
const listingBox = $('listing');
const spacer = $('spacer');
const rowsBox = $('rows');
const canvas = $('arcs');
const decoder = new TextDecoder();

// Browsers cap an element's height (some near 17.9 million pixels): past
// this the scroll range is squeezed and rows are placed by proportion.
const MAX_SPACER = 8_000_000;
const INSTRUCTION_LINE = /^ {2}\[ *(\d+)\] /;
const TARGET_LINE = /^( {2}\[ *\d+\] (?:jump|jz|jnz|call) L)(-?\d+)$/;
const LABEL_LINE = /^L(\d+):$/;

// What is open: null, or { name, count, rows, first (lines), disassembly,
// native, model }.
let current = null;
let mnemonics = [];
let view = 'disassembly';
let marked = -1; // the row marked as a jump's destination
let rowHeight = 20;
let painted = { first: -1, last: -1, scrollTop: -1 };
// The sizes of the listing and the gutter, kept by a ResizeObserver so
// that painting never waits for a layout.
const sizes = { listing: listingBox.clientHeight, width: canvas.clientWidth, height: canvas.clientHeight };
new ResizeObserver(() => {
    sizes.listing = listingBox.clientHeight;
    sizes.width = canvas.clientWidth;
    sizes.height = canvas.clientHeight;
    paint();
}).observe(listingBox);
const timings = {};
window.orvdisTimings = timings;

function text(row) {
    const listing = view === 'native' ? current.native : current.disassembly;
    if (listing) {
        return decoder.decode(listing.bytes.subarray(listing.starts[row], listing.starts[row + 1] - 1));
    }
    return current.first[row];
}

function rowCount() {
    if (current === null) {
        return 0;
    }
    if (view === 'native') {
        return current.native ? current.native.starts.length - 1 : 0;
    }
    return current.rows;
}

// Rows of the disassembly: the heading, then each instruction's label line
// (if it has one) and its own line.
function hasLabel(j) {
    const flags = current.model.flags;
    return ((flags[j >>> 5] >>> (j & 31)) & 1) === 1;
}

function labelsBefore(j) {
    const { flags, labelsBefore: before } = current.model;
    const bit = j & 31;
    let bits = bit === 0 ? 0 : flags[j >>> 5] & (0xffffffff >>> (32 - bit));
    bits -= (bits >>> 1) & 0x55555555;
    bits = (bits & 0x33333333) + ((bits >>> 2) & 0x33333333);
    return before[j >>> 5] + (Math.imul((bits + (bits >>> 4)) & 0x0f0f0f0f, 0x01010101) >>> 24);
}

// The row that opens instruction j: its label line, or its own.
function openingRow(j) {
    return 1 + j + labelsBefore(j);
}

function instructionRow(j) {
    return openingRow(j) + (hasLabel(j) ? 1 : 0);
}

// The instruction whose lines hold `row`, or -1 for the heading.
function instructionAt(row) {
    let low = 0;
    let high = current.count - 1;
    if (row < 1 || high < 0) {
        return -1;
    }
    while (low < high) {
        const middle = (low + high) >>> 1;
        if (instructionRow(middle) < row) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Scroll geometry: the content is rowCount() rows; the spacer is as tall,
// or squeezed to MAX_SPACER.
function geometry() {
    const content = rowCount() * rowHeight;
    const view = sizes.listing;
    const room = Math.min(content, MAX_SPACER);
    const ratio = room > view ? (content - view) / (room - view) : 1;
    return { content, view, room, ratio };
}

function topOfView() {
    const g = geometry();
    return Math.min(listingBox.scrollTop * g.ratio, Math.max(0, g.content - g.view));
}

function scrollToRow(row, where = 'center') {
    const g = geometry();
    let top = row * rowHeight;
    if (where === 'center') {
        top -= (g.view - rowHeight) / 2;
    }
    top = Math.max(0, Math.min(top, g.content - g.view));
    listingBox.scrollTop = top / g.ratio;
    paint();
}

function link(j, textContent = String(j)) {
    const a = document.createElement('a');
    a.href = `#${j}`;
    a.dataset.index = String(j);
    a.textContent = textContent;
    return a;
}

function rowElement(row) {
    const element = document.createElement('div');
    element.className = 'row';
    element.dataset.row = String(row);
    const span = document.createElement('span');
    span.className = 'text';
    element.append(span);
    const line = text(row);
    if (line === undefined) {
        element.classList.add('pending');
        span.textContent = '…';
        return element;
    }
    if (view === 'native' || row === 0) {
        span.textContent = line;
        if (row === 0 && view === 'disassembly') {
            element.classList.add('heading');
        }
        return element;
    }
    const label = LABEL_LINE.exec(line);
    if (label) {
        element.classList.add('label');
        span.textContent = line;
        const j = Number(label[1]);
        element.dataset.index = label[1];
        if (current.model) {
            const { incoming, sources } = current.model;
            const refs = document.createElement('span');
            refs.className = 'refs';
            const from = incoming[j];
            const to = incoming[j + 1];
            refs.append(`${to - from === 1 ? 'named by' : `named by ${to - from}:`}`);
            for (let k = from; k < Math.min(to, from + 12); ++k) {
                refs.append(link(sources[k]));
            }
            if (to - from > 12) {
                refs.append(` and ${to - from - 12} more`);
            }
            element.append(refs);
        }
    } else {
        const instruction = INSTRUCTION_LINE.exec(line);
        if (instruction) {
            element.dataset.index = instruction[1];
        }
        const target = TARGET_LINE.exec(line);
        if (target) {
            const t = Number(target[2]);
            span.append(target[1].slice(0, -1));
            if (t >= 0 && t < current.count) {
                span.append(link(t, `L${target[2]}`));
            } else {
                const outside = document.createElement('span');
                outside.className = 'outside';
                outside.title = 'outside the image: no label';
                outside.textContent = `L${target[2]}`;
                span.append(outside);
            }
        } else {
            span.textContent = line;
        }
    }
    if (row === marked) {
        element.classList.add('marked');
    }
    return element;
}

function paint() {
    if (current === null) {
        return;
    }
    const g = geometry();
    spacer.style.height = `${g.room}px`;
    const top = topOfView();
    const first = Math.floor(top / rowHeight);
    const last = Math.min(rowCount() - 1, Math.ceil((top + g.view) / rowHeight));
    const offset = top - first * rowHeight;
    rowsBox.style.transform = `translateY(${listingBox.scrollTop - offset}px)`;
    const rows = [];
    for (let row = first; row <= last; ++row) {
        rows.push(rowElement(row));
    }
    rowsBox.replaceChildren(...rows);
    painted = { first, last, scrollTop: listingBox.scrollTop };
    drawArcs(first, last, offset);
}

// The arcs' colours, from the style sheet's, for the scheme in force.
let colourCache = null;
function arcColours() {
    if (colourCache === null) {
        const style = getComputedStyle(document.documentElement);
        colourCache = {
            1: style.getPropertyValue('--jump'),
            2: style.getPropertyValue('--cond'),
            3: style.getPropertyValue('--cond'),
            4: style.getPropertyValue('--call'),
            outside: style.getPropertyValue('--outside'),
        };
    }
    return colourCache;
}
matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    colourCache = null;
    paint();
});

// Arcs in the gutter for the rows in view: from each jump in view to its
// label, and to each label in view from the jumps that name it. The
// longer the arc, the further left it runs.
function drawArcs(first, last, offset) {
    const ratio = window.devicePixelRatio || 1;
    const { width, height } = sizes;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
        canvas.width = Math.round(width * ratio);
        canvas.height = Math.round(height * ratio);
    }
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    if (view !== 'disassembly' || !current.model) {
        return;
    }
    const colours = arcColours();
    const y = (row) => (row - first) * rowHeight - offset + rowHeight / 2;
    const { kinds, targets, incoming, sources } = current.model;
    // Arcs are gathered first, then given lanes: the shortest nearest the
    // rows, each in the first lane free along its whole span.
    const arcs = [];
    const seen = new Set();
    const arc = (source, target, kind) => {
        if (!seen.has(source)) {
            seen.add(source);
            const from = instructionRow(source);
            const to = openingRow(target);
            arcs.push({ from, to, kind, low: Math.min(from, to), high: Math.max(from, to) });
        }
    };
    const firstInstruction = Math.max(0, instructionAt(first));
    const lastInstruction = Math.min(current.count - 1, instructionAt(last));
    for (let j = firstInstruction; j <= lastInstruction; ++j) {
        const kind = kinds[j];
        if (kind === 0) {
            continue;
        }
        if (kind < 8) {
            arc(j, targets[j], kind);
        } else {
            // A target outside the image: a stub that ends in a cross.
            const at = y(instructionRow(j));
            context.strokeStyle = colours.outside;
            context.lineWidth = 1.5;
            context.beginPath();
            context.moveTo(width - 2, at);
            context.lineTo(width - 20, at);
            context.moveTo(width - 25, at - 4);
            context.lineTo(width - 17, at + 4);
            context.moveTo(width - 25, at + 4);
            context.lineTo(width - 17, at - 4);
            context.stroke();
        }
        if (hasLabel(j)) {
            for (let k = incoming[j]; k < Math.min(incoming[j + 1], incoming[j] + 16); ++k) {
                const source = sources[k];
                arc(source, j, kinds[source]);
            }
        }
    }
    arcs.sort((a, b) => a.high - a.low - (b.high - b.low));
    const lanes = [];
    for (const a of arcs) {
        let lane = 0;
        while (lane < lanes.length && lanes[lane].some((b) => a.low <= b.high && b.low <= a.high)) {
            ++lane;
        }
        if (lane === lanes.length) {
            lanes.push([]);
        }
        lanes[lane].push(a);
        a.lane = lane;
    }
    const step = Math.max(3, Math.min(8, (width - 30) / Math.max(1, lanes.length)));
    // Ends out of view are drawn at the gutter's edge: a dashed line
    // millions of pixels long costs more than a frame.
    const clamp = (value) => Math.max(-rowHeight, Math.min(height + rowHeight, value));
    for (const a of arcs) {
        const from = clamp(y(a.from));
        const to = clamp(y(a.to));
        const x = Math.max(2, width - 12 - a.lane * step);
        context.strokeStyle = colours[a.kind];
        context.setLineDash(a.kind === 2 || a.kind === 3 ? [5, 3] : a.kind === 4 ? [2, 2] : []);
        context.lineWidth = a.kind === 4 ? 2 : 1.5;
        context.beginPath();
        context.moveTo(width - 2, from);
        context.lineTo(x, from);
        context.lineTo(x, to);
        context.lineTo(width - 4, to);
        context.stroke();
        context.setLineDash([]);
        context.beginPath();
        context.moveTo(width - 2, to);
        context.lineTo(width - 7, to - 3.5);
        context.lineTo(width - 7, to + 3.5);
        context.closePath();
        context.fillStyle = colours[a.kind];
        context.fill();
    }
}

// Follows a jump to instruction j, or opens the page at it: its first row
// in view and marked; `record` adds the step to the history.
function goTo(j, record = true) {
    if (current === null || !current.model || !Number.isInteger(j) || j < 0 || j >= current.count) {
        return;
    }
    if (view !== 'disassembly') {
        showView('disassembly');
    }
    marked = openingRow(j);
    scrollToRow(marked);
    // The history after the rows: adding an entry can take longer than a
    // frame, and need not hold the frame back.
    if (record && location.hash !== `#${j}`) {
        setTimeout(() => history.pushState({ index: j }, '', `#${j}`), 0);
    }
}

function currentInstruction() {
    const g = geometry();
    const row = Math.floor((topOfView() + g.view / 2) / rowHeight);
    return marked >= painted.first && marked <= painted.last ? instructionAt(marked) : instructionAt(row);
}

// The next (step 1) or previous (-1) instruction with a label from `from`.
function nextLabel(from, step) {
    const { flags } = current.model;
    for (let j = from + step; j >= 0 && j < current.count; j += step) {
        if ((j & 31) === 0 && step > 0 && flags[j >>> 5] === 0) {
            j += 31;
            continue;
        }
        if (hasLabel(j)) {
            return j;
        }
    }
    return -1;
}

function showView(name) {
    if (current === null || (name === 'native' && !current.native && !current.nativeAsked && !current.model)) {
        return;
    }
    view = name;
    $('view-disassembly').setAttribute('aria-selected', String(name === 'disassembly'));
    $('view-native').setAttribute('aria-selected', String(name === 'native'));
    if (name === 'native' && !current.native && !current.nativeAsked) {
        current.nativeAsked = true;
        worker.postMessage({ type: 'native' });
    }
    listingBox.scrollTop = 0;
    paint();
}

function formatCount(n) {
    return n.toLocaleString('en');
}

function showPanel() {
    const { model, count, size } = current;
    const counts = [
        ['instructions', formatCount(count)],
        ['label lines', formatCount(model.labels)],
        ['jumps and calls', formatCount(model.jumps)],
        ['targets outside', formatCount(model.outside)],
        ['bytes', formatCount(size)],
    ];
    const list = $('counts');
    list.replaceChildren();
    for (const [name, value] of counts) {
        const dt = document.createElement('dt');
        dt.textContent = name;
        const dd = document.createElement('dd');
        dd.textContent = value;
        dd.dataset.count = name;
        list.append(dt, dd);
    }
    const body = $('histogram').tBodies[0];
    body.replaceChildren();
    let most = 1;
    for (const n of model.histogram) {
        most = Math.max(most, n);
    }
    model.histogram.forEach((n, code) => {
        if (n === 0) {
            return;
        }
        const row = body.insertRow();
        row.dataset.opcode = String(code);
        const name = row.insertCell();
        name.className = 'name';
        name.textContent = mnemonics[code] ?? `op${code}`;
        const value = row.insertCell();
        value.className = 'count';
        value.textContent = formatCount(n);
        const barCell = row.insertCell();
        barCell.className = 'bar-cell';
        const bar = document.createElement('div');
        bar.className = 'bar';
        bar.style.width = `${Math.max(1, (100 * n) / most)}%`;
        barCell.append(bar);
    });
}

function setEnabled(on) {
    for (const id of ['view-disassembly', 'view-native', 'goto-index', 'prev-label', 'next-label', 'download']) {
        $(id).disabled = !on;
    }
}

function open(file) {
    timings.chosen = performance.now();
    current = null;
    marked = -1;
    view = 'disassembly';
    $('fault').hidden = true;
    $('file-name').textContent = file.name;
    $('view-disassembly').setAttribute('aria-selected', 'true');
    $('view-native').setAttribute('aria-selected', 'false');
    setEnabled(false);
    rowsBox.replaceChildren();
    listingBox.scrollTop = 0;
    document.body.dataset.state = 'loading';
    worker.postMessage({ type: 'open', file, name: file.name });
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
            current = { name: message.name, count: message.count, rows: message.rows, size: message.size, first: message.lines };
            paint();
            requestAnimationFrame(() => {
                timings.firstPainted = performance.now();
            });
            break;
        case 'ready': {
            if (current === null || current.name !== message.name) {
                current = { name: message.name, count: message.count, rows: message.rows, size: message.size, first: [] };
            }
            current.disassembly = message.disassembly;
            current.model = message.model;
                        Object.assign(timings, message.timings, { ready: performance.now() });
            setEnabled(true);
            $('goto-index').max = String(Math.max(0, current.count - 1));
            showPanel();
            const index = /^#(\d+)$/.exec(location.hash);
            if (index && Number(index[1]) < current.count) {
                goTo(Number(index[1]), false);
            } else {
                paint();
            }
            document.body.dataset.state = 'ready';
            break;
        }
        case 'native':
            if (current !== null) {
                current.native = message.listing;
                if (view === 'native') {
                    paint();
                }
                document.body.dataset.native = 'ready';
            }
            break;
        case 'rejected':
            current = null;
            rowsBox.replaceChildren();
            spacer.style.height = '0px';
            canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
            $('fault-name').textContent = message.name;
            $('fault-message').textContent = message.message;
            $('fault-status').textContent = String(message.status);
            $('fault').hidden = false;
            document.body.dataset.state = 'rejected';
            break;
    }
};

// A jump paints at once; the scroll event it causes then finds nothing new.
listingBox.addEventListener(
    'scroll',
    () => {
        if (listingBox.scrollTop !== painted.scrollTop) {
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
    const index = /^#(\d+)$/.exec(location.hash);
    if (index) {
        goTo(Number(index[1]), false);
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
    if (file) {
        open(file);
    }
});

$('view-disassembly').addEventListener('click', () => showView('disassembly'));
$('view-native').addEventListener('click', () => showView('native'));

$('goto').addEventListener('submit', (event) => {
    event.preventDefault();
    goTo(Number($('goto-index').value));
    listingBox.focus();
});

function stepLabel(step) {
    if (current === null || !current.model) {
        return;
    }
    const j = nextLabel(currentInstruction(), step);
    if (j >= 0) {
        goTo(j);
    }
}

$('next-label').addEventListener('click', () => stepLabel(1));
$('prev-label').addEventListener('click', () => stepLabel(-1));

$('download').addEventListener('click', () => {
    if (current === null) {
        return;
    }
    const native = view === 'native';
    const listing = native ? current.native : current.disassembly;
    if (!listing) {
        return;
    }
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([listing.bytes], { type: 'text/plain' }));
    a.download = `${current.name}${native ? '.native' : ''}.txt`;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10_000);
});

document.addEventListener('keydown', (event) => {
    if (event.target instanceof HTMLInputElement || event.ctrlKey || event.metaKey || event.altKey) {
        return;
    }
    if (event.key === 'g') {
        event.preventDefault();
        $('goto-index').focus();
        $('goto-index').select();
    } else if (event.key === 'n') {
        stepLabel(1);
    } else if (event.key === 'p') {
        stepLabel(-1);
    } else if (event.key === 'v' && current !== null) {
        showView(view === 'native' ? 'disassembly' : 'native');
    }
});

// The row height the style sheet gives, in pixels.
rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--row')) || 20;
