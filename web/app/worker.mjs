// The page's worker: reads the chosen file, loads it with liborvdis, lists
// it and indexes its jumps, so that the page's thread only paints. Every
// row the page shows is a line of the listing the library wrote; which
// instruction names which is the library's answer too.
import { LABEL_WORD_BITS, RunKind, diff, loadBlob, mnemonic, namesTarget, version } from '../orvdis.mjs';
import { compareRows } from './compare.mjs';
import { NONE, OUTSIDE, kindOfMnemonic } from './kinds.mjs';
import { Rows, labelTable } from './rows.mjs';

let image = null;
// The image the open one is compared with: the new side.
let other = null;
let compared = 0;
let nativeListing = null;
let opened = 0;

// Every value of an opcode byte (the module's opcodes are a Uint8Array).
const CODES = 256;
const mnemonics = Array.from({ length: CODES }, (_, code) => mnemonic(code));
// Each opcode's arc kind: NONE for one that names no target.
const opcodeKinds = Uint8Array.from(mnemonics, (name, code) => (namesTarget(code) ? kindOfMnemonic(name) : NONE));

postMessage({ type: 'module', version, mnemonics });

// A listing's bytes and where each of its lines starts, with one entry
// more for the end. The buffer is sized from a guess and grown by
// half: each fresh page costs a fault, so copies are few.
function listing(write, guess, first) {
    let buffer = new Uint8Array(guess);
    let length = 0;
    write((block) => {
        if (length === 0 && first) {
            first(block);
        }
        if (length + block.length > buffer.length) {
            const larger = new Uint8Array(Math.max(Math.floor(buffer.length * 1.5), length + block.length));
            larger.set(buffer.subarray(0, length));
            buffer = larger;
        }
        buffer.set(block, length);
        length += block.length;
    });
    const bytes = buffer.subarray(0, length);
    let lines = 0;
    for (let i = 0; i < length; ++i) {
        lines += bytes[i] === 10 ? 1 : 0;
    }
    const starts = new Uint32Array(lines + 1);
    let line = 1;
    for (let i = 0; i < length; ++i) {
        if (bytes[i] === 10) {
            starts[line++] = i + 1;
        }
    }
    return { bytes, starts };
}

// Each instruction's arc kind and target (-1 when outside), who names each
// instruction (the library's index, copied to go to the page) and the
// opcode histogram.
function index(loaded) {
    const count = loaded.count;
    const opcodes = loaded.opcodes;
    const histogram = new Uint32Array(CODES);
    const kinds = new Uint8Array(count);
    let jumps = 0;
    for (let j = 0; j < count; ++j) {
        const code = opcodes[j];
        ++histogram[code];
        kinds[j] = opcodeKinds[code];
        if (kinds[j] !== NONE) {
            ++jumps;
        }
    }
    const found = loaded.sources();
    const incoming = found.offsets.slice();
    const sources = found.list.slice();
    const targets = new Int32Array(count).fill(-1);
    for (let t = 0; t < count; ++t) {
        for (let k = incoming[t]; k < incoming[t + 1]; ++k) {
            targets[sources[k]] = t;
        }
    }
    // A jump that no label lists as a source names an instruction outside.
    let outside = 0;
    for (let j = 0; j < count; ++j) {
        if (kinds[j] !== NONE && targets[j] < 0) {
            kinds[j] |= OUTSIDE;
            ++outside;
        }
    }
    return { histogram, kinds, targets, incoming, sources, jumps, outside };
}

function forgetOther() {
    if (other !== null) {
        other.free();
        other = null;
    }
}

async function open({ file, name }) {
    ++compared;
    forgetOther();
    if (image !== null) {
        image.free();
        image = null;
        nativeListing = null;
    }
    const started = performance.now();
    let read;
    const ticket = ++opened;
    try {
        const loadedImage = await loadBlob(file, () => {
            read = performance.now();
        });
        // A file chosen while this one was read wins.
        if (ticket !== opened) {
            loadedImage.free();
            return;
        }
        image = loadedImage;
    } catch (error) {
        if (ticket !== opened) {
            return;
        }
        postMessage({ type: 'rejected', name, message: error.message, status: error.status ?? 1 });
        return;
    }
    const loaded = performance.now();
    const count = image.count;
    const labels = labelTable(image.labelWords, LABEL_WORD_BITS);
    const decoder = new TextDecoder();
    const disassembly = listing(
        (sink) => image.writeDisassembly(name, sink),
        count * 28 + 4096,
        (block) => {
            // The first rows, painted while the rest of the listing is written.
            const text = decoder.decode(block);
            const lines = text.split('\n').slice(0, 200);
            if (!text.endsWith('\n') || lines.length === 200) {
                lines.pop();
            }
            postMessage({ type: 'first', name, count, labels, lines, size: file.size });
        },
    );
    const listed = performance.now();
    const model = index(image);
    const indexed = performance.now();
    const message = {
        type: 'ready',
        name,
        count,
        labels,
        size: file.size,
        disassembly,
        model,
        timings: { read: read - started, load: loaded - read, list: listed - loaded, index: indexed - listed },
    };
    postMessage(message, [
        disassembly.bytes.buffer,
        disassembly.starts.buffer,
        labels.flags.buffer,
        labels.before.buffer,
        ...['histogram', 'kinds', 'targets', 'incoming', 'sources'].map((key) => model[key].buffer),
    ]);
}

function native() {
    if (image === null) {
        return;
    }
    if (nativeListing === null) {
        nativeListing = listing((sink) => image.writeNative(sink), image.count * 40 + 4096);
    }
    // A copy goes, so that the page may ask again after a reload of its view.
    const copy = { bytes: nativeListing.bytes.slice(), starts: nativeListing.starts.slice() };
    postMessage({ type: 'native', listing: copy }, [copy.bytes.buffer, copy.starts.buffer]);
}

// Loads `file` as the new side and diffs the open image against it: the
// program's text with all the context, and each row's mark and indices.
async function compare({ file, name, oldName }) {
    forgetOther();
    const ticket = ++compared;
    const started = performance.now();
    let loadedImage;
    try {
        loadedImage = await loadBlob(file);
    } catch (error) {
        if (ticket === compared) {
            postMessage({ type: 'rejected', name, message: error.message, status: error.status ?? 1, compare: true });
        }
        return;
    }
    if (ticket !== compared || image === null) {
        loadedImage.free();
        return;
    }
    other = loadedImage;
    const loaded = performance.now();
    const changes = diff(image, other, { oldName, newName: name, context: Math.max(image.count, other.count) });
    const runs = changes.runs;
    const oldRows = new Rows(image.count, labelTable(image.labelWords, LABEL_WORD_BITS));
    const newRows = new Rows(other.count, labelTable(other.labelWords, LABEL_WORD_BITS));
    const text = listing((sink) => changes.writeText(sink), (image.count + other.count) * 30 + 4096);
    changes.free();
    const diffed = performance.now();
    const rows = compareRows(runs, RunKind, (i) => oldRows.hasLabel(i), (j) => newRows.hasLabel(j));
    const laid = performance.now();
    if (text.starts.length - 1 !== rows.marks.length) {
        console.error(`the comparison's text has ${text.starts.length - 1} lines, its rows ${rows.marks.length}`);
    }
    const message = {
        type: 'compared',
        name,
        oldName,
        oldCount: image.count,
        newCount: other.count,
        size: file.size,
        text,
        rows,
        timings: { load: loaded - started, diff: diffed - loaded, rows: laid - diffed },
    };
    postMessage(message, [text.bytes.buffer, text.starts.buffer, rows.marks.buffer, rows.oldIndex.buffer, rows.newIndex.buffer, rows.changes.buffer]);
}

onmessage = (event) => {
    const request = event.data;
    if (request.type === 'open') {
        open(request).catch((error) => postMessage({ type: 'rejected', name: request.name, message: String(error), status: 1 }));
    } else if (request.type === 'native') {
        native();
    } else if (request.type === 'compare') {
        compare(request).catch((error) => postMessage({ type: 'rejected', name: request.name, message: String(error), status: 1, compare: true }));
    } else if (request.type === 'single') {
        ++compared;
        forgetOther();
    }
};
