// The page's worker: reads the chosen file, loads it with liborvdis, lists
// it and indexes its jumps, so that the page's thread only paints. Every
// row the page shows is a line of the listing the library wrote.
import { loadBlob, mnemonic, version } from '../orvdis.mjs';

let image = null;
let nativeListing = null;
let opened = 0;

postMessage({ type: 'module', version, mnemonics: Array.from({ length: 256 }, (_, code) => mnemonic(code)) });

// A listing's bytes and where each of its `lines` lines starts, with one
// entry more for the end. The buffer is sized from a guess and grown by
// half: each fresh page costs a fault, so copies are few.
function listing(write, guess, lines, first) {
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
    const starts = new Uint32Array(lines + 1);
    let line = 1;
    for (let i = 0; i < length; ++i) {
        if (bytes[i] === 10) {
            starts[line++] = i + 1;
        }
    }
    return { bytes, starts };
}

function popcount(word) {
    let bits = word - ((word >>> 1) & 0x55555555);
    bits = (bits & 0x33333333) + ((bits >>> 2) & 0x33333333);
    return (Math.imul((bits + (bits >>> 4)) & 0x0f0f0f0f, 0x01010101) >>> 24);
}

const JUMP = 19;
const CALL = 22;

// Each instruction's jump kind and target, the instructions that name
// each label (as lists in one array), the label flags with a running
// count per 32-bit word, and the opcode histogram.
function index(loaded) {
    const count = loaded.count;
    const opcodes = loaded.opcodes;
    const operands = loaded.operands;
    // Operand 0 of instruction j as two 32-bit halves: a target in range
    // has a high half of 0 and a low one below the count (at most 10^6).
    const halves = new Int32Array(operands.buffer, operands.byteOffset, count * 10);
    const words = loaded.labelWords;
    const flags = new Uint32Array(words.buffer, words.byteOffset, words.length * 2).slice();
    const labelsBefore = new Uint32Array(flags.length + 1);
    for (let w = 0; w < flags.length; ++w) {
        labelsBefore[w + 1] = labelsBefore[w] + popcount(flags[w]);
    }
    const histogram = new Uint32Array(256);
    // Per instruction: 0 for no jump, else 1 + opcode - JUMP, plus 8 for a
    // target outside the image.
    const kinds = new Uint8Array(count);
    const targets = new Int32Array(count);
    const incoming = new Uint32Array(count + 1);
    let jumps = 0;
    let outside = 0;
    for (let j = 0; j < count; ++j) {
        const code = opcodes[j];
        ++histogram[code];
        if (code >= JUMP && code <= CALL) {
            ++jumps;
            const low = halves[j * 10];
            const high = halves[j * 10 + 1];
            if (high === 0 && low >= 0 && low < count) {
                kinds[j] = 1 + code - JUMP;
                targets[j] = low;
                ++incoming[low + 1];
            } else {
                kinds[j] = 9 + code - JUMP;
                targets[j] = -1;
                ++outside;
            }
        }
    }
    for (let t = 0; t < count; ++t) {
        incoming[t + 1] += incoming[t];
    }
    const sources = new Uint32Array(incoming[count]);
    const fill = incoming.slice(0, count);
    for (let j = 0; j < count; ++j) {
        if (kinds[j] !== 0 && kinds[j] < 8) {
            sources[fill[targets[j]]++] = j;
        }
    }
    return { flags, labelsBefore, histogram, kinds, targets, incoming, sources, jumps, outside, labels: labelsBefore[flags.length] };
}

async function open({ file, name }) {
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
    const words = image.labelWords;
    let labels = 0;
    for (const bits of new Uint32Array(words.buffer, words.byteOffset, words.length * 2)) {
        labels += popcount(bits);
    }
    const rows = 1 + count + labels;
    const decoder = new TextDecoder();
    const disassembly = listing(
        (sink) => image.writeDisassembly(name, sink),
        count * 28 + 4096,
        rows,
        (block) => {
            // The first rows, painted while the rest of the listing is written.
            const text = decoder.decode(block);
            const lines = text.split('\n').slice(0, 200);
            if (!text.endsWith('\n') || lines.length === 200) {
                lines.pop();
            }
            postMessage({ type: 'first', name, count, rows, lines, size: file.size });
        },
    );
    const listed = performance.now();
    const model = index(image);
    const indexed = performance.now();
    const message = {
        type: 'ready',
        name,
        count,
        rows,
        size: file.size,
        disassembly,
        model,
        timings: { read: read - started, load: loaded - read, list: listed - loaded, index: indexed - listed },
    };
    postMessage(message, [
        disassembly.bytes.buffer,
        disassembly.starts.buffer,
        ...['flags', 'labelsBefore', 'histogram', 'kinds', 'targets', 'incoming', 'sources'].map((key) => model[key].buffer),
    ]);
}

function native() {
    if (image === null) {
        return;
    }
    if (nativeListing === null) {
        nativeListing = listing((sink) => image.writeNative(sink), image.count * 40 + 4096, image.count + 2);
    }
    // A copy goes, so that the page may ask again after a reload of its view.
    const copy = { bytes: nativeListing.bytes.slice(), starts: nativeListing.starts.slice() };
    postMessage({ type: 'native', listing: copy }, [copy.bytes.buffer, copy.starts.buffer]);
}

onmessage = (event) => {
    const request = event.data;
    if (request.type === 'open') {
        open(request).catch((error) => postMessage({ type: 'rejected', name: request.name, message: String(error), status: 1 }));
    } else if (request.type === 'native') {
        native();
    }
};
