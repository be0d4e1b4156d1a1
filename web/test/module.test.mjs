// The JavaScript module against the orvdis program: the same bytes for
// every image, good or bad, and the module's own promises.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import {
    HEADER_BYTES,
    RECORD_BYTES,
    buildDescribed,
    firstDifference,
    generatedImage,
    headerOf,
    orvdis,
    random,
    runTool,
    scratchDir,
    webDir,
} from './support.mjs';
import { caseImages } from './cases.mjs';

const {
    Fault,
    HEADER_VERSION,
    LABEL_WORD_BITS,
    LINE_MAX,
    MAX_COUNT,
    OPERAND_SLOTS,
    OrvdisError,
    Status,
    fromFields,
    load,
    loadBlob,
    mnemonic,
    namesTarget,
    version,
} = orvdis;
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

test("the version is the library's, the header's and the package's", () => {
    assert.equal(version, HEADER_VERSION);
    const packageJson = JSON.parse(readFileSync(join(webDir, 'package.json'), 'utf8'));
    assert.equal(packageJson.version, HEADER_VERSION);
});

// Instruction c of the first 256 has opcode c and names instruction
// 256 + c as its target, when its opcode names one.
function everyOpcode() {
    const opcodes = new Uint8Array(512);
    const operands = new BigInt64Array(512 * OPERAND_SLOTS);
    for (let code = 0; code < 256; ++code) {
        opcodes[code] = code;
        operands[code * OPERAND_SLOTS] = BigInt(256 + code);
    }
    return fromFields(opcodes, new Uint8Array(512), operands);
}

test("mnemonics and target-naming opcodes are the program's", () => {
    const image = everyOpcode();
    try {
        const compared = compareWithTool(image.toBytes(), 'opcodes.ovb', 'every opcode');
        compared.image.free();
        const text = Buffer.from(compared.listed).toString('latin1');
        let named = 0;
        for (let code = 0; code < 256; ++code) {
            const line = image.line(code);
            const word = line.slice(line.indexOf('] ') + 2).split(' ')[0];
            assert.equal(word, mnemonic(code) ?? `op${code}`, `opcode ${code}: ${line}`);
            const labelled = text.includes(`\nL${256 + code}:\n`);
            assert.equal(namesTarget(code), labelled, `opcode ${code}: whether it names a target`);
            assert.equal(image.label(256 + code), labelled);
            if (labelled) {
                ++named;
            }
        }
        assert.ok(named > 0, 'no opcode names a target');
    } finally {
        image.free();
    }
    for (const code of [-1, 256, 1.5, '1']) {
        assert.equal(mnemonic(code), null, `code ${code}`);
        assert.equal(namesTarget(code), false, `code ${code}`);
    }
});

test("targets and who names whom agree with the program's labels", () => {
    const image = everyOpcode();
    try {
        for (let code = 0; code < 256; ++code) {
            assert.equal(image.target(code), namesTarget(code) ? BigInt(256 + code) : null, `opcode ${code}`);
            assert.deepEqual(Array.from(image.sourcesOf(256 + code)), namesTarget(code) ? [code] : []);
            assert.deepEqual(Array.from(image.sourcesOf(code)), []);
        }
    } finally {
        image.free();
    }
    for (const count of [0, 1, 700]) {
        const bytes = generatedImage(count, 40 + count, { jumps: 0.5 });
        const { image: generated } = compareWithTool(bytes, 'sources.ovb', `${count} instructions`);
        try {
            // The index, worked out from the targets; built once, the same
            // views each time.
            const expected = Array.from({ length: count }, () => []);
            for (let j = 0; j < count; ++j) {
                const target = generated.target(j);
                assert.equal(target === null, !namesTarget(generated.opcode(j)), `instruction ${j}`);
                if (target !== null) {
                    assert.equal(target, generated.operandsOf(j)[0]);
                    if (target >= 0n && target < BigInt(count)) {
                        expected[Number(target)].push(j);
                    }
                }
            }
            const { offsets, list } = generated.sources();
            assert.equal(offsets.length, count + 1);
            assert.equal(offsets[count], list.length);
            for (let t = 0; t < count; ++t) {
                const from = Array.from(list.subarray(offsets[t], offsets[t + 1]));
                assert.deepEqual(from, expected[t], `who names ${t}`);
                assert.deepEqual(Array.from(generated.sourcesOf(t)), expected[t], `sourcesOf(${t})`);
                assert.equal(generated.label(t), expected[t].length > 0, `label of ${t}`);
            }
            assert.equal(generated.sources().offsets.byteOffset, offsets.byteOffset, 'the index is built once');
            for (const j of [-1, count, 0.5]) {
                assert.throws(() => generated.target(j), RangeError);
                assert.throws(() => generated.sourcesOf(j), RangeError);
            }
        } finally {
            generated.free();
        }
        assert.throws(() => generated.sources(), /freed/);
    }
});

test('an image made from its fields writes the file it was read from', () => {
    for (const count of [0, 1, 300]) {
        const bytes = generatedImage(count, 60 + count);
        const image = load(bytes);
        try {
            assert.equal(firstDifference(bytes, image.toBytes()), null, `${count} instructions`);
            assert.equal(bytes.length, HEADER_BYTES + count * RECORD_BYTES);
            const again = fromFields(Array.from(image.opcodes), Array.from(image.exponents), Array.from(image.operands));
            assert.equal(firstDifference(bytes, again.toBytes()), null, `${count} instructions from plain arrays`);
            again.free();
        } finally {
            image.free();
        }
    }
    // Junk in the reserved bytes is read past, and written back as zeros.
    for (const { caseName, name, bytes } of caseImages()) {
        let image;
        try {
            image = load(bytes);
        } catch {
            continue;
        }
        try {
            const { image: reloaded } = compareWithTool(image.toBytes(), name, `${caseName} (${name}) written back`);
            assert.equal(firstDifference(image.nativeBytes(), reloaded.nativeBytes()), null);
            reloaded.free();
        } finally {
            image.free();
        }
    }
});

test('fromFields refuses fields that disagree, and a count past the cap as a load does', () => {
    const slots = new Array(OPERAND_SLOTS).fill(0n);
    assert.throws(() => fromFields([1], [], slots), RangeError);
    assert.throws(() => fromFields([1], [0], slots.slice(1)), RangeError);
    assert.throws(() => fromFields([256], [0], slots), RangeError);
    assert.throws(() => fromFields([1], [-1], slots), RangeError);
    assert.throws(() => fromFields([1], [0], ['x', ...slots.slice(1)]), SyntaxError);
    const count = MAX_COUNT + 1;
    assert.throws(
        () => fromFields(new Uint8Array(count), new Uint8Array(count), new BigInt64Array(count * OPERAND_SLOTS)),
        (error) => {
            assert.ok(error instanceof OrvdisError, String(error));
            assert.equal(error.message, 'count too large');
            assert.equal(error.status, Status.REJECTED);
            assert.equal(error.kind, Fault.COUNT_TOO_LARGE);
            return true;
        },
    );
});

test("every golden case's image lists as the program lists it, or is rejected as it is", () => {
    const images = caseImages();
    assert.ok(images.length >= 30, `only ${images.length} images found in the cases`);
    let rejected = 0;
    for (const { caseName, name, bytes } of images) {
        const compared = compareWithTool(bytes, name, `${caseName} (${name})`);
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
    const described = (text) => buildDescribed(text, work);
    const rows = [
        { what: 'no bytes', bytes: new Uint8Array(0), message: 'invalid ORV1 bytecode', kind: Fault.BAD_HEADER },
        { what: 'half a header', bytes: good.subarray(0, HEADER_BYTES / 2), message: 'invalid ORV1 bytecode', kind: Fault.BAD_HEADER },
        { what: 'bad magic', bytes: described('image 0\nmagic ORV2\n'), message: 'invalid ORV1 bytecode', kind: Fault.BAD_HEADER },
        { what: 'version 2', bytes: described('image 0\nversion 2\n'), message: 'invalid ORV1 bytecode', kind: Fault.BAD_HEADER },
        { what: 'count past the cap', bytes: headerOf(BigInt(MAX_COUNT) + 1n), message: 'count too large', kind: Fault.COUNT_TOO_LARGE },
        { what: 'count of 2^64 - 1', bytes: headerOf(0xffffffffffffffffn), message: 'count too large', kind: Fault.COUNT_TOO_LARGE },
        { what: 'no records', bytes: good.subarray(0, HEADER_BYTES), message: 'truncated at 0', kind: Fault.TRUNCATED, at: 0 },
        { what: 'one byte of a record', bytes: good.subarray(0, HEADER_BYTES + 1), message: 'truncated at 0', kind: Fault.TRUNCATED, at: 0 },
        {
            what: 'third record cut',
            bytes: good.subarray(0, HEADER_BYTES + 3 * RECORD_BYTES - 1),
            message: 'truncated at 2',
            kind: Fault.TRUNCATED,
            at: 2,
        },
    ];
    for (const row of rows) {
        assert.equal(compareWithTool(row.bytes, 'fault.ovb', row.what), null, `${row.what}: listed`);
        assert.throws(() => load(row.bytes), (error) => {
            assert.equal(error.message, row.message, row.what);
            assert.equal(error.status, Status.REJECTED, row.what);
            assert.equal(error.kind, row.kind, row.what);
            assert.equal(error.truncatedAt, row.at ?? 0, row.what);
            return true;
        });
    }
    // Any view of bytes will do.
    const cut = HEADER_BYTES + 4;
    assert.throws(() => load(good.buffer.slice(0, cut)), /truncated at 0/);
    assert.throws(() => load(new DataView(good.buffer, 0, cut)), /truncated at 0/);
    assert.throws(() => load('ORV1'), TypeError);
});

test('images of 0, 1, 4096, 4097 and 1,000,000 instructions list as the program lists them', () => {
    for (const count of [0, 1, 4096, 4097, MAX_COUNT]) {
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
                    assert.deepEqual(image.operandsOf(j), Array.from(operands.subarray(j * OPERAND_SLOTS, (j + 1) * OPERAND_SLOTS)));
                    assert.ok(lines[row].length <= LINE_MAX, `line ${j} is longer than LINE_MAX`);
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
        const bits = BigInt(LABEL_WORD_BITS);
        assert.equal(words.length, Math.ceil(300 / LABEL_WORD_BITS));
        for (let j = 0; j < 300; ++j) {
            const [, op, exp, ...values] = records[j].split(' ');
            const fields = { opcode: Number(op), exponent: Number(exp), operands: values.map(BigInt) };
            assert.equal(opcodes[j], fields.opcode);
            assert.equal(exponents[j], fields.exponent);
            assert.deepEqual(Array.from(operands.subarray(j * OPERAND_SLOTS, (j + 1) * OPERAND_SLOTS)), fields.operands);
            const word = words[Math.floor(j / LABEL_WORD_BITS)];
            assert.equal(((word >> BigInt(j % LABEL_WORD_BITS)) & 1n) === 1n, image.label(j));
            assert.deepEqual(image.instruction(j), { ...fields, label: image.label(j) });
        }
        assert.equal(words[words.length - 1] >> (300n % bits), 0n, 'no flag past the count');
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
    const bytes = generatedImage(MAX_COUNT, 2);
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
        assert.equal(error.status, Status.FAULT);
        assert.equal(error.kind, Fault.OUT_OF_MEMORY);
    } finally {
        for (const image of held) {
            image.free();
        }
    }
    const again = load(bytes);
    assert.equal(again.count, MAX_COUNT);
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
    const cut = bytes.subarray(0, HEADER_BYTES + RECORD_BYTES + 1);
    await assert.rejects(loadBlob(new Blob([cut])), { message: 'truncated at 1', status: Status.REJECTED });
    await assert.rejects(loadBlob(new Blob([])), { message: 'invalid ORV1 bytecode', status: Status.REJECTED });
});

// A Blob-like source of `bytes` whose stream hands out chunks of its own
// of `chunk` bytes (no byte stream, so no reader's buffer), claiming `size`.
function chunkedSource(bytes, chunk, size = bytes.length) {
    return {
        size,
        stream: () =>
            new ReadableStream({
                start(controller) {
                    for (let at = 0; at < bytes.length; at += chunk) {
                        controller.enqueue(bytes.slice(at, at + chunk));
                    }
                    controller.close();
                },
            }),
    };
}

test('a Blob larger than a read loads whole, through a byte stream or a stream of chunks', async () => {
    // 2.4 MB: several of loadBlob's reads, and chunks that cut records.
    const bytes = generatedImage(50000, 9);
    const direct = load(bytes);
    try {
        for (const [what, blob] of [
            ['a byte stream', new Blob([bytes])],
            ['a stream of chunks', chunkedSource(bytes, 70001)],
        ]) {
            const image = await loadBlob(blob);
            try {
                assertSameBytes(image.disassemblyBytes('b.ovb'), direct.disassemblyBytes('b.ovb'), what);
            } finally {
                image.free();
            }
        }
    } finally {
        direct.free();
    }
    await assert.rejects(loadBlob(chunkedSource(bytes, 70001, bytes.length - 1)), {
        message: 'the file grew while it was read',
    });
    await assert.rejects(loadBlob(chunkedSource(bytes, 70001, bytes.length + 1)), {
        message: 'the file shrank while it was read',
    });
    // The room and the input given back after either: a load goes on.
    const image = await loadBlob(new Blob([bytes]));
    image.free();
});

test('images dropped without free() are freed when collected', { skip: typeof gc !== 'function' && 'needs node --expose-gc' }, async () => {
    // Eighty images at the cap need more memory than the module may have
    // at once: the loop goes through only if dropped ones are given back.
    const bytes = generatedImage(MAX_COUNT, 4);
    for (let i = 0; i < 80; ++i) {
        assert.equal(load(bytes).count, MAX_COUNT);
        gc();
        await new Promise((resolve) => setImmediate(resolve));
    }
});
