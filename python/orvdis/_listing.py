"""The listings, and the image file, handed in blocks from the library's
sink to Python.

An exception raised by the receiver is kept, the library is told to stop
(the sink refuses the block), and the exception is raised again once the
listing call has returned: a ctypes callback would otherwise print it and
carry on.
"""

from __future__ import annotations

import ctypes
import errno
import os
from typing import Any, Callable, List, Optional, Protocol

from ._library import SINK, lib


class BinaryWriter(Protocol):
    """What the listings are written to: a binary file, or any object whose
    write takes bytes and returns how many it took (None: all of them)."""

    def write(self, data: bytes, /) -> Optional[int]: ...


def write_all(file: BinaryWriter, data: bytes) -> None:
    """file.write until every byte is taken: raw files may take fewer. A
    write that returns None, as many file-like objects' do, took it all."""
    view = memoryview(data)
    while view:
        taken = file.write(view)
        if taken is None:
            return
        view = view[taken:]


def emit(image_handle: int, path: Optional[bytes], receive: Callable[[bytes], object]) -> None:
    """Hands every block of a listing to receive(bytes): the disassembly
    with path (bytes) in its heading, or the native listing when path is
    None."""
    if path is None:
        emit_from(lambda sink: lib.orvdis_emit_native(image_handle, sink, None), receive)
    else:
        emit_from(lambda sink: lib.orvdis_emit_disassembly(image_handle, path, sink, None), receive)


def emit_image(image_handle: int, receive: Callable[[bytes], object]) -> None:
    """Hands every block of the image file to receive(bytes)."""
    emit_from(lambda sink: lib.orvdis_emit_image(image_handle, sink, None), receive)


def emit_from(start: Callable[[Any], Any], receive: Callable[[bytes], object]) -> None:
    """Runs start(sink), an emit call of the library given the sink, and
    hands every block it offers to receive(bytes)."""
    raised: List[BaseException] = []

    def sink(_context: Optional[int], address: int, size: int) -> int:
        try:
            receive(ctypes.string_at(address, size))
        except BaseException as error:  # noqa: BLE001 - re-raised below
            raised.append(error)
            return error.errno if isinstance(error, OSError) and error.errno else errno.EIO
        return 0

    status = int(start(SINK(sink)))
    if raised:
        error = raised[0]
        raised.clear()  # no cycle through the traceback's frames
        raise error
    if status == errno.ENOMEM:
        raise MemoryError("oom")
    if status != 0:
        raise OSError(status, os.strerror(status))
