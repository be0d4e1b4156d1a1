"""numpy reads the views in place: no copy, the library's own memory,
the image kept alive by the array."""

import gc
import sys
import unittest
import weakref

import orvdis
from orvdis._library import lib

from .support import SAMPLE_RECORDS, image_bytes

try:
    import numpy
except ImportError:
    numpy = None


@unittest.skipUnless(numpy is not None, f"numpy is not installed for this interpreter ({sys.executable})")
class Numpy(unittest.TestCase):
    def test_arrays_are_the_librarys_memory(self):
        image = orvdis.loads(image_bytes(SAMPLE_RECORDS))
        handle = image._address
        for array, address, dtype, shape in (
            (numpy.asarray(image.opcodes), lib.orvdis_opcode_array(handle), numpy.uint8, (len(image),)),
            (numpy.asarray(image.exponents), lib.orvdis_exponent_array(handle), numpy.uint8, (len(image),)),
            (numpy.asarray(image.operands), lib.orvdis_operand_array(handle), numpy.int64, (len(image), 5)),
        ):
            with self.subTest(dtype=dtype, shape=shape):
                self.assertEqual(array.__array_interface__["data"][0], address)
                self.assertEqual((array.dtype, array.shape), (numpy.dtype(dtype), shape))
                self.assertFalse(array.flags.writeable)

    def test_values(self):
        image = orvdis.loads(image_bytes(SAMPLE_RECORDS))
        operands = numpy.asarray(image.operands)
        expected = numpy.array([record[2] for record in SAMPLE_RECORDS], dtype=numpy.int64)
        self.assertTrue(numpy.array_equal(operands, expected))
        self.assertEqual(numpy.asarray(image.opcodes).tolist(), [record[0] for record in SAMPLE_RECORDS])
        self.assertEqual(operands[4, 0], -(2**63))

    def test_an_array_keeps_its_image(self):
        image = orvdis.loads(image_bytes(SAMPLE_RECORDS))
        alive = weakref.ref(image)
        operands = numpy.asarray(image.operands)
        del image
        gc.collect()
        self.assertIsNotNone(alive())
        self.assertEqual(int(operands[0, 0]), SAMPLE_RECORDS[0][2][0])
        del operands
        gc.collect()
        self.assertIsNone(alive())

    def test_empty_image(self):
        image = orvdis.loads(image_bytes([]))
        self.assertEqual(numpy.asarray(image.operands).shape, (0, 5))
        self.assertEqual(numpy.asarray(image.operands).sum(axis=0).tolist(), [0] * 5)
        self.assertEqual(numpy.asarray(image.opcodes).shape, (0,))


if __name__ == "__main__":
    unittest.main()
