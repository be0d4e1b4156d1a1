"""Memory the library cannot have gives MemoryError("oom"): the load runs
in a child whose address space is capped just above what it has taken."""

import subprocess
import sys
import textwrap
import unittest

CHILD = textwrap.dedent(
    """
    import resource, sys
    import orvdis
    count = orvdis.MAX_COUNT
    operands = memoryview(bytes(8 * orvdis.OPERAND_SLOTS * count)).cast("q")
    zeros = orvdis.from_fields(bytes(count), bytes(count), operands)
    data = bytes(zeros)
    zeros.close()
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


# The address space is capped a little higher each time, until the listing
# is written: on the way, the listing's own block cannot be had while
# Python still can go on, and that is MemoryError("oom") too.
LISTING_CHILD = textwrap.dedent(
    """
    import resource
    import orvdis
    count = 20000
    operands = memoryview(bytes(8 * orvdis.OPERAND_SLOTS * count)).cast("q")
    image = orvdis.from_fields(bytes(count), bytes(count), operands)
    class Nowhere:
        def write(self, data):
            return len(data)
    out = Nowhere()
    image.write_native(out)
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    with open("/proc/self/statm") as statm:
        taken = int(statm.read().split()[0]) * resource.getpagesize()
    seen = []
    for room in range(0, 8 * 2**20, 16384):
        resource.setrlimit(resource.RLIMIT_AS, (taken + room, hard))
        try:
            image.write_native(out)
            outcome = "written"
        except MemoryError as error:
            outcome = f"MemoryError {error}"
        except OSError as error:
            outcome = f"OSError {error.errno}"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        if not seen or seen[-1] != outcome:
            seen.append(outcome)
        if outcome == "written":
            break
    print(*seen, sep="\\n")
    """
)


class OutOfMemory(unittest.TestCase):
    def test_loading_without_memory(self):
        run = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.stdout, "MemoryError oom\n", run.stderr)

    def test_listing_without_memory(self):
        run = subprocess.run([sys.executable, "-c", LISTING_CHILD], capture_output=True, text=True, timeout=120)
        outcomes = run.stdout.splitlines()
        self.assertIn("MemoryError oom", outcomes, run.stderr)
        self.assertEqual(outcomes[-1], "written", run.stderr)
        self.assertEqual([line for line in outcomes if line.startswith("OSError")], [])


if __name__ == "__main__":
    unittest.main()
