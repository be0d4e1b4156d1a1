// Declarations for orvdis.mjs: liborvdis in WebAssembly.

/** The library's version, e.g. "1.4.0". */
export const version: string;

/** The header's version, ORVDIS_VERSION_STRING: the one this module was built with. */
export const HEADER_VERSION: string;

/** Statuses of the loads and the field getters, as the C library numbers them. */
export const Status: Readonly<{
    OK: number;
    FAULT: number;
    REJECTED: number;
    RANGE: number;
    SHORT: number;
    INVALID: number;
    NO_TARGET: number;
}>;

/** Kinds of fault a load can meet, as the C library numbers them. */
export const Fault: Readonly<{
    NONE: number;
    UNOPENABLE: number;
    BAD_HEADER: number;
    COUNT_TOO_LARGE: number;
    OUT_OF_MEMORY: number;
    TRUNCATED: number;
}>;

/** What a diff's run does, as the C library numbers it. */
export const RunKind: Readonly<{
    KEPT: number;
    DELETED: number;
    INSERTED: number;
}>;

/** The longest instruction line that line() gives. */
export const LINE_MAX: number;
/** Label flags per word of Image.labelWords. */
export const LABEL_WORD_BITS: number;
/** Operands of every instruction. */
export const OPERAND_SLOTS: number;
/** The instruction count's cap. */
export const MAX_COUNT: number;

/** An opcode's mnemonic, or null for a code without one (0 and 30 to 255). */
export function mnemonic(code: number): string | null;

/** Whether an opcode's operand 0 names an instruction, its target (jump, jz, jnz and call). */
export function namesTarget(code: number): boolean;

/** A load the library refused, with the orvdis program's message and exit status. */
export class OrvdisError extends Error {
    /** "invalid ORV1 bytecode", "count too large", "truncated at J" or "oom". */
    readonly message: string;
    /** The program's exit status: Status.REJECTED for a rejected image, Status.FAULT for memory. */
    readonly status: number;
    /** One of Fault's values. */
    readonly kind: number;
    /** For Fault.TRUNCATED, the index of the first record cut short; else 0. */
    readonly truncatedAt: number;
}

/**
 * Loads an image from its bytes. Throws OrvdisError when the image is
 * rejected or memory runs out.
 */
export function load(bytes: Uint8Array | ArrayBuffer | ArrayBufferView): Image;

/**
 * Makes an image from its fields, as if loaded from a file that holds
 * them: one opcode and one exponent byte per instruction, OPERAND_SLOTS
 * operands per instruction in slot order. Throws RangeError when the
 * lengths disagree, OrvdisError for a count past MAX_COUNT or memory
 * running out.
 */
export function fromFields(
    opcodes: Uint8Array | ArrayLike<number>,
    exponents: Uint8Array | ArrayLike<number>,
    operands: BigInt64Array | ArrayLike<bigint | number>,
): Image;

/** Who names whom: the instructions whose target is t are list[offsets[t]] up to list[offsets[t + 1]]. */
export interface Sources {
    /** count + 1 entries; offsets[count] is list's length. */
    offsets: Uint32Array;
    list: Uint32Array;
}

export interface Instruction {
    opcode: number;
    exponent: number;
    operands: bigint[];
    label: boolean;
}

/** A loaded image. Free it with free(); a dropped one is freed when collected. */
export class Image {
    private constructor();
    /** Frees the image's memory. Idempotent; any other call afterwards throws. */
    free(): void;
    readonly freed: boolean;
    /** The instruction count. */
    readonly count: number;
    /**
     * The image's arrays without a copy: valid until free(), and only while
     * the module's memory keeps its size (a later load may grow it, and the
     * view then reads as empty: take it again).
     */
    readonly opcodes: Uint8Array;
    readonly exponents: Uint8Array;
    /** OPERAND_SLOTS per instruction, in slot order. */
    readonly operands: BigInt64Array;
    /** Instruction j's label flag is bit j % LABEL_WORD_BITS of word j / LABEL_WORD_BITS. */
    readonly labelWords: BigUint64Array;
    opcode(j: number): number;
    exponent(j: number): number;
    operandsOf(j: number): bigint[];
    instruction(j: number): Instruction;
    /** Whether a jump, jz, jnz or call names instruction j. */
    label(j: number): boolean;
    /**
     * Instruction j's target (operand 0) when its opcode names one, else
     * null. It may lie outside the image: only one inside has a label.
     */
    target(j: number): bigint | null;
    /**
     * Who names whom, as views without a copy: built at the first call,
     * kept and freed with the image, valid as the other views are.
     */
    sources(): Sources;
    /** The instructions whose target is t, in ascending order: a view, as sources(). */
    sourcesOf(t: number): Uint32Array;
    /** The image file's bytes: the header, then every record, every reserved byte 0. */
    toBytes(): Uint8Array;
    writeImage(sink: (block: Uint8Array) => void): void;
    /** Instruction j's line as the disassembly shows it, without label line or newline. */
    line(j: number): string;
    /** The disassembly, with `path` in its heading, exactly as `orvdis PATH` writes it. */
    disassembly(path: string): string;
    disassemblyBytes(path: string): Uint8Array;
    disassemblyChunks(path: string): Generator<string, void, undefined>;
    /** The native listing, exactly as `orvdis PATH --native` writes it. */
    native(): string;
    nativeBytes(): Uint8Array;
    nativeChunks(): Generator<string, void, undefined>;
    /**
     * A listing handed block by block to `sink`, each a view of the
     * module's memory valid during the call only. A sink that throws ends
     * the listing, and the throw goes on.
     */
    writeDisassembly(path: string, sink: (block: Uint8Array) => void): void;
    writeNative(sink: (block: Uint8Array) => void): void;
}

/**
 * Loads an image from a Blob or File, read straight into the module's
 * memory a chunk at a time. `read`, if given, is called when the last byte
 * is in. Rejects as load throws.
 */
export function loadBlob(blob: Blob, read?: () => void): Promise<Image>;

/**
 * A run of instructions of one kind. A kept run's old instructions
 * oldStart... are the new ones newStart...; a deleted run's are the old
 * image's alone (newStart: where they were in the new image), an inserted
 * run's the new image's alone (oldStart: where they go in the old).
 */
export interface Run {
    readonly kind: number;
    readonly oldStart: number;
    readonly newStart: number;
    readonly length: number;
}

export interface DiffOptions {
    /** The old image's name in the "---" header: 'old' by default. */
    oldName?: string;
    /** The new image's name in the "+++" header: 'new' by default. */
    newName?: string;
    /** Instructions of context around each change: 3 by default. */
    context?: number;
    /** The native listing's lines in place of the disassembly's. */
    native?: boolean;
    /** SGR colours, as diff --color gives them. */
    color?: boolean;
}

/** What changed from one image to another. Free it with free(); a dropped one is freed when collected. */
export class Diff {
    private constructor();
    /** Frees the diff, not its images. Idempotent; any other use afterwards throws. */
    free(): void;
    readonly freed: boolean;
    /** True when nothing changed: exactly when the two native listings are the same. */
    readonly same: boolean;
    /** The runs in order, maximal, deletions before insertions where they meet. */
    readonly runs: readonly Run[];
    readonly oldImage: Image;
    readonly newImage: Image;
    /** The text orvdis-diff writes: empty when the images are the same. Throws once an image is freed. */
    readonly text: string;
    textBytes(): Uint8Array;
    /** The text handed block by block to `sink`, as Image.writeDisassembly. */
    writeText(sink: (block: Uint8Array) => void): void;
    /** The text. */
    toString(): string;
}

/**
 * What changed from `oldImage` to `newImage`: the runs of instructions
 * kept, deleted and inserted, and the text orvdis-diff writes. Throws
 * when an image has been freed, OrvdisError ("oom") when memory runs out.
 */
export function diff(oldImage: Image, newImage: Image, options?: DiffOptions): Diff;
