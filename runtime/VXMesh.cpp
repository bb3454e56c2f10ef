#include "runtime/VXMesh.h"

KS_DEFINE_CLASS(VXMesh, VXObject, nullptr)
KS_REGISTER_CLASS(VXMesh)

VXMesh::VXMesh() = default;
VXMesh::~VXMesh() = default;

Ref<VXMesh> VXMesh::makeWithMode(int32_t mode) {
    if (static_cast<uint32_t>(mode) >= 13) return nullptr;
    Ref<VXMesh> mesh = Ref<VXMesh>::adopt(new VXMesh());
    mesh->mode_ = mode;
    return mesh;
}
