"""orvdis.diff against the orvdis-diff program: the same text, byte for
byte, for generated pairs of images and every option; the runs that text
implies; and a diff's life, as an image's."""

import copy
import gc
import io
import os
import pickle
import random
import re
import subprocess
import tempfile
import unittest

import orvdis

from .support import OPCODES, SAMPLE_RECORDS, TARGET_OPCODES, image_bytes, image_of

DIFF_TOOL = os.path.abspath(os.environ["ORVDIS_DIFF_TOOL"]) if os.environ.get("ORVDIS_DIFF_TOOL") else None
needs_diff_tool = unittest.skipUnless(DIFF_TOOL, "ORVDIS_DIFF_TOOL names the build's orvdis-diff")

# Every instruction in one hunk: the whole script, in order.
ALL_CONTEXT = 2**31


def generated(count, rng):
    """count records, a quarter of them jumps and calls, their targets
    mostly inside the image."""
    records = []
    plain = [code for code in range(34) if code not in TARGET_OPCODES]
    for _ in range(count):
        if rng.random() < 0.25:
            opcode = rng.choice(TARGET_OPCODES)
            target = rng.randrange(count) if rng.random() < 0.9 else rng.choice([-1, count, count + 7])
            operands = (target, 0, 0, 0, rng.choice([0, 0, 0, 5]))
        else:
            opcode = rng.choice(plain)
            operands = tuple(rng.choice([0, 0, 1, -1, rng.randrange(-1000, 1000), 2**63 - 1]) for _ in range(5))
        records.append((opcode, rng.choice([0, 0, 0, 3, 255]), operands))
    return records


def edited(records, rng, edits):
    """records with edits made at random: instructions inserted and deleted
    (the targets that cross them renumbered, as a compiler would), and
    operands, exponents and targets changed."""
    records = list(records)
    for _ in range(edits):
        what = rng.random()
        at = rng.randrange(len(records) + 1)
        if what < 0.4 or not records:
            moved = [(o, e, ((ops[0] + 1,) + ops[1:]) if o in TARGET_OPCODES and at <= ops[0] < len(records) else ops)
                     for o, e, ops in records]
            records = moved[:at] + [(OPCODES["dup"], 0, (0, 0, 0, 0, 0))] + moved[at:]
        elif what < 0.7:
            at = min(at, len(records) - 1)
            del records[at]
            records = [
                (o, e, ((ops[0] - 1,) + ops[1:]) if o in TARGET_OPCODES and at < ops[0] <= len(records) else ops)
                for o, e, ops in records
            ]
        else:
            at = min(at, len(records) - 1)
            opcode, exponent, operands = records[at]
            if rng.random() < 0.5:
                exponent ^= 1
            else:
                operands = (operands[0] + 1,) + operands[1:]
            records[at] = (opcode, exponent, operands)
    return records


def run_diff_tool(args):
    run = subprocess.run([DIFF_TOOL, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return run.stdout, run.stderr, run.returncode


# "+  [ 12] dup", " [ 12>13] native ...": the side, then one index or two.
_INSTRUCTION = re.compile(rb"^[ +-] *\[ *(\d+)(?:>(\d+))?\]")
_LABEL = re.compile(rb"^[ +-]L\d+:$")


def script_of(text):
    """The script the program's text shows, all of it in one hunk: a list
    of (kind, old index, new index), None where the kind has no index."""
    lines = text.split(b"\n")
    assert lines[-1] == b"", "the text ends with a newline"
    script = []
    old_at = new_at = 0
    for line in lines[:-1]:
        if line.startswith((b"--- ", b"+++ ")):
            continue
        if line.startswith(b"@@ "):
            found = re.match(rb"^@@ -(\d+),\d+ \+(\d+),\d+ @@$", line)
            assert found, line
            old_at, new_at = int(found.group(1)), int(found.group(2))
            continue
        if _LABEL.match(line):
            continue
        found = _INSTRUCTION.match(line)
        assert found, line
        first, second = int(found.group(1)), found.group(2)
        if line.startswith(b" "):
            # A kept line whose index did not move shows it once.
            script.append((orvdis.RunKind.KEPT, first, int(second) if second else first))
            assert (old_at, new_at) == script[-1][1:], line
            old_at, new_at = old_at + 1, new_at + 1
        elif line.startswith(b"-"):
            script.append((orvdis.RunKind.DELETED, first, None))
            assert first == old_at, line
            old_at += 1
        else:
            script.append((orvdis.RunKind.INSERTED, None, first))
            assert first == new_at, line
            new_at += 1
    return script


def script_of_runs(diff):
    """The same list, from the diff's runs."""
    script = []
    for run in diff:
        for k in range(run.length):
            if run.kind == orvdis.RunKind.KEPT:
                script.append((run.kind, run.old_start + k, run.new_start + k))
            elif run.kind == orvdis.RunKind.DELETED:
                script.append((run.kind, run.old_start + k, None))
            else:
                script.append((run.kind, None, run.new_start + k))
    return script


def check_runs_cover(test, diff, old_count, new_count):
    """Runs in order, maximal, each side's instructions once, deletions
    before insertions where they meet."""
    old_at = new_at = 0
    previous = None
    for run in diff:
        test.assertGreater(run.length, 0)
        test.assertEqual((run.old_start, run.new_start), (old_at, new_at), f"{run} after {previous}")
        test.assertNotEqual(run.kind, previous, f"{run} is not maximal")
        test.assertFalse(previous == orvdis.RunKind.INSERTED and run.kind == orvdis.RunKind.DELETED)
        old_at += len(run.old_range)
        new_at += len(run.new_range)
        previous = run.kind
    test.assertEqual((old_at, new_at), (old_count, new_count))


@needs_diff_tool
class AgainstTheProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.pairs = []
        rng = random.Random(20261218)
        shapes = [(0, 0), (0, 3), (1, 1), (5, 2), (40, 1), (40, 6), (300, 4), (300, 30), (2000, 12)]
        for number, (count, edits) in enumerate(shapes):
            old = generated(count, rng)
            new = edited(old, rng, edits)
            self_paths = []
            for side, records in (("old", old), ("new", new)):
                path = os.path.join(cls.folder.name, f"{side}{number}.ovb")
                with open(path, "wb") as out:
                    out.write(image_bytes(records))
                self_paths.append(path)
            cls.pairs.append(tuple(self_paths))
        # Unrelated images and an image against itself.
        cls.pairs.append((cls.pairs[6][0], cls.pairs[7][1]))
        cls.pairs.append((cls.pairs[7][0], cls.pairs[7][0]))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def each_pair(self):
        for old_path, new_path in self.pairs:
            with self.subTest(old=os.path.basename(old_path), new=os.path.basename(new_path)):
                with orvdis.load(old_path) as old, orvdis.load(new_path) as new:
                    yield old_path, new_path, old, new

    def test_the_text_is_the_programs(self):
        options = [
            ({}, []),
            ({"context": 0}, ["-U0"]),
            ({"context": 1}, ["-U", "1"]),
            ({"context": 7}, ["--unified=7"]),
            ({"native": True}, ["--native"]),
            ({"native": True, "context": 0}, ["--native", "-U0"]),
            ({"color": True}, ["--color=always"]),
            ({"color": True, "native": True}, ["--color=always", "--native"]),
        ]
        for old_path, new_path, old, new in self.each_pair():
            for keywords, args in options:
                stdout, stderr, status = run_diff_tool(["--color=never", *args, old_path, new_path])
                self.assertEqual(stderr, b"")
                with orvdis.diff(old, new, **keywords) as diff:
                    text = bytes(diff)
                    self.assertEqual(text, stdout, f"{args}: {first_line_apart(stdout, text)}")
                    self.assertEqual(str(diff), os.fsdecode(stdout))
                    self.assertEqual(status, 0 if diff.same else 1, args)

    def test_the_runs_are_the_programs_script(self):
        for old_path, new_path, old, new in self.each_pair():
            stdout, _, status = run_diff_tool(["-U", str(ALL_CONTEXT), old_path, new_path])
            with orvdis.diff(old, new) as diff:
                check_runs_cover(self, diff, len(old), len(new))
                self.assertEqual(diff.same, status == 0)
                self.assertEqual(diff.same, all(run.kind == orvdis.RunKind.KEPT for run in diff))
                self.assertEqual(diff.same, old.native() == new.native())
                if diff.same:
                    self.assertEqual(stdout, b"")
                else:
                    self.assertEqual(script_of_runs(diff), script_of(stdout))

    def test_kept_instructions_are_the_same_and_inserted_ones_the_news(self):
        # Applying the script to the old image gives the new one.
        for _, _, old, new in self.each_pair():
            with orvdis.diff(old, new) as diff:
                made = []
                for run in diff:
                    if run.kind == orvdis.RunKind.INSERTED:
                        made.extend(new[run.new_start : run.new_start + run.length])
                    elif run.kind == orvdis.RunKind.KEPT:
                        for j, k in zip(run.old_range, run.new_range):
                            self.assertEqual(
                                (old[j].opcode, old[j].exponent, old[j].operands[1:]),
                                (new[k].opcode, new[k].exponent, new[k].operands[1:]),
                            )
                            made.append(new[k])
                self.assertEqual(made, list(new))

    def test_names_default_to_the_paths_as_the_program_writes_them(self):
        old_path, new_path = self.pairs[4]
        stdout, _, _ = run_diff_tool([old_path, new_path])
        with orvdis.load(old_path) as old, orvdis.load(new_path) as new:
            self.assertEqual(bytes(orvdis.diff(old, new)), stdout)
            self.assertEqual(bytes(orvdis.diff(old, new, old_name=old_path.encode(), new_name=new_path)), stdout)
            with open(old_path, "rb") as old_file, open(new_path, "rb") as new_file:
                unnamed = orvdis.diff(orvdis.loads(old_file.read()), orvdis.loads(new_file.read()))
            self.assertEqual((unnamed.old_name, unnamed.new_name), (b"old", b"new"))
            lines = str(unnamed).split("\n")
            self.assertEqual(lines[0], f"--- old ({len(old)} instructions)")
            self.assertEqual(lines[1], f"+++ new ({len(new)} instructions)")
            self.assertEqual(lines[2:], str(orvdis.diff(old, new)).split("\n")[2:])

    def test_an_empty_image_shows_the_other_whole(self):
        # As the program shows an image added or deleted (git's /dev/null).
        old_path = self.pairs[5][0]
        stdout, _, status = run_diff_tool([old_path, "/dev/null"])
        self.assertEqual(status, 1)
        with orvdis.load(old_path) as old, orvdis.from_fields([], [], []) as empty:
            deleted = orvdis.diff(old, empty, new_name="/dev/null")
            self.assertEqual(bytes(deleted), stdout)
            self.assertEqual(list(deleted), [orvdis.Run(orvdis.RunKind.DELETED, 0, 0, len(old))])
            inserted = orvdis.diff(empty, old)
            self.assertEqual(list(inserted), [orvdis.Run(orvdis.RunKind.INSERTED, 0, 0, len(old))])


def first_line_apart(expected, actual):
    expected_lines, actual_lines = expected.split(b"\n"), actual.split(b"\n")
    for number, (want, got) in enumerate(zip(expected_lines, actual_lines), 1):
        if want != got:
            return f"line {number}: expected {want!r}, got {got!r}"
    return f"{len(expected_lines)} lines expected, {len(actual_lines)} written"


class Runs(unittest.TestCase):
    def setUp(self):
        self.old = image_of(SAMPLE_RECORDS)
        changed = list(SAMPLE_RECORDS)
        changed[3] = (OPCODES["dup"], 0, (0, 0, 0, 0, 0))
        self.new = image_of(changed[:20] + changed[22:])
        self.addCleanup(self.old.close)
        self.addCleanup(self.new.close)

    def test_a_sequence_of_runs(self):
        diff = orvdis.diff(self.old, self.new)
        runs = list(diff)
        self.assertEqual(len(diff), len(runs))
        self.assertFalse(diff.same)
        self.assertEqual(diff[-1], runs[-1])
        self.assertEqual(diff[1:3], runs[1:3])
        self.assertEqual(diff[::-2], runs[::-2])
        self.assertEqual(list(reversed(diff)), runs[::-1])
        self.assertIn(runs[1], diff)
        self.assertEqual(diff.index(runs[2]), 2)
        with self.assertRaises(IndexError):
            diff[len(runs)]
        check_runs_cover(self, diff, len(self.old), len(self.new))
        self.assertIsInstance(runs[0].kind, orvdis.RunKind)
        # Instruction 3 changes in place; the jz 3 before it is kept.
        self.assertEqual(runs[0], orvdis.Run(orvdis.RunKind.KEPT, 0, 0, 3))
        self.assertEqual((runs[0].old_range, runs[0].new_range), (range(0, 3), range(0, 3)))
        self.assertEqual(runs[1].kind, orvdis.RunKind.DELETED)
        self.assertEqual((runs[1].old_range, runs[1].new_range), (range(3, 3 + runs[1].length), range(3, 3)))

    def test_the_same_image(self):
        with orvdis.diff(self.old, self.old) as diff:
            self.assertTrue(diff.same)
            self.assertEqual(list(diff), [orvdis.Run(orvdis.RunKind.KEPT, 0, 0, len(self.old))])
            self.assertEqual(str(diff), "")
            self.assertEqual(bytes(diff), b"")
            self.assertRegex(repr(diff), r"^<orvdis.Diff 'old' to 'new', same>$")

    def test_two_empty_images(self):
        with orvdis.from_fields([], [], []) as empty:
            diff = orvdis.diff(empty, empty)
            self.assertTrue(diff.same)
            self.assertEqual((len(diff), list(diff), diff[:]), (0, [], []))
            self.assertEqual(str(diff), "")

    def test_write_and_names(self):
        out = io.BytesIO()
        diff = orvdis.diff(self.old, self.new, old_name="a/prog.ovb", new_name=b"b/prog.ovb", context=0)
        diff.write(out)
        self.assertEqual(out.getvalue(), bytes(diff))
        self.assertTrue(out.getvalue().startswith(b"--- a/prog.ovb ("), out.getvalue()[:40])
        self.assertEqual((diff.old, diff.new), (self.old, self.new))
        self.assertEqual((diff.old_name, diff.new_name), (b"a/prog.ovb", b"b/prog.ovb"))

    def test_bad_arguments(self):
        with self.assertRaises(ValueError):
            orvdis.diff(self.old, self.new, old_name="a\0b")
        with self.assertRaises(ValueError):
            orvdis.diff(self.old, self.new, context=-1)
        with self.assertRaises(TypeError):
            orvdis.diff(self.old, self.new, context=1.5)
        with self.assertRaises(TypeError):
            orvdis.diff(self.old, bytes(self.new))
        with self.assertRaises(TypeError):
            orvdis.Diff()
        # More context than any image holds is all of it.
        self.assertEqual(
            bytes(orvdis.diff(self.old, self.new, context=2**70)),
            bytes(orvdis.diff(self.old, self.new, context=2**32 - 1)),
        )


class Life(unittest.TestCase):
    def setUp(self):
        self.old = orvdis.loads(image_bytes(SAMPLE_RECORDS))
        self.new = orvdis.loads(image_bytes(SAMPLE_RECORDS[1:]))

    def test_with_and_close(self):
        with orvdis.diff(self.old, self.new) as diff:
            self.assertFalse(diff.closed)
        self.assertTrue(diff.closed)
        self.assertEqual(repr(diff), "<orvdis.Diff 'old' to 'new', closed>")
        for name, use in (
            ("len", lambda: len(diff)),
            ("index", lambda: diff[0]),
            ("list", lambda: list(diff)),
            ("same", lambda: diff.same),
            ("str", lambda: str(diff)),
            ("with", lambda: diff.__enter__()),
        ):
            with self.subTest(use=name), self.assertRaises(ValueError):
                use()
        diff.close()
        # The images are the caller's: still open.
        self.assertEqual(len(self.old), len(SAMPLE_RECORDS))

    def test_a_closed_image_leaves_the_runs(self):
        diff = orvdis.diff(self.old, self.new)
        runs = list(diff)
        self.new.close()
        self.assertEqual(list(diff), runs)
        with self.assertRaises(ValueError):
            str(diff)
        with self.assertRaises(ValueError):
            orvdis.diff(self.old, self.new)

    def test_copies_and_pickles_are_diffs_of_their_own(self):
        diff = orvdis.diff(self.old, self.new, old_name="x.ovb", context=1, native=True)
        for name, made in (
            ("copy", copy.copy(diff)),
            ("deepcopy", copy.deepcopy(diff)),
            ("pickle", pickle.loads(pickle.dumps(diff))),
        ):
            with self.subTest(how=name):
                self.assertNotEqual(made._address, diff._address)
                self.assertEqual(list(made), list(diff))
                self.assertEqual(bytes(made), bytes(diff))
                made.close()
                self.assertFalse(diff.closed)
        # A deep copy, and a pickle, have images of their own too.
        self.assertIsNot(copy.deepcopy(diff).old, self.old)
        self.assertIs(copy.copy(diff).old, self.old)

    def test_a_close_during_the_text_waits_for_it(self):
        # As an image's: the text goes on to its end, and the diff goes after it.
        diff = orvdis.diff(self.old, self.new, context=ALL_CONTEXT)
        whole = bytes(diff)

        class Closer(io.BytesIO):
            def write(self, data):
                diff.close()
                return super().write(data)

        out = Closer()
        diff.write(out)
        self.assertEqual(out.getvalue(), whole)
        self.assertTrue(diff.closed)
        self.assertFalse(diff._free.alive)

    def test_the_collector_frees_a_dropped_diff(self):
        diff = orvdis.diff(self.old, self.new)
        freed = diff._free
        self.assertTrue(freed.alive)
        del diff
        gc.collect()
        self.assertFalse(freed.alive)

    def test_an_iteration_under_way_stops_at_close(self):
        # Every third instruction changed: more runs than one step reads.
        many = orvdis.loads(image_bytes([(OPCODES["dup"], 0, (j, 0, 0, 0, 0)) for j in range(20000)]))
        other = orvdis.loads(image_bytes([(OPCODES["dup"], 0, (j + (j % 3 == 0), 0, 0, 0, 0)) for j in range(20000)]))
        diff = orvdis.diff(many, other)
        runs = iter(diff)
        next(runs)
        diff.close()
        with self.assertRaises(ValueError):
            list(runs)


if __name__ == "__main__":
    unittest.main()
