#!/usr/bin/env python3
"""Checks the dynamic symbols of the shared library: no test hook and no detail helper is
exported, and the symbols a host needs are.

check_symbols.py LIBRARY REQUIRED...
"""

import subprocess
import sys

library, *required = sys.argv[1:]
mangled = subprocess.run(["nm", "-D", "--defined-only", library], check=True, stdout=subprocess.PIPE,
                         text=True).stdout.splitlines()
demangled = subprocess.run(["nm", "-DC", "--defined-only", library], check=True, stdout=subprocess.PIPE,
                           text=True).stdout.splitlines()
faults = [line for line in mangled if "ForTesting" in line or "detail" in line]
names = {line.split(" ", 2)[-1] for line in demangled}
faults += [f"missing: {name}" for name in required if name not in names]
for fault in faults:
    print(fault)
print(f"{len(mangled)} dynamic symbols, {len(faults)} faults")
sys.exit(1 if faults else 0)
