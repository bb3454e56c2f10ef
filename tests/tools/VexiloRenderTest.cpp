#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace {

std::string host() {
    std::string path = std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render";
    return path;
}

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result run(const std::string& arguments) {
    vxtest::TempDir dir;
    std::string errPath = dir.str() + "/stderr";
    Result r;
    r.status = vxtest::runCommand(host() + " " + arguments + " 2>" + errPath, &r.out);
    r.err = vxtest::readFile(errPath);
    return r;
}

size_t lines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

const char* const kWrite = R"PY(
import plistlib, sys
sys.setrecursionlimit(100000)
folder = sys.argv[1]
good = {"rootPatch": {"class": "VXPatch", "state": {"nodes": [{"class": "VXPatch", "key": "inner"}]}},
        "name": "Good", "protocols": ["org.vexilo.framework.protocol.screensaver"]}
with open(folder + "/good.vxc", "wb") as f:
    plistlib.dump(good, f, fmt=plistlib.FMT_BINARY)
data = plistlib.dumps(good, fmt=plistlib.FMT_BINARY)
with open(folder + "/truncated.vxc", "wb") as f:
    f.write(data[: len(data) // 2])
with open(folder + "/text.vxc", "w") as f:
    f.write("just some words\n")
state = {"nodes": [{"class": "VXPatch", "key": "leaf"}]}
for i in range(3000):
    state = {"nodes": [{"class": "VXPatch", "key": "m", "state": state}]}
with open(folder + "/deep.vxc", "wb") as f:
    plistlib.dump({"rootPatch": {"class": "VXPatch", "state": state}}, f, fmt=plistlib.FMT_BINARY)
with open(folder + "/unknown.vxc", "wb") as f:
    plistlib.dump({"rootPatch": {"class": "NoSuchPatchClass"}}, f, fmt=plistlib.FMT_BINARY)
with open(folder + "/noroot.vxc", "wb") as f:
    plistlib.dump({"name": "No root"}, f, fmt=plistlib.FMT_BINARY)
# An iterator whose variables are published through it and through the root: the outputs are the
# values of the last iteration.
loop_state = {
    "nodes": [{"class": "VXIteratorVariables", "key": "vars", "state": {}}],
    "publishedOutputPorts": [{"key": "index", "node": "vars", "port": "outputIndex"},
                             {"key": "position", "node": "vars", "port": "outputPosition"},
                             {"key": "count", "node": "vars", "port": "outputCount"}],
}
loop = {"rootPatch": {"class": "VXPatch", "state": {
    "nodes": [{"class": "VXIterator", "key": "loop", "state": loop_state}],
    "publishedInputPorts": [{"key": "iterations", "node": "loop", "port": "inputCount"}],
    "publishedOutputPorts": [{"key": "lastIndex", "node": "loop", "port": "index"},
                             {"key": "lastPosition", "node": "loop", "port": "position"},
                             {"key": "count", "node": "loop", "port": "count"}],
}}, "inputParameters": {"iterations": 3}}
with open(folder + "/loop.vxc", "wb") as f:
    plistlib.dump(loop, f, fmt=plistlib.FMT_BINARY)
with open(folder + "/loop.xml", "wb") as f:
    plistlib.dump(loop, f, fmt=plistlib.FMT_XML)
)PY";

class VexiloRender : public ::testing::Test {
protected:
    void SetUp() override {
        std::string script = dir.str() + "/write.py";
        vxtest::writeFile(script, kWrite);
        ASSERT_EQ(vxtest::runCommand("python3 " + script + " " + dir.str()), 0);
    }
    vxtest::TempDir dir;
};

TEST_F(VexiloRender, BadFilesGiveOneErrorLineAndAFailureStatus) {
    for (const char* name :
         {"truncated.vxc", "text.vxc", "deep.vxc", "unknown.vxc", "noroot.vxc", "missing.vxc", "good.plist"}) {
        Result r = run(dir.str() + "/" + name);
        EXPECT_NE(r.status, 0) << name;
        EXPECT_EQ(lines(r.err), 1u) << name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("vexilo-render: cannot load composition \"", 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty()) << name;
    }
    EXPECT_NE(run(dir.str() + "/unknown.vxc").err.find("Could not create patch of class \"NoSuchPatchClass\""),
              std::string::npos);
    // The cause, not a generic line, in both modes.
    for (const char* mode : {"", "--info "}) {
        std::string err = run(mode + dir.str() + "/noroot.vxc").err;
        EXPECT_NE(err.find("it has no root patch (\"rootPatch\")"), std::string::npos) << mode << err;
    }
}

TEST_F(VexiloRender, InfoAndEvaluationOfAGoodFile) {
    Result info = run("--info --json " + dir.str() + "/good.vxc");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"name\": \"Good\""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"protocols\": [\"org.vexilo.framework.protocol.screensaver\"]"), std::string::npos);
    EXPECT_NE(info.out.find("\"inputKeys\": []"), std::string::npos);

    Result frames = run("--json --times 0:1:0.5 " + dir.str() + "/good.vxc");
    ASSERT_EQ(frames.status, 0) << frames.err;
    EXPECT_EQ(frames.out, "{\"file\": \"" + dir.str() + "/good.vxc\", \"frames\": [{\"outputs\": {}, \"time\": 0}, "
                          "{\"outputs\": {}, \"time\": 0.5}, {\"outputs\": {}, \"time\": 1}]}\n");
    EXPECT_TRUE(frames.err.empty()) << frames.err;
}

TEST_F(VexiloRender, IteratorOutputsFollowTheSetInputInBothEncodings) {
    struct Case {
        std::string set;
        std::string outputs;
    } cases[] = {
        {"", "{\"count\": 3, \"lastIndex\": 2, \"lastPosition\": 1}"},  // the saved input value
        {"--set iterations=5", "{\"count\": 5, \"lastIndex\": 4, \"lastPosition\": 1}"},
        {"--set iterations=1", "{\"count\": 1, \"lastIndex\": 0, \"lastPosition\": 0.5}"},
        {"--set iterations=0", "{\"count\": 0, \"lastIndex\": 0, \"lastPosition\": 0}"},
    };
    for (const char* name : {"/loop.vxc", "/loop.xml"})
        for (const Case& c : cases) {
            Result r = run("--json --time 2 " + c.set + " " + dir.str() + name);
            ASSERT_EQ(r.status, 0) << name << " " << c.set << ": " << r.err;
            EXPECT_NE(r.out.find("{\"outputs\": " + c.outputs + ", \"time\": 2}"), std::string::npos)
                << name << " " << c.set << ": " << r.out;
        }
    // One frame per time, as text.
    Result text = run("--times 0:0.2:0.1 --set iterations=4 " + dir.str() + "/loop.vxc");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "time 0\n  count = 4\n  lastIndex = 3\n  lastPosition = 1\n"
              "time 0.1\n  count = 4\n  lastIndex = 3\n  lastPosition = 1\n"
              "time 0.2\n  count = 4\n  lastIndex = 3\n  lastPosition = 1\n");

    Result info = run("--info --json " + dir.str() + "/loop.vxc");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"inputKeys\": [\"iterations\"]"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"outputKeys\": [\"lastIndex\", \"lastPosition\", \"count\"]"), std::string::npos);
}

TEST_F(VexiloRender, InputValuesThePortCannotTakeAreRefused) {
    for (const char* value : {"abc", "-1", "2.5", "true", ""}) {
        Result r = run(std::string("--set iterations=") + value + " " + dir.str() + "/loop.vxc");
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_EQ(r.err, std::string("vexilo-render: the input \"iterations\" refuses the value \"") + value + "\"\n");
        EXPECT_TRUE(r.out.empty()) << value;
    }
}

TEST_F(VexiloRender, UsageErrors) {
    struct Case {
        std::string arguments;
        int status;
    } cases[] = {
        {"", 2},
        {"--times 1:0:1 x.vxc", 2},
        {"--time abc x.vxc", 2},
        {"--bogus x.vxc", 2},
        {"--set =1 x.vxc", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.arguments).status, c.status) << c.arguments;
    Result set = run("--set nothing=1 " + dir.str() + "/good.vxc");
    EXPECT_EQ(set.status, 2);
    EXPECT_NE(set.err.find("no published input \"nothing\""), std::string::npos);
    Result help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: vexilo-render", 0), 0u);
}

}  // namespace
