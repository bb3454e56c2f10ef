#include "patches/mesh/VXTVXMesh.h"

#include <atomic>
#include <cstdio>

#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/renderer/TVXEngineContextResources.h"
#include "engine/renderer/TVXGPUResources.h"
#include "graph/GFException.h"
#include "patches/mesh/VXMeshValues.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Rf/RfValue.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXMesh.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"

KS_DEFINE_CLASS(VXTVXMesh, KsObject, nullptr)
KS_REGISTER_CLASS(VXTVXMesh)

namespace {

std::atomic<uint64_t> builds{0};

// The host copy of a replaced component and its OpenGL buffer, uploaded from that same copy.
struct Upload {
    Ref<VXArray> host;
    Ref<VXArrayBufferObject> buffer;
};

Ref<VXArrayBufferObject> bufferOf(VXArray* host, uint32_t target, VXStreamManager* manager) {
    Ref<VXStream> stream = VXStream::makeWithArray(host, nullptr);
    if (!stream || !stream->provider()) return nullptr;
    KsDictionary options{{"streamRepresentation.target", KsValue(int64_t(target))}};
    Ref<KsObject> made =
        manager->createRepresentationFromProvider(stream->provider(), VXStreamRepresentationTypeArrayBufferObject,
                                                  host->count(), host->elementSize(), host->type(), &options);
    return ksCast<VXArrayBufferObject>(made);
}

// Indices of the primitives of an element of `type` for `n` indices.
uint32_t primitiveCount(uint32_t type, size_t n) {
    switch (type) {
        case kTVXMeshElementTypeTriangles: return uint32_t(n / 3);
        case kTVXMeshElementTypeTriangleStrip: return n >= 3 ? uint32_t(n - 2) : 0;
        case kTVXMeshElementTypeLines: return uint32_t(n / 2);
        default: return uint32_t(n);
    }
}

// Whether every index of the element names a vertex of `vertexCount`.
bool indicesFit(TVXMeshElement* element, int64_t vertexCount) {
    uint32_t width = 0;
    RfTypeRef data = VXTVX_MeshElementGetIndexes(element, &width);
    if (!data || width == 0) return true;
    const uint8_t* bytes = RfDataGetBytePtr(data);
    const size_t n = size_t(RfDataGetLength(data)) / width;
    for (size_t i = 0; i < n; ++i) {
        uint64_t v = 0;
        const uint8_t* p = bytes + i * width;
        switch (width) {
            case 1: v = p[0]; break;
            case 2: v = *reinterpret_cast<const uint16_t*>(p); break;
            case 4: v = *reinterpret_cast<const uint32_t*>(p); break;
            default: return false;
        }
        if (int64_t(v) >= vertexCount) return false;
    }
    return true;
}

}  // namespace

VXTVXMesh::VXTVXMesh() = default;
VXTVXMesh::~VXTVXMesh() {
    // The buffers go before the geometry that draws from them.
    kept_.clear();
    geometry_ = nullptr;
}

Ref<VXTVXMesh> VXTVXMesh::makeWithGeometry(TVXGeometry* geometry) {
    Ref<VXTVXMesh> mesh = Ref<VXTVXMesh>::adopt(new VXTVXMesh());
    mesh->geometry_ = Ref<TVXGeometry>(geometry);
    return mesh;
}

bool VXTVXMesh::addReference(Ref<KsObject> object) {
    if (kept_.size() >= kMaxKeptObjects || !object) return false;
    kept_.push_back(std::move(object));
    return true;
}

std::string VXTVXMesh::description() const {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "<VXTVXMesh = %p>", static_cast<const void*>(this));
    return buffer;
}

uint64_t detail::VXTVXMeshBuildCount() { return builds.load(); }

Ref<VXTVXMesh> VXMeshCreateTVXMeshForContext(VXMesh* mesh, VXContext* context, TVXEngineContext* engine,
                                             const KsDictionary*) {
    if (!mesh || mesh->mode() != VXMeshModeEngineGeometry || !mesh->sourceGeometry()) return nullptr;
    if (auto* built = ksCast<VXTVXMesh>(mesh->_engineMesh())) return Ref<VXTVXMesh>(built);
    auto* graphics = ksCast<VXGraphicsContext>(context);
    auto* manager = graphics ? ksCast<VXStreamManager>(graphics->streamManager()) : nullptr;
    TVXGeometry* source = mesh->sourceGeometry();
    constexpr uint64_t kComponentBits = 0x1f;
    if (!(mesh->dirtyBits() & kComponentBits)) {
        // Textures replaced on a geometry that has no material for them change nothing.
        Ref<VXTVXMesh> plain = VXTVXMesh::makeWithGeometry(source);
        mesh->_setEngineMesh(plain);
        return plain;
    }
    if (!manager || !engine) return nullptr;

    Ref<TVXGeometry> copy = VXTVX_GeometryCreateCopy(source);
    Ref<TVXMesh> engineMesh = copy ? VXTVX_MeshCreateCopy(VXTVX_GeometryGetMesh(source)) : nullptr;
    if (!engineMesh) return nullptr;
    VXTVX_GeometrySetMesh(copy.get(), engineMesh.get());
    Ref<VXTVXMesh> wrapper = VXTVXMesh::makeWithGeometry(copy.get());

    // Vertices first: replaced indices are checked against the vertex count of the copy.
    for (int32_t c : {VXMeshComponentVertices, VXMeshComponentColors, VXMeshComponentNormals, VXMeshComponentTexCoords,
                      VXMeshComponentIndices}) {
        if (!((mesh->dirtyBits() >> c) & 1)) continue;
        auto* stream = mesh->component(size_t(c)).getIfObject<VXStream>();
        if (c == VXMeshComponentIndices) {
            TVXMeshSource* vertices = VXTVX_MeshGetSourceWithSemanticAndInputSet(engineMesh.get(), 0, 0);
            const int64_t vertexCount = vertices ? VXTVX_MeshSourceGetCount(vertices) : 0;
            std::vector<uint32_t> indices;
            if (!stream || !VXMeshReadIndices(stream, manager, uint64_t(vertexCount), &indices)) return nullptr;
            TVXMeshElement* old = VXTVX_MeshGetElementAtIndex(engineMesh.get(), 0);
            Ref<TVXMeshElement> element = old ? VXTVX_MeshElementCreateCopy(old) : VXTVX_MeshElementCreate();
            if (!old) TVXMeshElementSetType(element.get(), kTVXMeshElementTypeTriangles);
            Ref<RfData> data = RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(indices.data()),
                                            RfIndex(indices.size() * sizeof(uint32_t)));
            VXTVX_MeshElementSetIndexes(element.get(), data.get(), 4);
            TVXMeshElementSetCount(element.get(), primitiveCount(TVXMeshElementGetType(element.get()), indices.size()));
            Ref<VXArray> host = VXArray::make(indices.size(), 1, kVXArrayTypeUInt32);
            if (!host) return nullptr;
            std::copy(indices.begin(), indices.end(), host->data<uint32_t>());
            Ref<VXArrayBufferObject> buffer = bufferOf(host.get(), GL_ELEMENT_ARRAY_BUFFER, manager);
            if (!buffer) return nullptr;
            Ref<TVXBufferObject> record =
                VXTVX_BufferObjectCreate(buffer->vertexBuffer(), kTVXBufferObjectTargetIndexes, false);
            VXTVX_EngineContextAttachVRAMResourceToMeshElement(engine, element.get(), record.get());
            if (old)
                VXTVX_MeshReplaceElementAtIndex(engineMesh.get(), element.get(), 0);
            else
                TVXMeshAppendElement(engineMesh.get(), element.get());
            wrapper->addReference(buffer);
            continue;
        }
        const uint32_t semantic = TVXSemanticFromComponentType(c);
        // The replaced data in the number type of the engine's own source, else float.
        TVXMeshSource* old = VXTVX_MeshGetSourceWithSemanticAndInputSet(engineMesh.get(), semantic, 0);
        const int32_t type =
            old ? VXArrayTypeFromRfNumberType(VXTVX_MeshSourceGetComponentsValueType(old)) : int32_t(kVXArrayTypeFloat);
        if (type == 0)
            GFThrowException(mesh, "createTVXMeshForContext:options:", KsInternalInconsistencyException,
                             "Inconsistent state");
        Ref<VXArray> host = stream ? VXMeshHostArray(stream, type, manager) : nullptr;
        if (!host || host->count() == 0) return nullptr;
        Ref<RfData> data = RfDataCreate(nullptr, static_cast<const uint8_t*>(host->array()), RfIndex(host->byteSize()));
        Ref<TVXMeshSource> made =
            VXTVX_MeshSourceCreate(data.get(), semantic, int64_t(host->count()), int64_t(host->elementSize()),
                                   RfNumberType(RfNumberTypeFromVXArrayType(type)));
        if (!made) return nullptr;
        Ref<VXArrayBufferObject> buffer = bufferOf(host.get(), GL_ARRAY_BUFFER, manager);
        if (!buffer) return nullptr;
        if (old) VXTVX_MeshRemoveSource(engineMesh.get(), old);
        Ref<TVXBufferObject> record =
            VXTVX_BufferObjectCreate(buffer->vertexBuffer(), kTVXBufferObjectTargetVertices, false);
        VXTVX_EngineContextAttachVRAMResourceToMeshSource(engine, made.get(), record.get());
        VXTVX_MeshAddSource(engineMesh.get(), made.get());
        wrapper->addReference(buffer);
    }
    // Replaced vertices or indices must still fit together: an index past the vertices would read
    // outside the vertex buffer.
    TVXMeshSource* vertices = VXTVX_MeshGetSourceWithSemanticAndInputSet(engineMesh.get(), 0, 0);
    const int64_t vertexCount = vertices ? VXTVX_MeshSourceGetCount(vertices) : 0;
    for (int64_t i = 0; i < TVXMeshGetElementsCount(engineMesh.get()); ++i)
        if (!indicesFit(VXTVX_MeshGetElementAtIndex(engineMesh.get(), i), vertexCount)) return nullptr;
    TVXMeshResetBoundingVolumes(engineMesh.get());
    ++builds;
    mesh->_setEngineMesh(wrapper);
    return wrapper;
}
