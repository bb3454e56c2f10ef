#pragma once
// The image manager: makes image buffers and moves pixels between them. This holds the manager's
// OpenGL context and options and the routines that make one buffer from another: copies and flips
// in host memory (with out-of-bounds parts cleared), copies into GPU-shareable surfaces, uploads,
// copies between textures, downloads, and the two region routines built on them. Every routine
// answers a new buffer the caller owns (or, where said, the source itself), or null.
//
// Rectangles are in image coordinates (origin at the bottom left). A flip turns the row order of
// the result over while keeping the image: the result's flipped flag is the source's turned over
// and its memory rows are mirrored.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/VXMD5.h"
#include "image/VXAffineTransform.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsValue.h"

class DyColorSpace;
class VXImage;
class VXImageBuffer;
class VXImageProvider;
class VXProviderImageCache;
class VXImageBufferConverter;
class VXImagePixelBuffer;
class VXImageSurfaceBuffer;
class VXImageTextureBuffer;
class VXPixelFormat;
class VXCache;
class VXResourcePool;
class VXZGLContext;

class VXImageManager : public KsObject {
    KS_DECLARE_CLASS(VXImageManager)
public:
    // `context` may be null: the manager then works in host memory only.
    static Ref<VXImageManager> makeWithOpenGLContext(VXZGLContext* context, const KsDictionary* options);
    // The one manager of the context's share group and option set: a live manager on a context
    // shared with the root of `context`, with equal options and an equally set-up root, or a new one
    // on that root. A manager whose last reference is going is never handed out. A null context
    // raises.
    static Ref<VXImageManager> createUniqueImageManagerForContext(VXZGLContext* context, const KsDictionary* options);
    ~VXImageManager() override;
    // The process-wide manager without OpenGL context and without caches.
    static VXImageManager* sharedSoftwareImageManager();

    VXZGLContext* openGLContext() const { return context_.get(); }
    // The calling thread's minimal shared context of the manager's context; raises "Inconsistent
    // state" for a manager without one.
    VXZGLContext* openGLContextForCurrentThread() const;
    const KsDictionary& options() const { return options_; }
    std::string description() const override;

    // New or pooled buffers of a format and size (null for zero sizes or when they cannot be made).
    // The pool is keyed by format, kind (pixel or surface) and the options less the hints; the hint
    // "imageManager.hint.cachingMode" 0 (default) finds and pools, 1 finds without pooling a new one,
    // 2 pools without finding, -1 does neither. "imageManager.imageBuffer.relaxedDimensions" lets a
    // larger pooled buffer answer. A pooled buffer comes back with its old pixels.
    Ref<VXImagePixelBuffer> createPixelBufferWithFormat(VXPixelFormat* format, uint64_t width, uint64_t height,
                                                        const KsDictionary* options);
    Ref<VXImageSurfaceBuffer> createSurfaceBufferWithFormat(VXPixelFormat* format, uint64_t width, uint64_t height,
                                                            const KsDictionary* options);
    // On the calling thread's context.
    Ref<VXImageTextureBuffer> createTextureBufferWithFormat(VXPixelFormat* format, uint32_t target, uint64_t width,
                                                            uint64_t height, const KsDictionary* options);

    // Direct transfers.
    Ref<VXImagePixelBuffer> createPixelBufferFromPixelBuffer(VXImagePixelBuffer* source, const DyRect& bounds,
                                                             bool flip, const KsDictionary* options);
    Ref<VXImageSurfaceBuffer> createSurfaceBufferFromPixelBuffer(VXImagePixelBuffer* source, const DyRect& bounds,
                                                                 bool flip, const KsDictionary* options);
    Ref<VXImageTextureBuffer> createTextureBufferFromPixelBuffer(VXImagePixelBuffer* source, uint32_t target,
                                                                 const DyRect& bounds, const KsDictionary* options);
    Ref<VXImageTextureBuffer> createTextureBufferFromTextureBuffer(VXImageTextureBuffer* source, uint32_t target,
                                                                   const DyRect& bounds, bool flip,
                                                                   const KsDictionary* options);
    Ref<VXImagePixelBuffer> createPixelBufferFromTextureBuffer(VXImageTextureBuffer* source, const DyRect& bounds,
                                                               const KsDictionary* options);
    Ref<VXImageSurfaceBuffer> createSurfaceBufferFromTextureBuffer(VXImageTextureBuffer* source, const DyRect& bounds,
                                                                   const KsDictionary* options);

    // A rectangle of any buffer as a pixel buffer or a texture (target 0: rectangle texture) in the
    // orientation asked for: flipped state above 0 unflipped, below 0 flipped, 0 either.
    Ref<VXImagePixelBuffer> _createPixelBufferFromImageBuffer(VXImageBuffer* source, const DyRect& bounds,
                                                              bool needsClipping, int32_t flippedState,
                                                              const KsDictionary* options);
    Ref<VXImageTextureBuffer> _createTextureBufferFromImageBuffer(VXImageBuffer* source, uint32_t target,
                                                                  const DyRect& bounds, bool needsClipping,
                                                                  int32_t flippedState, const KsDictionary* options);

    // The conversion of a buffer into another format, target (0: a pixel buffer, 1: any texture
    // target), colour space and geometry (the transformation and the bounds in the result's space;
    // empty bounds: the whole transformed source) by a planned chain of converters. Sequences are
    // cached by source and destination description unless the caching mode is -1; the result is
    // turned over for the flipped state asked for. A format that cannot take the colour space
    // raises "Inconsistent state"; no chain logs an error and answers null.
    Ref<VXImageBuffer> _createImageBufferFromImageBuffer(VXImageBuffer* source, VXPixelFormat* format, uint32_t target,
                                                         const VXAffineTransform* transformation, const DyRect& bounds,
                                                         DyColorSpace* colorSpace, const KsDictionary* options);

    // Converter classes in priority order (highest first; a new class goes before those of equal
    // priority). The first use registers the basic converter (+infinity) and the format converters,
    // those of other layers by name (a name without a class is skipped). A class outside the
    // converter contract, or registered twice, raises; so does unregistering or asking the priority
    // of a class that is not registered. Every change raises the time stamp.
    static void registerImageBufferConverterClass(KsClass* cls, float priority);
    static void unregisterBufferConverterClass(KsClass* cls);
    static float priorityForBufferConverterClass(KsClass* cls);
    static std::vector<KsClass*> imageBufferConverterClasses();
    static uint64_t imageBufferConverterTimestamp();
    // The manager's converter instances in registry order, rebuilt when the registry changed.
    std::vector<Ref<VXImageBufferConverter>> _converters();
    // Marks a step of a converter class as running on this manager; another thread waits until the
    // class is free, the thread that holds it may enter again (a converter calling back into the
    // manager). Each begin has one end.
    void _beginConverterStep(KsClass* cls);
    void _endConverterStep(KsClass* cls);

    // Clients (graphics contexts) register while they use the manager; when the last one leaves,
    // every cache and pool is emptied. A null client raises.
    void registerClient(KsObject* client);
    void unregisterClient(KsObject* client);
    std::vector<KsObject*> registeredClients() const;

    // --- images and buffers from providers ---------------------------------------------------

    // A new image for the source (the first provider class that accepts it), or null; providers
    // are cached by source and options unless the caching mode says otherwise.
    Ref<VXImage> createImageWithSource(const KsValue& source, const KsDictionary* options);
    // A representation of the provider's pixels of a type (a 2-D image, file data...) by the
    // exporter that makes the type, with the "representation." options (transformation, bounds,
    // colour space, pixel format); cached by provider and parameters. A null provider or an empty
    // type raises; no exporter answers nothing. One export of a type runs at a time.
    KsValue createRepresentationFromProvider(VXImageProvider* provider, const std::string& type,
                                             const KsDictionary* options);

    // The provider's pixels as a pixel buffer, a texture (target 0: any) or a new surface, under
    // the transformation, in the bounds (empty: the whole domain) and colour space. A null provider
    // or colour space raises. Buffer-backed providers answer their own buffer where it fits;
    // others go through `_createImageBufferFromProvider`. A zero-area request answers null.
    Ref<VXImagePixelBuffer> createPixelBufferFromProvider(VXImageProvider* provider, VXPixelFormat* format,
                                                          const VXAffineTransform* transformation, const DyRect& bounds,
                                                          DyColorSpace* colorSpace, const KsDictionary* options);
    Ref<VXImageTextureBuffer> createTextureBufferFromProvider(VXImageProvider* provider, VXPixelFormat* format,
                                                              uint32_t target, const VXAffineTransform* transformation,
                                                              const DyRect& bounds, DyColorSpace* colorSpace,
                                                              const KsDictionary* options);
    // Null (never an exception) when the provider cannot render or the surface cannot be made.
    Ref<VXImageSurfaceBuffer> createSurfaceBufferFromProvider(VXImageProvider* provider, VXPixelFormat* format,
                                                              const VXAffineTransform* transformation,
                                                              const DyRect& bounds, DyColorSpace* colorSpace,
                                                              const KsDictionary* options);

    // What a provider is asked for, and what remains to be done to its answer.
    struct ProviderPlan {
        VXPixelFormat* srcFormat = nullptr;
        uint32_t srcTarget = 0;  // 0 a pixel buffer, else a texture target
        DyColorSpace* srcColorSpace = nullptr;
        VXPixelFormat* dstFormat = nullptr;     // null: no format conversion
        uint32_t dstTarget = 0;                 // the kind of the result: 0 a pixel buffer, 1 any texture target
        DyColorSpace* dstColorSpace = nullptr;  // null: no colour matching
    };
    // The plan for a provider and a request (format null: the provider's native format is
    // welcome; target 0 a pixel buffer, 1 any texture target); false when there is none, leaving
    // `plan` untouched. A format that cannot take the colour space without `relaxedFormat`, and a
    // provider that neither matches colours nor has a colour space, raise "Inconsistent state".
    bool _computeImageBufferParametersForProvider(VXImageProvider* provider, VXPixelFormat* format, uint32_t target,
                                                  DyColorSpace* colorSpace, ProviderPlan* plan, bool relaxedFormat,
                                                  bool softwareOnly);
    // Plans, asks the provider for what it does natively, converts the rest, and keeps the result
    // in the provider image cache (target 0 a pixel buffer, 1 any texture target).
    Ref<VXImageBuffer> _createImageBufferFromProvider(VXImageProvider* provider, VXPixelFormat* format, uint32_t target,
                                                      const VXAffineTransform* transformation, const DyRect& bounds,
                                                      DyColorSpace* colorSpace, const KsDictionary* options);

    // A region of a buffer in its own format and colour space (empty bounds: all of it), cached in
    // the conversion cache; a texture on the calling thread's context (target 0: a rectangle).
    Ref<VXImagePixelBuffer> createPixelBufferFromImageBuffer(VXImageBuffer* source, const DyRect& sourceBounds,
                                                             const KsDictionary* options);
    Ref<VXImageTextureBuffer> createTextureBufferFromImageBuffer(VXImageBuffer* source, uint32_t target,
                                                                 const DyRect& sourceBounds,
                                                                 const KsDictionary* options);
    // A buffer in another format (null: the closest one available), colour space or geometry.
    Ref<VXImagePixelBuffer> createPixelBufferFromImageBuffer(VXImageBuffer* source, VXPixelFormat* format,
                                                             const VXAffineTransform* transformation,
                                                             const DyRect& bounds, DyColorSpace* colorSpace,
                                                             const KsDictionary* options);
    Ref<VXImageTextureBuffer> createTextureBufferFromImageBuffer(VXImageBuffer* source, VXPixelFormat* format,
                                                                 uint32_t target,
                                                                 const VXAffineTransform* transformation,
                                                                 const DyRect& bounds, DyColorSpace* colorSpace,
                                                                 const KsDictionary* options);

    // A new image on a pixel buffer of the image's pixels, in the format and colour space. A null
    // or infinite image, or a null colour space, raises.
    Ref<VXImage> createFlattenedImage(VXImage* image, VXPixelFormat* format, DyColorSpace* colorSpace,
                                      const KsDictionary* options);
    // Copies the pixels of an image or buffer, top row first for unflipped results, to `address`
    // with `rowBytes` per row. False when a row would not fit in `rowBytes`, when `capacity` (if
    // not 0) is smaller than the rows written, or when the pixels cannot be had. Null arguments
    // raise.
    bool copyPixelsFromImage(KsObject* image, void* address, uint32_t rowBytes, size_t capacity = 0);

    // --- caches, budgets and statistics --------------------------------------------------------

    VXCache* pixelBufferPool() const;
    VXCache* textureBufferPool() const;
    // Textures uploaded from pixel buffers, found again by the buffer's identifier, the target,
    // the virtual screen and the options less the hints.
    VXCache* texturePool() const;
    VXProviderImageCache* providerImageCache() const { return providerImageCache_.get(); }
    VXCache* conversionCache() const { return conversionCache_.get(); }
    VXCache* sequenceCache() const { return sequenceCache_.get(); }
    VXCache* imageCache() const { return imageCache_.get(); }
    VXCache* representationCache() const { return representationCache_.get(); }
    // Whether the caches are of the default class (tracked, tuned by `optimizeCaches`).
    bool usesDefaultCacheClass() const { return defaultCacheClass_; }

    // After each frame: tunes and shrinks the caches (throttled to one run per 0.033 s with the
    // default class; plain collections otherwise).
    void reclaimResources();
    // The age tuning (σ × √2 ÷ the age confidence, clamped to 0.03..5) and the memory passes.
    void optimizeCaches();
    // Empties every cache and pool.
    void purgeResources();
    // Declares (requested ≥ 0) or reads (requested < 0) this manager's need of a renderer's memory
    // (type 0 host, 1 video) and answers its share of the budget. Another type raises.
    double availableMemoryForRequestedMemory(double requested, uint32_t type, uint64_t virtualScreen);
    // The budget of a renderer (0: host memory), computed once per process.
    static double _maximumAvailableMemoryForRendererID(int64_t rendererID);
    // 25 doubles (see the manager's documentation), or nothing without the default caches or for a
    // screen beyond the context's.
    std::optional<KsBytes> performanceCountersForVirtualScreen(uint64_t virtualScreen, bool purgeable);
    // The age statistics of cache 0..4 (pixel pool, texture pool, texture pool, provider images,
    // conversions); nothing without the default caches; another index raises.
    std::optional<KsBytes> ageStatisticsForIndex(uint64_t index);
    std::optional<std::string> listResources();

    // Counters of creations after a cache miss and of buffers made for a pool.
    struct CacheProfileInfo {
        uint64_t creations = 0;
        uint64_t pooledBuffers = 0;
    };
    void _setProfileCache(bool on);
    CacheProfileInfo* _cacheProfileInfo() const { return profile_.get(); }

private:
    VXImageManager(VXZGLContext* context, const KsDictionary* options);
    void makeCaches();
    void readBudgets();
    // The caching mode of a request for a cache that may be missing.
    static int64_t cachingMode(const KsDictionary* options, const VXCache* cache);
    void countCreation();
    void countPooledBuffer();
    void memoryPass(uint32_t type, uint64_t virtualScreen);
    // Notes that an entry of the conversion cache (texture false) or of the texture pool (true)
    // was added under `digest`, made from the identifier `identifier` of `source`.
    void noteKeyedEntry(VXImageBuffer* source, uint64_t identifier, const VXMD5& digest, bool texture);
    // Drops the entries of the conversion cache and the texture pool whose source identifier was
    // retired (its buffer recycled or gone): no lookup can name them again.
    void dropUnreachableEntries();
    template <class Buffer>
    Ref<Buffer> regionOfBuffer(VXImageBuffer* source, uint32_t target, const DyRect& sourceBounds,
                               const KsDictionary* options);
    template <class Buffer>
    Ref<Buffer> providerBuffer(VXImageProvider* provider, VXPixelFormat* format, uint32_t target,
                               const VXAffineTransform* transformation, const DyRect& bounds, DyColorSpace* colorSpace,
                               const KsDictionary* options);
    // Copies the part of `source` inside `bounds` into `destination` (already in an update, of
    // bounds' size), clearing the rest first when the source does not cover it.
    void copyRegion(VXImagePixelBuffer* source, const DyRect& bounds, VXImagePixelBuffer* destination);
    template <class Buffer>
    Ref<Buffer> download(VXImageTextureBuffer* source, const DyRect& bounds, const KsDictionary* options);

    Ref<VXZGLContext> context_;
    KsDictionary options_;
    // The request options without the hints that must not split cache entries.
    static KsDictionary reducedOptions(const KsDictionary* options);
    template <class Buffer>
    Ref<Buffer> pooledBuffer(VXPixelFormat* format, uint64_t width, uint64_t height, const KsDictionary* options,
                             bool surface);

    bool defaultCacheClass_ = true;
    Ref<VXResourcePool> pixelBufferPool_;
    Ref<VXResourcePool> textureBufferPool_;
    Ref<VXResourcePool> texturePool_;
    Ref<VXProviderImageCache> providerImageCache_;
    Ref<VXCache> representationCache_;
    Ref<VXCache> conversionCache_;
    Ref<VXCache> sequenceCache_;
    Ref<VXCache> imageCache_;
    double ageConfidence_ = 1.0;
    double requestedRAM_ = 0;
    double maximumAvailableRAM_ = 0;
    double requestedVRAM_[8] = {};
    double maximumAvailableVRAM_[8] = {};
    int64_t rendererID_[8] = {};
    uint64_t virtualScreenCount_ = 0;
    double reclaimResourcesTimestamp_ = 0;
    std::unique_ptr<CacheProfileInfo> profile_;
    // By source identifier: the watch of its buffer and the second digests of the keys made from
    // it, in the conversion cache and in the texture pool.
    struct KeyedSource {
        std::shared_ptr<const std::atomic<uint64_t>> watch;
        std::vector<VXMD5> conversionDigests, textureDigests;
    };
    std::mutex keyedSourcesMutex_;
    std::unordered_map<uint64_t, KeyedSource> keyedSources_;
    mutable std::mutex managerMutex_;
    std::vector<KsObject*> clients_;  // not retained, one entry per registration
    // Exporters made for this manager, by class in registration order, and the types in export.
    std::mutex exporterCacheMutex_;
    std::vector<std::pair<KsClass*, Ref<KsObject>>> exporterClassCache_;
    uint64_t exporterCacheTimestamp_ = 0;
    std::mutex exportersListMutex_;
    std::condition_variable exportersListCondition_;
    std::vector<std::string> exportersList_;
    // The converter instances and the running steps, made on first use.
    std::mutex converterStateLock_;
    Ref<KsObject> converterState_;
};
