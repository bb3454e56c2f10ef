/*
 * Turns text into images. Text settings are gathered into a renderer, whose layout rectangle
 * becomes the provider's domain, and a request draws that renderer in opaque white through a
 * bitmap context laid over a new pixel buffer. Both factories finish in initWithTextRenderer,
 * which has to run before the provider is used because it sets the renderer, the domain and the
 * formats. A crop or transformation asked for ahead of drawing is carried by the cropped provider
 * and comes back as request options, which the drawing code reads. Requests share one renderer, so
 * the drawing itself is serialized by a mutex.
 */
#include "image/VXProvider_Glyphery.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "graph/GFException.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Drawry.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyContext.h"

const char* const kVXTextAttributeFontName = "font.name";
const char* const kVXTextAttributeFontSize = "font.size";
const char* const kVXTextAttributeFontKerning = "font.kerning";
const char* const kVXTextAttributeFontLeading = "font.leading";
const char* const kVXTextAttributeAlignmentHorizontal = "alignment.horizontal";
const char* const kVXTextAttributeAlignmentVertical = "alignment.vertical";
const char* const kVXProviderGlypheryCroppingRect = "VXProvider_Glyphery.croppingRect";
const char* const kVXProviderGlypheryTransformation = "VXProvider_Glyphery.transformation";

namespace {

// The class-level entry points, as function pointers, so that a source can be tested and a
// provider made before an instance exists. staticClass stores the address of this record in the
// class, so it must have static lifetime.
const VXImageProviderClassRecord kGlypheryRecord{&VXProvider_Glyphery::isCompatibleWithSource,
                                                 &VXProvider_Glyphery::createProviderWithSource};

// The digest record: the text's and the font name's digests, then the size, the layout rectangle,
// the two alignments, the kerning shift and the leading offset, packed in that order.
VXMD5 digestOf(const VXTextRenderer& r) {
    // The fields below fill this exactly: 16 + 16 + 8 + 32 + 4 + 4 + 8 + 8 = 96 bytes. put does no
    // bounds check, so a further setting needs a larger array as well.
    uint8_t record[96];
    size_t at = 0;
    auto put = [&](const void* bytes, size_t n) {
        std::memcpy(record + at, bytes, n);
        at += n;
    };
    // The strings go in as digests to keep the record at a fixed size and the border between them
    // clear: text "ab" with font "c" cannot be confused with text "a" with font "bc".
    VXMD5 text = VXMD5WithString(r.string()), font = VXMD5WithString(r.fontName());
    put(text.bytes, 16);
    put(font.bytes, 16);
    double size = r.fontSize();
    put(&size, 8);
    DyRect b = r.bounds();
    double rect[4] = {b.origin.x, b.origin.y, b.size.width, b.size.height};
    put(rect, 32);
    int32_t h = r.horizontalAlignment(), v = r.verticalAlignment();
    put(&h, 4);
    put(&v, 4);
    double kerning = r.kerningShift(), offset = r.leadingOffset();
    put(&kerning, 8);
    put(&offset, 8);
    return VXMD5WithBytes(record, at);
}

// A single-precision reading of a numeric attribute.
std::optional<double> floatAttribute(const KsDictionary* attributes, const char* key) {
    // A missing dictionary and a missing key both give an empty result, which lets the caller keep
    // the renderer's default instead of setting 0.
    std::optional<double> v = attributes ? attributes->findDouble(key) : std::nullopt;
    if (!v) return v;
    // The round trip through float drops the extra digits, so 0.1 becomes about 0.1000000015. Two
    // values that are equal as floats therefore lay out, and hash, the same.
    return double(float(*v));
}

std::optional<int32_t> alignmentAttribute(const KsDictionary* attributes, const char* key) {
    std::optional<int64_t> v = attributes ? attributes->findInt(key) : std::nullopt;
    if (!v) return std::nullopt;
    // Clamped before narrowing: 3000000000 becomes 2147483647, where a plain cast would wrap to a
    // negative alignment.
    return int32_t(std::clamp<int64_t>(*v, INT32_MIN, INT32_MAX));
}

std::optional<VXAffineTransform> transformOption(const KsDictionary* options, const char* key) {
    const KsValue* v = options ? options->find(key) : nullptr;
    return v ? VXAffineTransformFromValue(*v) : std::nullopt;
}

// Reads the value as x, y, width, height. An absent key, or a value that is not a boxed rectangle,
// gives an empty result, which the drawing code takes as no clip.
std::optional<DyRect> rectOption(const KsDictionary* options, const char* key) {
    const KsValue* v = options ? options->find(key) : nullptr;
    const KsBoxed* b = v ? v->getIfBoxed() : nullptr;
    if (!b || b->type != KsBoxedType::Rect) return std::nullopt;
    return DyRectMake(b->v[0], b->v[1], b->v[2], b->v[3]);
}

DyAffineTransform toDy(const VXAffineTransform& t) {
    return DyAffineTransformMake(t.m11, t.m12, t.m21, t.m22, t.tX, t.tY);
}

// Whole pixels of a side of the requested bounds; 0 for sides that are not a usable size.
uint64_t pixelsOf(double side) {
    // Written as a negated comparison so that NaN is refused too. The upper limit keeps the
    // conversion below in range. A side of 100.7 gives 100 pixels and one of 0.9 gives 0, which
    // makes the request fail.
    if (!(side >= 1) || side > double(std::numeric_limits<uint32_t>::max())) return 0;
    return uint64_t(side);
}

}  // namespace

KsClass* VXProvider_Glyphery::staticClass() {
    // The static local runs the definition once, even with several threads asking first, and the
    // class record is in place before the class is handed out.
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXProvider_Glyphery", VXImageProvider::staticClass(), nullptr);
        VXImageProvider::setClassRecord(cls, &kGlypheryRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXProvider_Glyphery)
KS_REGISTER_CLASS(VXCroppedProvider_Glyphery)
template <>
KS_DEFINE_CLASS(VXCroppedProvider_Glyphery, VXCroppedImageProvider, nullptr)

VXProvider_Glyphery::VXProvider_Glyphery() = default;
VXProvider_Glyphery::~VXProvider_Glyphery() = default;

bool VXProvider_Glyphery::isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5) {
    const std::string* text = source.getIfString();
    if (!text) return false;
    // Covers the text alone, unlike providerMD5, which also takes in the font and layout. For a
    // source that is not a string, sourceMD5 is left as it was.
    if (sourceMD5) *sourceMD5 = VXMD5WithString(*text);
    return true;
}

Ref<VXImageProvider> VXProvider_Glyphery::createProviderWithSource(const KsValue& source, const KsDictionary* options) {
    const std::string* text = source.getIfString();
    if (!text) return nullptr;
    return makeWithString(*text, nullptr, DySize{0, 0}, options);
}

Ref<VXProvider_Glyphery> VXProvider_Glyphery::makeWithTextRenderer(const VXTextRenderer* renderer,
                                                                   const KsDictionary*) {
    if (!renderer)
        GFThrowException(staticClass(), "initWithTextRenderer:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "renderer");
    Ref<VXProvider_Glyphery> made = Ref<VXProvider_Glyphery>::adopt(new VXProvider_Glyphery());
    // Works on a copy, so that later changes by the caller to its own renderer cannot alter the
    // domain or the digest.
    made->initWithTextRenderer(renderer->copy());
    return made;
}

Ref<VXProvider_Glyphery> VXProvider_Glyphery::makeWithString(std::optional<std::string_view> string,
                                                             const KsDictionary* attributes, DySize layoutSize,
                                                             const KsDictionary*) {
    // Only an absent string raises; an empty one is accepted and laid out like other text.
    if (!string)
        GFThrowException(staticClass(), "initWithString:attributes:layoutSize:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "string");
    Ref<VXTextRenderer> renderer = VXTextRenderer::make();
    renderer->setString(*string);
    const std::string* name = attributes ? attributes->findString(kVXTextAttributeFontName) : nullptr;
    std::optional<double> size = floatAttribute(attributes, kVXTextAttributeFontSize);
    // Name and size are set by one call, so whichever is missing is filled in from the renderer's
    // current value. An empty name counts as missing.
    renderer->setFontName(name && !name->empty() ? std::string_view(*name) : std::string_view(renderer->fontName()),
                          size ? *size : renderer->fontSize());
    if (std::optional<double> k = floatAttribute(attributes, kVXTextAttributeFontKerning))
        renderer->setKerningShift(*k);
    if (std::optional<double> l = floatAttribute(attributes, kVXTextAttributeFontLeading))
        renderer->setLeadingOffset(*l);
    if (std::optional<int32_t> a = alignmentAttribute(attributes, kVXTextAttributeAlignmentHorizontal))
        renderer->setHorizontalAlignment(*a);
    if (std::optional<int32_t> a = alignmentAttribute(attributes, kVXTextAttributeAlignmentVertical))
        renderer->setVerticalAlignment(*a);

    const double w = layoutSize.width, h = layoutSize.height;
    // A side too large for a pixel buffer is no size; it is measured like a missing one.
    auto usable = [](double side) { return side > 0 && side <= double(std::numeric_limits<uint32_t>::max()); };
    // Fractional sides are rounded up so the layout is not cut short: 200.4 by 50.2 gives 201 by
    // 51. Zero, negative, NaN and oversized sides become 0, the mark for a side to be measured.
    const double W = usable(w) ? std::ceil(w) : 0, H = usable(h) ? std::ceil(h) : 0;
    if (W > 0 && H > 0) {
        renderer->setBounds(DyRectMake(0, 0, W, H));
    } else {
        // The text is measured with the given side already in place, after the font, kerning and
        // leading are set, since the result depends on them. For a layout size of 200.4 by 0 the
        // measuring rectangle is 201 by 0; if the text measures 36 high, the final rectangle is
        // 200.4 by 36.
        renderer->setBounds(DyRectMake(0, 0, W, H));
        DyRect measured = renderer->typographicBounds();
        renderer->setBounds(DyRectMake(0, 0, W > 0 ? w : measured.size.width, H > 0 ? h : measured.size.height));
    }
    Ref<VXProvider_Glyphery> made = Ref<VXProvider_Glyphery>::adopt(new VXProvider_Glyphery());
    // No copy is needed here, as this renderer was made above and nobody else holds it.
    made->initWithTextRenderer(renderer);
    return made;
}

void VXProvider_Glyphery::initWithTextRenderer(Ref<VXTextRenderer> renderer) {
    renderer_ = std::move(renderer);
    // Read from the member, as the parameter is empty after the move. The domain is taken once, so
    // the renderer's bounds must not change afterwards.
    domain_ = VXRegion::regionWithDyRect(renderer_->bounds());
    pixelFormats_ = VXPixelFormat::pixelFormatsWithCompatibility(kVXPixelFormatCompatibility_DyBitmapContext);
}

VXMD5 VXProvider_Glyphery::providerMD5() const {
    // Concurrent first callers wait for one computation and then read the same value; this is why
    // the flag and the digest are mutable.
    std::call_once(md5Made_, [this] { md5_ = digestOf(*renderer_); });
    return md5_;
}

Ref<VXRegion> VXProvider_Glyphery::domainOfDefinition() const { return domain_; }

DyColorSpace* VXProvider_Glyphery::colorSpace() const { return VXGetIndexedColorSpace(1); }

std::vector<VXPixelFormat*> VXProvider_Glyphery::supportedPixelBufferFormatsForManager(VXImageManager*) const {
    return pixelFormats_;
}

Ref<VXImagePixelBuffer> VXProvider_Glyphery::createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                                         const VXAffineTransform* transformation,
                                                                         const DyRect& bounds, DyColorSpace* colorSpace,
                                                                         const KsDictionary* options) {
    // The format must suit a bitmap context because the context below draws straight into the
    // buffer's memory. These checks come before the allocation, so a refused request costs
    // nothing.
    if (!manager || !format || !format->hasCompatibility(kVXPixelFormatCompatibility_DyBitmapContext)) return nullptr;
    const uint64_t width = pixelsOf(bounds.size.width), height = pixelsOf(bounds.size.height);
    if (width == 0 || height == 0) return nullptr;
    const int32_t model = format->pixelColorModel();
    // Picks the default space for the format's colour model, before the buffer is opened, so that
    // buffer and context are given the same one. Models outside this range keep a null space.
    if (!colorSpace && model >= kVXPixelColorModel_Intensity && model <= kVXPixelColorModel_CMYK)
        colorSpace = VXGetIndexedColorSpace(model);

    Ref<VXImagePixelBuffer> buffer = manager->createPixelBufferWithFormat(format, width, height, options);
    if (!buffer) return nullptr;
    if (!buffer->beginUpdatePixels(false, colorSpace)) return nullptr;
    // Takes the dimensions and row length from the buffer rather than from the request, because
    // rows may be padded beyond width times pixel size.
    Ref<DyContext> context = DyBitmapContextCreate(buffer->baseAddress(), size_t(buffer->pixelsWide()),
                                                   size_t(buffer->pixelsHigh()), size_t(format->DyBitsPerComponent()),
                                                   size_t(buffer->bytesPerRow()), colorSpace, format->DyBitmapInfo());
    if (!context) {
        // The update has begun by now, so it must be ended on this path as well.
        buffer->endUpdatePixels();
        return nullptr;
    }
    // A missing hint counts as 0. Values other than 1, 0 and -1 leave the context's own settings
    // alone.
    switch (options ? options->findInt(kVXImageManagerHintQuality).value_or(0) : 0) {
        case 1:
            DyContextSetShouldAntialias(context.get(), true);
            DyContextSetInterpolationQuality(context.get(), DyInterpolationQuality::High);
            break;
        case 0:
            DyContextSetShouldAntialias(context.get(), true);
            DyContextSetInterpolationQuality(context.get(), DyInterpolationQuality::Low);
            break;
        case -1:
            DyContextSetShouldAntialias(context.get(), false);
            DyContextSetInterpolationQuality(context.get(), DyInterpolationQuality::None);
            break;
        default: break;
    }
    // No ink means white in CMYK, so white text would vanish on a zeroed buffer; black ink gives
    // it a background to show against.
    if (model == kVXPixelColorModel_CMYK)
        detail::VXPixelBufferFillBlackInk(buffer.get(), format);
    else
        buffer->clearBuffer();

    // The steps from here run in reverse for a drawn point: the extra transformation applies
    // first, then the request's, then this shift. With bounds starting at (10, 20), a point
    // transformed to (15, 50) lands at (5, 30) in the buffer.
    if (bounds.origin.x != 0 || bounds.origin.y != 0)
        DyContextTranslateCTM(context.get(), -bounds.origin.x, -bounds.origin.y);
    if (transformation) DyContextConcatCTM(context.get(), toDy(*transformation));
    // The clip is fixed in the coordinates current at this moment, so it has to come after the
    // request's transformation and before the extra one. Moving it below would transform the
    // cropping rectangle along with the text.
    if (std::optional<DyRect> clip = rectOption(options, kVXProviderGlypheryCroppingRect))
        DyContextClipToRect(context.get(), *clip);
    if (std::optional<VXAffineTransform> extra = transformOption(options, kVXProviderGlypheryTransformation))
        DyContextConcatCTM(context.get(), toDy(*extra));
    DyContextSetGrayFillColor(context.get(), 1.0, 1.0);
    {
        // Held for the drawing only: the context and the buffer belong to this request, while the
        // renderer is shared.
        std::lock_guard<std::mutex> hold(drawing_);
        renderer_->drawInContext(context.get());
    }
    // The context points into the buffer's memory, so it is released before the update ends.
    context = nullptr;
    buffer->endUpdatePixels();
    return buffer;
}

Ref<VXImageProvider> VXProvider_Glyphery::createOptimizedProviderWithTransformation(
    const VXAffineTransform* transformation, const DyRect& cropping) const {
    // Nothing is drawn here; the crop and transformation wait for a request. The cast is there
    // because the cropped form takes a non-const provider.
    return VXCroppedProvider_Glyphery::make(const_cast<VXProvider_Glyphery*>(this), transformation, cropping);
}

// Images of text.

Ref<VXImage> VXImageCreateWithTextRenderer(const VXTextRenderer* renderer, const KsDictionary* options) {
    // Checked here because the factory would raise on null, while this function answers null.
    if (!renderer) return nullptr;
    Ref<VXProvider_Glyphery> provider = VXProvider_Glyphery::makeWithTextRenderer(renderer, options);
    return provider ? VXImage::makeWithProvider(provider.get(), options) : nullptr;
}

Ref<VXImage> VXImageCreateWithString(std::optional<std::string_view> string, const KsDictionary* attributes,
                                     DySize layoutSize, const KsDictionary* options) {
    if (!string) return nullptr;
    Ref<VXProvider_Glyphery> provider = VXProvider_Glyphery::makeWithString(string, attributes, layoutSize, options);
    return provider ? VXImage::makeWithProvider(provider.get(), options) : nullptr;
}
