// A composition of input patches written by python's plistlib, played by the command-line
// renderer.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace {

// The property list is made by another program, so reading it does not lean on this program's own
// writer. The key outputs and outputMagnifyValue can be published only because the saved state,
// the stored keys and the multitouch flag, gives the patches those ports.
const char* const kWriteInputs = R"PY(
import plistlib, sys
nodes = [
    # Codes out of order, and an odd last byte that is ignored.
    {"class": "VXKeyboard", "key": "keys", "state": {"keys": bytes([0x00, 0x62, 0x00, 0x61, 0xF7])}},
    {"class": "VXMouseInteraction", "key": "drag", "state": {"multitouch": True,
        "customInputPortStates": {"inputInitialXDrag": {"value": 0.25}}}},
]
outputs = [("a", "keys", "key_0061"), ("b", "keys", "key_0062"), ("x", "drag", "outputXDrag"),
           ("scale", "drag", "outputMagnifyValue")]
composition = {"rootPatch": {"class": "VXPatch", "state": {"nodes": nodes,
    "publishedOutputPorts": [{"key": k, "node": n, "port": p} for k, n, p in outputs]}},
    "frameworkVersion": "0.1.0"}
with open(sys.argv[1] + "/inputs.vxc", "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_BINARY)
)PY";

TEST(InteractionRender, SavedKeysAndInitialValuesFromPlistlibPlay) {
    vxtest::TempDir dir;
    vxtest::writeFile(dir.str() + "/write.py", kWriteInputs);
    // The script gets the directory as its argument and writes inputs.vxc there. A nonzero exit
    // ends the test before the renderer is started.
    ASSERT_EQ(vxtest::runCommand("python3 " + dir.str() + "/write.py " + dir.str()), 0);
    std::string out;
    const std::string tool = std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render";
    // Error output is dropped so that it cannot mix with the JSON. The search below needs only the
    // frame at time 0, whose outputs come in alphabetical order, not in the published one.
    ASSERT_EQ(vxtest::runCommand(tool + " --json " + dir.str() + "/inputs.vxc 2>/dev/null", &out), 0);
    // The drag starts from its initial value; the magnification from 1.
    EXPECT_NE(out.find("{\"outputs\": {\"a\": false, \"b\": false, \"scale\": 1, \"x\": 0.25}, \"time\": 0}"),
              std::string::npos)
        << out;
}

}  // namespace
