#pragma once
// The timeline panel's editor: a scroll view around the curve canvas (scrolling both ways as the
// canvas grows with its zoom), the buttons of the panel forwarded to the canvas, and their enabled
// states and check marks kept in step with the patch.

#include "editor/VXTimeLineView.h"
#include "platform/KsApp/KsScrollView.h"

class VXTimeLineEditorView : public KsView {
    KS_DECLARE_CLASS(VXTimeLineEditorView)
public:
    explicit VXTimeLineEditorView(DyRect frame = DyRect{});

    // Outlets.
    Ref<VXKeyFrameEditor> keyFrameEditor;
    Ref<KsButton> createNewTimeLine;
    Ref<KsButton> removeSelectedTimeLine;
    Ref<KsButton> curveHullsButton;
    Ref<KsButton> legendVisibleButton;
    Ref<KsButton> controlPointsButton;
    Ref<KsButton> fitSelectedButton;
    Ref<KsButton> fitAllButton;

    void awakeFromNib();
    void resizeSubviewsWithOldSize(DySize oldSize) override;
    bool isOpaque() const override { return true; }
    void setPatch(VXTimeLine* patch);
    void updateUI();
    bool performAction(const std::string& selector, KsObject* sender) override;

    KsScrollView* scrollView() const { return scrollView_.get(); }
    VXTimeLineView* timeLineView() const { return timeLineView_.get(); }

protected:
    ~VXTimeLineEditorView() override;

private:
    Ref<KsScrollView> scrollView_;
    Ref<VXTimeLineView> timeLineView_;
};
