// The page's row model without a browser: which row is the heading, a
// label line or an instruction's line, and the mapping both ways, against
// rows laid out one by one from the same flags.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { HEADING, INSTRUCTION, LABEL, Rows, labelTable, popcount } from '../app/rows.mjs';

// Label words of `wordBits` flags from a list of booleans.
function wordsOf(flags, wordBits) {
    const words = new BigUint64Array(Math.ceil(flags.length / wordBits));
    flags.forEach((on, j) => {
        if (on) {
            words[Math.floor(j / wordBits)] |= 1n << BigInt(j % wordBits);
        }
    });
    return words;
}

// The rows as the listing writes them: { kind, index } each.
function laidOut(flags) {
    const rows = [{ kind: HEADING, index: -1 }];
    flags.forEach((on, j) => {
        if (on) {
            rows.push({ kind: LABEL, index: j });
        }
        rows.push({ kind: INSTRUCTION, index: j });
    });
    return rows;
}

function check(flags, wordBits) {
    const what = `${flags.length} instructions, ${wordBits}-bit words`;
    const rows = new Rows(flags.length, labelTable(wordsOf(flags, wordBits), wordBits));
    const expected = laidOut(flags);
    assert.equal(rows.length, expected.length, what);
    assert.equal(rows.labels, flags.filter(Boolean).length, what);
    expected.forEach((want, row) => {
        const got = rows.at(row);
        if (got.kind !== want.kind || got.index !== want.index) {
            assert.fail(`${what}: row ${row} is ${got.kind} ${got.index}, expected ${want.kind} ${want.index}`);
        }
    });
    for (let j = 0; j < flags.length; ++j) {
        assert.equal(rows.hasLabel(j), flags[j], `${what}: label of ${j}`);
        const opening = expected.findIndex((row) => row.index === j);
        assert.equal(rows.openingRow(j), opening, `${what}: opening row of ${j}`);
        assert.equal(rows.instructionRow(j), opening + (flags[j] ? 1 : 0), `${what}: row of ${j}`);
        const next = flags.indexOf(true, j + 1);
        assert.equal(rows.nextLabel(j, 1), next, `${what}: label after ${j}`);
        const previous = j === 0 ? -1 : flags.lastIndexOf(true, j - 1);
        assert.equal(rows.nextLabel(j, -1), previous, `${what}: label before ${j}`);
    }
}

test('popcount counts the set bits of any 32-bit value', () => {
    for (const [bits, count] of [[0, 0], [1, 1], [0x80000000, 1], [0xffffffff, 32], [-1, 32], [0x55555555, 16], [0x00f0f00f, 12]]) {
        assert.equal(popcount(bits), count, `popcount(${bits})`);
    }
});

test('an image without instructions has only its heading', () => {
    const rows = new Rows(0, labelTable([], 64));
    assert.equal(rows.length, 1);
    assert.deepEqual(rows.at(0), { kind: HEADING, index: -1 });
    assert.equal(rows.nextLabel(-1, 1), -1);
});

test('rows and instructions map both ways around word edges', () => {
    for (const wordBits of [32, 64]) {
        for (const count of [1, 2, 31, 32, 33, 63, 64, 65, 127, 128, 129]) {
            check(Array.from({ length: count }, () => false), wordBits);
            check(Array.from({ length: count }, () => true), wordBits);
            check(Array.from({ length: count }, (_, j) => j % 3 === 0), wordBits);
        }
    }
});

test('rows and instructions map both ways for flags from a seed', () => {
    // A small linear congruential generator: the same flags on every run,
    // with no build needed (support.mjs loads the module).
    let state = 7;
    const next = () => {
        state = (Math.imul(state, 1103515245) + 12345) >>> 0;
        return state / 4294967296;
    };
    for (const share of [0.01, 0.2, 0.9]) {
        check(Array.from({ length: 700 }, () => next() < share), 64);
    }
});

test('a label word of the library becomes 32-bit halves, lowest first', () => {
    const table = labelTable([0x8000000000000001n, 0n, 1n << 32n], 64);
    assert.deepEqual([...table.flags], [1, 0x80000000, 0, 0, 0, 1]);
    assert.deepEqual([...table.before], [0, 2, 2, 3]);
});
