#pragma once
// The keyframe value panel: a small borderless, shadowed, rounded panel with a time field and a
// value field that opens just below a keyframe point or handle of the timeline view and runs
// modally until the user confirms (Return in a field, or done:) or cancels (Escape, or cancel:).
// A confirmed edit moves the point through the same operations a drag uses.

#include <cstdint>

#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsWindow.h"

class VXTimeLine;
class VXTimeLineView;

class VXKeyFrameEditorWindow : public KsWindow {
    KS_DECLARE_CLASS(VXKeyFrameEditorWindow)
public:
    // Borderless and floating at the status level whatever the style asked for; hides when the
    // application is deactivated.
    explicit VXKeyFrameEditorWindow(DyRect contentRect);
    DySize size() const { return frame().size; }
    void setSize(DySize size) { setContentSize(size); }
    bool canBecomeKeyWindow() const override { return true; }
    // Escape aborts the modal run before the key is handled as usual.
    void sendEvent(KsEvent* event) override;

protected:
    ~VXKeyFrameEditorWindow() override;
};

class VXKeyFrameEditorView : public KsView {
    KS_DECLARE_CLASS(VXKeyFrameEditorView)
public:
    explicit VXKeyFrameEditorView(DyRect frame = DyRect{}) : KsView(frame) {}
    void drawRect(DyRect dirty) override;
    bool hasBackgroundColor() const { return hasBackground_; }

protected:
    ~VXKeyFrameEditorView() override;

private:
    KsRGBA keyFrameEditorBackgroundColor_{};
    bool hasBackground_ = false;
};

class VXKeyFrameEditor : public KsResponder {
    KS_DECLARE_CLASS(VXKeyFrameEditor)
public:
    VXKeyFrameEditor() = default;
    // An editor with the panel of its own layout: the two fields, OK and Cancel.
    static Ref<VXKeyFrameEditor> makeWithDefaultPanel();

    // Outlets.
    Ref<KsView> view;
    Ref<KsTextField> tField;
    Ref<KsTextField> vField;

    // Builds the window around the view and gives the fields their formatters.
    void awakeFromNib();
    // True when the user confirmed and the control was moved to the typed place.
    bool runEditorForTimeLine(VXTimeLine* timeLine, int64_t keyFrame, int64_t timeLineIndex, int32_t controlType,
                              VXTimeLineView* view, DyPoint point);
    void done();
    void cancel();
    bool performAction(const std::string& selector, KsObject* sender) override;
    VXKeyFrameEditorWindow* window() const { return window_.get(); }

protected:
    ~VXKeyFrameEditor() override;

private:
    Ref<VXKeyFrameEditorWindow> window_;
};
