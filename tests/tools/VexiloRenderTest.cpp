/*
 * Tests the vexilo-render command line tool from outside: it runs the built program and compares
 * its exit status, printed text and written files with what is expected. The base fixture fills a
 * temporary folder with good and damaged compositions and points the plug-in search into it; the
 * derived one adds a PNG decoder in Python. Single runs go through the shell, tables of cases run
 * at the same time, and endless runs start in the background and are interrupted. Status 1 is a
 * failure to load, render or write, 2 a refused argument or input value, and 130 an interrupted
 * run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/VXVersion.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/ToolProcess.h"

namespace {

std::string host() {
    std::string path = std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render";
    return path;
}

// What one run left behind. A status of -1 comes from the background runs only: the tool did not
// start, or it was ended by a signal.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs the tool through the shell and waits for it. The environment text, such as VEXILO_LOG=none,
// holds for this run alone because it goes through env. Arguments may contain redirections: with
// ">/dev/full" the tool's output goes there and out stays empty.
Result run(const std::string& arguments, const std::string& environment = "") {
    vxtest::TempDir dir;
    std::string errPath = dir.str() + "/stderr";
    Result r;
    r.status = vxtest::runCommand(
        (environment.empty() ? "" : "env " + environment + " ") + host() + " " + arguments + " 2>" + errPath, &r.out);
    r.err = vxtest::readFile(errPath);
    return r;
}

// Runs the tool once for each line of arguments, all at the same time (the cases of a table are
// runs of their own), and answers the results in the order of the lines.
std::vector<Result> runAll(const std::vector<std::string>& arguments) {
    std::vector<std::future<Result>> runs;
    // Each line gets a thread at once, and the lambda keeps its own copy of the text.
    for (const std::string& a : arguments) runs.push_back(std::async(std::launch::async, [a] { return run(a); }));
    std::vector<Result> results;
    // Waiting in the order of the lines makes results[i] belong to arguments[i], whichever run
    // ends first.
    for (std::future<Result>& r : runs) results.push_back(r.get());
    return results;
}

// Runs the tool with --times START:: on `file` for about 0.3 s after its first frame, then
// interrupts it, which ends the run with status 130: what it printed (standard error in `err`).
Result runUntilInterrupted(const std::string& file, const std::string& folder) {
    const std::string out = folder + "/endless-out", err = folder + "/endless-err";
    // The empty END gives a run without an end, with a step of 0.02 seconds.
    vxtest::ToolProcess tool({"--times", "0::0.02", file}, out, err);
    Result r{-1, "", ""};
    if (!tool.started()) return r;
    // The result of the wait is not used: if the first frame does not appear, the tool is
    // interrupted all the same and the caller's comparison of the output fails.
    vxtest::eventually([&] { return vxtest::readFile(out).find("time 0\n") != std::string::npos; });
    // Leaves time for more frames after the first, which a caller counts: it asks for more than 5.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tool.signal(SIGINT);
    const int status = tool.wait();
    // An interrupted run exits by itself with 130, which is 128 plus the number of SIGINT, 2. A
    // tool that the signal ended directly gives -1 instead.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = vxtest::readFile(out);
    r.err = vxtest::readFile(err);
    return r;
}

// The Python script that writes the compositions into the folder it is given. The nesting in
// deep.vxc is 3,000 levels, beyond the 512 the tool accepts, and writing it needs the raised
// recursion limit. The same loop is saved as binary, as XML and under a neutral name, with 3
// iterations as its stored input. The last file's name holds a byte that is not valid UTF-8, so
// its path is built from bytes.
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
with open(folder + "/textroot.vxc", "wb") as f:
    plistlib.dump({"rootPatch": "VXPatch"}, f, fmt=plistlib.FMT_BINARY)
with open(folder + "/textstate.vxc", "wb") as f:
    plistlib.dump({"rootPatch": {"class": "VXPatch", "state": "nodes"}}, f, fmt=plistlib.FMT_BINARY)
with open(folder + "/textnodes.vxc", "wb") as f:
    plistlib.dump({"rootPatch": {"class": "VXPatch", "state": {"nodes": "VXIterator"}}}, f, fmt=plistlib.FMT_BINARY)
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
# A processor that fails (a timecode of no number), then one that would succeed; both published.
failing = {"rootPatch": {"class": "VXPatch", "state": {
    "nodes": [{"class": "VXPatch", "key": "macro", "state": {
        "nodes": [{"class": "VXStringTimecode", "key": "tc",
                   "state": {"ivarInputPortStates": {"inputTime": {"value": float("nan")}}}}],
        "publishedOutputPorts": [{"key": "tc", "node": "tc", "port": "outputString"}]}},
              {"class": "VXStringLength", "key": "len",
               "state": {"ivarInputPortStates": {"inputString": {"value": "abc"}}}}],
    "publishedOutputPorts": [{"key": "tc", "node": "macro", "port": "tc"},
                             {"key": "len", "node": "len", "port": "outputLength"}]}}}
with open(folder + "/failing.vxc", "wb") as f:
    plistlib.dump(failing, f, fmt=plistlib.FMT_BINARY)
with open(folder.encode() + b"/bad\xffname.vxc", "wb") as f:
    plistlib.dump(good, f, fmt=plistlib.FMT_BINARY)
)PY";

// Gives each test a fresh folder of compositions, written before the test body runs. Tests may
// therefore add or change files there without touching one another.
class VexiloRender : public ::testing::Test {
protected:
    void SetUp() override {
        // The library folders, searched for plug-ins, are the fixture's own.
        ::setenv("VEXILO_LIBRARY_DOMAINS", (dir.str() + "/library").c_str(), 1);
        std::string script = dir.str() + "/write.py";
        vxtest::writeFile(script, kWrite);
        // A fatal failure here keeps the test body from running without its compositions.
        ASSERT_EQ(vxtest::runCommand("python3 " + script + " " + dir.str()), 0);
    }
    // Belongs to one test object, and so to one test. The variable set above is inherited by each
    // tool the test starts.
    vxtest::TempDir dir;
};

// Every error: its status and its one line on standard error (after "vexilo-render: "), with
// nothing on standard output. "@" stands for the fixture folder.
TEST_F(VexiloRender, EachErrorGivesItsLineAndStatus) {
    // The parts that many lines share. The first ends inside an open quotation mark, so a case
    // goes on with the file's name.
    const std::string load = "cannot load composition \"@/";
    const std::string usage = " (run vexilo-render --help for the options)";
    const std::string missing = " (no plug-in provides it in \"@/library/Graphics/Vexilo Plug-Ins\")";
    // The first group fails with 1: damaged or unsuitable files, a full device, and a patch that
    // fails while rendering. The second fails with 2: values the input refuses, and command lines
    // that are wrong in themselves. partial.vxc fails here only because of --strict; without it
    // the file plays with a warning. For iterations the refused values are a word, a negative
    // number, a fraction, a truth value and an empty text.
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
        {"@/unknown.vxc", 1, load + "unknown.vxc\": the patch class \"NoSuchPatchClass\" is not available" + missing},
        {"@/noroot.vxc", 1, load + "noroot.vxc\": no root patch"},
        {"--info @/noroot.vxc", 1, load + "noroot.vxc\": no root patch"},
        {"@/textroot.vxc", 1, load + "textroot.vxc\": its root patch (\"rootPatch\") is a string, not a dictionary"},
        {"--strict @/textnodes.vxc", 1, load + "textnodes.vxc\": Cannot load \"nodes\": it is not an array"},
        {"--strict @/textstate.vxc", 1,
         load + "textstate.vxc\": its root patch's \"state\" is a string, not a dictionary"},
        {"@/missing.vxc", 1, load + "missing.vxc\": no such file"},
        {"@/good.plist", 1, load + "good.plist\": no such file"},
        {"@", 1, "cannot load composition \"@\": it is a folder"},
        {"--strict @/partial.vxc", 1,
         load + "partial.vxc\": the patch class \"NoSuchPatchClass\" is not available" + missing},
        {"@/loop.vxc >/dev/full", 1, "cannot write the output: No space left on device"},
        {"--json @/failing.vxc", 1,
         "rendering \"@/failing.vxc\" failed at time 0: the patch \"macro/tc\" (VXStringTimecode) failed: the "
         "time nan has no timecode"},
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
    // Puts the fixture folder in place of each "@". The search starts from the beginning again
    // after each replacement, so the folder's own path must not contain that character, or the
    // loop would not end.
    auto expand = [&](std::string text) {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.str());
        return text;
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) lines.push_back(expand(c.arguments));
    // The runs only read the shared files, so they can go side by side.
    const std::vector<Result> results = runAll(lines);
    for (size_t i = 0; i < results.size(); ++i) {
        const Case& c = cases[i];
        const Result& r = results[i];
        EXPECT_EQ(r.status, c.status) << c.arguments;
        // The whole of standard error is compared, so an additional warning or a second line fails
        // the case as well.
        EXPECT_EQ(r.err, "vexilo-render: " + expand(c.line) + "\n") << c.arguments;
        EXPECT_TRUE(r.out.empty()) << c.arguments << ": " << r.out;
        // Pieces of internal text that must not reach the user. Class names that a message has to
        // give, such as NoSuchPatchClass or VXStringTimecode, contain none of them.
        for (const char* leak : {"0x", "(null)", "VXPatch", "Ks"})
            EXPECT_EQ(r.err.find(leak), std::string::npos) << r.err;
    }
}

// A composition that loads with errors plays what loaded, with one warning per failure.
TEST_F(VexiloRender, PartialLoadsWarnOncePerFailure) {
    Result r = run("-T 0:1:1 " + dir.str() + "/partial.vxc");
    EXPECT_EQ(r.status, 0) << r.err;
    // partial.vxc stores no number of iterations, unlike loop.vxc with its 3, so the count of 10
    // is the patch's own default.
    EXPECT_EQ(r.out, "time 0\n  count = 10\ntime 1\n  count = 10\n");
    // Two frames were played, yet the missing class is reported once: the warning belongs to
    // loading, not to each frame.
    EXPECT_EQ(r.err, "vexilo-render: warning: \"" + dir.str() +
                         "/partial.vxc\": the patch class \"NoSuchPatchClass\" is not available (no plug-in provides "
                         "it in \"" +
                         dir.str() + "/library/Graphics/Vexilo Plug-Ins\")\n");
    // -q drops the warning but does not change the status.
    Result quiet = run("-q " + dir.str() + "/partial.vxc");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
}

// Playing a composition leaves nothing in the working folder (the filter layer keeps no swap there).
TEST_F(VexiloRender, LeavesTheWorkingFolderAsItWas) {
    // A separate empty folder, since the fixture's own already holds files. The change of folder
    // happens inside the shell and leaves the test process where it was.
    vxtest::TempDir work;
    std::string out;
    ASSERT_EQ(vxtest::runCommand("cd " + work.str() + " && " + host() + " " + dir.str() + "/loop.vxc 2>&1", &out), 0)
        << out;
    std::string listing;
    // The -A option lists hidden files too, but not the entries for the folder and its parent, so
    // an untouched folder gives an empty text.
    vxtest::runCommand("ls -A " + work.str(), &listing);
    EXPECT_EQ(listing, "");
}

TEST_F(VexiloRender, InputsOutputsAndNumbersPrintAsAUserReadsThem) {
    // Shortest round-trip numbers: 0.1 reads back as the same double; distinct times stay distinct.
    Result shortest = run("-j --time=0.1 " + dir.str() + "/loop.vxc");
    ASSERT_EQ(shortest.status, 0) << shortest.err;
    // The closing brace is part of the search, so that a longer number such as 0.1000000000000001
    // does not match.
    EXPECT_NE(shortest.out.find("\"time\": 0.1}"), std::string::npos) << shortest.out;
    Result steps = run("--times 0.1:0.3:0.1 " + dir.str() + "/good.vxc");
    // In doubles 0.1 + 2 * 0.1 is 0.30000000000000004, slightly above the END of 0.3. The frame
    // still counts, and its time is printed as it is, not rounded.
    EXPECT_EQ(steps.out, "time 0.1\ntime 0.2\ntime 0.30000000000000004\n");

    // Clustered short options, --key=value, standard input, a name that says nothing of the content.
    for (const std::string& arguments :
         {std::string("-jt2 -s iterations=5 - <") + dir.str() + "/loop.xml",
          std::string("--json --time=2 --set=iterations=5 ") + dir.str() + "/loop.data"}) {
        // Both lines ask for the same thing, time 2 with 5 iterations as JSON: one with packed
        // short options and XML from standard input, the other with long options and a binary
        // file.
        Result r = run(arguments);
        ASSERT_EQ(r.status, 0) << arguments << ": " << r.err;
        // Five iterations have the indexes 0 to 4, and the last position is 1.
        EXPECT_NE(r.out.find("{\"outputs\": {\"count\": 5, \"lastIndex\": 4, \"lastPosition\": 1}, \"time\": 2}"),
                  std::string::npos)
            << arguments << ": " << r.out;
    }
    Result piped = run("-j - <" + dir.str() + "/good.vxc");
    // Searching back from position 0 tests how the text begins. Without a file name, the JSON says
    // where the composition came from.
    EXPECT_EQ(piped.out.rfind("{\"file\": \"standard input\"", 0), 0u) << piped.out;

    // A file name that is not UTF-8 keeps the JSON valid.
    Result bad = run("-j '" + dir.str() +
                     "/bad\xff"
                     "name.vxc'");
    ASSERT_EQ(bad.status, 0) << bad.err;
    // EF BF BD is the UTF-8 form of the replacement character U+FFFD, which takes the place of the
    // one invalid byte.
    EXPECT_NE(bad.out.find("/bad\xEF\xBF\xBDname.vxc\""), std::string::npos) << bad.out;

    // --info: each input with its type, default, range and the name its patch's attributes give
    // it (through the macros that publish it), in the published order.
    Result info = run("--info " + dir.str() + "/loop.vxc");
    ASSERT_EQ(info.status, 0) << info.err;
    // The default of 3 is the value saved in the file. The words before the colons are the keys
    // published by the root, which differ from the names in quotation marks.
    EXPECT_NE(info.out.find("Published inputs:\n  iterations: index, default 3, minimum 0, named \"Iterations\"\n"
                            "Published outputs:\n  lastIndex: index, minimum 0, named \"Current Index\"\n"
                            "  lastPosition: number, named \"Current Position\"\n"
                            "  count: index, minimum 0, named \"Count\"\n"),
              std::string::npos)
        << info.out;
}

TEST_F(VexiloRender, ImageOutputsPrintTheirSizeAlikeInEveryRun) {
    // The sample publishes a 4 x 4 image: shown by its size, never by the object's description.
    const std::string file = std::string(VX_TEST_SOURCE_DIR) + "/examples/image-sources.vxc";
    Result plain = run("--time 1 " + file);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "time 1\n  picture = \"image 4x4\"\n");
    Result json = run("--json --time 1 " + file);
    ASSERT_EQ(json.status, 0) << json.err;
    // JSON carries the same text as the plain output, as a string.
    EXPECT_NE(json.out.find("{\"outputs\": {\"picture\": \"image 4x4\"}, \"time\": 1}"), std::string::npos) << json.out;

    // A run without an end prints the image the same way, once while it reads the same.
    Result endless = runUntilInterrupted(file, dir.str());
    EXPECT_EQ(endless.status, 130);
    EXPECT_EQ(endless.out, "time 0\n  picture = \"image 4x4\"\n");
}

TEST_F(VexiloRender, VerboseShowsTheLibrarysLogAndDebugMessages) {
    Result verbose = run("-v " + dir.str() + "/loop.vxc");
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    // The match at position 0 means that the banner comes before any other message.
    EXPECT_EQ(verbose.err.rfind("<<< Vexilo debugging level set to 1 >>>\n", 0), 0u) << verbose.err;
    EXPECT_NE(verbose.err.find("Creating patch from composition"), std::string::npos)
        << verbose.err;  // a debug message
    // The same run without -v prints nothing on standard error, so what was found above comes from
    // that option.
    EXPECT_TRUE(run(dir.str() + "/loop.vxc").err.empty());
    // A partial load warns of its one cause, not of the banners and notes shown above it.
    Result partial = run("-v " + dir.str() + "/partial.vxc");
    size_t warnings = 0;
    // Moving one character past each match keeps the search from finding the same one again.
    for (size_t at = 0; (at = partial.err.find("vexilo-render: warning:", at)) != std::string::npos; ++at) ++warnings;
    EXPECT_EQ(warnings, 1u) << partial.err;
    // The log settings still hold: none, or only the levels asked for.
    EXPECT_EQ(run("-v " + dir.str() + "/loop.vxc", "VEXILO_LOG=none").err, "");
    // Both levels are above debug, so the debug message and the banner have to go even with -v.
    // The partial composition is used because it makes the tool itself warn, which these settings
    // must not hide.
    for (const char* level : {"warning", "error"}) {
        Result r = run("-v " + dir.str() + "/partial.vxc", std::string("VEXILO_LOG_LEVEL=") + level);
        EXPECT_EQ(r.err.find("Creating patch from composition"), std::string::npos) << level << ": " << r.err;
        EXPECT_EQ(r.err.find("debugging level"), std::string::npos) << level << ": " << r.err;
        EXPECT_NE(r.err.find("vexilo-render: warning:"), std::string::npos) << "the tool's own warnings stay";
    }
}

// The library's messages that --verbose shows name no object by its address or class, and no
// missing value as "(null)": an evaluation, a drawing and an image pipeline, each with the debug
// message of its stop.
TEST_F(VexiloRender, VerboseMessagesNameNoAddressOrInternalClass) {
    const std::string examples = std::string(VX_TEST_SOURCE_DIR) + "/examples/";
    const std::vector<std::string> lines = {
        "-v " + dir.str() + "/loop.vxc",
        "-v --size 16x12 --output " + dir.str() + "/sprite.png " + examples + "lfo-sprite.vxc",
        "-v --size 16x12 --output " + dir.str() + "/filters.png " + examples + "image-filters.vxc",
    };
    // Matches three kinds of leak: an address of at least six hexadecimal digits, the text
    // "(null)", and an object description that opens with a class prefix, such as "<VXPatch:". The
    // lower bound on digits lets short forms like "0x10" pass.
    const std::regex leak(R"re(0x[0-9a-fA-F]{6,}|\(null\)|<(VX|Ks|Dy|GF|ZGL)[A-Za-z_]*[ :=>])re");
    const std::vector<Result> results = runAll(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        const Result& r = results[i];
        ASSERT_EQ(r.status, 0) << lines[i] << ": " << r.err;
        // Requires the message of the stop first; without it, a run that logged nothing would pass
        // the search for leaks.
        EXPECT_NE(r.err.find("Rendering terminated on the "), std::string::npos) << lines[i] << ": " << r.err;
        // A 4:3 drawing is 2 by 1.5 units, which the message gives as they are.
        if (i == 1) {
            // The size 16x12 keeps a width of 2 units, and the height is 2 * 12 / 16 = 1.5.
            EXPECT_NE(r.err.find("on the 2x1.5 drawing context"), std::string::npos) << r.err;
        }
        // Keeps the matched piece, so a failure can name the leak and not only the whole log.
        std::smatch m;
        EXPECT_FALSE(std::regex_search(r.err, m, leak)) << lines[i] << ": " << m.str(0) << " in\n" << r.err;
    }
}

TEST_F(VexiloRender, VersionAndHelp) {
    Result version = run("--version");
    EXPECT_EQ(version.status, 0);
    // The number comes from the same header that the library is built with, so this line needs no
    // change for a new version.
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
    // /dev/full can be opened but refuses what is written to it, so the help has to notice the
    // failed write and answer 1.
    EXPECT_EQ(run("--help >/dev/full").status, 1);
}

// The manual page describes every option of the help and formats without a warning.
TEST_F(VexiloRender, ManPageDescribesEveryOption) {
    const std::string page = vxtest::readFile(std::string(VX_TEST_SOURCE_DIR) + "/tools/vexilo-render/vexilo-render.1");
    ASSERT_FALSE(page.empty());
    Result help = run("--help");
    ASSERT_EQ(help.status, 0);
    // Collects the long options that the help mentions; the set removes repeats.
    std::set<std::string> options;
    // From each "--" it takes the lower-case letters and dashes that follow: "--png-threads N"
    // gives "png-threads". Two dashes with nothing after them are skipped. The position moves on
    // by at least two characters each time, so the scan comes to an end.
    for (size_t at = 0; (at = help.out.find("--", at)) != std::string::npos;) {
        size_t end = at + 2;
        while (end < help.out.size() &&
               (std::islower(static_cast<unsigned char>(help.out[end])) || help.out[end] == '-'))
            ++end;
        if (end > at + 2) options.insert(help.out.substr(at + 2, end - at - 2));
        at = end;
    }
    // Guards the loop below: if the help changed so much that the scan found next to nothing, that
    // loop would pass without checking anything.
    EXPECT_GT(options.size(), 15u);
    for (const std::string& option : options) {
        // The page's source writes each dash as a backslash and a dash, so "png-threads" is looked
        // up as "\-\-png\-threads".
        std::string escaped = "\\-\\-";
        for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.find(escaped), std::string::npos) << "--" << option << " is not in the manual page";
    }
    // The formatting check runs only where groff is installed; the comparison above does not
    // depend on it.
    if (vxtest::runCommand("command -v groff >/dev/null") == 0) {
        std::string warnings;
        // The -z option suppresses the formatted page and -ww asks for all warnings. With standard
        // error joined to the output, the captured text is the warnings alone.
        EXPECT_EQ(vxtest::runCommand("groff -man -ww -z " + std::string(VX_TEST_SOURCE_DIR) +
                                         "/tools/vexilo-render/vexilo-render.1 2>&1",
                                     &warnings),
                  0);
        EXPECT_EQ(warnings, "");
    }
}

TEST_F(VexiloRender, InfoAndEvaluationOfAGoodFile) {
    Result info = run("--info --json " + dir.str() + "/good.vxc");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"name\": \"Good\""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"protocols\": [\"org.vexilo.framework.protocol.screensaver\"]"), std::string::npos);
    // good.vxc publishes nothing, so the list is present but empty.
    EXPECT_NE(info.out.find("\"inputKeys\": []"), std::string::npos);

    Result frames = run("--json --times 0:1:0.5 " + dir.str() + "/good.vxc");
    ASSERT_EQ(frames.status, 0) << frames.err;
    // Both ends of the range count, which gives three frames. Each has an empty set of outputs, as
    // the composition publishes none.
    EXPECT_EQ(frames.out, "{\"file\": \"" + dir.str() +
                              "/good.vxc\", \"frames\": [{\"outputs\": {}, \"time\": 0}, "
                              "{\"outputs\": {}, \"time\": 0.5}, {\"outputs\": {}, \"time\": 1}]}\n");
    EXPECT_TRUE(frames.err.empty()) << frames.err;
}

TEST_F(VexiloRender, IteratorOutputsFollowTheSetInputInBothEncodings) {
    // With n iterations the last index is n - 1 and the last position is 1. The edge cases differ:
    // a single iteration sits in the middle at 0.5, and none at all leaves the three outputs at 0.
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
    // File names form the outer loop and cases the inner one. The loop that reads the results must
    // keep the same nesting, since one running index ties the two together.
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
    // Each of the three times is printed although the values stay the same. Only runs without an
    // end leave out frames that repeat the one before.
    EXPECT_EQ(text.out,
              "time 0\n  count = 4\n  lastIndex = 3\n  lastPosition = 1\n"
              "time 0.1\n  count = 4\n  lastIndex = 3\n  lastPosition = 1\n"
              "time 0.2\n  count = 4\n  lastIndex = 3\n  lastPosition = 1\n");

    Result info = run("--info --json " + dir.str() + "/loop.vxc");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"inputKeys\": [\"iterations\"]"), std::string::npos) << info.out;
    // The keys are listed in the order in which the file publishes them, while the values of a
    // frame appear sorted by key, with count first.
    EXPECT_NE(info.out.find("\"outputKeys\": [\"lastIndex\", \"lastPosition\", \"count\"]"), std::string::npos);
}

// x.vxc is not among the files written, yet the status is 2 and not the 1 of a missing file: the
// command line is judged before the composition is opened.
TEST_F(VexiloRender, UsageErrors) {
    struct Case {
        std::string arguments;
        int status;
    } cases[] = {
        {"", 2}, {"--times 1:0:1 x.vxc", 2}, {"--time abc x.vxc", 2}, {"--bogus x.vxc", 2}, {"--set =1 x.vxc", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.arguments).status, c.status) << c.arguments;
    // This one needs the loaded composition, since only that knows its inputs, and still counts as
    // a wrong argument.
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
// PNG, decoded with zlib and struct only; with "filters" instead of pixels, "filters" and the row
// filters the image uses.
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
if sys.argv[2:] == ["filters"]:
    print("filters", *sorted({raw[y * (w * bpp + 1)] for y in range(h)}))
    sys.exit()
print(w, h)
for spec in sys.argv[2:]:
    x, y = map(int, spec.split(","))
    px = list(rows[y][x * bpp:(x + 1) * bpp]) + ([] if bpp == 4 else [255])
    print(*px)
)PY";

// Adds reading back the written images. It derives from the fixture above, so the compositions and
// the temporary folder are there as well.
class VexiloRenderOutput : public VexiloRender {
protected:
    // Takes points as "x,y" separated by spaces and returns a line with the size, then one line of
    // red, green, blue and alpha for each point. An image without alpha gives 255 for it. The
    // single word "filters" asks for the row filters instead. If Python fails, the test is marked
    // as failed and the text printed so far comes back.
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
    EXPECT_EQ(r.err, "vexilo-render: warning: \"" + std::string(VX_TEST_SOURCE_DIR) +
                         "/examples/oscillator.vxc\" has no drawing patch: its frames show the background only\n")
        << "one frame: no progress line";
    // Two opposite corners and the middle stand for the whole frame. The green part 0.5 * 255 =
    // 127.5 is stored as 128.
    EXPECT_EQ(decode(png, "0,0 319,239 160,120"), "320 240\n0 128 255 255\n0 128 255 255\n0 128 255 255\n");
}

TEST_F(VexiloRenderOutput, WritesOneNumberedFilePerTimeWithAProgressLine) {
    Result r = run(dir.str() + "/loop.vxc --size 4x2 --times 0:1:0.5 --output " + dir.str() + "/frame-%03d.png");
    ASSERT_EQ(r.status, 0) << r.err;
    // loop.vxc draws nothing and no background is given, so the frames are fully transparent. The
    // point 3,1 is the last pixel of a 4x2 image.
    for (const char* name : {"frame-000.png", "frame-001.png", "frame-002.png"})
        EXPECT_EQ(decode(dir.str() + "/" + name, "3,1"), "4 2\n0 0 0 0\n") << name;
    EXPECT_NE(r.err.find("frame 3 of 3 (time 1)"), std::string::npos) << r.err;
    // The progress text has to end its line, so that whatever prints next starts on a new one.
    EXPECT_EQ(r.err.back(), '\n');
}

TEST_F(VexiloRenderOutput, RefusesBadSizesPatternsAndColours) {
    const std::string file = dir.str() + "/good.vxc";
    const std::string out = dir.str() + "/x.png";
    // The sizes have a zero, a missing, a negative and a too large number. The names have a wrong
    // placeholder, two of them, or none for several frames. The backgrounds have three parts
    // instead of four, and a part above 1.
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
    // Two percent signs stand for one in the file's name and do not count as a placeholder, so
    // this single frame goes to "100%.png". No size is given, which shows the default of 640x480.
    Result percent = run("--output " + dir.str() + "/100%%.png " + file);
    EXPECT_EQ(percent.status, 0) << percent.err;
    EXPECT_EQ(decode(dir.str() + "/100%.png", "0,0"), "640 480\n0 0 0 0\n");
}

TEST_F(VexiloRenderOutput, NeverDestroysWhatItWritesOver) {
    namespace fs = std::filesystem;
    const std::string file = dir.str() + "/good.vxc";
    const std::string out = dir.str() + "/out";
    fs::create_directory(out);
    // A regular file keeps its permissions; a symbolic link stays a link and its file is written.
    vxtest::writeFile(out + "/old.png", "old");
    fs::permissions(out + "/old.png", fs::perms(0640));
    vxtest::writeFile(out + "/target.png", "target");
    // The link's target is a relative name, which is resolved from the folder that holds the link.
    fs::create_symlink("target.png", out + "/link.png");
    fs::create_symlink("missing.png", out + "/dangling.png");
    fs::create_directory(out + "/folder.png");
    ASSERT_EQ(::mkfifo((out + "/fifo.png").c_str(), 0600), 0);
    // Binding creates the socket's file, and the file stays after the Python process has ended.
    ASSERT_EQ(vxtest::runCommand("python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('" + out +
                                 "/socket.png')\""),
              0);
    // A device of our own where we may make one: a regression would replace the machine's.
    std::string device = "/dev/null";
    // Making a device needs root. The numbers 1 and 3 are those of the null device on Linux, so
    // the file behaves like /dev/null, which is used itself when none can be made.
    if (::geteuid() == 0 && ::mknod((out + "/device.png").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        device = out + "/device.png";

    // The three targets that may be written: an existing regular file, a link to one, and a name
    // not yet in use.
    for (const char* name : {"old.png", "link.png", "new.png"}) {
        Result r = run("--output " + out + "/" + name + " " + file);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    }
    EXPECT_EQ(decode(out + "/old.png", "0,0"), "640 480\n0 0 0 0\n");
    EXPECT_EQ(fs::status(out + "/old.png").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_TRUE(fs::is_symlink(out + "/link.png"));
    // The picture is in the file behind the link, while the link itself is still a link.
    EXPECT_EQ(decode(out + "/target.png", "0,0"), "640 480\n0 0 0 0\n");
    EXPECT_EQ(decode(out + "/new.png", "0,0"), "640 480\n0 0 0 0\n");

    // Targets to be refused, each with its own reason. The last one lies in a folder that does not
    // exist, and its reason is the system's own text.
    struct Case {
        std::string path, reason;
    } refused[] = {
        {out + "/folder.png", "it is a folder, and only regular files are written over"},
        {out + "/fifo.png", "it is a named pipe, and only regular files are written over"},
        {out + "/socket.png", "it is a socket, and only regular files are written over"},
        {device, "it is a device, and only regular files are written over"},
        {out + "/dangling.png", "it is a symbolic link to nothing"},
        {out + "/none/x.png", "No such file or directory"},
    };
    std::vector<std::string> lines;
    for (const Case& c : refused) lines.push_back("--output " + c.path + " " + file);
    // The runs can share the folder because each has a different target.
    const std::vector<Result> results = runAll(lines);
    for (size_t i = 0; i < results.size(); ++i) {
        // A target that cannot be written is a failure of the run, with status 1, not a mistake in
        // the arguments.
        EXPECT_EQ(results[i].status, 1) << refused[i].path;
        EXPECT_EQ(results[i].err,
                  "vexilo-render: cannot write \"" + refused[i].path + "\": " + refused[i].reason + "\n");
    }
    // After the refusals each object must still be of its own kind, and the broken link must not
    // have brought its missing target into being.
    EXPECT_TRUE(fs::is_directory(out + "/folder.png") && fs::is_empty(out + "/folder.png"));
    EXPECT_TRUE(fs::is_fifo(out + "/fifo.png"));
    EXPECT_TRUE(fs::is_socket(out + "/socket.png"));
    EXPECT_TRUE(fs::is_character_file(device));
    EXPECT_TRUE(fs::is_symlink(out + "/dangling.png"));
    EXPECT_FALSE(fs::exists(out + "/missing.png"));
    // No temporary file stays behind.
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    // A folder is listed in no particular order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"dangling.png", "fifo.png", "folder.png", "link.png",
                                         "new.png",      "old.png",  "socket.png", "target.png"};
    // The device exists only when the test could make it; its name sorts directly after
    // "dangling.png".
    if (device != "/dev/null") expected.insert(expected.begin() + 1, "device.png");
    EXPECT_EQ(names, expected);
    if (::geteuid() != 0) {
        // A folder the user cannot write (root writes any): found only when the frame is written,
        // after the warning that the composition draws nothing; the old file stays and the reason
        // is the system's.
        fs::permissions(out, fs::perms(0555));
        Result r = run("--output " + out + "/old.png " + file);
        // Restored before anything is checked, so that a failed check does not leave a folder that
        // cannot be emptied.
        fs::permissions(out, fs::perms(0755));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vexilo-render: warning: \"" + file +
                             "\" has no drawing patch: its frames show the background only\n"
                             "vexilo-render: cannot write \"" +
                             out + "/old.png\": Permission denied\n");
        // Still the picture that the first successful run wrote.
        EXPECT_EQ(decode(out + "/old.png", "0,0"), "640 480\n0 0 0 0\n");
    }
}

TEST_F(VexiloRenderOutput, DashWritesOnePNGToStandardOutput) {
    const std::string file = dir.str() + "/good.vxc";
    const std::string png = dir.str() + "/piped.png";
    // The shell sends the image into a file, because the result would otherwise hold binary data.
    Result r = run("-q --size 8x4 --background 0,0,1,1 --output - " + file + " >" + png);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The point 7,3 is the last pixel, so the image is complete as well as free of other text at
    // its start.
    EXPECT_EQ(decode(png, "7,3"), "8 4\n0 0 255 255\n") << "the image alone, without the printed outputs";
    // The tool runs in this process's working folder, where a file named "-" would appear if the
    // dash were taken as a name.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "-"));
    // The stream carries one image, so several frames are refused, and so is JSON that would mix
    // with it.
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {"--times 0:1:1 -o -", "-o - writes one frame"},
        {"--json -o -", "where --json would print too"},
    };
    for (const Case& c : cases) {
        Result bad = run(c.arguments + " " + file + " >" + png);
        EXPECT_EQ(bad.status, 2) << c.arguments;
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
    }
}

TEST_F(VexiloRenderOutput, StartNumberNumbersTheFilesFromN) {
    // Three times numbered from 1 give f1 to f3. The plain %d adds no leading zeros.
    Result r =
        run(dir.str() + "/loop.vxc --size 4x2 --times 0:1:0.5 --start-number 1 --output " + dir.str() + "/f%d.png");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"f1.png", "f2.png", "f3.png"})
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.str() + "/" + name)) << name;
    // Neither the usual first number nor one beyond the last frame may appear.
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "/f0.png"));
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "/f4.png"));
    // The number needs a name with a placeholder to go into, and must be whole and not negative.
    // The remaining cases are options that have no meaning without PNG files to write.
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {"--start-number 1", "--start-number needs --output with a %d"},
        {"--start-number 1 --output " + dir.str() + "/x.png", "--start-number needs --output with a %d"},
        {"--start-number -1 --output " + dir.str() + "/x%d.png", "--start-number takes one whole number"},
        {"--start-number 1.5 --output " + dir.str() + "/x%d.png", "--start-number takes one whole number"},
        {"--background 0,0,0,1", "--background needs --output"},
        {"--fast-png", "--fast-png needs --output"},
        {"--fast-png --duration 1 --output " + dir.str() + "/x.mp4", "--fast-png sets how PNG frames are written"},
    };
    for (const Case& c : cases) {
        Result bad = run(c.arguments + " " + dir.str() + "/good.vxc");
        EXPECT_EQ(bad.status, 2) << c.arguments;
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << c.arguments << ": " << bad.err;
    }
}

TEST_F(VexiloRenderOutput, SequencesWriteCompleteFramesInOrderAndStopAtTheFirstThatFails) {
    namespace fs = std::filesystem;
    const std::string out = dir.str() + "/frames";
    fs::create_directory(out);
    // Builds the name that the tool makes from "%03d": 5 gives "/f005.png" in the output folder.
    auto name = [&](int i) {
        char n[32];
        std::snprintf(n, sizeof n, "/f%03d.png", i);
        return out + n;
    };
    // Times 0 to 11 make twelve frames. The same command is used again below, so the two runs
    // differ only in what the folder holds.
    const std::string arguments =
        "-q --size 4x2 --times 0:11:1 --output " + out + "/f%03d.png " + dir.str() + "/loop.vxc";
    Result good = run(arguments);
    ASSERT_EQ(good.status, 0) << good.err;
    // Put in place one after the other, each complete. Frames are written on several threads, so
    // their data times may come in any order; a file's change time is set as it is put in place
    // (its mode, then its name).
    auto placed = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Pairs compare by seconds first and by nanoseconds only when those are equal.
        return std::pair<int64_t, int64_t>(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    };
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(decode(name(i), "3,1"), "4 2\n0 0 0 0\n") << i;
        if (i > 0) {
            // Equal times are accepted, because two files put in place quickly can get the same
            // time stamp.
            EXPECT_LE(placed(name(i - 1)), placed(name(i))) << i;
        }
    }
    // A frame that cannot be written: the ones before it are there, none after, nothing temporary.
    fs::remove_all(out);
    fs::create_directory(out);
    // A folder under the name of frame 5 makes exactly that frame impossible to write.
    fs::create_directory(name(5));
    Result bad = run(arguments);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "vexilo-render: cannot write \"" + name(5) +
                           "\": it is a folder, and only regular files are written over\n");
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    // f005.png in this list is the folder made above. Frames 6 to 11 must be missing although
    // several threads work on the sequence, so nothing after the failure is put in place.
    EXPECT_EQ(names, (std::set<std::string>{"f000.png", "f001.png", "f002.png", "f003.png", "f004.png", "f005.png"}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(decode(name(i), "0,0"), "4 2\n0 0 0 0\n") << i;
}

TEST_F(VexiloRenderOutput, FastPNGFramesHoldTheSamePixels) {
    const std::string scene = std::string(VX_TEST_SOURCE_DIR) + "/examples/drawing-scene.vxc";
    for (const char* background : {"0,0,0,1", "0,0,0,0"}) {  // opaque and translucent frames
        SCOPED_TRACE(background);
        const std::string plain = dir.str() + "/plain.png", fast = dir.str() + "/fast.png";
        const std::string common = std::string(" -q --size 48x32 --time 0.5 --background ") + background + " ";
        // The two commands differ only in --fast-png and in their target.
        const std::vector<Result> results =
            runAll({common + "--output " + plain + " " + scene, common + "--fast-png --output " + fast + " " + scene});
        ASSERT_EQ(results[0].status, 0) << results[0].err;
        ASSERT_EQ(results[1].status, 0) << results[1].err;
        // Each third pixel in both directions: 16 columns by 11 rows, 176 points.
        std::string points;
        for (int y = 0; y < 32; y += 3)
            for (int x = 0; x < 48; x += 3) points += " " + std::to_string(x) + "," + std::to_string(y);
        const std::string pixels = decode(plain, points);
        EXPECT_EQ(decode(fast, points), pixels);
        // The bytes have to differ while the pixels agree; otherwise the option would have had no
        // effect and the comparison above would prove nothing.
        EXPECT_NE(vxtest::readFile(fast), vxtest::readFile(plain)) << "written the same way";
        // Both with the one row filter Up: a choice per row would cost as much as compressing.
        EXPECT_EQ(decode(plain, "filters"), "filters 2\n");
        EXPECT_EQ(decode(fast, "filters"), "filters 2\n");
        // Collects the distinct colours, one line for each point, after skipping the first line
        // with the size. Without this check two blank images would count as equal.
        std::set<std::string> colours;
        for (size_t at = pixels.find('\n') + 1; at < pixels.size(); at = pixels.find('\n', at) + 1)
            colours.insert(pixels.substr(at, pixels.find('\n', at) - at));
        EXPECT_GT(colours.size(), 3u) << "the frame draws something";
    }
}

// Printing each frame's outputs keeps none of them: a long run needs no more memory than a short one.
TEST_F(VexiloRender, MemoryStaysFlatOverLongRuns) {
    const std::string image = std::string(VX_TEST_SOURCE_DIR) + "/examples/image-geometry.vxc";
    // Runs the tool as the only child of a small Python process, which then prints the child's
    // peak memory; Linux gives it in kilobytes. END itself counts as a frame, so 300 frames are
    // the times 0 to 299.
    auto peakKilobytes = [&](int frames) {
        std::string out;
        // One malloc arena: under load, contention makes threads open arenas of their own at
        // moments that differ between runs, which moves the peak by megabytes without a leak.
        EXPECT_EQ(vxtest::runCommand("MALLOC_ARENA_MAX=1 python3 -c \"import resource, subprocess, sys; "
                                     "subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True); "
                                     "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\" " +
                                         host() + " -q --times 0:" + std::to_string(frames - 1) + ":1 " + image,
                                     &out),
                  0);
        // Text that is not a number gives 0, which the check that the short run is above 0 turns
        // into a failure.
        return std::atol(out.c_str());
    };
    // The smallest of three runs each: a busy machine can raise one run's peak (thread stacks and
    // allocator arenas made at other moments), never lower it below what the frames need.
    const long shortRun = std::min({peakKilobytes(300), peakKilobytes(300), peakKilobytes(300)});
    const long longRun = std::min({peakKilobytes(3000), peakKilobytes(3000), peakKilobytes(3000)});
    EXPECT_GT(shortRun, 0);
    // The long run has 2,700 more frames, so the limit of 2,048 KB allows less than 1 KB for each.
    // Keeping even small data for every frame would go beyond it.
    EXPECT_LT(longRun - shortRun, 2048) << shortRun << " KB over 300 frames, " << longRun << " KB over 3,000";
}

TEST_F(VexiloRenderOutput, DrawingCompositionsRunWithoutOutputAndValueOnesWarnWithIt) {
    const std::string examples = std::string(VX_TEST_SOURCE_DIR) + "/examples/";
    const std::string png = dir.str() + "/x.png";
    // The checks below go by position: a drawing without output, a composition of values with
    // output, a drawing with output, and the second again with -q.
    const std::vector<Result> results = runAll({
        examples + "drawing-scene.vxc",
        examples + "oscillator.vxc --output " + png,
        examples + "lfo-sprite.vxc --output " + dir.str() + "/sprite.png",
        "-q " + examples + "oscillator.vxc --output " + dir.str() + "/quiet.png",
    });
    EXPECT_EQ(results[0].status, 0) << "a drawing composition starts without --output: " << results[0].err;
    EXPECT_EQ(results[0].err, "");
    EXPECT_EQ(results[1].status, 0) << results[1].err;
    // The run succeeds all the same: a frame that shows only the background is a valid picture, so
    // this is a warning and not an error.
    EXPECT_EQ(results[1].err, "vexilo-render: warning: \"" + examples +
                                  "oscillator.vxc\" has no drawing patch: its frames show the background only\n");
    EXPECT_EQ(results[2].status, 0) << results[2].err;
    EXPECT_EQ(results[2].err, "");
    EXPECT_EQ(results[3].err, "");
}

TEST_F(VexiloRender, RealtimePacesTheFramesSoThatNetworkValuesArrive) {
    const std::string file = std::string(VX_TEST_SOURCE_DIR) + "/examples/osc-loopback.vxc";
    const auto start = std::chrono::steady_clock::now();
    Result r = run("--realtime --times 0:0.5:0.1 " + file);
    // Uses the steady clock, which a change of the system's time does not move.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.err;
    // Without pacing the six frames would be calculated as fast as possible. The last one belongs
    // to 0.5 seconds, so the run cannot be shorter than that.
    EXPECT_GE(seconds, 0.5) << "the last frame waits for its time";
    // Values sent by one frame arrive while the tool waits for a later one's time; on a loaded
    // machine one may take longer than a frame, so the last frame need not have a fresh one.
    const std::string last = r.out.substr(r.out.rfind("time 0.5\n"));
    EXPECT_EQ(last.find("received = 0\n"), std::string::npos) << r.out;
    // Searches from the second frame to the end, so it is enough that the signal is seen in one of
    // these frames.
    EXPECT_NE(r.out.substr(r.out.find("time 0.1\n")).find("signal = true\n"), std::string::npos) << r.out;
}

TEST_F(VexiloRender, TimesWithoutAnEndPlayUntilInterruptedPrintingChanges) {
    Result endless = runUntilInterrupted(dir.str() + "/loop.vxc", dir.str());
    EXPECT_EQ(endless.status, 130);
    // The outputs never change: printed once.
    EXPECT_EQ(endless.out, "time 0\n  count = 3\n  lastIndex = 2\n  lastPosition = 1\n");
    const std::string& text = endless.err;
    EXPECT_EQ(text.rfind("vexilo-render: interrupted after ", 0), 0u) << text;
    // Reads the number that follows the fixed beginning. More than 5 frames were played although
    // one was printed, so the silence comes from unchanged values and not from a run that stood
    // still.
    EXPECT_GT(std::atoi(text.c_str() + std::strlen("vexilo-render: interrupted after ")), 5) << text;

    // "0:" is a valid range without an end, so the first two are refused for what they are
    // combined with. "0::" leaves the step empty and "0::0" makes it zero, which are faults of the
    // range itself.
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {"--times 0: --json", "--json prints the frames once the run ends"},
        {"--times 0: --output " + dir.str() + "/x.png", "needs a %d"},
        {"--times 0:: ", "--times takes START:END:STEP"},
        {"--times 0::0 ", "--times takes START:END:STEP"},
    };
    for (const Case& c : cases) {
        Result bad = run(c.arguments + " " + dir.str() + "/loop.vxc");
        EXPECT_EQ(bad.status, 2) << c.arguments;
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << c.arguments << ": " << bad.err;
    }
}

TEST_F(VexiloRender, ListsClassesAndPlugInsWithTheFoldersSearched) {
    Result list = run("--list");
    ASSERT_EQ(list.status, 0) << list.err;
    // The line breaks on both sides make this match a whole line and not a part of a longer one.
    EXPECT_NE(list.out.find("\nVXSprite  (Sprite)\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\nVXIterator  (Iterator)\n"), std::string::npos) << list.out;
    Result json = run("--list --json");
    ASSERT_EQ(json.status, 0) << json.err;
    const std::string check = dir.str() + "/check.py";
    // Checks that the output is valid JSON, looks up a few ports with their types, and prints the
    // number of classes for the comparison below.
    vxtest::writeFile(check, R"PY(
import json, sys
classes = json.load(sys.stdin)
sprite = classes["VXSprite"]
assert sprite["name"] == "Sprite", sprite
assert sprite["inputs"]["inputWidth"] == "number", sprite["inputs"]
assert sprite["inputs"]["inputColor"] == "color", sprite["inputs"]
assert classes["VXLFO"]["outputs"]["outputValue"] == "number", classes["VXLFO"]
print(len(classes))
)PY");
    vxtest::writeFile(dir.str() + "/list.json", json.out);
    std::string count;
    EXPECT_EQ(vxtest::runCommand("python3 " + check + " <" + dir.str() + "/list.json", &count), 0) << json.out;
    // The plain list has one line for each class, so its line breaks must equal the number of
    // entries in the JSON.
    EXPECT_EQ(std::to_string(std::count(list.out.begin(), list.out.end(), '\n')) + "\n", count);

    // A bundle that lists a class but holds no code: found, and refused with the reason.
    const std::string folder = dir.str() + "/library/Graphics/Vexilo Plug-Ins";
    // The folder lies under the library path that the fixture has set, which is why the tool
    // searches it.
    std::filesystem::create_directories(folder + "/Empty.plugin");
    vxtest::writeFile(folder + "/Empty.plugin/Bundle.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                      "<key>KsExecutable</key><string>Empty.so</string><key>VXPlugInClasses</key>"
                      "<array><string>EmptyPatch</string></array></dict></plist>");
    Result plugins = run("--plugins");
    ASSERT_EQ(plugins.status, 0) << plugins.err;
    // A bundle that cannot be used is part of the report and does not fail the command. The second
    // folder was not created, so it is listed as missing.
    EXPECT_EQ(plugins.out, "Folders searched, in order:\n  " + folder + " (plug-ins)\n  " + dir.str() +
                               "/library/Graphics/Vexilo Patches (compositions, missing)\nFound:\n  " + folder +
                               "/Empty.plugin: [\"EmptyPatch\"] (refused: The bundle's executable \"" + folder +
                               "/Empty.plugin/Empty.so\" does not exist)\n");
    // Neither command goes with a composition or with the other one.
    for (const std::string& arguments : {"--list " + dir.str() + "/good.vxc", std::string("--plugins --list")})
        EXPECT_EQ(run(arguments).status, 2) << arguments;
}

// The example of the file format's page loads, takes its input and draws.
TEST_F(VexiloRenderOutput, TheFileFormatPagesExampleDraws) {
    const std::string page = vxtest::readFile(std::string(VX_TEST_SOURCE_DIR) + "/docs/composition-format.md");
    // Takes the first XML block of the page, so the example has to stay ahead of any other.
    const size_t start = page.find("```xml\n");
    ASSERT_NE(start, std::string::npos);
    // The opening mark "```xml" and its line break are 7 characters, which the search for the
    // closing mark and the cut below both skip.
    const size_t end = page.find("```", start + 7);
    ASSERT_NE(end, std::string::npos);
    const std::string file = dir.str() + "/sprite.vxc", png = dir.str() + "/sprite.png";
    // The example is XML under the usual file name; the content decides how it is read.
    vxtest::writeFile(file, page.substr(start + 7, end - start - 7));
    Result info = run("--info " + file);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("  width: number, default 0.5"), std::string::npos) << info.out;
    Result r = run("--size 8x4 --set width=1 --output " + png + " " + file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // At width 1 the sprite covers the middle half of the 8 columns, 2 to 5. The first point
    // therefore shows the background and the second the sprite.
    EXPECT_EQ(decode(png, "0,0 4,2"), "8 4\n26 26 38 255\n255 153 0 255\n");
}

}  // namespace
