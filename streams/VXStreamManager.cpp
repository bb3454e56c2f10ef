/*
 * Serves stream data as OpenCL memory objects or other representations, with one manager per
 * OpenGL context. A request tries the provider's own source, then the caches, then the provider
 * itself, and is converted where shape, type or attachment still differ. New device objects are
 * drawn from a pool per device, and finished ones are cached per device under the provider's key.
 * Setting up the context chooses the device and fills the parallel lists of caches and pools;
 * finalizing it empties them, so a new set-up has to follow a release.
 */
#include "streams/VXStreamManager.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "graph/GFException.h"
#include "graph/GFList.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "graph/VXCLError.h"
#include "graph/VXColor.h"
#include "image/VXCache.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "render/VXGraphicsContext.h"
#include "render/VXOpenGLContext.h"
#include "render/VXProcessor.h"
#include "render/VXResourcePool.h"
#include "render/VXZGLContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXStructure.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXArrayConversionPrivate.h"
#include "streams/VXArrayTexture3D.h"
#include "streams/VXCLContext.h"
#include "streams/VXCLGLSharing.h"
#include "streams/VXMemObject.h"
#include "streams/VXOpenCLPrivate.h"
#include "streams/VXStream.h"
#include "streams/VXStreamProvider.h"
#include "streams/VXStreamProvider_VXMemObject.h"

#include "platform/ZGL/ZGL.h"

KS_DEFINE_CLASS(VXStreamManager, KsObject, nullptr)
KS_REGISTER_CLASS(VXStreamManager)

namespace {

// The graphics contexts reach their stream manager, and streams read host arrays, through these.
void installStreamManager() {
    // The factory answers the manager registered for the image manager's OpenGL context, so
    // graphics contexts on the same OpenGL context share one stream manager.
    VXGraphicsContextSetStreamManagerFactory(
        [](VXImageManager* manager) { return Ref<KsObject>(VXStreamManager::copyManagerWithImageManager(manager)); });
    VXStream::setHostArrayReader(&VXStreamManager::readHostArray);
}

}  // namespace

KS_REGISTER_INSTALLER(installStreamManager)

namespace {

// Holds the graph's global lock for a scope. It covers the list of managers and the shared
// manager, and is kept from the lookup until the new manager is stored, so two threads cannot make
// two managers for one context.
class GlobalLock {
public:
    GlobalLock() { GFNodeManager::lock(); }
    ~GlobalLock() { GFNodeManager::unlock(); }
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;
};

// Under the global lock.
struct ManagerEntry {
    Ref<VXStreamManager> manager;
    // The reference keeps the context's address from being taken by another context while entries
    // are compared by pointer.
    Ref<VXZGLContext> context;
};
// The list sits behind a pointer so that one swap can detach it. Null means there is no list, and
// copyManagerWithOpenGLContext then makes one.
std::vector<ManagerEntry>*& managerList() {
    static std::vector<ManagerEntry>* list = nullptr;
    return list;
}
// Kept apart from the list, so _releaseStreamManagerCache leaves the shared manager in place.
Ref<VXStreamManager>& sharedManager() {
    static Ref<VXStreamManager> shared;
    return shared;
}

// Becomes true when the first context has been set up, and stays true after that context is
// released.
std::atomic<bool> usingOpenCL{false};

// The rendering contexts the conversion compositions run in, one per minimal OpenGL context.
std::mutex& wrapperLock() {
    static std::mutex lock;
    return lock;
}
// Never destroyed: the contexts it holds stay started for the life of the process, and the
// rendering layer's own tables may be gone by the time static objects are destroyed.
std::map<const VXZGLContext*, Ref<VXOpenGLContext>>& wrappers() {
    static auto* table = new std::map<const VXZGLContext*, Ref<VXOpenGLContext>>();
    return *table;
}

// The manager whose conversion is running on this thread, null outside one. ConversionScope sets
// it, and code run by a conversion patch reaches it through _currentConversionManager.
thread_local VXStreamManager* conversionManager = nullptr;

// Kind keys heading memory-object keys.
VXMD5 kindKey(uint8_t kind) {
    // The kind goes into the last byte, so the three kinds differ in their first key and a
    // provider's array and image objects are never mistaken for each other in a cache.
    VXMD5 key{};
    std::memset(&key, 0, sizeof key);
    reinterpret_cast<uint8_t*>(&key)[15] = kind;
    return key;
}
const VXMD5 kArrayKind = kindKey(0), kImage2DKind = kindKey(1), kImage3DKind = kindKey(2);

// Hashes the values packed back to back. Hashing a struct instead could take in padding bytes with
// no defined value, and equal requests would then get different keys. An array's count, widened
// element size, type and attach byte take 8 + 8 + 4 + 1 = 21 bytes.
template <class... T>
VXMD5 packedKey(const T&... values) {
    uint8_t bytes[(sizeof(T) + ...)];
    // The fold copies from left to right, so the order of the arguments is part of the key: width
    // 2 with height 3 differs from width 3 with height 2. A change to an argument's integer type
    // changes the key too.
    size_t offset = 0;
    ((std::memcpy(bytes + offset, &values, sizeof(T)), offset += sizeof(T)), ...);
    return VXMD5WithBytes(bytes, sizeof bytes);
}

// Null and empty options give the same key, so a caller that passes an empty dictionary shares
// entries with one that passes none.
VXMD5 optionsKey(const KsDictionary* options) {
    return options && !options->empty() ? VXMD5WithOptions(options) : kVXNullMD5;
}

// A source and the provider made for it, as one provider-cache entry (the entry keeps the
// source alive, so that a key made from its address stays its own).
class ProviderEntry : public KsObject {
public:
    KsValue source;
    Ref<VXStreamProvider> provider;
};

// A request as the device-cache filters see it.
struct ArrayRequest {
    uint64_t count;
    uint32_t elementSize;
    int32_t type;
    bool attach;
};

float scoreArray(KsObject* resource, const VXMD5*, void* userInfo, const VXResourceInfo*) {
    auto* m = dynamic_cast<VXArrayMemObject*>(resource);
    const auto* r = static_cast<const ArrayRequest*>(userInfo);
    if (!m) return 0;
    // Only the very shape asked for: a cached conversion to another cut of the same number of
    // values holds other values (padding moves when element sizes change).
    if (m->count() != r->count || m->elementSize() != r->elementSize || m->type() != r->type) return 0;
    // An unattached entry scores 0.5 when attachment is wanted. It has the right values, so the
    // caller can copy it into attached memory instead of asking the provider again.
    return !r->attach || m->attached() ? 1.0f : 0.5f;
}

struct ImageRequest {
    VXPixelFormat* format;
    bool attach;
};

float scoreImage2D(KsObject* resource, const VXMD5*, void* userInfo, const VXResourceInfo*) {
    auto* m = dynamic_cast<VXImage2DMemObject*>(resource);
    const auto* r = static_cast<const ImageRequest*>(userInfo);
    // Formats are compared by pointer: an entry qualifies only with the very format object that
    // was asked for.
    if (!m || m->pixelFormat() != r->format) return 0;
    return !r->attach || m->attached() ? 1.0f : 0.5f;
}

// Scores by attachment alone, whatever the image's shape. The user info is the address of the
// caller's attach flag.
float scoreImage3D(KsObject* resource, const VXMD5*, void* userInfo, const VXResourceInfo*) {
    auto* m = dynamic_cast<VXImage3DMemObject*>(resource);
    if (!m) return 0;
    return !*static_cast<const bool*>(userInfo) || m->attached() ? 1.0f : 0.5f;
}

// Attached pool entries qualify only when nobody else uses their backing.
float freeBacking(KsObject* resource, const VXMD5*, void* userInfo, const VXResourceInfo*) {
    auto* m = dynamic_cast<VXMemObject*>(resource);
    if (!m) return 0;
    KsObject* backing = m->backingObject();
    const uint32_t allowed = *static_cast<const uint32_t*>(userInfo);
    // With 2 references allowed, a backing retained 3 times has another user and scores 0, which
    // keeps its memory from being overwritten under that user. An object without a backing has
    // nothing to share and scores 1.
    return !backing || backing->retainCount() <= allowed ? 1.0f : 0;
}

// The best entry of a sub-cache under `keys` scored by `function`.
Ref<KsObject> bestEntry(VXCache* cache, const VXMD5* keys, size_t count, VXCacheFilteringFunction function,
                        void* userInfo, float* score) {
    *score = 0;
    // The score was set to 0 before this first early return, so a caller may read it after a null
    // result.
    if (!cache) return nullptr;
    Ref<VXCache> keyed = cache->subcacheMatchingMd5List(keys, nullptr, count);
    if (!keyed) return nullptr;
    // No destroy function is given, because the user info belongs to the caller and may be on its
    // stack. The filtered view is dropped before this function returns.
    Ref<VXCache> scored = keyed->subcacheUsingFilteringFunction(function, userInfo, nullptr);
    return scored ? scored->copyBestResource(score) : nullptr;
}

// Destroy function for the heap copy of a request that a kept view goes on reading.
void deleteArrayRequest(void* request) { delete static_cast<ArrayRequest*>(request); }

// Switches a context's virtual screen for the lifetime of the guard.
class VirtualScreenGuard {
public:
    VirtualScreenGuard(VXZGLContext* context, uint64_t screen) : context_(context) {
        // A null context makes the guard inert; the destructor tests for it as well.
        if (!context_) return;
        saved_ = context_->virtualScreen();
        if (saved_ != screen) context_->setVirtualScreen(screen);
    }
    ~VirtualScreenGuard() {
        // The screen is compared again rather than remembered as switched, so a change made inside
        // the scope is undone too.
        if (context_ && context_->virtualScreen() != saved_) context_->setVirtualScreen(saved_);
    }
    VirtualScreenGuard(const VirtualScreenGuard&) = delete;
    VirtualScreenGuard& operator=(const VirtualScreenGuard&) = delete;

private:
    VXZGLContext* context_;
    uint64_t saved_ = 0;
};

// Names the manager as the one converting on this thread. The former value is put back at the end,
// so a conversion started from within another manager's conversion returns control with the outer
// manager in place.
class ConversionScope {
public:
    explicit ConversionScope(VXStreamManager* manager) : saved_(conversionManager) { conversionManager = manager; }
    ~ConversionScope() { conversionManager = saved_; }
    ConversionScope(const ConversionScope&) = delete;
    ConversionScope& operator=(const ConversionScope&) = delete;

private:
    VXStreamManager* saved_;
};

}  // namespace

// --- finding managers ------------------------------------------------------------------------

VXStreamManager::VXStreamManager() : arrayViews_(std::make_unique<ArrayViews>()) {}

struct VXStreamManager::ArrayViews {
    struct View {
        // A plain pointer, used for comparison only. _finalizeContext clears the views before it
        // drops the device caches, so no view is left to match a later cache at the same address.
        VXCache* cache;
        VXMD5 provider;
        ArrayRequest request;
        Ref<VXCache> scored;
    };
    // Enough for the arrays a composition asks for each frame; the least recently used goes first.
    static constexpr size_t kViews = 16;
    std::mutex mutex;
    std::vector<View> views;  // most recently used last
};

// The release runs in the destructor's body, while the members it touches, such as the mutex of
// the views, still exist.
VXStreamManager::~VXStreamManager() { _releaseContext(); }

// The best memory object of `cache` for the provider keyed `providerKey` in the shape asked for.
// A request that needs no attachment scores entries by their shape alone, which does not change:
// its view of the cache is kept and asked again. Others score by the attachment, which changes:
// they filter the cache afresh.
Ref<KsObject> VXStreamManager::bestArrayEntry(VXCache* cache, const VXMD5& providerKey, uint64_t count,
                                              uint32_t elementSize, int32_t type, bool attach, float* score) {
    const VXMD5 keys[2] = {kArrayKind, providerKey};
    ArrayRequest request{count, elementSize, type, attach};
    // The request may stay on the stack here, since bestEntry has finished with it when it
    // returns.
    if (attach) return bestEntry(cache, keys, 2, &scoreArray, &request, score);
    *score = 0;
    Ref<VXCache> scored;
    {
        // The lock covers the list only. The view is copied out as a reference, so it stays alive
        // for the query below even if another thread evicts it in between.
        std::lock_guard<std::mutex> hold(arrayViews_->mutex);
        auto& views = arrayViews_->views;
        auto same = std::find_if(views.begin(), views.end(), [&](const ArrayViews::View& v) {
            return v.cache == cache && v.provider == providerKey && v.request.count == count &&
                   v.request.elementSize == elementSize && v.request.type == type;
        });
        if (same != views.end()) {
            scored = same->scored;
            // Moves the view just used to the end and closes the gap: a hit on the first of A, B,
            // C leaves B, C, A. The front is therefore the least recently used one.
            std::rotate(same, same + 1, views.end());
        }
    }
    if (!scored) {
        Ref<VXCache> keyed = cache->subcacheMatchingMd5List(keys, nullptr, 2);
        if (!keyed) return nullptr;
        // The kept view outlives this call and reads its request again on later queries, so it
        // gets a heap copy together with the function that deletes it.
        auto* owned = new ArrayRequest(request);
        scored = keyed->subcacheUsingFilteringFunction(&scoreArray, owned, &deleteArrayRequest);
        if (!scored) return nullptr;
        std::lock_guard<std::mutex> hold(arrayViews_->mutex);
        auto& views = arrayViews_->views;
        // With 16 views present the front one goes before the new one is added, so the list does
        // not grow past 16.
        if (views.size() >= ArrayViews::kViews) views.erase(views.begin());
        views.push_back({cache, providerKey, request, scored});
    }
    // The query runs without the lock, so threads asking for different arrays do not wait for each
    // other's search.
    return scored->copyBestResource(score);
}

bool VXStreamManager::isUsingOpenCL() { return usingOpenCL.load(); }

VXStreamManager* VXStreamManager::_currentConversionManager() { return conversionManager; }

Ref<VXStreamManager> VXStreamManager::makeWithOpenGLContext(VXZGLContext* context) {
    if (!context)
        GFThrowException(staticClass(), "initWithOpenGLContext:", KsGenericException, "Argument \"%s\" cannot be null",
                         "context");
    // Adopting takes over the reference that comes with new, so a failed init destroys the manager
    // on return. The OpenGL context has to be set before init, which describes it when the GPU
    // context cannot be made.
    Ref<VXStreamManager> made = Ref<VXStreamManager>::adopt(new VXStreamManager());
    made->glContext_ = context;
    return made->init() ? made : nullptr;
}

Ref<VXStreamManager> VXStreamManager::copyManagerWithOpenGLContext(VXZGLContext* context) {
    if (!context) return nullptr;
    GlobalLock lock;
    std::vector<ManagerEntry>*& list = managerList();
    if (!list) list = new std::vector<ManagerEntry>();
    // Contexts match by identity. Only a manager that was made gets an entry, so a context whose
    // set-up failed is tried again at the next call.
    for (const ManagerEntry& entry : *list)
        if (entry.context.get() == context) return entry.manager;
    Ref<VXStreamManager> made = makeWithOpenGLContext(context);
    if (made)
        list->push_back(ManagerEntry{made, Ref<VXZGLContext>(context)});
    else if (GFDebuggingLevel() & 2)
        GFDebug("%@: Could not create OpenCL Manager", staticClass()->name());
    return made;
}

Ref<VXStreamManager> VXStreamManager::copyManagerWithImageManager(VXImageManager* manager) {
    return manager ? copyManagerWithOpenGLContext(manager->openGLContext()) : nullptr;
}

Ref<VXStreamManager> VXStreamManager::copySharedManager() {
    GlobalLock lock;
    Ref<VXStreamManager>& shared = sharedManager();
    // A failed attempt leaves the slot null, and a later call tries again from the start.
    if (!shared)
        if (Ref<VXZGLContext> context = VXZGLContext::createUniqueContextWithOptions(nullptr))
            shared = makeWithOpenGLContext(context.get());
    return shared;
}

// Detaches the list under the lock and deletes it after the lock is given up, so a manager whose
// last reference was the list's is torn down without the global lock held. A manager that someone
// else still holds lives on, but is no longer found by its context.
void VXStreamManager::_releaseStreamManagerCache() {
    std::vector<ManagerEntry>* dropped = nullptr;
    {
        GlobalLock lock;
        std::swap(dropped, managerList());
    }
    delete dropped;
}

// --- set-up ----------------------------------------------------------------------------------

bool VXStreamManager::init() {
    KsUserDefaults& defaults = KsUserDefaults::standard();
    flags_ = 0;
    // The default is worded as a way to disable, the flag as a way to enable: asynchronous
    // execution is on unless the default turns it off. The three flags after it keep the sense of
    // their defaults.
    if (!defaults.boolForKey("VXDisableCLAsynchronousExecution")) flags_ |= kFlagAsynchronous;
    if (defaults.boolForKey("VXDisableCLOpenGLAttachments")) flags_ |= kFlagDisableAttachments;
    if (defaults.boolForKey("VXDisableCLOpenGLSharing")) flags_ |= kFlagDisableSharing;
    if (defaults.boolForKey("VXDisableCLCaching")) flags_ |= kFlagDisableCaching;
    logPoolMisses_ = defaults.boolForKey("VXLogCLPoolMisses");
    // With caching disabled both caches stay null, and their users test for that. The limit of the
    // first is in bytes, 33554432 being 32 MiB. The second counts entries: createStreamWithSource
    // adds each with size 1, so the limit stands for 30 providers.
    if (caching()) {
        representationCache_ = VXCache::makeWithMaximumSize(33554432.0, 1.0, nullptr);
        providerCache_ = VXCache::makeWithMaximumSize(30.0, 1.0, nullptr);
    }
    return _initializeContext();
}

bool VXStreamManager::_initializeContext() {
    static const char* const kCaller = "-[VXStreamManager _initializeContext]";
    cl_platform_id platform = nullptr;
    cl_uint platforms = 0;
    cl_int error = clGetPlatformIDs(1, &platform, &platforms);
    // A successful call that finds no platform is a failure too, and is reported as
    // CL_INVALID_PLATFORM because the call itself gave no error code.
    if (error != CL_SUCCESS || platforms == 0) {
        VXCLDebugError("clGetPlatformIDs", kCaller, error == CL_SUCCESS ? CL_INVALID_PLATFORM : error);
        return false;
    }
    cl_device_id gpu = nullptr;
    // Leaving gpu null is what selects the CPU context further down. That happens when sharing is
    // disabled, when the GPU is turned off through setDisableGPUDevice, or when no suitable GPU is
    // found.
    if (!(flags_ & kFlagDisableSharing) && !disableGPUDevice_) {
        cl_uint count = 0;
        error = clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 0, nullptr, &count);
        // OpenCL may report the absence of a GPU as an error code or as a count of 0. Both lead to
        // the CPU; any other error ends the set-up.
        if (error == CL_DEVICE_NOT_FOUND || (error == CL_SUCCESS && count == 0)) {
            GFDebug("No GPU device, using CPU device.");
        } else if (error != CL_SUCCESS) {
            GFLog("clGetDeviceIDs() called from \"%s\" returned error %i (\"%s\")", kCaller, static_cast<int>(error),
                  CLErrorString(error));
            return false;
        } else {
            std::vector<cl_device_id> gpus(count);
            clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, count, gpus.data(), nullptr);
            // The first GPU with image support is taken. If none of them has it, gpu stays null
            // and the CPU is used.
            for (cl_device_id d : gpus)
                if (VXCLDeviceValue<cl_bool>(d, CL_DEVICE_IMAGE_SUPPORT, kCaller)) {
                    gpu = d;
                    break;
                }
        }
    }
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, cl_context_properties(platform), 0};
    cl_context context = nullptr;
    if (gpu) {
        context = clCreateContext(properties, 1, &gpu, nullptr, nullptr, &error);
        if (!context) GFLog("OpenCL GPU context creation failed from context %@", glContext_->description());
    } else {
        context = clCreateContextFromType(properties, CL_DEVICE_TYPE_CPU, nullptr, nullptr, &error);
        if (!context) GFLog("OpenCL CPU context creation failed");
    }
    if (!context) return false;
    // Stored before the wrapper is made, so that _finalizeContext can release the context on the
    // failure paths that follow.
    context_ = context;
    KsDictionary options;
    if (flags_ & kFlagAsynchronous) options.set("clContext.asynchronous", KsValue(true));
    clContext_ = VXCLContext::makeWithContext(context, &options);
    if (!clContext_) {
        _finalizeContext();
        return false;
    }
    devices_ = clContext_->devices();
    if (devices_.empty()) {
        _finalizeContext();
        return false;
    }
    // Each device appends one entry to every per-device list, so that index i means the same
    // device in all of them. _cacheForDevice and _poolForDevice depend on this.
    for (cl_device_id device : devices_) {
        const uint64_t memory = VXCLDeviceValue<cl_ulong>(device, CL_DEVICE_GLOBAL_MEM_SIZE, kCaller);
        const cl_device_type type = VXCLDeviceValue<cl_device_type>(device, CL_DEVICE_TYPE, kCaller);
        const bool images = VXCLDeviceValue<cl_bool>(device, CL_DEVICE_IMAGE_SUPPORT, kCaller);
        deviceSizes_.push_back(memory);
        deviceTypes_.push_back(type);
        Ref<VXCache> cache;
        Ref<VXResourcePool> pool;
        if (caching() && images) {
            const bool cpu = type == CL_DEVICE_TYPE_CPU;
            // On a CPU the cache may take a sixteenth of the device's memory, 1 GiB of 16. On
            // other devices it may take a third and the pool two thirds: with 3 GiB of memory that
            // makes 1 GiB for the cache and 2 GiB for the pool.
            cache = VXCache::makeWithMaximumSize(cpu ? double(memory) * 0.0625 : double(memory) / 3.0, cpu ? 1.0 : 0.5,
                                                 nullptr);
            pool = VXResourcePool::makeWithMaximumSize(cpu ? double(memory) * 0.0625 : double(memory) * 2.0 / 3.0, 0,
                                                       nullptr);
        }
        // A null cache or pool is appended as well, for a device without images or with caching
        // off; skipping it would shift the index of the devices after it.
        rootCache_.push_back(cache);
        rootPool_.push_back(pool);
    }
    // Buffers are shared with OpenGL where the device shares them (natively or through the
    // copying stand-in); textures only natively.
    const VXCLGLSharing sharing = VXCLGLSharingForDevice(clContext_->device());
    if (!(flags_ & (kFlagDisableAttachments | kFlagDisableSharing)) && sharing != VXCLGLSharing::None) {
        flags_ |= kFlagUsingAttachments;
        // Where this stays false, arrays can still be attached, while requests for 2-D and 3-D
        // images quietly fall back to unattached ones.
        sharesTextures_ = sharing == VXCLGLSharing::Native;
    }
    usingOpenCL.store(true);
    return true;
}

// Undoes _initializeContext. It also runs when the set-up fails halfway, so each step has to
// accept lists that are empty or partly filled. The wrapper clContext_ is left to _releaseContext.
void VXStreamManager::_finalizeContext() {
    {
        // The views hold the device caches.
        std::lock_guard<std::mutex> hold(arrayViews_->mutex);
        arrayViews_->views.clear();
    }
    rootCache_.clear();
    rootPool_.clear();
    devices_.clear();
    deviceSizes_.clear();
    deviceTypes_.clear();
    // Gives back the reference that creating the context returned. Setting the pointer to null
    // afterwards lets this method run twice, as it does when a manager whose set-up failed is
    // destroyed.
    if (context_) clReleaseContext(context_);
    context_ = nullptr;
    sharesTextures_ = false;
    // Clears bits 8 to 15 and keeps the others. A flag that must survive a change of device has to
    // lie outside that range, because setDisableGPUDevice sets the context up again without
    // reading the defaults again.
    flags_ &= ~uint64_t(0xFF00);
}

void VXStreamManager::_releaseContext() {
    _finalizeContext();
    clContext_ = nullptr;
}

// A real change rebuilds the context, and the device caches and pools go with the former one. The
// caches of providers and representations are left as they are.
void VXStreamManager::setDisableGPUDevice(bool disable) {
    if (disable == disableGPUDevice_) return;
    disableGPUDevice_ = disable;
    _releaseContext();
    _initializeContext();
}

cl_device_id VXStreamManager::bestDevice() { return clContext_ ? clContext_->device() : nullptr; }

// One virtual screen on this platform.
uint64_t VXStreamManager::_virtualScreenForDevice(cl_device_id) {
    VXZGLContext* minimal = glContext_ ? glContext_->minimalSharedContextForCurrentThread() : nullptr;
    return minimal ? minimal->virtualScreen() : 0;
}

// Null stands for an unknown device as well as for one that was given no cache, so callers test
// the result before using it.
VXCache* VXStreamManager::_cacheForDevice(cl_device_id device) const {
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i] == device) return i < rootCache_.size() ? rootCache_[i].get() : nullptr;
    return nullptr;
}

VXResourcePool* VXStreamManager::_poolForDevice(cl_device_id device) const {
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i] == device) return i < rootPool_.size() ? rootPool_[i].get() : nullptr;
    return nullptr;
}

VXOpenGLContext* VXStreamManager::_VXOpenGLContextForCurrentThread() {
    VXZGLContext* minimal = glContext_ ? glContext_->minimalSharedContextForCurrentThread() : nullptr;
    if (minimal) {
        std::lock_guard<std::mutex> guard(wrapperLock());
        // The subscript inserts an empty reference for a context seen for the first time. If no
        // wrapper can be made, the entry is erased again, so the table holds no empty entries and
        // a later call can retry.
        Ref<VXOpenGLContext>& wrapper = wrappers()[minimal];
        if (!wrapper) wrapper = VXOpenGLContext::makeWithOpenGLContext(minimal, nullptr);
        if (wrapper) return wrapper.get();
        wrappers().erase(minimal);
    }
    GFThrowException(this, "_VXOpenGLContextForCurrentThread", KsInternalInconsistencyException, "Inconsistent state");
}

void VXStreamManager::reclaimResources() {
    // The provider cache is not asked to collect here; purgeResources is the call that empties it.
    if (representationCache_) representationCache_->collectResources();
    for (const Ref<VXCache>& cache : rootCache_)
        if (cache) cache->collectResources();
    for (const Ref<VXResourcePool>& pool : rootPool_)
        if (pool) pool->collectResources();
}

void VXStreamManager::purgeResources() {
    for (const Ref<VXCache>& cache : rootCache_)
        if (cache) cache->removeAllResources();
    for (const Ref<VXResourcePool>& pool : rootPool_)
        if (pool) pool->removeAllResources();
    // The caches of streams and representations hold what was made from providers: they go too.
    if (providerCache_) providerCache_->removeAllResources();
    if (representationCache_) representationCache_->removeAllResources();
    // This reaches beyond the manager itself: the list of managers and the cache of OpenCL
    // contexts serve the whole process. The next copyManagerWithOpenGLContext makes a new manager
    // even for a context that had one.
    _releaseStreamManagerCache();
    VXCLContext::_releaseContextCache();
}

std::vector<std::string> VXStreamManager::conversionStagesForTesting() const {
    // Returns a copy taken under the lock, since a conversion on another thread may be appending a
    // stage.
    std::lock_guard<std::mutex> guard(stagesLock_);
    return stages_;
}

std::string VXStreamManager::description() const {
    return KsFormat("<%@ = %p | OpenCL context = %p>", className(), static_cast<const void*>(this),
                    static_cast<const void*>(context_));
}

// An absent option means no attachment. Asking for one when attachments are not in use raises, so
// a caller that merely prefers attached memory has to test _useOpenGLAttachments first, as
// VXStreamExporter_VXArray does.
bool VXStreamManager::attachmentAsked(const KsDictionary* options, const char* selector) const {
    const bool attach = options && options->findBool("streamManager.attachToOpenGL").value_or(false);
    if (attach && !_useOpenGLAttachments())
        GFThrowException(this, selector, KsInternalInconsistencyException, "Inconsistent state");
    return attach;
}

// --- streams and representations -------------------------------------------------------------

Ref<VXStream> VXStreamManager::createStreamWithSource(const KsValue& source, const KsDictionary* options) {
    if (source.isNull()) return nullptr;
    for (KsClass* cls : VXStream::streamProviderClasses()) {
        const VXStreamProviderClassRecord* record = VXStreamProvider::classRecord(cls);
        VXMD5 sourceKey = kVXNullMD5;
        if (!record || !record->isCompatibleWithSource(source, &sourceKey)) continue;
        // A class that accepts the source but supplies no key ends the search with null; the
        // classes after it are not asked.
        if (sourceKey == kVXNullMD5) return nullptr;
        const VXMD5 keys[2] = {sourceKey, optionsKey(options)};
        if (providerCache_) {
            Ref<VXCache> keyed = providerCache_->subcacheMatchingMd5List(keys, nullptr, 2);
            if (auto* hit = dynamic_cast<ProviderEntry*>(keyed ? keyed->copyAnyResource().get() : nullptr)) {
                ++statistics_.providerHits;
                // The provider is shared, not the stream, so two streams made from the same source
                // and options compare equal without their data being read.
                return VXStream::makeWithProvider(hit->provider.get(), options);
            }
            ++statistics_.providerMisses;
        }
        Ref<VXStreamProvider> provider = record->createProviderWithSource(source, options);
        // Being compatible does not guarantee a provider. When none is made, the next registered
        // class gets its turn.
        if (!provider) continue;
        if (providerCache_) {
            Ref<ProviderEntry> entry = makeRef<ProviderEntry>();
            entry->source = source;
            entry->provider = provider;
            // The options are the second key: the same source asked for with other options gets a
            // provider of its own.
            providerCache_->addResource(entry.get(), 1, 0, keys, 2);
        }
        return VXStream::makeWithProvider(provider.get(), options);
    }
    return nullptr;
}

VXStreamExporter* VXStreamManager::exporterForType(const std::string& type) {
    std::lock_guard<std::mutex> guard(exporterCacheMutex_);
    // The timestamp is read before the class list. A class registered in between makes the next
    // call see a newer timestamp and refresh again, so it cannot be missed.
    const uint64_t timestamp = VXStream::streamExporterRegistryTimestamp();
    if (timestamp != exporterCacheTimestamp_) {
        exporterCacheTimestamp_ = timestamp;
        // Exporters already made are kept across refreshes, and only classes without one are
        // tried. A class that gave no exporter is tried again at the next refresh.
        for (KsClass* cls : VXStream::streamExporterClasses())
            if (!exporterClassCache_.count(cls))
                if (Ref<VXStreamExporter> exporter = VXStreamExporter::exporterForStreamManager(cls, this))
                    exporterClassCache_[cls] = exporter;
        exporterTypeCache_.clear();
        // The table of types is rebuilt from the whole class list. Later classes overwrite earlier
        // ones, so the last class that supports a type serves it. The table holds plain pointers;
        // the references in exporterClassCache_ keep the exporters alive.
        for (KsClass* cls : VXStream::streamExporterClasses()) {
            auto found = exporterClassCache_.find(cls);
            if (found == exporterClassCache_.end()) continue;
            for (const std::string& t : found->second->supportedRepresentationTypes())
                exporterTypeCache_[t] = found->second.get();
        }
    }
    auto found = exporterTypeCache_.find(type);
    return found == exporterTypeCache_.end() ? nullptr : found->second;
}

Ref<KsObject> VXStreamManager::exportRepresentation(VXStreamExporter* exporter, const std::string& type,
                                                    VXStreamProvider* provider, uint64_t count, uint32_t elementSize,
                                                    int32_t elementType, const KsDictionary* options) {
    // The owner is recorded as a thread, so an exporter that asks for the same type again while it
    // runs is let through instead of waiting for itself.
    const std::thread::id self = std::this_thread::get_id();
    {
        std::unique_lock<std::mutex> guard(exportersListMutex_);
        // One export per type at a time; the thread running one may nest another of that type.
        exportersListCondition_.wait(guard, [&] {
            auto running = exportersList_.find(type);
            return running == exportersList_.end() || running->second.owner == self;
        });
        // The depth counts nested exports of the type by one thread. An export that nests one more
        // goes 1, 2, 1, 0, and the entry is erased, letting other threads in, only at 0.
        RunningExport& running = exportersList_[type];
        running.owner = self;
        ++running.depth;
    }
    struct Unmark {
        VXStreamManager* manager;
        const std::string& type;
        // Being a destructor, this also runs when the exporter throws; otherwise the type would
        // stay marked and other threads would wait for it without end.
        ~Unmark() {
            std::lock_guard<std::mutex> guard(manager->exportersListMutex_);
            auto running = manager->exportersList_.find(type);
            if (running != manager->exportersList_.end() && --running->second.depth == 0)
                manager->exportersList_.erase(running);
            // All waiters are woken, because they share one condition for every type and each has
            // to check its own.
            manager->exportersListCondition_.notify_all();
        }
    } unmark{this, type};
    ++statistics_.exports;
    return exporter ? exporter->createRepresentationOfType(type, provider, count, elementSize, elementType, options)
                    : nullptr;
}

Ref<KsObject> VXStreamManager::createRepresentationFromProvider(VXStreamProvider* provider, const std::string& type,
                                                                uint64_t count, uint32_t elementSize,
                                                                int32_t elementType, const KsDictionary* options) {
    if (!provider) return nullptr;
    // An exact match bypasses both the cache and the exporters, and hands out the provider's
    // source itself.
    if (provider->sourceRepresentationType() == type && provider->type() == elementType &&
        provider->elementSize() == elementSize && provider->count() == count) {
        if (KsObject* source = provider->sourceRepresentation().getIfObject()) return Ref<KsObject>(source);
    }
    // Count and element size are keyed apart: (12, 1) and (3, 4) are different shapes.
    const uint64_t shapeCount = count, shapeSize = elementSize;
    // All four parts have to match. As the options are among them, a buffer made for one target or
    // a texture of one size does not answer a request for another.
    const VXMD5 keys[4] = {provider->providerMD5(), VXMD5WithString(type),
                           packedKey(shapeCount, shapeSize, elementType), optionsKey(options)};
    if (representationCache_) {
        Ref<VXCache> keyed = representationCache_->subcacheMatchingMd5List(keys, nullptr, 4);
        if (Ref<KsObject> hit = keyed ? keyed->copyAnyResource() : nullptr) {
            ++statistics_.representationHits;
            return hit;
        }
        ++statistics_.representationMisses;
    }
    VXStreamExporter* exporter = exporterForType(type);
    Ref<KsObject> made = exportRepresentation(exporter, type, provider, count, elementSize, elementType, options);
    if (made && representationCache_) {
        // The entry is weighed in bytes against the limit of 32 MiB: 1000 elements of 4 components
        // of 4 bytes count as 16000. An empty result counts as 1, so it still takes up some room.
        const double size = double(count) * elementSize * VXArrayTypeSize(elementType);
        representationCache_->addResource(made.get(), size > 0 ? size : 1, 0, keys, 4);
    }
    return made;
}

// --- array memory objects --------------------------------------------------------------------

Ref<VXArrayMemObject> VXStreamManager::createArrayMemObjectFromProvider(VXStreamProvider* provider, uint64_t count,
                                                                        uint32_t elementSize, int32_t type,
                                                                        const KsDictionary* options) {
    static const char* const kSelector = "createArrayMemObjectFromProvider:withCount:elementSize:type:options:";
    if (!provider || !clContext_) return nullptr;
    // Mode -1 keeps the result out of the device cache, but entries already there are still looked
    // up and used.
    const int64_t mode = options ? options->findInt("streamManager.hint.cachingMode").value_or(0) : 0;
    const bool attach = attachmentAsked(options, kSelector);
    Ref<VXArrayMemObject> candidate;
    bool final = false;
    // The provider's own memory object, when it has the values asked for.
    if (provider->sourceRepresentationType() == std::string("VXArrayMemObject")) {
        auto* m = provider->sourceRepresentation().getIfObject<VXArrayMemObject>();
        // The number of values has to agree, not the shape: a source of 12 elements of 1 component
        // serves a request for 3 of 4, since both hold 12 values. It is then not final, and
        // convertArrayMemObject regroups it.
        if (m && m->count() * m->elementSize() == count * elementSize && m->type() == type &&
            (!attach || m->attached())) {
            if (m->context() == clContext_.get()) {
                candidate = Ref<VXArrayMemObject>(m);
                final = m->elementSize() == elementSize;
            } else if (Ref<VXArray> host = m->array()) {
                // A memory object can be used only within its own OpenCL context, so one from
                // another context goes through host memory and is wrapped again for this context.
                candidate = VXArrayMemObject::makeWithArray(clContext_.get(), host.get(), nullptr);
            }
        }
    }
    VXCache* cache = _cacheForDevice(clContext_->device());
    // The keys name the provider but not the shape, so several shapes of the same data lie under
    // one key; bestArrayEntry tells them apart by score.
    const VXMD5 keys[2] = {kArrayKind, provider->providerMD5()};
    if (!candidate && caching() && cache) {
        float score = 0;
        Ref<KsObject> hit = bestArrayEntry(cache, keys[1], count, elementSize, type, attach, &score);
        if (auto* m = dynamic_cast<VXArrayMemObject*>(hit.get())) {
            ++statistics_.deviceCacheHits;
            candidate = Ref<VXArrayMemObject>(m);
            // A full score is the finished answer. With 0.5 the entry has the right values but no
            // attachment, and convertArrayMemObject below copies it.
            if (score >= 1.0f && m->elementSize() == elementSize) return candidate;
        } else {
            ++statistics_.deviceCacheMisses;
        }
    }
    if (final) return candidate;
    bool fromProvider = false;
    if (!candidate) {
        uint64_t c = count, e = elementSize;
        int32_t t = type;
        // A provider that converts is asked for the wanted shape, with its own count or element
        // size standing in for a zero. Any other is asked for exactly what it holds, and the
        // conversion is done here afterwards.
        if (provider->supportsConversion()) {
            if (c == 0) c = provider->count();
            if (e == 0) e = provider->elementSize();
        } else {
            c = provider->count();
            e = provider->elementSize();
            t = provider->type();
        }
        if (c == 0 || e == 0) return nullptr;
        candidate = provider->createArrayMemObjectForManager(this, c, uint32_t(e), t, options);
        if (!candidate) return nullptr;
        fromProvider = true;
    }
    // A count of 0 asks for all the data: 12 values with an element size of 4 make 3 elements.
    // Dividing by 1 for an element size of 0 only avoids a division by zero, as
    // convertArrayMemObject turns that request down.
    if (count == 0) count = candidate->count() * candidate->elementSize() / (elementSize ? elementSize : 1);
    Ref<VXArrayMemObject> result = convertArrayMemObject(candidate.get(), count, elementSize, type, attach, options);
    if (!result) return nullptr;
    // Only what came from the provider or out of a conversion is added. A candidate that passed
    // through unchanged is not, which keeps a cache hit from being entered a second time.
    if (caching() && cache && mode != -1 && (fromProvider || result != candidate))
        cache->addResource(result.get(), double(result->byteSize() ? result->byteSize() : 1), 0, keys, 2);
    return result;
}

Ref<VXArrayMemObject> VXStreamManager::runConversionStage(const std::string& identifier, VXArrayMemObject* input,
                                                          const KsDictionary& inputs, bool attach) {
    // The compositions have to be registered before the lookup that follows can find them by their
    // identifier.
    VXRegisterArrayConversionCompositions();
    VXOpenGLContext* context = _VXOpenGLContextForCurrentThread();
    Ref<VXPatch> patch = VXProcessorGetPatch(context, identifier);
    if (!patch)
        GFThrowException(this, "_createArrayMemObjectFromMemObject:withCount:elementSize:type:attachToOpenGL:options:",
                         KsInternalInconsistencyException, "Inconsistent state");
    {
        std::lock_guard<std::mutex> guard(stagesLock_);
        stages_.push_back(identifier);
    }
    Ref<VXStreamProvider_VXMemObject> provider = VXStreamProvider_VXMemObject::makeWithMemObject(input, nullptr);
    Ref<VXStream> stream = VXStream::makeWithProvider(provider.get(), nullptr);
    auto* in = dynamic_cast<VXPort*>(patch->portForKey("inputArray"));
    auto* output = dynamic_cast<VXPort*>(patch->portForKey("outputArray"));
    // The output may be a proxy for a port inside the patch. The flag, the value and the result
    // are all handled on the original port.
    if (auto* proxy = dynamic_cast<VXProxyPort*>(output)) output = proxy->original();
    if (!in || !output) return nullptr;
    in->setValue(KsValue(Ref<KsObject>(stream)));
    for (const std::string& key : inputs.keys())
        if (auto* port = dynamic_cast<VXPort*>(patch->portForKey(key))) port->setValue(*inputs.find(key));
    // The flag on the output port carries the wish for attachment into the patch. The patch is
    // used again for later conversions, so the flag has to be cleared as carefully as it is set.
    if (attach)
        output->_setFlags(kVXPortFlagRenderingUse);
    else
        output->_unsetFlags(kVXPortFlagRenderingUse);
    bool ok = false;
    {
        // The scope covers the rendering alone, so the thread's former manager is back before the
        // result is read, also when the rendering throws.
        ConversionScope scope(this);
        ok = VXProcessorRenderPatch(patch.get());
    }
    auto* structurePort = dynamic_cast<VXStructurePort*>(output);
    Ref<VXStream> result = ok && structurePort ? VXStructurePortStreamValue(structurePort) : nullptr;
    auto* memProvider = result ? dynamic_cast<VXStreamProvider_VXMemObject*>(result->provider()) : nullptr;
    auto* memObject = memProvider ? dynamic_cast<VXArrayMemObject*>(memProvider->memObject()) : nullptr;
    // The reference is taken before the ports are cleared below, because the output's stream may
    // be the last holder of the converted object.
    Ref<VXArrayMemObject> converted(memObject);
    // The helper stays started for the life of the process: it keeps no memory object of ours
    // between conversions (they would outlive the OpenCL objects they stand on).
    in->setValue(KsValue());
    output->setValue(KsValue());
    if (!converted) {
        GFLog("%@: Error converting mem object", description());
        return nullptr;
    }
    return converted;
}

Ref<VXArrayMemObject> VXStreamManager::convertArrayMemObject(VXArrayMemObject* m, uint64_t count, uint32_t elementSize,
                                                             int32_t type, bool attach, const KsDictionary* options) {
    // An element size of 0 describes no shape and would leave the comparisons of totals below
    // without meaning.
    if (!m || elementSize == 0) return nullptr;
    const bool debug = GFDebuggingLevel() & 2;
    if (m->count() * m->elementSize() == count * elementSize && m->type() == type) {
        // Other holders of `m` keep its shape: a different cut is a view of the same memory.
        Ref<VXArrayMemObject> shaped = m->elementSize() == elementSize
                                           ? Ref<VXArrayMemObject>(m)
                                           : VXArrayMemObject::makeViewWithElementSize(m, elementSize);
        // The shaped object is the answer unless attachment is wanted and missing; only then is
        // there anything to copy.
        if (!shaped || !attach || shaped->attached()) return shaped;
        Ref<VXArrayMemObject> target = createArrayMemObjectWithCount(count, elementSize, type, true, options);
        cl_command_queue queue = clContext_->commandQueue();
        // Starts out as an error, so that a missing target or queue, or a refused update, ends in
        // the same branch as a failed copy.
        cl_int error = CL_INVALID_MEM_OBJECT;
        if (target && queue && target->beginUpdateStream()) {
            if (debug) GFDebug("%@: Copying buffer %@", description(), shaped->description());
            // The copy has to wait for work still pending on the source. In asynchronous mode the
            // copy's own event is set on the target, so that later users can wait for it in turn;
            // otherwise this call blocks until the copy is done.
            cl_event wait = shaped->event();
            cl_event done = nullptr;
            error = clEnqueueCopyBuffer(queue, shaped->stream(), target->stream(), 0, 0, shaped->byteSize(),
                                        wait ? 1 : 0, wait ? &wait : nullptr, &done);
            if (done) {
                if (clContext_->isAsynchronous())
                    target->setEvent(done);
                else
                    clWaitForEvents(1, &done);
                // The enqueue call returned an event with a reference that belongs to this code,
                // which is given up here.
                clReleaseEvent(done);
            }
            target->endUpdateStream();
        }
        if (error != CL_SUCCESS) {
            if (debug)
                GFDebug(
                    "%@: Failed creating VXArrayMemObject with Count = %i, Component Count = %i, Type = %@ with "
                    "OpenGL Attachment",
                    description(), static_cast<int>(count), static_cast<int>(elementSize), StringFromArrayType(type));
            return nullptr;
        }
        return target;
    }
    Ref<VXArrayMemObject> current(m);
    // Resizing is done on floats, so the stages are integer to float, resize, float to the type
    // asked for, each run only when needed. Resizing integers from (4, 3) to (4, 4) in the same
    // type therefore takes all three.
    const bool toFloat = m->type() != kVXArrayTypeFloat;
    // When both element sizes are above 1, any change of shape moves padding and needs the resize
    // stage. When either is 1 the values are taken as one plain run and only the total matters:
    // (12, 1) to (3, 4) needs no resize.
    const bool bothWide = m->elementSize() > 1 && elementSize > 1;
    const bool resize = bothWide ? (m->count() != count || m->elementSize() != elementSize)
                                 : m->count() * m->elementSize() != count * elementSize;
    const bool fromFloat = type != kVXArrayTypeFloat;
    // Only the last stage makes the object that is returned, so it alone gets the attachment.
    // Integers (4, 3) asked for as floats (4, 4) give last = 2: the first stage stays unattached
    // and the resize is attached.
    const int last = fromFloat ? 3 : resize ? 2 : 1;
    if (toFloat) {
        KsDictionary inputs;
        inputs.set("inputElementType", KsValue(uint64_t(m->type()), KsNumberType::UInt64));
        current = runConversionStage("arrayConvertToFloat", current.get(), inputs, attach && last == 1);
        if (!current) return nullptr;
    }
    if (resize) {
        if (debug)
            GFDebug("%@: Performing size conversion for %@ from (%i, %i) to (%i, %i)", description(),
                    current->description(), static_cast<int>(current->count()),
                    static_cast<int>(current->elementSize()), static_cast<int>(count), static_cast<int>(elementSize));
        KsDictionary inputs;
        // The size is read from the current object, which is what the stage gets as input, and not
        // from the object the conversion started with.
        inputs.set("inputElementSize", KsValue(uint64_t(current->elementSize()), KsNumberType::UInt64));
        inputs.set("outputElementSize", KsValue(uint64_t(elementSize), KsNumberType::UInt64));
        inputs.set("outputCount", KsValue(count, KsNumberType::UInt64));
        current = runConversionStage("arrayElementSizeConverter", current.get(), inputs, attach && last == 2);
        if (!current) return nullptr;
    }
    if (fromFloat) {
        KsDictionary inputs;
        inputs.set("outputElementType", KsValue(uint64_t(type), KsNumberType::UInt64));
        // Whenever this stage runs it is the last one, so the attachment is passed on without a
        // test.
        current = runConversionStage("arrayConvertFromFloat", current.get(), inputs, attach);
        if (!current) return nullptr;
    }
    // The total is compared because the grouping may still differ. Integers (12, 1) asked for as
    // floats (3, 4) skip the resize, keep their 12 values and get the element size of 4 from the
    // view at the end.
    if (current->count() * current->elementSize() != count * elementSize) return nullptr;
    if (current->elementSize() == elementSize) return current;
    return VXArrayMemObject::makeViewWithElementSize(current.get(), elementSize);
}

Ref<VXArrayMemObject> VXStreamManager::createArrayMemObjectWithCount(uint64_t count, uint32_t elementSize, int32_t type,
                                                                     bool attach, const KsDictionary* options) {
    if (!clContext_ || count == 0 || elementSize == 0) return nullptr;
    if (attach && !_useOpenGLAttachments())
        GFThrowException(this, "createArrayMemObjectWithCount:elementSize:type:attachToOpenGL:options:",
                         KsInternalInconsistencyException, "Inconsistent state");
    const bool debug = GFDebuggingLevel() & 2;
    VXResourcePool* pool = caching() ? _poolForDevice(clContext_->device()) : nullptr;
    const uint8_t attachByte = attach;
    // The pool answers exact matches only, and the attach byte keeps attached and unattached
    // objects of one shape apart.
    const VXMD5 keys[2] = {kArrayKind, packedKey(count, uint64_t(elementSize), type, attachByte)};
    if (pool) {
        Ref<VXCache> keyed = pool->subcacheMatchingMd5List(keys, nullptr, 2);
        uint32_t allowed = 2;  // the memory object and the caller's look
        Ref<VXCache> free =
            keyed && attach ? keyed->subcacheUsingFilteringFunction(&freeBacking, &allowed, nullptr) : keyed;
        if (auto* hit = dynamic_cast<VXArrayMemObject*>(free ? free->copyAnyResource().get() : nullptr)) {
            ++statistics_.poolHits;
            // The contents of a pooled object are not reset here, so whoever asked for it has to
            // write all of it before reading.
            return Ref<VXArrayMemObject>(hit);
        }
        ++statistics_.poolMisses;
        if (logPoolMisses_)
            GFLog("%@: No match in pool for VXArrayMemObject with Count = %i, Component Count = %i, Type = %@",
                  description(), static_cast<int>(count), static_cast<int>(elementSize), StringFromArrayType(type));
    }
    Ref<VXArrayMemObject> made;
    if (attach) {
        VXZGLContext* minimal = glContext_->minimalSharedContextForCurrentThread();
        Ref<VXArrayBufferObject> buffer;
        if (minimal) {
            // The guard holds the context on the device's screen while the buffer is made, and
            // puts the former screen back at the end of the block.
            VirtualScreenGuard screen(minimal, _virtualScreenForDevice(clContext_->device()));
            // Types ordered below float are integers and get the index target; float gets the
            // vertex target.
            buffer = VXArrayBufferObject::makeWithContext(
                minimal, type < kVXArrayTypeFloat ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER, size_t(count),
                elementSize, type);
        }
        if (!buffer) {
            if (debug)
                GFDebug("%@: Failed creating VXArrayBufferObject with Count = %i, Component Count = %i, Type = %@",
                        description(), static_cast<int>(count), static_cast<int>(elementSize),
                        StringFromArrayType(type));
            return nullptr;
        }
        made = VXArrayMemObject::makeWithArray(clContext_.get(), buffer.get(), options);
    } else if (clContext_->isAccelerated()) {
        made = VXArrayMemObject::makeWithContext(clContext_.get(), count, elementSize, type, options);
    } else {
        // A CPU device works on host memory in place.
        uint64_t bytes = 0;
        void* memory = nullptr;
        // The multiplication is checked: 2^62 elements of 4 components of 4 bytes would need 2^66
        // bytes and wrap to 0. Memory then stays null and the request fails instead of getting a
        // tiny block.
        if (!__builtin_mul_overflow(count, uint64_t(elementSize) * VXArrayTypeSize(type), &bytes))
            memory = std::calloc(1, bytes ? bytes : 1);
        Ref<VXArray> array =
            memory ? VXArray::makeWithBaseAddress(memory, nullptr, nullptr, size_t(count), elementSize, type) : nullptr;
        if (!array) {
            // Freeing null does nothing, so this covers both a size that could not be allocated
            // and an array that was refused.
            std::free(memory);
            if (debug)
                GFDebug("%@: Failed creating VXArray with Count = %i, Component Count = %i, Type = %@", description(),
                        static_cast<int>(count), static_cast<int>(elementSize), StringFromArrayType(type));
            return nullptr;
        }
        made = VXArrayMemObject::makeWithArray(clContext_.get(), array.get(), options);
    }
    if (!made) {
        if (debug)
            GFDebug("%@: Failed creating VXArrayMemObject with Count = %i, Component Count = %i, Type = %@",
                    description(), static_cast<int>(count), static_cast<int>(elementSize), StringFromArrayType(type));
        return nullptr;
    }
    // An object without bytes is entered with size 1. The pool keeps a reference beside the
    // caller's, which is how a later request for the same shape finds the object.
    if (pool) pool->addResource(made.get(), double(made->byteSize() ? made->byteSize() : 1), 0, keys, 2);
    return made;
}

// --- 2-D images ------------------------------------------------------------------------------

Ref<VXImage2DMemObject> VXStreamManager::createImage2DMemObjectWithFormat(VXPixelFormat* format, uint64_t width,
                                                                          uint64_t height, bool attach,
                                                                          const KsDictionary* options) {
    if (!clContext_ || !format || width == 0 || height == 0) return nullptr;
    if (attach && !_useOpenGLAttachments())
        GFThrowException(this, "createImage2DMemObjectWithFormat:pixelsWide:pixelsHigh:attachToOpenGL:options:",
                         KsInternalInconsistencyException, "Inconsistent state");
    const bool debug = GFDebuggingLevel() & 2;
    VXResourcePool* pool = caching() ? _poolForDevice(clContext_->device()) : nullptr;
    const uint8_t attachByte = attach;
    // The format goes in by its address, so images are reused only for the very same format
    // object.
    const VXMD5 keys[3] = {kImage2DKind, VXMD5WithPointer(format), packedKey(width, height, attachByte)};
    if (pool) {
        Ref<VXCache> keyed = pool->subcacheMatchingMd5List(keys, nullptr, 3);
        uint32_t allowed = 3;  // the memory object, the caches that hold it, the caller's look
        Ref<VXCache> free =
            keyed && attach ? keyed->subcacheUsingFilteringFunction(&freeBacking, &allowed, nullptr) : keyed;
        if (auto* hit = dynamic_cast<VXImage2DMemObject*>(free ? free->copyAnyResource().get() : nullptr)) {
            ++statistics_.poolHits;
            // The texture is told that its former data no longer counts before the image is handed
            // out for new contents.
            if (attach && hit->backing()) hit->backing()->_invalidateData();
            return Ref<VXImage2DMemObject>(hit);
        }
        ++statistics_.poolMisses;
        if (logPoolMisses_)
            GFLog(
                "%@: No match in pool for VXImage2DMemObject with Pixels Wide = %i, Pixels Height = %i, Pixel "
                "Format = %@",
                description(), static_cast<int>(width), static_cast<int>(height), format->name());
    }
    Ref<VXImage2DMemObject> made;
    if (attach) {
        VXZGLContext* minimal = glContext_->minimalSharedContextForCurrentThread();
        Ref<VXImageTextureBuffer> texture;
        if (minimal) {
            VirtualScreenGuard screen(minimal, _virtualScreenForDevice(clContext_->device()));
            KsDictionary textureOptions = options ? *options : KsDictionary();
            textureOptions.set("texture.sameContext", KsValue(true));
            texture = VXImageTextureBuffer::makeWithContext(minimal, format, GL_TEXTURE_RECTANGLE_ARB, width, height,
                                                            &textureOptions);
            // The upload is given no pixels, since OpenCL is to write them later. The row size
            // assumes tightly packed pixels: at 32 bits and a width of 640 it is 32 / 8 × 640 =
            // 2560 bytes. A texture that refuses the upload is treated as not made.
            if (texture && texture->beginUploadTexture(false, VXGetIndexedColorSpace(8), minimal->virtualScreen())) {
                texture->uploadTextureWithBaseAddress(nullptr, nullptr, nullptr, format->bitsPerBlock() / 8 * width);
                texture->endUploadTexture();
            } else {
                texture = nullptr;
            }
        }
        if (!texture) {
            if (debug) GFDebug("%@: Failed creating imageBuffer for image2DMemObject", description());
            return nullptr;
        }
        made = VXImage2DMemObject::makeWithImageBuffer(clContext_.get(), texture.get(), options);
    } else if (clContext_->isAccelerated()) {
        made = VXImage2DMemObject::makeWithContext(clContext_.get(), format, width, height, options);
    } else {
        // A device that is not accelerated works on a pixel buffer in host memory, with the row
        // size the format gives for packed rows.
        Ref<VXImagePixelBuffer> pixels = VXImagePixelBuffer::makeWithFormatBaseAddress(
            format, nullptr, nullptr, nullptr, format->packedBytesPerRowForWidth(width), width, height, false, nullptr,
            nullptr);
        if (!pixels) {
            if (debug) GFDebug("%@: Failed creating imageBuffer for image2DMemObject", description());
            return nullptr;
        }
        made = VXImage2DMemObject::makeWithImageBuffer(clContext_.get(), pixels.get(), options);
    }
    if (!made) {
        if (debug) GFDebug("%@: Failed creating image2DMemObject", description());
        return nullptr;
    }
    if (pool) pool->addResource(made.get(), double(made->byteSize() ? made->byteSize() : 1), 0, keys, 3);
    return made;
}

Ref<VXImage2DMemObject> VXStreamManager::createImage2DMemObjectFromProvider(VXStreamProvider* provider,
                                                                            VXPixelFormat* format,
                                                                            const KsDictionary* options) {
    static const char* const kSelector = "createImage2DMemObjectFromProvider:withFormat:options:";
    if (!provider || !format || !clContext_) return nullptr;
    const int64_t mode = options ? options->findInt("streamManager.hint.cachingMode").value_or(0) : 0;
    // The option is checked first, so it still raises where attachments are off altogether. Where
    // only buffers can be shared, the wish is dropped and an unattached image is returned.
    const bool attach = attachmentAsked(options, kSelector) && sharesTextures_;
    Ref<VXImage2DMemObject> candidate;
    if (provider->sourceRepresentationType() == std::string("VXImage2DMemObject")) {
        auto* m = provider->sourceRepresentation().getIfObject<VXImage2DMemObject>();
        if (m && m->pixelFormat() == format && (!attach || m->attached())) {
            // An image of this very context is handed out directly. One from another context is
            // rebuilt from its image buffer, and a texture is turned into a pixel buffer first.
            if (m->context() == clContext_.get()) return Ref<VXImage2DMemObject>(m);
            Ref<VXImageBuffer> buffer = m->imageBuffer();
            if (auto* texture = dynamic_cast<VXImageTextureBuffer*>(buffer.get()))
                buffer = texture->pixelBufferRepresentation();
            if (buffer) candidate = VXImage2DMemObject::makeWithImageBuffer(clContext_.get(), buffer.get(), nullptr);
        }
    }
    VXCache* cache = _cacheForDevice(clContext_->device());
    const VXMD5 keys[2] = {kImage2DKind, provider->providerMD5()};
    if (!candidate && caching() && cache) {
        ImageRequest request{format, attach};
        float score = 0;
        Ref<KsObject> hit = bestEntry(cache, keys, 2, &scoreImage2D, &request, &score);
        if (auto* m = dynamic_cast<VXImage2DMemObject*>(hit.get())) {
            ++statistics_.deviceCacheHits;
            if (score >= 1.0f) return Ref<VXImage2DMemObject>(m);
            // The entry has the right format but no attachment, so it serves as the source of the
            // copy below.
            candidate = Ref<VXImage2DMemObject>(m);
        } else {
            ++statistics_.deviceCacheMisses;
        }
    }
    bool fromProvider = false;
    if (!candidate) {
        // No format conversion is done in this method. A provider that cannot convert is asked for
        // its own format, and a result in any format but the one asked for gives null.
        VXPixelFormat* asked = provider->supportsConversion() ? format : provider->pixelFormat();
        candidate = asked ? provider->createImage2DMemObjectForManager(this, asked, options) : nullptr;
        if (!candidate || candidate->pixelFormat() != format) return nullptr;
        fromProvider = true;
    }
    Ref<VXImage2DMemObject> result = candidate;
    // The candidate is the source of the copy here and stays as it was; other holders of it notice
    // nothing.
    if (attach && !candidate->attached()) {
        result =
            createImage2DMemObjectWithFormat(format, candidate->pixelsWide(), candidate->pixelsHigh(), true, options);
        cl_command_queue queue = clContext_->commandQueue();
        if (!result || !queue || !result->beginUpdateStream()) {
            if (GFDebuggingLevel() & 2)
                GFDebug("%@: Failed creating VXImage2DMemObject from VXImageTextureBuffer", description());
            return nullptr;
        }
        if (GFDebuggingLevel() & 2) GFDebug("%@: Copying image %@", description(), candidate->description());
        const size_t origin[3] = {0, 0, 0};
        // OpenCL copies images by three-dimensional regions, and a 2-D image has to give a depth
        // of 1.
        const size_t region[3] = {size_t(candidate->pixelsWide()), size_t(candidate->pixelsHigh()), 1};
        cl_event wait = candidate->event();
        cl_int error = clEnqueueCopyImage(queue, candidate->stream(), result->stream(), origin, origin, region,
                                          wait ? 1 : 0, wait ? &wait : nullptr, nullptr);
        // Waiting for the queue completes the copy before the update ends, so no event has to be
        // left on the result. Both steps run even when the copy could not be queued, because the
        // update that was begun has to be ended before returning.
        clFinish(queue);
        result->endUpdateStream();
        if (error != CL_SUCCESS) return nullptr;
    }
    if (caching() && cache && mode != -1 && (fromProvider || result != candidate))
        cache->addResource(result.get(), double(result->byteSize() ? result->byteSize() : 1), 0, keys, 2);
    return result;
}

// --- 3-D images ------------------------------------------------------------------------------

Ref<VXImage3DMemObject> VXStreamManager::createImage3DMemObjectWithPixelsWide(uint64_t width, uint64_t height,
                                                                              uint64_t depth, uint32_t elementSize,
                                                                              int32_t type, bool attach,
                                                                              const KsDictionary* options) {
    // The element size is not tested here; a shape that cannot be made shows up as a null object
    // further down.
    if (!clContext_ || width == 0 || height == 0 || depth == 0) return nullptr;
    if (attach && !_useOpenGLAttachments())
        GFThrowException(this,
                         "createImage3DMemObjectWithPixelsWide:pixelsHigh:pixelsDeep:elementSize:type:attachToOpenGL:"
                         "options:",
                         KsInternalInconsistencyException, "Inconsistent state");
    const bool debug = GFDebuggingLevel() & 2;
    VXResourcePool* pool = caching() ? _poolForDevice(clContext_->device()) : nullptr;
    const uint8_t attachByte = attach;
    const VXMD5 keys[2] = {kImage3DKind, packedKey(width, height, depth, uint64_t(elementSize), type, attachByte)};
    if (pool) {
        Ref<VXCache> keyed = pool->subcacheMatchingMd5List(keys, nullptr, 2);
        // The same allowance as for arrays: an attached image is reused only when its texture has
        // at most 2 references.
        uint32_t allowed = 2;
        Ref<VXCache> free =
            keyed && attach ? keyed->subcacheUsingFilteringFunction(&freeBacking, &allowed, nullptr) : keyed;
        if (auto* hit = dynamic_cast<VXImage3DMemObject*>(free ? free->copyAnyResource().get() : nullptr)) {
            ++statistics_.poolHits;
            return Ref<VXImage3DMemObject>(hit);
        }
        ++statistics_.poolMisses;
        if (logPoolMisses_)
            GFLog(
                "%@: No match in pool for VXImage3DMemObject with Pixels Wide = %i, Pixels High = %i, Pixels Deep = "
                "%i, Component Count = %i, type = %@",
                description(), static_cast<int>(width), static_cast<int>(height), static_cast<int>(depth),
                static_cast<int>(elementSize), StringFromArrayType(type));
    }
    Ref<VXImage3DMemObject> made;
    if (attach) {
        VXZGLContext* minimal = glContext_->minimalSharedContextForCurrentThread();
        Ref<VXArrayTexture3D> texture;
        if (minimal) {
            VirtualScreenGuard screen(minimal, _virtualScreenForDevice(clContext_->device()));
            texture = VXArrayTexture3D::makeWithContext(minimal, width, height, depth, elementSize, type, nullptr);
        }
        if (!texture) {
            if (debug) GFDebug("%@: Failed creating texture3D for arrayMemObject", description());
            return nullptr;
        }
        made = VXImage3DMemObject::makeWithArray(clContext_.get(), texture.get(), width, height, depth, elementSize,
                                                 type, options);
    } else {
        // Unlike arrays and 2-D images, unattached 3-D images are made the same way on accelerated
        // and other devices, without a host buffer behind them.
        made = VXImage3DMemObject::makeWithContext(clContext_.get(), width, height, depth, elementSize, type, options);
    }
    if (!made) {
        if (debug) GFDebug("%@: Failed creating image3DMemObject", description());
        return nullptr;
    }
    if (pool) pool->addResource(made.get(), double(made->byteSize() ? made->byteSize() : 1), 0, keys, 2);
    return made;
}

Ref<VXImage3DMemObject> VXStreamManager::createImage3DMemObjectFromProvider(VXStreamProvider* provider,
                                                                            const KsDictionary* options) {
    static const char* const kSelector = "createImage3DMemObjectFromProvider:options:";
    if (!provider || !clContext_) return nullptr;
    const int64_t mode = options ? options->findInt("streamManager.hint.cachingMode").value_or(0) : 0;
    // Not const, because its address is handed to scoreImage3D through a plain void pointer.
    bool attach = attachmentAsked(options, kSelector) && sharesTextures_;
    if (provider->sourceRepresentationType() == std::string("VXImage3DMemObject")) {
        auto* m = provider->sourceRepresentation().getIfObject<VXImage3DMemObject>();
        if (m && (!attach || m->attached())) return Ref<VXImage3DMemObject>(m);
    }
    VXCache* cache = _cacheForDevice(clContext_->device());
    const VXMD5 keys[2] = {kImage3DKind, provider->providerMD5()};
    Ref<VXImage3DMemObject> result;
    float score = 0;
    if (caching() && cache) {
        Ref<KsObject> hit = bestEntry(cache, keys, 2, &scoreImage3D, &attach, &score);
        if (auto* m = dynamic_cast<VXImage3DMemObject*>(hit.get())) {
            ++statistics_.deviceCacheHits;
            if (score >= 1.0f) return Ref<VXImage3DMemObject>(m);
            // A lower score means that attachment is wanted and missing; the entry is kept as the
            // source for the copy into an attached image.
            result = Ref<VXImage3DMemObject>(m);
        } else {
            ++statistics_.deviceCacheMisses;
        }
    }
    cl_command_queue queue = clContext_->commandQueue();
    if (!result) {
        const uint64_t width = options ? uint32_t(options->findInt("texture3D.width").value_or(0)) : 0;
        const uint64_t height = options ? uint32_t(options->findInt("texture3D.height").value_or(0)) : 0;
        const uint64_t depth = options ? uint32_t(options->findInt("texture3D.depth").value_or(0)) : 0;
        // A new 3-D image is built only from an array memory object and needs all three dimensions
        // from the options. Any other source has to be a 3-D image already or have one in the
        // cache.
        if (provider->sourceRepresentationType() != std::string("VXArrayMemObject") || !width || !height || !depth)
            return nullptr;
        // The image is filled with elements of 4 components, so a size of 4 × 4 × 2 asks for 32
        // elements, or 128 values. No options are passed, so this array is unattached and goes
        // into the device cache on its own account.
        Ref<VXArrayMemObject> array =
            createArrayMemObjectFromProvider(provider, width * height * depth, 4, provider->type(), nullptr);
        Ref<VXImage3DMemObject> image =
            array ? createImage3DMemObjectWithPixelsWide(width, height, depth, 4, array->type(), attach, nullptr)
                  : nullptr;
        cl_int error = CL_INVALID_MEM_OBJECT;
        if (image && queue && image->beginUpdateStream()) {
            const size_t origin[3] = {0, 0, 0};
            const size_t region[3] = {size_t(width), size_t(height), size_t(depth)};
            cl_event wait = array->event();
            cl_event done = nullptr;
            // The copy reads the array from its first byte and covers the whole image. It waits
            // for the array's pending work, as the image may not be filled from values still being
            // written.
            error = clEnqueueCopyBufferToImage(queue, array->stream(), image->stream(), 0, origin, region, wait ? 1 : 0,
                                               wait ? &wait : nullptr, &done);
            if (done) {
                // In asynchronous mode the image carries the event for its later users; otherwise
                // the copy is finished before the update ends.
                if (clContext_->isAsynchronous())
                    image->setEvent(done);
                else
                    clWaitForEvents(1, &done);
                clReleaseEvent(done);
            }
            image->endUpdateStream();
        }
        if (error != CL_SUCCESS) {
            GFLog("%@: Error creating 3D image mem object", description());
            return nullptr;
        }
        result = image;
    } else if (attach && !result->attached()) {
        // The target takes its shape and type from the cached image, so the provider is not asked
        // again.
        Ref<VXImage3DMemObject> target =
            createImage3DMemObjectWithPixelsWide(result->pixelsWide(), result->pixelsHigh(), result->pixelsDeep(),
                                                 result->elementSize(), result->type(), true, nullptr);
        if (!target || !queue || !target->beginUpdateStream()) return nullptr;
        if (GFDebuggingLevel() & 2) GFDebug("%@: Copying 3D image %@", description(), result->description());
        const size_t origin[3] = {0, 0, 0};
        const size_t region[3] = {size_t(result->pixelsWide()), size_t(result->pixelsHigh()),
                                  size_t(result->pixelsDeep())};
        cl_event wait = result->event();
        cl_int error = clEnqueueCopyImage(queue, result->stream(), target->stream(), origin, origin, region,
                                          wait ? 1 : 0, wait ? &wait : nullptr, nullptr);
        // The copy is complete before the update ends, so the target needs no event.
        clFinish(queue);
        target->endUpdateStream();
        if (error != CL_SUCCESS) return nullptr;
        result = target;
    }
    // Whatever arrives here is new: a full score has returned already, and an entry with a lower
    // one has been replaced by its attached copy. Nothing is therefore entered twice.
    if (caching() && cache && mode != -1)
        cache->addResource(result.get(), double(result->byteSize() ? result->byteSize() : 1), 0, keys, 2);
    return result;
}

// Reads a provider's data as one host array for a stream that is about to fill its members. A
// source that already lies in the host or in a matching memory object is read directly, and only
// the rest goes through an exporter. The result is null when the data cannot be had in the shape
// asked for.
Ref<VXArray> VXStreamManager::readHostArray(VXStreamProvider* provider, uint64_t count, uint32_t elementSize,
                                            int32_t type) {
    if (!provider) return nullptr;
    KsValue source = provider->sourceRepresentation();
    if (auto* array = source.getIfObject<VXArray>()) {
        // A host array serves only its exact shape and type; for any other request the answer is
        // null and no conversion is tried.
        if (array->count() == count && array->elementSize() == elementSize && array->type() == type)
            return Ref<VXArray>(array);
        return nullptr;
    }
    if (auto* list = source.getIfObject<GFList>()) {
        // A list with fewer members than asked for gives a shorter array, as the smaller count is
        // used.
        size_t n = std::min<size_t>(size_t(count), list->count());
        Ref<VXStructure> structure = VXStructure::makeWithMembers(list->_values(), list->_keys(), n);
        return structure ? structure->arrayRepresentationOfType(type) : nullptr;
    }
    if (auto* memory = source.getIfObject<VXArrayMemObject>();
        memory && memory->count() == count && memory->elementSize() == elementSize && memory->type() == type)
        return memory->array();
    // This static reader is called without a manager, so it falls back on the shared one. The
    // export may come from that manager's representation cache, and a new result is stored there.
    Ref<VXStreamManager> shared = copySharedManager();
    Ref<KsObject> made = shared ? shared->createRepresentationFromProvider(provider, VXStreamRepresentationTypeArray,
                                                                           count, elementSize, type, nullptr)
                                : nullptr;
    return Ref<VXArray>(ksCast<VXArray>(made.get()));
}
