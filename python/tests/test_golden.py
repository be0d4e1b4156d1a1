"""Every golden case's files, loaded through the binding and by the tool:
the same listings byte for byte, the same fault messages and statuses.

Each path a case names (its files and its argument words) is given to the
tool alone, then with --native after it, in the case's folder, and to
orvdis.load there; regular files are also loaded from their bytes."""

import os
import tempfile
import unittest

import orvdis

from .support import binding_outcome, first_difference, golden_cases, make_setup, needs_golden_data, run_tool
from . import support


@needs_golden_data
class GoldenCases(unittest.TestCase):
    def check_path(self, folder, word):
        listing, listing_err, listing_status = run_tool([word], folder)
        if listing_err.startswith(b"usage:"):
            return
        native, native_err, native_status = run_tool(["--native", word], folder)
        cwd = os.getcwd()
        os.chdir(folder)
        try:
            outcome = binding_outcome(lambda: orvdis.load(word), word)
        finally:
            os.chdir(cwd)
        self.seen_statuses.add(listing_status)
        self.assertEqual(outcome[3], listing_status, f"status of {word!r}: {listing_err!r}")
        self.assertEqual(outcome[2], listing_err, f"message of {word!r}")
        self.assertEqual((native_status, native_err), (listing_status, listing_err))
        self.assertTrue(outcome[0] == listing, first_difference(listing.decode(), outcome[0].decode()))
        self.assertTrue(outcome[1] == native, first_difference(native.decode(), outcome[1].decode()))
        path = os.path.join(folder, word)
        if word and os.path.isfile(path):
            with open(path, "rb") as image_file:
                data = image_file.read()
            self.assertEqual(binding_outcome(lambda: orvdis.loads(data), word), outcome, f"{word!r} as bytes")

    def test_every_case(self):
        self.seen_statuses = set()
        cases = golden_cases()
        self.assertTrue(cases, f"no cases in {support.GOLDEN_DATA}")
        for case in cases:
            words = dict.fromkeys([file["name"] for file in case["setup"]] + case["args"])
            with self.subTest(case=case["name"]), tempfile.TemporaryDirectory() as folder:
                make_setup(folder, case)
                for word in words:
                    with self.subTest(path=word):
                        self.check_path(folder, word)
        # Listings, open faults and rejected images were all compared.
        self.assertEqual(self.seen_statuses, {0, 1, 2})


if __name__ == "__main__":
    unittest.main()
