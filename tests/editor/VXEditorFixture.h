#pragma once
// The editor host's fixture: a composition of two patches, an LFO "A" on the left and a sprite "B"
// on the right, not connected, saved to a file of a temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "editor/GFGraphView.h"
#include "graph/GFNode.h"
#include "patches/values/math/VXLFO.h"
#include "patches/visual/VXSprite.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatch.h"

namespace vxtest {

// Where the fixture's patches sit in the graph.
constexpr double kFixtureAX = 40, kFixtureAY = 260, kFixtureBX = 300, kFixtureBY = 140;

class EditorFixtureFolder {
public:
    EditorFixtureFolder() {
        char dir[] = "/tmp/vxeditor-XXXXXX";
        if (mkdtemp(dir)) dir_ = dir;
    }
    ~EditorFixtureFolder() {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    EditorFixtureFolder(const EditorFixtureFolder&) = delete;
    EditorFixtureFolder& operator=(const EditorFixtureFolder&) = delete;
    const std::string& path() const { return dir_; }
    // Writes the two patches' composition as `name` in the folder; its path.
    std::string writeTwoPatches(const std::string& name = "two.vxc") const {
        Ref<VXPatch> root = GFNode::make<VXPatch>();
        Ref<VXLFO> a = GFNode::make<VXLFO>();
        Ref<VXSprite> b = GFNode::make<VXSprite>();
        a->userInfo().set("name", KsValue("A"));
        a->userInfo().set("position", GFValueWithPoint(DyPoint{kFixtureAX, kFixtureAY}));
        b->userInfo().set("name", KsValue("B"));
        b->userInfo().set("position", GFValueWithPoint(DyPoint{kFixtureBX, kFixtureBY}));
        b->inputColor->setRGBA(1, 0, 0, 1);
        EXPECT_TRUE(root->addSubpatch(a.get()));
        EXPECT_TRUE(root->addSubpatch(b.get()));
        std::optional<KsDictionary> composition = VXPatchToComposition(root.get());
        std::string file = dir_ + "/" + name;
        EXPECT_TRUE(composition && VXCompositionToFile(&*composition, file));
        return file;
    }

private:
    std::string dir_;
};

}  // namespace vxtest
