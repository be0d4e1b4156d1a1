"""Images loaded through liborvdis, their instructions, lines and listings."""

from __future__ import annotations

import array
import ctypes
import enum
import functools
import gc
import io
import itertools
import operator
import os
import struct
import sys
import threading
import weakref
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Type, Union, overload, cast

from . import _library
from ._library import OPERAND_SLOTS, lib
from ._listing import BinaryWriter, emit, write_all
from ._views import array_view, flat_view

# Most lines fit; one with long operands in every slot takes a second call.
LINE_BUFFER_SIZE = 48
# Instructions built per step of an iteration: the copy of the arrays it
# reads stays small however large the image.
CHUNK = 4096

PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class FaultKind(enum.IntEnum):
    """What a load met, as liborvdis tells it."""

    UNOPENABLE = 1
    BAD_HEADER = 2
    COUNT_TOO_LARGE = 3
    OUT_OF_MEMORY = 4
    TRUNCATED = 5


class RejectedImage(ValueError):
    """Bytes that are not a whole Orvane image. str(error) is the tool's
    message ("invalid ORV1 bytecode", "count too large", "truncated at 3");
    kind says which rejection it was (FaultKind.BAD_HEADER,
    COUNT_TOO_LARGE or TRUNCATED) and truncated_at, for a truncation, the
    index of the first record cut short (None otherwise)."""

    kind: FaultKind
    truncated_at: Optional[int]

    def __init__(self, message: str, kind: FaultKind, truncated_at: Optional[int] = None) -> None:
        super().__init__(message, kind, truncated_at)
        self.kind = kind
        self.truncated_at = truncated_at

    def __str__(self) -> str:
        return str(self.args[0])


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

# The label flags of a byte, lowest bit first.
_BYTE_FLAGS: Tuple[Tuple[bool, ...], ...] = tuple(
    tuple(bool(byte >> bit & 1) for bit in range(8)) for byte in range(256)
)

# tuple.__new__ itself: no Python call per instruction.
_new_instruction = cast(Callable[[Any], Instruction], functools.partial(tuple.__new__, Instruction))

_HEADER = b"ORV1" + bytes([1, 0, 0, 0])
_OPERAND_ROW = f"{OPERAND_SLOTS}q"


def mnemonic(opcode: int) -> Optional[str]:
    """The mnemonic of an opcode (0 to 255), or None for a code without one."""
    if not 0 <= opcode <= 255:
        raise ValueError(f"opcode {opcode} is not a byte")
    return MNEMONICS[opcode]


def load(path: PathArgument) -> Image:
    """Loads the image file at path (str, bytes or os.PathLike)."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    handle = ctypes.c_void_p()
    status = lib.orvdis_load(encoded, ctypes.byref(handle))
    return _image_or_fault(status, handle, os.fspath(path))


def loads(data: Union[bytes, bytearray, memoryview]) -> Image:
    """Loads an image from a bytes-like object holding a whole image file."""
    if not isinstance(data, bytes):
        # Any bytes-like object; the library copies the records anyway.
        data = memoryview(data).tobytes()
    handle = ctypes.c_void_p()
    status = lib.orvdis_load_bytes(data, len(data), ctypes.byref(handle))
    return _image_or_fault(status, handle, None)


def _image_or_fault(status: int, handle: ctypes.c_void_p, path: Union[str, bytes, None]) -> Image:
    if status == _library.OK:
        return Image._adopt(handle.value or 0, path)
    # The handle holds the fault alone; it is freed once its details are read.
    try:
        kind = lib.orvdis_fault_kind(handle)
        message = lib.orvdis_message(handle).decode("ascii", "replace")
        truncated_at = lib.orvdis_truncated_at(handle)
        error_number = lib.orvdis_error_number(handle)
        error_text = lib.orvdis_error_text(handle)
    finally:
        lib.orvdis_free(handle)
    if kind == FaultKind.UNOPENABLE:
        raise OSError(error_number, os.fsdecode(error_text), path)
    if kind == FaultKind.OUT_OF_MEMORY:
        raise MemoryError(message)
    if kind == FaultKind.TRUNCATED:
        raise RejectedImage(message, FaultKind.TRUNCATED, truncated_at)
    if kind in (FaultKind.BAD_HEADER, FaultKind.COUNT_TOO_LARGE):
        raise RejectedImage(message, FaultKind(kind))
    raise RuntimeError(f"liborvdis gave status {status} and fault kind {kind}: {message}")


def _from_file_bytes(data: bytes, path: Union[str, bytes, None]) -> Image:
    """The image of a copy or a pickle: its records as an image file."""
    image = loads(data)
    image._path = path
    return image


class _Chunk(List[Instruction]):
    """A step of an iteration: a list that can be referred to weakly."""

    __slots__ = ("__weakref__",)


class Image(Sequence[Instruction]):
    """A loaded image: a sequence of Instruction, both listings, and views
    of its arrays. Made by orvdis.load and orvdis.loads.

    close(), or the end of a with block, frees it at once; the garbage
    collector does otherwise. Copies and pickles are images of their own,
    made from the instructions.
    """

    __slots__ = (
        "_address",
        "_count",
        "_path",
        "_lock",
        "_closed",
        "_users",
        "_exports",
        "_chunks",
        "_free",
        "_opcodes",
        "_exponents",
        "_operands",
        "_labels",
        "_word_count",
        "__weakref__",
    )

    _address: int
    _count: int
    _path: Union[str, bytes, None]
    _lock: threading.Lock
    _closed: bool
    _users: List[None]
    _exports: Dict[int, "weakref.ReferenceType[Any]"]
    _chunks: Dict[int, "weakref.ReferenceType[_Chunk]"]
    _free: weakref.finalize
    _opcodes: memoryview
    _exponents: memoryview
    _operands: memoryview
    _labels: memoryview
    _word_count: int

    def __init__(self) -> None:
        raise TypeError("images are made by orvdis.load and orvdis.loads")

    @classmethod
    def _adopt(cls, address: int, path: Union[str, bytes, None]) -> Image:
        self = cls.__new__(cls)
        self._address = address
        # Not at exit: a view may still be read by exit handlers.
        self._free = weakref.finalize(self, lib.orvdis_free, address)
        self._free.atexit = False
        self._count = count = lib.orvdis_count(address)
        self._path = path
        self._lock = threading.Lock()
        self._closed = False
        self._users = []
        # A weak reference to the object each view given out exports from,
        # gone with the last view of it. No lock here: the callback may run
        # wherever a collection does.
        self._exports = {}
        # The same for the steps of iterations under way.
        self._chunks = {}
        # The binding's own views, read only between _enter and _leave.
        self._opcodes = flat_view(lib.orvdis_opcode_array(address), count, "B")
        self._exponents = flat_view(lib.orvdis_exponent_array(address), count, "B")
        self._operands = flat_view(lib.orvdis_operand_array(address), count * OPERAND_SLOTS, "q")
        words = ctypes.c_size_t()
        label_words = lib.orvdis_label_words(address, ctypes.byref(words))
        self._labels = flat_view(label_words, words.value, "Q")
        self._word_count = words.value
        return self

    # Every read of the library's memory, and every call given the handle,
    # runs between _enter and _leave: a close() meanwhile only marks the
    # image, and the last to leave frees it. A user is an item of a list, as
    # append and pop are whole steps for any thread, and each checks the
    # mark after taking its place: whoever sees the mark and no user frees,
    # and freeing twice is freeing once.
    def _enter(self) -> int:
        self._users.append(None)
        if self._closed:
            self._leave()
            raise ValueError("the image is closed")
        return self._address

    def _leave(self) -> None:
        users = self._users
        users.pop()
        if self._closed and not users:
            self._release()

    def _release(self) -> None:
        for view in (self._opcodes, self._exponents, self._operands, self._labels):
            view.release()
        self._free()

    def close(self) -> None:
        """Frees the image now. Any use afterwards raises ValueError; a
        second close does nothing. Raises BufferError, and frees nothing,
        while a view of the image's arrays is still held. A listing running
        in another thread finishes first, and the image goes after it."""
        with self._lock:
            if self._closed:
                return
            if self._exports:
                raise BufferError("the image's arrays are still viewed: release the views before closing it")
            self._closed = True
            for gone in list(self._chunks.values()):
                chunk = gone()
                if chunk is not None:
                    chunk.clear()
            if not self._users:
                self._release()

    @property
    def closed(self) -> bool:
        """True once close() has been called."""
        return self._closed

    def __enter__(self) -> Image:
        if self._closed:
            raise ValueError("the image is closed")
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    @property
    def path(self) -> Union[str, bytes, None]:
        """The path the image was loaded from, or None for orvdis.loads."""
        return self._path

    def __repr__(self) -> str:
        where = "from bytes" if self._path is None else repr(self._path)
        if self._closed:
            return f"<orvdis.Image {where}, closed>"
        return f"<orvdis.Image {where}, {self._count} instructions>"

    def __reduce__(self) -> Tuple[Callable[..., Image], Tuple[bytes, Union[str, bytes, None]]]:
        # By value: the records as an image file, which any process loads.
        return _from_file_bytes, (self._file_bytes(), self._path)

    def __copy__(self) -> Image:
        return _from_file_bytes(self._file_bytes(), self._path)

    def __deepcopy__(self, memo: Any) -> Image:
        return self.__copy__()

    def _file_bytes(self) -> bytes:
        count = self._count
        body = bytearray(48 * count)
        self._enter()
        try:
            if count:
                body[0::48] = self._opcodes
                body[1::48] = self._exponents
                operands = self._operands
                if sys.byteorder == "big":
                    swapped = array.array("q")
                    swapped.frombytes(operands.cast("B"))
                    swapped.byteswap()
                    operands = memoryview(swapped)
                with memoryview(body).cast("q") as words:
                    for slot in range(OPERAND_SLOTS):
                        words[1 + slot :: 6] = operands[slot::OPERAND_SLOTS]
        finally:
            self._leave()
        return _HEADER + count.to_bytes(8, "little") + bytes(body)

    def __len__(self) -> int:
        if self._closed:
            raise ValueError("the image is closed")
        return self._count

    def _index(self, j: int) -> int:
        j = operator.index(j)
        if j < 0:
            j += self._count
        if not 0 <= j < self._count:
            raise IndexError("instruction index out of range")
        return j

    def _span(self, start: int, stop: int, into: Type[List[Instruction]] = list) -> List[Instruction]:
        """Instructions start to stop - 1, from the views, in a list of type
        into; between _enter and _leave."""
        opcodes = self._opcodes[start:stop].tolist()
        first_word = start >> 6
        words = self._labels[first_word : (stop + 63) >> 6]
        if sys.byteorder == "big":
            swapped = array.array("Q", words.tolist())
            swapped.byteswap()
            flag_bytes = swapped.tobytes()
        else:
            flag_bytes = words.tobytes()
        flags = itertools.islice(
            itertools.chain.from_iterable(map(_BYTE_FLAGS.__getitem__, flag_bytes)), start - first_word * 64, None
        )
        built = map(
            _new_instruction,
            zip(
                range(start, stop),
                opcodes,
                self._exponents[start:stop].tolist(),
                # Tuples of five straight from the array, in its own order.
                struct.iter_unpack(_OPERAND_ROW, self._operands[start * OPERAND_SLOTS : stop * OPERAND_SLOTS]),
                map(MNEMONICS.__getitem__, opcodes),
                flags,
            ),
        )
        # The collector tracks every instruction (a tuple of a class of its
        # own, unlike a plain one, stays tracked), and a long walk would
        # pay a full collection at every quarter it grows by, as much again
        # as building them. The build below is one call into C that runs no
        # Python code and makes no cycle: the collector waits for it alone,
        # unless it was off already.
        collecting = gc.isenabled()
        gc.disable()
        try:
            return into(built)
        finally:
            if collecting:
                gc.enable()

    def _one(self, j: int) -> Instruction:
        """Instruction j, from the views; between _enter and _leave."""
        opcode = self._opcodes[j]
        return _new_instruction(
            (
                j,
                opcode,
                self._exponents[j],
                tuple(self._operands[j * OPERAND_SLOTS : (j + 1) * OPERAND_SLOTS].tolist()),
                MNEMONICS[opcode],
                bool(self._labels[j >> 6] >> (j & 63) & 1),
            )
        )

    def _read_span(self, start: int, stop: int) -> List[Instruction]:
        self._enter()
        try:
            return self._span(start, stop)
        finally:
            self._leave()

    def _chunk(self, start: int, backwards: bool = False) -> List[Instruction]:
        """The iteration's step from start, in a list that close() empties:
        an iterator then stops yielding at once, and its next step raises."""
        self._enter()
        try:
            chunk = cast(_Chunk, self._span(start, min(start + CHUNK, self._count), _Chunk))
        finally:
            self._leave()
        if backwards:
            chunk.reverse()
        chunks = self._chunks
        gone = weakref.ref(chunk, lambda ref: chunks.pop(id(ref), None))
        chunks[id(gone)] = gone
        return chunk

    @overload
    def __getitem__(self, j: int) -> Instruction: ...

    @overload
    def __getitem__(self, j: slice) -> List[Instruction]: ...

    def __getitem__(self, j: Union[int, slice]) -> Union[Instruction, List[Instruction]]:
        if isinstance(j, slice):
            indexes = range(*j.indices(len(self)))
            if not indexes:
                return []
            if indexes.step == 1:
                return self._read_span(indexes.start, indexes.stop)
            if indexes.step == -1:
                return self._read_span(indexes[-1], indexes.start + 1)[::-1]
            self._enter()
            try:
                return [self._one(k) for k in indexes]
            finally:
                self._leave()
        self._enter()
        try:
            return self._one(self._index(j))
        finally:
            self._leave()

    def __iter__(self) -> Iterator[Instruction]:
        # No Python code runs per instruction: a step at a time is built and
        # read by itertools. The last step is empty, and raises if the image
        # was closed meanwhile.
        count = len(self)
        starts = itertools.chain(range(0, count, CHUNK), (count,))
        return itertools.chain.from_iterable(map(self._chunk, starts))

    def __reversed__(self) -> Iterator[Instruction]:
        count = len(self)
        starts = itertools.chain(range((count - 1) // CHUNK * CHUNK, -1, -CHUNK), (count,))
        return itertools.chain.from_iterable(map(self._chunk, starts, itertools.repeat(True)))

    def line(self, j: int) -> str:
        """Instruction j's disassembly line, without its label line."""
        address = self._enter()
        try:
            j = self._index(j)
            needed = ctypes.c_size_t()
            size = LINE_BUFFER_SIZE
            while True:
                buffer = ctypes.create_string_buffer(size)
                status = lib.orvdis_format_line(address, j, buffer, size, ctypes.byref(needed))
                if status != _library.SHORT:
                    return buffer.value.decode("ascii")
                size = needed.value + 1
        finally:
            self._leave()

    def _heading_path(self, path: Optional[PathArgument]) -> bytes:
        if path is None:
            path = self._path
        if path is None:
            raise TypeError("an image made by orvdis.loads needs a path for its disassembly heading")
        encoded = os.fsencode(path)
        if b"\0" in encoded:
            raise ValueError("embedded null byte")
        return encoded

    def _emit(self, path: Optional[bytes], file: BinaryWriter) -> None:
        address = self._enter()
        try:
            emit(address, path, lambda block: write_all(file, block))
        finally:
            self._leave()

    def write_disassembly(self, file: BinaryWriter, path: Optional[PathArgument] = None) -> None:
        """Writes the disassembly, with path in its heading (the loaded path
        by default), to a binary file object."""
        self._emit(self._heading_path(path), file)

    def write_native(self, file: BinaryWriter) -> None:
        """Writes the native record listing to a binary file object."""
        self._emit(None, file)

    def disassembly(self, path: Optional[PathArgument] = None) -> str:
        """The disassembly listing as str, with path in its heading."""
        out = io.BytesIO()
        self.write_disassembly(out, path)
        return os.fsdecode(out.getvalue())

    def native(self) -> str:
        """The native record listing as str."""
        out = io.BytesIO()
        self.write_native(out)
        return out.getvalue().decode("ascii")

    def _export(
        self, address_of: Callable[[int], int], rows: int, item_format: str, row_length: int = 1
    ) -> memoryview:
        with self._lock:
            if self._closed:
                raise ValueError("the image is closed")
            view, holder = array_view(self, address_of(self._address), rows, item_format, row_length)
            if holder is not None:
                exports = self._exports
                gone = weakref.ref(holder, lambda ref: exports.pop(id(ref), None))
                exports[id(gone)] = gone
            return view

    @property
    def opcodes(self) -> memoryview:
        """The opcode bytes: a read-only memoryview of format 'B', no copy."""
        return self._export(lib.orvdis_opcode_array, self._count, "B")

    @property
    def exponents(self) -> memoryview:
        """The exponent bytes: a read-only memoryview of format 'B', no copy."""
        return self._export(lib.orvdis_exponent_array, self._count, "B")

    @property
    def operands(self) -> memoryview:
        """The operands: a read-only memoryview of count x 5 signed 64-bit
        values (format 'q'), no copy."""
        return self._export(lib.orvdis_operand_array, self._count, "q", OPERAND_SLOTS)

    @property
    def labels(self) -> memoryview:
        """The label flags: a read-only memoryview of (count + 63) // 64
        unsigned 64-bit words (format 'Q'), no copy. Instruction j is named
        by a jump, jz, jnz or call when bit j % 64 of word j // 64 is set;
        the bits past the count are 0."""
        return self._export(lambda address: int(lib.orvdis_label_words(address, None)), self._word_count, "Q")
