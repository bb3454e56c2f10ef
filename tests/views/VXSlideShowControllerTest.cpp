// The slideshow controller over a patch with the four image-list ports and data sources of PNG
// files written by the test, missing and corrupt files, PDF pages and in-memory images.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "graph/GFGraph.h"
#include "image/VXImage.h"
#include "image/VXProvider_Drawry.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsImage.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"
#include "tests/platform/Dy/DyTestImages.h"
#include "tests/support/TestSupport.h"
#include "views/VXSlideShowController.h"

namespace {

// Kept on the test's stack and declared before the controller, so that it is destroyed after it:
// the controller still calls slideshowDidStop on it while it is being torn down.
struct Source : VXSlideShowDataSource {
    std::vector<KsValue> items;
    std::vector<std::optional<std::string>> names;  // asked only when not empty
    std::vector<std::string> calls;
    uint64_t numberOfSlideshowItems() override { return items.size(); }
    // Logging the request before the lookup lets a test compare both the order in which items are
    // asked for and how far a scan went.
    KsValue slideshowItemAtIndex(uint64_t index) override {
        calls.push_back("item " + std::to_string(index));
        return items.at(index);
    }
    bool respondsToNameOfSlideshowItem() const override { return !names.empty(); }
    // names.at throws past the end, so a test that fills names gives one entry per item; nullopt
    // stands for an item that the source has no name for.
    std::optional<std::string> nameOfSlideshowItemAtIndex(uint64_t index) override { return names.at(index); }
    void slideshowWillStart() override { calls.push_back("start"); }
    void slideshowDidStop() override { calls.push_back("stop"); }
};

// The port members are plain pointers to ports created on the patch, so they are to be used only
// while the patch is there.
struct ImageListPatch {
    Ref<VXPatch> patch = GFNode::make<VXPatch>();
    VXBooleanPort* signal = nullptr;
    VXStructurePort* list = nullptr;
    VXIndexPort* count = nullptr;
    VXIndexPort* refresh = nullptr;
    // Without the port `omit`, when given.
    explicit ImageListPatch(const std::string& omit = {}) {
        // The comparison is of the characters, not of pointers, so the omitted key can be given as
        // a string of its own.
        auto input = [&](KsClass* c, const char* key) {
            return omit == key ? nullptr : patch->createInputWithPortClass(c, std::string(key), std::nullopt);
        };
        auto output = [&](const char* key) {
            return omit == key ? nullptr
                               : ksCast<VXIndexPort>(patch->createOutputWithPortClass(VXIndexPort::staticClass(),
                                                                                      std::string(key), std::nullopt));
        };
        signal = ksCast<VXBooleanPort>(input(VXBooleanPort::staticClass(), VXCompositionInputImageSignalKey));
        list = ksCast<VXStructurePort>(input(VXStructurePort::staticClass(), VXCompositionInputImageListKey));
        count = output(VXCompositionOutputTotalImageCountKey);
        refresh = output(VXCompositionOutputRefreshImageCountKey);
    }
};

// The widths and names of a published list, one "width:name" per member ("width:" without name).
std::vector<std::string> describe(VXStructure* list) {
    std::vector<std::string> out;
    // A null list gives the same empty result as a list without members; tests that care about the
    // difference compare structureValue() with nullptr.
    if (!list) return out;
    for (size_t i = 0; i < list->count(); ++i) {
        // A member that is no structure still takes a place in the result, so the entries after it
        // keep their positions.
        auto* member = list->memberAtIndex(i).getIfObject<VXStructure>();
        if (!member) {
            out.push_back("?");
            continue;
        }
        auto* image = member->memberForKey("image").getIfObject<VXImage>();
        // The placeholder is recognised by pointer and before the size is looked at, so it can't
        // be taken for a loaded image of the same size.
        std::string text = image == VXSlideShowController::placeholderImage()
                               ? "placeholder"
                               : (image ? std::to_string(int(image->bounds().size.width)) + "x" +
                                              std::to_string(int(image->bounds().size.height))
                                        : "none");
        // getIfString gives a pointer, so the value it points into is held in a local until the
        // name has been copied out.
        const KsValue nameValue = member->memberForKey("name");
        const std::string* name = nameValue.getIfString();
        out.push_back(text + ":" + (name ? *name : ""));
    }
    return out;
}

// A PNG of width `w` and height 1, so that each item's image is told apart by its size.
void writePNG(const std::string& path, size_t w) {
    KsBytes png = dytest::encode(kDyImageTypePNG, {dytest::rgbaImage(w, 1, dytest::pattern(w, 1, false), false)});
    // A fatal assertion in a helper leaves just the helper: the test goes on with the failure
    // recorded, and the file isn't written.
    ASSERT_FALSE(png.empty());
    vxtest::writeFile(path, std::string(png.begin(), png.end()));
}

// One frame as a host renders it: before, the composition (nothing here), after, then the main
// loop delivers what the loaders finished. Answers the list when this frame published one.
std::optional<std::vector<std::string>> frame(VXSlideShowController* controller, ImageListPatch& p) {
    // The list is published by willRenderPatch, while the scan for the next items belongs to
    // didRenderPatch; the signal is therefore read between the two calls.
    controller->willRenderPatch();
    std::optional<std::vector<std::string>> published;
    if (p.signal->booleanValue()) published = describe(p.list->structureValue());
    controller->didRenderPatch();
    // Checked on each frame, so every test that runs through here also tests the limit of two. The
    // first count is the controller's own, the second is a static one for the class.
    EXPECT_LE(controller->pendingLoads(), 2u);
    EXPECT_LE(VXSlideShowController::runningLoaderThreads(), 2u);
    // Without this the finished loads would stay undelivered and nextPublished would run into its
    // time guard.
    KsRunLoop::main().runUntilIdle();
    return published;
}

// Frames until one publishes; empty when none does within the time guard.
std::vector<std::string> nextPublished(VXSlideShowController* controller, ImageListPatch& p) {
    std::vector<std::string> out;
    // The result of the wait isn't looked at: after a timeout out is still empty, and the caller's
    // comparison fails on that. A published list without members counts as none here, and the wait
    // goes on.
    vxtest::eventually([&] {
        if (auto list = frame(controller, p)) out = *list;
        return !out.empty();
    });
    return out;
}

// Ten files of widths 1 to 10 stand behind a window of three, so item i appears as (i + 1)x1 with
// the name of its file, less folder and extension.
TEST(SlideShowController, FileItemsArePublishedWindowByWindowWithAtMostTwoLoads) {
    vxtest::TempDir dir;
    Source source;
    for (size_t i = 0; i < 10; ++i) {
        std::string path = dir.str() + "/i" + std::to_string(i) + ".png";
        writePNG(path, i + 1);
        // Even items are path strings and odd ones file URLs, so both forms pass through the same
        // loads.
        source.items.push_back(i % 2 ? KsValue(KsURL::fileURLWithPath(path)) : KsValue(path));
    }
    ImageListPatch p;
    p.count->setIndexValue(3);
    auto controller = VXSlideShowController::make(p.patch.get(), &source);

    // No scan has run before this first call, so there is nothing to publish yet; the items are
    // first asked for in didRenderPatch.
    controller->willRenderPatch();
    EXPECT_FALSE(p.signal->booleanValue());
    controller->didRenderPatch();
    // Items 0 and 1 are on their way; the scan stopped at item 2.
    EXPECT_EQ(controller->pendingLoads(), 2u);
    // Item 2 has been asked for although both loads were taken: the scan fetches an item first and
    // then finds no room to load it.
    EXPECT_EQ(source.calls, (std::vector<std::string>{"start", "item 0", "item 1", "item 2"}));

    EXPECT_EQ(nextPublished(controller.get(), p), (std::vector<std::string>{"1x1:i0", "2x1:i1", "3x1:i2"}));
    // The signal lasts one frame; with the refresh output at 0 nothing more is published.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(frame(controller.get(), p)) << i;
    EXPECT_FALSE(p.signal->booleanValue());

    // The refresh output is the number of items by which the window moves on: with 1 the list
    // starting at i0 is followed by those starting at i1 and i2.
    p.refresh->setIndexValue(1);
    EXPECT_EQ(nextPublished(controller.get(), p), (std::vector<std::string>{"2x1:i1", "3x1:i2", "4x1:i3"}));
    EXPECT_EQ(nextPublished(controller.get(), p), (std::vector<std::string>{"3x1:i2", "4x1:i3", "5x1:i4"}));
    // A refresh output that stays at 1 walks the show round, wrapping after the last item.
    std::vector<std::string> last;
    // The location is the index of the first item in the published window. With steps of 1 the
    // loop ends at exactly 8, where the window takes items 8, 9 and 10 modulo 10, which is 0. The
    // assertion inside keeps a show that has stalled from looping for ever.
    while (controller->imageLocation() < 8) {
        last = nextPublished(controller.get(), p);
        ASSERT_FALSE(last.empty());
    }
    EXPECT_EQ(last, (std::vector<std::string>{"9x1:i8", "10x1:i9", "1x1:i0"}));
    EXPECT_EQ(controller->imageLength(), 3u);
}

// A name from the source wins. Without one the file's own name is used, but only when the file
// could be loaded: plain.png shows as "plain", corrupt.png without any name.
TEST(SlideShowController, UnreadableFilesShowThePlaceholderAndKeepTheSourcesName) {
    vxtest::TempDir dir;
    writePNG(dir.str() + "/named.png", 4);
    writePNG(dir.str() + "/plain.png", 5);
    vxtest::writeFile(dir.str() + "/corrupt.png", "not an image at all");
    Source source;
    // The same missing path comes twice, once with a name and once without, which shows that the
    // name is settled for each item and not for each path.
    source.items = {KsValue(dir.str() + "/missing.png"), KsValue(dir.str() + "/missing.png"),
                    KsValue(dir.str() + "/named.png"), KsValue(dir.str() + "/plain.png"),
                    KsValue(dir.str() + "/corrupt.png")};
    source.names = {std::string("gone"), std::nullopt, std::string("given"), std::nullopt, std::nullopt};
    ImageListPatch p;
    p.count->setIndexValue(5);
    auto controller = VXSlideShowController::make(p.patch.get(), &source);
    EXPECT_EQ(nextPublished(controller.get(), p),
              (std::vector<std::string>{"placeholder:gone", "placeholder:", "4x1:given", "5x1:plain", "placeholder:"}));
}

TEST(SlideShowController, InMemoryItemsAreConvertedAtOnce) {
    Source source;
    KsBytes pdf = dytest::pdf(20, 10, {{1, 0, 0}, {0, 0, 1}});
    KsBytes bigPage = dytest::pdf(30, 40, {{0, 1, 0}});
    Ref<DyImage> picture = dytest::rgbaImage(6, 2, dytest::pattern(6, 2, true), true);
    // Page numbers count from 1, so pages 3 and 0 of the two-page document lie on either side of
    // the range. The number 42 stands for a value that is no kind of image.
    source.items = {
        KsValue(VXSlideShowPDFPage::makeWithData(pdf, 2)),
        KsValue(VXSlideShowPDFPage::makeWithData(bigPage, 1)),
        KsValue(VXSlideShowPDFPage::makeWithData(pdf, 3)),  // no such page
        KsValue(VXSlideShowPDFPage::makeWithData(pdf, 0)),
        KsValue(picture),
        KsValue(VXImageCreateWithDyImage(picture.get(), nullptr)),
        KsValue(KsImage::makeWithData(
            dytest::encode(kDyImageTypePNG, {dytest::rgbaImage(3, 5, dytest::pattern(3, 5, false), false)}))),
        KsValue(KsImage::makeWithSize({4, 4})),  // nothing to draw
        KsValue(42),
    };
    ImageListPatch p;
    // The window takes in the whole source, so one published list shows the outcome for each kind
    // of item, in order.
    p.count->setIndexValue(source.items.size());
    auto controller = VXSlideShowController::make(p.patch.get(), &source);
    controller->didRenderPatch();
    // In-memory items take up no load, so the limit of two doesn't hold them back and all nine are
    // settled in one scan.
    EXPECT_EQ(controller->pendingLoads(), 0u);
    // Converted during the scan, so the very next frame publishes them.
    controller->willRenderPatch();
    ASSERT_TRUE(p.signal->booleanValue());
    EXPECT_EQ(describe(p.list->structureValue()),
              (std::vector<std::string>{"20x10:", "30x40:", "placeholder:", "placeholder:", "6x2:", "6x2:", "3x5:",
                                        "placeholder:", "placeholder:"}));
    // Bytes that are no PDF are turned down when the page is made, before a controller gets to see
    // them.
    EXPECT_FALSE(VXSlideShowPDFPage::makeWithData(KsBytes{'n', 'o', 'p', 'e'}, 1));
}

TEST(SlideShowController, PagesOverTheImageLayersLimitsShowThePlaceholder) {
    // Declared sizes are checked before anything is drawn: a page of 40000 points a side.
    Source source;
    Ref<VXSlideShowPDFPage> page = VXSlideShowPDFPage::makeWithData(dytest::pdf(40000, 10, {{1, 1, 1}}), 1);
    // The page itself can be made, so the placeholder below comes from converting it. Its height
    // is just 10: one side over the limit is enough.
    ASSERT_TRUE(page);
    source.items = {KsValue(page)};
    ImageListPatch p;
    p.count->setIndexValue(1);
    auto controller = VXSlideShowController::make(p.patch.get(), &source);
    controller->didRenderPatch();
    controller->willRenderPatch();
    EXPECT_EQ(describe(p.list->structureValue()), (std::vector<std::string>{"placeholder:"}));
}

// The source is told of the start even when it has no items. After that no item is asked for, and
// the list input stays null instead of receiving an empty list.
TEST(SlideShowController, NoItemsDoNothing) {
    Source source;
    ImageListPatch p;
    p.count->setIndexValue(3);
    auto controller = VXSlideShowController::make(p.patch.get(), &source);
    for (int i = 0; i < 3; ++i) frame(controller.get(), p);
    EXPECT_EQ(p.list->structureValue(), nullptr);
    EXPECT_EQ(source.calls, (std::vector<std::string>{"start"}));
}

TEST(SlideShowController, TeardownStopsTheSourceAndClearsTheInputs) {
    Source source;
    source.items = {KsValue(42)};
    ImageListPatch p;
    p.count->setIndexValue(1);
    {
        // The inner scope drops the controller while the patch and the source live on, so that
        // both can be examined after the teardown.
        auto controller = VXSlideShowController::make(p.patch.get(), &source);
        EXPECT_EQ(controller->patch(), p.patch.get());
        EXPECT_EQ(controller->dataSource(), &source);
        controller->didRenderPatch();
        controller->willRenderPatch();
        // Both inputs have to be set at this point, or finding them cleared afterwards would prove
        // nothing.
        ASSERT_TRUE(p.signal->booleanValue());
        ASSERT_NE(p.list->structureValue(), nullptr);
    }
    EXPECT_EQ(source.calls.back(), "stop");
    EXPECT_FALSE(p.signal->booleanValue());
    EXPECT_EQ(p.list->structureValue(), nullptr);
}

TEST(SlideShowController, TeardownDoesNotWaitForLoadsAndDropsTheirImages) {
    vxtest::TempDir dir;
    Source source;
    for (size_t i = 0; i < 2; ++i) {
        writePNG(dir.str() + "/f" + std::to_string(i) + ".png", 8);
        source.items.push_back(KsValue(dir.str() + "/f" + std::to_string(i) + ".png"));
    }
    ImageListPatch p;
    p.count->setIndexValue(2);
    auto controller = VXSlideShowController::make(p.patch.get(), &source);
    controller->didRenderPatch();
    ASSERT_EQ(controller->pendingLoads(), 2u);
    // This drops the controller with both loads still counted as pending. The stop reaches the
    // source within this statement, before the loads are waited for.
    controller = nullptr;
    EXPECT_EQ(source.calls.back(), "stop");
    // The loads end and are handed to the main loop, which finds no controller for them.
    EXPECT_TRUE(vxtest::eventually([] { return VXSlideShowController::runningLoaderThreads() == 0; }));
    // The finished loads are delivered here, after their controller is gone. The checks below show
    // that they neither call the source again nor publish a list.
    KsRunLoop::main().runUntilIdle();
    EXPECT_EQ(source.calls.back(), "stop");
    EXPECT_EQ(p.list->structureValue(), nullptr);
}

TEST(SlideShowController, BadArgumentsRaise) {
    Source source;
    ImageListPatch whole;
    // A case either passes a null argument or leaves out one of the four ports; the exception's
    // name tells the two kinds apart.
    struct Case {
        std::string omit;
        bool nullPatch, nullSource;
        const char* name;
        const char* reason;
    } cases[] = {
        {"", true, false, KsGenericException, "Argument \"patch\" cannot be null"},
        {"", false, true, KsGenericException, "Argument \"source\" cannot be null"},
        {VXCompositionInputImageSignalKey, false, false, KsInternalInconsistencyException, "Inconsistent state"},
        {VXCompositionInputImageListKey, false, false, KsInternalInconsistencyException, "Inconsistent state"},
        {VXCompositionOutputTotalImageCountKey, false, false, KsInternalInconsistencyException, "Inconsistent state"},
        {VXCompositionOutputRefreshImageCountKey, false, false, KsInternalInconsistencyException, "Inconsistent state"},
    };
    for (const Case& c : cases) {
        ImageListPatch p(c.omit);
        try {
            VXSlideShowController::make(c.nullPatch ? nullptr : p.patch.get(), c.nullSource ? nullptr : &source);
            // Reached only when make accepts the bad arguments, since otherwise it has thrown.
            ADD_FAILURE() << c.reason << " " << c.omit;
        } catch (const KsException& e) {
            EXPECT_EQ(e.name(), c.name) << c.omit;
            // The expected text may be just a part of the reason, which can hold more around it.
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
        }
    }
    // The arguments are checked before the source hears of anything: a refused controller sends
    // neither a start nor a stop.
    EXPECT_TRUE(source.calls.empty());
}

}  // namespace
