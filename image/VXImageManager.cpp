/*
 * Makes, copies and converts image buffers held in host memory, in surfaces or in OpenGL textures,
 * and reuses them through pools. The two _create...FromImageBuffer methods look at the kind of
 * source, its orientation and the clipping wanted, then return the source itself or pick a memory
 * copy, an upload, a download or a draw. New buffers come from pools searched by digest key before
 * allocating, unless the caching mode says otherwise. Orientation travels as a flag, which uploads
 * and downloads invert because they keep memory order. Managers can be shared through a list
 * guarded by the framework lock.
 */
#include "image/VXImageManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "graph/VXMD5.h"
#include "image/VXImageManagerProfileHooks.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageSurfaceBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProviderImageCache.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "render/VXResourcePool.h"
#include "render/VXZGLContext.h"

KS_DEFINE_CLASS(VXImageManager, KsObject, nullptr)

namespace {

// Holds the context's lock for a scope, so that an early return cannot leave it locked. Copying is
// disabled because a copy would unlock twice.
class Lock {
public:
    explicit Lock(ZGLContextObj c) : c_(c) { ZGLLockContext(c_); }
    ~Lock() { ZGLUnlockContext(c_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    ZGLContextObj c_;
};

bool debugSlowPaths() { return (GFDebuggingLevel() & 8) != 0; }

// The memory row that holds image row `y` (counted from the bottom) of a buffer.
uint64_t memoryRow(const VXImageBuffer* buffer, uint64_t y) {
    // In a buffer 4 rows high, image row 0 (the bottom) is memory row 0 when flipped and memory
    // row 3 when not. An unflipped buffer therefore starts with its top row.
    return buffer->isFlipped() ? y : buffer->pixelsHigh() - 1 - y;
}

// Fractions are cut from each side first, matching the whole-pixel sizes that buffers are made
// with.
double area(const DyRect& r) { return std::trunc(r.size.width) * std::trunc(r.size.height); }

// Reads the three-way request: a positive state wants an unflipped buffer, a negative one a
// flipped buffer, and 0 accepts either and so never causes a turn.
bool mustTurnOver(int32_t flippedState, bool flipped) {
    return (flippedState > 0 && flipped) || (flippedState < 0 && !flipped);
}

// The options of the manager's own domain, "imageManager.".
KsDictionary managerOptions(const KsDictionary* options) {
    KsDictionary own;
    if (options)
        for (const auto& [key, value] : *options)
            if (key.rfind("imageManager.", 0) == 0) own.set(key, value);
    // Dropping foreign keys matters for sharing: createUniqueImageManagerForContext compares these
    // dictionaries, and an unrelated option would keep two equal managers apart.
    return own;
}

VXImageManagerProfileHooks& profileHooks() {
    // Function-local, so the hooks exist by the time the first caller asks, whatever the order of
    // static initialisation.
    static VXImageManagerProfileHooks hooks;
    return hooks;
}

}  // namespace

// The hooks are looked up when a manager is made and again when it is destroyed. A manager made
// before this call is not announced to the new `open`, yet its end is still reported to the new
// `close`.
void VXSetImageManagerProfileHooks(const VXImageManagerProfileHooks& hooks) { profileHooks() = hooks; }

VXImageManager::VXImageManager(VXZGLContext* context, const KsDictionary* options)
    : context_(context), options_(managerOptions(options)) {
    // Runs after the members above are set, since the limits and the cache class are read from
    // options_ and the texture pools depend on context_.
    makeCaches();
}

void VXImageManager::makeCaches() {
    auto number = [&](const char* key, double fallback) { return options_.findDouble(key).value_or(fallback); };
    const KsValue* named = options_.find("imageManager.cache.class");
    // An explicit null for the class, or the user default, turns caching off. The return comes
    // before a single pool or cache is made.
    if ((named && named->isNull()) || KsUserDefaults::standard().boolForKey("VXDisableCaching")) {
        if (GFDebuggingLevel() & 1) GFDebug("%@: Caching disabled", this);
        return;
    }
    KsClass* cls = nullptr;
    if (named) {
        const std::string* name = named->getIfString();
        cls = name ? KsClass::named(*name) : nullptr;
        // The named class must exist, derive from VXCache and be able to create instances. A value
        // that is not a string leaves `cls` null and fails here too.
        if (!cls || !cls->isSubclassOf(VXCache::staticClass()) || !cls->hasFactory())
            GFThrowException(this, "initWithOpenGLContext:options:", KsGenericException,
                             "%@ does not implement VXCache protocol", name ? name->c_str() : "(null)");
    }
    defaultCacheClass_ = cls == nullptr;
    KsDictionary tracked{{"trackedResources", KsValue(defaultCacheClass_)}};
    const double poolSize = number("imageManager.imageBufferPool.maxSize", 16777216);
    const double poolAge = number("imageManager.imageBufferPool.maxAge", 1.0);
    pixelBufferPool_ = VXResourcePool::makeWithMaximumSize(poolSize, poolAge, &tracked);
    // The texture pools exist only with a context. Without one, createTextureBufferWithFormat
    // returns null and openGLContextForCurrentThread throws before either pool is touched.
    if (context_) {
        textureBufferPool_ = VXResourcePool::makeWithMaximumSize(poolSize, poolAge, &tracked);
        texturePool_ = VXResourcePool::makeWithMaximumSize(poolSize, poolAge, &tracked);
    }
    // A cache of the named class, limits set after it is made; or a default one.
    auto make = [&](double maxSize, double maxAge, bool trackedCache) -> Ref<VXCache> {
        if (cls) {
            Ref<KsObject> made = cls->createInstance();
            Ref<VXCache> cache(ksCast<VXCache>(made.get()));
            if (!cache) return nullptr;
            // Negative sizes are raised to 0 first, because converting a negative double to an
            // unsigned integer is undefined.
            cache->setMaximumSize(uint64_t(std::max(0.0, maxSize)));
            cache->setMaximumAge(maxAge);
            return cache;
        }
        KsDictionary o{{"trackedResources", KsValue(trackedCache)}};
        return VXCache::makeWithMaximumSize(maxSize, maxAge, &o);
    };
    representationCache_ = make(number("imageManager.imageRepresentationCache.maxSize", 32),
                                number("imageManager.imageRepresentationCache.maxAge", 1.0), false);
    conversionCache_ = make(number("imageManager.imageConversionCache.maxSize", 33554432),
                            number("imageManager.imageConversionCache.maxAge", 1.0), true);
    sequenceCache_ = make(number("imageManager.conversionSequenceCache.maxSize", 32),
                          number("imageManager.conversionSequenceCache.maxAge", 300.0), false);
    // The default image cache has no limits of its own: its entries live as long as their
    // provider has a rendered buffer. Without that coupling it gets an age limit instead, so that
    // sources (video frames, say) are not kept for ever.
    imageCache_ = make(number("imageManager.conversionSequenceCache.maxSize", 0),
                       number("imageManager.conversionSequenceCache.maxAge", cls ? 1.0 : 0.0), false);
    KsDictionary linked = tracked;
    // Just the default classes are linked to each other; a cache of a named class is not handed to
    // the provider cache.
    if (!cls) {
        linked.set("imageCache", KsValue(Ref<KsObject>(imageCache_.get())));
        linked.set("representationCache", KsValue(Ref<KsObject>(representationCache_.get())));
    }
    providerImageCache_ =
        VXProviderImageCache::makeWithMaximumSize(number("imageManager.imageProviderCache.maxSize", 33554432),
                                                  number("imageManager.imageProviderCache.maxAge", 1.0), &linked);
    // A named class whose instance turns out not to be a VXCache makes `make` return null, which
    // ends construction here.
    if (!representationCache_ || !conversionCache_ || !sequenceCache_ || !imageCache_)
        GFThrowException(this, "initWithOpenGLContext:options:", KsGenericException, "Object creation failed");
    if (defaultCacheClass_) readBudgets();
}

namespace {
// The managers that share themselves, guarded by the framework lock. Not retained: a manager
// leaves the list in its destructor, and is only handed out when it can still be retained. Never
// destroyed, so that a manager released after main returns still finds it.
std::vector<VXImageManager*>& sharedManagers() {
    static auto* managers = new std::vector<VXImageManager*>();
    return *managers;
}
}  // namespace

VXImageManager::~VXImageManager() {
    // The last declarations leave the renderers' totals, so that the other managers' shares grow
    // back.
    if (defaultCacheClass_ && pixelBufferPool_) {
        // Zero is declared for host memory first, then for each virtual screen. The guard skips
        // managers that have no pool, or that use a named cache class and so did not read budgets.
        availableMemoryForRequestedMemory(0, 0, 0);
        for (uint64_t screen = 0; screen < virtualScreenCount_; ++screen)
            availableMemoryForRequestedMemory(0, 1, screen);
    }
    if (profileHooks().close) profileHooks().close(this);
    // Leaves the list under the same lock that createUniqueImageManagerForContext searches under,
    // so a search cannot meet a pointer to a manager that is already gone.
    GFNodeManager::lock();
    std::vector<VXImageManager*>& managers = sharedManagers();
    managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
    GFNodeManager::unlock();
}

Ref<VXImageManager> VXImageManager::makeWithOpenGLContext(VXZGLContext* context, const KsDictionary* options) {
    // The per-screen memory bookkeeping holds eight screens.
    if (context && context->virtualScreenCount() > 8) {
        GFLog("%@: Too many renderers in %@", std::string("VXImageManager"), context);
        return nullptr;
    }
    // A context that is not its own root draws a warning, no more; the manager is made with it all
    // the same. createUniqueImageManagerForContext avoids this by passing the root.
    if (context && context->rootContext() && context->rootContext() != context && GFLogWarnings())
        GFLog("<WARNING> %@: Creating with non-root VXZGLContext: %@", std::string("VXImageManager"), context);
    Ref<VXImageManager> made = Ref<VXImageManager>::adopt(new VXImageManager(context, options));
    if (profileHooks().open && KsUserDefaults::standard().boolForKey("VXPerformanceWindows"))
        profileHooks().open(made.get());
    return made;
}

Ref<VXImageManager> VXImageManager::createUniqueImageManagerForContext(VXZGLContext* context,
                                                                       const KsDictionary* options) {
    if (!context)
        GFThrowException(staticClass(), "createUniqueImageManagerForVXZGLContext:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "context");
    // Managers are matched and made with the root context, so that different contexts under one
    // root arrive at the same manager.
    VXZGLContext* root = context->rootContext() ? context->rootContext() : context;
    const KsDictionary wanted = managerOptions(options);
    // Held over the search and the creation, so two threads asking for the same context cannot
    // both miss and make a manager each.
    GFNodeManager::lock();
    KsScopeExit unlock([] { GFNodeManager::unlock(); });
    for (VXImageManager* m : sharedManagers()) {
        // A manager is reused when its context shares resources with the root and both the manager
        // options and the context options are equal. Managers without a context are passed over.
        if (!m->context_ || !m->context_->isSharedWithContext(root) || m->options_ != wanted ||
            m->context_->options() != root->options())
            continue;
        // tryRetain fails for a manager whose last reference is gone but whose destructor has not
        // yet taken it off the list. When it succeeds it has already counted the reference, hence
        // the adopt.
        if (m->tryRetain()) {
            GFDebug("%@: Recycling for context %@", m, context);
            return Ref<VXImageManager>::adopt(m);
        }
    }
    Ref<VXImageManager> made = makeWithOpenGLContext(root, &wanted);
    sharedManagers().push_back(made.get());
    return made;
}

VXZGLContext* VXImageManager::openGLContextForCurrentThread() const {
    // Asking for a context from a software manager is a caller's error and throws, so the texture
    // methods that rely on this must not be called on such a manager.
    if (!context_)
        GFThrowException(this, "openGLContextForCurrentThread", KsInternalInconsistencyException, "Inconsistent state");
    return context_->minimalSharedContextForCurrentThread();
}

std::string VXImageManager::description() const {
    return KsFormat("<%@ = %p>", className(), static_cast<const void*>(this));
}

// Removes the entries that guide how a buffer is looked up or oriented. What remains goes into the
// pool key and into the making of pooled buffers, so requests that differ only in those hints can
// share an entry.
KsDictionary VXImageManager::reducedOptions(const KsDictionary* options) {
    KsDictionary reduced = options ? *options : KsDictionary();
    for (const char* key :
         {"imageManager.hint.cachingMode", "imageManager.imageBuffer.flippedState",
          "imageManager.imageBuffer.relaxedDimensions", "imageManager.imageBuffer.relaxedPixelFormat"})
        reduced.remove(key);
    return reduced;
}

namespace {
// The second digest of a pool key tells the kinds apart, so that a surface request never gets a
// plain pixel buffer (which has no surface) and the other way round.
VXMD5 kindDigest(bool surface) {
    // The surface cast in pooledBuffer would reject a plain buffer, but the pixel buffer cast
    // would accept a surface, which is a pixel buffer too. The key is what keeps that case apart.
    const char kind = surface ? 'S' : 'P';
    return surface ? VXMD5WithBytes(&kind, 1) : kVXNullMD5;
}
}  // namespace

template <class Buffer>
Ref<Buffer> VXImageManager::pooledBuffer(VXPixelFormat* format, uint64_t width, uint64_t height,
                                         const KsDictionary* options, bool surface) {
    if (!format || !width || !height) return nullptr;
    // The mode steers the two halves below: 0 searches the pool and adds what it makes, 1 only
    // searches, 2 only adds, and -1 goes round the pool.
    const int64_t mode = cachingMode(options, pixelBufferPool_.get());
    auto make = [&](const KsDictionary* o) -> Ref<Buffer> {
        if constexpr (std::is_same_v<Buffer, VXImageSurfaceBuffer>)
            return VXImageSurfaceBuffer::makeWithFormat(format, width, height, o);
        else
            return VXImagePixelBuffer::makeWithFormat(format, width, height, o);
    };
    // Outside the pool there is no key to keep uniform, so the buffer is made with the caller's
    // full options.
    if (mode == -1) return make(options);
    KsDictionary reduced = reducedOptions(options);
    // Format by address, kind, and the remaining options. The size is not part of the key; it is
    // matched by rectangle in a second step, which is what allows relaxed dimensions.
    const VXMD5 key[3] = {VXMD5WithPointer(format), kindDigest(surface),
                          reduced.empty() ? kVXNullMD5 : VXMD5WithOptions(&reduced)};
    const VXCacheRect rect{0, 0, double(width), double(height)};
    if (mode == 0 || mode == 1) {
        const uint64_t indices[3] = {0, 1, 2};
        const bool relaxed = options && options->findBool("imageManager.imageBuffer.relaxedDimensions").value_or(false);
        if (Ref<VXCache> keyed = pixelBufferPool_->subcacheMatchingMd5List(key, indices, 3)) {
            if (Ref<VXCache> sized = keyed->subcacheUsingRectFilteringFunction(relaxed ? 1 : 3, rect)) {
                float score = 0;
                // With relaxed dimensions the entries may differ in size, so the best scored one
                // is taken. With strict ones any match will do.
                Ref<KsObject> hit = relaxed ? sized->copyBestResource(&score) : sized->copyAnyResource();
                if (auto* buffer = ksCast<Buffer>(hit.get())) return Ref<Buffer>(buffer);
            }
        }
    }
    // Reached on a pool miss or in mode 2; a reused buffer returns above and is not counted.
    countPooledBuffer();
    Ref<Buffer> made = make(&reduced);
    // The buffer is entered with its byte size, which is what the pool's size limit is measured
    // against. The caller keeps its own reference to it.
    if (made && (mode == 0 || mode == 2))
        pixelBufferPool_->addResource(made.get(), double(made->byteSize()), 0, key, 3);
    return made;
}

Ref<VXImagePixelBuffer> VXImageManager::createPixelBufferWithFormat(VXPixelFormat* format, uint64_t width,
                                                                    uint64_t height, const KsDictionary* options) {
    return pooledBuffer<VXImagePixelBuffer>(format, width, height, options, false);
}

Ref<VXImageSurfaceBuffer> VXImageManager::createSurfaceBufferWithFormat(VXPixelFormat* format, uint64_t width,
                                                                        uint64_t height, const KsDictionary* options) {
    return pooledBuffer<VXImageSurfaceBuffer>(format, width, height, options, true);
}

Ref<VXImageTextureBuffer> VXImageManager::createTextureBufferWithFormat(VXPixelFormat* format, uint32_t target,
                                                                        uint64_t width, uint64_t height,
                                                                        const KsDictionary* options) {
    // Null is the answer for a software manager or a software-only request; the check also keeps
    // the context lookup below from throwing.
    if (!context_ || (options && options->findBool("imageManager.hint.softwareOnly").value_or(false))) return nullptr;
    if (!format || !width || !height) return nullptr;
    VXZGLContext* thread = openGLContextForCurrentThread();
    const int64_t mode = cachingMode(options, textureBufferPool_.get());
    if (mode == -1) return VXImageTextureBuffer::makeWithContext(thread, format, target, width, height, options);
    KsDictionary reduced = reducedOptions(options);
    const uint64_t screen = thread->virtualScreen();
    // Same scheme as pooledBuffer, with the virtual screen and the texture target added. A texture
    // made for one screen or target is therefore not offered for another.
    const VXMD5 key[4] = {VXMD5WithBytes(&screen, sizeof screen), VXMD5WithPointer(format),
                          VXMD5WithBytes(&target, sizeof target),
                          reduced.empty() ? kVXNullMD5 : VXMD5WithOptions(&reduced)};
    const VXCacheRect rect{0, 0, double(width), double(height)};
    if (mode == 0 || mode == 1) {
        const bool relaxed = options && options->findBool("imageManager.imageBuffer.relaxedDimensions").value_or(false);
        if (Ref<VXCache> keyed = textureBufferPool_->subcacheMatchingMd5List(key, nullptr, 4)) {
            if (Ref<VXCache> sized = keyed->subcacheUsingRectFilteringFunction(relaxed ? 1 : 3, rect)) {
                float score = 0;
                Ref<KsObject> hit = relaxed ? sized->copyBestResource(&score) : sized->copyAnyResource();
                if (auto* texture = ksCast<VXImageTextureBuffer>(hit.get())) return Ref<VXImageTextureBuffer>(texture);
            }
        }
    }
    countPooledBuffer();
    // Made from the reduced options that the key was built from, so that what the pool stores
    // agrees with its key.
    Ref<VXImageTextureBuffer> made =
        VXImageTextureBuffer::makeWithContext(thread, format, target, width, height, &reduced);
    if (made && (mode == 0 || mode == 2))
        textureBufferPool_->addResource(made.get(), double(made->byteSize()), 0, key, 4);
    return made;
}

// --- host memory ---------------------------------------------------------------------------------

void VXImageManager::copyRegion(VXImagePixelBuffer* source, const DyRect& bounds, VXImagePixelBuffer* destination) {
    DyRect g = bounds;
    if (!DyRectContainsRect(source->boundsRect(), bounds)) {
        // Cleared first because a pooled buffer may still hold old pixels where the source has
        // none.
        destination->clearBuffer();
        g = DyRectIntersection(source->boundsRect(), bounds);
        if (debugSlowPaths()) GFDebug("%@: Accessing pixels out of buffer bounds for buffer %@", this, source);
        if (DyRectIsEmpty(g)) return;
    }
    VXPixelFormat* format = source->pixelFormat();
    auto gx = uint64_t(g.origin.x), gy = uint64_t(g.origin.y);
    auto gw = uint64_t(g.size.width), gh = uint64_t(g.size.height);
    // Signed, since the bounds may start left of or below the source. For a 10 by 10 source and
    // bounds of (-2, 3, 4, 4), the overlap is (0, 3, 2, 4), and source column 0 lands in
    // destination column 0 - (-2) = 2.
    auto bx = int64_t(bounds.origin.x), by = int64_t(bounds.origin.y);
    uint64_t length = format->packedBytesPerRowForWidth(gw);
    for (uint64_t y = gy; y < gy + gh; ++y) {
        const void* from = source->baseAddressForSkippedRows(memoryRow(source, y), gx);
        void* to = destination->baseAddressForSkippedRows(memoryRow(destination, uint64_t(int64_t(y) - by)),
                                                          uint64_t(int64_t(gx) - bx));
        std::memcpy(to, from, size_t(length));
    }
}

// Returns a buffer for a rectangle of the source: one that shares the source's memory where the
// conditions allow it, else a copy. Callers must not count on either, so writing to the result may
// change the source.
Ref<VXImagePixelBuffer> VXImageManager::createPixelBufferFromPixelBuffer(VXImagePixelBuffer* source,
                                                                         const DyRect& bounds, bool flip,
                                                                         const KsDictionary* options) {
    if (!source) return nullptr;
    // Standardizing makes negative sizes positive, which the conversions to unsigned below depend
    // on.
    DyRect b = DyRectStandardize(bounds);
    auto width = uint64_t(b.size.width), height = uint64_t(b.size.height);
    if (!width || !height) return nullptr;
    bool contained = DyRectContainsRect(source->boundsRect(), b);
    // A surface's memory is only valid while it is locked, so its rectangles are always copied.
    if (!flip && contained && !source->isKindOf<VXImageSurfaceBuffer>()) {
        // The memory row where the rectangle begins. For a source 100 rows high and a rectangle at
        // y = 20 with 30 rows, that is 20 when flipped. Otherwise it is 100 - 20 - 30 = 50, the
        // row holding image row 49, the rectangle's top.
        uint64_t row =
            source->isFlipped() ? uint64_t(b.origin.y) : source->pixelsHigh() - uint64_t(b.origin.y) - height;
        auto address = reinterpret_cast<uintptr_t>(source->baseAddressForSkippedRows(row, uint64_t(b.origin.x)));
        // Memory is shared only if the rectangle starts on a cache line and an even column; other
        // rectangles are copied into a buffer of their own.
        if (address % detail::VXCacheLineSize() == 0 && uint64_t(b.origin.x) % 2 == 0) {
            Ref<VXImagePixelBuffer> shared = VXImagePixelBuffer::makeWithPixelBuffer(source, b, nullptr);
            // No pixels were moved, so the cost stays that of the source. A copy adds its pixel
            // count below.
            if (shared) shared->setCost(source->cost());
            return shared;
        }
    }
    Ref<VXImagePixelBuffer> result = createPixelBufferWithFormat(source->pixelFormat(), width, height, options);
    // The unequal sign acts as exclusive or: without `flip` the result keeps the source's
    // orientation, with it the result gets the opposite one, and copyRegion then orders the rows
    // to suit.
    if (!result || !result->beginUpdatePixels(source->isFlipped() != flip, source->colorSpace())) return nullptr;
    copyRegion(source, b, result.get());
    result->endUpdatePixels();
    result->setCost(double(width) * double(height) + source->cost());
    return result;
}

Ref<VXImageSurfaceBuffer> VXImageManager::createSurfaceBufferFromPixelBuffer(VXImagePixelBuffer* source,
                                                                             const DyRect& bounds, bool flip,
                                                                             const KsDictionary* options) {
    if (!source) return nullptr;
    DyRect b = DyRectStandardize(bounds);
    auto width = uint64_t(b.size.width), height = uint64_t(b.size.height);
    if (!width || !height) return nullptr;
    // There is no sharing path here: a surface has its own memory, so the pixels are copied even
    // when the whole source is asked for.
    Ref<VXImageSurfaceBuffer> result = createSurfaceBufferWithFormat(source->pixelFormat(), width, height, options);
    if (!result || !result->beginUpdatePixels(source->isFlipped() != flip, source->colorSpace())) return nullptr;
    copyRegion(source, b, result.get());
    result->endUpdatePixels();
    result->setCost(double(width) * double(height) + source->cost());
    return result;
}

// --- textures ------------------------------------------------------------------------------------

namespace {

// A texture of the pool entries in use that holds the upload of `source`, or null.
Ref<VXImageTextureBuffer> heldUploadOf(VXCache* entries, const VXImageBuffer* source) {
    // The callback is a plain function without captures, so the source and the result travel
    // through the `user` pointer.
    struct Search {
        const VXImageBuffer* source;
        Ref<VXImageTextureBuffer> found;
    } search{source, nullptr};
    entries->_applyFunctionOnAllResources(
        [](VXResourceInfo* info, void* user) {
            auto* s = static_cast<Search*>(user);
            if (s->found || info->time != -1.0) return;  // free entries are recycled for an upload
            auto* texture = ksCast<VXImageTextureBuffer>(info->resource);
            // The reference is taken inside the callback, while the pool is still visiting the
            // entry, so the texture stays alive after the walk ends.
            if (texture && texture->_holdsUploadOf(s->source)) s->found = Ref<VXImageTextureBuffer>(texture);
        },
        &search);
    return search.found;
}

}  // namespace

Ref<VXImageTextureBuffer> VXImageManager::createTextureBufferFromPixelBuffer(VXImagePixelBuffer* source,
                                                                             uint32_t target, const DyRect& bounds,
                                                                             const KsDictionary* options) {
    if (!source) return nullptr;
    DyRect b = DyRectStandardize(bounds);
    // When the bounds cover the whole source, the source itself is uploaded. Its identifier then
    // stays the same from call to call, and the pool lookup below can find the earlier texture.
    Ref<VXImagePixelBuffer> y = DyRectEqualToRect(source->boundsRect(), b)
                                    ? Ref<VXImagePixelBuffer>(source)
                                    : createPixelBufferFromPixelBuffer(source, b, false, options);
    if (!y) return nullptr;
    // Fetched before texturePool_ is used; it throws on a manager without a context.
    VXZGLContext* k = openGLContextForCurrentThread();
    uint64_t screen = k->virtualScreen();
    // An upload of the same pixel buffer, to the same target and screen with the same options,
    // goes into the texture made for it before, when that texture is free.
    const int64_t mode = cachingMode(options, texturePool_.get());
    const KsDictionary reduced = mode == -1 ? KsDictionary() : reducedOptions(options);
    VXMD5 key[3] = {};
    Ref<VXImageTextureBuffer> texture;
    if (mode != -1) {
        // Identifier and target are packed into 12 bytes by hand. Hashing a struct of the two
        // could take in padding bytes of no fixed value and give different keys for equal
        // requests.
        uint8_t block[12];
        const uint64_t identifier = y->identifier();
        std::memcpy(block, &identifier, 8);
        std::memcpy(block + 8, &target, 4);
        key[0] = VXVirtualScreenMD5(screen);
        key[1] = VXMD5WithBytes(block, sizeof block);
        key[2] = reduced.empty() ? kVXNullMD5 : VXMD5WithOptions(&reduced);
        if (mode == 0 || mode == 1)
            if (Ref<VXCache> keyed = texturePool_->subcacheMatchingMd5List(key, nullptr, 3)) {
                // The upload of this very buffer, still in use and unchanged since, is the answer
                // itself: nothing is uploaded again.
                if (Ref<VXImageTextureBuffer> held = heldUploadOf(keyed.get(), y.get())) return held;
                Ref<KsObject> hit = keyed->copyAnyResource();
                if (auto* found = ksCast<VXImageTextureBuffer>(hit.get())) texture = Ref<VXImageTextureBuffer>(found);
            }
    }
    // Remembers whether the texture is new, because one found in the pool must not be added to it
    // a second time.
    const bool made = !texture;
    if (made) {
        countCreation();
        texture = VXImageTextureBuffer::makeWithContext(k, y->pixelFormat(), target, uint64_t(b.size.width),
                                                        uint64_t(b.size.height), mode == -1 ? options : &reduced);
    }
    // The upload keeps rows in memory order. An unflipped buffer starts with its top row, so the
    // top row lands at t = 0 and the texture counts as flipped.
    if (!texture || !texture->beginUploadTexture(!y->isFlipped(), y->colorSpace(), screen)) return nullptr;
    // How the buffer's memory is owned decides whether the texture may go on using it after the
    // call. With one of these three callbacks, holding the buffer is enough to keep the memory in
    // place; otherwise no release callback is passed on.
    VXImageBufferReleaseCallback c = y->backingReleaseCallback();
    bool clientStorage =
        c == &PixelBufferDeallocateCallback || c == &PixelBufferReleaseCallback || c == &HostAllocatorReleaseCallback;
    bool uploaded;
    if (clientStorage) {
        y->retain();  // handed to the texture, which releases it when it lets go of the memory
        uploaded = texture->uploadTextureWithBaseAddress(y->baseAddress(), &BackingReleaseCallback,
                                                         static_cast<KsObject*>(y.get()), y->bytesPerRow());
        // If the upload did not take the memory, the reference handed over above is taken back, or
        // the buffer would leak.
        if (!uploaded) y->release();
    } else {
        uploaded = texture->uploadTextureWithBaseAddress(y->baseAddress(), nullptr, nullptr, y->bytesPerRow());
    }
    if (!uploaded) return nullptr;
    // Costs weigh the kinds of transfer: an upload counts each pixel twice, a memory copy or a
    // draw once, a download four times. The source's cost is added, so a chain of conversions adds
    // up.
    texture->setCost(2 * area(b) + y->cost());
    if (!clientStorage && debugSlowPaths())
        GFDebug("%@: Unable to use texture client storage for texturing from buffer %@", this, y.get());
    texture->endUploadTexture();
    // Records which buffer the texture now holds, for heldUploadOf to find on a later call. This
    // is done for recycled textures as well, since their contents have just changed.
    if (mode != -1) texture->_noteUploadOf(y.get());
    if (made && (mode == 0 || mode == 2)) {
        texturePool_->addResource(texture.get(), double(texture->byteSize()), 0, key, 3);
        noteKeyedEntry(y.get(), y->identifier(), key[1], true);
    }
    return texture;
}

Ref<VXImageTextureBuffer> VXImageManager::createTextureBufferFromTextureBuffer(VXImageTextureBuffer* source,
                                                                               uint32_t target, const DyRect& bounds,
                                                                               bool flip, const KsDictionary* options) {
    if (!source) return nullptr;
    DyRect b = DyRectStandardize(bounds);
    Ref<VXImageTextureBuffer> n = createTextureBufferWithFormat(source->pixelFormat(), target, uint64_t(b.size.width),
                                                                uint64_t(b.size.height), options);
    if (!n) return nullptr;
    // Opens the new texture for drawing and sets its orientation, which the projection below reads
    // back through isFlipped(). The current thread's virtual screen is the one drawn on.
    VXZGLContext* drawing = n->beginRenderTexture(source->isFlipped() != flip, source->colorSpace(),
                                                  openGLContextForCurrentThread()->virtualScreen());
    if (!drawing) return nullptr;
    // The draw touches just the part that the source covers, so the rest is cleared of whatever a
    // recycled texture still held.
    if (!DyRectContainsRect(source->boundsRect(), b)) n->clearBuffer();
    {
        Lock lock(drawing->ZGLContext());
        GLint mode = 0, unit = 0, envMode = 0, minFilter = 0, magFilter = 0, bound = 0;
        // From here to the end of the block, the state that is changed is saved first and put back
        // in reverse order, because the context belongs to other drawing code as well.
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        double h = std::trunc(b.size.height);
        // One unit is one pixel. A flipped target swaps bottom and top, so image row 0 is drawn at
        // the other end of the texture and the contents agree with the flag.
        if (n->isFlipped())
            glOrtho(0, std::trunc(b.size.width), h, 0, -1, 1);
        else
            glOrtho(0, std::trunc(b.size.width), 0, h, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        // Moves the corner of the bounds to 0, 0: with bounds starting at (16, 8), source pixel
        // (16, 8) is drawn at the target's first pixel.
        if (int(b.origin.x) != 0 || int(b.origin.y) != 0)
            glTranslatef(-GLfloat(int(b.origin.x)), -GLfloat(int(b.origin.y)), 0);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        glActiveTexture(GL_TEXTURE0);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
        // Replace mode takes the texel as it is; other modes would mix in the current colour.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        // Texel for pixel: a copy never blends neighbours, whatever filter the source draws with.
        uint32_t st = source->target();
        glGetIntegerv(ParameterNameFromTextureTarget(st), &bound);
        glBindTexture(st, source->name());
        // Filters belong to the texture object, not to the context, so leaving them at nearest
        // would change how the source is drawn elsewhere. That is why they are read here and
        // restored after the draw.
        glGetTexParameteriv(st, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(st, GL_TEXTURE_MAG_FILTER, &magFilter);
        glTexParameteri(st, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(st, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // The earlier binding is put back before the source draws itself, and again after the
        // filters are restored.
        glBindTexture(st, GLuint(bound));
        source->drawTextureWithContext(drawing, source->boundsRect());
        glBindTexture(st, source->name());
        glTexParameteri(st, GL_TEXTURE_MIN_FILTER, minFilter);
        glTexParameteri(st, GL_TEXTURE_MAG_FILTER, magFilter);
        glBindTexture(st, GLuint(bound));
        // The environment mode is kept per texture unit, so it has to be restored while unit 0 is
        // still active.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode);
        glActiveTexture(GLenum(unit));
        // Pops the modelview matrix, the mode selected since the projection was set up. The
        // projection follows, and the caller's matrix mode comes last.
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GLenum(mode));
    }
    n->endRenderTexture();
    n->setCost(area(b) + source->cost());
    return n;
}

template <class Buffer>
Ref<Buffer> VXImageManager::download(VXImageTextureBuffer* source, const DyRect& bounds, const KsDictionary* options) {
    if (!source) return nullptr;
    DyRect b = DyRectStandardize(bounds);
    bool contained = DyRectContainsRect(source->boundsRect(), b);
    // Texels can be read just where the texture has them, so the overlap is downloaded and widened
    // to the requested bounds at the end.
    DyRect d = contained ? b : DyRectIntersection(source->boundsRect(), b);
    if (DyRectIsEmpty(d)) {
        // Nothing of the texture is inside: a cleared buffer of the size asked for.
        Ref<Buffer> empty;
        if constexpr (std::is_same_v<Buffer, VXImageSurfaceBuffer>)
            empty = createSurfaceBufferWithFormat(source->pixelFormat(), uint64_t(b.size.width),
                                                  uint64_t(b.size.height), options);
        else
            empty = createPixelBufferWithFormat(source->pixelFormat(), uint64_t(b.size.width), uint64_t(b.size.height),
                                                options);
        // A download keeps memory order too, so its flag is the texture's inverted. The cleared
        // buffer gets the same flag, so the orientation does not depend on which path was taken.
        if (!empty || !empty->beginUpdatePixels(!source->isFlipped(), source->colorSpace())) return nullptr;
        empty->clearBuffer();
        empty->endUpdatePixels();
        return empty;
    }
    // The requested rectangle as seen from the downloaded part. For bounds (-2, 0, 6, 4) on a 10
    // by 10 texture, the overlap is (0, 0, 4, 4) and the cut is (-2, 0, 6, 4), which leaves two
    // cleared columns on the left.
    DyRect cut = DyRectMake(b.origin.x - d.origin.x, b.origin.y - d.origin.y, b.size.width, b.size.height);
    // The download counts texture rows from t = 0: the image's bottom row in an unflipped texture,
    // its top row in a flipped one.
    DyRect rows = d;
    // In a flipped texture 100 rows high, image rows 10 to 29 lie at t rows 70 to 89: 100 - 10 -
    // 20 = 70.
    if (source->isFlipped()) rows.origin.y = double(source->pixelsHigh()) - d.origin.y - d.size.height;
    Ref<Buffer> result;
    if constexpr (std::is_same_v<Buffer, VXImageSurfaceBuffer>)
        result = createSurfaceBufferWithFormat(source->pixelFormat(), uint64_t(d.size.width), uint64_t(d.size.height),
                                               options);
    else
        result = createPixelBufferWithFormat(source->pixelFormat(), uint64_t(d.size.width), uint64_t(d.size.height),
                                             options);
    if (!result || !result->beginUpdatePixels(!source->isFlipped(), source->colorSpace())) return nullptr;
    bool ok = source->downloadTextureWithBounds(rows, result->baseAddress(), result->bytesPerRow());
    // Ends the update before the result of the download is checked, so a failed download does not
    // leave the buffer open.
    result->endUpdatePixels();
    if (!ok) return nullptr;
    result->setCost(4 * area(d) + source->cost());
    // Bounds that reach past the texture need one more copy, in which copyRegion clears the target
    // and places the downloaded part inside it.
    if (contained) return result;
    if constexpr (std::is_same_v<Buffer, VXImageSurfaceBuffer>)
        return createSurfaceBufferFromPixelBuffer(result.get(), cut, false, options);
    else
        return createPixelBufferFromPixelBuffer(result.get(), cut, false, options);
}

Ref<VXImagePixelBuffer> VXImageManager::createPixelBufferFromTextureBuffer(VXImageTextureBuffer* source,
                                                                           const DyRect& bounds,
                                                                           const KsDictionary* options) {
    return download<VXImagePixelBuffer>(source, bounds, options);
}

Ref<VXImageSurfaceBuffer> VXImageManager::createSurfaceBufferFromTextureBuffer(VXImageTextureBuffer* source,
                                                                               const DyRect& bounds,
                                                                               const KsDictionary* options) {
    return download<VXImageSurfaceBuffer>(source, bounds, options);
}

// --- regions -------------------------------------------------------------------------------------

Ref<VXImagePixelBuffer> VXImageManager::_createPixelBufferFromImageBuffer(VXImageBuffer* source, const DyRect& bounds,
                                                                          bool needsClipping, int32_t flippedState,
                                                                          const KsDictionary* options) {
    // Surfaces take this branch as well, being pixel buffers. If neither a turn nor clipping is
    // needed the source itself comes back with a new reference, so the caller must treat the
    // result as read-only.
    if (auto* pixels = ksCast<VXImagePixelBuffer>(source)) {
        bool turn = mustTurnOver(flippedState, pixels->isFlipped());
        if (!turn && !needsClipping) return Ref<VXImagePixelBuffer>(pixels);
        return createPixelBufferFromPixelBuffer(pixels, bounds, turn, options);
    }
    if (auto* texture = ksCast<VXImageTextureBuffer>(source)) {
        Ref<VXImagePixelBuffer> p = createPixelBufferFromTextureBuffer(texture, bounds, options);
        if (!p) return nullptr;
        // The download has applied the bounds already, so the turn covers the whole of `p`; using
        // `bounds` again would cut twice.
        if (mustTurnOver(flippedState, p->isFlipped()))
            return createPixelBufferFromPixelBuffer(p.get(), p->boundsRect(), true, options);
        return p;
    }
    return nullptr;
}

Ref<VXImageTextureBuffer> VXImageManager::_createTextureBufferFromImageBuffer(VXImageBuffer* source, uint32_t target,
                                                                              const DyRect& bounds, bool needsClipping,
                                                                              int32_t flippedState,
                                                                              const KsDictionary* options) {
    // A target of 0 means that the caller has no preference, and new textures then become
    // rectangle textures.
    uint32_t t = target ? target : uint32_t(GL_TEXTURE_RECTANGLE);
    VXZGLContext* k = openGLContextForCurrentThread();
    // An upload keeps the memory order, so the texture's flag is the pixel buffer's turned over.
    auto upload = [&](VXImagePixelBuffer* pixels, const DyRect& b) -> Ref<VXImageTextureBuffer> {
        // Sizes beyond the context's limit for this target are refused with null before a copy or
        // an upload is tried.
        uint64_t most = k->maxTextureSizeForTarget(t);
        if (uint64_t(b.size.width) > most || uint64_t(b.size.height) > most) return nullptr;
        // The check uses the inverted flag, the one the texture will have. For a positive state,
        // an unflipped buffer would give a flipped texture, so the pixels are turned over in
        // memory first.
        if (mustTurnOver(flippedState, !pixels->isFlipped())) {
            Ref<VXImagePixelBuffer> y = createPixelBufferFromPixelBuffer(pixels, b, true, options);
            if (!y) return nullptr;
            // The turned copy starts at 0, 0, so its own bounds are uploaded and not the original
            // ones.
            return createTextureBufferFromPixelBuffer(y.get(), t, y->boundsRect(), options);
        }
        return createTextureBufferFromPixelBuffer(pixels, t, b, options);
    };
    // `needsClipping` is not consulted here, because createTextureBufferFromPixelBuffer compares
    // the bounds with the buffer's own and cuts when they differ.
    if (auto* pixels = ksCast<VXImagePixelBuffer>(source)) return upload(pixels, bounds);
    if (auto* texture = ksCast<VXImageTextureBuffer>(source)) {
        bool turn = mustTurnOver(flippedState, texture->isFlipped());
        int64_t levels = options ? options->findInt("texture.mipmapping").value_or(0) : 0;
        // A redraw is needed for clipping, a turn, a different target or more mipmap levels than
        // the texture has. With target 0 the existing target is accepted, though a redraw made for
        // another reason uses the default one.
        if (needsClipping || turn || (target && target != texture->target()) ||
            (levels > 0 && uint64_t(levels) > texture->levels()))
            return createTextureBufferFromTextureBuffer(texture, t, bounds, turn, options);
        // An unchanged texture can be shared only if the current thread's context can use it. If
        // not, its pixels go through host memory: downloaded here, then uploaded again for this
        // context, with the bounds of the download.
        if (texture->isValidOnContext(k)) return Ref<VXImageTextureBuffer>(texture);
        if (debugSlowPaths())
            GFDebug("%@: Contents copy required to use texture\n%@\non context\n%@", this, texture, k);
        Ref<VXImagePixelBuffer> p = createPixelBufferFromTextureBuffer(texture, bounds, options);
        if (!p) return nullptr;
        return upload(p.get(), p->boundsRect());
    }
    return nullptr;
}
