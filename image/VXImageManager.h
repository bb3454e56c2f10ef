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

#include <cstdint>
#include <mutex>
#include <vector>

#include "image/VXAffineTransform.h"
#include "platform/Ks/KsGeometry.h"
#include "platform/Ks/KsValue.h"

class DyColorSpace;
class VXImageBuffer;
class VXImageBufferConverter;
class VXImagePixelBuffer;
class VXImageSurfaceBuffer;
class VXImageTextureBuffer;
class VXPixelFormat;
class VXCache;
class VXResourcePool;
class VXZGLContext;

class VX_EXPORT VXImageManager : public KsObject {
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

private:
    VXImageManager(VXZGLContext* context, const KsDictionary* options);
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

    Ref<VXResourcePool> pixelBufferPool_;
    Ref<VXCache> sequenceCache_;
    // The converter instances and the running steps, made on first use.
    std::mutex converterStateLock_;
    Ref<KsObject> converterState_;
};
