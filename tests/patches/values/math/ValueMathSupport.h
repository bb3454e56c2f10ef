#pragma once
// Helpers of the value patch tests: executing a patch on its current inputs, and a round trip
// of a macro through a composition file on disk.
#include <gtest/gtest.h>

#include <string>

#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatch.h"
#include "tests/support/TestSupport.h"

namespace valuetest {

template <class T>
Ref<T> makeIn(VXPatch* root, const std::string& key) {
    Ref<T> patch = GFNode::make<T>();
    EXPECT_TRUE(root->addNode(patch.get(), key));
    return patch;
}

inline Ref<VXPatch> makeRoot() { return GFNode::make<VXPatch>(); }

inline void run(VXPatch* patch) { ASSERT_TRUE(patch->execute(nullptr, 0, KsDictionary())); }

// Writes `root` as a composition file and reads it back.
inline Ref<VXPatch> throughFile(VXPatch* root) {
    vxtest::TempDir dir;
    std::optional<KsDictionary> composition = VXPatchToComposition(root);
    EXPECT_TRUE(composition);
    if (!composition) return nullptr;
    const std::string path = dir.str() + "/values.vxc";
    EXPECT_TRUE(VXCompositionToFile(&*composition, path));
    std::optional<KsDictionary> loaded = VXCompositionFromFile(path);
    EXPECT_TRUE(loaded);
    if (!loaded) return nullptr;
    bool ok = false;
    Ref<VXPatch> restored = VXPatchFromComposition(&*loaded, &ok);
    EXPECT_TRUE(ok);
    return restored;
}

template <class T>
T* nodeIn(VXPatch* root, const std::string& key) {
    return root ? ksCast<T>(root->nodeForKey(key)) : nullptr;
}

}  // namespace valuetest
