"""The documentation's example script draws its picture."""

import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "examples", "opcode_histogram.py")
IMAGE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "countdown.ovb")

plotting = all(importlib.util.find_spec(name) for name in ("matplotlib", "numpy"))


@unittest.skipUnless(plotting, f"numpy and matplotlib are not installed for this interpreter ({sys.executable})")
class Example(unittest.TestCase):
    def test_histogram_picture(self):
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "histogram.png")
            run = subprocess.run(
                [sys.executable, EXAMPLE, IMAGE, picture], capture_output=True, text=True, timeout=300
            )
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(picture, "rb") as drawn:
                self.assertEqual(drawn.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
