"""liborvdis's numbers, as include/orvdis/orvdis.h defines them: the one
place in the package that holds them. tests/test_format.py reads the
header and fails when one of them differs or is gone.

Nothing here is the image file's layout: the library reads and writes the
files, and the package only hands it bytes or fields.
"""

from __future__ import annotations

import itertools
from typing import Dict, Iterable, Iterator, Sequence, Tuple

# The ABI's version: a library of another major version is another ABI.
VERSION_MAJOR = 1

# Statuses of the loads and the field getters.
OK = 0
FAULT = 1
REJECTED = 2
RANGE = 3
SHORT = 4
INVALID = 5
NO_TARGET = 6

# What a failed load met.
NO_FAULT = 0
UNOPENABLE = 1
BAD_HEADER = 2
COUNT_TOO_LARGE = 3
OUT_OF_MEMORY = 4
TRUNCATED = 5

# The kinds of a diff's runs.
KEPT = 0
DELETED = 1
INSERTED = 2

# orvdis_emit_diff's flags: the native listing's lines, SGR colours.
DIFF_NATIVE = 1
DIFF_COLOR = 2

# The instruction count's cap.
MAX_COUNT = 1000000
# Operand slots of every instruction.
OPERAND_SLOTS = 5
# The longest line orvdis_format_line gives, its terminating zero not counted.
LINE_MAX = 120
# Label flags per word of orvdis_label_words, lowest bit first.
LABEL_WORD_BITS = 64

# Each name above by the header's name for it, for the test.
MIRRORED: Dict[str, int] = {
    "ORVDIS_" + name: value
    for name, value in list(globals().items())
    if name.isupper() and isinstance(value, int)
}


def has_label(words: Sequence[int], j: int) -> bool:
    """Instruction j's flag in the label words."""
    return bool(words[j // LABEL_WORD_BITS] >> (j % LABEL_WORD_BITS) & 1)


# The flags of a byte of the words, lowest bit first: a little-endian word's
# bytes in order, each lowest bit first, are its flags in order.
_BYTE_FLAGS: Tuple[Tuple[bool, ...], ...] = tuple(
    tuple(bool(byte >> bit & 1) for bit in range(8)) for byte in range(256)
)


def word_span(start: int, stop: int) -> Tuple[int, int]:
    """The label words that hold instructions start to stop - 1."""
    return start // LABEL_WORD_BITS, -(-stop // LABEL_WORD_BITS)


def flags_of(little_endian_words: bytes, skip: int) -> Iterator[bool]:
    """The flags of label words given as little-endian bytes, in instruction
    order, from the skip-th flag of the first word."""
    every: Iterable[bool] = itertools.chain.from_iterable(map(_BYTE_FLAGS.__getitem__, little_endian_words))
    return itertools.islice(every, skip, None)
