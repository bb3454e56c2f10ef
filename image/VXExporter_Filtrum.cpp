/*
 * Turns image providers into filter images that fetch their pixels lazily, through callbacks, when
 * the filter layer asks for a tile. An existing filter image is reused, a cropped provider is
 * resolved by recursion, a buffer with a suitable format is served by BufferTiles, and the
 * remaining cases go through ProviderTiles. Textures are lent to the filter layer with their
 * parameters recorded in the image's user information, and are restored and released when it hands
 * them back. The colour matrix filter is shared by all calls on one exporter and is therefore
 * guarded by its lock.
 */
#include "image/VXExporter_Filtrum.h"

#include <cmath>
#include <cstring>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageBuffer.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Filtrum.h"
#include "image/VXRegion.h"
#include "platform/Fm/FmImage.h"
#include "render/VXZGLContext.h"

const char* const kVXRepresentationTypeFmImage = "FmImage";

namespace {

// The user-information entry that says a buffer-backed image's tiles count from the bottom.
const char* const kBottomFirstKey = "fm.bottomFirst";

Ref<VXImageExporter> makeFiltrumExporter(VXImageManager* manager) {
    return Ref<VXImageExporter>(VXExporter_Filtrum::make(manager));
}
const VXImageExporterClassRecord kFiltrumExporterRecord{&makeFiltrumExporter};

// Grows a rectangle to whole pixels but forgives an overshoot of up to 1/256, so that rounding
// noise from a transformation does not add a row or column. A span from 9.998 to 20.002 becomes 10
// to 20; without the tolerance it would become 9 to 21.
DyRect roundedOut(const DyRect& r) {
    constexpr double kTolerance = 1.0 / 256;
    double left = std::floor(r.origin.x + kTolerance), bottom = std::floor(r.origin.y + kTolerance);
    double right = std::ceil(r.origin.x + r.size.width - kTolerance);
    double top = std::ceil(r.origin.y + r.size.height - kTolerance);
    return DyRectMake(left, bottom, right - left, top - bottom);
}

// Whether a texture request's context can use the manager's textures.
bool sharesWithManager(VXImageManager* manager, KsObject* requester) {
    // The manager's own context is tested first, so a manager without one answers false and no
    // context for the thread is requested.
    VXZGLContext* mine = manager && manager->openGLContext() ? manager->openGLContextForCurrentThread() : nullptr;
    auto* theirs = ksCast<ZGLContext>(requester);
    if (!mine || !theirs) return false;
    // A texture name has a meaning only in the context that made it or in one that shares objects
    // with it, so lending to another context would bind the wrong texture or none.
    return theirs == mine->ZGLContext() || ZGLAreContextsShared(theirs, mine->ZGLContext());
}

// Keeps the texture's parameters and the buffer alive in the user information while it is lent.
uint32_t lend(VXImageTextureBuffer* texture, KsValue& userInfo) {
    auto record = std::make_shared<VXFiltrumTextureParameters>();
    ZGLContextObj gl = ZGLGetCurrentContext();
    if (gl) {
        // The current rectangle binding is saved and put back afterwards, because these queries
        // need the texture bound and the filter layer's GL state must come out unchanged.
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &bound);
        glBindTexture(GL_TEXTURE_RECTANGLE, texture->name());
        glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, &record->wrapS);
        glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, &record->wrapT);
        glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_R, &record->wrapR);
        glGetTexParameterfv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_BORDER_COLOR, record->borderColor);
        glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, &record->minFilter);
        glGetTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, &record->magFilter);
        glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(bound));
    }
    KsDictionary& info = userInfo.mutableDictionary();
    // Two entries are kept per texture, told apart by sign: for name 7, "-7" holds the parameters
    // and "7" holds the reference that keeps the buffer alive. takeBack rebuilds the same keys
    // from the name alone.
    info.set(std::to_string(-int64_t(texture->name())), KsValue::data(record.get(), sizeof *record));
    info.set(std::to_string(texture->name()), KsValue(Ref<VXImageTextureBuffer>(texture)));
    return texture->name();
}

void takeBack(uint32_t name, KsValue& userInfo) {
    // Throws when the user information is not a dictionary, since the lent texture could then be
    // neither restored nor released.
    if (!userInfo.isDictionary())
        GFThrowException(VXExporter_Filtrum::staticClass(), "deleteImageTexture:name:userInfo:", KsGenericException,
                         "Argument \"%s\" cannot be null", "info");
    KsDictionary& info = userInfo.mutableDictionary();
    std::string recordKey = std::to_string(-int64_t(name));
    // The size is compared before the copy so that an entry of another length is never read as
    // this structure. With no such entry, the parameters are left alone and only the reference is
    // dropped.
    if (const KsBytes* bytes = info.findData(recordKey); bytes && bytes->size() == sizeof(VXFiltrumTextureParameters)) {
        VXFiltrumTextureParameters r;
        std::memcpy(&r, bytes->data(), sizeof r);
        // Restoring needs a current context. Without one the GL calls are skipped, but the
        // bookkeeping below still runs and the buffer is let go.
        if (ZGLGetCurrentContext()) {
            GLint bound = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &bound);
            glBindTexture(GL_TEXTURE_RECTANGLE, name);
            glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, r.wrapS);
            glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, r.wrapT);
            glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_R, r.wrapR);
            glTexParameterfv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_BORDER_COLOR, r.borderColor);
            glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, r.minFilter);
            glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, r.magFilter);
            glBindTexture(GL_TEXTURE_RECTANGLE, GLuint(bound));
        }
        info.remove(recordKey);
    }
    // This comes last: it drops the dictionary's reference, which may be the final one, and the
    // texture has to exist while its parameters are being restored.
    info.remove(std::to_string(name));
}

// Copies rows between buffers of different strides. Only rowLength bytes of a row are written, so
// padding in the destination stays untouched. In reverse, with 4 rows, source row 0 goes to row 3
// and row 3 to row 0. The two memory areas must not overlap.
void copyRows(const uint8_t* from, size_t fromRowBytes, uint8_t* to, size_t toRowBytes, size_t rowLength, size_t rows,
              bool reverse) {
    for (size_t j = 0; j < rows; ++j)
        std::memcpy(to + (reverse ? rows - 1 - j : j) * toRowBytes, from + j * fromRowBytes, rowLength);
}

// Pixels of an image buffer, tile by tile; the exporter's own callbacks.
class BufferTiles final : public FmImageProvider {
public:
    // The buffer itself is not stored here; each callback finds it in the image's user
    // information, so this object only needs the exporter for its manager and for log messages.
    explicit BufferTiles(VXExporter_Filtrum* exporter) : exporter_(exporter) {}
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h,
                          KsValue& userInfo) override {
        const KsDictionary* info = userInfo.getIfDictionary();
        const KsValue* entry = info ? info->find("imageBuffer") : nullptr;
        auto* buffer = entry ? entry->getIfObject<VXImageBuffer>() : nullptr;
        if (!buffer) return;
        VXPixelFormat* format = buffer->pixelFormat();
        size_t length = size_t(format->packedBytesPerRowForWidth(w));
        if (auto* pixels = ksCast<VXImagePixelBuffer>(buffer)) {
            // Pixels already in memory are copied without a detour through the manager and in
            // their stored row order. No reversal is needed, because the image was created with an
            // option that states this order.
            copyRows(static_cast<const uint8_t*>(pixels->baseAddressForSkippedRows(y, x)),
                     size_t(pixels->bytesPerRow()), static_cast<uint8_t*>(data), rowBytes, length, h, false);
            return;
        }
        // Tiles of a buffer with its rows bottom first count from the bottom; the pixels come in
        // that row order.
        const KsDictionary* options = info->findDict("options");
        bool bottomFirst = info->findBool(kBottomFirstKey).value_or(false);
        // Image rectangles are measured from the bottom. In a buffer 100 rows high, a top-first
        // tile with y 0 and height 32 starts at 68, while a bottom-first tile keeps its own y.
        double imageY = bottomFirst ? double(y) : double(buffer->pixelsHigh()) - double(y) - double(h);
        Ref<VXImagePixelBuffer> pixels = exporter_->imageManager()->_createPixelBufferFromImageBuffer(
            buffer, DyRectMake(double(x), imageY, double(w), double(h)), true, bottomFirst ? -1 : 1, options);
        if (!pixels) {
            GFLog("%@: Failed creating pixel buffer from %@ for Filtrum provider", exporter_.get(),
                  static_cast<const KsObject*>(buffer));
            return;
        }
        copyRows(static_cast<const uint8_t*>(pixels->baseAddress()), size_t(pixels->bytesPerRow()),
                 static_cast<uint8_t*>(data), rowBytes, length, h, false);
    }
    uint32_t provideImageTexture(const TextureRequest& request, DyRect& tile, KsValue& userInfo) override {
        if (userInfo.isNull())
            GFThrowException(exporter_.get(), "provideImageTexture:bounds:userInfo:", KsGenericException,
                             "Argument \"%s\" cannot be null", "info");
        VXImageManager* manager = exporter_->imageManager();
        // A return of 0 means that no texture is provided.
        if (!sharesWithManager(manager, request.context)) return 0;
        const KsDictionary* info = userInfo.getIfDictionary();
        const KsValue* entry = info ? info->find("imageBuffer") : nullptr;
        auto* buffer = entry ? entry->getIfObject<VXImageBuffer>() : nullptr;
        if (!buffer) return 0;
        auto* texture = ksCast<VXImageTextureBuffer>(buffer);
        // An unflipped rectangle texture can be lent as it is, without a copy. The tile is widened
        // to the full texture, which tells the filter layer what area the returned name covers.
        if (texture && texture->target() == GL_TEXTURE_RECTANGLE && !texture->isFlipped()) {
            tile = DyRectMake(0, 0, double(texture->pixelsWide()), double(texture->pixelsHigh()));
            return lend(texture, userInfo);
        }
        // The filter layer asks for tiles counted from the bottom here: the row order the texture
        // will have.
        // Each image keeps its own row order: the latest request's may belong to another buffer.
        DyRect source = tile;
        bool flipped = !info->findBool(kBottomFirstKey).value_or(false);
        // For an image 100 rows high, a tile at 0 with height 32 is read from 68.
        if (flipped) source.origin.y = double(request.imageHeight) - (tile.origin.y + tile.size.height);
        KsDictionary options = info->findDict("options") ? *info->findDict("options") : KsDictionary();
        options.set("imageManager.imageBuffer.relaxedPixelFormat", true);
        options.set("imageManager.imageBuffer.flippedState", 1);
        Ref<VXImageTextureBuffer> made;
        // A buffer that is already a texture but has the wrong target or orientation goes through
        // the general buffer conversion; other buffers are made into a texture directly.
        if (texture) {
            Ref<VXImageBuffer> b = manager->_createImageBufferFromImageBuffer(buffer, nullptr, GL_TEXTURE_RECTANGLE,
                                                                              nullptr, source, nullptr, &options);
            made = Ref<VXImageTextureBuffer>(ksCast<VXImageTextureBuffer>(b.get()));
        } else {
            made =
                manager->_createTextureBufferFromImageBuffer(buffer, GL_TEXTURE_RECTANGLE, source, true, 1, &options);
        }
        if (!made) {
            GFLog("%@: Failed creating texture buffer from %@ for Filtrum provider", exporter_.get(),
                  static_cast<const KsObject*>(buffer));
            return 0;
        }
        // After this call the reference in the user information is what keeps the new texture
        // alive, since the local one ends with the function.
        return lend(made.get(), userInfo);
    }
    void deleteImageTexture(const TextureRequest&, uint32_t name, KsValue& userInfo) override {
        takeBack(name, userInfo);
    }

private:
    // Holding a reference keeps the exporter, which the callbacks use for its manager, alive for
    // as long as an image can still ask for tiles.
    Ref<VXExporter_Filtrum> exporter_;
};

// Pixels of any provider through the manager, tile by tile.
class ProviderTiles final : public FmImageProvider {
public:
    // Keeps what later tile requests need, as they can arrive after the export call has returned.
    // The transformation and the options are stored by value, so the caller's pointers need not
    // outlive the constructor. A null provider, manager or format throws.
    ProviderTiles(VXImageProvider* provider, VXImageManager* manager, VXPixelFormat* format,
                  const VXAffineTransform* transformation, const DyRect& bounds, DyColorSpace* colorSpace,
                  const KsDictionary* options)
        : provider_(provider), manager_(manager), format_(format), bounds_(bounds), space_(colorSpace) {
        if (!provider)
            GFThrowException(VXExporter_Filtrum::staticClass(),
                             "initWithProvider:imageManager:pixelFormat:transformation:bounds:colorSpace:options:",
                             KsGenericException, "Argument \"%s\" cannot be null", "provider");
        if (!manager)
            GFThrowException(VXExporter_Filtrum::staticClass(),
                             "initWithProvider:imageManager:pixelFormat:transformation:bounds:colorSpace:options:",
                             KsGenericException, "Argument \"%s\" cannot be null", "manager");
        if (!format)
            GFThrowException(VXExporter_Filtrum::staticClass(),
                             "initWithProvider:imageManager:pixelFormat:transformation:bounds:colorSpace:options:",
                             KsGenericException, "Argument \"%s\" cannot be null", "format");
        if (transformation) transformation_ = *transformation;
        if (options) options_ = *options;
    }

    // The filter layer counts rows from the top; the provider from the bottom.
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h, KsValue&) override {
        // For bounds starting at y 10 with height 100, the top tile with y 0 and height 32 is read
        // from 10 + (100 - 0 - 32) = 78. The origin is floored so that tiles start on whole
        // pixels.
        DyRect source = DyRectMake(std::floor(bounds_.origin.x) + double(x),
                                   std::floor(bounds_.origin.y) + (bounds_.size.height - double(y) - double(h)),
                                   double(w), double(h));
        Ref<VXImagePixelBuffer> pixels = pixelBuffer(source);
        if (!pixels) {
            GFLog("%@: Failed creating pixel buffer from provider %@", "VXExporter_Filtrum_Provider",
                  static_cast<const KsObject*>(provider_.get()));
            // The full stride is zeroed for each row, so a failed tile shows as empty rather than
            // as whatever the memory held before.
            std::memset(data, 0, h * rowBytes);
            return;
        }
        // The filter layer expects the top row first, so a flipped buffer is copied in reverse.
        copyRows(static_cast<const uint8_t*>(pixels->baseAddress()), size_t(pixels->bytesPerRow()),
                 static_cast<uint8_t*>(data), rowBytes, size_t(format_->packedBytesPerRowForWidth(w)), h,
                 pixels->isFlipped());
    }
    uint32_t provideImageTexture(const TextureRequest& request, DyRect& tile, KsValue& userInfo) override {
        if (!sharesWithManager(manager_.get(), request.context)) return 0;
        std::vector<VXPixelFormat*> formats = provider_->supportedTextureBufferFormatsForManager(manager_.get());
        // Formats are compared by pointer. The provider must serve exactly the stored format as a
        // texture, since this path has no conversion step; if it does not, 0 is returned.
        if (std::find(formats.begin(), formats.end(), format_) == formats.end()) return 0;
        DyRect source = DyRectMake(bounds_.origin.x + tile.origin.x,
                                   bounds_.origin.y + bounds_.size.height - tile.origin.y - tile.size.height,
                                   tile.size.width, tile.size.height);
        KsDictionary options = options_;
        options.set("imageManager.imageBuffer.relaxedPixelFormat", true);
        options.set("imageManager.imageBuffer.flippedState", -1);
        Ref<VXImageTextureBuffer> made = provider_->createTextureBufferForManager(
            manager_.get(), format_, request.target, transformation_ ? &*transformation_ : nullptr, source,
            space_.get(), &options);
        // An unflipped texture was requested above, and this path has no step to turn one over. A
        // texture that comes back flipped is therefore declined, without the log line that a
        // failed creation gets.
        if (!made || made->isFlipped()) {
            if (!made)
                GFLog("%@: Failed creating texture buffer from provider %@", "VXExporter_Filtrum_Provider",
                      static_cast<const KsObject*>(provider_.get()));
            return 0;
        }
        return lend(made.get(), userInfo);
    }
    void deleteImageTexture(const TextureRequest&, uint32_t name, KsValue& userInfo) override {
        takeBack(name, userInfo);
    }

private:
    // Unflipped pixels of the provider in the stored format.
    Ref<VXImagePixelBuffer> pixelBuffer(const DyRect& rect) {
        const VXAffineTransform* t = transformation_ ? &*transformation_ : nullptr;
        // The stored format is requested directly when the provider serves it. Otherwise the
        // closest served format is rendered and the manager converts the result, which costs a
        // second buffer for each tile.
        std::vector<VXPixelFormat*> served = provider_->supportedPixelBufferFormatsForManager(manager_.get());
        if (std::find(served.begin(), served.end(), format_) != served.end())
            return provider_->createPixelBufferForManager(manager_.get(), format_, t, rect, space_.get(), &options_);
        if (served.empty()) return nullptr;
        VXPixelFormat* asked = VXPixelFormat::findPixelFormat(&served, space_.get(), {format_});
        // If the search finds no match, the first served format is taken; the list is known to be
        // non-empty here.
        if (!asked) asked = served.front();
        Ref<VXImagePixelBuffer> b =
            provider_->createPixelBufferForManager(manager_.get(), asked, t, rect, space_.get(), &options_);
        if (!b) return nullptr;
        Ref<VXImageBuffer> converted = manager_->_createImageBufferFromImageBuffer(
            b.get(), format_, 0, nullptr, DyRectMake(0, 0, 0, 0), space_.get(), &options_);
        return Ref<VXImagePixelBuffer>(ksCast<VXImagePixelBuffer>(converted.get()));
    }

    Ref<VXImageProvider> provider_;
    Ref<VXImageManager> manager_;
    // Not owned, unlike the provider, the manager and the colour space, which are held by
    // reference.
    VXPixelFormat* format_;
    // Left empty when the provider should render without a transformation, which the callbacks
    // pass on as a null pointer.
    std::optional<VXAffineTransform> transformation_;
    DyRect bounds_;
    Ref<DyColorSpace> space_;
    KsDictionary options_;
};

}  // namespace

KsClass* VXExporter_Filtrum::staticClass() {
    // Initialisation of a local static happens once even when several threads arrive together, so
    // the class is not defined twice.
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXExporter_Filtrum", VXImageExporter::staticClass(), nullptr);
        cls->setExtension(&kFiltrumExporterRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXExporter_Filtrum)

VXExporter_Filtrum::~VXExporter_Filtrum() = default;

Ref<VXExporter_Filtrum> VXExporter_Filtrum::make(VXImageManager* manager) {
    return Ref<VXExporter_Filtrum>::adopt(new VXExporter_Filtrum(manager));
}

std::vector<std::string> VXExporter_Filtrum::supportedRepresentationTypes() const {
    return {kVXRepresentationTypeFmImage};
}

Ref<FmFilter> VXExporter_Filtrum::matrixFilter() {
    // The filter is created on first use and then kept. The lock is released on return, so a
    // caller that goes on to set the filter's inputs has to take it again.
    std::lock_guard<std::mutex> hold(lock_);
    if (!matrixFilter_) matrixFilter_ = FmFilter::filterWithName("FmColorMatrix");
    if (!matrixFilter_)
        GFThrowException(this, "createRepresentationOfType:", KsGenericException, "Object creation failed");
    return matrixFilter_;
}

// Applies the transformation first and the crop second, so the bounds are in transformed
// coordinates. Cropping can only shrink an image: from an extent of 0 to 100, bounds of 0 to 50
// are cut out, while 0 to 120 gives null and, if error logging is on, a message. Empty bounds mean
// no crop.
Ref<FmImage> VXExporter_Filtrum::_createTransformedFmImage(Ref<FmImage> image, const VXAffineTransform* transformation,
                                                           const DyRect& bounds) {
    if (!image) return nullptr;
    if (transformation) image = image->imageByApplyingTransform(VXFmTransform(*transformation));
    if (DyRectIsEmpty(bounds)) return image;
    DyRect extent = image->isInfinite() ? DyRectInfinite() : roundedOut(image->extent());
    // The extent is rounded first, so an image reaching from 0 to 99.999 counts as 0 to 100 and is
    // returned without a needless crop.
    if (DyRectEqualToRect(extent, bounds)) return image;
    if (image->isInfinite() || DyRectContainsRect(extent, bounds)) return image->imageByCroppingToRect(bounds);
    if (GFLogErrors())
        GFLog("<ERROR> %@: Attempting to increase extent of FmImage from %@ to %@", staticClass()->name(),
              KsStringFromRect(extent), KsStringFromRect(bounds));
    return nullptr;
}

KsValue VXExporter_Filtrum::createRepresentationOfType(const std::string&, VXImageProvider* provider,
                                                       const VXAffineTransform* transformation, const DyRect& bounds0,
                                                       DyColorSpace* colorSpace, const KsDictionary* options) {
    if (!provider) return {};
    bool disable = options && options->findBool("disableColorMatching").value_or(false);
    auto answer = [](const Ref<FmImage>& image) { return image ? KsValue(image) : KsValue(); };
    // A provider that already holds a filter image skips the tile machinery altogether; only the
    // transformation and the crop are added to its recipe.
    if (provider->sourceRepresentationType() == kVXRepresentationTypeFmImage) {
        Ref<FmImage> image(provider->sourceRepresentation().getIfObject<FmImage>());
        return answer(_createTransformedFmImage(image, transformation, bounds0));
    }
    if (auto* cropped = ksCast<VXCroppedImageProvider>(provider)) {
        // The wrapper's own transformation and rectangle are applied inside the recursion and the
        // caller's afterwards, so nested wrappers resolve from the innermost outwards. The type
        // can be left empty because this method does not read it.
        KsValue inner = createRepresentationOfType({}, cropped->originalProvider(), cropped->transformation(),
                                                   cropped->croppingRect(), colorSpace, options);
        Ref<FmImage> image(inner.getIfObject<FmImage>());
        if (!image) return {};
        return answer(_createTransformedFmImage(image, transformation, bounds0));
    }
    DyRect bounds = bounds0;
    // The replacement goes into a local copy. Tiles need a real size, but
    // _createTransformedFmImage still receives the original rectangle, where empty means
    // uncropped.
    if (DyRectIsEmpty(bounds)) bounds = boundsForProvider(provider, transformation);
    if (DyRectIsEmpty(bounds)) return {};

    if (auto* bp = ksCast<VXImageBufferProvider>(provider)) {
        VXImageBuffer* buffer = bp->imageBuffer();
        VXPixelFormat* format = buffer ? buffer->pixelFormat() : nullptr;
        // A buffer in an unsuitable format falls through to the general path below, where
        // ProviderTiles can convert it.
        if (format && format->hasCompatibility(kVXPixelFormatCompatibility_FmImage)) {
            KsDictionary::Map info;
            // This reference keeps the buffer alive as long as the image's user information, and
            // it is where the BufferTiles callbacks look the buffer up.
            info["imageBuffer"] = KsValue(Ref<VXImageBuffer>(buffer));
            if (options) info["options"] = *options;
            bool isPixels = ksCast<VXImagePixelBuffer>(buffer) != nullptr;
            // Pixel buffers and other buffers have opposite conventions. An unflipped pixel buffer
            // stores its top row first, so this is true and bottom-first is false; an unflipped
            // texture starts at the bottom, so this is false and bottom-first is true.
            bool flipped = isPixels ? !buffer->isFlipped() : buffer->isFlipped();
            flipped_ = flipped;
            // The filter layer's option means rows counted from the bottom.
            KsDictionary fmOptions{{kFmImageFlipped, !flipped}};
            info[kBottomFirstKey] = !flipped;
            Ref<FmImage> image = FmImage::makeWithProvider(std::make_shared<BufferTiles>(this),
                                                           size_t(buffer->pixelsWide()), size_t(buffer->pixelsHigh()),
                                                           format->FmFormat(), disable ? nullptr : buffer->colorSpace(),
                                                           &fmOptions, KsValue(KsDictionary(std::move(info))));
            if (!image) return {};
            return answer(_createTransformedFmImage(image, transformation, bounds0));
        }
    }

    // With matching disabled, the provider's own colour space is preset; otherwise the choice
    // starts from null. The variable is passed by address, so the format search below can take
    // part in choosing it.
    Ref<DyColorSpace> space = disable ? Ref<DyColorSpace>(provider->colorSpace()) : nullptr;
    VXPixelFormat* format = bestPixelFormatWithCompatibility(kVXPixelFormatCompatibility_FmImage, provider, &space);
    if (!format) return {};
    if (format == VXPixelFormat::pixelFormatRGB8()) format = VXPixelFormat::pixelFormatBGRA8();
    // With matching disabled the image carries no colour space, although its tiles are still
    // rendered in the space chosen above.
    DyColorSpace* imageSpace = disable ? nullptr : space.get();
    Ref<FmImage> image;
    Ref<VXRegion> domain = provider->domainOfDefinition();
    // A provider that cannot transform, but has a finite domain, is rendered untransformed over
    // that domain, and the filter layer transforms the image. Otherwise the transformation is
    // handed to the provider together with the bounds.
    if (transformation && !provider->supportsTransformation() && domain && !domain->isInfinite()) {
        DyRect d = domain->bounds();
        auto tiles =
            std::make_shared<ProviderTiles>(provider, imageManager(), format, nullptr, d, space.get(), options);
        image = FmImage::makeWithProvider(tiles, size_t(d.size.width), size_t(d.size.height), format->FmFormat(),
                                          imageSpace, nullptr, KsValue(KsDictionary()));
        if (!image) return {};
        // The image starts at (0, 0), so it is moved to the floored origin that the tiles are read
        // from. This has to precede the transformation: with a scale of 2, content at x 10 belongs
        // at 20, but moving it afterwards would leave it at 10.
        image = image->imageByApplyingTransform({1, 0, 0, 1, std::floor(d.origin.x), std::floor(d.origin.y)});
        image = _createTransformedFmImage(image, transformation, bounds0);
    } else {
        auto tiles = std::make_shared<ProviderTiles>(provider, imageManager(), format, transformation, bounds,
                                                     space.get(), options);
        image = FmImage::makeWithProvider(tiles, size_t(bounds.size.width), size_t(bounds.size.height),
                                          format->FmFormat(), imageSpace, nullptr, KsValue(KsDictionary()));
        if (!image) return {};
        // The tiles were rendered relative to the bounds, so the image is moved back to where the
        // bounds lie. The provider has already applied the transformation, and it is not applied
        // again here.
        if (bounds.origin.x != 0 || bounds.origin.y != 0)
            image = image->imageByApplyingTransform({1, 0, 0, 1, bounds.origin.x, bounds.origin.y});
    }
    // A grey image without colour matching becomes white with its grey level as alpha.
    if (image && disable && provider->sourceRepresentationType() == "DyImage" && provider->colorSpace() &&
        DyColorSpaceGetModel(provider->colorSpace()) == DyColorSpaceModel::Monochrome) {
        // Fetched before the lock is taken below, because matrixFilter locks the same
        // non-recursive mutex and would otherwise deadlock.
        Ref<FmFilter> matrix = matrixFilter();
        std::lock_guard<std::mutex> hold(lock_);
        for (const char* k : {"inputRVector", "inputGVector", "inputBVector"})
            matrix->setValue(FmVector::make(0, 0, 0, 0), k);
        // Alpha is taken from green, which equals the grey level, and the bias lifts the zeroed
        // colours to 1. A grey of 0.25 comes out as (1, 1, 1, 0.25).
        matrix->setValue(FmVector::make(0, 1, 0, 0), "inputAVector");
        matrix->setValue(FmVector::make(1, 1, 1, 0), "inputBiasVector");
        matrix->setValue(image, "inputImage");
        image = matrix->outputImage();
        // The filter outlives this call, so its input is cleared to stop it from holding on to the
        // image. The output is taken first, while the input is still set.
        matrix->setValue(KsValue(), "inputImage");
    }
    return answer(image);
}

// Returns null when the export gives no value or one that is not a filter image.
Ref<FmImage> VXImage::createFmImageForManager(VXImageManager* manager, const KsDictionary* options) const {
    return Ref<FmImage>(
        createRepresentationOfType(kVXRepresentationTypeFmImage, manager, options).getIfObject<FmImage>());
}
