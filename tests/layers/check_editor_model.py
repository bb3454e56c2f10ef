#!/usr/bin/env python3
"""Checks that the editor model stays playable without views: editor/model/ includes nothing of
views/ and of platform/KsApp/ but the interface registry, and, given object folders, its objects use
no symbol that only those define.

check_editor_model.py ROOT [--objects MODEL_DIR --forbidden DIR... --nm NM]
"""

import argparse
import os
import re
import subprocess
import sys

ALLOWED = {"platform/KsApp/KsInterfaceRegistry.h"}
FORBIDDEN = ("views/", "platform/KsApp/")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def files(folder, suffixes):
    for base, _, names in os.walk(folder):
        for name in sorted(names):
            if name.endswith(suffixes):
                yield os.path.join(base, name)


def symbols(nm, path, defined):
    flags = ["--defined-only"] if defined else ["--undefined-only"]
    out = subprocess.run([nm, *flags, "-j", path], stdout=subprocess.PIPE, text=True, check=True).stdout
    return set(out.split())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--objects")
    parser.add_argument("--forbidden", nargs="*", default=[])
    parser.add_argument("--allowed-objects", nargs="*", default=[], help="object names that may be used")
    parser.add_argument("--nm", default="nm")
    args = parser.parse_args()
    faults = 0
    model = os.path.join(args.root, "editor", "model")
    checked = 0
    for path in files(model, (".h", ".cpp")):
        checked += 1
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m and m.group(1).startswith(FORBIDDEN) and m.group(1) not in ALLOWED:
                    print(f"{os.path.relpath(path, args.root)}:{number}: the editor model includes {m.group(1)}")
                    faults += 1
    if args.objects:
        defined = {}
        for folder in args.forbidden:
            for path in files(folder, (".o",)):
                if os.path.basename(path) in args.allowed_objects:
                    continue
                for s in symbols(args.nm, path, True):
                    defined.setdefault(s, path)
        for path in files(args.objects, (".o",)):
            for s in sorted(symbols(args.nm, path, False) & defined.keys()):
                print(f"{os.path.basename(path)}: the editor model uses {s} of {os.path.basename(defined[s])}")
                faults += 1
    print(f"checked {checked} files of the editor model, {faults} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
