#pragma once
// A zoomable document view inside a scroll view: content units map to pixels by one factor per
// axis (content point (x, y) draws at (x * zoomFactorX, y * zoomFactorY)), the frame and bounds
// are the same rectangle and always hold the content plus a margin, and zooming keeps a chosen
// content point at the centre of the visible area. Subclasses answer the content bounds.

#include "platform/KsApp/KsView.h"

class VXZoomView : public KsView {
    KS_DECLARE_CLASS(VXZoomView)
public:
    static constexpr double kMaxZoomFactor = 2000000.0;

    explicit VXZoomView(DyRect frame = DyRect{});

    // All content and the selected content, in units; the base raises "Function not implemented".
    virtual DyRect maxBounds();
    virtual DyRect selectionBounds();
    virtual bool allowsNonSquareZooming() const { return false; }
    virtual double resizeHotzoneWidth() const { return 20.0; }
    virtual double incrementalZoomAmount() const { return 0.5; }
    // Limits in pixels; only minX is used (for both axes, by the frame adjustment).
    virtual double minX() const { return -3.4028234663852886e38; }
    virtual double maxX() const { return 3.4028234663852886e38; }
    virtual double minY() const { return -3.4028234663852886e38; }
    virtual double maxY() const { return 3.4028234663852886e38; }

    double zoomFactorX() const { return zoomFactorX_; }
    double zoomFactorY() const { return zoomFactorY_; }
    void setZoomFactorX(double factor);
    void setZoomFactorY(double factor);
    // In multiplies the axis's factor by 1.5, out by 0.5.
    void zoomInX();
    void zoomInY();
    void zoomOutX();
    void zoomOutY();
    void zoomToFitAll();
    void zoomToFitSelection();
    void cacheZoomState();
    bool zoomStateCached() const { return cachedZoomFactorX_ != 0 && cachedZoomFactorY_ != 0; }
    void restoreZoomState();

    void scrollWheel(KsEvent* event) override;
    bool autoscroll(KsEvent* event) override;
    void viewDidMoveToSuperview() override;

    // The content point at the centre of the visible area.
    DyPoint _centerPoint() const;
    void _setCenterPoint(DyPoint point);
    // Factors below or at 0 are ignored; both are limited to kMaxZoomFactor.
    void _setZoomFactor(double factorX, double factorY, DyPoint center);
    // Each factor grows by half its speed.
    void _zoomWithSpeedFactor(double speedX, double speedY);
    void _zoomToFitRect(DyRect rect);
    void _adjustFrame();
    // The visible part in pixels: the scroll view's visible document rectangle, else the bounds.
    DyRect visibleDocumentRect() const;

protected:
    ~VXZoomView() override;

private:
    DyPoint cachedCenter_{};
    double cachedZoomFactorX_ = 0;
    double cachedZoomFactorY_ = 0;
    double zoomFactorX_ = 1.0;
    double zoomFactorY_ = 1.0;
    KsView* observedContainer_ = nullptr;
    bool adjusting_ = false;
};
