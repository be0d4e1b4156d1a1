"""Images loaded, or made from fields, through liborvdis: their lifetime,
instructions, lines, targets, listings, views and copies."""

from __future__ import annotations

import ctypes
import io
import itertools
import operator
import os
import threading
import weakref
from typing import (
    Any, Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union, cast, overload,
)

from . import _format
from ._faults import raise_fault
from ._fields import OperandsArgument, byte_field, operand_field
from ._format import LINE_MAX, OPERAND_SLOTS
from ._library import lib
from ._listing import BinaryWriter, emit, emit_image, write_all
from ._views import array_view, flat_view
from ._walk import CHUNK, Arrays, Chunk, Instruction, one, span

PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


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


def from_fields(opcodes: Iterable[int], exponents: Iterable[int], operands: OperandsArgument) -> Image:
    """Makes an image from its fields, as if loaded from a file that holds
    them: the opcode and exponent bytes (bytes-like objects or iterables of
    ints), and the operands, rows of five ints or a buffer of count x 5
    signed 64-bit values (an image's operands view, a numpy int64 array)."""
    opcode_bytes = byte_field(opcodes, "opcodes")
    exponent_bytes = byte_field(exponents, "exponents")
    count = len(opcode_bytes)
    if len(exponent_bytes) != count:
        raise ValueError(f"{count} opcodes but {len(exponent_bytes)} exponents")
    operand_bytes = operand_field(operands, count)
    handle = ctypes.c_void_p()
    status = lib.orvdis_from_fields(count, opcode_bytes, exponent_bytes, operand_bytes, ctypes.byref(handle))
    return _image_or_fault(status, handle, None)


def _image_or_fault(status: int, handle: ctypes.c_void_p, path: Union[str, bytes, None]) -> Image:
    if status == _format.OK:
        return Image._adopt(handle.value or 0, path)
    raise_fault(status, handle, path)


def _from_file_bytes(data: bytes, path: Union[str, bytes, None]) -> Image:
    """The image of a copy or a pickle: the image file the library wrote."""
    image = loads(data)
    image._path = path
    return image


class Image(Sequence[Instruction]):
    """A loaded image: a sequence of Instruction, their targets and
    sources, both listings, the image file, and views of its arrays. Made
    by orvdis.load, orvdis.loads and orvdis.from_fields.

    close(), or the end of a with block, frees it at once; the garbage
    collector does otherwise. Copies and pickles are images of their own,
    loaded from the image file the library writes of this one.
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
        "_arrays",
        "_word_count",
        "_sources",
        "_free_sources",
        "__weakref__",
    )

    _address: int
    _count: int
    _path: Union[str, bytes, None]
    _lock: threading.Lock
    _closed: bool
    _users: List[None]
    _exports: Dict[int, "weakref.ReferenceType[Any]"]
    _chunks: Dict[int, "weakref.ReferenceType[Chunk]"]
    _free: weakref.finalize
    _arrays: Arrays
    _word_count: int
    _sources: Optional[Tuple[memoryview, memoryview]]
    _free_sources: Optional[weakref.finalize]

    def __init__(self) -> None:
        raise TypeError("images are made by orvdis.load, orvdis.loads and orvdis.from_fields")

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
        words = ctypes.c_size_t()
        label_words = lib.orvdis_label_words(address, ctypes.byref(words))
        self._arrays = Arrays(
            flat_view(lib.orvdis_opcode_array(address), count, "B"),
            flat_view(lib.orvdis_exponent_array(address), count, "B"),
            flat_view(lib.orvdis_operand_array(address), count * OPERAND_SLOTS, "q"),
            flat_view(label_words, words.value, "Q"),
        )
        self._word_count = words.value
        # Who names whom: indexed at the first question, freed with the image.
        self._sources = None
        self._free_sources = None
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
        for view in self._arrays:
            view.release()
        if self._sources is not None:
            for view in self._sources:
                view.release()
        if self._free_sources is not None:
            self._free_sources()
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
        """The path the image was loaded from, or None for orvdis.loads and
        orvdis.from_fields."""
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
        blocks: List[bytes] = []
        address = self._enter()
        try:
            emit_image(address, blocks.append)
        finally:
            self._leave()
        return b"".join(blocks)

    def __bytes__(self) -> bytes:
        """The image file: what write_image writes."""
        return self._file_bytes()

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

    def _read_span(self, start: int, stop: int) -> List[Instruction]:
        self._enter()
        try:
            return span(self._arrays, start, stop)
        finally:
            self._leave()

    def _chunk(self, start: int, backwards: bool = False) -> List[Instruction]:
        """The iteration's step from start, in a list that close() empties:
        an iterator then stops yielding at once, and its next step raises."""
        self._enter()
        try:
            chunk = cast(Chunk, span(self._arrays, start, min(start + CHUNK, self._count), Chunk))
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
                return [one(self._arrays, k) for k in indexes]
            finally:
                self._leave()
        self._enter()
        try:
            return one(self._arrays, self._index(j))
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
            buffer = ctypes.create_string_buffer(LINE_MAX + 1)
            status = lib.orvdis_format_line(address, j, buffer, len(buffer), None)
        finally:
            self._leave()
        if status != _format.OK:
            raise RuntimeError(f"liborvdis gave status {status} for line {j}")
        return buffer.value.decode("ascii")

    def target(self, j: int) -> Optional[int]:
        """Instruction j's target, its operand 0, when its opcode names one
        (jump, jz, jnz and call), else None. A target may lie outside the
        image: only one inside it has a label."""
        address = self._enter()
        try:
            j = self._index(j)
            target = ctypes.c_int64()
            status = lib.orvdis_target(address, j, ctypes.byref(target))
        finally:
            self._leave()
        if status == _format.NO_TARGET:
            return None
        if status != _format.OK:
            raise RuntimeError(f"liborvdis gave status {status} for the target of {j}")
        return target.value

    def sources(self, t: int) -> Tuple[int, ...]:
        """The instructions whose target is instruction t, in ascending
        order: those that give it its label. The first call indexes the
        whole image, once; the index goes with the image."""
        self._enter()
        try:
            t = self._index(t)
            offsets, listed = self._source_index()
            return tuple(listed[offsets[t] : offsets[t + 1]].tolist())
        finally:
            self._leave()

    def _source_index(self) -> Tuple[memoryview, memoryview]:
        """Views of the index's offsets and list; between _enter and
        _leave."""
        made = self._sources
        if made is not None:
            # Set once, whole: no lock to queue threads on.
            return made
        with self._lock:
            if self._sources is not None:
                return self._sources
            handle = ctypes.c_void_p()
            status = lib.orvdis_index_sources(self._address, ctypes.byref(handle))
            if status == _format.FAULT:
                raise MemoryError("oom")
            if status != _format.OK:
                raise RuntimeError(f"liborvdis gave status {status} indexing the targets")
            address = handle.value or 0
            self._free_sources = weakref.finalize(self, lib.orvdis_free_sources, address)
            self._free_sources.atexit = False
            size = ctypes.c_size_t()
            offsets = flat_view(lib.orvdis_source_offsets(address, ctypes.byref(size)), size.value, "I")
            listed = flat_view(lib.orvdis_source_list(address, ctypes.byref(size)), size.value, "I")
            self._sources = (offsets, listed)
            return self._sources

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

    def write_image(self, file: BinaryWriter) -> None:
        """Writes the image as an image file (version 1, every reserved
        byte 0) to a binary file object: loading it gives the same image."""
        address = self._enter()
        try:
            emit_image(address, lambda block: write_all(file, block))
        finally:
            self._leave()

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
        return self._export(
            lambda address: int(lib.orvdis_label_words(address, None)), self._word_count, "Q"
        )
