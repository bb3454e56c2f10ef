#pragma once
// A graph view in a scroll view filling a 600 × 600 key window of a headless application, showing
// an empty graph with an undo manager, with the fixed-advance text measurer installed and the
// selection notices counted.

#include <gtest/gtest.h>

#include "editor/GFGraphView.h"
#include "graph/GFGraph.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsWindow.h"

class GFCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = TxSetTextMeasurer(&fake);
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        app = KsApplication::shared();
        window = KsWindow::make(DyRect{{100, 100}, {600, 600}}, KsTitledWindowMask);
        window->makeKeyAndOrderFront();
        scroll = KsScrollView::make(DyRect{{0, 0}, {600, 600}});
        window->contentView()->addSubview(scroll.get());
        view = GFGraphView::make(DyRect{{0, 0}, {600, 600}});
        scroll->setDocumentView(view.get());
        graph = GFNode::make<GFGraph>();
        undo = makeRef<KsUndoManager>();
        view->_setUndoManager(undo.get());
        view->setGraph(graph.get());
        token = KsNotificationCenter::defaultCenter().addObserverForName(
            GFGraphViewSelectionDidChangeNotification, view.get(), [this](const KsNotification&) { ++selectionPosts; });
    }
    void TearDown() override {
        KsNotificationCenter::defaultCenter().removeObserver(token.get());
        view->setTooltipDelay(0);
        view->_setGraphEditor(nullptr);
        view->setGraph(nullptr);
        window->close();
        KsApplication::setShared(nullptr);
        TxSetTextMeasurer(previous);
    }
    // A node of class T at a position, selected or not, added to `into` (the view's graph by default).
    template <class T>
    T* addNodeOf(DyPoint at, bool select = false, GFGraph* into = nullptr) {
        Ref<T> node = GFNode::make<T>();
        node->userInfo().set("position", GFValueWithPoint(at));
        if (select) view->__select(node.get(), nullptr);
        EXPECT_TRUE((into ? into : graph.get())->addNode(node.get()));
        return node.get();
    }
    static bool isSelected(GFNode* node) { return node->userInfo().contains(".selected"); }
    static DyPoint positionOf(GFNode* node) { return *GFPointFromValue(node->userInfo().find("position")); }

    TxFixedAdvanceTextMeasurer fake{0.5, 1.2};
    const TxTextMeasurer* previous = nullptr;
    KsApplication* app = nullptr;
    Ref<KsWindow> window;
    Ref<KsScrollView> scroll;
    Ref<GFGraphView> view;
    Ref<GFGraph> graph;
    Ref<KsUndoManager> undo;
    Ref<KsObject> token;
    int selectionPosts = 0;
};
