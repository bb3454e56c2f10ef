#!/usr/bin/env python3
"""Checks that the sources below ROOT include, and their objects link, along the layer order of the build.

A layer is a path prefix: a top-level folder ("graph") or a subfolder ("platform/Ks/core"). The levels
(--levels, lowest first) order the top-level layers: a file may include headers of its own layer and of
every layer on a lower level; layers that share a level (render and image) take from each other only
the shared headers (--shared). Inner layers (--inner, "PREFIX: BELOW...") order the subfolders of one
folder: a file of an inner layer includes, inside its folder, only its own layer and the layers it names,
with what those sit on in turn; "PREFIX/*" makes every subfolder of PREFIX a layer of its own (each
patch family), except those named on their own. Files of a folder outside its inner layers sit above
all of them. Includes are read in both spellings, "..." and <...>, where the first path component is a
layer folder; system and generated headers are not checked.

--system-includes "SCOPE=HEADERS:ALLOWED" keeps system headers (comma-separated path prefixes such as
"GL/,epoxy/") to the ALLOWED layers (comma-separated) among the files of SCOPE.

Files of host folders include the faces only. The faces reach no internal header (named ...Private.h or
kept in a detail/ folder), and every header that carries VX_EXPORT is reached from a face.

With --objects FOLDER=DIR ... the object files below each DIR (mirroring FOLDER's sources: DIR/x/y.cpp.o
is FOLDER/x/y.cpp) are read with nm instead: an object may not use a symbol that only objects of layers
it may not include define.

Prints one line per fault and exits with 1 when there is any.
"""

import argparse
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
EXPORT = re.compile(r"\bVX_EXPORT\b")


def sources(root, folder):
    base = os.path.join(root, folder)
    for parent, dirs, files in os.walk(base):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(parent, name)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


def includes(path):
    """(line number, header, quoted) of each include."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(2), match.group(1) == '"'


def under(path, prefix):
    return path == prefix or path.startswith(prefix + "/")


class Layers:
    """The layer of a path and what each layer may take from."""

    def __init__(self, root, levels, inner, shared):
        self.level_of = {}
        for index, level in enumerate(levels):
            for folder in level.split():
                self.level_of[folder] = index
        self.shared = set(shared)
        self.below = {}  # inner layer -> the prefixes it names
        wildcards = []
        for entry in inner:
            prefix, _, names = entry.partition(":")
            prefix = prefix.strip()
            if prefix.endswith("/*"):
                wildcards.append((prefix[:-2], names.split()))
            else:
                self.below[prefix] = names.split()
        for parent, names in wildcards:
            base = os.path.join(root, parent)
            if not os.path.isdir(base):
                continue
            for child in sorted(os.listdir(base)):
                prefix = f"{parent}/{child}"
                if os.path.isdir(os.path.join(base, child)) and prefix not in self.below:
                    self.below[prefix] = list(names)
        self.reach = {layer: self._closure(layer) for layer in self.below}

    def _closure(self, layer):
        reached, pending = set(), list(self.below[layer])
        while pending:
            prefix = pending.pop()
            if prefix in reached:
                continue
            reached.add(prefix)
            for other, names in self.below.items():
                if under(other, prefix):
                    pending.extend(names)
        return reached

    def folder(self, path):
        """The top-level layer of a path, or None for paths of no layer."""
        best = None
        for folder in self.level_of:
            if under(path, folder) and (best is None or len(folder) > len(best)):
                best = folder
        return best

    def inner(self, path):
        """The inner layer of a path, or None outside them."""
        best = None
        for prefix in self.below:
            if under(path, prefix) and (best is None or len(prefix) > len(best)):
                best = prefix
        return best

    def name(self, path):
        return self.inner(path) or self.folder(path)

    def fault(self, source, target, header=None):
        """Why a file at `source` may not take from `target` (paths), or None when it may."""
        a, b = self.folder(source), self.folder(target)
        if b is None or a is None:
            return None
        what = f"includes {header}" if header else f"uses a symbol of {target}"
        if a != b:
            if self.level_of[b] < self.level_of[a]:
                return None
            if self.level_of[b] == self.level_of[a]:
                if header is None or header in self.shared:
                    return None
                return f"{a}/ {what}, which {b}/ does not share"
            return f"{a}/ {what}, which sits above it"
        layer, other = self.inner(source), self.inner(target)
        if layer is None or other is None or other == layer or under(other, layer):
            return None
        if any(under(other, prefix) for prefix in self.reach[layer]):
            return None
        return f"{layer}/ {what}, which is in no layer {layer}/ sits on"


def include_faults(root, layers, hosts, system_rules):
    faults, checked = [], 0
    for folder in sorted(layers.level_of, key=lambda f: (layers.level_of[f], f)):
        for rel, path in sources(root, folder):
            if layers.folder(rel) != folder:
                continue
            checked += 1
            for number, header, quoted in includes(path):
                for scope, headers, allowed in system_rules:
                    if (not quoted and under(rel, scope) and any(header.startswith(h) for h in headers)
                            and not any(under(rel, a) for a in allowed)):
                        faults.append(f"{rel}:{number}: {layers.name(rel)}/ includes <{header}>, which only "
                                      f"{', '.join(a + '/' for a in allowed)} may include in {scope}/")
                if layers.folder(header) is None:
                    continue
                if not quoted and not os.path.isfile(os.path.join(root, header)):
                    continue
                why = layers.fault(rel, header, header)
                if why:
                    faults.append(f"{rel}:{number}: {why}")
    for folder in hosts:
        for rel, path in sources(root, folder):
            checked += 1
            for number, header, _ in includes(path):
                if layers.folder(header) is not None and header not in layers.faces:
                    faults.append(f"{rel}:{number}: the host includes {header}, which is no face")
    return faults, checked


def is_internal(header):
    return header.endswith("Private.h") or "/detail/" in header


def face_faults(root, layers, faces):
    """Internal headers the faces reach, and exported headers they do not."""
    faults = []
    reached = {}
    pending = [(face, face) for face in faces]
    while pending:
        header, via = pending.pop()
        if header in reached or not os.path.isfile(os.path.join(root, header)):
            continue
        reached[header] = via
        for _, included, _ in includes(os.path.join(root, header)):
            if layers.folder(included) is not None:
                pending.append((included, header))
    for header in sorted(reached):
        if is_internal(header):
            faults.append(f"{header}: internal, but a face reaches it through {reached[header]}")
    for folder in sorted(layers.level_of):
        for rel, path in sources(root, folder):
            if not rel.endswith(".h") or rel in reached or layers.folder(rel) != folder:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if EXPORT.search(line) and not line.lstrip().startswith("#"):
                        faults.append(f"{rel}:{number}: VX_EXPORT on a header no face reaches")
                        break
    return faults


def object_files(pairs):
    """(source path, object path) of every object below the given FOLDER=DIR pairs."""
    found = []
    for pair in pairs:
        folder, _, directory = pair.partition("=")
        for parent, dirs, files in os.walk(directory):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(".o"):
                    path = os.path.join(parent, name)
                    rel = os.path.relpath(path, directory).replace(os.sep, "/")[:-2]
                    found.append((f"{folder}/{rel}", path))
    return found


def symbol_faults(layers, objects, nm):
    """Objects that use a symbol only layers they may not take from define."""
    defined, used = {}, []
    by_path = dict((path, source) for source, path in objects)
    paths = list(by_path)
    for start in range(0, len(paths), 200):
        batch = paths[start:start + 200]
        out = subprocess.run([nm, "-A", "-P", *batch], check=True, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
        for line in out.splitlines():
            head, _, rest = line.partition(": ")
            fields = rest.split()
            if len(fields) < 2 or head not in by_path:
                continue
            symbol, kind = fields[0], fields[1]
            source = by_path[head]
            if kind == "U":
                used.append((source, symbol))
            elif kind not in "aNn?":
                defined.setdefault(symbol, set()).add(source)
    faults, seen = [], set()
    for source, symbol in used:
        owners = defined.get(symbol)
        if not owners:
            continue  # a symbol of another library
        reasons = [layers.fault(source, owner) for owner in sorted(owners)]
        if all(reasons) and (source, symbol) not in seen:
            seen.add((source, symbol))
            faults.append(f"{source}: {reasons[0]} for {symbol}")
    return faults, len(by_path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--levels", nargs="+", required=True,
                        help="one argument per level, lowest first; layers of a level separated by spaces")
    parser.add_argument("--inner", nargs="*", default=[], help='"PREFIX: BELOW..." per inner layer')
    parser.add_argument("--shared", nargs="*", default=[])
    parser.add_argument("--faces", nargs="*", default=[])
    parser.add_argument("--hosts", nargs="*", default=[])
    parser.add_argument("--system-includes", nargs="*", default=[], help='"SCOPE=HEADERS:ALLOWED"')
    parser.add_argument("--objects", nargs="*", default=None, help="FOLDER=DIR: check objects instead")
    parser.add_argument("--nm", default="nm")
    args = parser.parse_args()

    layers = Layers(args.root, args.levels, args.inner, args.shared)
    layers.faces = set(args.faces)

    if args.objects is not None:
        faults, checked = symbol_faults(layers, object_files(args.objects), args.nm)
        for fault in faults:
            print(fault)
        if faults:
            print("Objects use symbols of their own layer and the layers below it (VX_LAYERS and "
                  "VX_INNER_LAYERS in cmake/Vexilo.cmake); a call upward goes through an interface the lower "
                  "layer declares.")
        print(f"checked {checked} objects, {len(faults)} symbols against the layer order")
        return 1 if faults else 0

    system_rules = []
    for rule in args.system_includes:
        scope, _, rest = rule.partition("=")
        headers, _, allowed = rest.partition(":")
        system_rules.append((scope, headers.split(","), allowed.split(",")))

    faults, checked = include_faults(args.root, layers, args.hosts, system_rules)
    faults += face_faults(args.root, layers, args.faces)

    for fault in faults:
        print(fault)
    if faults:
        print("Includes go downward in VX_LAYERS and VX_INNER_LAYERS (cmake/Vexilo.cmake); render/ and image/ "
              "share the headers of VX_LAYER_SHARED_HEADERS; a header with VX_EXPORT is included from its "
              "folder's face (VX_FACES), an internal one is named ...Private.h and exports nothing.")
    print(f"checked {checked} files, {len(faults)} includes against the layer order")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
