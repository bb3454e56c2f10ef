/*
 * Builds filter images as a graph of nodes: sources (bitmap, texture, provider, colour) and steps
 * over other images (transform, crop, pass, operation). Nothing is rendered here; a node only
 * records its parameters, inputs and extent. Each maker fills a new node and then calls finish,
 * which derives the node's key from its kind, its parameters and the keys of its inputs, so inputs
 * must be finished first. Transforms and crops simplify as they are added: steps with no effect
 * return the image itself, and stacked ones of the same kind merge into one node.
 */
#include "platform/Fm/FmImage.h"

#include <atomic>
#include <cmath>

#include "platform/Fm/FmEnginePrivate.h"
#include "platform/Ks/core/KsFormat.h"

KS_DEFINE_CLASS(FmImage, KsObject, nullptr)

namespace {

// Gives each source node its own number, also from several threads at once, so two images over the
// same memory still get different keys.
std::atomic<uint64_t> gSourceSerial{1};

// %a prints a double exactly, in hexadecimal, so rectangles that differ only in the last bit get
// different keys.
std::string rectKey(const DyRect& r) {
    return KsFormat("%a,%a,%a,%a", r.origin.x, r.origin.y, r.size.width, r.size.height);
}

}  // namespace

FmImageProvider::~FmImageProvider() = default;
FmImage::~FmImage() = default;

// An x of 0.5 with width 1.2 ends at 1.7 and becomes 0 to 2, width 2. Edges are held within 2^30
// either side of 0, and a rectangle wholly beyond that limit comes out empty.
DyRect FmIntegralRect(const DyRect& r0) {
    if (DyRectIsNull(r0) || DyRectIsEmpty(r0)) return DyRectMake(0, 0, 0, 0);
    constexpr double kLimit = 1 << 30;
    DyRect r = DyRectStandardize(r0);
    double x0 = std::floor(std::max(r.origin.x, -kLimit)), y0 = std::floor(std::max(r.origin.y, -kLimit));
    double x1 = std::ceil(std::min(r.origin.x + r.size.width, kLimit));
    double y1 = std::ceil(std::min(r.origin.y + r.size.height, kLimit));
    if (x1 <= x0 || y1 <= y0) return DyRectMake(0, 0, 0, 0);
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

// Has to run once the parameters and inputs are set: the key is a snapshot, so a parameter changed
// afterwards would not show in it.
void FmImage::finish() {
    std::string k = KsFormat("%d[", int(kind_));
    switch (kind_) {
        case Kind::Empty: break;
        case Kind::Color: k += KsFormat("%a %a %a %a", color_[0], color_[1], color_[2], color_[3]); break;
        case Kind::Bitmap:
        case Kind::Texture:
        case Kind::Provider: k += KsFormat("src%llu", (unsigned long long)gSourceSerial.fetch_add(1)); break;
        case Kind::Transform:
            k += KsFormat("%a %a %a %a %a %a", transform_.a, transform_.b, transform_.c, transform_.d, transform_.tx,
                          transform_.ty);
            break;
        case Kind::Crop: k += rectKey(crop_); break;
        case Kind::Pass:
            k += pass_->name;
            for (float u : uniforms_) k += KsFormat(" %a", double(u));
            break;
        case Kind::Catalogue: k += operation_ + " " + KsValue(properties_).description(); break;
    }
    for (const Ref<FmImage>& i : inputs_) k += "(" + i->key_ + ")";
    key_ = k + "]";
}

Ref<FmImage> FmImage::emptyImage() {
    static Ref<FmImage> empty = [] {
        Ref<FmImage> e = makeRef<FmImage>(Kind::Empty);
        e->finish();
        return e;
    }();
    return empty;
}

Ref<FmImage> FmImage::makeWithBitmapData(std::shared_ptr<const KsBytes> data, size_t rowBytes, DySize size,
                                         int32_t format, DyColorSpace* colorSpace) {
    if (!data) return nullptr;
    const uint8_t* bytes = data->data();
    Ref<FmImage> image = makeWithBitmapPointer(bytes, rowBytes, size, format, colorSpace);
    if (!image) return nullptr;
    size_t w = size_t(size.width), h = size_t(size.height);
    // The last row needs no padding: 2 rows of 3 four-byte pixels at 16 bytes a row need 16 + 12 =
    // 28 bytes. The pointer maker has already refused heights below 1, so h - 1 cannot wrap.
    if (data->size() < (h - 1) * rowBytes + w * FmFormatBytesPerPixel(format)) return nullptr;
    image->bitmap_.owned = std::move(data);
    return image;
}

// The pixels are not copied and nothing here owns them: the caller must keep the memory alive as
// long as the image may be read.
Ref<FmImage> FmImage::makeWithBitmapPointer(const void* data, size_t rowBytes, DySize size, int32_t format,
                                            DyColorSpace* colorSpace) {
    size_t bpp = FmFormatBytesPerPixel(format);
    // Written as !(x >= 1) so that NaN is refused too; a fractional size above 1 is cut down to
    // whole pixels.
    if (!data || bpp == 0 || !(size.width >= 1) || !(size.height >= 1) || size.width > (1 << 24) ||
        size.height > (1 << 24))
        return nullptr;
    size_t w = size_t(size.width), h = size_t(size.height);
    if (rowBytes < w * bpp) return nullptr;
    Ref<FmImage> image = makeRef<FmImage>(Kind::Bitmap);
    image->bitmap_.bytes = static_cast<const uint8_t*>(data);
    image->bitmap_.rowBytes = rowBytes;
    image->bitmap_.format = format;
    image->space_ = colorSpace;
    image->extent_ = DyRectMake(0, 0, double(w), double(h));
    image->finish();
    return image;
}

Ref<FmImage> FmImage::makeWithTexture(uint32_t name, uint32_t target, DySize size, bool flipped,
                                      DyColorSpace* colorSpace) {
    if (name == 0 || !(size.width >= 1) || !(size.height >= 1)) return nullptr;
    Ref<FmImage> image = makeRef<FmImage>(Kind::Texture);
    image->texture_ = TextureSource{name, target, flipped};
    image->space_ = colorSpace;
    image->extent_ = DyRectMake(0, 0, std::floor(size.width), std::floor(size.height));
    image->finish();
    return image;
}

Ref<FmImage> FmImage::makeWithProvider(std::shared_ptr<FmImageProvider> provider, size_t width, size_t height,
                                       int32_t format, DyColorSpace* colorSpace, const KsDictionary* options,
                                       KsValue userInfo) {
    if (!provider || width == 0 || height == 0 || FmFormatBytesPerPixel(format) == 0) return nullptr;
    Ref<FmImage> image = makeRef<FmImage>(Kind::Provider);
    image->provider_.provider = std::move(provider);
    image->provider_.format = format;
    image->provider_.flipped = options && options->findBool(kFmImageFlipped).value_or(false);
    image->provider_.userInfo = std::make_shared<KsValue>(std::move(userInfo));
    image->space_ = colorSpace;
    image->extent_ = DyRectMake(0, 0, double(width), double(height));
    image->finish();
    return image;
}

// A null colour gives clear black. Components are stored premultiplied, so red 0.8 at alpha 0.5 is
// kept as 0.4, with alpha clamped to 0 to 1 first.
Ref<FmImage> FmImage::makeWithColor(const FmColor* color) {
    Ref<FmImage> image = makeRef<FmImage>(Kind::Color);
    double a = color ? std::clamp(color->alpha(), 0.0, 1.0) : 0.0;
    for (int i = 0; i < 3; ++i) image->color_[i] = color ? color->components()[i] * a : 0.0;
    image->color_[3] = a;
    image->space_ = color ? color->colorSpace() : nullptr;
    image->extent_ = DyRectInfinite();
    image->finish();
    return image;
}

Ref<FmImage> FmImage::makeWithPass(std::shared_ptr<const FmPassSpec> pass, std::vector<Ref<FmImage>> inputs,
                                   std::vector<float> uniforms, const DyRect& extent) {
    Ref<FmImage> image = makeRef<FmImage>(Kind::Pass);
    image->pass_ = std::move(pass);
    image->inputs_ = std::move(inputs);
    image->uniforms_ = std::move(uniforms);
    image->extent_ = extent;
    image->finish();
    return image;
}

Ref<FmImage> FmImage::makeWithOperation(std::string operation, KsDictionary properties,
                                        std::vector<Ref<FmImage>> inputs, const DyRect& extent) {
    Ref<FmImage> image = makeRef<FmImage>(Kind::Catalogue);
    image->operation_ = std::move(operation);
    image->properties_ = std::move(properties);
    image->inputs_ = std::move(inputs);
    image->extent_ = extent;
    image->finish();
    return image;
}

Ref<FmFilterShape> FmImage::definition() const {
    if (kind_ == Kind::Empty) return FmFilterShape::makeWithRects({});
    return FmFilterShape::makeWithRect(extent_);
}

Ref<FmImage> FmImage::imageByApplyingTransform(const DyAffineTransform& t) const {
    Ref<FmImage> self(const_cast<FmImage*>(this));
    if (t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.tx == 0 && t.ty == 0) return self;
    // A single colour without bounds looks the same after any transformation.
    if (kind_ == Kind::Empty || kind_ == Kind::Color) return self;
    DyAffineTransform inverse;
    // A matrix that cannot be inverted, such as a scale by 0, flattens the image to no area.
    if (!FmAffineInvert(t, &inverse)) return emptyImage();
    // Consecutive transformations fold into one, so nothing is resampled twice.
    Ref<FmImage> input = self;
    DyAffineTransform total = t;
    if (kind_ == Kind::Transform) {
        input = inputs_[0];
        // The old matrix is applied first and t after it; the order matters, as scaling then
        // moving differs from moving then scaling.
        total = FmAffineConcat(transform_, t);
    }
    Ref<FmImage> image = makeRef<FmImage>(Kind::Transform);
    image->transform_ = total;
    image->inputs_ = {input};
    // An infinite input stays infinite; its bounds are not put through the matrix.
    image->extent_ = input->isInfinite() ? DyRectInfinite() : FmAffineApplyToRect(total, input->extent_);
    image->finish();
    return image;
}

Ref<FmImage> FmImage::imageByCroppingToRect(const DyRect& r0) const {
    Ref<FmImage> self(const_cast<FmImage*>(this));
    if (DyRectIsInfinite(r0)) return self;
    DyRect r = DyRectStandardize(r0);
    DyRect cut = isInfinite() ? r : DyRectIntersection(extent_, r);
    if (DyRectIsEmpty(cut) || kind_ == Kind::Empty) return emptyImage();
    if (!isInfinite() && DyRectEqualToRect(cut, extent_)) return self;
    Ref<FmImage> input = self;
    if (kind_ == Kind::Crop) {
        input = inputs_[0];
        // Two crops merge into their overlap over the inner input: x 0 to 10 cropped to 5 to 20
        // becomes one crop of 5 to 10.
        r = DyRectIntersection(r, crop_);
    }
    Ref<FmImage> image = makeRef<FmImage>(Kind::Crop);
    image->crop_ = r;
    image->inputs_ = {input};
    image->extent_ = cut;
    image->finish();
    return image;
}

std::string FmImage::description() const {
    static const char* const kNames[] = {"empty",     "color", "bitmap", "texture",  "provider",
                                         "transform", "crop",  "pass",   "operation"};
    // Indexed by the kind's value, so the order of kNames has to follow the Kind enum.
    std::string what = kNames[int(kind_)];
    if (kind_ == Kind::Pass) what += " " + pass_->name;
    if (kind_ == Kind::Catalogue) what += " " + operation_;
    return KsFormat("<FmImage %p: %s extent %@>", static_cast<const void*>(this), what.c_str(),
                    KsStringFromRect(extent_));
}
