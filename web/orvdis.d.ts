// Declarations for orvdis.mjs: liborvdis in WebAssembly.

/** The library's version, e.g. "1.3.0". */
export const version: string;

/** Kinds of fault a load can meet, as the C library numbers them. */
export const Fault: Readonly<{
    NONE: 0;
    UNOPENABLE: 1;
    BAD_HEADER: 2;
    COUNT_TOO_LARGE: 3;
    OUT_OF_MEMORY: 4;
    TRUNCATED: 5;
}>;

/** An opcode's mnemonic, or null for a code without one (0 and 30 to 255). */
export function mnemonic(code: number): string | null;

/** A load the library refused, with the orvdis program's message and exit status. */
export class OrvdisError extends Error {
    /** "invalid ORV1 bytecode", "count too large", "truncated at J" or "oom". */
    readonly message: string;
    /** The program's exit status: 2 for a rejected image, 1 for memory. */
    readonly status: 1 | 2;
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
    /** Five per instruction, in slot order. */
    readonly operands: BigInt64Array;
    /** Instruction j's label flag is bit j % 64 of word j / 64. */
    readonly labelWords: BigUint64Array;
    opcode(j: number): number;
    exponent(j: number): number;
    operandsOf(j: number): bigint[];
    instruction(j: number): Instruction;
    /** Whether a jump, jz, jnz or call names instruction j. */
    label(j: number): boolean;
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
