"""An image's life: close() and with, copies and pickles that are images
of their own (in this process and in another), and memory given back by
close, by the collector and by a failed load."""

import concurrent.futures
import copy
import ctypes
import gc
import io
import multiprocessing
import os
import pickle
import resource
import tempfile
import unittest

import orvdis

from .support import SAMPLE_RECORDS, image_bytes


def resident():
    """This process's resident memory in bytes."""
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


def big_image(count=100_000):
    """count instructions, some 4 MB in the library."""
    records = SAMPLE_RECORDS * (count // len(SAMPLE_RECORDS)) + SAMPLE_RECORDS[: count % len(SAMPLE_RECORDS)]
    return image_bytes(records)


def outcome(image):
    """What a user reads of an image: its instructions and both listings."""
    return list(image), image.native(), image.disassembly("o.ovb"), image.path


# Run in a worker process: they take and give images by pickle.
def listings_of(image):
    return image.native(), image.disassembly("o.ovb")


def image_of(data):
    return orvdis.loads(data)


class Closing(unittest.TestCase):
    def test_with_frees_and_later_uses_raise(self):
        with orvdis.loads(image_bytes(SAMPLE_RECORDS)) as image:
            self.assertFalse(image.closed)
            self.assertEqual(len(image), len(SAMPLE_RECORDS))
        self.assertTrue(image.closed)
        self.assertEqual(repr(image), "<orvdis.Image from bytes, closed>")
        for name, use in (
            ("len", lambda: len(image)),
            ("index", lambda: image[0]),
            ("slice", lambda: image[0:2]),
            ("list", lambda: list(image)),
            ("reversed", lambda: list(reversed(image))),
            ("in", lambda: image[0] in image),
            ("line", lambda: image.line(0)),
            ("target", lambda: image.target(0)),
            ("sources", lambda: image.sources(0)),
            ("bytes", lambda: bytes(image)),
            ("write_image", lambda: image.write_image(io.BytesIO())),
            ("native", image.native),
            ("disassembly", lambda: image.disassembly("x.ovb")),
            ("opcodes", lambda: image.opcodes),
            ("exponents", lambda: image.exponents),
            ("operands", lambda: image.operands),
            ("labels", lambda: image.labels),
            ("pickle", lambda: pickle.dumps(image)),
            ("copy", lambda: copy.copy(image)),
            ("deepcopy", lambda: copy.deepcopy(image)),
            ("with", lambda: image.__enter__()),
        ):
            with self.subTest(use=name), self.assertRaises(ValueError):
                use()
        image.close()  # a second close does nothing
        self.assertTrue(image.closed)

    def test_an_iterator_stops_at_close(self):
        for name, start, first in (("iter", iter, 0), ("reversed", reversed, len(SAMPLE_RECORDS) - 1)):
            with self.subTest(way=name):
                image = orvdis.loads(image_bytes(SAMPLE_RECORDS))
                walk = start(image)
                self.assertEqual(next(walk).index, first)
                image.close()
                with self.assertRaises(ValueError):
                    next(walk)

    def test_no_close_while_a_view_is_held(self):
        image = orvdis.loads(image_bytes(SAMPLE_RECORDS))
        native = image.native()
        for take in (
            lambda: image.operands,
            lambda: image.opcodes[2:4],
            lambda: memoryview(image.exponents),
            lambda: image.labels,
            lambda: image.operands.cast("B"),
        ):
            view = take()
            values = view.tolist()
            with self.assertRaises(BufferError):
                image.close()
            # Nothing was freed: the view and the image read as before.
            self.assertFalse(image.closed)
            self.assertEqual(view.tolist(), values)
            self.assertEqual(image.native(), native)
            del view
        image.close()
        self.assertTrue(image.closed)

    def test_a_released_view_lets_close(self):
        image = orvdis.loads(image_bytes(SAMPLE_RECORDS))
        view = image.operands
        with self.assertRaises(BufferError):
            image.close()
        view.release()
        image.close()
        self.assertTrue(image.closed)

    def test_an_empty_images_views_hold_nothing(self):
        image = orvdis.loads(image_bytes([]))
        views = [image.opcodes, image.operands, image.labels]
        image.close()
        self.assertEqual([len(view) for view in views], [0, 0, 0])

    def test_the_index_goes_with_its_image(self):
        for name, end in (("close", lambda image: image.close()), ("with", None), ("collector", None)):
            with self.subTest(end=name):
                image = orvdis.loads(image_bytes(SAMPLE_RECORDS))
                self.assertEqual(image.sources(3), (1,))
                free_index = image._free_sources
                self.assertTrue(free_index.alive)
                if name == "close":
                    image.close()
                elif name == "with":
                    with image:
                        pass
                else:
                    del image
                    gc.collect()
                self.assertFalse(free_index.alive, f"the index outlived its image ({name})")

    def test_close_gives_the_memory_back(self):
        data = big_image()
        orvdis.loads(data).close()
        for name, use in (
            ("nothing", lambda image: None),
            ("index", lambda image: image[5]),
            ("slice", lambda image: image[5:9]),
            ("backwards slice", lambda image: image[9:5:-1]),
            ("slice with a step", lambda image: image[::1000]),
            ("list", list),
            ("reversed", lambda image: list(reversed(image))),
            ("line", lambda image: image.line(3)),
            ("sources", lambda image: image.sources(3)),
            ("native", lambda image: image.native()),
            ("copy", copy.copy),
            ("view released", lambda image: image.operands.release()),
        ):
            with self.subTest(use=name):
                image = orvdis.loads(data)
                use(image)
                # Some 4 MB of arrays go back at once, whatever was read.
                before = resident()
                image.close()
                self.assertGreater(before - resident(), 3_000_000, "close kept the image's memory")

    def test_the_collector_gives_the_memory_back(self):
        data = big_image()
        orvdis.loads(data)
        gc.collect()
        before = resident()
        for _ in range(20):
            image = orvdis.loads(data)
            image.native()
            del image
        gc.collect()
        self.assertLess(resident() - before, 10_000_000, "20 images of 4 MB, dropped, kept their memory")

    def test_failed_loads_give_the_memory_back(self):
        with tempfile.TemporaryDirectory() as folder:
            # Each failure's text holds the path.
            missing = os.path.join(folder, "m" * 200, "m" * 200, "m" * 200, "missing.ovb")
            cut = image_bytes(SAMPLE_RECORDS)[:-1]

            def fail(times):
                for _ in range(times):
                    with self.assertRaises(FileNotFoundError):
                        orvdis.load(missing)
                    with self.assertRaises(orvdis.RejectedImage):
                        orvdis.loads(cut)

            fail(1000)
            before = resident()
            fail(20_000)
            self.assertLess(resident() - before, 4_000_000, "failed loads kept their memory")


class Copies(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.path = os.path.join(folder.name, "copied.ovb")
        with open(self.path, "wb") as out:
            out.write(image_bytes(SAMPLE_RECORDS))

    def test_copies_are_images_of_their_own(self):
        ways = [(f"pickle protocol {p}", lambda image, p=p: pickle.loads(pickle.dumps(image, p)))
                for p in range(pickle.HIGHEST_PROTOCOL + 1)]
        ways += [
            ("copy", copy.copy), ("deepcopy", copy.deepcopy), ("deepcopy in a list", lambda i: copy.deepcopy([i])[0])
        ]
        for name, make in ways:
            with self.subTest(way=name):
                original = orvdis.load(self.path)
                expected = outcome(original)
                made = make(original)
                self.assertIsInstance(made, orvdis.Image)
                self.assertIsNot(made, original)
                self.assertEqual(repr(made), repr(original))
                # The original gone, its memory taken by other images.
                del original
                gc.collect()
                others = [orvdis.loads(image_bytes(SAMPLE_RECORDS[::-1])) for _ in range(100)]
                self.assertEqual(outcome(made), expected)
                del others

    def test_no_copy_shares_a_handle(self):
        original = orvdis.load(self.path)
        self.assertEqual(original.sources(3), (1,))
        ways = (("copy", copy.copy), ("deepcopy", copy.deepcopy), ("pickle", lambda i: pickle.loads(pickle.dumps(i))))
        for name, make in ways:
            with self.subTest(way=name):
                made = make(original)
                self.assertNotEqual(made._address, original._address)
                self.assertIsNone(made._sources, "a copy came with an index")
                self.assertEqual(made.sources(3), (1,))
                self.assertNotEqual(ctypes.addressof(made._sources[1].obj), ctypes.addressof(original._sources[1].obj))
                made.close()
                self.assertEqual(original.sources(3), (1,))

    def test_closing_one_leaves_the_other(self):
        original = orvdis.load(self.path)
        made = pickle.loads(pickle.dumps(original))
        expected = outcome(original)
        original.close()
        self.assertEqual(outcome(made), expected)
        again = copy.copy(made)
        made.close()
        self.assertEqual(outcome(again), expected)

    def test_every_kind_of_image(self):
        for name, data in (
            ("empty", image_bytes([])),
            ("from bytes", image_bytes(SAMPLE_RECORDS)),
            ("large", big_image(30_000)),
            ("junk after an empty one", image_bytes([]) + b"junk"),
        ):
            with self.subTest(image=name):
                original = orvdis.loads(data)
                made = pickle.loads(pickle.dumps(original))
                self.assertIsNone(made.path)
                self.assertEqual(list(made), list(original))
                self.assertEqual(made.native(), original.native())

    def test_views_are_not_pickled(self):
        image = orvdis.loads(image_bytes(SAMPLE_RECORDS))
        for view in (image.operands, image.opcodes, image.labels):
            with self.assertRaises(TypeError):
                pickle.dumps(view)

    def test_through_a_process_pool(self):
        image = orvdis.load(self.path)
        expected = listings_of(image)
        with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
            given = pool.submit(listings_of, image)
            del image
            gc.collect()
            self.assertEqual(given.result(timeout=120), expected)
            back = pool.submit(image_of, image_bytes(SAMPLE_RECORDS)).result(timeout=120)
        self.assertEqual(back.native(), expected[0])
        self.assertEqual(back.disassembly("o.ovb"), expected[1])


if __name__ == "__main__":
    unittest.main()
