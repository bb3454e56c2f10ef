#!/usr/bin/env python3
"""Compiles every .cpp below a fixture tree into objects that mirror its folders, then runs the layer
checker over them: the objects of FOLDER go to WORK/FOLDER and are passed as --objects FOLDER=WORK/FOLDER.

compile_objects.py CXX FIXTURE WORK -- CHECKER...
"""

import os
import shutil
import subprocess
import sys

cxx, fixture, work, separator, *checker = sys.argv[1:]
assert separator == "--", "usage: compile_objects.py CXX FIXTURE WORK -- CHECKER..."
shutil.rmtree(work, ignore_errors=True)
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
