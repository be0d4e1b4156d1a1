"""What the Python tests share: the build's program, the golden cases as
the build writes them out, images made in Python, and a run of the tool to
compare with."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import orvdis


def _named_path(variable):
    # Absolute, as the tool runs in each case's own folder.
    value = os.environ.get(variable)
    return os.path.abspath(value) if value else None


TOOL = _named_path("ORVDIS_TOOL")
OVBGEN = _named_path("ORVDIS_OVBGEN")
GOLDEN_DATA = _named_path("ORVDIS_GOLDEN_DATA")

needs_tool = unittest.skipUnless(TOOL, "ORVDIS_TOOL names the build's orvdis")
needs_golden_data = unittest.skipUnless(
    TOOL and GOLDEN_DATA,
    "ORVDIS_TOOL and ORVDIS_GOLDEN_DATA name the build's orvdis and its golden cases written out (tests/golden-data)",
)


def golden_cases():
    """The golden cases as the build writes them out: dicts of name, args,
    start (the folder of files the run starts with, absolute) and setup
    (kind and name of each of those files), among others."""
    with open(os.path.join(GOLDEN_DATA, "manifest.json")) as manifest:
        cases = json.load(manifest)["cases"]
    for case in cases:
        case["start"] = os.path.join(GOLDEN_DATA, case["start"])
    return cases


def make_setup(folder, case):
    """Makes the case's files in folder, an empty one."""
    shutil.copytree(case["start"], folder, dirs_exist_ok=True)


def run_tool(args, folder):
    """The tool's (stdout, stderr, status) for args, run in folder."""
    run = subprocess.run([TOOL, *args], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return run.stdout, run.stderr, run.returncode


def image_of(records):
    """An image: records are (opcode, exponent, (five operands))."""
    return orvdis.from_fields(
        [record[0] for record in records], [record[1] for record in records], [record[2] for record in records]
    )


def image_bytes(records):
    """An image file, as the library writes one."""
    with image_of(records) as image:
        return bytes(image)


needs_ovbgen = unittest.skipUnless(OVBGEN, "ORVDIS_OVBGEN names the build's ovbgen")


def described_image(description):
    """The image file of an ovbgen description (tests/image_builder.hpp):
    for headers and cuts the library never writes."""
    with tempfile.TemporaryDirectory() as folder:
        source, made = os.path.join(folder, "described.txt"), os.path.join(folder, "described.ovb")
        with open(source, "w") as out:
            out.write(description)
        subprocess.run([OVBGEN, source, made], check=True)
        with open(made, "rb") as image_file:
            return image_file.read()


# The image file's sizes, as the library writes it: what the tests cut at.
HEADER_SIZE = len(image_bytes([]))
RECORD_SIZE = len(image_bytes([(0, 0, (0,) * orvdis.OPERAND_SLOTS)])) - HEADER_SIZE

# Opcodes by their mnemonics, and those that name a target.
OPCODES = {orvdis.mnemonic(code): code for code in range(256) if orvdis.mnemonic(code)}
TARGET_OPCODES = [code for code in range(256) if orvdis.names_target(code)]

# A few records of every shape: short and long operands, both signs, jumps
# inside and outside the image, codes without a mnemonic.
SAMPLE_RECORDS = [
    (OPCODES["push"], 3, (7, 0, 0, 0, 0)),
    (OPCODES["jz"], 0, (3, 0, 0, 0, 0)),
    (OPCODES["call"], 0, (-1, 0, 0, 0, 0)),
    (40, 0, (0, 0, 0, 0, 0)),
    (OPCODES["push"], 255, (-(2**63), 2**63 - 1, -5, 9, 12345678901234)),
    (OPCODES["jump"], 0, (0, 0, 0, 0, 0)),
    (0, 0, (1, 2, 3, 4, 5)),
] + [(code, code % 7, (code * 1000003, -code, code, 2**62 + code, -(2**40))) for code in range(1, 31)]


def first_difference(expected, actual):
    """The first differing line of two texts, for a short failure message."""
    expected_lines = expected.splitlines()
    actual_lines = actual.splitlines()
    for number, (want, got) in enumerate(zip(expected_lines, actual_lines), 1):
        if want != got:
            return f"line {number}: expected {want!r}, got {got!r}"
    return f"{len(expected_lines)} lines expected, {len(actual_lines)} written"


def binding_outcome(load, heading_path):
    """(disassembly, native, stderr, status) as the tool would give them."""
    try:
        image = load()
    except orvdis.RejectedImage as error:
        return b"", b"", f"{error}\n".encode(), 2
    except OSError as error:
        where = f"{os.fsdecode(error.filename)}: " if error.filename else ""
        return b"", b"", f"{where}{error.strerror}\n".encode(), 1
    return os.fsencode(image.disassembly(heading_path)), image.native().encode(), b"", 0
