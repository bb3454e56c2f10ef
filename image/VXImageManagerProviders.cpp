// The image manager's front door for providers: images from sources, buffers from providers
// (planning what to ask, asking, converting what remains, caching the result), regions and
// conversions of buffers through the conversion cache, flattening and pixel copies.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "image/VXImage.h"
#include "image/VXImageConversionSequence.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageProvider.h"
#include "image/VXImageSurfaceBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProviderImageCache.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "render/VXResourcePool.h"
#include "render/VXZGLContext.h"

namespace {

// Target planned for a texture uploaded from the provider's pixels when the caller passes 1 and so
// leaves the target open; see pixelSourceFor.
constexpr uint32_t kTextureRectangle = 0x84F5;
// Tolerance of snapOutward, in pixels: an edge that overshoots a whole pixel by less than this
// does not claim the next one.
constexpr double kSnap = 1.0 / 256.0;

// Grows a rectangle to whole pixels, first pulling its edges in by kSnap so that rounding noise
// adds no row or column. With x 9.998 and width 10.004 the edges become floor(10.0019) = 10 and
// ceil(19.9981) = 20, ten pixels wide; x 0.5 and width 1 give 0 to 2. A zero width at a fractional
// x can grow to one pixel (3.5 gives 3 to 4), so callers that give empty rectangles a meaning test
// for them before snapping.
DyRect snapOutward(const DyRect& r) {
    const double x0 = std::floor(r.origin.x + kSnap), y0 = std::floor(r.origin.y + kSnap);
    const double x1 = std::ceil(r.origin.x + r.size.width - kSnap), y1 = std::ceil(r.origin.y + r.size.height - kSnap);
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

// No pixels: a zero or negative side, or one that truncates to no whole pixel.
bool hasNoPixels(const DyRect& r) { return !(r.size.width >= 1) || !(r.size.height >= 1); }
// Origin and size must both be zero: (5, 5, 0, 0) does not qualify. providerBuffer relies on the
// difference, since the first asks for the whole domain and the second for nothing.
bool isZeroRect(const DyRect& r) { return r == DyRectMake(0, 0, 0, 0); }

// A null transformation answers false here; callers treat it apart, as nothing to apply.
bool isPureTranslation(const VXAffineTransform* t) { return t && t->hasIdentityLinearPart(); }

bool contains(const std::vector<VXPixelFormat*>& list, const VXPixelFormat* f) {
    return std::find(list.begin(), list.end(), f) != list.end();
}
bool contains(const std::vector<uint32_t>& list, uint32_t t) {
    return std::find(list.begin(), list.end(), t) != list.end();
}

// Reads the option "imageManager.imageBuffer.flippedState": 0 accepts either row order, a positive
// value wants an unflipped buffer and a negative one a flipped buffer.
bool orientationFits(int64_t flippedState, bool flipped) {
    return flippedState == 0 || (flippedState > 0 && !flipped) || (flippedState < 0 && flipped);
}

// Adds the value's bytes as they lie in memory, with no length or separator, so a digest of the
// block depends on the order of the calls. T must be trivially copyable and without padding:
// padding bytes are indeterminate and could make equal values give different keys.
template <class T>
void append(std::vector<uint8_t>& block, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    block.insert(block.end(), p, p + sizeof value);
}

// The digest's bytes are the two doubles of the origin themselves, not a hash of them. The size is
// left out, so two buffers that start at the same point and differ in extent get the same digest.
VXMD5 originDigest(const DyRect& r) {
    VXMD5 d = kVXNullMD5;
    const double origin[2] = {r.origin.x, r.origin.y};
    std::memcpy(d.bytes, origin, sizeof origin);
    return d;
}

VXMD5 targetDigest(uint32_t target) { return VXMD5WithBytes(&target, sizeof target); }

}  // namespace

// An image cache entry: the source and the provider made of it.
class VXImageCacheEntry : public KsObject {
    KS_DECLARE_CLASS(VXImageCacheEntry)
public:
    // Stored by createImageWithSource, which on a later hit takes the provider from the entry and
    // makes a fresh image of it.
    VXImageCacheEntry(KsValue s, Ref<VXImageProvider> p) : source(std::move(s)), provider(std::move(p)) {}
    KsValue source;
    Ref<VXImageProvider> provider;
};
KS_DEFINE_CLASS(VXImageCacheEntry, KsObject, nullptr)

namespace {

const char* const kProviderSelector =
    "_createImageBufferFromProvider:withFormat:target:transformation:bounds:colorSpace:options:";

}  // namespace

// --- helpers -------------------------------------------------------------------------------------

VXImageManager* VXImageManager::sharedSoftwareImageManager() {
    // The node manager's lock is taken before the guard of the static below, so callers acquire
    // the two in one order and cannot block each other during the first call. The scope exit
    // releases the lock even when making the manager throws.
    GFNodeManager::lock();
    KsScopeExit unlock([] { GFNodeManager::unlock(); });
    // The reference is leaked on purpose of lifetime: the manager is not destroyed at exit, so the
    // raw pointer handed out stays valid for the whole process. It is made without an OpenGL
    // context, and the texture methods answer null for such a manager.
    static VXImageManager* manager = [] {
        KsDictionary off{{"imageManager.cache.class", KsValue()}};
        return makeWithOpenGLContext(nullptr, &off).leak();
    }();
    return manager;
}

VXCache* VXImageManager::pixelBufferPool() const { return pixelBufferPool_.get(); }
VXCache* VXImageManager::textureBufferPool() const { return textureBufferPool_.get(); }
VXCache* VXImageManager::texturePool() const { return texturePool_.get(); }

// Decides how a call uses one cache. 0, the default, reads and stores; 1 reads without storing; 2
// stores without reading; -1 does neither and skips making the key. A missing cache forces -1
// whatever the options say, which is why the callers may dereference the cache pointer once they
// have tested the mode.
int64_t VXImageManager::cachingMode(const KsDictionary* options, const VXCache* cache) {
    if (!cache) return -1;
    return options ? options->findInt("imageManager.hint.cachingMode").value_or(0) : 0;
}

// Turning profiling on twice keeps the counts gathered so far; turning it off discards them. The
// count functions below do nothing while profile_ is null.
void VXImageManager::_setProfileCache(bool on) {
    if (on && !profile_) profile_ = std::make_unique<CacheProfileInfo>();
    if (!on) profile_.reset();
}
void VXImageManager::countCreation() {
    if (profile_) ++profile_->creations;
}
void VXImageManager::countPooledBuffer() {
    if (profile_) ++profile_->pooledBuffers;
}

// --- images --------------------------------------------------------------------------------------

Ref<VXImage> VXImageManager::createImageWithSource(const KsValue& source, const KsDictionary* options) {
    // Walks the registered provider classes in order and answers with the image of the first one
    // that accepts the source and yields a provider, from the cache or newly made. A class that
    // accepts the source but cannot make a provider is passed over for the next. A null source, or
    // one that no class takes, gives null.
    int64_t mode = cachingMode(options, imageCache_.get());
    if (source.isNull()) return nullptr;
    for (KsClass* cls : VXImage::imageProviderClasses()) {
        const VXImageProviderClassRecord* record = VXImageProvider::classRecord(cls);
        if (!record || !record->isCompatibleWithSource) continue;
        VXMD5 sourceMD5 = kVXNullMD5;
        // The digest is requested only when it can be used: with caching off the class gets a null
        // pointer and need not compute one.
        if (!record->isCompatibleWithSource(source, mode == -1 ? nullptr : &sourceMD5)) continue;
        // A class that leaves the digest null has not identified the source. Two different sources
        // would then share a key, so caching is switched off for the rest of the call.
        if (sourceMD5 == kVXNullMD5) mode = -1;
        KsDictionary reduced;
        VXMD5 optionsMD5 = kVXNullMD5;
        const KsDictionary* used = options;
        // With caching on, the provider and the image are made from the reduced options, the same
        // ones that go into the key. Using the full options here could store a provider shaped by
        // a setting the key does not show, and hand it to a caller with another setting.
        if (mode != -1 && options) {
            reduced = reducedOptions(options);
            used = &reduced;
            optionsMD5 = VXMD5WithOptions(&reduced);
        }
        Ref<VXImageProvider> provider;
        if (mode == 0 || mode == 1) {
            const VXMD5 key[2] = {sourceMD5, optionsMD5};
            // The entries carry four digests and the lookup compares the first two, source and
            // options. The other two, the rendered flag and the provider's digest, are not known
            // before a provider is found.
            const uint64_t indices[2] = {0, 1};
            if (Ref<VXCache> sub = imageCache_->subcacheMatchingMd5List(key, indices, 2)) {
                Ref<KsObject> pair = sub->copyAnyResource();
                if (const auto* entry = ksCast<VXImageCacheEntry>(pair.get())) provider = entry->provider;
            }
        }
        if (!provider) {
            countCreation();
            // A class with no factory function can still serve a provider found in the cache,
            // which is why this test comes after the lookup.
            if (!record->createProviderWithSource) continue;
            provider = record->createProviderWithSource(source, used);
            if (!provider) continue;
            if (mode == 0 || mode == 2) {
                // The flag says whether the provider already has a rendered buffer.
                const VXMD5 providerMD5 = provider->providerMD5();
                // Provider buffers are filed with the provider's digest in the second place of
                // their key (see _createImageBufferFromProvider), hence index 1 with a single
                // digest to compare.
                const uint64_t one = 1;
                bool rendered = false;
                if (providerImageCache_)
                    if (Ref<VXCache> sub = providerImageCache_->subcacheMatchingMd5List(&providerMD5, &one, 1))
                        if (Ref<VXCache> kept =
                                sub->subcacheUsingFilteringFunction(VXPurgeableFilterFunction, nullptr, nullptr))
                            rendered = !kept->isEmpty();
                // Without a default cache class the flag is set to true whatever the provider
                // cache holds.
                if (!defaultCacheClass_) rendered = true;
                const VXMD5 key[4] = {sourceMD5, optionsMD5, rendered ? kVXTrueMD5 : kVXFalseMD5, providerMD5};
                Ref<VXImageCacheEntry> entry = Ref<VXImageCacheEntry>::adopt(new VXImageCacheEntry(source, provider));
                // The entry is charged a nominal 64 bytes and no cost; the pixels the provider may
                // render later are accounted for where those buffers are cached.
                imageCache_->addResource(entry.get(), 64, 0, key, 4);
            }
        }
        return provider->createImageWithOptions(used);
    }
    return nullptr;
}

// --- buffers from providers ----------------------------------------------------------------------

Ref<VXImagePixelBuffer> VXImageManager::createPixelBufferFromProvider(VXImageProvider* provider, VXPixelFormat* format,
                                                                      const VXAffineTransform* transformation,
                                                                      const DyRect& bounds, DyColorSpace* colorSpace,
                                                                      const KsDictionary* options) {
    return providerBuffer<VXImagePixelBuffer>(provider, format, 0, transformation, bounds, colorSpace, options);
}

Ref<VXImageTextureBuffer> VXImageManager::createTextureBufferFromProvider(
    VXImageProvider* provider, VXPixelFormat* format, uint32_t target, const VXAffineTransform* transformation,
    const DyRect& bounds, DyColorSpace* colorSpace, const KsDictionary* options) {
    // Further down a target of 0 stands for a pixel buffer, so a caller's 0 becomes 1, which
    // leaves the choice of texture target open.
    return providerBuffer<VXImageTextureBuffer>(provider, format, target ? target : 1, transformation, bounds,
                                                colorSpace, options);
}

// Shared by the pixel and the texture entry points. A provider that merely wraps an image buffer
// is answered straight from that buffer, by returning it, cutting a region or converting it; other
// providers go through planning and the provider cache in _createImageBufferFromProvider. Null
// means the request names no pixels or cannot be met; a null provider or colour space throws.
template <class Buffer>
Ref<Buffer> VXImageManager::providerBuffer(VXImageProvider* provider, VXPixelFormat* format, uint32_t target,
                                           const VXAffineTransform* transformation, const DyRect& bounds,
                                           DyColorSpace* colorSpace, const KsDictionary* options) {
    constexpr bool texture = std::is_same_v<Buffer, VXImageTextureBuffer>;
    const char* selector = texture
                               ? "createTextureBufferFromProvider:withFormat:target:transformation:bounds:colorSpace:"
                                 "options:"
                               : "createPixelBufferFromProvider:withFormat:transformation:bounds:colorSpace:options:";
    if (!provider) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "provider");
    if (!colorSpace)
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "colorSpace");
    const bool software = !context_ || (options && options->findBool("imageManager.hint.softwareOnly").value_or(false));
    // A texture needs a context, so a software request gets null here, not an exception.
    if (texture && software) return nullptr;
    // The zero rectangle asks for the whole domain; any other rectangle without a whole pixel
    // (after snapping) asks for nothing.
    DyRect b = bounds;
    // An empty rectangle is left unsnapped: snapping could turn a zero width at a fractional
    // origin into one pixel, and a request for nothing would return something.
    if (b.size.width > 0 && b.size.height > 0) b = snapOutward(b);
    if (!isZeroRect(b) && !DyRectIsNull(b) && hasNoPixels(b)) return nullptr;

    if (auto* backed = ksCast<VXImageBufferProvider>(provider)) {
        VXImageBuffer* source = backed->imageBuffer();
        const int64_t flippedState =
            options ? options->findInt("imageManager.imageBuffer.flippedState").value_or(0) : 0;
        const bool relaxed =
            options && options->findBool("imageManager.imageBuffer.relaxedPixelFormat").value_or(false);
        // Requests are in the image's space; the buffer's pixels start at the domain's origin.
        const DyRect domain = backed->domainOfDefinition()->bounds();
        // Moves a request from the image's space to the buffer's. With a domain starting at (100,
        // 50), the request (110, 60, 20, 20) becomes (10, 10, 20, 20). The zero and null
        // rectangles pass unchanged because they mean the whole buffer, and moving them would lose
        // that meaning.
        auto toBuffer = [&](DyRect r) {
            if (isZeroRect(r) || DyRectIsNull(r)) return r;
            r.origin.x -= domain.origin.x;
            r.origin.y -= domain.origin.y;
            return r;
        };
        // Converts the wrapped buffer. The rectangle stays in the destination's space, so the
        // domain's origin is put in front of the transformation instead: pixel (0, 0) of the
        // buffer goes first to its place in the image and then through t. For a domain at (100,
        // 50) and no transformation, the rectangle (110, 60, 20, 20) thus reads the buffer from
        // (10, 10).
        auto converted = [&](VXPixelFormat* f, const VXAffineTransform* t, const DyRect& r, DyColorSpace* cs) {
            VXAffineTransform moved;
            const VXAffineTransform* applied = t;
            if (domain.origin.x != 0 || domain.origin.y != 0) {
                moved = VXAffineTransform::concat(VXAffineTransform::translation(domain.origin.x, domain.origin.y),
                                                  t ? *t : VXAffineTransform::identity());
                applied = &moved;
            }
            if constexpr (texture)
                return createTextureBufferFromImageBuffer(source, f, target, applied, r, cs, options);
            else
                return createPixelBufferFromImageBuffer(source, f, applied, r, cs, options);
        };
        auto region = [&](const DyRect& r) -> Ref<Buffer> {
            if constexpr (texture) {
                if (relaxed && ksCast<VXImageTextureBuffer>(source))
                    return createTextureBufferFromImageBuffer(source, nullptr, target, nullptr, r, nullptr, options);
                // regionOfBuffer marks an open target with 0, while this method marks it with 1.
                return createTextureBufferFromImageBuffer(source, target == 1 ? 0 : target, r, options);
            } else {
                return createPixelBufferFromImageBuffer(source, r, options);
            }
        };
        // The tests run from the change that needs a full conversion to the one that needs none.
        // Format and colour space come before the transformation because a conversion handles all
        // three at once, whereas the region path below changes neither format nor colours.
        if (format && format != source->pixelFormat() && !relaxed)
            return converted(format, transformation, b, colorSpace);
        if (source->colorSpace() && !DyColorSpaceEqualToColorSpace(colorSpace, source->colorSpace()))
            return converted(relaxed ? nullptr : format, transformation, b, colorSpace);
        if (transformation) {
            if (!isPureTranslation(transformation)) return converted(format, transformation, b, colorSpace);
            // A pure translation needs no resampling: the destination rectangle is moved back by
            // the translation to find the source pixels, then snapped and cut out. A request for
            // the whole domain takes the domain's own rectangle as the destination.
            DyRect moved = isZeroRect(b) || DyRectIsNull(b) ? domain : b;
            moved.origin.x -= transformation->tX;
            moved.origin.y -= transformation->tY;
            return region(toBuffer(snapOutward(moved)));
        }
        const DyRect inBuffer = toBuffer(b);
        // The wrapped buffer can be returned itself when the request covers all of it and its row
        // order suits the caller.
        bool itself = (isZeroRect(inBuffer) || DyRectIsNull(inBuffer) || inBuffer == source->boundsRect()) &&
                      orientationFits(flippedState, source->isFlipped());
        if constexpr (texture) {
            auto* t = ksCast<VXImageTextureBuffer>(source);
            const int64_t levels = options ? options->findInt("texture.mipmapping").value_or(0) : 0;
            // A texture must also have the requested target, at least the requested number of
            // mipmap levels, and belong to the virtual screen of the current thread's context. The
            // null test of t comes first because the source may be a pixel buffer.
            itself = itself && t && (target == 1 || target == t->target()) &&
                     (levels <= 0 || uint64_t(levels) <= t->levels()) &&
                     t->virtualScreen() == openGLContextForCurrentThread()->virtualScreen();
        } else {
            itself = itself && ksCast<VXImagePixelBuffer>(source);
        }
        // No copy is made: the caller shares this buffer with the provider, so writing to it would
        // change the provider's image too.
        if (itself) return Ref<Buffer>(static_cast<Buffer*>(source));
        // With a relaxed format the null format lets the conversion choose the closest one that
        // suits the colour space.
        if (relaxed) return converted(nullptr, nullptr, b, colorSpace);
        return region(inBuffer);
    }
    Ref<VXImageBuffer> made =
        _createImageBufferFromProvider(provider, format, target, transformation, b, colorSpace, options);
    // The cast gives null when what was made is not of the kind this entry point promises.
    return Ref<Buffer>(ksCast<Buffer>(made.get()));
}

Ref<VXImageSurfaceBuffer> VXImageManager::createSurfaceBufferFromProvider(
    VXImageProvider* provider, VXPixelFormat* format, const VXAffineTransform* transformation, const DyRect& bounds,
    DyColorSpace* colorSpace, const KsDictionary* options) {
    // The bounds are snapped without looking for the zero rectangle first, so here it is refused
    // as having no pixels; a surface needs explicit bounds and an explicit format.
    const DyRect b = snapOutward(bounds);
    if (hasNoPixels(b) || !format) return nullptr;
    // The pixels first: a provider that cannot render leaves nothing made.
    Ref<VXImagePixelBuffer> pixels =
        createPixelBufferFromProvider(provider, format, transformation, b, colorSpace, options);
    // With the relaxed option the pixels may come back in another format. The rows are copied byte
    // for byte, so the formats must be the same.
    if (!pixels || pixels->pixelFormat() != format) return nullptr;
    Ref<VXImageSurfaceBuffer> surface =
        createSurfaceBufferWithFormat(format, uint64_t(b.size.width), uint64_t(b.size.height), options);
    // A successful begin must be matched by the endUpdatePixels below, which is why the copy's
    // outcome is kept in a variable and there is no return between the two.
    if (!surface || !surface->beginUpdatePixels(false, colorSpace)) return nullptr;
    // The surface's whole size is passed as the capacity, so pixels that turn out larger than the
    // surface are refused and not written past its end.
    const bool copied = surface->baseAddress() &&
                        copyPixelsFromImage(pixels.get(), surface->baseAddress(), uint32_t(surface->bytesPerRow()),
                                            size_t(surface->bytesPerRow() * surface->pixelsHigh()));
    surface->endUpdatePixels();
    return copied ? surface : nullptr;
}

// --- planning ------------------------------------------------------------------------------------

namespace {

// The planning of one request of a buffer from a provider: the provider's offers to the manager,
// the request (format, target, colour space) and the plan so far.
struct ProviderPlanner {
    using Plan = VXImageManager::ProviderPlan;

    // Asks the provider once for what it offers this manager; the planning methods then work on
    // these lists and fill in plan. Textures count as offered only when there is both a format and
    // a target for them.
    ProviderPlanner(VXImageManager* manager, VXImageProvider* provider, VXPixelFormat* format, uint32_t target,
                    DyColorSpace* colorSpace, bool relaxedFormat, bool softwareOnly)
        : p(provider),
          f(format),
          t(target),
          cs(colorSpace),
          relaxed(relaxedFormat),
          software(softwareOnly),
          TF(p->supportedTextureBufferFormatsForManager(manager)),
          TT(p->supportedTextureBufferTargetsForManager(manager)),
          PF(p->supportedPixelBufferFormatsForManager(manager)),
          textures(!TT.empty() && !TF.empty()) {}

    // The texture target choice; `native` is the provider's native target (0: none).
    void chooseTargets(uint32_t native) {
        // With an open target (1) source and destination use the provider's own target and nothing
        // needs retargeting. With a given target the provider is asked for it if it offers it;
        // otherwise it renders to its own, and the difference between srcTarget and dstTarget
        // later causes a conversion.
        const uint32_t own = native ? native : TT.front();
        if (t == 1) {
            plan.srcTarget = own;
            plan.dstTarget = own;
        } else {
            plan.srcTarget = contains(TT, t) ? t : own;
            plan.dstTarget = t;
        }
    }
    void pixelSourceFor() {
        // A source target of 0 means that the provider is asked for a pixel buffer, which is then
        // uploaded to the destination target.
        plan.srcTarget = 0;
        plan.dstTarget = t == 1 ? kTextureRectangle : t;
    }
    VXPixelFormat* find(const std::vector<VXPixelFormat*>& list, VXPixelFormat* closest) const {
        return VXPixelFormat::findPixelFormat(&list, cs, {closest});
    }

    // A format is asked: the provider's buffer of that format, else of the closest it offers,
    // converted afterwards unless the format is relaxed. False when the provider offers none.
    bool planForFormat() {
        // Gives a format that needs no conversion afterwards, or null. An exact match is taken at
        // once unless the format is relaxed and cannot hold the colour space; then, or when a
        // relaxed format is not offered, the closest offered one is good enough. The strict case
        // needs no colour space test because the caller has already thrown on it.
        auto usable = [&](const std::vector<VXPixelFormat*>& list) -> VXPixelFormat* {
            if (contains(list, f)) return (!relaxed || f->isValidColorSpace(cs)) ? f : find(list, f);
            return relaxed ? find(list, f) : nullptr;
        };
        // For a texture the choices run from cheapest to dearest: a texture of a usable format,
        // pixels of a usable format to upload, a texture of the closest format to convert, and
        // last pixels to convert as well as upload. A null dstFormat records that no format
        // conversion follows.
        if (t != 0) {
            if (VXPixelFormat* u = textures ? usable(TF) : nullptr) {
                plan.srcFormat = u;
                chooseTargets(p->nativeTextureTarget());
            } else if (VXPixelFormat* v = !PF.empty() ? usable(PF) : nullptr) {
                plan.srcFormat = v;
                pixelSourceFor();
            } else if (textures) {
                plan.srcFormat = find(TF, f);
                if (!plan.srcFormat) return false;
                chooseTargets(p->nativeTextureTarget());
                plan.dstFormat = relaxed ? nullptr : f;
            } else if (!PF.empty()) {
                plan.srcFormat = find(PF, f);
                // When nothing is close to the requested format, the first offered one is rendered
                // and the conversion to f bridges the gap.
                if (!plan.srcFormat) plan.srcFormat = PF.front();
                pixelSourceFor();
                plan.dstFormat = relaxed ? nullptr : f;
            } else {
                return false;
            }
            return true;
        }
        // For a pixel buffer, pixels are preferred. Textures are considered when they would have
        // to be read back, and only outside software mode, since reading one back needs the
        // context.
        if (VXPixelFormat* u = !PF.empty() ? usable(PF) : nullptr) {
            plan.srcFormat = u;
        } else if (VXPixelFormat* v = !software && textures ? usable(TF) : nullptr) {
            plan.srcFormat = v;
            plan.srcTarget = TT.front();
        } else if (!PF.empty()) {
            plan.srcFormat = find(PF, f);
            if (!plan.srcFormat) plan.srcFormat = PF.front();
            plan.dstFormat = relaxed ? nullptr : f;
        } else {
            if (software || !textures) return false;
            plan.srcFormat = find(TF, f);
            if (!plan.srcFormat) return false;
            plan.srcTarget = p->nativeTextureTarget() ? p->nativeTextureTarget() : TT.front();
            plan.dstFormat = relaxed ? nullptr : f;
        }
        // Whatever the source, the answer is a pixel buffer; a srcTarget other than 0 then means
        // the provider's texture is read back.
        plan.dstTarget = 0;
        return true;
    }

    // No format is asked: the provider's native format, when it can take the colour space and
    // the provider offers it (else the closest it offers). False when that gives no format.
    bool planForNativeFormat() {
        VXPixelFormat* N = p->nativePixelFormat();
        // False here, or at the end of the method, sends the caller on to planForColorModel.
        if (!N || !N->isValidColorSpace(cs)) return false;
        if (t != 0) {
            if (contains(TF, N) && !TT.empty()) {
                plan.srcFormat = N;
                if (t == 1) {
                    plan.srcTarget = plan.dstTarget = TT.front();
                } else {
                    plan.srcTarget = contains(TT, t) ? t : TT.front();
                    plan.dstTarget = t;
                }
            } else if (contains(PF, N)) {
                plan.srcFormat = N;
                pixelSourceFor();
            } else {
                // The provider offers its native format in neither list, so the closest of its
                // pixel formats is taken; if there is none, srcFormat stays null and the method
                // answers false.
                plan.srcFormat = find(PF, N);
                plan.srcTarget = 0;
                plan.dstTarget = t;
            }
        } else if (contains(PF, N)) {
            plan.srcFormat = N;
        } else if (contains(TF, N) && !TT.empty()) {
            plan.srcFormat = N;
            plan.srcTarget = TT.front();
        } else {
            plan.srcFormat = find(PF, N);
        }
        return plan.srcFormat != nullptr;
    }

    // Else, from a fresh plan: an offered format of the colour space's model, with alpha where
    // the provider has it, else the first offered one converted to the closest format of the
    // colour space. False when neither serves.
    bool planForColorModel() {
        // planForNativeFormat may have filled in part of the plan before it failed, so these
        // fields must not be carried over.
        plan = Plan();
        plan.dstTarget = t;
        const bool alpha = p->hasAlpha();
        int32_t model = 0;
        switch (DyColorSpaceGetModel(cs)) {
            case DyColorSpaceModel::Monochrome: model = kVXPixelColorModel_Intensity; break;
            case DyColorSpaceModel::RGB: model = kVXPixelColorModel_RGB; break;
            case DyColorSpaceModel::CMYK: model = kVXPixelColorModel_CMYK; break;
            // Colour spaces of other models have no pixel colour model to look for, so no plan is
            // made for them.
            default: return false;
        }
        // Stops at the first format of the model that agrees with the provider on having alpha. If
        // none agrees, the last format of the model remains. For a provider with alpha and the
        // list RGB without alpha, intensity with alpha, RGB with alpha, an RGB request picks the
        // third; without that third entry it would settle for the first.
        auto pick = [&](const std::vector<VXPixelFormat*>& list) -> VXPixelFormat* {
            VXPixelFormat* candidate = nullptr;
            for (VXPixelFormat* g : list) {
                if (g->pixelColorModel() != model) continue;
                candidate = g;
                if ((g->pixelAlpha() != kVXPixelAlpha_None) == alpha) break;
            }
            return candidate;
        };
        if (t != 0) {
            if (VXPixelFormat* a = textures ? pick(TF) : nullptr) {
                plan.srcFormat = a;
                chooseTargets(TT.front());
            } else if (VXPixelFormat* b = pick(PF)) {
                plan.srcFormat = b;
                pixelSourceFor();
            } else if (software) {
                return false;
            } else if (textures) {
                plan.srcFormat = TF.front();
                // No offered format has the colour model, so the provider renders in its first one
                // and the result is converted to the closest format that can hold the requested
                // space.
                plan.dstFormat = VXPixelFormat::defaultClosestPixelFormat(plan.srcFormat, cs);
                if (!plan.dstFormat) return false;
                chooseTargets(TT.front());
            } else if (!PF.empty()) {
                plan.srcFormat = PF.front();
                plan.dstFormat = VXPixelFormat::defaultClosestPixelFormat(plan.srcFormat, cs);
                if (!plan.dstFormat) return false;
                pixelSourceFor();
            }
            // Otherwise the plan stands with no formats: the provider is asked with none.
            return true;
        }
        // Same order as planForFormat for a pixel buffer: a pixel format of the model, then a
        // texture to read back, then the first pixel format with a conversion.
        if (VXPixelFormat* a = pick(PF)) {
            plan.srcFormat = a;
        } else if (VXPixelFormat* b = !software && textures ? pick(TF) : nullptr) {
            plan.srcFormat = b;
            plan.srcTarget = TT.front();
        } else {
            if (PF.empty()) return false;
            plan.srcFormat = PF.front();
            plan.dstFormat = VXPixelFormat::defaultClosestPixelFormat(plan.srcFormat, cs);
            if (!plan.dstFormat) return false;
        }
        plan.dstTarget = 0;
        return true;
    }

    // The colour spaces of a plan with formats chosen: the requested one where the provider
    // matches colours into a format that takes it, else the provider's own (or the format's)
    // matched to the requested one afterwards. False when the provider neither matches colours
    // nor has a colour space.
    bool planColorSpaces() {
        if (p->supportsColorMatching()) {
            // dstColorSpace stays null here: the provider delivers the requested space itself and
            // no matching follows.
            if (plan.srcFormat && plan.srcFormat->isValidColorSpace(cs)) {
                plan.srcColorSpace = cs;
            } else {
                DyColorSpace* own = p->colorSpace();
                // The chosen format cannot hold the requested space, as when a gray format meets
                // an RGB request. The provider then renders in its own space if the format takes
                // it, else in the format's default one, and dstColorSpace records the requested
                // space.
                plan.srcColorSpace = own && plan.srcFormat && plan.srcFormat->isValidColorSpace(own)
                                         ? own
                                         : (plan.srcFormat ? plan.srcFormat->defaultColorSpace() : cs);
                plan.dstColorSpace = cs;
            }
            return true;
        }
        DyColorSpace* own = p->colorSpace();
        // Without matching and without a space of its own there is no telling what the provider's
        // colours mean; the caller throws on this answer.
        if (!own) return false;
        plan.srcColorSpace = own;
        // Null when the spaces are equal, so that an unneeded matching step does not force a
        // conversion.
        plan.dstColorSpace = DyColorSpaceEqualToColorSpace(own, cs) ? nullptr : cs;
        return true;
    }

    // The members are initialised in the order they are declared here: the lists read p, and
    // textures reads TF and TT, so those must stay above what uses them.
    VXImageProvider* const p;
    VXPixelFormat* const f;
    const uint32_t t;
    DyColorSpace* const cs;
    const bool relaxed, software;
    const std::vector<VXPixelFormat*> TF;
    const std::vector<uint32_t> TT;
    const std::vector<VXPixelFormat*> PF;
    const bool textures;
    // A target of 0 stands for a pixel buffer, on the source side as on the destination side. A
    // null dstFormat or dstColorSpace means the provider's buffer keeps what it has, and
    // keepOrConvert may return it untouched.
    Plan plan;
};

}  // namespace

// Fills *out on success only; false means the provider offers nothing that can be turned into the
// request. Broken preconditions throw instead: a strict format that cannot hold the colour space,
// or a provider that neither matches colours nor has a colour space.
bool VXImageManager::_computeImageBufferParametersForProvider(VXImageProvider* p, VXPixelFormat* f, uint32_t t,
                                                              DyColorSpace* cs, ProviderPlan* out, bool relaxed,
                                                              bool software) {
    const char* selector =
        "_computeImageBufferParametersForProvider:withFormat:target:colorSpace:outSrcFormat:outSrcTarget:"
        "outSrcColorSpace:outDstFormat:outDstTarget:outDstColorSpace:relaxedFormat:softwareOnly:";
    ProviderPlanner planner(this, p, f, t, cs, relaxed, software);
    if (f) {
        if (!relaxed && !f->isValidColorSpace(cs))
            GFThrowException(this, selector, KsInternalInconsistencyException, "Inconsistent state");
        if (!planner.planForFormat()) return false;
    } else {
        // The second plan is tried only when the first fails, and it starts by clearing what the
        // first one left behind.
        if (!planner.planForNativeFormat() && !planner.planForColorModel()) return false;
        // A provider that matches colours is asked for the requested space directly.
        if (p->supportsColorMatching()) {
            planner.plan.srcColorSpace = cs;
            planner.plan.dstColorSpace = nullptr;
            *out = planner.plan;
            return true;
        }
    }
    if (!planner.planColorSpaces())
        GFThrowException(this, selector, KsInternalInconsistencyException, "Inconsistent state");
    *out = planner.plan;
    return true;
}

// --- making the buffer ---------------------------------------------------------------------------

Ref<VXImageBuffer> VXImageManager::_createImageBufferFromProvider(VXImageProvider* provider, VXPixelFormat* format,
                                                                  uint32_t target,
                                                                  const VXAffineTransform* transformation,
                                                                  const DyRect& bounds, DyColorSpace* colorSpace,
                                                                  const KsDictionary* options) {
    if (!provider)
        GFThrowException(this, kProviderSelector, KsGenericException, "Argument \"%s\" cannot be null", "provider");
    // This cache is separate from the conversion cache used by the region and conversion methods;
    // the mode read from the options governs both, so turning caching off in the options reaches
    // the conversions made below as well.
    const int64_t mode = cachingMode(options, providerImageCache_.get());
    const bool software = !context_ || (options && options->findBool("imageManager.hint.softwareOnly").value_or(false));
    const bool relaxed = options && options->findBool("imageManager.imageBuffer.relaxedPixelFormat").value_or(false);
    const int64_t flippedState = options ? options->findInt("imageManager.imageBuffer.flippedState").value_or(0) : 0;
    const int64_t mipmapping = options ? options->findInt("texture.mipmapping").value_or(0) : 0;
    if (target != 0 && software) return nullptr;

    ProviderPlan plan;
    if (!_computeImageBufferParametersForProvider(provider, format, target, colorSpace, &plan, relaxed, software))
        return nullptr;

    std::optional<VXAffineTransform> remaining;
    if (transformation) remaining = *transformation;
    Ref<VXRegion> domain = provider->domainOfDefinition();
    // An unknown or infinite domain gives the zero rectangle, which callers must take as having no
    // bounds to offer.
    auto domainBounds = [&]() { return domain && !domain->isInfinite() ? domain->bounds() : DyRectMake(0, 0, 0, 0); };
    DyRect b = bounds;
    // A pure translation is folded into the rectangle, so the provider need not support
    // transformations for it. A request for (10, 10, 20, 20) with a translation of (4, 0) reads
    // (6, 10, 20, 20). Clearing remaining also makes the key the same as for a plain request of
    // that rectangle.
    if (remaining && remaining->hasIdentityLinearPart()) {
        if (isZeroRect(b) || DyRectIsNull(b) || DyRectIsEmpty(b)) b = domainBounds();
        b.origin.x -= remaining->tX;
        b.origin.y -= remaining->tY;
        b = snapOutward(b);
        remaining.reset();
    }
    // No usable rectangle was given, so the domain's is taken, carried through what is left of the
    // transformation: a domain of (0, 0, 100, 50) scaled by 2 is rendered as (0, 0, 200, 100). An
    // infinite domain has no such extent and the request fails.
    if (DyRectIsNull(b) || DyRectIsEmpty(b)) {
        if (domain && domain->isInfinite()) return nullptr;
        b = domainBounds();
        if (remaining) b = snapOutward(remaining->applyToRect(b));
        if (DyRectIsEmpty(b)) return nullptr;
    }
    // A zero-area request names no pixel.
    if (hasNoPixels(b)) return nullptr;
    // Points into remaining, so remaining must not be reset or assigned from here on. Null means
    // that nothing but cropping is left to do.
    const VXAffineTransform* t = remaining ? &*remaining : nullptr;

    // Keys and the request record.
    VXMD5 key[5] = {kVXNullMD5, kVXNullMD5, kVXNullMD5, kVXNullMD5, kVXNullMD5};
    VXProviderImageRequest request;
    float score = 0;
    Ref<VXImageBuffer> answer;
    // The key's places are the virtual screen (textures), the provider, a digest of format,
    // transformation, colour space and options, then the origin and the target. The lookup
    // compares the first three; origin and target are left to the scoring, so that a buffer
    // covering a different area can still be found.
    if (mode != -1) {
        // Ties a texture to the virtual screen of the current thread's context, so a thread on
        // another one does not receive it.
        if (plan.dstTarget != 0) key[0] = VXVirtualScreenMD5(openGLContextForCurrentThread()->virtualScreen());
        key[1] = provider->providerMD5();
        std::vector<uint8_t> block;
        // The format the finished answer will have is what counts, not the one it was rendered in.
        // Its address serves as identity, so the key has meaning within this process alone.
        append(block, reinterpret_cast<uintptr_t>(plan.dstFormat ? plan.dstFormat : plan.srcFormat));
        if (t) {
            for (double v : {t->m11, t->m12, t->m21, t->m22, t->tX, t->tY}) append(block, v);
        }
        if (plan.dstColorSpace || plan.srcColorSpace)
            append(block, VXMD5WithColorSpace(plan.dstColorSpace ? plan.dstColorSpace : plan.srcColorSpace));
        if (options) {
            KsDictionary reduced = reducedOptions(options);
            append(block, VXMD5WithOptions(&reduced));
        }
        key[2] = VXMD5WithBytes(block.data(), block.size());
        key[3] = originDigest(b);
        if (plan.dstTarget != 0) key[4] = targetDigest(plan.dstTarget);
        request.rect = b;
        request.target = plan.dstTarget ? plan.dstTarget : plan.srcTarget;
        request.flippedState = flippedState;
        request.sameKind =
            software || !(request.target ? provider->supportedTextureBufferFormatsForManager(this).empty()
                                         : provider->supportedPixelBufferFormatsForManager(this).empty());
        if (mode == 0 || mode == 1) {
            Ref<VXCache> keyed = providerImageCache_->subcacheMatchingMd5List(key, nullptr, 3);
            Ref<VXCache> scored =
                keyed ? keyed->subcacheUsingFilteringFunction(VXProviderImageCacheFunction, &request, nullptr)
                      : nullptr;
            Ref<KsObject> best = scored ? scored->copyBestResource(&score) : nullptr;
            if (auto* cached = ksCast<VXImageBuffer>(best.get())) {
                // A full score means the cached buffer answers the request as it stands.
                if (score >= 1.0f) return Ref<VXImageBuffer>(cached);
                // A lower score means the cached buffer must be cut or adapted. The rectangle is
                // moved to start at the cached buffer's own origin: if that covers (100, 100, 200,
                // 200), a request for (150, 120, 50, 50) cuts (50, 20, 50, 50).
                DyRect cut = b;
                cut.origin.x -= request.found.origin.x;
                cut.origin.y -= request.found.origin.y;
                Ref<VXImageBuffer> reused;
                const uint32_t kind = plan.dstTarget ? plan.dstTarget : plan.srcTarget;
                if (kind == 0) {
                    reused = relaxed ? Ref<VXImageBuffer>(createPixelBufferFromImageBuffer(cached, nullptr, nullptr,
                                                                                           cut, nullptr, options))
                                     : Ref<VXImageBuffer>(createPixelBufferFromImageBuffer(cached, cut, options));
                } else {
                    reused = relaxed
                                 ? Ref<VXImageBuffer>(createTextureBufferFromImageBuffer(cached, nullptr, kind, nullptr,
                                                                                         cut, nullptr, options))
                                 : Ref<VXImageBuffer>(createTextureBufferFromImageBuffer(cached, kind, cut, options));
                }
                // When the reuse fails the method does not give up but goes on to ask the provider
                // below.
                if (reused) return reused;
                if (GFDebuggingLevel() & 8)
                    GFDebug("%@: Failed reusing cached provider buffer %@", this, static_cast<KsObject*>(cached));
            } else {
                // What was found is not an image buffer, so its score must not count as a match;
                // the store at the end looks at it.
                score = 0;
            }
        }
    }

    countCreation();
    // Asks for the source side of the plan; the convert function below applies the destination
    // side. Both take the rectangle and transformation from the branch that runs them, depending
    // on how much of the work the provider can do itself.
    auto ask = [&](const DyRect& r, const VXAffineTransform* with) -> Ref<VXImageBuffer> {
        if (plan.srcTarget != 0)
            return provider->createTextureBufferForManager(this, plan.srcFormat, plan.srcTarget, with, r,
                                                           plan.srcColorSpace, options);
        return provider->createPixelBufferForManager(this, plan.srcFormat, with, r, plan.srcColorSpace, options);
    };
    auto convert = [&](VXImageBuffer* u, const VXAffineTransform* with, const DyRect& r) -> Ref<VXImageBuffer> {
        if (plan.dstTarget != 0)
            return createTextureBufferFromImageBuffer(u, plan.dstFormat, plan.dstTarget, with, r, plan.dstColorSpace,
                                                      options);
        return createPixelBufferFromImageBuffer(u, plan.dstFormat, with, r, plan.dstColorSpace, options);
    };
    // Returns the provider's buffer untouched when it already has the planned format, target,
    // colour space and row order, and for a texture enough mipmap levels. Otherwise it is
    // converted whole: the zero rectangle stands for the full buffer and cropping has been done by
    // then.
    auto keepOrConvert = [&](Ref<VXImageBuffer> u, bool checkColorSpace) -> Ref<VXImageBuffer> {
        if (!u) return nullptr;
        bool keep = !plan.dstFormat && plan.dstTarget == plan.srcTarget && (!checkColorSpace || !plan.dstColorSpace) &&
                    orientationFits(flippedState, u->isFlipped());
        if (keep && plan.dstTarget != 0) {
            auto* tex = ksCast<VXImageTextureBuffer>(u.get());
            keep = tex && (mipmapping <= 0 || uint64_t(mipmapping) <= tex->levels());
        }
        if (keep) return u;
        return convert(u.get(), nullptr, DyRectMake(0, 0, 0, 0));
    };
    const bool finite = domain && !domain->isInfinite();
    // A provider with pixels everywhere is asked for exactly what is needed, cropping or not.
    const DyRect whole = finite ? domain->bounds() : b;
    if (plan.dstColorSpace && provider->supportsColorMatching()) {
        answer = keepOrConvert(ask(b, t), false);
    } else if (!t && ((finite && domain->bounds() == b) || provider->supportsCropping())) {
        // Nothing is left to transform, and the provider either can crop or is asked for exactly
        // its domain, where cropping makes no difference.
        answer = keepOrConvert(ask(b, nullptr), true);
    } else if (!t) {
        // The provider cannot crop, so it renders its domain and the request is cut out
        // afterwards, measured from the rendered buffer's corner. With a domain of (-10, -10, 100,
        // 100), a request for (0, 0, 20, 20) cuts (10, 10, 20, 20).
        Ref<VXImageBuffer> u = ask(whole, nullptr);
        if (u) {
            DyRect cut = b;
            cut.origin.x -= whole.origin.x;
            cut.origin.y -= whole.origin.y;
            answer = convert(u.get(), nullptr, cut);
        }
    } else if (provider->supportsTransformation()) {
        answer = keepOrConvert(ask(b, t), true);
    } else if (provider->supportsCropping()) {
        // The provider can crop but not transform. The request is taken back through the inverse
        // to find the source area, that area is rendered, and the transformation is applied in the
        // conversion. For a scale of 2 with tX 10, the request (10, 0, 20, 20) has determinant 4
        // and inverse tX -5, and needs the source (0, 0, 10, 10).
        const double det = t->m11 * t->m22 - t->m12 * t->m21;
        // A singular transformation flattens the image to a line or point and has no inverse.
        // Written this way, the test also catches a determinant that is not a number.
        if (!(det != 0) || !std::isfinite(det)) return nullptr;
        VXAffineTransform inverse{t->m22 / det,
                                  -t->m12 / det,
                                  -t->m21 / det,
                                  t->m11 / det,
                                  (t->m21 * t->tY - t->m22 * t->tX) / det,
                                  (t->m12 * t->tX - t->m11 * t->tY) / det};
        const DyRect source = snapOutward(inverse.applyToRect(b));
        if (DyRectIsEmpty(source) || hasNoPixels(source)) return nullptr;
        Ref<VXImageBuffer> u = ask(source, nullptr);
        if (u) {
            // The rendered pixels start at (0, 0) in their buffer but belong at the source
            // rectangle's origin, so they are moved there before the transformation applies.
            // Without this step a crop away from the origin would land in the wrong place.
            VXAffineTransform moved =
                VXAffineTransform::concat(VXAffineTransform::translation(source.origin.x, source.origin.y), *t);
            answer = convert(u.get(), &moved, b);
        }
    } else {
        // The provider can do neither, so it renders its domain, or the requested rectangle when
        // it has no finite one, and the conversion both transforms and crops.
        Ref<VXImageBuffer> u = ask(whole, nullptr);
        if (u) {
            VXAffineTransform moved =
                VXAffineTransform::concat(VXAffineTransform::translation(whole.origin.x, whole.origin.y), *t);
            answer = convert(u.get(), &moved, b);
        }
    }
    // Stored only if no cached buffer matched, which the score of 0 shows. All five digests go in,
    // including the origin and target that the lookup leaves to the scoring.
    if (answer && score == 0 && (mode == 0 || mode == 2))
        providerImageCache_->addResource(answer.get(), double(answer->byteSize()), answer->cost(), key, 5);
    return answer;
}

// --- regions of buffers --------------------------------------------------------------------------

Ref<VXImagePixelBuffer> VXImageManager::createPixelBufferFromImageBuffer(VXImageBuffer* source,
                                                                         const DyRect& sourceBounds,
                                                                         const KsDictionary* options) {
    return regionOfBuffer<VXImagePixelBuffer>(source, 0, sourceBounds, options);
}

Ref<VXImageTextureBuffer> VXImageManager::createTextureBufferFromImageBuffer(VXImageBuffer* source, uint32_t target,
                                                                             const DyRect& sourceBounds,
                                                                             const KsDictionary* options) {
    return regionOfBuffer<VXImageTextureBuffer>(source, target, sourceBounds, options);
}

// Cuts a rectangle from a buffer, or copies the whole of it, keeping format and colour space. The
// conversion cache may supply the result itself or a larger buffer to cut it from. The rectangle
// is in the source buffer's own pixels, starting at (0, 0) for its corner.
template <class Buffer>
Ref<Buffer> VXImageManager::regionOfBuffer(VXImageBuffer* source, uint32_t target, const DyRect& sourceBounds,
                                           const KsDictionary* options) {
    constexpr bool texture = std::is_same_v<Buffer, VXImageTextureBuffer>;
    if (!source || !source->isInitialized())
        GFThrowException(this,
                         texture ? "createTextureBufferFromImageBuffer:target:sourceBounds:options:"
                                 : "createPixelBufferFromImageBuffer:sourceBounds:options:",
                         KsGenericException, "Argument \"%s\" does not verify \"%s\"", "buffer",
                         "[buffer status] >= kVXImageBufferStatus_Initialized");
    const int64_t mode = cachingMode(options, conversionCache_.get());
    const int32_t flippedState =
        int32_t(options ? options->findInt("imageManager.imageBuffer.flippedState").value_or(0) : 0);
    const bool software = !context_ || (options && options->findBool("imageManager.hint.softwareOnly").value_or(false));
    if constexpr (texture) {
        if (software) return nullptr;
        // A texture keeps the source's format here, so a format the context does not support
        // cannot be served by this path.
        if (!source->pixelFormat()->isSupportedOnContext(openGLContextForCurrentThread())) return nullptr;
    }
    DyRect b = sourceBounds;
    bool clipping = false;
    // Here an empty rectangle of whatever origin means the whole buffer, while a rectangle with
    // some area but no whole pixel after snapping means nothing and gives null.
    if (isZeroRect(b) || DyRectIsNull(b) || DyRectIsEmpty(b)) {
        b = source->boundsRect();
    } else {
        b = snapOutward(b);
        if (hasNoPixels(b)) return nullptr;
        clipping = !(b == source->boundsRect());
    }
    // Holds the buffer that will be cut. It starts as the source and may be replaced below by a
    // cached buffer, which this reference then keeps alive until the cut is done.
    Ref<VXImageBuffer> from(source);
    VXMD5 key[5] = {kVXNullMD5, kVXNullMD5, kVXNullMD5, kVXNullMD5, kVXNullMD5};
    if (mode != -1) {
        if constexpr (texture) key[0] = VXVirtualScreenMD5(openGLContextForCurrentThread()->virtualScreen());
        // Entries are tied to the source by its identifier rather than its address.
        const uint64_t id = source->identifier();
        key[1] = VXMD5WithBytes(&id, sizeof id);
        if (options) {
            KsDictionary reduced = reducedOptions(options);
            key[2] = VXMD5WithOptions(&reduced);
        }
        key[3] = originDigest(b);
        if (texture && target) key[4] = targetDigest(target);
        // An open target is filed under the digest of 1, the same value that the request below
        // carries for it.
        if constexpr (texture)
            if (!target) key[4] = targetDigest(1);
        if (mode == 0 || mode == 1) {
            VXConversionRequest request;
            request.rect = b;
            request.format = source->pixelFormat();
            request.target = texture ? (target ? target : 1) : 0;
            request.colorSpace = source->colorSpace();
            request.flippedState = flippedState;
            Ref<VXCache> keyed = conversionCache_->subcacheMatchingMd5List(key, nullptr, 3);
            Ref<VXCache> scored =
                keyed ? keyed->subcacheUsingFilteringFunction(VXBasicConversionCacheFunction, &request, nullptr)
                      : nullptr;
            float score = 0;
            Ref<KsObject> best = scored ? scored->copyBestResource(&score) : nullptr;
            if (auto* found = ksCast<VXImageBuffer>(best.get())) {
                // A full score is returned at once only if the buffer is of the wanted kind.
                // Otherwise it still serves as the buffer to cut from.
                if (score >= 1.0f)
                    if (auto* hit = ksCast<Buffer>(found)) return Ref<Buffer>(hit);
                from = Ref<VXImageBuffer>(found);
                // The rectangle is now measured from the found buffer's corner: with (100, 0, 200,
                // 200) found, (150, 20, 50, 50) becomes (50, 20, 50, 50), and clipping is needed
                // because that is not all of it. The key was made before this move, so the result
                // is filed under its place in the original source.
                b.origin.x -= request.found.origin.x;
                b.origin.y -= request.found.origin.y;
                clipping = !(DyRectMake(0, 0, request.found.size.width, request.found.size.height) == b);
            }
        }
    }
    countCreation();
    const double sourceCost = from->cost();
    Ref<Buffer> result;
    if constexpr (texture)
        result = _createTextureBufferFromImageBuffer(from.get(), target, b, clipping, flippedState, options);
    else
        result = _createPixelBufferFromImageBuffer(from.get(), b, clipping, flippedState, options);
    // The maker may hand back the very buffer it was given. Such a result is not stored, as it
    // would file a buffer as a conversion of itself.
    if (result && (mode == 0 || mode == 2) && static_cast<VXImageBuffer*>(result.get()) != from.get() &&
        static_cast<VXImageBuffer*>(result.get()) != source) {
        // The cost charged is what this step added: if the buffer cut from cost 5 and the result
        // costs 7, the entry is charged 2.
        conversionCache_->addResource(result.get(), double(result->byteSize()), result->cost() - sourceCost, key, 5);
        noteKeyedEntry(source, source->identifier(), key[1], false);
    }
    return result;
}

// --- conversions of buffers ----------------------------------------------------------------------

Ref<VXImagePixelBuffer> VXImageManager::createPixelBufferFromImageBuffer(VXImageBuffer* source, VXPixelFormat* format,
                                                                         const VXAffineTransform* transformation,
                                                                         const DyRect& bounds, DyColorSpace* colorSpace,
                                                                         const KsDictionary* options) {
    if (!source || !source->isInitialized())
        GFThrowException(this, "createPixelBufferFromImageBuffer:withFormat:transformation:bounds:colorSpace:options:",
                         KsGenericException, "Argument \"%s\" does not verify \"%s\"", "buffer",
                         "[buffer status] >= kVXImageBufferStatus_Initialized");
    // A null colour space means that the source's is kept. It is resolved here because both the
    // choice of format and the conversion need a real one.
    DyColorSpace* space = colorSpace ? colorSpace : source->colorSpace();
    VXPixelFormat* f = format;
    // No format given: the closest to the source's among the known formats, provided it suits the
    // colour space. If that turns out to be the source's own format, the call can still end up in
    // the cheap region path below.
    if (!f) {
        const std::vector<VXPixelFormat*> all = VXPixelFormat::allPixelFormats();
        f = VXPixelFormat::findPixelFormat(&all, space, {source->pixelFormat()});
        if (!f) return nullptr;
    }
    DyRect b = bounds;
    std::optional<VXAffineTransform> t;
    if (transformation) t = *transformation;
    // A pure translation becomes a move of the rectangle and needs no resampling. For an empty
    // request the offset is added and then taken away again, so the source's full bounds are read.
    if (t && t->hasIdentityLinearPart()) {
        if (isZeroRect(b) || DyRectIsNull(b) || DyRectIsEmpty(b)) {
            b = source->boundsRect();
            b.origin.x += t->tX;
            b.origin.y += t->tY;
        }
        b.origin.x -= t->tX;
        b.origin.y -= t->tY;
        b = snapOutward(b);
        t.reset();
    }
    const bool formatChange = f != source->pixelFormat();
    const bool spaceChange = colorSpace && !DyColorSpaceEqualToColorSpace(colorSpace, source->colorSpace());
    // With format, colours and geometry unchanged the work is a plain cut, so it goes to the
    // region method, which has its own cache lookup.
    if (!formatChange && !spaceChange && !t) {
        if (GFDebuggingLevel() & 8) GFDebug("%@: Using complex conversion entry point for basic conversion", this);
        return createPixelBufferFromImageBuffer(source, b, options);
    }
    // The target 0 asks the shared conversion for a pixel buffer; the texture method passes 1 for
    // an open target instead.
    Ref<VXImageBuffer> made = _createImageBufferFromImageBuffer(source, f, 0, t ? &*t : nullptr, b, space, options);
    return Ref<VXImagePixelBuffer>(ksCast<VXImagePixelBuffer>(made.get()));
}

Ref<VXImageTextureBuffer> VXImageManager::createTextureBufferFromImageBuffer(
    VXImageBuffer* source, VXPixelFormat* format, uint32_t target, const VXAffineTransform* transformation,
    const DyRect& bounds, DyColorSpace* colorSpace, const KsDictionary* options) {
    if (!source || !source->isInitialized())
        GFThrowException(this,
                         "createTextureBufferFromImageBuffer:withFormat:target:transformation:bounds:colorSpace:"
                         "options:",
                         KsGenericException, "Argument \"%s\" does not verify \"%s\"", "buffer",
                         "[buffer status] >= kVXImageBufferStatus_Initialized");
    const bool software = !context_ || (options && options->findBool("imageManager.hint.softwareOnly").value_or(false));
    if (software) return nullptr;
    VXZGLContext* k = openGLContextForCurrentThread();
    DyColorSpace* space = colorSpace ? colorSpace : source->colorSpace();
    VXPixelFormat* f = format;
    if (!f) {
        // Rounds toward zero before testing, so 1.5 counts as 1 and is odd; negative odd numbers
        // are caught because their remainder is -1, not 0.
        auto odd = [](double v) { return int64_t(v) % 2 != 0; };
        const bool evenBounds =
            !odd(bounds.origin.x) && !odd(bounds.origin.y) && !odd(bounds.size.width) && !odd(bounds.size.height);
        VXPixelFormat* sf = source->pixelFormat();
        const bool yuv =
            sf == VXPixelFormat::pixelFormat422YpCbCr8_601() || sf == VXPixelFormat::pixelFormat422YpCbCr8_709();
        // A plain upload is possible only when nothing but the move to a texture is needed: no
        // transformation, no change of colour space, a source that is not a texture yet and a
        // format the context supports. The two 4:2:2 formats share colour samples between
        // neighbouring pixels, so they also need even bounds: (1, 0, 64, 64) goes the rendering
        // way.
        const bool upload =
            !transformation && (!colorSpace || DyColorSpaceEqualToColorSpace(colorSpace, source->colorSpace())) &&
            !ksCast<VXImageTextureBuffer>(source) && sf->isSupportedOnContext(k) && (evenBounds || !yuv);
        // The two lists differ: a format the context accepts for upload need not be one it can
        // render into, so the format has to be looked for in the list of the way that will be
        // used.
        const std::vector<VXPixelFormat*> list = upload ? VXImageTextureBuffer::supportedUploadFormatsForContext(k)
                                                        : VXImageTextureBuffer::supportedRenderFormatsForContext(k);
        f = VXPixelFormat::findPixelFormat(&list, space, {sf});
        if (!f) return nullptr;
    }
    DyRect b = bounds;
    std::optional<VXAffineTransform> t;
    if (transformation) t = *transformation;
    // Same folding of a pure translation as in the pixel buffer method. It comes after the choice
    // of format, so a translation still selects from the render formats when no format is given.
    if (t && t->hasIdentityLinearPart()) {
        if (isZeroRect(b) || DyRectIsNull(b) || DyRectIsEmpty(b)) {
            b = source->boundsRect();
            b.origin.x += t->tX;
            b.origin.y += t->tY;
        }
        b.origin.x -= t->tX;
        b.origin.y -= t->tY;
        b = snapOutward(b);
        t.reset();
    }
    const bool formatChange = f != source->pixelFormat();
    const bool spaceChange = colorSpace && !DyColorSpaceEqualToColorSpace(colorSpace, source->colorSpace());
    if (!formatChange && !spaceChange && !t) {
        if (GFDebuggingLevel() & 8) GFDebug("%@: Using complex conversion entry point for basic conversion", this);
        // The region method takes 0 for an open target, so 1 is mapped back.
        return createTextureBufferFromImageBuffer(source, target == 1 ? 0 : target, b, options);
    }
    Ref<VXImageBuffer> made =
        _createImageBufferFromImageBuffer(source, f, target ? target : 1, t ? &*t : nullptr, b, space, options);
    return Ref<VXImageTextureBuffer>(ksCast<VXImageTextureBuffer>(made.get()));
}

// --- flattening and copies -----------------------------------------------------------------------

Ref<VXImage> VXImageManager::createFlattenedImage(VXImage* image, VXPixelFormat* format, DyColorSpace* colorSpace,
                                                  const KsDictionary* options) {
    const char* selector = "createFlattenedImage:withFormat:colorSpace:options:";
    // An infinite image has no bounds to render into a buffer.
    if (!image || image->isInfinite())
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "image",
                         "image && ![image isInfinite]");
    if (!colorSpace)
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "colorSpace");
    const DyRect bounds = image->bounds();
    Ref<VXImagePixelBuffer> pixels = image->createPixelBufferForManager(this, format, bounds, colorSpace, options);
    if (!pixels) return nullptr;
    // The buffer's pixels start at (0, 0), so the image's origin is passed along; otherwise an
    // image with bounds at (100, 50) would jump to the origin once flattened.
    KsDictionary origin{{"imageBuffer.origin", KsValue::point(bounds.origin.x, bounds.origin.y)}};
    return VXImage::makeWithImageBuffer(pixels.get(), &origin);
}

// Takes a pixel buffer, a texture buffer or an image and writes its rows at the given stride;
// another kind of object throws. False means that the pixels could not be had or do not fit. A
// capacity of 0 means the size of the memory is not known, and then only the row length is
// checked, so the caller must vouch for the height.
bool VXImageManager::copyPixelsFromImage(KsObject* object, void* address, uint32_t rowBytes, size_t capacity) {
    const char* selector = "copyPixelsFromImage:toBaseAddress:withBytesPerRow:";
    if (!object) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "image");
    if (!address) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "address");
    if (!rowBytes) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "rowBytes");
    Ref<KsObject> held(object);
    // An image made directly from a buffer is replaced by that buffer, which saves a render. The
    // bytes then arrive in the buffer's own format, whereas a rendered image arrives as ARGB8.
    if (auto* image = ksCast<VXImage>(object))
        if (image->provider()->sourceRepresentationType() == "VXImageBuffer")
            if (auto* buffer = image->provider()->sourceRepresentation().getIfObject<VXImageBuffer>())
                held = Ref<KsObject>(buffer);
    // Every path writes height rows of the packed length at `rowBytes`: refuse what does not fit.
    auto fits = [&](const VXImageBuffer* b) {
        // The last row needs no padding after it. Three rows of 10 pixels at 4 bytes with a stride
        // of 64 take 64 * 2 + 40 = 168 bytes, not 192. The empty buffer is let through first
        // because its height minus one would wrap around.
        const uint64_t packed = b->pixelFormat()->packedBytesPerRowForWidth(b->pixelsWide());
        if (uint64_t(rowBytes) < packed) return false;
        return capacity == 0 ||
               (b->pixelsHigh() == 0 || uint64_t(rowBytes) * (b->pixelsHigh() - 1) + packed <= uint64_t(capacity));
    };
    auto copyRows = [&](VXImagePixelBuffer* pixels) {
        if (!fits(pixels)) return false;
        // The destination is the buffer's own memory, so the pixels are in place already; copying
        // a row onto itself with memcpy would be undefined.
        if (pixels->baseAddress() == address) return true;
        const uint64_t packed = pixels->pixelFormat()->packedBytesPerRowForWidth(pixels->pixelsWide());
        const auto* from = static_cast<const uint8_t*>(pixels->baseAddress());
        auto* to = static_cast<uint8_t*>(address);
        if (!from) return false;
        // Copied row by row because the two strides may differ. Just the packed length is written,
        // so padding in the caller's memory is left as it was.
        for (uint64_t y = 0; y < pixels->pixelsHigh(); ++y)
            std::memcpy(to + y * rowBytes, from + y * pixels->bytesPerRow(), size_t(packed));
        return true;
    };
    if (auto* pixels = ksCast<VXImagePixelBuffer>(held.get())) return copyRows(pixels);
    if (auto* texture = ksCast<VXImageTextureBuffer>(held.get())) {
        if (!fits(texture)) return false;
        auto download = [&](void* to) {
            // A BGRA8 texture is read back as ARGB8, so the caller receives its pixels in that
            // order.
            if (texture->pixelFormat() == VXPixelFormat::pixelFormatBGRA8())
                return texture->_downloadTextureWithBounds(texture->boundsRect(), VXPixelFormat::pixelFormatARGB8(), to,
                                                           rowBytes);
            return texture->downloadTextureWithBounds(texture->boundsRect(), to, rowBytes);
        };
        // A flipped texture downloads with its rows in the order the caller expects and can be
        // written in place.
        if (texture->isFlipped()) return download(address);
        const uint64_t height = texture->pixelsHigh();
        // Otherwise the rows arrive upside down and go through a scratch copy: with a height of 4,
        // output row 0 comes from downloaded row 3. A failed allocation or download returns false
        // before the caller's memory is touched.
        std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[size_t(height * rowBytes)]);
        if (!rows || !download(rows.get())) return false;
        const uint64_t packed = texture->pixelFormat()->packedBytesPerRowForWidth(texture->pixelsWide());
        for (uint64_t y = 0; y < height; ++y)
            std::memcpy(static_cast<uint8_t*>(address) + y * rowBytes, rows.get() + (height - 1 - y) * rowBytes,
                        size_t(packed));
        return true;
    }
    if (auto* image = ksCast<VXImage>(held.get())) {
        // Asks for unflipped rows, which copyRows can take in order, and turns the caches off for
        // this buffer, which is dropped when the copy is done.
        KsDictionary o{{"imageManager.imageBuffer.flippedState", KsValue(int64_t(1))},
                       {"imageManager.hint.cachingMode", KsValue(int64_t(-1))}};
        DyColorSpace* space = image->provider()->colorSpace();
        // Declared outside the test because space is a plain pointer: the fallback has to stay
        // alive until the image has been rendered.
        Ref<DyColorSpace> fallback;
        if (!space) {
            fallback = DyColorSpaceCreateDeviceRGB();
            space = fallback.get();
        }
        Ref<VXImagePixelBuffer> pixels = image->createPixelBufferForManager(this, VXPixelFormat::pixelFormatARGB8(),
                                                                            DyRectMake(0, 0, 0, 0), space, &o);
        return pixels && copyRows(pixels.get());
    }
    GFThrowException(this, selector, KsInternalInconsistencyException, "Inconsistent state");
}

// --- representations -----------------------------------------------------------------------------

// A representation cache entry: the representation, whatever kind of value it is.
class VXRepresentationEntry : public KsObject {
    KS_DECLARE_CLASS(VXRepresentationEntry)
public:
    // Wraps the value because the cache holds KsObject entries, while a representation may be
    // another kind of value.
    explicit VXRepresentationEntry(KsValue v) : value(std::move(v)) {}
    KsValue value;
};
KS_DEFINE_CLASS(VXRepresentationEntry, KsObject, nullptr)

KsValue VXImageManager::createRepresentationFromProvider(VXImageProvider* provider, const std::string& type,
                                                         const KsDictionary* options) {
    // Looks for the representation in this order: the provider's own source, the representation
    // cache, then the first registered exporter that supports the type. No suitable exporter gives
    // the null value; an empty type or a null provider throws, as does an exporter that throws.
    const char* selector = "createRepresentationFromProvider:ofType:withOptions:";
    if (type.empty()) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "type");
    if (!provider) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "provider");
    const int64_t mode = cachingMode(options, representationCache_.get());
    std::optional<VXAffineTransform> transformation;
    DyColorSpace* space = nullptr;
    VXPixelFormat* format = nullptr;
    std::optional<DyRect> asked;
    if (options) {
        if (const KsValue* v = options->find("representation.transformation"))
            transformation = VXAffineTransformFromValue(*v);
        if (const KsValue* v = options->find("representation.colorSpace")) space = v->getIfObject<DyColorSpace>();
        if (const KsValue* v = options->find("representation.pixelFormat")) format = v->getIfObject<VXPixelFormat>();
        // Bounds count only as a boxed rectangle; a value of another kind is passed over as if
        // none had been given.
        if (const KsValue* v = options->find("representation.bounds"))
            if (const KsBoxed* b = v->getIfBoxed(); b && b->type == KsBoxedType::Rect)
                asked = DyRectMake(b->v[0], b->v[1], b->v[2], b->v[3]);
    }
    // A copy without the settings read above. What remains is meant for the exporter, and it is
    // also what decides whether the provider's source can be returned unchanged.
    KsDictionary rest = options ? *options : KsDictionary();
    for (const char* key : {"imageManager.hint.cachingMode", "representation.transformation", "representation.bounds",
                            "representation.colorSpace", "representation.pixelFormat"})
        rest.remove(key);
    // What the provider was made from is answered as it is when nothing is to change (an
    // exporter's own settings among the options may change it, so there are none).
    if (rest.empty() && provider->sourceRepresentationType() == type && !transformation &&
        (!format || format == provider->nativePixelFormat()) &&
        (!space || DyColorSpaceEqualToColorSpace(space, provider->colorSpace())) && !asked)
        return provider->sourceRepresentation();
    DyRect bounds = asked ? snapOutward(*asked) : DyRectMake(0, 0, 0, 0);
    // Bounds without a whole pixel fall back to the zero rectangle here, while the buffer methods
    // answer such a request with null.
    if (asked && hasNoPixels(bounds)) bounds = DyRectMake(0, 0, 0, 0);

    // Provider, parameters and a flag telling whether the provider has a cached buffer. The lookup
    // compares the first two, because the flag may change between storing and looking up.
    VXMD5 key[3] = {kVXNullMD5, kVXNullMD5, kVXFalseMD5};
    if (mode != -1) {
        std::vector<uint8_t> block;
        append(block, VXMD5WithString(type));
        if (transformation)
            for (double v : {transformation->m11, transformation->m12, transformation->m21, transformation->m22,
                             transformation->tX, transformation->tY})
                append(block, v);
        if (space) append(block, VXMD5WithColorSpace(space));
        if (format) append(block, VXMD5WithPointer(format));
        // The snapped bounds are used, so requests that cover the same pixels share an entry:
        // (0.5, 0, 1, 1) and (0, 0, 2, 1) both count as (0, 0, 2, 1).
        for (double v : {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height}) append(block, v);
        // Objects among the options (pixel formats, images) count by identity: their descriptions
        // need not tell them apart.
        for (const auto& [name, value] : rest) {
            append(block, VXMD5WithString(name));
            append(block, VXMD5WithObject(value));
            if (const KsObject* object = value.getIfObject()) append(block, VXMD5WithPointer(object));
        }
        key[0] = provider->providerMD5();
        key[1] = VXMD5WithBytes(block.data(), block.size());
        if (mode == 0 || mode == 1)
            if (Ref<VXCache> sub = representationCache_->subcacheMatchingMd5List(key, nullptr, 2))
                if (auto* entry = ksCast<VXRepresentationEntry>(sub->copyAnyResource().get())) return entry->value;
    }
    // The exporter still needs the format, so it goes back among the options. This happens after
    // the key is made, where the format has been counted already.
    if (format) rest.set("representation.pixelFormat", KsValue(Ref<KsObject>(format)));
    countCreation();

    // The exporter of the type: the first registered class whose exporter makes it.
    Ref<VXImageExporter> exporter;
    {
        // Guards the manager's list of exporters. It is held while exporters are made and asked
        // for their types, so neither of those calls may request a representation from this same
        // manager: the mutex is not recursive.
        std::lock_guard<std::mutex> hold(exporterCacheMutex_);
        // The list is rebuilt when the registry has changed since it was made, or while it is
        // empty.
        if (exporterCacheTimestamp_ != VXImage::imageExporterRegistryTimestamp() || exporterClassCache_.empty()) {
            exporterCacheTimestamp_ = VXImage::imageExporterRegistryTimestamp();
            std::vector<std::pair<KsClass*, Ref<KsObject>>> made;
            for (KsClass* cls : VXImage::imageExporterClasses()) {
                // Exporters made earlier are carried over, so a change in the registry does not
                // replace one that this manager already uses. Classes no longer registered drop
                // out, since only registered ones reach the new list.
                auto kept = std::find_if(exporterClassCache_.begin(), exporterClassCache_.end(),
                                         [&](const auto& e) { return e.first == cls; });
                if (kept != exporterClassCache_.end()) {
                    made.push_back(*kept);
                    continue;
                }
                const VXImageExporterClassRecord* record = cls->extension<VXImageExporterClassRecord>();
                Ref<VXImageExporter> e =
                    record && record->exporterForImageManager ? record->exporterForImageManager(this) : nullptr;
                // A class that gives no exporter is left out and asked again at the next rebuild.
                if (e) made.emplace_back(cls, Ref<KsObject>(e.get()));
            }
            exporterClassCache_ = std::move(made);
        }
        for (const auto& entry : exporterClassCache_) {
            auto* e = ksCast<VXImageExporter>(entry.second.get());
            std::vector<std::string> types = e ? e->supportedRepresentationTypes() : std::vector<std::string>();
            if (std::find(types.begin(), types.end(), type) != types.end()) {
                // Takes its own reference, so the exporter survives a rebuild of the list by
                // another thread once the mutex is released.
                exporter = Ref<VXImageExporter>(e);
                break;
            }
        }
    }
    if (!exporter) return {};
    {
        // One export per type runs at a time in a manager, while different types run side by side.
        // An exporter must therefore not ask this manager for its own type while it works: the
        // inner call would wait for the outer one without end.
        std::unique_lock<std::mutex> hold(exportersListMutex_);
        exportersListCondition_.wait(hold, [&] {
            return std::find(exportersList_.begin(), exportersList_.end(), type) == exportersList_.end();
        });
        exportersList_.push_back(type);
    }
    KsValue made;
    // Removes the type and wakes the waiters. The wait above keeps a type from being listed twice,
    // so one erase is enough. Every waiter is woken because they may be waiting for different
    // types, and waking a single one could pick a thread whose type is still busy.
    auto done = [&] {
        std::lock_guard<std::mutex> hold(exportersListMutex_);
        exportersList_.erase(std::find(exportersList_.begin(), exportersList_.end(), type));
        exportersListCondition_.notify_all();
    };
    // The type must leave the list even when the exporter throws; left there, later exports of
    // that type would wait for ever.
    try {
        made = exporter->createRepresentationOfType(type, provider, transformation ? &*transformation : nullptr, bounds,
                                                    space, &rest);
    } catch (...) {
        done();
        throw;
    }
    done();
    // A lazily rendered 2-D image holds this manager until it is read: kept here it would keep the
    // manager alive for ever, so it is not kept.
    const bool holdsManager = rest.findBool(kVXExporterDrawryUseDataProvider).value_or(false);
    if (!made.isNull() && !holdsManager && (mode == 0 || mode == 2)) {
        // The flag is worked out after the export, since the export itself may have put a buffer
        // of this provider in the provider cache. As in createImageWithSource, it is true when
        // there is no default cache class.
        bool rendered = !defaultCacheClass_;
        if (!rendered && providerImageCache_) {
            // Index 1 is where provider buffers carry the provider's digest, which is the first
            // place in this key.
            const uint64_t one = 1;
            if (Ref<VXCache> sub = providerImageCache_->subcacheMatchingMd5List(&key[0], &one, 1))
                rendered = !sub->isEmpty();
        }
        key[2] = rendered ? kVXTrueMD5 : kVXFalseMD5;
        Ref<VXRepresentationEntry> entry = Ref<VXRepresentationEntry>::adopt(new VXRepresentationEntry(made));
        // Charged a nominal size of 1 and no cost, whatever the representation really holds.
        representationCache_->addResource(entry.get(), 1, 0, key, 3);
    }
    return made;
}
