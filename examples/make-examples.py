#!/usr/bin/env python3
# Writes the sample compositions of this folder. Run from anywhere: python3 examples/make-examples.py
import os
import plistlib

from example_layout import lay_out

here = os.path.dirname(os.path.abspath(__file__))

def write(name, composition):
    if "state" in composition.get("rootPatch", {}):
        lay_out(composition["rootPatch"]["state"])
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
    "frameworkVersion": "0.1.0",
    "name": "Iterations",
    "description": "The last index, position and count of an iterator that runs \"iterations\" times.",
})

# ---- String patches ----
# A printer greets "name"; the greeting's length, its first five characters and its MD5 digest
# are published, with the timecode of the "seconds" input.
write("strings.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            {"class": "VXStringFormat", "identifier": "printer", "key": "printer",
             "state": {"format": "Hello, %@!"}},
            {"class": "VXStringLength", "key": "length", "state": {}},
            {"class": "VXStringTruncate", "key": "truncate",
             "state": {"ivarInputPortStates": {"inputMax": {"value": 5}, "inputToken": {"value": "..."}}}},
            {"class": "VXStringMD5", "key": "md5", "state": {}},
            {"class": "VXStringTimecode", "key": "timecode", "state": {}},
        ],
        "connections": {
            "c1": {"sourceNode": "printer", "sourcePort": "outputString", "destinationNode": "length", "destinationPort": "inputString"},
            "c2": {"sourceNode": "printer", "sourcePort": "outputString", "destinationNode": "truncate", "destinationPort": "inputString"},
            "c3": {"sourceNode": "printer", "sourcePort": "outputString", "destinationNode": "md5", "destinationPort": "inputString"},
        },
        "publishedInputPorts": [
            {"key": "name", "node": "printer", "port": "argument_1"},
            {"key": "seconds", "node": "timecode", "port": "inputTime"},
        ],
        "publishedOutputPorts": [
            {"key": "greeting", "node": "printer", "port": "outputString"},
            {"key": "length", "node": "length", "port": "outputLength"},
            {"key": "short", "node": "truncate", "port": "outputString"},
            {"key": "digest", "node": "md5", "port": "outputString"},
            {"key": "timecode", "node": "timecode", "port": "outputString"},
        ],
    }},
    "inputParameters": {"name": "World", "seconds": 3725.5},
    "frameworkVersion": "0.1.0",
    "name": "Strings",
    "description": "A greeting built by a string printer, measured, truncated and digested, and a timecode.",
})

# ---- Time-stepped value patches ----

# An oscillator whose triangle wave drives a random walk's range, next to a pulse-counting
# counter fed by a square wave: rendered over several frames, the published outputs move.
write("oscillator.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            {"class": "VXLFO", "key": "wave", "state": {"ivarInputPortStates": {
                "inputType": {"value": 2}, "inputPeriod": {"value": 2.0},
                "inputAmplitude": {"value": 1.0}, "inputOffset": {"value": 0.0}}}},
            {"class": "VXLFO", "key": "beat", "state": {"ivarInputPortStates": {
                "inputType": {"value": 3}, "inputPeriod": {"value": 0.5}}}},
            {"class": "VXPulse", "key": "edge", "state": {}},
            {"class": "VXCounter", "key": "beats", "state": {}},
            {"class": "VXRandom", "key": "drift", "state": {
                "variability": 0.75, "usePerlinNoise": False, "randomSeed": 20261227,
                "ivarInputPortStates": {"inputMin": {"value": -1.0}}}},
            {"class": "VXNoise", "key": "noise", "state": {"dimensions": 1, "randomSeed": 7}},
        ],
        "connections": {
            "c1": {"sourceNode": "wave", "sourcePort": "outputValue",
                   "destinationNode": "drift", "destinationPort": "inputMax"},
            "c2": {"sourceNode": "beat", "sourcePort": "outputValue",
                   "destinationNode": "edge", "destinationPort": "inputSignal"},
            "c3": {"sourceNode": "edge", "sourcePort": "outputSignal",
                   "destinationNode": "beats", "destinationPort": "inputSignal"},
            "c4": {"sourceNode": "wave", "sourcePort": "outputValue",
                   "destinationNode": "noise", "destinationPort": "inputX"},
        },
        "publishedOutputPorts": [
            {"key": "wave", "node": "wave", "port": "outputValue"},
            {"key": "beats", "node": "beats", "port": "outputCount"},
            {"key": "drift", "node": "drift", "port": "outputValue"},
            {"key": "noise", "node": "noise", "port": "outputValue"},
        ],
    }},
    "frameworkVersion": "0.1.0",
    "name": "Oscillator",
    "description": "A triangle wave, a counter of square-wave beats, a random walk and noise, as published outputs.",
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

# ---- Value patches: smoothing ----

# A square wave of period 4 jumps between 0 and 1; the smooth patch turns each jump into a
# one-second quadratic rise or a half-second linear fall.
write("smooth.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            {"class": "VXLFO", "key": "square", "state": {"ivarInputPortStates": {
                "inputType": {"value": 3}, "inputPeriod": {"value": 4.0},
                "inputAmplitude": {"value": 0.5}, "inputOffset": {"value": 0.5}}}},
            {"class": "VXSmooth", "key": "smooth", "state": {"version": 1, "useTangent": False, "ivarInputPortStates": {
                "inputIncreasingDuration": {"value": 1.0}, "inputIncreasingInterpolation": {"value": 1},
                "inputDecreasingDuration": {"value": 0.5}}}},
        ],
        "connections": {"connection_1": {"sourceNode": "square", "sourcePort": "outputValue",
                                         "destinationNode": "smooth", "destinationPort": "inputValue"}},
        "publishedOutputPorts": [
            {"key": "square", "node": "square", "port": "outputValue"},
            {"key": "smoothed", "node": "smooth", "port": "outputValue"},
        ],
    }},
    "frameworkVersion": "0.1.0",
    "name": "Smooth",
    "description": "A square wave and its smoothed copy.",
})

# ---- OpenCL devices ----

# The OpenCL information patch: the device picked by "device" (GPUs first, then CPUs), with its
# name, vendor, version and the limits a kernel author needs.
opencl_outputs = ["Count", "Type", "Name", "Vendor", "Version", "MaxComputeUnits", "MaxWorkGroupSize",
                  "GlobalMemSize", "LocalMemSize", "Image2DMaxWidth", "Image2DMaxHeight"]
write("opencl-devices.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [{"class": "VXOpenCLInfo", "key": "info", "state": {}}],
        "publishedInputPorts": [{"key": "device", "node": "info", "port": "inputDevices"}],
        "publishedOutputPorts": [{"key": o[0].lower() + o[1:], "node": "info", "port": "outputDevice" + o}
                                 for o in opencl_outputs],
    }},
    "inputParameters": {"device": 0},
    "portAttributes": {"device": {"name": "Device"}},
    "frameworkVersion": "0.1.0",
    "name": "OpenCL devices",
    "description": "The type, name, vendor, version and limits of one OpenCL device of this machine.",
})

# ---- Value patches: feedback ----

# A recursor feeds a macro's output back into it: each frame the echo keeps 90 % of its previous
# value and adds the current sine wave, so it follows the wave late and larger.
write("feedback.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            {"class": "VXLFO", "key": "wave", "state": {"ivarInputPortStates": {
                "inputPeriod": {"value": 4.0}, "inputAmplitude": {"value": 0.1}}}},
            {"class": "VXPatch", "key": "echo", "state": {
                "nodes": [
                    {"class": "VXRecursor", "key": "previous", "state": {
                        "savedPorts": [["VXNumberPort", "echo", {"name": "Echo"}]],
                        "customInputPortStates": {"Initial_echo": {"value": 0.0}}}},
                    {"class": "VXMath", "key": "step", "state": {"version": 1, "operationCount": 2,
                        "customInputPortStates": {"operation_1": {"value": 2}, "operand_1": {"value": 0.9},
                                                  "operation_2": {"value": 0}, "operand_2": {"value": 0.0}}}},
                ],
                "connections": {"connection_1": {"sourceNode": "previous", "sourcePort": "echo",
                                                 "destinationNode": "step", "destinationPort": "inputValue"}},
                "publishedInputPorts": [{"key": "input", "node": "step", "port": "operand_2"}],
                "publishedOutputPorts": [{"key": "echo", "node": "step", "port": "outputValue"}],
            }},
        ],
        "connections": {"connection_1": {"sourceNode": "wave", "sourcePort": "outputValue",
                                         "destinationNode": "echo", "destinationPort": "input"}},
        "publishedOutputPorts": [
            {"key": "wave", "node": "wave", "port": "outputValue"},
            {"key": "echo", "node": "echo", "port": "echo"},
        ],
    }},
    "frameworkVersion": "0.1.0",
    "name": "Feedback",
    "description": "A recursor keeps 90 % of a macro's previous output and adds a sine wave to it.",
})

# ---- Network patches: Open Sound Control over 127.0.0.1 ----

# An oscillator drives the "/level" message of an OSC broadcaster that sends each change at once
# to port 60123 of this machine; an OSC receiver on that port publishes what arrives (a frame or
# so later, since the packet travels through the receiver's worker). Everything stays on the
# loopback interface. The packet needs wall-clock time to arrive: play it in real time, as in
# `vexilo-render --realtime --times 0:2:0.1 osc-loopback.vxc`.
_osc_ports = {"argumentKeys": ["/level"], "argumentTypes": ["Float"], "address": "127.0.0.1", "port": 60123}
write("osc-loopback.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            {"class": "VXLFO", "key": "wave", "state": {"ivarInputPortStates": {
                "inputPeriod": {"value": 2.0}}}},
            {"class": "VXOSCBroadcaster", "key": "send", "state": dict(_osc_ports, version=1, maxFrequency=0.0)},
            {"class": "VXOSCReceiver", "key": "receive", "state": dict(_osc_ports)},
        ],
        "connections": {"connection_1": {"sourceNode": "wave", "sourcePort": "outputValue",
                                         "destinationNode": "send", "destinationPort": "level"}},
        "publishedOutputPorts": [
            {"key": "sent", "node": "wave", "port": "outputValue"},
            {"key": "received", "node": "receive", "port": "level"},
            {"key": "signal", "node": "receive", "port": "outputSignal"},
        ],
    }},
    "frameworkVersion": "0.1.0",
    "name": "OSC loopback",
    "description": "An oscillator's value sent as an Open Sound Control message to this machine and received back.",
})

# ---- Service patches: host information and a folder scan ----

# The host's processor loads (one number per processor, smoothed 2 % a frame), its kernel version
# and the image files of the system's background folder (scanned once, on the worker thread).
write("host-and-folder.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            {"class": "VXHostInfo", "key": "host", "state": {"version": 1, "useCPUStructure": True}},
            {"class": "VXDirectoryScanner", "key": "scan", "state": {
                "version": 1, "fileType": "public.image", "recursive": False, "keylessStructures": True,
                "ivarInputPortStates": {"inputPath": {"value": "/usr/share/backgrounds"}}}},
        ],
        "publishedOutputPorts": [
            {"key": "loads", "node": "host", "port": "outputCPULoad"},
            {"key": "kernel", "node": "host", "port": "outputKernelVersion"},
            {"key": "files", "node": "scan", "port": "outputFiles"},
        ],
    }},
    "frameworkVersion": "0.1.0",
    "name": "Host and folder",
    "description": "The processors' smoothed loads, the kernel version and the images of a folder.",
})

# ---- Drawing patches ----


_drawing_custom_ports = {"inputScale", "inputBase", "inputTop", "inputHeight"}


def _drawing_node(cls, key, inputs, identifier=None, state=None):
    # The quadric's size ports are made for its identifier and saved as custom ports.
    custom = _drawing_custom_ports if cls == "VXQuadric" else set()
    node = {"class": cls, "key": key, "state": dict(state or {}, ivarInputPortStates={
        port: {"value": value} for port, value in inputs.items() if port not in custom})}
    if custom:
        node["state"]["customInputPortStates"] = {
            port: {"value": value} for port, value in inputs.items() if port in custom}
    if identifier:
        node["identifier"] = identifier
    return node


def _rgba(r, g, b, a=1.0):
    return {"red": r, "green": g, "blue": b, "alpha": a}


# A dark background with a plain and an antialiased sprite, a cube, a sphere, a cylinder, the
# teapot, a line and a bundle of lines; every solid is depth-tested against the others. A saved
# quadric without slice and stack counts reads them as 2, so the counts are given.
write("drawing-scene.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {"nodes": [
        _drawing_node("VXClear", "clear", {"inputColor": _rgba(0.1, 0.1, 0.15)}),
        _drawing_node("VXSprite", "sprite", {"inputX": -0.7, "inputY": 0.35, "inputWidth": 0.4, "inputHeight": 0.25,
                                             "inputColor": _rgba(1, 0.6, 0)}),
        _drawing_node("VXSprite", "smooth", {"inputX": -0.7, "inputY": -0.3, "inputRZ": 30, "inputWidth": 0.35,
                                             "inputHeight": 0.35, "inputColor": _rgba(0.3, 0.8, 1)},
                      state={"antialiasing": True}),
        _drawing_node("VXCube", "cube", {"inputX": -0.15, "inputY": 0.3, "inputRX": 25, "inputRY": 35,
                                         "inputWidth": 0.3, "inputHeight": 0.3, "inputDepth": 0.3,
                                         "inputColorFront": _rgba(0.9, 0.2, 0.2), "inputColorTop": _rgba(0.2, 0.9, 0.2),
                                         "inputColorRight": _rgba(0.2, 0.3, 0.9)}),
        _drawing_node("VXQuadric", "sphere", {"inputX": 0.35, "inputY": 0.3, "inputScale": 0.35,
                                              "inputColor": _rgba(0.9, 0.9, 0.3)}, identifier="sphere",
                      state={"slices": 24, "stacks": 12}),
        _drawing_node("VXQuadric", "cylinder", {"inputX": -0.15, "inputY": -0.3, "inputRX": 20, "inputBase": 0.3,
                                                "inputTop": 0.15, "inputHeight": 0.35,
                                                "inputColor": _rgba(0.7, 0.4, 0.9)}, identifier="cylinder",
                      state={"slices": 36, "stacks": 4}),
        _drawing_node("VXTeapot", "teapot", {"inputX": 0.4, "inputY": -0.3, "inputRY": 30, "inputScale": 0.45,
                                             "inputColor": _rgba(0.95, 0.95, 0.95)}),
        _drawing_node("VXLine", "line", {"inputStartX": -0.95, "inputStartY": -0.65, "inputEndX": 0.95,
                                         "inputEndY": -0.65, "inputLineWidth": 2,
                                         "inputEndColor": _rgba(1, 0.2, 0.2)}),
        _drawing_node("VXLines", "lines", {"inputStartX": 0.6, "inputStartY": 0.6, "inputStartLength": 0.2,
                                           "inputEndX": 0.9, "inputEndY": 0.1, "inputEndLength": 0.1,
                                           "inputAttractionX": 0.95, "inputAttractionY": 0.6,
                                           "inputAttractionAmount": 1, "inputNumLines": 40,
                                           "inputEndColor": _rgba(0.2, 0.6, 1, 0.6)}),
    ]}},
    "frameworkVersion": "0.1.0",
    "name": "Drawing patches",
    "description": "Clear, sprites (plain and antialiased), a cube, a sphere, a cylinder, the teapot, a line and lines.",
})

# ---- Value patches driving a drawing: an LFO moves a sprite ----

# A sine LFO of period 2 s and amplitude 0.6 sets the sprite's horizontal position: rendered at
# 0, 0.5 and 1 s the square sits in the middle, at the right edge and back in the middle. The
# published inputs "size" and "color" are the sprite's width and colour.
write("lfo-sprite.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            _drawing_node("VXClear", "clear", {"inputColor": _rgba(0.1, 0.1, 0.15)}),
            {"class": "VXLFO", "key": "wave", "state": {"ivarInputPortStates": {
                "inputPeriod": {"value": 2.0}, "inputAmplitude": {"value": 0.6}, "inputOffset": {"value": 0.0}}}},
            _drawing_node("VXSprite", "sprite", {"inputY": 0.0, "inputWidth": 0.3, "inputHeight": 0.3,
                                                 "inputColor": _rgba(1, 0.6, 0)}),
        ],
        "connections": {"connection_1": {"sourceNode": "wave", "sourcePort": "outputValue",
                                         "destinationNode": "sprite", "destinationPort": "inputX"}},
        "publishedInputPorts": [{"key": "size", "node": "sprite", "port": "inputWidth"},
                                {"key": "color", "node": "sprite", "port": "inputColor"}],
        "publishedOutputPorts": [{"key": "x", "node": "wave", "port": "outputValue"}],
    }},
    "inputParameters": {"size": 0.3},
    "frameworkVersion": "0.1.0",
    "name": "LFO and sprite",
    "description": "A low-frequency oscillator moves a sprite from side to side.",
    "protocols": ["org.vexilo.framework.protocol.graphic-animation"],
})

# ---- Input patches: keyboard and mouse interaction ----

# The keyboard watches "a" and the up arrow; the mouse interaction patch, linked to nothing,
# keeps its drag at the initial values' rest. Played without a view, every output keeps its rest
# value; a playing view feeds them its events. (The mouse and tablet patches run only in a
# drawing context, which the command-line renderer's value run does not make.)
write("input-patches.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            {"class": "VXKeyboard", "key": "keys", "state": {"keys": bytes([0x00, 0x61, 0xF7, 0x00])}},
            {"class": "VXMouseInteraction", "key": "drag", "state": {"multitouch": False}},
        ],
        "publishedOutputPorts": [
            {"key": "a", "node": "keys", "port": "key_0061"},
            {"key": "up", "node": "keys", "port": "key_F700"},
            {"key": "down", "node": "drag", "port": "outputMouseDown"},
            {"key": "x", "node": "drag", "port": "outputXDrag"},
        ],
    }},
    "frameworkVersion": "0.1.0",
    "name": "Input patches",
    "description": "The keyboard and mouse interaction patches with their outputs published.",
})

# ---- Programmable patches: a formula and a GLSL shader ----

# An LFO of period 2 s swings between -1 and 1; the formula (w + 1) / 2 turns it into a level from
# 0 to 1, published as "level" and sent to the shader's uniform of that name. The shader draws
# the sprite inside it as a vertical ramp of its tint, lifted towards the full tint by the level:
# at 0 s the level is 0.5, at 0.5 s it is 1 (the whole sprite in the tint), at 1 s 0.5 again.
_ramp_vertex = """// The sprite's own coordinates go to the fragments as texture coordinates.
void main()
{
	gl_Position = ftransform();
	gl_FrontColor = gl_Color;
	gl_TexCoord[0] = gl_Vertex;
}
"""
_ramp_fragment = """uniform vec4 tintColor;
uniform float level;

void main()
{
	// 0 at the sprite's bottom edge, 1 at its top edge.
	float ramp = clamp(gl_TexCoord[0].y / 1.2 + 0.5, 0.0, 1.0);
	gl_FragColor = vec4(tintColor.rgb * mix(ramp, 1.0, level), 1.0);
}
"""
write("programmable.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            _drawing_node("VXClear", "clear", {"inputColor": _rgba(0.1, 0.1, 0.15)}),
            {"class": "VXLFO", "key": "wave", "state": {"ivarInputPortStates": {
                "inputPeriod": {"value": 2.0}, "inputAmplitude": {"value": 1.0}, "inputOffset": {"value": 0.0}}}},
            {"class": "VXExpression", "key": "level", "state": {"expression": "(w + 1) / 2"}},
            {"class": "VXGLSLShader", "key": "shader", "state": {
                "vertexShader": _ramp_vertex, "fragmentShader": _ramp_fragment,
                "customInputPortStates": {"tintColor": {"value": _rgba(0.2, 0.8, 1.0)}},
                "nodes": [_drawing_node("VXSprite", "sprite", {"inputWidth": 1.6, "inputHeight": 1.2})]}},
        ],
        "connections": _links([("wave", "outputValue", "level", "w"),
                               ("level", "outputResult", "shader", "level")]),
        "publishedOutputPorts": [{"key": "level", "node": "level", "port": "outputResult"}],
    }},
    "frameworkVersion": "0.1.0",
    "name": "Programmable patches",
    "description": "A mathematical expression turns an LFO into a level that drives a GLSL shader's uniform.",
    "protocols": ["org.vexilo.framework.protocol.graphic-animation"],
})

# ---- Environment and generator patches: particles ----

# A gradient background; a fountain of particles rising from below the centre and falling back
# under gravity, tilted by a 3-D transformation; a plasma image on a sprite along the bottom edge.
# The particles and the plasma depend only on the time (and the saved seed), so every render of a
# time is the same.
write("particles.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            {"class": "VXGradient", "key": "background", "state": {
                "numberOfPoints": 2, "clearDepthBuffer": True,
                "customInputPortStates": {"inputColor1": {"value": _rgba(0.15, 0.2, 0.45)},
                                          "inputColor2": {"value": _rgba(0.02, 0.02, 0.05)}}}},
            {"class": "VXCamera", "key": "tilt", "state": {
                "ivarInputPortStates": {"inputRotateZ": {"value": -12.0}},
                "nodes": [
                    {"class": "VXParticleSystem", "key": "fountain", "state": {
                        "interpolateSizeAndColor": False, "startUpDelay": 1.0, "randomSeed": 42,
                        "particleCount": 400,
                        "ivarInputPortStates": {
                            "inputCount": {"value": 400}, "inputPositionY": {"value": -0.5},
                            "inputColor": {"value": _rgba(1, 0.7, 0.2, 0.9)},
                            "inputVelocityMinX": {"value": -0.4}, "inputVelocityMaxX": {"value": 0.4},
                            "inputVelocityMinY": {"value": 0.8}, "inputVelocityMaxY": {"value": 1.6},
                            "inputVelocityMinZ": {"value": 0.0}, "inputVelocityMaxZ": {"value": 0.0},
                            "inputMinSize": {"value": 0.006}, "inputMaxSize": {"value": 0.015},
                            "inputLifeTime": {"value": 1.5}, "inputAttraction": {"value": 0.0},
                            "inputGravity": {"value": 1.2}, "inputBlending": {"value": 2}},
                        "customInputPortStates": {
                            "inputSizeDelta": {"value": -0.003}, "inputOpacityDelta": {"value": -0.5},
                            "inputBlueDelta": {"value": 0.3}}}},
                ]}},
            {"class": "VXPlasmaImage", "key": "plasma", "state": {"width": 128, "height": 16, "ivarInputPortStates": {
                "inputColorStart": {"value": _rgba(0.1, 0.0, 0.2)}, "inputColorMiddle": {"value": _rgba(0.9, 0.3, 0.1)},
                "inputColorEnd": {"value": _rgba(1, 0.9, 0.4)}}}},
            _drawing_node("VXSprite", "floor", {"inputY": -0.66, "inputWidth": 2.0, "inputHeight": 0.18}),
        ],
        "connections": {"connection_1": {"sourceNode": "plasma", "sourcePort": "outputImage",
                                         "destinationNode": "floor", "destinationPort": "inputImage"}},
    }},
    "frameworkVersion": "0.1.0",
    "name": "Particles",
    "description": "A fountain of particles over a gradient, tilted by a 3-D transformation, with plasma along the bottom.",
    "protocols": ["org.vexilo.framework.protocol.graphic-animation"],
})

# ---- OpenGL-facing value patches: a trackball, a grid and anchored sprites ----

# A tilted 24 × 16 grid (drawn from its vertex array) inside a trackball that spins on after a
# drag; an anchor-position patch places a small sprite 0.05 in from the top-right corner of the
# view, whatever its size, and a hot zone reports where the grid's corners appear. Played without
# a view the trackball stays at rest.
write("trackball-grid.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            _drawing_node("VXClear", "clear", {"inputColor": _rgba(0.05, 0.05, 0.1)}),
            {"class": "VXTrackBall", "key": "ball", "state": {
                "trackingSensibility": 0.5, "autorotationInertia": 1.0, "autorotationFriction": 0.1,
                "nodes": [_drawing_node("VXGrid", "grid", {"inputRX": -35.0, "inputRZ": 15.0, "inputWidth": 1.4,
                                                           "inputHeight": 0.9, "inputWidthResolution": 24,
                                                           "inputHeightResolution": 16, "inputBlending": 0})],
            }},
            _drawing_node("VXAnchorPosition", "corner", {"inputMode": 2, "inputX": 0.05, "inputY": 0.05,
                                                         "inputWidth": 0.2, "inputHeight": 0.2}),
            _drawing_node("VXSprite", "badge", {"inputWidth": 0.2, "inputHeight": 0.2,
                                                "inputColor": _rgba(1, 0.5, 0.1)}),
            _drawing_node("VXHotZone", "zone", {"inputRX": -35.0, "inputRZ": 15.0, "inputWidth": 1.4,
                                                "inputHeight": 0.9}),
        ],
        "connections": {
            "connection_1": {"sourceNode": "corner", "sourcePort": "outputX", "destinationNode": "badge",
                             "destinationPort": "inputX"},
            "connection_2": {"sourceNode": "corner", "sourcePort": "outputY", "destinationNode": "badge",
                             "destinationPort": "inputY"},
        },
        "publishedOutputPorts": [
            {"key": "badgeX", "node": "corner", "port": "outputX"},
            {"key": "badgeY", "node": "corner", "port": "outputY"},
            {"key": "gridTopLeftX", "node": "zone", "port": "outputTopLeftX"},
            {"key": "gridTopLeftY", "node": "zone", "port": "outputTopLeftY"},
        ],
    }},
    "frameworkVersion": "0.1.0",
    "name": "Trackball and grid",
    "description": "A tilted grid inside a trackball, and a sprite anchored to the top-right corner.",
    "protocols": ["org.vexilo.framework.protocol.graphic-animation"],
})
# ---- Text images ----

# "Hello" in DejaVu Sans, 0.25 units high, on a dark background: the text image patch fits the
# image to the text and a sprite shows it at the image's own size in units.
write("text-image.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            _drawing_node("VXClear", "clear", {"inputColor": _rgba(0.05, 0.1, 0.2)}),
            {"class": "VXTextImage", "key": "text", "state": {
                "version": 2, "manualLayout": False, "fontName": "DejaVuSans",
                "horizontalAlignment": "Centered", "verticalAlignment": "Centered",
                "ivarInputPortStates": {"inputString": {"value": "Hello"},
                                        "inputFontName": {"value": "DejaVuSans"},
                                        "inputGlyphSize": {"value": 0.25}}}},
            _drawing_node("VXSprite", "sprite", {"inputColor": _rgba(1, 0.9, 0.4)}),
        ],
        "connections": {
            "connection_1": {"sourceNode": "text", "sourcePort": "outputImage",
                             "destinationNode": "sprite", "destinationPort": "inputImage"},
            "connection_2": {"sourceNode": "text", "sourcePort": "outputWidth",
                             "destinationNode": "sprite", "destinationPort": "inputWidth"},
            "connection_3": {"sourceNode": "text", "sourcePort": "outputHeight",
                             "destinationNode": "sprite", "destinationPort": "inputHeight"},
        },
    }},
    "frameworkVersion": "0.1.0",
    "name": "Text image",
    "description": "A text image patch renders \"Hello\" and a sprite shows it in yellow.",
    "protocols": ["org.vexilo.framework.protocol.graphic-animation"],
})

# ---- Image sources: an image file kept inside the composition ----

# A 4 × 4 PNG made here (left half red, right half blue), embedded in an image loader whose image
# is published as "picture" (the tool prints its description: a 4 × 4 image) and drawn by a sprite
# over a dark clear.
def _png_rgb(width, height, pixel):
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


write("image-sources.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            _drawing_node("VXClear", "clear", {"inputColor": _rgba(0.1, 0.1, 0.1)}),
            {"class": "VXImageLoader", "key": "picture", "state": {
                "imageData": _png_rgb(4, 4, lambda x, y: (255, 0, 0) if x < 2 else (0, 0, 255)),
                "colorCorrection": True, "allImages": False, "fillBackground": False}},
            _drawing_node("VXSprite", "sprite", {"inputWidth": 1.2, "inputHeight": 1.2}),
        ],
        "connections": {
            "connection_1": {"sourceNode": "picture", "sourcePort": "outputImage",
                             "destinationNode": "sprite", "destinationPort": "inputImage"},
        },
        "publishedOutputPorts": [{"key": "picture", "node": "picture", "port": "outputImage"}],
    }},
    "frameworkVersion": "0.1.0",
    "name": "Image sources",
    "description": "An image file embedded in the composition, its image published and drawn by a sprite.",
})

# ---- Face detector ----

# An image downloader reads the photograph that the published input "url" names during the frame
# (by default the astronaut photograph of Debian's python3-skimage); a face detector publishes the
# faces it finds as "faces" (each a structure in units: centre, size, eyes and mouth when found),
# and a sprite shows the photograph.
write("face-detector.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            _drawing_node("VXClear", "clear", {"inputColor": _rgba(0, 0, 0)}),
            {"class": "VXImageDownloader", "key": "photo", "state": {
                "version": 1, "synchronous": True, "colorCorrection": True,
                "ivarInputPortStates": {"inputURL": {
                    "value": "file:///usr/lib/python3/dist-packages/skimage/data/astronaut.png"}}}},
            {"class": "VXDetector", "key": "detector", "state": {
                "FmDetectorTracking": False, "FmDetectorAccuracy": "FmDetectorAccuracyHigh",
                "FmDetectorBetterEyeLocs": True}},
            _drawing_node("VXSprite", "sprite", {"inputWidth": 2, "inputHeight": 2}),
        ],
        "connections": {
            "connection_1": {"sourceNode": "photo", "sourcePort": "outputImage",
                             "destinationNode": "detector", "destinationPort": "inputImage"},
            "connection_2": {"sourceNode": "photo", "sourcePort": "outputImage",
                             "destinationNode": "sprite", "destinationPort": "inputImage"},
        },
        "publishedInputPorts": [{"key": "url", "node": "photo", "port": "inputURL"}],
        "publishedOutputPorts": [{"key": "faces", "node": "detector", "port": "outputFeatures"}],
    }},
    "frameworkVersion": "0.1.0",
    "name": "Face detector",
    "description": "Finds the faces in a photograph and publishes them; a sprite shows the photograph.",
    "protocols": ["org.vexilo.framework.protocol.graphic-animation"],
})

# ---- Composition loader ----

# A composition loader runs iterations.vxc (found beside this file) as a processor, mirrors its
# "iterations" input (5 here, published again as "iterations") and its "lastIndex" and
# "lastPosition" outputs, published as the root's own.
write("composition-loader.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [{"class": "VXPatchRenderer", "key": "loader", "state": {
            "compositionMode": "processor", "hasTimebase": True,
            "ivarInputPortStates": {"inputPath": {"value": "iterations.vxc"}},
            "compositionInputs": [{"class": "VXIndexPort", "key": "iterations", "state": {"value": 5}}],
            "compositionOutputs": [{"class": "VXIndexPort", "key": "lastIndex"},
                                   {"class": "VXNumberPort", "key": "lastPosition"}]}}],
        "publishedInputPorts": [{"key": "iterations", "node": "loader", "port": "iterations"}],
        "publishedOutputPorts": [{"key": "lastIndex", "node": "loader", "port": "lastIndex"},
                                 {"key": "lastPosition", "node": "loader", "port": "lastPosition"}],
    }},
    "frameworkVersion": "0.1.0",
    "name": "Composition loader",
    "description": "Runs iterations.vxc inside this composition and hands its input and outputs through.",
})

# ---- Image filters: a filter chain drawn by a billboard ----

# A 32 × 32 picture (a red disc on blue) embedded in an image loader, blurred, then tinted by a
# monochrome filter, and drawn by a billboard that hands the filter image to the filter renderer.
# The blur radius is published as "radius".
write("image-filters.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            _drawing_node("VXClear", "clear", {"inputColor": _rgba(0.1, 0.1, 0.1)}),
            {"class": "VXImageLoader", "key": "picture", "state": {
                "imageData": _png_rgb(32, 32, lambda x, y: (230, 40, 30) if (x - 15.5) ** 2 + (y - 15.5) ** 2 < 100
                                      else (30, 60, 200)),
                "colorCorrection": True, "allImages": False, "fillBackground": False}},
            {"class": "VXImageFilter", "identifier": "FmGaussianBlur", "key": "GaussianBlur_1", "state": {
                "filterVersion": 1, "customInputPortStates": {"inputRadius": {"value": 2.5}}}},
            {"class": "VXImageFilter", "identifier": "FmColorMonochrome", "key": "ColorMonochrome_1", "state": {
                "filterVersion": 1, "customInputPortStates": {
                    "inputColor": {"value": _rgba(1, 0.8, 0.4)}, "inputIntensity": {"value": 0.7}}}},
            _drawing_node("VXBillboard", "billboard", {}, state={
                "FmRendering": True, "sizeMode": "autoHeight",
                "customInputPortStates": {"inputScale": {"value": 1.2}}}),
        ],
        "connections": {
            "connection_1": {"sourceNode": "picture", "sourcePort": "outputImage",
                             "destinationNode": "GaussianBlur_1", "destinationPort": "inputImage"},
            "connection_2": {"sourceNode": "GaussianBlur_1", "sourcePort": "outputImage",
                             "destinationNode": "ColorMonochrome_1", "destinationPort": "inputImage"},
            "connection_3": {"sourceNode": "ColorMonochrome_1", "sourcePort": "outputImage",
                             "destinationNode": "billboard", "destinationPort": "inputImage"},
        },
        "publishedInputPorts": [{"key": "radius", "node": "GaussianBlur_1", "port": "inputRadius"}],
    }},
    "inputParameters": {"radius": 2.5},
    "frameworkVersion": "0.1.0",
    "name": "Image filters",
    "description": "An embedded picture blurred and tinted by two image filter patches, drawn by a billboard.",
})

# ---- Image geometry, accumulator and histogram ----

# A 16 × 8 picture (red left, blue right, a green band along the top) embedded in an image loader:
# fitted into 64 × 64 (64 × 32), turned a quarter about (16, 8) and cropped, drawn by a sprite on
# the left as a 2-D texture whose coordinates are moved and scaled; an accumulator of 64 × 64 pixels
# keeps painting the fitted picture inside a 16 × 16 rectangle that follows the time, drawn by a
# sprite on the right. The sizes of the turned picture and the picture's red histogram are published.
write("image-geometry.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            _drawing_node("VXClear", "clear", {"inputColor": _rgba(0.1, 0.1, 0.1)}),
            {"class": "VXImageLoader", "key": "picture", "state": {
                "imageData": _png_rgb(16, 8, lambda x, y: (0, 200, 0) if y >= 6 else (255, 0, 0) if x < 8 else (0, 0, 255)),
                "colorCorrection": True, "allImages": False, "fillBackground": False}},
            _drawing_node("VXImageResize", "fit", {"inputMode": 1, "inputWidth": 64, "inputHeight": 64}),
            _drawing_node("VXImageTransform", "turn", {"inputTransform_OriginX": 16, "inputTransform_OriginY": 8,
                                                       "inputTransform_Rotate": 90}),
            _drawing_node("VXImageCrop", "half", {"inputRectangle_X": -8, "inputRectangle_Y": -8,
                                                  "inputRectangle_Z": 32, "inputRectangle_W": 40}),
            _drawing_node("VXImageTexturingProperties", "texturing", {"inputTarget": 2, "inputTranslateX": -0.25,
                                                                      "inputScaleX": 1.5, "inputScaleY": 1.5}),
            _drawing_node("VXImageDimensions", "size", {}),
            _drawing_node("VXImageHistogram", "histogram", {}),
            _drawing_node("VXImageAccumulator", "trail", {"inputWidth": 64, "inputHeight": 64,
                                                          "inputDirtyWidth": 16, "inputDirtyHeight": 16},
                          state={"accumulatorContinuous": True}),
            _drawing_node("VXLFO", "sweep", {"inputPeriod": 1, "inputAmplitude": 24, "inputOffset": 24}),
            _drawing_node("VXSprite", "left", {"inputX": -0.5, "inputWidth": 0.8, "inputHeight": 0.8,
                                               "inputColor": _rgba(1, 1, 1)}),
            _drawing_node("VXSprite", "right", {"inputX": 0.5, "inputWidth": 0.8, "inputHeight": 0.8,
                                                "inputColor": _rgba(1, 1, 1)}),
        ],
        "connections": {
            "connection_1": {"sourceNode": "picture", "sourcePort": "outputImage",
                             "destinationNode": "fit", "destinationPort": "inputImage"},
            "connection_2": {"sourceNode": "fit", "sourcePort": "outputImage",
                             "destinationNode": "turn", "destinationPort": "inputImage"},
            "connection_3": {"sourceNode": "turn", "sourcePort": "outputImage",
                             "destinationNode": "half", "destinationPort": "inputImage"},
            "connection_4": {"sourceNode": "half", "sourcePort": "outputImage",
                             "destinationNode": "texturing", "destinationPort": "inputImage"},
            "connection_5": {"sourceNode": "texturing", "sourcePort": "outputImage",
                             "destinationNode": "left", "destinationPort": "inputImage"},
            "connection_6": {"sourceNode": "turn", "sourcePort": "outputImage",
                             "destinationNode": "size", "destinationPort": "inputImage"},
            "connection_7": {"sourceNode": "picture", "sourcePort": "outputImage",
                             "destinationNode": "histogram", "destinationPort": "inputImage"},
            "connection_8": {"sourceNode": "fit", "sourcePort": "outputImage",
                             "destinationNode": "trail", "destinationPort": "inputImage"},
            "connection_9": {"sourceNode": "sweep", "sourcePort": "outputValue",
                             "destinationNode": "trail", "destinationPort": "inputDirtyOriginX"},
            "connection_10": {"sourceNode": "sweep", "sourcePort": "outputValue",
                              "destinationNode": "trail", "destinationPort": "inputDirtyOriginY"},
            "connection_11": {"sourceNode": "trail", "sourcePort": "outputImage",
                              "destinationNode": "right", "destinationPort": "inputImage"},
        },
        "publishedOutputPorts": [
            {"key": "pixelsWide", "node": "size", "port": "outputPixelsWide"},
            {"key": "pixelsHigh", "node": "size", "port": "outputPixelsHigh"},
            {"key": "redHistogram", "node": "histogram", "port": "outputRedHistogram"},
        ],
    }},
    "frameworkVersion": "0.1.0",
    "name": "Image geometry",
    "description": "An embedded picture fitted, turned, cropped and textured, painted into an accumulator, with its sizes and red histogram.",
})

# ---- OpenCL kernel on an image ----

# A 64 × 64 PNG (red growing to the right, green downwards) runs through an OpenCL kernel that
# mixes each pixel with its negative by "amount"; the square of an LFO of period 2 s drives the
# amount, and a sprite draws the kernel's image: at 0 s the picture, at 0.5 s its negative, at
# 1 s the picture again. The image travels to the kernel as a 2-D image memory object
# and back as an image over the memory object the kernel wrote.
_negative_kernel = """// Mixes each pixel with its negative by "amount": 0 gives the picture, 1 its negative.
// Images named "input..." are inputs; other images are outputs.
__kernel void negative(__read_only image2d_t inputImage, float amount, __write_only image2d_t result)
{
	const sampler_t nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
	int2 p = (int2)(get_global_id(0), get_global_id(1));
	float4 c = read_imagef(inputImage, nearest, p);
	float3 negative = (float3)(1.0f) - c.xyz;
	write_imagef(result, p, (float4)(mix(c.xyz, negative, amount), c.w));
}
"""
write("opencl-image.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            _drawing_node("VXClear", "clear", {"inputColor": _rgba(0.1, 0.1, 0.1)}),
            {"class": "VXImageLoader", "key": "picture", "state": {
                "imageData": _png_rgb(64, 64, lambda x, y: (x * 4, y * 4, 96)),
                "colorCorrection": True, "allImages": False, "fillBackground": False}},
            {"class": "VXLFO", "key": "wave", "state": {"ivarInputPortStates": {
                "inputPeriod": {"value": 2.0}, "inputAmplitude": {"value": 1.0}, "inputOffset": {"value": 0.0}}}},
            {"class": "VXExpression", "key": "level", "state": {"expression": "w * w"}},
            {"class": "VXOpenCL", "key": "kernel", "state": {"sourceCode": _negative_kernel}},
            _drawing_node("VXSprite", "sprite", {"inputWidth": 1.2, "inputHeight": 1.2}),
        ],
        "connections": _links([("picture", "outputImage", "kernel", "inputImage"),
                               ("wave", "outputValue", "level", "w"),
                               ("level", "outputResult", "kernel", "amount"),
                               ("kernel", "result", "sprite", "inputImage")]),
        "publishedOutputPorts": [{"key": "level", "node": "level", "port": "outputResult"}],
    }},
    "frameworkVersion": "0.1.0",
    "name": "OpenCL kernel on an image",
    "description": "An OpenCL kernel mixes an embedded picture with its negative, driven by an LFO; a sprite draws the result.",
    "protocols": ["org.vexilo.framework.protocol.graphic-animation"],
})

# ---- Image kernels: a kernel filters an image before a sprite draws it ----

# A 64 × 64 PNG made here (left half red, right half green) goes through an image kernel that swaps
# red and blue and fades the image out towards a circle of radius 40 pixels around its centre,
# times a tint; a sprite covering the view draws the result over a dark clear. The centre keeps
# its colours swapped (red becomes blue), the corners show the clear colour.
_vignette_kernel = """// Swaps red and blue, and fades out with the distance from a centre point.
kernel vec4 vignette(sampler image, vec2 center, float radius, __color tint)
{
	vec4 c = sample(image, samplerCoord(image));
	float d = distance(destCoord(), center) / radius;
	float keep = clamp(1.0 - d * d, 0.0, 1.0);
	return vec4(c.b, c.g, c.r, c.a) * tint * keep;
}
"""
write("image-kernel.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            _drawing_node("VXClear", "clear", {"inputColor": _rgba(0.1, 0.1, 0.1)}),
            {"class": "VXImageLoader", "key": "picture", "state": {
                "imageData": _png_rgb(64, 64, lambda x, y: (255, 0, 0) if x < 32 else (0, 255, 0)),
                "colorCorrection": True, "allImages": False, "fillBackground": False}},
            {"class": "VXImageKernel", "key": "kernel", "state": {
                "sourceCode": _vignette_kernel, "showSamplerOptions": False, "automaticDOD": True,
                "advancedMode": False,
                "customInputPortStates": {"center_X": {"value": 32.0}, "center_Y": {"value": 32.0},
                                          "radius": {"value": 40.0}, "tint": {"value": _rgba(1, 1, 1)}}}},
            _drawing_node("VXSprite", "sprite", {"inputWidth": 2.0, "inputHeight": 2.0}),
        ],
        "connections": _links([("picture", "outputImage", "kernel", "image"),
                               ("kernel", "outputImage", "sprite", "inputImage")]),
    }},
    "frameworkVersion": "0.1.0",
    "name": "Image kernel",
    "description": "An image kernel swaps red and blue and fades an embedded image out from its centre; a sprite draws it.",
    "protocols": ["org.vexilo.framework.protocol.graphic-animation"],
})

# ---- Scripted image kernels: a script in advanced mode combines a blur and a kernel ----
#
# The same picture goes through an image kernel in advanced mode: its main script blurs the image
# with a filter of the framework, then applies the kernel of the source inside a square that
# shrinks with the radius; a sprite draws the result.
_scripted_kernel = """// Keeps the blue channel and tints the rest.
kernel vec4 keepBlue(sampler image, float amount)
{
	vec4 c = sample(image, samplerCoord(image));
	return vec4(c.r * amount, c.g * amount, c.b, c.a);
}
"""
_scripted_main = """function __image main(__image image, __number radius) {
	var blurred = Filter.gaussianBlur(image, radius, 1);
	var area = image.definition.inset(radius, radius);
	return keepBlue.apply(area, null, blurred, 0.5);
}
"""
write("image-kernel-script.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [
            _drawing_node("VXClear", "clear", {"inputColor": _rgba(0.1, 0.1, 0.1)}),
            {"class": "VXImageLoader", "key": "picture", "state": {
                "imageData": _png_rgb(64, 64, lambda x, y: (255, 0, 0) if x < 32 else (0, 64, 255)),
                "colorCorrection": True, "allImages": False, "fillBackground": False}},
            {"class": "VXImageKernel", "key": "kernel", "state": {
                "sourceCode": _scripted_kernel, "main": _scripted_main, "showSamplerOptions": False,
                "automaticDOD": True, "advancedMode": True,
                "customInputPortStates": {"radius": {"value": 4.0}}}},
            _drawing_node("VXSprite", "sprite", {"inputWidth": 2.0, "inputHeight": 2.0}),
        ],
        "connections": _links([("picture", "outputImage", "kernel", "image"),
                               ("kernel", "outputImage", "sprite", "inputImage")]),
    }},
    "frameworkVersion": "0.1.0",
    "name": "Scripted image kernel",
    "description": "A script blurs an embedded image, cuts it to an inner square and tints it with a kernel; a sprite draws it.",
    "protocols": ["org.vexilo.framework.protocol.graphic-animation"],
})

# A timeline with its default curve, an ease from 0 at time 0 to 1 at time 1, published as "value";
# a second curve steps down from 1 to 0 along a straight line between times 1 and 2.
write("timeline.vxc", {
    "rootPatch": {"class": "VXPatch", "state": {
        "nodes": [{"class": "VXTimeLine", "key": "timeline", "state": {"timeLines": {"timeLines": [
            {"portNumber": 1, "identifier": "Timeline 1", "visible": True, "color": [0.0, 0.05, 0.5, 1.0],
             "keyFrames": [
                 {"kf": {"time": 0.0, "value": 0.0}, "rc": {"time": 0.33, "value": 0.0}, "fixedControls": False},
                 {"kf": {"time": 1.0, "value": 1.0}, "lc": {"time": -0.33, "value": 0.0}, "fixedControls": False},
             ]},
            {"portNumber": 2, "identifier": "Fade", "visible": True,
             "keyFrames": [
                 {"kf": {"time": 1.0, "value": 1.0}, "fixedControls": False},
                 {"kf": {"time": 2.0, "value": 0.0}, "fixedControls": False},
             ]},
        ]}}}],
        "publishedOutputPorts": [
            {"key": "value", "node": "timeline", "port": "output_1"},
            {"key": "fade", "node": "timeline", "port": "output_2"},
        ],
    }},
    "frameworkVersion": "0.1.0",
    "name": "Timeline",
    "description": "An eased curve from 0 to 1 over the first second, then a linear fade from 1 to 0.",
})
