"""Instructions built from an image's arrays: one at a time, or a span of
them with no Python code run per instruction."""

from __future__ import annotations

import array
import functools
import gc
import struct
import sys
from typing import Any, Callable, List, NamedTuple, Optional, Tuple, Type, cast

from ._format import LABEL_WORD_BITS, OPERAND_SLOTS, flags_of, has_label, word_span
from ._library import lib

# Instructions built per step of an iteration: the copy of the arrays it
# reads stays small however large the image.
CHUNK = 4096


class Instruction(NamedTuple):
    """One record: its index, opcode and exponent bytes, its five operands,
    the opcode's mnemonic (None for a code without one) and whether a jump,
    jz, jnz or call names it."""

    # Named so before it had types: it hides tuple.index, as it always has.
    index: int  # type: ignore[assignment]
    opcode: int
    exponent: int
    operands: Tuple[int, int, int, int, int]
    mnemonic: Optional[str]
    has_label: bool


def _mnemonic_of(opcode: int) -> Optional[str]:
    name = lib.orvdis_mnemonic(opcode)
    return None if name is None else str(name.decode("ascii"))


# Made once: instructions take their mnemonic from here by opcode.
MNEMONICS: Tuple[Optional[str], ...] = tuple(_mnemonic_of(code) for code in range(256))
NAMES_TARGET: Tuple[bool, ...] = tuple(bool(lib.orvdis_names_target(code)) for code in range(256))


def _byte(opcode: int) -> int:
    if not 0 <= opcode <= 255:
        raise ValueError(f"opcode {opcode} is not a byte")
    return opcode


def mnemonic(opcode: int) -> Optional[str]:
    """The mnemonic of an opcode (0 to 255), or None for a code without one."""
    return MNEMONICS[_byte(opcode)]


def names_target(opcode: int) -> bool:
    """Whether an opcode's operand 0 names an instruction, its target (jump,
    jz, jnz and call)."""
    return NAMES_TARGET[_byte(opcode)]


# tuple.__new__ itself: no Python call per instruction.
_new_instruction = cast(Callable[[Any], Instruction], functools.partial(tuple.__new__, Instruction))
_OPERAND_ROW = f"{OPERAND_SLOTS}q"


class Arrays(NamedTuple):
    """Flat views of an image's arrays, for the binding's own reading."""

    opcodes: memoryview
    exponents: memoryview
    operands: memoryview
    labels: memoryview


class Chunk(List[Instruction]):
    """A step of an iteration: a list that can be referred to weakly."""

    __slots__ = ("__weakref__",)


def span(arrays: Arrays, start: int, stop: int, into: Type[List[Instruction]] = list) -> List[Instruction]:
    """Instructions start to stop - 1, in a list of type into."""
    opcodes = arrays.opcodes[start:stop].tolist()
    first_word, end_word = word_span(start, stop)
    words = arrays.labels[first_word:end_word]
    if sys.byteorder == "big":
        swapped = array.array("Q", words.tolist())
        swapped.byteswap()
        flag_bytes = swapped.tobytes()
    else:
        flag_bytes = words.tobytes()
    built = map(
        _new_instruction,
        zip(
            range(start, stop),
            opcodes,
            arrays.exponents[start:stop].tolist(),
            # Tuples of five straight from the array, in its own order.
            struct.iter_unpack(_OPERAND_ROW, arrays.operands[start * OPERAND_SLOTS : stop * OPERAND_SLOTS]),
            map(MNEMONICS.__getitem__, opcodes),
            flags_of(flag_bytes, start - first_word * LABEL_WORD_BITS),
        ),
    )
    # The collector tracks every instruction (a tuple of a class of its
    # own, unlike a plain one, stays tracked), and a long walk would pay a
    # full collection at every quarter it grows by, as much again as
    # building them. The build below is one call into C that runs no
    # Python code and makes no cycle: the collector waits for it alone,
    # unless it was off already.
    collecting = gc.isenabled()
    gc.disable()
    try:
        return into(built)
    finally:
        if collecting:
            gc.enable()


def one(arrays: Arrays, j: int) -> Instruction:
    """Instruction j."""
    opcode = arrays.opcodes[j]
    return _new_instruction(
        (
            j,
            opcode,
            arrays.exponents[j],
            tuple(arrays.operands[j * OPERAND_SLOTS : (j + 1) * OPERAND_SLOTS].tolist()),
            MNEMONICS[opcode],
            has_label(arrays.labels, j),
        )
    )
