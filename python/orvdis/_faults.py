"""A failed load's fault, read from the handle that holds it, raised as
Python raises the same thing."""

from __future__ import annotations

import ctypes
import enum
import os
from typing import NoReturn, Optional, Union

from . import _format
from ._library import lib


class FaultKind(enum.IntEnum):
    """What a load met, as liborvdis tells it."""

    UNOPENABLE = _format.UNOPENABLE
    BAD_HEADER = _format.BAD_HEADER
    COUNT_TOO_LARGE = _format.COUNT_TOO_LARGE
    OUT_OF_MEMORY = _format.OUT_OF_MEMORY
    TRUNCATED = _format.TRUNCATED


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


def raise_fault(status: int, handle: ctypes.c_void_p, path: Union[str, bytes, None]) -> NoReturn:
    """Raises the fault of a failed load, and frees the handle that holds
    it once its details are read."""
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
