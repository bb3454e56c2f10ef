// A document of nodes, a camera, a light and animations through the import and through assimp's
// command line: the node, camera, light and animation-channel counts agree (the peer counts the
// visual scene as a node of its own and joins all animations into one). Skips where the command
// is not installed.
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationGroup.h"
#include "engine/core/TVXCamera.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXScene.h"
#include "sceneio/core/TVXIOSceneSource.h"
#include "tests/support/TestSupport.h"

namespace colladascenepeer {

// Runs the command, keeps its text and returns the numbers keyed by the printed labels, colon
// included. A failed command gives an empty map, and a label with no number after it gets no
// entry, so the size of the map tells the caller whether every label was found.
std::map<std::string, long> peerSceneCounts(const std::string& path) {
    std::string output;
    std::map<std::string, long> counts;
    if (vxtest::runCommand("assimp info '" + path + "' 2>/dev/null", &output) != 0) return counts;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        for (const char* key : {"Nodes:", "Cameras:", "Lights:", "Animation Channels:"}) {
            // The search with position 0 matches a label at the very start of a line and nowhere
            // else, and the first line that gave a number wins over later ones with the same
            // label.
            if (line.rfind(key, 0) != 0 || counts.count(key)) continue;
            std::istringstream rest(line.substr(std::string(key).size()));
            long value = 0;
            if (rest >> value) counts[key] = value;
        }
    }
    return counts;
}

// The number comes back through the out parameter; the list that comes with it is released at once
// because nothing here reads the entries.
long entries(TVXLibraryRef library, RfTypeID kind) {
    RfIndex count = 0;
    TVXFree(TVXLibraryCopyEntriesWithKind(library, kind, &count));
    return long(count);
}

// Adds the group's own channels to those of its subgroups at every depth, since an import may nest
// groups while the peer reports one flat number.
long channels(TVXAnimationGroup* group) {
    long count = long(TVXAnimationGroupGetAnimationChannelsCount(group));
    for (RfIndex i = 0; i < TVXAnimationGroupGetSubGroupsCount(group); ++i)
        count += channels(TVXAnimationGroupGetSubGroupAtIndex(group, i));
    return count;
}

}  // namespace colladascenepeer

using namespace colladascenepeer;

TEST(ColladaScenePeer, NodeCameraLightAndAnimationChannelCountsMatchTheImportPeer) {
    if (vxtest::runCommand("command -v assimp >/dev/null") != 0) GTEST_SKIP() << "assimp is not installed";
    const std::string path = vxtest::fixturePath("collada/animated_nodes.dae");
    std::map<std::string, long> peer = peerSceneCounts(path);
    // This must stop the test before the lookups below: operator[] on a missing label would insert
    // 0 and compare as if the peer had counted none.
    ASSERT_EQ(peer.size(), 4u) << "assimp info printed no counts";

    Ref<TVXSceneSource> source = TVXSceneSourceCreateWithURL(KsURL::fileURLWithPath(path).get(), nullptr);
    Ref<TVXScene> scene = TVXSceneSourceCreateSceneAtIndex(source.get(), 0, nullptr, nullptr);
    ASSERT_NE(scene, nullptr);
    TVXLibraryRef library = TVXSceneSourceGetLibrary(source.get());
    EXPECT_EQ(entries(library, TVXNodeGetTypeID()) + 1, peer["Nodes:"]);
    EXPECT_EQ(entries(library, TVXCameraGetTypeID()), peer["Cameras:"]);
    EXPECT_EQ(entries(library, TVXLightGetTypeID()), peer["Lights:"]);
    RfIndex count = 0;
    RfTypeRef* groups = TVXLibraryCopyEntriesWithKind(library, TVXAnimationGroupGetTypeID(), &count);
    long total = 0;
    for (RfIndex i = 0; i < count; ++i)
        total += channels(static_cast<TVXAnimationGroup*>(const_cast<KsObject*>(groups[i])));
    TVXFree(groups);
    EXPECT_EQ(total, peer["Animation Channels:"]);
}
