/*
 * Wraps a platform OpenGL context with its pixel format and hands out further contexts that share
 * with it. A wrapper without a root is its own root; the others forward requests for shared
 * contexts, reclaiming and purging to theirs. A root keeps recyclable shared contexts in a pool,
 * while those made for a thread sit in a thread-local table until cleared or until the thread
 * ends. The root globals are guarded by the global lock, the per-wrapper caches by the recursive
 * `fields_` lock. Filter and engine companions are made on demand through registered providers,
 * and their getters answer null when none is registered.
 */
#include "render/VXZGLContext.h"

#include <pthread.h>
#include <algorithm>
#include <cmath>
#include <cstring>

#include <thread>
#include <vector>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "render/VXRenderPrivate.h"

KS_DEFINE_CLASS(VXZGLContext, VXResource, nullptr)
KS_DEFINE_CLASS(VXZGLRootContext, VXZGLContext, nullptr)

VXZGLFilterContextProvider::~VXZGLFilterContextProvider() = default;
VXZGLEngineContextProvider::~VXZGLEngineContextProvider() = default;

namespace {

// Raw pointers that are read afresh at each use, so a registered provider must outlive the
// contexts that call it. Null means the feature is absent.
std::atomic<VXZGLFilterContextProvider*> gFilterProvider{nullptr};
std::atomic<VXZGLEngineContextProvider*> gEngineProvider{nullptr};
std::atomic<VXZGLPixelFormatResolver> gPixelFormatResolver{nullptr};

// Guarded by the global lock.
VXZGLRootContext* gMasterRoot = nullptr;
// The roots made by createUniqueContextWithOptions, held without a reference: each takes itself
// out in its destructor, and the vector is freed with the last one.
std::vector<VXZGLRootContext*>* gRootContexts = nullptr;

// The form of the value tells ownership: a boxed pointer is a borrowed root, an object is a root
// to be retained.
const char* const kRootContextKey = "zglContext.rootContext";
const char* const kFmContextOptionsKey = "zglContext.fmContextOptions";
const char* const kMaxTextureSizeKey = "zglContext.maxTextureSize";

using Global = std::lock_guard<std::recursive_mutex>;

// The entries whose keys begin with the prefix.
KsDictionary trimToDomain(const KsDictionary* options, std::string_view prefix) {
    // Null options give an empty dictionary. With the prefix "zglContext.", the key
    // "zglContext.maxTextureSize" is kept and a plain "maxTextureSize" is dropped.
    KsDictionary out;
    if (options)
        for (const auto& [key, value] : *options)
            if (key.compare(0, prefix.size(), prefix) == 0) out.set(key, value);
    return out;
}

// The calling thread's minimal shared contexts, by root.
struct ThreadContexts {
    // These contexts retain their root, so a root used as a key here cannot go away while its
    // entry exists.
    std::map<const VXZGLContext*, Ref<VXZGLContext>> byRoot;
    Ref<KsObject> bitmapContext;
};
// A plain pointer lets the clearing method test for a table, and free it, without making one
// first.
thread_local ThreadContexts* tThreadContexts = nullptr;

// Frees at thread exit whatever table is left; deleting null does nothing when the table was
// cleared earlier.
struct ThreadContextsOwner {
    ~ThreadContextsOwner() {
        delete tThreadContexts;
        tThreadContexts = nullptr;
    }
};
thread_local ThreadContextsOwner tThreadContextsOwner;

ThreadContexts& threadContexts() {
    (void)&tThreadContextsOwner;  // makes sure the owner exists on this thread
    // A table freed by clearMinimalSharedContextForCurrentThread is made again at the next
    // request.
    if (!tThreadContexts) tThreadContexts = new ThreadContexts;
    return *tThreadContexts;
}

void logZGLFailure(const char* function, const char* caller, ZGLError error) {
    GFLog("%s() called from \"%s\" returned error %i (\"%s\")", function, caller, static_cast<int>(error),
          ZGLErrorString(error));
}

// Chooses a pixel format for `attributes` and makes a context on it sharing with `share`; logs
// a failing call under `caller` and answers false when no format matches or a call fails.
bool createContextWithAttributes(const ZGLPixelFormatAttribute* attributes, ZGLContextObj share, const char* caller,
                                 Ref<ZGLPixelFormat>* outPixelFormat, Ref<ZGLContext>* outContext) {
    Ref<ZGLPixelFormat> pix;
    if (ZGLError e = ZGLChoosePixelFormat(attributes, &pix, nullptr)) {
        logZGLFailure("ZGLChoosePixelFormat", caller, e);
        return false;
    }
    // No error and yet no format means that nothing matched, which is answered without a log
    // entry.
    if (!pix) return false;
    if (ZGLError e = ZGLCreateContext(pix.get(), share, outContext)) {
        logZGLFailure("ZGLCreateContext", caller, e);
        return false;
    }
    *outPixelFormat = std::move(pix);
    return true;
}

}  // namespace

void VXZGLContextSetFilterContextProvider(VXZGLFilterContextProvider* provider) { gFilterProvider = provider; }
void VXZGLContextSetEngineContextProvider(VXZGLEngineContextProvider* provider) { gEngineProvider = provider; }
void VXZGLContextSetPixelFormatResolver(VXZGLPixelFormatResolver resolver) { gPixelFormatResolver = resolver; }

// --- creation --------------------------------------------------------------------------------

void VXZGLContext::logFailure(const char* function, const char* caller, ZGLError error) {
    logZGLFailure(function, caller, error);
}

// Checks the arguments, settles root and flags from the options, and only then reads the screen
// numbers, because the first of those queries depends on whether a root was given.
VXZGLContext::VXZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, const KsDictionary& options) {
    const char* selector = "initWithZGLContext:pixelFormat:options:";
    if (!context) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "context");
    if (!pixelFormat)
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "pixelFormat");
    ZGLSetClientStorage(context, this);
    zglContext_ = context;
    zglPixelFormat_ = pixelFormat;

    uint64_t flags = 0;
    if (const KsValue* root = options.find(kRootContextKey)) {
        // A borrowed root is not retained and leaves kOwnsRoot unset; a root given as an object is
        // retained here and released in the destructor, which goes by that flag.
        if (const KsBoxed* boxed = root->getIfBoxed(); boxed && boxed->type == KsBoxedType::Pointer) {
            rootContext_ = static_cast<VXZGLContext*>(const_cast<void*>(boxed->pointer));
        } else if (auto* object = root->getIfObject<VXZGLContext>()) {
            object->retain();
            rootContext_ = object;
            flags |= kOwnsRoot;
        }
    }
    // Kept because a root starts the options of its shared contexts from a copy of its own.
    options_ = options;
    if (const KsDictionary* fm = options.findDict(kFmContextOptionsKey)) {
        // The name of the software key comes from the provider, so without a provider the setting
        // is not looked at.
        VXZGLFilterContextProvider* provider = gFilterProvider;
        if (provider && fm->findBool(provider->softwareRendererKey()).value_or(false)) {
            flags |= kFilterSoftware;
            if (GFDebuggingLevel() & 1) GFDebug("%@: Forcing Filtrum to run in software mode", this);
        }
    }
    if (auto size = options.findInt(kMaxTextureSizeKey)) {
        // The flag records only that a size was given; the number itself stays in `options_`.
        flags |= kCustomMaxTextureSize;
        if (GFDebuggingLevel() & 1) GFDebug("%@: Using customized maximum texture size of %i pixels", this, *size);
    }
    flags_ = flags;

    GLint value = 0;
    // Only a root needs this: it is the screen that its shared contexts are put on when they are
    // made or taken from the pool.
    if (!rootContext_) {
        if (ZGLError e = ZGLGetVirtualScreen(context, &value)) {
            logFailure("ZGLGetVirtualScreen", "-[VXZGLContext initWithZGLContext:pixelFormat:options:]", e);
            GFThrowException(this, selector, KsInternalInconsistencyException, "Inconsistent state");
        }
        defaultSharedVirtualScreen_ = static_cast<uint64_t>(value);
    }
    if (ZGLError e = ZGLDescribePixelFormat(pixelFormat, 0, kZGLPFAVirtualScreenCount, &value)) {
        logFailure("ZGLDescribePixelFormat", "-[VXZGLContext initWithZGLContext:pixelFormat:options:]", e);
        GFThrowException(this, selector, KsInternalInconsistencyException, "Inconsistent state");
    }
    virtualScreenCount_ = static_cast<uint64_t>(value);
}

// Tears down from the outside in: the engine and filter contexts were built on the platform
// context, so they are cleaned up and invalidated while it is still held.
VXZGLContext::~VXZGLContext() {
    if (tvxContext_) {
        if (VXZGLEngineContextProvider* engine = gEngineProvider) engine->cleanup(tvxContext_.get());
        tvxContext_.reset();
    }
    if (VXZGLFilterContextProvider* provider = gFilterProvider)
        for (auto& [id, fm] : fmContextCache_) provider->invalidate(fm.get());
    fmContextCache_.clear();
    // Unlinks the wrapper before giving up the reference, since the platform context may have
    // other holders and would otherwise keep a pointer to a dead object.
    if (zglContext_) ZGLSetClientStorage(zglContext_.get(), nullptr);
    zglContext_.reset();
    zglPixelFormat_.reset();
    sharedPool_.reset();
    // A borrowed root was never retained, so releasing it as well would unbalance its count.
    if (flags_ & kOwnsRoot) rootContext_->release();
    rootTVXContextCache_.clear();
}

Ref<VXZGLContext> VXZGLContext::makeWithZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat,
                                                   const KsDictionary* options) {
    return Ref<VXZGLContext>::adopt(new VXZGLContext(context, pixelFormat, options ? *options : KsDictionary()));
}

// Answers null when no format matches or a platform call fails, unlike makeWithZGLContext, which
// raises when it is given a null context or format.
Ref<VXZGLContext> VXZGLContext::makeWithPixelFormatAttributes(const ZGLPixelFormatAttribute* attributes,
                                                              const KsDictionary* options) {
    Ref<::ZGLPixelFormat> pix;
    Ref<::ZGLContext> ctx;
    if (!createContextWithAttributes(attributes, nullptr, "-[VXZGLContext initWithPixelFormatAttributes:options:]",
                                     &pix, &ctx))
        return nullptr;
    // Drops entries meant for others, which would otherwise be stored and then copied into each
    // shared context made from this one.
    KsDictionary trimmed = trimToDomain(options, "zglContext.");
    return makeWithZGLContext(ctx.get(), pix.get(), &trimmed);
}

Ref<VXZGLContext> VXZGLContext::contextWithPixelFormatAttributes(const ZGLPixelFormatAttribute* attributes,
                                                                 const KsDictionary* options) {
    return makeWithPixelFormatAttributes(attributes, options);
}

Ref<VXZGLContext> VXZGLContext::softwareContextForFormat(const VXPixelFormat* format) {
    VXZGLPixelFormatResolver resolve = gPixelFormatResolver;
    if (!format || !resolve) return nullptr;
    // Formats are matched by identity and not by content, so this works only with the very object
    // the resolver answers for the name.
    if (format == resolve("RGBA8")) {
        // Attributes that take a value are followed by it in the list. Four channels of 8 bits
        // give the colour size 32.
        const ZGLPixelFormatAttribute a[] = {kZGLPFARendererID, ZGLPixelFormatAttribute(kZGLRendererGenericFloatID),
                                             kZGLPFAColorSize, ZGLPixelFormatAttribute(32), kZGLPFAListEnd};
        return makeWithPixelFormatAttributes(a, nullptr);
    }
    if (format == resolve("RGBAf")) {
        // Four channels of 32 bits give 128. kZGLPFAColorFloat is a bare flag, so the terminator
        // follows it directly.
        const ZGLPixelFormatAttribute a[] = {kZGLPFARendererID, ZGLPixelFormatAttribute(kZGLRendererGenericFloatID),
                                             kZGLPFAColorSize,  ZGLPixelFormatAttribute(128),
                                             kZGLPFAColorFloat, kZGLPFAListEnd};
        return makeWithPixelFormatAttributes(a, nullptr);
    }
    return nullptr;
}

Ref<VXZGLContext> VXZGLContext::hardwareContextForDisplay(uint32_t displayID) {
    const ZGLPixelFormatAttribute a[] = {kZGLPFAAllowOfflineRenderers, kZGLPFAAccelerated, kZGLPFADisplayMask,
                                         ZGLPixelFormatAttribute(ZGLDisplayMaskForDisplay(displayID)), kZGLPFAListEnd};
    return makeWithPixelFormatAttributes(a, nullptr);
}

VXZGLContext* VXZGLContext::rootContext() const {
    // A null link means the wrapper is its own root, so the answer is never null.
    return rootContext_ ? rootContext_ : const_cast<VXZGLContext*>(this);
}

bool VXZGLContext::isMasterRoot() const {
    // A root clears the global from its destructor, possibly on another thread, so even this
    // comparison needs the lock.
    Global g(detail::globalLock());
    return gMasterRoot == this;
}

// --- roots -----------------------------------------------------------------------------------

VXZGLRootContext::VXZGLRootContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, const KsDictionary& options)
    : VXZGLContext(context, pixelFormat, options), baseOptions_(options) {}

// The globals hold no reference, so a dying root must remove itself. By then gMasterRoot may
// already name a successor, made after tryRetain refused this one; the comparison leaves the
// successor in place, and the search of the list then simply finds nothing.
VXZGLRootContext::~VXZGLRootContext() {
    Global g(detail::globalLock());
    if (gMasterRoot == this) {
        gMasterRoot = nullptr;
    } else if (gRootContexts) {
        auto it = std::find(gRootContexts->begin(), gRootContexts->end(), this);
        if (it != gRootContexts->end()) gRootContexts->erase(it);
        if (gRootContexts->empty()) {
            delete gRootContexts;
            gRootContexts = nullptr;
        }
    }
}

Ref<VXZGLContext> VXZGLContext::copyGlobalRootContext() {
    Global g(detail::globalLock());
    // A master whose count already reached zero is being torn down: make a new one.
    if (gMasterRoot && gMasterRoot->tryRetain()) return Ref<VXZGLContext>::adopt(gMasterRoot);
    const ZGLPixelFormatAttribute attributes[] = {kZGLPFAAllowOfflineRenderers, kZGLPFAListEnd};
    Ref<::ZGLPixelFormat> pix;
    Ref<::ZGLContext> ctx;
    if (!createContextWithAttributes(attributes, nullptr, "-[VXZGLContext initWithPixelFormatAttributes:options:]",
                                     &pix, &ctx))
        return nullptr;
    auto root = Ref<VXZGLRootContext>::adopt(new VXZGLRootContext(ctx.get(), pix.get(), KsDictionary()));
    // Stored without a reference: the master lives as long as its users hold it, and a later call
    // makes a new one. The lock is held from the test to here, so two threads cannot each install
    // a master.
    gMasterRoot = root.get();
    if (!root->isAccelerated() && GFLogWarnings())
        GFLog("<WARNING> Using non-accelerated OpenGL global root context:\n%@", root.get());
    return root;
}

// Null and empty options count as equal, so both lead to the same root.
static bool equalDictionaries(const KsDictionary* a, const KsDictionary& b) { return a ? *a == b : b.empty(); }

// Answers the living root whose creation options equal `options`, or else wraps the master's
// platform context in a new root. Two calls with equal dictionaries thus get one root, while
// different dictionaries get two roots, each with its own options and pool, over one platform
// context.
Ref<VXZGLContext> VXZGLContext::createUniqueContextWithOptions(const KsDictionary* options) {
    Global g(detail::globalLock());
    if (gRootContexts)
        for (VXZGLRootContext* root : *gRootContexts)
            if (equalDictionaries(options, root->baseOptions_) && root->tryRetain())
                return Ref<VXZGLContext>::adopt(root);
    // Takes the global lock a second time on this thread, which works because the mutex is
    // recursive.
    Ref<VXZGLContext> global = copyGlobalRootContext();
    if (!global) return nullptr;
    auto root = Ref<VXZGLRootContext>::adopt(
        new VXZGLRootContext(global->ZGLContext(), global->ZGLPixelFormat(), options ? *options : KsDictionary()));
    if (!gRootContexts) gRootContexts = new std::vector<VXZGLRootContext*>;
    gRootContexts->push_back(root.get());
    return root;
}

// --- shared contexts -------------------------------------------------------------------------

namespace {

// A platform context on the renderers of the share pixel format, plus the additional attributes.
bool createGLContext(ZGLContextObj share, ZGLPixelFormatObj sharePixelFormat, const ZGLPixelFormatAttribute* additional,
                     Ref<ZGLContext>* outContext, Ref<ZGLPixelFormat>* outPixelFormat) {
    constexpr size_t kCapacity = 64;
    ZGLPixelFormatAttribute list[kCapacity];
    size_t n = 0;
    if (sharePixelFormat) {
        GLint screens = 0, value = 0;
        ZGLDescribePixelFormat(sharePixelFormat, 0, kZGLPFAVirtualScreenCount, &screens);
        // With exactly one virtual screen its renderer can be named outright. With several, one
        // renderer ID would shut out the others, so only the flags and the mask below narrow the
        // choice.
        if (screens == 1 && ZGLDescribePixelFormat(sharePixelFormat, 0, kZGLPFARendererID, &value) == kZGLNoError) {
            list[n++] = kZGLPFARendererID;
            list[n++] = ZGLPixelFormatAttribute(value);
        }
        if (ZGLDescribePixelFormat(sharePixelFormat, 0, kZGLPFAAllowOfflineRenderers, &value) == kZGLNoError && value)
            list[n++] = kZGLPFAAllowOfflineRenderers;
        // Each property is requested only if every screen has it: one screen that lacks it or
        // fails to answer clears the flag. Two screens answering 1 and 0 for kZGLPFAAccelerated
        // leave that attribute out. With no screens both start false.
        bool noRecovery = screens > 0, accelerated = screens > 0;
        GLuint mask = 0;
        for (GLint s = 0; s < screens; ++s) {
            if (ZGLDescribePixelFormat(sharePixelFormat, s, kZGLPFANoRecovery, &value) || !value) noRecovery = false;
            if (ZGLDescribePixelFormat(sharePixelFormat, s, kZGLPFAAccelerated, &value) || !value) accelerated = false;
            // The union of the screens' masks keeps all their displays eligible: masks 1 and 2
            // give 3.
            if (ZGLDescribePixelFormat(sharePixelFormat, s, kZGLPFADisplayMask, &value) == kZGLNoError)
                mask |= static_cast<GLuint>(value);
        }
        if (noRecovery) list[n++] = kZGLPFANoRecovery;
        if (accelerated) list[n++] = kZGLPFAAccelerated;
        list[n++] = kZGLPFADisplayMask;
        list[n++] = ZGLPixelFormatAttribute(mask);
    }
    for (const ZGLPixelFormatAttribute* a = additional; a && *a; ++a) {
        // One slot stays free for the terminator. At most 7 entries come from the share format, so
        // 56 additional ones still fit: n is then 63, and list[63] takes kZGLPFAListEnd.
        if (n + 1 >= kCapacity) return false;  // does not fit: refused
        list[n++] = *a;
    }
    list[n] = kZGLPFAListEnd;
    Ref<ZGLPixelFormat> pix;
    if (!createContextWithAttributes(list, share, "_CreateGLContext", &pix, outContext)) return false;
    if (outPixelFormat) *outPixelFormat = pix;
    return true;
}

// Makes the pool key of an attribute list from the entries before its terminator. Order counts, so
// the same attributes in another order give another key; a null or empty list gives kVXNullMD5.
VXMD5 attributesDigest(const ZGLPixelFormatAttribute* attributes) {
    size_t n = 0;
    while (attributes && attributes[n]) ++n;
    return n ? VXMD5WithBytes(attributes, n * sizeof(ZGLPixelFormatAttribute)) : kVXNullMD5;
}

}  // namespace

Ref<VXZGLContext> VXZGLContext::createMinimalSharedContextWithAdditionalAttributes(
    const ZGLPixelFormatAttribute* attributes, bool recycleWhenDone) {
    // Sharing starts from the root, so a request made on a shared context uses the same pool as
    // one made on the root.
    if (rootContext_)
        return rootContext_->createMinimalSharedContextWithAdditionalAttributes(attributes, recycleWhenDone);
    const char* selector = "createMinimalSharedContextWithAdditionalAttributes:recycleWhenDone:";
    // The master root keeps no pool, so a recyclable request on it is refused before anything is
    // made.
    if (recycleWhenDone && isMasterRoot())
        GFThrowException(this, selector, KsInternalInconsistencyException, "Inconsistent state");
    VXMD5 key = attributesDigest(attributes);
    if (recycleWhenDone) {
        std::lock_guard<std::recursive_mutex> guard(fields_);
        // Made at the first recyclable request; the lock keeps two threads from each making a
        // pool.
        if (!sharedPool_) {
            double maxAge = options_.findDouble("zglContext.sharedContextCache.maxAge").value_or(5.0);
            double maxSize = options_.findDouble("zglContext.sharedContextCache.maxSize").value_or(8.0);
            sharedPool_ = VXResourcePool::makeWithMaximumSize(maxSize, maxAge, nullptr);
            if (!sharedPool_) return nullptr;
        }
        Ref<KsObject> pooled = sharedPool_->subcacheMatchingMd5List(&key, nullptr, 1)->copyAnyResource();
        if (auto* context = ksCast<VXZGLContext>(pooled.get())) {
            // The previous user may have moved the context to another screen, as FmContext does
            // with the one it borrows, so it is put back on the root's screen.
            if (context->virtualScreen() != defaultSharedVirtualScreen_)
                context->setVirtualScreen(defaultSharedVirtualScreen_);
            // Takes its own reference before `pooled` drops one. Otherwise the pool would be the
            // only holder for a moment and the context would be recycled on its way out.
            return Ref<VXZGLContext>(context);
        }
    }
    // The lock is not held while the context is made, so two threads that both miss each make one,
    // and both contexts end up in the pool under the same key.
    Ref<::ZGLContext> ctx;
    Ref<::ZGLPixelFormat> pix;
    if (!createGLContext(ZGLContext(), ZGLPixelFormat(), attributes, &ctx, &pix)) return nullptr;
    KsDictionary options = options_;
    // A pooled context only borrows its root: the root owns the pool and the pool holds the
    // context, so a retained root would close a cycle and none of them could go. A context outside
    // the pool retains its root instead.
    if (recycleWhenDone)
        options.set(kRootContextKey, KsValue::pointer(this));
    else
        options.set(kRootContextKey, KsValue(Ref<KsObject>(this)));
    auto context = Ref<VXZGLContext>::adopt(new VXZGLContext(ctx.get(), pix.get(), options));
    if (recycleWhenDone) {
        std::lock_guard<std::recursive_mutex> guard(fields_);
        // From here on, releasing the last outside reference sends the context back to the pool.
        // The pool exists by now, since the recyclable branch above made it or returned.
        sharedPool_->addResource(context.get(), 1.0, 0.0, &key, 1);
    }
    if (context->virtualScreen() != defaultSharedVirtualScreen_) context->setVirtualScreen(defaultSharedVirtualScreen_);
    return context;
}

Ref<VXZGLContext> VXZGLContext::createMinimalSharedContext() {
    // Without additional attributes the key is kVXNullMD5, so these requests reuse one another's
    // contexts.
    return createMinimalSharedContextWithAdditionalAttributes(nullptr, true);
}

VXZGLContext* VXZGLContext::minimalSharedContextForCurrentThread() {
    if (rootContext_) return rootContext_->minimalSharedContextForCurrentThread();
    ThreadContexts& mine = threadContexts();
    auto it = mine.byRoot.find(this);
    if (it != mine.byRoot.end()) return it->second.get();
    if (GFDebuggingLevel() & 2) GFDebug("Creating the OpenGL context of a thread that has none");
    // Not recyclable, because the thread's table keeps the context for later calls. This also
    // makes the method usable on the master root, which refuses recyclable requests.
    Ref<VXZGLContext> context = createMinimalSharedContextWithAdditionalAttributes(nullptr, false);
    if (!context)
        GFThrowException(this, "minimalSharedContextForCurrentThread", KsInternalInconsistencyException,
                         "Inconsistent state");
    // The caller gets a borrowed pointer, good until this thread clears the entry or ends.
    VXZGLContext* raw = context.get();
    mine.byRoot.emplace(this, std::move(context));
    return raw;
}

void VXZGLContext::clearMinimalSharedContextForCurrentThread() {
    if (!tThreadContexts) return;
    // The erased context may hold the last reference to this root, so the steps after this touch
    // only thread-local state and no members.
    tThreadContexts->byRoot.erase(this);
    // The table also carries the thread's bitmap context, so it is freed only when neither is
    // left.
    if (tThreadContexts->byRoot.empty() && !tThreadContexts->bitmapContext) {
        delete tThreadContexts;
        tThreadContexts = nullptr;
    }
}

bool VXZGLContext::isSharedWithContext(const VXZGLContext* context) const {
    if (!context)
        GFThrowException(this, "isSharedWithContext:", KsGenericException, "Argument \"%s\" cannot be null", "context");
    if (context == this || context->ZGLContext() == ZGLContext()) return true;
    // Wrappers with different roots can still match here, because the roots made by
    // createUniqueContextWithOptions wrap the master's platform context. The platform is asked
    // only when these comparisons fail.
    if (context->rootContext()->ZGLContext() == rootContext()->ZGLContext()) return true;
    return ZGLAreContextsShared(context->ZGLContext(), ZGLContext());
}

// --- companions ------------------------------------------------------------------------------

KsObject* VXZGLContext::_fmContext() {
    std::lock_guard<std::recursive_mutex> guard(fields_);
    // Looks up without creating, so sending a context back to the pool never makes a filter
    // context just to reclaim from it.
    auto it = fmContextCache_.find(rendererID());
    return it == fmContextCache_.end() ? nullptr : it->second.get();
}

KsObject* VXZGLContext::FmContext() {
    VXZGLFilterContextProvider* provider = gFilterProvider;
    if (!provider) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(fields_);
    // Filter contexts are kept per renderer: after a move to a screen with another renderer a
    // second one is made, and the first is found again on moving back.
    int64_t renderer = rendererID();
    auto it = fmContextCache_.find(renderer);
    if (it != fmContextCache_.end()) return it->second.get();
    KsDictionary fmOptions;
    if (const KsDictionary* o = options_.findDict(kFmContextOptionsKey)) fmOptions = *o;
    if (GFDebuggingLevel() & 2)
        GFDebug("%@: Creating %@ FmContext with options:\n%@", this,
                isFiltrumAccelerated() ? "accelerated" : "software", fmOptions);
    Ref<VXZGLContext> share;
    // A context with a root borrows a pooled context for the provider to share with and moves it
    // to its own screen first, so that both are on the same one. A root passes null.
    if (rootContext_) {
        share = rootContext_->createMinimalSharedContext();
        if (share) share->setVirtualScreen(virtualScreen());
    }
    Ref<KsObject> fm =
        provider->createContext(ZGLContext(), ZGLPixelFormat(), fmOptions, share ? share->ZGLContext() : nullptr);
    // A failure is not cached, so the next call tries again.
    if (!fm) return nullptr;
    KsObject* raw = fm.get();
    fmContextCache_.emplace(renderer, std::move(fm));
    return raw;
}

KsObject* VXZGLContext::FmBitmapContext() {
    VXZGLFilterContextProvider* provider = gFilterProvider;
    if (!provider) return nullptr;
    // The bitmap context belongs to the thread and not to this wrapper: whichever wrapper is asked
    // on one thread, the answer is the same object. A null result is tried again at the next call.
    ThreadContexts& mine = threadContexts();
    if (!mine.bitmapContext) {
        if (GFDebuggingLevel() & 2) GFDebug("Creating the bitmap context of a thread that has none");
        mine.bitmapContext = provider->createBitmapContext();
    }
    return mine.bitmapContext.get();
}

KsObject* VXZGLContext::VXKMV_Context() {
    VXZGLEngineContextProvider* engine = gEngineProvider;
    if (!engine) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(fields_);
    if (tvxContext_) return tvxContext_.get();
    VXZGLContext* root = rootContext();
    KsDictionary options{{"forceFixedPipeline", true}};
    Ref<KsObject> rootEngine;
    {
        // Taken while `fields_` is held. Code that needs both locks must take them in this order,
        // or two threads could block each other.
        Global g(detail::globalLock());
        auto it = rootTVXContextCache_.find(root);
        if (it == rootTVXContextCache_.end()) {
            Ref<KsObject> made = engine->createEngineContext(options);
            if (!made) GFThrowException(this, "VXKMV_Context", KsGenericException, "Object creation failed");
            // Set up fully before it enters the cache, so a lookup finds only engine contexts that
            // are bound to the root's platform context.
            engine->setGLContext(made.get(), root->ZGLContext());
            engine->setEnableRestrictedMaterialProperties(made.get(), true);
            it = rootTVXContextCache_.emplace(root, std::move(made)).first;
        }
        rootEngine = it->second;
    }
    // A root uses the cached engine context itself. Any other wrapper gets one that shares with it
    // but is bound to the wrapper's own platform context.
    if (root == this) {
        tvxContext_ = rootEngine;
    } else {
        Ref<KsObject> shared = engine->createSharedEngineContext(rootEngine.get(), options);
        if (!shared) GFThrowException(this, "VXKMV_Context", KsGenericException, "Object creation failed");
        engine->setGLContext(shared.get(), ZGLContext());
        engine->setEnableRestrictedMaterialProperties(shared.get(), true);
        // Assigned last, so an exception on the way leaves the field null and the next call starts
        // again.
        tvxContext_ = shared;
    }
    return tvxContext_.get();
}

// --- resource hooks --------------------------------------------------------------------------

void VXZGLContext::setResourcePool(VXCache* pool) {
    VXResource::setResourcePool(pool);
    // Once out of the pool, the context may outlive the root it borrowed, so the link is cut and
    // the context counts as its own root from then on. A retained root stays valid and is kept.
    if (!pool && !(flags_ & kOwnsRoot)) rootContext_ = nullptr;
}

void VXZGLContext::willRecycleResource(VXCache*) {
    VXZGLFilterContextProvider* provider = gFilterProvider;
    if (!provider) return;
    // Only the filter context of the current renderer is reclaimed; those of other renderers stay
    // as they are.
    if (KsObject* fm = _fmContext()) provider->reclaimResources(fm);
}

bool VXZGLContext::didRecycleResource(VXCache*) { return true; }

void VXZGLContext::reclaimResources() {
    if (rootContext_) return rootContext_->reclaimResources();
    std::lock_guard<std::recursive_mutex> guard(fields_);
    // There is no pool before the first recyclable request, and then there is nothing to collect.
    if (sharedPool_) sharedPool_->collectResources();
}

void VXZGLContext::purgeResources() {
    if (rootContext_) return rootContext_->purgeResources();
    std::lock_guard<std::recursive_mutex> guard(fields_);
    if (sharedPool_) sharedPool_->collectResources();
}

// --- thin wrappers ---------------------------------------------------------------------------

bool VXZGLContext::enable(ZGLContextEnable pname) {
    ZGLError e = ZGLEnable(ZGLContext(), pname);
    if (e) logFailure("ZGLEnable", "-[VXZGLContext enable:]", e);
    return !e;
}

bool VXZGLContext::disable(ZGLContextEnable pname) {
    ZGLError e = ZGLDisable(ZGLContext(), pname);
    if (e) logFailure("ZGLDisable", "-[VXZGLContext disable:]", e);
    return !e;
}

bool VXZGLContext::isEnabled(ZGLContextEnable pname) {
    GLint v = 0;
    ZGLError e = ZGLIsEnabled(ZGLContext(), pname, &v);
    if (e) logFailure("ZGLIsEnabled", "-[VXZGLContext isEnabled:]", e);
    // A failed query also answers false, so only the log tells it from a disabled option.
    return !e && v;
}

bool VXZGLContext::setParameter(ZGLContextParameter pname, int32_t value) {
    ZGLError e = ZGLSetParameter(ZGLContext(), pname, &value);
    if (e) logFailure("ZGLSetParameter", "-[VXZGLContext setParameter:value:]", e);
    return !e;
}

int32_t VXZGLContext::getParameter(ZGLContextParameter pname) {
    GLint v = 0;
    ZGLError e = ZGLGetParameter(ZGLContext(), pname, &v);
    if (e) logFailure("ZGLGetParameter", "-[VXZGLContext getParameter:]", e);
    // Zero stands for a failure as well as for a parameter whose value is 0.
    return e ? 0 : v;
}

void VXZGLContext::lock() {
    // This is the platform's lock on the context, separate from `fields_`, and each call needs a
    // matching unlock. A failure is logged but not reported to the caller.
    if (ZGLError e = ZGLLockContext(ZGLContext())) logFailure("ZGLLockContext", "-[VXZGLContext lock]", e);
}

void VXZGLContext::unlock() {
    if (ZGLError e = ZGLUnlockContext(ZGLContext())) logFailure("ZGLUnlockContext", "-[VXZGLContext unlock]", e);
}

std::string VXZGLContext::description() const {
    // The getters used below are not const, hence the cast.
    auto* self = const_cast<VXZGLContext*>(this);
    GLint screen = 0;
    ZGLGetVirtualScreen(ZGLContext(), &screen);
    std::optional<std::string> name = self->rendererName();
    return KsFormat(
        "<%@ = %p | ZGL context = %p | virtual screen = %i (%i) | OpenGL renderer = \"%@\" | OpenGL "
        "version = %f | drawable = %i>",
        className(), static_cast<const void*>(this), static_cast<const void*>(ZGLContext()), screen,
        virtualScreenCount_, name ? *name : std::string("(null)"), double(self->rendererVersion()),
        int(self->hasDrawable()));
}

VXPixelFormat* VXZGLContext::renderingPixelFormat() {
    std::string name = renderingPixelFormatName();
    VXZGLPixelFormatResolver resolve = gPixelFormatResolver;
    // Null when the format has no name or no resolver is registered.
    return name.empty() || !resolve ? nullptr : resolve(name.c_str());
}
