"""The package as typed code uses it, for the type checker alone (CI runs
mypy --strict over it and the package): every call here must check, and
each annotated result must be what the package says it gives."""

import io
import pathlib
import pickle
from typing import List, Optional, Tuple

import orvdis


class Counter:
    """A file-like object of its own: write() and nothing else."""

    def __init__(self) -> None:
        self.size = 0

    def write(self, data: bytes) -> None:
        self.size += len(data)


def walk(path: pathlib.Path, data: bytearray) -> Tuple[int, Optional[str], bool]:
    with orvdis.load(path) as image:
        first: orvdis.Instruction = image[0]
        some: List[orvdis.Instruction] = image[1:3]
        operands: Tuple[int, int, int, int, int] = first.operands
        line: str = image.line(-1)
        image.write_native(Counter())
        image.write_disassembly(io.BytesIO(), b"other.ovb")
        words: memoryview = image.labels
        listing: str = image.disassembly()
        assert some and operands and line and words and listing
    made: orvdis.Image = orvdis.from_fields(b"\1", [0], [(7, 0, 0, 0, 0)])
    again = orvdis.from_fields(made.opcodes, made.exponents, made.operands)
    target: Optional[int] = again.target(0)
    sources: Tuple[int, ...] = again.sources(-1)
    named: bool = orvdis.names_target(again[0].opcode)
    file_bytes: bytes = bytes(again)
    again.write_image(io.BytesIO())
    assert named or target is None or sources or file_bytes
    copied: orvdis.Image = pickle.loads(pickle.dumps(orvdis.loads(data)))
    closed: bool = copied.closed
    return len(image), first.mnemonic, closed


def changes(old: orvdis.Image, new: orvdis.Image) -> Tuple[bool, int, str]:
    with orvdis.diff(old, new, old_name=pathlib.Path("a.ovb"), new_name=b"b.ovb", context=0, native=True) as diff:
        same: bool = diff.same
        first: orvdis.Run = diff[0]
        some: List[orvdis.Run] = diff[1:]
        kind: orvdis.RunKind = first.kind
        inserted: range = first.new_range
        diff.write(Counter())
        text: bytes = bytes(diff)
        name: bytes = diff.old_name
        assert some or kind or inserted or text or name
    again: orvdis.Diff = pickle.loads(pickle.dumps(orvdis.diff(old, new, color=True)))
    return same, len(again), str(again)


def faults(data: bytes) -> str:
    try:
        orvdis.loads(data)
    except orvdis.RejectedImage as error:
        kind: orvdis.FaultKind = error.kind
        at: Optional[int] = error.truncated_at
        return f"{kind.name} {at}"
    except OSError as error:
        return str(error.strerror)
    return orvdis.library_version() + str(orvdis.mnemonic(1))
