// A composition of value patches written by python's plistlib, evaluated by the command-line
// renderer at given times.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace {

// Feeds the command-line renderer a file made outside the program and compares its complete JSON
// output with text assembled here. The Python script runs first and writes values.vxc into a
// temporary folder; the renderer then reads that file once per case, either at several times or
// with the published index input set. Some patches stand alone, while links carry the math and
// rounded results through the multiplexer into the splitter, and a colour from its components back
// to components. The published output names become the keys of the JSON, so a change in the
// script's list needs a matching change in the expected text.
const char* const kWriteValues = R"PY(
import plistlib, sys
folder = sys.argv[1]
def ports(**values):
    return {k: {"value": v} for k, v in values.items()}
nodes = [
    {"class": "VXMath", "key": "math", "state": {"version": 1, "operationCount": 3,
        "ivarInputPortStates": ports(inputValue=1.0),
        "customInputPortStates": {"operation_1": {"value": 0}, "operand_1": {"value": 2.0},
                                  "operation_2": {"value": 2}, "operand_2": {"value": 3.0},
                                  "operation_3": {"value": 1}, "operand_3": {"value": 1.0}}}},
    {"class": "VXLogic", "key": "logic", "state": {"ivarInputPortStates": ports(inputValue1=True, inputOperation=2, inputValue2=False)}},
    {"class": "VXConditional", "key": "conditional", "state": {"ivarInputPortStates": ports(inputValue1=1.0, inputTest=0, inputValue2=1.05, inputTolerance=0.1)}},
    {"class": "VXRangeValue", "key": "range", "state": {"ivarInputPortStates": ports(inputValue=1.25)}},
    {"class": "VXRoundValue", "key": "round", "state": {"ivarInputPortStates": ports(inputValue=-2.5)}},
    {"class": "VXInterpolation", "key": "curve", "state": {"version": 1, "controlPointCount": 1,
        "controlPointTimes": [0.5], "controlPointValues": [1.0], "controlPointStart": 0.0, "controlPointEnd": 0.0,
        "ivarInputPortStates": ports(inputValue1=0.0, inputValue2=10.0, inputDuration=2.0, inputRepeat=1)}},
    {"class": "VXMultiplexer", "key": "mux", "state": {"portClass": "VXNumberPort", "inputCount": 3,
        "ivarInputPortStates": ports(inputIndex=1)}},
    {"class": "VXSplitter", "key": "split", "state": {"version": 1, "portClass": "VXNumberPort", "inputMin": 0.0, "inputMax": 5.0}},
    {"class": "VXColorFromComponents", "identifier": "hsl", "key": "hsl", "state": {"ivarInputPortStates": ports(input1=1.0/3, input2=1.0, input3=0.5)}},
    {"class": "VXColorToComponents", "identifier": "rgb", "key": "rgb", "state": {}},
]
links = [("math", "outputValue", "mux", "source_1"), ("round", "outputRound", "mux", "source_0"),
         ("mux", "output", "split", "input"), ("hsl", "outputColor", "rgb", "inputColor")]
connections = {"connection_%d" % i: {"sourceNode": a, "sourcePort": b, "destinationNode": c, "destinationPort": d}
               for i, (a, b, c, d) in enumerate(links, 1)}
outputs = [("math", "math", "outputValue"), ("xor", "logic", "outputResult"), ("equal", "conditional", "outputResult"),
           ("clip", "range", "outputClip"), ("roll", "range", "outputRoll"), ("rounded", "round", "outputRound"),
           ("floor", "round", "outputFloor"), ("ceil", "round", "outputCeil"), ("curve", "curve", "outputValue"),
           ("selected", "split", "output"), ("green", "rgb", "output2"), ("red", "rgb", "output1")]
composition = {"rootPatch": {"class": "VXPatch", "state": {"nodes": nodes, "connections": connections,
    "publishedInputPorts": [{"key": "index", "node": "mux", "port": "inputIndex"}],
    "publishedOutputPorts": [{"key": k, "node": n, "port": p} for k, n, p in outputs]}},
    "frameworkVersion": "0.1.0"}
with open(folder + "/values.vxc", "wb") as f:
    plistlib.dump(composition, f, fmt=plistlib.FMT_BINARY)
)PY";

// Runs the renderer through a shell command and returns what it wrote, with its error stream
// discarded so that messages cannot mix with the JSON. A nonzero exit status is reported without
// stopping the test, so the caller's comparison still runs and shows the output as well.
std::string render(const std::string& arguments) {
    std::string out;
    const std::string tool = std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render";
    EXPECT_EQ(vxtest::runCommand(tool + " " + arguments + " 2>/dev/null", &out), 0) << arguments;
    return out;
}

}  // namespace

TEST(ValueMathRender, AFileFromPlistlibEvaluatesToTheTabledValues) {
    vxtest::TempDir dir;
    vxtest::writeFile(dir.str() + "/write.py", kWriteValues);
    // This stops the test on failure, because without the written file the renderer runs below
    // would have nothing to read.
    ASSERT_EQ(vxtest::runCommand("python3 " + dir.str() + "/write.py " + dir.str()), 0);
    // The same path goes to the renderer and into the expected text, since the JSON names the file
    // it was given.
    const std::string file = dir.str() + "/values.vxc";
    // math: 1 + 2, × 3, − 1; xor(true, false); 1 equals 1.05 within 0.1; 1.25 in [0, 1]; −2.5
    // rounded; the spline through (0, 0), (0.5, 1), (1, 0) over 2 seconds from 0 to 10; the
    // multiplexer's source 1 (math) or 0 (rounded) through a splitter bounded to [0, 5]; the HSL
    // colour (1/3, 1, 0.5) split into RGB.
    const std::string fixed = "\"ceil\": -2, \"clip\": 1, ";
    // The keys come out in alphabetical order, which is why the constant text is split around
    // "curve", the one value here that changes with time. Of the constants, 1.25 rolled into [0,
    // 1] is 0.25, -2.5 rounds and floors to -3, and a hue of 1/3 is pure green, so green is 1 and
    // red 0.
    const std::string rest =
        "\"equal\": true, \"floor\": -3, \"green\": 1, \"math\": 8, \"red\": 0, \"roll\": 0.25, "
        "\"rounded\": -3, ";
    // The range 0:1:0.5 gives the frames 0, 0.5 and 1. At 0.5 the curve is a quarter through its 2
    // seconds, where the spline is 0.6875, so 0 to 10 gives 6.875; at 1 it is at the middle point
    // and gives 10. With index 1 the math result 8 is cut to 5; with index 0 the rounded -3 is
    // raised to 0.
    struct Case {
        std::string arguments;
        std::string frames;
    } cases[] = {
        {"--json --times 0:1:0.5", "{\"outputs\": {" + fixed + "\"curve\": 0, " + rest +
                                       "\"selected\": 5, \"xor\": true}, \"time\": 0}, "
                                       "{\"outputs\": {" +
                                       fixed + "\"curve\": 6.875, " + rest +
                                       "\"selected\": 5, \"xor\": true}, \"time\": 0.5}, "
                                       "{\"outputs\": {" +
                                       fixed + "\"curve\": 10, " + rest +
                                       "\"selected\": 5, \"xor\": true}, \"time\": 1}"},
        {"--json --time 1 --set index=0",
         "{\"outputs\": {" + fixed + "\"curve\": 10, " + rest + "\"selected\": 0, \"xor\": true}, \"time\": 1}"},
    };
    // The case holds the frames without the enclosing brackets, and the comparison covers the
    // whole output, including spacing and the single closing newline.
    for (const Case& c : cases)
        EXPECT_EQ(render(c.arguments + " " + file), "{\"file\": \"" + file + "\", \"frames\": [" + c.frames + "]}\n")
            << c.arguments;
}
