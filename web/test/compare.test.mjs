// The comparison's row model without a browser: each row's mark, sign and
// indices, the changes and the counts, against rows written one by one
// the way orvdis-diff writes its lines with all the context.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
    CHANGED_NEW,
    CHANGED_OLD,
    DELETED,
    HEADING,
    HEADING_ROWS,
    INSERTED,
    KEPT,
    LABEL_ROW,
    LINE_SIGNS,
    MARK_BITS,
    SIGNS,
    compareRows,
    nextChange,
} from '../app/compare.mjs';

// Run kinds as a module would give them: any three distinct values.
const RUN = { KEPT: 10, DELETED: 11, INSERTED: 12 };

// The program's lines, reduced to sign, what the line is and its index:
// '-L4', ' 3>5', '+7'.
function programLines(runs, oldLabels, newLabels, headed = false) {
    const lines = [];
    if (!headed && runs.every((run) => run.kind === RUN.KEPT)) {
        return lines;
    }
    lines.push('---', '+++', '@@');
    for (const run of runs) {
        for (let k = 0; k < run.length; ++k) {
            const i = run.oldStart + k;
            const j = run.newStart + k;
            if (run.kind === RUN.KEPT) {
                if (oldLabels[i] && newLabels[j]) {
                    lines.push(` L${j}`);
                } else if (oldLabels[i]) {
                    lines.push(`-L${i}`);
                } else if (newLabels[j]) {
                    lines.push(`+L${j}`);
                }
                lines.push(i === j ? ` ${j}` : ` ${i}>${j}`);
            } else if (run.kind === RUN.DELETED) {
                if (oldLabels[i]) {
                    lines.push(`-L${i}`);
                }
                lines.push(`-${i}`);
            } else {
                if (newLabels[j]) {
                    lines.push(`+L${j}`);
                }
                lines.push(`+${j}`);
            }
        }
    }
    return lines;
}

// The same lines from the model's rows.
function modelLines(rows) {
    const lines = [];
    rows.marks.forEach((full, row) => {
        const mark = full & MARK_BITS;
        if (mark === HEADING) {
            lines.push(['---', '+++', '@@'][row]);
            return;
        }
        const sign = LINE_SIGNS[mark];
        const [i, j] = [rows.oldIndex[row], rows.newIndex[row]];
        if (full & LABEL_ROW) {
            // The program names a label line by its own side's index.
            lines.push(`${sign}L${sign === '-' ? i : j}`);
        } else if (sign === ' ') {
            lines.push(i === j ? ` ${j}` : ` ${i}>${j}`);
        } else {
            lines.push(`${sign}${sign === '-' ? i : j}`);
        }
    });
    return lines;
}

function random(seed) {
    let state = seed >>> 0;
    return () => {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        return state / 2 ** 32;
    };
}

// A script of `steps` runs: kept, deleted and inserted in any order that a
// diff gives (no two runs of a kind in a row, deletions before insertions).
function script(next, steps) {
    const runs = [];
    let [i, j] = [0, 0];
    let last = -1;
    for (let s = 0; s < steps; ++s) {
        const choices = [RUN.KEPT, RUN.DELETED, RUN.INSERTED].filter(
            (kind) => kind !== last && !(kind === RUN.DELETED && last === RUN.INSERTED),
        );
        const kind = choices[Math.floor(next() * choices.length)];
        const length = 1 + Math.floor(next() * 4);
        runs.push({ kind, oldStart: i, newStart: j, length });
        i += kind === RUN.INSERTED ? 0 : length;
        j += kind === RUN.DELETED ? 0 : length;
        last = kind;
    }
    return { runs, oldCount: i, newCount: j };
}

function check(runs, oldLabels, newLabels, message) {
    const rows = compareRows(runs, RUN, (i) => oldLabels[i], (j) => newLabels[j]);
    assert.deepEqual(modelLines(rows), programLines(runs, oldLabels, newLabels), message);
    return rows;
}

test('a deletion followed by an insertion is a change, on both its sides', () => {
    const runs = [
        { kind: RUN.KEPT, oldStart: 0, newStart: 0, length: 2 },
        { kind: RUN.DELETED, oldStart: 2, newStart: 2, length: 1 },
        { kind: RUN.INSERTED, oldStart: 3, newStart: 2, length: 2 },
        { kind: RUN.KEPT, oldStart: 3, newStart: 4, length: 1 },
        { kind: RUN.DELETED, oldStart: 4, newStart: 5, length: 1 },
        { kind: RUN.KEPT, oldStart: 5, newStart: 5, length: 1 },
        { kind: RUN.INSERTED, oldStart: 6, newStart: 6, length: 1 },
    ];
    const none = () => false;
    const rows = check(runs, [], [], 'lines');
    const marks = [...rows.marks];
    assert.deepEqual(marks, [HEADING, HEADING, HEADING, KEPT, KEPT, CHANGED_OLD, CHANGED_NEW, CHANGED_NEW, KEPT, DELETED, KEPT, INSERTED]);
    assert.deepEqual([...rows.changes], [5, 9, 11]);
    assert.deepEqual(rows.counts, { kept: 4, deleted: 1, inserted: 1, changedOld: 1, changedNew: 2 });
    assert.deepEqual([...rows.oldIndex.slice(HEADING_ROWS)], [0, 1, 2, -1, -1, 3, 4, 5, -1]);
    assert.deepEqual([...rows.newIndex.slice(HEADING_ROWS)], [0, 1, -1, 2, 3, 4, -1, 5, 6]);
    assert.deepEqual(SIGNS.slice(KEPT), [' ', '-', '+', '~', '~']);
    // Nothing changed: no rows at all, as the program writes nothing.
    const same = compareRows([{ kind: RUN.KEPT, oldStart: 0, newStart: 0, length: 3 }], RUN, none, none);
    assert.equal(same.marks.length, 0);
    assert.equal(same.changes.length, 0);
    assert.equal(same.counts.kept, 3);
});

test('label lines go with their side: both, the old alone, the new alone', () => {
    const runs = [
        { kind: RUN.KEPT, oldStart: 0, newStart: 0, length: 1 },
        { kind: RUN.INSERTED, oldStart: 1, newStart: 1, length: 1 },
        { kind: RUN.KEPT, oldStart: 1, newStart: 2, length: 3 },
        { kind: RUN.DELETED, oldStart: 4, newStart: 5, length: 1 },
    ];
    const rows = check(runs, [true, true, true, false, true], [false, true, true, false, true], 'lines');
    const labelled = [...rows.marks].map((mark, row) => [mark, row]).filter(([mark]) => mark & LABEL_ROW);
    assert.deepEqual(
        labelled.map(([mark]) => mark & MARK_BITS),
        [DELETED, INSERTED, KEPT, DELETED, INSERTED, DELETED],
    );
});

test('scripts from a seed lay out as the program writes them, and the keys step through the changes', () => {
    const next = random(7);
    for (let round = 0; round < 300; ++round) {
        const { runs, oldCount, newCount } = script(next, 1 + Math.floor(next() * 12));
        const oldLabels = Array.from({ length: oldCount }, () => next() < 0.3);
        const newLabels = Array.from({ length: newCount }, () => next() < 0.3);
        const rows = check(runs, oldLabels, newLabels, `round ${round}`);
        // A change opens at the first line of a run of deletions or
        // insertions that follows a kept run, or opens the script.
        const marks = rows.marks;
        const starts = runs
            .map((run, r) => (run.kind !== RUN.KEPT && (r === 0 || runs[r - 1].kind === RUN.KEPT) ? programLines(runs.slice(0, r), oldLabels, newLabels, true).length : -1))
            .filter((row) => row >= 0);
        assert.deepEqual([...rows.changes], starts, `round ${round}: changes`);
        // Stepping forward from before the first row visits every change,
        // and back from past the last row visits them in reverse.
        const forward = [];
        for (let row = nextChange(rows.changes, -1, 1); row >= 0; row = nextChange(rows.changes, row, 1)) {
            forward.push(row);
        }
        assert.deepEqual(forward, starts, `round ${round}: forward`);
        const backward = [];
        for (let row = nextChange(rows.changes, marks.length, -1); row >= 0; row = nextChange(rows.changes, row, -1)) {
            backward.push(row);
        }
        assert.deepEqual(backward, [...starts].reverse(), `round ${round}: backward`);
        // The counts are the runs' lengths.
        const sum = (kind, pairedWith, step) =>
            runs.filter((run, r) => run.kind === kind && (runs[r + step]?.kind === pairedWith) === (pairedWith !== null && step !== 0)).reduce((n, run) => n + run.length, 0);
        const kept = runs.filter((run) => run.kind === RUN.KEPT).reduce((n, run) => n + run.length, 0);
        assert.equal(rows.counts.kept, kept, `round ${round}: kept`);
        assert.equal(rows.counts.changedOld, sum(RUN.DELETED, RUN.INSERTED, 1), `round ${round}: changed, old`);
        assert.equal(rows.counts.changedNew, sum(RUN.INSERTED, RUN.DELETED, -1), `round ${round}: changed, new`);
        const deletedAll = runs.filter((run) => run.kind === RUN.DELETED).reduce((n, run) => n + run.length, 0);
        const insertedAll = runs.filter((run) => run.kind === RUN.INSERTED).reduce((n, run) => n + run.length, 0);
        assert.equal(rows.counts.deleted + rows.counts.changedOld, deletedAll, `round ${round}: deleted`);
        assert.equal(rows.counts.inserted + rows.counts.changedNew, insertedAll, `round ${round}: inserted`);
    }
});
