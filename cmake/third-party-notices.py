#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt and an SPDX 2.3 component list for the shipped files.

What is inside comes from the linker's maps, not from a list kept by hand: every archive member
and object file outside our own trees that put bytes into a shipped file, and every header-only
library whose code shows up in the maps' section names. Each is matched to a component of
install/third-party-components.json; the Debian package that provided it gives the version and
the licence text. Whatever no component claims stops the build.

Usage: third-party-notices.py --catalogue FILE --version V --epoch SECONDS
                              --notices OUT --spdx OUT --own DIR... --map FILE...
"""

import argparse
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import uuid

# An input section line of a GNU ld map: [section] address size file[(member)]. Long section
# names stand on a line of their own, with the rest on the next.
INPUT_SECTION = re.compile(
    r"^\s*(?P<section>\S+)?\s+0x[0-9a-fA-F]+\s+0x(?P<size>[0-9a-fA-F]+)\s+(?P<file>[^\s(]+)(?:\((?P<member>[^)]+)\))?\s*$")
SECTION_ONLY = re.compile(r"^\s*(?P<section>\.\S+)\s*$")


class Failure(Exception):
    pass


def linked_inputs(map_path):
    """(files, sections): input files that gave the image bytes, and the names of the sections."""
    files = {}
    sections = set()
    in_memory_map = False
    pending_section = None
    with open(map_path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            if line.startswith("Linker script and memory map"):
                in_memory_map = True
                continue
            if not in_memory_map:
                continue
            match = INPUT_SECTION.match(line)
            if match:
                section = match.group("section") or pending_section
                pending_section = None
                if int(match.group("size"), 16) == 0:
                    continue
                if section:
                    sections.add(section)
                files.setdefault(match.group("file"), set()).add(match.group("member") or "")
                continue
            only = SECTION_ONLY.match(line)
            pending_section = only.group("section") if only else None
    return files, sections


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return result.stdout.strip()


def debian_package(path):
    """The installed Debian package that owns path (dpkg knows files by their real path)."""
    real = os.path.realpath(path)
    for candidate in dict.fromkeys([real, path]):
        result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":", 1)[0].strip()
    raise Failure(f"{path} is linked into a shipped file, but no Debian package owns it")


def package_version(package):
    return run("dpkg-query", "-W", "-f=${Version}", package)


def copyright_file(package):
    path = os.path.realpath(f"/usr/share/doc/{package}/copyright")
    if not os.path.isfile(path):
        raise Failure(f"the Debian package {package} has no copyright file ({path})")
    return path


def is_own(path, own_dirs):
    if not os.path.isabs(path):
        return True  # ld names our own objects and archives relative to the build tree
    real = os.path.realpath(path)
    return any(real == d or real.startswith(d + os.sep) for d in own_dirs)


def find_components(catalogue, maps, own_dirs):
    """{component name: {"entry", "packages", "files", "shipped"}} for everything the maps show."""
    found = {}

    def claim(entry, package, file_name, shipped):
        record = found.setdefault(entry["name"], {"entry": entry, "packages": set(), "files": set(), "shipped": set()})
        record["packages"].add(package)
        record["files"].add(file_name)
        record["shipped"].add(shipped)

    for shipped, map_path in maps:
        files, sections = linked_inputs(map_path)
        for path in sorted(files):
            if is_own(path, own_dirs):
                continue
            package = debian_package(path)
            name = os.path.basename(path)
            for entry in catalogue:
                if package in entry.get("packages", []) and name in entry.get("files", [name]):
                    claim(entry, package, name, shipped)
                    break
            else:
                raise Failure(f"{path} (Debian package {package}) is linked into {shipped}, but "
                              "install/third-party-components.json names no component for it")
        for entry in catalogue:
            if "symbols" in entry and any(re.search(entry["symbols"], s) for s in sections):
                claim(entry, debian_package(entry["header"]), os.path.basename(entry["header"]) + " (header-only)", shipped)
    return found


def notices_text(version, components):
    out = [f"Third-party software in Sorvane Velmora {version}", "",
           "The programs and libraries of this product contain the following third-party components,",
           "linked statically (the list comes from the linker's maps of the shipped files). Each one's",
           "licence and copyright notices follow, as its Debian package provides them.", ""]
    for number, (name, c) in enumerate(components, 1):
        out += [f"{number}. {name}",
                f"   Version: {c['version']}",
                f"   Debian package: {', '.join(sorted(c['packages']))}",
                f"   Licence: {c['entry']['license']}",
                f"   Linked from: {', '.join(sorted(c['files']))}",
                f"   Linked into: {', '.join(sorted(c['shipped']))}"]
        if "note" in c["entry"]:
            out.append(f"   {c['entry']['note']}")
        out.append("")
    for number, (name, c) in enumerate(components, 1):
        texts = sorted({copyright_file(p) for p in c["packages"]})
        texts += [f"/usr/share/common-licenses/{l}" for l in c["entry"].get("common_licenses", [])]
        for path in texts:
            with open(path, encoding="utf-8") as text:
                body = text.read().rstrip("\n")
            out += ["=" * 78, f"{number}. {name}: {path}", "=" * 78, "", body, ""]
    return "\n".join(out) + "\n"


def spdx_document(version, epoch, components, notices):
    spdx_id = lambda name: "SPDXRef-Package-" + re.sub(r"[^A-Za-z0-9.-]+", "-", name.split(" (")[0]).strip("-")
    packages = [{
        "name": "Sorvane Velmora",
        "SPDXID": "SPDXRef-Package-Sorvane-Velmora",
        "versionInfo": version,
        "supplier": "Organization: Kestrand",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "Copyright (C) Kestrand",
    }]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": "SPDXRef-Package-Sorvane-Velmora"}]
    for name, c in components:
        packages.append({
            "name": name.split(" (")[0],
            "SPDXID": spdx_id(name),
            "versionInfo": c["version"],
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": c["entry"]["license"],
            "licenseDeclared": c["entry"]["license"],
            "copyrightText": "NOASSERTION",
            "comment": f"Linked from {', '.join(sorted(c['files']))} into {', '.join(sorted(c['shipped']))}.",
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": f"pkg:deb/debian/{p}@{package_version(p)}"}
                             for p in sorted(c["packages"])],
        })
        relationships.append({"spdxElementId": "SPDXRef-Package-Sorvane-Velmora",
                              "relationshipType": "CONTAINS", "relatedSpdxElement": spdx_id(name)})
    # Every LicenseRef- in the list needs its text in the document itself.
    extracted = []
    for name, c in components:
        refs = c["entry"].get("license_refs", {})
        for ref in sorted(set(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", c["entry"]["license"]))):
            if ref not in refs:
                raise Failure(f"{name}: {ref} has no text in install/third-party-components.json")
            extracted.append({"licenseId": ref, "extractedText": refs[ref]})
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"Sorvane Velmora {version}",
        "creationInfo": {
            "created": datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": ["Organization: Kestrand", "Tool: third-party-notices.py"],
        },
        "packages": packages,
        "relationships": relationships,
    }
    if extracted:
        document["hasExtractedLicensingInfos"] = extracted
    # A name that the same content always gets, and different content never: no random part.
    digest = hashlib.sha256(json.dumps(document, sort_keys=True).encode() + notices.encode()).hexdigest()
    document["documentNamespace"] = (f"https://spdx.org/spdxdocs/sorvane-velmora-{version}-"
                                     f"{uuid.UUID(digest[:32])}")
    return document


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--notices", required=True)
    parser.add_argument("--spdx", required=True)
    parser.add_argument("--own", nargs="+", default=[])
    parser.add_argument("--map", nargs="+", required=True, help="shipped-file=map-file")
    args = parser.parse_args()
    with open(args.catalogue, encoding="utf-8") as f:
        catalogue = json.load(f)["components"]
    maps = [tuple(m.split("=", 1)) for m in args.map]
    own_dirs = [os.path.realpath(d) for d in args.own]
    try:
        found = find_components(catalogue, maps, own_dirs)
        components = []
        for entry in catalogue:  # the catalogue's order, so that the output never depends on a set's
            if entry["name"] in found:
                c = found[entry["name"]]
                c["version"] = ", ".join(sorted({package_version(p) for p in c["packages"]}))
                components.append((entry["name"], c))
        notices = notices_text(args.version, components)
        document = spdx_document(args.version, args.epoch, components, notices)
    except Failure as failure:
        print(f"third-party-notices: {failure}", file=sys.stderr)
        return 1
    write(args.notices, notices)
    write(args.spdx, json.dumps(document, indent=2) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
