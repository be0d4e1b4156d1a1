"""Both listings handed in blocks from the library's sink to Python.

An exception raised by the receiver is kept, the library is told to stop
(the sink refuses the block), and the exception is raised again once the
listing call has returned: a ctypes callback would otherwise print it and
carry on.
"""

import ctypes
import errno
import os

from ._library import SINK, lib


def write_all(file, data):
    """file.write until every byte is taken: raw files may take fewer."""
    view = memoryview(data)
    while view:
        taken = file.write(view)
        if taken is None:
            raise BlockingIOError(errno.EAGAIN, os.strerror(errno.EAGAIN))
        view = view[taken:]


def emit(image_handle, path, receive):
    """Hands every block of a listing to receive(bytes): the disassembly
    with path (bytes) in its heading, or the native listing when path is
    None."""
    raised = []

    def sink(_context, address, size):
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
