// Patch and port tooltips: the patch text and its wrapping, port descriptions with and without the
// extensive details, each value port's text, preview sizes, the colour swatch in pixels, and the
// port tooltip view that follows a rendering composition on the test clock.
#include <gtest/gtest.h>

#include "editor/GFTooltipWindow.h"
#include "editor/VXPatchActor.h"
#include "editor/VXPortPreview.h"
#include "editor/VXPortTooltip.h"
#include "graph/VXLocalization.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "runtime/VXContext.h"

#include <thread>
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImagePort.h"
#include "image/VXPixelFormat.h"
#include "render/VXRenderer.h"
#include "runtime/VXArray.h"
#include "runtime/VXMesh.h"
#include "runtime/VXStructure.h"
#include "streams/VXStream.h"

#include <cstring>
#include <set>
#include "image/VXImageTextureBuffer.h"
#include "image/VXProvider_Filtrum.h"
#include "patches/visual/VXSprite.h"
#include "platform/Fm/FmImage.h"
#include "render/VXZGLContext.h"
#include "tests/editor/VXPatchEditorTestSupport.h"
#include "tests/patches/mesh/MeshTestSupport.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/GoldenImage.h"

namespace vx_port_tooltip_test {
using namespace vx_patch_editor_test;

// Expected labels come from the same string table as the tooltips, so the checks hold whatever
// wording the table has for a key.
std::string ui(const char* key) { return VXLocalizedStringUI(key); }

// Adds to the editor fixture what the tooltip tests share: the reset of the extensive-details
// override, a renderer that has already drawn, and typed access to a test patch's inputs.
class PortTooltips : public PatchEditorTest {
protected:
    void TearDown() override {
        // The override outlives a single test. An empty optional removes it, so a test that forced
        // the extensive mode on or off does not change the texts the next one sees.
        VXSetDisplayExtensiveTooltipsForTesting(std::nullopt);
        PatchEditorTest::TearDown();
    }
    // A renderer of the root that has drawn a frame, its start handled on the main loop.
    Ref<VXRenderer> renderOneFrame() {
        // The composition under the fixture's root is what gets rendered. A tooltip view made for
        // a port inside it reacts to this renderer starting and stopping.
        Ref<VXRenderer> r = VXRenderer::makeOffScreenWithPixelFormat(nullptr, 32, 32, nullptr, root.get());
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded here and null is returned. Callers stop on it with ASSERT_TRUE.
        if (!r || !r->renderAtTime(0, nullptr)) {
            ADD_FAILURE() << "the composition does not render";
            return nullptr;
        }
        // Tooltip views act on the start notice only when the main loop runs. Without this call
        // they would still report that they are not refreshing when the caller looks.
        KsRunLoop::current().runUntilIdle();
        // The caller has to hold on to the result: dropping the last reference ends the rendering,
        // which several tests do on purpose by assigning null.
        return r;
    }
    // Both casts are unchecked, so p must really be a TestPortsPatch and the port made under this
    // key must be of class P.
    template <class P>
    P* input(VXPatch* p, const std::string& key, const char* name = nullptr) {
        return static_cast<P*>(static_cast<TestPortsPatch*>(p)->in(P::staticClass(), key, name));
    }
};

TEST_F(PortTooltips, DescriptionsWrapAtSeventyFiveColumnsAndLoseBlankLines) {
    std::string words;
    while (words.size() < 200) words += "lorem ipsum dolor ";
    // The phrase is 18 characters long, so the loop stops at 216 and the cut leaves 200. Blanks
    // sit at offsets 5, 11 and 17 of each repeat, which fixes where the breaks can fall.
    words.resize(200);
    const std::string wrapped = VXWrapTooltipDescription(words);
    size_t start = 0, lines = 0;
    while (start < wrapped.size()) {
        size_t end = wrapped.find('\n', start);
        if (end == std::string::npos) end = wrapped.size();
        const std::string line = wrapped.substr(start, end - start);
        ++lines;
        // Only lines that end in a break are held to the minimum length; the last one is whatever
        // remains.
        if (end < wrapped.size()) {
            EXPECT_GE(line.size(), 75u) << line;
            // Broken at the first blank at or after the 75th character.
            EXPECT_EQ(line.find(' ', 75), std::string::npos) << line;
            // The break must replace a blank, not split a word. The search may find an earlier
            // repeat of the line, but the text has a period of 18, so the character after it is
            // the same.
            EXPECT_EQ(words[words.find(line) + line.size()], ' ');
        }
        start = end + 1;
    }
    // The first blank from column 75 is at 77, so the first line has 77 characters. The second
    // starts at 78 and breaks at 155, again 77 long, and the third holds the 44 from 156 to 199.
    EXPECT_EQ(lines, 3u);
    // Eighty characters are enough to force one wrap, at 77, before the blank line. This checks
    // wrapping and the removal of blank lines in the same text.
    std::string withBlank = words.substr(0, 80) + "\n\nend";
    const std::string joined = VXWrapTooltipDescription(withBlank);
    EXPECT_EQ(joined.find("\n\n"), std::string::npos);
    EXPECT_EQ(joined.substr(joined.size() - 4), "\nend");
    EXPECT_EQ(VXWrapTooltipDescription("short\n\ntext"), "short\ntext");
}

TEST_F(PortTooltips, PatchTextAndItsTitleBarArea) {
    auto* patch = add<TestProcessor>({40, 40}, "P");
    const std::string text = VXPatchTooltipString(patch);
    // The patch is expected to show the literal (null) in the inner parentheses, so that spelling
    // is part of the checked text.
    EXPECT_NE(text.find("\"TestProcessor ((null))\""), std::string::npos) << text;
    // Position 0 matters here: the name label has to open the text, not merely occur in it.
    EXPECT_EQ(text.find(ui("PatchTooltip_Name") + ": "), 0u) << text;
    EXPECT_EQ(text.find("0x"), std::string::npos);
    VXPatch* splitter = addNamed("VXSplitter", {200, 40});
    const std::string described = VXPatchTooltipString(splitter);
    EXPECT_NE(described.find(ui("PatchTooltip_Description") + ":\n"), std::string::npos);

    auto* actor = dynamic_cast<VXPatchActor*>(view->nodeActorForNode(patch));
    const DyRect b = view->boundsForNode(patch);
    DyRect area{};
    // The point lies 40 below the origin of the bounds while the expected area is only 24 high.
    // The area handed back is the strip at the origin and need not contain the point that was
    // asked about.
    EXPECT_TRUE(actor->tooltipStringForPoint(DyPoint{b.origin.x + 3, b.origin.y + 40}, patch, b, &area));
    EXPECT_EQ(area, (DyRect{b.origin, {b.size.width, 24}}));

    // Extensive: key, timebase, counters and the address.
    VXSetDisplayExtensiveTooltipsForTesting(true);
    const std::string extensive = VXPatchTooltipString(patch);
    EXPECT_NE(extensive.find(ui("PatchTooltip_Key") + ": \"" + *patch->key() + "\""), std::string::npos);
    // Nothing has rendered this composition, so the count is still zero.
    EXPECT_NE(extensive.find(ui("PatchTooltip_ActiveCount") + ": 0"), std::string::npos);
    EXPECT_NE(extensive.find("0x"), std::string::npos);
}

TEST_F(PortTooltips, PublishedPortDescriptionsShowKeysOnlyWhenExtensive) {
    auto* macro = add<VXPatch>({40, 40}, "Macro");
    auto* inner = add<TestProcessor>({0, 0}, "Inner", macro);
    // The key "inputLevel" and the name "Level" differ on purpose, so the checks below can tell
    // which of the two a line shows.
    auto* port = input<VXNumberPort>(inner, "inputLevel", "Level");
    port->userInfo().set("description", KsValue("How loud"));
    // Publishing leaves two ports to describe: the inner one, and the proxy on the macro that
    // stands for it. Their texts follow different rules, and both are checked.
    GFPort* proxy = macro->publishPort(port);
    ASSERT_TRUE(proxy);
    auto* published = ksCast<VXPort>(proxy);

    std::string plain = VXPortTooltipDescription(published);
    EXPECT_NE(plain.find(ui("PortTooltip_Type") + ": "), std::string::npos);
    EXPECT_EQ(plain.find(ui("PortTooltip_Key")), std::string::npos);
    EXPECT_EQ(plain.find("0x"), std::string::npos);
    // The inner port, published: its own description and its published name.
    std::string innerText = VXPortTooltipDescription(port);
    EXPECT_NE(innerText.find(ui("PortTooltip_Description") + ": How loud"), std::string::npos);
    EXPECT_NE(innerText.find(ui("PortTooltip_OriginalName") + ": Level"), std::string::npos);
    // The inner port is published by now, so this key exists; it is left out only because the mode
    // is not extensive.
    EXPECT_EQ(innerText.find(ui("PortTooltip_PublishedKey")), std::string::npos);

    VXSetDisplayExtensiveTooltipsForTesting(true);
    innerText = VXPortTooltipDescription(port);
    EXPECT_NE(innerText.find(ui("PortTooltip_Key") + ": \"inputLevel\""), std::string::npos);
    EXPECT_NE(innerText.find("0x"), std::string::npos);
    // The published key belongs to the proxy, yet it is shown in the text of the inner port.
    EXPECT_NE(innerText.find(ui("PortTooltip_PublishedKey") + ": \"" + *proxy->key() + "\""), std::string::npos);
    // A published port's own description is never shown.
    proxy->userInfo().set("description", KsValue("Hidden"));
    // The description set on the proxy itself must stay out even in the extensive mode, which is
    // still on here.
    EXPECT_EQ(VXPortTooltipDescription(published).find("Hidden"), std::string::npos);
}

TEST_F(PortTooltips, ValueTextsByPortClass) {
    auto* p = add<TestProcessor>({40, 40});
    const std::string v = ui("PortTooltip_Value") + ": ";
    auto* number = input<VXNumberPort>(p, "inputNumber");
    // The value is rounded for display: 3.14159 gives 3.142. Shorter values are not padded, as the
    // refresh test expects 1 and 2.5 for such numbers.
    number->setDoubleValue(3.14159);
    EXPECT_EQ(VXPortTooltipString(number), v + "3.142");
    // The literal repeats the check without the string table. A label lookup that failed alike on
    // both sides of the comparison above would be caught here.
    EXPECT_EQ(VXPortTooltipString(number), "Value: 3.142");

    auto* flag = input<VXBooleanPort>(p, "inputFlag");
    flag->setBooleanValue(true);
    EXPECT_EQ(VXPortTooltipString(flag), v + ui("PortEditing_True"));

    auto* text = input<VXStringPort>(p, "inputText");
    text->setStringValue(std::string(150, 'x'));
    // Of the 150 characters the first 100 are kept, and the cut mark follows after two blanks but
    // inside the closing quote.
    EXPECT_EQ(VXPortTooltipString(text), v + "\"" + std::string(100, 'x') + "  [...]\"");
    text->setStringValue("short");
    EXPECT_EQ(VXPortTooltipString(text), v + "\"short\"");

    auto* choice = input<VXIndexPort>(p, "inputChoice");
    // A maximum of 5 leaves index 4 within the port's range although the menu has only three real
    // entries, which the second check below needs.
    choice->setMaxIndexValue(5);
    choice->userInfo().set("menu", KsValue(KsArray{KsValue("Zero"), KsValue("-"), KsValue("One"), KsValue("Two")}));
    choice->setIndexValue(1);
    // The "-" entry takes no index: Zero is 0, One is 1 and Two is 2. If the separator were
    // counted, index 1 would show "-".
    EXPECT_EQ(VXPortTooltipString(choice), v + "\"One\" (1)");
    choice->setIndexValue(4);
    // An index with no menu entry falls back to the bare number in parentheses.
    EXPECT_EQ(VXPortTooltipString(choice), v + "(4)");

    auto* color = input<VXColorPort>(p, "inputColor");
    color->setRGBA(1, 0.5, 0.25, 1);
    // Components are always given two decimals here, so 1 becomes 1.00, unlike the number port's
    // text.
    EXPECT_EQ(VXPortTooltipString(color), v + ui("PortTooltip_RGBA") + "=[1.00,0.50,0.25,1.00]");
}

TEST_F(PortTooltips, StructuresShowAHundredAndSixtyLinesThenACut) {
    auto* p = add<TestProcessor>({40, 40});
    auto* port = input<VXStructurePort>(p, "inputStructure");
    KsArray members;
    // With 200 members the list is longer than the line limit, while the header must still report
    // the full 200.
    for (int i = 0; i < 200; ++i) members.push_back(KsValue(i));
    port->setStructureValue(KsValue(Ref<KsObject>(VXStructure::makeWithArray(members))));
    const std::string text = VXPortTooltipString(port);
    std::vector<std::string> lines;
    size_t start = 0;
    // The test includes start equal to the size, so a line break at the very end of the text would
    // count as an extra empty line instead of passing unnoticed.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // One header, 160 members and one cut mark make 162 lines.
    ASSERT_EQ(lines.size(), 162u);
    EXPECT_EQ(lines[0], "200 " + ui("PortTooltip_Members") + ":");
    EXPECT_EQ(lines[1], "\t0: (0) = 0");
    EXPECT_EQ(lines[160], "\t159: (159) = 159");
    EXPECT_EQ(lines[161], "\t [...]");

    // A nested structure shares the budget and leaves a cut at each level.
    KsArray inner;
    for (int i = 0; i < 5; ++i) inner.push_back(KsValue(i));
    KsArray outer{KsValue(Ref<KsObject>(VXStructure::makeWithArray(inner))), KsValue("after")};
    std::string nested;
    // The budget of 3 is used up by the outer member 0 and the inner members 0 and 1. The inner
    // list is then cut, and the outer one too, so "after" is never printed.
    int64_t budget = 3;
    // False reports that the output was cut.
    EXPECT_FALSE(VXPrintStructure(VXStructure::makeWithArray(outer).get(), nested, "\n", budget));
    EXPECT_EQ(nested, "\n0: (0) = <" + ui("VXStructurePort") + ">\n\t0: (0) = 0\n\t1: (1) = 1\n\t [...]\n [...]");
}

TEST_F(PortTooltips, PreviewSizes) {
    struct Case {
        double w, h, ew, eh;
    };
    // The picture is fitted into 128 and gets 1 on each side: 200 x 100 becomes 128 x 64, then 130
    // x 66. Small pictures are not enlarged, so 64 gives 66. For 100 x 300 the width 42.67 becomes
    // 43, then 45, while a height of 10.7 counts as 10. The strip 1000 x 1 would scale to 0.128
    // but keeps a height of 1, then 3.
    for (const Case& c : {Case{200, 100, 130, 66}, Case{64, 64, 66, 66}, Case{512, 512, 130, 130},
                          Case{100, 300, 45, 130}, Case{128, 10.7, 130, 12}, Case{1000, 1, 130, 3}}) {
        EXPECT_EQ(VXPreviewSize(c.w, c.h), (DySize{c.ew, c.eh})) << c.w << " x " << c.h;
    }
}

TEST_F(PortTooltips, ColourSwatchesInPixels) {
    auto* p = add<TestProcessor>({40, 40});
    auto* color = input<VXColorPort>(p, "inputColor");
    // Window and swatch have the same origin and size, so window pixels can be read with the
    // swatch's own coordinates.
    Ref<KsWindow> host = KsWindow::make(DyRect{{0, 0}, {34, 34}}, KsBorderlessWindowMask);
    auto swatch = makeRef<VXPortView>(color);
    swatch->setFrame(DyRect{{0, 0}, {34, 34}});
    host->contentView()->addSubview(swatch.get());
    auto pixelAt = [&](size_t x, size_t y) {
        // Each reading draws the window again first; otherwise it would return the pixels of the
        // colour set before.
        host->display();
        vxtest::ImagePixels px(host->backingImage().get());
        const uint8_t* v = px.at(x, y);
        // The three channels are copied out because the pointer reads from px, which ends with
        // this call.
        return std::array<int, 3>{v[0], v[1], v[2]};
    };
    color->setRGBA(1, 0, 0, 1);
    EXPECT_EQ(pixelAt(10, 10), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(pixelAt(0, 17), (std::array<int, 3>{0, 0, 0}));  // the frame
    // Translucent: a 2 × 2 checkerboard of white and grey shows through.
    color->setRGBA(0, 0, 1, 0.5);
    // The points lie in the left and right halves of the upper row of squares, away from the frame
    // and from the borders between squares.
    const auto a = pixelAt(8, 8), b = pixelAt(25, 8);
    EXPECT_NE(a, b);
    // Half-transparent blue over white keeps a full blue channel, 0.5 x 255 + 0.5 x 255, but over
    // grey it drops. So the square at (8, 8) is the white one.
    EXPECT_EQ(a[2], 255);
    // The diagonal neighbour matches the right-hand square, which makes the pattern a checkerboard
    // and not two columns.
    EXPECT_EQ(pixelAt(8, 25), b);
    EXPECT_EQ(VXPortTooltipExtensionViewSize(color, swatch.get()), (DySize{34, 34}));
    host->close();
}

TEST_F(PortTooltips, APortTooltipFollowsARenderingCompositionTenTimesASecond) {
    VX_ASSERT_GL_AVAILABLE();
    // Time stands still unless the test advances it, so each refresh below happens at a known step
    // and nothing has to sleep.
    KsTestClock clock;
    auto* p = add<TestConsumer>({40, 40});
    auto* port = input<VXNumberPort>(p, "inputLevel", "Level");
    port->setDoubleValue(1);
    auto* label = input<VXStringPort>(p, "inputLabel", "Label");
    Ref<VXPortTooltipView> tip = VXPortTooltipView::makeForPort(port);
    // A view cannot exist without a port: null is refused with an exception instead of giving an
    // empty tooltip.
    EXPECT_THROW(makeRef<VXPortTooltipView>(nullptr), KsException);
    GFTooltipWindow* window = GFTooltipWindow::sharedWindow();
    window->setTooltipContentView(tip.get());
    window->showAtPoint({100, 500});
    // The current value is shown at once, before anything renders; only the later updates depend
    // on refreshing.
    EXPECT_EQ(tip->valueString(), ui("PortTooltip_Value") + ": 1");
    EXPECT_FALSE(tip->isRefreshing());

    Ref<VXRenderer> renderer = renderOneFrame();
    ASSERT_TRUE(renderer);
    EXPECT_TRUE(tip->isRefreshing());
    port->setDoubleValue(2.5);
    // The loop runs but the clock has not moved, so the old text must stay. A change of the port's
    // value does not update the tooltip by itself.
    KsRunLoop::current().runUntilIdle();
    EXPECT_EQ(tip->valueString(), ui("PortTooltip_Value") + ": 1");
    // Two steps are needed for each update: the clock makes the refresh due, and the loop then
    // carries it out.
    clock.advance(VXPortTooltipView::kRefreshInterval);
    KsRunLoop::current().runUntilIdle();
    EXPECT_EQ(tip->valueString(), ui("PortTooltip_Value") + ": 2.5");

    // A longer text grows the window downwards: its top edge stays.
    Ref<VXPortTooltipView> wide = VXPortTooltipView::makeForPort(label);
    window->setTooltipContentView(wide.get());
    window->showAtPoint({100, 500});
    const DyRect before = window->frame();
    label->setStringValue(std::string(90, 'w'));
    clock.advance(VXPortTooltipView::kRefreshInterval);
    KsRunLoop::current().runUntilIdle();
    const DyRect after = window->frame();
    EXPECT_GT(after.size.width, before.size.width);
    // The vertical axis points up, so the top edge is origin plus height. Keeping the sum constant
    // while the height changes means that the origin moves.
    EXPECT_EQ(after.origin.y + after.size.height, before.origin.y + before.size.height);

    window->setTooltipContentView(tip.get());
    // Letting go of the renderer ends the rendering, and the loop has to run once more before the
    // view learns of it.
    renderer = nullptr;
    KsRunLoop::current().runUntilIdle();
    EXPECT_FALSE(tip->isRefreshing());
    port->setDoubleValue(7);
    // A full second spans many refresh intervals, so a timer that was still alive would have
    // picked up the 7.
    clock.advance(1);
    KsRunLoop::current().runUntilIdle();
    EXPECT_NE(tip->valueString(), ui("PortTooltip_Value") + ": 7");
    // The tooltip window is shared by the whole process. It has to be left empty and hidden, or it
    // would keep showing this test's view to the next one.
    window->setTooltipContentView(nullptr);
    window->hide();
}

TEST_F(PortTooltips, RenderingNoticesFromAnotherThreadAreHandledOnTheMainLoop) {
    auto* p = add<TestProcessor>({40, 40});
    Ref<VXPortTooltipView> tip = VXPortTooltipView::makeForPort(input<VXNumberPort>(p, "inputLevel"));
    auto post = [&](const char* name) {
        std::thread poster([&] { KsNotificationCenter::defaultCenter().post(name, root.get()); });
        // Joining inside the helper means the notice has been posted by the time it returns, so
        // the checks below do not race with the thread. It also keeps the captured references
        // valid while the thread runs.
        poster.join();
    };
    post(VXPatchDidStartRenderingNotification);
    // The notice has been posted but must not have changed the view yet: its state may only change
    // on the main loop.
    EXPECT_FALSE(tip->isRefreshing());
    KsRunLoop::current().runUntilIdle();
    EXPECT_TRUE(tip->isRefreshing());
    post(VXPatchDidStopRenderingNotification);
    // Stopping is deferred in the same way, so the view goes on refreshing until the loop has run.
    EXPECT_TRUE(tip->isRefreshing());
    KsRunLoop::current().runUntilIdle();
    EXPECT_FALSE(tip->isRefreshing());
}

// A solid image of one colour.
Ref<VXImage> solidImage(uint64_t w, uint64_t h, const uint8_t rgba[4]) {
    Ref<VXImagePixelBuffer> b = VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatRGBA8(), w, h, nullptr);
    // Null stands for a buffer that could not be made or opened for writing.
    if (!b || !b->beginUpdatePixels(false, nullptr)) return nullptr;
    for (uint64_t y = 0; y < h; ++y) {
        // The address is asked for once per row instead of being computed from the width, so any
        // padding between rows does no harm.
        auto* row = static_cast<uint8_t*>(b->baseAddressForSkippedRows(y, 0));
        for (uint64_t x = 0; x < w; ++x) std::memcpy(row + 4 * x, rgba, 4);
    }
    // The update is closed before the buffer is wrapped in an image, so nobody reads pixels that
    // are still open for writing.
    b->endUpdatePixels();
    return VXImage::makeWithImageBuffer(b.get(), nullptr);
}

TEST_F(PortTooltips, ImageTextsAndTheOutputsOfIdlePatches) {
    auto* p = add<TestProcessor>({40, 40});
    auto* in = input<VXImagePort>(p, "inputImage");
    auto* out = static_cast<VXImagePort*>(p->out(VXImagePort::staticClass(), "outputImage"));
    const uint8_t grey[4] = {128, 128, 128, 255};
    Ref<VXImage> image = solidImage(20, 10, grey);
    in->setImageValue(KsValue(Ref<KsObject>(image)));
    out->setImageValue(KsValue(Ref<KsObject>(image)));
    // The input belongs to the same idle patch and holds the same image as the output, yet it is
    // described. Only outputs depend on the patch running.
    EXPECT_EQ(VXPortTooltipString(in), ui("PortTooltip_Bounds") + ": {{0, 0}, {20, 10}} pixels");
    // An output of a patch that is not running tells nothing.
    EXPECT_EQ(VXPortTooltipString(out), "");
    VXSetDisplayExtensiveTooltipsForTesting(true);
    const std::string extensive = VXPortTooltipString(in);
    // In the extensive mode the provider comes first; the order of the other lines is not checked.
    EXPECT_EQ(extensive.find(ui("PortTooltip_Provider") + ": "), 0u) << extensive;
    EXPECT_NE(extensive.find(ui("PortTooltip_Bounds") + ": {{0, 0}, {20, 10}} pixels"), std::string::npos);
    EXPECT_NE(extensive.find(ui("PortTooltip_OpenGLBacking") + ": "), std::string::npos);
    EXPECT_NE(extensive.find(ui("PortTooltip_PixelFormat") + ": "), std::string::npos);
}

TEST_F(PortTooltips, ImagePreviewsDrawThroughASharedContextAndReadBack) {
    VX_ASSERT_GL_AVAILABLE();
    auto* p = add<TestConsumer>({40, 40});
    auto* port = input<VXImagePort>(p, "inputImage", "Image");
    // Green, so that the red a preview without a context shows cannot pass for it.
    const uint8_t green[4] = {0, 255, 0, 255};
    port->setImageValue(KsValue(Ref<KsObject>(solidImage(64, 64, green))));
    Ref<VXPortTooltipView> tip = VXPortTooltipView::makeForPort(port);
    auto* preview = dynamic_cast<VXPortGLView*>(tip->extensionView());
    ASSERT_TRUE(preview);
    // Not rendering: no context, no preview.
    EXPECT_FALSE(preview->zglContext());
    EXPECT_TRUE(preview->isHidden());

    Ref<VXRenderer> renderer = renderOneFrame();
    ASSERT_TRUE(renderer);
    // The context arrives with the start notice that renderOneFrame has already let the loop
    // handle.
    ASSERT_TRUE(preview->zglContext());
    EXPECT_EQ(VXPortTooltipString(port), ui("PortTooltip_Bounds") + ": {{0, 0}, {64, 64}} pixels");
    // No test clock is moved here, so the refresh is asked for directly instead of waiting for the
    // timer.
    tip->refresh(true);
    EXPECT_FALSE(preview->isHidden());
    // The 64 pixels are shown at their own size, plus 1 on each side.
    EXPECT_EQ(preview->frame().size, (DySize{66, 66}));

    GFTooltipWindow* window = GFTooltipWindow::sharedWindow();
    window->setTooltipContentView(tip.get());
    window->showAtPoint({100, 500});
    window->display();
    vxtest::ImagePixels px(window->backingImage().get());
    const DyRect f = preview->frame();
    // The centre and two opposite corners, given relative to the preview. Offsets 3 and 62 lie
    // just inside the picture, which covers 1 to 64 of the 66, so a picture drawn too small or
    // shifted is noticed.
    for (DyPoint at : {DyPoint{f.origin.x + 33, f.origin.y + 33}, DyPoint{f.origin.x + 3, f.origin.y + 3},
                       DyPoint{f.origin.x + 62, f.origin.y + 62}}) {
        const uint8_t* v = px.at(size_t(at.x), size_t(at.y));
        EXPECT_LT(v[0], 16) << at.x << ", " << at.y;
        EXPECT_GT(v[1], 240);
        EXPECT_LT(v[2], 16);
    }
    // Stopping drops the context and hides the preview.
    renderer = nullptr;
    KsRunLoop::current().runUntilIdle();
    EXPECT_FALSE(preview->zglContext());
    EXPECT_TRUE(preview->isHidden());
    window->setTooltipContentView(nullptr);
    window->hide();
}

template <class T>
Ref<VXStream> streamOf(std::initializer_list<T> values, uint32_t elementSize, int32_t type) {
    // The element count is the number of values divided by elementSize: 12 floats with 3
    // components give 4 vertices. The values must divide evenly, because the copy below writes
    // them all, and T must match the type constant.
    Ref<VXArray> array = VXArray::make(values.size() / elementSize, elementSize, type);
    std::copy(values.begin(), values.end(), array->template data<T>());
    return VXStream::makeWithArray(array.get(), nullptr);
}

TEST_F(PortTooltips, MeshPreviewsDrawStripsAndRefuseIndicesPastTheVertices) {
    VX_ASSERT_GL_AVAILABLE();
    auto* p = add<TestConsumer>({40, 40});
    auto* port = input<VXMeshPort>(p, "inputMesh", "Mesh");
    const Ref<VXStream> quad =
        streamOf<float>({-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, 0.5f, 0}, 3, kVXArrayTypeFloat);
    const Ref<VXStream> blue = streamOf<float>({0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1}, 4, kVXArrayTypeFloat);
    // The quad and its colours are the same for each mesh in this test; only the index stream is
    // added, so a difference in the pixels comes from the indices alone.
    auto meshWith = [&](std::vector<VXMeshPair> extra) {
        std::vector<VXMeshPair> pairs{{KsValue(Ref<KsObject>(quad)), VXMeshComponentVertices},
                                      {KsValue(Ref<KsObject>(blue)), VXMeshComponentColors}};
        pairs.insert(pairs.end(), extra.begin(), extra.end());
        return VXMesh::makeWithModeAndPairs(VXMeshModeTriangleStrip, pairs);
    };
    port->setMeshValue(KsValue(Ref<KsObject>(meshWith({}))));
    Ref<VXPortTooltipView> tip = VXPortTooltipView::makeForPort(port);
    auto* preview = dynamic_cast<VXPortGLView*>(tip->extensionView());
    ASSERT_TRUE(preview);
    // The counts come from the mesh itself, so the text is complete before there is any renderer.
    EXPECT_NE(VXPortTooltipString(port).find(ui("PortTooltip_Vertices") + ": Count = 4, Component Count = 3 "),
              std::string::npos);

    Ref<VXRenderer> renderer = renderOneFrame();
    ASSERT_TRUE(renderer);
    tip->refresh(true);
    ASSERT_FALSE(preview->isHidden());
    EXPECT_EQ(preview->frame().size, (DySize{130, 130}));
    GFTooltipWindow* window = GFTooltipWindow::sharedWindow();
    window->setTooltipContentView(tip.get());
    window->showAtPoint({100, 500});
    // Draws the window again and reads the middle of the preview, 65 being half of 130. The quad
    // reaches from -0.5 to 0.5 on both axes and so covers that point.
    auto centre = [&] {
        window->display();
        vxtest::ImagePixels px(window->backingImage().get());
        const DyRect f = preview->frame();
        const uint8_t* v = px.at(size_t(f.origin.x + 65), size_t(f.origin.y + 65));
        return std::array<int, 3>{v[0], v[1], v[2]};
    };
    EXPECT_EQ(centre(), (std::array<int, 3>{0, 0, 255}));

    // An index past the four vertices: nothing is drawn over the cleared preview.
    port->setMeshValue(KsValue(Ref<KsObject>(meshWith(
        {{KsValue(Ref<KsObject>(streamOf<uint32_t>({0, 1, 2, 7}, 1, kVXArrayTypeUInt32))), VXMeshComponentIndices}}))));
    tip->refresh(true);
    // Index 7 refers to a vertex that does not exist, so the whole mesh is left out and the middle
    // shows the background instead of blue.
    EXPECT_NE(centre()[2], 255);
    // In range, the same indices draw.
    port->setMeshValue(KsValue(Ref<KsObject>(meshWith(
        {{KsValue(Ref<KsObject>(streamOf<uint32_t>({0, 1, 2, 3}, 1, kVXArrayTypeUInt32))), VXMeshComponentIndices}}))));
    tip->refresh(true);
    // Only the last index changed, from 7 to 3, so the blue returning shows that the range check
    // refused the earlier mesh, not the presence of indices.
    EXPECT_EQ(centre(), (std::array<int, 3>{0, 0, 255}));
    window->setTooltipContentView(nullptr);
    window->hide();
    renderer = nullptr;
}

// The preview's pixels at points given as fractions of its frame.
std::vector<std::array<int, 3>> previewPixels(VXPortTooltipView* tip, KsView* preview,
                                              std::initializer_list<DyPoint> at) {
    GFTooltipWindow* window = GFTooltipWindow::sharedWindow();
    window->setTooltipContentView(tip);
    window->showAtPoint({100, 500});
    window->display();
    vxtest::ImagePixels px(window->backingImage().get());
    const DyRect f = preview->frame();
    std::vector<std::array<int, 3>> out;
    for (DyPoint p : at) {
        // Fractions must stay below 1, since 1 already lands one past the frame. For a 66 wide
        // preview, 0.25 is 16.5 from its left edge, and the sum with the origin is cut to a whole
        // pixel.
        const uint8_t* v = px.at(size_t(f.origin.x + p.x * f.size.width), size_t(f.origin.y + p.y * f.size.height));
        out.push_back({v[0], v[1], v[2]});
    }
    // The shared window is emptied and hidden again on each call, so a caller that needs the
    // tooltip on screen afterwards has to show it anew.
    window->setTooltipContentView(nullptr);
    window->hide();
    return out;
}

// Each channel is compared on its own and the limit is inclusive: with the default a difference of
// 12 passes and 13 fails.
bool near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance = 12) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

// A mesh wrapping an engine geometry is drawn by the engine in the preview's context, in the same
// perspective as array meshes: halved by its transformation, the plane covers the middle only.
TEST_F(PortTooltips, EngineMeshPreviewsDrawThroughTheEngine) {
    VX_ASSERT_GL_AVAILABLE();
    auto* p = add<TestConsumer>({40, 40});
    auto* port = input<VXMeshPort>(p, "inputMesh", "Mesh");
    Ref<VXMesh> mesh = meshtest::redPlaneMesh();
    ASSERT_TRUE(mesh);
    // Makes sure that the mesh takes the engine's path; an array mesh would be drawn by other code
    // and prove nothing here.
    ASSERT_EQ(mesh->mode(), VXMeshModeEngineGeometry);
    // A uniform scale of one half. The last element stays 1, because halving it too would cancel
    // the scale.
    const double half[16] = {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1};
    mesh->setTransformation(half);
    port->setMeshValue(KsValue(Ref<KsObject>(mesh)));
    Ref<VXPortTooltipView> tip = VXPortTooltipView::makeForPort(port);
    auto* preview = dynamic_cast<VXPortGLView*>(tip->extensionView());
    ASSERT_TRUE(preview);
    Ref<VXRenderer> renderer = renderOneFrame();
    ASSERT_TRUE(renderer);
    tip->refresh(true);
    ASSERT_FALSE(preview->isHidden());
    EXPECT_EQ(preview->frame().size, (DySize{66, 130}));
    // The first two points must fall on the plane. The other two are near the left and right edges
    // and would turn red if the transformation were ignored and the plane filled the preview.
    const auto px = previewPixels(tip.get(), preview, {{0.5, 0.5}, {0.4, 0.4}, {0.1, 0.5}, {0.9, 0.5}});
    EXPECT_TRUE(near(px[0], {255, 0, 0})) << px[0][0] << " " << px[0][1] << " " << px[0][2];
    EXPECT_TRUE(near(px[1], {255, 0, 0}));
    EXPECT_LT(px[2][0], 128) << "left of the plane";
    EXPECT_LT(px[3][0], 128) << "right of the plane";
    renderer = nullptr;
}

// An image of four coloured quadrants, w x h, with the same pixels in a pixel buffer or as a
// filter image.
constexpr uint8_t kQuadrants[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
// Rows are packed at 4 bytes a pixel. The lower half of the rows adds 2 to the quadrant number and
// the right half of the columns adds 1: in a 64 x 64 picture, row 40 and column 10 give quadrant
// 2, blue.
std::vector<uint8_t> quadrantRows(int w, int h) {
    std::vector<uint8_t> bytes(size_t(w * h * 4));
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            std::memcpy(&bytes[size_t((r * w + x) * 4)], kQuadrants[(r >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)], 4);
    return bytes;
}
// Puts the quadrants into a pixel buffer, row by row, because the buffer's rows need not be packed
// as tightly as the source.
Ref<VXImage> quadrantBufferImage(int w, int h) {
    const std::vector<uint8_t> bytes = quadrantRows(w, h);
    Ref<VXImagePixelBuffer> b =
        VXImagePixelBuffer::makeWithFormat(VXPixelFormat::pixelFormatRGBA8(), uint64_t(w), uint64_t(h), nullptr);
    if (!b || !b->beginUpdatePixels(false, nullptr)) return nullptr;
    for (int r = 0; r < h; ++r)
        std::memcpy(b->baseAddressForSkippedRows(uint64_t(r), 0), &bytes[size_t(r * w * 4)], size_t(w * 4));
    b->endUpdatePixels();
    return VXImage::makeWithImageBuffer(b.get(), nullptr);
}
// Wraps the same bytes in an FmImage, so that a difference between the two previews can only come
// from the way they are drawn.
Ref<VXImage> quadrantFilterImage(int w, int h) {
    auto bytes = std::make_shared<KsBytes>(size_t(w * h * 4));
    const std::vector<uint8_t> rows = quadrantRows(w, h);
    std::memcpy(bytes->data(), rows.data(), rows.size());
    Ref<FmImage> fm = FmImage::makeWithBitmapData(bytes, size_t(w * 4), DySizeMake(w, h), kFmFormatRGBA8, nullptr);
    return fm ? VXImageCreateWithFmImage(fm.get(), nullptr) : nullptr;
}

// A filter image previews through the preview context's filter context, with the pixels the
// texture path gives the same picture, quadrant for quadrant; a larger one is fitted the same way.
TEST_F(PortTooltips, FilterImagePreviewsMatchTheTexturePath) {
    VX_ASSERT_GL_AVAILABLE();
    auto* p = add<TestConsumer>({40, 40});
    auto* port = input<VXImagePort>(p, "inputImage", "Image");
    Ref<VXPortTooltipView> tip = VXPortTooltipView::makeForPort(port);
    auto* preview = dynamic_cast<VXPortGLView*>(tip->extensionView());
    ASSERT_TRUE(preview);
    Ref<VXRenderer> renderer = renderOneFrame();
    ASSERT_TRUE(renderer);
    ASSERT_TRUE(preview->zglContext());
    // Whether a filter context can be made depends on the OpenGL context at hand. Without one
    // there is nothing to compare, so the test is skipped, not failed.
    if (!preview->zglContext()->FmContext()) GTEST_SKIP() << "no filter context on this OpenGL context";
    // The middle of each quadrant, far from the borders where scaling mixes neighbouring colours.
    const std::initializer_list<DyPoint> points = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
    // 64 is shown at its own size, while 200 has to be scaled down to 128, so both cases are
    // covered.
    for (int size : {64, 200}) {
        SCOPED_TRACE(size);
        Ref<VXImage> filtered = quadrantFilterImage(size, size);
        ASSERT_TRUE(filtered);
        // Without a filter representation the image would not test the filter path, and the
        // comparison would be of one path with itself.
        ASSERT_TRUE(VXImageFmImageRepresentation(filtered.get()));
        port->setImageValue(KsValue(Ref<KsObject>(filtered)));
        tip->refresh(true);
        ASSERT_FALSE(preview->isHidden());
        const auto throughFilters = previewPixels(tip.get(), preview, points);
        port->setImageValue(KsValue(Ref<KsObject>(quadrantBufferImage(size, size))));
        tip->refresh(true);
        const auto throughTextures = previewPixels(tip.get(), preview, points);
        // Two previews that are equally blank or equally wrong would still match each other.
        // Collecting the known colours that are found, and asking for four, rules that out.
        std::set<std::array<int, 3>> seen;
        for (size_t i = 0; i < throughFilters.size(); ++i) {
            const auto& a = throughFilters[i];
            const auto& b = throughTextures[i];
            EXPECT_TRUE(near(a, b)) << i << ": " << a[0] << " " << a[1] << " " << a[2] << " against " << b[0] << " "
                                    << b[1] << " " << b[2];
            for (const auto& q : kQuadrants)
                if (near(a, {q[0], q[1], q[2]})) seen.insert({q[0], q[1], q[2]});
        }
        EXPECT_EQ(seen.size(), 4u) << "each quadrant shows its own colour";
    }
    // Without an image the preview hides and lets go of its drawable.
    GFTooltipWindow* window = GFTooltipWindow::sharedWindow();
    window->setTooltipContentView(tip.get());
    window->showAtPoint({100, 500});
    window->display();
    // previewPixels has hidden the window, so the tooltip was shown and drawn again above; the
    // drawable must exist first for its release to mean anything.
    ASSERT_TRUE(preview->openGLContext()->hasDrawable());
    port->setImageValue(KsValue());
    tip->refresh(true);
    EXPECT_TRUE(preview->isHidden());
    EXPECT_FALSE(preview->openGLContext()->hasDrawable());
    window->setTooltipContentView(nullptr);
    window->hide();
    renderer = nullptr;
}

// The extensive text of a drawing patch's image input names the texture it was drawn with.
TEST_F(PortTooltips, ImageRenderStatePortsTellTheirTextureWhenExtensive) {
    VX_ASSERT_GL_AVAILABLE();
    auto* sprite = add<VXSprite>({40, 40});
    const uint8_t grey[4] = {128, 128, 128, 255};
    sprite->inputImage->setImageValue(KsValue(Ref<KsObject>(solidImage(20, 10, grey))));
    VXSetDisplayExtensiveTooltipsForTesting(true);
    const std::string label = ui("PortTooltip_TextureBacking") + ": ";
    // The image is set but nothing has been drawn with it, so there is no texture to name even
    // though the extensive mode is on.
    EXPECT_EQ(VXPortTooltipString(sprite->inputImage).find(label), std::string::npos) << "no texture yet";
    Ref<VXRenderer> renderer = renderOneFrame();
    ASSERT_TRUE(renderer);
    // Drawing the frame put a texture into the input's cache. The expected line is built from that
    // object, as its format, target and name depend on the OpenGL context.
    VXImageTextureBuffer* texture = sprite->inputImage->textureCache()->_texture();
    ASSERT_TRUE(texture);
    const std::string text = VXPortTooltipString(sprite->inputImage);
    const std::string line =
        KsFormat("\n%@%@ - %@ (%i) @ 20x10 pixels", label, texture->pixelFormat()->name(),
                 std::string(StringFromTextureTarget(texture->target())), int64_t(texture->name()));
    // Checks that the texture line ends the text. If the line is missing, rfind gives npos and the
    // difference wraps round to one more than the length of the text, so the comparison does not
    // hold.
    EXPECT_EQ(text.size() - text.rfind(line), line.size()) << text;
    // Outside the extensive mode the text keeps to the bounds.
    VXSetDisplayExtensiveTooltipsForTesting(false);
    EXPECT_EQ(VXPortTooltipString(sprite->inputImage), ui("PortTooltip_Bounds") + ": {{0, 0}, {20, 10}} pixels");
    renderer = nullptr;
}

TEST(PortPreviewChecks, TextureMatricesAndIndices) {
    // As raw data these are 128, 120 and 136 bytes. Only the exact size of 16 doubles is accepted;
    // a longer block is refused, not cut.
    std::vector<double> sixteen(16, 1.0), fifteen(15, 1.0), seventeen(17, 1.0);
    auto data = [](const std::vector<double>& d) {
        return std::optional<KsValue>(KsValue::data(d.data(), d.size() * sizeof(double)));
    };
    EXPECT_TRUE(VXTextureMatrixFromValue(data(sixteen)));
    EXPECT_FALSE(VXTextureMatrixFromValue(data(fifteen)));
    EXPECT_FALSE(VXTextureMatrixFromValue(data(seventeen)));
    KsArray numbers, mixed;
    for (int i = 0; i < 16; ++i) numbers.push_back(KsValue(double(i)));
    // One element of the wrong type, at index 3, is enough to refuse the whole array.
    for (int i = 0; i < 16; ++i) mixed.push_back(i == 3 ? KsValue("three") : KsValue(double(i)));
    std::optional<std::array<double, 16>> m = VXTextureMatrixFromValue(KsValue(numbers));
    ASSERT_TRUE(m);
    // The last element keeps its place, so the numbers are taken over in order and not transposed.
    EXPECT_EQ((*m)[15], 15);
    EXPECT_FALSE(VXTextureMatrixFromValue(KsValue(mixed)));
    EXPECT_FALSE(VXTextureMatrixFromValue(KsValue("matrix")));
    EXPECT_FALSE(VXTextureMatrixFromValue(std::nullopt));
    const uint32_t indices[] = {0, 3, 2};
    EXPECT_TRUE(VXMeshIndicesInRange(indices, 3, 4));
    // The largest index is 3. With four vertices it is valid, but with three the valid range ends
    // at 2, so the limit itself is already out of range.
    EXPECT_FALSE(VXMeshIndicesInRange(indices, 3, 3));
    // With a count of zero there is nothing to read, so a null pointer is allowed and the answer
    // is true.
    EXPECT_TRUE(VXMeshIndicesInRange(nullptr, 0, 0));
}
}  // namespace vx_port_tooltip_test
