"""Bytes that are not an image raise, never crash: images cut short and
images with flipped bits, from a fixed seed, loaded through the binding
and by the tool, with the same outcome."""

import os
import random
import tempfile
import unittest

import orvdis

from .support import HEADER_SIZE, SAMPLE_RECORDS, binding_outcome, image_bytes, needs_tool, run_tool

SEED = 20240611
ROUNDS = 150


def variants(good, rounds):
    """Cuts at every header length and at random points, and copies with
    one to three flipped bits, more of them in the header."""
    chance = random.Random(SEED)
    for size in range(0, HEADER_SIZE + 2):
        yield f"cut {size}", good[:size]
    for _ in range(rounds):
        size = chance.randrange(len(good))
        yield f"cut {size}", good[:size]
    for _ in range(rounds):
        data = bytearray(good)
        flips = []
        for _ in range(chance.randint(1, 3)):
            at = chance.randrange(HEADER_SIZE) if chance.random() < 0.3 else chance.randrange(len(data))
            bit = chance.randrange(8)
            data[at] ^= 1 << bit
            flips.append(f"{at}.{bit}")
        yield "flip " + " ".join(flips), bytes(data)


class Fuzz(unittest.TestCase):
    def test_never_crashes(self):
        good = image_bytes(SAMPLE_RECORDS)
        for name, data in variants(good, ROUNDS):
            with self.subTest(variant=name):
                try:
                    image = orvdis.loads(data)
                except orvdis.RejectedImage:
                    continue
                # Whatever loaded is read whole, every way there is.
                image.disassembly("f.ovb")
                image.native()
                self.assertEqual(len(list(image)), len(image))
                self.assertEqual(image.operands.shape, (len(image), orvdis.OPERAND_SLOTS))

    @needs_tool
    def test_same_outcome_as_the_tool(self):
        good = image_bytes(SAMPLE_RECORDS)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "f.ovb")
            for name, data in variants(good, ROUNDS // 3):
                with open(path, "wb") as out:
                    out.write(data)
                with self.subTest(variant=name):
                    listing, message, status = run_tool(["f.ovb"], folder)
                    native = run_tool(["--native", "f.ovb"], folder)[0] if status == 0 else b""
                    outcome = binding_outcome(lambda: orvdis.loads(data), "f.ovb")
                    self.assertEqual(outcome[2:], (message, status))
                    self.assertEqual(outcome[:2], (listing, native))


if __name__ == "__main__":
    unittest.main()
