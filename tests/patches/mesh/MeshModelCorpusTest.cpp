#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "patches/mesh/VXMeshRenderer.h"
#include "patches/mesh/VXTrivoxLoader.h"
#include "patches/visual/VXClear.h"
#include "tests/patches/visual/VisualTestSupport.h"
#include "tests/support/LogCapture.h"

// COLLADA files of other tools (Debian's assimp-testmodels): each loads through the mesh loader in
// a composition and draws something, or its log says why it cannot.
namespace {

const char* const kCorpus = "/usr/share/assimp/models/Collada";

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus, error)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (extension == ".dae") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Files that do not draw yet, each with why; every other file must load and draw.
struct Known {
    const char* file;
    bool loads;
    const char* why;
};
const Known kKnown[] = {
    // Refused by the first pass (a zero byte); the peer refuses it too.
    {"cube_UTF16LE.dae", false, "UTF-16 text"},
    // 64 unit boxes each nested in the one before and moved further up: scaled into the view the
    // column is thousands of times taller than wide, narrower than a pixel.
    {"anims_with_full_rotations_between_keys.DAE", true, "narrower than a pixel"},
};

const Known* knownFor(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    for (const Known& k : kKnown)
        if (name == k.file) return &k;
    return nullptr;
}

TEST(ModelCorpus, EveryFileLoadsAndDrawsOrSaysWhyNot) {
    VX_ASSERT_GL_AVAILABLE();
    const std::vector<std::string> files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << kCorpus << " holds no COLLADA files (Debian's assimp-testmodels)";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        vxtest::LogCapture log;
        vxtest::VisualScene scene(48, 48);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        auto* loader = scene.add<VXTrivoxLoader>();
        auto* renderer = scene.add<VXMeshRenderer>();
        // Turned off every axis, so that a flat model shows its face whatever plane it lies in.
        renderer->inputRX->setDoubleValue(25);
        renderer->inputRY->setDoubleValue(35);
        ASSERT_TRUE(scene.root->createConnectionFromPort(loader->outputPort(), renderer->inputMesh));
        loader->inputPath->setStringValue(file);
        ASSERT_TRUE(scene.renderer());
        ASSERT_TRUE(scene.render());
        auto* port = dynamic_cast<VXMeshPort*>(loader->outputPort());
        std::string said;
        for (const std::string& line : log.lines()) said += line + "\n";
        const Known* known = knownFor(file);
        EXPECT_EQ(port && port->meshValue(), !known || known->loads) << "the log says:\n" << said;
        if (known) continue;
        int drawn = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) drawn += !vxtest::near(scene.pixel(x, y), {0, 0, 0, 255}, 2);
        const bool excused = log.containsText("draws nothing");
        if (!excused) {
            EXPECT_GT(drawn, 0) << "nothing drawn and nothing said; the log says:\n" << said;
        }
    }
}

}  // namespace
