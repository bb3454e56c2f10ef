#pragma once
// The service through which streams become concrete: OpenCL array, 2-D and 3-D image memory
// objects, and host arrays, OpenGL buffer objects and 3-D textures through the stream exporters.
// One manager exists per OpenGL context wrapper (kept in a process-wide list until
// purgeResources drops it), plus a shared one on a private context. Each owns the OpenCL context
// it computes on, a provider cache, a representation cache, and per device a cache of converted
// memory objects and a pool of recyclable ones.
//
// User defaults read when a manager is made: "VXDisableCLAsynchronousExecution",
// "VXDisableCLOpenGLAttachments", "VXDisableCLOpenGLSharing", "VXDisableCLCaching" (no cache or
// pool at all) and "VXLogCLPoolMisses".
//
// Managers are used from rendering threads and thread patches: device choice and queues are per
// thread, the caches serialise themselves, and at most one export per representation type runs
// at a time (a nested export of that type on the same thread goes ahead).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"
#include "render/VXGraphicsContext.h"
#include "streams/VXOpenCL.h"

class VXArray;
class VXArrayMemObject;
class VXCache;
class VXCLContext;
class VXImage2DMemObject;
class VXImage3DMemObject;
class VXImageManager;
class VXOpenGLContext;
class VXPixelFormat;
class VXResourcePool;
class VXStream;
class VXStreamExporter;
class VXStreamProvider;
class VXZGLContext;

class VXCache;
class VXMD5;

class VXStreamManager : public KsObject, public VXContextStreamManager {
    KS_DECLARE_CLASS(VXStreamManager)
public:
    enum : uint64_t {
        kFlagAsynchronous = 0x1,
        kFlagDisableAttachments = 0x2,
        kFlagDisableSharing = 0x4,
        kFlagDisableCaching = 0x8,
        kFlagUsingAttachments = 0x100,
    };

    // True once any manager has made its OpenCL context.
    static bool isUsingOpenCL();
    // The manager of that context wrapper, made on first request; null when no OpenCL context
    // can be made.
    static Ref<VXStreamManager> copyManagerWithOpenGLContext(VXZGLContext* context);
    static Ref<VXStreamManager> copyManagerWithImageManager(VXImageManager* manager);
    // The manager on a private context, for work that has none of its own.
    static Ref<VXStreamManager> copySharedManager();
    // `initWithOpenGLContext:`: a null context raises; null when no OpenCL context can be made.
    static Ref<VXStreamManager> makeWithOpenGLContext(VXZGLContext* context);

    cl_context context() const { return context_; }
    VXZGLContext* openGLContext() const { return glContext_.get(); }
    VXCLContext* openCLContext() const { return clContext_.get(); }
    uint64_t flags() const { return flags_; }
    bool disableGPUDevice() const { return disableGPUDevice_; }
    // Rebuilds the OpenCL context when the value changes.
    void setDisableGPUDevice(bool disable);
    cl_device_id bestDevice();
    bool _useOpenGLAttachments() const { return flags_ & kFlagUsingAttachments; }
    // Attached images need textures shared natively; the copying stand-in shares buffers only.
    bool _sharesTextures() const { return sharesTextures_; }
    // The OpenGL rendering context on the calling thread's minimal context, in which the
    // conversion compositions run; raises "Inconsistent state" when it cannot be made.
    VXOpenGLContext* _VXOpenGLContextForCurrentThread();
    uint64_t _virtualScreenForDevice(cl_device_id device);
    VXCache* _cacheForDevice(cl_device_id device) const;
    VXResourcePool* _poolForDevice(cl_device_id device) const;
    VXCache* _providerCache() const { return providerCache_.get(); }
    VXCache* _representationCache() const { return representationCache_.get(); }

    void reclaimResources() override;
    void purgeResources() override;
    static void _releaseStreamManagerCache();

    // A stream on the first registered provider class that takes the source; the same source
    // with equal options gets the same provider again (from the provider cache).
    Ref<VXStream> createStreamWithSource(const KsValue& source, const KsDictionary* options);
    // The provider's data as a representation of the type ("VXArray", "VXArrayBufferObject",
    // "VXArrayTexture3D"), from the representation cache or the exporter of that type.
    Ref<KsObject> createRepresentationFromProvider(VXStreamProvider* provider, const std::string& type, uint64_t count,
                                                   uint32_t elementSize, int32_t elementType,
                                                   const KsDictionary* options);
    // Memory objects of the provider's data. Options: "streamManager.hint.cachingMode" (-1: do
    // not keep the result in the device cache) and "streamManager.attachToOpenGL" (share the
    // result with an OpenGL object; raises "Inconsistent state" when attachments are not used).
    Ref<VXArrayMemObject> createArrayMemObjectFromProvider(VXStreamProvider* provider, uint64_t count,
                                                           uint32_t elementSize, int32_t type,
                                                           const KsDictionary* options);
    Ref<VXImage2DMemObject> createImage2DMemObjectFromProvider(VXStreamProvider* provider, VXPixelFormat* format,
                                                               const KsDictionary* options);
    // Sizes from "texture3D.width", "texture3D.height" and "texture3D.depth".
    Ref<VXImage3DMemObject> createImage3DMemObjectFromProvider(VXStreamProvider* provider, const KsDictionary* options);
    // Fresh memory objects, from the device pool when one is free.
    Ref<VXArrayMemObject> createArrayMemObjectWithCount(uint64_t count, uint32_t elementSize, int32_t type,
                                                        bool attachToOpenGL, const KsDictionary* options);
    Ref<VXImage2DMemObject> createImage2DMemObjectWithFormat(VXPixelFormat* format, uint64_t width, uint64_t height,
                                                             bool attachToOpenGL, const KsDictionary* options);
    Ref<VXImage3DMemObject> createImage3DMemObjectWithPixelsWide(uint64_t width, uint64_t height, uint64_t depth,
                                                                 uint32_t elementSize, int32_t type,
                                                                 bool attachToOpenGL, const KsDictionary* options);

    // What the stores answered, for tests and benchmarks.
    struct Statistics {
        std::atomic<uint64_t> providerHits{0}, providerMisses{0};
        std::atomic<uint64_t> representationHits{0}, representationMisses{0};
        std::atomic<uint64_t> deviceCacheHits{0}, deviceCacheMisses{0};
        std::atomic<uint64_t> poolHits{0}, poolMisses{0};
        std::atomic<uint64_t> exports{0};
    };
    const Statistics& statistics() const { return statistics_; }
    // The conversion stages run so far by this manager, by composition name, in order.
    std::vector<std::string> conversionStagesForTesting() const;

    // How streams read their members: host arrays and lists directly, memory objects through their
    // read-back, anything else through the shared manager's "VXArray" export.
    static Ref<VXArray> readHostArray(VXStreamProvider* provider, uint64_t count, uint32_t elementSize, int32_t type);

    // The manager running a conversion composition on the calling thread, for its patches.
    static VXStreamManager* _currentConversionManager();

    std::string description() const override;

protected:
    VXStreamManager();
    ~VXStreamManager() override;

private:
    bool init();
    bool _initializeContext();
    void _finalizeContext();
    void _releaseContext();
    bool attachmentAsked(const KsDictionary* options, const char* selector) const;
    Ref<VXArrayMemObject> convertArrayMemObject(VXArrayMemObject* candidate, uint64_t count, uint32_t elementSize,
                                                int32_t type, bool attach, const KsDictionary* options);
    Ref<VXArrayMemObject> runConversionStage(const std::string& identifier, VXArrayMemObject* input,
                                             const KsDictionary& inputs, bool attach);
    // Under the per-type gate.
    Ref<KsObject> exportRepresentation(VXStreamExporter* exporter, const std::string& type, VXStreamProvider* provider,
                                       uint64_t count, uint32_t elementSize, int32_t elementType,
                                       const KsDictionary* options);
    VXStreamExporter* exporterForType(const std::string& type);
    bool caching() const { return !(flags_ & kFlagDisableCaching); }

    // The scored views of the device caches that recent array requests looked in, kept so that a
    // repeated request asks a view the cache keeps up to date instead of filtering it again.
    struct ArrayViews;
    Ref<KsObject> bestArrayEntry(VXCache* cache, const VXMD5& providerKey, uint64_t count, uint32_t elementSize,
                                 int32_t type, bool attach, float* score);
    std::unique_ptr<ArrayViews> arrayViews_;

    Ref<VXCLContext> clContext_;
    Ref<VXZGLContext> glContext_;
    cl_context context_ = nullptr;
    std::vector<cl_device_id> devices_;
    std::vector<uint64_t> deviceSizes_;
    std::vector<cl_device_type> deviceTypes_;
    std::vector<Ref<VXCache>> rootCache_;
    std::vector<Ref<VXResourcePool>> rootPool_;
    Ref<VXCache> providerCache_;
    Ref<VXCache> representationCache_;
    bool disableGPUDevice_ = false;
    bool sharesTextures_ = false;
    bool logPoolMisses_ = false;
    uint64_t flags_ = 0;

    std::mutex exporterCacheMutex_;
    std::map<const KsClass*, Ref<VXStreamExporter>> exporterClassCache_;
    std::map<std::string, VXStreamExporter*> exporterTypeCache_;
    uint64_t exporterCacheTimestamp_ = UINT64_MAX;
    struct RunningExport {
        std::thread::id owner;
        uint32_t depth = 0;
    };
    std::mutex exportersListMutex_;
    std::condition_variable exportersListCondition_;
    std::map<std::string, RunningExport> exportersList_;

    Statistics statistics_;
    mutable std::mutex stagesLock_;
    std::vector<std::string> stages_;
};
