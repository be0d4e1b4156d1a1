// orvdis for JavaScript: liborvdis compiled to WebAssembly, behind a small
// facade. Images are loaded from bytes, checked and listed exactly as the
// orvdis program lists them. Works in browsers (main thread or worker) and
// in Node 18 and later.
import createOrvdisWasm from './lib/orvdis-wasm.mjs';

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

// Kinds of fault, as the C library numbers them.
export const Fault = Object.freeze({
    NONE: 0,
    UNOPENABLE: 1,
    BAD_HEADER: 2,
    COUNT_TOO_LARGE: 3,
    OUT_OF_MEMORY: 4,
    TRUNCATED: 5,
});

const OK = 0;
const SHORT = 4;

/** The library's version, e.g. "1.3.0". */
export const version = cString(wasm._orvdis_version_string());

const mnemonics = [];
for (let code = 0; code < 256; ++code) {
    const text = wasm._orvdis_mnemonic(code);
    mnemonics.push(text === 0 ? null : cString(text));
}

/** An opcode's mnemonic, or null for a code without one. */
export function mnemonic(code) {
    return Number.isInteger(code) && code >= 0 && code < 256 ? mnemonics[code] : null;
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
        /** The program's exit status: 1 (out of memory) or 2 (rejected image). */
        this.status = status;
        /** One of Fault's values. */
        this.kind = kind;
        /** For Fault.TRUNCATED, the index of the first record cut short; else 0. */
        this.truncatedAt = truncatedAt;
    }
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

// Handles freed by the collector when their Image was dropped unfreed.
const finalizer = new FinalizationRegistry((handle) => wasm._orvdis_free(handle));

const encoder = new TextEncoder();

/** A loaded image. Free it with free(); a dropped one is freed when collected. */
export class Image {
    #handle;
    #count;

    /** @internal */
    constructor(handle) {
        this.#handle = handle;
        this.#count = Number(wasm._orvdis_count(handle));
        finalizer.register(this, handle, this);
    }

    #live() {
        if (this.#handle === 0) {
            throw new Error('the image has been freed');
        }
        return this.#handle;
    }

    /** Frees the image's memory; its views are not to be read after it. Idempotent. */
    free() {
        if (this.#handle !== 0) {
            finalizer.unregister(this);
            wasm._orvdis_free(this.#handle);
            this.#handle = 0;
        }
    }

    get freed() {
        return this.#handle === 0;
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
        return new Uint8Array(wasm.HEAPU8.buffer, wasm._orvdis_opcode_array(this.#live()), this.#count);
    }

    /** The exponent bytes, as opcodes. */
    get exponents() {
        return new Uint8Array(wasm.HEAPU8.buffer, wasm._orvdis_exponent_array(this.#live()), this.#count);
    }

    /** Five operands per instruction, in slot order, as opcodes. */
    get operands() {
        return new BigInt64Array(wasm.HEAPU8.buffer, wasm._orvdis_operand_array(this.#live()), this.#count * 5);
    }

    /** The label flags: instruction j's is bit j % 64 of word j / 64, as opcodes. */
    get labelWords() {
        const words = (this.#count + 63) >>> 6;
        return new BigUint64Array(wasm.HEAPU8.buffer, wasm._orvdis_label_words(this.#live(), 0), words);
    }

    #checkIndex(j) {
        if (!Number.isInteger(j) || j < 0 || j >= this.#count) {
            throw new RangeError(`instruction ${j} is not one of ${this.#count}`);
        }
    }

    /** Instruction j's opcode. */
    opcode(j) {
        this.#checkIndex(j);
        return wasm.HEAPU8[wasm._orvdis_opcode_array(this.#live()) + j];
    }

    /** Instruction j's exponent. */
    exponent(j) {
        this.#checkIndex(j);
        return wasm.HEAPU8[wasm._orvdis_exponent_array(this.#live()) + j];
    }

    /** Instruction j's five operands, as BigInts. */
    operandsOf(j) {
        this.#checkIndex(j);
        const at = wasm._orvdis_operand_array(this.#live()) / 8 + j * 5;
        return Array.from(new BigInt64Array(wasm.HEAPU8.buffer, at * 8, 5));
    }

    /** Instruction j's fields at once. */
    instruction(j) {
        return { opcode: this.opcode(j), exponent: this.exponent(j), operands: this.operandsOf(j), label: this.label(j) };
    }

    /** Whether a jump, jz, jnz or call names instruction j (its line has a label line). */
    label(j) {
        this.#checkIndex(j);
        const words = wasm._orvdis_label_words(this.#live(), 0);
        return ((wasm.HEAPU8[words + (j >>> 3)] >>> (j & 7)) & 1) === 1;
    }

    /** Instruction j's disassembly line, without its label line and newline. */
    line(j) {
        this.#checkIndex(j);
        const handle = this.#live();
        const size = 256;
        const buffer = wasm._malloc(size + 4);
        if (buffer === 0) {
            throw new OrvdisError('oom', 1, Fault.OUT_OF_MEMORY, 0);
        }
        try {
            const status = wasm._orvdis_format_line(handle, BigInt(j), buffer, size, 0);
            if (status === OK) {
                return cString(buffer);
            }
            if (status !== SHORT) {
                throw new Error(`orvdis_format_line: status ${status}`);
            }
        } finally {
            wasm._free(buffer);
        }
        // A longer line than any the formats make today: measure, then write.
        const needed = wasm._malloc(4);
        wasm._orvdis_format_line(handle, BigInt(j), 0, 0, needed);
        const length = new Uint32Array(wasm.HEAPU8.buffer, needed, 1)[0];
        wasm._free(needed);
        const longer = wasm._malloc(length + 1);
        try {
            wasm._orvdis_format_line(handle, BigInt(j), longer, length + 1, 0);
            return cString(longer);
        } finally {
            wasm._free(longer);
        }
    }

    // Runs a listing, handing each block to `take` (a view of the module's
    // memory, valid during the call only).
    #emit(native, path, take) {
        const handle = this.#live();
        const pathBytes = encoder.encode(path ?? '');
        const pathPointer = copyIn(pathBytes);
        if (pathPointer === 0) {
            throw new OrvdisError('oom', 1, Fault.OUT_OF_MEMORY, 0);
        }
        const listener = nextListener++;
        const entry = { take, error: undefined };
        listeners.set(listener, entry);
        let result;
        try {
            result = wasm._orvdis_web_emit(handle, native ? 1 : 0, pathPointer, listener);
        } finally {
            listeners.delete(listener);
            wasm._free(pathPointer);
        }
        if (entry.error !== undefined) {
            throw entry.error;
        }
        if (result !== 0) {
            throw new OrvdisError('oom', 1, Fault.OUT_OF_MEMORY, 0);
        }
    }

    /**
     * Hands the disassembly, with `path` in its heading, to `sink` block by
     * block: each a Uint8Array of the module's memory, valid during the
     * call only. A sink that throws ends the listing; the throw goes on.
     */
    writeDisassembly(path, sink) {
        this.#emit(false, path, sink);
    }

    /** The native listing to `sink`, as writeDisassembly. */
    writeNative(sink) {
        this.#emit(true, '', sink);
    }

    #bytes(native, path) {
        const blocks = [];
        let length = 0;
        this.#emit(native, path, (block) => {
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

    /** The disassembly's bytes, exactly as `orvdis PATH` writes them. */
    disassemblyBytes(path) {
        return this.#bytes(false, path);
    }

    /** The native listing's bytes, exactly as `orvdis PATH --native` writes them. */
    nativeBytes() {
        return this.#bytes(true, '');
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
        this.#emit(native, path, (block) => {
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

// Loads `size` bytes that `fill(pointer)` has put into the module's
// memory: the image, or a throw with the program's message and status.
function loadInPlace(size, fill) {
    const out = wasm._malloc(4);
    if (out === 0) {
        throw new OrvdisError('oom', 1, Fault.OUT_OF_MEMORY, 0);
    }
    const input = size === 0 ? 0 : wasm._malloc(size);
    if (size !== 0 && input === 0) {
        wasm._free(out);
        throw new OrvdisError('oom', 1, Fault.OUT_OF_MEMORY, 0);
    }
    return fill(input).then(
        () => finishLoad(input, size, out),
        (error) => {
            wasm._free(input);
            wasm._free(out);
            throw error;
        },
    );
}

function finishLoad(input, size, out) {
    let status;
    let handle;
    try {
        status = wasm._orvdis_load_bytes(input, size, out);
        handle = new Uint32Array(wasm.HEAPU8.buffer, out, 1)[0];
    } finally {
        wasm._free(input);
        wasm._free(out);
    }
    if (status === OK) {
        return new Image(handle);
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

/**
 * Loads an image from bytes (a Uint8Array, ArrayBuffer or other
 * ArrayBufferView). Throws OrvdisError with the orvdis program's message
 * and exit status when the image is rejected ("truncated at 3", status 2)
 * or memory runs out ("oom", status 1).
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
    const out = wasm._malloc(4);
    if (out === 0) {
        throw new OrvdisError('oom', 1, Fault.OUT_OF_MEMORY, 0);
    }
    const input = view.length === 0 ? 0 : wasm._malloc(view.length);
    if (view.length !== 0 && input === 0) {
        wasm._free(out);
        throw new OrvdisError('oom', 1, Fault.OUT_OF_MEMORY, 0);
    }
    if (input !== 0) {
        heap().set(view, input);
    }
    return finishLoad(input, view.length, out);
}

/**
 * Loads an image from a Blob or File, read straight into the module's
 * memory a chunk at a time (no copy of the whole file on the side).
 * `read`, if given, is called when the last byte is in. Rejects as load
 * throws.
 */
export async function loadBlob(blob, read) {
    return loadInPlace(blob.size, async (pointer) => {
        const reader = blob.stream().getReader();
        let at = 0;
        for (;;) {
            const { done, value } = await reader.read();
            if (done) {
                break;
            }
            if (at + value.length > blob.size) {
                throw new Error('the file grew while it was read');
            }
            heap().set(value, pointer + at);
            at += value.length;
        }
        if (at !== blob.size) {
            throw new Error('the file shrank while it was read');
        }
        read?.();
    });
}
