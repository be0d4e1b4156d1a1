"""Threads: two loading and listing at once, each getting exactly its own
bytes; two listing one image at once; a close from one thread while
another lists."""

import threading
import unittest

import orvdis

from .support import SAMPLE_RECORDS, first_difference, image_bytes

ROUNDS = 15


class Chunks:
    """A binary file object that hands the thread over on every block."""

    def __init__(self, on_write=None):
        self.blocks = []
        self.on_write = on_write

    def write(self, data):
        self.blocks.append(bytes(data))
        if self.on_write:
            self.on_write()
        return len(data)

    def text(self):
        return b"".join(self.blocks).decode()


def read_whole(image):
    out = Chunks()
    image.write_disassembly(out, "t.ovb")
    image.write_native(out)
    return out.text(), list(image), image.opcodes.tobytes()


def in_threads(work, count=2):
    """Runs work(k) in count threads started together; their results, and
    the first exception raised in any."""
    start = threading.Barrier(count)
    results = [None] * count
    errors = []

    def run(k):
        try:
            start.wait()
            results[k] = work(k)
        except BaseException as error:  # noqa: BLE001 - handed to the test
            errors.append(error)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(300)
    if errors:
        raise errors[0]
    return results


class Threads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Two images unlike each other, each listed in many blocks.
        cls.data = [image_bytes(SAMPLE_RECORDS * 300), image_bytes(SAMPLE_RECORDS[::-1] * 250)]
        cls.expected = [read_whole(orvdis.loads(data)) for data in cls.data]

    def check(self, got, expected, what):
        self.assertTrue(got[0] == expected[0], f"{what}: {first_difference(expected[0], got[0])}")
        self.assertTrue(got[1:] == expected[1:], f"{what}: instructions or views differ")

    def test_two_threads_load_and_list(self):
        def work(k):
            return [read_whole(orvdis.loads(self.data[k])) for _ in range(ROUNDS)]

        for k, rounds in enumerate(in_threads(work)):
            for number, got in enumerate(rounds):
                self.check(got, self.expected[k], f"thread {k}, round {number}")

    def test_two_threads_list_one_image(self):
        image = orvdis.loads(self.data[0])
        for k, rounds in enumerate(in_threads(lambda k: [read_whole(image) for _ in range(ROUNDS)])):
            for number, got in enumerate(rounds):
                self.check(got, self.expected[0], f"thread {k}, round {number}")

    def test_copies_made_in_threads(self):
        image = orvdis.loads(self.data[1])
        copies = in_threads(lambda k: [image.__copy__() for _ in range(ROUNDS)])
        image.close()
        for k, made in enumerate(copies):
            self.check(read_whole(made[-1]), self.expected[1], f"copy of thread {k}")

    def test_two_threads_ask_for_sources_at_once(self):
        # One index is made, whichever thread asks first.
        image = orvdis.loads(self.data[0])
        reference = orvdis.loads(self.data[0])
        expected = [reference.sources(t) for t in range(len(reference))]
        got = in_threads(lambda k: ([image.sources(t) for t in range(len(image))], image._sources))
        for k, (sources, index) in enumerate(got):
            self.assertTrue(sources == expected, f"thread {k}: the sources differ")
            self.assertIs(index, got[0][1], f"thread {k} made an index of its own")

    def test_close_while_another_thread_lists(self):
        image = orvdis.loads(self.data[0])
        listing_started = threading.Event()
        closed = threading.Event()

        def pause():
            if not listing_started.is_set():
                listing_started.set()
                closed.wait(60)

        out = Chunks(pause)
        lister = threading.Thread(target=image.write_disassembly, args=(out, "t.ovb"))
        lister.start()
        self.assertTrue(listing_started.wait(60))
        # The listing is inside the library: close marks the image, and
        # the image is freed when the listing is done.
        image.close()
        self.assertTrue(image.closed)
        with self.assertRaises(ValueError):
            image.native()
        closed.set()
        lister.join(60)
        listing = orvdis.loads(self.data[0]).disassembly("t.ovb")
        self.assertTrue(out.text() == listing, first_difference(listing, out.text()))
        self.assertFalse(image._free.alive, "the image outlived the listing that held it")


if __name__ == "__main__":
    unittest.main()
