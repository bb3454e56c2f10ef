#pragma once
// Geometry sources (per-vertex data of one semantic) and geometry elements (index lists), the
// value objects a geometry is built from and read back as. Each describes its bytes with a layout
// and makes its engine mesh source or mesh element on first request. Layouts come from hosts and
// scripts: an engine object is made only when the layout stays inside the data, so the engine
// never reads past it; a layout that does not is refused with a log and no engine object.
//
// Source layout: component c of vector v lies at byte dataOffset + v × dataStride + c ×
// bytesPerComponent of the data.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/foundation/TVXBaseTypes.h"
#include "engine/math/TVXMathTypes.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Rf/RfValue.h"

class VXKMV_GeometrySource : public KsObject {
    KS_DECLARE_CLASS(VXKMV_GeometrySource)
public:
    // Reads the layout of an engine source (or nothing for null) and keeps the source.
    explicit VXKMV_GeometrySource(TVXMeshSource* source = nullptr);

    // Exactly these values; a stride of 0 stands for packed vectors. No engine object is made yet.
    static Ref<VXKMV_GeometrySource> geometrySourceWithData(RfTypeRef data, const std::optional<std::string>& semantic,
                                                            int64_t vectorCount, bool floatComponents,
                                                            int64_t componentsPerVector, int64_t bytesPerComponent,
                                                            int64_t dataOffset, int64_t dataStride);
    // Packed float components when every value survives single precision, else doubles.
    static Ref<VXKMV_GeometrySource> geometrySourceWithVertices(const TVXVector3* vertices, int64_t count);
    static Ref<VXKMV_GeometrySource> geometrySourceWithNormals(const TVXVector3* normals, int64_t count);
    static Ref<VXKMV_GeometrySource> geometrySourceWithTextureCoordinates(const TVXVector2* points, int64_t count);
    // The bytes of the vectors: single floats when all of them survive it (4 reported), else the
    // doubles as given (8 reported). A count of 0 or below answers empty data and reports 4.
    static Ref<RfData> dataWithVector3Array(const TVXVector3* vectors, int64_t count, int64_t* bytesPerComponent);
    static Ref<RfData> dataWithPointArray(const TVXVector2* points, int64_t count, int64_t* bytesPerComponent);

    RfTypeRef data() const { return data_.get(); }
    const std::optional<std::string>& semantic() const { return semantic_; }
    int64_t vectorCount() const { return vectorCount_; }
    bool floatComponents() const { return floatComponents_; }
    int64_t componentsPerVector() const { return componentsPerVector_; }
    int64_t bytesPerComponent() const { return bytesPerComponent_; }
    int64_t dataOffset() const { return dataOffset_; }
    int64_t dataStride() const { return dataStride_; }

    // The engine base type of the component format, 0 (logged) when there is none.
    TVXBaseType baseTypeForDataFormat() const;
    // Whether every component of every vector lies inside the data.
    bool layoutFitsData() const;
    // The engine source, made on the first call that succeeds; null (logged) for a format the
    // engine has no type for or a layout beyond the data.
    TVXMeshSource* meshSource();

private:
    Ref<KsObject> meshSource_;
    Ref<KsObject> data_;
    std::optional<std::string> semantic_;
    int64_t vectorCount_ = 0;
    bool floatComponents_ = false;
    int64_t componentsPerVector_ = 0;
    int64_t bytesPerComponent_ = 0;
    int64_t dataOffset_ = 0;
    int64_t dataStride_ = 0;
};

class VXKMV_GeometryElement : public KsObject {
    KS_DECLARE_CLASS(VXKMV_GeometryElement)
public:
    // Primitive types: 0 triangles, 1 triangle strip, 2 lines, 3 points.
    explicit VXKMV_GeometryElement(TVXMeshElement* element = nullptr);
    static Ref<VXKMV_GeometryElement> geometryElementWithData(RfTypeRef data, int32_t primitiveType,
                                                              int64_t primitiveCount, int64_t bytesPerIndex);

    RfTypeRef data() const { return data_.get(); }
    int32_t primitiveType() const { return primitiveType_; }
    int64_t primitiveCount() const { return primitiveCount_; }
    int64_t bytesPerIndex() const { return bytesPerIndex_; }

    // The indices the primitives use (3n, n + 2, 2n, n; another type counts as triangles), and
    // whether that many indices of the width the engine reads fit in the data.
    uint64_t indexCount() const;
    bool layoutFitsData() const;
    // The engine element, made on the first call that succeeds; null (logged) for a layout beyond
    // the data or a primitive count the engine cannot hold.
    TVXMeshElement* meshElement();

private:
    Ref<KsObject> meshElement_;
    Ref<KsObject> data_;
    int32_t primitiveType_ = 0;
    int64_t primitiveCount_ = 0;
    int64_t bytesPerIndex_ = 0;
};
