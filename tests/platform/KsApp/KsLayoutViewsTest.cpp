/*
 * Tests boxes, tab views, split views and combo boxes inside a real window of a headless
 * application. The fixture supplies the window, a fixed text measurer, mouse events given in a
 * view's coordinates, and a way to draw the window and read single pixels. Tests lay out a
 * control, send it events, and compare frames, selections and delegate calls. A pixel can be read
 * only after a render, and a later change to the views shows up only after another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsBox.h"
#include "platform/KsApp/KsComboBox.h"
#include "platform/KsApp/KsMenu.h"
#include "platform/KsApp/KsSplitView.h"
#include "platform/KsApp/KsTabView.h"
#include "platform/KsApp/KsWindow.h"

namespace ks_layout_views_test {

class Layout : public ::testing::Test {
protected:
    void SetUp() override {
        previous = TxSetTextMeasurer(&measurer);
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        window = KsWindow::make(DyRect{{0, 0}, {400, 300}}, KsTitledWindowMask);
        window->orderFront();
        window->makeKeyWindow();
    }
    // Goes back through the setup in reverse: the window closes while its application still
    // exists, and the earlier measurer is restored before the fixture, which owns the current one,
    // is destroyed.
    void TearDown() override {
        window->close();
        window = nullptr;
        KsApplication::setShared(nullptr);
        TxSetTextMeasurer(previous);
    }
    // The point is in the view's own coordinates, and converting to a null view gives the window
    // coordinates that the event carries.
    Ref<KsEvent> mouse(int32_t type, KsView* view, DyPoint p, int64_t count = 1) {
        Ref<KsEvent> e = KsEvent::makeMouse(type, view->convertPointToView(p, nullptr), 0, count);
        e->setWindow(window.get());
        return e;
    }
    // The window's pixels after drawing, read top down.
    void render() {
        window->display();
        Ref<DyImage> image = window->backingImage();
        ASSERT_TRUE(image);
        width = image->width();
        // Copying into a bitmap of known layout, four bytes a pixel with red first and no row
        // padding, lets red() find a pixel by arithmetic whatever the backing image's format.
        bitmap = DyBitmapContextCreate(nullptr, image->width(), image->height(), 8, image->width() * 4,
                                       DyColorSpaceCreateDeviceRGB().get(), kDyImageAlphaPremultipliedLast);
        DyContextDrawImage(bitmap.get(), DyRectMake(0, 0, double(image->width()), double(image->height())),
                           image.get());
    }
    // The red channel of the pixel holding a point of a view (best at a pixel's centre).
    int red(KsView* view, DyPoint p) const {
        const DyPoint w = view->convertPointToView(p, nullptr);
        // Window y runs up while bitmap rows run down, so y is flipped against the window height
        // of 300: a point at y 299.5 gives 0.5 and so row 0. One point is taken as one pixel.
        const size_t x = static_cast<size_t>(w.x), y = static_cast<size_t>(300 - w.y);
        return static_cast<const uint8_t*>(DyBitmapContextGetData(bitmap.get()))[(y * width + x) * 4];
    }
    TxFixedAdvanceTextMeasurer measurer{0.5, 1.25};
    const TxTextMeasurer* previous = nullptr;
    Ref<KsWindow> window;
    Ref<DyContext> bitmap;
    size_t width = 0;
};

TEST_F(Layout, ABoxFramesItsContentBelowItsTitle) {
    Ref<KsBox> box = KsBox::make(DyRect{{20, 20}, {200, 100}});
    window->contentView()->addSubview(box.get());
    Ref<KsView> content = KsView::make(DyRect{});
    box->setContentView(content.get());
    // The content was given an empty frame and is resized to sit 5 points inside the box: 200 - 10
    // by 100 - 10.
    EXPECT_EQ(content->frame(), (DyRect{{5, 5}, {190, 90}}));
    box->setTitle("Options");
    const DyRect inner = content->frame();
    EXPECT_GT(inner.origin.y, 5);
    // The title takes its room from the top alone, so the bottom edge stays at 95.
    EXPECT_EQ(inner.origin.y + inner.size.height, 95);
    box->setFrameSize(DySize{300, 100});
    EXPECT_EQ(content->frame().size.width, 290);

    render();
    const DyRect border = box->borderRect();
    // The frame line runs down the left side and along the bottom; the title breaks the top line.
    EXPECT_LT(red(box.get(), {0.5, border.origin.y + 30.5}), 200);
    EXPECT_LT(red(box.get(), {150.5, DyRectGetMaxY(border) - 0.5}), 200);
    EXPECT_LT(red(box.get(), {280.5, border.origin.y + 0.5}), 200);
    EXPECT_GT(red(box.get(), {150.5, 50.5}), 200);  // inside stays the window's
}

class Tabs : public KsTabViewDelegate {
public:
    std::vector<int64_t> selected;
    void didSelectTabViewItem(KsTabView*, int64_t index) override { selected.push_back(index); }
};

TEST_F(Layout, TabsSwapTheContentAndTellTheDelegate) {
    Ref<KsTabView> tabs = KsTabView::make(DyRect{{0, 0}, {400, 300}});
    window->contentView()->addSubview(tabs.get());
    Tabs delegate;
    tabs->setDelegate(&delegate);
    Ref<KsView> first = KsView::make(DyRect{}), second = KsView::make(DyRect{});
    tabs->addTabViewItem({"general", "General", first});
    tabs->addTabViewItem({"advanced", "Advanced", second});
    EXPECT_EQ(tabs->indexOfSelectedTabViewItem(), 0);
    EXPECT_EQ(first->superview(), tabs.get());
    EXPECT_EQ(first->frame(), DyRectInset(tabs->contentRect(), 1, 1));

    struct Step {
        const char* how;
        int64_t selected;
    };
    const DyRect tab1 = tabs->tabRectAtIndex(1);
    window->sendEvent(mouse(KsLeftMouseDown, tabs.get(), {tab1.origin.x + 5, tab1.origin.y + 10}).get());
    EXPECT_EQ(tabs->indexOfSelectedTabViewItem(), 1);
    // The content of an unselected tab leaves the view tree altogether and isn't merely hidden.
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(second->superview(), tabs.get());
    tabs->selectTabViewItemWithIdentifier("advanced");  // no change, no word to the delegate
    tabs->selectTabViewItemWithIdentifier("missing");
    tabs->selectTabViewItemAtIndex(5);
    // One entry shows that the automatic selection of the first tab wasn't reported either, nor
    // were the unknown identifier and the index out of range.
    EXPECT_EQ(delegate.selected, (std::vector<int64_t>{1}));

    // The selected tab is white, the other grey.
    render();
    const DyRect tab0 = tabs->tabRectAtIndex(0);
    EXPECT_EQ(red(tabs.get(), {tab1.origin.x + 3, tab1.origin.y + 12}), 255);
    EXPECT_LT(red(tabs.get(), {tab0.origin.x + 3, tab0.origin.y + 12}), 240);

    tabs->removeTabViewItemAtIndex(1);
    EXPECT_EQ(tabs->indexOfSelectedTabViewItem(), 0);
    EXPECT_EQ(first->superview(), tabs.get());
    tabs->removeTabViewItemAtIndex(0);
    EXPECT_EQ(tabs->indexOfSelectedTabViewItem(), -1);
}

class Bounds : public KsSplitViewDelegate {
public:
    double constrainMinCoordinate(KsSplitView*, double proposed, int64_t) override { return std::max(proposed, 50.0); }
    double constrainMaxCoordinate(KsSplitView*, double proposed, int64_t) override { return std::min(proposed, 300.0); }
    bool shouldCollapseSubviewForDoubleClickOnDivider(KsSplitView*, KsView*, int64_t) override { return collapses; }
    bool collapses = false;
};

TEST_F(Layout, DividersMoveWithinTheDelegatesBoundsAndCollapseOnDoubleClicks) {
    Ref<KsSplitView> split = KsSplitView::make(DyRect{{0, 0}, {400, 300}});
    window->contentView()->addSubview(split.get());
    Bounds delegate;
    split->setDelegate(&delegate);
    Ref<KsView> left = KsView::make(DyRect{{0, 0}, {100, 10}}), right = KsView::make(DyRect{{0, 0}, {300, 10}});
    split->addSubview(left.get());
    split->addSubview(right.get());
    split->adjustSubviews();
    // 391 points shared 1 : 3.
    EXPECT_EQ(left->frame(), (DyRect{{0, 0}, {97, 300}}));
    EXPECT_EQ(right->frame(), (DyRect{{106, 0}, {294, 300}}));

    // Dragging the divider: its grab offset holds, the delegate's bounds stop it.
    struct Case {
        double to, position;
    };
    for (const Case& c : {Case{200, 198}, Case{10, 50}, Case{390, 300}}) {
        // The divider is grabbed 2 points inside its edge, so a drag to 200 leaves it at 198.
        // Dragging to 10 or 390 would give 8 or 388, which the delegate turns into 50 and 300.
        const double at = split->positionOfDivider(0) + 2;
        // The drag and the release are queued before the press is sent, because the press is
        // handled by a loop that takes the following events from the queue until the button comes
        // up.
        KsApplication::shared()->postEvent(mouse(KsLeftMouseDragged, split.get(), {c.to, 150}).get());
        KsApplication::shared()->postEvent(mouse(KsLeftMouseUp, split.get(), {c.to, 150}).get());
        window->sendEvent(mouse(KsLeftMouseDown, split.get(), {at, 150}).get());
        EXPECT_EQ(split->positionOfDivider(0), c.position) << c.to;
        EXPECT_EQ(right->frame().origin.x + right->frame().size.width, 400);
    }
    split->setPositionOfDivider(150, 0);
    render();
    EXPECT_LT(red(split.get(), {154.5, 20}), 240);     // the divider's face
    EXPECT_LT(red(split.get(), {154.5, 150.5}), 140);  // its dimple, half way down
    // A double click collapses the right side only when the delegate says so; another brings it
    // back at its size.
    window->sendEvent(mouse(KsLeftMouseDown, split.get(), {154, 150}, 2).get());
    EXPECT_FALSE(split->isSubviewCollapsed(right.get()));
    delegate.collapses = true;
    window->sendEvent(mouse(KsLeftMouseDown, split.get(), {154, 150}, 2).get());
    EXPECT_TRUE(split->isSubviewCollapsed(right.get()));
    EXPECT_TRUE(right->isHidden());
    // The divider keeps its 9 points at the right edge, from 391 to 400, which is why the next
    // double click at 395 still hits it.
    EXPECT_EQ(left->frame().size.width, 391);
    window->sendEvent(mouse(KsLeftMouseDown, split.get(), {395, 150}, 2).get());
    EXPECT_FALSE(split->isSubviewCollapsed(right.get()));
    EXPECT_EQ(split->positionOfDivider(0), 150);
    EXPECT_FALSE(right->isHidden());

    split->setVertical(false);
    EXPECT_EQ(left->frame().size.width, 400);
    // Now the sides are stacked: both are as wide as the split view, and their heights share 300 -
    // 9 = 291.
    EXPECT_EQ(left->frame().size.height + right->frame().size.height, 291);
}

class Fruit : public KsComboBoxDataSource {
public:
    std::vector<std::string> names{"fig", "pear", "plum"};
    int64_t numberOfItemsInComboBox(KsComboBox*) override { return static_cast<int64_t>(names.size()); }
    KsValue objectValueForItemAtIndex(KsComboBox*, int64_t i) override { return KsValue(names[size_t(i)]); }
};

class ActionTarget : public KsResponder {
public:
    int actions = 0;
    // The count rises only for the expected selector, since && stops before the increment
    // otherwise, and the raised count converts to true.
    bool performAction(const std::string& selector, KsObject*) override { return selector == "picked:" && ++actions; }
};

TEST_F(Layout, AComboBoxListsItsSourcesItemsAndTakesTheChosenOne) {
    Ref<KsComboBox> combo = KsComboBox::make(DyRect{{20, 20}, {160, 22}});
    window->contentView()->addSubview(combo.get());
    Fruit source;
    combo->setDataSource(&source);
    combo->setUsesDataSource(true);
    ActionTarget target;
    combo->setTarget(&target);
    combo->setAction("picked:");
    std::vector<std::string> listed;
    // The tracker takes the place of an open menu: it notes the titles offered and returns the
    // third item as the user's choice. It captures a local by reference, so it is reset further
    // down.
    KsMenu::setTracker([&](KsMenu* menu, KsEvent*, KsView*) {
        for (size_t i = 0; i < menu->numberOfItems(); ++i) listed.push_back(menu->itemAtIndex(i)->title());
        return menu->itemAtIndex(2);
    });
    const DyRect button = combo->buttonRect();
    window->sendEvent(mouse(KsLeftMouseDown, combo.get(), {button.origin.x + 9, 11}).get());
    EXPECT_EQ(listed, (std::vector<std::string>{"fig", "pear", "plum"}));
    EXPECT_EQ(combo->indexOfSelectedItem(), 2);
    EXPECT_EQ(combo->stringValue(), "plum");
    EXPECT_EQ(target.actions, 1);
    // A press in the text edits rather than listing.
    listed.clear();
    window->sendEvent(mouse(KsLeftMouseDown, combo.get(), {30, 11}).get());
    EXPECT_TRUE(listed.empty());
    KsMenu::setTracker(nullptr);

    EXPECT_EQ(combo->indexOfItemWithStringValue("pear"), 1);
    // This drops plum, the selected item at index 2, and after reloadData the selection must not
    // point past the end of the list.
    source.names.resize(2);
    combo->reloadData();
    EXPECT_EQ(combo->indexOfSelectedItem(), -1);
    combo->selectItemAtIndex(0);
    EXPECT_EQ(combo->stringValue(), "fig");
    combo->insertText(u"x");
    EXPECT_EQ(combo->indexOfSelectedItem(), -1);
    combo->selectItemAtIndex(1);
    // Editing the text, by typing or deleting, parts it from the list item it came from, so the
    // selection is cleared.
    combo->doCommandBySelector("deleteBackward:");
    EXPECT_EQ(combo->indexOfSelectedItem(), -1);

    render();
    EXPECT_NEAR(red(combo.get(), {button.origin.x + 3.5, 3.5}), 224, 2);  // the button face
    EXPECT_EQ(red(combo.get(), {button.origin.x - 20.5, 3.5}), 255);      // the field's white
}

}  // namespace ks_layout_views_test
