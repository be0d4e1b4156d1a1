"""Finds liborvdis.so.1, checks its version and declares its calls.

ORVDIS_LIBRARY names the library file to use (a build tree's, say);
otherwise the dynamic loader's search path is asked for the soname, then
ctypes.util.find_library for any liborvdis it knows of.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from typing import Any, Dict, List, Tuple

from ._format import VERSION_MAJOR as MAJOR_VERSION

# Images from fields and written back out, targets, who names whom and
# diffs came in 1.3.
MINOR_VERSION = 3
SONAME = "liborvdis.so.1"

SINK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)

_image_p = ctypes.c_void_p
_sources_p = ctypes.c_void_p
_diff_p = ctypes.c_void_p
_u64 = ctypes.c_uint64
_size_p = ctypes.POINTER(ctypes.c_size_t)

# name: (result type, argument types)
_PROTOTYPES: Dict[str, Tuple[Any, List[Any]]] = {
    "orvdis_version_number": (ctypes.c_int, []),
    "orvdis_version_string": (ctypes.c_char_p, []),
    "orvdis_load": (ctypes.c_int, [ctypes.c_char_p, ctypes.POINTER(_image_p)]),
    "orvdis_load_bytes": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_image_p)]),
    "orvdis_from_fields": (
        ctypes.c_int,
        [_u64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(_image_p)],
    ),
    "orvdis_free": (None, [_image_p]),
    "orvdis_message": (ctypes.c_char_p, [_image_p]),
    "orvdis_fault_kind": (ctypes.c_int, [_image_p]),
    "orvdis_truncated_at": (_u64, [_image_p]),
    "orvdis_error_number": (ctypes.c_int, [_image_p]),
    "orvdis_error_text": (ctypes.c_char_p, [_image_p]),
    "orvdis_count": (_u64, [_image_p]),
    "orvdis_label_words": (ctypes.c_void_p, [_image_p, _size_p]),
    "orvdis_opcode_array": (ctypes.c_void_p, [_image_p]),
    "orvdis_exponent_array": (ctypes.c_void_p, [_image_p]),
    "orvdis_operand_array": (ctypes.c_void_p, [_image_p]),
    "orvdis_mnemonic": (ctypes.c_char_p, [ctypes.c_uint]),
    "orvdis_names_target": (ctypes.c_int, [ctypes.c_uint]),
    "orvdis_target": (ctypes.c_int, [_image_p, _u64, ctypes.POINTER(ctypes.c_int64)]),
    "orvdis_index_sources": (ctypes.c_int, [_image_p, ctypes.POINTER(_sources_p)]),
    "orvdis_free_sources": (None, [_sources_p]),
    "orvdis_source_offsets": (ctypes.c_void_p, [_sources_p, _size_p]),
    "orvdis_source_list": (ctypes.c_void_p, [_sources_p, _size_p]),
    "orvdis_format_line": (
        ctypes.c_int,
        [_image_p, _u64, ctypes.c_char_p, ctypes.c_size_t, _size_p],
    ),
    "orvdis_emit_disassembly": (ctypes.c_int, [_image_p, ctypes.c_char_p, SINK, ctypes.c_void_p]),
    "orvdis_emit_native": (ctypes.c_int, [_image_p, SINK, ctypes.c_void_p]),
    "orvdis_emit_image": (ctypes.c_int, [_image_p, SINK, ctypes.c_void_p]),
    "orvdis_diff_images": (ctypes.c_int, [_image_p, _image_p, ctypes.POINTER(_diff_p)]),
    "orvdis_free_diff": (None, [_diff_p]),
    "orvdis_diff_runs": (ctypes.c_void_p, [_diff_p, _size_p]),
    "orvdis_diff_same": (ctypes.c_int, [_diff_p]),
    "orvdis_emit_diff": (
        ctypes.c_int,
        [_diff_p, _image_p, _image_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint, SINK,
         ctypes.c_void_p],
    ),
}


def _open_library() -> ctypes.CDLL:
    named = os.environ.get("ORVDIS_LIBRARY")
    if named:
        try:
            return ctypes.CDLL(named)
        except OSError as error:
            raise ImportError(f"ORVDIS_LIBRARY={named} cannot be loaded: {error}") from error
    try:
        return ctypes.CDLL(SONAME)
    except OSError:
        pass
    found = ctypes.util.find_library("orvdis")
    if found is None:
        raise ImportError(f"{SONAME} is not installed (or set ORVDIS_LIBRARY to the library's path)")
    return ctypes.CDLL(found)


def _checked(library: ctypes.CDLL) -> ctypes.CDLL:
    """The library, if its version is 1.3 or a later 1.x: the calls are
    looked up only then, as an older one lacks some."""
    library.orvdis_version_number.restype = ctypes.c_int
    library.orvdis_version_string.restype = ctypes.c_char_p
    number = library.orvdis_version_number()
    if number // 10000 != MAJOR_VERSION or number % 10000 < MINOR_VERSION * 100:
        raise ImportError(
            f"liborvdis {library.orvdis_version_string().decode()} is loaded; "
            f"this package needs {MAJOR_VERSION}.{MINOR_VERSION} or a later {MAJOR_VERSION}.x"
        )
    return library


def _declare(library: ctypes.CDLL) -> Any:
    for name, (result, arguments) in _PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


lib: Any = _declare(_checked(_open_library()))
