#!/usr/bin/env python3
"""The notices name every third-party component that the linker's maps show in a shipped file,
and the component list gives each the version of the Debian package that provided it; a library
the notices do not know stops their generation.

Usage: check_notices.py <windows build tree> <source folder>
"""

import glob
import json
import os
import re
import subprocess
import sys

# Archive members in the map's first section, objects the linker loaded by path.
ARCHIVE_MEMBER = re.compile(r"^(/\S+?\.a)\(", re.MULTILINE)
LOADED_OBJECT = re.compile(r"^LOAD (/\S+\.o)$", re.MULTILINE)
HEADER_ONLY = {"nlohmann-json": "8nlohmann", "fmt": "3fmt2v"}


def main():
    tree, source = sys.argv[1], sys.argv[2]
    maps = sorted(glob.glob(os.path.join(tree, "link-maps", "*.map")))
    with open(os.path.join(tree, "shipped", "THIRD-PARTY-NOTICES.txt"), encoding="utf-8") as f:
        notices = f.read()
    linked_from = " ".join(re.findall(r"^   Linked from: (.*)$", notices, re.MULTILINE)).replace(",", " ").split()
    summary = notices.split("=" * 78, 1)[0]  # the licence texts follow the list
    headings = re.findall(r"^\d+\. (.*)$", summary, re.MULTILINE)
    failures = []
    if len(maps) != 6:
        failures.append(f"expected the link maps of the six shipped files, found {maps}")
    for path in maps:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        members, memory_map = text.split("Linker script and memory map", 1)
        files = set(ARCHIVE_MEMBER.findall(members)) | set(LOADED_OBJECT.findall(memory_map))
        if not any(f.endswith("libstdc++.a") for f in files):
            failures.append(f"{path} shows no C++ runtime: the map was not read as expected")
        for linked in sorted(files):
            if os.path.basename(linked) not in linked_from:
                failures.append(f"{os.path.basename(path)} links {linked}, which the notices do not name")
        for component, marker in HEADER_ONLY.items():
            if marker in text and not any(h.startswith(component) for h in headings):
                failures.append(f"{os.path.basename(path)} holds code of {component}, which the notices do not name")
    for component in ("GCC runtime", "winpthreads", "MinGW-w64 runtime", "nlohmann-json", "fmt"):
        if not any(h.startswith(component) for h in headings):
            failures.append(f"the notices name no {component}")
    if "GCC RUNTIME LIBRARY EXCEPTION" not in notices:
        failures.append("the notices lack the GCC Runtime Library Exception")

    spdx_files = glob.glob(os.path.join(tree, "shipped", "*.spdx.json"))
    with open(spdx_files[0], encoding="utf-8") as f:
        spdx = json.load(f)
    if spdx.get("spdxVersion") != "SPDX-2.3":
        failures.append("the component list is not SPDX 2.3")
    for package in spdx["packages"][1:]:
        for ref in package.get("externalRefs", []):
            deb, version = re.match(r"pkg:deb/debian/([^@]+)@(.+)$", ref["referenceLocator"]).groups()
            installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", deb], capture_output=True,
                                       text=True).stdout
            if version != installed or installed not in package["versionInfo"]:
                failures.append(f"{package['name']}: version {package['versionInfo']}, {deb} is {installed}")
        if not package.get("licenseDeclared") or package["licenseDeclared"] == "NOASSERTION":
            failures.append(f"{package['name']} has no licence")

    # A library no component claims: a map of one archive member from an installed Debian
    # package that the catalogue does not list. Generating notices from it must fail, naming it.
    fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "unknown-library.map")
    result = subprocess.run(
        [sys.executable, os.path.join(source, "cmake", "third-party-notices.py"),
         "--catalogue", os.path.join(source, "install", "third-party-components.json"),
         "--version", "0.0.0", "--epoch", "0", "--notices", os.devnull, "--spdx", os.devnull,
         "--map", f"Example.dll={fixture}"], capture_output=True, text=True)
    if result.returncode == 0 or "zlib1.dll" not in result.stderr:
        failures.append(f"an unknown library did not stop the notices: {result.returncode} {result.stderr!r}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(maps)} link maps, {len(headings)} components in the notices: {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
