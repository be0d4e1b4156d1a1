"""The fields orvdis.from_fields is given, as the arrays the library
copies: bytes, and the operands' 64-bit values in slot order."""

from __future__ import annotations

import array
from typing import Any, Iterable, List, Sequence, Union, cast

from ._format import OPERAND_SLOTS

# The operands' rows, or a buffer of their 64-bit values in slot order.
OperandsArgument = Union[Iterable[Sequence[int]], memoryview, bytearray]

# Formats of a buffer's items that are the operands' own: signed, 64 bits,
# in the machine's order.
_OPERAND_FORMATS = {prefix + code for prefix in ("", "@", "=") for code in ("q", "l")}


def byte_field(values: Iterable[int], name: str) -> bytes:
    """The bytes of a field of bytes: a bytes-like object, a buffer of any
    items, or an iterable of ints."""
    if isinstance(values, int):
        raise TypeError(f"{name} must be bytes or an iterable of ints, not int")
    try:
        view = memoryview(cast(Any, values))
    except TypeError:
        return bytes(values)
    if view.format in ("B", "@B", "=B", "<B", ">B"):
        return view.tobytes()
    return bytes(view.tolist())


def operand_field(operands: OperandsArgument, count: int) -> bytes:
    """The operands of count instructions as native 64-bit values, from
    rows of OPERAND_SLOTS ints or a buffer of the values."""
    try:
        view = memoryview(cast(Any, operands))
    except TypeError:
        rows: Iterable[Sequence[int]] = cast(Iterable[Sequence[int]], operands)
    else:
        if view.format in _OPERAND_FORMATS and view.itemsize == 8:
            if view.nbytes != count * OPERAND_SLOTS * view.itemsize:
                raise ValueError(
                    f"{view.nbytes // view.itemsize} operands for {count} instructions of {OPERAND_SLOTS}"
                )
            return view.tobytes()
        rows = cast(List[Sequence[int]], view.tolist())
    values = array.array("q")
    given = 0
    for row in rows:
        if len(row) != OPERAND_SLOTS:
            raise ValueError(f"operand row {given} holds {len(row)} values, not {OPERAND_SLOTS}")
        values.extend(row)
        given += 1
    if given != count:
        raise ValueError(f"{given} operand rows for {count} instructions")
    return values.tobytes()
