#pragma once
// A composition library of the test's own for the picker suites: compositions that clear to a
// colour of their own (published as "inputColor"), written into a temporary library that a
// repository made for the test lists, and a picker controller with its layer tree on a grid frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "graph/GFNode.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXSprite.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ly/LyTransaction.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "tests/support/TestSupport.h"
#include "views/VXCompositionCellLayer.h"
#include "views/VXCompositionPickerController.h"
#include "views/VXCompositionPickerLayers.h"

namespace pickertest {

struct Rgb {
    double r, g, b;
};

// Distinct colours, one per composition of a page and a few more.
inline Rgb colourOf(int i) {
    static const Rgb table[] = {{1, 0, 0},   {0, 1, 0},   {0, 0, 1},   {1, 1, 0},     {1, 0, 1},      {0, 1, 1},
                                {1, 0.5, 0}, {0.5, 0, 1}, {0, 0.5, 0}, {0.5, 0.5, 1}, {0.5, 0.25, 0}, {1, 1, 1}};
    return table[static_cast<size_t>(i) % (sizeof table / sizeof table[0])];
}

class Library {
public:
    Library() {
        for (const char* d : {"/user", "/local", "/system"})
            std::filesystem::create_directories(dir.str() + d + "/Compositions");
        std::filesystem::create_directories(dir.str() + "/caches/mesa_shader_cache");
        setenv("VEXILO_LIBRARY_DOMAINS", (dir.str() + "/user:" + dir.str() + "/local:" + dir.str() + "/system").c_str(),
               1);
        setenv("XDG_CACHE_HOME", (dir.str() + "/caches").c_str(), 1);
    }
    ~Library() {
        unsetenv("VEXILO_LIBRARY_DOMAINS");
        unsetenv("XDG_CACHE_HOME");
    }
    // A composition that clears to `colour`; `mirrorProbe` adds a red square on the left half.
    void write(const std::string& name, Rgb colour, const char* protocol = VXCompositionProtocolGraphicAnimation,
               const KsDictionary& extra = {}, bool mirrorProbe = false) {
        Ref<VXPatch> root = GFNode::make<VXPatch>();
        Ref<VXClear> clear = GFNode::make<VXClear>();
        ASSERT_TRUE(root->addSubpatch(clear.get()));
        clear->inputColor->setRGBA(colour.r, colour.g, colour.b, 1);
        ASSERT_TRUE(root->createProxyPortWithOriginalPort(clear->inputColor, std::string("inputColor")));
        if (mirrorProbe) {
            Ref<VXSprite> sprite = GFNode::make<VXSprite>();
            ASSERT_TRUE(root->addSubpatch(sprite.get()));
            sprite->inputColor->setRGBA(1, 0, 0, 1);
            sprite->inputX->setDoubleValue(-0.5);
            sprite->inputWidth->setDoubleValue(1);
            sprite->inputHeight->setDoubleValue(2);
        }
        std::optional<KsDictionary> composition = VXPatchToComposition(root.get());
        ASSERT_TRUE(composition);
        composition->set("name", name);
        composition->set("protocols", KsArray{protocol});
        for (const auto& [key, value] : extra) composition->set(key, value);
        ASSERT_TRUE(VXCompositionToFile(&*composition, dir.str() + "/user/Compositions/" + name + ".vxc"));
    }
    // Animations named c00, c01, ... in the colours of the table.
    void writeAnimations(int count) {
        for (int i = 0; i < count; ++i) write("c" + std::string(i < 10 ? "0" : "") + std::to_string(i), colourOf(i));
    }
    // A repository that lists the library as it is now.
    Ref<VXCompositionRepository> repository() {
        repository_ = VXCompositionRepository::makeForTesting(KsDictionary{{"noAutoUpdate", true}});
        return repository_;
    }

    vxtest::TempDir dir;

private:
    Ref<VXCompositionRepository> repository_;
};

// Ends the slides and zooms whose animations finished while the tree was sampled.
inline void settle() {
    LyTransaction::flush();
    KsRunLoop::main().runUntilIdle();
}

}  // namespace pickertest
