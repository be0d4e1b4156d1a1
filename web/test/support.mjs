// Shared by the module's and the page's tests: the orvdis program and the
// test image writer of a build tree, images generated from a seed, and
// comparisons that say where two listings part.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const webDir = join(sourceDir, 'web');
const buildDir = process.env.ORVDIS_BUILD_DIR ?? join(sourceDir, 'build-test');
export const tool = process.env.ORVDIS_TOOL ?? join(buildDir, 'orvdis');
export const ovbgen = process.env.ORVDIS_OVBGEN ?? join(buildDir, 'tests', 'ovbgen');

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

export const HEADER_BYTES = 16;
export const RECORD_BYTES = 48;

// A well-formed image of `count` records from a seed: every opcode, with
// and without a mnemonic; targets mostly in range, some past either end;
// operands of every size. `jumps` is the share of jumps, jz, jnz and
// calls, and `reach` how far their targets lie (0: anywhere).
export function generatedImage(count, seed = 1, { jumps = 0.25, reach = 0 } = {}) {
    const next = random(seed);
    const bytes = new Uint8Array(HEADER_BYTES + count * RECORD_BYTES);
    const view = new DataView(bytes.buffer);
    bytes.set([0x4f, 0x52, 0x56, 0x31, 1], 0);
    view.setBigUint64(8, BigInt(count), true);
    const wide = [0n, 1n, -1n, 9223372036854775807n, -9223372036854775808n, 123456789012n];
    for (let j = 0; j < count; ++j) {
        const at = HEADER_BYTES + j * RECORD_BYTES;
        const opcode = next() < jumps ? 19 + Math.floor(next() * 4) : Math.floor(next() * 34);
        bytes[at] = opcode;
        bytes[at + 1] = Math.floor(next() * 256);
        for (let slot = 0; slot < 5; ++slot) {
            let value;
            if (slot === 0 && opcode >= 19 && opcode <= 22) {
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
            view.setBigInt64(at + 8 + slot * 8, value, true);
        }
    }
    return bytes;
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
