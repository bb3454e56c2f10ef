/*
 * Turns an image provider into a 2-D image object or into encoded file bytes, and offers the
 * image-level calls that ask for either. A request goes from VXImageCreateRepresentation, which
 * merges the image's transformation into the options, through the manager to the exporter's
 * createRepresentationOfType. There the bounds, pixel format and colour space are settled, then
 * the pixels are rendered at once or left to a data provider that renders on first read. "Data" is
 * the same 2-D image passed on to an image destination, so both types share the path up to that
 * point.
 */
#include "image/VXImageExporter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/url/KsURL.h"

const char* const kVXRepresentationTypeDyImage = "DyImage";
const char* const kVXRepresentationTypeData = "Data";
const char* const kVXExporterDrawryPixelFormat = "drawry.pixelFormat";
const char* const kVXExporterDrawryUseDataProvider = "drawry.useDataProvider";
const char* const kVXExporterDataType = "data.type";
const char* const kVXExporterDataProperties = "data.properties";
const char* const kVXRepresentationBounds = "representation.bounds";
const char* const kVXRepresentationColorSpace = "representation.colorSpace";
const char* const kVXRepresentationTransformation = "representation.transformation";

namespace {

// Slack, in pixels, for edges that arithmetic has pushed just past a whole number. An edge at
// 10.002 counts as 10 and does not add a column of pixels.
constexpr double kTolerance = 1.0 / 256;

Ref<VXImageExporter> makeDrawryExporter(VXImageManager* manager) {
    return Ref<VXImageExporter>(VXExporter_Drawry::make(manager));
}
// Reaches the class record through setExtension in staticClass(), so an exporter can be made from
// its class alone.
const VXImageExporterClassRecord kDrawryExporterRecord{&makeDrawryExporter};

// Grows a rectangle to whole pixels after pulling both edges in by the tolerance. From 2.998 to
// 10.002 gives 3 to 10, where plain floor and ceil would give 2 to 11. A span that collapses, such
// as 5.0 to 5.003, comes back as the zero rectangle.
DyRect roundOutward(const DyRect& r) {
    double left = std::floor(r.origin.x + kTolerance), bottom = std::floor(r.origin.y + kTolerance);
    double right = std::ceil(r.origin.x + r.size.width - kTolerance);
    double top = std::ceil(r.origin.y + r.size.height - kTolerance);
    if (right <= left || top <= bottom) return DyRectMake(0, 0, 0, 0);
    return DyRectMake(left, bottom, right - left, top - bottom);
}

// Less than a whole pixel across (or not a number): a buffer of it would have no pixels.
bool zeroArea(const DyRect& r) { return !(r.size.width >= 1) || !(r.size.height >= 1); }

// A pixel buffer of the provider in `format`, unflipped: asked of the provider in that format when
// it serves it, else in the closest format it serves and converted by the manager.
Ref<VXImagePixelBuffer> pixelBufferFromProvider(VXImageManager* manager, VXImageProvider* provider,
                                                VXPixelFormat* format, const VXAffineTransform* transformation,
                                                const DyRect& bounds, DyColorSpace* colorSpace,
                                                const KsDictionary* options) {
    std::vector<VXPixelFormat*> served = provider->supportedPixelBufferFormatsForManager(manager);
    if (served.empty()) return nullptr;
    bool direct = std::find(served.begin(), served.end(), format) != served.end();
    // The colour space takes part in the first choice. The next line tries again without it, so a
    // provider with no format for that space can still deliver something to convert.
    VXPixelFormat* asked = direct ? format : VXPixelFormat::findPixelFormat(&served, colorSpace, {format});
    if (!asked) asked = VXPixelFormat::findPixelFormat(&served, nullptr, {format});
    if (!asked) return nullptr;
    Ref<VXImagePixelBuffer> buffer =
        provider->createPixelBufferForManager(manager, asked, transformation, bounds, colorSpace, options);
    if (!buffer) return nullptr;
    // The provider answered in a substitute format, so the manager converts to the one wanted. A
    // result that is not a pixel buffer ends as null.
    if (asked != format) {
        Ref<VXImageBuffer> converted = manager->_createImageBufferFromImageBuffer(
            buffer.get(), format, 0, nullptr, DyRectMake(0, 0, 0, 0), colorSpace, options);
        buffer = Ref<VXImagePixelBuffer>(ksCast<VXImagePixelBuffer>(converted.get()));
        if (!buffer) return nullptr;
    }
    // The callers read rows in memory order, so a flipped buffer is turned over here by copying
    // its whole rectangle with flip set.
    if (buffer->isFlipped())
        buffer = manager->createPixelBufferFromPixelBuffer(buffer.get(), buffer->boundsRect(), true, options);
    return buffer;
}

// Everything a later render needs. It holds its own references and copies because the read may
// come long after createRepresentationOfType has returned, when the caller's transformation and
// options may be gone.
struct Request {
    Ref<VXImageManager> manager;
    Ref<VXImageProvider> provider;
    VXPixelFormat* format = nullptr;
    std::optional<VXAffineTransform> transformation;
    DyRect bounds{};
    Ref<DyColorSpace> colorSpace;
    KsDictionary options;
    // Row length promised to the 2-D image when it was made. The rendered bytes must be laid out
    // to match it.
    uint64_t rowBytes = 0;
};

// The bytes of a lazily made 2-D image: rendered once, under the lock, on the first read.
class DrawryDataProvider final : public DyDataProvider {
public:
    explicit DrawryDataProvider(Request request) : request_(std::move(request)) {}

    const uint8_t* bytePointer() override {
        // A second thread that asks during the render waits here, then finds bytes_ set and
        // returns the same pointer.
        std::lock_guard<std::mutex> hold(lock_);
        if (bytes_) return bytes_;
        const Request& r = request_;
        Ref<VXImagePixelBuffer> buffer = pixelBufferFromProvider(r.manager.get(), r.provider.get(), r.format,
                                                                 r.transformation ? &*r.transformation : nullptr,
                                                                 r.bounds, r.colorSpace.get(), &r.options);
        // bytes_ stays null after a failure, so the next read renders again; no failure is
        // remembered.
        if (!buffer) {
            GFLog("Failed creating pixel buffer for DyDataProvider with parameters:\n%@", describe());
            return nullptr;
        }
        // With equal row lengths the pixels are used in place. Keeping the buffer in pixelBuffer_
        // is what keeps the returned address valid.
        if (buffer->bytesPerRow() == r.rowBytes) {
            pixelBuffer_ = buffer;
            bytes_ = static_cast<const uint8_t*>(buffer->baseAddress());
        } else {
            // The image's layout was fixed before the pixels existed: lay the rows out again.
            uint64_t rowLength = r.format->packedBytesPerRowForWidth(buffer->pixelsWide());
            uint64_t rows = std::min<uint64_t>(buffer->pixelsHigh(), uint64_t(r.bounds.size.height));
            // Zero-filled to the full promised size, so row padding and rows the buffer lacks read
            // as zero. With 40 packed bytes, a promised row of 64 and a buffer row of 48, the loop
            // copies 40 bytes from offset 48y to offset 64y and leaves 24 zeros.
            copy_.assign(r.rowBytes * uint64_t(r.bounds.size.height), 0);
            for (uint64_t y = 0; y < rows; ++y)
                std::memcpy(copy_.data() + y * r.rowBytes,
                            static_cast<const uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow(),
                            std::min(rowLength, r.rowBytes));
            bytes_ = copy_.data();
        }
        // Counts successful renders; reads answered from bytes_ do not reach this line.
        ++renders_;
        return bytes_;
    }
    int renders() const { return renders_; }

private:
    std::string describe() const {
        return KsFormat("{ rowBytes = %i; format = %@; bounds = (%f, %f, %f, %f); provider = %@ }",
                        int64_t(request_.rowBytes), request_.format->name(), request_.bounds.origin.x,
                        request_.bounds.origin.y, request_.bounds.size.width, request_.bounds.size.height,
                        request_.provider->description());
    }
    Request request_;
    std::mutex lock_;
    // Null until a render succeeds. Then it points into pixelBuffer_ or copy_, whichever was
    // filled, and so must not outlive them.
    const uint8_t* bytes_ = nullptr;
    Ref<VXImagePixelBuffer> pixelBuffer_;
    KsBytes copy_;
    int renders_ = 0;
};

DyImageWriteProperties writeProperties(const KsDictionary* properties) {
    DyImageWriteProperties out;
    if (!properties) return out;
    if (const KsDictionary* tiff = properties->findDict("{TIFF}"))
        out.tiffCompression = int(tiff->findInt("Compression").value_or(0));
    // Read after the "{TIFF}" dictionary, so a top-level "Compression" wins when both are present.
    if (std::optional<int64_t> c = properties->findInt("Compression")) out.tiffCompression = int(*c);
    out.quality = properties->findDouble("LossyCompressionQuality").value_or(-1);
    out.orientation = int(properties->findInt("Orientation").value_or(0));
    out.dpi = properties->findDouble("DPI").value_or(0);
    return out;
}

}  // namespace

// The contract's base.

VXImageExporter::VXImageExporter(VXImageManager* manager) : manager_(manager) {
    if (!manager)
        GFThrowException(this, "initWithImageManager:", KsGenericException, "Argument \"%s\" cannot be null",
                         "manager");
}

std::vector<std::string> VXImageExporter::supportedRepresentationTypes() const {
    // The base has no types to offer; a subclass that does not override this throws as soon as it
    // is asked.
    GFThrowException(this, "supportedRepresentationTypes", KsInternalInconsistencyException,
                     "Function not implemented");
}

KsValue VXImageExporter::createRepresentationOfType(const std::string&, VXImageProvider*, const VXAffineTransform*,
                                                    const DyRect&, DyColorSpace*, const KsDictionary*) {
    return {};
}

std::string VXImageExporter::description() const {
    return KsFormat("<%@ = %p>", ksClass()->name(), static_cast<const void*>(this));
}

// Natural bounds of a provider, mapped through the transformation if there is one. Without a
// transformation the domain's bounds are returned as they are, unrounded. A missing, empty or
// infinite domain gives the zero rectangle, which createRepresentationOfType then turns into a
// null result.
DyRect VXImageExporter::boundsForProvider(VXImageProvider* provider, const VXAffineTransform* transformation) {
    Ref<VXRegion> domain = provider ? provider->domainOfDefinition() : nullptr;
    if (!domain || domain->isEmpty() || domain->isInfinite()) return DyRectMake(0, 0, 0, 0);
    DyRect r = domain->bounds();
    if (!transformation) return r;
    return roundOutward(transformation->applyToRect(r));
}

// Picks the format closest to what the provider serves, limited to `compatibility` unless that is
// 0. `colorSpace` works both ways: a space passed in is a demand, while an empty reference is
// filled with the space that goes with the chosen format.
VXPixelFormat* VXImageExporter::bestPixelFormatWithCompatibility(uint64_t compatibility, VXImageProvider* provider,
                                                                 Ref<DyColorSpace>* colorSpace) const {
    std::vector<VXPixelFormat*> candidates;
    if (compatibility) candidates = VXPixelFormat::pixelFormatsWithCompatibility(compatibility);
    const std::vector<VXPixelFormat*>* list = compatibility ? &candidates : nullptr;
    if (!provider)
        GFThrowException(this, "bestPixelFormatWithCompatibility:forProvider:usingColorSpace:", KsGenericException,
                         "Argument \"%s\" cannot be null", "provider");
    std::vector<VXPixelFormat*> reference = provider->supportedPixelBufferFormatsForManager(manager_);
    // Texture formats count as reference formats only when the manager has a context to make
    // textures with.
    if (manager_ && manager_->openGLContext()) {
        std::vector<VXPixelFormat*> textures = provider->supportedTextureBufferFormatsForManager(manager_);
        reference.insert(reference.end(), textures.begin(), textures.end());
    }
    // A space named by the caller is binding: if no format fits it the answer is null, without the
    // retry below.
    if (colorSpace && *colorSpace) return VXPixelFormat::findPixelFormat(list, colorSpace->get(), reference);
    DyColorSpace* space = provider->colorSpace();
    VXPixelFormat* found = VXPixelFormat::findPixelFormat(list, space, reference);
    // The provider's own space is a preference. When nothing fits it, the search is repeated
    // without a space, and the format's default space is reported in its place.
    if (!found && space) {
        found = VXPixelFormat::findPixelFormat(list, nullptr, reference);
        space = found ? found->defaultColorSpace() : nullptr;
    }
    if (colorSpace) *colorSpace = Ref<DyColorSpace>(space);
    return found;
}

// The 2-D exporter.

KsClass* VXExporter_Drawry::staticClass() {
    // A function-local static, so the class is defined once, on first use, even when several
    // threads get here together.
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXExporter_Drawry", VXImageExporter::staticClass(), nullptr);
        cls->setExtension(&kDrawryExporterRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXExporter_Drawry)

VXExporter_Drawry::~VXExporter_Drawry() = default;

Ref<VXExporter_Drawry> VXExporter_Drawry::make(VXImageManager* manager) {
    return Ref<VXExporter_Drawry>::adopt(new VXExporter_Drawry(manager));
}

std::vector<std::string> VXExporter_Drawry::supportedRepresentationTypes() const {
    return {kVXRepresentationTypeData, kVXRepresentationTypeDyImage};
}

KsValue VXExporter_Drawry::createRepresentationOfType(const std::string& type, VXImageProvider* provider,
                                                      const VXAffineTransform* transformation, const DyRect& given,
                                                      DyColorSpace* colorSpace, const KsDictionary* options) {
    // Unsupported types are turned away before the provider is checked, so they return null and do
    // not throw even with a null provider.
    if (type != kVXRepresentationTypeDyImage && type != kVXRepresentationTypeData) return {};
    if (!provider)
        GFThrowException(this, "createRepresentationOfType:withProvider:transformation:bounds:colorSpace:options:",
                         KsGenericException, "Argument \"%s\" cannot be null", "provider");
    // Empty bounds stand for the natural ones; bounds narrower than a pixel make nothing.
    DyRect bounds = DyRectIsEmpty(given) ? boundsForProvider(provider, transformation) : given;
    if (zeroArea(bounds)) return {};

    VXPixelFormat* requested = nullptr;
    if (const KsValue* v = options ? options->find(kVXExporterDrawryPixelFormat) : nullptr) {
        // A format named in the options must be a pixel format object, have a 2-D image layout and
        // accept the colour space if one was given. Otherwise the call throws; it does not fall
        // back to another format.
        requested = v->getIfObject<VXPixelFormat>();
        if (!requested || !requested->hasCompatibility(kVXPixelFormatCompatibility_DyImage) ||
            (colorSpace && !requested->isValidColorSpace(colorSpace)))
            GFThrowException(this, "createRepresentationOfType:withProvider:transformation:bounds:colorSpace:options:",
                             KsInternalInconsistencyException, "Inconsistent state");
    }

    Ref<DyImage> image;
    // The provider's own image when it already is what was asked for.
    if (provider->sourceRepresentationType() == kVXRepresentationTypeDyImage) {
        Ref<DyImage> source(provider->sourceRepresentation().getIfObject<DyImage>());
        bool sameSpace = !colorSpace || (source && DyColorSpaceEqualToColorSpace(colorSpace, source->colorSpace()));
        // The source image is handed on unchanged only if nothing about it would differ: format,
        // colour space, no transformation at all (even an identity one counts as a change), and
        // bounds that start at 0, 0 and cover its full width and height.
        if (source && (!requested || requested == provider->nativePixelFormat()) && !transformation && sameSpace &&
            DyRectEqualToRect(bounds, DyRectMake(0, 0, double(source->width()), double(source->height()))))
            image = source;
    }

    if (!image) {
        // A local reference, because bestPixelFormatWithCompatibility may write the space it
        // settled on back into it.
        Ref<DyColorSpace> space(colorSpace);
        VXPixelFormat* format = requested;
        if (!format) {
            format = bestPixelFormatWithCompatibility(kVXPixelFormatCompatibility_DyImage, provider, &space);
            if (!format) return {};
        } else if (!space) {
            // A format was named without a space: the provider's space is used if the format
            // accepts it, else the format's default.
            space = Ref<DyColorSpace>(provider->colorSpace());
            if (!format->isValidColorSpace(space.get())) space = Ref<DyColorSpace>(format->defaultColorSpace());
        }
        KsDictionary copy = options ? *options : KsDictionary();
        // A positive state asks for an unflipped buffer. The pixel format key is dropped from the
        // copy because the format now travels as an argument.
        copy.set("imageManager.imageBuffer.flippedState", KsValue(int64_t(1), KsNumberType::SInt64));
        copy.remove(kVXExporterDrawryPixelFormat);
        bool lazy = options && options->findBool(kVXExporterDrawryUseDataProvider).value_or(false);
        if (!lazy) {
            Ref<VXImagePixelBuffer> buffer =
                pixelBufferFromProvider(imageManager(), provider, format, transformation, bounds, space.get(), &copy);
            if (!buffer) return {};
            image = VXImagePixelBufferCreateDyImage(buffer.get());
        } else {
            Request r;
            r.manager = Ref<VXImageManager>(imageManager());
            r.provider = Ref<VXImageProvider>(provider);
            r.format = format;
            if (transformation) r.transformation = *transformation;
            r.bounds = bounds;
            r.colorSpace = space;
            r.options = copy;
            // The image needs its row length now, before there are pixels. DrawryDataProvider lays
            // the rows out again if the rendered buffer turns out to use another length.
            r.rowBytes = format->optimalBytesPerRowForWidth(uint64_t(bounds.size.width));
            // Taken out first because `r` is moved into the data provider on the next line, while
            // the image is still to be created.
            uint64_t rowBytes = r.rowBytes;
            Ref<DrawryDataProvider> data = makeRef<DrawryDataProvider>(std::move(r));
            // Success here says nothing about the pixels: a render that fails later shows up as a
            // null byte pointer when the image is read. Fractional sizes are cut, so a width of
            // 10.7 makes 10 columns.
            image = DyImageCreateWithDataProvider(
                size_t(bounds.size.width), size_t(bounds.size.height), size_t(format->DyBitsPerComponent()),
                size_t(format->DyBitsPerPixel()), size_t(rowBytes), space.get(), format->DyBitmapInfo(), data.get());
        }
        if (!image) return {};
    }

    if (type == kVXRepresentationTypeDyImage) return KsValue(image);

    const std::string* dataType = options ? options->findString(kVXExporterDataType) : nullptr;
    const KsDictionary* given_properties = options ? options->findDict(kVXExporterDataProperties) : nullptr;
    DyImageWriteProperties properties = writeProperties(given_properties);
    // Compression 5 (LZW) is the default just for a request that names neither a type nor
    // properties.
    if (!dataType && !given_properties) properties.tiffCompression = 5;
    Ref<DyImageDestination> destination =
        DyImageDestinationCreateWithData(dataType ? dataType->c_str() : kDyImageTypeTIFF, 1);
    if (!destination) return {};
    // The order is fixed: add the one image announced at creation, finalize, then fetch the data.
    // A failure at any step makes the whole result null.
    if (!DyImageDestinationAddImage(destination.get(), image.get(), properties)) return {};
    if (!DyImageDestinationFinalize(destination.get())) return {};
    const KsBytes* encoded = DyImageDestinationGetData(destination.get());
    return encoded ? KsValue::data(*encoded) : KsValue();
}

// Representations of images.

KsValue VXImageCreateRepresentation(const VXImage* image, const std::string& type, VXImageManager* manager,
                                    const KsDictionary* options) {
    if (!image || !manager) return {};
    // The image's own transformation comes first, then the one the request names.
    KsDictionary request = options ? *options : KsDictionary();
    if (const VXAffineTransform* own = image->transformation()) {
        VXAffineTransform t = *own;
        // For an image that doubles sizes and a request that moves by 10, x = 3 becomes 3 * 2 + 10
        // = 16. A value that is not a transformation is ignored and replaced by the image's own.
        // An image without one leaves the request's entry untouched.
        if (const KsValue* v = request.find(kVXRepresentationTransformation))
            if (std::optional<VXAffineTransform> extra = VXAffineTransformFromValue(*v))
                t = VXAffineTransform::concat(*own, *extra);
        request.set(kVXRepresentationTransformation, VXAffineTransformValue(t));
    }
    // The image can switch colour matching off, overriding the request; it does not switch it back
    // on.
    if (std::optional<KsValue> off = image->metadataForKey("disableColorMatching"); off && off->boolValue())
        request.set("disableColorMatching", KsValue(true));
    return manager->createRepresentationFromProvider(image->provider(), type, &request);
}

Ref<DyImage> VXImageCreateDyImage(const VXImage* image, VXImageManager* manager, const KsDictionary* options) {
    KsValue v = VXImageCreateRepresentation(image, kVXRepresentationTypeDyImage, manager, options);
    return Ref<DyImage>(v.getIfObject<DyImage>());
}

Ref<DyImage> VXImage::createDyImageForManager(VXImageManager* manager, const KsDictionary* options) const {
    return VXImageCreateDyImage(this, manager, options);
}

std::optional<KsBytes> VXImage::createImageDataForManager(VXImageManager* manager, const KsDictionary* options) const {
    return VXImageCreateImageData(this, manager, options);
}

std::optional<KsBytes> VXImageCreateImageData(const VXImage* image, VXImageManager* manager,
                                              const KsDictionary* options) {
    KsValue v = VXImageCreateRepresentation(image, kVXRepresentationTypeData, manager, options);
    // Copies the bytes out, since `v` and the data it holds end with this function.
    if (const KsBytes* bytes = v.getIfData()) return *bytes;
    return std::nullopt;
}

bool VXImageWriteToFile(const VXImage* image, const std::string& path, VXImageManager* manager,
                        const KsDictionary* options) {
    // Dot segments are resolved before the URL is made; a path that comes out empty is refused.
    std::string standard = KsURL::removeDotSegments(path);
    if (standard.empty()) return false;
    Ref<KsURL> url = KsURL::fileURLWithPath(standard);
    return url && VXImageWriteToURL(image, url.get(), manager, options);
}

bool VXImageWriteToURL(const VXImage* image, const KsURL* url, VXImageManager* manager, const KsDictionary* options) {
    if (!url) return false;
    const std::string* dataType = options ? options->findString(kVXExporterDataType) : nullptr;
    DyImageWriteProperties properties =
        writeProperties(options ? options->findDict(kVXExporterDataProperties) : nullptr);
    // The image is made before the destination, so a failed render returns before the target file
    // is involved.
    Ref<DyImage> dyImage = VXImageCreateDyImage(image, manager, options);
    if (!dyImage) return false;
    // Without a type the output is TIFF, and the properties read above are replaced by plain
    // defaults with compression 5.
    if (!dataType) {
        properties = DyImageWriteProperties();
        properties.tiffCompression = 5;
    }
    Ref<DyImageDestination> destination =
        DyImageDestinationCreateWithURL(url, dataType ? dataType->c_str() : kDyImageTypeTIFF, 1);
    if (!destination) return false;
    if (!DyImageDestinationAddImage(destination.get(), dyImage.get(), properties)) return false;
    return DyImageDestinationFinalize(destination.get());
}

VXImageManager* VXImageSharedSoftwareManager() {
    // leak() gives up the reference on purpose, so the manager is not destroyed at exit and stays
    // usable for code that runs late.
    static VXImageManager* manager = VXImageManager::makeWithOpenGLContext(nullptr, nullptr).leak();
    return manager;
}

// Copies the rows in memory order without looking at isFlipped(), so a caller that needs an
// unflipped image must pass an unflipped buffer, as createRepresentationOfType does.
Ref<DyImage> VXImagePixelBufferCreateDyImage(VXImagePixelBuffer* buffer) {
    if (!buffer || !buffer->isInitialized() || !buffer->baseAddress()) return nullptr;
    VXPixelFormat* format = buffer->pixelFormat();
    if (!format->hasCompatibility(kVXPixelFormatCompatibility_DyImage)) return nullptr;
    uint64_t rowBytes = buffer->bytesPerRow(), height = buffer->pixelsHigh();
    const uint8_t* base = static_cast<const uint8_t*>(buffer->baseAddress());
    // The last row ends after its packed pixels: a buffer sharing a rectangle at the end of another
    // buffer's memory owns nothing past them.
    const uint64_t lastRow = std::min(rowBytes, format->packedBytesPerRowForWidth(buffer->pixelsWide()));
    // With 3 rows of 64 bytes and 40 packed bytes per row, this reads 2 * 64 + 40 = 168 bytes. The
    // resize below pads the copy with zeros to the 192 that the image's layout calls for.
    KsBytes pixels(base, base + (height - 1) * rowBytes + lastRow);
    pixels.resize(rowBytes * height, 0);
    DyColorSpace* space = buffer->colorSpace() ? buffer->colorSpace() : format->defaultColorSpace();
    return DyImageCreate(size_t(buffer->pixelsWide()), size_t(height), size_t(format->DyBitsPerComponent()),
                         size_t(format->DyBitsPerPixel()), size_t(rowBytes), space, format->DyBitmapInfo(),
                         std::move(pixels));
}
