/*
 * Checks GLSL and OpenCL effect profiles at three levels: as plain objects, through introspection
 * and key paths, and through real GL programs in an offscreen context. Small helpers build
 * strings, programs and techniques. Profile parameters are stored under an ID, a binding ties a
 * shader symbol to such an ID, and the parameter supplies either a value or a semantic for the
 * engine to resolve. The tests that use GL set up the engine context, scene and profile before
 * they bind or draw, then read back pixels or uniforms and check that no GL error is pending.
 */
#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXModelDescription.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/core/TVXValue.h"
#include "engine/fx/TVXEffectProfiles.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "engine/renderer/TVXGLSLProfileParameters.h"
#include "engine/renderer/TVXRendererContextPrograms.h"
#include "engine/renderer/TVXRendererElementState.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"

namespace glsl_profiles_test {
using namespace vxtest;

// The returned Ref lives to the end of the full expression, so a caller can pass text("x").get()
// straight into a call.
Ref<RfString> text(const char* s) { return RfStringCreateWithText(s); }

// Takes the vertex source first, then the fragment source. Nothing is compiled here with a context
// in hand, so tests without GL can use it too.
Ref<TVXFXGLSLProgram> program(const char* vertex, const char* fragment) {
    return TVXFXGLSLProgramCreateWithSources(text(vertex).get(), text(fragment).get());
}

// Builds one pass for each pair, in list order, from a draw instruction and a program. A null
// program leaves its pass without one, and an empty list gives a technique with no passes, which
// is enough where a test needs just an object to store.
Ref<TVXFXTechnique> techniqueOf(std::initializer_list<std::pair<uint32_t, TVXFXProgram*>> passes) {
    Ref<TVXFXTechnique> t = TVXFXTechniqueCreate();
    for (auto [draw, p] : passes) {
        Ref<TVXFXPass> pass = TVXFXPassCreate();
        TVXFXPassSetDrawInstruction(pass.get(), draw);
        if (p) TVXFXPassSetProgram(pass.get(), p);
        TVXFXTechniqueAppendPass(t.get(), pass.get());
    }
    return t;
}

// Passes and the renderer's program calls take the base program type, while the tests create the
// GLSL type.
TVXFXProgram* asProgram(TVXFXGLSLProgram* p) { return TVXObjectCast<TVXFXProgram>(p); }

// Starts with an empty profile, where opacity is true and the program to draw is null, then adds
// techniques. The first technique stored has to stay the main one when another follows.
TEST(GLSLProfiles, MainTechniqueAndTheProgramToDraw) {
    Ref<TVXFXGLSLProfile> profile = TVXFXGLSLProfileCreate();
    EXPECT_EQ(TVXEffectProfileGetProfile(profile.get()), uint32_t(kTVXFXProfileGLSL));
    EXPECT_TRUE(TVXFXGLSLProfileIsOpaque(profile.get())) << "no main technique";
    EXPECT_EQ(TVXFXGLSLProfileGetProgramToDraw(profile.get()), nullptr);
    // The three sources are identical, so the later checks can tell the programs apart by pointer
    // alone.
    Ref<TVXFXGLSLProgram> first = program("void main(){}", "void main(){}");
    Ref<TVXFXGLSLProgram> second = program("void main(){}", "void main(){}");
    Ref<TVXFXGLSLProgram> third = program("void main(){}", "void main(){}");
    // Draw instructions 1, 3 and 0: the third pass draws.
    Ref<TVXFXTechnique> main =
        techniqueOf({{1, asProgram(first.get())}, {3, asProgram(second.get())}, {0, asProgram(third.get())}});
    TVXEffectProfileSetTechniqueWithID(profile.get(), text("main").get(), main.get());
    // Its single pass draws the first program, so if this technique replaced "main" the program to
    // draw would be first and not third.
    Ref<TVXFXTechnique> later = techniqueOf({{0, asProgram(first.get())}});
    TVXEffectProfileSetTechniqueWithID(profile.get(), text("later").get(), later.get());
    EXPECT_EQ(*RfStringGetText(TVXEffectProfileGetMainTechniqueID(profile.get()).get()), "main");
    EXPECT_EQ(TVXFXGLSLProfileGetProgramToDraw(profile.get()), third.get());
    EXPECT_EQ(TVXFXProgramGetProfile(asProgram(third.get())), uint32_t(kTVXFXProfileGLSL));

    // The opacity is the last pass's program's.
    TVXFXGLSLProgramDelegateCallbacks callbacks{};
    // The other callbacks stay value-initialised. With this one returning false on the third
    // program, the profile's answer must change from the true seen while it was empty.
    callbacks.isOpaque = [](RfTypeRef) { return false; };
    Ref<TVXFXGLSLProgramDelegate> delegate = TVXFXGLSLProgramDelegateCreate(nullptr, &callbacks);
    TVXFXGLSLProgramSetDelegate(third.get(), delegate.get());
    EXPECT_FALSE(TVXFXGLSLProfileIsOpaque(profile.get()));

    Ref<TVXFXParameter> parameter = TVXFXParameterCreate();
    TVXEffectProfileSetParameterWithID(profile.get(), text("tint").get(), parameter.get());
    EXPECT_EQ(TVXEffectProfileGetParameterWithID(profile.get(), text("tint").get()), parameter.get());
    // Looking up an ID that was never stored gives null, even though the profile now has a
    // parameter.
    EXPECT_EQ(TVXEffectProfileGetParameterWithID(profile.get(), text("other").get()), nullptr);
}

// Names and addresses of an object's fields, as the introspection protocol lists them.
std::vector<std::pair<std::string, void*>> fieldsOf(RfTypeRef object) {
    // Order is kept as listed, because the callers compare whole vectors and so check the sequence
    // of fields as well as their names and addresses.
    std::vector<std::pair<std::string, void*>> fields;
    // The list is held in a local because the loop below refers to entries inside it.
    KsValue list = TVXCopyInstanceVariables(object);
    for (const KsValue& v : *list.getIfArray()) {
        const KsDictionary& d = *v.getIfDictionary();
        // Each field must be described as a pointer holding an object reference. The field's name
        // is printed on failure, since the helper is called for several objects.
        EXPECT_EQ(d.findInt("type"), std::optional<int64_t>(kTVXBaseTypePointer)) << *d.findString("name");
        EXPECT_EQ(d.findInt("semantic"), std::optional<int64_t>(kTVXTypeSemanticObjectReference))
            << *d.findString("name");
        fields.emplace_back(*d.findString("name"), TVXInstanceVariableDescriptionGetAddress(v));
    }
    return fields;
}

TEST(GLSLProfiles, BothKindsListTheirMapsOnceTheyExist) {
    Ref<TVXFXGLSLProfile> glsl = TVXFXGLSLProfileCreate();
    Ref<TVXFXCLProfile> cl = TVXFXCLProfileCreate();
    using Fields = std::vector<std::pair<std::string, void*>>;
    // A new GLSL profile lists its sources field at once, while a new CL profile lists nothing:
    // neither has a parameter or technique map yet.
    EXPECT_EQ(fieldsOf(glsl.get()), (Fields{{"sources", &glsl->sources}}));
    EXPECT_EQ(fieldsOf(cl.get()), Fields{});
    // A technique stored first lists its map alone; a parameter removed again leaves its map.
    Ref<TVXFXTechnique> technique = techniqueOf({});
    Ref<TVXFXParameter> parameter = TVXFXParameterCreate();
    // Techniques go in before parameters on purpose: the later expectations still list parameters
    // first, so the order is fixed and does not follow creation.
    TVXEffectProfileSetTechniqueWithID(glsl.get(), text("main").get(), technique.get());
    TVXEffectProfileSetTechniqueWithID(cl.get(), text("main").get(), technique.get());
    EXPECT_EQ(fieldsOf(glsl.get()), (Fields{{"sources", &glsl->sources}, {"techniques", &glsl->base.techniques}}));
    EXPECT_EQ(fieldsOf(cl.get()), (Fields{{"techniques", &cl->base.techniques}}));
    TVXEffectProfileSetParameterWithID(glsl.get(), text("tint").get(), parameter.get());
    TVXEffectProfileSetParameterWithID(cl.get(), text("tint").get(), parameter.get());
    // Storing null under an ID removes the parameter. The CL profile is still expected to list its
    // parameters map afterwards, now without that entry.
    TVXEffectProfileSetParameterWithID(cl.get(), text("tint").get(), nullptr);
    EXPECT_EQ(fieldsOf(glsl.get()), (Fields{{"sources", &glsl->sources},
                                            {"parameters", &glsl->base.parameters},
                                            {"techniques", &glsl->base.techniques}}));
    EXPECT_EQ(fieldsOf(cl.get()), (Fields{{"parameters", &cl->base.parameters}, {"techniques", &cl->base.techniques}}));
    // The shared part's own list is the common tail of both.
    EXPECT_EQ(TVXEffectProfileCopyInstanceVariables(cl.get()), TVXCopyInstanceVariables(cl.get()));
    // Created just before the call with an object of the wrong type, which must give an empty
    // array and exactly one "null argument" message.
    EngineLog log;
    EXPECT_EQ(TVXEffectProfileCopyInstanceVariables(TVXFXParameterCreate().get()), KsValue(KsArray{}));
    EXPECT_EQ(log.countContaining("null argument"), 1u);
}

// Resolves a path from a node through its "kernel" attribute to a parameter by ID. The description
// found must point at the value's own bytes, not at a copy.
TEST(GLSLProfiles, KernelKeyPathsReachTheOpenCLProfileParameters) {
    Ref<TVXFXCLProfile> profile = TVXFXCLProfileCreate();
    Ref<TVXFXParameter> parameter = TVXFXParameterCreate();
    Ref<TVXValue> value = TVXValueCreate(kTVXBaseTypeFloat, 1);
    TVXFXParameterSetValue(parameter.get(), value.get());
    TVXEffectProfileSetParameterWithID(profile.get(), text("amplitude").get(), parameter.get());
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXOpenCLProfileKey, profile.get());
    Ref<TVXModelDescription> found = TVXRfTypeCopyModelInfoAtPath(node.get(), "kernel.amplitude", false);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->address, TVXValueGetBytes(value.get())) << "the parameter's value is addressed";
    EXPECT_EQ(found->baseType, uint32_t(kTVXBaseTypeFloat));
    Ref<TVXModelDescription> missing = TVXRfTypeCopyModelInfoAtPath(node.get(), "kernel.missing", false);
    // Either outcome counts as not found: no description at all, or one without an address.
    EXPECT_TRUE(!missing || !missing->address);

    // Three floats make a single vertex; the test cares about the source's identity, not its
    // contents.
    Ref<TVXMeshSource> source = floatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0});
    TVXFXCLProfileSetOverridingSourceForSemantic(profile.get(), text("kGeometrySourceSemanticVertex").get(),
                                                 source.get());
    EXPECT_EQ(TVXFXCLProfileOverridingSourceCount(profile.get()), 1);
    EXPECT_EQ(TVXFXCLProfileGetOverridingSourceForSemantic(profile.get(), text("kGeometrySourceSemanticVertex").get()),
              source.get());
}

// A quad with a material whose effect carries a GLSL profile, drawn on a programmable context.
TEST(GLSLProfiles, AnElementDrawsWithItsCustomProgramAndParameters) {
    // The test stops at once if no GL context can be made, as everything below needs one.
    OffscreenGL gl(16, 16);
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXEngineContext> e = VXTVX_EngineContextCreate();
    VXTVX_EngineContextSetGLContext(e.get(), gl.context());
    // A plain pointer taken from the engine context, so e has to outlive each use of it.
    TVXRendererContext* rc = e->rendererContext;
    TVXRendererContextSetRenderer(rc, kTVXRendererProgrammable);
    TVXMatrix4x4 identity;
    // With all three matrices at identity, the combined transform is identity too and mesh
    // positions are already clip coordinates. The frustum is extracted after the matrices are set
    // so that it matches them.
    TVXMatrix4x4MakeIdentity(&identity);
    for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
        TVXRendererContextSetMatrix4x4(rc, kind, &identity);
    TVXRendererContextExtractFrustum(rc);

    Ref<TVXFXGLSLProgram> custom =
        program("uniform mat4 mvp; attribute vec4 position; void main(){ gl_Position = mvp * position; }\n",
                "uniform vec4 tint; void main(){ gl_FragColor = tint; }\n");
    // Ties a name in the shader of the given stage to the ID of a profile parameter. Attributes
    // and uniforms are bound in the same way.
    auto bind = [&](uint32_t stage, const char* symbol, const char* reference) {
        Ref<TVXFXBinding> b = TVXFXBindingCreate();
        TVXFXBindingSetSymbol(b.get(), text(symbol).get());
        TVXFXBindingSetParamRef(b.get(), text(reference).get());
        TVXFXShaderAppendBinding(TVXFXGLSLProgramGetShader(custom.get(), stage), b.get());
    };
    // Traced through: mvp refers to the parameter "transform", whose semantic asks for the
    // model-view-projection matrix. In the same way position reaches the vertex source through
    // "points", and tint reaches a stored value through "colour".
    bind(kTVXFXShaderStageVertex, "mvp", "transform");
    bind(kTVXFXShaderStageVertex, "position", "points");
    bind(kTVXFXShaderStageFragment, "tint", "colour");
    // The fragment source has no symbol of this name. The draw must still give the right colour
    // and leave no GL error.
    bind(kTVXFXShaderStageFragment, "inactive", "colour");

    TVXFXGLSLProfileGetTypeID();  // lets effects make GLSL profiles
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    // The profile is obtained from the effect, so the parameters and technique added below belong
    // to the effect that the material will use.
    auto* profile = TVXObjectCast<TVXFXGLSLProfile>(TVXEffectGetProfile(effect.get(), kTVXFXProfileGLSL, 1));
    ASSERT_NE(profile, nullptr);
    // Either argument may be null and is then left unset: a semantic lets the engine supply the
    // data, a value is given directly.
    auto parameter = [&](const char* id, const char* semantic, RfTypeRef value) {
        Ref<TVXFXParameter> p = TVXFXParameterCreate();
        if (semantic) TVXFXParameterSetSemantic(p.get(), text(semantic).get());
        if (value) TVXFXParameterSetValue(p.get(), value);
        TVXEffectProfileSetParameterWithID(profile, text(id).get(), p.get());
    };
    parameter("transform", "kModelViewProjectionTransform", nullptr);
    parameter("points", "kGeometrySourceSemanticVertex", nullptr);
    Ref<TVXValue> colour = TVXValueCreate(kTVXBaseTypeVector4, 1);
    // Given as doubles and expected on screen as 255, 128, 0: 0.5 * 255 is 127.5, so the pixel
    // check allows some tolerance.
    const double orange[4] = {1, 0.5, 0, 1};
    TVXValueInitFrom(colour.get(), orange);
    parameter("colour", nullptr, colour.get());
    Ref<TVXFXTechnique> technique = techniqueOf({{0, asProgram(custom.get())}});
    TVXEffectProfileSetTechniqueWithID(profile, text("main").get(), technique.get());
    TVXMaterialSetEffect(material.get(), effect.get());

    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(),
                        floatSource(kTVXMeshSourceSemanticVertex, 3, {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}).get());
    // Indices 0, 1, 2 and 0, 2, 3 split the quad along its diagonal, both triangles
    // counter-clockwise. With corners at -1 and 1 the quad covers the whole 16 by 16 target.
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}, 2).get());
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    TVXGeometryAppendMaterial(geometry.get(), material.get());
    // The geometry hangs on a child, so the walk from the root has to descend to reach it.
    Ref<TVXNode> root = TVXNodeCreate(), node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, geometry.get());
    TVXNodeAddChildNode(root.get(), node.get());
    TVXEnginePipeline* p = TVXEngineContextGetEnginePipelineForNode(e.get(), root.get(), true, true);
    Ref<TVXRendererElementState> state = TVXRendererElementStateCreate();
    gl.bindDrawable();
    // Cleared to blue, which is far from the expected orange, so a quad that is not drawn fails
    // the pixel check.
    gl.clear(0, 0, 1, 1);
    TVXEngineIterationContext c{p, e.get(), rc, kTVXFrustumIntersecting, false, false};
    // The frame runs in three steps: apply the queued notifications, walk the tree from the root,
    // then process the pipeline with the element state.
    TVXEnginePipelineApplyNotificationQueue(p);
    TVXRenderTreeIterateTree(root.get(), false, &c);
    TVXEnginePipelineProcess(&c, state.get());
    EXPECT_TRUE(pixelsNear(gl.pixel(8, 8), rgba(255, 128, 0, 255))) << pixelText(gl.pixel(8, 8));
    EXPECT_EQ(TVXRendererContextGetRenderer(rc), int32_t(kTVXRendererProgrammable)) << "the selector comes back";
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// Time semantics read back from the program after a binding: scene time 3 in a range of 0 to 2
// (t = 1.5), and in an empty range.
TEST(GLSLProfiles, TimeSemantics) {
    // A tiny target is enough, as nothing is drawn: the results are read from the program's
    // uniforms.
    OffscreenGL gl(4, 4);
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXEngineContext> e = VXTVX_EngineContextCreate();
    VXTVX_EngineContextSetGLContext(e.get(), gl.context());
    TVXRendererContext* rc = e->rendererContext;
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    // The scene time is set on the manager and the range on the scene, so both must be connected
    // to the engine context before parameters are bound.
    TVXSceneSetAnimationManager(scene.get(), manager.get());
    TVXEngineContextSetScene(e.get(), scene.get());
    // Except for LocalTime, each name serves as uniform, binding symbol, parameter ID and semantic
    // at once.
    static constexpr const char* kNames[] = {"Time0_X", "Time0_1", "Time0_2PI", "SinTime0_X", "LocalTime"};
    // The sum uses every uniform, because a GLSL linker may drop unused ones and they would then
    // have no location to read.
    Ref<TVXFXGLSLProgram> timed = program(
        "uniform float Time0_X; uniform float Time0_1; uniform float Time0_2PI; uniform float SinTime0_X;\n"
        "uniform float LocalTime;\n"
        "void main(){ gl_Position = vec4(Time0_X + Time0_1 + Time0_2PI + SinTime0_X + LocalTime); }\n",
        "void main(){ gl_FragColor = vec4(1.0); }\n");
    Ref<TVXFXGLSLProfile> profile = TVXFXGLSLProfileCreate();
    for (const char* name : kNames) {
        // LocalTime gets neither a binding nor a parameter, yet the test expects it to be filled,
        // so it must be found by its uniform name.
        if (std::string(name) == "LocalTime") continue;
        Ref<TVXFXBinding> b = TVXFXBindingCreate();
        TVXFXBindingSetSymbol(b.get(), text(name).get());
        TVXFXBindingSetParamRef(b.get(), text(name).get());
        TVXFXShaderAppendBinding(TVXFXGLSLProgramGetShader(timed.get(), kTVXFXShaderStageVertex), b.get());
        Ref<TVXFXParameter> p = TVXFXParameterCreate();
        TVXFXParameterSetSemantic(p.get(), text(name).get());
        TVXEffectProfileSetParameterWithID(profile.get(), text(name).get(), p.get());
    }
    // Made after the bindings are attached to the program.
    Ref<KsObject> made = TVXRendererContextCreateProgramObjectForProgram(rc, asProgram(timed.get()));
    auto* object = TVXObjectCast<TVXFXGLSLProgramObject>(made.get());
    ASSERT_NE(object, nullptr);
    const GLuint handle = TVXFXGLSLProgramObjectGetProgramID(object);
    Ref<TVXRendererElement> element = TVXRendererElementCreate();
    auto read = [&](const char* name) {
        // Starts at -1, a value no case expects. If a uniform has no location, GL leaves v
        // untouched and records an error, so the failure shows here and in the final error check.
        GLfloat v = -1;
        glGetUniformfv(handle, glGetUniformLocation(handle, name), &v);
        return v;
    };
    struct Case {
        double start, end;
        float x;  // what Time0_X and LocalTime read
    };
    const double pi = 3.141592653589793;
    // In the first case 3 / 2 gives 1.5. In the second, start equals end, the range has length 0
    // and cannot be divided by, so the time stays at 3.
    for (const Case& c : {Case{0, 2, 1.5f}, Case{1, 1, 3}}) {
        TVXSceneSetStartTime(scene.get(), c.start);
        TVXSceneSetEndTime(scene.get(), c.end);
        TVXAnimationManagerSetSceneTime(manager.get(), 3);
        // The program is made current before its parameters are bound, since glUniform calls write
        // to the program in use.
        TVXRendererContextBindProgramObject(rc, object);
        TVXGLSLProfileBindParameters(element.get(), e.get(), timed.get(), object, profile.get());
        EXPECT_FLOAT_EQ(read("Time0_X"), c.x);
        EXPECT_FLOAT_EQ(read("LocalTime"), c.x);
        // About 0.9975 for 1.5 and 0.1411 for 3; the sine is taken of the value Time0_X reads, in
        // radians.
        EXPECT_NEAR(read("SinTime0_X"), std::sin(c.x), 1e-6);
        if (c.start != c.end) {
            // t = 1.5 in a range of 2: half way, whatever tan(t) would say.
            EXPECT_FLOAT_EQ(read("Time0_1"), 0.75f);
            // 0.75 of a full turn, about 4.712.
            EXPECT_NEAR(read("Time0_2PI"), 0.75 * 2 * pi, 1e-5);
        } else {
            EXPECT_FLOAT_EQ(read("Time0_1"), 3) << "the raw time in an empty range";
            // With an empty range there is no fraction of a turn to express, so the angle is
            // expected to be zero while Time0_1 keeps the time.
            EXPECT_EQ(read("Time0_2PI"), 0);
        }
    }
    // Unbound first, so the program is no longer current when it is deleted. The error check comes
    // last to cover the clean-up as well.
    TVXRendererContextUnbindProgramObject(rc);
    TVXRendererContextDeleteProgramObject(rc, object);
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

}  // namespace glsl_profiles_test
