/*
 * Exercises meshes and their elements through the engine's C-style calls: property list round
 * trips, rejected documents, copies, index access and death notices. The shared fixture builds one
 * mesh whose three sources read a single interleaved buffer and whose four elements cover the
 * one-, two- and four-byte index widths. Tests flatten a mesh into plain vectors before and after
 * an operation and compare the two, so the comparison doesn't depend on object identity. Where
 * identity matters, as with shared sources and readers, the pointers are compared separately. The
 * document tests write a mesh through a library, may edit one entry, and read the result into a
 * new library.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXNotificationCenter.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

using vxtest::EngineLog;
using vxtest::indicesOf;
using vxtest::makeElement;
using vxtest::valuesOf;

namespace {

// Four vertices in one buffer of 32-byte records: position (3), normal (3), texture coordinate
// (2). The position source owns the buffer; the other two read it through their accessors.
struct InterleavedMesh {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    // The two readers take their bytes from the position source, so they depend on it being
    // created first.
    Ref<TVXMeshSource> positions, normals, texcoords;

    // Each vertex adds eight floats, which gives the 32-byte stride. Vertex 2, for example,
    // becomes 2, 0, 0 for position, 0, 0, 1 for normal and 0.5, 0.5 for texture coordinate.
    InterleavedMesh() {
        std::vector<float> records;
        for (int v = 0; v < 4; ++v)
            records.insert(records.end(), {float(v), float(v % 2), 0, 0, 0, 1, float(v) / 4, 1.0f - float(v) / 4});
        // Three floats per value, four values, 32 bytes from one value to the next, starting at
        // byte 0. The readers differ from this in component count and offset alone.
        Ref<TVXSourceAccessor> pa = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 3, 4, 32, 0);
        positions =
            VXTVX_MeshSourceCreateWithData(pa.get(), vxtest::floatData(records).get(), kTVXMeshSourceSemanticVertex);
        // The offset is in bytes: the normal follows three position floats at 12, and the texture
        // coordinate follows six floats at 24.
        normals = reader(3, 12, kTVXMeshSourceSemanticNormal);
        texcoords = reader(2, 24, kTVXMeshSourceSemanticTexcoord);
        for (TVXMeshSource* s : {positions.get(), normals.get(), texcoords.get()}) VXTVX_MeshAddSource(mesh.get(), s);
        // Primitive counts are given apart from the indices, because the ratio depends on the
        // type. Two triangles take six indices and two lines take four, while a strip of two
        // triangles takes four and two points take two.
        struct {
            uint32_t type, width;
            std::vector<uint32_t> indices;
            uint32_t primitives;
        } elements[] = {
            {kTVXMeshElementTypeTriangles, 1, {0, 1, 2, 2, 1, 3}, 2},
            {kTVXMeshElementTypeLines, 2, {0, 1, 1, 3}, 2},
            {kTVXMeshElementTypeTriangleStrip, 4, {0, 1, 2, 3}, 2},
            {kTVXMeshElementTypePoints, 4, {3, 0}, 2},
        };
        // The reference returned by makeElement ends with this statement, so from here on the
        // element lives through the mesh.
        for (auto& e : elements)
            TVXMeshAppendElement(mesh.get(), makeElement(e.type, e.width, e.indices, e.primitives).get());
    }

    // Builds a source without data of its own. The accessor is pointed at the position source
    // before the new source is made from it, so positions must already be set when this runs.
    Ref<TVXMeshSource> reader(int64_t components, uint64_t offset, uint32_t semantic) {
        Ref<TVXSourceAccessor> a = TVXSourceAccessorCreate(kTVXBaseTypeFloat, components, 4, 32, offset);
        TVXSourceAccessorSetSource(a.get(), positions.get());
        return VXTVX_MeshSourceCreateWithAccessor(a.get(), semantic);
    }
};

// The values of every source and the indices, width and type of every element.
struct MeshContent {
    // Each row begins with the semantic, followed by the values in order.
    std::vector<std::vector<double>> sources;
    // Each row begins with type, width and primitive count, followed by the indices.
    std::vector<std::vector<uint32_t>> elements;
    // Values are compared exactly, with no tolerance. That suits copies and round trips, which are
    // expected to carry the floats over without arithmetic.
    bool operator==(const MeshContent&) const = default;
};

// Flattens a mesh into values that stay valid after the mesh is gone. Sources are visited by
// semantic number, so the order in which different semantics were added doesn't affect the result,
// while the order within one semantic does.
MeshContent contentOf(TVXMesh* mesh) {
    MeshContent c;
    for (uint32_t semantic = 0; semantic < kTVXMeshSourceSemanticCount; ++semantic)
        for (int64_t i = 0, n = TVXMeshGetSourcesCountForSemantic(mesh, semantic); i < n; ++i) {
            std::vector<double> values = valuesOf(TVXMeshGetSourceWithSemanticAtIndex(mesh, semantic, i));
            // Without this tag, two sources with equal numbers but different semantics would
            // compare equal.
            values.insert(values.begin(), semantic);
            c.sources.push_back(values);
        }
    for (int64_t i = 0, n = TVXMeshGetElementsCount(mesh); i < n; ++i) {
        TVXMeshElement* e = VXTVX_MeshGetElementAtIndex(mesh, i);
        uint32_t width = 0;
        VXTVX_MeshElementGetIndexes(e, &width);
        std::vector<uint32_t> indices = indicesOf(e);
        // The first fixture element becomes its type, 1, 2 and then 0, 1, 2, 2, 1, 3. A changed
        // width therefore shows up even when the indices read the same.
        indices.insert(indices.begin(), {TVXMeshElementGetType(e), width, TVXMeshElementGetCount(e)});
        c.elements.push_back(indices);
    }
    return c;
}

// Returns the library's mesh if it holds exactly one, otherwise null. The result carries no
// reference of its own, so the library must outlive its use.
TVXMesh* meshOf(TVXLibrary* library) {
    RfIndex count = 0;
    RfTypeRef* meshes = TVXLibraryCopyEntriesWithKind(library, TVXMeshGetTypeID(), &count);
    TVXMesh* mesh = count == 1 ? TVXObjectCast<TVXMesh>(meshes[0]) : nullptr;
    // This frees the array alone; the entries in it are not released here.
    TVXFree(meshes);
    return mesh;
}

// Looks up an entry by kind and then by its number written in decimal, as in "1". The entry must
// exist, since no level is checked for null, and the returned reference points into the document,
// which must outlive it.
const KsDictionary& entryOf(const KsValue& document, const char* kind, int64_t number) {
    const KsDictionary* kinds = document.getIfDictionary()->findDict(kTVXLibraryStorageKey);
    return *kinds->findDict(kind)->findDict(std::to_string(number));
}

}  // namespace

TEST(Meshes, InterleavedSourcesAndEveryIndexWidthSurviveADocument) {
    InterleavedMesh m;
    // Taken before writing, so a change made to the mesh by serialization itself would show up in
    // the later comparisons.
    const MeshContent before = contentOf(m.mesh.get());
    ASSERT_EQ(before.sources.size(), 3u);
    KsValue document = vxtest::writeDocument(m.mesh.get());

    // One group: the primary position source's data with its two readers.
    const KsDictionary& mesh = entryOf(document, kTVXMeshTypeKey, 1);
    const KsDictionary* infos = mesh.findDict("primarySourcesInfo");
    ASSERT_NE(infos, nullptr);
    // Three sources but one primary, hence a single group.
    ASSERT_EQ(infos->size(), 1u);
    const KsDictionary* group = infos->begin()->second.getIfDictionary();
    const KsArray* subIDs = group->findArray("subIDs");
    ASSERT_NE(subIDs, nullptr);
    ASSERT_EQ(subIDs->size(), 3u);
    // The group's key is the number of the source listed first in it, which ties the group to its
    // primary.
    EXPECT_EQ(infos->begin()->first, std::to_string((*subIDs)[0].integerValue()));
    // The buffer is stored once, at 4 records of 32 bytes or 128 bytes, and not once per source.
    EXPECT_EQ(group->find("data")->getIfData()->size(), 4u * 32);

    Ref<KsError> error;
    Ref<TVXLibrary> library = vxtest::readDocument(document, &error);
    ASSERT_NE(library, nullptr) << (error ? error->description() : "");
    TVXMesh* read = meshOf(library.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(contentOf(read), before);
    // The readers still share the primary's data.
    TVXMeshSource* positions = TVXMeshGetVertexes(read);
    EXPECT_TRUE(TVXGenericSourceIsPrimary(positions));
    // Equal values wouldn't reveal a reader that had been given a separate buffer, so the data
    // objects themselves are compared.
    EXPECT_EQ(VXTVX_MeshSourceGetData(TVXMeshGetNormals(read)), VXTVX_MeshSourceGetData(positions));
    EXPECT_EQ(TVXMeshGetPrimarySource(read), positions);

    // Written again, the document is the same.
    KsValue again = vxtest::writeDocument(read);
    // What is compared is the content read back, not the bytes of the two documents. The temporary
    // library lasts until the end of the statement, which keeps the mesh valid while it is
    // flattened.
    EXPECT_EQ(contentOf(meshOf(vxtest::readDocument(again).get())), before);
}

// Damages one sound document in a single way per case and expects the same outcome each time: no
// library, and an error with one fixed code.
TEST(Meshes, MalformedDocumentsFailWithTheDocumentError) {
    InterleavedMesh m;
    // Kept const because every case starts from it; the edited version is a separate value, so
    // damage doesn't add up from case to case.
    const KsValue document = vxtest::writeDocument(m.mesh.get());
    // Sources are entries 1 (positions), 2 (normals) and 3 (texture coordinates).
    auto accessor = [](const char* key, KsValue value) {
        // Key and value are captured by copy, as the edit runs later, out of the table. The nested
        // accessor is changed as a copy and must be set back into the entry to take effect.
        return [key, value](KsDictionary& entry) {
            KsValue a = *entry.find("accessor");
            a.mutableDictionary().set(key, value);
            entry.set("accessor", a);
        };
    };
    // Returns its argument unchanged; the parameter type is what turns a lambda into the
    // std::function the table stores.
    auto meshEdit = [](std::function<void(KsDictionary&)> edit) { return edit; };
    auto firstElement = [](const char* key, KsValue value) {
        // Edits the one-byte triangle list, which has six indices and two faces. The change passes
        // through three levels, element, array and mesh, and each one has to be written back.
        return [key, value](KsDictionary& mesh) {
            KsArray elements = *mesh.findArray(kTVXMeshElementsKey);
            KsValue first = elements[0];
            first.mutableDictionary().set(key, value);
            elements.set(0, first);
            mesh.set(kTVXMeshElementsKey, elements);
        };
    };
    // Several cases go just past a limit. A count of 5 meets four records, 3 faces need nine
    // indices where there are six, and index 4 follows vertices that end at 3.
    struct Case {
        const char* what;
        const char* kind;
        int64_t number;
        std::function<void(KsDictionary&)> edit;
    } cases[] = {
        {"a reader left out of its group reads past the rebuilt records", kTVXMeshTypeKey, 1,
         meshEdit([](KsDictionary& mesh) {
             // Group and info dictionary are copied, changed from the inside out and stored again
             // under the same key, so the rest of the mesh entry stays as written.
             KsDictionary infos = *mesh.findDict("primarySourcesInfo");
             KsDictionary group = *infos.begin()->second.getIfDictionary();
             KsArray ids = *group.findArray("subIDs");
             // The primary comes first in the list, so removing the last of the three numbers
             // drops a reader.
             ids.erase(ids.size() - 1);
             group.set("subIDs", ids);
             infos.set(infos.begin()->first, group);
             mesh.set("primarySourcesInfo", infos);
         })},
        {"a count the data does not hold", kTVXMeshSourceTypeKey, 3, accessor("valuesCount", KsValue(5))},
        {"a pointer component type", kTVXMeshSourceTypeKey, 2,
         accessor("componentsType", KsValue(int(kTVXBaseTypePointer)))},
        {"half components", kTVXMeshSourceTypeKey, 3, accessor("componentsType", KsValue(int(kTVXBaseTypeHalf)))},
        {"no components", kTVXMeshSourceTypeKey, 3, accessor("componentsPerValue", KsValue(0))},
        {"a semantic outside the eight", kTVXMeshSourceTypeKey, 2,
         [](KsDictionary& e) { e.set("semantic", KsValue("bones")); }},
        {"three-byte indices", kTVXMeshTypeKey, 1, firstElement("bytesPerIndex", KsValue(3))},
        {"more faces than indices", kTVXMeshTypeKey, 1, firstElement("facesCount", KsValue(3))},
        {"an index past the vertices", kTVXMeshTypeKey, 1,
         firstElement("indexes", KsValue::data(std::vector<uint8_t>{0, 1, 2, 2, 1, 4}.data(), 6))},
        {"primary data shorter than its records", kTVXMeshTypeKey, 1, meshEdit([](KsDictionary& mesh) {
             KsDictionary infos = *mesh.findDict("primarySourcesInfo");
             KsDictionary group = *infos.begin()->second.getIfDictionary();
             KsBytes bytes = *group.find("data")->getIfData();
             // Cuts 128 bytes to 124, so the fourth record lacks its last float, half of a texture
             // coordinate.
             bytes.resize(bytes.size() - 4);
             group.set("data", KsValue::data(std::move(bytes)));
             infos.set(infos.begin()->first, group);
             mesh.set("primarySourcesInfo", infos);
         })},
        {"a group naming a source that reads another primary", kTVXMeshTypeKey, 1, meshEdit([](KsDictionary& mesh) {
             KsDictionary infos = *mesh.findDict("primarySourcesInfo");
             KsDictionary group = *infos.begin()->second.getIfDictionary();
             infos.remove(infos.begin()->first);
             // Source 2 holds the normals and reads the positions. Filing the unchanged group
             // under its number makes a reader stand where a primary is expected.
             infos.set("2", group);
             mesh.set("primarySourcesInfo", infos);
         })},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that each case starts with a log of its own.
        EngineLog log;
        Ref<KsError> error;
        KsValue bad = vxtest::editEntry(document, c.kind, c.number, c.edit);
        EXPECT_EQ(vxtest::readDocument(bad, &error), nullptr) << c.what;
        // Fatal, because the next line dereferences the error.
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_EQ(error->code(), -5) << c.what;
    }
    // The unedited document reads.
    EXPECT_NE(vxtest::readDocument(document), nullptr);
}

// Covers positions within a semantic, locators, input sets, bounds without vertices and shallow
// copies, all on one mesh that grows step by step. The order of the steps matters to the expected
// counts.
TEST(Meshes, LocatorsInputSetsAndCopies) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    Ref<TVXMeshSource> uv0 = vxtest::floatSource(kTVXMeshSourceSemanticTexcoord, 2, {0, 0});
    Ref<TVXMeshSource> uv1 = vxtest::floatSource(kTVXMeshSourceSemanticTexcoord, 2, {1, 1});
    // The result is the position within the source's own semantic, 0 for the first texture
    // coordinate source and 1 for the second.
    EXPECT_EQ(VXTVX_MeshAddSource(mesh.get(), uv0.get()), 0);
    EXPECT_EQ(VXTVX_MeshAddSource(mesh.get(), uv1.get()), 1);
    EXPECT_EQ(TVXMeshMakeSourceLocatorForSource(mesh.get(), uv1.get()), 769);
    // The locator leads back to the same object, here the second texture coordinate source.
    EXPECT_EQ(TVXMeshGetSourceForSourceLocator(mesh.get(), 769), uv1.get());
    Ref<TVXMeshSource> colour = vxtest::floatSource(kTVXMeshSourceSemanticColor, 4, {1, 1, 1, 1});
    // Input set 1 is refused while the mesh has no colour source, and the count below shows that
    // the refusal adds nothing. Set 0 is then accepted.
    EXPECT_FALSE(TVXMeshSetSourceWithInputSet(mesh.get(), colour.get(), 1));
    EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(mesh.get(), kTVXMeshSourceSemanticColor), 0);
    EXPECT_TRUE(TVXMeshSetSourceWithInputSet(mesh.get(), colour.get(), 0));
    EXPECT_EQ(TVXMeshGetSourcesCountForSemantic(mesh.get(), kTVXMeshSourceSemanticColor), 1);

    // Without vertices: an empty box and no sphere.
    TVXVector3 lo{9, 9, 9}, hi{9, 9, 9};
    // The mesh has texture coordinates and a colour by now but no positions, so neither bound can
    // be computed and both calls return false.
    EXPECT_FALSE(VXTVX_MeshComputeBoundingBox(mesh.get(), &lo, &hi));
    TVXSphere sphere{};
    EXPECT_FALSE(TVXMeshComputeBoundingSphere(mesh.get(), &sphere));

    // A shallow copy shares sources and elements but has lists of its own.
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypePoints, 2, {0}, 1).get());
    Ref<TVXMesh> copy = VXTVX_MeshCreateCopy(mesh.get());
    // Pointer equality shows that the element is shared and not duplicated.
    EXPECT_EQ(VXTVX_MeshGetElementAtIndex(copy.get(), 0), VXTVX_MeshGetElementAtIndex(mesh.get(), 0));
    TVXMeshAppendElement(copy.get(), makeElement(kTVXMeshElementTypePoints, 2, {0}, 1).get());
    // The copy has just been given a second element; the original still has one, so the lists are
    // separate.
    EXPECT_EQ(TVXMeshGetElementsCount(mesh.get()), 1);
    EXPECT_EQ(TVXMeshGetSourceWithSemanticAtIndex(copy.get(), kTVXMeshSourceSemanticTexcoord, 1), uv1.get());
}

TEST(Meshes, ADeepCopyKeepsItsReadersOnTheCopiedPrimary) {
    InterleavedMesh m;
    Ref<TVXMesh> deep = VXTVX_MeshCreateDeepCopy(m.mesh.get());
    EXPECT_EQ(contentOf(deep.get()), contentOf(m.mesh.get()));
    TVXMeshSource* positions = TVXMeshGetVertexes(deep.get());
    EXPECT_NE(positions, m.positions.get());
    // Equal values alone would also pass if the copied normals still read the original positions.
    // The accessor's source has to be the copied position source itself.
    EXPECT_EQ(TVXSourceAccessorGetSource(TVXMeshSourceGetAccessor(TVXMeshGetNormals(deep.get()))),
              static_cast<RfTypeRef>(positions));
    // The original may go: the copy reads its own data.
    const MeshContent expected = contentOf(m.mesh.get());
    // Assigning a new fixture drops this test's references to the original mesh and its sources.
    // The expected content is plain values, so it survives that.
    m = InterleavedMesh();
    EXPECT_EQ(contentOf(deep.get()), expected);
}

// The four vertices form a unit square split into two triangles along the edge from 1 to 2. The
// third vertex has a normal along x and the others along z, so averaging gives a result that
// differs from every input.
TEST(Meshes, TrianglesBecomeLinesOrPointsAndPrimitiveNormalsAverage) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(
        mesh.get(), vxtest::floatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}).get());
    VXTVX_MeshAddSource(
        mesh.get(), vxtest::floatSource(kTVXMeshSourceSemanticNormal, 3, {0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1}).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 2, 1, 3}, 2).get());
    // Asks for the normals of element 0; value 0 in the result belongs to its first triangle.
    TVXMeshSource* normals = TVXMeshGetElementPrimitiveNormalsAtIndex(mesh.get(), 0);
    ASSERT_NE(normals, nullptr);
    TVXVector3 n{};
    ASSERT_TRUE(TVXMeshSourceGetValueAtIndexAsVector3(normals, &n, 0));
    // The first triangle uses vertices 0, 1 and 2, whose normals add up to (1, 0, 2). The length
    // of that is the square root of 5, so the unit normal is (k, 0, 2k).
    const double k = 1 / std::sqrt(5.0);
    EXPECT_NEAR(n.x, k, 1e-6);
    EXPECT_NEAR(n.y, 0, 1e-6);
    EXPECT_NEAR(n.z, 2 * k, 1e-6);

    // Asking for a strip leaves the element a triangle list, as the check below shows.
    TVXMeshSetElementType(mesh.get(), kTVXMeshElementTypeTriangleStrip);
    TVXMeshElement* e = VXTVX_MeshGetElementAtIndex(mesh.get(), 0);
    EXPECT_EQ(TVXMeshElementGetType(e), kTVXMeshElementTypeTriangles);
    TVXMeshSetElementType(mesh.get(), kTVXMeshElementTypeLines);
    // Fetched again after the change, so the checks don't rely on the element having been
    // converted in place.
    e = VXTVX_MeshGetElementAtIndex(mesh.get(), 0);
    uint32_t width = 0;
    VXTVX_MeshElementGetIndexes(e, &width);
    EXPECT_EQ(TVXMeshElementGetType(e), kTVXMeshElementTypeLines);
    EXPECT_EQ(TVXMeshElementGetCount(e), 6u);
    EXPECT_EQ(width, 2u);
    // Every triangle gives its three edges in corner order, so two triangles make 6 lines and 12
    // indices. The shared edge appears twice, as 1, 2 and as 2, 1.
    EXPECT_EQ(indicesOf(e), (std::vector<uint32_t>{0, 1, 1, 2, 2, 0, 2, 1, 1, 3, 3, 2}));
}

// Checks how primitive counts map to index counts, then how strips are walked, how a range is cut
// out and what happens at the end of the data.
TEST(MeshElements, CountsWalksAndRuns) {
    struct Count {
        uint32_t type, primitives;
        uint64_t indices;
    } counts[] = {{kTVXMeshElementTypeTriangles, 4, 12},
                  {kTVXMeshElementTypeTriangleStrip, 5, 7},
                  {kTVXMeshElementTypeLines, 3, 6},
                  {kTVXMeshElementTypePoints, 9, 9}};
    // Triangles take three indices per primitive, lines two and points one. A strip takes two more
    // than its primitives, so 5 triangles need 7. The index values play no part, so they are all
    // 0.
    for (const Count& c : counts) {
        Ref<TVXMeshElement> e = makeElement(c.type, 2, std::vector<uint32_t>(c.indices, 0), c.primitives);
        EXPECT_EQ(VXTVX_MeshElementGetIndexCount(e.get()), c.indices) << c.type;
    }
    Ref<TVXMeshElement> strip5 = makeElement(kTVXMeshElementTypeTriangleStrip, 1, {10, 11, 12, 13, 14, 15, 16}, 5);
    // Primitive 2 of a strip starts at position 2, so its corner 1 is at position 3, which holds
    // 13.
    EXPECT_EQ(VXTVX_MeshElementGetIndex(strip5.get(), 2, 1), 13u);

    // The strip walk skips a repeated corner and stays at the end of the data.
    Ref<TVXMeshElement> strip = makeElement(kTVXMeshElementTypeTriangleStrip, 4, {0, 1, 2, 2, 3, 3, 4, 5}, 6);
    // The enumerator is a plain pointer and has to be deleted by hand once the walk is over.
    TVXPrimitiveIndexesEnumerator* walk = TVXPrimitiveIndexesCreateEnumeratorForMeshElement(strip.get());
    std::vector<std::vector<uint32_t>> triangles;
    uint32_t t[3];
    while (TVXPrimitiveIndexesEnumeratorNextPrimitiveIndexes(walk, t)) triangles.push_back({t[0], t[1], t[2]});
    TVXPrimitiveIndexesDeleteEnumerator(walk);
    // After 0, 1, 2 the walk passes over the starts at positions 1 to 3, which would give 1, 2, 2,
    // then 2, 2, 3 and 2, 3, 3. Positions 4 and 5 give 3, 3, 4 and 3, 4, 5. The last triangle then
    // repeats until six have been returned, the element's primitive count.
    EXPECT_EQ(triangles,
              (std::vector<std::vector<uint32_t>>{{0, 1, 2}, {3, 3, 4}, {3, 4, 5}, {3, 4, 5}, {3, 4, 5}, {3, 4, 5}}));

    // A run of primitives 2 to 4 of a 16-bit triangle list: 9 indices from index 6 on.
    std::vector<uint32_t> indices(18);
    // Every index is 100 plus its position, so a run that starts at the wrong place shows by how
    // much.
    for (uint32_t i = 0; i < 18; ++i) indices[i] = 100 + i;
    Ref<TVXMeshElement> list = makeElement(kTVXMeshElementTypeTriangles, 2, indices, 6);
    Ref<TVXMeshElement> run = VXTVX_MeshElementCreateSplittedElement(list.get(), 2, 3);
    ASSERT_NE(run, nullptr);
    // The length is in bytes: 9 indices of 2 bytes. The run holds its own part of the data and
    // keeps the width.
    EXPECT_EQ(RfDataGetLength(VXTVX_MeshElementGetIndexes(run.get(), nullptr)), 18);
    EXPECT_EQ(indicesOf(run.get()), std::vector<uint32_t>(indices.begin() + 6, indices.begin() + 15));
    EngineLog log;
    // Primitives 4 to 6 are asked for, but the list ends at 5. The range is refused as a whole and
    // not shortened.
    EXPECT_EQ(VXTVX_MeshElementCreateSplittedElement(list.get(), 4, 3), nullptr);
    EXPECT_EQ(VXTVX_MeshElementCreateSplittedElement(list.get(), -1, 1), nullptr);
    EXPECT_EQ(log.countContaining("VXTVX_MeshElementCreateSplittedElement: invalid range"), 2u);

    // Reads past short index data give 0, never bytes beyond it.
    Ref<TVXMeshElement> shortList = makeElement(kTVXMeshElementTypeTriangles, 4, {7, 8}, 1);
    // One triangle needs three indices and the data has two, so the third reads as 0.
    EXPECT_EQ(indicesOf(shortList.get()), (std::vector<uint32_t>{7, 8, 0}));
}

TEST(MeshElements, TheMaximumIndexReadsEveryWidthAndStopsAtTheData) {
    struct Case {
        const char* name;
        uint32_t type, width;
        std::vector<uint32_t> indices;
        uint32_t primitives;
        // The expected return value: whether there is any index to take a maximum of.
        bool holds;
        uint32_t maximum;
    } cases[] = {
        {"bytes", kTVXMeshElementTypeTriangles, 1, {3, 200, 7}, 1, true, 200},
        {"16-bit", kTVXMeshElementTypeLines, 2, {2, 65000, 1, 9}, 2, true, 65000},
        {"32-bit", kTVXMeshElementTypeTriangles, 4, {1, 70000, 5, 9, 2, 3}, 2, true, 70000},
        {"last of many",
         kTVXMeshElementTypePoints,
         4,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 99},
         16,
         true,
         99},
        {"data shorter than the count", kTVXMeshElementTypeTriangles, 4, {5, 6}, 2, true, 6},
        {"no primitives", kTVXMeshElementTypeTriangles, 2, {}, 0, false, 0},
    };
    for (const Case& c : cases) {
        Ref<TVXMeshElement> e = makeElement(c.type, c.width, c.indices, c.primitives);
        // Starts at a value no case expects, so the case without primitives also proves that 0 is
        // written when the call returns false.
        uint32_t maximum = 12345;
        EXPECT_EQ(TVXMeshElementGetMaximumIndex(e.get(), &maximum), c.holds) << c.name;
        EXPECT_EQ(maximum, c.maximum) << c.name;
    }
    // Runs long enough to be read many at a time: the largest first, among them, and after them.
    for (uint32_t width : {1u, 2u, 4u})
        for (size_t at : {0, 17, 40, 63, 100}) {
            std::vector<uint32_t> indices(101, 1);
            // Each value needs the full width: 65000 doesn't fit in one byte, nor 3000000 in two.
            // Reading at a narrower width would give a different maximum.
            indices[at] = width == 1 ? 250 : width == 2 ? 65000 : 3000000;
            Ref<TVXMeshElement> e = makeElement(kTVXMeshElementTypePoints, width, indices, 101);
            uint32_t maximum = 0;
            EXPECT_TRUE(TVXMeshElementGetMaximumIndex(e.get(), &maximum));
            EXPECT_EQ(maximum, indices[at]) << width << " bytes, the largest at " << at;
        }
    // A trailing part of an index is not an index.
    Ref<TVXMeshElement> partial = makeElement(kTVXMeshElementTypePoints, 2, {}, 2);
    const uint8_t bytes[] = {1, 0, 0xff};
    // Replaces the data with three bytes, a length makeElement can't produce at this width. The
    // first two make index 1, and the lone 0xff must not count as a second index.
    VXTVX_MeshElementSetIndexes(partial.get(), RfDataCreate(kRfAllocatorDefault, bytes, 3).get(), 2);
    uint32_t maximum = 0;
    EXPECT_TRUE(TVXMeshElementGetMaximumIndex(partial.get(), &maximum));
    EXPECT_EQ(maximum, 1u);
    // A null element is accepted and reported as having no maximum.
    EXPECT_FALSE(TVXMeshElementGetMaximumIndex(nullptr, &maximum));
}

TEST(MeshElements, DocumentsKeepTheWidthAndMissingWidthsReadAsFour) {
    for (uint32_t width : {1u, 2u, 4u}) {
        // 200 fits in one byte but would turn negative if the byte were read as signed.
        Ref<TVXMeshElement> e = makeElement(kTVXMeshElementTypeLines, width, {1, 200, 3, 4}, 2);
        TVXMeshElementSetDoubleSided(e.get(), true);
        KsValue form = TVXCopyPropertyList(e.get(), nullptr, nullptr, nullptr);
        Ref<TVXMeshElement> read = VXTVX_MeshElementCreate();
        ASSERT_TRUE(TVXInitWithPropertyList(read.get(), &form, nullptr, nullptr)) << width;
        uint32_t readWidth = 0;
        VXTVX_MeshElementGetIndexes(read.get(), &readWidth);
        EXPECT_EQ(readWidth, width);
        EXPECT_EQ(indicesOf(read.get()), (std::vector<uint32_t>{1, 200, 3, 4}));
        EXPECT_TRUE(TVXMeshElementGetDoubleSided(read.get()));
        // The key is dropped at width 4 alone, since a missing width is read as four bytes and
        // narrower data would then be misread.
        if (width == 4) {
            form.mutableDictionary().remove("bytesPerIndex");
            Ref<TVXMeshElement> implicit = VXTVX_MeshElementCreate();
            ASSERT_TRUE(TVXInitWithPropertyList(implicit.get(), &form, nullptr, nullptr));
            EXPECT_EQ(indicesOf(implicit.get()), (std::vector<uint32_t>{1, 200, 3, 4}));
        }
    }
}

TEST(MeshElements, OnlyHeldElementsAnnounceTheirDeath) {
    // Observes before the elements exist, so a notice sent while they are destroyed is recorded.
    vxtest::LocalDeaths deaths(kTVXNotificationMeshElementWillDie);
    const void* held = nullptr;
    {
        Ref<TVXMeshElement> a = makeElement(kTVXMeshElementTypePoints, 1, {0}, 1);
        Ref<TVXMeshElement> b = makeElement(kTVXMeshElementTypePoints, 1, {0}, 1);
        // Marks this element as held; the other keeps the count it was created with and is
        // expected to die without a notice.
        b->holdCount += 2;
        // Kept as a bare address, because it is compared after the element is gone and must not be
        // dereferenced.
        held = b.get();
    }
    EXPECT_EQ(deaths.addresses, std::vector<const void*>{held});
}
