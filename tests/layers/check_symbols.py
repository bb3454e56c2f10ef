#!/usr/bin/env python3
"""Checks the dynamic symbols of a shared library: no test hook is exported, nothing of a helper
namespace (detail, or any other namespace spelt in lower case, the standard library's among them),
the symbols a host needs are, and their number stays within the budget.

check_symbols.py LIBRARY [--nm NM] [--budget COUNT] [REQUIRED...]

Our public names live in the global namespace and begin with a capital (VXPatch, KsValue, GFLog)
or with our prefixes in lower case (kVX..., zgl...); a scope spelt in lower case is a helper's.
"""

import argparse
import re
import subprocess
import sys

# Special names that wrap an entity: virtual tables, type information, guard variables, TLS.
SPECIAL = re.compile(r"^(?:T[VTIS]|GV|TH|TW)")
# Thunks: _ZTh<offset>_ and _ZTv<offset>_<offset>_, then the function they lead to.
THUNK = re.compile(r"^(?:Th n?\d+_|Tv n?\d+_n?\d+_|Tc(?:h n?\d+_|v n?\d+_n?\d+_){2})".replace(" ", ""))
# The standard library's abbreviations of std:: and of its common classes.
STD_ABBREVIATIONS = ("St", "Sa", "Sb", "Ss", "Si", "So", "Sd")


def outer_scope(mangled):
    """The outermost namespace or class of a mangled name, "" for a global name, None when the
    name is no C++ name."""
    if not mangled.startswith("_Z"):
        return None
    s = mangled[2:]
    match = THUNK.match(s)
    if match:
        s = s[match.end():]
    elif SPECIAL.match(s):
        s = s[2:]
    # A local entity (a function's static) belongs to the function that holds it.
    if s.startswith("Z"):
        s = s[1:]
    nested = s.startswith("N")
    if nested:
        s = s[1:].lstrip("rVKRO")
    if s.startswith(STD_ABBREVIATIONS):
        return "std"
    match = re.match(r"\d+", s)
    if not nested or not match:
        return ""
    return s[match.end():match.end() + int(match.group())]


def is_helper_scope(scope):
    return bool(scope) and (scope[0].islower() or scope[0] == "_")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("library")
    parser.add_argument("required", nargs="*")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--budget", type=int)
    args = parser.parse_intermixed_args()

    def nm(*flags):
        return subprocess.run([args.nm, "-D", "--defined-only", "--no-sort", *flags, args.library], check=True,
                              stdout=subprocess.PIPE, text=True).stdout.splitlines()

    mangled = [line.split(" ", 2)[-1] for line in nm()]
    demangled = [line.split(" ", 2)[-1] for line in nm("-C")]
    faults = []
    for name, readable in zip(mangled, demangled):
        if "ForTesting" in name:
            faults.append(f"test hook: {readable}")
            continue
        scope = outer_scope(name)
        if scope is not None and is_helper_scope(scope):
            faults.append(f"helper of {scope}::, {readable}")
    names = set(demangled)
    faults += [f"missing: {name}" for name in args.required if name not in names]
    if args.budget is not None and len(mangled) > args.budget:
        faults.append(f"{len(mangled)} dynamic symbols, over the budget of {args.budget}: export less, or raise "
                      "the budget on purpose")
    for fault in faults:
        print(fault)
    budget = f" (budget {args.budget})" if args.budget is not None else ""
    print(f"{len(mangled)} dynamic symbols{budget}, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
