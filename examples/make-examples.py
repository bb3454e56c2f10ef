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

# An iterator whose index, position and count are published through it and through the root;
# after a frame they hold the values of the last iteration, so they follow the "iterations" input.
write("iterations.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [{"class": "VXIterator", "key": "loop", "state": {
            "nodes": [{"class": "VXIteratorVariables", "key": "variables", "state": {}}],
            "publishedOutputPorts": [
                {"key": "index", "node": "variables", "port": "outputIndex"},
                {"key": "position", "node": "variables", "port": "outputPosition"},
                {"key": "count", "node": "variables", "port": "outputCount"},
            ],
        }}],
        "publishedInputPorts": [{"key": "iterations", "node": "loop", "port": "inputCount"}],
        "publishedOutputPorts": [
            {"key": "lastIndex", "node": "loop", "port": "index"},
            {"key": "lastPosition", "node": "loop", "port": "position"},
            {"key": "count", "node": "loop", "port": "count"},
        ],
    }},
    "inputParameters": {"iterations": 3},
    "portAttributes": {"iterations": {"name": "Iterations"}},
    "frameworkVersion": "0.1.0",
    "name": "Iterations",
    "description": "The last index, position and count of an iterator that runs \"iterations\" times.",
})

# ---- Value patches: math, logic, comparison, colours, interpolation, multiplexers ----

def _port_values(**values):
    return {k: {"value": v} for k, v in values.items()}

def _links(pairs):
    return {"connection_%d" % i: {"sourceNode": a, "sourcePort": b, "destinationNode": c, "destinationPort": d}
            for i, (a, b, c, d) in enumerate(pairs, 1)}

# A curve animates 0 → 10 and back along a custom spline; a math chain scales it, a range wraps
# it into [0, 4], a round and a conditional read it, and a multiplexer picks which of them to
# publish ("source": 0 math, 1 wrapped, 2 rounded). A hue ramp goes through the HSL colour patch.
write("value-patches.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            {"class": "VXInterpolation", "key": "curve", "state": {"version": 1, "controlPointCount": 1,
                "controlPointTimes": [0.3], "controlPointValues": [0.8], "controlPointStart": 0.0, "controlPointEnd": 1.0,
                "ivarInputPortStates": _port_values(inputValue1=0.0, inputValue2=10.0, inputDuration=4.0, inputRepeat=2)}},
            {"class": "VXMath", "key": "scale", "state": {"version": 1, "operationCount": 2,
                "customInputPortStates": {"operation_1": {"value": 2}, "operand_1": {"value": 1.5},
                                          "operation_2": {"value": 0}, "operand_2": {"value": -1.0}}}},
            {"class": "VXRangeValue", "key": "wrap", "state": {"ivarInputPortStates": _port_values(inputMin=0.0, inputMax=4.0)}},
            {"class": "VXRoundValue", "key": "round", "state": {}},
            {"class": "VXConditional", "key": "above", "state": {"ivarInputPortStates": _port_values(inputTest=2, inputValue2=5.0)}},
            {"class": "VXMultiplexer", "key": "choose", "state": {"portClass": "VXNumberPort", "inputCount": 3}},
            {"class": "VXInterpolation", "key": "hue", "state": {"version": 1,
                "ivarInputPortStates": _port_values(inputDuration=8.0, inputRepeat=1)}},
            {"class": "VXColorFromComponents", "identifier": "hsl", "key": "color",
             "state": {"ivarInputPortStates": _port_values(input2=0.8, input3=0.5)}},
            {"class": "VXColorMixer", "key": "mix", "state": {"ivarInputPortStates": _port_values(inputMix=0.25)}},
        ],
        "connections": _links([
            ("curve", "outputValue", "scale", "inputValue"), ("scale", "outputValue", "wrap", "inputValue"),
            ("curve", "outputValue", "round", "inputValue"), ("curve", "outputValue", "above", "inputValue1"),
            ("scale", "outputValue", "choose", "source_0"), ("wrap", "outputRoll", "choose", "source_1"),
            ("round", "outputRound", "choose", "source_2"), ("hue", "outputValue", "color", "input1"),
            ("color", "outputColor", "mix", "inputColor2"),
        ]),
        "publishedInputPorts": [{"key": "source", "node": "choose", "port": "inputIndex"}],
        "publishedOutputPorts": [
            {"key": "chosen", "node": "choose", "port": "output"},
            {"key": "aboveFive", "node": "above", "port": "outputResult"},
            {"key": "color", "node": "mix", "port": "outputColor"},
        ],
    }},
    "frameworkVersion": "0.1.0",
    "name": "Value patches",
    "description": "Math, range, round, comparison, multiplexer, interpolation and colour patches working together.",
    "inputParameters": {"source": 1},
})
