// The picker panel against a real X server: its previews reach the screen, and arrow keys typed
// with xdotool walk the selection onto the next page, which slides in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/X11ToolkitTest.h"
#include "tests/views/PickerFixtures.h"
#include "views/VXCompositionPickerView.h"

namespace {

// Adds the picker's library and panel to the X11 fixture, along with helpers that keep the
// application running while the test waits and that read colours back from the real screen.
class X11Picker : public vxtest::X11ToolkitTest {
protected:
    void SetUp() override {
        X11ToolkitTest::SetUp();
        // A skip inside the base SetUp only returns from that function, so it has to be looked for
        // here before GL is touched.
        if (IsSkipped()) return;
        VX_ASSERT_GL_AVAILABLE();
    }
    void TearDown() override {
        // The panel goes before the base class takes down what it set up.
        panel = nullptr;
        X11ToolkitTest::TearDown();
    }

    // Runs the application's queue until `done` or `seconds` have passed.
    template <class F>
    bool pumpUntil(F done, double seconds = 10) {
        // This limit uses hostTime(), while the wait for one event below uses absoluteTime(), the
        // clock the event queue expects. The two must not be mixed.
        const double until = KsClock::hostTime() + seconds;
        while (!done() && KsClock::hostTime() < until) {
            // Drains the queue, waiting at most 0.02 seconds for a next event. After that the main
            // run loop and the windows get their turn, so timers, posted work and redraws go on
            // while the test waits.
            while (Ref<KsEvent> e = KsApplication::shared()->nextEventMatchingMask(
                       KsAnyEventMask, KsClock::absoluteTime() + 0.02, KsDefaultRunLoopMode, true))
                KsApplication::shared()->sendEvent(e.get());
            KsRunLoop::main().runUntilIdle();
            for (KsWindow* w : KsApplication::shared()->orderedWindows()) w->displayIfNeeded();
        }
        // Asks once more, so a condition that came true during the last round counts even when the
        // time is up.
        return done();
    }
    // The screen's colour at the centre of preview `i` of the panel, 0xRRGGBB.
    unsigned long previewPixel(size_t i) {
        VXCompositionPickerView* view = panel->compositionPickerView();
        VXCompositionPickerGridCellLayer* cell = view->controller()->cellAtIndex(i);
        if (!cell) return ~0ul;
        const DyRect f = cell->frame();
        const DyPoint centre = cell->superlayer()->convertPointToLayer(
            DyPoint{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2}, view->layer());
        // Goes from the view to the window, a null target, and from there to the screen.
        const DyPoint screen = panel->convertBaseToScreen(view->convertPointToView(centre, nullptr));
        // X counts rows from the top and the toolkit from the bottom of a screen 1024 high, so y
        // 300 is read at row 724. One pixel is enough, as a fixture preview has one known colour
        // at its centre.
        std::vector<unsigned long> p = vxtest::grabScreen(int(screen.x), int(1024 - screen.y), 1, 1);
        return p.empty() ? ~0ul : p[0];
    }
    static unsigned long rgb(pickertest::Rgb c) {
        // Adding 0.5 rounds to the nearest value: 0.5 * 255 + 0.5 gives 128.
        auto channel = [](double v) { return static_cast<unsigned long>(v * 255 + 0.5); };
        return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
    }
    // Compares channel by channel, so small differences cannot add up or carry over: 0x800000 and
    // 0x830000 match, 0x800000 and 0x840000 do not.
    static bool close(unsigned long a, unsigned long b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 3) return false;
        return true;
    }

    pickertest::Library library;
    Ref<VXCompositionPickerPanel> panel;
};

}  // namespace

TEST_F(X11Picker, ArrowKeysWalkTheSelectionOntoTheNextPage) {
    library.writeAnimations(10);
    panel = makeRef<VXCompositionPickerPanel>(DyRectMake(100, 100, 400, 320));
    // The title is how the test finds the X window to type into, so it must be the same text that
    // findWindowNamed() gets below.
    panel->setTitle("vexilo-picker");
    VXCompositionPickerView* view = panel->compositionPickerView();
    view->controller()->setCompositionRepository(library.repository().get());
    view->setCompositionsFromRepositoryWithProtocol(std::string(VXCompositionProtocolGraphicAnimation));
    panel->makeKeyAndOrderFront();
    // Typed keys go to the key window's first responder; without this line the arrows would not
    // reach the picker.
    panel->makeFirstResponder(view);
    view->startAnimation();
    // Waits until the first preview has reached the screen. The ninth is then checked at once,
    // with no further wait.
    ASSERT_TRUE(pumpUntil([&] { return close(previewPixel(0), rgb(pickertest::colourOf(0))); }))
        << std::hex << previewPixel(0);
    EXPECT_TRUE(close(previewPixel(8), rgb(pickertest::colourOf(8)))) << std::hex << previewPixel(8);

    unsigned long window = 0;
    ASSERT_TRUE(pumpUntil([&] { return (window = vxtest::findWindowNamed("vexilo-picker")) != 0; }));
    // Nine steps right go from the first composition to the tenth, the first of page 2.
    pid_t typing = vxtest::spawnProcess({"xdotool", "key", "--window", std::to_string(window), "--delay", "30", "Right",
                                         "Right", "Right", "Right", "Right", "Right", "Right", "Right", "Right"});
    // The keys are typed by another process while this one goes on pumping events. Waiting for
    // that process first would leave the arrows unread in the queue.
    ASSERT_GT(typing, 0);
    VXCompositionPickerController* c = view->controller();
    // The page number alone is not enough: the new page slides in, and pixels are only worth
    // reading once the scrolling has stopped.
    EXPECT_TRUE(pumpUntil([&] { return c->currentPage() == 1 && !c->isScrolling(); }))
        << "page " << c->currentPage() << ", selection " << view->pickerInfos()->selectedCompositionIndex();
    waitpid(typing, nullptr, 0);
    EXPECT_EQ(view->pickerInfos()->selectedCompositionIndex(), 9);
    // Cell 0 now belongs to the second page, so its centre must show the colour of the tenth
    // composition, index 9.
    EXPECT_TRUE(pumpUntil([&] { return close(previewPixel(0), rgb(pickertest::colourOf(9))); }))
        << std::hex << previewPixel(0);
    EXPECT_EQ(view->navigationView()->rightButton()->label(), "2 of 2");
    panel->close();
}
