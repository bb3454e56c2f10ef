#pragma once
// The provider of streams over one component of a 3-D engine geometry (vertices, colours,
// normals, texture coordinates or the first element's indices), so that kernels read and write
// mesh data and meshes draw from kernel results. On an accelerated OpenCL context the memory
// object shares the engine's own OpenGL buffer; on a CPU context it wraps the engine's host copy
// of the data (read and written in place). Option "type": the component, 0..4 as meshes number
// them.

#include "engine/core/TVXGeometry.h"
#include "streams/VXStreamProvider.h"

class VXStreamProvider_Trivox : public VXStreamProvider {
    KS_DECLARE_CLASS(VXStreamProvider_Trivox)
public:
    // `initWithTVXGeometry:options:`: null when the geometry lacks the component, or its indices
    // are not 1, 2 or 4 bytes wide.
    static Ref<VXStreamProvider_Trivox> makeWithGeometry(TVXGeometry* geometry, const KsDictionary* options);

    TVXGeometry* geometry() const { return provider_.get(); }
    int32_t meshComponent() const { return meshComponent_; }

    // "VXKMV_Mesh" and the geometry.
    std::optional<std::string> sourceRepresentationType() const override;
    KsValue sourceRepresentation() const override;
    uint64_t count() const override { return count_; }
    // Three-component data travels as four-component elements.
    uint32_t elementSize() const override { return elementSize_ == 3 ? 4 : uint32_t(elementSize_); }
    int32_t type() const override { return type_; }
    VXPixelFormat* pixelFormat() const override { return nullptr; }

    // Only for the provider's own count, reported element size and type; null otherwise.
    Ref<VXArrayMemObject> createArrayMemObjectForManager(VXStreamManager* manager, uint64_t count, uint32_t elementSize,
                                                         int32_t type, const KsDictionary* options) override;
    Ref<VXImage2DMemObject> createImage2DMemObjectForManager(VXStreamManager*, VXPixelFormat*,
                                                             const KsDictionary*) override {
        return nullptr;
    }

protected:
    VXStreamProvider_Trivox();
    ~VXStreamProvider_Trivox() override;

private:
    Ref<TVXGeometry> provider_;
    int32_t meshComponent_ = 0;
    uint64_t count_ = 0;
    uint64_t elementSize_ = 0;
    int32_t type_ = 0;
};
