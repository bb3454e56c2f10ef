// vexilo-editor against a real X server: the window shows the graph, the library and the playing
// composition as the golden image does, the picture being the frame vexilo-render draws; dragging from A's output to
// B's input with xdotool makes the one connection that Ctrl+S then saves, as python3's plistlib reads the file.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "editor/VXEditorWindow.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "tests/editor/VXEditorFixture.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/X11ToolkitTest.h"

namespace {

// The editor's window on the test's 1280 x 1024 screen: centred, so its top left is at (140, 192).
constexpr int kWidth = 1000, kHeight = 640, kLeft = (1280 - kWidth) / 2, kTop = (1024 - kHeight) / 2;

class X11VexiloEditor : public vxtest::X11ServerTest {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        if (std::string why = x11SkipReason(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_FALSE(folder_.path().empty());
        file_ = folder_.writeTwoPatches();
    }
    void TearDown() override {
        if (editor_ > 0) {
            kill(editor_, SIGTERM);
            waitpid(editor_, nullptr, 0);
        }
    }
    void start() {
        editor_ = vxtest::spawnProcess({std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-editor", "--size",
                                        std::to_string(kWidth) + "x" + std::to_string(kHeight), file_});
        ASSERT_GT(editor_, 0);
    }
    // Waits by the clock: on a loaded machine the first frame can take long.
    template <class Done>
    static bool waitFor(Done done, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            if (done()) return true;
            usleep(50000);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    static bool pixelIs(int x, int y, unsigned long rgb) {
        std::vector<unsigned long> p = vxtest::grabScreen(x, y, 1, 1);
        return !p.empty() && p[0] == rgb;
    }
    // X screen coordinates of a point of the window's base coordinates.
    static std::pair<std::string, std::string> onScreen(DyPoint base) {
        return {std::to_string(kLeft + int(std::lround(base.x))),
                std::to_string(kTop + kHeight - int(std::lround(base.y)))};
    }
    // Where the same window, built headless in this process, draws a port.
    static std::pair<std::string, std::string> portOnScreen(VXEditorDocument* d, size_t node, const char* key) {
        GFGraphView* view = d->editorView()->graphView();
        GFNode* n = d->rootPatch()->nodes().at(node);
        GFPort* port = n->portForKey(key);
        EXPECT_TRUE(port) << key;
        if (!port) return {};
        return onScreen(view->convertPointToView(view->_pointForPort(port, n, view->boundsForNode(n)), nullptr));
    }
    static DyPoint centreInBase(KsView* view, DyRect rect) {
        DyRect base = view->convertRectToView(rect, nullptr);
        return DyPoint{base.origin.x + base.size.width / 2, base.origin.y + base.size.height / 2};
    }
    // Runs `measure` on the same window built headless in this process, for the places of its views.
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
    // Runs python3 on `script` with the saved file and `extra` as its arguments; its exit status.
    int checkSavedFile(const std::string& script, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"python3", "-c", script, file_};
        args.insert(args.end(), extra.begin(), extra.end());
        return vxtest::runProcess(args);
    }
    // Waits for the first frame: the sprite, red on black, at the centre of the playback view.
    static bool waitForFirstFrame() {
        const int x = kLeft + kWidth - int(VXEditorDocument::kPlayerWidth) / 2;
        const int y = kTop + 22 + int(VXEditorDocument::kPlayerHeight) / 2;
        return waitFor([&] { return pixelIs(x, y, 0xFF0000); });
    }

    // The largest channel difference between the playback view on the screen now and the frame
    // vexilo-render draws of `file` at its size; 255 when there is no frame.
    int differenceFromRendering(const std::string& file) const {
        const int w = int(VXEditorDocument::kPlayerWidth), h = int(VXEditorDocument::kPlayerHeight);
        const std::string png = folder_.path() + "/frame.png";
        if (vxtest::runProcess({std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-render", "--quiet", "--size",
                                std::to_string(w) + "x" + std::to_string(h), "--output", png, file}) != 0)
            return 255;
        Ref<DyImageSource> source = DyImageSourceCreateWithPath(png);
        Ref<DyImage> rendered = source ? DyImageSourceCreateImageAtIndex(source.get(), 0) : nullptr;
        if (!rendered) return 255;
        vxtest::ImagePixels frame(rendered.get());
        std::vector<unsigned long> shown = vxtest::grabScreen(kLeft + kWidth - w, kTop + 22, w, h);
        if (frame.width != size_t(w) || frame.height != size_t(h) || shown.size() != size_t(w) * size_t(h)) return 255;
        int worst = 0;
        for (size_t y = 0; y < frame.height; ++y)
            for (size_t x = 0; x < frame.width; ++x) {
                const uint8_t* expected = frame.at(x, y);
                unsigned long p = shown[y * size_t(w) + x];
                const int channels[3] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(channels[c] - int(expected[c])));
            }
        return worst;
    }

    vxtest::EditorFixtureFolder folder_;
    std::string file_;
    pid_t editor_ = -1;
};

TEST_F(X11VexiloEditor, TheWindowMatchesTheGoldenImageAndADragMakesTheConnectionThatControlSSaves) {
    start();
    ASSERT_TRUE(waitFor([] { return vxtest::findWindowNamed("two.vxc") != 0; })) << "no editor window";
    ASSERT_TRUE(waitForFirstFrame()) << std::hex << vxtest::grabScreen(kLeft + kWidth - 160, kTop + 142, 1, 1)[0] << " "
                                     << vxtest::grabScreen(kLeft + 5, kTop + 5, 1, 1)[0];
    usleep(500000);
    std::vector<unsigned long> shot = vxtest::grabScreen(kLeft, kTop, kWidth, kHeight);
    ASSERT_EQ(shot.size(), size_t(kWidth) * kHeight);
    // The profile pane (bottom right) charts the frame times of this run: it is compared blank.
    const int paneLeft = kWidth - int(VXEditorDocument::kPlayerWidth);
    const int paneTop = kHeight - int(VXEditorDocument::kLogHeight);
    KsBytes pixels;
    pixels.reserve(shot.size() * 4);
    for (size_t i = 0; i < shot.size(); ++i) {
        const unsigned long p =
            int(i % size_t(kWidth)) >= paneLeft && int(i / size_t(kWidth)) >= paneTop ? 0xffffffUL : shot[i];
        pixels.insert(pixels.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(255)});
    }
    Ref<DyImage> image = DyImageCreate(kWidth, kHeight, 8, 32, size_t(kWidth) * 4, DyColorSpaceCreateDeviceRGB().get(),
                                       kDyImageAlphaNoneSkipLast, pixels);
    ASSERT_TRUE(image);
    vxtest::expectMatchesGolden(image.get(), "editor-window");

    // vexilo-render draws the file as the window plays it.
    EXPECT_LE(differenceFromRendering(file_), 2);

    std::pair<std::string, std::string> from, to;
    withHeadlessLayout([&](VXEditorDocument* d) {
        from = portOnScreen(d, 0, "outputValue");
        to = portOnScreen(d, 1, "inputX");
    });
    ASSERT_FALSE(from.first.empty() || to.first.empty());
    ASSERT_EQ(vxtest::runProcess({"xdotool", "mousemove", from.first, from.second, "mousedown", "1", "mousemove",
                                  "--sync", to.first, to.second, "mouseup", "1"}),
              0);
    usleep(300000);
    ASSERT_EQ(vxtest::runProcess({"xdotool", "key", "ctrl+s"}), 0);
    // The title loses its edited mark once the file is written.
    ASSERT_TRUE(waitFor([] { return vxtest::findWindowNamed("two.vxc - ") != 0; }, 20));
    // The saved file holds one connection, from A's output to B's input.
    const std::string script =
        "import plistlib, sys\n"
        "c = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "s = c['rootPatch']['state']\n"
        "keys = {n['class']: n['key'] for n in s['nodes']}\n"
        "links = list(s.get('connections', {}).values())\n"
        "ok = len(links) == 1 and links[0]['sourceNode'] == keys['VXLFO'] and links[0]['sourcePort'] == "
        "'outputValue' and links[0]['destinationNode'] == keys['VXSprite'] and links[0]['destinationPort'] == "
        "'inputX'\n"
        "sys.exit(0 if ok else 1)\n";
    EXPECT_EQ(checkSavedFile(script), 0) << "dragged from " << from.first << "," << from.second << " to " << to.first
                                         << "," << to.second;
}

TEST_F(X11VexiloEditor, DoubleClickingClearInTheLibraryAddsItAndControlZTakesItBack) {
    start();
    ASSERT_TRUE(waitFor([] { return vxtest::findWindowNamed("two.vxc") != 0; })) << "no editor window";
    ASSERT_TRUE(waitForFirstFrame());
    std::pair<std::string, std::string> search, row;
    withHeadlessLayout([&](VXEditorDocument* d) {
        search = onScreen(centreInBase(d->searchField(), d->searchField()->bounds()));
        d->managerView()->setFilterString("Clear");
        const std::vector<std::string>& names = d->managerView()->nodeNames();
        auto clear = std::find(names.begin(), names.end(), "VXClear");
        ASSERT_NE(clear, names.end());
        KsTableView* table = d->managerView()->tableView();
        row = onScreen(centreInBase(table, table->frameOfCell(0, clear - names.begin())));
    });
    ASSERT_FALSE(search.first.empty() || row.first.empty());
    ASSERT_EQ(vxtest::runProcess({"xdotool", "mousemove", search.first, search.second, "click", "1"}), 0);
    usleep(200000);
    ASSERT_EQ(vxtest::runProcess({"xdotool", "type", "--delay", "40", "Clear"}), 0);
    ASSERT_EQ(vxtest::runProcess({"xdotool", "key", "Return"}), 0);
    usleep(300000);
    ASSERT_EQ(vxtest::runProcess(
                  {"xdotool", "mousemove", row.first, row.second, "click", "--repeat", "2", "--delay", "80", "1"}),
              0);
    const auto edited = [] { return vxtest::findWindowNamed("two.vxc (edited)") != 0; };
    const auto saved = [] { return vxtest::findWindowNamed("two.vxc - ") != 0; };
    ASSERT_TRUE(waitFor(edited, 20)) << "no patch was added";
    ASSERT_EQ(vxtest::runProcess({"xdotool", "key", "ctrl+s"}), 0);
    ASSERT_TRUE(waitFor(saved, 20));
    const std::string classes =
        "import plistlib, sys\n"
        "c = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "print(sorted(n['class'] for n in c['rootPatch']['state']['nodes']))\n"
        "sys.exit(0 if sorted(n['class'] for n in c['rootPatch']['state']['nodes']) == sorted(sys.argv[2:]) else 1)\n";
    EXPECT_EQ(checkSavedFile(classes, {"VXLFO", "VXSprite", "VXClear"}), 0);
    ASSERT_EQ(vxtest::runProcess({"xdotool", "key", "ctrl+z"}), 0);
    ASSERT_TRUE(waitFor(edited, 20)) << "undo changed nothing";
    ASSERT_EQ(vxtest::runProcess({"xdotool", "key", "ctrl+s"}), 0);
    ASSERT_TRUE(waitFor(saved, 20));
    EXPECT_EQ(checkSavedFile(classes, {"VXLFO", "VXSprite"}), 0);
}

TEST_F(X11VexiloEditor, WithEditCompositionsOnTheListPanelShowsTheLoadedCompositionsRendering) {
    const std::string second = folder_.writeTwoPatches("second.vxc");
    setenv("VXEditCompositions", "1", 1);
    editor_ = vxtest::spawnProcess({std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-editor", "--size",
                                    std::to_string(kWidth) + "x" + std::to_string(kHeight), file_, second});
    unsetenv("VXEditCompositions");
    ASSERT_GT(editor_, 0);
    ASSERT_TRUE(waitFor([] { return vxtest::findWindowNamed("Compositions") != 0; })) << "no list panel";
    ASSERT_TRUE(waitFor([] { return vxtest::findWindowNamed("second.vxc") != 0; }));
    // The panel's content is at (100, 200) from the screen's bottom left, 600 x 150: its rows of
    // 14 from the top at X (100, 674). A row shows its path in green while its composition plays.
    constexpr int kPanelLeft = 100, kPanelTop = 1024 - 200 - 150, kRow = 14;
    auto rowHasGreen = [&](int row) {
        std::vector<unsigned long> band = vxtest::grabScreen(kPanelLeft, kPanelTop + row * kRow, 560, kRow);
        return std::any_of(band.begin(), band.end(), [](unsigned long p) {
            int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
            return g > 100 && r < 60 && b < 60;
        });
    };
    EXPECT_TRUE(waitFor([&] { return rowHasGreen(0) && rowHasGreen(1); }, 30));
    EXPECT_FALSE(rowHasGreen(2));
}

TEST_F(X11VexiloEditor, SaveAsWritesAVxcFileThatVexiloRenderDrawsAsTheWindowShowsIt) {
    start();
    ASSERT_TRUE(waitFor([] { return vxtest::findWindowNamed("two.vxc") != 0; })) << "no editor window";
    ASSERT_TRUE(waitForFirstFrame());
    ASSERT_EQ(vxtest::runProcess({"xdotool", "key", "ctrl+shift+s"}), 0);
    ASSERT_TRUE(waitFor([] { return vxtest::findWindowNamed("Save As") != 0; }, 20)) << "no save panel";
    usleep(300000);
    // The proposed path is selected: the typed one takes its place, and gets the extension.
    const std::string copy = folder_.path() + "/copy";
    ASSERT_EQ(vxtest::runProcess({"xdotool", "type", "--delay", "20", copy}), 0);
    ASSERT_EQ(vxtest::runProcess({"xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(waitFor([] { return vxtest::findWindowNamed("copy.vxc - ") != 0; }, 20)) << "not saved as copy.vxc";
    EXPECT_EQ(access((copy + ".vxc").c_str(), R_OK), 0);
    usleep(300000);
    EXPECT_LE(differenceFromRendering(copy + ".vxc"), 2);
}

}  // namespace
