"""memoryviews over an image's own arrays, with no copy.

A memoryview keeps its exporting object alive. Here that object is a
_Memory placed over the library's memory: for the views a user is given it
holds a reference to the Image, so the image is freed only when no view of
it is left, and the Image can tell whether any is left (a _Memory goes the
moment the last view of it is released).
"""

from __future__ import annotations

import ctypes
from typing import List, Optional, Tuple

from ._format import MAX_COUNT, OPERAND_SLOTS

# The largest array an image has: its operands at the count's cap.
_LARGEST = MAX_COUNT * OPERAND_SLOTS * 8


class _Memory(ctypes.c_ubyte * _LARGEST):  # type: ignore[misc]
    """Bytes of the library's memory. One class serves every array: a view
    is cut to its array's size before it is handed out, and nothing here
    reads past it."""

    __slots__ = ("owner",)


def _shaped(
    address: int, size: int, item_format: str, shape: List[int], owner: Optional[object]
) -> Tuple[memoryview, _Memory]:
    holder = _Memory.from_address(address)
    holder.owner = owner
    # ctypes exports "<B"; cast() takes it as bytes and gives native items.
    view = memoryview(holder).cast("B")[:size].cast(item_format, shape).toreadonly()
    return view, holder


def array_view(
    owner: object, address: int, rows: int, item_format: str, row_length: int
) -> Tuple[memoryview, Optional[_Memory]]:
    """A read-only view of rows x row_length items in item_format ('B',
    'q' or 'Q') at address, shaped [rows] or [rows, row_length], and the
    object it exports from (None for an empty view, which reads nothing
    of the library's)."""
    shape = [rows, row_length] if row_length > 1 else [rows]
    if rows == 0:
        return _empty_view(item_format, shape), None
    size = rows * row_length * ctypes.sizeof(_ITEM_TYPES[item_format])
    return _shaped(address, size, item_format, shape, owner)


def flat_view(address: int, items: int, item_format: str) -> memoryview:
    """A read-only one-dimensional view for the binding's own reading."""
    if items == 0:
        return memoryview(b"").cast(item_format)
    size = items * ctypes.sizeof(_ITEM_TYPES[item_format])
    return _shaped(address, size, item_format, [items], None)[0]


_ITEM_TYPES = {"B": ctypes.c_uint8, "I": ctypes.c_uint32, "q": ctypes.c_int64, "Q": ctypes.c_uint64}


def _empty_view(item_format: str, shape: List[int]) -> memoryview:
    if len(shape) == 1:
        return memoryview(b"").cast(item_format)
    # cast() refuses a 0 in a shape; a ctypes array of no rows keeps the
    # row length (its format spells the byte order: "<q").
    rows = (_ITEM_TYPES[item_format] * shape[1]) * 0
    return memoryview(rows()).toreadonly()
