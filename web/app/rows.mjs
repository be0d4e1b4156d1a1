// The rows of a disassembly as the listing lays them out: a heading, then
// for each instruction its label line (when some instruction names it) and
// its own line. Built from the label flags alone, so that the page maps
// rows to instructions and back without reading the text. No DOM here.

export const HEADING = 'heading';
export const LABEL = 'label';
export const INSTRUCTION = 'instruction';

// Set bits in a 32-bit value.
export function popcount(bits) {
    bits -= (bits >>> 1) & 0x55555555;
    bits = (bits & 0x33333333) + ((bits >>> 2) & 0x33333333);
    return Math.imul((bits + (bits >>> 4)) & 0x0f0f0f0f, 0x01010101) >>> 24;
}

// The library's label words (`wordBits` flags each, as BigInts) as 32-bit
// halves, lowest first, so that instruction j's flag is bit j % 32 of half
// j / 32 on any host; and the labels before each word, with one entry
// more for the total.
export function labelTable(words, wordBits) {
    const halves = wordBits / 32;
    const flags = new Uint32Array(words.length * halves);
    const before = new Uint32Array(words.length + 1);
    for (let w = 0; w < words.length; ++w) {
        let word = BigInt(words[w]);
        let labels = 0;
        for (let h = 0; h < halves; ++h) {
            const half = Number(word & 0xffffffffn);
            flags[w * halves + h] = half;
            labels += popcount(half);
            word >>= 32n;
        }
        before[w + 1] = before[w] + labels;
    }
    return { flags, before, wordBits };
}

export class Rows {
    // `table` is labelTable's result for an image of `count` instructions.
    constructor(count, table) {
        this.count = count;
        this.flags = table.flags;
        this.before = table.before;
        this.wordBits = table.wordBits;
        this.labels = this.before[this.before.length - 1];
        this.length = 1 + count + this.labels;
    }

    hasLabel(j) {
        return ((this.flags[j >>> 5] >>> (j & 31)) & 1) === 1;
    }

    labelsBefore(j) {
        const { flags } = this;
        const word = Math.floor(j / this.wordBits);
        let labels = this.before[word];
        for (let half = (word * this.wordBits) >>> 5; half < j >>> 5; ++half) {
            labels += popcount(flags[half]);
        }
        const bit = j & 31;
        return bit === 0 ? labels : labels + popcount(flags[j >>> 5] & (0xffffffff >>> (32 - bit)));
    }

    // The row that opens instruction j: its label line, or its own.
    openingRow(j) {
        return 1 + j + this.labelsBefore(j);
    }

    instructionRow(j) {
        return this.openingRow(j) + (this.hasLabel(j) ? 1 : 0);
    }

    // The instruction whose lines hold `row`, or -1 for the heading.
    instructionAt(row) {
        let low = 0;
        let high = this.count - 1;
        if (row < 1 || high < 0) {
            return -1;
        }
        while (low < high) {
            const middle = (low + high) >>> 1;
            if (this.instructionRow(middle) < row) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    }

    // What `row` holds: { kind: HEADING, index: -1 }, or a LABEL line or an
    // INSTRUCTION line of instruction `index`.
    at(row) {
        const index = this.instructionAt(row);
        if (index < 0) {
            return { kind: HEADING, index };
        }
        return { kind: row < this.instructionRow(index) ? LABEL : INSTRUCTION, index };
    }

    // The next (step 1) or previous (-1) instruction with a label from
    // `from`, or -1; halves without a flag are passed over whole.
    nextLabel(from, step) {
        const { flags } = this;
        for (let j = from + step; j >= 0 && j < this.count; j += step) {
            if (flags[j >>> 5] === 0) {
                j = step > 0 ? j | 31 : j & ~31;
                continue;
            }
            if (this.hasLabel(j)) {
                return j;
            }
        }
        return -1;
    }
}
