/*
 * Creates off-screen layers backed by a bitmap context and draws them into other contexts. The
 * context made at creation is both the surface callers draw into and the source of the pixels
 * drawn later, so a draw shows whatever the layer holds at that moment. Drawing at a point reduces
 * to drawing in a rectangle of the layer's own size.
 */
#include "platform/Dy/DyLayer.h"

#include <cmath>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyContextPrivate.h"
#include "platform/Dy/DyImage.h"

KS_DEFINE_CLASS(DyLayer, KsObject, nullptr)

DyLayer::~DyLayer() = default;

Ref<DyLayer> DyLayerCreateWithContext(DyContext* context, DySize size, const KsDictionary*) {
    if (!context || !std::isfinite(size.width) || !std::isfinite(size.height) || size.width <= 0 || size.height <= 0)
        return nullptr;
    // Rounding up keeps a partly covered edge: 10.2 by 5 becomes 11 by 5, and the layer reports
    // that rounded size.
    const double width = std::ceil(size.width), height = std::ceil(size.height);
    if (width > 1e9 || height > 1e9) return nullptr;
    DyColorSpace* own = DyBitmapContextGetColorSpace(context);
    Ref<DyColorSpace> space = own && DyColorSpaceGetModel(own) == DyColorSpaceModel::RGB
                                  ? Ref<DyColorSpace>(own)
                                  : DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    Ref<DyContext> drawing = DyBitmapContextCreate(nullptr, size_t(width), size_t(height), 8, 0, space.get(),
                                                   kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
    if (!drawing) return nullptr;
    Ref<DyLayer> layer = Ref<DyLayer>::adopt(new DyLayer);
    layer->size_ = DySizeMake(width, height);
    layer->context_ = drawing;
    return layer;
}

DySize DyLayerGetSize(const DyLayer* layer) { return layer ? layer->size() : DySizeMake(0, 0); }

DyContext* DyLayerGetContext(const DyLayer* layer) { return layer ? layer->context() : nullptr; }

void DyContextDrawLayerInRect(DyContext* context, DyRect rect, DyLayer* layer) {
    if (!context || !layer) return;
    // A true result means the pixels are already drawn; otherwise an image is made from the
    // layer's context and drawn instead.
    if (dyDrawBitmapContextInRect(context, rect, layer->context())) return;
    Ref<DyImage> pixels = DyBitmapContextCreateImage(layer->context());
    if (pixels) DyContextDrawImage(context, rect, pixels.get());
}

void DyContextDrawLayerAtPoint(DyContext* context, DyPoint point, DyLayer* layer) {
    // The layer is checked here because its size is read next; a null context is caught by the
    // rectangle call.
    if (!layer) return;
    const DySize size = layer->size();
    DyContextDrawLayerInRect(context, DyRectMake(point.x, point.y, size.width, size.height), layer);
}
