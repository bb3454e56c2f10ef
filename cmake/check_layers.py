#!/usr/bin/env python3
"""Checks that the sources below ROOT include along the layer order of the build.

A file in folder A may include "B/..." when B is A, when B sits on a lower level, or when B shares
A's level and the header is one of the shared headers. Files of host folders include the faces
only. Includes of folders that are no layer (system headers, generated files) are not checked.
The faces reach no internal header (named ...Private.h or kept in a detail/ folder), and every
header that carries VX_EXPORT is reached from a face. Prints one line per fault and exits with 1
when there is any.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")


def sources(root, folder):
    base = os.path.join(root, folder)
    for parent, dirs, files in os.walk(base):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(parent, name)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


EXPORT = re.compile(r"\bVX_EXPORT\b")


def is_internal(header):
    return header.endswith("Private.h") or "/detail/" in header


def face_faults(root, level_of, faces):
    """Internal headers the faces reach, and exported headers they do not."""
    faults = []
    reached = {}
    pending = [(face, face) for face in faces]
    while pending:
        header, via = pending.pop()
        if header in reached or not os.path.isfile(os.path.join(root, header)):
            continue
        reached[header] = via
        for _, included in includes(os.path.join(root, header)):
            if included.split("/", 1)[0] in level_of:
                pending.append((included, header))
    for header in sorted(reached):
        if is_internal(header):
            faults.append(f"{header}: internal, but a face reaches it through {reached[header]}")
    for folder in sorted(level_of):
        for rel, path in sources(root, folder):
            if not rel.endswith(".h") or rel in reached:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if EXPORT.search(line) and not line.lstrip().startswith("#"):
                        faults.append(f"{rel}:{number}: VX_EXPORT on a header no face reaches")
                        break
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--levels", nargs="+", required=True,
                        help="one argument per level, lowest first; folders of a level separated by spaces")
    parser.add_argument("--shared", nargs="*", default=[])
    parser.add_argument("--faces", nargs="*", default=[])
    parser.add_argument("--hosts", nargs="*", default=[])
    args = parser.parse_args()

    level_of = {}
    for index, level in enumerate(args.levels):
        for folder in level.split():
            level_of[folder] = index
    shared = set(args.shared)
    faces = set(args.faces)

    faults = []
    checked = 0
    for folder in sorted(level_of, key=lambda f: (level_of[f], f)):
        for rel, path in sources(args.root, folder):
            checked += 1
            for number, header in includes(path):
                target = header.split("/", 1)[0]
                if target not in level_of or target == folder:
                    continue
                if level_of[target] < level_of[folder]:
                    continue
                if level_of[target] == level_of[folder]:
                    if header in shared:
                        continue
                    faults.append(f"{rel}:{number}: {folder}/ includes {header}, which {target}/ does not share")
                else:
                    faults.append(f"{rel}:{number}: {folder}/ includes {header}, which sits above it")
    for folder in args.hosts:
        for rel, path in sources(args.root, folder):
            checked += 1
            for number, header in includes(path):
                if header.split("/", 1)[0] in level_of and header not in faces:
                    faults.append(f"{rel}:{number}: the host includes {header}, which is no face")

    faults += face_faults(args.root, level_of, args.faces)

    for fault in faults:
        print(fault)
    if faults:
        print("Includes go downward in VX_LAYERS (cmake/Vexilo.cmake); render/ and image/ share the headers of "
              "VX_LAYER_SHARED_HEADERS; a header with VX_EXPORT is included from its folder's face (VX_FACES), "
              "an internal one is named ...Private.h and exports nothing.")
    print(f"checked {checked} files, {len(faults)} includes against the layer order")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
