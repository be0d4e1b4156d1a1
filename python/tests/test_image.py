"""The binding's own calls: indexes, instructions against the views, lines
against the listing, views that outlive their image, paths, and listings
to files that refuse them."""

import array
import errno
import gc
import io
import os
import pickle
import pathlib
import random
import subprocess
import sys
import tempfile
import unittest
import weakref

import orvdis

from .support import (
    HEADER_SIZE, OPCODES, RECORD_SIZE, SAMPLE_RECORDS, TARGET_OPCODES, described_image, first_difference, image_bytes,
    image_of, needs_ovbgen,
)


class Instructions(unittest.TestCase):
    def setUp(self):
        self.image = orvdis.loads(image_bytes(SAMPLE_RECORDS))

    def test_count_and_indexes(self):
        image = self.image
        count = len(SAMPLE_RECORDS)
        self.assertEqual(len(image), count)
        self.assertEqual(image[-1], image[count - 1])
        self.assertEqual(image[-count], image[0])
        for beyond in (count, -count - 1, 2**64):
            with self.subTest(index=beyond), self.assertRaises(IndexError):
                image[beyond]
        with self.assertRaises(TypeError):
            image["0"]
        self.assertEqual(image[1:3], [image[1], image[2]])
        self.assertEqual(list(image), [image[j] for j in range(count)])

    def test_fields_are_the_records(self):
        for j, (opcode, exponent, operands) in enumerate(SAMPLE_RECORDS):
            instruction = self.image[j]
            self.assertEqual(
                (instruction.index, instruction.opcode, instruction.exponent, instruction.operands),
                (j, opcode, exponent, operands),
            )
            self.assertEqual(instruction.mnemonic, orvdis.mnemonic(opcode))
        # demo's instruction 3 is named by the jz before it; nothing names 2.
        self.assertEqual([self.image[j].has_label for j in (2, 3)], [False, True])
        with self.assertRaises(AttributeError):
            self.image[0].opcode = 2

    def test_mnemonics(self):
        self.assertEqual(orvdis.mnemonic(1), "push")
        self.assertEqual([code for code in range(256) if orvdis.mnemonic(code) is None], [0, *range(30, 256)])
        self.assertEqual({orvdis.mnemonic(code) for code in TARGET_OPCODES}, {"jump", "jz", "jnz", "call"})
        for wrong in (256, -1):
            with self.subTest(opcode=wrong):
                with self.assertRaises(ValueError):
                    orvdis.mnemonic(wrong)
                with self.assertRaises(ValueError):
                    orvdis.names_target(wrong)

    def test_instructions_agree_with_the_views(self):
        opcodes, exponents, operands = self.image.opcodes, self.image.exponents, self.image.operands
        self.assertEqual((opcodes.format, exponents.format, operands.format), ("B", "B", "q"))
        self.assertEqual(operands.shape, (len(SAMPLE_RECORDS), 5))
        self.assertTrue(opcodes.readonly and exponents.readonly and operands.readonly)
        rows = operands.tolist()
        for instruction in self.image:
            j = instruction.index
            self.assertEqual(
                (instruction.opcode, instruction.exponent, instruction.operands),
                (opcodes[j], exponents[j], tuple(rows[j])),
                f"instruction {j}",
            )

    def test_lines_are_the_listings_lines(self):
        listing = self.image.disassembly("x.ovb").splitlines()
        lines = [line for line in listing[1:] if not line.endswith(":")]
        self.assertEqual(len(lines), len(self.image))
        for j, line in enumerate(lines):
            self.assertEqual(self.image.line(j), line, f"line {j}")
        self.assertEqual(self.image.line(-1), lines[-1])
        with self.assertRaises(IndexError):
            self.image.line(len(self.image))


def labeled_indexes(image):
    """The instructions the disassembly gives a label line ("L12:")."""
    return {int(line[1:-1]) for line in image.disassembly("w.ovb").splitlines()[1:] if line.endswith(":")}


class Lines(unittest.TestCase):
    def test_the_longest_lines_fit(self):
        # Every code with the widest operands and exponent the fields hold,
        # at the widest indexes, the last of an image at the cap.
        count, slots = orvdis.MAX_COUNT, orvdis.OPERAND_SLOTS
        opcodes, exponents = bytearray(count), bytearray(count)
        opcodes[-256:] = range(256)
        exponents[-256:] = [255] * 256
        operands = array.array("q", [0]) * (count * slots)
        operands[-256 * slots :] = array.array("q", [-(2**63)]) * (256 * slots)
        image = orvdis.from_fields(opcodes, exponents, memoryview(operands))
        lengths = [len(image.line(j)) for j in range(count - 256, count)]
        self.assertEqual(max(lengths), orvdis.LINE_MAX, f"the longest line is {max(lengths)} long")


class Walking(unittest.TestCase):
    """Iteration, slices and the label words over an image of more than two
    of the iteration's steps, with jumps to scattered targets."""

    @classmethod
    def setUpClass(cls):
        chance = random.Random(11)
        count = 2 * orvdis._walk.CHUNK + 70
        records = [
            (chance.choice(TARGET_OPCODES), 0, (chance.randrange(-3, count + 3), 0, 0, 0, 0))
            if j % 5 == 0
            else SAMPLE_RECORDS[j % len(SAMPLE_RECORDS)]
            for j in range(count)
        ]
        cls.image = orvdis.loads(image_bytes(records))
        labeled = labeled_indexes(cls.image)
        cls.expected = [
            orvdis.Instruction(j, opcode, exponent, operands, orvdis.mnemonic(opcode), j in labeled)
            for j, (opcode, exponent, operands) in enumerate(records)
        ]
        cls.labeled = labeled

    def assertInstructions(self, got, expected, what):
        for at, (have, want) in enumerate(zip(got, expected)):
            self.assertEqual(have, want, f"{what}: item {at}")
        self.assertEqual(len(got), len(expected), what)

    def test_iteration(self):
        self.assertGreater(len(self.labeled), 1000)
        self.assertInstructions(list(self.image), self.expected, "list(image)")
        self.assertInstructions(list(reversed(self.image)), self.expected[::-1], "reversed(image)")

    def test_slices(self):
        count = len(self.expected)
        for part in (
            slice(None), slice(1, 3), slice(63, 65), slice(4000, 4200), slice(-70, None), slice(5, 5),
            slice(None, None, -1), slice(4200, 4000, -1), slice(3, None, 64), slice(-1, -300, -7),
            slice(count - 2, count + 50), slice(count + 5, count + 9),
        ):
            with self.subTest(part=part):
                self.assertInstructions(self.image[part], self.expected[part], f"image[{part}]")

    def test_every_step_of_an_iteration(self):
        # Counts at and around a step's edge, both ways.
        step = orvdis._walk.CHUNK
        for count in (1, 2, step - 1, step, step + 1, 2 * step + 1):
            with self.subTest(count=count):
                records = (SAMPLE_RECORDS * (count // len(SAMPLE_RECORDS) + 1))[:count]
                image = orvdis.loads(image_bytes(records))
                forwards = list(image)
                self.assertEqual([instruction.index for instruction in forwards], list(range(count)))
                self.assertInstructions(list(reversed(image)), forwards[::-1], f"reversed, {count}")

    def test_one_at_a_time(self):
        for j in (0, 63, 64, 4095, 4096, len(self.expected) - 1, -1, -len(self.expected)):
            with self.subTest(index=j):
                self.assertEqual(self.image[j], self.expected[j])

    def test_label_words(self):
        words = self.image.labels
        count = len(self.expected)
        self.assertEqual((words.format, words.shape, words.readonly), ("Q", ((count + 63) // 64,), True))
        flags = {j for j in range(count) if words[j // 64] >> (j % 64) & 1}
        self.assertEqual(flags, self.labeled)
        self.assertEqual(words[-1] >> (count % orvdis.LABEL_WORD_BITS), 0, "bits past the count")
        self.assertEqual(orvdis.loads(image_bytes([])).labels.tolist(), [])

    def test_the_collectors_setting_is_left_as_it_was(self):
        for enabled in (True, False):
            with self.subTest(enabled=enabled):
                (gc.enable if enabled else gc.disable)()
                try:
                    self.assertInstructions(list(self.image), self.expected, "list(image)")
                    self.assertEqual(gc.isenabled(), enabled)
                finally:
                    gc.enable()

    def test_instructions_are_named_tuples(self):
        instruction = self.image[5]
        self.assertEqual(instruction._fields, ("index", "opcode", "exponent", "operands", "mnemonic", "has_label"))
        self.assertEqual(instruction.operands, self.expected[5].operands)
        self.assertIs(type(instruction.has_label), bool)


def described(records, *directives):
    """An ovbgen description of records, with directives before them."""
    lines = [f"image {len(records)}", *directives]
    lines += [f"native {opcode} {exponent} {' '.join(map(str, operands))}" for opcode, exponent, operands in records]
    return "\n".join(lines) + "\n"


class Targets(unittest.TestCase):
    """Targets and who names whom, against the operands and the
    disassembly's label lines."""

    @classmethod
    def setUpClass(cls):
        chance = random.Random(5)
        count = 3000
        codes = TARGET_OPCODES + [OPCODES["push"], 0, 40]
        cls.records = [
            (chance.choice(codes), 0, (chance.randrange(-5, count + 5), 0, 0, 0, 0)) for _ in range(count)
        ]
        cls.image = image_of(cls.records)

    def test_targets(self):
        for j, (opcode, _, operands) in enumerate(self.records):
            self.assertEqual(
                self.image.target(j), operands[0] if opcode in TARGET_OPCODES else None, f"instruction {j}"
            )
        self.assertEqual(self.image.target(-1), self.image.target(len(self.records) - 1))
        for beyond in (len(self.records), -len(self.records) - 1):
            with self.subTest(index=beyond), self.assertRaises(IndexError):
                self.image.target(beyond)

    def test_every_opcode(self):
        image = image_of([(code, 0, (1, 0, 0, 0, 0)) for code in range(256)])
        self.assertEqual([code for code in range(256) if image.target(code) is not None], TARGET_OPCODES)
        self.assertEqual([code for code in range(256) if orvdis.names_target(code)], TARGET_OPCODES)
        self.assertIs(type(orvdis.names_target(1)), bool)

    def test_sources_are_who_names_whom(self):
        count = len(self.records)
        named = {}
        for j, (opcode, _, operands) in enumerate(self.records):
            if opcode in TARGET_OPCODES and 0 <= operands[0] < count:
                named.setdefault(operands[0], []).append(j)
        labeled = labeled_indexes(self.image)
        self.assertGreater(len(labeled), 100)
        for t in range(count):
            sources = self.image.sources(t)
            self.assertEqual(sources, tuple(named.get(t, ())), f"instruction {t}")
            self.assertEqual(bool(sources), t in labeled, f"label of {t}")
        self.assertEqual(self.image.sources(-1), self.image.sources(count - 1))
        for beyond in (count, -count - 1):
            with self.subTest(index=beyond), self.assertRaises(IndexError):
                self.image.sources(beyond)

    def test_the_index_is_made_once(self):
        image = image_of(self.records)
        self.assertIsNone(image._sources)
        image.sources(0)
        made = image._sources
        image.sources(5)
        self.assertIs(image._sources, made)

    def test_an_image_that_names_nothing(self):
        for records in ([], [(OPCODES["push"], 0, (0, 0, 0, 0, 0))] * 3):
            with self.subTest(count=len(records)):
                image = image_of(records)
                self.assertEqual([image.sources(t) for t in range(len(records))], [()] * len(records))
                self.assertEqual([image.target(j) for j in range(len(records))], [None] * len(records))


class Fields(unittest.TestCase):
    @needs_ovbgen
    def test_written_as_described(self):
        # ovbgen is the tests' own encoder: the library writes the same file.
        self.assertEqual(image_bytes(SAMPLE_RECORDS), described_image(described(SAMPLE_RECORDS)))
        self.assertEqual(image_bytes([]), described_image(described([])))

    def test_kinds_of_fields(self):
        records = SAMPLE_RECORDS
        opcodes = [record[0] for record in records]
        exponents = [record[1] for record in records]
        rows = [record[2] for record in records]
        native = image_of(records).native()
        operands = image_of(records).operands
        for name, fields in (
            ("lists", (opcodes, exponents, rows)),
            ("bytes and rows of lists", (bytes(opcodes), bytearray(exponents), [list(row) for row in rows])),
            ("iterators", (iter(opcodes), (e for e in exponents), iter(rows))),
            ("memoryviews", (memoryview(bytes(opcodes)), memoryview(bytes(exponents)), operands)),
            ("flat operands", (opcodes, exponents, operands.cast("B").cast("q"))),
            ("an array", (array.array("H", opcodes), exponents, array.array("q", [v for row in rows for v in row]))),
        ):
            with self.subTest(fields=name):
                image = orvdis.from_fields(*fields)
                self.assertEqual(image.native(), native)
                self.assertIsNone(image.path)
        self.assertEqual(len(orvdis.from_fields([], b"", [])), 0)

    def test_wrong_fields(self):
        row = (0, 0, 0, 0, 0)
        for fields, error in (
            (([1, 2], [0], [row, row]), ValueError),
            (([1], [0], [row, row]), ValueError),
            (([1], [0], [(0, 0, 0, 0)]), ValueError),
            (([256], [0], [row]), ValueError),
            (([1], [-1], [row]), ValueError),
            (([1], [0], [(2**63, 0, 0, 0, 0)]), OverflowError),
            (([1], [0], memoryview(bytes(8 * 4)).cast("q")), ValueError),
            ((1, [0], [row]), TypeError),
            ((["1"], [0], [row]), TypeError),
        ):
            with self.subTest(fields=fields), self.assertRaises(error):
                orvdis.from_fields(*fields)

    def test_count_too_large(self):
        count = orvdis.MAX_COUNT + 1
        operands = memoryview(bytes(8 * orvdis.OPERAND_SLOTS * count)).cast("q")
        with self.assertRaises(orvdis.RejectedImage) as raised:
            orvdis.from_fields(bytes(count), bytes(count), operands)
        error = raised.exception
        self.assertEqual((str(error), error.kind), ("count too large", orvdis.FaultKind.COUNT_TOO_LARGE))


class ImageFiles(unittest.TestCase):
    @needs_ovbgen
    def test_written_back_clean(self):
        records = SAMPLE_RECORDS[:5]
        clean = described_image(described(records))
        for name, directives in (
            ("as written", ()),
            ("reserved bytes", ("header-reserved 1 2 3", "record-reserved 1 2 3 4 5 255")),
            ("bytes after the records", ("trailing 7 7 7",)),
        ):
            with self.subTest(image=name):
                image = orvdis.loads(described_image(described(records, *directives)))
                self.assertEqual(bytes(image), clean)
                out = io.BytesIO()
                image.write_image(out)
                self.assertEqual(out.getvalue(), clean)

    def test_loading_it_gives_the_same_image(self):
        image = image_of(SAMPLE_RECORDS)
        again = orvdis.loads(bytes(image))
        self.assertEqual(list(again), list(image))
        self.assertEqual(bytes(again), bytes(image))

    def test_writers(self):
        image = image_of(SAMPLE_RECORDS * 100)
        out = Refusing(10**9, None)
        image.write_image(out)
        self.assertEqual(out.taken, bytes(image))
        error = OSError(errno.EPIPE, "Broken pipe")
        with self.assertRaises(OSError) as raised:
            image.write_image(Refusing(100, error))
        self.assertIs(raised.exception, error)
        with open("/dev/full", "wb", buffering=0) as full, self.assertRaises(OSError) as raised:
            image.write_image(full)
        self.assertEqual(raised.exception.errno, errno.ENOSPC)


class Views(unittest.TestCase):
    def test_a_view_keeps_its_image(self):
        image = orvdis.loads(image_bytes(SAMPLE_RECORDS))
        alive = weakref.ref(image)
        view = image.operands
        del image
        gc.collect()
        self.assertIsNotNone(alive(), "the image went while a view of it was left")
        # Memory freed and taken again would show here.
        churn = [orvdis.loads(image_bytes(SAMPLE_RECORDS[::-1])) for _ in range(20)]
        self.assertEqual(view.tolist(), [list(record[2]) for record in SAMPLE_RECORDS])
        del churn, view
        gc.collect()
        self.assertIsNone(alive(), "the image outlived its last view")

    def test_views_of_a_view(self):
        image = orvdis.loads(image_bytes(SAMPLE_RECORDS))
        alive = weakref.ref(image)
        part = image.opcodes[2:4]
        del image
        gc.collect()
        self.assertEqual(part.tolist(), [record[0] for record in SAMPLE_RECORDS[2:4]])
        del part
        gc.collect()
        self.assertIsNone(alive())

    def test_an_image_at_the_cap(self):
        count = orvdis.MAX_COUNT
        slots = orvdis.OPERAND_SLOTS
        image = orvdis.from_fields(bytes(count), bytes(count), memoryview(bytes(8 * slots * count)).cast("q"))
        words = -(-count // orvdis.LABEL_WORD_BITS)
        for view, nbytes, shape in (
            (image.opcodes, count, (count,)),
            (image.exponents, count, (count,)),
            (image.operands, 8 * slots * count, (count, slots)),
            (image.labels, 8 * words, (words,)),
        ):
            with self.subTest(view=view.format):
                self.assertEqual((view.nbytes, view.shape), (nbytes, shape))
        self.assertEqual(image.operands[count - 1, 4], 0)

    def test_empty_image(self):
        image = orvdis.loads(image_bytes([]))
        self.assertEqual(len(image), 0)
        self.assertEqual(list(image), [])
        self.assertEqual((len(image.opcodes), len(image.exponents)), (0, 0))
        self.assertEqual((image.operands.shape, image.operands.nbytes), ((0, 5), 0))
        self.assertTrue(image.native().endswith("\nimage 0\n"), image.native())
        with self.assertRaises(IndexError):
            image[0]


class Loading(unittest.TestCase):
    def test_path_kinds(self):
        data = image_bytes(SAMPLE_RECORDS[:4])
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "demo.ovb")
            with open(path, "wb") as out:
                out.write(data)
            for given in (path, os.fsencode(path), pathlib.Path(path)):
                with self.subTest(path=given):
                    image = orvdis.load(given)
                    self.assertEqual(image.path, os.fspath(given))
                    self.assertEqual(image.native(), orvdis.loads(data).native())
                    self.assertTrue(image.disassembly().startswith(f"; disassembly of {path} (4 "))
            with self.assertRaises(FileNotFoundError) as raised:
                orvdis.load(pathlib.Path(folder, "missing.ovb"))
            self.assertEqual(raised.exception.errno, errno.ENOENT)
            self.assertEqual(raised.exception.filename, os.path.join(folder, "missing.ovb"))
            self.assertEqual(raised.exception.strerror, "No such file or directory")
        with self.assertRaises(ValueError):
            orvdis.load("a\0b")

    def test_bytes_like(self):
        data = image_bytes(SAMPLE_RECORDS)
        native = orvdis.loads(data).native()
        for given in (bytearray(data), memoryview(data), memoryview(bytearray(data))[0:]):
            with self.subTest(kind=type(given).__name__):
                self.assertEqual(orvdis.loads(given).native(), native)
        for wrong in ("ORV1", 16, None):
            with self.subTest(given=wrong), self.assertRaises(TypeError):
                orvdis.loads(wrong)

    @needs_ovbgen
    def test_rejected_images(self):
        good = image_bytes(SAMPLE_RECORDS[:3])
        kinds = orvdis.FaultKind
        for data, message, kind, truncated_at in (
            (b"", "invalid ORV1 bytecode", kinds.BAD_HEADER, None),
            (described_image("magic ORV2\nimage 0\n"), "invalid ORV1 bytecode", kinds.BAD_HEADER, None),
            (described_image("version 2\nimage 0\n"), "invalid ORV1 bytecode", kinds.BAD_HEADER, None),
            (described_image(f"image {orvdis.MAX_COUNT + 1}\n"), "count too large", kinds.COUNT_TOO_LARGE, None),
            (good[:HEADER_SIZE], "truncated at 0", kinds.TRUNCATED, 0),
            (good[:-1], "truncated at 2", kinds.TRUNCATED, 2),
            (image_bytes(SAMPLE_RECORDS)[: HEADER_SIZE + RECORD_SIZE * 30 + 20], "truncated at 30", kinds.TRUNCATED,
             30),
        ):
            with self.subTest(message=message), self.assertRaises(orvdis.RejectedImage) as raised:
                orvdis.loads(data)
            error = raised.exception
            self.assertEqual((str(error), error.kind, error.truncated_at), (message, kind, truncated_at))
            self.assertIsInstance(error, ValueError)
            # Raised in a worker process, it comes back whole.
            again = pickle.loads(pickle.dumps(error))
            self.assertEqual((str(again), again.kind, again.truncated_at), (message, kind, truncated_at))

    def test_unopenable_paths(self):
        with tempfile.TemporaryDirectory() as folder:
            plain = os.path.join(folder, "plain")
            with open(plain, "wb") as out:
                out.write(image_bytes([]))
            for path, kind, number in (
                (os.path.join(folder, "missing.ovb"), FileNotFoundError, errno.ENOENT),
                # A ": " in the path is the path's, not a separator.
                (os.path.join(folder, "a: b", "missing.ovb"), FileNotFoundError, errno.ENOENT),
                (os.path.join(plain, "x.ovb"), NotADirectoryError, errno.ENOTDIR),
                (os.path.join(folder, "n" * 300), OSError, errno.ENAMETOOLONG),
                (os.fsencode(folder) + b"/\xff\xfe.ovb", FileNotFoundError, errno.ENOENT),
                ("", FileNotFoundError, errno.ENOENT),
            ):
                with self.subTest(path=path), self.assertRaises(OSError) as raised:
                    orvdis.load(path)
                error = raised.exception
                self.assertIsInstance(error, kind)
                self.assertEqual((error.errno, error.strerror, error.filename), (number, os.strerror(number), path))

    def test_loads_needs_a_heading_path(self):
        image = orvdis.loads(image_bytes([]))
        with self.assertRaises(TypeError):
            image.disassembly()
        self.assertEqual(image.disassembly(b"e.ovb"), "; disassembly of e.ovb (0 instructions)\n")

    def test_repr_names_the_path(self):
        data = image_bytes(SAMPLE_RECORDS[:4])
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "demo.ovb")
            with open(path, "wb") as out:
                out.write(data)
            for given, shown in ((path, repr(path)), (os.fsencode(path), repr(os.fsencode(path)))):
                with self.subTest(path=given):
                    self.assertEqual(repr(orvdis.load(given)), f"<orvdis.Image {shown}, 4 instructions>")
        self.assertEqual(repr(orvdis.loads(data)), "<orvdis.Image from bytes, 4 instructions>")


class Finding(unittest.TestCase):
    def test_a_named_library_that_cannot_be_loaded(self):
        environment = dict(os.environ, ORVDIS_LIBRARY="/nonexistent/liborvdis.so.1")
        run = subprocess.run(
            [sys.executable, "-c", "import orvdis"], env=environment, capture_output=True, text=True, timeout=60
        )
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("ImportError: ORVDIS_LIBRARY=/nonexistent/liborvdis.so.1 cannot be loaded", run.stderr)

    def test_the_librarys_version(self):
        # The library stands in for one of another version: its version
        # calls answer as the table says.
        child = (
            "import ctypes, sys\n"
            "number = int(sys.argv[1])\n"
            "text = f'{number // 10000}.{number // 100 % 100}.{number % 100}'.encode()\n"
            "Real = ctypes.CDLL\n"
            "class Library(Real):\n"
            "    def __getattr__(self, name):\n"
            "        if name == 'orvdis_version_number':\n"
            "            return lambda: number\n"
            "        if name == 'orvdis_version_string':\n"
            "            return lambda: text\n"
            "        return Real.__getattr__(self, name)\n"
            "ctypes.CDLL = Library\n"
            "import orvdis\n"
            "print('imported')\n"
        )
        for number, outcome in (
            (10300, "imported"),
            (10303, "imported"),
            (10900, "imported"),
            (10200, "ImportError: liborvdis 1.2.0 is loaded; this package needs 1.3 or a later 1.x"),
            (10299, "ImportError: liborvdis 1.2.99 is loaded; this package needs 1.3 or a later 1.x"),
            (20300, "ImportError: liborvdis 2.3.0 is loaded; this package needs 1.3 or a later 1.x"),
            (300, "ImportError: liborvdis 0.3.0 is loaded; this package needs 1.3 or a later 1.x"),
        ):
            with self.subTest(version=number):
                run = subprocess.run(
                    [sys.executable, "-c", child, str(number)], capture_output=True, text=True, timeout=60
                )
                last = (run.stdout + run.stderr).strip().splitlines()[-1]
                self.assertEqual(last, outcome, run.stderr)

    def test_the_library_is_major_version_1(self):
        self.assertEqual(orvdis.library_version().split(".")[0], "1")


class Refusing(io.RawIOBase):
    """Takes `room` bytes, a few at a time, then raises."""

    def __init__(self, room, error):
        self.room, self.error, self.taken = room, error, b""

    def writable(self):
        return True

    def write(self, data):
        if len(self.taken) >= self.room:
            raise self.error
        part = bytes(data[:7])
        self.taken += part
        return len(part)


class Returning(io.RawIOBase):
    """Takes everything and returns None, as many file-like objects do."""

    def __init__(self):
        self.taken = b""

    def writable(self):
        return True

    def write(self, data):
        self.taken += bytes(data)


class Writing(unittest.TestCase):
    def setUp(self):
        self.image = orvdis.loads(image_bytes(SAMPLE_RECORDS * 100))

    def test_short_writes_are_completed(self):
        out = Refusing(10**9, None)
        self.image.write_native(out)
        self.assertTrue(out.taken.decode() == self.image.native(),
                        first_difference(self.image.native(), out.taken.decode()))

    def test_a_write_that_returns_none_took_everything(self):
        out = Returning()
        self.image.write_disassembly(out, "x.ovb")
        self.assertTrue(out.taken.decode() == self.image.disassembly("x.ovb"),
                        first_difference(self.image.disassembly("x.ovb"), out.taken.decode()))

    def test_the_writers_exception_comes_back(self):
        class Stop(Exception):
            pass

        for error in (Stop("full"), KeyboardInterrupt(), OSError(errno.EPIPE, "Broken pipe")):
            with self.subTest(error=repr(error)):
                out = Refusing(100, error)
                with self.assertRaises(type(error)) as raised:
                    self.image.write_disassembly(out, "x.ovb")
                self.assertIs(raised.exception, error)
                self.assertTrue(self.image.disassembly("x.ovb").encode().startswith(out.taken))

    def test_a_full_device(self):
        with open("/dev/full", "wb", buffering=0) as full, self.assertRaises(OSError) as raised:
            self.image.write_native(full)
        self.assertEqual(raised.exception.errno, errno.ENOSPC)


if __name__ == "__main__":
    unittest.main()
