"""Images loaded through liborvdis, their instructions, lines and listings."""

import collections
import collections.abc
import ctypes
import io
import operator
import os
import weakref

from . import _library
from ._library import lib
from ._listing import emit, write_all
from ._views import array_view


# Most lines fit; one with long operands in every slot takes a second call.
LINE_BUFFER_SIZE = 48


class RejectedImage(ValueError):
    """Bytes that are not a whole Orvane image: the message is the tool's
    ("invalid ORV1 bytecode", "count too large", "truncated at 3")."""


Instruction = collections.namedtuple(
    "Instruction", ["index", "opcode", "exponent", "operands", "mnemonic", "has_label"]
)
Instruction.__doc__ = """One record: its index, opcode and exponent bytes, its five operands
(a tuple), the opcode's mnemonic (None for a code without one) and whether
a jump, jz, jnz or call names it."""


def mnemonic(opcode):
    """The mnemonic of an opcode (0 to 255), or None for a code without one."""
    if not 0 <= opcode <= 255:
        raise ValueError(f"opcode {opcode} is not a byte")
    name = lib.orvdis_mnemonic(opcode)
    return None if name is None else name.decode("ascii")


def load(path):
    """Loads the image file at path (str, bytes or os.PathLike)."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    handle = ctypes.c_void_p()
    status = lib.orvdis_load(encoded, ctypes.byref(handle))
    return _adopt(status, handle, os.fspath(path), encoded)


def loads(data):
    """Loads an image from a bytes-like object holding a whole image file."""
    if not isinstance(data, bytes):
        # Any bytes-like object; the library copies the records anyway.
        data = memoryview(data).tobytes()
    handle = ctypes.c_void_p()
    status = lib.orvdis_load_bytes(data, len(data), ctypes.byref(handle))
    return _adopt(status, handle, None, b"")


def _adopt(status, handle, path, encoded_path):
    if status == _library.OK:
        return Image(_Handle(handle.value), path)
    # The handle holds the fault alone; it is freed once its text is read.
    try:
        message = lib.orvdis_message(handle)
        error_number = lib.orvdis_error_number(handle)
    finally:
        lib.orvdis_free(handle)
    if status == _library.REJECTED:
        raise RejectedImage(message.decode("ascii"))
    if error_number == 0:
        raise MemoryError(message.decode("ascii"))
    # "PATH: TEXT", or TEXT alone for an empty path.
    text = message[len(encoded_path) + 2 :] if encoded_path else message
    raise OSError(error_number, os.fsdecode(text), path)


class _Handle:
    """A loaded image's handle, freed with the last reference to it."""

    __slots__ = ("value", "__weakref__")

    def __init__(self, value):
        self.value = value
        # Not at exit: a view may still be read by exit handlers.
        weakref.finalize(self, lib.orvdis_free, value).atexit = False


class Image(collections.abc.Sequence):
    """A loaded image: a sequence of Instruction, both listings, and views
    of its arrays. Made by orvdis.load and orvdis.loads."""

    def __init__(self, handle, path=None):
        if not isinstance(handle, _Handle):
            raise TypeError("images are made by orvdis.load and orvdis.loads")
        self._handle = handle
        self._count = lib.orvdis_count(handle.value)
        self.path = path
        """The path the image was loaded from, or None for orvdis.loads."""

    def __repr__(self):
        return f"<orvdis.Image of {self._count} instructions>"

    def __len__(self):
        return self._count

    def _index(self, j):
        j = operator.index(j)
        if j < 0:
            j += self._count
        if not 0 <= j < self._count:
            raise IndexError("instruction index out of range")
        return j

    def __getitem__(self, j):
        if isinstance(j, slice):
            return [self[k] for k in range(*j.indices(self._count))]
        j = self._index(j)
        handle = self._handle.value
        opcode = ctypes.c_uint8()
        exponent = ctypes.c_uint8()
        operands = (ctypes.c_int64 * _library.OPERAND_SLOTS)()
        label = ctypes.c_int()
        lib.orvdis_opcode(handle, j, ctypes.byref(opcode))
        lib.orvdis_exponent(handle, j, ctypes.byref(exponent))
        lib.orvdis_operands(handle, j, operands)
        lib.orvdis_has_label(handle, j, ctypes.byref(label))
        return Instruction(
            j, opcode.value, exponent.value, tuple(operands), mnemonic(opcode.value), bool(label.value)
        )

    def __iter__(self):
        for j in range(self._count):
            yield self[j]

    def line(self, j):
        """Instruction j's disassembly line, without its label line."""
        j = self._index(j)
        needed = ctypes.c_size_t()
        size = LINE_BUFFER_SIZE
        while True:
            buffer = ctypes.create_string_buffer(size)
            status = lib.orvdis_format_line(self._handle.value, j, buffer, size, ctypes.byref(needed))
            if status != _library.SHORT:
                return buffer.value.decode("ascii")
            size = needed.value + 1

    def _heading_path(self, path):
        if path is None:
            path = self.path
        if path is None:
            raise TypeError("an image made by orvdis.loads needs a path for its disassembly heading")
        encoded = os.fsencode(path)
        if b"\0" in encoded:
            raise ValueError("embedded null byte")
        return encoded

    def write_disassembly(self, file, path=None):
        """Writes the disassembly, with path in its heading (the loaded path
        by default), to a binary file object."""
        emit(self._handle.value, self._heading_path(path), lambda block: write_all(file, block))

    def write_native(self, file):
        """Writes the native record listing to a binary file object."""
        emit(self._handle.value, None, lambda block: write_all(file, block))

    def disassembly(self, path=None):
        """The disassembly listing as str, with path in its heading."""
        out = io.BytesIO()
        self.write_disassembly(out, path)
        return os.fsdecode(out.getvalue())

    def native(self):
        """The native record listing as str."""
        out = io.BytesIO()
        self.write_native(out)
        return out.getvalue().decode("ascii")

    @property
    def opcodes(self):
        """The opcode bytes: a read-only memoryview of format 'B', no copy."""
        return array_view(self, lib.orvdis_opcode_array(self._handle.value), self._count, "B")

    @property
    def exponents(self):
        """The exponent bytes: a read-only memoryview of format 'B', no copy."""
        return array_view(self, lib.orvdis_exponent_array(self._handle.value), self._count, "B")

    @property
    def operands(self):
        """The operands: a read-only memoryview of count x 5 signed 64-bit
        values (format 'q'), no copy."""
        return array_view(
            self,
            lib.orvdis_operand_array(self._handle.value),
            self._count,
            "q",
            _library.OPERAND_SLOTS,
        )
