"""Orvane bytecode images read through liborvdis: instructions, both
listings exactly as the orvdis program writes them, and the image's arrays
as memoryviews without a copy.

    import orvdis
    with orvdis.load("prog.ovb") as image:
        print(image.disassembly(), end="")
"""

from ._image import FaultKind, Image, Instruction, RejectedImage, load, loads, mnemonic
from ._library import lib as _lib

__all__ = ["FaultKind", "Image", "Instruction", "RejectedImage", "load", "loads", "mnemonic", "library_version"]
__version__ = "1.3.0"

# Shown, and pickled, by the names users know them by.
for _public in (FaultKind, Image, Instruction, RejectedImage):
    _public.__module__ = __name__
del _public


def library_version() -> str:
    """The loaded liborvdis's version, e.g. "1.3.0"."""
    return str(_lib.orvdis_version_string().decode("ascii"))
