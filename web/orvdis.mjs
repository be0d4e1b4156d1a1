// orvdis for JavaScript: liborvdis compiled to WebAssembly, behind a small
// facade. Images are loaded from bytes, checked and listed exactly as the
// orvdis program lists them. Works in browsers (main thread or worker) and
// in Node 18 and later.
import { DIFF_COLOR, DIFF_NATIVE, Fault, LABEL_WORD_BITS, LINE_MAX, OPERAND_SLOTS, Status } from './format.mjs';
import createOrvdisWasm from './lib/orvdis-wasm.mjs';

// What the header says of the format, written out at build time.
export { Fault, HEADER_VERSION, LABEL_WORD_BITS, LINE_MAX, MAX_COUNT, OPERAND_SLOTS, RunKind, Status } from './format.mjs';

const wasmUrl = new URL('./lib/orvdis-wasm.wasm', import.meta.url);

// Node has no fetch of file: URLs, so it is handed the .wasm's bytes; a
// browser fetches the file beside the module itself.
async function instantiate() {
    const options = {};
    if (typeof process === 'object' && process.versions && process.versions.node && wasmUrl.protocol === 'file:') {
        const { readFile } = await import('node:fs/promises');
        options.wasmBinary = await readFile(wasmUrl);
    }
    return createOrvdisWasm(options);
}

const wasm = await instantiate();

// The label words are read as BigUint64Array: a header with words of
// another width needs another array type here.
if (LABEL_WORD_BITS !== BigUint64Array.BYTES_PER_ELEMENT * 8) {
    throw new Error(`label words of ${LABEL_WORD_BITS} bits are not read by this module`);
}

// Room for the calls' outputs, taken once: a 64-bit value or a pointer at
// 0, a size at 8, and a line of LINE_MAX bytes and its zero at 16.
const scratch = wasm._malloc(16 + LINE_MAX + 1);
const outSize = scratch + 8;
const lineBuffer = scratch + 16;

/** The library's version, e.g. "1.4.0". */
export const version = cString(wasm._orvdis_version_string());

const mnemonics = [];
const targetNamers = [];
for (let code = 0; code < 256; ++code) {
    const text = wasm._orvdis_mnemonic(code);
    mnemonics.push(text === 0 ? null : cString(text));
    targetNamers.push(wasm._orvdis_names_target(code) === 1);
}

/** An opcode's mnemonic, or null for a code without one. */
export function mnemonic(code) {
    return Number.isInteger(code) && code >= 0 && code < 256 ? mnemonics[code] : null;
}

/** Whether an opcode's operand 0 names an instruction, its target (jump, jz, jnz and call). */
export function namesTarget(code) {
    return Number.isInteger(code) && code >= 0 && code < 256 ? targetNamers[code] : false;
}

function heap() {
    return wasm.HEAPU8;
}

function cString(pointer) {
    const bytes = heap();
    let end = pointer;
    while (bytes[end] !== 0) {
        ++end;
    }
    return new TextDecoder().decode(bytes.subarray(pointer, end));
}

function readU32(pointer) {
    return new Uint32Array(heap().buffer, pointer, 1)[0];
}

// A view of `length` 32-bit words at `pointer`; empty arrays may come with
// pointers that are not to be read, so they get a view of nothing.
function u32View(pointer, length) {
    return length === 0 ? new Uint32Array(0) : new Uint32Array(heap().buffer, pointer, length);
}

// Copies `bytes` into the module's memory, zero-terminated; free with
// wasm._free. 0 when memory cannot be had.
function copyIn(bytes) {
    const pointer = wasm._malloc(bytes.length + 1);
    if (pointer !== 0) {
        heap().set(bytes, pointer);
        heap()[pointer + bytes.length] = 0;
    }
    return pointer;
}

/** A load the library refused: the message and status are the orvdis program's. */
export class OrvdisError extends Error {
    constructor(message, status, kind, truncatedAt) {
        super(message);
        this.name = 'OrvdisError';
        /** The program's exit status: Status.FAULT (out of memory) or Status.REJECTED. */
        this.status = status;
        /** One of Fault's values. */
        this.kind = kind;
        /** For Fault.TRUNCATED, the index of the first record cut short; else 0. */
        this.truncatedAt = truncatedAt;
    }
}

// Memory the module could not have, as the program says it.
function outOfMemory() {
    return new OrvdisError('oom', Status.FAULT, Fault.OUT_OF_MEMORY, 0);
}

// Listings in progress, by the number their listener was given: the C
// side calls back with that number for each block.
const listeners = new Map();
let nextListener = 1;
wasm.onListingBlock = (listener, pointer, size) => {
    const entry = listeners.get(listener);
    try {
        entry.take(heap().subarray(pointer, pointer + size));
        return 0;
    } catch (error) {
        entry.error = error;
        return 125; // any error number: the listing stops here
    }
};

// Runs `start(listener)`, a glue call that lists to a listener, handing
// each block to `take` (a view of the module's memory, valid during the
// call only). A throw of `take` ends the listing and goes on.
function emitTo(start, take) {
    const listener = nextListener++;
    const entry = { take, error: undefined };
    listeners.set(listener, entry);
    let result;
    try {
        result = start(listener);
    } finally {
        listeners.delete(listener);
    }
    if (entry.error !== undefined) {
        throw entry.error;
    }
    if (result !== 0) {
        throw outOfMemory();
    }
}

// The blocks that `run(take)` hands to take, joined.
function collect(run) {
    const blocks = [];
    let length = 0;
    run((block) => {
        blocks.push(block.slice());
        length += block.length;
    });
    const bytes = new Uint8Array(length);
    let at = 0;
    for (const block of blocks) {
        bytes.set(block, at);
        at += block.length;
    }
    return bytes;
}

// An image's handle, for the diff's calls; throws for a freed image.
let handleOf;

// What an Image holds in the module, freed by the collector when the
// Image was dropped unfreed: the image and, once asked for, its index.
function release(held) {
    wasm._orvdis_free_sources(held.sources);
    wasm._orvdis_free(held.handle);
    held.sources = 0;
    held.handle = 0;
}
const finalizer = new FinalizationRegistry(release);

const encoder = new TextEncoder();

/** A loaded image. Free it with free(); a dropped one is freed when collected. */
export class Image {
    #held;
    #count;

    /** @internal */
    constructor(handle) {
        this.#held = { handle, sources: 0 };
        this.#count = Number(wasm._orvdis_count(handle));
        finalizer.register(this, this.#held, this);
    }

    #live() {
        if (this.#held.handle === 0) {
            throw new Error('the image has been freed');
        }
        return this.#held.handle;
    }

    static {
        handleOf = (image) => image.#live();
    }

    /** Frees the image's memory and its index; its views are not to be read after it. Idempotent. */
    free() {
        if (this.#held.handle !== 0) {
            finalizer.unregister(this);
            release(this.#held);
        }
    }

    get freed() {
        return this.#held.handle === 0;
    }

    /** The instruction count. */
    get count() {
        this.#live();
        return this.#count;
    }

    /**
     * The opcodes, one byte per instruction, without a copy. Valid until
     * free(), and only while the module's memory keeps its size: a later
     * load may grow it, after which the view reads as empty. Take it again
     * then.
     */
    get opcodes() {
        return new Uint8Array(heap().buffer, wasm._orvdis_opcode_array(this.#live()), this.#count);
    }

    /** The exponent bytes, as opcodes. */
    get exponents() {
        return new Uint8Array(heap().buffer, wasm._orvdis_exponent_array(this.#live()), this.#count);
    }

    /** OPERAND_SLOTS operands per instruction, in slot order, as opcodes. */
    get operands() {
        return new BigInt64Array(heap().buffer, wasm._orvdis_operand_array(this.#live()), this.#count * OPERAND_SLOTS);
    }

    /**
     * The label flags: instruction j's is bit j % LABEL_WORD_BITS of word
     * j / LABEL_WORD_BITS, as opcodes.
     */
    get labelWords() {
        const words = Math.ceil(this.#count / LABEL_WORD_BITS);
        return new BigUint64Array(heap().buffer, wasm._orvdis_label_words(this.#live(), 0), words);
    }

    #checkIndex(j) {
        if (!Number.isInteger(j) || j < 0 || j >= this.#count) {
            throw new RangeError(`instruction ${j} is not one of ${this.#count}`);
        }
    }

    /** Instruction j's opcode. */
    opcode(j) {
        this.#checkIndex(j);
        return heap()[wasm._orvdis_opcode_array(this.#live()) + j];
    }

    /** Instruction j's exponent. */
    exponent(j) {
        this.#checkIndex(j);
        return heap()[wasm._orvdis_exponent_array(this.#live()) + j];
    }

    /** Instruction j's operands, as BigInts. */
    operandsOf(j) {
        this.#checkIndex(j);
        const at = wasm._orvdis_operand_array(this.#live()) + j * OPERAND_SLOTS * BigInt64Array.BYTES_PER_ELEMENT;
        return Array.from(new BigInt64Array(heap().buffer, at, OPERAND_SLOTS));
    }

    /** Instruction j's fields at once. */
    instruction(j) {
        return { opcode: this.opcode(j), exponent: this.exponent(j), operands: this.operandsOf(j), label: this.label(j) };
    }

    /** Whether a jump, jz, jnz or call names instruction j (its line has a label line). */
    label(j) {
        this.#checkIndex(j);
        // Words of whole bytes, little-endian as WebAssembly's memory is:
        // flag j is bit j % 8 of byte j / 8.
        const words = wasm._orvdis_label_words(this.#live(), 0);
        return ((heap()[words + (j >>> 3)] >>> (j & 7)) & 1) === 1;
    }

    /**
     * Instruction j's target, its operand 0 as a BigInt, when its opcode
     * names one (namesTarget); null otherwise. The target may lie outside
     * the image: only one inside it has a label.
     */
    target(j) {
        this.#checkIndex(j);
        const status = wasm._orvdis_target(this.#live(), BigInt(j), scratch);
        if (status === Status.OK) {
            return new BigInt64Array(heap().buffer, scratch, 1)[0];
        }
        if (status === Status.NO_TARGET) {
            return null;
        }
        throw new Error(`orvdis_target: status ${status}`);
    }

    // The who-names-whom index, built at the first call and kept until free().
    #sources() {
        const held = this.#held;
        this.#live();
        if (held.sources === 0) {
            const status = wasm._orvdis_index_sources(held.handle, scratch);
            if (status === Status.FAULT) {
                throw outOfMemory();
            }
            if (status !== Status.OK) {
                throw new Error(`orvdis_index_sources: status ${status}`);
            }
            held.sources = readU32(scratch);
        }
        return held.sources;
    }

    /**
     * Who names whom, without a copy: the instructions whose target is t
     * are list[offsets[t]] up to list[offsets[t + 1]], in ascending order;
     * offsets has count + 1 entries. Built once, at the first call; valid
     * as the other views are.
     */
    sources() {
        const sources = this.#sources();
        const offsets = wasm._orvdis_source_offsets(sources, outSize);
        const offsetCount = readU32(outSize);
        const list = wasm._orvdis_source_list(sources, outSize);
        return { offsets: u32View(offsets, offsetCount), list: u32View(list, readU32(outSize)) };
    }

    /** The instructions whose target is t, in ascending order: a view, as sources(). */
    sourcesOf(t) {
        this.#checkIndex(t);
        const status = wasm._orvdis_sources_of(this.#sources(), BigInt(t), scratch, outSize);
        if (status !== Status.OK) {
            throw new Error(`orvdis_sources_of: status ${status}`);
        }
        return u32View(readU32(scratch), readU32(outSize));
    }

    /** Instruction j's disassembly line, without its label line and newline. */
    line(j) {
        this.#checkIndex(j);
        const status = wasm._orvdis_format_line(this.#live(), BigInt(j), lineBuffer, LINE_MAX + 1, 0);
        if (status !== Status.OK) {
            throw new Error(`orvdis_format_line: status ${status}`);
        }
        return cString(lineBuffer);
    }

    // Runs `emit(handle, listener)`, one of the glue's listing calls,
    // handing each block to `take` (a view of the module's memory, valid
    // during the call only).
    #emit(emit, take) {
        const handle = this.#live();
        emitTo((listener) => emit(handle, listener), take);
    }

    #emitListing(native, path, take) {
        if (native) {
            this.#emit((handle, listener) => wasm._orvdis_web_emit_native(handle, listener), take);
            return;
        }
        const pathPointer = copyIn(encoder.encode(path ?? ''));
        if (pathPointer === 0) {
            throw outOfMemory();
        }
        try {
            this.#emit((handle, listener) => wasm._orvdis_web_emit_disassembly(handle, pathPointer, listener), take);
        } finally {
            wasm._free(pathPointer);
        }
    }

    /**
     * Hands the disassembly, with `path` in its heading, to `sink` block by
     * block: each a Uint8Array of the module's memory, valid during the
     * call only. A sink that throws ends the listing; the throw goes on.
     */
    writeDisassembly(path, sink) {
        this.#emitListing(false, path, sink);
    }

    /** The native listing to `sink`, as writeDisassembly. */
    writeNative(sink) {
        this.#emitListing(true, '', sink);
    }

    /** The image file's bytes to `sink`, as writeDisassembly. */
    writeImage(sink) {
        this.#emit((handle, listener) => wasm._orvdis_web_emit_image(handle, listener), sink);
    }

    /** The disassembly's bytes, exactly as `orvdis PATH` writes them. */
    disassemblyBytes(path) {
        return collect((take) => this.#emitListing(false, path, take));
    }

    /** The native listing's bytes, exactly as `orvdis PATH --native` writes them. */
    nativeBytes() {
        return collect((take) => this.#emitListing(true, '', take));
    }

    /**
     * The image written back out as an image file: the header, then every
     * record, every reserved byte 0. Loading them gives the same image.
     */
    toBytes() {
        return collect((take) => this.writeImage(take));
    }

    /** The disassembly as one string. */
    disassembly(path) {
        return new TextDecoder().decode(this.disassemblyBytes(path));
    }

    /** The native listing as one string. */
    native() {
        return new TextDecoder().decode(this.nativeBytes());
    }

    #chunks(native, path) {
        const decoder = new TextDecoder();
        const chunks = [];
        this.#emitListing(native, path, (block) => {
            const text = decoder.decode(block, { stream: true });
            if (text !== '') {
                chunks.push(text);
            }
        });
        const rest = decoder.decode();
        if (rest !== '') {
            chunks.push(rest);
        }
        return chunks;
    }

    /** The disassembly in string chunks (the library's blocks), joined: disassembly(path). */
    *disassemblyChunks(path) {
        yield* this.#chunks(false, path);
    }

    /** The native listing in string chunks. */
    *nativeChunks() {
        yield* this.#chunks(true, '');
    }
}

// The image a load or orvdis_from_fields gave with `status`, or a throw
// with its fault (the handle is freed then).
function imageOrThrow(status, handle) {
    if (status === Status.OK) {
        return new Image(handle);
    }
    if (status === Status.INVALID) {
        throw new Error('the library was handed a null pointer');
    }
    const error = new OrvdisError(
        cString(wasm._orvdis_message(handle)),
        status,
        wasm._orvdis_fault_kind(handle),
        Number(wasm._orvdis_truncated_at(handle)),
    );
    wasm._orvdis_free(handle);
    throw error;
}

// Loads `size` bytes that `fill(pointer)` has put into the module's
// memory: the image, or a throw with the program's message and status.
function loadInPlace(size, fill) {
    const input = size === 0 ? 0 : wasm._malloc(size);
    if (size !== 0 && input === 0) {
        throw outOfMemory();
    }
    return fill(input).then(
        () => finishLoad(input, size),
        (error) => {
            wasm._free(input);
            throw error;
        },
    );
}

function finishLoad(input, size) {
    let status;
    let handle;
    try {
        status = wasm._orvdis_load_bytes(input, size, scratch);
        handle = readU32(scratch);
    } finally {
        wasm._free(input);
    }
    return imageOrThrow(status, handle);
}

/**
 * Loads an image from bytes (a Uint8Array, ArrayBuffer or other
 * ArrayBufferView). Throws OrvdisError with the orvdis program's message
 * and exit status when the image is rejected ("truncated at 3",
 * Status.REJECTED) or memory runs out ("oom", Status.FAULT).
 */
export function load(bytes) {
    let view;
    if (bytes instanceof Uint8Array) {
        view = bytes;
    } else if (bytes instanceof ArrayBuffer) {
        view = new Uint8Array(bytes);
    } else if (ArrayBuffer.isView(bytes)) {
        view = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    } else {
        throw new TypeError('load takes a Uint8Array, an ArrayBuffer or another ArrayBufferView');
    }
    const input = view.length === 0 ? 0 : wasm._malloc(view.length);
    if (view.length !== 0 && input === 0) {
        throw outOfMemory();
    }
    if (input !== 0) {
        heap().set(view, input);
    }
    return finishLoad(input, view.length);
}

// Bytes as fromFields takes them: a Uint8Array as it is, anything else
// checked value by value.
function byteArray(values, what) {
    if (values instanceof Uint8Array) {
        return values;
    }
    const bytes = new Uint8Array(values.length);
    for (let i = 0; i < values.length; ++i) {
        const value = values[i];
        if (!Number.isInteger(value) || value < 0 || value > 255) {
            throw new RangeError(`${what}[${i}] is ${value}, not a byte`);
        }
        bytes[i] = value;
    }
    return bytes;
}

/**
 * Makes an image from its fields, as if loaded from a file that holds
 * them: `opcodes` and `exponents` (bytes, one per instruction) and
 * `operands` (OPERAND_SLOTS per instruction, in slot order: a
 * BigInt64Array, or an array of BigInts or integers). Throws RangeError
 * when the lengths disagree, and OrvdisError for a count past MAX_COUNT
 * ("count too large") or memory running out.
 */
export function fromFields(opcodes, exponents, operands) {
    const count = opcodes.length;
    if (exponents.length !== count || operands.length !== count * OPERAND_SLOTS) {
        throw new RangeError(
            `${count} opcodes need ${count} exponents and ${count * OPERAND_SLOTS} operands, not ${exponents.length} and ${operands.length}`,
        );
    }
    const opcodeBytes = byteArray(opcodes, 'opcodes');
    const exponentBytes = byteArray(exponents, 'exponents');
    // One block: the operands first, where their alignment is the block's.
    const operandBytes = operands.length * BigInt64Array.BYTES_PER_ELEMENT;
    const block = count === 0 ? 0 : wasm._malloc(operandBytes + 2 * count);
    if (count !== 0 && block === 0) {
        throw outOfMemory();
    }
    try {
        if (count !== 0) {
            const operandView = new BigInt64Array(heap().buffer, block, operands.length);
            if (operands instanceof BigInt64Array) {
                operandView.set(operands);
            } else {
                for (let i = 0; i < operands.length; ++i) {
                    operandView[i] = BigInt(operands[i]);
                }
            }
            heap().set(opcodeBytes, block + operandBytes);
            heap().set(exponentBytes, block + operandBytes + count);
        }
        const opcodePointer = count === 0 ? 0 : block + operandBytes;
        const exponentPointer = count === 0 ? 0 : block + operandBytes + count;
        const status = wasm._orvdis_from_fields(BigInt(count), opcodePointer, exponentPointer, block, scratch);
        return imageOrThrow(status, readU32(scratch));
    } finally {
        wasm._free(block);
    }
}

// The bytes a read of a Blob asks for at a time where its stream takes the
// reader's own buffer: one buffer, handed back and forth, so that the
// file's bytes land in no fresh memory but the module's. A chunk of its
// own for each read, as a plain reader gets, is 48 MB of fresh pages for
// a 48 MB file, and first touches of pages are most of a first load.
const READ_CHUNK = 1 << 20;

// The next bytes of `blob` at each call ({ done, value }, as a stream
// reader's read): through the reader's own buffer where the stream is a
// byte stream, else as the stream hands them out.
function blobReader(blob) {
    const stream = blob.stream();
    let reader;
    try {
        reader = stream.getReader({ mode: 'byob' });
    } catch {
        const chunks = stream.getReader();
        return () => chunks.read();
    }
    let buffer = new ArrayBuffer(READ_CHUNK);
    return async () => {
        const got = await reader.read(new Uint8Array(buffer, 0, READ_CHUNK));
        if (got.value !== undefined) {
            buffer = got.value.buffer;
        }
        return got;
    };
}

// Bytes between writes that touch each page of the load's room once: the
// system's smallest page.
const PAGE_BYTES = 4096;

/**
 * Loads an image from a Blob or File, read straight into the module's
 * memory a chunk at a time (no copy of the whole file on the side).
 * `read`, if given, is called when the last byte is in. Rejects as load
 * throws.
 */
export async function loadBlob(blob, read) {
    return loadInPlace(blob.size, async (pointer) => {
        // Room for the load's arrays, as much as the file (they hold less
        // than its records), taken after the input and given back before
        // the load, which then takes its arrays from the same pages. Each
        // page of it is touched as the file comes in, so that the first
        // touches of fresh memory, most of a first load, are paid while
        // the browser still reads the file rather than after it.
        const room = blob.size === 0 ? 0 : wasm._malloc(blob.size);
        let touched = 0;
        try {
            const next = blobReader(blob);
            let at = 0;
            for (;;) {
                const { done, value } = await next();
                if (done) {
                    break;
                }
                if (at + value.length > blob.size) {
                    throw new Error('the file grew while it was read');
                }
                const bytes = heap();
                bytes.set(value, pointer + at);
                at += value.length;
                // As much of the room as of the file, so far.
                for (; room !== 0 && touched < at; touched += PAGE_BYTES) {
                    bytes[room + touched] = 0;
                }
            }
            if (at !== blob.size) {
                throw new Error('the file shrank while it was read');
            }
        } finally {
            wasm._free(room);
        }
        read?.();
    });
}

// orvdis_run's size and the offsets of its fields, as the library was
// compiled: the runs are read where the library keeps them.
const [runSize, kindAt, oldStartAt, newStartAt, lengthAt] = Array.from(
    new Uint32Array(heap().buffer, wasm._orvdis_web_run_layout(), 5),
);

// The most context the library takes: more is the same as all of it.
const CONTEXT_MAX = 0xffffffff;

const diffFinalizer = new FinalizationRegistry((handle) => wasm._orvdis_free_diff(handle));

// Only diff() makes a Diff: the constructor takes this as its first argument.
const madeByDiff = Symbol('diff');

/**
 * What changed from one image to another: the runs of instructions kept,
 * deleted and inserted, and the text orvdis-diff writes of them. Made by
 * diff(); free it with free(), or the collector does.
 */
export class Diff {
    #handle;
    #old;
    #new;
    #oldName;
    #newName;
    #context;
    #flags;
    #runs;
    #same;

    /** @internal */
    constructor(token, handle, oldImage, newImage, oldName, newName, context, flags) {
        if (token !== madeByDiff) {
            throw new TypeError('diffs are made by diff()');
        }
        this.#handle = handle;
        this.#old = oldImage;
        this.#new = newImage;
        this.#oldName = oldName;
        this.#newName = newName;
        this.#context = context;
        this.#flags = flags;
        this.#same = wasm._orvdis_diff_same(handle) === 1;
        // Copied out once: a handful of numbers per run, and no view that
        // a later load's growth of the memory would empty.
        const first = wasm._orvdis_diff_runs(handle, outSize);
        const count = readU32(outSize);
        const view = new DataView(heap().buffer);
        const runs = new Array(count);
        for (let i = 0, at = first; i < count; ++i, at += runSize) {
            runs[i] = Object.freeze({
                kind: view.getInt32(at + kindAt, true),
                oldStart: Number(view.getBigUint64(at + oldStartAt, true)),
                newStart: Number(view.getBigUint64(at + newStartAt, true)),
                length: Number(view.getBigUint64(at + lengthAt, true)),
            });
        }
        this.#runs = Object.freeze(runs);
        diffFinalizer.register(this, handle, this);
    }

    #live() {
        if (this.#handle === 0) {
            throw new Error('the diff has been freed');
        }
        return this.#handle;
    }

    /** Frees the diff (not its images). Idempotent; any other use afterwards throws. */
    free() {
        if (this.#handle !== 0) {
            diffFinalizer.unregister(this);
            wasm._orvdis_free_diff(this.#handle);
            this.#handle = 0;
        }
    }

    get freed() {
        return this.#handle === 0;
    }

    /** True when nothing changed: exactly when the two native listings are the same. */
    get same() {
        this.#live();
        return this.#same;
    }

    /**
     * The runs, in order, maximal, deletions before insertions where they
     * meet: frozen { kind, oldStart, newStart, length } with kind one of
     * RunKind's values.
     */
    get runs() {
        this.#live();
        return this.#runs;
    }

    /** The images diffed from and to. */
    get oldImage() {
        return this.#old;
    }

    get newImage() {
        return this.#new;
    }

    /**
     * Hands the text to `sink` block by block, each a view of the module's
     * memory valid during the call only. Throws when either image has been
     * freed; a sink that throws ends the text, and the throw goes on.
     */
    writeText(sink) {
        const handle = this.#live();
        const oldHandle = handleOf(this.#old);
        const newHandle = handleOf(this.#new);
        const names = [this.#oldName, this.#newName].map((name) => copyIn(encoder.encode(name)));
        try {
            if (names.includes(0)) {
                throw outOfMemory();
            }
            const [context, flags] = [this.#context, this.#flags];
            emitTo(
                (listener) => wasm._orvdis_web_emit_diff(handle, oldHandle, newHandle, ...names, context, flags, listener),
                sink,
            );
        } finally {
            names.forEach((pointer) => wasm._free(pointer));
        }
    }

    /** The text's bytes, exactly as orvdis-diff writes them: none when the images are the same. */
    textBytes() {
        return collect((take) => this.writeText(take));
    }

    /** The text, as textBytes(). */
    get text() {
        return new TextDecoder().decode(this.textBytes());
    }

    toString() {
        return this.text;
    }
}

/**
 * What changed from `oldImage` to `newImage`, as a Diff. Options: oldName
 * and newName, the names in the text's headers ('old' and 'new' by
 * default); context, the instructions of context around each change (3);
 * native, the native listing's lines in place of the disassembly's;
 * color, SGR colours. Throws when an image has been freed, and
 * OrvdisError ("oom") when memory runs out.
 */
export function diff(oldImage, newImage, options = {}) {
    const { oldName = 'old', newName = 'new', context = 3, native = false, color = false } = options;
    if (!(oldImage instanceof Image) || !(newImage instanceof Image)) {
        throw new TypeError('diff takes two images');
    }
    if (typeof oldName !== 'string' || typeof newName !== 'string' || oldName.includes('\0') || newName.includes('\0')) {
        throw new TypeError('the names are strings without a zero character');
    }
    if (!Number.isInteger(context) || context < 0) {
        throw new RangeError(`context ${context} is not a count of instructions`);
    }
    const status = wasm._orvdis_diff_images(handleOf(oldImage), handleOf(newImage), scratch);
    if (status === Status.FAULT) {
        throw outOfMemory();
    }
    if (status !== Status.OK) {
        throw new Error(`orvdis_diff_images: status ${status}`);
    }
    const flags = (native ? DIFF_NATIVE : 0) | (color ? DIFF_COLOR : 0);
    const handle = readU32(scratch);
    return new Diff(madeByDiff, handle, oldImage, newImage, oldName, newName, Math.min(context, CONTEXT_MAX), flags);
}
