#!/usr/bin/env python3
"""Pads a .exe or .dll to a multiple of 8 bytes and writes its PE checksum.

Signing pads the file so that the signature starts 8-byte aligned, and writes the real checksum
where ld leaves 0 in programs; removing the signature keeps both. An unsigned file that has both
already is then byte for byte what removing the signature from its signed copy gives back.
The padding lies after everything the headers point to, where the loader never looks.

Usage: pe-checksum.py <file>
"""

import struct
import sys


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    data += b"\0" * (-len(data) % 8)
    field = struct.unpack_from("<I", data, 0x3C)[0] + 4 + 20 + 64  # PE signature, file header
    struct.pack_into("<I", data, field, 0)
    padded = data + b"\0" * (len(data) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    struct.pack_into("<I", data, field, ((total + (total >> 16)) & 0xFFFF) + len(data))
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
