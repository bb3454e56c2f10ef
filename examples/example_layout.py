# Where each patch of a sample composition sits when it opens in the editor: shared by the
# scripts that write the compositions of this folder.
import json
import os
import plistlib
import subprocess

here = os.path.dirname(os.path.abspath(__file__))

# Patches go in columns by how many links lead to them, each column top down in the order of the
# nodes; a patch's height follows its port counts, those of its class read from `vexilo-render
# --list --json` when a build is there (an estimate otherwise), and for a patch that holds patches
# its published ports besides. A node whose state has user info keeps its own.
def port_counts():
    for tool in (os.path.join(here, "..", "build", "tools", "vexilo-render"), "vexilo-render"):
        try:
            out = subprocess.run([tool, "--list", "--json"], capture_output=True, check=True).stdout
            return {k: (len(v.get("inputs", {})), len(v.get("outputs", {}))) for k, v in json.loads(out).items()}
        except (OSError, subprocess.CalledProcessError, ValueError):
            continue
    return {}

PORTS = port_counts()

# A class listed once an identifier ("VXQuadric:sphere") is looked up by the node's identifier, or
# else by the largest of its entries.
def class_ports(node, estimate):
    cls = node["class"]
    if "identifier" in node and cls + ":" + node["identifier"] in PORTS:
        return PORTS[cls + ":" + node["identifier"]]
    entries = [v for k, v in PORTS.items() if k == cls or k.startswith(cls + ":")]
    return (max(e[0] for e in entries), max(e[1] for e in entries)) if entries else estimate

def archived_position(x, y):
    # The user info {"position": (x, y)} as the library's keyed archiver writes it.
    return plistlib.dumps({
        "$archiver": "KsArchiver", "$version": 100000, "$top": {"$0": plistlib.UID(1)},
        "$objects": ["$null",
                     {"$class": plistlib.UID(4), "KS.keys": ["position"], "KS.objects": [plistlib.UID(2)]},
                     {"$class": plistlib.UID(3), "KS.type": "point", "KS.values": [float(x), float(y)]},
                     {"$classes": ["KsValue"], "$classname": "KsValue"},
                     {"$classes": ["KsDictionary"], "$classname": "KsDictionary"}],
    }, fmt=plistlib.FMT_BINARY)

def lay_out(state):
    nodes = state.get("nodes", [])
    links = state.get("connections", {})
    links = links.values() if isinstance(links, dict) else links
    feeders = {n["key"]: set() for n in nodes}
    for link in links:
        if link.get("destinationNode") in feeders and link.get("sourceNode") in feeders:
            feeders[link["destinationNode"]].add(link["sourceNode"])
    column = {}
    def depth(key, seen=()):
        if key not in column:
            column[key] = 0 if key in seen else 1 + max([depth(k, seen + (key,)) for k in feeders[key]], default=-1)
        return column[key]
    next_y = {}
    for n in nodes:
        inner = n.get("state", {})
        if "nodes" in inner:
            lay_out(inner)
        c = depth(n["key"])
        inputs, outputs = class_ports(n, (0, 0) if "nodes" in inner else (6, 6))
        ports = max(inputs + len(inner.get("publishedInputPorts", [])),
                    outputs + len(inner.get("publishedOutputPorts", [])))
        y = next_y.get(c, 40)
        next_y[c] = y + 40 + 12 * ports + 40
        if "userInfo" not in inner:
            n.setdefault("state", inner)["userInfo"] = archived_position(40 + 240 * c, y)

