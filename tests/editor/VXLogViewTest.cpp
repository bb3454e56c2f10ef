/*
 * Checks how patch messages become lines in the log view: their format, the filter by root patch,
 * the line limit, and logging from a second thread. Messages reach the text by way of the main
 * queue, so the tests read it through text(), which drains that queue first. The layout test skips
 * the queue and appends lines straight to the view.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "editor/VXLogView.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXPatch.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/LogCapture.h"

namespace vx_log_view_test {

class LogView : public ::testing::Test {
protected:
    void SetUp() override {
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        view = VXLogView::make(DyRect{{0, 0}, {400, 200}});
    }
    void TearDown() override {
        view = nullptr;
        // Runs whatever is still queued once the fixture has dropped its view, while the
        // application is still there, so that no work is left for the next test.
        KsDispatchQueue::drainMainForTesting();
        KsApplication::setShared(nullptr);
    }
    static Ref<VXPatch> named(const char* name, VXPatch* into = nullptr) {
        Ref<VXPatch> p = GFNode::make<VXPatch>();
        p->userInfo().set("name", KsValue(name));
        if (into) {
            // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
            // must return the patch.
            EXPECT_TRUE(into->addNode(p.get(), std::string(name)));
        }
        return p;
    }
    std::string text() {
        KsDispatchQueue::drainMainForTesting();
        return view->textView()->string();
    }
    Ref<VXLogView> view;
    // The patches' messages also go to the graph log; keep them off the test output.
    vxtest::LogCapture quiet;
};

TEST_F(LogView, ALineNamesThePatchAndItsParentWithTheLocalTime) {
    // 09:05:07.042 local time today.
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 7;
    // With -1, mktime works out for itself whether daylight saving applies at 09:05, which can
    // differ from the current hour on a day when the clocks change.
    local.tm_isdst = -1;
    // mktime counts from the Unix epoch; subtracting the offset moves the value to the platform's
    // own reference date. The added 0.042 shows up as the .042 in the expected lines.
    double absolute = double(mktime(&local)) - kKsAbsoluteTimeEpochOffset + 0.042;
    KsTestClock clock(1000.0, absolute);
    Ref<VXPatch> main = named("Main");
    Ref<VXPatch> counter = named("Counter", main.get());
    counter->_logMessage("hello");
    EXPECT_EQ(text(), "09:05:07.042 [\"Counter\" @ \"Main\"] > hello\n");

    // A message cannot break its line; a patch without a parent names the missing object.
    view->clear();
    // The input holds a real newline and a control byte. The view writes them out as backslash
    // sequences, so the only real newline is the one that ends the line.
    main->_logMessage("two\nlines\x01");
    EXPECT_EQ(text(), "09:05:07.042 [\"Main\" @ \"(null)\"] > two\\nlines\\x01\n");
    // Without a user-info name, the class name.
    EXPECT_EQ(VXLogView::displayName(GFNode::make<VXPatch>().get()), "VXPatch");
}

TEST_F(LogView, TheRootPatchFiltersAndANewOneClears) {
    Ref<VXPatch> root = named("Root");
    // The Refs made here end with the statement; the plain pointer stays usable because each patch
    // is held by its parent, up to root. Deep sits three levels below root, so the filter has to
    // look beyond the direct parent.
    VXPatch* deep = named("Deep", named("B", named("A", root.get()).get()).get()).get();
    Ref<VXPatch> other = named("Other");
    other->_logMessage("everyone");
    EXPECT_NE(text().find("everyone"), std::string::npos) << "no root: every patch";

    view->setRootPatch(root.get());
    EXPECT_EQ(text(), "") << "a new root clears";
    deep->_logMessage("inside");
    other->_logMessage("outside");
    root->_logMessage("itself");
    std::string t = text();
    EXPECT_NE(t.find("inside"), std::string::npos);
    EXPECT_NE(t.find("itself"), std::string::npos);
    EXPECT_EQ(t.find("outside"), std::string::npos);
    view->setRootPatch(root.get());
    EXPECT_EQ(text(), t) << "the same root keeps the log";
    // The binding route must set the same root as setRootPatch does.
    view->setValueForBinding(KsValue(Ref<KsObject>(other.get())), "rootPatch");
    EXPECT_EQ(view->rootPatch().get(), other.get());
    EXPECT_EQ(view->valueClassForBinding("rootPatch"), "VXPatch");
    EXPECT_EQ(view->valueClassForBinding("other"), "");
}

TEST_F(LogView, AppendedLinesDrawAsTheWholeTextLaidOutAgainPastTheLineLimit) {
    auto window = KsWindow::make(DyRect{{0, 0}, {400, 200}}, KsBorderlessWindowMask);
    window->contentView()->addSubview(view.get());
    // Returns a copy of the pixels, four bytes each, so that an earlier drawing can be compared
    // after the window has been drawn again.
    auto pixels = [&] {
        window->display();
        Ref<DyImage> image = window->backingImage();
        vxtest::ImagePixels read(image.get());
        return std::vector<uint8_t>(read.at(0, 0), read.at(0, 0) + read.width * read.height * 4);
    };
    KsTextView* text = view->textView();
    // Long lines wrap; the first lines leave once the log is full.
    for (size_t i = 0; i < VXLogView::kVXLogViewMaxLines + 25; ++i) {
        std::string line = "line " + std::to_string(i);
        if (i % 7 == 0) line += std::string(90, 'w') + " and a few more words to wrap";
        view->_appendLog(line + "\n");
        // Drawing now and then makes later appends and trims work on text that has already been
        // laid out and shown.
        if (i % 500 == 0) window->display();
    }
    EXPECT_EQ(text->string().rfind("line 25", 0), 0u);
    EXPECT_EQ(text->selectedRange(), (KsTextRange{text->string().size(), 0}));
    const size_t lines = text->numberOfLines();
    const DySize size = text->frame().size;
    const DyRect visible = view->scrollView()->documentVisibleRect();
    const std::vector<uint8_t> drawn = pixels();
    std::vector<DyRect> starts;
    // Samples index 0 and then each newline: for "ab\ncd\n" these are 0, 2 and 5. The loop further
    // down visits the same indexes, so the rectangles pair up in order.
    for (size_t at = 0; at != std::string::npos && at < text->string().size(); at = text->string().find('\n', at + 1))
        starts.push_back(text->rectForIndex(at));

    // The same text given at once, laid out from the start.
    text->setString(std::string(text->string()));
    // Appending leaves the view scrolled to the end; the fresh layout must be scrolled there too
    // before the visible parts can be compared.
    text->scrollToEndOfDocument();
    EXPECT_EQ(text->numberOfLines(), lines);
    EXPECT_EQ(text->frame().size, size);
    EXPECT_EQ(view->scrollView()->documentVisibleRect(), visible);
    size_t index = 0;
    for (size_t at = 0; at != std::string::npos && at < text->string().size(); at = text->string().find('\n', at + 1))
        ASSERT_EQ(text->rectForIndex(at), starts[index++]) << "at " << at;
    EXPECT_TRUE(pixels() == drawn);
    view->removeFromSuperview();
    window->close();
}

// Run under the thread sanitizer too.
class LogViewThreads : public LogView {};

TEST_F(LogViewThreads, LinesFromAnotherThreadArriveInOrderAndTheLogKeepsTheLast10000) {
    Ref<VXPatch> patch = named("P");
    int posts = 0;
    Ref<KsObject> token = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(VXLogViewNewMessageNotification), view.get(), [&](const KsNotification&) { ++posts; });
    // The root patch changes on the main thread while the other thread logs.
    std::thread logger([&] {
        for (int i = 0; i < 10050; ++i) patch->_logMessage("m" + std::to_string(i));
    });
    // Alternates between no root and the patch itself; both let its messages through, but each
    // change clears the log. What remains depends on timing, so nothing is checked until the
    // second batch.
    for (int i = 0; i < 50; ++i) view->setRootPatch(i % 2 ? patch.get() : nullptr);
    logger.join();
    view->setRootPatch(nullptr);
    view->clear();
    std::thread again([&] {
        // These 10050 lines alone exceed the limit of 10000, so they push out anything older and
        // then their own first 50, m0 to m49.
        for (int i = 0; i < 10050; ++i) patch->_logMessage("m" + std::to_string(i));
    });
    again.join();
    std::string t = text();
    // The observer holds a reference to posts, so it is removed before that variable goes away,
    // but only after text() has delivered the queued lines.
    KsNotificationCenter::defaultCenter().removeObserver(token.get());
    EXPECT_EQ(t.find("> m49\n"), std::string::npos) << "the oldest lines are dropped";
    // The first '>' belongs to the first line. There it is at index 30, after the time and the two
    // names, and the match, which begins with the space before it, must be at 29.
    EXPECT_EQ(t.find(" > m50\n"), t.find('>') - 1) << "the first kept line";
    EXPECT_NE(t.find("> m10049\n"), std::string::npos);
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 10000);
    EXPECT_LT(t.find("> m5000\n"), t.find("> m5001\n"));
    // At least, not exactly, because the observer was already listening during the first batch.
    EXPECT_GE(posts, 10050);
}

}  // namespace vx_log_view_test
