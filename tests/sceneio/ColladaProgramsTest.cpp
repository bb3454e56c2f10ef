// Programs a document carries: the GLSL profile of effects and the OpenCL kernels of nodes, read
// only with the caller's leave and never in safe mode, and drawn for real off screen.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXValue.h"
#include "engine/fx/TVXEffectProfiles.h"
#include "engine/renderer/TVXCLProfileEvaluation.h"
#include "engine/renderer/TVXRendererContextCL.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaImportHelpers.h"
#include "sceneio/collada/TVXIOColladaNodes.h"
#include "tests/engine/support/PipelineHarness.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

namespace colladaprograms {

// Declares the prefix that elements such as OpenCL:instance_kernel and OpenCL:param carry;
// kernelExtra puts it on the technique element that encloses them all.
const char* const kOpenCL = "xmlns:OpenCL=\"http://www.khronos.org/opencl\"";

// The string lives as long as the returned Ref, so text(...).get() inside a call stays valid until
// that call's full expression ends. A pointer kept beyond it would dangle.
Ref<RfString> text(const std::string& s) { return RfStringCreateWithText(s); }

// A document converted with the given boolean options set to true.
struct ProgramsLoad : vxtest::ColladaConversion {
    // Options go in before convert(), which runs the import, so a flag set on the load afterwards
    // would come too late. A flag that is not listed stays absent instead of being set to false.
    explicit ProgramsLoad(const std::string& body, const std::vector<const char*>& flags = {})
        : ColladaConversion(body) {
        for (const char* flag : flags) options->set(text(flag).get(), kRfBooleanTrue);
        convert();
    }
    TVXEffect* effect(const char* id) {
        // The lookup goes by the id written in the document, so "e" finds the effect that
        // shadedEffect declares.
        return TVXObjectCast<TVXEffect>(TVXLibraryGetEntryWithDocumentID(library.get(), text(id).get()));
    }
    // Null stands for a missing effect as well as for an effect without a GLSL profile, so a test
    // that expects null should know that the effect itself was loaded.
    TVXFXGLSLProfile* glsl(const char* id) {
        TVXEffect* e = effect(id);
        return e ? TVXObjectCast<TVXFXGLSLProfile>(TVXEffectGetProfile(e, kTVXFXProfileGLSL, 0)) : nullptr;
    }
    // The parameter hides the inherited function of the same name, hence this->node. The profile
    // hangs on the node as an attribute, not on an effect or a material.
    TVXFXCLProfile* kernelProfile(const char* node) {
        return TVXObjectCast<TVXFXCLProfile>(TVXNodeGetAttribute(this->node(node), kTVXOpenCLProfileKey));
    }
};

// A quad from x = left to x = right over the whole height, drawn with material symbol "m".
std::string quad(double left, double right) {
    // Corners run counter-clockwise from the lower left and are split along the diagonal from 0 to
    // 2, giving triangles 0 1 2 and 0 2 3. The ids matter to other helpers: the skin refers to
    // "quad", and the kernel's input refers to "quad-pos".
    return "<library_geometries>" +
           vxtest::colladaGeometry(
               "quad", vxtest::colladaFloatSource("quad-pos", {left, -1, 0, right, -1, 0, right, 1, 0, left, 1, 0}, 3) +
                           "<vertices id=\"quad-v\"><input semantic=\"POSITION\" source=\"#quad-pos\"/></vertices>"
                           "<triangles count=\"2\" material=\"m\"><input semantic=\"VERTEX\" source=\"#quad-v\" "
                           "offset=\"0\"/><p>0 1 2 0 2 3</p></triangles>") +
           "</library_geometries>";
}

// A scene of one node "n" showing the quad with material "mat", with the node's extra content.
std::string scene(const std::string& nodeExtra = "") {
    // Ids have to agree across helpers: "#quad" comes from quad(), "#mat" from kMaterial, and
    // symbol "m" is the one the triangles name. The extra content lands inside node "n", after its
    // geometry, which is where the kernel tests put their OpenCL profile.
    return "<library_visual_scenes><visual_scene id=\"vs\"><node id=\"n\"><instance_geometry url=\"#quad\">"
           "<bind_material><technique_common><instance_material symbol=\"m\" target=\"#mat\"/></technique_common>"
           "</bind_material></instance_geometry>" +
           nodeExtra +
           "</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene>";
}

const char* const kGreen =
    "<profile_COMMON><technique sid=\"t\"><lambert><diffuse><color>0 1 0 1</color></diffuse></lambert></technique>"
    "</profile_COMMON>";
const char* const kMaterial =
    "<library_materials><material id=\"mat\"><instance_effect url=\"#e\"/></material></library_materials>";

// Effect "e" of material "mat", green through its common profile.
std::string greenEffect() {
    // With no GLSL profile here the quad is green whether or not programs are allowed, so in the
    // kernel drawing test only the position of the quad can change.
    return std::string("<library_effects><effect id=\"e\">") + kGreen + "</effect></library_effects>" + kMaterial;
}

// Effect "e" of material "mat": green through its common profile, orange through its GLSL profile.
std::string shadedEffect() {
    // The colour tells which profile drew: orange comes only from the tint bound in the GLSL
    // profile, green only from the common one. Shader symbols reach their values through
    // parameters, for example mvp through "transform" and position through "points", whose
    // semantics name the transform and the vertex source.
    return std::string("<library_effects><effect id=\"e\">") + kGreen +
           "<profile_GLSL>"
           "<code sid=\"vs\">attribute vec4 position; uniform mat4 mvp;\n"
           "void main() { gl_Position = mvp * position; }</code>"
           "<code sid=\"fs\">uniform vec4 tint; void main() { gl_FragColor = tint; }</code>"
           "<newparam sid=\"transform\"><semantic>kModelViewProjectionTransform</semantic>"
           "<float4x4>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</float4x4></newparam>"
           "<newparam sid=\"points\"><semantic>kGeometrySourceSemanticVertex</semantic><float4>0 0 0 1</float4>"
           "</newparam>"
           "<newparam sid=\"colour\"><float4>1 0.5 0 1</float4></newparam>"
           "<technique sid=\"main\"><pass sid=\"p0\">"
           "<shader stage=\"VERTEXPROGRAM\"><name source=\"vs\">main</name>"
           "<bind symbol=\"mvp\"><param ref=\"transform\"/></bind>"
           "<bind symbol=\"position\"><param ref=\"points\"/></bind></shader>"
           "<shader stage=\"FRAGMENTPROGRAM\"><name source=\"fs\">main</name>"
           "<bind symbol=\"tint\"><param ref=\"colour\"/></bind></shader>"
           "<draw>GEOMETRY</draw></pass></technique></profile_GLSL></effect></library_effects>" +
           kMaterial;
}

// Draws a loaded scene's root and reads the pixel in the middle of the drawable's right half.
class SceneDrawing : protected vxtest::PipelineHarness {
protected:
    // As the scene of the engine context (which lights it as its materials say), or as a lone node.
    uint32_t draw(ProgramsLoad& load, bool asScene = false) {
        // Both branches leave in p_ the pipeline that the rest of the function works with; they
        // differ in whether the context is given the whole scene or just the root node.
        if (asScene) {
            TVXEngineContextSetScene(e_.get(), load.scene.get());
            p_ = TVXEngineContextGetSceneEnginePipeline(e_.get(), true);
        } else {
            p_ = TVXEngineContextGetEnginePipelineForNode(e_.get(), load.root(), true, true);
        }
        // Blue is the background, a colour that no effect in these documents uses, so a blue probe
        // means that nothing covered that pixel.
        gl_.clear(0, 0, 1, 1);
        TVXEngineIterationContext c{p_, e_.get(), rc_, kTVXFrustumIntersecting, false, false};
        // Pending notifications are applied before the tree is walked with this context, and the
        // pipeline is processed after the walk. Tests that draw one load several times, such as
        // the animated skin, go through the same order for every frame.
        TVXEnginePipelineApplyNotificationQueue(p_);
        TVXRenderTreeIterateTree(load.root(), false, &c);
        TVXEnginePipelineProcess(&c, state_.get());
        // Being the middle of the right half, column 12 implies a drawable 16 pixels wide. Its
        // centre lies at 12.5 / 16 * 2 - 1 = 0.5625 in a range from -1 to 1, the figure to use
        // when choosing where a quad should or should not cover it.
        return gl_.pixel(12, 8);
    }
};

// Draws on a programmable back end.
class ColladaProgramsDrawing : public ::testing::Test, protected SceneDrawing {
protected:
    // The argument has the same meaning as the parameter of ColladaConstantDrawing: false picks
    // the programmable back end, which the document's shaders need.
    void SetUp() override { setUp(false); }
    void TearDown() override { tearDown(); }
};

// Draws on the fixed-function back end (true) or the programmable one.
class ColladaConstantDrawing : public ::testing::TestWithParam<bool>, protected SceneDrawing {
protected:
    // The test parameter selects the back end, so each TEST_P of this fixture runs once on either
    // one.
    void SetUp() override { setUp(GetParam()); }
    void TearDown() override { tearDown(); }
};

}  // namespace colladaprograms

using namespace colladaprograms;

TEST_F(ColladaProgramsDrawing, AnEffectDrawsWithItsDocumentShaderOnlyWhenAllowedAndNeverInSafeMode) {
    const std::string body = shadedEffect() + quad(-1, 1) + scene();
    // The tint's 0.5 is 127.5 on a scale of 255, written here as 128; the comparison by pixelsNear
    // leaves room for rounding.
    const uint32_t orange = vxtest::rgba(255, 128, 0, 255), green = vxtest::rgba(0, 255, 0, 255);
    // The expected pixel serves twice: it is compared with the drawing, and its being orange says
    // that the GLSL profile must have been imported.
    struct Case {
        const char* name;
        std::vector<const char*> flags;
        uint32_t pixel;
    };
    // The last case sets both options, which shows that safe mode wins over the permission.
    const Case cases[] = {
        {"allowed", {kTVXIOSceneSourceAllowDocumentPrograms}, orange},
        {"by default", {}, green},
        {"allowed in safe mode", {kTVXIOSceneSourceAllowDocumentPrograms, kTVXIOSceneSourceUseSafeMode}, green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramsLoad load(body, c.flags);
        ASSERT_TRUE(load.converted);
        // Looking at the library as well as the pixel shows where the programs are held back:
        // without leave the profile is absent after the import, so the renderer has only the
        // common profile to draw with.
        EXPECT_EQ(load.glsl("e") != nullptr, c.pixel == orange);
        const uint32_t pixel = draw(load);
        EXPECT_TRUE(vxtest::pixelsNear(pixel, c.pixel)) << vxtest::pixelText(pixel);
    }
}

// The quad fills the drawable and the document has no light, so a green probe has to come from the
// emission. Blue would mean that the quad was not drawn.
TEST_P(ColladaConstantDrawing, AConstantEffectDrawsItsEmissionInAnUnlitScene) {
    // Without a diffuse of its own a constant effect adds nothing to its emission.
    ProgramsLoad load(
        "<library_effects><effect id=\"e\"><profile_COMMON><technique sid=\"t\"><constant>"
        "<emission><color>0 1 0 1</color></emission></constant></technique></profile_COMMON></effect>"
        "</library_effects>" +
        std::string(kMaterial) + quad(-1, 1) + scene());
    ASSERT_TRUE(load.converted);
    const uint32_t pixel = draw(load, true);
    EXPECT_TRUE(vxtest::pixelsNear(pixel, vxtest::rgba(0, 255, 0, 255))) << vxtest::pixelText(pixel);
}

// Bool() yields false and true, and the lambda turns them into readable test name suffixes. The
// instantiation covers the whole fixture, including the TEST_P that is defined after it.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, ColladaConstantDrawing, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FixedFunction" : "Programmable"; });

// A quad skinned to joint "j", whose translation an animation moves from 0 to 0.5 in one second:
// drawn at three scene times, it covers the probe only once the joint has carried it there.
TEST_P(ColladaConstantDrawing, AnAnimatedSkinDrawsItsGeometryWhereItsJointIsAtTheSceneTime) {
    // Each of the four vertices has one influence: vcount is 1 for each, and every pair in <v> is
    // joint 0 with weight 0, where that weight index points at the value 1. With an identity
    // inverse bind matrix the quad therefore follows the joint's translation exactly.
    const std::string controller =
        "<library_controllers><controller id=\"skin\"><skin source=\"#quad\"><source id=\"sj\"><Name_array "
        "id=\"sj-a\" count=\"1\">j</Name_array><technique_common><accessor source=\"#sj-a\" count=\"1\"><param "
        "name=\"JOINT\" type=\"name\"/></accessor></technique_common></source><source id=\"sb\"><float_array "
        "id=\"sb-a\" count=\"16\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</float_array><technique_common><accessor "
        "source=\"#sb-a\" count=\"1\" stride=\"16\"><param type=\"float4x4\"/></accessor></technique_common>"
        "</source><source id=\"sw\"><float_array id=\"sw-a\" count=\"1\">1</float_array><technique_common>"
        "<accessor source=\"#sw-a\" count=\"1\"><param type=\"float\"/></accessor></technique_common></source>"
        "<joints><input semantic=\"JOINT\" source=\"#sj\"/><input semantic=\"INV_BIND_MATRIX\" "
        "source=\"#sb\"/></joints><vertex_weights count=\"4\"><input semantic=\"JOINT\" source=\"#sj\" "
        "offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#sw\" offset=\"1\"/><vcount>1 1 1 1</vcount>"
        "<v>0 0 0 0 0 0 0 0</v></vertex_weights></skin></controller></library_controllers>";
    // The channel's target "j/t.X" is the X component of the transform with sid "t" on node "j".
    // The keys are the times 0 and 1 with the values 0 and 0.5.
    const std::string animation =
        "<library_animations><animation id=\"slide\">" + vxtest::colladaFloatSource("slide-in", {0, 1}, 1) +
        vxtest::colladaFloatSource("slide-out", {0, 0.5}, 1) +
        "<sampler id=\"slide-s\"><input semantic=\"INPUT\" source=\"#slide-in\"/><input semantic=\"OUTPUT\" "
        "source=\"#slide-out\"/></sampler><channel source=\"#slide-s\" target=\"j/t.X\"/></animation>"
        "</library_animations>";
    // The joint's sid "j" has to equal the name in the skin's Name_array, and <skeleton> points at
    // the same node by its id. Joint and skinned node are siblings, so the joint's movement
    // reaches the quad through the skin and not through a parent transform.
    const std::string nodes =
        "<library_visual_scenes><visual_scene id=\"vs\"><node id=\"j\" sid=\"j\" type=\"JOINT\"><translate "
        "sid=\"t\">0 0 0</translate></node><node id=\"n\"><instance_controller url=\"#skin\"><skeleton>#j"
        "</skeleton><bind_material><technique_common><instance_material symbol=\"m\" target=\"#mat\"/>"
        "</technique_common></bind_material></instance_controller></node></visual_scene></library_visual_scenes>"
        "<scene><instance_visual_scene url=\"#vs\"/></scene>";
    // The quad is narrow on purpose. Spanning -0.25 to 0.25 at rest it leaves the probe at about
    // 0.56 uncovered, so a skin that ignored its joint could not pass the middle frame.
    ProgramsLoad load(
        "<library_effects><effect id=\"e\"><profile_COMMON><technique sid=\"t\"><constant><emission><color>0 1 0 1"
        "</color></emission></constant></technique></profile_COMMON></effect></library_effects>" +
        std::string(kMaterial) + quad(-0.25, 0.25) + controller + animation + nodes);
    ASSERT_TRUE(load.converted);
    // Checked before drawing, so that a skin lost in the import shows up as such and not as a
    // wrong pixel later.
    ASSERT_TRUE(TVXNodeGetAttribute(load.node("n"), kTVXSkinnerKey));
    // The conversion context holds the manager as a pointer to a const base object, while setting
    // the time needs the mutable type, hence the two casts.
    auto* manager = static_cast<TVXAnimationManager*>(const_cast<KsObject*>(load.context.animationManager));
    ASSERT_NE(manager, nullptr);
    const uint32_t green = vxtest::rgba(0, 255, 0, 255), blue = vxtest::rgba(0, 0, 255, 255);
    // At 1 s the quad spans 0.25 to 0.75 and covers the probe. At 0.1 s, with linear
    // interpolation, the shift is 0.05 and the right edge only gets to 0.3. Ending on an earlier
    // time than the one before shows that the pose follows the time set and does not stick at the
    // last frame.
    const struct {
        double time;
        uint32_t pixel;
    } frames[] = {{0, blue}, {1, green}, {0.1, blue}};
    for (const auto& f : frames) {
        SCOPED_TRACE("at " + std::to_string(f.time) + " s");
        // Setting the time and applying it are separate calls, and both come before the draw, so
        // that each frame is drawn with the joint's translation for its own time.
        TVXAnimationManagerSetSceneTime(manager, f.time);
        TVXAnimationManagerApply(manager);
        const uint32_t pixel = draw(load, true);
        EXPECT_TRUE(vxtest::pixelsNear(pixel, f.pixel)) << vxtest::pixelText(pixel);
    }
}

// Checks the imported objects without drawing: first code and parameters, then the technique, its
// pass and program, and last the shader with its bindings. The ASSERT lines guard pointers and
// counts that the lines below them rely on.
TEST(ColladaEffectPrograms, TheGLSLProfileHoldsTheDocumentsCodeParametersAndTechniques) {
    ProgramsLoad load(shadedEffect() + quad(-1, 1) + scene(), {kTVXIOSceneSourceAllowDocumentPrograms});
    TVXFXGLSLProfile* profile = load.glsl("e");
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(TVXFXGLSLProfileGetSourceWithID(profile, text("fs").get()), nullptr);
    EXPECT_EQ(*RfStringGetText(TVXFXGLSLProfileGetSourceWithID(profile, text("fs").get())),
              "uniform vec4 tint; void main() { gl_FragColor = tint; }");
    TVXFXParameter* transform = TVXEffectProfileGetParameterWithID(profile, text("transform").get());
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(*RfStringGetText(TVXFXParameterGetSemantic(transform)), "kModelViewProjectionTransform");
    auto* colour = TVXObjectCast<TVXValue>(
        TVXFXParameterGetValue(TVXEffectProfileGetParameterWithID(profile, text("colour").get())));
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(TVXValueGetType(colour), kTVXBaseTypeVector4);
    // The components of a vector value are read as doubles, and index 1 is the green part of "1
    // 0.5 0 1". The single <float> parameter in the next test is read as a float instead, so the
    // cast has to follow the value's type.
    EXPECT_EQ(static_cast<const double*>(TVXValueGetBytes(colour))[1], 0.5);

    EXPECT_EQ(*RfStringGetText(TVXEffectProfileGetMainTechniqueID(profile).get()), "main");
    TVXFXTechnique* technique = TVXEffectProfileGetTechniqueWithID(profile, text("main").get());
    ASSERT_EQ(TVXFXTechniqueGetPassCount(technique), 1);
    TVXFXPass* pass = TVXFXTechniqueGetPassAtIndex(technique, 0);
    EXPECT_EQ(TVXFXPassGetDrawInstruction(pass), uint32_t(kTVXFXDrawGeometry));
    auto* program = TVXObjectCast<TVXFXGLSLProgram>(TVXFXPassGetProgram(pass));
    ASSERT_NE(program, nullptr);
    // The pass's sid ends up as the name of the program made for it.
    EXPECT_EQ(*RfStringGetText(TVXEntityGetAttribute(program, kTVXNameKey)), "p0");
    TVXFXShader* vertex = TVXFXGLSLProgramGetShader(program, kTVXFXShaderStageVertex);
    ASSERT_NE(vertex, nullptr);
    EXPECT_EQ(*RfStringGetText(TVXFXShaderGetEntryPointFunctionName(vertex)), "main");
    // Compares pointers and not text: the shader refers to the very string that the profile keeps
    // under the sid "vs", not to a copy of it.
    EXPECT_EQ(TVXFXShaderGetSource(vertex), TVXFXGLSLProfileGetSourceWithID(profile, text("vs").get()));
    ASSERT_EQ(TVXFXShaderGetBindingCount(vertex), 2);
    // A binding to a parameter keeps only its sid, here "points"; the value has to be looked up in
    // the profile by that sid.
    EXPECT_EQ(
        *RfStringGetText(TVXFXBindingGetParamRef(TVXFXShaderGetBindingWithSymbol(vertex, text("position").get()))),
        "points");
    // The program to draw is the one of the main technique's only pass, the same object reached
    // step by step above.
    EXPECT_EQ(TVXFXGLSLProfileGetProgramToDraw(profile), program);
}

// One effect gathers well-formed, overlong and dangling entries, so the test also shows that a bad
// entry is logged or left without a value while its neighbours are still read.
TEST(ColladaEffectPrograms, ParameterValuesSamplersAndMissingCode) {
    const std::string body =
        // An image the tool extras keep (empty) although its file is missing.
        "<library_images><image id=\"img\"><init_from>missing.png</init_from><extra><technique profile=\"Kemova\">"
        "<location>/nowhere</location><relativePath>gone.png</relativePath></technique></extra></image>"
        "</library_images>"
        "<library_effects><effect id=\"e\"><profile_GLSL>"
        "<newparam sid=\"f\"><float>0.25</float></newparam>"
        "<newparam sid=\"b3\"><bool3>true false true</bool3></newparam>"
        "<newparam sid=\"i2\"><int2>-3 7</int2></newparam>"
        "<newparam sid=\"f2\"><float2>1.5 2.5</float2></newparam>"
        "<newparam sid=\"long3\"><float3>1 2 3 4</float3></newparam>"
        "<newparam sid=\"m\"><float4x4>1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16</float4x4></newparam>"
        "<newparam sid=\"surface\"><surface type=\"2D\"><init_from>img</init_from></surface></newparam>"
        "<newparam sid=\"sampler\"><sampler2D><source>surface</source><minfilter>NEAREST</minfilter></sampler2D>"
        "</newparam>"
        "<newparam sid=\"lost\"><sampler2D><source>nothing</source></sampler2D></newparam>"
        "<newparam sid=\"cube\"><surface type=\"CUBE\"><init_cube><face ref=\"img\"/><face ref=\"nothing\"/>"
        "</init_cube></surface></newparam>"
        "<technique sid=\"t\"><pass><shader stage=\"FRAGMENTPROGRAM\"><name source=\"absent\">main</name>"
        "<bind symbol=\"k\"><float>2</float></bind></shader></pass></technique>"
        "</profile_GLSL></effect></library_effects>" +
        std::string(kMaterial) + quad(-1, 1) + scene();
    ProgramsLoad load(body, {kTVXIOSceneSourceAllowDocumentPrograms});
    TVXFXGLSLProfile* profile = load.glsl("e");
    ASSERT_NE(profile, nullptr);
    // Null comes back both for an unknown sid and for a parameter without a value, so the check on
    // "lost" below accepts either.
    auto valueOf = [&](const char* sid) {
        TVXFXParameter* p = TVXEffectProfileGetParameterWithID(profile, text(sid).get());
        return p ? TVXFXParameterGetValue(p) : nullptr;
    };
    // The count is in units of the type and not in numbers: bool3 is three bools, while float3 is
    // one Vector3 and float4x4 one matrix of sixteen components.
    struct Case {
        const char* sid;
        TVXBaseType type;
        int64_t count;
        std::vector<double> values;
    };
    // Storage depends on the element: <float> is kept as one float, <float2> as two doubles,
    // <float3> as one vector. The parameter "long3" has four numbers in the document, of which the
    // first three are expected.
    const Case cases[] = {
        {"f", kTVXBaseTypeFloat, 1, {0.25}},
        {"b3", kTVXBaseTypeBool, 3, {1, 0, 1}},
        {"i2", kTVXBaseTypeInt, 2, {-3, 7}},
        {"f2", kTVXBaseTypeDouble, 2, {1.5, 2.5}},
        {"long3", kTVXBaseTypeVector3, 1, {1, 2, 3}},
        {"m", kTVXBaseTypeMatrix4x4, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sid);
        auto* value = TVXObjectCast<TVXValue>(valueOf(c.sid));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(TVXValueGetType(value), c.type);
        EXPECT_EQ(TVXValueGetCount(value), c.count);
        // The value's storage is untyped memory, so the index has to be applied after the cast to
        // the element type, or the stride would be wrong.
        const auto* bytes = static_cast<const uint8_t*>(TVXValueGetBytes(value));
        for (size_t i = 0; i < c.values.size(); ++i) {
            double got = 0;
            // Component sizes differ: one byte for a bool, four for an int32_t or a float, and
            // eight for the double that the remaining types of the table use, vectors and matrices
            // included. Each is widened to double, which holds these test numbers exactly.
            if (c.type == kTVXBaseTypeBool)
                got = bytes[i];
            else if (c.type == kTVXBaseTypeInt)
                got = reinterpret_cast<const int32_t*>(bytes)[i];
            else if (c.type == kTVXBaseTypeFloat)
                got = reinterpret_cast<const float*>(bytes)[i];
            else
                got = reinterpret_cast<const double*>(bytes)[i];
            EXPECT_EQ(got, c.values[i]) << i;
        }
    }
    EXPECT_TRUE(load.logged("inconsistency in TVXIO_COLLADA_CopyParameterArray")) << "four values for three";

    // A sampler names a surface by sid, and the surface names an image by id. The import joins the
    // two, so the sampler ends up with the same image object that is the value of "surface".
    auto* sampler = TVXObjectCast<TVXFXSampler>(valueOf("sampler"));
    ASSERT_NE(sampler, nullptr);
    ASSERT_NE(TVXFXSamplerGetTextureSampler(sampler), nullptr);
    EXPECT_EQ(TVXFXSamplerGetTextureSampler(sampler)->minFilter, 1u) << "nearest";
    ASSERT_NE(TVXObjectCast<TVXImage>(valueOf("surface")), nullptr);
    EXPECT_EQ(TVXFXSamplerGetImage(sampler), TVXObjectCast<TVXImage>(valueOf("surface")))
        << "the sampler shows the surface's image";
    // A sampler whose source names no surface gets no value at all, not a sampler without an
    // image.
    EXPECT_EQ(valueOf("lost"), nullptr);
    TVXImage* cube = TVXObjectCast<TVXImage>(valueOf("cube"));
    ASSERT_NE(cube, nullptr);
    // The first face refers to the same image as "surface", so the pointers match. The second
    // refers to an id that does not exist, and its slot stays empty with a log entry while the
    // cube image itself is kept.
    EXPECT_EQ(TVXImageGetAttribute(cube, "subImage-1"), valueOf("surface")) << "faces numbered from 1";
    EXPECT_EQ(TVXImageGetAttribute(cube, "subImage-2"), nullptr);
    EXPECT_TRUE(load.logged("can't find sub image"));

    TVXFXTechnique* technique = TVXEffectProfileGetTechniqueWithID(profile, text("t").get());
    auto* program = TVXObjectCast<TVXFXGLSLProgram>(TVXFXPassGetProgram(TVXFXTechniqueGetPassAtIndex(technique, 0)));
    TVXFXShader* fragment = TVXFXGLSLProgramGetShader(program, kTVXFXShaderStageFragment);
    ASSERT_NE(fragment, nullptr);
    // Missing code does not cost the shader: it stays in its program with a null source, and its
    // bindings are still read, as the check on "k" shows.
    EXPECT_EQ(TVXFXShaderGetSource(fragment), nullptr);
    EXPECT_TRUE(load.logged("can't find code with sid absent"));
    auto* bound =
        TVXObjectCast<TVXValue>(TVXFXBindingGetValue(TVXFXShaderGetBindingWithSymbol(fragment, text("k").get())));
    ASSERT_NE(bound, nullptr) << "a bind holding a value keeps it";
    EXPECT_EQ(*static_cast<const float*>(TVXValueGetBytes(bound)), 2.0f);
}

namespace colladaprograms {

// Each work item handles one value of four floats: item 1 reads and writes indices 4 to 7, adds dx
// to the first and copies the other three. The argument order in, out, dx puts dx at index 2, the
// symbolIndex that shiftingInstance gives it.
const char* const kShiftKernel =
    "__kernel void shift(__global const float* in, __global float* out, float dx) {"
    " size_t i = get_global_id(0); out[i * 4] = in[i * 4] + dx; out[i * 4 + 1] = in[i * 4 + 1];"
    " out[i * 4 + 2] = in[i * 4 + 2]; out[i * 4 + 3] = in[i * 4 + 3]; }";

// A node extra of the OpenCL profile: the kernel "k" (code `code`, entry point "shift", unless the
// kernel text is given), its instance with the content of its technique, and more content after it.
std::string kernelExtra(const std::string& instance, const std::string& more = "", const std::string& kernel = "") {
    // A kernel text passed in replaces the default and must keep the id "k", since the instance
    // refers to "#k". Content in `more` follows the instance inside the same technique, the place
    // where the override is written.
    return std::string("<extra><technique profile=\"OpenCL\" ") + kOpenCL + ">" +
           (kernel.empty() ? "<kernel id=\"k\"><code sid=\"c\">" + std::string(kShiftKernel) +
                                 "</code><name source=\"c\">shift</name></kernel>"
                           : kernel) +
           "<OpenCL:instance_kernel url=\"#k\"><technique>" + instance + "</technique></OpenCL:instance_kernel>" +
           more + "</technique></extra>";
}

// A computed source `id` of `count` values with the params of the given types.
std::string computed(const std::string& id, const std::string& count, const std::vector<const char*>& types) {
    // The source has an accessor but no array: it states the layout of data that a kernel will
    // write. For example, ("cs", "4", kXYZW) describes four values of four floats with stride 4.
    // The count is text so that tests can pass numbers that are negative or too large.
    std::string params;
    for (const char* type : types) params += "<param name=\"P\" type=\"" + std::string(type) + "\"/>";
    return "<source id=\"" + id + "\"><technique_common><accessor count=\"" + count + "\" stride=\"" +
           std::to_string(types.size()) + "\">" + params + "</accessor></technique_common></source>";
}

const std::vector<const char*> kXYZW = {"float", "float", "float", "float"};

// The shifting instance: the quad's positions in, a computed source out (in place of the
// positions), moved by `dx`.
std::string shiftingInstance(const char* dx) {
    // Each kernel argument is a parameter plus a binding that refers to it by sid. "points"
    // borrows the geometry's own position source, "moved" declares the output under the id "cs",
    // and "dx" is a plain float. Only dx has a symbolIndex, so a test can compare it with bindings
    // that have none.
    return "<newparam sid=\"points\"><extra><technique profile=\"OpenCL\"><input source=\"#quad-pos\"/></technique>"
           "</extra></newparam>"
           "<newparam sid=\"moved\">" +
           computed("cs", "4", kXYZW) + "</newparam><newparam sid=\"dx\"><float>" + dx +
           "</float></newparam>"
           "<bind symbol=\"in\"><OpenCL:param ref=\"points\"/></bind>"
           "<bind symbol=\"out\"><OpenCL:param ref=\"moved\"/></bind>"
           "<bind symbol=\"dx\" symbolIndex=\"2\"><OpenCL:param ref=\"dx\"/></bind>";
}

// The source "#cs" is the id given to the computed output inside the instance, so the override
// makes sense only next to an instance that declares such a source.
const char* const kOverride = "<OpenCL:override_input semantic=\"POSITION\" source=\"#cs\"/>";

}  // namespace colladaprograms

TEST_F(ColladaProgramsDrawing, ADocumentKernelMovesTheDrawnGeometryOnlyWhenAllowed) {
    const KsValue yes(true);
    // Kernels need leave in two places: this option on the engine context and the import flag set
    // on each load below. It is set before the OpenCL context is asked for on the next line, and
    // it stays on for both rounds, so the import flag alone makes the difference.
    TVXEngineContextSetRenderingOptionForKey(e_.get(), kTVXEngineRenderingOptionEnableDocumentKernels, &yes);
    if (!TVXRendererContextGetCLContext(rc_)) GTEST_SKIP() << "no OpenCL platform";
    // The quad starts on the left, from -1 to 0. Adding 1.0 to each x moves it to 0 to 1, so the
    // two probes should swap colours when the kernel runs.
    const std::string body = greenEffect() + quad(-1, 0) + scene(kernelExtra(shiftingInstance("1.0"), kOverride));
    const uint32_t green = vxtest::rgba(0, 255, 0, 255), blue = vxtest::rgba(0, 0, 255, 255);
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        ProgramsLoad load(body, allowed ? std::vector<const char*>{kTVXIOSceneSourceAllowDocumentPrograms}
                                        : std::vector<const char*>{});
        ASSERT_TRUE(load.converted);
        EXPECT_EQ(load.kernelProfile("n") != nullptr, allowed);
        // The returned pixel is dropped because two places matter here; the checks below read them
        // from the same frame, before the next round clears it.
        draw(load);
        // The left-half quad, moved to the right half by the kernel.
        EXPECT_TRUE(vxtest::pixelsNear(gl_.pixel(3, 8), allowed ? blue : green)) << vxtest::pixelText(gl_.pixel(3, 8));
        EXPECT_TRUE(vxtest::pixelsNear(gl_.pixel(12, 8), allowed ? green : blue))
            << vxtest::pixelText(gl_.pixel(12, 8));
    }
}

// Follows one instance from the document to the objects made for it, without running the kernel,
// so it needs no OpenCL platform.
TEST(ColladaKernels, AnInstanceGivesTheProfileItsParametersBindingsAndOverridingSource) {
    ProgramsLoad load(quad(-1, 0) + scene(kernelExtra(shiftingInstance("2.5"), kOverride)),
                      {kTVXIOSceneSourceAllowDocumentPrograms});
    TVXFXCLProfile* profile = load.kernelProfile("n");
    ASSERT_NE(profile, nullptr);
    // The technique is found under the name of the document profile, "OpenCL", and holds the
    // single pass whose program is the kernel.
    TVXFXTechnique* technique = TVXEffectProfileGetTechniqueWithID(profile, text("OpenCL").get());
    ASSERT_EQ(TVXFXTechniqueGetPassCount(technique), 1);
    auto* kernel = TVXObjectCast<TVXFXCLKernel>(TVXFXPassGetProgram(TVXFXTechniqueGetPassAtIndex(technique, 0)));
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(*RfStringGetText(TVXFXCLKernelGetEntryPointFunctionName(kernel)), "shift");
    EXPECT_EQ(*RfStringGetText(TVXFXCLKernelGetSource(kernel)), kShiftKernel);
    TVXFXBinding* dx = TVXFXCLKernelGetBindingForSymbol(kernel, text("dx").get());
    ASSERT_NE(dx, nullptr);
    EXPECT_EQ(*RfStringGetText(TVXFXBindingGetParamRef(dx)), "dx");
    EXPECT_EQ(TVXFXBindingGetSymbolIndex(dx), 2);
    // A binding without a symbolIndex reports -1, which cannot be mistaken for argument 0.
    EXPECT_EQ(TVXFXBindingGetSymbolIndex(TVXFXCLKernelGetBindingForSymbol(kernel, text("in").get())), -1);

    // Gives null for an unknown sid as well as for a parameter without a value, so each use
    // asserts the result before reading from it.
    auto parameterValue = [&](const char* sid) {
        TVXFXParameter* p = TVXEffectProfileGetParameterWithID(profile, text(sid).get());
        return p ? TVXFXParameterGetValue(p) : nullptr;
    };
    auto* amount = TVXObjectCast<TVXValue>(parameterValue("dx"));
    ASSERT_NE(amount, nullptr);
    EXPECT_EQ(*static_cast<const float*>(TVXValueGetBytes(amount)), 2.5f);
    auto* positions = TVXObjectCast<TVXMeshSource>(parameterValue("points"));
    ASSERT_NE(positions, nullptr) << "the geometry's own source, from the library";
    EXPECT_EQ(VXTVX_MeshSourceGetCount(positions), 4);
    auto* moved = TVXObjectCast<TVXMeshSource>(parameterValue("moved"));
    ASSERT_NE(moved, nullptr);
    // Four components per value come from the four params of kXYZW, one for each param of the
    // accessor.
    EXPECT_EQ(VXTVX_MeshSourceGetComponentsCountPerValue(moved), 4);
    // The document's POSITION is registered under the engine's name for vertex positions, and what
    // is registered is the same object as the value of "moved". What the kernel writes there is
    // thus what replaces the geometry's positions.
    EXPECT_EQ(TVXFXCLProfileGetOverridingSourceForSemantic(profile, text("kGeometrySourceSemanticVertex").get()),
              moved);
}

TEST(ColladaKernels, ParametersAndBindingsTheInstanceCannotUseAreSkippedWithALog) {
    // Three floats take 12 bytes, so this is the smallest count whose size passes the cap: with a
    // cap of 100 bytes it would be 100 / 12 + 1 = 9 values, or 108 bytes.
    const std::string large = std::to_string(kTVXIOColladaMaxComputedSourceBytes / 12 + 1);
    // Each content is placed in the instance of a valid kernel, so a failure can be traced to that
    // one entry. The list of logs may be empty, in which case only the resulting count is checked.
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> logs;
        int64_t values;  // of the computed source "p"; −1: no value
    };
    // The count 18446744073709551615 is the largest unsigned 64-bit number, so its size in bytes
    // at 12 per value no longer fits 64 bits. In the last case "quad-v" is the id of a <vertices>
    // element and not of a source, so the input finds nothing to use.
    const std::vector<Case> cases = {
        {"three floats",
         "<newparam sid=\"p\">" + computed("s", "100", {"float", "float", "float"}) + "</newparam>",
         {},
         100},
        {"unknown types before the first known one",
         "<newparam sid=\"p\">" + computed("s", "2", {"name", "float"}) + "</newparam>",
         {},
         2},
        {"alternating types",
         "<newparam sid=\"p\">" + computed("s", "100", {"float", "int"}) + "</newparam>",
         {"We do not support alternating types yet", "The source s has some unsupported traits",
          "No value set for the param p"},
         -1},
        {"without technique_common",
         "<newparam sid=\"p\"><source id=\"s\"/></newparam>",
         {"The source s does not have a Technique_common element"},
         -1},
        {"past the cap",
         "<newparam sid=\"p\">" + computed("s", large, {"float", "float", "float"}) + "</newparam>",
         {"The computed source s", "No value set for the param p"},
         -1},
        {"a count that overflows",
         "<newparam sid=\"p\">" + computed("s", "18446744073709551615", {"float", "float", "float"}) + "</newparam>",
         {"The computed source s"},
         -1},
        {"a count that is no number",
         "<newparam sid=\"p\">" + computed("s", "-5", {"float"}) + "</newparam>",
         {"The computed source s"},
         -1},
        {"unreadable float", "<newparam sid=\"p\"><float>many</float></newparam>", {}, -1},
        {"no sid", "<newparam><float>1</float></newparam>", {"Skipping a <newparam> without a SID"}, -1},
        {"bind without parameter", "<bind symbol=\"v\"/>", {"Ignoring an invalid <bind>"}, -1},
        {"missing library source",
         "<newparam sid=\"p\"><extra><technique profile=\"OpenCL\"><input source=\"#quad-v\"/></technique></extra>"
         "</newparam>",
         {"No value set for the param p"},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramsLoad load(quad(-1, 0) + scene(kernelExtra(c.content)), {kTVXIOSceneSourceAllowDocumentPrograms});
        TVXFXCLProfile* profile = load.kernelProfile("n");
        ASSERT_NE(profile, nullptr) << "a failing parameter or binding keeps the rest";
        for (const std::string& log : c.logs) EXPECT_TRUE(load.logged(log)) << log;
        TVXFXParameter* p = TVXEffectProfileGetParameterWithID(profile, text("p").get());
        // Only a mesh source counts here. The case "unreadable float" therefore expects -1
        // although its parameter has a value, namely the plain number examined after the loop.
        auto* source = p ? TVXObjectCast<TVXMeshSource>(TVXFXParameterGetValue(p)) : nullptr;
        EXPECT_EQ(source ? VXTVX_MeshSourceGetCount(source) : -1, c.values);
        if (source) {
            // The library files the source under a unique id derived from its document element, so
            // that element is looked up first and the id is built from it in the same way.
            Ref<RfString> unique = TVXIO_COLLADA_CreateUniqueIDForEntity(
                load.fixture.dae()->getDatabase()->idLookup("s", load.fixture.root()->getDocument()));
            EXPECT_EQ(TVXLibraryGetEntryWithUniqueID(load.library.get(), unique.get()), source)
                << "the library keeps the computed source";
        }
    }
    // An unreadable float reads as 0.
    ProgramsLoad zero(quad(-1, 0) + scene(kernelExtra("<newparam sid=\"p\"><float>many</float></newparam>")),
                      {kTVXIOSceneSourceAllowDocumentPrograms});
    auto* value = TVXObjectCast<TVXValue>(
        TVXFXParameterGetValue(TVXEffectProfileGetParameterWithID(zero.kernelProfile("n"), text("p").get())));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*static_cast<const float*>(TVXValueGetBytes(value)), 0.0f);
}

// Two levels of refusal are told apart: a bad kernel leaves the node without a profile, while a
// bad override leaves the profile in place and only registers no source.
TEST(ColladaKernels, KernelsAndOverridesThatDoNotFitAreRefused) {
    // The name points at code with the sid "other" while the kernel's code has the sid "c", so the
    // entry point cannot be matched to its source.
    const std::string mismatched = "<kernel id=\"k\"><code sid=\"c\">x</code><name source=\"other\">f</name></kernel>";
    const std::string unnamed = "<kernel id=\"k\"><code sid=\"c\">x</code><name source=\"c\"></name></kernel>";
    // A null log means that no message is looked for, not that none may appear.
    struct Case {
        const char* name;
        std::string extra;
        bool profile;
        const char* log;
        int64_t overridingValues;  // −1: none registered
    };
    // BINORMAL is not a known semantic, whereas TEXCOORD is known but the quad has no such source
    // to replace, hence the different messages. In the last case the computed source declares 2
    // values and the quad has 4 positions; the registered source reports 4.
    const std::vector<Case> cases = {
        {"name and code differ", kernelExtra("", "", mismatched), false,
         "Ignoring kernel with invalid <code> or <name>", -1},
        {"empty name", kernelExtra("", "", unnamed), false, "Ignoring kernel with invalid <code> or <name>", -1},
        {"override without kernel", kernelExtra("", kOverride, mismatched), false,
         "Got an override_input but no instance_kernel!", -1},
        {"unknown semantic",
         kernelExtra("<newparam sid=\"p\">" + computed("cs", "4", kXYZW) + "</newparam>",
                     "<OpenCL:override_input semantic=\"BINORMAL\" source=\"#cs\"/>"),
         true, "Unknown semantic BINORMAL", -1},
        {"no source of the semantic",
         kernelExtra("<newparam sid=\"p\">" + computed("cs", "4", kXYZW) + "</newparam>",
                     "<OpenCL:override_input semantic=\"TEXCOORD\" source=\"#cs\"/>"),
         true, "Could not find a source with the given semantic", -1},
        {"a smaller source grows to the geometry's count",
         kernelExtra("<newparam sid=\"p\">" + computed("cs", "2", kXYZW) + "</newparam>", kOverride), true, nullptr, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramsLoad load(quad(-1, 0) + scene(c.extra), {kTVXIOSceneSourceAllowDocumentPrograms});
        TVXFXCLProfile* profile = load.kernelProfile("n");
        EXPECT_EQ(profile != nullptr, c.profile);
        if (c.log) {
            EXPECT_TRUE(load.logged(c.log));
        }
        // Without a profile there is nothing to ask, and null then counts as -1 just like a
        // profile with no override. The lookup covers the vertex semantic alone, the one that
        // kOverride replaces.
        TVXMeshSource* overriding =
            profile ? TVXFXCLProfileGetOverridingSourceForSemantic(profile, text("kGeometrySourceSemanticVertex").get())
                    : nullptr;
        EXPECT_EQ(overriding ? VXTVX_MeshSourceGetCount(overriding) : -1, c.overridingValues);
    }
}
