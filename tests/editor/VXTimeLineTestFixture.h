#pragma once
// A timeline editor (scroll view and curve canvas) filling a 600 × 400 key window of a headless
// application, showing a new timeline patch (one curve from (0, 0) to (1, 1)), with the
// fixed-advance text measurer installed. Events are posted in the canvas's coordinates.

#include <gtest/gtest.h>

#include "editor/VXKeyFrameEditor.h"
#include "editor/VXTimeLineEditorView.h"
#include "editor/model/VXTimeLine.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsWindow.h"

class VXTimeLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = TxSetTextMeasurer(&fake);
        KsApplication::setShared(makeRef<KsApplication>("headless"));
        app = KsApplication::shared();
        window = KsWindow::make(DyRect{{100, 100}, {600, 400}}, KsTitledWindowMask);
        window->makeKeyAndOrderFront();
        editor = makeRef<VXTimeLineEditorView>(DyRect{{0, 0}, {600, 400}});
        window->contentView()->addSubview(editor.get());
        view = editor->timeLineView();
        patch = GFNode::make<VXTimeLine>();
        editor->setPatch(patch.get());
        window->makeFirstResponder(view);
    }
    void TearDown() override {
        editor->setPatch(nullptr);
        window->close();
        KsApplication::setShared(nullptr);
        TxSetTextMeasurer(previous);
    }
    // Pixels per unit on both axes, with the content point `center` in the middle.
    void zoom(double fx, double fy, DyPoint center) { view->_setZoomFactor(fx, fy, center); }
    DyPoint pixel(double t, double v) const { return DyPoint{t * view->zoomFactorX(), v * view->zoomFactorY()}; }
    Ref<KsEvent> mouse(int32_t type, DyPoint canvasPoint, uint64_t flags = 0, int64_t clicks = 1) {
        Ref<KsEvent> e = KsEvent::makeMouse(type, view->convertPointToView(canvasPoint, nullptr), flags, clicks);
        e->setWindow(window.get());
        return e;
    }
    // A press at `from`, drags through `path`, a release at the last point (or at `from`).
    void gesture(DyPoint from, std::initializer_list<DyPoint> path, uint64_t flags = 0, int64_t clicks = 1,
                 uint64_t releaseFlags = ~uint64_t(0)) {
        DyPoint last = from;
        for (DyPoint p : path) {
            app->postEvent(mouse(KsLeftMouseDragged, p, flags).get());
            last = p;
        }
        app->postEvent(mouse(KsLeftMouseUp, last, releaseFlags == ~uint64_t(0) ? flags : releaseFlags).get());
        view->mouseDown(mouse(KsLeftMouseDown, from, flags, clicks).get());
    }
    Ref<KsEvent> key(int32_t type, uint16_t code, std::u16string chars, uint64_t flags = 0) {
        Ref<KsEvent> e = KsEvent::makeKey(type, std::move(chars));
        e->setKeyCode(code);
        e->setModifierFlags(flags);
        e->setWindow(window.get());
        return e;
    }
    VXKeyFramePoint at(int32_t type, int64_t k, int64_t l = 0) const {
        return patch->locationOfControlType(type, k, l);
    }

    TxFixedAdvanceTextMeasurer fake{0.5, 1.25};
    const TxTextMeasurer* previous = nullptr;
    KsApplication* app = nullptr;
    Ref<KsWindow> window;
    Ref<VXTimeLineEditorView> editor;
    VXTimeLineView* view = nullptr;
    Ref<VXTimeLine> patch;
};
