// What an instruction's arc is, one byte per instruction: the worker
// writes these, the rows and the arcs read them. The kind comes from the
// mnemonic of an opcode the library says names a target; OUTSIDE is added
// when the target lies outside the image and so has no label.

export const NONE = 0;
export const JUMP = 1;
export const CONDITIONAL = 2;
export const CALL = 3;
export const OUTSIDE = 4;

// The kind of an opcode that names a target, from its mnemonic.
export function kindOfMnemonic(name) {
    if (name === 'call') {
        return CALL;
    }
    return name === 'jz' || name === 'jnz' ? CONDITIONAL : JUMP;
}

export function hasTarget(kind) {
    return kind !== NONE;
}

// Whether the target is an instruction of the image, with an arc to it.
export function hasArc(kind) {
    return kind !== NONE && (kind & OUTSIDE) === 0;
}

// The kind with the OUTSIDE flag taken off: JUMP, CONDITIONAL or CALL.
export function styleOf(kind) {
    return kind & ~OUTSIDE;
}
