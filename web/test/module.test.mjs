// The JavaScript module against the orvdis program: the same bytes for
// every image, good or bad, and the module's own promises.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import {
    orvdis,
    HEADER_BYTES,
    RECORD_BYTES,
    buildDescribed,
    caseImages,
    firstDifference,
    generatedImage,
    random,
    runTool,
    scratchDir,
} from './support.mjs';

const { Fault, OrvdisError, load, loadBlob, mnemonic, version } = orvdis;
const work = scratchDir('module');

function assertSameBytes(actual, expected, what) {
    const difference = firstDifference(expected, actual);
    assert.equal(difference, null, `${what}: ${difference}`);
}

// Loads `bytes` in the module and, from a file `name`, in the program,
// and checks that both agree: both listings byte for byte, or the same
// message and status. The loaded image and the program's listings, or
// null for a rejected image.
function compareWithTool(bytes, name, what) {
    writeFileSync(join(work, name), bytes);
    const listed = runTool([name], work);
    let image;
    try {
        image = load(bytes);
    } catch (error) {
        assert.ok(error instanceof OrvdisError, `${what}: ${error}`);
        assert.notEqual(listed.status, 0, `${what}: the program listed what the module rejected (${error.message})`);
        assert.equal(`${error.message}\n`, listed.stderr, `${what}: message`);
        assert.equal(error.status, listed.status, `${what}: status`);
        assert.equal(listed.stdout.length, 0);
        return null;
    }
    try {
        assert.equal(listed.status, 0, `${what}: the program said ${listed.stderr}`);
        const native = runTool([name, '--native'], work);
        assertSameBytes(image.disassemblyBytes(name), listed.stdout, `${what}: disassembly`);
        assertSameBytes(image.nativeBytes(), native.stdout, `${what}: native listing`);
        return { image, listed: listed.stdout, native: native.stdout };
    } catch (error) {
        image.free();
        throw error;
    }
}

test("the version is the library's", () => {
    assert.equal(version, '1.3.0');
});

test("mnemonics come from the library's table", () => {
    assert.equal(mnemonic(1), 'push');
    assert.equal(mnemonic(19), 'jump');
    assert.equal(mnemonic(29), 'judecca');
    for (const code of [0, 30, 255, -1, 256, 1.5]) {
        assert.equal(mnemonic(code), null, `code ${code}`);
    }
});

test("every golden case's image lists as the program lists it, or is rejected as it is", () => {
    const images = caseImages();
    assert.ok(images.length >= 30, `only ${images.length} images found in the cases`);
    let rejected = 0;
    for (const { caseName, name, description } of images) {
        const compared = compareWithTool(buildDescribed(description, work), name, `${caseName} (${name})`);
        if (compared === null) {
            ++rejected;
        } else {
            compared.image.free();
        }
    }
    assert.ok(rejected >= 3, `only ${rejected} rejected images among the cases`);
});

test("every fault gives the program's message and status", () => {
    const good = generatedImage(3, 7);
    const header = (count) => {
        const bytes = new Uint8Array(HEADER_BYTES);
        bytes.set([0x4f, 0x52, 0x56, 0x31, 1]);
        new DataView(bytes.buffer).setBigUint64(8, count, true);
        return bytes;
    };
    const changed = (at, value) => {
        const bytes = good.slice();
        bytes[at] = value;
        return bytes;
    };
    const rows = [
        { what: 'no bytes', bytes: new Uint8Array(0), message: 'invalid ORV1 bytecode', kind: Fault.BAD_HEADER },
        { what: 'half a header', bytes: good.subarray(0, 9), message: 'invalid ORV1 bytecode', kind: Fault.BAD_HEADER },
        { what: 'bad magic', bytes: changed(3, 0x32), message: 'invalid ORV1 bytecode', kind: Fault.BAD_HEADER },
        { what: 'version 2', bytes: changed(4, 2), message: 'invalid ORV1 bytecode', kind: Fault.BAD_HEADER },
        { what: 'count past the cap', bytes: header(1000001n), message: 'count too large', kind: Fault.COUNT_TOO_LARGE },
        { what: 'count of 2^64 - 1', bytes: header(0xffffffffffffffffn), message: 'count too large', kind: Fault.COUNT_TOO_LARGE },
        { what: 'no records', bytes: good.subarray(0, HEADER_BYTES), message: 'truncated at 0', kind: Fault.TRUNCATED, at: 0 },
        { what: 'one byte of a record', bytes: good.subarray(0, HEADER_BYTES + 1), message: 'truncated at 0', kind: Fault.TRUNCATED, at: 0 },
        { what: 'third record cut', bytes: good.subarray(0, HEADER_BYTES + 2 * RECORD_BYTES + 47), message: 'truncated at 2', kind: Fault.TRUNCATED, at: 2 },
    ];
    for (const row of rows) {
        assert.equal(compareWithTool(row.bytes, 'fault.ovb', row.what), null, `${row.what}: listed`);
        assert.throws(() => load(row.bytes), (error) => {
            assert.equal(error.message, row.message, row.what);
            assert.equal(error.status, 2, row.what);
            assert.equal(error.kind, row.kind, row.what);
            assert.equal(error.truncatedAt, row.at ?? 0, row.what);
            return true;
        });
    }
    // Any view of bytes will do.
    assert.throws(() => load(good.buffer.slice(0, 20)), /truncated at 0/);
    assert.throws(() => load(new DataView(good.buffer, 0, 20)), /truncated at 0/);
    assert.throws(() => load('ORV1'), TypeError);
});

test('images of 0, 1, 4096, 4097 and 1,000,000 instructions list as the program lists them', () => {
    for (const count of [0, 1, 4096, 4097, 1000000]) {
        const name = `n${count}.ovb`;
        const { image, listed } = compareWithTool(generatedImage(count, count + 11), name, `${count} instructions`);
        try {
            assert.equal(image.count, count);
            // The chunks join to the same text, and each instruction's line
            // and label flag are the listing's.
            const text = Buffer.from(listed).toString('latin1');
            const chunks = [...image.disassemblyChunks(name)];
            assert.equal(chunks.join(''), text);
            const lines = text.split('\n');
            const step = count > 5000 ? 997 : 1;
            const opcodes = image.opcodes;
            const operands = image.operands;
            let row = 1;
            for (let j = 0; j < count; ++j) {
                const label = lines[row] === `L${j}:`;
                if (label) {
                    ++row;
                }
                if (j % step === 0 || j === count - 1) {
                    assert.equal(image.label(j), label, `label flag of ${j}`);
                    assert.equal(image.line(j), lines[row], `line ${j}`);
                    assert.equal(image.opcode(j), opcodes[j]);
                    assert.deepEqual(image.operandsOf(j), Array.from(operands.subarray(j * 5, j * 5 + 5)));
                }
                ++row;
            }
            assert.equal(lines[row], '', 'the listing ends after the last instruction');
            assert.equal(row, lines.length - 1);
        } finally {
            image.free();
        }
    }
});

test('fields, views and label words agree with the native listing', () => {
    const { image, native } = compareWithTool(generatedImage(300, 5), 'fields.ovb', 'fields');
    try {
        const records = Buffer.from(native).toString('latin1').split('\n').slice(2, -1);
        assert.equal(records.length, 300);
        const opcodes = image.opcodes;
        const exponents = image.exponents;
        const operands = image.operands;
        const words = image.labelWords;
        assert.equal(words.length, 5);
        for (let j = 0; j < 300; ++j) {
            const [, op, exp, ...values] = records[j].split(' ');
            const fields = { opcode: Number(op), exponent: Number(exp), operands: values.map(BigInt) };
            assert.equal(opcodes[j], fields.opcode);
            assert.equal(exponents[j], fields.exponent);
            assert.deepEqual(Array.from(operands.subarray(j * 5, j * 5 + 5)), fields.operands);
            assert.equal(((words[j >> 6] >> BigInt(j & 63)) & 1n) === 1n, image.label(j));
            assert.deepEqual(image.instruction(j), { ...fields, label: image.label(j) });
        }
        assert.equal(words[4] >> 44n, 0n, 'no flag past the count');
        for (const j of [-1, 300, 1.5, NaN]) {
            assert.throws(() => image.line(j), RangeError);
            assert.throws(() => image.label(j), RangeError);
            assert.throws(() => image.opcode(j), RangeError);
        }
    } finally {
        image.free();
    }
});

test('a listing goes to a sink block by block, and a sink that throws ends it', () => {
    const image = load(generatedImage(20000, 3));
    try {
        const whole = image.disassemblyBytes('s.ovb');
        const blocks = [];
        image.writeDisassembly('s.ovb', (block) => blocks.push(block.slice()));
        assert.ok(blocks.length > 1, 'a large listing comes in more than one block');
        assertSameBytes(Buffer.concat(blocks), whole, 'the blocks joined');
        let seen = 0;
        assert.throws(
            () =>
                image.writeNative(() => {
                    ++seen;
                    throw new Error('disk full');
                }),
            /disk full/,
        );
        assert.equal(seen, 1);
        assertSameBytes(image.disassemblyBytes('s.ovb'), whole, 'a listing after the refused one');
    } finally {
        image.free();
    }
});

test('the heading carries the path in UTF-8, as the program writes it', () => {
    compareWithTool(generatedImage(2, 9), 'prögram ✓.ovb', 'a name outside ASCII').image.free();
});

test('free() may be called twice, and a freed image refuses every call', () => {
    const image = load(generatedImage(10, 1));
    image.free();
    image.free();
    assert.equal(image.freed, true);
    assert.throws(() => image.count, /freed/);
    assert.throws(() => image.line(0), /freed/);
    assert.throws(() => image.opcodes, /freed/);
    assert.throws(() => image.disassembly('x'), /freed/);
});

test('memory running out is "oom", status 1, and memory given back is usable again', () => {
    const held = [];
    const bytes = generatedImage(1000000, 2);
    let error;
    try {
        while (held.length < 64 && error === undefined) {
            try {
                held.push(load(bytes));
            } catch (caught) {
                error = caught;
            }
        }
        assert.ok(error instanceof OrvdisError, `no fault after ${held.length} loads: ${error}`);
        assert.equal(error.message, 'oom');
        assert.equal(error.status, 1);
        assert.equal(error.kind, Fault.OUT_OF_MEMORY);
    } finally {
        for (const image of held) {
            image.free();
        }
    }
    const again = load(bytes);
    assert.equal(again.count, 1000000);
    again.free();
});

test('cut and flipped images from a fixed seed fault or list as the program does', () => {
    const next = random(20240531);
    const bases = [generatedImage(1, 1), generatedImage(5, 2), generatedImage(70, 3), generatedImage(130, 4)];
    let rejected = 0;
    let listed = 0;
    for (let round = 0; round < 300; ++round) {
        const base = bases[Math.floor(next() * bases.length)];
        let bytes = base.slice();
        const mutation = next();
        if (mutation < 0.3) {
            bytes = bytes.subarray(0, Math.floor(next() * bytes.length));
        } else {
            const flips = 1 + Math.floor(next() * 4);
            for (let i = 0; i < flips; ++i) {
                // Header bytes a fifth of the time: they decide most faults.
                const at = next() < 0.2 ? Math.floor(next() * HEADER_BYTES) : Math.floor(next() * bytes.length);
                bytes[at] ^= 1 << Math.floor(next() * 8);
            }
            if (mutation > 0.9) {
                bytes = bytes.subarray(0, Math.max(0, bytes.length - Math.floor(next() * 60)));
            }
        }
        const compared = compareWithTool(bytes, 'fuzz.ovb', `round ${round}`);
        if (compared === null) {
            ++rejected;
        } else {
            ++listed;
            compared.image.free();
        }
    }
    assert.ok(rejected > 60 && listed > 60, `${rejected} rejected, ${listed} listed`);
});

test('a Blob loads as its bytes do, and a bad one rejects as load throws', async () => {
    const bytes = generatedImage(5000, 8);
    const image = await loadBlob(new Blob([bytes.subarray(0, 1000), bytes.subarray(1000)]));
    const direct = load(bytes);
    try {
        assertSameBytes(image.disassemblyBytes('b.ovb'), direct.disassemblyBytes('b.ovb'), 'from a Blob');
    } finally {
        image.free();
        direct.free();
    }
    await assert.rejects(loadBlob(new Blob([bytes.subarray(0, 100)])), { message: 'truncated at 1', status: 2 });
    await assert.rejects(loadBlob(new Blob([])), { message: 'invalid ORV1 bytecode', status: 2 });
});

test('images dropped without free() are freed when collected', { skip: typeof gc !== 'function' && 'needs node --expose-gc' }, async () => {
    // Eighty images at the cap need more memory than the module may have
    // at once: the loop goes through only if dropped ones are given back.
    const bytes = generatedImage(1000000, 4);
    for (let i = 0; i < 80; ++i) {
        assert.equal(load(bytes).count, 1000000);
        gc();
        await new Promise((resolve) => setImmediate(resolve));
    }
});
