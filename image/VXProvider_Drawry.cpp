/*
 * Turns 2-D content (encoded data, files, decoded images, image sources, paths and layers) into
 * providers that render a requested rectangle into a pixel buffer. The makers funnel into
 * makeWithDySource and from there into setUp, which fixes the frame, bounds, orientation, colour
 * space, background and digest that later requests read. createPixelBufferForManager then either
 * wraps the bytes of the decoded image or draws the source through a bitmap context. The mutex
 * guards the cached frame and the drawing of the source. The functions after the class wrap
 * providers in images, limit how many frames of a source are taken, and list the readable file
 * types.
 */
#include "image/VXProvider_Drawry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Dy/DyLayer.h"
#include "platform/Dy/DyPath.h"
#include "platform/Ks/url/KsURL.h"

// This key and the next three are read by setUp, so their values are fixed for the life of a
// provider.
const char* const kVXProviderDrawryPageNumber = "drawry.pageNumber";
const char* const kVXProviderDrawryImageIndex = "drawry.imageIndex";
const char* const kVXProviderDrawryExifOrientation = "drawry.exifOrientation";
const char* const kVXProviderDrawryBackgroundColor = "drawry.backgroundColor";
// Unlike the keys above, this one and the next are read for each buffer request, from the options
// of that request.
const char* const kVXProviderDrawryCroppingRect = "VXProvider_Drawry.croppingRect";
const char* const kVXProviderDrawryTransformation = "VXProvider_Drawry.transformation";
const char* const kVXImageManagerHintQuality = "imageManager.hint.quality";

namespace {

// The decode options every 2-D provider reads frames and properties with: 32-bit pixels preferred,
// deep samples kept.
DyImageDecodeOptions frameDecodeOptions(int subsample = 1) {
    DyImageDecodeOptions decode;
    decode.preferRGB32 = true;
    decode.allowFloat = true;
    decode.subsampleFactor = subsample;
    return decode;
}

// The two entry points through which generic code can test a source and make a provider without
// naming the class; staticClass attaches the record.
const VXImageProviderClassRecord kDrawryRecord{&VXProvider_Drawry::isCompatibleWithSource,
                                               &VXProvider_Drawry::createProviderWithSource};

bool isPDFSource(const KsObject* source) {
    const DyImageSource* s = ksCast<DyImageSource>(source);
    return s && std::strcmp(DyImageSourceGetType(s), kDyImageTypePDF) == 0;
}

// Device spaces become the generic space of their model.
Ref<DyImage> fixImageColorSpace(Ref<DyImage> image) {
    // An image without a colour space, such as a mask, passes through unchanged; the caller has to
    // cope with a null space.
    if (!image || !image->colorSpace()) return image;
    int index = 0;
    switch (image->colorSpace()->kind()) {
        case DyColorSpace::Kind::DeviceGray: index = 1; break;
        case DyColorSpace::Kind::DeviceRGB: index = 2; break;
        case DyColorSpace::Kind::DeviceCMYK: index = 3; break;
        default: return image;
    }
    Ref<DyImage> copy = DyImageCreateCopyWithColorSpace(image.get(), VXGetIndexedColorSpace(index));
    // If the copy cannot be made, the image keeps its device space rather than being lost.
    return copy ? copy : image;
}

// Identifies the image object by its identifier; the pixels are not read.
VXMD5 digestOfIdentifier(const DyImage* image) {
    uint8_t bytes[4];
    uint32_t identifier = DyImageGetIdentifier(image);
    std::memcpy(bytes, &identifier, 4);
    return VXMD5WithBytes(bytes, 4);
}

// A file's digest: the 32 hexadecimal digits of its name, joined with its size and modification
// time so that a file rewritten under the same name is a new source; null for other names or when
// the file cannot be examined.
VXMD5 digestOfURL(const KsURL* url) {
    std::string path = url->path();
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is taken
    // as the name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    // Cuts at the first dot, not the last: "abc.tar.png" gives "abc". A name without a dot is used
    // whole.
    VXMD5 named = VXMD5FromString(name.substr(0, name.find('.')));
    if (named == kVXNullMD5) return kVXNullMD5;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return kVXNullMD5;
    // The nanoseconds tell apart two rewrites of equal size within one second, where the file
    // system records them.
    int64_t key[3] = {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
    // 16 bytes of name digest followed by three 8-byte numbers: 40 bytes are hashed.
    uint8_t joined[16 + sizeof key];
    std::memcpy(joined, named.bytes, 16);
    std::memcpy(joined + 16, key, sizeof key);
    return VXMD5WithBytes(joined, sizeof joined);
}

std::optional<VXAffineTransform> transformOption(const KsDictionary* options, const char* key) {
    if (!options) return std::nullopt;
    const KsValue* v = options->find(key);
    return v ? VXAffineTransformFromValue(*v) : std::nullopt;
}

std::optional<DyRect> rectOption(const KsDictionary* options, const char* key) {
    if (!options) return std::nullopt;
    const KsValue* v = options->find(key);
    const KsBoxed* b = v ? v->getIfBoxed() : nullptr;
    // Only a boxed rectangle counts; a value of another type is treated as if the option were
    // absent.
    if (!b || b->type != KsBoxedType::Rect) return std::nullopt;
    return DyRectMake(b->v[0], b->v[1], b->v[2], b->v[3]);
}

DyAffineTransform toDy(const VXAffineTransform& t) {
    return DyAffineTransformMake(t.m11, t.m12, t.m21, t.m22, t.tX, t.tY);
}

bool rectContains(const DyRect& outer, const DyRect& inner) {
    // Shared edges count as inside. In an outer rectangle 100 wide from 0, an inner one at 60 with
    // width 40 fits (60 + 40 = 100), and one with width 41 does not.
    return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
           inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
           inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

// Two null spaces are the same; a null and a real one are not.
bool sameSpace(const DyColorSpace* a, const DyColorSpace* b) {
    return a == b || (a && b && DyColorSpaceEqualToColorSpace(a, b));
}

// Release of a buffer that wraps a decoded image's bytes: the image was retained for it.
void releaseWrappedImage(void*, void* info) {
    // Balances the retain made just before the buffer is wrapped in createPixelBufferForManager.
    if (info) static_cast<DyImage*>(info)->release();
}

}  // namespace

// The static is initialised once, even with several threads calling, and the record is attached
// before the class is returned to anyone.
KsClass* VXProvider_Drawry::staticClass() {
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXProvider_Drawry", VXImageProvider::staticClass(), nullptr);
        VXImageProvider::setClassRecord(cls, &kDrawryRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXProvider_Drawry)
KS_REGISTER_CLASS(VXCroppedProvider_Drawry)
template <>
KS_DEFINE_CLASS(VXCroppedProvider_Drawry, VXCroppedImageProvider, nullptr)

VXProvider_Drawry::VXProvider_Drawry() = default;
VXProvider_Drawry::~VXProvider_Drawry() = default;

// Decides which sources are accepted and under which identity. A null digest still goes with a
// true answer: the source is usable but has no identity to be recognised by.
bool VXProvider_Drawry::isCompatibleWithSource(const KsValue& source, VXMD5* sourceMD5) {
    VXMD5 digest = kVXNullMD5;
    if (const KsBytes* data = source.getIfData()) {
        // Data is a value: its contents are its identity, so a changed copy is a new source.
        if (data->empty()) return false;
        digest = VXMD5WithBytes(data->data(), data->size());
    } else if (KsURL* url = source.getIfObject<KsURL>()) {
        digest = digestOfURL(url);
    } else if (DyImage* image = source.getIfObject<DyImage>()) {
        digest = digestOfIdentifier(image);
    } else if (KsObject* object = source.getIfObject<DyImageSource>()) {
        // An image source is identified by its address, so two source objects over the same data
        // count as different sources.
        digest = VXMD5WithPointer(object);
    } else if (source.getIfObject<DyPath>() || source.getIfObject<DyLayer>()) {
        // Paths and layers are mutable: one changed after the digest was taken would be answered
        // stale.
        digest = kVXNullMD5;
    } else {
        return false;
    }
    // Written only for an accepted source; on a false answer the caller's digest stays untouched.
    if (sourceMD5) *sourceMD5 = digest;
    return true;
}

// Anything that is neither data nor a URL goes on as an object; a value holding no object arrives
// as null and raises the exception in makeWithDySource.
Ref<VXImageProvider> VXProvider_Drawry::createProviderWithSource(const KsValue& source, const KsDictionary* options) {
    if (const KsBytes* data = source.getIfData()) return makeWithData(*data, options);
    if (KsURL* url = source.getIfObject<KsURL>()) return makeWithURL(url, options);
    return makeWithDySource(source.getIfObject(), options);
}

Ref<VXProvider_Drawry> VXProvider_Drawry::makeWithData(const KsBytes& data, const KsDictionary* options) {
    // Fewer than 4 bytes are turned away before an image source is created.
    if (data.size() < 4) return nullptr;
    Ref<DyImageSource> source = DyImageSourceCreateWithData(data);
    if (!source) return nullptr;
    return makeWithDySource(source.get(), options);
}

Ref<VXProvider_Drawry> VXProvider_Drawry::makeWithURL(const KsURL* url, const KsDictionary* options) {
    if (!url) return nullptr;
    Ref<DyImageSource> source = DyImageSourceCreateWithURL(url);
    if (!source) return nullptr;
    return makeWithDySource(source.get(), options);
}

Ref<VXProvider_Drawry> VXProvider_Drawry::makeWithDySource(KsObject* source, const KsDictionary* options) {
    // A null source raises an exception, while a page, frame or image that cannot be obtained
    // answers null through setUp.
    if (!source)
        GFThrowException(staticClass(), "initWithDySource:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "source");
    // The constructor sets nothing up, so an object is usable only after setUp returned true. When
    // it returns false, the reference held here lets the half-made object go.
    Ref<VXProvider_Drawry> made = Ref<VXProvider_Drawry>::adopt(new VXProvider_Drawry());
    if (!made->setUp(source, options)) return nullptr;
    return made;
}

// Finds the pixel format whose memory layout equals that of the image, or null when there is none
// and the image must be converted by drawing. The colour space is also an output: it is replaced
// by the generic RGB space for grey with alpha and for models other than grey, RGB and CMYK, a
// missing space included.
VXPixelFormat* VXProvider_Drawry::nativeFormatForLayout(Ref<DyColorSpace>& colorSpace, bool hasAlpha,
                                                        uint32_t bitmapInfo, size_t bitsPerPixel) {
    using F = VXPixelFormat;
    uint32_t alpha = bitmapInfo & kDyBitmapAlphaInfoMask;
    bool isFloat = (bitmapInfo & kDyBitmapFloatComponents) != 0;
    uint32_t order = bitmapInfo & kDyBitmapByteOrderMask;
    bool big = order == kDyBitmapByteOrder32Big;
    bool littleOrDefault = order == kDyBitmapByteOrderDefault || order == kDyBitmapByteOrder32Little;
    DyColorSpaceModel model = colorSpace ? DyColorSpaceGetModel(colorSpace.get()) : DyColorSpaceModel::Unknown;
    switch (model) {
        case DyColorSpaceModel::Monochrome:
            if (hasAlpha) {
                colorSpace = Ref<DyColorSpace>(VXGetIndexedColorSpace(2));
                if (GFLogWarnings())
                    GFLog("<WARNING> %@: Interpreting monochrome with alpha DyImage as RGBA", staticClass()->name());
                return nullptr;
            }
            // Grey formats have no room beside the grey component, so any alpha layout, even one
            // that reports no alpha, has no match.
            if (alpha != 0) return nullptr;
            if (isFloat) return F::pixelFormatIf();
            if (bitsPerPixel == 8) return F::pixelFormatI8();
            if (bitsPerPixel == 16) return F::pixelFormatI16();
            return nullptr;
        case DyColorSpaceModel::RGB:
            // Without an alpha position, a pixel is three components: float is decided first, then
            // 24 bits give 8 per component and 48 bits give 16.
            if (alpha == 0) {
                if (isFloat) return F::pixelFormatRGBf();
                if (bitsPerPixel == 24) return F::pixelFormatRGB8();
                if (bitsPerPixel == 48) return F::pixelFormatRGB16();
                return nullptr;
            }
            if (alpha == 1 && isFloat) return F::pixelFormatRGBAf();
            // Float layouts must be finished here, or a float image could be taken for an integer
            // format of the same size in the tests that follow.
            if (isFloat) return nullptr;
            if (alpha == 1 && bitsPerPixel == 64) return F::pixelFormatRGBA16();
            if (bitsPerPixel != 32) return nullptr;
            // From here on the pixel has 32 bits, and alpha position and byte order decide
            // together: alpha value 2 in default order gives BGRA8, the same value in 32-bit big
            // order gives ARGB8. A combination not listed has no format.
            if ((alpha == 1 || alpha == 3) && big) return F::pixelFormatRGBA8();
            if ((alpha == 2 || alpha == 4) && littleOrDefault) return F::pixelFormatBGRA8();
            if ((alpha == 2 || alpha == 4) && big) return F::pixelFormatARGB8();
            if (alpha == 5 && big) return F::pixelFormatRGBX8();
            if (alpha == 6 && littleOrDefault) return F::pixelFormatBGRX8();
            if (alpha == 6 && big) return F::pixelFormatXRGB8();
            return nullptr;
        case DyColorSpaceModel::CMYK:
            if (alpha != 0) return nullptr;
            if (isFloat) return F::pixelFormatCMYKf();
            if (bitsPerPixel == 32) return F::pixelFormatCMYK8();
            if (bitsPerPixel == 64) return F::pixelFormatCMYK16();
            return nullptr;
        default: colorSpace = Ref<DyColorSpace>(VXGetIndexedColorSpace(2)); return nullptr;
    }
}

// Maps the stored image of w x h onto upright bounds that start at 0, 0. Example for orientation 6
// with w = 400 and h = 300: x' = y and y' = 400 - x, so the corner (0, 0) goes to (0, 400) and
// (400, 300) goes to (300, 0), filling 300 x 400. Value 1 and values outside 1 to 8 give the
// identity.
VXAffineTransform VXProvider_Drawry::orientationTransform(int orientation, double w, double h) {
    switch (orientation) {
        case 2: return {-1, 0, 0, 1, w, 0};
        case 3: return {-1, 0, 0, -1, w, h};
        case 4: return {1, 0, 0, -1, 0, h};
        case 5: return {0, -1, -1, 0, h, w};
        case 6: return {0, -1, 1, 0, 0, w};
        case 7: return {0, 1, 1, 0, 0, 0};
        case 8: return {0, 1, -1, 0, h, 0};
        default: return VXAffineTransform::identity();
    }
}

// Fills in the state that the rest of the class reads. It returns false when a page, frame or
// image cannot be had, and throws for invalid options and unsupported source types.
bool VXProvider_Drawry::setUp(KsObject* source, const KsDictionary* options) {
    md5_ = VXImageProvider::providerMD5();
    int orientation = 1;
    Ref<DyImage> image;
    if (DyImageSource* imageSource = ksCast<DyImageSource>(source)) {
        if (isPDFSource(imageSource)) {
            // PDF pages count from 1 and default to the first. Page 0 is an error of the caller
            // and throws; a negative page or one past the end returns false.
            int64_t page = options ? options->findInt(kVXProviderDrawryPageNumber).value_or(1) : 1;
            if (page == 0)
                GFThrowException(this, "initWithDySource:options:", KsInternalInconsistencyException,
                                 "Inconsistent state");
            if (page < 0 || uint64_t(page) > DyImageSourceGetCount(imageSource)) return false;
            index_ = uint64_t(page);
        } else {
            // Frames count from 0. Only negative numbers are refused here; one past the end is
            // left to the reading of its properties to refuse.
            int64_t frame = options ? options->findInt(kVXProviderDrawryImageIndex).value_or(0) : 0;
            if (frame < 0) return false;
            index_ = uint64_t(frame);
        }
        // index_ keeps the numbering of its kind, so a PDF page is lowered by one: page 3 is read
        // at index 2.
        size_t frameIndex = isPDFSource(imageSource) ? size_t(index_ - 1) : size_t(index_);
        DyImageProperties properties;
        if (!DyImageSourceCopyPropertiesAtIndex(imageSource, frameIndex, &properties)) return false;
        // An orientation outside 1 to 8 found in a file is taken as 1, whereas an invalid one
        // given as an option for a decoded image throws.
        orientation = properties.orientation >= 1 && properties.orientation <= 8 ? properties.orientation : 1;
        source_ = Ref<KsObject>(source);
        image = fixImageColorSpace(DyImageSourceCreateImageAtIndex(imageSource, frameIndex, frameDecodeOptions()));
        if (!image) return false;
        // The full-size frame is decoded at once, so a broken frame is refused now, and it is kept
        // for the first request.
        cachedImage_ = image;
    } else if (DyImage* given = ksCast<DyImage>(source)) {
        image = fixImageColorSpace(Ref<DyImage>(given));
        source_ = image;
        if (const KsValue* v = options ? options->find(kVXProviderDrawryExifOrientation) : nullptr) {
            // A value that is not an integer becomes 0 and is refused by the range test.
            int64_t o = v->getIfInt().value_or(0);
            if (o < 1 || o > 8)
                GFThrowException(this, "initWithDySource:options:", KsInvalidArgumentException,
                                 "Invalid EXIF orientation: %i", o);
            orientation = int(o);
        }
        md5_ = digestOfIdentifier(image.get());
    } else if (DyPath* path = ksCast<DyPath>(source)) {
        // The path is copied, so later changes to the caller's path do not reach the provider. A
        // layer, below, is only retained.
        source_ = DyPathCreateCopy(path);
        bounds_ = DyPathGetBoundingBox(path);
        // A path has no colour of its own: it gets the generic grey space, and alpha because the
        // area outside it stays uncovered.
        colorSpace_ = Ref<DyColorSpace>(VXGetIndexedColorSpace(1));
        hasAlpha_ = true;
    } else if (DyLayer* layer = ksCast<DyLayer>(source)) {
        source_ = Ref<KsObject>(layer);
        const DySize size = DyLayerGetSize(layer);
        bounds_ = DyRectMake(0, 0, size.width, size.height);
        colorSpace_ = Ref<DyColorSpace>(VXGetIndexedColorSpace(2));
        hasAlpha_ = true;
    } else {
        GFThrowException(this, "initWithDySource:options:", KsInternalInconsistencyException, "Inconsistent state");
    }

    if (image) {
        imageWidth_ = double(image->width());
        imageHeight_ = double(image->height());
        colorSpace_ = Ref<DyColorSpace>(image->colorSpace());
        hasAlpha_ = DyImageHasAlpha(image.get());
        // Must follow the assignment of colorSpace_, which is passed by reference and may come
        // back replaced by the generic RGB space.
        nativeFormat_ = nativeFormatForLayout(colorSpace_, hasAlpha_, image->bitmapInfo(), image->bitsPerPixel());
        if (!nativeFormat_)
            GFDebug("An image of layout %u at %i bits per pixel has no pixel format of its own: it is converted",
                    unsigned(image->bitmapInfo()), int64_t(image->bitsPerPixel()));
        transform_ = orientationTransform(orientation, imageWidth_, imageHeight_);
        // Orientations 5 to 8 turn the image on its side: 400 x 300 pixels get bounds of 300 x
        // 400. imageWidth_ and imageHeight_ keep the stored size, which drawing needs.
        bool swapped = orientation >= 5 && orientation <= 8;
        bounds_ = swapped ? DyRectMake(0, 0, imageHeight_, imageWidth_) : DyRectMake(0, 0, imageWidth_, imageHeight_);
    }

    if (const KsArray* color = options ? options->findArray(kVXProviderDrawryBackgroundColor) : nullptr) {
        // The component count, alpha included, selects the space: 2 is grey, 4 is RGB, 5 is CMYK.
        // Any other count throws.
        int index = color->size() == 2 ? 1 : color->size() == 4 ? 2 : color->size() == 5 ? 3 : 0;
        if (index == 0)
            GFThrowException(this, "initWithDySource:options:", KsInvalidArgumentException,
                             "Invalid background colour: %i components", int64_t(color->size()));
        backgroundSpace_ = Ref<DyColorSpace>(VXGetIndexedColorSpace(index));
        // A component that is not a number counts as 0.
        for (const KsValue& c : *color) backgroundColor_.push_back(c.getIfDouble().value_or(0));
        // Alpha comes last. Over a fully opaque background the result has no transparent pixel
        // left, whatever the source holds.
        if (backgroundColor_.back() == 1.0) hasAlpha_ = false;
    }
    if (options) {
        // Joins the settings that change the pixels to the source's digest, so that pages 2 and 3
        // of one document, or one image on two backgrounds, do not share a digest. The order of
        // the parts is part of the result.
        VXMD5 parts[5];
        parts[0] = md5_;
        parts[1] = VXMD5WithBytes(&index_, sizeof index_);
        if (backgroundSpace_) {
            parts[2] = VXMD5WithColorSpace(backgroundSpace_.get());
            parts[3] = VXMD5WithDoubles(backgroundColor_.size(), backgroundColor_.data());
        } else {
            // Null digests keep the other parts in their places when there is no background.
            parts[2] = parts[3] = kVXNullMD5;
        }
        double t[6] = {transform_.m11, transform_.m12, transform_.m21, transform_.m22, transform_.tX, transform_.tY};
        parts[4] = VXMD5WithBytes(t, sizeof t);
        md5_ = VXMD5WithBytes(parts, sizeof parts);
    }
    domain_ = VXRegion::regionWithDyRect(bounds_);
    // Rendering goes through a bitmap context, so only formats such a context can draw into are
    // offered; createPixelBufferForManager tests the same bit.
    pixelFormats_ = VXPixelFormat::pixelFormatsWithCompatibility(kVXPixelFormatCompatibility_DyBitmapContext);
    return true;
}

std::string VXProvider_Drawry::sourceRepresentationType() const {
    // Has to come first, since a PDF source is an image source too and would otherwise be reported
    // as a plain image.
    if (isPDFSource(source_.get())) return "DyPDFDocument";
    if (ksCast<DyImage>(source_.get()) || ksCast<DyImageSource>(source_.get())) return "DyImage";
    if (ksCast<DyPath>(source_.get())) return "DyPath";
    if (ksCast<DyLayer>(source_.get())) return "DyLayer";
    GFThrowException(this, "sourceRepresentationType", KsInternalInconsistencyException, "Inconsistent state");
}

KsValue VXProvider_Drawry::sourceRepresentation() const {
    // An image source is represented by its decoded frame at full size; the other kinds are handed
    // out as they are held.
    if (ksCast<DyImageSource>(source_.get())) {
        Ref<DyImage> frame = decodedFrame(1);
        if (!frame) GFThrowException(this, "sourceRepresentation", KsGenericException, "Object creation failed");
        return KsValue(frame);
    }
    return KsValue(source_);
}

Ref<VXRegion> VXProvider_Drawry::domainOfDefinition() const { return domain_; }

std::vector<VXPixelFormat*> VXProvider_Drawry::supportedPixelBufferFormatsForManager(VXImageManager*) const {
    return pixelFormats_;
}

// Gives the frame at full size from the cache, or a reduced one decoded anew for each call; null
// for a provider that has no image source. It takes the mutex itself, and the mutex is not
// recursive, so a caller must not already hold it.
Ref<DyImage> VXProvider_Drawry::decodedFrame(int subsample) const {
    DyImageSource* imageSource = ksCast<DyImageSource>(source_.get());
    if (!imageSource) return nullptr;
    size_t frameIndex = isPDFSource(imageSource) ? size_t(index_ - 1) : size_t(index_);
    std::lock_guard<std::mutex> hold(mutex_);
    if (subsample <= 1) {
        if (!cachedImage_)
            cachedImage_ =
                fixImageColorSpace(DyImageSourceCreateImageAtIndex(imageSource, frameIndex, frameDecodeOptions()));
        return cachedImage_;
    }
    // Reduced frames stay out of the cache, which holds the full-size frame that other requests
    // rely on.
    return fixImageColorSpace(DyImageSourceCreateImageAtIndex(imageSource, frameIndex, frameDecodeOptions(subsample)));
}

Ref<VXImagePixelBuffer> VXProvider_Drawry::createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                                       const VXAffineTransform* transformation,
                                                                       const DyRect& bounds, DyColorSpace* colorSpace,
                                                                       const KsDictionary* options) {
    if (!manager || !format || !format->hasCompatibility(kVXPixelFormatCompatibility_DyBitmapContext)) return nullptr;
    // Fractions are cut off: 10.9 gives 10, and a size below 1 gives 0 and ends in a null answer.
    // The test for a positive size comes first because converting a negative double to an unsigned
    // integer is undefined.
    uint64_t width = bounds.size.width > 0 ? uint64_t(bounds.size.width) : 0;
    uint64_t height = bounds.size.height > 0 ? uint64_t(bounds.size.height) : 0;
    if (width == 0 || height == 0) return nullptr;
    // Without a hint the quality is 0, which is drawn like 1 but, unlike 1, allows reduced
    // decoding.
    int64_t quality = options ? options->findInt(kVXImageManagerHintQuality).value_or(0) : 0;

    // The working image.
    Ref<DyImage> image;
    bool isImageSource = ksCast<DyImageSource>(source_.get()) != nullptr;
    if (isImageSource) {
        int factor = 1;
        if (transformation && quality != 1) {
            const VXAffineTransform& m = *transformation;
            // The squared scale of the axis that shrinks least, so that neither axis is decoded
            // with less detail than it needs. The limits are squares too: a scale of 0.25 gives
            // 1/16 and factor 4, a scale of 0.3 gives 0.09 and factor 2. With scales of 0.1 and
            // 0.6 the larger one gives 0.36 and factor 1.
            double s = std::max(m.m11 * m.m11 + m.m12 * m.m12, m.m21 * m.m21 + m.m22 * m.m22);
            factor = s <= 1.0 / 64 ? 8 : s <= 1.0 / 16 ? 4 : s <= 1.0 / 4 ? 2 : 1;
        }
        image = decodedFrame(factor);
        if (!image) return nullptr;
        if (factor > 1 && (GFDebuggingLevel() & 2))
            GFLog("%@: Using subsampling factor %.0fx for DyImageSource %@ (image size %.0fx%.0f to %ix%i)",
                  description(), double(factor), source_->description(), imageWidth_, imageHeight_,
                  int64_t(image->width()), int64_t(image->height()));
    } else {
        // Null for paths and layers, which keeps them out of the zero-copy branch.
        image = Ref<DyImage>(ksCast<DyImage>(source_.get()));
    }
    DyPath* path = ksCast<DyPath>(source_.get());
    DyLayer* layer = ksCast<DyLayer>(source_.get());

    // Zero-copy: the request is a rectangle of the image in its own layout.
    if (image && transform_.isIdentity() && !transformation && sameSpace(colorSpace, colorSpace_.get()) &&
        rectContains(bounds_, bounds) && !rectOption(options, kVXProviderDrawryCroppingRect) &&
        !transformOption(options, kVXProviderDrawryTransformation) && !backgroundSpace_) {
        std::lock_guard<std::mutex> hold(mutex_);
        // The sizes and the whole bitmap info must agree, because the bytes are handed over
        // without conversion.
        if (image->bitsPerPixel() == format->DyBitsPerPixel() &&
            image->bitsPerComponent() == format->DyBitsPerComponent() &&
            image->bitmapInfo() == format->DyBitmapInfo()) {
            // The containment test above makes the origin non-negative and keeps y + height within
            // the image, so neither the conversion nor the subtraction below can wrap.
            uint64_t x = uint64_t(bounds.origin.x), y = uint64_t(bounds.origin.y);
            // Bounds count from the bottom, rows in memory from the top. In an image 100 rows
            // high, a request at y = 10 with height 20 starts at row 100 - 10 - 20 = 70.
            uint64_t offset =
                format->packedBytesPerRowForWidth(x) + (image->height() - y - height) * image->bytesPerRow();
            const KsBytes& bytes = image->pixels();
            // The last row needs only its pixels, not the full row length, so an image whose final
            // row carries no padding still qualifies.
            if (offset + (height - 1) * image->bytesPerRow() + format->packedBytesPerRowForWidth(width) <=
                bytes.size()) {
                // The buffer points into the image's own bytes, so the image must live as long as
                // the buffer; releaseWrappedImage gives this reference back.
                image->retain();
                Ref<VXImagePixelBuffer> wrapped = VXImagePixelBuffer::makeWithFormatBaseAddress(
                    format, const_cast<uint8_t*>(bytes.data()) + offset, &releaseWrappedImage, image.get(),
                    image->bytesPerRow(), width, height, false, colorSpace_.get(), nullptr);
                if (wrapped) return wrapped;
            }
        }
    }

    // Drawing.
    Ref<VXImagePixelBuffer> buffer = manager->createPixelBufferWithFormat(format, width, height, options);
    if (!buffer) return nullptr;
    // Opens the pixels for writing. Each way out after this point, the failure of the context
    // included, must go through endUpdatePixels.
    if (!buffer->beginUpdatePixels(false, colorSpace)) return nullptr;
    // The context draws straight into the buffer's memory. Without a requested colour space the
    // source's own is used.
    Ref<DyContext> context = DyBitmapContextCreate(buffer->baseAddress(), size_t(width), size_t(height),
                                                   size_t(format->DyBitsPerComponent()), size_t(buffer->bytesPerRow()),
                                                   colorSpace ? colorSpace : colorSpace_.get(), format->DyBitmapInfo());
    if (!context) {
        buffer->endUpdatePixels();
        return nullptr;
    }
    detail::VXDyContextApplyQualityHint(context.get(), quality);
    // In buffer coordinates, so the background fill must come before the translation and the clip
    // below, which would shift or cut it.
    DyRect whole = DyRectMake(0, 0, double(width), double(height));
    if (backgroundSpace_) {
        const std::vector<double>& c = backgroundColor_;
        if (c.size() == 2) DyContextSetGrayFillColor(context.get(), c[0], c[1]);
        if (c.size() == 4) DyContextSetRGBFillColor(context.get(), c[0], c[1], c[2], c[3]);
        if (c.size() == 5) DyContextSetCMYKFillColor(context.get(), c[0], c[1], c[2], c[3], c[4]);
        DyContextFillRect(context.get(), whole);
    } else {
        std::lock_guard<std::mutex> hold(mutex_);
        bool opaqueCover = image && !DyImageHasAlpha(image.get()) && !transformation && rectContains(bounds_, bounds);
        if (!opaqueCover) {
            // In CMYK black is full K rather than zero ink, which would be white, so these formats
            // get their own fill.
            if (format->pixelColorModel() == 3) {
                detail::VXPixelBufferFillBlackInk(buffer.get(), format);
            } else {
                buffer->clearBuffer();
            }
        }
    }
    // Matrices added later act on the drawing first: a point passes through the orientation, the
    // extra transformation and the requested transformation, and then through this shift. With an
    // origin of (100, 50), the point (100, 50) lands on (0, 0) of the buffer. Reordering these
    // steps moves the result.
    if (bounds.origin.x != 0 || bounds.origin.y != 0)
        DyContextTranslateCTM(context.get(), -bounds.origin.x, -bounds.origin.y);
    if (transformation) DyContextConcatCTM(context.get(), toDy(*transformation));
    // Set between the two transformations, so the cropping rectangle is given in the coordinates
    // that the extra transformation produces.
    if (std::optional<DyRect> clip = rectOption(options, kVXProviderDrawryCroppingRect))
        DyContextClipToRect(context.get(), *clip);
    if (std::optional<VXAffineTransform> extra = transformOption(options, kVXProviderDrawryTransformation))
        DyContextConcatCTM(context.get(), toDy(*extra));
    if (!transform_.isIdentity()) DyContextConcatCTM(context.get(), toDy(transform_));
    {
        // Requests on several threads may share one source, so it is drawn by one of them at a
        // time.
        std::lock_guard<std::mutex> hold(mutex_);
        if (image) {
            // The rectangle is the full stored size even for a reduced frame: the smaller image is
            // stretched to it, and the matrices need no correction for the factor.
            DyContextDrawImage(context.get(), DyRectMake(0, 0, imageWidth_, imageHeight_), image.get());
        } else if (path) {
            DyContextBeginPath(context.get());
            DyContextAddPath(context.get(), path);
            // A path is filled in opaque white, as it brings no colour of its own.
            DyContextSetGrayFillColor(context.get(), 1.0, 1.0);
            DyContextFillPath(context.get());
        } else if (layer) {
            DyContextDrawLayerInRect(context.get(), DyRectMake(0, 0, bounds_.size.width, bounds_.size.height), layer);
        }
    }
    // The context points into the buffer's memory and is let go before the update of the pixels
    // ends.
    context = nullptr;
    buffer->endUpdatePixels();
    return buffer;
}

Ref<VXImageProvider> VXProvider_Drawry::createOptimizedProviderWithTransformation(
    const VXAffineTransform* transformation, const DyRect& cropping) const {
    return VXCroppedProvider_Drawry::make(const_cast<VXProvider_Drawry*>(this), transformation, cropping);
}

// Convenience makers.

namespace {
Ref<VXImage> imageOnProvider(Ref<VXProvider_Drawry> provider, const KsDictionary* options) {
    // A provider that could not be made is passed on as a null image, so the functions below need
    // no test of their own.
    return provider ? VXImage::makeWithProvider(provider.get(), options) : nullptr;
}
}  // namespace

Ref<VXImage> VXImageCreateWithURL(const KsURL* url, const KsDictionary* options) {
    return imageOnProvider(VXProvider_Drawry::makeWithURL(url, options), options);
}

Ref<VXImage> VXImageCreateWithFile(const std::string& path, const KsDictionary* options) {
    if (path.empty()) return nullptr;
    Ref<KsURL> url = KsURL::fileURLWithPath(path);
    return url ? VXImageCreateWithURL(url.get(), options) : nullptr;
}

Ref<VXImage> VXImageCreateWithDyImage(DyImage* image, const KsDictionary* options) {
    return image ? imageOnProvider(VXProvider_Drawry::makeWithDySource(image, options), options) : nullptr;
}

Ref<VXImage> VXImageCreateWithDyPath(DyPath* path, const KsDictionary* options) {
    return path ? imageOnProvider(VXProvider_Drawry::makeWithDySource(path, options), options) : nullptr;
}

Ref<VXImage> VXImageCreateWithDyLayer(DyLayer* layer, const KsDictionary* options) {
    return layer ? imageOnProvider(VXProvider_Drawry::makeWithDySource(layer, options), options) : nullptr;
}

Ref<VXImage> VXImageCreateWithDyImageSource(DyImageSource* source, size_t index, const KsDictionary* options) {
    if (!source || index >= DyImageSourceGetCount(source)) return nullptr;
    // Works on a copy, so the caller's dictionary stays as it is. A page or frame number already
    // in the options is overridden by the index.
    KsDictionary copy = options ? *options : KsDictionary();
    if (isPDFSource(source))
        copy.set(kVXProviderDrawryPageNumber, KsValue(uint64_t(index + 1), KsNumberType::UInt64));
    else
        copy.set(kVXProviderDrawryImageIndex, KsValue(uint64_t(index), KsNumberType::UInt64));
    return imageOnProvider(VXProvider_Drawry::makeWithDySource(source, &copy), &copy);
}

namespace {

uint64_t declaredBytes(const DyImageSource* source, size_t index) {
    DyImageProperties properties;
    if (!DyImageSourceCopyPropertiesAtIndex(source, index, &properties)) return 0;
    // An estimate from the declared size at 4 bytes per pixel, whatever the depth of the samples:
    // 4000 x 3000 gives 48,000,000. The factors are widened to 64 bits before multiplying. A frame
    // whose properties cannot be read counts as 0.
    return uint64_t(properties.width) * uint64_t(properties.height) * 4;
}

// How many frames of the source keep within `maxBytes`, and what they take.
size_t framesWithinBudget(const DyImageSource* source, uint64_t maxBytes, uint64_t* bytes) {
    const size_t count = DyImageSourceGetCount(source);
    uint64_t total = 0;
    size_t n = 0;
    for (; n < count; ++n) {
        const uint64_t frame = declaredBytes(source, n);
        // The first frame is taken even if it alone exceeds the limit. With a limit of 100 and
        // frames of 60, 30 and 20, the third would make 110, so the answer is 2 frames and 90
        // bytes. Counting stops there; a smaller frame further on is not tried.
        if (n > 0 && total + frame > maxBytes) break;
        total += frame;
    }
    if (bytes) *bytes = total;
    return n;
}

}  // namespace

std::optional<uint64_t> VXImageDeclaredDecodedBytes(const KsBytes& data, bool allFrames) {
    if (data.size() < 4) return std::nullopt;
    Ref<DyImageSource> source = DyImageSourceCreateWithData(data);
    if (!source || DyImageSourceGetCount(source.get()) == 0) return std::nullopt;
    if (!allFrames) return declaredBytes(source.get(), 0);
    uint64_t bytes = 0;
    // The sum stops at the built-in limit, so for a long source this is the size of the frames
    // that fit and not of all of them.
    framesWithinBudget(source.get(), kVXImageSourceMaxDecodedBytes, &bytes);
    return bytes;
}

// Null means the data is no readable source; an empty list means that no frame became an image.
// Frames that fail are logged and skipped, so a position in the list need not equal the frame's
// index.
std::optional<std::vector<Ref<VXImage>>> VXImageCreateAllImagesFromData(const KsBytes& data,
                                                                        const KsDictionary* options,
                                                                        uint64_t maxBytes) {
    if (data.size() < 4) return std::nullopt;
    Ref<DyImageSource> source = DyImageSourceCreateWithData(data);
    if (!source) return std::nullopt;
    std::vector<Ref<VXImage>> images;
    bool pdf = isPDFSource(source.get());
    const size_t count = framesWithinBudget(source.get(), maxBytes, nullptr);
    if (count < DyImageSourceGetCount(source.get()))
        GFLog("%@: Frames %i to %i of source \"%@\" left out: its frames would decode to more than %i KiB",
              VXProvider_Drawry::staticClass()->name(), int64_t(count),
              int64_t(DyImageSourceGetCount(source.get()) - 1), source->description(),
              int64_t(kVXImageSourceMaxDecodedBytes >> 20));
    for (size_t i = 0; i < count; ++i) {
        KsDictionary copy = options ? *options : KsDictionary();
        copy.set(pdf ? kVXProviderDrawryPageNumber : kVXProviderDrawryImageIndex,
                 KsValue(uint64_t(pdf ? i + 1 : i), KsNumberType::UInt64));
        Ref<VXProvider_Drawry> provider = VXProvider_Drawry::makeWithDySource(source.get(), &copy);
        // The numbered copy goes to the provider, while the image gets the caller's own options.
        Ref<VXImage> image = provider ? VXImage::makeWithProvider(provider.get(), options) : nullptr;
        if (image)
            images.push_back(image);
        else
            GFLog("%@: Failed created image provider at index %i from source \"%@\"",
                  VXProvider_Drawry::staticClass()->name(), int64_t(i), source->description());
    }
    return images;
}

namespace {
// Builds a list on first use and returns the same one afterwards. The acquire load pairs with the
// release store, so a thread that sees the pointer also sees the finished list; the second test,
// under the lock, stops two threads from both building it. The list is not freed, so the returned
// reference stays valid.
template <class Fill>
const std::vector<std::string>& onceUnderLock(std::atomic<const std::vector<std::string>*>& slot, Fill fill) {
    if (const std::vector<std::string>* list = slot.load(std::memory_order_acquire)) return *list;
    GFNodeManager::lock();
    if (!slot.load(std::memory_order_relaxed))
        slot.store(new std::vector<std::string>(fill()), std::memory_order_release);
    GFNodeManager::unlock();
    return *slot.load(std::memory_order_acquire);
}
std::atomic<const std::vector<std::string>*> gExtensions{nullptr};
std::atomic<const std::vector<std::string>*> gTypes{nullptr};
}  // namespace

const std::vector<std::string>& VXImageFileExtensions() {
    return onceUnderLock(gExtensions, [] {
        std::vector<std::string> list;
        // Keeps only the extensions for which the image library knows a type, in this order.
        for (const char* e : {"png", "jpg", "jpeg", "jpe", "tif", "tiff", "gif", "webp", "pdf"})
            if (DyImageTypeForExtension(e)) list.push_back(e);
        return list;
    });
}

const std::vector<std::string>& VXImageFileTypes() {
    return onceUnderLock(gTypes, [] { return DyImageSourceCopyTypeIdentifiers(); });
}

// Black ink (C, M, Y = 0, K = 1, opaque) written straight into a CMYK buffer's pixels: a fill colour
// would pass through RGB on its way and come out as a mix of all four inks.
void detail::VXDyContextApplyQualityHint(DyContext* context, int64_t quality) {
    // Hints other than -1, 0 and 1 leave the context's own settings in place.
    if (quality == 0 || quality == 1) {
        DyContextSetShouldAntialias(context, true);
        DyContextSetInterpolationQuality(context, DyInterpolationQuality::High);
    } else if (quality == -1) {
        DyContextSetShouldAntialias(context, false);
        DyContextSetInterpolationQuality(context, DyInterpolationQuality::Low);
    }
}

void detail::VXPixelBufferFillBlackInk(VXImagePixelBuffer* buffer, VXPixelFormat* format) {
    // Room for the largest pixel handled here: four floats, 16 bytes.
    uint8_t pixel[16] = {};
    size_t size = 0;
    // Comparing pointers is enough, since each format has a single shared instance.
    if (format == VXPixelFormat::pixelFormatCMYK8()) {
        pixel[3] = 255;
        size = 4;
    } else if (format == VXPixelFormat::pixelFormatKYMC8()) {
        // K is the first byte in this format and the last one in CMYK8.
        pixel[0] = 255;
        size = 4;
    } else if (format == VXPixelFormat::pixelFormatCMYK16()) {
        // K is the fourth 16-bit component. Both of its bytes are 255, so the value is 65535 in
        // either byte order.
        pixel[6] = pixel[7] = 255;
        size = 8;
    } else if (format == VXPixelFormat::pixelFormatCMYKf()) {
        float one = 1.0f;
        // K is the fourth float and starts at byte 12.
        std::memcpy(pixel + 12, &one, 4);
        size = 16;
    } else {
        // Another format leaves the buffer untouched.
        return;
    }
    for (uint64_t y = 0; y < buffer->pixelsHigh(); ++y) {
        // Steps by the buffer's row length, which may exceed the pixels of a row; padding is not
        // written. The base address must be valid, so the call belongs between beginUpdatePixels
        // and endUpdatePixels.
        uint8_t* row = static_cast<uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow();
        for (uint64_t x = 0; x < buffer->pixelsWide(); ++x) std::memcpy(row + x * size, pixel, size);
    }
}
