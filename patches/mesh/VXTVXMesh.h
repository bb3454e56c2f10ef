#pragma once
// The engine-side form of a mesh value: an engine geometry the 3-D engine can draw, whose
// replaced components live in OpenGL buffers made by the stream pipeline. The wrapper keeps those
// buffers (and texture buffers) alive as long as the geometry that draws from them. A mesh builds
// it once and keeps it; a mesh with nothing replaced wraps its own source geometry.

#include <vector>

#include "engine/core/TVXGeometry.h"
#include "engine/renderer/TVXEngineContext.h"
#include "platform/Ks/core/KsObject.h"

class VXContext;
class VXMesh;

class VXTVXMesh : public KsObject {
    KS_DECLARE_CLASS(VXTVXMesh)
public:
    static constexpr size_t kMaxKeptObjects = 26;
    // `_VXTVXMeshCreateWithTVXGeometry`: retains the geometry, keeps nothing else.
    static Ref<VXTVXMesh> makeWithGeometry(TVXGeometry* geometry);
    // `VXTVXMeshGetTVXGeometry`.
    TVXGeometry* geometry() const { return geometry_.get(); }
    // `_VXTVXMeshAddReference`: keeps the object for the wrapper's life (up to 26 objects; false
    // past that).
    bool addReference(Ref<KsObject> object);
    size_t keptObjectCount() const { return kept_.size(); }
    KsObject* keptObjectAtIndex(size_t index) const { return kept_[index].get(); }

    std::string description() const override;

protected:
    VXTVXMesh();
    ~VXTVXMesh() override;

private:
    Ref<TVXGeometry> geometry_;
    std::vector<Ref<KsObject>> kept_;
};

// `createTVXMeshForContext:options:`: the mesh's engine form, built on the first request with
// `engine` (the engine context that will draw it) and the rendering context's stream and image
// managers, then kept by the mesh and answered again whatever the context. Null when a component
// cannot be uploaded or its indices name a vertex the mesh lacks ("%@: Invalid Mesh %@" is then
// the caller's to log); a failed build is tried again on the next request.
Ref<VXTVXMesh> VXMeshCreateTVXMeshForContext(VXMesh* mesh, VXContext* context, TVXEngineContext* engine,
                                             const KsDictionary* options);

// Gives the renderer context the OpenGL projection and model-view matrices (column-major) as its
// projection and view, an identity model matrix, and the frustum they make: the engine then draws
// where fixed-function OpenGL would.
void VXTVXRendererContextSetGLMatrices(TVXRendererContext* context, const double projection[16],
                                       const double modelView[16]);

namespace detail {
// Engine meshes built with replaced components since the process started.
uint64_t VXTVXMeshBuildCount();
}  // namespace detail
