#pragma once
// 2-D layers: off-screen drawing surfaces made to match a context, drawn into through their own
// context and then drawn, whole and scaled to a rectangle, into any context. A layer holds
// premultiplied 8-bit RGB with alpha in its context's colour space: that of the context it was
// made for when that is an RGB bitmap context, generic RGB otherwise. Its user space runs from
// (0, 0) at the bottom left to its size.

#include "platform/Dy/DyContext.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class DyLayer : public KsObject {
    KS_DECLARE_CLASS(DyLayer)
public:
    DySize size() const { return size_; }
    DyContext* context() const { return context_.get(); }

protected:
    ~DyLayer() override;

private:
    friend Ref<DyLayer> DyLayerCreateWithContext(DyContext*, DySize, const KsDictionary*);
    DyLayer() = default;
    DySize size_{};
    Ref<DyContext> context_;
};

// A cleared layer of `size` (rounded up to whole pixels) for drawing into `context`; null for a
// null context, a size without area, not finite, or past the bitmap limits. The auxiliary
// information is not read.
Ref<DyLayer> DyLayerCreateWithContext(DyContext* context, DySize size, const KsDictionary* auxiliaryInfo);
DySize DyLayerGetSize(const DyLayer* layer);
DyContext* DyLayerGetContext(const DyLayer* layer);
// Draws the layer's current pixels scaled into the rectangle, with the context's state (transform,
// clip, alpha, interpolation). Null arguments draw nothing.
void DyContextDrawLayerInRect(DyContext* context, DyRect rect, DyLayer* layer);
// The same at its own size, its origin at `point`.
void DyContextDrawLayerAtPoint(DyContext* context, DyPoint point, DyLayer* layer);
