"""What changed between two images: liborvdis's edit script as runs, and
its text as orvdis-diff writes it."""

from __future__ import annotations

import copy
import ctypes
import enum
import functools
import io
import operator
import os
import struct
import threading
import weakref
from typing import Any, Callable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union, cast, overload

from . import _format
from ._image import Image, PathArgument
from ._library import lib
from ._listing import BinaryWriter, emit_from, write_all

# The most context the library takes: more is the same as all of it.
_CONTEXT_MAX = 2**32 - 1
# Runs read from the library's array a step at a time while iterating.
_STEP = 4096


class RunKind(enum.IntEnum):
    """What a run does to the old image's instructions."""

    KEPT = _format.KEPT
    DELETED = _format.DELETED
    INSERTED = _format.INSERTED


class Run(NamedTuple):
    """length instructions of one kind. A kept run's old instructions
    old_start... are the new ones new_start...; a deleted run's are old
    instructions alone (new_start: where they were in the new image), an
    inserted run's new ones alone (old_start: where they go in the old)."""

    kind: RunKind
    old_start: int
    new_start: int
    length: int

    @property
    def old_range(self) -> range:
        """The old image's instructions in the run: none for an insertion."""
        return range(self.old_start, self.old_start + (0 if self.kind == RunKind.INSERTED else self.length))

    @property
    def new_range(self) -> range:
        """The new image's instructions in the run: none for a deletion."""
        return range(self.new_start, self.new_start + (0 if self.kind == RunKind.DELETED else self.length))


class _RunRecord(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int),
        ("old_start", ctypes.c_uint64),
        ("new_start", ctypes.c_uint64),
        ("length", ctypes.c_uint64),
    ]


def _record_layout() -> struct.Struct:
    """orvdis_run as the struct module reads it, padding where the C
    compiler put it (a 64-bit value is 4-aligned on some 32-bit ABIs)."""
    layout = "=i"
    end = ctypes.sizeof(ctypes.c_int)
    for name in ("old_start", "new_start", "length"):
        offset = getattr(_RunRecord, name).offset
        layout += f"{offset - end}xQ"
        end = offset + 8
    return struct.Struct(layout + f"{ctypes.sizeof(_RunRecord) - end}x")


_RECORD = _record_layout()
_KINDS = {kind.value: kind for kind in RunKind}
# Run's own __new__ takes keywords too, and costs twice as much as this.
_new_run = cast(Callable[[Tuple[RunKind, int, int, int]], Run], functools.partial(tuple.__new__, Run))


def _name(name: Optional[PathArgument], image: Image, otherwise: bytes) -> bytes:
    if name is None:
        path = image.path
        return otherwise if path is None else os.fsencode(path)
    encoded = os.fsencode(name)
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return encoded


def diff(
    old: Image,
    new: Image,
    *,
    old_name: Optional[PathArgument] = None,
    new_name: Optional[PathArgument] = None,
    context: int = 3,
    native: bool = False,
    color: bool = False,
) -> Diff:
    """What changed from old to new: a Diff, the runs of instructions kept,
    deleted and inserted. Its text (str or bytes of it, or write) is what
    orvdis-diff writes, headed with old_name and new_name (by default the
    paths the images were loaded from, as the program names them, else
    "old" and "new"), with context instructions of context around each
    change, the native listing's lines with native, and SGR colours with
    color."""
    if not isinstance(old, Image) or not isinstance(new, Image):
        raise TypeError("orvdis.diff takes two images")
    names = (_name(old_name, old, b"old"), _name(new_name, new, b"new"))
    context = operator.index(context)
    if context < 0:
        raise ValueError("context must not be negative")
    return Diff._make(old, new, names, min(context, _CONTEXT_MAX), bool(native), bool(color))


def _rediff(old: Image, new: Image, names: Tuple[bytes, bytes], context: int, native: bool, color: bool) -> Diff:
    """A copy's or a pickle's diff: made again, with a handle of its own."""
    return Diff._make(old, new, names, context, native, color)


class Diff(Sequence[Run]):
    """The edit script that turns an image into another: a sequence of Run,
    in order, maximal, deletions before insertions where they meet. Made
    by orvdis.diff.

    The diff keeps the two images, for its text only: closing one of them
    leaves the runs readable, and str() then raises ValueError. close(), or
    the end of a with block, frees the diff (not the images) at once; the
    garbage collector does otherwise. Copies and pickles are diffs of
    their own, made again from the images (pickled by value).
    """

    __slots__ = (
        "_address",
        "_count",
        "_same",
        "_old",
        "_new",
        "_names",
        "_context",
        "_native",
        "_color",
        "_lock",
        "_closed",
        "_users",
        "_free",
        "__weakref__",
    )

    _address: int
    _count: int
    _same: bool
    _old: Image
    _new: Image
    _names: Tuple[bytes, bytes]
    _context: int
    _native: bool
    _color: bool
    _lock: threading.Lock
    _closed: bool
    _users: List[None]
    _free: weakref.finalize

    def __init__(self) -> None:
        raise TypeError("diffs are made by orvdis.diff")

    @classmethod
    def _make(
        cls, old: Image, new: Image, names: Tuple[bytes, bytes], context: int, native: bool, color: bool
    ) -> Diff:
        handle = ctypes.c_void_p()
        old_address = old._enter()
        try:
            new_address = new._enter()
            try:
                status = lib.orvdis_diff_images(old_address, new_address, ctypes.byref(handle))
            finally:
                new._leave()
        finally:
            old._leave()
        if status == _format.FAULT:
            raise MemoryError("oom")
        if status != _format.OK:
            raise RuntimeError(f"liborvdis gave status {status} for the diff")
        self = cls.__new__(cls)
        self._address = address = handle.value or 0
        self._free = weakref.finalize(self, lib.orvdis_free_diff, address)
        self._free.atexit = False
        count = ctypes.c_size_t()
        lib.orvdis_diff_runs(address, ctypes.byref(count))
        self._count = count.value
        self._same = bool(lib.orvdis_diff_same(address))
        self._old, self._new = old, new
        self._names = names
        self._context, self._native, self._color = context, native, color
        self._lock = threading.Lock()
        self._closed = False
        self._users = []
        return self

    # As an Image's: every read of the runs runs between _enter and _leave,
    # and a close() meanwhile leaves the freeing to the last user.
    def _enter(self) -> int:
        self._users.append(None)
        if self._closed:
            self._leave()
            raise ValueError("the diff is closed")
        return self._address

    def _leave(self) -> None:
        users = self._users
        users.pop()
        if self._closed and not users:
            self._free()

    def close(self) -> None:
        """Frees the diff now; the images stay open. Any use afterwards
        raises ValueError; a second close does nothing."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            if not self._users:
                self._free()

    @property
    def closed(self) -> bool:
        """True once close() has been called."""
        return self._closed

    def __enter__(self) -> Diff:
        if self._closed:
            raise ValueError("the diff is closed")
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    @property
    def same(self) -> bool:
        """True when nothing changed: no instruction deleted or inserted,
        exactly when the two native listings are the same."""
        if self._closed:
            raise ValueError("the diff is closed")
        return self._same

    @property
    def old(self) -> Image:
        """The image diffed from."""
        return self._old

    @property
    def new(self) -> Image:
        """The image diffed to."""
        return self._new

    @property
    def old_name(self) -> bytes:
        """The old image's name in the text's "---" header."""
        return self._names[0]

    @property
    def new_name(self) -> bytes:
        """The new image's name in the text's "+++" header."""
        return self._names[1]

    def __repr__(self) -> str:
        names = f"{os.fsdecode(self._names[0])!r} to {os.fsdecode(self._names[1])!r}"
        if self._closed:
            return f"<orvdis.Diff {names}, closed>"
        return f"<orvdis.Diff {names}, {'same' if self._same else f'{self._count} runs'}>"

    def __reduce__(self) -> Tuple[Callable[..., Diff], Tuple[Any, ...]]:
        return _rediff, (self._old, self._new, self._names, self._context, self._native, self._color)

    def __copy__(self) -> Diff:
        return Diff._make(self._old, self._new, self._names, self._context, self._native, self._color)

    def __deepcopy__(self, memo: Any) -> Diff:
        old = copy.deepcopy(self._old, memo)
        new = copy.deepcopy(self._new, memo)
        return Diff._make(old, new, self._names, self._context, self._native, self._color)

    def __len__(self) -> int:
        if self._closed:
            raise ValueError("the diff is closed")
        return self._count

    def _read(self, start: int, stop: int) -> List[Run]:
        """Runs start to stop - 1, copied out of the library's array."""
        if start >= stop:
            return []
        address = self._enter()
        try:
            runs = lib.orvdis_diff_runs(address, None)
            size = _RECORD.size
            data = ctypes.string_at(runs + start * size, (stop - start) * size)
        finally:
            self._leave()
        kinds, new_run = _KINDS, _new_run
        return [new_run((kinds[kind], old, new, length)) for kind, old, new, length in _RECORD.iter_unpack(data)]

    @overload
    def __getitem__(self, i: int) -> Run: ...

    @overload
    def __getitem__(self, i: slice) -> List[Run]: ...

    def __getitem__(self, i: Union[int, slice]) -> Union[Run, List[Run]]:
        if isinstance(i, slice):
            indexes = range(*i.indices(len(self)))
            if not indexes:
                return []
            if indexes.step == 1:
                return self._read(indexes.start, indexes.stop)
            # One read of the span the slice covers, then its steps.
            low = min(indexes[0], indexes[-1])
            runs = self._read(low, max(indexes[0], indexes[-1]) + 1)
            return [runs[k - low] for k in indexes]
        index = i.__index__()
        count = len(self)
        if index < 0:
            index += count
        if not 0 <= index < count:
            raise IndexError("run index out of range")
        return self._read(index, index + 1)[0]

    def __iter__(self) -> Iterator[Run]:
        count = len(self)
        for start in range(0, count, _STEP):
            yield from self._read(start, min(start + _STEP, count))

    def __reversed__(self) -> Iterator[Run]:
        count = len(self)
        for stop in range(count, 0, -_STEP):
            yield from reversed(self._read(max(stop - _STEP, 0), stop))

    def write(self, file: BinaryWriter) -> None:
        """Writes the text orvdis-diff writes (nothing when the images are
        the same) to a binary file object."""
        flags = (_format.DIFF_NATIVE if self._native else 0) | (_format.DIFF_COLOR if self._color else 0)
        old_name, new_name = self._names
        address = self._enter()
        try:
            old_address = self._old._enter()
            try:
                new_address = self._new._enter()
                try:
                    emit_from(
                        lambda sink: lib.orvdis_emit_diff(
                            address, old_address, new_address, old_name, new_name, self._context, flags, sink, None
                        ),
                        lambda block: write_all(file, block),
                    )
                finally:
                    self._new._leave()
            finally:
                self._old._leave()
        finally:
            self._leave()

    def __bytes__(self) -> bytes:
        out = io.BytesIO()
        self.write(out)
        return out.getvalue()

    def __str__(self) -> str:
        return os.fsdecode(bytes(self))
