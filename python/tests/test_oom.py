"""Memory the library cannot have gives MemoryError("oom"): the load runs
in a child whose address space is capped just above what it has taken."""

import subprocess
import sys
import textwrap
import unittest

CHILD = textwrap.dedent(
    """
    import resource, struct, sys
    import orvdis
    count = 1000000
    data = b"ORV1" + bytes([1, 0, 0, 0]) + struct.pack("<Q", count) + bytes(48 * count)
    with open("/proc/self/statm") as statm:
        taken = int(statm.read().split()[0]) * resource.getpagesize()
    # Less than the image's arrays (42 MB) but room for Python to go on.
    resource.setrlimit(resource.RLIMIT_AS, (taken + 16 * 2**20, resource.RLIM_INFINITY))
    try:
        orvdis.loads(data)
    except MemoryError as error:
        print("MemoryError", error)
        sys.exit(0)
    print("loaded")
    """
)


class OutOfMemory(unittest.TestCase):
    def test_loading_without_memory(self):
        run = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.stdout, "MemoryError oom\n", run.stderr)


if __name__ == "__main__":
    unittest.main()
