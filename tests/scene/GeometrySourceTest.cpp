/*
 * Checks how buffers of vertex and index data become engine mesh sources and elements, and how
 * geometries built from them read the same layouts back. A source or element describes its buffer
 * by counts, widths and, for sources, an offset and stride; layoutFitsData holds that description
 * against the buffer's length, and meshSource or meshElement gives null when it does not fit.
 * geometryWithSources puts the usable pieces together and leaves out the others. The last tests
 * turn to the command queue: edge antialiasing options post their changes to it, and swapping the
 * engine geometry has to empty it first.
 */
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXMesh.h"
#include "engine/core/TVXSourceAccessor.h"
#include "engine/utilities/TVXEdgeAntialiasing.h"
#include "tests/scene/SceneTestSupport.h"

namespace {

class GeometrySource : public vxtest::SceneTest {};

// Zeros are enough for tests of layout arithmetic, where the length of the buffer decides and not
// its content.
Ref<RfData> bytesOf(size_t length) {
    std::vector<uint8_t> zeros(length);
    return RfDataCreate(nullptr, zeros.data(), static_cast<RfIndex>(length));
}

template <class T>
Ref<RfData> dataOf(const std::vector<T>& values) {
    // The length is given in bytes: three uint16_t indices make 6.
    return RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(values.data()),
                        static_cast<RfIndex>(values.size() * sizeof(T)));
}

// Each coordinate is exact as a float, so sources made from these points are packed at 4 bytes a
// component. Tests that need doubles bring their own values.
const TVXVector3 kTriangle[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

// One triangle with 2-byte indices needs 3 * 2 = 6 bytes, exactly what it gets, and its highest
// index, 2, is the last vertex of kTriangle.
Ref<VXKMV_GeometryElement> oneTriangle() {
    return VXKMV_GeometryElement::geometryElementWithData(dataOf<uint16_t>({0, 1, 2}).get(), 0, 1, 2);
}

}  // namespace

TEST_F(GeometrySource, VectorsArePackedAsFloatsOnlyWhenNothingIsLost) {
    Ref<VXKMV_GeometrySource> floats = VXKMV_GeometrySource::geometrySourceWithVertices(kTriangle, 3);
    // Three vectors of three 4-byte floats: 3 * 3 * 4 = 36.
    EXPECT_EQ(RfDataGetLength(floats->data()), 36);
    EXPECT_TRUE(floats->floatComponents());
    EXPECT_EQ(floats->bytesPerComponent(), 4);
    EXPECT_EQ(floats->dataStride(), 12);
    EXPECT_EQ(floats->baseTypeForDataFormat(), kTVXBaseTypeFloat);
    EXPECT_EQ(*floats->semantic(), "kGeometrySourceSemanticVertex");

    // 0.1 has no exact float, and that one component makes the whole source double: 2 * 3 * 8 = 48
    // bytes with a stride of 24.
    const TVXVector3 precise[] = {{0.1, 0, 0}, {1, 0, 0}};
    Ref<VXKMV_GeometrySource> doubles = VXKMV_GeometrySource::geometrySourceWithNormals(precise, 2);
    EXPECT_EQ(RfDataGetLength(doubles->data()), 48);
    EXPECT_EQ(doubles->bytesPerComponent(), 8);
    EXPECT_EQ(doubles->dataStride(), 24);
    EXPECT_EQ(doubles->baseTypeForDataFormat(), kTVXBaseTypeDouble);
    double first = 0;
    // Copying the bytes out avoids reading a double through a byte pointer. The comparison can be
    // exact because the value was never narrowed.
    std::memcpy(&first, RfDataGetBytePtr(doubles->data()), sizeof first);
    EXPECT_EQ(first, 0.1);

    const TVXVector2 uv[] = {{0.5, 0.25}, {1, 0}};
    Ref<VXKMV_GeometrySource> coords = VXKMV_GeometrySource::geometrySourceWithTextureCoordinates(uv, 2);
    EXPECT_EQ(RfDataGetLength(coords->data()), 16);
    EXPECT_EQ(coords->componentsPerVector(), 2);
    EXPECT_EQ(coords->dataStride(), 8);

    int64_t reported = 0;
    // An empty array holds nothing that a float would lose, so the reported component width is 4
    // even though no bytes come back.
    EXPECT_EQ(RfDataGetLength(VXKMV_GeometrySource::dataWithVector3Array(kTriangle, 0, &reported).get()), 0);
    EXPECT_EQ(reported, 4);
    Ref<VXKMV_GeometrySource> unpacked =
        VXKMV_GeometrySource::geometrySourceWithData(bytesOf(36).get(), std::nullopt, 3, true, 3, 4, 0, 0);
    EXPECT_EQ(unpacked->dataStride(), 12) << "a stride of 0 means packed";
}

TEST_F(GeometrySource, FormatsWithoutEngineTypeMakeNoSource) {
    struct Case {
        int64_t bytes;
        bool isFloat;
        TVXBaseType type;
    };
    // A width of 8 means double even when the caller says the components are not floats. A 1-byte
    // float and a width of 3 have no engine type.
    const Case cases[] = {{1, false, kTVXBaseTypeChar},   {1, true, kTVXBaseTypeNone}, {2, false, kTVXBaseTypeShort},
                          {2, true, kTVXBaseTypeHalf},    {4, false, kTVXBaseTypeInt}, {4, true, kTVXBaseTypeFloat},
                          {8, false, kTVXBaseTypeDouble}, {3, true, kTVXBaseTypeNone}};
    for (const Case& c : cases) {
        // 64 bytes cover the largest row, 2 * 3 * 8 = 48, so the buffer's length plays no part in
        // the results.
        Ref<VXKMV_GeometrySource> s = VXKMV_GeometrySource::geometrySourceWithData(bytesOf(64).get(), std::nullopt, 2,
                                                                                   c.isFloat, 3, c.bytes, 0, 0);
        EXPECT_EQ(s->baseTypeForDataFormat(), c.type) << c.bytes << " " << c.isFloat;
    }
    // Nine bytes are exactly 3 * 3 * 1, so the layout fits and the missing type alone is what
    // stops the source.
    Ref<VXKMV_GeometrySource> s =
        VXKMV_GeometrySource::geometrySourceWithData(bytesOf(9).get(), std::nullopt, 3, true, 3, 1, 0, 0);
    EXPECT_EQ(s->meshSource(), nullptr);
    // A lower bound, because the unsupported float rows of the loop above can log the same
    // message.
    EXPECT_GE(logged("baseTypeForDataFormat - Type(FLoat) not supported"), 1u);
    EXPECT_EQ(logged("Could not create mesh source"), 1u);
}

TEST_F(GeometrySource, LayoutsBeyondTheirDataMakeNoEngineSource) {
    struct Case {
        int64_t count, components, bytes, offset, stride;
        size_t length;
        bool fits;
    };
    const int64_t big = std::numeric_limits<int64_t>::max();
    // The bytes needed are offset + (count - 1) * stride + components * bytes, with a stride of 0
    // replaced by the packed one. Three vectors 16 apart need 2 * 16 + 12 = 44; packed at offset 4
    // they need 4 + 2 * 12 + 12 = 40. The negative rows have to be refused as such, since the sum
    // alone would let them pass: an offset of -4 gives 32, which is less than 36.
    const Case cases[] = {
        {3, 3, 4, 0, 0, 36, true},      // packed, exactly the data
        {3, 3, 4, 4, 0, 36, false},     // one offset too far
        {3, 3, 4, 4, 0, 40, true},      //
        {3, 3, 4, 0, 16, 44, true},     // interleaved: the last vector needs only its own 12 bytes
        {3, 3, 4, 0, 16, 43, false},    //
        {0, 3, 4, 100, 0, 0, true},     // nothing read
        {-1, 3, 4, 0, 0, 36, false},    //
        {3, -3, 4, 0, 12, 36, false},   //
        {3, 3, 4, -4, 0, 36, false},    //
        {3, 3, 4, 0, -12, 36, false},   //
        {big, 3, 4, 0, 12, 36, false},  // the product passes 64 bits
        {2, 3, 4, big, 0, 36, false},   //
    };
    for (const Case& c : cases) {
        Ref<VXKMV_GeometrySource> s = VXKMV_GeometrySource::geometrySourceWithData(
            bytesOf(c.length).get(), std::string("kGeometrySourceSemanticVertex"), c.count, true, c.components, c.bytes,
            c.offset, c.stride);
        EXPECT_EQ(s->layoutFitsData(), c.fits) << c.count << " " << c.offset << " " << c.stride << " " << c.length;
        EXPECT_EQ(s->meshSource() != nullptr, c.fits) << c.count << " " << c.offset << " " << c.stride;
    }
    // One message for each of the eight rows that do not fit, although both layoutFitsData and
    // meshSource are called on them.
    EXPECT_EQ(logged("does not fit"), 8u);
}

TEST_F(GeometrySource, ElementLayoutsAreCheckedAtTheWidthTheEngineReads) {
    struct Case {
        int32_t type;
        int64_t count, width;
        size_t length;
        bool fits;
    };
    // The bytes needed are the number of indices times the width the engine reads. One triangle
    // with a stated width of 3 would take 9 bytes, but the engine reads 3 * 4 = 12, so 11 are too
    // few. A width of 0 is refused outright, even though 12 bytes would do for 4-byte reads. The 1
    // is widened before the shift because 33 places are more than a 32-bit int has.
    const Case cases[] = {
        {0, 2, 2, 12, true},  {0, 2, 2, 11, false},  // triangles: 3n indices
        {1, 2, 2, 8, true},   {1, 2, 2, 7, false},   // strip: n + 2
        {2, 3, 1, 6, true},   {2, 3, 1, 5, false},   // lines: 2n
        {3, 4, 4, 16, true},  {3, 4, 4, 15, false},  // points: n
        {0, 1, 3, 12, true},  {0, 1, 3, 11, false},  // any other width reads 4 bytes
        {7, 1, 1, 3, true},   {7, 1, 1, 2, false},   // another type counts as triangles
        {0, 0, 2, 0, true},   {0, -1, 2, 12, false},
        {0, 1, 0, 12, false}, {0, int64_t(1) << 33, 1, 12, false},  // more primitives than the engine holds
    };
    for (const Case& c : cases) {
        Ref<VXKMV_GeometryElement> e =
            VXKMV_GeometryElement::geometryElementWithData(bytesOf(c.length).get(), c.type, c.count, c.width);
        EXPECT_EQ(e->layoutFitsData(), c.fits) << c.type << " " << c.count << " " << c.width << " " << c.length;
        TVXMeshElement* made = e->meshElement();
        EXPECT_EQ(made != nullptr, c.fits) << c.type << " " << c.count;
        // The rows that do not fit give null, which has no type to ask for.
        if (made) {
            // Type 7 is stored in the engine as 0, in line with its being counted as triangles.
            EXPECT_EQ(TVXMeshElementGetType(made), c.type <= 3 ? uint32_t(c.type) : 0u);
        }
    }
}

TEST_F(GeometrySource, GeometriesBuiltFromSourcesAndElementsReadThemBack) {
    Ref<VXKMV_GeometrySource> vertices = VXKMV_GeometrySource::geometrySourceWithVertices(kTriangle, 3);
    Ref<VXKMV_Geometry> g = VXKMV_Geometry::geometryWithSources({vertices}, {oneTriangle(), oneTriangle()});
    EXPECT_EQ(g->geometryElementCount(), 2);
    EXPECT_EQ(g->primitiveType(), 0);
    // Valid indices are 0 and 1; one past the end gives null.
    EXPECT_EQ(g->geometryElementAtIndex(2), nullptr);
    Ref<VXKMV_GeometryElement> element = g->geometryElementAtIndex(1);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->primitiveCount(), 1);
    EXPECT_EQ(element->bytesPerIndex(), 2);
    g->setPrimitiveType(3);
    // Looks at the second element, as a change that reached only the first would go unnoticed at
    // index 0. The new type shows without a flush.
    EXPECT_EQ(TVXMeshElementGetType(g->geometryElementAtIndex(1)->meshElement()), 3u) << "every element";

    std::vector<Ref<VXKMV_GeometrySource>> back = g->geometrySourcesForSemantic("kGeometrySourceSemanticVertex");
    ASSERT_EQ(back.size(), 1u);
    // Compares engine pointers: reading back wraps the source that is already there and does not
    // copy its data.
    EXPECT_EQ(back[0]->meshSource(), vertices->meshSource()) << "the same engine source";
    EXPECT_EQ(back[0]->vectorCount(), 3);
    EXPECT_EQ(back[0]->dataStride(), 12);
    // A known semantic without a source gives an empty list, while a name that is not known falls
    // back to the vertices.
    EXPECT_TRUE(g->geometrySourcesForSemantic("kGeometrySourceSemanticNormal").empty());
    EXPECT_EQ(g->geometrySourcesForSemantic("no such semantic").size(), 1u) << "an unknown name means vertices";
    EXPECT_EQ(g->geometrySourceForSemantic("kGeometrySourceSemanticVertex")->meshSource(), vertices->meshSource());
    EXPECT_EQ(logged("geometrySourceForSemantic is deprecated"), 1u);

    // Sources read back from one geometry can go straight into another, and both then share one
    // engine source.
    Ref<VXKMV_Geometry> other = VXKMV_Geometry::geometryWithSources(back, {oneTriangle()});
    EXPECT_EQ(other->geometrySourcesForSemantic("kGeometrySourceSemanticVertex")[0]->meshSource(),
              vertices->meshSource());
}

TEST_F(GeometrySource, DoubleSourcesKeepTheirValuesWhenHandedOn) {
    // None of 0.1, 0.2 and 0.3 is exact as a float, so narrowing at any step would break the exact
    // comparisons at the end.
    const TVXVector3 precise[] = {{0.1, 0.2, 0.3}, {1, 0, 0}, {0, 1, 0}};
    Ref<VXKMV_Geometry> g = VXKMV_Geometry::geometryWithSources(
        {VXKMV_GeometrySource::geometrySourceWithVertices(precise, 3)}, {oneTriangle()});
    Ref<VXKMV_GeometrySource> back = g->geometrySourcesForSemantic("kGeometrySourceSemanticVertex").at(0);
    EXPECT_TRUE(back->floatComponents());
    EXPECT_EQ(back->bytesPerComponent(), 8);
    // Reading back has to accept double as a component type without complaint.
    EXPECT_EQ(logged("unexpected component type"), 0u);
    // A source described anew from the read-back layout, as a script would copy it.
    Ref<VXKMV_GeometrySource> copy = VXKMV_GeometrySource::geometrySourceWithData(
        back->data(), back->semantic(), back->vectorCount(), back->floatComponents(), back->componentsPerVector(),
        back->bytesPerComponent(), back->dataOffset(), back->dataStride());
    Ref<VXKMV_Geometry> other = VXKMV_Geometry::geometryWithSources({copy}, {oneTriangle()});
    // The list and its wrappers are temporaries that are gone after this statement, so `other` has
    // to stay in scope while the raw pointer is used.
    TVXMeshSource* engine = other->geometrySourcesForSemantic("kGeometrySourceSemanticVertex").at(0)->meshSource();
    TVXVector3 v{};
    // Stops the test on failure, since v would tell nothing about the source.
    ASSERT_TRUE(TVXMeshSourceGetValueAtIndexAsVector3(engine, &v, 0));
    EXPECT_EQ(v.x, 0.1);
    EXPECT_EQ(v.y, 0.2);
    EXPECT_EQ(v.z, 0.3);
}

TEST_F(GeometrySource, ElementsThatNameMissingVerticesAreLeftOut) {
    Ref<VXKMV_GeometrySource> vertices = VXKMV_GeometrySource::geometrySourceWithVertices(kTriangle, 3);
    // Index 3 is one past the last of the three vertices, though the six bytes themselves fit the
    // layout.
    Ref<VXKMV_GeometryElement> beyond =
        VXKMV_GeometryElement::geometryElementWithData(dataOf<uint16_t>({0, 1, 3}).get(), 0, 1, 2);
    // Two indices are 4 bytes where a triangle needs 6.
    Ref<VXKMV_GeometryElement> shortData =
        VXKMV_GeometryElement::geometryElementWithData(dataOf<uint16_t>({0, 1}).get(), 0, 1, 2);
    // Three packed float normals need 36 bytes, and there are 8.
    Ref<VXKMV_GeometrySource> broken = VXKMV_GeometrySource::geometrySourceWithData(
        bytesOf(8).get(), std::string("kGeometrySourceSemanticNormal"), 3, true, 3, 4, 0, 0);
    // The good element stands between the two bad ones, so leaving one out must not end the pass
    // over the rest.
    Ref<VXKMV_Geometry> g = VXKMV_Geometry::geometryWithSources({vertices, broken}, {beyond, oneTriangle(), shortData});
    EXPECT_EQ(g->geometryElementCount(), 1);
    // The first 3 is the offending index, the second the number of vertices.
    EXPECT_EQ(logged("uses vertex 3 of 3"), 1u);
    EXPECT_TRUE(g->geometrySourcesForSemantic("kGeometrySourceSemanticNormal").empty());
}

TEST_F(GeometrySource, NewGeometriesHaveNoMeshAndDescribeTheirElements) {
    Ref<VXKMV_Geometry> empty = VXKMV_Geometry::geometry();
    EXPECT_EQ(empty->geometryElementCount(), 0);
    EXPECT_EQ(empty->primitiveType(), 0);
    TVXVector3 min{}, max{};
    // Without a mesh there is no box, and the false result says so; min and max are not looked at.
    EXPECT_FALSE(empty->getBoundingBoxMin(&min, &max));
    EXPECT_EQ(empty->geometryElementAtIndex(0), nullptr);
    // Finding the text at position 0 amounts to "starts with". The address after it differs from
    // run to run, so only the prefix is compared.
    EXPECT_EQ(empty->description().rfind("<unnamed VXKMV_Geometry 0x", 0), 0u) << empty->description();

    Ref<VXKMV_GeometrySource> vertices = VXKMV_GeometrySource::geometrySourceWithVertices(kTriangle, 3);
    Ref<VXKMV_Geometry> one = VXKMV_Geometry::geometryWithSources({vertices}, {oneTriangle()});
    // A single element is not mentioned; the count appears for the three below.
    EXPECT_EQ(one->description().find("elements"), std::string::npos);
    Ref<VXKMV_Geometry> three =
        VXKMV_Geometry::geometryWithSources({vertices}, {oneTriangle(), oneTriangle(), oneTriangle()});
    three->setName(std::string("tri"));
    const std::string d = three->geometryDescription();
    EXPECT_EQ(d.rfind("VXKMV_Geometry 0x", 0), 0u) << d;
    EXPECT_NE(d.find(" \"tri\", 3 elements"), std::string::npos) << d;
}

TEST_F(GeometrySource, EdgeAntialiasingOptionsPostOnlyTheirChanges) {
    Ref<VXKMV_GeometrySource> vertices = VXKMV_GeometrySource::geometrySourceWithVertices(kTriangle, 3);
    Ref<VXKMV_Geometry> g = VXKMV_Geometry::geometryWithSources({vertices}, {oneTriangle()});
    Ref<VXKMV_EdgeAntialiasingOptions> o = g->edgeAntialiasing();
    EXPECT_FALSE(o->isEnabled());
    EXPECT_EQ(o->trimFactor(), 1.0);
    EXPECT_TRUE(vxtest::queuedCommandIDs().empty()) << "reading the mesh posts nothing";
    EXPECT_EQ(g->edgeAntialiasing(), o) << "the same object";
    o->setMinimumEdgeLength(0.5);
    // 3 is the geometry's command for edge antialiasing, posted as soon as one option changes.
    EXPECT_EQ(vxtest::queuedCommandIDs(), (std::vector<uint64_t>{3}));
    o->setEnabled(true);
    VXKMV_Transaction::flush();
    const TVXEdgeAntialiasingSettings* s =
        TVXMeshGetEdgeAntialiasingSettings(VXTVX_GeometryGetMesh(g->geometryRef()), false);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->enabled, 1);
    // The engine keeps these settings as floats. 0.5 and 1 are exact in that type, so comparing
    // for equality holds.
    EXPECT_EQ(s->minimumEdgeLength, 0.5f);
    EXPECT_EQ(s->trimFactor, 1.0f);
    // A new wrapper reads the settings back; copies belong to no geometry.
    Ref<TVXGeometry> engine(g->geometryRef());
    g = nullptr;
    Ref<VXKMV_EdgeAntialiasingOptions> again =
        VXKMV_Geometry::geometryWithGeometryRef(engine.get())->edgeAntialiasing();
    EXPECT_TRUE(again->isEnabled());
    EXPECT_EQ(again->minimumEdgeLength(), 0.5);
    again->copy()->setTrimFactor(3);
    // Setting the trim factor on the copy posts nothing, in contrast to the options that g handed
    // out.
    EXPECT_TRUE(vxtest::queuedCommandIDs().empty());
    // An ID the geometry does not know is logged and otherwise passed over.
    VXKMV_Geometry::applyCommand(VXKMV_Geometry::geometryWithGeometryRef(engine.get()).get(), 9, nullptr, 0);
    EXPECT_EQ(logged("_TVXCommandApplyFunc(geometry) - unkwnon command ID 9"), 1u);
}

TEST_F(GeometrySource, CopiesAndReplacedEngineGeometries) {
    Ref<VXKMV_GeometrySource> vertices = VXKMV_GeometrySource::geometrySourceWithVertices(kTriangle, 3);
    Ref<VXKMV_Geometry> g = VXKMV_Geometry::geometryWithSources({vertices}, {oneTriangle()});
    Ref<LyBasicAnimation> a = LyBasicAnimation::animationWithKeyPath("");
    g->addAnimation(a.get(), std::string("x"));
    Ref<VXKMV_Geometry> c = g->copy();
    // The copy gets an engine geometry of its own but keeps the element and the animation keys.
    EXPECT_NE(c->geometryRef(), g->geometryRef());
    EXPECT_EQ(c->geometryElementCount(), 1);
    EXPECT_EQ(c->animationKeys(), (std::vector<std::string>{"x"}));
    EXPECT_EQ(c->sceneRef(), nullptr);

    // Keeps the old engine geometry alive past the swap so that its name and wrapper can be
    // examined afterwards.
    Ref<TVXGeometry> old(g->geometryRef());
    Ref<TVXGeometry> replacement = VXTVX_GeometryCreate();
    // Still queued when the swap begins. Without a flush inside setGeometryRef, the name would be
    // applied through g to the replacement.
    g->setName(std::string("queued for the old one"));
    g->setGeometryRef(replacement.get());
    EXPECT_TRUE(vxtest::queuedCommandIDs().empty()) << "flushed before the swap";
    EXPECT_EQ(*VXKMV_TextOf(TVXEntityGetName(old.get())), "queued for the old one");
    EXPECT_EQ(TVXEntityGetName(replacement.get()), nullptr);
    EXPECT_EQ(g->geometryElementCount(), 0);
    // Looking up the replacement now leads back to g, so the link between wrapper and engine has
    // moved in both directions.
    EXPECT_EQ(VXKMV_Geometry::geometryWithGeometryRef(replacement.get()), g);
    EXPECT_EQ(TVXEntityGetWrapper(old.get()), nullptr) << "the old geometry keeps no pointer to the wrapper";
    g->removeAllAnimations();
    c->removeAllAnimations();
    VXKMV_Transaction::flush();
}
