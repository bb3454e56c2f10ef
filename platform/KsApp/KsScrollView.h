#pragma once
// Scroll views: a clip view whose bounds origin is the scroll position in the document view's
// coordinates (the clip view takes the document view's flipping), and a vertical scroller that may
// hide itself while the document fits. The document view is kept inside its range when scrolled.

#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsCursor.h"
#include "platform/KsApp/KsRulerView.h"

enum KsBorderType : uint64_t { KsNoBorder = 0, KsLineBorder = 1, KsBezelBorder = 2, KsGrooveBorder = 3 };

class KsClipView : public KsView {
    KS_DECLARE_CLASS(KsClipView)
public:
    explicit KsClipView(DyRect frame = DyRect{}) : KsView(frame) {}
    KsView* documentView() const { return document_.get(); }
    void setDocumentView(KsView* view);
    bool isFlipped() const override { return document_ && document_->isFlipped(); }
    // The nearest point the clip view may scroll to: the document stays inside it where it can.
    DyPoint constrainScrollPoint(DyPoint point) const;
    void scrollToPoint(DyPoint point);
    DyRect documentRect() const { return document_ ? document_->frame() : DyRect{}; }
    KsRGBA backgroundColor() const { return background_; }
    void setBackgroundColor(KsRGBA c);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool on);
    void drawRect(DyRect dirty) override;
    bool isOpaque() const override { return drawsBackground_ && background_.a >= 1; }

protected:
    ~KsClipView() override;

private:
    Ref<KsView> document_;
    KsRGBA background_{1, 1, 1, 1};
    bool drawsBackground_ = true;
};

class KsScrollView : public KsView {
    KS_DECLARE_CLASS(KsScrollView)
public:
    explicit KsScrollView(DyRect frame = DyRect{});
    static Ref<KsScrollView> make(DyRect frame) { return makeRef<KsScrollView>(frame); }

    KsClipView* contentView() const { return clip_.get(); }
    KsView* documentView() const { return clip_->documentView(); }
    void setDocumentView(KsView* view);
    DyRect documentVisibleRect() const;
    // The cursor over the document (the arrow unless set); setting one shows it.
    KsCursor* documentCursor() const;
    void setDocumentCursor(KsCursor* cursor);
    bool hasVerticalScroller() const { return hasVertical_; }
    void setHasVerticalScroller(bool on);
    bool autohidesScrollers() const { return autohides_; }
    void setAutohidesScrollers(bool on);
    bool isVerticalScrollerShown() const;
    KsControlSize scrollerControlSize() const { return scrollerSize_; }
    void setScrollerControlSize(KsControlSize size);
    uint64_t borderType() const { return border_; }
    void setBorderType(uint64_t type);
    KsRGBA backgroundColor() const { return clip_->backgroundColor(); }
    void setBackgroundColor(KsRGBA c) { clip_->setBackgroundColor(c); }
    bool drawsBackground() const { return clip_->drawsBackground(); }
    void setDrawsBackground(bool on) { clip_->setDrawsBackground(on); }
    // A horizontal scroller along the bottom edge: its knob shows the visible part of the
    // document's width and drags it across; the wheel's horizontal axis scrolls too.
    bool hasHorizontalScroller() const { return hasHorizontal_; }
    void setHasHorizontalScroller(bool on);
    // The vertical ruler (retained) placed left of the clip view while rulers are visible.
    KsRulerView* verticalRulerView() const { return verticalRuler_.get(); }
    void setVerticalRulerView(KsRulerView* ruler);
    bool rulersVisible() const { return rulersVisible_; }
    void setRulersVisible(bool on);
    double verticalLineScroll() const { return lineScroll_; }
    void setVerticalLineScroll(double v) { lineScroll_ = v; }

    // Lays the clip view and scroller out again and keeps the scroll position in range.
    void tile();
    void reflectScrolledClipView();
    // Scrolls so that `rect` (in `view`'s coordinates) is visible; answers whether it moved.
    bool scrollRectToVisible(DyRect rect, const KsView* view);
    // The vertical position from 0 (top) to 1 (bottom).
    double verticalScrollPosition() const;
    // The horizontal position from 0 (left) to 1 (right).
    double horizontalScrollPosition() const;
    // The scrollers' tracks and knobs in the scroll view's coordinates (empty while the scroller
    // is not shown). A press on a knob drags it keeping the grip; one beside it centres it there.
    DyRect horizontalScrollerTrack() const;
    DyRect horizontalScrollerKnob() const;
    DyRect verticalScrollerTrack() const;
    DyRect verticalScrollerKnob() const;

    void resizeSubviewsWithOldSize(DySize oldSize) override;
    void scrollWheel(KsEvent* event) override;
    void mouseDown(KsEvent* event) override;
    void drawRect(DyRect dirty) override;

protected:
    ~KsScrollView() override;

private:
    enum class Axis { Horizontal, Vertical };
    double scrollerWidth() const;
    DyRect scrollerTrack(Axis axis) const;
    DyRect scrollerKnob(Axis axis) const;
    // The knob's place from the low end of its track (0) to the high end (1).
    double knobFraction(Axis axis) const;
    void scrollToKnobFraction(Axis axis, double fraction);
    void trackKnob(Axis axis, DyPoint press);
    Ref<KsClipView> clip_;
    Ref<KsCursor> documentCursor_;
    Ref<KsRulerView> verticalRuler_;
    bool rulersVisible_ = false;
    bool hasHorizontal_ = false;
    bool hasVertical_ = false;
    bool autohides_ = false;
    KsControlSize scrollerSize_ = KsRegularControlSize;
    uint64_t border_ = KsNoBorder;
    double lineScroll_ = 10;
};

// The nearest scroll view above `view`, or null.
KsScrollView* KsEnclosingScrollView(const KsView* view);
