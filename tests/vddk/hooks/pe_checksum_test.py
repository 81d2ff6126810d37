#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The post-link checksum step against PE headers written down from the layout."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "cmake", "pe_checksum.py")
FIELD = 0x40 + 88


def headers(optional_size=0xF0):
    """"MZ", e_lfanew 0x40, "PE\\0\\0", SizeOfOptionalHeader at +20; 0x100 bytes, the field holding junk."""
    image = bytearray(0x100)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    image[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<H", image, 0x40 + 20, optional_size)
    struct.pack_into("<I", image, FIELD, 0xFFFFFFFF)
    return image


class PeChecksum(unittest.TestCase):
    def run_on(self, image, *args):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "image.dll")
            with open(path, "wb") as f:
                f.write(image)
            status = subprocess.run([sys.executable, SCRIPT, path, *args], capture_output=True).returncode
            with open(path, "rb") as f:
                return status, f.read()

    def test_a_given_value_changes_only_the_field(self):
        image = headers()
        status, written = self.run_on(image, "0x269B78")
        self.assertEqual(status, 0)
        expected = bytearray(image)
        struct.pack_into("<I", expected, FIELD, 0x269B78)
        self.assertEqual(written, bytes(expected))

    def test_the_image_checksum_folds_the_carries_and_adds_the_length(self):
        # Words: 0x5A4D + 0x0040 + 0x4550 + 0x00F0 = 0xA0CD; the field counts as zero.
        status, written = self.run_on(headers())
        self.assertEqual(status, 0)
        self.assertEqual(struct.unpack_from("<I", written, FIELD)[0], 0xA0CD + 0x100)
        # Two more words of 0xFFFF: 0x2A0CB, folded 0xA0CD again.
        image = headers()
        image[0x60:0x64] = b"\xff\xff\xff\xff"
        status, written = self.run_on(image)
        self.assertEqual(struct.unpack_from("<I", written, FIELD)[0], 0xA0CD + 0x100)

    def test_files_without_the_field_are_refused_and_left_alone(self):
        not_pe = b"\x7fELF" + bytes(0xFC)
        short_header = headers(optional_size=64)
        no_signature = bytearray(headers())
        no_signature[0x40:0x44] = b"XX\0\0"
        for image in (not_pe, bytes(short_header), bytes(no_signature), b"MZ"):
            status, written = self.run_on(image)
            self.assertEqual(status, 1)
            self.assertEqual(written, image)


if __name__ == "__main__":
    unittest.main()
