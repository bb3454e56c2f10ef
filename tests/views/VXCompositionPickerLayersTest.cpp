// The picker's layer tree driven by its controller over a library of fixture compositions: cell
// and preview frames, the selection band, name labels, clicks, the background shown from wakeup
// on, the page slide and the zoom on the test clock, and the values previews pull before a frame.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "graph/VXColor.h"
#include "platform/Dy/DyContext.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/KsApp/KsEvent.h"
#include "render/VXRenderingPatch.h"
#include "render/VXRootPorts.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/support/GLTestSupport.h"
#include "tests/views/PickerFixtures.h"

namespace {

using pickertest::settle;

// Stores the callbacks it logs as strings in the order they arrive, so a test can compare one
// vector and check content and sequence together. The controller gets the address of the fixture's
// instance.
struct Events : VXCompositionPickerDelegate {
    std::vector<std::string> log;
    // Gives "null" for no composition and "?" for one without attributes or a name, so a log entry
    // can tell a cleared selection from an unnamed composition.
    static std::string nameOf(VXComposition* c) {
        if (!c) return "null";
        const std::string* name = c->attributes() ? c->attributes()->findString("name") : nullptr;
        return name ? *name : "?";
    }
    void fireWillSelectComposition(VXComposition* c) override { log.push_back("will " + nameOf(c)); }
    void fireDidSelectComposition() override { log.push_back("did"); }
    void fireDidLoadComposition(VXComposition* c) override { log.push_back("load " + nameOf(c)); }
    // The two animation callbacks leave no entry, so starting or stopping playback can't disturb a
    // log that a test compares as a whole.
    void fireDidStartAnimating() override {}
    void fireWillStopAnimating() override {}
    bool fireKeyDown(KsEvent*) override { return false; }
};

// A 300 × 300 grid (the stored frame is 4 units taller in focus-ring mode) of 3 × 3 cells over
// `count` compositions, on screen.
class PickerLayers : public ::testing::Test {
protected:
    // The test clock has to exist before show() builds the controller and its layers, because the
    // slide and zoom tests move time by advancing it.
    void SetUp() override { clock = std::make_unique<KsTestClock>(); }
    // Runs even when SetUp ended early or a test failed before show(), hence the null check. The
    // controller is put to sleep while the picker still exists, and settle() runs after both
    // references are dropped but before the test clock goes away.
    void TearDown() override {
        if (controller) controller->sleep();
        picker = nullptr;
        controller = nullptr;
        settle();
        clock.reset();
    }
    // Compositions that a test wrote to the library beforehand appear next to the `count`
    // generated ones, so show(0) displays just the test's own files. It must be called once per
    // test, before anything touches controller or picker.
    void show(int count, const KsDictionary& options = {}) {
        library.writeAnimations(count);
        infos = VXCompositionPickerInfos::make(options);
        controller = VXCompositionPickerController::make(infos.get());
        controller->setCompositionRepository(library.repository().get());
        controller->setDelegate(&events);
        picker = VXCompositionPickerLayer::make(DyRectMake(0, 0, 300, 330), controller.get());
        // In focus-ring mode this stored frame gives a grid at (0, 0, 300, 300). The picker is 330
        // tall, which leaves a strip above the grid where a click meets no cell and no gap.
        controller->setExpandedGridFrame(DyRectMake(0, -3, 300, 304));
        controller->setSelectionZoomRect(DyRectMake(0, 0, 300, 330));
        controller->wakeup();
        VXCompositionRepository::SortDescriptors sort = VXCompositionRepository::defaultSortDescriptors();
        controller->setCompositionsFromRepositoryWithProtocol(std::string(VXCompositionProtocolGraphicAnimation),
                                                              std::nullopt, &sort);
        // The ordered states used in these tests are 1 for on screen, 2 for off screen and 0 for
        // closed.
        controller->setOrderedState(1);
        settle();
        // Cleared after settle(), so the events caused by the first page's setup don't show up in
        // a test's expected log.
        events.log.clear();
    }
    // Asks the controller afresh on each call, because a finished page slide puts another grid
    // layer in place and closing leaves none. A pointer kept across a slide is the outgoing grid.
    VXCompositionPickerGridLayer* grid() { return controller->gridLayer(); }
    // Names of the cells on the current page only, in cell order: with 12 compositions the second
    // page gives c09, c10 and c11.
    std::vector<std::string> pageNames() {
        std::vector<std::string> out;
        for (VXCompositionPickerGridCellLayer* c : controller->cells()) out.push_back(Events::nameOf(c->composition()));
        return out;
    }
    // Which cells show their selection band.
    std::vector<bool> bands() {
        std::vector<bool> out;
        for (VXCompositionPickerGridCellLayer* c : controller->cells()) out.push_back(!c->selectionLayer()->isHidden());
        return out;
    }
    void key(char16_t k) {
        Ref<KsEvent> e = KsEvent::makeKey(KsKeyDown, std::u16string(1, k));
        controller->keyDown(e.get());
    }
    // The presentation frame of a layer at `t` seconds after now.
    static DyRect presentedFrame(LyLayer* root, LyLayer* layer, double t) {
        // Samples a copy of the layer tree at a future time without moving the clock, so a test
        // can look at several moments of one animation. `p` owns the copy and must outlive the raw
        // pointers on the stack.
        Ref<LyLayer> p = root->presentationLayerAtTime(KsClock::hostTime() + t);
        std::vector<LyLayer*> stack{p.get()};
        while (!stack.empty()) {
            LyLayer* l = stack.back();
            stack.pop_back();
            // Copies are matched through their model layer, since the presentation tree holds
            // other objects than the ones the test knows. The frame is in the coordinates of the
            // layer's parent, not of `root`.
            if (l->modelLayer() == layer) return l->frame();
            for (const Ref<LyLayer>& s : l->sublayers()) stack.push_back(s.get());
        }
        // Reached when no copy in the tree has `layer` as its model, for example after the layer
        // was removed from the picker.
        return DyRectNull();
    }

    std::unique_ptr<KsTestClock> clock;
    pickertest::Library library;
    // Declared before the controller and therefore destroyed after it, which keeps the delegate's
    // address valid for the controller's whole life.
    Events events;
    // The state object the controller was made with. Tests read the selected index from here, so
    // they see the stored selection and not only what the layers show.
    Ref<VXCompositionPickerInfos> infos;
    Ref<VXCompositionPickerController> controller;
    Ref<VXCompositionPickerLayer> picker;
};

bool near(DyRect a, DyRect b) {
    return std::abs(a.origin.x - b.origin.x) < 1e-6 && std::abs(a.origin.y - b.origin.y) < 1e-6 &&
           std::abs(a.size.width - b.size.width) < 1e-6 && std::abs(a.size.height - b.size.height) < 1e-6;
}

}  // namespace

TEST_F(PickerLayers, TheGridPlacesCellsFirstRowOnTopWithCentredPreviews) {
    // Ten compositions overfill a page of 3 × 3, so the page holds nine cells and the tenth stays
    // off it.
    show(10);
    ASSERT_TRUE(grid());
    EXPECT_EQ(grid()->superlayer(), picker.get());
    EXPECT_TRUE(near(grid()->frame(), DyRectMake(0, 0, 300, 300)));
    ASSERT_EQ(controller->cellsCount(), 9u);
    // The y axis points up, so the first row has the largest y. Index 4 is row 1, column 1: x = 1
    // · 100 and y = 300 − 2 · 100 = 100. Index 8 is row 2, column 2, which ends at y = 0.
    const struct {
        size_t index;
        DyRect frame;
    } cases[] = {
        {0, DyRectMake(0, 200, 100, 100)}, {4, DyRectMake(100, 100, 100, 100)}, {8, DyRectMake(200, 0, 100, 100)}};
    for (const auto& c : cases) {
        VXCompositionPickerGridCellLayer* cell = controller->cellAtIndex(c.index);
        ASSERT_TRUE(cell);
        EXPECT_TRUE(near(cell->frame(), c.frame)) << c.index;
        ASSERT_TRUE(cell->compositionLayer());
        // A margin of 4 on both sides leaves 100 − 2 · 4 = 92 for the preview.
        EXPECT_TRUE(near(cell->compositionLayer()->frame(), DyRectMake(4, 4, 92, 92))) << c.index;
        EXPECT_EQ(cell->compositionLayer()->borderWidth(), 1);
        EXPECT_TRUE(near(cell->selectionLayer()->selectionFrame(), DyRectMake(4, 4, 92, 92)));
        // The band's frame covers the cell; the preview sits between band and label.
        EXPECT_TRUE(near(cell->selectionLayer()->frame(), DyRectMake(0, 0, 100, 100)));
        EXPECT_EQ(cell->sublayers().size(), 3u);
    }
    // Previews carry their composition and start paused in preview mode.
    VXCompositionCellLayer* preview = controller->cellAtIndex(3)->compositionLayer();
    EXPECT_EQ(Events::nameOf(preview->composition()), "c03");
    EXPECT_TRUE(preview->isPaused());
}

TEST_F(PickerLayers, OnlyTheSelectedCellShowsItsBandInFocusRingMode) {
    show(10);
    // Cell 0 is selected as soon as the page is shown, although the test has selected nothing yet.
    EXPECT_EQ(bands(), (std::vector<bool>{true, false, false, false, false, false, false, false, false}));
    // Right goes from 0 to 1, and down adds one row of three columns: 1 + 3 = 4.
    key(KsRightArrowFunctionKey);
    key(KsDownArrowFunctionKey);
    EXPECT_EQ(infos->selectedCompositionIndex(), 4);
    EXPECT_EQ(bands(), (std::vector<bool>{false, false, false, false, true, false, false, false, false}));
    // The selected name is drawn in the selected-text colour.
    double rgba[4];
    controller->cellAtIndex(4)->nameLayer()->foregroundColor()->getRGBA(rgba);
    // The red component alone tells the two text colours apart: 1 on the selected label, 0 on the
    // others' label checked below.
    EXPECT_EQ(rgba[0], 1);
    controller->cellAtIndex(0)->nameLayer()->foregroundColor()->getRGBA(rgba);
    EXPECT_EQ(rgba[0], 0);

    // Switching to zoom mode takes the band away from cell 4 as well, at once and without a new
    // selection.
    controller->setZoomsOnSelection(true);
    EXPECT_EQ(bands(), std::vector<bool>(9, false));
}

TEST_F(PickerLayers, TheBandIsTheRoundedCellMinusThePreview) {
    Ref<VXPickerSelectionLayer> band = VXPickerSelectionLayer::make();
    band->setFrame(DyRectMake(0, 0, 40, 40));
    // The preview's hole spans 10 to 30 on both axes, which leaves a band 10 units wide on each
    // side of the 40 × 40 layer.
    band->updateSelectionFrame(DyRectMake(10, 10, 20, 20));
    band->setFocusRingColor(DyColor::makeRGB(0, 0, 1, 1));
    // With null data and 0 bytes per row the context allocates its own memory and picks the row
    // length, so the row length has to be read back below and can't be assumed to be 40 · 4.
    Ref<DyContext> context =
        DyBitmapContextCreate(nullptr, 40, 40, 8, 0, VXGetIndexedColorSpace(2), kDyImageAlphaPremultipliedLast);
    ASSERT_TRUE(context);
    band->drawInContext(context.get());
    auto* px = static_cast<const uint8_t*>(DyBitmapContextGetData(context.get()));
    const size_t row = DyBitmapContextGetBytesPerRow(context.get());
    // Memory starts with the top row, and a pixel is four bytes with alpha last. For (5, 20) alpha
    // is at 20 · row + 23 and blue, checked at the end, one byte before it. Row 35 from the top is
    // therefore below the preview.
    auto alphaAt = [&](int x, int yTop) { return int(px[size_t(yTop) * row + size_t(x) * 4 + 3]); };
    EXPECT_EQ(alphaAt(5, 20), 255);   // the band left of the preview
    EXPECT_EQ(alphaAt(20, 35), 255);  // and below it
    EXPECT_EQ(alphaAt(20, 20), 0);    // the preview shows through
    EXPECT_EQ(alphaAt(0, 0), 0);      // the corner is rounded off
    EXPECT_EQ(int(px[20 * row + 5 * 4 + 2]), 255);
}

TEST_F(PickerLayers, NamesMoveThePreviewsUpAndShowTheirLabels) {
    show(3);
    // The same cell pointer is checked before and after both switches, so toggling names must lay
    // out the existing cells again and not replace them.
    VXCompositionPickerGridCellLayer* cell = controller->cellAtIndex(0);
    const double withoutNames = cell->compositionLayer()->frame().origin.y;
    // A hidden label keeps its string but is transparent and sits below the cell's bottom edge, so
    // it needs only a new frame and opacity to appear.
    EXPECT_EQ(cell->nameLayer()->opacity(), 0);
    EXPECT_LT(cell->nameLayer()->frame().origin.y, 0);
    EXPECT_EQ(cell->nameLayer()->string(), "c00");

    controller->setShowsCompositionNames(true);
    const double f = VXCompositionPickerGridCellLayer::fontHeight();
    ASSERT_GT(f, 0);
    EXPECT_EQ(cell->nameLayer()->opacity(), 1);
    EXPECT_TRUE(near(cell->nameLayer()->frame(), DyRectMake(0, 1, cell->frame().size.width, f)));
    // The preview shrinks to leave the label its height and stays 4 units below the top.
    const DyRect preview = cell->compositionLayer()->frame();
    EXPECT_GT(preview.origin.y, withoutNames);
    // Compared exactly, not through near(): the top margin stays 4 whatever the font height is,
    // and the preview alone gives up the space.
    EXPECT_EQ(cell->frame().size.height - (preview.origin.y + preview.size.height), 4);

    controller->setShowsCompositionNames(false);
    EXPECT_EQ(cell->nameLayer()->opacity(), 0);
    EXPECT_EQ(cell->nameLayer()->frame().origin.y, -f);
}

TEST_F(PickerLayers, ClicksSelectCellsAndAGapClearsOnlyWhereAllowed) {
    show(10);
    // The centre of cell 5 (row 1, column 2) in the picker's space.
    EXPECT_TRUE(controller->mouseDown(DyPoint{250, 150}));
    EXPECT_EQ(infos->selectedCompositionIndex(), 5);
    // "will" carries the new composition and comes before "did". Both are sent within the click,
    // as focus-ring mode has no zoom to wait for.
    EXPECT_EQ(events.log, (std::vector<std::string>{"will c05", "did"}));
    // The hit test returns the preview layer inside the cell, not the cell, so a caller has to
    // cast to the preview's type.
    EXPECT_EQ(ksCast<VXCompositionCellLayer>(controller->layerAtLocation(DyPoint{250, 150})),
              controller->cellAtIndex(5)->compositionLayer());

    // Between two cells the grid answers the click.
    events.log.clear();
    // x = 100 is the border of columns 0 and 1, whose previews end at 96 and start again at 104.
    // The click is answered with true even though the selection stays as it was and nothing is
    // logged.
    EXPECT_TRUE(controller->mouseDown(DyPoint{100, 150}));
    EXPECT_EQ(infos->selectedCompositionIndex(), 5);
    EXPECT_TRUE(events.log.empty());
    controller->setAllowsEmptySelection(true);
    EXPECT_TRUE(controller->mouseDown(DyPoint{100, 150}));
    EXPECT_EQ(infos->selectedCompositionIndex(), -1);
    EXPECT_EQ(bands(), std::vector<bool>(9, false));
    // Outside the grid nothing answers.
    EXPECT_FALSE(controller->mouseDown(DyPoint{150, 320}));
}

TEST_F(PickerLayers, ThePickerShowsItsBackgroundFromWakeupOn) {
    show(1);
    // The normal style's light grey, chosen while the layer was made, shows at once.
    ASSERT_TRUE(picker->backgroundColor());
    double rgba[4];
    picker->backgroundColor()->getRGBA(rgba);
    EXPECT_NEAR(rgba[0], 0.9, 1e-9);
    EXPECT_EQ(rgba[3], 1);

    Ref<DyColor> red = DyColor::makeRGB(1, 0, 0, 1);
    controller->setBackgroundColor(red.get());
    picker->backgroundColor()->getRGBA(rgba);
    EXPECT_EQ(rgba[0], 1);
    controller->setDrawsBackground(false);
    // Turning drawing off removes the layer's colour but not the controller's setting. Blue, set
    // while drawing is off, is kept back and appears when drawing is turned on again, in place of
    // the earlier red.
    EXPECT_EQ(picker->backgroundColor(), nullptr);
    Ref<DyColor> blue = DyColor::makeRGB(0, 0, 1, 1);
    controller->setBackgroundColor(blue.get());
    EXPECT_EQ(picker->backgroundColor(), nullptr);
    controller->setDrawsBackground(true);
    picker->backgroundColor()->getRGBA(rgba);
    EXPECT_EQ(rgba[2], 1);

    // The dark style paints none.
    Ref<VXCompositionPickerController> dark =
        VXCompositionPickerController::make(VXCompositionPickerInfos::make(KsDictionary{{"useHUDStyle", true}}).get());
    Ref<VXCompositionPickerLayer> hud = VXCompositionPickerLayer::make(DyRectMake(0, 0, 10, 10), dark.get());
    dark->wakeup();
    EXPECT_EQ(hud->backgroundColor(), nullptr);
    // TearDown puts only the fixture's controller to sleep, so this second one has to be ended
    // here.
    dark->sleep();
}

TEST_F(PickerLayers, APageSlidesOverHalfASecondAndIgnoresASecondRequest) {
    // Twelve compositions make two pages, nine cells and then three.
    show(12);
    // Held: the controller lets go of the outgoing grid when the slide ends.
    Ref<VXCompositionPickerGridLayer> outgoing(grid());
    const DyRect home = outgoing->frame();
    // The return value is the page being headed for, given as soon as the slide starts, while
    // grid() is still the old page.
    EXPECT_EQ(controller->gotoNextPage(), 1);
    EXPECT_TRUE(controller->isScrolling());
    VXCompositionPickerGridLayer* incoming = controller->transitionGridLayer();
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->compositionCount(), 3u);
    // The new page's compositions are announced when the slide begins, not when it ends.
    EXPECT_EQ(events.log, (std::vector<std::string>{"load c09", "load c10", "load c11"}));
    // While it slides a second request answers the page and changes nothing.
    EXPECT_EQ(controller->gotoNextPage(), 1);
    EXPECT_EQ(controller->gotoPreviousPage(), 1);
    EXPECT_EQ(controller->transitionGridLayer(), incoming);

    // The incoming grid enters from the right as the outgoing one leaves to the left, both on
    // the default easing over half a second.
    Ref<LyMediaTimingFunction> ease = LyMediaTimingFunction::functionWithName(kLyMediaTimingFunctionDefault);
    for (double t : {0.0, 0.1, 0.25, 0.4, 0.49}) {
        const DyRect in = presentedFrame(picker.get(), incoming, t);
        const DyRect out = presentedFrame(picker.get(), outgoing.get(), t);
        // At t = 0 nothing has been travelled, so the incoming grid is at x = 300 and the outgoing
        // one at 0. From then on both move by the same amount and stay exactly one width apart.
        const double travelled = home.size.width * ease->evaluate(t / 0.5);
        EXPECT_NEAR(in.origin.x, home.origin.x + home.size.width - travelled, 1e-3) << t;
        EXPECT_NEAR(out.origin.x, home.origin.x - travelled, 1e-3) << t;
        EXPECT_EQ(in.origin.y, home.origin.y);
    }
    EXPECT_NEAR(presentedFrame(picker.get(), incoming, 0).origin.x, home.origin.x + home.size.width, 1e-3);
    // The samples above looked ahead but left the clock where it was, so the slide is still
    // running.
    EXPECT_TRUE(controller->isScrolling());

    // Sampling past the end ends the slide: the incoming grid is the page's.
    clock->advance(0.6);
    picker->presentationLayer();
    settle();
    EXPECT_FALSE(controller->isScrolling());
    EXPECT_EQ(grid(), incoming);
    EXPECT_EQ(controller->transitionGridLayer(), nullptr);
    // The outgoing grid has left the tree. Only the reference taken at the start of the test still
    // makes it valid to ask.
    EXPECT_EQ(outgoing->superlayer(), nullptr);
    EXPECT_TRUE(near(incoming->frame(), home));
    EXPECT_EQ(pageNames(), (std::vector<std::string>{"c09", "c10", "c11"}));

    // The last page wraps to the first, entering from the right again; previous from the first
    // wraps to the last, entering from the left.
    EXPECT_EQ(controller->gotoNextPage(), 0);
    EXPECT_NEAR(presentedFrame(picker.get(), controller->transitionGridLayer(), 0).origin.x,
                home.origin.x + home.size.width, 1e-3);
    // The slide has to be finished before the next request, since one made during a slide would be
    // ignored.
    clock->advance(0.6);
    picker->presentationLayer();
    settle();
    EXPECT_EQ(controller->gotoPreviousPage(), 1);
    // Going back mirrors the direction: the incoming grid starts one width to the left, at x =
    // −300.
    EXPECT_NEAR(presentedFrame(picker.get(), controller->transitionGridLayer(), 0).origin.x,
                home.origin.x - home.size.width, 1e-3);
}

TEST_F(PickerLayers, SelectingOnAnotherPageSlidesThereFirst) {
    show(12);
    // The index counts over all pages. With nine cells per page, 10 is page 1, cell 1.
    controller->setSelectedCompositionIndex(10);
    EXPECT_TRUE(controller->isScrolling());
    // While the slide runs the page number is already the new one, but the selection is still the
    // old 0 and the target waits in pendingSelection(). Code that reads page and selection
    // together must expect this mix.
    EXPECT_EQ(controller->currentPage(), 1);
    EXPECT_EQ(infos->selectedCompositionIndex(), 0);
    EXPECT_EQ(controller->pendingSelection(), 10);
    clock->advance(0.6);
    picker->presentationLayer();
    settle();
    EXPECT_EQ(infos->selectedCompositionIndex(), 10);
    EXPECT_EQ(controller->pendingSelection(), -1);
    EXPECT_EQ(bands(), (std::vector<bool>{false, true, false}));

    // Off screen the index is only stored.
    controller->setOrderedState(2);
    events.log.clear();
    controller->setSelectedCompositionIndex(2);
    EXPECT_FALSE(controller->isScrolling());
    // Index 2 belongs to page 0, yet the page stays 1: off screen, storing a selection doesn't
    // bring its page along.
    EXPECT_EQ(controller->currentPage(), 1);
    EXPECT_EQ(events.log, (std::vector<std::string>{"will c02", "did"}));
}

TEST_F(PickerLayers, WithoutLayoutAnimationsChangesCompleteAtOnce) {
    show(12);
    controller->setAllowsLayoutAnimations(false);
    EXPECT_EQ(controller->gotoNextPage(), 1);
    EXPECT_FALSE(controller->isScrolling());
    // No clock step or settle() comes before this check, so the page must be swapped inside
    // gotoNextPage().
    EXPECT_EQ(pageNames(), (std::vector<std::string>{"c09", "c10", "c11"}));
    EXPECT_TRUE(grid()->animationKeys().empty());

    controller->setZoomsOnSelection(true);
    controller->relayoutPicker();
    // The click hits row 0, column 1 of the second page, hence index 9 + 1 = 10. The layout goes
    // straight to state 3 and passes over the zooming state 2.
    EXPECT_TRUE(controller->mouseDown(DyPoint{150, 250}));
    EXPECT_EQ(controller->pickerLayoutState(), 3);
    EXPECT_EQ(infos->selectedCompositionIndex(), 10);
}

TEST_F(PickerLayers, ZoomingCollapsesOntoTheSelectionAndExpandsBack) {
    show(9);
    // The mode change is followed by an explicit relayout, and both are settled, so the click
    // below starts from the resting layout of zoom mode.
    controller->setZoomsOnSelection(true);
    controller->relayoutPicker();
    settle();
    events.log.clear();
    // Cell 4 zooms into the zoom rectangle over one second; clicks meanwhile do nothing.
    EXPECT_TRUE(controller->mouseDown(DyPoint{150, 150}));
    // The layout states in order are 1 for the expanded grid, 2 for zooming in, 3 for zoomed and 0
    // for expanding back, which ends in 1 again.
    EXPECT_EQ(controller->pickerLayoutState(), 2);
    // "did" is missing on purpose here: it comes with the stored selection when the zoom has
    // ended, while "will" is sent at the click.
    EXPECT_EQ(events.log, (std::vector<std::string>{"will c04"}));
    EXPECT_TRUE(controller->mouseDown(DyPoint{50, 50}));
    // The click at (50, 50) lies over cell 6 and returns true, but the pending selection stays 4.
    EXPECT_EQ(controller->pendingSelection(), 4);
    VXCompositionPickerGridCellLayer* zoomed = controller->cellAtIndex(4);
    // Taken at offset 0, before the clock moves, this is the cell's resting place in the grid. It
    // has to be sampled from the presentation, because the model frame already holds the zoom
    // rectangle.
    const DyRect place = presentedFrame(picker.get(), zoomed, 0);
    EXPECT_TRUE(zoomed->selected());
    EXPECT_TRUE(near(zoomed->frame(), controller->selectionZoomRect()));
    // Model values are final from the start, so the other cells already read as transparent
    // although their fade has yet to run.
    EXPECT_EQ(controller->cellAtIndex(0)->opacity(), 0);
    EXPECT_EQ(zoomed->opacity(), 1);
    // Half way the zoomed cell is between its place and the zoom rectangle.
    const DyRect half = presentedFrame(picker.get(), zoomed, 0.5);
    EXPECT_GT(half.size.width, 92);
    EXPECT_LT(half.size.width, 300);

    // 1.1 seconds take the clock past the one-second zoom, and the sample then finds it finished.
    clock->advance(1.1);
    picker->presentationLayer();
    settle();
    EXPECT_EQ(controller->pickerLayoutState(), 3);
    EXPECT_EQ(infos->selectedCompositionIndex(), 4);
    EXPECT_EQ(events.log.back(), "did");

    // A click on the zoomed preview deselects it and the grid expands back.
    events.log.clear();
    EXPECT_TRUE(controller->mouseDown(DyPoint{150, 150}));
    EXPECT_EQ(controller->pickerLayoutState(), 0);
    // Deselecting announces a null composition at the click. The stored index turns to −1 only by
    // the end of the expansion.
    EXPECT_EQ(events.log, (std::vector<std::string>{"will null"}));
    clock->advance(1.1);
    picker->presentationLayer();
    settle();
    EXPECT_EQ(controller->pickerLayoutState(), 1);
    EXPECT_EQ(infos->selectedCompositionIndex(), -1);
    EXPECT_FALSE(zoomed->selected());
    EXPECT_TRUE(near(zoomed->frame(), place));
    // At rest in zoom mode the cell is 102 wide, not the 100 of focus-ring mode, so the slot sizes
    // of the other tests don't apply here.
    EXPECT_EQ(place.size.width, 102);
    EXPECT_EQ(controller->cellAtIndex(0)->opacity(), 1);
}

TEST_F(PickerLayers, PreviewsPullAnnouncedDefaultsAndTheirOwnValues) {
    // Has to be written before show(), which runs the query. "backdrop" sorts before "c00", so it
    // becomes cell 0 and moves the generated ones to 1 and 2.
    library.write("backdrop", {0, 0, 0}, VXCompositionProtocolGraphicAnimation, KsDictionary{{"isBackdrop", true}});
    show(2);
    // c00, c01 and the backdrop, by name.
    ASSERT_EQ(controller->cellsCount(), 3u);
    VXCompositionCellLayer* backdrop = controller->cellAtIndex(0)->compositionLayer();
    VXCompositionCellLayer* first = controller->cellAtIndex(1)->compositionLayer();
    VXCompositionCellLayer* second = controller->cellAtIndex(2)->compositionLayer();
    ASSERT_EQ(Events::nameOf(backdrop->composition()), "backdrop");
    // Gives −1 when the input holds no boxed value, which can't be mistaken for a colour component
    // between 0 and 1.
    auto red = [](VXCompositionCellLayer* l) {
        const KsValue value = l->valueForInputKey("inputColor");
        const KsBoxed* b = value.getIfBoxed();
        return b ? b->v[0] : -1.0;
    };
    EXPECT_EQ(red(first), 1);  // c00 is red, c01 green
    EXPECT_EQ(red(second), 0);

    // A default reaches every preview at its next frame, not before.
    controller->setDefaultValue(VXColorPort::colorValue(0.5, 0.5, 0.5, 1), "inputColor");
    // The controller records the key at once, while the previews keep their old values until they
    // pull. The direct calls to updatePatchWithDefaultValues() below take the place of a frame.
    EXPECT_EQ(controller->lastUpdatedDefaultKey(), "inputColor");
    EXPECT_EQ(red(first), 1);
    for (VXCompositionCellLayer* l : {backdrop, first, second}) l->updatePatchWithDefaultValues();
    EXPECT_EQ(red(first), 0.5);
    EXPECT_EQ(red(second), 0.5);
    // A value for one preview reaches that one only; null gives it its own value back.
    EXPECT_TRUE(
        controller->setValueForInputKey(VXColorPort::colorValue(0.25, 0, 0, 1), "inputColor", second->composition()));
    for (VXCompositionCellLayer* l : {first, second}) l->updatePatchWithDefaultValues();
    EXPECT_EQ(red(first), 0.5);
    // The preview's own value wins over the default of 0.5 that is still set.
    EXPECT_EQ(red(second), 0.25);
    EXPECT_TRUE(controller->setValueForInputKey(KsValue::null(), "inputColor", second->composition()));
    second->updatePatchWithDefaultValues();
    // Removing the own value leads back to the composition's 0, not to the default of 0.5.
    EXPECT_EQ(red(second), 0);
    // The null default gives every preview its composition's own value.
    controller->setDefaultValue(KsValue::null(), "inputColor");
    first->updatePatchWithDefaultValues();
    EXPECT_EQ(red(first), 1);
    // Without a composition there is no preview to address, and the call reports that with false.
    EXPECT_FALSE(controller->setValueForInputKey(KsValue(1.0), "inputColor", nullptr));
}

TEST_F(PickerLayers, BackdropsTakeNoDefaultImageButTheirOwnValues) {
    // The backdrop's colour is published under the image input's key.
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXClear> clear = GFNode::make<VXClear>();
    ASSERT_TRUE(root->addSubpatch(clear.get()));
    clear->inputColor->setRGBA(0, 1, 0, 1);
    // Publishing a colour input under the image key lets the test read the result as plain
    // numbers, with no image involved. The patch must already be a subpatch of root for its port
    // to be published there.
    ASSERT_TRUE(root->createProxyPortWithOriginalPort(clear->inputColor, std::string(VXCompositionInputImageKey)));
    std::optional<KsDictionary> dict = VXPatchToComposition(root.get());
    ASSERT_TRUE(dict);
    dict->set("name", "b");
    dict->set("isBackdrop", true);
    // The protocol has to match the one show() asks for, or the picker would have no cell for this
    // file.
    dict->set("protocols", KsArray{VXCompositionProtocolGraphicAnimation});
    ASSERT_TRUE(VXCompositionToFile(&*dict, library.dir.str() + "/user/Compositions/b.vxc"));
    show(0);
    ASSERT_EQ(controller->cellsCount(), 1u);
    VXCompositionCellLayer* preview = controller->cellAtIndex(0)->compositionLayer();
    auto green = [&] {
        const KsValue value = preview->valueForInputKey(VXCompositionInputImageKey);
        const KsBoxed* b = value.getIfBoxed();
        return b ? b->v[1] : -1.0;
    };
    controller->setDefaultValue(VXColorPort::colorValue(0, 0.5, 0, 1), VXCompositionInputImageKey);
    preview->updatePatchWithDefaultValues();
    // The default of 0.5 is held back, so the composition's own green of 1 remains. The value of
    // 0.25 set for this composition below does get through.
    EXPECT_EQ(green(), 1);
    controller->setValueForInputKey(VXColorPort::colorValue(0, 0.25, 0, 1), VXCompositionInputImageKey,
                                    preview->composition());
    preview->updatePatchWithDefaultValues();
    EXPECT_EQ(green(), 0.25);
}

TEST_F(PickerLayers, PlaybackFollowsTheSettingsAndPausesExceptTheSelection) {
    show(4);
    auto paused = [&] {
        std::vector<bool> out;
        for (VXCompositionPickerGridCellLayer* c : controller->cells())
            out.push_back(c->compositionLayer()->isPaused());
        return out;
    };
    EXPECT_EQ(paused(), std::vector<bool>(4, true));
    // With the maximum set to 0 the previews report an expected rate of 60.
    controller->setMaxAnimationFrameRate(0);
    controller->startAnimation();
    EXPECT_EQ(paused(), std::vector<bool>(4, false));
    EXPECT_EQ(controller->cellAtIndex(1)->compositionLayer()->expectedFrameRate(), 60);
    // The argument true spares the selected cell, here cell 0, which goes on playing.
    controller->pauseAnimation(true);
    EXPECT_EQ(paused(), (std::vector<bool>{false, true, true, true}));
    controller->resumeAnimation(false);
    EXPECT_EQ(paused(), std::vector<bool>(4, false));
    // Off screen everything pauses; back on screen it plays again.
    controller->setOrderedState(2);
    // Going off screen pauses the previews without ending the animation, so they resume on return
    // with no new startAnimation().
    EXPECT_EQ(paused(), std::vector<bool>(4, true));
    controller->setOrderedState(1);
    EXPECT_EQ(paused(), std::vector<bool>(4, false));
    controller->stopAnimation();
    EXPECT_EQ(paused(), std::vector<bool>(4, true));
    // Closing tears the grid down.
    controller->setOrderedState(0);
    // Closing drops the grid and its cells, so cell pointers taken before it must not be used
    // afterwards.
    EXPECT_EQ(grid(), nullptr);
    EXPECT_TRUE(picker->sublayers().empty());
}

// A timed consumer whose every frame takes `seconds` of the test clock.
class PickerSlowFrame : public VXRenderingPatch {
    VX_PATCH_CLASS(PickerSlowFrame, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.timeMode(kVXTimeModeTimebase);
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        // Moves the test clock instead of waiting, which makes the frame's duration exact and
        // costs no real time.
        KsClock::advanceTestClock(seconds);
        return true;
    }
    // Static because the patches are created inside the previews, out of the test's reach. The
    // value applies to all instances at once and must be set back to 0 for fast frames.
    static inline double seconds = 0;
};
VX_REGISTER_PATCH_CLASS(PickerSlowFrame)

namespace {

// Previews drawn through their OpenGL layer's requests into an 8 × 8 drawable of their context.
class PickerPreviews : public PickerLayers {
protected:
    // GL is checked before the base fixture sets anything up. TearDown copes with a controller
    // that was never made.
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        PickerLayers::SetUp();
    }
    // Owns the pixel format and context but not the layer, which lives only as long as its cell.
    struct Attached {
        VXCompositionCellLayer* layer;
        Ref<ZGLPixelFormat> pix;
        Ref<ZGLContext> ctx;
    };
    static Attached attach(VXCompositionCellLayer* layer) {
        Attached a{layer, layer->copyZGLPixelFormatForDisplayMask(kZGLMainDisplayMask), nullptr};
        // EXPECT is used because the ASSERT macros return without a value and can't be used in a
        // function that returns one.
        EXPECT_TRUE(a.pix);
        a.ctx = layer->copyZGLContextForPixelFormat(a.pix.get());
        EXPECT_TRUE(a.ctx);
        return a;
    }
    // Undoes attach() in reverse order, the context before the pixel format it was made from.
    static void detach(Attached& a) {
        a.layer->releaseZGLContext(nullptr);
        a.layer->releaseZGLPixelFormat(nullptr);
    }
    // One refresh at layer time `t`; the red channel of the left and right columns' middle pixel.
    static std::pair<int, int> draw(Attached& a, double t) {
        ZGLLockContext(a.ctx.get());
        EXPECT_EQ(ZGLSetOffScreenDrawable(a.ctx.get(), 8, 8), kZGLNoError);
        glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(a.ctx.get()));
        glViewport(0, 0, 8, 8);
        LyTimeStamp ts{t, 1.0 / 60};
        // The layer may decline a refresh, and then nothing is drawn. The pixels read below don't
        // show a new frame in that case.
        if (a.layer->canDrawInZGLContext(a.ctx.get(), a.pix.get(), t, &ts))
            a.layer->drawInZGLContext(a.ctx.get(), a.pix.get(), t, &ts);
        // Bound again because drawing may leave another framebuffer current, and glReadPixels
        // reads from the bound one.
        glBindFramebuffer(GL_FRAMEBUFFER, ZGLDrawableFramebuffer(a.ctx.get()));
        uint8_t left[4] = {}, right[4] = {};
        // Columns 1 and 6 mirror each other in a width of 8 (7 − 1 = 6), so a horizontal flip
        // swaps the two results exactly.
        glReadPixels(1, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, left);
        glReadPixels(6, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, right);
        ZGLUnlockContext(a.ctx.get());
        return {left[0], right[0]};
    }
};

}  // namespace

TEST_F(PickerPreviews, MirroredPreviewsDrawLeftToRight) {
    library.write("probe", {0, 0, 0}, VXCompositionProtocolGraphicAnimation, {}, true);
    show(0);
    ASSERT_EQ(controller->cellsCount(), 1u);
    Attached a = attach(controller->cellAtIndex(0)->compositionLayer());
    // The probe is red on the left only. A symmetric picture would look the same mirrored and
    // prove nothing.
    EXPECT_EQ(draw(a, 0), (std::pair<int, int>{255, 0}));
    controller->setFlipCellsHorizontally(true);
    a.layer->setNeedsDisplay();
    EXPECT_EQ(draw(a, 0), (std::pair<int, int>{0, 255}));
    // The projection is restored after the frame: the flag alone decides.
    controller->setFlipCellsHorizontally(false);
    EXPECT_EQ(draw(a, 0), (std::pair<int, int>{255, 0}));
    detach(a);
}

TEST_F(PickerPreviews, ASlowFrameThrottlesItsPreviewByTheOverrunAndThePageSize) {
    // Registration is per process, so the flag keeps a repeated run of this test from registering
    // the class twice.
    static std::once_flag once;
    std::call_once(once,
                   [] { VXPatchRegistry::patchManager()->registerNodeWithClass(PickerSlowFrame::staticClass()); });
    // Nine files fill the page exactly, and the page size is part of the throttled rate checked
    // below.
    for (int i = 0; i < 9; ++i) {
        Ref<VXPatch> root = GFNode::make<VXPatch>();
        ASSERT_TRUE(root->addSubpatch(GFNode::make<PickerSlowFrame>().get()));
        std::optional<KsDictionary> dict = VXPatchToComposition(root.get());
        ASSERT_TRUE(dict);
        dict->set("name", "t" + std::to_string(i));
        dict->set("protocols", KsArray{VXCompositionProtocolGraphicAnimation});
        ASSERT_TRUE(
            VXCompositionToFile(&*dict, library.dir.str() + "/user/Compositions/t" + std::to_string(i) + ".vxc"));
    }
    show(0);
    ASSERT_EQ(controller->cellsCount(), 9u);
    controller->startAnimation();
    VXCompositionCellLayer* preview = controller->cellAtIndex(0)->compositionLayer();
    ASSERT_TRUE(preview->isAsynchronous());
    EXPECT_EQ(preview->maximumFrameRate(), 30);
    Attached a = attach(preview);
    // The frame takes twice its budget.
    PickerSlowFrame::seconds = 2.0 / 30;
    draw(a, 1);
    PickerSlowFrame::seconds = 0;
    // The budget at 30 frames a second is 1/30 s and the frame took 2/30 s, a ratio of 2. Times
    // nine cells that is 18, so the rate drops to 30 / 18, about 1.67.
    EXPECT_NEAR(preview->maximumFrameRate(), 30.0 / 18, 1e-6);
    EXPECT_EQ(controller->cellAtIndex(1)->compositionLayer()->maximumFrameRate(), 30);
    // Layer time 2 is one second after the slow frame, longer than the 0.6 s between frames at the
    // throttled rate. This frame takes no clock time, and one such frame restores the full 30.
    draw(a, 2);
    EXPECT_EQ(preview->maximumFrameRate(), 30);
    detach(a);
}

TEST_F(PickerLayers, TransitionPreviewsRunForwardAndBackAndRestInTheMiddle) {
    library.write("wipe", {0, 0, 0}, VXCompositionProtocolGraphicTransition);
    library.write("plain", {0, 0, 0});
    show(0);
    Ref<VXComposition> wipe = VXComposition::compositionWithFile(library.dir.str() + "/user/Compositions/wipe.vxc");
    Ref<VXComposition> plain = VXComposition::compositionWithFile(library.dir.str() + "/user/Compositions/plain.vxc");
    ASSERT_TRUE(wipe && plain);
    // These cell layers are made directly from files and belong to no grid, so the test alone
    // decides which times they are asked for.
    Ref<VXCompositionCellLayer> transition = VXCompositionCellLayer::make(wipe.get(), controller.get());
    Ref<VXCompositionCellLayer> animation = VXCompositionCellLayer::make(plain.get(), controller.get());
    ASSERT_TRUE(transition && animation);
    // Paused, a transition rests in its middle; an animation freezes at its local time.
    EXPECT_EQ(transition->timeForTime(0), 0.5);
    // The first time asked for while paused becomes the frozen one: 5 stays 5 when 9 is asked for
    // next.
    EXPECT_EQ(animation->timeForTime(5), 5);
    EXPECT_EQ(animation->timeForTime(9), 5);
    transition->resumeAnimation();
    animation->resumeAnimation();
    std::vector<double> shown, plainShown;
    // The transition goes from 0 to 1 in two seconds and back in two, so t = 3 gives 0.5 again. It
    // starts at 0, not at its resting 0.5. The animation is first asked at 15, and that call maps
    // to the frozen 5; 16 then gives 6.
    for (double t : {0.0, 1.0, 2.0, 3.0, 4.0}) {
        shown.push_back(transition->timeForTime(t));
        plainShown.push_back(animation->timeForTime(t + 15));
    }
    EXPECT_EQ(shown, (std::vector<double>{0, 0.5, 1, 0.5, 0}));
    // Resumed ten seconds after it froze at 5 s, the animation goes on from 5 s.
    EXPECT_EQ(plainShown, (std::vector<double>{5, 6, 7, 8, 9}));
}
