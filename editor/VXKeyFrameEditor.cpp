/*
 * Shows a small borderless modal panel where the time and value of a key frame, or of one of its
 * spline controls, are typed as numbers. The controller builds the fields, and awakeFromNib then
 * makes the window, without which the editor refuses to run. A field's action ends the modal
 * session normally, while Escape or cancel aborts it. After a normal end the typed numbers become
 * an offset from the current position, which is applied to the time line.
 */
#include "editor/VXKeyFrameEditor.h"

#include <cmath>

#include "editor/VXTimeLineView.h"
#include "editor/model/VXTimeLine.h"
#include "platform/Dy/DyPath.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "views/VXNumericalFormatter.h"

KS_DEFINE_CLASS(VXKeyFrameEditorWindow, KsWindow, nullptr)
KS_DEFINE_CLASS(VXKeyFrameEditorView, KsView, nullptr)
KS_DEFINE_CLASS(VXKeyFrameEditor, KsResponder, ksFactory<VXKeyFrameEditor>())

// ---- window ----

VXKeyFrameEditorWindow::VXKeyFrameEditorWindow(DyRect contentRect) : KsWindow(contentRect, KsBorderlessWindowMask) {
    setHasShadow(true);
    setHidesOnDeactivate(true);
    // A window that is not opaque and has a clear background lets the area outside the panel's
    // rounded corners show through.
    setOpaque(false);
    setBackgroundColor(KsRGBA{0, 0, 0, 0});
    setLevel(KsStatusWindowLevel);
    setAlphaValue(1.0);
}

VXKeyFrameEditorWindow::~VXKeyFrameEditorWindow() = default;

void VXKeyFrameEditorWindow::sendEvent(KsEvent* event) {
    // Escape is caught here, ahead of normal dispatch, so it aborts the session even while a text
    // field has the focus. The event is still passed on afterwards.
    if (event && event->type() == KsKeyDown && event->keyCode() == KsKeyCodeEscape)
        KsApplication::shared()->abortModal();
    KsWindow::sendEvent(event);
}

// ---- panel view ----

VXKeyFrameEditorView::~VXKeyFrameEditorView() = default;

void VXKeyFrameEditorView::drawRect(DyRect) {
    DyContext* c = currentContext();
    if (!c) return;
    // The colour is filled in at the first drawing and kept from then on.
    if (!hasBackground_) {
        keyFrameEditorBackgroundColor_ = KsRGBA{2.0 / 3, 2.0 / 3, 2.0 / 3, 1};
        hasBackground_ = true;
    }
    const DyRect f = frame();
    const DyRect local = DyRectMake(0, 0, f.size.width, f.size.height);
    // The corners are not covered by the path, so earlier contents must be cleared to leave them
    // transparent.
    DyContextClearRect(c, local);
    DyContextSaveGState(c);
    DyContextSetAlpha(c, 0.75);
    // The half-unit inset puts the one-unit outline on whole pixels: a 150 by 62 panel gets a path
    // from 0.5 to 149.5 across and 0.5 to 61.5 up.
    const DyRect r = DyRectInset(local, 0.5, 0.5);
    const double radius = 6;
    const double x0 = DyRectGetMinX(r), x1 = DyRectGetMaxX(r), y0 = DyRectGetMinY(r), y1 = DyRectGetMaxY(r);
    Ref<DyPath> path = DyPathCreateMutable();
    DyPathMoveToPoint(path.get(), nullptr, x0 + radius, y0);
    DyPathAddLineToPoint(path.get(), nullptr, x1 - radius, y0);
    // The outline runs counter-clockwise from the bottom edge, and each arc begins where the line
    // before it ends. In a 150 by 62 panel this one is centred at (143.5, 6.5) and turns from
    // (143.5, 0.5) to (149.5, 6.5).
    DyPathAddArc(path.get(), nullptr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0, false);
    DyPathAddLineToPoint(path.get(), nullptr, x1, y1 - radius);
    DyPathAddArc(path.get(), nullptr, x1 - radius, y1 - radius, radius, 0, M_PI / 2, false);
    DyPathAddLineToPoint(path.get(), nullptr, x0 + radius, y1);
    DyPathAddArc(path.get(), nullptr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI, false);
    DyPathAddLineToPoint(path.get(), nullptr, x0, y0 + radius);
    DyPathAddArc(path.get(), nullptr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2, false);
    DyPathCloseSubpath(path.get());
    const KsRGBA& k = keyFrameEditorBackgroundColor_;
    DyContextSetRGBFillColor(c, k.r, k.g, k.b, k.a);
    DyContextBeginPath(c);
    DyContextAddPath(c, path.get());
    DyContextFillPath(c);
    DyContextSetGrayStrokeColor(c, 1.0 / 3, 1);
    DyContextSetLineWidth(c, 1);
    DyContextBeginPath(c);
    DyContextAddPath(c, path.get());
    DyContextStrokePath(c);
    DyContextRestoreGState(c);
}

// ---- controller ----

VXKeyFrameEditor::~VXKeyFrameEditor() {
    if (window_) window_->close();
}

Ref<VXKeyFrameEditor> VXKeyFrameEditor::makeWithDefaultPanel() {
    Ref<VXKeyFrameEditor> editor = makeRef<VXKeyFrameEditor>();
    Ref<VXKeyFrameEditorView> panel = makeRef<VXKeyFrameEditorView>(DyRectMake(0, 0, 150, 62));
    editor->view = panel;
    editor->tField = KsTextField::make(DyRectMake(30, 34, 110, 19));
    editor->vField = KsTextField::make(DyRectMake(30, 9, 110, 19));
    for (KsTextField* f : {editor->tField.get(), editor->vField.get()}) {
        f->setTarget(editor.get());
        f->setAction("done:");
        f->setControlSize(KsSmallControlSize);
        f->setFontSize(KsSystemFontSizeForControlSize(KsSmallControlSize));
        panel->addSubview(f);
    }
    // The two fields point at each other, so Tab cycles between them.
    editor->tField->setNextKeyView(editor->vField.get());
    editor->vField->setNextKeyView(editor->tField.get());
    const char* labels[2] = {"T:", "V:"};
    for (int i = 0; i < 2; ++i) {
        Ref<KsTextField> label = KsTextField::make(DyRectMake(6, i == 0 ? 34 : 9, 22, 19));
        label->setEditable(false);
        label->setSelectable(false);
        label->setBezeled(false);
        label->setDrawsBackground(false);
        label->setStringValue(labels[i]);
        label->setFontSize(KsSystemFontSizeForControlSize(KsSmallControlSize));
        panel->addSubview(label.get());
    }
    // Must come after the fields and the view are set, because it sizes the window from the view
    // and gives the fields their formatters.
    editor->awakeFromNib();
    return editor;
}

void VXKeyFrameEditor::awakeFromNib() {
    const DyRect frame = view ? view->frame() : DyRect{};
    window_ = makeRef<VXKeyFrameEditorWindow>(frame);
    if (view) window_->setContentView(view.get());
    if (tField) {
        Ref<VXNumericalFormatter> times = VXNumericalFormatter::make();
        // Times may not be negative; the value field gets no such limit.
        times->setMinimum(0);
        tField->setFormatter(times);
    }
    if (vField) vField->setFormatter(VXNumericalFormatter::make());
}

void VXKeyFrameEditor::done() { KsApplication::shared()->stopModal(); }
void VXKeyFrameEditor::cancel() { KsApplication::shared()->abortModal(); }

bool VXKeyFrameEditor::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "done:") return done(), true;
    if (selector == "cancel:") return cancel(), true;
    return KsResponder::performAction(selector, sender);
}

// Runs the panel for one point and blocks until it is closed. False means that it could not open
// or was aborted, true that the numbers were accepted, even if they changed nothing.
bool VXKeyFrameEditor::runEditorForTimeLine(VXTimeLine* p, int64_t k, int64_t l, int32_t type, VXTimeLineView* v,
                                            DyPoint point) {
    if (!p || !v || !window_ || !tField || !vField) return false;
    const double shownTime = p->timeForKeyFrame(k, type, l), shownValue = p->valueForKeyFrame(k, type, l);
    tField->setDoubleValue(shownTime);
    vField->setDoubleValue(shownValue);
    // The fields show rounded numbers: a field whose text the user left as it was keeps the exact one.
    const std::string timeText = tField->stringValue(), valueText = vField->stringValue();

    KsWindow* host = v->window();
    DyPoint s = v->convertPointToView(point, nullptr);
    // The converted point is relative to the host window, so the window's origin is added to get a
    // screen position.
    if (host) s = DyPoint{s.x + host->frame().origin.x, s.y + host->frame().origin.y};
    const DySize size = window_->frame().size;
    // Centres the panel below the point with a gap of 7. For a screen point (400, 300) and a 150
    // by 62 window, the top left is (325, 293) and the frame's origin (325, 231).
    const DyPoint topLeft{std::floor(s.x - size.width / 2), std::floor(s.y - 4 - 3)};
    window_->setFrame(DyRect{{topLeft.x, topLeft.y - size.height}, size});

    KsResponder* previous = window_->firstResponder();
    window_->makeFirstResponder(window_->contentView());
    window_->makeFirstResponder(tField.get());
    window_->makeKeyAndOrderFront();
    if (host) host->addChildWindow(window_.get());
    KsApplication* app = KsApplication::shared();
    const int64_t response = app->runModalForWindow(window_.get());
    // A field still being edited gives its text to its value first.
    for (KsTextField* f : {tField.get(), vField.get()})
        if (f->isEditing()) {
            if (response == KsModalResponseAbort)
                f->abortEditing();
            else
                f->endEditing(false);
        }
    // The window is detached and hidden, and the focus given back, before the response is
    // examined, so an aborted session is tidied up as well.
    if (host) host->removeChildWindow(window_.get());
    window_->orderOut();
    if (host) host->makeKeyWindow();
    window_->makeFirstResponder(previous);
    v->setNeedsDisplay(true);
    if (response == KsModalResponseAbort) return false;

    // If 1/3 is shown as 0.333 and left alone, the exact 1/3 is used and the offset stays zero;
    // reading the field would shift the point slightly.
    const double t = tField->stringValue() == timeText ? shownTime : tField->doubleValue();
    const double value = vField->stringValue() == valueText ? shownValue : vField->doubleValue();
    int32_t target = type;
    // When the controls are fixed, one typed past its key frame's time turns into an edit of the
    // opposite one. With the key frame at 2.0, a right control at 2.5 given the time 1.5 selects
    // the left control; exactly 2.0 keeps the right one.
    if (type != kVXTimeLine_PrimaryControlType && p->controlsFixedForKeyFrame(k, l)) {
        const double kt = p->timeForKeyFrame(k, kVXTimeLine_PrimaryControlType, l);
        if (type == kVXTimeLine_RightSplineControlType && t < kt) target = kVXTimeLine_LeftSplineControlType;
        if (type == kVXTimeLine_LeftSplineControlType && t > kt) target = kVXTimeLine_RightSplineControlType;
    }
    // Measured from the target's own position, since the target may have switched sides: if the
    // left control is at 1.6, a typed 1.5 gives an offset of -0.1, not -1.0.
    const VXKeyFramePoint now = p->locationOfControlType(target, k, l);
    const DyPoint offset{t - now.t, value - now.v};
    // Unchanged fields leave the curve (and its undo list) as it was.
    if (offset.x == 0 && offset.y == 0) return true;
    // A key frame is moved directly on the time line, whereas a spline control goes through the
    // view's own method.
    if (target == kVXTimeLine_PrimaryControlType)
        p->offsetControlType(target, offset.x, offset.y, k, l);
    else
        v->_offsetControlPointOfType(target, offset, k, l);
    return true;
}
