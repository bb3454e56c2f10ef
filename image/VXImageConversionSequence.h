#pragma once
// Conversion planning: the cheapest chain of buffer converters from a source description (target,
// pixel format, colour space) to a destination description, found by a pruned depth-first search
// over a manager's converters, and applied to buffers. A step's cost counts format changes (50),
// crossings between host memory and textures (20 up, 40 down, 10 between targets), transformations
// (10 a crop, 100 a generic one) and colour-space changes (1000); a step may leave no more to do
// than the step before it. Sequences never change once made and may be applied by several threads.

#include <cstdint>
#include <string>
#include <vector>

#include "image/VXAffineTransform.h"
#include "image/VXCache.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class DyColorSpace;
class VXImageBuffer;
class VXImageBufferConverter;
class VXImageManager;
class VXPixelFormat;

// What a converter class answers at class level: `converterForImageManager:`.
struct VXImageBufferConverterClassRecord {
    KS_DECLARE_CLASS_EXTENSION()
    Ref<VXImageBufferConverter> (*converterForImageManager)(VXImageManager* manager) = nullptr;
};

// The geometric work a plan carries: none, a crop, or a generic affine transformation.
enum VXImageTransformationType : int32_t {
    kVXImageTransformationNone = 0,
    kVXImageTransformationCrop = 1,
    kVXImageTransformationGeneric = 2,
};

struct VXImageConversionStep {
    Ref<VXImageBufferConverter> converter;
    VXPixelFormat* format = nullptr;
    uint32_t target = 0;  // 0 for a pixel buffer
    Ref<DyColorSpace> colorSpace;
    bool appliesTransformation = false;
};

// What a conversion cache scores its buffers against: the request, and where the buffer scored last
// lies (written back by the scoring functions).
struct VXConversionRequest {
    DyRect rect{};
    VXPixelFormat* format = nullptr;
    uint32_t target = 0;  // 0 a pixel buffer, 1 any texture target, else a texture target
    DyColorSpace* colorSpace = nullptr;
    int64_t flippedState = 0;  // above 0 wants unflipped, below 0 flipped, 0 either
    DyRect found{};
};

// Scoring functions of conversion caches (the user info is a VXConversionRequest; digest 3 of an
// entry holds the origin of the cached buffer's bounds as two doubles). A buffer of the requested
// format and colour space whose rectangle equals or contains the request scores by its rectangle,
// target and orientation; an exact match scores 1.0 under both, 0 leaves a buffer out.
float VXBasicConversionCacheFunction(KsObject* resource, const VXMD5* md5List, void* userInfo,
                                     const VXResourceInfo* info);
float VXComplexConversionCacheFunction(KsObject* resource, const VXMD5* md5List, void* userInfo,
                                       const VXResourceInfo* info);

class VXImageConversionSequence : public KsObject {
    KS_DECLARE_CLASS(VXImageConversionSequence)
public:
    // Null when no chain exists. Targets are 0 for pixel buffers. Software only keeps every step in
    // host memory except a final upload by a basic converter when the destination is a texture.
    static Ref<VXImageConversionSequence> make(const std::vector<Ref<VXImageBufferConverter>>& converters,
                                               bool softwareOnly, uint32_t sourceTarget, VXPixelFormat* sourceFormat,
                                               DyColorSpace* sourceColorSpace, uint32_t destinationTarget,
                                               VXPixelFormat* destinationFormat, DyColorSpace* destinationColorSpace,
                                               int32_t transformationType);

    const std::vector<VXImageConversionStep>& steps() const { return steps_; }
    // Runs the steps in order: the transforming step gets the transformation and `bounds`, the
    // others the whole of the buffer before them. Each result's cost is the pixels read so far. A
    // step that fails ends it with null.
    Ref<VXImageBuffer> applyWithManager(VXImageManager* manager, VXImageBuffer* buffer,
                                        const VXAffineTransform* transformation, const DyRect& bounds,
                                        const KsDictionary* options) const;
    std::string description() const override;

protected:
    VXImageConversionSequence();
    ~VXImageConversionSequence() override;

private:
    std::vector<VXImageConversionStep> steps_;
};
