#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the CheckSum field of a PE image's optional header, after linking.

    pe_checksum.py FILE            the image's own checksum (the published
                                   algorithm: 16-bit words summed with the
                                   carry folded back, the field itself read
                                   as zero, plus the file's length)
    pe_checksum.py FILE VALUE      VALUE (decimal or 0x hexadecimal), for
                                   stand-ins that pose as one build of a
                                   library known by its checksum

Whatever the linker wrote there is replaced.
"""
import struct
import sys

LFANEW_OFFSET = 0x3C
# From the "PE\0\0" signature: the optional header follows the 20-byte file
# header, and its CheckSum lies 64 bytes in (the same for PE32 and PE32+).
SIZE_OF_OPTIONAL_HEADER_OFFSET = 4 + 16
CHECKSUM_OFFSET = 4 + 20 + 64
MIN_OPTIONAL_HEADER_SIZE = 64


def checksum_field_offset(image):
    if len(image) < LFANEW_OFFSET + 4 or image[:2] != b"MZ":
        raise ValueError("not a PE image: no MZ header")
    (lfanew,) = struct.unpack_from("<I", image, LFANEW_OFFSET)
    if lfanew == 0 or lfanew + CHECKSUM_OFFSET + 4 > len(image):
        raise ValueError("PE header is missing or lies outside the file (e_lfanew %d)" % lfanew)
    if image[lfanew:lfanew + 4] != b"PE\0\0":
        raise ValueError("no PE signature at offset %d" % lfanew)
    (optional_size,) = struct.unpack_from("<H", image, lfanew + SIZE_OF_OPTIONAL_HEADER_OFFSET)
    if optional_size <= MIN_OPTIONAL_HEADER_SIZE:
        raise ValueError("optional header of %d bytes holds no CheckSum" % optional_size)
    return lfanew + CHECKSUM_OFFSET


def image_checksum(image, field):
    padded = image + (b"\0" if len(image) % 2 else b"")
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
    # The field itself counts as zero.
    total -= struct.unpack_from("<H", image, field)[0] + struct.unpack_from("<H", image, field + 2)[0]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    path = argv[1]
    with open(path, "rb") as f:
        image = bytearray(f.read())
    try:
        field = checksum_field_offset(image)
    except ValueError as e:
        sys.stderr.write("%s: %s\n" % (path, e))
        return 1
    value = int(argv[2], 0) if len(argv) == 3 else image_checksum(bytes(image), field)
    if not 0 <= value <= 0xFFFFFFFF:
        sys.stderr.write("%s: checksum %s does not fit 32 bits\n" % (path, argv[2]))
        return 2
    struct.pack_into("<I", image, field, value)
    with open(path, "r+b") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
