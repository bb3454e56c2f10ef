/*
 * Builds mesh values and answers their bounding box. The make functions start from makeWithMode,
 * which checks the mode, and pass each pair through apply, which picks the slot and, for engine
 * geometry, marks streams and textures dirty. The fill methods store produced data later and set
 * updated bits instead. The box is computed on request from the source geometry: its state goes
 * from Absent to Computed, back to Absent on a new transformation, and stays None once vertices
 * are stored.
 */
#include "runtime/VXMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/core/TVXMesh.h"

KS_DEFINE_CLASS(VXMesh, VXObject, nullptr)
KS_REGISTER_CLASS(VXMesh)

VXMesh::VXMesh() = default;
VXMesh::~VXMesh() = default;

namespace {

// Objects match by identity only, so an equal but distinct object still counts as a replacement.
bool sameValue(const KsValue& a, const KsValue& b) {
    if (a.isObject() || b.isObject()) return a.getIfObject() == b.getIfObject();
    return a == b;
}

uint64_t volumeSize(const KsValue& value) {
    const double d = value.doubleValue();
    // Negative and non-finite sizes have no unsigned form: they stand for an empty volume.
    if (!(d >= 0)) return 0;
    // As a double the literal is 2^64, which uint64_t cannot hold, so the result is clamped before
    // the cast. Smaller values lose their fraction: 2.9 gives 2.
    if (d >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(d);
}

}  // namespace

Ref<VXMesh> VXMesh::makeWithMode(int32_t mode) {
    if (static_cast<uint32_t>(mode) >= static_cast<uint32_t>(kModeCount)) return nullptr;
    Ref<VXMesh> mesh = Ref<VXMesh>::adopt(new VXMesh());
    mesh->mode_ = mode;
    return mesh;
}

// Pairs arrive in order, so the last one for a code wins. Point size and volume width share
// storage, so writing one changes the other.
bool VXMesh::apply(const KsValue& value, int32_t code, bool replacing) {
    if (code >= VXMeshComponentVertices && code <= VXMeshComponentTexCoords) {
        KsValue& slot = components_[static_cast<size_t>(code)];
        // Replacing a stream with the value it already holds sets no dirty bit and, for vertices,
        // keeps the box usable.
        if (replacing && sameValue(slot, value)) return true;
        slot = value;
        if (code == VXMeshComponentVertices) boxState_ = BoxState::None;
        if (mode_ == VXMeshModeEngineGeometry) dirty_ |= uint64_t(1) << code;
        return true;
    }
    if (code >= VXMeshComponentTexture0 && code < VXMeshComponentPointSize) {
        // Codes 5 to 20 map to slots 0 to 15: code 7 uses slot 2 but marks bit 7.
        Ref<KsObject>& slot = textures_[static_cast<size_t>(code - VXMeshComponentTexture0)];
        KsObject* image = value.getIfObject();
        if (replacing && slot.get() == image) return true;
        slot = Ref<KsObject>(image);
        if (mode_ == VXMeshModeEngineGeometry) dirty_ |= uint64_t(1) << code;
        return true;
    }
    switch (code) {
        case VXMeshComponentPointSize: size_.pointSize = value.floatValue(); return true;
        case VXMeshComponentVolumeWidth: size_.volume[0] = volumeSize(value); return true;
        case VXMeshComponentVolumeHeight: size_.volume[1] = volumeSize(value); return true;
        case VXMeshComponentVolumeDepth: size_.volume[2] = volumeSize(value); return true;
        case VXMeshComponentSourceGeometry: {
            auto* geometry = value.getIfObject<TVXGeometry>();
            // Produced entries belong to the geometry being replaced. With their bits cleared,
            // isComponentSettled answers false for them again unless they are also dirty.
            if (replacing) updated_ = 0;
            sourceGeometry_ = Ref<TVXGeometry>(geometry);
            return true;
        }
        default: return false;
    }
}

Ref<VXMesh> VXMesh::makeWithModeAndPairs(int32_t mode, const std::vector<VXMeshPair>& pairs) {
    if (pairs.empty() || pairs.front().first.isNull()) return nullptr;
    Ref<VXMesh> mesh = makeWithMode(mode);
    if (!mesh) return nullptr;
    for (const auto& [value, code] : pairs)
        if (!mesh->apply(value, code, false)) return nullptr;
    return mesh;
}

Ref<VXMesh> VXMesh::makeWithMeshReplacing(const VXMesh* source, const std::vector<VXMeshPair>& pairs) {
    if (!source) return nullptr;
    Ref<VXMesh> mesh = makeWithMode(source->mode_);
    mesh->components_ = source->components_;
    mesh->textures_ = source->textures_;
    mesh->size_ = source->size_;
    mesh->dirty_ = source->dirty_;
    mesh->updated_ = source->updated_;
    mesh->flags_ = source->flags_;
    mesh->sourceGeometry_ = source->sourceGeometry_;
    for (const auto& [value, code] : pairs)
        if (!mesh->apply(value, code, true)) return nullptr;
    // The state is None here if a pair stored new vertices, and the source's box and
    // transformation are then left behind. Otherwise all three are copied, so a computed box is
    // not computed again.
    if (mesh->boxState_ != BoxState::None) {
        mesh->boxState_ = source->boxState_;
        mesh->box_ = source->box_;
        mesh->transformation_ = source->transformation_;
    }
    return mesh;
}

Ref<VXMesh> VXMesh::makeWithGeometry(TVXGeometry* geometry) {
    return makeWithModeAndPairs(VXMeshModeEngineGeometry, {{geometry ? KsValue(Ref<KsObject>(geometry)) : KsValue(),
                                                            VXMeshComponentSourceGeometry}});
}

// The code must be 0 to 4, as the index is not checked. The box state is left alone, unlike when
// apply stores vertices.
void VXMesh::_fillComponent(int32_t code, const KsValue& value) {
    components_[static_cast<size_t>(code)] = value;
    updated_ |= uint64_t(1) << code;
}

void VXMesh::_fillTexture(size_t index, Ref<KsObject> image) {
    textures_[index] = std::move(image);
    updated_ |= uint64_t(1) << (index + VXMeshComponentTexture0);
}

std::optional<VXMeshBoundingBox> VXMesh::boundingBox() {
    if (boxState_ == BoxState::Absent) {
        TVXMesh* engineMesh = sourceGeometry_ ? VXTVX_GeometryGetMesh(sourceGeometry_.get()) : nullptr;
        TVXVector3 lo, hi;
        // The state stays Absent on failure, so the next call tries again.
        if (!engineMesh || !VXTVX_MeshComputeBoundingBox(engineMesh, &lo, &hi)) return std::nullopt;
        box_ = {{lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}};
        if (transformation_) {
            // Every corner goes through the matrix: under a rotation the two extreme corners
            // alone do not bound the mesh.
            const std::array<double, 16>& m = *transformation_;
            VXMeshBoundingBox out = {{HUGE_VAL, HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}};
            for (int corner = 0; corner < 8; ++corner) {
                // Each bit of the corner number picks maximum or minimum on one axis: corner 5,
                // binary 101, is maximum x, minimum y, maximum z.
                const double p[3] = {corner & 1 ? box_.max[0] : box_.min[0], corner & 2 ? box_.max[1] : box_.min[1],
                                     corner & 4 ? box_.max[2] : box_.min[2]};
                for (int axis = 0; axis < 3; ++axis) {
                    // The translation sits in elements 12 to 14: an identity matrix with m[12] set
                    // to 10 moves an x range of 0 to 2 to 10 to 12.
                    const double q = p[0] * m[axis] + p[1] * m[4 + axis] + p[2] * m[8 + axis] + m[12 + axis];
                    out.min[axis] = std::min(out.min[axis], q);
                    out.max[axis] = std::max(out.max[axis], q);
                }
            }
            box_ = out;
        }
        boxState_ = BoxState::Computed;
    }
    if (boxState_ != BoxState::Computed) return std::nullopt;
    return box_;
}

void VXMesh::setTransformation(const double* matrix16) {
    // The cached box already includes the old matrix, so it must be computed again from the engine
    // mesh.
    if (boxState_ == BoxState::Computed) boxState_ = BoxState::Absent;
    if (!matrix16) {
        transformation_.reset();
        return;
    }
    std::array<double, 16> m;
    std::copy(matrix16, matrix16 + 16, m.begin());
    transformation_ = m;
}

std::string VXMesh::description() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "<%s = %p>", ksClass()->name().c_str(), static_cast<const void*>(this));
    return buffer;
}
