// The module's diff against the orvdis-diff program: the same text, byte
// for byte, for generated pairs of images and every option; the runs the
// text shows; and a diff's life.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { diffTool, firstDifference, generatedImage, orvdis, random, scratchDir, sourceDir } from './support.mjs';

const { Diff, OPERAND_SLOTS, RunKind, diff, fromFields, load, namesTarget } = orvdis;
const work = scratchDir('diff');

// Every instruction in one hunk: the whole script, in order.
const ALL_CONTEXT = 2 ** 31;

function runDiffTool(args) {
    const run = spawnSync(diffTool, args, { cwd: work, maxBuffer: 1 << 30 });
    if (run.error) {
        throw run.error;
    }
    return { stdout: new Uint8Array(run.stdout), stderr: run.stderr.toString(), status: run.status };
}

// `image` with `edits` made at random: instructions inserted and deleted
// (the targets that cross them renumbered, as a compiler would), and
// exponents and operands changed. The new image's bytes.
function edited(image, seed, edits) {
    const next = random(seed);
    const records = [];
    for (let j = 0; j < image.count; ++j) {
        records.push({ opcode: image.opcode(j), exponent: image.exponent(j), operands: image.operandsOf(j) });
    }
    // Targets at or past `from` (inside the image) move by `by`.
    const renumber = (from, by) => {
        for (const record of records) {
            const target = record.operands[0];
            if (namesTarget(record.opcode) && target >= BigInt(from) && target < BigInt(records.length)) {
                record.operands[0] = target + BigInt(by);
            }
        }
    };
    for (let e = 0; e < edits; ++e) {
        const what = next();
        const at = Math.floor(next() * (records.length + 1));
        if (what < 0.4 || records.length === 0) {
            renumber(at, 1);
            records.splice(at, 0, { opcode: 5, exponent: 0, operands: new Array(OPERAND_SLOTS).fill(0n) });
        } else if (what < 0.7) {
            const gone = Math.min(at, records.length - 1);
            records.splice(gone, 1);
            renumber(gone + 1, -1);
        } else {
            const record = records[Math.min(at, records.length - 1)];
            if (next() < 0.5) {
                record.exponent ^= 1;
            } else {
                record.operands[0] += 1n;
            }
        }
    }
    const made = fromFields(
        records.map((record) => record.opcode),
        records.map((record) => record.exponent),
        records.flatMap((record) => record.operands),
    );
    try {
        return made.toBytes();
    } finally {
        made.free();
    }
}

// Pairs of image files: generated, edited, unrelated, and the same.
function pairs() {
    const made = [];
    const shapes = [
        [0, 0],
        [0, 3],
        [1, 1],
        [5, 2],
        [40, 1],
        [40, 6],
        [300, 4],
        [300, 30],
        [2000, 12],
    ];
    shapes.forEach(([count, edits], number) => {
        const oldBytes = generatedImage(count, 70 + number, { jumps: 0.25, reach: 20 });
        const old = load(oldBytes);
        const newBytes = edited(old, 90 + number, edits);
        old.free();
        const oldPath = join(work, `old${number}.ovb`);
        const newPath = join(work, `new${number}.ovb`);
        writeFileSync(oldPath, oldBytes);
        writeFileSync(newPath, newBytes);
        made.push([oldPath, newPath]);
    });
    made.push([made[6][0], made[7][1]]);
    made.push([made[7][0], made[7][0]]);
    return made;
}
const imagePairs = pairs();

// Calls check(oldPath, newPath, old, new) for every pair, the images freed after.
function eachPair(check) {
    for (const [oldPath, newPath] of imagePairs) {
        const old = load(readFileSync(oldPath));
        const changed = load(readFileSync(newPath));
        try {
            check(oldPath, newPath, old, changed);
        } finally {
            old.free();
            changed.free();
        }
    }
}

// The script the program's text shows, all of it in one hunk: [kind, old
// index, new index], null where the kind has none.
function scriptOf(bytes) {
    const lines = Buffer.from(bytes).toString('latin1').split('\n');
    assert.equal(lines.pop(), '', 'the text ends with a newline');
    const script = [];
    for (const line of lines) {
        if (/^(--- |\+\+\+ |@@ )/.test(line) || /^[ +-]L\d+:$/.test(line)) {
            continue;
        }
        const found = /^([ +-]) *\[ *(\d+)(?:>(\d+))?\]/.exec(line);
        assert.ok(found, `a line of the program's: ${line}`);
        const first = Number(found[2]);
        if (found[1] === ' ') {
            script.push([RunKind.KEPT, first, found[3] === undefined ? first : Number(found[3])]);
        } else if (found[1] === '-') {
            script.push([RunKind.DELETED, first, null]);
        } else {
            script.push([RunKind.INSERTED, null, first]);
        }
    }
    return script;
}

function scriptOfRuns(runs) {
    const script = [];
    for (const run of runs) {
        for (let k = 0; k < run.length; ++k) {
            script.push([
                run.kind,
                run.kind === RunKind.INSERTED ? null : run.oldStart + k,
                run.kind === RunKind.DELETED ? null : run.newStart + k,
            ]);
        }
    }
    return script;
}

test("RunKind is the header's enum of run kinds", () => {
    const header = readFileSync(join(sourceDir, 'include', 'orvdis', 'orvdis.h'), 'utf8');
    const block = /enum\s*\{([^}]*ORVDIS_KEPT[^}]*)\}/.exec(header);
    assert.ok(block, "the header's enum of run kinds");
    const kinds = Object.fromEntries(Array.from(block[1].matchAll(/ORVDIS_(\w+)\s*=\s*(\d+)/g), (m) => [m[1], Number(m[2])]));
    assert.deepEqual({ ...RunKind }, kinds);
});

test("the text is the program's, byte for byte, with every option", () => {
    const options = [
        [{}, []],
        [{ context: 0 }, ['-U0']],
        [{ context: 1 }, ['-U', '1']],
        [{ context: 7 }, ['--unified=7']],
        [{ native: true }, ['--native']],
        [{ native: true, context: 0 }, ['--native', '-U0']],
        [{ color: true }, ['--color=always']],
        [{ color: true, native: true }, ['--color=always', '--native']],
    ];
    eachPair((oldPath, newPath, old, changed) => {
        for (const [given, args] of options) {
            const what = `${oldPath} ${newPath} ${args.join(' ')}`;
            const run = runDiffTool(['--color=never', ...args, oldPath, newPath]);
            assert.equal(run.stderr, '', what);
            const made = diff(old, changed, { oldName: oldPath, newName: newPath, ...given });
            try {
                const bytes = made.textBytes();
                const difference = firstDifference(run.stdout, bytes);
                assert.equal(difference, null, `${what}: ${difference}`);
                assert.equal(made.text, Buffer.from(run.stdout).toString());
                assert.equal(String(made), made.text);
                assert.equal(run.status, made.same ? 0 : 1, what);
            } finally {
                made.free();
            }
        }
    });
});

test("the runs are the script the program's text shows", () => {
    eachPair((oldPath, newPath, old, changed) => {
        const run = runDiffTool(['-U', String(ALL_CONTEXT), oldPath, newPath]);
        const made = diff(old, changed);
        try {
            const { runs } = made;
            assert.equal(made.same, run.status === 0);
            assert.equal(made.same, runs.every((r) => r.kind === RunKind.KEPT));
            assert.equal(made.same, old.native() === changed.native());
            // In order, maximal, covering both images.
            let oldAt = 0;
            let newAt = 0;
            let previous = null;
            for (const r of runs) {
                assert.deepEqual([r.oldStart, r.newStart], [oldAt, newAt], `${JSON.stringify(r)}`);
                assert.notEqual(r.kind, previous, 'runs are maximal');
                assert.ok(r.length > 0);
                oldAt += r.kind === RunKind.INSERTED ? 0 : r.length;
                newAt += r.kind === RunKind.DELETED ? 0 : r.length;
                previous = r.kind;
            }
            assert.deepEqual([oldAt, newAt], [old.count, changed.count]);
            if (made.same) {
                assert.equal(run.stdout.length, 0);
            } else {
                assert.deepEqual(scriptOfRuns(runs), scriptOf(run.stdout));
            }
        } finally {
            made.free();
        }
    });
});

test('an empty image shows the other whole, as git sees an added or deleted file', () => {
    const [oldPath] = imagePairs[5];
    const run = runDiffTool([oldPath, '/dev/null']);
    assert.equal(run.status, 1);
    const old = load(readFileSync(oldPath));
    const empty = fromFields([], [], []);
    try {
        const deleted = diff(old, empty, { oldName: oldPath, newName: '/dev/null' });
        assert.equal(firstDifference(run.stdout, deleted.textBytes()), null);
        assert.deepEqual(deleted.runs, [{ kind: RunKind.DELETED, oldStart: 0, newStart: 0, length: old.count }]);
        assert.deepEqual(diff(empty, old).runs, [{ kind: RunKind.INSERTED, oldStart: 0, newStart: 0, length: old.count }]);
        const none = diff(empty, empty);
        assert.ok(none.same);
        assert.deepEqual([none.runs, none.text], [[], '']);
    } finally {
        old.free();
        empty.free();
    }
});

test("a diff's life: free, freed images, names and bad options", () => {
    const [oldPath, newPath] = imagePairs[5];
    const old = load(readFileSync(oldPath));
    const changed = load(readFileSync(newPath));
    try {
        const made = diff(old, changed, { context: 2 ** 40 });
        assert.ok(made instanceof Diff);
        assert.equal(made.oldImage, old);
        assert.equal(made.newImage, changed);
        assert.ok(made.text.startsWith(`--- old (${old.count} instructions)\n+++ new (${changed.count} instructions)\n`));
        // More context than any image holds is all of it.
        assert.equal(made.text, diff(old, changed, { context: 0xffffffff }).text);
        const blocks = [];
        made.writeText((block) => blocks.push(block.slice()));
        assert.equal(Buffer.concat(blocks).toString(), made.text);
        assert.throws(() => made.writeText(() => {
            throw new Error('refused');
        }), /refused/);
        made.free();
        made.free();
        assert.ok(made.freed);
        assert.throws(() => made.runs, /freed/);
        assert.throws(() => made.text, /freed/);
        assert.throws(() => made.same, /freed/);

        // The runs stay readable once an image goes; the text does not.
        const kept = diff(old, changed);
        const runs = kept.runs;
        const other = load(readFileSync(newPath));
        const again = diff(old, other);
        other.free();
        assert.deepEqual(again.runs, runs);
        assert.throws(() => again.text, /image has been freed/);
        assert.throws(() => diff(old, other), /image has been freed/);
        again.free();
        kept.free();

        assert.throws(() => diff(old, changed, { context: -1 }), RangeError);
        assert.throws(() => diff(old, changed, { context: 1.5 }), RangeError);
        assert.throws(() => diff(old, changed, { oldName: 'a\0b' }), TypeError);
        assert.throws(() => diff(old, old.toBytes()), TypeError);
        assert.throws(() => new Diff(), TypeError);
    } finally {
        old.free();
        changed.free();
    }
});

test('a dropped diff is freed by the collector', { skip: typeof gc !== 'function' && 'needs node --expose-gc' }, async () => {
    const [oldPath, newPath] = imagePairs[8];
    const old = load(readFileSync(oldPath));
    const changed = load(readFileSync(newPath));
    try {
        let collected = false;
        const registry = new FinalizationRegistry(() => {
            collected = true;
        });
        (() => {
            registry.register(diff(old, changed), 'diff');
        })();
        // Collect until the registry says so; the test runner's timeout bounds it.
        while (!collected) {
            gc();
            await new Promise((resolve) => setImmediate(resolve));
        }
        assert.ok(collected);
    } finally {
        old.free();
        changed.free();
    }
});
