"""The package's copy of liborvdis's numbers (orvdis._format) against
include/orvdis/orvdis.h: every #define and enum constant it mirrors is in
the header with the same value, and every status, fault kind, run kind
and flag of a diff's text of the header is mirrored."""

import os
import re
import unittest

import orvdis
from orvdis import _format

HEADER = os.environ.get("ORVDIS_HEADER") or os.path.join(
    os.path.dirname(__file__), "..", "..", "include", "orvdis", "orvdis.h"
)

_COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
_DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(ORVDIS_\w+)[ \t]+(.+?)[ \t]*$", re.M)
_ENUM = re.compile(r"\benum\s*\w*\s*\{(.*?)\}", re.S)
_ENUMERATOR = re.compile(r"^\s*(ORVDIS_\w+)\s*=\s*(.+?)\s*$", re.S)
_INTEGER = re.compile(r"^\(?\s*(-?(?:0[xX][0-9a-fA-F]+|\d+))[uUlL]*\s*\)?$")


def _number(text):
    """The value of an integer literal, or None for any other text."""
    found = _INTEGER.match(text)
    return int(found.group(1), 0) if found else None


def header_constants(text):
    """(defines, enums): the header's integer #defines, a dict by name, and
    its enums, a list of dicts by name."""
    text = _COMMENT.sub(" ", text)
    defines = {}
    for name, value in _DEFINE.findall(text):
        number = _number(value)
        if number is not None:
            defines[name] = number
    enums = []
    for body in _ENUM.findall(text):
        constants = {}
        for item in body.split(","):
            if item.strip():
                found = _ENUMERATOR.match(item)
                if found is None:
                    raise AssertionError(f"an enumerator without a value: {item.strip()!r}")
                constants[found.group(1)] = _number(found.group(2))
        enums.append(constants)
    return defines, enums


class Format(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(HEADER) as header:
            cls.text = header.read()
        cls.defines, cls.enums = header_constants(cls.text)
        cls.constants = {name: value for enum in cls.enums for name, value in enum.items()}

    def test_the_parser_reads_this_header(self):
        # Some of each kind, so that a header the parser misreads fails here.
        self.assertIn("ORVDIS_MAX_COUNT", self.defines)
        self.assertIn("ORVDIS_OK", self.constants)
        self.assertIn("ORVDIS_TRUNCATED", self.constants)
        self.assertEqual(
            header_constants("#define ORVDIS_A 7u /* x */\nenum { ORVDIS_B = 2, /* y */ ORVDIS_C = 3 };"),
            ({"ORVDIS_A": 7}, [{"ORVDIS_B": 2, "ORVDIS_C": 3}]),
        )

    def test_every_mirrored_name_is_the_headers(self):
        header = {**self.defines, **self.constants}
        for name, value in _format.MIRRORED.items():
            with self.subTest(name=name):
                self.assertTrue(name in header, f"{name} is not in {HEADER}")
                self.assertEqual(
                    value, header[name], f"{name}: orvdis/_format.py says {value}, the header {header[name]}"
                )

    def test_every_status_and_fault_kind_is_mirrored(self):
        for name, value in self.constants.items():
            with self.subTest(name=name):
                self.assertTrue(name in _format.MIRRORED, f"{name} = {value} of the header is not in orvdis/_format.py")

    def test_the_fault_kinds(self):
        # orvdis.FaultKind is the header's enum of faults, but for no fault.
        faults = [enum for enum in self.enums if "ORVDIS_NO_FAULT" in enum]
        self.assertEqual(len(faults), 1, "the header's enum of fault kinds")
        expected = {name: value for name, value in faults[0].items() if name != "ORVDIS_NO_FAULT"}
        self.assertEqual({f"ORVDIS_{kind.name}": kind.value for kind in orvdis.FaultKind}, expected)

    def test_the_run_kinds(self):
        # orvdis.RunKind is the header's enum of a diff's run kinds, and the
        # flags of the diff's text are mirrored.
        kinds = [enum for enum in self.enums if "ORVDIS_KEPT" in enum]
        self.assertEqual(len(kinds), 1, "the header's enum of run kinds")
        self.assertEqual({f"ORVDIS_{kind.name}": kind.value for kind in orvdis.RunKind}, kinds[0])
        for name in ("ORVDIS_DIFF_NATIVE", "ORVDIS_DIFF_COLOR"):
            with self.subTest(name=name):
                self.assertIn(name, self.defines)
                self.assertEqual(_format.MIRRORED.get(name), self.defines[name], f"{name} in orvdis/_format.py")

    def test_the_packages_version_is_the_headers(self):
        found = re.search(r'^#define ORVDIS_VERSION_STRING "([^"]*)"', self.text, re.M)
        self.assertIsNotNone(found, "no ORVDIS_VERSION_STRING")
        self.assertEqual(orvdis.__version__, found.group(1))


if __name__ == "__main__":
    unittest.main()
