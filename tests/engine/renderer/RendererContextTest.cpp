/*
 * Checks the renderer context from its plain settings up to its matrix stacks. The first group
 * needs no OpenGL: it creates contexts, reads defaults, stores keyed values and passes null. The
 * second attaches real offscreen contexts and checks limits, retain counts and depth state. The
 * last runs once per back end and compares three things after each operation: the context's own
 * matrix copy, OpenGL's matrix and, in one test, the recorded OpenGL calls. The back ends differ
 * in when those agree, so many expectations branch on the test parameter.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextFuncs.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/GLCallRecorder.h"
#include "tests/engine/support/OffscreenGL.h"

using namespace vxtest;

namespace {

// Sets the back-end preference for the life of the object (absent when no value is given).
class ProgrammablePreference {
public:
    // The preference lives in the process-wide user defaults, so an object must exist before the
    // context that is to see it is created. An absent value removes the key, which gives such
    // cases the same start whatever was stored before.
    explicit ProgrammablePreference(std::optional<bool> value) {
        if (value)
            KsUserDefaults::standard().setValue(kTVXProgrammablePipelinePreference, KsValue(*value));
        else
            KsUserDefaults::standard().removeValue(kTVXProgrammablePipelinePreference);
    }
    // Removes the key instead of putting back an earlier value, so nested objects would not
    // restore each other.
    ~ProgrammablePreference() { KsUserDefaults::standard().removeValue(kTVXProgrammablePipelinePreference); }
};

// The offsets end up in elements 12, 13 and 14 of the matrix, the places the tests below read for
// a translation.
TVXMatrix4x4 translation(double x, double y, double z) {
    TVXMatrix4x4 m;
    TVXVector3 t{x, y, z};
    TVXMatrix4x4MakeTranslation(&m, &t);
    return m;
}

TVXMatrix4x4 scale(double s) {
    TVXMatrix4x4 m;
    TVXVector3 v{s, s, s};
    TVXMatrix4x4MakeScale(&m, &v);
    return m;
}

TVXMatrix4x4 identity() {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    return m;
}

// OpenGL keeps its matrices in single precision: those read back from it take `tolerance` 1e-6.
void expectMatrixNear(const TVXMatrix4x4* actual, const TVXMatrix4x4& expected, const char* what,
                      double tolerance = 1e-9) {
    // A fatal assertion leaves only this helper. It keeps the loop from reading through a null
    // pointer, but the calling test carries on after the failure.
    ASSERT_NE(actual, nullptr) << what;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual->m[i], expected.m[i], tolerance) << what << " element " << i;
}

// OpenGL writes its sixteen values straight into the matrix's array, so both sides share one
// element order and no transposing is needed. The values are widened from single precision, hence
// the looser tolerance callers pass.
TVXMatrix4x4 glMatrix(GLenum which) {
    TVXMatrix4x4 m;
    glGetDoublev(which, m.m);
    return m;
}

}  // namespace

TEST(RendererContext, BackEndFollowsTheOptionsAndThePreference) {
    // Absent and empty are kept apart: an absent dictionary becomes a null pointer below, an empty
    // one a pointer to no entries, and an absent preference means the key is removed.
    struct Case {
        const char* name;
        std::optional<bool> preference;
        std::optional<KsDictionary> options;
        int32_t renderer;
    };
    // The table fixes the precedence. Forcing the fixed pipeline wins even over a preference that
    // is on, but forceFixedPipeline set to false is not a request for the programmable back end:
    // with the preference off the result is still fixed function.
    const Case cases[] = {
        {"no options, no preference", std::nullopt, std::nullopt, kTVXRendererProgrammable},
        {"empty options", std::nullopt, KsDictionary{}, kTVXRendererProgrammable},
        {"forced", std::nullopt, KsDictionary{{"forceFixedPipeline", KsValue(true)}}, kTVXRendererFixedFunction},
        {"not forced", std::nullopt, KsDictionary{{"forceFixedPipeline", KsValue(false)}}, kTVXRendererProgrammable},
        {"OpenGL renderer", std::nullopt, KsDictionary{{"rendererID", KsValue("rendererOpenGL")}},
         kTVXRendererFixedFunction},
        {"other renderer", std::nullopt, KsDictionary{{"rendererID", KsValue("rendererMetal")}},
         kTVXRendererProgrammable},
        {"preference on", true, std::nullopt, kTVXRendererProgrammable},
        {"preference on, forced", true, KsDictionary{{"forceFixedPipeline", KsValue(true)}}, kTVXRendererFixedFunction},
        {"preference off", false, std::nullopt, kTVXRendererFixedFunction},
        {"preference off, not forced", false, KsDictionary{{"forceFixedPipeline", KsValue(false)}},
         kTVXRendererFixedFunction},
    };
    for (const Case& c : cases) {
        // Scoped to one pass of the loop, so the key is cleared again before the next case, and
        // also when a fatal assertion leaves the test early.
        ProgrammablePreference preference(c.preference);
        Ref<TVXRendererContext> context = TVXRendererContextCreateWithOptions(c.options ? &*c.options : nullptr);
        ASSERT_NE(context, nullptr) << c.name;
        EXPECT_EQ(TVXRendererContextGetRenderer(context.get()), c.renderer) << c.name;
        // Checks the boolean shortcut against the same expectation, so the two getters cannot
        // disagree.
        EXPECT_EQ(TVXRendererContextIsProgrammable(context.get()), c.renderer == kTVXRendererProgrammable) << c.name;
    }
}

TEST(RendererContext, StartsWithTheDocumentedSettings) {
    Ref<TVXRendererContext> c = TVXRendererContextCreate();
    // The context is made without options and without OpenGL, so these values come from creation
    // alone.
    EXPECT_FALSE(TVXRendererContextGetEnableTransformsStack(c.get()));
    EXPECT_TRUE(TVXRendererContextGetEnableTexturePacking(c.get()));
    EXPECT_TRUE(TVXRendererContextGetEnableEnvMapping(c.get()));
    EXPECT_TRUE(TVXRendererContextGetEnableCullingFromMaterialProperties(c.get()));
    EXPECT_TRUE(TVXRendererContextGetEnableBlending(c.get()));
    EXPECT_FALSE(TVXRendererContextGetEnableTextureModulationWithColor(c.get()));
    EXPECT_FALSE(TVXRendererContextGetEnableRestrictedMaterialProperties(c.get()));
    EXPECT_FALSE(TVXRendererContextGetFramebufferDestinationIsPremultipled(c.get()));
    // This setting is a number and not a flag, which is why it is compared with 1u; a later test
    // stores 2 in it and reads 2 back.
    EXPECT_EQ(TVXRendererContextGetEnableWriteToDepth(c.get()), 1u);
    EXPECT_EQ(TVXRendererContextGetTextureUnitOffset(c.get()), 0);
    float color[4] = {};
    TVXRendererContextGetAdditionalMaterialModulationColor(c.get(), color);
    EXPECT_EQ(std::vector<float>(color, color + 4), (std::vector<float>{1, 1, 1, 1}));
    // A null destination has to be accepted. There is nothing to compare: the check is that the
    // call returns.
    TVXRendererContextGetAdditionalMaterialModulationColor(c.get(), nullptr);
    // Starting from -1 proves that the getter writes both values, since zero is the expected
    // answer. Zero stands for a size not set yet, which attaching an OpenGL context later fills
    // in.
    double w = -1, h = -1;
    TVXRendererContextGetMaxTextureSize(c.get(), &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    RfArray* ordering = TVXRendererContextOrdering(c.get());
    ASSERT_NE(ordering, nullptr);
    // Fatal, because the loop below reads four entries by index without checking the bounds again.
    ASSERT_EQ(RfArrayGetCount(ordering), 4);
    std::vector<uintptr_t> criteria;
    // The array's slots hold small integers in place of pointers, so they are converted back to
    // numbers and must not be dereferenced. Their sequence matters as well as their values.
    for (RfIndex i = 0; i < 4; ++i)
        criteria.push_back(reinterpret_cast<uintptr_t>(RfArrayGetValueAtIndex(ordering, i)));
    EXPECT_EQ(criteria, (std::vector<uintptr_t>{4, 1, 3, 0}));
    EXPECT_EQ(TVXRendererContextGetGLContext(c.get()), nullptr);
    EXPECT_EQ(TVXRendererContextBindedProgramObject(c.get()), nullptr);
}

TEST(RendererContext, NamedValuesComeAndGoWithTheirDictionary) {
    Ref<TVXRendererContext> c = TVXRendererContextCreate();
    Ref<RfString> key = RfStringCreateWithText("wireframe");
    Ref<RfString> other = RfStringCreateWithText("other");
    // With nothing stored, the caller's default is the answer. The next check passes the same
    // default of true after storing false, so a false result can only come from the stored value.
    EXPECT_TRUE(TVXRendererContextGetBooleanValueForKey(c.get(), key.get(), true));
    TVXRendererContextSetValueForKey(c.get(), key.get(), kRfBooleanFalse);
    EXPECT_FALSE(TVXRendererContextGetBooleanValueForKey(c.get(), key.get(), true));
    // A number that is not a boolean object also answers the boolean query: 7 is non-zero and
    // reads as true although the default given is false.
    int64_t seven = 7;
    Ref<RfNumber> number = RfNumberCreate(kRfAllocatorDefault, kRfNumberSInt64Type, &seven);
    TVXRendererContextSetValueForKey(c.get(), other.get(), number.get());
    EXPECT_TRUE(TVXRendererContextGetBooleanValueForKey(c.get(), other.get(), false));
    // Compares pointers, so the very object that was stored has to come back and not an equal
    // copy.
    EXPECT_EQ(TVXRendererContextGetValueForKey(c.get(), other.get()), number.get());
    // Storing null removes the key. The dictionary stays while the other key is in it and goes
    // away with the last one, after which lookups must cope with having no dictionary and fall
    // back to the default again.
    TVXRendererContextSetValueForKey(c.get(), key.get(), nullptr);
    EXPECT_NE(c->values, nullptr);
    TVXRendererContextSetValueForKey(c.get(), other.get(), nullptr);
    EXPECT_EQ(c->values, nullptr);
    EXPECT_TRUE(TVXRendererContextGetBooleanValueForKey(c.get(), key.get(), true));
    EXPECT_EQ(TVXRendererContextGetValueForKey(c.get(), other.get()), nullptr);
}

TEST(RendererContext, StatisticsAreLoggedAsTwoLines) {
    Ref<TVXRendererContext> c = TVXRendererContextCreate();
    // Two of the four counters get different non-zero values, one on each output line, so a
    // swapped counter would show in the text.
    c->statBindBuffer = 3;
    c->statDisableVertexArray = 9;
    EngineLog log;
    TVXRendererContextLogStats(c.get());
    // Resetting between two log calls makes the second pair of lines prove that 3 and 9 went back
    // to zero.
    TVXRendererContextResetStats(c.get());
    TVXRendererContextLogStats(c.get());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Kemova: error, BindBuffer 3 BindBufferElt 0", "Kemova: error, EnableVA 0 DisableVA 9",
                  "Kemova: error, BindBuffer 0 BindBufferElt 0", "Kemova: error, EnableVA 0 DisableVA 0"}));
}

TEST(RendererContext, MissingContextIsReportedAndNothingHappens) {
    EngineLog log;
    // Four calls in this test receive a null context: the two setters, the multiplication and the
    // getter. The count of 4 at the end is one message for each, and the getter still has to
    // return a value, 0.
    TVXRendererContextSetGLContext(nullptr, nullptr);
    VXTVX_RendererContextSetEnableBlending(nullptr, true);
    TVXMatrix4x4 m = identity();
    TVXRendererContextMultMatrix4x4(nullptr, kTVXMatrixModel, &m);
    EXPECT_EQ(TVXRendererContextGetRenderer(nullptr), 0);
    EXPECT_EQ(log.countContaining("null argument"), 4u);
}

TEST(EngineGLRendererContext, AttachingAContextReadsItsLimitsAndKeepsSizesSetEarlier) {
    OffscreenGL gl(4, 4);
    ASSERT_TRUE(gl.ready()) << gl.failure();
    // Reads the limits directly from the current offscreen context, so the expectations fit
    // whatever OpenGL implementation runs the test.
    GLint maxSize = 0, units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    struct Case {
        double width, height;
        double expectedWidth, expectedHeight;
    };
    // Width and height are treated separately. In the last case the width of 0 is replaced by the
    // OpenGL limit while the height of 2048, set beforehand, is kept.
    const Case cases[] = {
        {0, 0, double(maxSize), double(maxSize)}, {1024, 1024, 1024, 1024}, {0, 2048, double(maxSize), 2048}};
    for (const Case& k : cases) {
        Ref<TVXRendererContext> c = TVXRendererContextCreate();
        // The size has to be set before attaching, since it is the attaching step that decides
        // between keeping it and filling in the limit.
        TVXRendererContextSetMaxTextureSize(c.get(), k.width, k.height);
        TVXRendererContextSetGLContext(c.get(), gl.context());
        double w = 0, h = 0;
        TVXRendererContextGetMaxTextureSize(c.get(), &w, &h);
        EXPECT_EQ(w, k.expectedWidth) << k.width << " x " << k.height;
        EXPECT_EQ(h, k.expectedHeight) << k.width << " x " << k.height;
        EXPECT_EQ(TVXRendererContextGetTextureUnitLimit(c.get()), uint32_t(units));
    }
}

TEST(EngineGLRendererContext, HoldsItsContextRetainedUntilReplacedAndReChoosesTheBackEnd) {
    OffscreenGL gl(4, 4);
    ASSERT_TRUE(gl.ready()) << gl.failure();
    // A second context that shares with the first gives the test a different context object to
    // switch to.
    OffscreenGL shared(4, 4, gl.context());
    ASSERT_TRUE(shared.ready()) << shared.failure();
    // Retain counts are compared relative to this baseline because the offscreen helper holds
    // references of its own.
    GLuint before = ZGLGetContextRetainCount(gl.context());
    Ref<TVXRendererContext> c = TVXRendererContextCreateWithGLContext(gl.context());
    EXPECT_EQ(TVXRendererContextGetZGLContextObj(c.get()), gl.context());
    EXPECT_EQ(ZGLGetContextRetainCount(gl.context()), before + 1);
    // Chosen by hand as a marker. Creation picked the programmable back end, so if attaching the
    // same context chose again, this value would be lost.
    TVXRendererContextSetRenderer(c.get(), kTVXRendererFixedFunction);
    TVXRendererContextSetGLContext(c.get(), gl.context());
    EXPECT_EQ(ZGLGetContextRetainCount(gl.context()), before + 1);
    EXPECT_EQ(TVXRendererContextGetRenderer(c.get()), kTVXRendererFixedFunction) << "the same context changes nothing";
    // Switching must release the old context as well as retain the new one, so the first context's
    // count drops back to the baseline. The manual back-end choice is also dropped here.
    TVXRendererContextSetZGLContextObj(c.get(), shared.context());
    EXPECT_EQ(ZGLGetContextRetainCount(gl.context()), before);
    EXPECT_EQ(TVXRendererContextGetRenderer(c.get()), kTVXRendererProgrammable) << "a new context re-chooses";
    TVXRendererContextSetGLContext(c.get(), nullptr);
    EXPECT_EQ(TVXRendererContextGetGLContext(c.get()), nullptr);
    // Without an OpenGL context the function tables for both indices still have to be filled in,
    // so callers can go through them after a detach.
    EXPECT_NE(TVXRendererContextGetFuncs(c.get(), 0)->setMatrix4x4, nullptr);
    EXPECT_NE(TVXRendererContextGetFuncs(c.get(), 1)->setMatrix4x4, nullptr);
    // Taken while the renderer context is detached, so it leaves out that context's own reference;
    // attaching then adds exactly one.
    GLuint sharedCount = ZGLGetContextRetainCount(shared.context());
    TVXRendererContextSetGLContext(c.get(), shared.context());
    EXPECT_EQ(ZGLGetContextRetainCount(shared.context()), sharedCount + 1);
    // Drops the last reference to the renderer context, which must give back the OpenGL context it
    // still holds.
    c = nullptr;
    EXPECT_EQ(ZGLGetContextRetainCount(shared.context()), sharedCount);
}

TEST(EngineGLRendererContext, DepthWritesGoThroughTheBackEndAndOnlyOneCountsAsForced) {
    OffscreenGL gl(4, 4);
    ASSERT_TRUE(gl.ready()) << gl.failure();
    Ref<TVXRendererContext> c = TVXRendererContextCreateWithGLContext(gl.context());
    GLboolean mask = GL_FALSE;
    VXTVX_RendererContextSetEnableWriteToDepth(c.get(), 0);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_FALSE);
    // The value 2 opens the depth mask just as a non-zero flag would, yet it is read back as 2 and
    // does not count as forced. Code that tests the setting must therefore not treat every
    // non-zero value alike.
    VXTVX_RendererContextSetEnableWriteToDepth(c.get(), 2);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_TRUE);
    EXPECT_EQ(TVXRendererContextGetEnableWriteToDepth(c.get()), 2u);
    EXPECT_FALSE(TVXRendererContextGetForceWriteToDepthBuffer(c.get()));
    TVXRendererContextSetForceWriteToDepthBuffer(c.get(), true);
    EXPECT_TRUE(TVXRendererContextGetForceWriteToDepthBuffer(c.get()));
    // The viewport loses its fractions by truncation, not rounding: 1.9 becomes 1 and 3.7 becomes
    // 3, where rounding would give 2 and 4.
    double viewport[4] = {1.9, 2.2, 3.7, 1.0};
    TVXRendererContextSetViewport(c.get(), viewport);
    double back[4] = {};
    TVXRendererContextGetViewport(back, c.get());
    EXPECT_EQ(std::vector<double>(back, back + 4), (std::vector<double>{1, 2, 3, 1}));
}

TEST(EngineGLRendererContext, MemoryQueriesAnswerTheLayersRendererFacts) {
    OffscreenGL gl(4, 4);
    ASSERT_TRUE(gl.ready()) << gl.failure();
    // The environment variable belongs to the whole process, so it is removed again below; the
    // final query then has to find a positive amount without it.
    setenv("VEXILO_ZGL_VIDEO_MEMORY", "268435456", 1);
    EXPECT_EQ(TVXRendererContextMaximumAvailableVideoMemory(), 268435456);
    EXPECT_EQ(TVXRendererContextMaximumAvailableTextureMemory(), 268435456);
    unsetenv("VEXILO_ZGL_VIDEO_MEMORY");
    EXPECT_GT(TVXRendererContextMaximumAvailableVideoMemory(), 0);
}

// The matrix operations of both back ends, against OpenGL's own matrices.
class EngineGLTransforms : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can rely
        // on a working context.
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        c_ = TVXRendererContextCreateWithGLContext(gl_.context());
        // Must follow the attaching of the OpenGL context, because attaching a new context chooses
        // the back end again and would overwrite the parameter.
        TVXRendererContextSetRenderer(c_.get(), GetParam());
        // OpenGL's own matrices are reset directly, and the matrix mode is left at projection. A
        // test that depends on the mode has to set it itself.
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
    }
    // Declared before the renderer context so that it is destroyed after it: the renderer context
    // releases its OpenGL context while the offscreen one still exists.
    OffscreenGL gl_{4, 4};
    Ref<TVXRendererContext> c_;
};

TEST_P(EngineGLTransforms, StacksFollowTheTransformsStackSwitchAsEachBackEndSays) {
    bool fixed = GetParam() == kTVXRendererFixedFunction;
    // A scale and a translation do not commute, so a wrong multiplication order shows. Applying
    // the translation first and then the scale moves the origin to x = 2; the other order would
    // give 1.
    TVXMatrix4x4 set = scale(2), by = translation(1, 0, 0);
    TVXRendererContextSetMatrix4x4(c_.get(), kTVXMatrixModel, &set);
    expectMatrixNear(TVXRendererContextGetMatrix4x4(c_.get(), kTVXMatrixModel), set, "model after set");
    // Setting a matrix loads it into OpenGL with both back ends. They part ways only at the
    // multiplication that follows.
    TVXMatrix4x4 afterSet = glMatrix(GL_MODELVIEW_MATRIX);
    expectMatrixNear(&afterSet, set, "OpenGL after set", 1e-6);

    TVXRendererContextMultMatrix4x4(c_.get(), kTVXMatrixModel, &by);
    TVXMatrix4x4 product;
    TVXMatrix4x4Mult(&by, &set, &product);
    TVXMatrix4x4 afterMult = glMatrix(GL_MODELVIEW_MATRIX);
    expectMatrixNear(&afterMult, fixed ? product : set, "OpenGL after multiplying the model", 1e-6);
    // The fixed-function copy of the model stops following OpenGL; the programmable one, which its
    // programs read, follows every product.
    expectMatrixNear(TVXRendererContextGetMatrix4x4(c_.get(), kTVXMatrixModel), fixed ? set : product,
                     "model stack, switch off");
    // Brings the model copy back to a known matrix in both back ends before the switch is turned
    // on, as the product step left them different.
    TVXRendererContextSetMatrix4x4(c_.get(), kTVXMatrixModel, &set);

    // Unlike the model, the view copy follows products with the switch off in both back ends. It
    // starts as the identity, so the product equals the factor.
    TVXRendererContextMultMatrix4x4(c_.get(), kTVXMatrixView, &by);
    expectMatrixNear(TVXRendererContextGetMatrix4x4(c_.get(), kTVXMatrixView), by, "view stack, switch off");

    VXTVX_RendererContextSetEnableTransformsStack(c_.get(), true);
    TVXRendererContextPushTransforms(c_.get(), kTVXMatrixModel);
    TVXRendererContextMultMatrix4x4(c_.get(), kTVXMatrixModel, &by);
    expectMatrixNear(TVXRendererContextGetMatrix4x4(c_.get(), kTVXMatrixModel), product, "model stack, switch on");
    TVXRendererContextPopTransforms(c_.get(), kTVXMatrixModel);
    expectMatrixNear(TVXRendererContextGetMatrix4x4(c_.get(), kTVXMatrixModel), set, "model stack after the pop");
    GLint depth = 0;
    // A depth of 1 means nothing is left pushed: fixed function has paired its push with a pop,
    // and the programmable back end never pushed in OpenGL.
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// Whether or not the stacks follow products, a matrix set between a push and its pop is undone by
// the pop in the context's copy as in OpenGL's.
TEST_P(EngineGLTransforms, APopRestoresAMatrixSetAfterItsPush) {
    const bool fixed = GetParam() == kTVXRendererFixedFunction;
    // Indexed by the kind, so it depends on the numbering of the kind constants. Model and view
    // share one entry because OpenGL keeps a single combined model-view matrix.
    const GLenum glMatrixOf[3] = {GL_PROJECTION_MATRIX, GL_MODELVIEW_MATRIX, GL_MODELVIEW_MATRIX};
    for (bool stacks : {false, true})
        for (int32_t kind : {kTVXMatrixModel, kTVXMatrixView, kTVXMatrixProjection}) {
            SCOPED_TRACE(testing::Message() << "stacks " << stacks << ", kind " << kind);
            VXTVX_RendererContextSetEnableTransformsStack(c_.get(), stacks);
            // Setting replaces the top matrix outright, unlike multiplying, so the pop must
            // restore the scale of 3 from what the push saved. The offset 0.125 is exact in single
            // precision.
            const TVXMatrix4x4 before = scale(3), during = translation(0.125, 0, 0);
            TVXRendererContextSetMatrix4x4(c_.get(), kind, &before);
            TVXRendererContextPushTransforms(c_.get(), kind);
            TVXRendererContextSetMatrix4x4(c_.get(), kind, &during);
            expectMatrixNear(TVXRendererContextGetMatrix4x4(c_.get(), kind), during, "between push and pop");
            TVXRendererContextPopTransforms(c_.get(), kind);
            expectMatrixNear(TVXRendererContextGetMatrix4x4(c_.get(), kind), before, "the copy after the pop");
            // Only fixed function pushes in OpenGL. With the programmable back end the set between
            // push and pop was loaded there and stays, so OpenGL would still hold the translation.
            if (fixed) {
                const TVXMatrix4x4 inGL = glMatrix(glMatrixOf[kind]);
                expectMatrixNear(&inGL, before, "OpenGL after the pop", 1e-6);
            }
        }
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

TEST_P(EngineGLTransforms, ModelViewProjectionAndNormalMatrixComposeModelThenViewThenProjection) {
    VXTVX_RendererContextSetEnableTransformsStack(c_.get(), true);
    TVXMatrix4x4 model = scale(2), view = translation(0, 0, -5), projection = scale(0.5);
    TVXRendererContextSetMatrix4x4(c_.get(), kTVXMatrixProjection, &projection);
    TVXRendererContextResetModelView(c_.get());
    // View goes before model, since OpenGL applies the matrix multiplied last to a point first.
    // Fixed function puts both into one matrix, so swapping these calls would change its result.
    TVXRendererContextMultMatrix4x4(c_.get(), kTVXMatrixView, &view);
    TVXRendererContextMultMatrix4x4(c_.get(), kTVXMatrixModel, &model);
    TVXMatrix4x4 modelView, expected, mvp;
    // The first argument is applied first. A point at z = 1 goes to 2 by the model, to -3 by the
    // view and to -1.5 by the projection.
    TVXMatrix4x4Mult(&model, &view, &modelView);
    TVXMatrix4x4Mult(&modelView, &projection, &expected);
    expectMatrixNear(TVXRendererContextComputeModelViewProjectionMatrix(&mvp, c_.get()), expected, "mvp");
    if (GetParam() == kTVXRendererFixedFunction) {
        // Without the stacks the fixed-function back end reads OpenGL's matrices, which agree.
        VXTVX_RendererContextSetEnableTransformsStack(c_.get(), false);
        expectMatrixNear(TVXRendererContextComputeModelViewProjectionMatrix(&mvp, c_.get()), expected, "mvp from GL",
                         1e-6);
    }
    // A translation moves points but not directions, so its normal matrix must be the identity.
    // The matrix is written straight into the transforms of a context with no OpenGL attached.
    TVXMatrix4x4 pureTranslation = translation(3, 4, 5), normal;
    Ref<TVXRendererContext> other = TVXRendererContextCreate();
    TVXTransforms* top = TVXRendererContextGetTransforms(other.get(), kTVXMatrixModel);
    TVXTransformsSetTransformMatrix(top, &pureTranslation);
    expectMatrixNear(TVXRendererContextComputeNormalMatrix(&normal, other.get()), identity(),
                     "normal of a translation");
}

TEST_P(EngineGLTransforms, FrustumOfTheIdentityIsTheUnitCube) {
    VXTVX_RendererContextSetEnableTransformsStack(c_.get(), true);
    TVXRendererContextExtractFrustum(c_.get());
    struct Plane {
        int index;
        double a, b, c, d;
    };
    // The normals point inwards: a point is inside where ax + by + cz + d is not negative. The
    // right plane, -x + 1, thus holds for x up to 1.
    const Plane planes[] = {{kTVXFrustumRight, -1, 0, 0, 1}, {kTVXFrustumLeft, 1, 0, 0, 1},
                            {kTVXFrustumBottom, 0, 1, 0, 1}, {kTVXFrustumTop, 0, -1, 0, 1},
                            {kTVXFrustumFar, 0, 0, -1, 1},   {kTVXFrustumNear, 0, 0, 1, 1}};
    for (const Plane& p : planes) {
        const TVXPlane* got = TVXRendererContextGetFrustumPlane(c_.get(), p.index);
        ASSERT_NE(got, nullptr);
        EXPECT_NEAR(got->a, p.a, 1e-12) << p.index;
        EXPECT_NEAR(got->b, p.b, 1e-12) << p.index;
        EXPECT_NEAR(got->c, p.c, 1e-12) << p.index;
        EXPECT_NEAR(got->d, p.d, 1e-12) << p.index;
    }
    // A look-at from (0, 0, 5) moves the cube: the origin is then outside the near plane.
    TVXVector3 eye{0, 0, 5}, target{0, 0, 0}, up{0, 1, 0};
    TVXRendererContextLookAt(c_.get(), &eye, &target, &up);
    // No extraction is asked for after the look-at, so the planes must already reflect it. The
    // view maps z to z - 5, which turns the near plane z + 1 into z - 4 and the far plane -z + 1
    // into -z + 6.
    const TVXPlane* nearPlane = TVXRendererContextGetFrustumPlane(c_.get(), kTVXFrustumNear);
    const TVXPlane* farPlane = TVXRendererContextGetFrustumPlane(c_.get(), kTVXFrustumFar);
    EXPECT_NEAR(nearPlane->c, 1, 1e-12);
    EXPECT_NEAR(nearPlane->d, -4, 1e-12) << "the origin lies behind the moved near plane";
    EXPECT_NEAR(farPlane->c, -1, 1e-12);
    EXPECT_NEAR(farPlane->d, 6, 1e-12);
}

TEST_P(EngineGLTransforms, LineOffsetTweaksThePerspectiveDepthAndPutsItBack) {
    // Cleared to zero first because a perspective matrix needs element 15 to be 0; element 11 then
    // makes w equal to -z.
    TVXMatrix4x4 projection{};
    // A perspective projection with zNear 1 and zFar 100.
    const double n = 1, f = 100;
    projection.m[0] = projection.m[5] = 1;
    projection.m[10] = (f + n) / (n - f);
    projection.m[11] = -1;
    projection.m[14] = 2 * f * n / (n - f);
    VXTVX_RendererContextSetEnableTransformsStack(c_.get(), true);
    TVXRendererContextSetMatrix4x4(c_.get(), kTVXMatrixProjection, &projection);
    TVXRendererContextPushTweekedProjectionForLineOffset(c_.get(), false, true, n, f);
    const TVXMatrix4x4* tweaked = TVXRendererContextGetMatrix4x4(c_.get(), kTVXMatrixProjection);
    // Both depths are shifted by 0.001 * 100 / 99, about 0.00101, giving 1.00101 and 100.00101.
    // Element 10 becomes -101.00202 / 99 = -1.0202224 instead of -1.0202020; the difference
    // between the depths, 99, does not change.
    EXPECT_NEAR(tweaked->m[10], -1.0202224, 1e-7);
    EXPECT_NEAR(tweaked->m[14], -2.0222631, 1e-7);
    TVXMatrix4x4 inGL = glMatrix(GL_PROJECTION_MATRIX);
    EXPECT_NEAR(inGL.m[14], -2.0222631, 1e-6);
    // The flag repeats the third argument of the push, which tells whether the context's stack was
    // changed along with OpenGL's matrix.
    TVXRendererContextPopTweekedProjectionForLineOffset(c_.get(), true);
    expectMatrixNear(TVXRendererContextGetMatrix4x4(c_.get(), kTVXMatrixProjection), projection, "after the pop");
    // The programmable back end's programs read the stacks: it leaves OpenGL's matrix as last set.
    if (GetParam() == kTVXRendererFixedFunction) {
        inGL = glMatrix(GL_PROJECTION_MATRIX);
        expectMatrixNear(&inGL, projection, "OpenGL after the pop", 1e-6);
    }
}

TEST_P(EngineGLTransforms, LineOffsetWithoutACameraShiftsOnlyOpenGLAndKeepsTheMatrixMode) {
    // A scale of 1 is the identity, so element 14 starts at 0 and afterwards shows the offset
    // alone.
    TVXMatrix4x4 projection = scale(1);
    TVXRendererContextSetMatrix4x4(c_.get(), kTVXMatrixProjection, &projection);
    // The texture mode is one the projection change has no use for, so finding it again shows that
    // both push and pop restore the caller's mode.
    glMatrixMode(GL_TEXTURE);
    TVXRendererContextPushTweekedProjectionForLineOffset(c_.get(), true, false, 0, 0);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_TEXTURE);
    EXPECT_NEAR(glMatrix(GL_PROJECTION_MATRIX).m[14], -0.0005, 1e-9);
    expectMatrixNear(TVXRendererContextGetMatrix4x4(c_.get(), kTVXMatrixProjection), projection, "stack untouched");
    TVXRendererContextPopTweekedProjectionForLineOffset(c_.get(), false);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_TEXTURE);
    EXPECT_EQ(glMatrix(GL_PROJECTION_MATRIX).m[14], 0.0);
    glMatrixMode(GL_MODELVIEW);
}

TEST_P(EngineGLTransforms, OrthographicLineOffsetUsesTheOrthographicDepthTerms) {
    VXTVX_RendererContextSetEnableTransformsStack(c_.get(), true);
    TVXMatrix4x4 projection = identity();
    TVXRendererContextSetMatrix4x4(c_.get(), kTVXMatrixProjection, &projection);
    TVXRendererContextPushTweekedProjectionForLineOffset(c_.get(), true, true, 1, 100);
    // The same shift as in the perspective case, about 0.00101. Element 10 depends only on the
    // difference and stays -2 / 99, while element 14 moves from -1.0202020 to -1.0202224.
    double delta = -0.001 * 100 / (1 - 100.0), n = 1 + delta, f = 100 + delta;
    const TVXMatrix4x4* tweaked = TVXRendererContextGetMatrix4x4(c_.get(), kTVXMatrixProjection);
    EXPECT_NEAR(tweaked->m[10], -2 / (f - n), 1e-12);
    EXPECT_NEAR(tweaked->m[14], -(f + n) / (f - n), 1e-12);
    EXPECT_EQ(tweaked->m[0], 1.0);
    TVXRendererContextPopTweekedProjectionForLineOffset(c_.get(), true);
}

TEST_P(EngineGLTransforms, MatrixOperationsMakeTheOpenGLCallsOfTheirBackEnd) {
    bool fixed = GetParam() == kTVXRendererFixedFunction;
    TVXMatrix4x4 m = translation(1, 2, 3);
    // Created after the fixture's set-up, so the expected lists hold only the calls made by the
    // operations below.
    GLCallRecorder calls;
    TVXRendererContextMultMatrix4x4(c_.get(), kTVXMatrixModel, &m);
    TVXRendererContextPushTransforms(c_.get(), kTVXMatrixProjection);
    TVXRendererContextPopTransforms(c_.get(), kTVXMatrixProjection);
    if (fixed)
        EXPECT_EQ(calls.names(), (std::vector<std::string>{"glMatrixMode", "glMultMatrixd", "glMatrixMode",
                                                           "glPushMatrix", "glMatrixMode", "glPopMatrix"}));
    else
        EXPECT_EQ(calls.names(), std::vector<std::string>{}) << "the programmable back end keeps OpenGL out of it";
    calls.clear();
    // Setting reaches OpenGL in both back ends, so this expectation has no branch. The mode has to
    // come before the load, as OpenGL loads into whichever matrix the mode selects.
    TVXRendererContextSetMatrix4x4(c_.get(), kTVXMatrixProjection, &m);
    EXPECT_EQ(calls.names(), (std::vector<std::string>{"glMatrixMode", "glLoadMatrixd"}));
    EXPECT_EQ(calls.callsOf("glMatrixMode")[0].arguments[0], double(GL_PROJECTION));
}

// Runs each parameterised test twice and names the runs after the back end, so a failure report
// shows which one broke instead of an index.
INSTANTIATE_TEST_SUITE_P(EngineGL, EngineGLTransforms,
                         ::testing::Values(kTVXRendererFixedFunction, kTVXRendererProgrammable),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return info.param == kTVXRendererFixedFunction ? std::string("FixedFunction")
                                                                            : std::string("Programmable");
                         });
