/*
 * Checks that a node's light map is bound on the next free texture unit and read at the coordinate
 * set that "uv_set" names. A small program shows nothing but the light map's texel, so the colour
 * of a pixel tells which set was used. For each case the image and the set go into the node's
 * light map info, the program is bound, the light map is installed into the element state, a quad
 * is drawn, and the release takes the texture record away again. The binding has to come before
 * the install, which sets a uniform of that program.
 */
#include <gtest/gtest.h>

#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/fx/TVXCommonProfileProgramIndexes.h"
#include "engine/fx/TVXFXGLSLProgram.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextFixed.h"
#include "engine/renderer/TVXRendererContextPrograms.h"
#include "engine/renderer/TVXRendererElementLightMap.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/engine/support/TestImages.h"

namespace light_map_test {

using namespace vxtest;

// Shows the light map's texel at the light map coordinate (texels of a rectangle texture).
constexpr const char* kVertex = R"(#version 150 compatibility
in vec3 a_position;
in vec2 a_lightmapTexcoord;
out vec2 coordinate;
void main() {
    gl_Position = vec4(a_position, 1.0);
    coordinate = a_lightmapTexcoord;
}
)";
// A rectangle sampler takes coordinates in texels, not from 0 to 1, so 0.5 and 1.5 are the centres
// of the first and second texel.
constexpr const char* kFragment = R"(#version 150 compatibility
uniform sampler2DRect u_lightmapTexture;
in vec2 coordinate;
void main() { gl_FragColor = texture(u_lightmapTexture, coordinate); }
)";

// Every vertex of a set at one coordinate (the sets are numbered in the order they are added): set
// 0 on the red left texel, set 1 on the green right one.
Ref<TVXMeshSource> constantCoordinates(float s) {
    // All four vertices get the same pair, so interpolation cannot change it and the quad has a
    // single colour. The 0.5 is the middle of the image's one row.
    return floatSource(kTVXMeshSourceSemanticTexcoord, 2, {s, 0.5f, s, 0.5f, s, 0.5f, s, 0.5f});
}

}  // namespace light_map_test
using namespace light_map_test;

// A mesh with two texture coordinate sets: the "uv_set" picks the set, clamped to the last one.
TEST(LightMaps, TheLightMapIsBoundOnTheNextUnitAndReadAtItsCoordinateSet) {
    OffscreenGL gl{8, 8};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    KsDictionary options{{"forceFixedPipeline", KsValue(true)}};
    Ref<TVXEngineContext> e = VXTVX_EngineContextCreateWithOptions(&options);
    VXTVX_EngineContextSetGLContext(e.get(), gl.context());
    // Borrowed from the engine context, which lives to the end of the test.
    TVXRendererContext* rc = e->rendererContext;
    TVXRendererContextSetRenderer(rc, kTVXRendererFixedFunction);

    Ref<TVXFXGLSLProgram> program = TVXFXGLSLProgramCreateWithSources(RfStringCreateWithText(kVertex).get(),
                                                                      RfStringCreateWithText(kFragment).get());
    // The index tables of the generated programs, where the light map has its place.
    TVXCommonProfileShaderAssignAttributesAndUniformsIndexes(program.get());
    // Made after the indexes are assigned, because the code below asks this object for its
    // position attribute and its light map uniform by index.
    Ref<KsObject> made =
        TVXRendererContextCreateProgramObjectForProgram(rc, TVXObjectCast<TVXFXProgram>(program.get()));
    // A plain pointer into the object held by made, which must therefore stay alive through all
    // the cases.
    auto* object = TVXObjectCast<TVXFXGLSLProgramObject>(made.get());
    ASSERT_NE(object, nullptr);

    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    // The corners run round the quad, the order that the triangle fan below needs.
    Ref<TVXMeshSource> positions =
        floatSource(kTVXMeshSourceSemanticVertex, 3, {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0});
    VXTVX_MeshAddSource(mesh.get(), positions.get());
    // The order of these two calls decides the set numbers: red's coordinates become set 0 and
    // green's set 1. Swapping them would swap the expected colours.
    VXTVX_MeshAddSource(mesh.get(), constantCoordinates(0.5f).get());
    VXTVX_MeshAddSource(mesh.get(), constantCoordinates(1.5f).get());
    // Two triangles, split the same way as the fan drawn below. The renderer element made further
    // down refers to this element by its index 0.
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}, 2).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    // The shader samples a rectangle texture, so the material is given a rectangle sampler.
    TVXEffectCommonProfileSetTextureSampler(TVXEffectGetCommonProfile(effect.get()), 2, TVXTextureSamplerRectNearest());
    TVXMaterialSetEffect(material.get(), effect.get());
    TVXGeometryAppendMaterial(g.get(), material.get());
    Ref<TVXNode> node = TVXNodeCreate();
    // The geometry must be on the node before the render node and the renderer element are made
    // from it by this key.
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
    Ref<TVXRenderNode> renderNode = TVXRenderNodeCreate(node.get());
    Ref<TVXRendererElement> element = TVXRendererElementCreateWithRenderNode(renderNode.get(), kTVXGeometryKey, 0);
    // Two texels side by side, red then green, which match the coordinates 0.5 and 1.5.
    Ref<TVXImage> image =
        imageWithBitmap(2, 1, 8, 8, false, kDyImageAlphaPremultipliedLast, {255, 0, 0, 255, 0, 255, 0, 255});
    ASSERT_TRUE(image);
    Ref<TVXRendererElementState> state = TVXRendererElementStateCreate();

    const struct {
        const char* name;
        int64_t uvSet;  // −1: none given
        uint32_t pixel;
    } cases[] = {
        {"no set given: set 1", -1, rgba(0, 255, 0, 255)},
        {"set 0", 0, rgba(255, 0, 0, 255)},
        {"set 3 of a mesh with two: the last", 3, rgba(0, 255, 0, 255)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Ref<RfDictionary> info = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                           &kRfTypeDictionaryValueCallBacks);
        RfDictionarySetValue(info.get(), RfStringCreateWithText("image").get(), image.get());
        // The key is left out for -1, not stored as -1, so that the first case tests a missing
        // entry.
        if (k.uvSet >= 0)
            RfDictionarySetValue(info.get(), RfStringCreateWithText("uv_set").get(),
                                 RfNumberCreate(kRfAllocatorDefault, kRfNumberSInt64Type, &k.uvSet).get());
        TVXNodeSetAttribute(node.get(), kTVXLightmapInfoKey, info.get());

        gl.bindDrawable();
        // Blue is none of the expected colours, so a quad that was not drawn cannot pass for a lit
        // one.
        gl.clear(0, 0, 1, 1);
        TVXRendererContextBindProgramObject(rc, object);
        state->records.count = 1;  // a unit already taken by the material
        ASSERT_TRUE(TVXRendererElementStateInstallLightMap(state.get(), element.get(), e.get(), object));
        EXPECT_EQ(state->records.count, 2u);
        // The record at index 1, right behind the one counted as taken. Its unit is 1 as well, and
        // the sampler uniform below must hold the same number.
        const TVXTextureUnitRecord& record = state->records.records[1];
        EXPECT_EQ(record.effectSlot, 6u);
        EXPECT_EQ(record.unit, 1u);
        // 0 stays 0; no number gives 1; 3 is beyond the last set and is clamped to 1.
        EXPECT_EQ(record.inputSet, k.uvSet == 0 ? 0 : 1);
        EXPECT_NE(record.texture, nullptr);
        EXPECT_EQ(TVXFXGLSLProgramObjectGetUniformValueAtIndex(object, kTVXCommonProfileUniformLightmapTexture), 1u);
        // The test supplies the positions itself, at attribute index 0, because nothing else here
        // draws the element.
        TVXRendererContextSetupMeshSourceAtLocation(rc, positions.get(),
                                                    uint32_t(TVXFXGLSLProgramObjectGetAttributeLocation(object, 0)));
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        EXPECT_TRUE(pixelsNear(gl.pixel(4, 4), k.pixel)) << pixelText(gl.pixel(4, 4));
        TVXRendererElementStateReleaseLightMap(state.get());
        EXPECT_EQ(state->records.count, 1u);
        // The release has to clear the record as well as lower the count, or a pointer to the
        // texture would stay behind the end of the list.
        EXPECT_EQ(state->records.records[1].texture, nullptr);
        TVXRendererContextUnbindProgramObject(rc);
        // Turns off the arrays that this case enabled, so that the next one cannot read the old
        // coordinate set by accident.
        for (GLuint a = 0; a < 16; ++a) glDisableVertexAttribArray(a);
        EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
    }
    // The first record was only counted by hand for the cases above, so the count is set back
    // before checking that a refused install adds nothing.
    state->records.count = 0;

    // Nothing without an image or texture coordinates.
    TVXNodeSetAttribute(node.get(), kTVXLightmapInfoKey, nullptr);
    // Without light map info the install answers false and leaves the count at 0.
    EXPECT_FALSE(TVXRendererElementStateInstallLightMap(state.get(), element.get(), e.get(), object));
    EXPECT_EQ(state->records.count, 0u);
}
