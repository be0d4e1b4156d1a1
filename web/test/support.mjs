// Shared by the module's and the page's tests: the orvdis and orvdis-diff
// programs and the test image writer of a build tree, the module and the
// page as the web build tree holds them, images generated from a seed,
// and comparisons that say where two listings part.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const sourceDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const webDir = join(sourceDir, 'web');
const buildDir = process.env.ORVDIS_BUILD_DIR ?? join(sourceDir, 'build-test');
// Absolute, since the program runs in scratch folders.
export const tool = resolve(process.env.ORVDIS_TOOL ?? join(buildDir, 'orvdis'));
export const ovbgen = resolve(process.env.ORVDIS_OVBGEN ?? join(buildDir, 'tests', 'ovbgen'));
// orvdis-diff, built beside orvdis.
export const diffTool = resolve(process.env.ORVDIS_DIFF_TOOL ?? join(dirname(tool), 'orvdis-diff'));

// The web build tree (the web preset's, or the one run.sh is handed):
// site/ is the page and the package as they are served, npm/ the tools
// that npm ci installed there.
export const webBuildDir = resolve(process.env.ORVDIS_WEB_BUILD ?? join(sourceDir, 'build-web'));
export const siteDir = join(webBuildDir, 'site');
export const npmDir = join(webBuildDir, 'npm');
/** The tools' packages (playwright-core), as require finds them in npm/. */
export const requireTool = createRequire(join(npmDir, 'package.json'));

/** The JavaScript module the build made, with its WebAssembly. */
export const orvdis = await import(pathToFileURL(join(siteDir, 'orvdis.mjs')).href);

export function scratchDir(name) {
    return mkdtempSync(join(tmpdir(), `orvdis-web-${name}-`));
}

// What the program does with `args`, run in `cwd`: stdout's bytes, stderr's text, status.
export function runTool(args, cwd) {
    const run = spawnSync(tool, args, { cwd, maxBuffer: 1 << 30 });
    if (run.error) {
        throw run.error;
    }
    return {
        stdout: new Uint8Array(run.stdout.buffer, run.stdout.byteOffset, run.stdout.length),
        stderr: run.stderr.toString(),
        status: run.status,
    };
}

// The bytes the test image writer makes of a description.
export function buildDescribed(description, dir) {
    const input = join(dir, 'description.txt');
    const output = join(dir, 'described.ovb');
    writeFileSync(input, description);
    const run = spawnSync(ovbgen, [input, output]);
    if (run.status !== 0) {
        throw new Error(`ovbgen failed: ${run.stderr}`);
    }
    return new Uint8Array(readFileSync(output));
}

// A small seeded generator (mulberry32): the same numbers on every run.
export function random(seed) {
    let state = seed >>> 0;
    return () => {
        state = (state + 0x6d2b79f5) >>> 0;
        let t = state;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

// The file's layout, as the library writes it: the header is what an
// empty image makes, a record what one more instruction adds, and the
// count the header bytes that one instruction changes (a little-endian
// 64-bit word).
function layout() {
    const slots = orvdis.OPERAND_SLOTS;
    const empty = orvdis.fromFields([], [], []);
    const one = orvdis.fromFields([0], [0], new Array(slots).fill(0));
    try {
        const header = empty.toBytes();
        const bytes = one.toBytes();
        return {
            header: header.length,
            record: bytes.length - header.length,
            count: header.findIndex((byte, at) => byte !== bytes[at]),
        };
    } finally {
        empty.free();
        one.free();
    }
}
const { header: headerBytes, record: recordBytes, count: countAt } = layout();
export const HEADER_BYTES = headerBytes;
export const RECORD_BYTES = recordBytes;

/** A header that says `count` (a BigInt) and is otherwise good. */
export function headerOf(count) {
    const empty = orvdis.fromFields([], [], []);
    const bytes = empty.toBytes();
    empty.free();
    new DataView(bytes.buffer).setBigUint64(countAt, count, true);
    return bytes;
}

// The opcodes by what the library says of them: those that name a target,
// and every code with a mnemonic and a few past the last of them.
const codes = Array.from({ length: 256 }, (_, code) => code);
export const targetOpcodes = codes.filter((code) => orvdis.namesTarget(code));
const lastNamed = codes.findLast((code) => orvdis.mnemonic(code) !== null);
export const sampleOpcodes = codes.slice(0, lastNamed + 5);

// A well-formed image of `count` records from a seed, as the library
// writes it: every opcode, with and without a mnemonic; targets mostly in
// range, some past either end; operands of every size. `jumps` is the
// share of jumps, jz, jnz and calls, and `reach` how far their targets
// lie (0: anywhere).
export function generatedImage(count, seed = 1, { jumps = 0.25, reach = 0 } = {}) {
    const next = random(seed);
    const slots = orvdis.OPERAND_SLOTS;
    const opcodes = new Uint8Array(count);
    const exponents = new Uint8Array(count);
    const operands = new BigInt64Array(count * slots);
    const wide = [0n, 1n, -1n, 9223372036854775807n, -9223372036854775808n, 123456789012n];
    for (let j = 0; j < count; ++j) {
        const opcode =
            next() < jumps
                ? targetOpcodes[Math.floor(next() * targetOpcodes.length)]
                : sampleOpcodes[Math.floor(next() * sampleOpcodes.length)];
        opcodes[j] = opcode;
        exponents[j] = Math.floor(next() * 256);
        for (let slot = 0; slot < slots; ++slot) {
            let value;
            if (slot === 0 && orvdis.namesTarget(opcode)) {
                const r = next();
                if (r < 0.93) {
                    const target = reach === 0 ? Math.floor(next() * count) : j + Math.round((next() * 2 - 1) * reach);
                    value = BigInt(Math.min(Math.max(target, 0), count - 1));
                } else {
                    value = r < 0.965 ? BigInt(count + Math.floor(next() * 3)) : -1n - BigInt(Math.floor(next() * 3));
                }
            } else {
                value = next() < 0.2 ? wide[Math.floor(next() * wide.length)] : BigInt(Math.floor(next() * 2000) - 1000);
            }
            operands[j * slots + slot] = value;
        }
    }
    const image = orvdis.fromFields(opcodes, exponents, operands);
    try {
        return image.toBytes();
    } finally {
        image.free();
    }
}

// `bytes` with `edits` made in order, each { at, what: 'insert' | 'delete'
// | 'change' }: an inserted instruction is a copy of its neighbour with
// operand 1 changed, and the targets that cross an insertion or deletion
// are renumbered as a compiler would. The new image's bytes.
export function editedImage(bytes, edits) {
    const image = orvdis.load(bytes);
    const slots = orvdis.OPERAND_SLOTS;
    let opcodes = image.opcodes.slice();
    let exponents = image.exponents.slice();
    let operands = image.operands.slice();
    image.free();
    const renumber = (from, by) => {
        const count = opcodes.length;
        for (let j = 0; j < count; ++j) {
            const target = operands[j * slots];
            if (orvdis.namesTarget(opcodes[j]) && target >= BigInt(from) && target < BigInt(count)) {
                operands[j * slots] = target + BigInt(by);
            }
        }
    };
    const splice = (at, remove, add) => {
        const count = opcodes.length - remove + add;
        const take = (array, width, fill) => {
            const made = new array.constructor(count * width);
            made.set(array.subarray(0, at * width));
            made.set(fill, at * width);
            made.set(array.subarray((at + remove) * width), (at + add) * width);
            return made;
        };
        const from = Math.min(at, opcodes.length - 1);
        const operandsOf = operands.slice(from * slots, from * slots + slots);
        operandsOf[1] += 7n;
        opcodes = take(opcodes, 1, add ? [opcodes[from]] : []);
        exponents = take(exponents, 1, add ? [exponents[from]] : []);
        operands = take(operands, slots, add ? operandsOf : []);
    };
    for (const { at, what } of edits) {
        if (what === 'insert') {
            renumber(at, 1);
            splice(at, 0, 1);
        } else if (what === 'delete') {
            splice(at, 1, 0);
            renumber(at + 1, -1);
        } else {
            exponents[at] ^= 1;
        }
    }
    const made = orvdis.fromFields(opcodes, exponents, operands);
    try {
        return made.toBytes();
    } finally {
        made.free();
    }
}

// Where two byte strings part, as "line N: expected ..., got ...", or null when equal.
export function firstDifference(expected, actual) {
    const a = Buffer.from(expected.buffer, expected.byteOffset, expected.length);
    const b = Buffer.from(actual.buffer, actual.byteOffset, actual.length);
    if (a.equals(b)) {
        return null;
    }
    const linesA = a.toString('latin1').split('\n');
    const linesB = b.toString('latin1').split('\n');
    for (let i = 0; i < Math.max(linesA.length, linesB.length); ++i) {
        if (linesA[i] !== linesB[i]) {
            return `line ${i + 1}: expected ${JSON.stringify(linesA[i])}, got ${JSON.stringify(linesB[i])} (${a.length} and ${b.length} bytes)`;
        }
    }
    return `${a.length} and ${b.length} bytes`;
}
