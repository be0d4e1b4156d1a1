// The rows in view, and only those, in the page: each row's text is a line
// of a listing the library wrote; the row model says which lines are label
// lines, and the index which instructions name a target.
import { hasArc, hasTarget } from './kinds.mjs';
import { HEADING as COMPARE_HEADING, LABEL_ROW, MARK_BITS, MARK_NAMES, SIGNS } from './compare.mjs';
import { HEADING, LABEL } from './rows.mjs';

// Browsers cap an element's height (some near 17.9 million pixels): past
// this the scroll range is squeezed and rows are placed by proportion.
const MAX_SPACER = 8_000_000;
// Sources listed on a label line; the rest are counted.
const SOURCES_SHOWN = 12;

const decoder = new TextDecoder();

function link(j, text = String(j)) {
    const a = document.createElement('a');
    a.href = `#${j}`;
    a.dataset.index = String(j);
    a.textContent = text;
    return a;
}

export class ListingView {
    // `box` scrolls, `spacer` gives it its height, `rows` holds the rows.
    constructor({ box, spacer, rows }) {
        this.box = box;
        this.spacer = spacer;
        this.rowsBox = rows;
        this.rowHeight = 20;
        this.boxHeight = box.clientHeight;
        this.clear();
    }

    // What to show: null, or { rows (a Rows), count, first (lines), disassembly,
    // native, model }, and which listing.
    show(image, view) {
        this.image = image;
        this.view = view;
        this.marked = -1;
        this.forget();
    }

    clear() {
        this.show(null, 'disassembly');
        this.rowsBox.replaceChildren();
        this.spacer.style.height = '0px';
    }

    // Rows painted so far are dropped at the next paint: their text or
    // links changed.
    forget() {
        this.painted = { first: -1, last: -1, scrollTop: -1, offset: 0 };
        this.elements = new Map();
    }

    rowCount() {
        const image = this.image;
        if (image === null) {
            return 0;
        }
        if (this.view === 'native') {
            return image.native ? image.native.starts.length - 1 : 0;
        }
        if (image.compare) {
            return image.compare.marks.length;
        }
        return image.rows.length;
    }

    text(row) {
        const listing = this.view === 'native' ? this.image.native : this.image.disassembly;
        if (listing) {
            return decoder.decode(listing.bytes.subarray(listing.starts[row], listing.starts[row + 1] - 1));
        }
        return this.image.first[row];
    }

    // Scroll geometry: the content is rowCount() rows; the spacer is as
    // tall, or squeezed to MAX_SPACER.
    geometry() {
        const content = this.rowCount() * this.rowHeight;
        const view = this.boxHeight;
        const room = Math.min(content, MAX_SPACER);
        const ratio = room > view ? (content - view) / (room - view) : 1;
        return { content, view, room, ratio };
    }

    topOfView() {
        const g = this.geometry();
        return Math.min(this.box.scrollTop * g.ratio, Math.max(0, g.content - g.view));
    }

    // The row at the middle of the view.
    middleRow() {
        const g = this.geometry();
        return Math.floor((this.topOfView() + g.view / 2) / this.rowHeight);
    }

    scrollToRow(row) {
        const g = this.geometry();
        const top = row * this.rowHeight - (g.view - this.rowHeight) / 2;
        this.box.scrollTop = Math.max(0, Math.min(top, g.content - g.view)) / g.ratio;
    }

    mark(row) {
        this.marked = row;
        for (const [at, element] of this.elements) {
            element.classList.toggle('marked', at === row);
        }
    }

    isPainted(row) {
        return row >= this.painted.first && row <= this.painted.last;
    }

    rowElement(row) {
        const element = document.createElement('div');
        element.className = 'row';
        element.dataset.row = String(row);
        const span = document.createElement('span');
        span.className = 'text';
        element.append(span);
        const line = this.text(row);
        if (line === undefined) {
            element.classList.add('pending');
            span.textContent = '…';
            return element;
        }
        if (this.view === 'native') {
            span.textContent = line;
            return element;
        }
        if (this.image.compare) {
            return this.compareRow(element, span, row, line);
        }
        const { rows, model } = this.image;
        const { kind, index } = rows.at(row);
        if (kind === HEADING) {
            element.classList.add('heading');
            span.textContent = line;
            return element;
        }
        element.dataset.index = String(index);
        if (row === this.marked) {
            element.classList.add('marked');
        }
        if (kind === LABEL) {
            element.classList.add('label');
            span.textContent = line;
            if (model) {
                element.append(this.sourceLinks(index));
            }
        } else if (model && hasTarget(model.kinds[index])) {
            // The operand that names the target ends the line.
            const cut = line.lastIndexOf(' ') + 1;
            span.append(line.slice(0, cut));
            if (hasArc(model.kinds[index])) {
                span.append(link(model.targets[index], line.slice(cut)));
            } else {
                const outside = document.createElement('span');
                outside.className = 'outside';
                outside.title = 'outside the image: no label';
                outside.textContent = line.slice(cut);
                span.append(outside);
            }
        } else {
            span.textContent = line;
        }
        return element;
    }

    // A row of a comparison: its sign (told in words to a reader too), the
    // old and the new index, then the program's line.
    compareRow(element, span, row, line) {
        const { marks, oldIndex, newIndex } = this.image.compare;
        const mark = marks[row] & MARK_BITS;
        span.textContent = line;
        if (row === this.marked) {
            element.classList.add('marked');
        }
        if (mark === COMPARE_HEADING) {
            element.classList.add('heading');
            return element;
        }
        element.classList.add(`mark-${MARK_NAMES[mark].split(' ')[0]}`);
        if (marks[row] & LABEL_ROW) {
            element.classList.add('label');
        }
        element.dataset.mark = MARK_NAMES[mark];
        const sign = document.createElement('span');
        sign.className = 'sign';
        sign.textContent = SIGNS[mark];
        sign.title = MARK_NAMES[mark];
        const said = document.createElement('span');
        said.className = 'visually-hidden';
        said.textContent = `${MARK_NAMES[mark]}: `;
        const old = document.createElement('span');
        old.className = 'old-index';
        old.textContent = oldIndex[row] < 0 ? '' : String(oldIndex[row]);
        const next = document.createElement('span');
        next.className = 'new-index';
        next.textContent = newIndex[row] < 0 ? '' : String(newIndex[row]);
        element.prepend(sign, said, old, next);
        return element;
    }

    // The instructions that name instruction t, as links.
    sourceLinks(t) {
        const { incoming, sources } = this.image.model;
        const refs = document.createElement('span');
        refs.className = 'refs';
        const from = incoming[t];
        const to = incoming[t + 1];
        refs.append(to - from === 1 ? 'named by' : `named by ${to - from}:`);
        for (let k = from; k < Math.min(to, from + SOURCES_SHOWN); ++k) {
            refs.append(link(sources[k]));
        }
        if (to - from > SOURCES_SHOWN) {
            refs.append(` and ${to - from - SOURCES_SHOWN} more`);
        }
        return refs;
    }

    // Paints the rows in view; returns { first, last, offset } for the arcs,
    // or null when nothing is open. Rows still in view are kept as they
    // are, so that a link with the focus keeps it while the listing scrolls.
    paint() {
        if (this.image === null) {
            return null;
        }
        const g = this.geometry();
        this.spacer.style.height = `${g.room}px`;
        const top = this.topOfView();
        const first = Math.floor(top / this.rowHeight);
        const last = Math.min(this.rowCount() - 1, Math.ceil((top + g.view) / this.rowHeight));
        const offset = top - first * this.rowHeight;
        this.rowsBox.style.transform = `translateY(${this.box.scrollTop - offset}px)`;
        const kept = new Map();
        for (const [row, element] of this.elements) {
            if (row >= first && row <= last) {
                kept.set(row, element);
            } else {
                element.remove();
            }
        }
        let next = this.rowsBox.firstChild;
        for (let row = first; row <= last; ++row) {
            let element = kept.get(row);
            if (element === undefined) {
                element = this.rowElement(row);
                kept.set(row, element);
                this.rowsBox.insertBefore(element, next);
            } else {
                next = element.nextSibling;
            }
        }
        // Anything left from a listing shown before.
        while (next !== null) {
            const after = next.nextSibling;
            next.remove();
            next = after;
        }
        this.elements = kept;
        this.painted = { first, last, scrollTop: this.box.scrollTop, offset };
        return this.painted;
    }
}
