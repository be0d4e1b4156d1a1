// The rows of a comparison as orvdis-diff writes it with all the context:
// the two headers and the hunk's line, then for each instruction of the
// script its label line (when a side has one) and its own line. Built from
// the runs and both images' label flags, so that the page knows each row's
// mark and indices without reading the text. No DOM here.

// A row's mark: its low bits. A deletion run directly followed by an
// insertion run is a change: its rows are CHANGED_OLD and CHANGED_NEW.
export const HEADING = 0;
export const KEPT = 1;
export const DELETED = 2;
export const INSERTED = 3;
export const CHANGED_OLD = 4;
export const CHANGED_NEW = 5;
// Set on a label line's mark.
export const LABEL_ROW = 8;
export const MARK_BITS = 7;

// The headers and the hunk's line in front of the script's rows.
export const HEADING_ROWS = 3;

// What each mark shows in the sign column, and says in words.
export const SIGNS = ['', ' ', '-', '+', '~', '~'];
export const MARK_NAMES = ['', 'kept', 'deleted', 'inserted', 'changed (old)', 'changed (new)'];
// The sign the program's own line starts with, for each mark.
export const LINE_SIGNS = ['', ' ', '-', '+', '-', '+'];

// `runs` are the diff's runs ({ kind, oldStart, newStart, length }) with
// kinds among runKind's { KEPT, DELETED, INSERTED }; oldLabel(i) and
// newLabel(j) say whether an instruction of each side has a label line.
// Returns { marks (Uint8Array), oldIndex and newIndex (Int32Array, -1 for
// none), changes (Uint32Array: the first row of each change, ascending),
// counts: { kept, deleted, inserted, changedOld, changedNew } } in
// instructions. No rows at all when nothing changed: the program writes
// nothing then.
export function compareRows(runs, runKind, oldLabel, newLabel) {
    const counts = { kept: 0, deleted: 0, inserted: 0, changedOld: 0, changedNew: 0 };
    const same = runs.every((run) => run.kind === runKind.KEPT || run.length === 0);
    // Each run's mark, and the rows it takes.
    const runMarks = runs.map((run, r) => {
        if (run.kind === runKind.KEPT) {
            return KEPT;
        }
        if (run.kind === runKind.DELETED) {
            return runs[r + 1]?.kind === runKind.INSERTED ? CHANGED_OLD : DELETED;
        }
        return runs[r - 1]?.kind === runKind.DELETED ? CHANGED_NEW : INSERTED;
    });
    let rows = same ? 0 : HEADING_ROWS;
    let changes = 0;
    runs.forEach((run, r) => {
        const mark = runMarks[r];
        for (let k = 0; k < run.length && !same; ++k) {
            const i = run.oldStart + k;
            const j = run.newStart + k;
            const labelled = mark === KEPT ? oldLabel(i) || newLabel(j) : mark === DELETED || mark === CHANGED_OLD ? oldLabel(i) : newLabel(j);
            rows += labelled ? 2 : 1;
        }
        if (mark !== KEPT && (r === 0 || runMarks[r - 1] === KEPT)) {
            ++changes;
        }
        const n = run.length;
        if (mark === KEPT) {
            counts.kept += n;
        } else if (mark === DELETED) {
            counts.deleted += n;
        } else if (mark === INSERTED) {
            counts.inserted += n;
        } else if (mark === CHANGED_OLD) {
            counts.changedOld += n;
        } else {
            counts.changedNew += n;
        }
    });
    const marks = new Uint8Array(rows);
    const oldIndex = new Int32Array(rows).fill(-1);
    const newIndex = new Int32Array(rows).fill(-1);
    const starts = new Uint32Array(same ? 0 : changes);
    if (same) {
        return { marks, oldIndex, newIndex, changes: starts, counts };
    }
    let row = HEADING_ROWS;
    let change = 0;
    runs.forEach((run, r) => {
        const mark = runMarks[r];
        if (mark !== KEPT && (r === 0 || runMarks[r - 1] === KEPT)) {
            starts[change++] = row;
        }
        for (let k = 0; k < run.length; ++k) {
            const i = run.oldStart + k;
            const j = run.newStart + k;
            const showsOld = mark === KEPT || mark === DELETED || mark === CHANGED_OLD;
            const showsNew = mark === KEPT || mark === INSERTED || mark === CHANGED_NEW;
            let labelMark = -1;
            if (mark === KEPT) {
                const [a, b] = [oldLabel(i), newLabel(j)];
                labelMark = a && b ? KEPT : a ? DELETED : b ? INSERTED : -1;
            } else if (showsOld ? oldLabel(i) : newLabel(j)) {
                labelMark = mark;
            }
            if (labelMark >= 0) {
                marks[row] = labelMark | LABEL_ROW;
                // A label line names its own side's instruction.
                oldIndex[row] = showsOld && labelMark !== INSERTED ? i : -1;
                newIndex[row] = showsNew && labelMark !== DELETED ? j : -1;
                ++row;
            }
            marks[row] = mark;
            oldIndex[row] = showsOld ? i : -1;
            newIndex[row] = showsNew ? j : -1;
            ++row;
        }
    });
    return { marks, oldIndex, newIndex, changes: starts, counts };
}

// The first row of the next (step 1) or previous (-1) change from `row`,
// or -1: `changes` is compareRows' list.
export function nextChange(changes, row, step) {
    let low = 0;
    let high = changes.length;
    // The first change whose row is past `row`.
    while (low < high) {
        const middle = (low + high) >>> 1;
        if (changes[middle] <= row) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (step > 0) {
        return low < changes.length ? changes[low] : -1;
    }
    // The last change before `row`.
    let before = low - 1;
    if (before >= 0 && changes[before] === row) {
        --before;
    }
    return before >= 0 ? changes[before] : -1;
}
