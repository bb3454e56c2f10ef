#!/usr/bin/env python3
# Writes stripes.vxc: the plug-in's image drawn by a sprite filling the frame, with the stripe
# count published as "count" and the stripe width as "stripeWidth".
import os
import plistlib

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "stripes.vxc"), "wb") as f:
    plistlib.dump({
        "rootPatch": {"class": "VXPatch", "state": {
            "nodes": [
                {"class": "VXPlugInPatch", "identifier": "ExampleStripes", "key": "stripes", "state": {
                    "customInputPortStates": {
                        "inputColor": {"value": {"red": 1.0, "green": 0.5, "blue": 0.0, "alpha": 1.0}}}}},
                {"class": "VXSprite", "key": "sprite", "state": {"ivarInputPortStates": {
                    "inputWidth": {"value": 2.0}, "inputHeight": {"value": 2.0}}}},
            ],
            "connections": {"connection_1": {"sourceNode": "stripes", "sourcePort": "outputImage",
                                             "destinationNode": "sprite", "destinationPort": "inputImage"}},
            "publishedInputPorts": [{"key": "count", "node": "stripes", "port": "inputCount"}],
            "publishedOutputPorts": [{"key": "stripeWidth", "node": "stripes", "port": "outputStripeWidth"}],
        }},
        "frameworkVersion": "0.1.0",
        "name": "Stripes",
        "description": "The sample plug-in's stripes drawn by a sprite over the whole frame.",
    }, f, fmt=plistlib.FMT_BINARY)
