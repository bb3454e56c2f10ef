#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/VXVersion.h"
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

// Runs the tool once for each line of arguments, all at the same time (the cases of a table are
// runs of their own), and answers the results in the order of the lines.
std::vector<Result> runAll(const std::vector<std::string>& arguments) {
    std::vector<std::future<Result>> runs;
    for (const std::string& a : arguments) runs.push_back(std::async(std::launch::async, run, a));
    std::vector<Result> results;
    for (std::future<Result>& r : runs) results.push_back(r.get());
    return results;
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
# The content decides how a file is read, not its name.
with open(folder + "/loop.data", "wb") as f:
    plistlib.dump(loop, f, fmt=plistlib.FMT_BINARY)
with open(folder + "/empty.vxc", "wb") as f:
    pass
with open(folder + "/array.vxc", "wb") as f:
    plistlib.dump([1, 2], f, fmt=plistlib.FMT_BINARY)
# A composition whose second patch has a class nobody provides: the rest loads, with errors.
partial = {"rootPatch": {"class": "VXPatch", "state": {
    "nodes": [{"class": "VXIterator", "key": "loop", "state": loop_state},
              {"class": "NoSuchPatchClass", "key": "gone"}],
    "publishedOutputPorts": [{"key": "count", "node": "loop", "port": "count"}]}}}
with open(folder + "/partial.vxc", "wb") as f:
    plistlib.dump(partial, f, fmt=plistlib.FMT_BINARY)
with open(folder.encode() + b"/bad\xffname.vxc", "wb") as f:
    plistlib.dump(good, f, fmt=plistlib.FMT_BINARY)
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

// Every error: its status and its one line on standard error (after "vexilo-render: "), with
// nothing on standard output. "@" stands for the fixture folder.
TEST_F(VexiloRender, EachErrorGivesItsLineAndStatus) {
    const std::string load = "cannot load composition \"@/";
    const std::string usage = " (run vexilo-render --help for the options)";
    struct Case {
        std::string arguments;
        int status;
        std::string line;
    } cases[] = {
        {"@/truncated.vxc", 1,
         load + "truncated.vxc\": damaged binary property list: offset size 107 is invalid (at byte offset 69)"},
        {"@/text.vxc", 1, load + "text.vxc\": not a property list"},
        {"@/empty.vxc", 1, load + "empty.vxc\": not a property list (the file is empty)"},
        {"--info @/empty.vxc", 1, load + "empty.vxc\": not a property list (the file is empty)"},
        {"@/array.vxc", 1, load + "array.vxc\": not a composition"},
        {"@/deep.vxc", 1,
         load + "deep.vxc\": damaged binary property list: containers are nested more than 512 deep (at byte offset "
                "3634)"},
        {"@/unknown.vxc", 1, load + "unknown.vxc\": the patch class \"NoSuchPatchClass\" is not available"},
        {"@/noroot.vxc", 1, load + "noroot.vxc\": no root patch"},
        {"--info @/noroot.vxc", 1, load + "noroot.vxc\": no root patch"},
        {"@/missing.vxc", 1, load + "missing.vxc\": no such file"},
        {"@/good.plist", 1, load + "good.plist\": no such file"},
        {"@", 1, "cannot load composition \"@\": it is a folder"},
        {"--strict @/partial.vxc", 1, load + "partial.vxc\": the patch class \"NoSuchPatchClass\" is not available"},
        {"@/loop.vxc >/dev/full", 1, "cannot write the output: No space left on device"},
        {"--set nothing=1 @/good.vxc", 2, "the composition has no published input \"nothing\""},
        {"--set iterations=abc @/loop.vxc", 2,
         "the input \"iterations\" refuses the value \"abc\": it takes a whole number not below 0"},
        {"--set iterations=-1 @/loop.vxc", 2,
         "the input \"iterations\" refuses the value \"-1\": it takes a whole number not below 0"},
        {"--set iterations=2.5 @/loop.vxc", 2,
         "the input \"iterations\" refuses the value \"2.5\": it takes a whole number not below 0"},
        {"--set iterations=true @/loop.vxc", 2,
         "the input \"iterations\" refuses the value \"true\": it takes a whole number not below 0"},
        {"--set iterations= @/loop.vxc", 2,
         "the input \"iterations\" refuses the value \"\": it takes a whole number not below 0"},
        {"", 2, "no composition file given" + usage},
        {"@/good.vxc @/loop.vxc", 2, "only one composition file may be given" + usage},
        {"--time=-1 @/good.vxc", 2, "--time takes a time not below 0, not -1" + usage},
        {"-t abc @/good.vxc", 2, "--time takes one number, once" + usage},
        {"-t 1 -t 2 @/good.vxc", 2, "--time takes one number, once" + usage},
        {"--times 1:0:1 @/good.vxc", 2,
         "--times takes START:END:STEP with START not below 0, STEP above 0 and END not below START" + usage},
        {"--times -1:0:1 @/good.vxc", 2,
         "--times takes START:END:STEP with START not below 0, STEP above 0 and END not below START" + usage},
        {"--bogus @/good.vxc", 2, "unknown option --bogus" + usage},
        {"-x @/good.vxc", 2, "unknown option -x" + usage},
        {"@/good.vxc -t", 2, "the option -t needs a value" + usage},
        {"@/good.vxc --set", 2, "the option --set needs a value" + usage},
        {"--set =1 @/good.vxc", 2, "--set takes KEY=VALUE" + usage},
    };
    auto expand = [&](std::string text) {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.str());
        return text;
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) lines.push_back(expand(c.arguments));
    const std::vector<Result> results = runAll(lines);
    for (size_t i = 0; i < results.size(); ++i) {
        const Case& c = cases[i];
        const Result& r = results[i];
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_EQ(r.err, "vexilo-render: " + expand(c.line) + "\n") << c.arguments;
        EXPECT_TRUE(r.out.empty()) << c.arguments << ": " << r.out;
        for (const char* leak : {"0x", "(null)", "VXPatch", "Ks"})
            EXPECT_EQ(r.err.find(leak), std::string::npos) << r.err;
    }
}

// A composition that loads with errors plays what loaded, with one warning per failure.
TEST_F(VexiloRender, PartialLoadsWarnOncePerFailure) {
    Result r = run("-T 0:1:1 " + dir.str() + "/partial.vxc");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "time 0\n  count = 10\ntime 1\n  count = 10\n");
    EXPECT_EQ(r.err, "vexilo-render: warning: \"" + dir.str() +
                         "/partial.vxc\": the patch class \"NoSuchPatchClass\" is not available\n");
    Result quiet = run("-q " + dir.str() + "/partial.vxc");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
}

TEST_F(VexiloRender, InputsOutputsAndNumbersPrintAsAUserReadsThem) {
    // Shortest round-trip numbers: 0.1 reads back as the same double; distinct times stay distinct.
    Result shortest = run("-j --time=0.1 " + dir.str() + "/loop.vxc");
    ASSERT_EQ(shortest.status, 0) << shortest.err;
    EXPECT_NE(shortest.out.find("\"time\": 0.1}"), std::string::npos) << shortest.out;
    Result steps = run("--times 0.1:0.3:0.1 " + dir.str() + "/good.vxc");
    EXPECT_EQ(steps.out, "time 0.1\ntime 0.2\ntime 0.30000000000000004\n");

    // Clustered short options, --key=value, standard input, a name that says nothing of the content.
    for (const std::string& arguments :
         {std::string("-jt2 -s iterations=5 - <") + dir.str() + "/loop.xml",
          std::string("--json --time=2 --set=iterations=5 ") + dir.str() + "/loop.data"}) {
        Result r = run(arguments);
        ASSERT_EQ(r.status, 0) << arguments << ": " << r.err;
        EXPECT_NE(r.out.find("{\"outputs\": {\"count\": 5, \"lastIndex\": 4, \"lastPosition\": 1}, \"time\": 2}"),
                  std::string::npos)
            << arguments << ": " << r.out;
    }
    Result piped = run("-j - <" + dir.str() + "/good.vxc");
    EXPECT_EQ(piped.out.rfind("{\"file\": \"standard input\"", 0), 0u) << piped.out;

    // A file name that is not UTF-8 keeps the JSON valid.
    Result bad = run("-j '" + dir.str() +
                     "/bad\xff"
                     "name.vxc'");
    ASSERT_EQ(bad.status, 0) << bad.err;
    EXPECT_NE(bad.out.find("/bad\xEF\xBF\xBDname.vxc\""), std::string::npos) << bad.out;

    // --info: each input with its type, default and range, in the published order.
    Result info = run("--info " + dir.str() + "/loop.vxc");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Published inputs:\n  iterations: index, default 3, minimum 0\n"
                            "Published outputs:\n  lastIndex: index, minimum 0\n  lastPosition: number\n"
                            "  count: index, minimum 0\n"),
              std::string::npos)
        << info.out;
}

TEST_F(VexiloRender, VerboseShowsTheLibrarysLogAndDebugMessages) {
    Result verbose = run("-v " + dir.str() + "/loop.vxc");
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.err.rfind("<<< Vexilo debugging level set to 1 >>>\n", 0), 0u) << verbose.err;
    EXPECT_NE(verbose.err.find("Creating patch from composition"), std::string::npos)
        << verbose.err;  // a debug message
    EXPECT_TRUE(run(dir.str() + "/loop.vxc").err.empty());
}

TEST_F(VexiloRender, VersionAndHelp) {
    Result version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("vexilo-render ") + VX_VERSION_STRING + "\n");
    EXPECT_EQ(run("-V").out, version.out);
    Result help = run("-h");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: vexilo-render", 0), 0u);
    // Every variable the library reads from the environment.
    for (const char* name : {"VEXILO_LOG=", "VEXILO_LOG_LEVEL=", "GFDebuggingLevel", "VEXILO_LIBRARY_DOMAINS",
                             "VEXILO_HOST_BUNDLE_ID", "VEXILO_UI_BACKEND", "DISPLAY", "VEXILO_DESIGN_TOOL", "HOME",
                             "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        EXPECT_NE(help.out.find(name), std::string::npos) << name;
    EXPECT_EQ(run("--help >/dev/full").status, 1);
}

TEST_F(VexiloRender, InfoAndEvaluationOfAGoodFile) {
    Result info = run("--info --json " + dir.str() + "/good.vxc");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"name\": \"Good\""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"protocols\": [\"org.vexilo.framework.protocol.screensaver\"]"), std::string::npos);
    EXPECT_NE(info.out.find("\"inputKeys\": []"), std::string::npos);

    Result frames = run("--json --times 0:1:0.5 " + dir.str() + "/good.vxc");
    ASSERT_EQ(frames.status, 0) << frames.err;
    EXPECT_EQ(frames.out, "{\"file\": \"" + dir.str() +
                              "/good.vxc\", \"frames\": [{\"outputs\": {}, \"time\": 0}, "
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
    const char* const names[] = {"/loop.vxc", "/loop.xml"};
    std::vector<std::string> lines;
    for (const char* name : names)
        for (const Case& c : cases) lines.push_back("--json --time 2 " + c.set + " " + dir.str() + name);
    const std::vector<Result> results = runAll(lines);
    size_t i = 0;
    for (const char* name : names)
        for (const Case& c : cases) {
            const Result& r = results[i++];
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

TEST_F(VexiloRender, UsageErrors) {
    struct Case {
        std::string arguments;
        int status;
    } cases[] = {
        {"", 2}, {"--times 1:0:1 x.vxc", 2}, {"--time abc x.vxc", 2}, {"--bogus x.vxc", 2}, {"--set =1 x.vxc", 2},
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

namespace {

// Prints "WIDTH HEIGHT" and then "R G B A" of each pixel asked for (x,y from the top left) of a
// PNG, decoded with zlib and struct only.
const char* const kDecode = R"PY(
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, idat = 8, b""
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b"IHDR":
        w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
    elif kind == b"IDAT":
        idat += body
    pos += 12 + n
assert depth == 8 and ctype in (2, 6)
bpp = 4 if ctype == 6 else 3
raw, rows, prev = zlib.decompress(idat), [], bytearray(w * bpp)
for y in range(h):
    f, line = raw[y * (w * bpp + 1)], bytearray(raw[y * (w * bpp + 1) + 1:(y + 1) * (w * bpp + 1)])
    for i in range(len(line)):
        a = line[i - bpp] if i >= bpp else 0
        b, c = prev[i], prev[i - bpp] if i >= bpp else 0
        p = a + b - c
        pred = [0, a, b, (a + b) // 2, a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else (b if abs(p - b) <= abs(p - c) else c)][f]
        line[i] = (line[i] + pred) & 255
    rows.append(line)
    prev = line
print(w, h)
for spec in sys.argv[2:]:
    x, y = map(int, spec.split(","))
    px = list(rows[y][x * bpp:(x + 1) * bpp]) + ([] if bpp == 4 else [255])
    print(*px)
)PY";

class VexiloRenderOutput : public VexiloRender {
protected:
    std::string decode(const std::string& png, const std::string& pixels) {
        std::string script = dir.str() + "/decode.py", out;
        vxtest::writeFile(script, kDecode);
        EXPECT_EQ(vxtest::runCommand("python3 " + script + " " + png + " " + pixels, &out), 0) << png;
        return out;
    }
};

TEST_F(VexiloRenderOutput, WritesAPNGOfTheRenderedFrame) {
    std::string png = dir.str() + "/x.png";
    Result r = run(std::string(VX_TEST_SOURCE_DIR) + "/examples/oscillator.vxc --size 320x240 --time 1 --output " +
                   png + " --background 0,0.5,1,1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("time 1"), std::string::npos) << "the outputs are printed as without --output";
    EXPECT_EQ(r.err, "") << "one frame: no progress line";
    EXPECT_EQ(decode(png, "0,0 319,239 160,120"), "320 240\n0 128 255 255\n0 128 255 255\n0 128 255 255\n");
}

TEST_F(VexiloRenderOutput, WritesOneNumberedFilePerTimeWithAProgressLine) {
    Result r = run(dir.str() + "/loop.vxc --size 4x2 --times 0:1:0.5 --output " + dir.str() + "/frame-%03d.png");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"frame-000.png", "frame-001.png", "frame-002.png"})
        EXPECT_EQ(decode(dir.str() + "/" + name, "3,1"), "4 2\n0 0 0 0\n") << name;
    EXPECT_NE(r.err.find("frame 3 of 3 (time 1)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
}

TEST_F(VexiloRenderOutput, RefusesBadSizesPatternsAndColours) {
    const std::string file = dir.str() + "/good.vxc";
    const std::string out = dir.str() + "/x.png";
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {"--size 0x10 --output " + out, "--size takes WIDTHxHEIGHT"},
        {"--size 10 --output " + out, "--size takes WIDTHxHEIGHT"},
        {"--size 10x-3 --output " + out, "--size takes WIDTHxHEIGHT"},
        {"--size 20000x10 --output " + out, "--size takes WIDTHxHEIGHT"},
        {"--size 10x10", "--size needs --output"},
        {"--output " + dir.str() + "/x%s.png", "at most one %d"},
        {"--output " + dir.str() + "/x%d%d.png", "at most one %d"},
        {"--times 0:1:1 --output " + out, "needs a %d"},
        {"--background 1,1,1 --output " + out, "--background takes R,G,B,A"},
        {"--background 1,1,1,2 --output " + out, "--background takes R,G,B,A"},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) lines.push_back(c.arguments + " " + file);
    const std::vector<Result> results = runAll(lines);
    for (size_t i = 0; i < results.size(); ++i) {
        const Case& c = cases[i];
        const Result& r = results[i];
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    }
    Result percent = run("--output " + dir.str() + "/100%%.png " + file);
    EXPECT_EQ(percent.status, 0) << percent.err;
    EXPECT_EQ(decode(dir.str() + "/100%.png", "0,0"), "640 480\n0 0 0 0\n");
}

}  // namespace
