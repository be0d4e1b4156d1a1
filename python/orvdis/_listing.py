"""Both listings handed in blocks from the library's sink to Python.

An exception raised by the receiver is kept, the library is told to stop
(the sink refuses the block), and the exception is raised again once the
listing call has returned: a ctypes callback would otherwise print it and
carry on.
"""

from __future__ import annotations

import ctypes
import errno
import os
from typing import Callable, List, Optional, Protocol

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
    raised: List[BaseException] = []

    def sink(_context: Optional[int], address: int, size: int) -> int:
        try:
            receive(ctypes.string_at(address, size))
        except BaseException as error:  # noqa: BLE001 - re-raised below
            raised.append(error)
            return error.errno if isinstance(error, OSError) and error.errno else errno.EIO
        return 0

    callback = SINK(sink)
    if path is None:
        status = lib.orvdis_emit_native(image_handle, callback, None)
    else:
        status = lib.orvdis_emit_disassembly(image_handle, path, callback, None)
    if raised:
        error = raised[0]
        raised.clear()  # no cycle through the traceback's frames
        raise error
    if status == errno.ENOMEM:
        raise MemoryError("oom")
    if status != 0:
        raise OSError(status, os.strerror(status))
