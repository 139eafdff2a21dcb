#!/usr/bin/env python3
"""Fails on what would keep two builds of one commit from being byte-identical: a link time in a
shipped file's PE headers (file header, export, resource and debug directories) or the source
or build folder's path in a shipped file or its debug info.

The full comparison of two builds is `scripts/release --check-reproducible`; it takes a second
build, which is too slow for every test run. This catches the usual causes at once.

Usage: check_build_traces.py <windows build tree> <source folder>
"""

import os
import re
import struct
import sys

SHIPPED = re.compile(r"\.(exe|dll)(\.debug)?$")


def pe_times(data):
    """{where: time stamp} of the PE file's headers and directories that carry one."""
    times = {}
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    coff = pe + 4
    times["file header"] = struct.unpack_from("<I", data, coff + 4)[0]
    sections_count = struct.unpack_from("<H", data, coff + 2)[0]
    optional_size = struct.unpack_from("<H", data, coff + 16)[0]
    optional = coff + 20
    directories = optional + 112  # PE32+
    sections = []
    for i in range(sections_count):
        at = optional + optional_size + i * 40
        size, address, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
        sections.append((address, max(size, raw_size), raw))

    def file_offset(rva):
        for address, size, raw in sections:
            if address <= rva < address + size:
                return raw + rva - address
        return None

    for index, name in ((0, "export directory"), (2, "resource directory")):
        rva, size = struct.unpack_from("<II", data, directories + index * 8)
        if rva and size and file_offset(rva) is not None:
            times[name] = struct.unpack_from("<I", data, file_offset(rva) + 4)[0]
    rva, size = struct.unpack_from("<II", data, directories + 6 * 8)
    if rva and size and file_offset(rva) is not None:
        for i in range(size // 28):
            times[f"debug directory entry {i}"] = struct.unpack_from("<I", data, file_offset(rva) + i * 28 + 4)[0]
    return times


def main():
    tree, source = sys.argv[1], sys.argv[2]
    paths = {os.path.realpath(p) for p in (tree, source)} | {tree.rstrip("/"), source.rstrip("/")}
    needles = []
    for p in sorted(paths):
        needles += [p.encode(), p.encode("utf-16-le")]
    names = []
    for folder in ("shipped",):
        names += [os.path.join(tree, folder, n) for n in sorted(os.listdir(os.path.join(tree, folder)))
                  if SHIPPED.search(n)]
    # The files as linked, too: the tests run them, and they are what is stripped.
    names += [os.path.join(tree, "bin", os.path.basename(n)) for n in names if not n.endswith(".debug")]
    if len(names) < 18:
        print(f"expected the six shipped files, their debug info and their originals; found {names}")
        return 1
    failures = 0
    for name in names:
        with open(name, "rb") as f:
            data = f.read()
        # The debug files are PE files too, and each stripped file carries its debug file's
        # checksum; their directories' contents stay behind in the stripped file.
        times = pe_times(data)
        if name.endswith(".debug"):
            times = {"file header": times["file header"]}
        for where, stamp in times.items():
            if stamp != 0:
                print(f"FAIL: {name}: the {where} holds a time ({stamp}); link with --no-insert-timestamp")
                failures += 1
        for needle in needles:
            at = data.find(needle)
            if at >= 0:
                context = data[max(0, at - 20):at + len(needle) + 40]
                print(f"FAIL: {name} holds a build path at {at}: {context!r}")
                failures += 1
    print(f"checked {len(names)} files: {failures} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
