// Mesh components as compositions hand them over: structures of rows of any shape (numbers of any
// value, strings, nested and empty rows) as vertices, colours, indices and texture coordinates of
// any mode. A mesh is made or refused without crashing; what the renderer would draw reads only
// vertices that exist: every index accepted names a vertex below the vertex count, and the
// bounding box is computed from the vertices alone.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "patches/mesh/VXMeshValues.h"
#include "runtime/VXArray.h"
#include "runtime/VXStructure.h"
#include "streams/VXStream.h"

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    double number() {
        switch (byte() % 8) {
            case 0: return std::numeric_limits<double>::quiet_NaN();
            case 1: return std::numeric_limits<double>::infinity();
            case 2: return -double(byte());
            case 3: return double(byte()) + double(byte()) / 256;
            case 4: {
                double d = 0;
                for (int i = 0; i < 8; ++i) reinterpret_cast<uint8_t*>(&d)[i] = byte();
                return d;
            }
            default: return double(byte() % 16);
        }
    }
};

// A structure of up to 64 rows of up to 5 members each.
Ref<VXStructure> structureOf(Reader& r) {
    const int rows = r.byte() % 65;
    KsArray array;
    for (int i = 0; i < rows; ++i) {
        const uint8_t kind = r.byte();
        if (kind % 16 == 0) {
            array.push_back(KsValue(std::string("x")));
            continue;
        }
        if (kind % 16 == 1) {
            array.push_back(KsValue(r.number()));
            continue;
        }
        KsArray members;
        for (int m = 0, count = kind % 6; m < count; ++m) {
            if (r.byte() % 32 == 0)
                members.push_back(KsValue(KsArray{KsValue(r.number())}));
            else
                members.push_back(KsValue(r.number()));
        }
        array.push_back(KsValue(members));
    }
    return VXStructure::makeWithArray(array);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    const int32_t mode = int32_t(r.byte() % 14);
    std::vector<VXMeshPair> pairs;
    for (int32_t code : {VXMeshComponentVertices, VXMeshComponentColors, VXMeshComponentNormals, VXMeshComponentIndices,
                         VXMeshComponentTexCoords})
        if (r.byte() % 4 != 0) pairs.push_back({KsValue(structureOf(r)), code});
    Ref<VXMesh> mesh = VXMeshCreate(mode, pairs);
    if (!mesh) return 0;
    (void)mesh->boundingBox();
    auto* vertices = VXMeshStreamOfType(mesh.get(), VXMeshComponentVertices, nullptr).getIfObject<VXStream>();
    Ref<VXArray> host = vertices ? VXMeshHostArray(vertices, kVXArrayTypeFloat, nullptr) : nullptr;
    const uint64_t vertexCount = host ? host->count() : 0;
    for (int32_t code : {VXMeshComponentColors, VXMeshComponentNormals, VXMeshComponentTexCoords})
        if (auto* stream = VXMeshStreamOfType(mesh.get(), code, nullptr).getIfObject<VXStream>())
            (void)VXMeshHostArray(stream, kVXArrayTypeFloat, nullptr);
    if (auto* indices = VXMeshStreamOfType(mesh.get(), VXMeshComponentIndices, nullptr).getIfObject<VXStream>()) {
        std::vector<uint32_t> read;
        if (VXMeshReadIndices(indices, nullptr, vertexCount, &read))
            for (uint32_t index : read)
                if (index >= vertexCount) std::abort();
    }
    return 0;
}
