#pragma once
// The hook of a video-effects host: digests of patch and port state (so that the host can tell
// whether an effect's output may change and cache its frames), a transform per patch and a scale
// per context. The host calls VXOvalis() once, before it makes patches and contexts.

#include "graph/VXMD5.h"
#include "graph/VXMath.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class VXContext;
class VXNumberPort;
class VXPatch;
class VXPort;
class VXStructure;

class VX_EXPORT VXPatchProExtension : public KsObject {
    KS_DECLARE_CLASS(VXPatchProExtension)
public:
    VXPatchProExtension();
    VXMatrix* getTransform() { return &transform_; }
    bool patchSetsTransform() const { return setsTransform_; }
    void setPatchSetsTransform(bool on) { setsTransform_ = on; }

private:
    VXMatrix transform_;
    bool setsTransform_ = true;
};

class VX_EXPORT VXContextProExtension : public KsObject {
    KS_DECLARE_CLASS(VXContextProExtension)
public:
    double getScale() const { return scale_; }
    void setScale(double scale) { scale_ = scale; }

private:
    double scale_ = 1.0;
};

// Installs the extension classes and the execution functions, for patches and contexts made
// from now on, and the image pipeline's part of the hook (its monochrome intensity formats).
VX_EXPORT void VXOvalis();

// The host's pixel memory: the allocator answers `size` bytes (or null, which makes the pixel
// buffer fail) and may keep one word of its own in `token`; the deallocator gets (memory, size,
// token) back. They serve the pixel buffers allocated from now on; a buffer frees its memory through
// the deallocator that was registered when it was allocated.
using VXOvalisAllocator = void* (*)(size_t size, void** token);
using VXOvalisDeallocator = void (*)(void* memory, size_t size, void* token);
VX_EXPORT void VXOvalisRegisterAllocationCallbacks(VXOvalisAllocator allocator, VXOvalisDeallocator deallocator);

// The image pipeline lies above this layer: it hands its part of the hook in here when its classes
// are registered.
struct VXOvalisImageHooks {
    void (*registerPixelFormats)() = nullptr;
    void (*setAllocationCallbacks)(VXOvalisAllocator, VXOvalisDeallocator) = nullptr;
};
VX_EXPORT void VXOvalisSetImageHooks(const VXOvalisImageHooks& hooks);

// Digests of state. The time and arguments are handed down, never mixed in. A patch that renders
// its subpatches into an image digests them after its own ports. A patch met again
// while its own digest is being computed (a cycle of links) contributes the null digest.
VX_EXPORT VXMD5 VXPatchMD5WithTime(const VXPatch* patch, double time, const KsDictionary& arguments);
VX_EXPORT VXMD5 VXPortMD5WithTime(const VXPort* port, double time, const KsDictionary& arguments);
VX_EXPORT VXMD5 VXStructureMD5WithTime(const VXStructure* structure, double time, const KsDictionary& arguments);

// Patch queries: the transform of the extension (null without one), the sets-transform flag.
VX_EXPORT VXMatrix* VXPatchGetTransform(const VXPatch* patch);
VX_EXPORT bool VXPatchSetsTransform(const VXPatch* patch);
VX_EXPORT void VXPatchSetSetsTransform(const VXPatch* patch, bool on);
// Whether `patch` is `macro` or lies inside it.
VX_EXPORT bool VXPatchIsInMacro(const VXPatch* macro, const VXPatch* patch);

// The input ports of a patch: their number and the n-th (counted from 0), null past the last.
VX_EXPORT size_t VXPatchGetNumberOfInputPorts(const VXPatch* patch);
VX_EXPORT VXPort* VXPatchGetNthInputPort(const VXPatch* patch, size_t index);
// The port at the end of `port`'s chain of original ports (the port itself when it has none).
VX_EXPORT VXPort* VXPortFindOriginalPort(VXPort* port);
// The port connected to `port`, as its original port when it has one; null when not connected.
VX_EXPORT VXPort* VXPortGetConnectedOriginalPort(const VXPort* port);

// The input ports of a patch that carry images; the n-th is answered as its published port when
// it has one.
VX_EXPORT size_t VXPatchGetNumberOfInputImagePorts(const VXPatch* patch);
VX_EXPORT VXPort* VXPatchGetNthInputImagePort(const VXPatch* patch, size_t index);
// Sets `matrix` to identity and clears the patch's sets-transform flag; answers true.
VX_EXPORT bool VXPatchGetMatrix(const VXPatch* patch, VXMatrix* matrix);
// The transform accumulated along image links from `from` down to `to`; answers whether such a
// path exists. A path that comes back to a patch it went through (a link cycle) leads nowhere.
VX_EXPORT bool VXPatchGetMatrixFromPatch(const VXPatch* from, const VXPatch* to, VXMatrix* matrix,
                                         const VXPatch* ignoreWithin, bool includeFromTransform);

// Scaling: a number port of kind 3, 5, 6 or 7 answers its value times the context's scale.
VX_EXPORT double VXNumberPortDoubleValueInContext(const VXNumberPort* port, VXContext* context);
VX_EXPORT double VXContextScaleValue(const VXContext* context, double value);
VX_EXPORT void VXContextSetScale(VXContext* context, double scale);
