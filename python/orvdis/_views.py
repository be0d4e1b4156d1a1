"""Read-only memoryviews over an image's own arrays, with no copy.

A memoryview keeps its exporting object alive; here that object is a ctypes
array placed over the library's memory which holds a reference to the
Image, so the image is freed only when no view of it is left.
"""

import ctypes

_ITEM_TYPES = {"B": ctypes.c_uint8, "q": ctypes.c_int64}


def array_view(owner, address, count, item_format, row_length=1):
    """A read-only view of count rows of row_length items in item_format
    ('B' or 'q') at address, shaped [count] or [count, row_length]."""
    shape = [count, row_length] if row_length > 1 else [count]
    if count == 0:
        return _empty_view(item_format, shape)
    size = count * row_length * ctypes.sizeof(_ITEM_TYPES[item_format])
    # A class of its own per view, as plain ctypes arrays take no attributes.
    holder_type = type("ImageArray", (ctypes.c_ubyte * size,), {})
    holder = holder_type.from_address(address)
    holder.owner = owner
    # ctypes exports "<B"; cast() takes it as bytes and gives native items.
    return memoryview(holder).cast("B").cast(item_format, shape).toreadonly()


def _empty_view(item_format, shape):
    if len(shape) == 1:
        return memoryview(b"").cast(item_format)
    # cast() refuses a 0 in a shape; a ctypes array of no rows keeps the
    # row length (its format spells the byte order: "<q").
    rows = (_ITEM_TYPES[item_format] * shape[1]) * 0
    return memoryview(rows()).toreadonly()
