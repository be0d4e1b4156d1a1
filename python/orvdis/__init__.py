"""Orvane bytecode images read through liborvdis: instructions, their
targets, both listings exactly as the orvdis program writes them, and the
image's arrays as memoryviews without a copy.

    import orvdis
    with orvdis.load("prog.ovb") as image:
        print(image.disassembly(), end="")
    with orvdis.load("old.ovb") as old, orvdis.load("new.ovb") as new:
        print(orvdis.diff(old, new), end="")
"""

from ._diff import Diff, Run, RunKind, diff
from ._faults import FaultKind, RejectedImage
from ._format import LABEL_WORD_BITS, LINE_MAX, MAX_COUNT, OPERAND_SLOTS
from ._image import Image, from_fields, load, loads
from ._library import lib as _lib
from ._walk import Instruction, mnemonic, names_target

__all__ = [
    "Diff",
    "FaultKind",
    "Image",
    "Instruction",
    "RejectedImage",
    "Run",
    "RunKind",
    "LABEL_WORD_BITS",
    "LINE_MAX",
    "MAX_COUNT",
    "OPERAND_SLOTS",
    "diff",
    "from_fields",
    "load",
    "loads",
    "mnemonic",
    "names_target",
    "library_version",
]
__version__ = "1.4.0"

# Shown, and pickled, by the names users know them by.
for _public in (Diff, FaultKind, Image, Instruction, RejectedImage, Run, RunKind):
    _public.__module__ = __name__
del _public


def library_version() -> str:
    """The loaded liborvdis's version, e.g. "1.4.0"."""
    return str(_lib.orvdis_version_string().decode("ascii"))
