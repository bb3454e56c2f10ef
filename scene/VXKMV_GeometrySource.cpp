/*
 * Carries vertex and index data between raw bytes and engine objects. A source or element is
 * either read from an engine object, taking over its layout, or described by bytes plus a layout
 * the caller states. In the second case nothing is checked at first: meshSource() or meshElement()
 * tests the layout against the length of the data when first called, creates the engine object and
 * keeps it for later calls. The array helpers pack vectors as floats, or as doubles where floats
 * would lose precision, and feed the result into that second path.
 */
#include "scene/VXKMV_GeometrySource.h"

#include <limits>
#include <vector>

#include "engine/core/TVXSourceAccessor.h"
#include "engine/foundation/TVXLog.h"
#include "scene/VXKMV_KitUtilities.h"

KS_DEFINE_CLASS(VXKMV_GeometrySource, KsObject, nullptr)
KS_DEFINE_CLASS(VXKMV_GeometryElement, KsObject, nullptr)

namespace {

// Null data counts as zero bytes, so a layout without data passes the checks below only if it
// holds no vectors or primitives.
uint64_t dataLength(RfTypeRef data) { return data ? static_cast<uint64_t>(RfDataGetLength(data)) : 0; }

// a × b + c without wrapping; false when it would pass the 64-bit range.
bool mulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t* out) {
    // The largest possible result, with all three inputs at the 64-bit maximum, still fits in 128
    // bits, so the sum itself cannot wrap. On failure the output is left unwritten.
    unsigned __int128 r = static_cast<unsigned __int128>(a) * b + c;
    if (r > std::numeric_limits<uint64_t>::max()) return false;
    *out = static_cast<uint64_t>(r);
    return true;
}

double component(const TVXVector3& v, int c) { return c == 0 ? v.x : c == 1 ? v.y : v.z; }
double component(const TVXVector2& v, int c) { return c == 0 ? v.x : v.y; }

// Writes the components one vector after another with no gaps, component c of vector i going to
// position i * N + c; with N = 3, y of vector 2 is at 7. Two 3-component vectors take 24 bytes as
// floats and 48 as doubles. The chosen width is reported through bytesPerComponent, which may be
// null.
template <class V, int N>
Ref<RfData> packVectors(const V* vectors, int64_t count, int64_t* bytesPerComponent, bool allFloat) {
    if (count <= 0 || !vectors) {
        // Empty input still reports a real width, because baseTypeForDataFormat() finds no type
        // for a width of 0 and an empty source could then not be created.
        if (bytesPerComponent) *bytesPerComponent = 4;
        return RfDataCreate(nullptr, nullptr, 0);
    }
    if (!allFloat) {
        if (bytesPerComponent) *bytesPerComponent = 8;
        std::vector<double> doubles(static_cast<size_t>(count) * N);
        for (int64_t i = 0; i < count; ++i)
            for (int c = 0; c < N; ++c) doubles[static_cast<size_t>(i * N + c)] = component(vectors[i], c);
        return RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(doubles.data()),
                            static_cast<RfIndex>(doubles.size() * sizeof(double)));
    }
    std::vector<float> floats(static_cast<size_t>(count) * N);
    for (int64_t i = 0; i < count; ++i)
        for (int c = 0; c < N; ++c)
            floats[static_cast<size_t>(i * N + c)] = static_cast<float>(component(vectors[i], c));
    if (bytesPerComponent) *bytesPerComponent = 4;
    return RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(floats.data()),
                        static_cast<RfIndex>(floats.size() * sizeof(float)));
}

}  // namespace

// Takes a snapshot of the engine source's layout. Since meshSource_ is set, meshSource() later
// returns this same object without checking or creating anything. A null source leaves the fields
// at their defaults.
VXKMV_GeometrySource::VXKMV_GeometrySource(TVXMeshSource* source) {
    if (!source) return;
    meshSource_ = source;
    data_ = const_cast<KsObject*>(VXTVX_MeshSourceGetData(source));
    // A semantic that has no name leaves semantic_ unset.
    if (const char* name = VXKMV_GeometrySemanticForMeshSourceSemantic(TVXMeshSourceGetSemantic(source)))
        semantic_ = name;
    vectorCount_ = VXTVX_MeshSourceGetCount(source);
    componentsPerVector_ = VXTVX_MeshSourceGetComponentsCountPerValue(source);
    RfIndex kind = VXTVX_MeshSourceGetComponentsValueType(source);
    // The engine's type code decides both the width and whether components are floating point. An
    // unexpected code is logged and treated as one-byte integers.
    switch (kind) {
        case 7: floatComponents_ = false, bytesPerComponent_ = 1; break;
        case 8: floatComponents_ = false, bytesPerComponent_ = 2; break;
        case 12: floatComponents_ = true, bytesPerComponent_ = 4; break;
        // Double sources are kept as they are, so that handing them on loses nothing.
        case 13: floatComponents_ = true, bytesPerComponent_ = 8; break;
        default:
            VXKMV_LOG_ERR("VXKMV_GeometrySource::initWithMeshSource unexpected component type %d", kind);
            floatComponents_ = false;
            bytesPerComponent_ = 1;
            break;
    }
    if (TVXSourceAccessor* accessor = TVXMeshSourceGetAccessor(source)) {
        dataOffset_ = static_cast<int64_t>(TVXSourceAccessorGetOffset(accessor));
        dataStride_ = static_cast<int64_t>(TVXSourceAccessorGetStride(accessor));
    }
}

// Only records the layout; a wrong one comes to light when meshSource() is called. For positions
// and normals interleaved as floats, both sources share the data with stride 24, the positions at
// offset 0 and the normals at 12.
Ref<VXKMV_GeometrySource> VXKMV_GeometrySource::geometrySourceWithData(
    RfTypeRef data, const std::optional<std::string>& semantic, int64_t vectorCount, bool floatComponents,
    int64_t componentsPerVector, int64_t bytesPerComponent, int64_t dataOffset, int64_t dataStride) {
    Ref<VXKMV_GeometrySource> s = makeRef<VXKMV_GeometrySource>();
    s->data_ = const_cast<KsObject*>(data);
    s->semantic_ = semantic;
    s->vectorCount_ = vectorCount;
    s->floatComponents_ = floatComponents;
    s->componentsPerVector_ = componentsPerVector;
    s->bytesPerComponent_ = bytesPerComponent;
    s->dataOffset_ = dataOffset;
    // A stride of 0 means tightly packed, so three 4-byte components give a stride of 12.
    s->dataStride_ = dataStride != 0 ? dataStride : bytesPerComponent * componentsPerVector;
    return s;
}

Ref<RfData> VXKMV_GeometrySource::dataWithVector3Array(const TVXVector3* vectors, int64_t count,
                                                       int64_t* bytesPerComponent) {
    bool allFloat = true;
    // A single vector that does not fit in floats switches the whole array to doubles, as a source
    // has one width for all its components. The search stops at the first such vector, and a null
    // array is never read.
    for (int64_t i = 0; vectors && i < count && allFloat; ++i) allFloat = VXKMV_Vector3HasFloatComponents(vectors[i]);
    return packVectors<TVXVector3, 3>(vectors, count, bytesPerComponent, allFloat);
}

Ref<RfData> VXKMV_GeometrySource::dataWithPointArray(const TVXVector2* points, int64_t count,
                                                     int64_t* bytesPerComponent) {
    bool allFloat = true;
    for (int64_t i = 0; points && i < count && allFloat; ++i)
        allFloat = DyPointHasFloatComponents(points[i].x, points[i].y);
    return packVectors<TVXVector2, 2>(points, count, bytesPerComponent, allFloat);
}

namespace {
// A negative count becomes 0, since layoutFitsData() rejects negative ones. A null array with a
// positive count yields empty data but keeps the count, so meshSource() refuses it later: four
// vertices would need 48 bytes and there are none.
Ref<VXKMV_GeometrySource> vector3Source(const TVXVector3* vectors, int64_t count, const char* semantic) {
    int64_t bytes = 0;
    Ref<RfData> data = VXKMV_GeometrySource::dataWithVector3Array(vectors, count, &bytes);
    return VXKMV_GeometrySource::geometrySourceWithData(data.get(), std::string(semantic), count < 0 ? 0 : count, true,
                                                        3, bytes, 0, 0);
}
}  // namespace

Ref<VXKMV_GeometrySource> VXKMV_GeometrySource::geometrySourceWithVertices(const TVXVector3* vertices, int64_t count) {
    return vector3Source(vertices, count, "kGeometrySourceSemanticVertex");
}

Ref<VXKMV_GeometrySource> VXKMV_GeometrySource::geometrySourceWithNormals(const TVXVector3* normals, int64_t count) {
    return vector3Source(normals, count, "kGeometrySourceSemanticNormal");
}

Ref<VXKMV_GeometrySource> VXKMV_GeometrySource::geometrySourceWithTextureCoordinates(const TVXVector2* points,
                                                                                     int64_t count) {
    int64_t bytes = 0;
    Ref<RfData> data = dataWithPointArray(points, count, &bytes);
    return geometrySourceWithData(data.get(), std::string("kGeometrySourceSemanticTexcoord"), count < 0 ? 0 : count,
                                  true, 2, bytes, 0, 0);
}

// kTVXBaseTypeNone stands for a layout the engine cannot represent, such as one-byte floats or a
// width of 3, and makes meshSource() return null.
TVXBaseType VXKMV_GeometrySource::baseTypeForDataFormat() const {
    switch (bytesPerComponent_) {
        case 1:
            if (!floatComponents_) return kTVXBaseTypeChar;
            TVX_LOG_ERROR("baseTypeForDataFormat - Type(FLoat) not supported");
            return kTVXBaseTypeNone;
        case 2: return floatComponents_ ? kTVXBaseTypeHalf : kTVXBaseTypeShort;
        case 4: return floatComponents_ ? kTVXBaseTypeFloat : kTVXBaseTypeInt;
        case 8: return kTVXBaseTypeDouble;
        default: TVX_LOG_ERROR("baseTypeForDataFormat - Type not supported"); return kTVXBaseTypeNone;
    }
}

// Measures to the end of the last vector rather than count times stride, so the data may stop
// without padding after it. Ten 3-float vectors at offset 12 with stride 24 start their last one
// at 9 * 24 + 12 = 228 and end at 240, so exactly 240 bytes are enough.
bool VXKMV_GeometrySource::layoutFitsData() const {
    // Signs are tested first because the casts below would turn a negative value into a huge
    // positive one.
    if (vectorCount_ < 0 || componentsPerVector_ <= 0 || bytesPerComponent_ <= 0 || dataOffset_ < 0 || dataStride_ < 0)
        return false;
    // Without vectors no bytes are needed, and vectorCount_ - 1 below would be negative.
    if (vectorCount_ == 0) return true;
    uint64_t valueBytes = 0, last = 0, end = 0;
    if (!mulAdd(static_cast<uint64_t>(componentsPerVector_), static_cast<uint64_t>(bytesPerComponent_), 0, &valueBytes))
        return false;
    if (!mulAdd(static_cast<uint64_t>(vectorCount_ - 1), static_cast<uint64_t>(dataStride_),
                static_cast<uint64_t>(dataOffset_), &last))
        return false;
    if (!mulAdd(1, last, valueBytes, &end)) return false;
    return end <= dataLength(data_.get());
}

// The returned pointer belongs to this object, which holds the reference; a caller who needs it
// for longer must take its own. Success is remembered but failure is not, so a bad layout is
// checked and logged again on each call.
TVXMeshSource* VXKMV_GeometrySource::meshSource() {
    if (meshSource_) return static_cast<TVXMeshSource*>(meshSource_.get());
    TVXBaseType type = baseTypeForDataFormat();
    if (type == kTVXBaseTypeNone) {
        TVX_LOG_ERROR("Could not create mesh source");
        return nullptr;
    }
    if (!layoutFitsData()) {
        VXKMV_LOG_ERR(
            "geometry source layout (%d vectors of %d components of %d bytes, offset %d, stride %d) does not "
            "fit its %d bytes of data",
            vectorCount_, componentsPerVector_, bytesPerComponent_, dataOffset_, dataStride_,
            static_cast<int64_t>(dataLength(data_.get())));
        return nullptr;
    }
    Ref<TVXSourceAccessor> accessor =
        TVXSourceAccessorCreate(type, componentsPerVector_, vectorCount_, static_cast<uint64_t>(dataStride_),
                                static_cast<uint64_t>(dataOffset_));
    if (!accessor) return nullptr;
    uint32_t semantic = semantic_ ? VXKMV_GeometrySourceSemanticToMeshSourceSemantic(*semantic_) : 0;
    Ref<RfData> empty;
    RfTypeRef data = data_.get();
    if (!data) data = (empty = RfDataCreate(nullptr, nullptr, 0)).get();
    Ref<TVXMeshSource> made = VXTVX_MeshSourceCreateWithData(accessor.get(), data, semantic);
    // The member must take its reference before made goes out of scope, or the returned pointer
    // would dangle.
    meshSource_ = made.get();
    return made.get();
}

// Copies type, count and index width out of the engine element. Later calls to meshElement()
// return that element itself, with no layout check.
VXKMV_GeometryElement::VXKMV_GeometryElement(TVXMeshElement* element) {
    if (!element) return;
    meshElement_ = element;
    uint32_t bytes = 0;
    data_ = const_cast<KsObject*>(VXTVX_MeshElementGetIndexes(element, &bytes));
    bytesPerIndex_ = bytes;
    primitiveType_ = static_cast<int32_t>(TVXMeshElementGetType(element));
    primitiveCount_ = TVXMeshElementGetCount(element);
}

// Stores the description as given; meshElement() checks it on first use.
Ref<VXKMV_GeometryElement> VXKMV_GeometryElement::geometryElementWithData(RfTypeRef data, int32_t primitiveType,
                                                                          int64_t primitiveCount,
                                                                          int64_t bytesPerIndex) {
    Ref<VXKMV_GeometryElement> e = makeRef<VXKMV_GeometryElement>();
    e->data_ = const_cast<KsObject*>(data);
    e->primitiveType_ = primitiveType;
    e->primitiveCount_ = primitiveCount;
    e->bytesPerIndex_ = bytesPerIndex;
    return e;
}

// Four primitives need 12 indices for type 0, 6 for type 1, where neighbours share indices, 8 for
// type 2 and 4 for type 3. Unknown types count like type 0, and a negative count is treated as 0.
uint64_t VXKMV_GeometryElement::indexCount() const {
    uint64_t n = primitiveCount_ < 0 ? 0 : static_cast<uint64_t>(primitiveCount_);
    switch (primitiveType_) {
        case 1: return n + 2;
        case 2: return 2 * n;
        case 3: return n;
        default: return 3 * n;
    }
}

bool VXKMV_GeometryElement::layoutFitsData() const {
    // Count and width are handed to the engine as 32-bit values, so larger ones are refused here
    // and the casts in meshElement() lose nothing.
    if (primitiveCount_ < 0 || primitiveCount_ > std::numeric_limits<uint32_t>::max()) return false;
    if (bytesPerIndex_ <= 0 || bytesPerIndex_ > std::numeric_limits<uint32_t>::max()) return false;
    // Needed for type 1, where indexCount() gives 2 even for zero primitives and an empty element
    // would be refused for lack of data.
    if (primitiveCount_ == 0) return true;
    // The engine reads any width other than 1 or 2 as 4-byte indices.
    uint64_t width = bytesPerIndex_ == 1 || bytesPerIndex_ == 2 ? static_cast<uint64_t>(bytesPerIndex_) : 4;
    uint64_t needed = 0;
    // For example, 100 primitives of type 0 with 2-byte indices need 300 * 2 = 600 bytes. Data
    // longer than needed is accepted.
    if (!mulAdd(indexCount(), width, 0, &needed)) return false;
    return needed <= dataLength(data_.get());
}

// Works like meshSource(): the first successful call creates the element, this object keeps it
// alive, and a failed check is repeated on the next call.
TVXMeshElement* VXKMV_GeometryElement::meshElement() {
    if (meshElement_) return static_cast<TVXMeshElement*>(meshElement_.get());
    if (!layoutFitsData()) {
        VXKMV_LOG_ERR(
            "geometry element layout (%d primitives of type %d, %d bytes per index) does not fit its %d "
            "bytes of data",
            primitiveCount_, primitiveType_, bytesPerIndex_, static_cast<int64_t>(dataLength(data_.get())));
        return nullptr;
    }
    Ref<TVXMeshElement> made = VXTVX_MeshElementCreate();
    // A type outside 0 to 3 is not passed on, so the element keeps the one it was created with.
    if (primitiveType_ >= 0 && primitiveType_ <= 3)
        TVXMeshElementSetType(made.get(), static_cast<uint32_t>(primitiveType_));
    TVXMeshElementSetCount(made.get(), static_cast<uint32_t>(primitiveCount_));
    Ref<RfData> empty;
    RfTypeRef data = data_.get();
    if (!data) data = (empty = RfDataCreate(nullptr, nullptr, 0)).get();
    VXTVX_MeshElementSetIndexes(made.get(), data, static_cast<uint32_t>(bytesPerIndex_));
    meshElement_ = made.get();
    return made.get();
}
