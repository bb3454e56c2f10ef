// The same documents through the import and through assimp's command line: the vertex and face
// counts of their meshes agree. Skips where the command is not installed.
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "sceneio/core/TVXIOSceneSource.h"
#include "tests/support/TestSupport.h"

namespace colladapeer {

// Collects the totals keyed by their label with its colon, such as "Faces:". A command that exits
// with an error gives an empty map, which the caller tells from a good run by its size.
std::map<std::string, long> peerCounts(const std::string& path) {
    std::string output;
    std::map<std::string, long> counts;
    if (vxtest::runCommand("assimp info '" + path + "' 2>/dev/null", &output) != 0) return counts;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // The summary lines: the key, blanks and a number (the mesh table's head starts alike).
        for (const char* key : {"Vertices:", "Faces:", "Meshes:"}) {
            // A label counts only at the very start of a line, and the first number found for it
            // is kept; later lines with the same label are passed over.
            if (line.rfind(key, 0) != 0 || counts.count(key)) continue;
            std::istringstream rest(line.substr(std::string(key).size()));
            long value = 0;
            // Text after the label makes the extraction fail and leaves the key unset, so a table
            // head does not block the real total.
            if (rest >> value) counts[key] = value;
        }
    }
    return counts;
}

}  // namespace colladapeer

using namespace colladapeer;

TEST(ColladaPeer, VertexAndFaceCountsMatchTheImportPeer) {
    if (vxtest::runCommand("command -v assimp >/dev/null") != 0) GTEST_SKIP() << "assimp is not installed";
    const std::string path = vxtest::fixturePath("collada/two_meshes.dae");
    std::map<std::string, long> peer = peerCounts(path);
    // All three labels must be there before the comparisons below, because operator[] would
    // quietly add a missing one as 0.
    ASSERT_EQ(peer.size(), 3u) << "assimp info printed no counts";

    Ref<TVXSceneSource> source = TVXSceneSourceCreateWithURL(KsURL::fileURLWithPath(path).get(), nullptr);
    ASSERT_TRUE(TVXSceneSourceCreateSceneAtIndex(source.get(), 0, nullptr, nullptr));
    RfIndex count = 0;
    RfTypeRef* geometries =
        TVXLibraryCopyEntriesWithKind(TVXSceneSourceGetLibrary(source.get()), VXTVX_GeometryGetTypeID(), &count);
    long vertices = 0, faces = 0;
    for (RfIndex i = 0; i < count; ++i) {
        TVXMesh* mesh = VXTVX_GeometryGetMesh(const_cast<TVXGeometry*>(static_cast<const TVXGeometry*>(geometries[i])));
        vertices += long(VXTVX_MeshSourceGetCount(TVXMeshGetVertexes(mesh)));
        for (int64_t e = 0; e < TVXMeshGetElementsCount(mesh); ++e) {
            TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, e);
            // With three indices to a face, as in 6 indices for 2 triangles, element counts can be
            // added up as faces.
            EXPECT_EQ(VXTVX_MeshElementGetIndexCount(element), 3u * TVXMeshElementGetCount(element));
            faces += long(TVXMeshElementGetCount(element));
        }
    }
    // The copied array is the caller's to free, once the loop has finished with its entries.
    TVXFree(geometries);
    EXPECT_EQ(count, peer["Meshes:"]);
    EXPECT_EQ(vertices, peer["Vertices:"]);
    EXPECT_EQ(faces, peer["Faces:"]);
}
