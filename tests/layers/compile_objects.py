#!/usr/bin/env python3
"""Compiles every .cpp below a fixture tree into objects that mirror its folders, then runs the layer
checker over them: the objects of FOLDER go to WORK/FOLDER and are passed as --objects FOLDER=WORK/FOLDER.
WORK is a temporary folder of the run's own, removed at the end, so that runs at the same time share
nothing.

compile_objects.py CXX FIXTURE -- CHECKER...
"""

import os
import subprocess
import sys
import tempfile

cxx, fixture, separator, *checker = sys.argv[1:]
assert separator == "--", "usage: compile_objects.py CXX FIXTURE -- CHECKER..."
with tempfile.TemporaryDirectory(prefix="vexilo-layer-objects-") as work:
    folders = set()
    for parent, _, files in os.walk(fixture):
        for name in sorted(files):
            if not name.endswith(".cpp"):
                continue
            rel = os.path.relpath(os.path.join(parent, name), fixture)
            folder = rel.split(os.sep, 1)[0]
            folders.add(folder)
            out = os.path.join(work, rel + ".o")
            os.makedirs(os.path.dirname(out), exist_ok=True)
            subprocess.run([cxx, "-c", "-o", out, os.path.join(fixture, rel)], check=True)
    pairs = [f"{folder}={os.path.join(work, folder)}" for folder in sorted(folders)]
    sys.exit(subprocess.run([*checker, "--objects", *pairs]).returncode)
