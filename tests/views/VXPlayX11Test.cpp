// vexilo-play against a real X server: the window's screenshot is the frame the same composition
// renders off screen, and full-screen mode letterboxes the picture and leaves on Escape.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graph/GFNode.h"
#include "patches/interaction/VXMouseInteraction.h"
#include "patches/values/flow/VXMultiplexer.h"
#include "patches/values/math/VXLFO.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXSprite.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "render/VXInteractionPort.h"
#include "render/VXRenderer.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXIteratorPatch.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/X11ToolkitTest.h"

namespace {

class X11VexiloPlay : public vxtest::X11ServerTest {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        if (std::string why = x11SkipReason(); !why.empty()) GTEST_SKIP() << why;
        // A timeless composition: a grey background and a red square right of the centre; the
        // draggable one's square sits at the centre and follows mouse drags.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        bool draggable = name.find("Drag") != std::string::npos;
        bool parameters = name.find("Parameters") != std::string::npos;
        // The square's position chosen from a pop-up of the inputs: centre, right or left.
        bool popUp = name.find("PopUp") != std::string::npos;
        // A white square whose picture is chosen in the open panel.
        bool picture = name.find("OpenPanel") != std::string::npos;
        // Behind the square, 50,000 small sprites a frame, moving with time: a frame takes far
        // longer than the player's 60 Hz timer on any machine, and there is always a next one.
        bool slow = name.find("SlowFrames") != std::string::npos;
        Ref<VXPatch> root = GFNode::make<VXPatch>();
        Ref<VXClear> clear = GFNode::make<VXClear>();
        Ref<VXSprite> sprite = GFNode::make<VXSprite>();
        ASSERT_TRUE(root->addSubpatch(clear.get()));
        ASSERT_TRUE(root->addSubpatch(sprite.get()));
        clear->inputColor->setRGBA(0.25, 0.25, 0.25, 1);
        sprite->inputColor->setRGBA(1, 0, 0, 1);
        sprite->inputX->setDoubleValue(draggable || parameters || picture ? 0 : 0.4);
        // The square's position is the composition's input.
        if (parameters && !popUp && !picture) {
            ASSERT_TRUE(root->createProxyPortWithOriginalPort(sprite->inputX, std::string("position")));
        }
        if (popUp) {
            Ref<VXMultiplexer> mux = GFNode::make<VXMultiplexer>();
            ASSERT_TRUE(root->addSubpatch(mux.get()));
            mux->setPortClass(VXNumberPort::staticClass());
            mux->setInputCount(3);
            const double xs[] = {0, 0.4, -0.4};
            for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(mux->sourcePort(i)->setValue(KsValue(xs[i])));
            ASSERT_TRUE(root->createConnectionFromPort(mux->outputPort(), sprite->inputX));
            auto* position =
                ksCast<VXPort>(root->createProxyPortWithOriginalPort(mux->inputIndex, std::string("position")));
            ASSERT_TRUE(position);
            position->userInfo().set("menu", KsArray{KsValue("Centre"), KsValue("Right"), KsValue("Left")});
        }
        if (slow) {
            Ref<VXIterator> iterator = GFNode::make<VXIterator>();
            Ref<VXSprite> dot = GFNode::make<VXSprite>();
            Ref<VXLFO> wave = GFNode::make<VXLFO>();
            ASSERT_TRUE(iterator->addSubpatch(dot.get()));
            ASSERT_TRUE(iterator->addSubpatch(wave.get()));
            ASSERT_TRUE(iterator->createConnectionFromPort(wave->outputValue, dot->inputY));
            wave->inputAmplitude->setDoubleValue(0.1);
            dot->inputWidth->setDoubleValue(0.01);
            dot->inputHeight->setDoubleValue(0.01);
            iterator->inputCount->setIndexValue(50000);
            ASSERT_TRUE(root->addSubpatch(iterator.get()));
        }
        if (picture) {
            sprite->inputColor->setRGBA(1, 1, 1, 1);
            ASSERT_TRUE(root->createProxyPortWithOriginalPort(sprite->inputImage, std::string("picture")));
        }
        sprite->inputWidth->setDoubleValue(0.5);
        sprite->inputHeight->setDoubleValue(0.5);
        if (draggable) {
            Ref<VXMouseInteraction> mouse = GFNode::make<VXMouseInteraction>();
            ASSERT_TRUE(root->addSubpatch(mouse.get()));
            ASSERT_TRUE(root->createConnectionFromPort(mouse->outputInteraction, sprite->interactionInput()));
            ASSERT_TRUE(root->createConnectionFromPort(mouse->portForKey("outputXDrag"), sprite->inputX));
            ASSERT_TRUE(root->createConnectionFromPort(mouse->portForKey("outputYDrag"), sprite->inputY));
        }
        std::optional<KsDictionary> composition = VXPatchToComposition(root.get());
        ASSERT_TRUE(composition);
        char dir[] = "/tmp/vxplay-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        file_ = dir_ + "/square.vxc";
        ASSERT_TRUE(VXCompositionToFile(&*composition, file_));
        if (picture) {
            writeSolidPNG(dir_ + "/green.png", 0, 255, 0);
            writeSolidPNG(dir_ + "/blue.png", 0, 0, 255);
        }
    }
    void writeSolidPNG(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
        KsBytes pixels;
        for (int i = 0; i < 8 * 8; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
        Ref<DyImage> image =
            DyImageCreate(8, 8, 8, 32, 8 * 4, DyColorSpaceCreateDeviceRGB().get(), kDyImageAlphaNoneSkipLast, pixels);
        ASSERT_TRUE(image);
        Ref<DyImageDestination> d = DyImageDestinationCreateWithPath(path, kDyImageTypePNG, 1);
        ASSERT_TRUE(d);
        ASSERT_TRUE(DyImageDestinationAddImage(d.get(), image.get()));
        ASSERT_TRUE(DyImageDestinationFinalize(d.get()));
        extra_.push_back(path);
    }
    void TearDown() override {
        if (player_ > 0) {
            kill(player_, SIGTERM);
            waitpid(player_, nullptr, 0);
        }
        if (!file_.empty()) unlink(file_.c_str());
        for (const std::string& path : extra_) unlink(path.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    void play(std::vector<std::string> extra) {
        std::vector<std::string> args = {std::string(VX_TEST_BINARY_DIR) + "/tools/vexilo-play", file_};
        args.insert(args.end(), extra.begin(), extra.end());
        player_ = vxtest::spawnProcess(args);
        ASSERT_GT(player_, 0);
    }
    // The player's window, waiting up to 5 s.
    unsigned long findWindow() {
        for (int i = 0; i < 100; ++i) {
            if (unsigned long w = vxtest::findWindowNamed("vexilo-play")) return w;
            usleep(50000);
        }
        return 0;
    }
    std::vector<unsigned long> grab(int x, int y, int w, int h) { return vxtest::grabScreen(x, y, w, h); }
    // Waits up to `seconds` for the pixel at (x, y) to hold `rgb`.
    // Generous: a player's first frame can take many seconds on a machine loaded with other GL tests.
    // Waits by the clock, not by a count of tries: on a loaded machine each grab can take long.
    bool waitForPixel(int x, int y, unsigned long rgb, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            std::vector<unsigned long> p = grab(x, y, 1, 1);
            if (!p.empty() && p[0] == rgb) return true;
            usleep(50000);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // The menu open on the screen (the one override-redirect window), waiting up to 5 s.
    std::optional<vxtest::ChildWindow> waitForMenu() {
        for (int i = 0; i < 100; ++i) {
            std::vector<vxtest::ChildWindow> menus = vxtest::mappedOverrideRedirectWindows();
            if (menus.size() == 1) return menus[0];
            usleep(50000);
        }
        return std::nullopt;
    }
    bool waitForNoMenu() {
        for (int i = 0; i < 100; ++i) {
            if (vxtest::mappedOverrideRedirectWindows().empty()) return true;
            usleep(50000);
        }
        return false;
    }
    // Empty while the player runs, else how it ended (reaped here).
    std::string playerEnd() {
        int status = 0;
        if (player_ <= 0 || waitpid(player_, &status, WNOHANG) != player_) return {};
        player_ = -1;
        return WIFSIGNALED(status) ? " (the player was killed by signal " + std::to_string(WTERMSIG(status)) + ")"
                                   : " (the player exited with status " + std::to_string(WEXITSTATUS(status)) + ")";
    }
    static bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        bool ok = vxtest::runProcess(args) == 0;
        usleep(100000);
        return ok;
    }

    pid_t player_ = -1;
    std::string dir_, file_;
    std::vector<std::string> extra_;
};

int channelDifference(unsigned long a, unsigned long b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
}

TEST_F(X11VexiloPlay, TheWindowShowsTheFrameRenderedOffScreen) {
    play({"--size", "160x120"});
    unsigned long window = findWindow();
    ASSERT_NE(window, 0u);
    // Centred on the 1280 x 1024 screen.
    const int x0 = (1280 - 160) / 2, y0 = (1024 - 120) / 2;
    ASSERT_TRUE(waitForPixel(x0 + 2, y0 + 2, 0x404040)) << std::hex << grab(x0 + 2, y0 + 2, 1, 1)[0];
    std::vector<unsigned long> shot = grab(x0, y0, 160, 120);
    ASSERT_EQ(shot.size(), 160u * 120);
    // The frames reach the screen through the view's own child window (its window surface), not
    // through the window's backing store.
    std::vector<vxtest::ChildWindow> children = vxtest::mappedChildren(window);
    ASSERT_EQ(children.size(), 1u) << "the GL view fell back to reading its frames back";
    EXPECT_EQ((std::array<int, 4>{children[0].x, children[0].y, children[0].width, children[0].height}),
              (std::array<int, 4>{0, 0, 160, 120}));

    Ref<VXComposition> composition = VXComposition::compositionWithFile(file_);
    Ref<VXRenderer> renderer = VXRenderer::makeOffScreen(160, 120, nullptr, composition.get());
    ASSERT_TRUE(renderer);
    ASSERT_TRUE(renderer->renderAtTime(0, nullptr));
    Ref<DyImage> golden = ksCast<DyImage>(renderer->createSnapshotImageOfType("DyImage"));
    ASSERT_TRUE(golden);
    int worst = 0, reds = 0;
    for (int y = 0; y < 120; ++y) {
        const uint8_t* row = golden->pixels().data() + size_t(y) * golden->bytesPerRow();
        for (int x = 0; x < 160; ++x) {
            unsigned long expected =
                (unsigned long)(row[4 * x + 2]) << 16 | (unsigned long)(row[4 * x + 1]) << 8 | row[4 * x];
            worst = std::max(worst, channelDifference(shot[size_t(y) * 160 + size_t(x)], expected));
            reds += expected == 0xFF0000;
        }
    }
    EXPECT_LE(worst, 2);
    EXPECT_GT(reds, 100);  // the square is there, so the comparison is not of two plain fills
}

TEST_F(X11VexiloPlay, FullScreenLetterboxesTheCompositionAndEscapeRestoresTheWindow) {
    play({"--size", "640x480", "--fullscreen"});
    ASSERT_NE(findWindow(), 0u);
    // 4:3 on 1280 x 1024: 1280 x 960 from y = 32, black bars above and below.
    ASSERT_TRUE(waitForPixel(5, 40, 0x404040)) << std::hex << grab(5, 40, 1, 1)[0];
    EXPECT_EQ(grab(5, 10, 1, 1), std::vector<unsigned long>{0x000000});
    EXPECT_EQ(grab(1275, 1015, 1, 1), std::vector<unsigned long>{0x000000});
    ASSERT_EQ(vxtest::runProcess({"xdotool", "key", "Escape"}), 0);
    // The full-screen window is gone: outside the 640 x 480 window the root shows again.
    EXPECT_TRUE(waitForPixel(5, 40, 0x000000));
    EXPECT_TRUE(waitForPixel((1280 - 640) / 2 + 2, (1024 - 480) / 2 + 2, 0x404040));
    // The player goes on until its window closes.
    EXPECT_EQ(waitpid(player_, nullptr, WNOHANG), 0);
}

// The window's close box is answered while every frame takes longer than the timer that asks for
// the next one: the timer, due again as soon as its frame is drawn, leaves room for the events.
TEST_F(X11VexiloPlay, ClosingTheWindowQuitsWhileSlowFramesKeepTheTimerDue) {
    play({"--size", "320x240"});
    unsigned long window = findWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForPixel((1280 - 320) / 2 + 2, (1024 - 240) / 2 + 2, 0x404040));
    ASSERT_TRUE(vxtest::sendDeleteWindow(window));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (playerEnd().empty() && std::chrono::steady_clock::now() < deadline) usleep(50000);
    EXPECT_EQ(player_, -1) << "the player did not quit";
}

TEST_F(X11VexiloPlay, AnXdotoolDragMovesASpriteBoundToAMouseInteractionPatch) {
    play({"--size", "320x240"});
    ASSERT_NE(findWindow(), 0u);
    // The window is centred: its centre is the screen's, (640, 512); the 0.5-wide square spans
    // 80 pixels, from x = 600 to 680.
    ASSERT_TRUE(waitForPixel(610, 512, 0xFF0000));
    ASSERT_TRUE(waitForPixel(750, 512, 0x404040));
    ASSERT_EQ(vxtest::runProcess({"xdotool", "mousemove", "640", "512"}), 0);
    usleep(100000);
    ASSERT_EQ(vxtest::runProcess({"xdotool", "mousedown", "1"}), 0);
    // Frames take the pointer where it is when they run: the press is given time to be played
    // before the pointer moves on.
    usleep(200000);
    for (int x = 650; x <= 720; x += 10) {
        usleep(50000);
        ASSERT_EQ(vxtest::runProcess({"xdotool", "mousemove", std::to_string(x), "512"}), 0);
    }
    usleep(100000);
    ASSERT_EQ(vxtest::runProcess({"xdotool", "mouseup", "1"}), 0);
    // The contact starts with the first drag, at 650 (the press only clears its position): the
    // square follows the 70 pixels from there to 720 and spans 670 to 750, at the same height (a
    // little less when a busy player coalesces the first drags).
    EXPECT_TRUE(waitForPixel(740, 512, 0xFF0000)) << std::hex << grab(740, 512, 1, 1)[0];
    EXPECT_TRUE(waitForPixel(610, 512, 0x404040)) << std::hex << grab(610, 512, 1, 1)[0];
    EXPECT_EQ(grab(720, 480, 1, 1), std::vector<unsigned long>{0xFF0000});
    EXPECT_EQ(grab(720, 560, 1, 1), std::vector<unsigned long>{0x404040});
}

TEST_F(X11VexiloPlay, TheParametersBesideThePictureEditAnInputWithTheKeyboard) {
    play({"--size", "320x240", "--parameters"});
    ASSERT_NE(findWindow(), 0u);
    // Picture and inputs side by side, 580 x 240, centred: from (350, 392). The square starts at
    // the picture's centre, (510, 512), 80 pixels wide.
    const int x0 = (1280 - 580) / 2, y0 = (1024 - 240) / 2;
    // The first frame may take a while on a busy machine.
    ASSERT_TRUE(waitForPixel(x0 + 160, y0 + 120, 0xFF0000, 20))
        << std::hex << grab(x0 + 160, y0 + 120, 1, 1)[0] << playerEnd();
    ASSERT_TRUE(waitForPixel(x0 + 250, y0 + 120, 0x404040));
    // The one row: a label column of 104, the number field from x = 112 and y = 7 of the column,
    // which starts at x = 320.
    const int fieldX = x0 + 320 + 112 + 30, fieldY = y0 + 16;
    ASSERT_EQ(vxtest::runProcess({"xdotool", "mousemove", std::to_string(fieldX), std::to_string(fieldY)}), 0);
    usleep(100000);
    ASSERT_EQ(vxtest::runProcess({"xdotool", "click", "1"}), 0);
    usleep(100000);
    ASSERT_EQ(vxtest::runProcess({"xdotool", "type", "--delay", "50", "0.4"}), 0);
    ASSERT_EQ(vxtest::runProcess({"xdotool", "key", "Return"}), 0);
    // At x = 0.4 the square spans 534 to 614 of the screen.
    EXPECT_TRUE(waitForPixel(x0 + 250, y0 + 120, 0xFF0000)) << std::hex << grab(x0 + 250, y0 + 120, 1, 1)[0];
    EXPECT_TRUE(waitForPixel(x0 + 140, y0 + 120, 0x404040)) << std::hex << grab(x0 + 140, y0 + 120, 1, 1)[0];
}

// The menu's rows: 20 high below a margin of 4, the highlighted one in the selection blue, the
// others on the menu's light grey.
constexpr unsigned long kMenuHighlight = 0x336BD9, kMenuBackground = 0xF8F8F8;
int menuRowY(const vxtest::ChildWindow& menu, int row) { return menu.y + 4 + 20 * row + 10; }

TEST_F(X11VexiloPlay, TheParametersPopUpChoosesAnItemWithThePointerAndWithTheKeyboard) {
    play({"--size", "320x240", "--parameters"});
    ASSERT_NE(findWindow(), 0u);
    // As above: picture and inputs from (350, 392); the square starts at the centre.
    const int x0 = (1280 - 580) / 2, y0 = (1024 - 240) / 2;
    ASSERT_TRUE(waitForPixel(x0 + 160, y0 + 120, 0xFF0000, 20))
        << std::hex << grab(x0 + 160, y0 + 120, 1, 1)[0] << playerEnd();
    ASSERT_TRUE(waitForPixel(x0 + 250, y0 + 120, 0x404040));
    // The pop-up takes the place of the number field of the test above.
    const int popUpX = x0 + 320 + 112 + 30, popUpY = y0 + 16;
    auto openMenu = [&]() -> std::optional<vxtest::ChildWindow> {
        if (!xdotool({"mousemove", std::to_string(popUpX), std::to_string(popUpY)}) || !xdotool({"click", "1"}))
            return std::nullopt;
        return waitForMenu();
    };

    std::optional<vxtest::ChildWindow> menu = openMenu();
    ASSERT_TRUE(menu) << "no menu window was mapped";
    // Below the pop-up, at least as wide as it, three rows.
    EXPECT_GT(menu->y, popUpY);
    EXPECT_LT(menu->y, popUpY + 20);
    EXPECT_LT(menu->x, popUpX);
    EXPECT_GE(menu->width, 100);
    EXPECT_EQ(menu->height, 4 + 3 * 20 + 4);
    const int probeX = menu->x + menu->width - 8;  // right of the titles
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(probeX), std::to_string(menuRowY(*menu, 1))}));
    EXPECT_TRUE(waitForPixel(probeX, menuRowY(*menu, 1), kMenuHighlight))
        << std::hex << grab(probeX, menuRowY(*menu, 1), 1, 1)[0];
    EXPECT_EQ(grab(probeX, menuRowY(*menu, 0), 1, 1), std::vector<unsigned long>{kMenuBackground});
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(waitForNoMenu());
    // "Right": at x = 0.4 the square spans 184 to 264 of the picture.
    EXPECT_TRUE(waitForPixel(x0 + 250, y0 + 120, 0xFF0000)) << std::hex << grab(x0 + 250, y0 + 120, 1, 1)[0];
    EXPECT_TRUE(waitForPixel(x0 + 140, y0 + 120, 0x404040));

    // Down from nothing goes to "Centre", "Right", then "Left"; Return chooses it.
    menu = openMenu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(xdotool({"key", "Down", "Down", "Down"}));
    EXPECT_TRUE(waitForPixel(menu->x + menu->width - 8, menuRowY(*menu, 2), kMenuHighlight));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(waitForNoMenu());
    // "Left": at x = -0.4 the square spans 56 to 136.
    EXPECT_TRUE(waitForPixel(x0 + 96, y0 + 120, 0xFF0000)) << std::hex << grab(x0 + 96, y0 + 120, 1, 1)[0];
    EXPECT_TRUE(waitForPixel(x0 + 250, y0 + 120, 0x404040));

    // Escape, and a click outside every window, dismiss the menu and change nothing.
    menu = openMenu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(xdotool({"key", "Down", "Escape"}));
    EXPECT_TRUE(waitForNoMenu());
    menu = openMenu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(xdotool({"mousemove", "20", "20", "click", "1"}));
    EXPECT_TRUE(waitForNoMenu());
    usleep(300000);
    EXPECT_EQ(grab(x0 + 96, y0 + 120, 1, 1), std::vector<unsigned long>{0xFF0000});
    EXPECT_EQ(waitpid(player_, nullptr, WNOHANG), 0);
}

TEST_F(X11VexiloPlay, TheOpenPanelOfAnImageInputChoosesAPictureWithThePointerOrATypedPath) {
    // The panel lists the player's working directory: the test's folder, with the two pictures.
    std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_);
    play({"--size", "320x240", "--parameters"});
    std::filesystem::current_path(here);
    ASSERT_NE(findWindow(), 0u);
    const int x0 = (1280 - 580) / 2, y0 = (1024 - 240) / 2;
    // No picture yet: the square is white.
    ASSERT_TRUE(waitForPixel(x0 + 160, y0 + 120, 0xFFFFFF, 20))
        << std::hex << grab(x0 + 160, y0 + 120, 1, 1)[0] << playerEnd();
    // The image view is 70 square, from x = 112 of the column.
    const int imageX = x0 + 320 + 112 + 35, imageY = y0 + 40;
    auto openPanel = [&]() -> unsigned long {
        if (!xdotool({"mousemove", std::to_string(imageX), std::to_string(imageY)}) ||
            !xdotool({"click", "--repeat", "2", "--delay", "80", "1"}))
            return 0;
        for (int i = 0; i < 100; ++i) {
            if (unsigned long w = vxtest::findWindowNamed("Open")) return w;
            usleep(50000);
        }
        return 0;
    };
    auto panelGone = [&] {
        for (int i = 0; i < 100; ++i) {
            if (!vxtest::findWindowNamed("Open")) return true;
            usleep(50000);
        }
        return false;
    };

    ASSERT_NE(openPanel(), 0u) << "no open panel";
    // The 460 x 340 panel is centred, from (410, 342); its listing starts 45 below its top, in rows
    // of 18: "blue.png", then "green.png" (the composition is not a picture).
    const int rowX = 410 + 60, greenY = 342 + 45 + 18 + 9;
    usleep(300000);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(rowX), std::to_string(greenY)}));
    ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
    EXPECT_TRUE(panelGone());
    EXPECT_TRUE(waitForPixel(x0 + 160, y0 + 120, 0x00FF00)) << std::hex << grab(x0 + 160, y0 + 120, 1, 1)[0];

    ASSERT_NE(openPanel(), 0u);
    usleep(300000);
    ASSERT_TRUE(xdotool({"type", "--delay", "20", dir_ + "/blue.png"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(panelGone());
    EXPECT_TRUE(waitForPixel(x0 + 160, y0 + 120, 0x0000FF)) << std::hex << grab(x0 + 160, y0 + 120, 1, 1)[0];

    // Escape cancels: the picture stays.
    ASSERT_NE(openPanel(), 0u);
    usleep(300000);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(panelGone());
    // (The panel covered the picture: it shows again with the next frame.)
    EXPECT_TRUE(waitForPixel(x0 + 160, y0 + 120, 0x0000FF)) << std::hex << grab(x0 + 160, y0 + 120, 1, 1)[0];
    EXPECT_EQ(waitpid(player_, nullptr, WNOHANG), 0);
}

}  // namespace
