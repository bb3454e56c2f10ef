// vexilo-editor driven as a person drives it, on an X server with xdotool, through the tasks its
// README promises: entering a macro with a double click and leaving it by the path bar, making a
// macro, exploding it and taking that back with one Ctrl+Z, resting on a port for its tooltip,
// editing a value in place, saving and finding the file's own entries again, and the three answers
// of the question an edited window asks when it closes. Outcomes are read from the saved file and
// from the screen's pixels; where a patch or a port sits comes from the same window built headless.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "editor/VXEditorWindow.h"
#include "editor/VXPatchView.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "tests/editor/VXEditorFixture.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/X11ToolkitTest.h"

namespace vx_editor_tasks_x11_test {
namespace {

// The window, centred on the test's 1280 x 1024 screen.
constexpr int kWidth = 1000, kHeight = 640, kLeft = (1280 - kWidth) / 2, kTop = (1024 - kHeight) / 2;

using Point = std::pair<int, int>;

class X11EditorTasks : public vxtest::X11ServerTest {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        if (std::string why = x11SkipReason(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_FALSE(folder_.path().empty());
    }
    void TearDown() override { stop(); }
    void stop() {
        if (editor_ > 0) {
            kill(editor_, SIGTERM);
            waitpid(editor_, nullptr, 0);
        }
        editor_ = -1;
    }
    // A copy of a sample composition in the test's folder.
    std::string copyExample(const std::string& name) {
        const std::string to = folder_.path() + "/" + name;
        EXPECT_EQ(vxtest::runProcess({"cp", std::string(VX_TEST_SOURCE_DIR) + "/examples/" + name, to}), 0);
        return to;
    }
    void start(const std::string& file) {
        file_ = file;
        editor_ = vxtest::spawnProcess({std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-editor", "--size",
                                        std::to_string(kWidth) + "x" + std::to_string(kHeight), file});
        ASSERT_GT(editor_, 0);
        const std::string name = file.substr(file.find_last_of('/') + 1);
        ASSERT_TRUE(waitFor([&] { return vxtest::findWindowNamed(name) != 0; })) << "no editor window";
        // The first frames and the layout settle.
        usleep(1500000);
    }
    template <class Done>
    static bool waitFor(Done done, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            if (done()) return true;
            usleep(50000);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    static Point onScreen(DyPoint base) {
        return {kLeft + int(std::lround(base.x)), kTop + kHeight - int(std::lround(base.y))};
    }
    static Point nodeOnScreen(VXEditorDocument* d, GFNode* node) {
        GFGraphView* view = d->editorView()->graphView();
        DyRect b = view->boundsForNode(node);
        return onScreen(view->convertPointToView(DyPoint{DyRectGetMidX(b), DyRectGetMidY(b)}, nullptr));
    }
    static Point portOnScreen(VXEditorDocument* d, GFNode* node, const char* key) {
        GFGraphView* view = d->editorView()->graphView();
        GFPort* port = node->portForKey(key);
        EXPECT_TRUE(port) << key;
        if (!port) return {};
        return onScreen(view->convertPointToView(view->_pointForPort(port, node, view->boundsForNode(node)), nullptr));
    }
    // Runs `measure` on the same window built headless in this process.
    void withHeadlessLayout(const std::function<void(VXEditorDocument*)>& measure) {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        VXEditorWindowOptions options;
        options.size = DySize{double(kWidth), double(kHeight)};
        options.play = false;
        Ref<VXEditorDocument> layout = VXEditorDocument::makeWithFile(file_, options);
        EXPECT_TRUE(layout);
        if (layout) {
            measure(layout.get());
            layout->window()->close();
        }
        KsRunLoop::current().runUntilIdle();
        KsApplication::setShared(nullptr);
    }
    static int xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return vxtest::runProcess(args);
    }
    static void click(Point p, int button = 1, int count = 1) {
        ASSERT_EQ(xdo({"mousemove", "--sync", std::to_string(p.first), std::to_string(p.second)}), 0);
        usleep(100000);
        ASSERT_EQ(xdo({"click", "--repeat", std::to_string(count), "--delay", "80", std::to_string(button)}), 0);
        usleep(300000);
    }
    static void key(const std::string& keys) {
        ASSERT_EQ(xdo({"key", keys}), 0);
        usleep(300000);
    }
    // The topmost override-redirect window (a menu or a tooltip) that appears within a while.
    static std::optional<vxtest::ChildWindow> popUp(int seconds = 10) {
        std::optional<vxtest::ChildWindow> found;
        waitFor(
            [&] {
                std::vector<vxtest::ChildWindow> all = vxtest::mappedOverrideRedirectWindows();
                if (all.empty()) return false;
                found = all.back();
                return true;
            },
            seconds);
        return found;
    }
    // Row `row` of a context menu shown at `menu`, rows of 20 below a padding of 4.
    static Point menuRow(const vxtest::ChildWindow& menu, int row) {
        return {menu.x + menu.width / 2, menu.y + 4 + 20 * row + 10};
    }
    // The canvas (between the library and the player, below the path bar) on the screen.
    static std::vector<unsigned long> canvasShot() {
        const int x = kLeft + int(VXEditorDocument::kLibraryWidth) + 4;
        const int y = kTop + 22 + int(VXEditorDocument::kPathHeight) + 4;
        const int w = kWidth - int(VXEditorDocument::kLibraryWidth + VXEditorDocument::kPlayerWidth) - 8;
        const int h = kHeight - 22 - int(VXEditorDocument::kPathHeight + VXEditorDocument::kLogHeight) - 8;
        return vxtest::grabScreen(x, y, w, h);
    }
    static double differingShare(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
        if (a.size() != b.size() || a.empty()) return 1;
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
        return double(n) / double(a.size());
    }
    // Saves with Ctrl+S and waits for the file to be written again.
    void saveAndWait() {
        struct stat before {};
        stat(file_.c_str(), &before);
        const auto written = before.st_mtim;
        usleep(20000);
        key("ctrl+s");
        ASSERT_TRUE(waitFor(
            [&] {
                struct stat now {};
                return stat(file_.c_str(), &now) == 0 &&
                       (now.st_mtim.tv_sec != written.tv_sec || now.st_mtim.tv_nsec != written.tv_nsec);
            },
            20))
            << "the file was not written";
    }
    int python(const std::string& script, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"python3", "-c", script, file_};
        args.insert(args.end(), extra.begin(), extra.end());
        return vxtest::runProcess(args);
    }
    std::string renderInfo(const std::string& file) const {
        const std::string out = folder_.path() + "/info.txt";
        std::string command = "'" + std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render' --info '" + file +
                              "' > '" + out + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) return "(failed)";
        std::string text;
        if (FILE* f = std::fopen(out.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    }

    vxtest::EditorFixtureFolder folder_;
    std::string file_;
    pid_t editor_ = -1;
};

// The classes of the root's patches in the saved file, and of the first macro's, as python prints them.
const char* const kRootClasses =
    "import plistlib, sys\n"
    "s = plistlib.load(open(sys.argv[1], 'rb'))['rootPatch']['state']\n"
    "nodes = s.get('nodes', [])\n"
    "got = [n['class'] for n in nodes]\n"
    "inner = [len(n.get('state', {}).get('nodes', [])) for n in nodes if n['class'] == 'VXPatch']\n"
    "want = sys.argv[2].split(',')\n"
    "print(got, inner)\n"
    "sys.exit(0 if got == want and (len(sys.argv) < 4 or inner == [int(sys.argv[3])]) else 1)\n";

TEST_F(X11EditorTasks, ADoubleClickEntersAMacroAndThePathBarLeadsBackToTheRoot) {
    start(copyExample("nested-macros.vxc"));
    Point macro, rootSegment;
    withHeadlessLayout([&](VXEditorDocument* d) {
        GFNode* outer = d->rootPatch()->nodes().at(0);
        macro = nodeOnScreen(d, outer);
        d->editorView()->setGraph(ksCast<GFGraph>(outer));
        std::vector<DyRect> segments = d->pathView()->pathControl()->segmentFrames();
        ASSERT_EQ(segments.size(), 2u);
        KsView* bar = d->pathView()->pathControl();
        DyRect base = bar->convertRectToView(segments[0], nullptr);
        rootSegment = onScreen(DyPoint{DyRectGetMidX(base), DyRectGetMidY(base)});
    });
    // The path bar, below the menu bar.
    auto pathBar = [] {
        return vxtest::grabScreen(kLeft, kTop + 22, kWidth - int(VXEditorDocument::kPlayerWidth),
                                  int(VXEditorDocument::kPathHeight));
    };
    const std::vector<unsigned long> rootPath = pathBar();
    click(macro, 1, 2);
    // The bar gains the macro's segment.
    EXPECT_TRUE(waitFor([&] { return differingShare(pathBar(), rootPath) > 0.01; }, 10)) << "the macro did not open";
    click(rootSegment);
    EXPECT_TRUE(waitFor([&] { return differingShare(pathBar(), rootPath) == 0; }, 10)) << "the bar did not go back";
}

TEST_F(X11EditorTasks, AMacroMadeAndExplodedComesBackWithOneControlZ) {
    start(copyExample("value-patches.vxc"));
    Point empty, made;
    withHeadlessLayout([&](VXEditorDocument* d) {
        GFGraphView* view = d->editorView()->graphView();
        // A point of the canvas away from every patch: its top left corner.
        DyRect visible = view->_visibleRect();
        empty = onScreen(view->convertPointToView(DyPoint{visible.origin.x + 12, visible.origin.y + 12}, nullptr));
        view->selectAllNodes();
        GFNode* macro = view->_createSubgraphFromSelection(nullptr);
        ASSERT_TRUE(macro);
        made = nodeOnScreen(d, macro);
    });
    key("ctrl+a");
    click(empty, 3);
    std::optional<vxtest::ChildWindow> menu = popUp();
    ASSERT_TRUE(menu) << "no canvas menu";
    click(menuRow(*menu, 0));  // Create Macro
    saveAndWait();
    EXPECT_EQ(python(kRootClasses, {"VXPatch", "9"}), 0);
    // Explode Macro: the second row of the macro's own menu.
    click(made, 3);
    menu = popUp();
    ASSERT_TRUE(menu) << "no patch menu";
    click(menuRow(*menu, 1));
    saveAndWait();
    EXPECT_NE(python(kRootClasses, {"VXPatch", "9"}), 0) << "the macro did not explode";
    key("ctrl+z");
    saveAndWait();
    EXPECT_EQ(python(kRootClasses, {"VXPatch", "9"}), 0) << "one undo did not bring the macro back";
}

TEST_F(X11EditorTasks, ADragFromAnOutputShowsItsCurveMidDragAndConnectsOnRelease) {
    start(copyExample("lfo-sprite.vxc"));
    Point from, to;
    withHeadlessLayout([&](VXEditorDocument* d) {
        for (GFNode* n : d->rootPatch()->nodes()) {
            if (n->portForKey("inputAmplitude")) from = portOnScreen(d, n, "outputValue");
            if (n->portForKey("inputBlending")) to = portOnScreen(d, n, "inputY");
        }
    });
    ASSERT_NE(from.first, 0);
    ASSERT_NE(to.first, 0);
    // Away from the patches, so that nothing under the pointer changes but the curve.
    ASSERT_EQ(xdo({"mousemove", "--sync", std::to_string(from.first), std::to_string(from.second + 200)}), 0);
    usleep(300000);
    const std::vector<unsigned long> before = canvasShot();
    const Point middle{(from.first + to.first) / 2, (from.second + to.second) / 2 + 30};
    ASSERT_EQ(xdo({"mousemove", "--sync", std::to_string(from.first), std::to_string(from.second), "mousedown", "1"}),
              0);
    for (int step = 1; step <= 4; ++step)
        ASSERT_EQ(xdo({"mousemove", "--sync", std::to_string(from.first + (middle.first - from.first) * step / 4),
                       std::to_string(from.second + (middle.second - from.second) * step / 4)}),
                  0);
    // Mid-drag, the button still down: the window shows the curve being dragged.
    EXPECT_TRUE(waitFor([&] { return differingShare(canvasShot(), before) * double(before.size()) > 150; }, 5))
        << "nothing drawn during the drag";
    ASSERT_EQ(xdo({"mousemove", "--sync", std::to_string(to.first), std::to_string(to.second), "mouseup", "1"}), 0);
    usleep(300000);
    saveAndWait();
    const std::string linked =
        "import plistlib, sys\n"
        "s = plistlib.load(open(sys.argv[1], 'rb'))['rootPatch']['state']\n"
        "ports = [c['destinationPort'] for c in s.get('connections', {}).values()]\n"
        "print(ports)\n"
        "sys.exit(0 if 'inputY' in ports else 1)\n";
    EXPECT_EQ(python(linked), 0);
}

TEST_F(X11EditorTasks, RestingOnAPortShowsItsTooltip) {
    start(copyExample("lfo-sprite.vxc"));
    Point port;
    withHeadlessLayout([&](VXEditorDocument* d) {
        for (GFNode* n : d->rootPatch()->nodes())
            if (n->portForKey("inputAmplitude")) port = portOnScreen(d, n, "inputAmplitude");
    });
    ASSERT_NE(port.first, 0);
    ASSERT_EQ(xdo({"mousemove", "--sync", std::to_string(port.first), std::to_string(port.second)}), 0);
    ASSERT_EQ(xdo({"mousemove", "--sync", std::to_string(port.first + 1), std::to_string(port.second)}), 0);
    // The shared tooltip panel: pale yellow, over the canvas.
    bool shown = waitFor(
        [] {
            std::vector<unsigned long> p = canvasShot();
            return std::count(p.begin(), p.end(), 0xFFFF80ul) > 2000;
        },
        10);
    EXPECT_TRUE(shown) << "no tooltip at " << port.first << "," << port.second;
}

TEST_F(X11EditorTasks, EditingAValueInPlaceKeepsTheWindowVisibleAndSavesTheValue) {
    start(copyExample("lfo-sprite.vxc"));
    Point port;
    withHeadlessLayout([&](VXEditorDocument* d) {
        for (GFNode* n : d->rootPatch()->nodes())
            if (n->portForKey("inputAmplitude")) port = portOnScreen(d, n, "inputAmplitude");
    });
    const std::vector<unsigned long> before = canvasShot();
    click(port, 1, 2);
    usleep(500000);
    // The canvas is still there under the field, veiled a little, not blacked out.
    const std::vector<unsigned long> during = canvasShot();
    size_t black = 0;
    for (unsigned long p : during) black += (p & 0xFFFFFF) == 0;
    EXPECT_LT(double(black) / double(during.size()), 0.05) << "the window went black";
    EXPECT_LT(differingShare(during, before), 1.0);
    // The field opens with the value selected: typing replaces it.
    ASSERT_EQ(xdo({"type", "--delay", "40", "0.75"}), 0);
    key("Return");
    saveAndWait();
    const std::string amplitude =
        "import plistlib, sys\n"
        "s = plistlib.load(open(sys.argv[1], 'rb'))['rootPatch']['state']\n"
        "v = [n['state']['ivarInputPortStates']['inputAmplitude']['value'] for n in s['nodes'] if n['class'] == "
        "'VXLFO']\n"
        "print(v)\n"
        "sys.exit(0 if v == [0.75] else 1)\n";
    EXPECT_EQ(python(amplitude), 0);
}

TEST_F(X11EditorTasks, ASaveKeepsTheFilesOwnEntriesAndWhatVexiloRenderTellsOfIt) {
    for (const char* example : {"lfo-sprite.vxc", "iterations.vxc"}) {
        SCOPED_TRACE(example);
        const std::string file = copyExample(example);
        const std::string info = renderInfo(file);
        ASSERT_NE(info, "(failed)");
        start(file);
        saveAndWait();
        EXPECT_EQ(renderInfo(file), info);
        const std::string entries =
            "import plistlib, sys\n"
            "a = plistlib.load(open(sys.argv[1], 'rb'))\n"
            "b = plistlib.load(open(sys.argv[2], 'rb'))\n"
            "own = lambda c: {k: v for k, v in c.items() if k not in ('rootPatch', 'frameworkVersion', "
            "'inputParameters', 'portAttributes', 'virtualPatches')}\n"
            "sys.exit(0 if own(a) == own(b) and own(a).get('name') else 1)\n";
        EXPECT_EQ(python(entries, {std::string(VX_TEST_SOURCE_DIR) + "/examples/" + example}), 0);
        stop();
    }
}

TEST_F(X11EditorTasks, ClosingAnEditedWindowAsksAndEachAnswerDoesWhatItSays) {
    // The question's panel: 420 x 150, centred; its buttons of 96 from the right, Save first.
    constexpr int kPanelLeft = (1280 - 420) / 2, kPanelTop = (1024 - 150) / 2;
    const Point dontSave{kPanelLeft + 420 - 12 - 96 - 8 - 48, kPanelTop + 150 - 26};
    const struct {
        const char* answer;  // a key, or "click" for Don't Save
        bool open;           // the window stays
        bool written;        // the deletion reached the file
    } answers[] = {{"Escape", true, false}, {"click", false, false}, {"Return", false, true}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.answer);
        start(copyExample("lfo-sprite.vxc"));
        key("ctrl+a");
        key("Delete");
        ASSERT_TRUE(waitFor([] { return vxtest::findWindowNamed("lfo-sprite.vxc (edited)") != 0; }, 10));
        key("ctrl+w");
        ASSERT_TRUE(waitFor([] { return vxtest::findWindowNamed("Save the changes") != 0; }, 10)) << "no question";
        if (std::string(a.answer) == "click")
            click(dontSave);
        else
            key(a.answer);
        usleep(500000);
        int status = 0;
        const bool exited = waitFor([&] { return waitpid(editor_, &status, WNOHANG) == editor_; }, a.open ? 2 : 20);
        EXPECT_EQ(!exited, a.open);
        if (exited) editor_ = -1;
        EXPECT_EQ(python(kRootClasses, {"VXClear,VXLFO,VXSprite"}) != 0, a.written);
        stop();
    }
}

}  // namespace
}  // namespace vx_editor_tasks_x11_test
