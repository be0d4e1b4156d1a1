#!/usr/bin/env python3
"""Operand sums of a generated image through the Python binding and numpy,
against parsing the tool's native listing in Python.

    ORVDIS_LIBRARY=build-bench/liborvdis.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/python_bench.py build-bench [COUNT] [ROUNDS]

BUILD_DIR holds the bench build's orvdis and bench/make_image; the image
is made there with the realistic mix. Each way is timed from the file on
disk to five per-slot sums (modulo 2^64, as numpy's int64 sums wrap), best
of ROUNDS; both must give the same sums. The parse is timed twice: with the
listing's text already in hand (from image.native()), and with the tool
run to produce it, as a script without the binding would.
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy

import orvdis

WRAP = 2**64


def through_numpy(path):
    image = orvdis.load(path)
    sums = numpy.asarray(image.operands).sum(axis=0, dtype=numpy.int64)
    return [int(value) % WRAP for value in sums]


def parse_native(text):
    sums = [0] * 5
    for line in text.splitlines():
        if line.startswith("native "):
            fields = line.split()
            for slot in range(5):
                sums[slot] += int(fields[3 + slot])
    return [value % WRAP for value in sums]


def through_the_tool(tool, path):
    listing = subprocess.run([tool, "--native", path], check=True, capture_output=True).stdout
    return parse_native(listing.decode("ascii"))


def best_of(rounds, work):
    times = []
    result = None
    for _ in range(rounds):
        start = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - start)
    return min(times), result


def main(build_dir, count=1_000_000, rounds=5):
    tool = os.path.join(build_dir, "orvdis")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "image.ovb")
        subprocess.run([os.path.join(build_dir, "bench", "make_image"), "--mix", "realistic", str(count), path],
                       check=True)
        text = orvdis.load(path).native()
        numpy_time, numpy_sums = best_of(rounds, lambda: through_numpy(path))
        parse_time, parse_sums = best_of(rounds, lambda: parse_native(text))
        tool_time, tool_sums = best_of(rounds, lambda: through_the_tool(tool, path))
    if not numpy_sums == parse_sums == tool_sums:
        sys.exit(f"the sums differ: {numpy_sums} {parse_sums} {tool_sums}")
    print(f"{count} instructions, best of {rounds}, liborvdis {orvdis.library_version()}, numpy {numpy.__version__}")
    print(f"load + numpy sum:              {numpy_time * 1000:8.1f} ms")
    print(f"parse of the native text:      {parse_time * 1000:8.1f} ms  ({parse_time / numpy_time:.0f}x)")
    print(f"orvdis --native + parse:       {tool_time * 1000:8.1f} ms  ({tool_time / numpy_time:.0f}x)")


if __name__ == "__main__":
    if not 2 <= len(sys.argv) <= 4:
        sys.exit("usage: python_bench.py BUILD_DIR [COUNT] [ROUNDS]")
    main(sys.argv[1], *(int(word) for word in sys.argv[2:]))
