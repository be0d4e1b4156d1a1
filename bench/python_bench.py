#!/usr/bin/env python3
"""The Python binding timed: operand sums of a generated image through
numpy against parsing the tool's native listing in Python, and walking the
image's instructions, beside an earlier commit's binding with --against.

    ORVDIS_LIBRARY=build-bench/liborvdis.so.1 PYTHONPATH=python \\
        /usr/bin/python3 bench/python_bench.py [--against COMMIT] BUILD_DIR [COUNT] [ROUNDS]

BUILD_DIR holds the bench build's orvdis and bench/make_image; the image
is made there with the realistic mix (COUNT instructions, 1,000,000 by
default). Each way is timed best of ROUNDS (5 by default).

Sums: from the file on disk to five per-slot sums (modulo 2^64, as numpy's
int64 sums wrap); all three ways must give the same sums. The parse is
timed twice: with the listing's text already in hand (from
image.native()), and with the tool run to produce it, as a script without
the binding would.

Walks: list(image), then image[j] and image.line(j) at 100,000 indexes
spread over the image, each in a process of its own with the image loaded
before the clock starts. With --against, COMMIT's python/orvdis (taken
with git archive) walks the same image over the same library, round by
round in turn with this checkout's; both must give the same instructions,
and the table gives COMMIT's time over this one's.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

WRAP = 2**64
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WALKS = ["list(image)", "image[j], 100,000 j", "image.line(j), 100,000 j"]


def best_of(rounds, work):
    times = []
    result = None
    for _ in range(rounds):
        start = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - start)
    return min(times), result


def walk_once(path):
    """Run in a process of its own: one timing of each walk, and a digest of
    the instructions."""
    import orvdis

    image = orvdis.load(path)
    count = len(image)
    spread = range(0, count, max(1, count // 100_000))
    times = {}
    start = time.perf_counter()
    instructions = list(image)
    times[WALKS[0]] = time.perf_counter() - start
    start = time.perf_counter()
    for j in spread:
        image[j]
    times[WALKS[1]] = time.perf_counter() - start
    start = time.perf_counter()
    for j in spread:
        image.line(j)
    times[WALKS[2]] = time.perf_counter() - start
    digest = hashlib.sha256(repr([tuple(instruction) for instruction in instructions]).encode()).hexdigest()
    print(json.dumps({"times": times, "digest": digest}))


def walks(bindings, path, rounds):
    """{binding: {walk: best time}}, the bindings run in turn each round."""
    best = {name: {} for name in bindings}
    digests = {}
    for _ in range(rounds):
        for name, folder in bindings.items():
            environment = dict(os.environ, PYTHONPATH=folder)
            run = subprocess.run([sys.executable, os.path.abspath(__file__), "--walk", path],
                                 env=environment, check=True, capture_output=True, text=True)
            result = json.loads(run.stdout)
            digests[name] = result["digest"]
            for walk, seconds in result["times"].items():
                best[name][walk] = min(seconds, best[name].get(walk, seconds))
    if len(set(digests.values())) != 1:
        sys.exit(f"the bindings' instructions differ: {digests}")
    return best


def binding_at(commit, folder):
    """COMMIT's python/orvdis, extracted under folder."""
    archive = subprocess.run(["git", "-C", SOURCE, "archive", commit, "python/orvdis"], check=True,
                             capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", folder], input=archive, check=True)
    return os.path.join(folder, "python")


def sums(build_dir, path, rounds):
    import numpy

    import orvdis

    def through_numpy():
        with orvdis.load(path) as image:
            operands = numpy.asarray(image.operands)
            result = [int(value) % WRAP for value in operands.sum(axis=0, dtype=numpy.int64)]
            del operands
            return result

    def parse_native(text):
        totals = [0] * 5
        for line in text.splitlines():
            if line.startswith("native "):
                fields = line.split()
                for slot in range(5):
                    totals[slot] += int(fields[3 + slot])
        return [value % WRAP for value in totals]

    def through_the_tool():
        listing = subprocess.run([os.path.join(build_dir, "orvdis"), "--native", path], check=True,
                                 capture_output=True).stdout
        return parse_native(listing.decode("ascii"))

    text = orvdis.load(path).native()
    numpy_time, numpy_sums = best_of(rounds, through_numpy)
    parse_time, parse_sums = best_of(rounds, lambda: parse_native(text))
    tool_time, tool_sums = best_of(rounds, through_the_tool)
    if not numpy_sums == parse_sums == tool_sums:
        sys.exit(f"the sums differ: {numpy_sums} {parse_sums} {tool_sums}")
    print(f"numpy {numpy.__version__}")
    print(f"load + numpy sum:              {numpy_time * 1000:8.1f} ms")
    print(f"parse of the native text:      {parse_time * 1000:8.1f} ms  ({parse_time / numpy_time:.0f}x)")
    print(f"orvdis --native + parse:       {tool_time * 1000:8.1f} ms  ({tool_time / numpy_time:.0f}x)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--against", metavar="COMMIT", help="walk COMMIT's binding beside this one")
    parser.add_argument("build_dir", metavar="BUILD_DIR")
    parser.add_argument("count", metavar="COUNT", type=int, nargs="?", default=1_000_000)
    parser.add_argument("rounds", metavar="ROUNDS", type=int, nargs="?", default=5)
    args = parser.parse_args()

    import orvdis

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "image.ovb")
        subprocess.run([os.path.join(args.build_dir, "bench", "make_image"), "--mix", "realistic", str(args.count),
                        path], check=True)
        print(f"{args.count} instructions, best of {args.rounds}, liborvdis {orvdis.library_version()}")
        sums(args.build_dir, path, args.rounds)
        bindings = {"this": os.path.join(SOURCE, "python")}
        if args.against:
            bindings = {args.against: binding_at(args.against, folder), **bindings}
        best = walks(bindings, path, args.rounds)
    names = list(bindings)
    print()
    print(f"{'walk':28}" + "".join(f"{name:>14}" for name in names) + (f"{'ratio':>10}" if len(names) > 1 else ""))
    for walk in WALKS:
        row = f"{walk:28}" + "".join(f"{best[name][walk] * 1000:11.1f} ms" for name in names)
        if len(names) > 1:
            row += f"{best[names[0]][walk] / best[names[1]][walk]:9.1f}x"
        print(row)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--walk":
        walk_once(sys.argv[2])
    else:
        main()
