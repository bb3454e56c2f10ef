// Frame time of the engine's post-processing passes at 1280 × 720 on the software renderer: one
// small scene (a ground, a wall, two occluders, a spot light) drawn through the pass graph with
// each effect alone, against the same scene drawn straight to the screen. Prints the time per
// frame of each effect and its cost over the plain frame.
#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "engine/core/TVXCamera.h"
#include "engine/core/TVXFloor.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineAdaptor.h"
#include "engine/renderer/TVXFXPassScheduler.h"
#include "engine/renderer/TVXRendererContextFixed.h"
#include "tests/engine/support/OffscreenGL.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// Takes a flat list of x, y, z triples, so its length has to be a multiple of three: the 12 floats
// of a quad make 4 vectors of 3 components.
Ref<TVXMeshSource> source(uint32_t semantic, const std::vector<float>& values) {
    KsBytes bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return VXTVX_MeshSourceCreate(RfDataCreateWithBytes(std::move(bytes)).get(), semantic, int64_t(values.size() / 3),
                                  3, kRfNumberFloatType);
}

// A lit quad of four corners (counter-clockwise from where it is seen) with one normal.
Ref<TVXNode> quad(const std::vector<float>& corners, const TVXVector3& normal, const TVXColor4& colour) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), source(kTVXMeshSourceSemanticVertex, corners).get());
    std::vector<float> normals;
    // Normals are given per vertex, so the one normal is repeated for each of the four corners and
    // the source is as long as the positions.
    for (int i = 0; i < 4; ++i) normals.insert(normals.end(), {float(normal.x), float(normal.y), float(normal.z)});
    VXTVX_MeshAddSource(mesh.get(), source(kTVXMeshSourceSemanticNormal, normals).get());
    Ref<TVXMeshElement> element = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(element.get(), kTVXMeshElementTypeTriangles);
    TVXMeshElementSetCount(element.get(), 2);
    // Two triangles share the diagonal from corner 0 to corner 2, and both keep the winding of the
    // corners. KsBytes holds one byte per index, which is the 1 passed below; wider indexes need
    // both changed.
    KsBytes indexes = {0, 1, 2, 0, 2, 3};
    VXTVX_MeshElementSetIndexes(element.get(), RfDataCreateWithBytes(std::move(indexes)).get(), 1);
    TVXMeshAppendElement(mesh.get(), element.get());
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), kTVXEffectPropertyDiffuse, &colour);
    TVXMaterialSetEffect(material.get(), effect.get());
    TVXGeometryAppendMaterial(geometry.get(), material.get());
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
    return node;
}

// The matrix is set on the new node itself, so the position is relative to the parent. The node is
// already a child when it is returned; callers need it only to attach something.
Ref<TVXNode> placed(TVXNode* parent, const TVXVector3& at) {
    Ref<TVXNode> node = TVXNodeCreate();
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeTranslation(&m, &at);
    TVXTransformsSetMatrix(TVXNodeGetTransform(node.get()), &m);
    TVXNodeAddChildNode(parent, node.get());
    return node;
}

// The defaults describe the plain scene. The effect table fills these fields by position, {50}
// being an aperture and {0, false, true} a floor without a shadow, so changing their order changes
// the table's meaning.
struct SceneSpec {
    float aperture = 0;
    bool shadow = false;
    bool floor = false;
};

Ref<TVXScene> makeScene(const SceneSpec& spec) {
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    Ref<TVXNode> eye = placed(root.get(), {0, 1.5, 6});
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXProjectionInfosSetYFov(TVXCameraGetProjectionInfosPtr(camera.get()), 60);
    TVXCameraSetAperture(camera.get(), spec.aperture);
    // The eye stands at z = 6, so a depth of 6 reaches the red quad at z = 0. The blue quad is 7
    // away and the wall 10, which leaves depth of field something to blur.
    TVXCameraSetFocalDepth(camera.get(), 6);
    TVXNodeSetAttribute(eye.get(), kTVXCameraKey, camera.get());
    Ref<TVXNode> lamp = placed(root.get(), {0, 3, 5});
    Ref<TVXLight> light = TVXLightCreate();
    TVXLightSetType(light.get(), 3);
    TVXLightSetCastShadow(light.get(), spec.shadow);
    TVXNodeSetAttribute(lamp.get(), kTVXLightKey, light.get());
    // The ground is either this quad or the floor object added at the end, so a scene never holds
    // both.
    if (!spec.floor)
        TVXNodeAddChildNode(root.get(),
                            quad({-8, 0, 8, 8, 0, 8, 8, 0, -8, -8, 0, -8}, {0, 1, 0}, {0.6f, 0.6f, 0.6f, 1}).get());
    TVXNodeAddChildNode(root.get(),
                        quad({-8, 0, -4, 8, 0, -4, 8, 6, -4, -8, 6, -4}, {0, 0, 1}, {0.9f, 0.9f, 0.85f, 1}).get());
    TVXNodeAddChildNode(root.get(),
                        quad({-2, 0, 0, -1, 0, 0, -1, 2, 0, -2, 2, 0}, {0, 0, 1}, {0.8f, 0.2f, 0.2f, 1}).get());
    TVXNodeAddChildNode(root.get(),
                        quad({1, 0, -1, 2.5f, 0, -1, 2.5f, 1, -1, 1, 1, -1}, {0, 0, 1}, {0.2f, 0.3f, 0.9f, 1}).get());
    if (spec.floor) {
        Ref<TVXNode> node = TVXNodeCreate();
        Ref<TVXFloor> floor = TVXFloorCreate();
        TVXFloorSetReflectivity(floor.get(), 0.5f);
        TVXNodeSetAttribute(node.get(), kTVXFloorKey, floor.get());
        TVXNodeAddChildNode(root.get(), node.get());
    }
    return scene;
}

// The name serves as the benchmark's name and as the key of the engine and scene maps, so it has
// to be unique: a second effect of the same name would get the first one's engine.
struct Effect {
    const char* name;
    std::vector<std::pair<const char*, KsValue>> options;
    SceneSpec scene;
    // Picks the renderer and the transforms stack, and sets forceFixedPipeline to the opposite. It
    // is what separates the two floor reflection rows, whose scenes are the same.
    bool programmable = false;
    bool jittering = false;
};

const std::vector<Effect>& effects() {
    // Static, because the benchmarks registered in main keep references to these elements and run
    // after the registering loop has ended.
    static const std::vector<Effect> all = {
        {"plain", {}, {}},
        {"accumulation", {}, {}, false, true},
        {"motionBlur", {{"fs-motionblur", KsValue(true)}}, {}},
        {"depthOfField", {}, {50}},
        {"glow", {{"fs-blur", KsValue(true)}}, {}},
        {"spotShadow", {}, {0, true}},
        {"ambientOcclusion", {{"SSAO", KsValue(true)}}, {}},
        {"edgeSmoothing", {{"edgeSmoothing", KsValue(true)}}, {}},
        {"floorReflection", {}, {0, false, true}, true},
        {"floorReflectionFixed", {}, {0, false, true}},
    };
    return all;
}

// One drawable for every effect, each effect with its engine, made at its first run.
struct Bench {
    std::unique_ptr<vxtest::OffscreenGL> gl;
    std::map<std::string, Ref<TVXEngineAdaptor>> engines;
    std::map<std::string, Ref<TVXScene>> scenes;
};

Bench& bench() {
    static Bench* b = [] {
        auto* made = new Bench;  // the GL objects live until the process ends
        made->gl = std::make_unique<vxtest::OffscreenGL>(kWidth, kHeight);
        return made;
    }();
    return *b;
}

// Returns a pointer that the engines map owns, or null if the engine refuses the scene. A refusal
// is not stored, so the next call tries again from the start.
TVXEngineAdaptor* engineFor(const Effect& effect) {
    Bench& b = bench();
    // The benchmark function is entered again for each repetition; only the first entry builds the
    // engine, and it does so before the timed loop.
    if (auto found = b.engines.find(effect.name); found != b.engines.end()) return found->second.get();
    KsDictionary dictionary{{"forceFixedPipeline", KsValue(!effect.programmable)}};
    for (const auto& [key, value] : effect.options) dictionary.set(key, value);
    Ref<TVXEngineAdaptor> a = TVXOrvaneEngineCreateWithOptions(&dictionary);
    TVXEngineContext* e = TVXEngineAdaptorGetContext(a.get());
    VXTVX_EngineContextSetGLContext(e, b.gl->context());
    TVXRendererContextSetRenderer(e->rendererContext,
                                  effect.programmable ? kTVXRendererProgrammable : kTVXRendererFixedFunction);
    VXTVX_RendererContextSetEnableTransformsStack(e->rendererContext, effect.programmable);
    const double viewport[4] = {0, 0, kWidth, kHeight};
    TVXRendererContextSetViewport(e->rendererContext, viewport);
    Ref<TVXScene> scene = makeScene(effect.scene);
    if (!TVXEngineAdaptorSetupEngineWithScene(a.get(), scene.get(), nullptr)) return nullptr;
    b.gl->bindDrawable();
    // One frame at time 0 is drawn outside the measurement, so that work done only on a first draw
    // does not count. Jittering is switched on after it.
    TVXEngineAdaptorRender(a.get(), nullptr, 0);
    if (effect.jittering) TVXFXSetEnableJittering(e, true);
    // The map holds a reference to the scene, which therefore lives as long as its engine's entry,
    // past the end of this function.
    b.scenes[effect.name] = scene;
    return (b.engines[effect.name] = a).get();
}

void frame(benchmark::State& state, const Effect& effect) {
    Bench& b = bench();
    // Checked before engineFor, which hands the GL context to the engine and draws with it.
    if (!b.gl->ready()) {
        state.SkipWithError(b.gl->failure().c_str());
        return;
    }
    TVXEngineAdaptor* a = engineFor(effect);
    if (!a) {
        state.SkipWithError("the engine does not take the scene");
        return;
    }
    TVXEngineContext* e = TVXEngineAdaptorGetContext(a);
    // Bound again here, since engineFor returns early for an engine it already has and then binds
    // nothing.
    b.gl->bindDrawable();
    // Scene time starts at 1, after the warming frame's 0, and moves on by 1/60 a frame, so every
    // repetition draws the same ten moments.
    double time = 1;
    for (auto _ : state) {
        // Accumulation runs its 81 frames over and over.
        if (effect.jittering && TVXFXJitteringGetCurrentIteration(e) >= TVXFXJitteringGetTotalIterations())
            TVXFXJitteringReset(e);
        TVXEngineAdaptorRender(a, nullptr, time);
        // Waits until the drawing is done; without it the loop could time little more than the
        // issuing of commands.
        glFinish();
        time += 1.0 / 60;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The reference is to the element in the static table, not to the loop variable, so the lambda
    // may keep it after the loop.
    for (const Effect& effect : effects())
        benchmark::RegisterBenchmark(effect.name, [&effect](benchmark::State& s) { frame(s, effect); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
    benchInitialize(&argc, argv, 3);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A fixed iteration count makes the library add it to the name, so "glow" is reported as
    // "glow/iterations:10". The number has to match the one given at registration, or no result is
    // found.
    auto spreadOf = [&](const char* name) { return reporter.spread(std::string(name) + "/iterations:10"); };
    const BenchSpread plain = spreadOf("plain");
    std::printf("frame time at %d x %d (median of the repetitions):\n", kWidth, kHeight);
    for (const Effect& effect : effects()) {
        const BenchSpread s = spreadOf(effect.name);
        // An effect without a usable result, such as one that was skipped or filtered out, gets no
        // line.
        if (!s.valid()) continue;
        std::printf("  %-21s %8.2f ms", effect.name, s.median);
        // The cost is a difference of medians: 20.00 ms against a plain frame of 12.50 ms prints
        // (+7.50 ms). Without a plain result only the frame time is printed.
        if (plain.valid() && std::string(effect.name) != "plain") std::printf("  (+%.2f ms)", s.median - plain.median);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
