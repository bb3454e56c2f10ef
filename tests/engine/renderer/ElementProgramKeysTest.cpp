/*
 * Checks the program hash codes that a renderer element keeps per render pass. The first test
 * stores a clean key for two passes, calls a change hook and reads which flags the hook set on
 * either key. The second follows the lifetime of an entry through the retain count of its pass:
 * storing a key takes a reference, and clearing the entry, cleaning up the pass or destroying the
 * element gives it back.
 */
#include <gtest/gtest.h>

#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXRenderPass.h"
#include "engine/renderer/TVXFXRenderPassInputs.h"
#include "engine/renderer/TVXRendererElement.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"

namespace element_keys_test {

using namespace vxtest;

// A key whose parts were all computed, as after an update.
Ref<TVXRendererElementProgramHashCode> validKey() {
    Ref<TVXRendererElementProgramHashCode> key = TVXRendererElementProgramHashCodeCreate();
    // With the flags at zero, a bit found later was set by the hook under test.
    key->cache.flags = 0;
    return key;
}

// The smallest scene part that yields an element: one triangle with one material on a node.
// Members are destroyed in reverse order of declaration, so the element's reference goes before
// those of the render node and the node it was made from.
struct OneElement {
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXRenderNode> renderNode;
    Ref<TVXRendererElement> element;
    OneElement() {
        Ref<TVXMesh> mesh = VXTVX_MeshCreate();
        VXTVX_MeshAddSource(mesh.get(),
                            floatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 1, 0, 0, 1, 1, 0}).get());
        TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 1, {0, 1, 2}, 2).get());
        Ref<TVXGeometry> g = VXTVX_GeometryCreate();
        VXTVX_GeometrySetMesh(g.get(), mesh.get());
        Ref<TVXMaterial> material = VXTVX_MaterialCreate();
        TVXMaterialSetEffect(material.get(), TVXEffectCreate().get());
        TVXGeometryAppendMaterial(g.get(), material.get());
        TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
        renderNode = TVXRenderNodeCreate(node.get());
        // Index 0 asks for the geometry's first element, the single triangle appended above.
        element = TVXRendererElementCreateWithRenderNode(renderNode.get(), kTVXGeometryKey, 0);
    }
};

}  // namespace element_keys_test
using namespace element_keys_test;

// Each hook makes stale only the keys of the passes that draw the element with the profile
// concerned: the plain pass draws it with its own profile, the other with the pass's profile.
TEST(ElementProgramKeys, ChangeHooksInvalidateTheKeysOfThePassesDrawingWithTheChangedProfile) {
    OneElement f;
    ASSERT_TRUE(f.element);
    // Read from the element itself, so the hook is later called with the very profile the element
    // draws with.
    RfTypeRef own = TVXRendererElementGetProfile(f.element.get());
    ASSERT_NE(own, nullptr);
    Ref<TVXEffect> replacement = TVXEffectCreate();
    // A plain pointer into the replacement effect, which therefore has to stay alive for the whole
    // test.
    TVXEffectCommonProfile* passProfile = TVXEffectGetCommonProfile(replacement.get());
    Ref<TVXFXRenderPass> plain = TVXFXRenderPassCreate(), replacing = TVXFXRenderPassCreate();
    // This input is what sets the two passes apart: it makes this pass draw with its own profile
    // in place of the element's.
    TVXFXRenderPassSetInputNamed(replacing.get(), kTVXFXRenderPassProfileKey, passProfile);

    enum Hook { kOwnProfile, kPassProfile, kLights, kAlpha };
    // Expected flags per hook, for the plain pass and then the replacing pass. A changed profile
    // or changed lights set a dirty bit beside the invalid bit, while alpha sets the invalid bit
    // alone. Lights and alpha leave the replacing pass's key at 0.
    const struct {
        const char* name;
        Hook hook;
        uint8_t plainFlags, replacingFlags;
    } cases[] = {
        {"its own profile changed", kOwnProfile, kTVXProgramHashCodeInvalid | kTVXProgramHashCodeProfileDirty, 0},
        {"the pass's profile changed", kPassProfile, 0, kTVXProgramHashCodeInvalid | kTVXProgramHashCodeProfileDirty},
        {"the lights changed", kLights, kTVXProgramHashCodeInvalid | kTVXProgramHashCodeLightsDirty, 0},
        {"its alpha changed", kAlpha, kTVXProgramHashCodeInvalid, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // New keys for every case, because flags left by one hook would otherwise be counted
        // against the next.
        Ref<TVXRendererElementProgramHashCode> a = validKey(), b = validKey();
        TVXRendererElementSetProgramHashCodeForRenderPass(f.element.get(), plain.get(), a.get());
        TVXRendererElementSetProgramHashCodeForRenderPass(f.element.get(), replacing.get(), b.get());
        // The pass must hand back the same object that was stored; otherwise the flags read below
        // would belong to a key the element does not use.
        ASSERT_EQ(TVXRendererElementGetProgramHashCodeForRenderPass(f.element.get(), plain.get()), a.get());
        // The profile hook is told which profile changed and compares it per pass; the lights and
        // alpha hooks take the element alone.
        switch (k.hook) {
            case kOwnProfile: TVXRendererElementProfileDidChange(f.element.get(), own); break;
            case kPassProfile: TVXRendererElementProfileDidChange(f.element.get(), passProfile); break;
            case kLights: TVXRendererElementLightsDidChange(f.element.get()); break;
            case kAlpha: TVXRendererElementAlphaDidChange(f.element.get()); break;
        }
        EXPECT_EQ(a->cache.flags, k.plainFlags);
        EXPECT_EQ(b->cache.flags, k.replacingFlags);
    }
}

// The entry of a pass holds the pass and goes at the pass's cleanup notice; an element that dies
// first stops listening, so a later notice reaches nothing dead.
TEST(ElementProgramKeys, APassEntryGoesAtThePasssCleanupAndAnElementThatDiesStopsListening) {
    Ref<TVXEngineContext> e = VXTVX_EngineContextCreate();
    Ref<TVXFXRenderPass> pass = TVXFXRenderPassCreate();
    // The baseline against which the references of the entry are counted, so the test does not
    // depend on how many a new pass starts with.
    const RfIndex before = RfGetRetainCount(pass.get());
    {
        OneElement f;
        TVXRendererElementSetProgramHashCodeForRenderPass(f.element.get(), pass.get(), validKey().get());
        EXPECT_EQ(RfGetRetainCount(pass.get()), before + 1);
        // The cleanup notice removes the entry, so the lookup finds nothing and the retain count
        // falls back to the baseline.
        TVXFXRenderPassCleanup(pass.get(), e.get());
        EXPECT_EQ(TVXRendererElementGetProgramHashCodeForRenderPass(f.element.get(), pass.get()), nullptr);
        EXPECT_EQ(RfGetRetainCount(pass.get()), before);

        TVXRendererElementSetProgramHashCodeForRenderPass(f.element.get(), pass.get(), validKey().get());
        // Storing a null key is the way to remove an entry by hand; the reference to the pass goes
        // with it.
        TVXRendererElementSetProgramHashCodeForRenderPass(f.element.get(), pass.get(), nullptr);
        EXPECT_EQ(RfGetRetainCount(pass.get()), before);
        // Left in place on purpose when the block ends, so that the element's destruction is what
        // has to release the pass.
        TVXRendererElementSetProgramHashCodeForRenderPass(f.element.get(), pass.get(), validKey().get());
    }
    EXPECT_EQ(RfGetRetainCount(pass.get()), before) << "the dead element let the pass go";
    // Nothing is checked after this call: the test succeeds if the notice runs without touching
    // the destroyed element.
    TVXFXRenderPassCleanup(pass.get(), e.get());
}
