#!/usr/bin/env python3
"""opcode_histogram.py IMAGE PICTURE: plots how often each opcode occurs in
an Orvane image, read through liborvdis without a copy, as a PNG."""

import sys

import numpy
from matplotlib.figure import Figure  # no pyplot: no display needed

import orvdis


def main(image_path, picture_path):
    image = orvdis.load(image_path)
    counts = numpy.bincount(numpy.asarray(image.opcodes), minlength=256)
    codes = numpy.flatnonzero(counts)
    names = [orvdis.mnemonic(code) or f"op{code}" for code in codes]

    figure = Figure(figsize=(8, 3.2), dpi=80)
    axes = figure.subplots()
    axes.bar(range(len(codes)), counts[codes], color="#4477aa")
    axes.set_xticks(range(len(codes)), names, rotation=90, fontsize=8)
    axes.set_ylabel("instructions")
    axes.set_title(f"Opcodes of {image_path} ({len(image):,} instructions)", fontsize=10)
    figure.tight_layout()
    figure.savefig(picture_path, metadata={"Software": None})
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: opcode_histogram.py IMAGE PICTURE.png")
    sys.exit(main(sys.argv[1], sys.argv[2]))
