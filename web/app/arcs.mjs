// Arcs in the gutter for the rows in view: from each jump in view to its
// label, and to each label in view from the jumps that name it. The
// longer the arc, the further left it runs.
import { CALL, CONDITIONAL, JUMP, hasArc, hasTarget, styleOf } from './kinds.mjs';

// Sources drawn to a label in view; the label line lists them all.
const ARCS_PER_LABEL = 16;

// The arcs' colours, from the style sheet's, for the scheme in force.
let colourCache = null;
function colours() {
    if (colourCache === null) {
        const style = getComputedStyle(document.documentElement);
        colourCache = {
            [JUMP]: style.getPropertyValue('--jump'),
            [CONDITIONAL]: style.getPropertyValue('--cond'),
            [CALL]: style.getPropertyValue('--call'),
            outside: style.getPropertyValue('--outside'),
        };
    }
    return colourCache;
}

// The colours are read again after the scheme changes.
export function forgetColours() {
    colourCache = null;
}

const dashes = { [JUMP]: [], [CONDITIONAL]: [5, 3], [CALL]: [2, 2] };

// Clears the canvas of `size` { width, height } CSS pixels, and draws the
// arcs when `painted` ({ first, last, offset } rows) is given with the
// row model and the index.
export function drawArcs(canvas, size, painted, rows, model, rowHeight) {
    const ratio = window.devicePixelRatio || 1;
    const { width, height } = size;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
        canvas.width = Math.round(width * ratio);
        canvas.height = Math.round(height * ratio);
    }
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    if (!painted || !model) {
        return;
    }
    const { first, last, offset } = painted;
    const palette = colours();
    const y = (row) => (row - first) * rowHeight - offset + rowHeight / 2;
    const { kinds, targets, incoming, sources } = model;
    // Arcs are gathered first, then given lanes: the shortest nearest the
    // rows, each in the first lane free along its whole span.
    const arcs = [];
    const seen = new Set();
    const arc = (source, target) => {
        if (!seen.has(source)) {
            seen.add(source);
            const from = rows.instructionRow(source);
            const to = rows.openingRow(target);
            arcs.push({ from, to, style: styleOf(kinds[source]), low: Math.min(from, to), high: Math.max(from, to) });
        }
    };
    const firstInstruction = Math.max(0, rows.instructionAt(first));
    const lastInstruction = Math.min(rows.count - 1, rows.instructionAt(last));
    for (let j = firstInstruction; j <= lastInstruction; ++j) {
        const kind = kinds[j];
        if (hasArc(kind)) {
            arc(j, targets[j]);
        } else if (hasTarget(kind)) {
            // A target outside the image: a stub that ends in a cross.
            const at = y(rows.instructionRow(j));
            context.strokeStyle = palette.outside;
            context.lineWidth = 1.5;
            context.beginPath();
            context.moveTo(width - 2, at);
            context.lineTo(width - 20, at);
            context.moveTo(width - 25, at - 4);
            context.lineTo(width - 17, at + 4);
            context.moveTo(width - 25, at + 4);
            context.lineTo(width - 17, at - 4);
            context.stroke();
        }
        if (rows.hasLabel(j)) {
            for (let k = incoming[j]; k < Math.min(incoming[j + 1], incoming[j] + ARCS_PER_LABEL); ++k) {
                arc(sources[k], j);
            }
        }
    }
    arcs.sort((a, b) => a.high - a.low - (b.high - b.low));
    const lanes = [];
    for (const a of arcs) {
        let lane = 0;
        while (lane < lanes.length && lanes[lane].some((b) => a.low <= b.high && b.low <= a.high)) {
            ++lane;
        }
        if (lane === lanes.length) {
            lanes.push([]);
        }
        lanes[lane].push(a);
        a.lane = lane;
    }
    const step = Math.max(3, Math.min(8, (width - 30) / Math.max(1, lanes.length)));
    // Ends out of view are drawn at the gutter's edge: a dashed line
    // millions of pixels long costs more than a frame.
    const clamp = (value) => Math.max(-rowHeight, Math.min(height + rowHeight, value));
    for (const a of arcs) {
        const from = clamp(y(a.from));
        const to = clamp(y(a.to));
        const x = Math.max(2, width - 12 - a.lane * step);
        context.strokeStyle = palette[a.style];
        context.setLineDash(dashes[a.style]);
        context.lineWidth = a.style === CALL ? 2 : 1.5;
        context.beginPath();
        context.moveTo(width - 2, from);
        context.lineTo(x, from);
        context.lineTo(x, to);
        context.lineTo(width - 4, to);
        context.stroke();
        context.setLineDash([]);
        context.beginPath();
        context.moveTo(width - 2, to);
        context.lineTo(width - 7, to - 3.5);
        context.lineTo(width - 7, to + 3.5);
        context.closePath();
        context.fillStyle = palette[a.style];
        context.fill();
    }
}
