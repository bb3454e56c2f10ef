#!/usr/bin/env python3
# Writes examples/mesh-patches.vxc: a 3-D file loaded into a mesh, turned by an oscillator through
# the mesh transform patch and drawn by the mesh renderer. Run from anywhere:
# python3 examples/make-mesh-example.py
import os
import plistlib

from example_layout import lay_out

here = os.path.dirname(os.path.abspath(__file__))


def node(cls, key, inputs=None, state=None):
    return {"class": cls, "key": key, "state": dict(state or {}, ivarInputPortStates={
        port: {"value": value} for port, value in (inputs or {}).items()})}


def link(n, source, port, destination, destination_port):
    return ("connection_%d" % n, {"sourceNode": source, "sourcePort": port,
                                  "destinationNode": destination, "destinationPort": destination_port})


composition = {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            node("VXClear", "clear", {"inputColor": {"red": 0.1, "green": 0.1, "blue": 0.15, "alpha": 1.0}}),
            node("VXTrivoxLoader", "model", {"inputPath": "mesh-model.dae"}, {"allMeshes": False, "normalize": True}),
            node("VXLFO", "turn", {"inputPeriod": 4.0, "inputAmplitude": 180.0, "inputOffset": 0.0}),
            node("VXMeshTransform", "transform", {"inputTransform_ScaleX": 0.8, "inputTransform_ScaleY": 0.8,
                                                  "inputTransform_ScaleZ": 0.8, "inputTransform_RotateX": 15.0}),
            node("VXMeshRenderer", "renderer"),
        ],
        "connections": dict([
            link(1, "model", "_outputMesh", "transform", "inputMesh"),
            link(2, "turn", "outputValue", "transform", "inputTransform_RotateY"),
            link(3, "transform", "outputMesh", "renderer", "inputMesh"),
        ]),
    }},
    "frameworkVersion": "0.1.0",
    "name": "Mesh patches",
    "description": "A pyramid read from a 3-D file, turned by an oscillator and drawn as a mesh.",
    "protocols": ["org.vexilo.framework.protocol.graphic-animation"],
}

lay_out(composition["rootPatch"]["state"])
with open(os.path.join(here, "mesh-patches.vxc"), "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_BINARY)
