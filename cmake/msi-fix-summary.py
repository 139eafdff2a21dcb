#!/usr/bin/env python3
"""Gives a finished .msi the summary that the same content always gets.

wixl stamps the summary information with the time of the build and a random package code. This
sets both creation and last-save times to SOURCE_DATE_EPOCH and the package code to one derived
from the package's version and its bytes (with the package code itself blanked): the same
package gets the same code, a package whose content differs gets another, as Windows Installer
asks of a package code.

The summary is a property set in the stream "\\x05SummaryInformation" of the compound file.
The times and the code keep their size, so the stream is rewritten in place.

Usage: msi-fix-summary.py <package.msi> <version> <seconds since 1970>
"""

import hashlib
import struct
import sys
import uuid

FREE, END_OF_CHAIN = 0xFFFFFFFF, 0xFFFFFFFE
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
SUMMARY_STREAM = "\x05SummaryInformation"
BLANK_CODE = b"{00000000-0000-0000-0000-000000000000}"


class CompoundFile:
    """Just enough of the compound file format to find one stream's bytes in the file."""

    def __init__(self, data):
        if data[:8] != bytes.fromhex("D0CF11E0A1B11AE1"):
            raise ValueError("not a compound file")
        self.data = data
        self.sector_size = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini_size = 1 << struct.unpack_from("<H", data, 0x20)[0]
        (fat_count, first_dir, _, self.cutoff, first_minifat, minifat_count,
         first_difat, difat_count) = struct.unpack_from("<IIIIIIII", data, 0x2C)
        fat_sectors = [s for s in struct.unpack_from("<109I", data, 0x4C) if s not in (FREE, END_OF_CHAIN)]
        difat = first_difat
        per_sector = self.sector_size // 4
        for _ in range(difat_count):
            entries = struct.unpack_from(f"<{per_sector}I", data, self.offset(difat))
            fat_sectors += [s for s in entries[:-1] if s not in (FREE, END_OF_CHAIN)]
            difat = entries[-1]
        self.fat = []
        for s in fat_sectors[:fat_count]:
            self.fat += struct.unpack_from(f"<{per_sector}I", data, self.offset(s))
        self.minifat = []
        for s in self.chain(first_minifat)[:minifat_count]:
            self.minifat += struct.unpack_from(f"<{per_sector}I", data, self.offset(s))
        self.entries = []
        for s in self.chain(first_dir):
            for i in range(self.sector_size // 128):
                self.entries.append(self.data[self.offset(s) + i * 128:self.offset(s) + (i + 1) * 128])
        root = self.entries[0]
        self.mini_stream = self.chain(struct.unpack_from("<I", root, 116)[0])

    def offset(self, sector):
        return (sector + 1) * self.sector_size

    def chain(self, start, table=None):
        table = self.fat if table is None else table
        sectors = []
        while start not in (FREE, END_OF_CHAIN):
            if len(sectors) > len(table):
                raise ValueError("a sector chain loops")
            sectors.append(start)
            start = table[start]
        return sectors

    def stream_offsets(self, name):
        """The file offset of every byte of the stream, in order."""
        for entry in self.entries:
            length = struct.unpack_from("<H", entry, 64)[0]
            if entry[66] == 2 and length >= 2 and entry[:length - 2].decode("utf-16-le") == name:
                start, size = struct.unpack_from("<IQ", entry, 116)
                size &= 0xFFFFFFFF if self.sector_size == 512 else size
                offsets = []
                if size < self.cutoff:
                    for m in self.chain(start, self.minifat):
                        position = m * self.mini_size
                        sector = self.mini_stream[position // self.sector_size]
                        base = self.offset(sector) + position % self.sector_size
                        offsets += range(base, base + self.mini_size)
                else:
                    for s in self.chain(start):
                        offsets += range(self.offset(s), self.offset(s) + self.sector_size)
                return offsets[:size]
        raise ValueError(f"no stream {name!r}")


def summary_properties(stream):
    """{property id: (type, offset of the value in the stream)} of the summary's one section."""
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    properties = {}
    for i in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + i * 8)
        properties[pid] = (struct.unpack_from("<I", stream, section + at)[0], section + at + 4)
    return properties


def main():
    path, version, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(path, "rb") as f:
        data = bytearray(f.read())
    offsets = CompoundFile(bytes(data)).stream_offsets(SUMMARY_STREAM)
    stream = bytearray(data[o] for o in offsets)
    properties = summary_properties(stream)

    filetime = struct.pack("<Q", (epoch + 11644473600) * 10_000_000)
    for pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM):
        kind, at = properties[pid]
        assert kind == VT_FILETIME, f"summary property {pid} is not a time"
        stream[at:at + 8] = filetime
    kind, at = properties[PID_REVNUMBER]
    assert kind == VT_LPSTR, "the package code is not a text"
    length = struct.unpack_from("<I", stream, at)[0]
    assert length == len(BLANK_CODE) + 1, "the package code is not a braced GUID"

    def put(code):
        stream[at + 4:at + 4 + len(code)] = code
        for o, byte in zip(offsets, stream):
            data[o] = byte

    put(BLANK_CODE)
    digest = hashlib.sha256(version.encode() + b"\0" + bytes(data)).digest()
    code = uuid.UUID(bytes=digest[:16], version=5)  # a name-based code: set version and variant bits
    put(f"{{{str(code).upper()}}}".encode())
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
