#!/usr/bin/env python3
# Writes the sample compositions of this folder. Run from anywhere: python3 examples/make-examples.py
import os
import plistlib

here = os.path.dirname(os.path.abspath(__file__))

def write(name, composition):
    with open(os.path.join(here, name), "wb") as f:
        plistlib.dump(composition, f, fmt=plistlib.FMT_BINARY)

write("empty.vxc", {
    "rootPatch": {"class": "VXPatch"},
    "frameworkVersion": "0.1.0",
    "name": "Empty",
    "description": "A root patch without subpatches.",
    "copyright": "Vexilo examples",
    "category": "Utility",
})

write("nested-macros.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {"nodes": [
        {"class": "VXPatch", "key": "outer", "state": {"nodes": [
            {"class": "VXPatch", "key": "inner"},
        ]}},
    ]}},
    "frameworkVersion": "0.1.0",
    "name": "Nested macros",
    "description": "Two macro patches, one inside the other.",
    "protocols": ["org.vexilo.framework.protocol.graphic-animation"],
})
