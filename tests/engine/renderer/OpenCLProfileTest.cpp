/*
 * Runs OpenCL kernels from effect profiles against GL buffers and checks the outcome by pixels and
 * by reading buffers back. The fixture sets up an offscreen 16 × 16 drawable, an engine context on
 * it and a pipeline for a root node, and skips its tests where no OpenCL context can be had. Two
 * tests hang a profile on a quad and draw whole frames; the other two call the profile evaluation
 * or the renderer's OpenCL functions directly. A test that expects a kernel to run sets the
 * document-kernels option before that frame or evaluation.
 */
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXValue.h"
#include "engine/fx/TVXEffectProfiles.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXCLProfileEvaluation.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextCL.h"
#include "engine/renderer/TVXRendererElementState.h"
#include "engine/renderer/TVXResourceManager.h"
#include "engine/renderer/TVXVRAMResource.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"

namespace opencl_profile_test {
using namespace vxtest;

// Returns an owning reference. The callers' `text(...).get()` is valid to the end of the full
// statement, so the raw pointer must not be stored beyond it.
Ref<RfString> text(const char* s) { return RfStringCreateWithText(s); }

// PoCL keeps its compiled kernels in a cache folder of the test's own.
void privateKernelCache() {
    // Kept for the process and removed at its exit (after every kernel build).
    static const std::string* folder = [] {
        // The process id keeps test processes that run at the same time out of each other's cache.
        std::filesystem::path p = std::filesystem::temp_directory_path() / ("vx-pocl-" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        // Allocated and not deleted, so the string still exists when the exit handler reads the
        // path through `folder`.
        auto* kept = new std::string(p.string());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*folder, ignored);
        });
        return kept;
    }();
    // Set from SetUp ahead of the request for an OpenCL context, and overwriting a value inherited
    // from the environment.
    setenv("POCL_CACHE_DIR", folder->c_str(), 1);
}

// Either argument may be null and is then left unset: a semantic alone names data to be taken from
// the element, a value alone is passed as it is.
Ref<TVXFXParameter> parameter(const char* semantic, RfTypeRef value) {
    Ref<TVXFXParameter> p = TVXFXParameterCreate();
    if (semantic) TVXFXParameterSetSemantic(p.get(), text(semantic).get());
    if (value) TVXFXParameterSetValue(p.get(), value);
    return p;
}

// A profile whose kernel adds `dx` to the x of every vertex of the element's vertex source.
Ref<TVXFXCLProfile> shiftingProfile(float dx) {
    Ref<TVXFXCLProfile> profile = TVXFXCLProfileCreate();
    // One work item handles one vertex of three packed floats: item 2 changes v[6], the x of the
    // third vertex, and leaves y and z alone.
    Ref<TVXFXCLKernel> kernel = TVXFXCLKernelCreateWithSource(
        text("__kernel void shift(__global float* v, float dx) { size_t i = get_global_id(0); v[i * 3] += dx; }")
            .get());
    TVXFXCLKernelSetEntryPointFunctionName(kernel.get(), text("shift").get());
    // Ties the kernel's argument names to the profile's parameter IDs, `v` to "points" and `dx` to
    // "offset". The IDs must match those given to the two parameters set below.
    for (auto [symbol, reference] : {std::pair{"v", "points"}, {"dx", "offset"}}) {
        Ref<TVXFXBinding> b = TVXFXBindingCreate();
        TVXFXBindingSetParamRef(b.get(), text(reference).get());
        TVXFXCLKernelSetBindingForSymbol(kernel.get(), text(symbol).get(), b.get());
    }
    // Carries no value, just the vertex semantic, so the buffer comes from the element being
    // drawn.
    TVXEffectProfileSetParameterWithID(profile.get(), text("points").get(),
                                       parameter("kGeometrySourceSemanticVertex", nullptr).get());
    Ref<TVXValue> offset = TVXValueCreate(kTVXBaseTypeFloat, 1);
    TVXValueInitFrom(offset.get(), &dx);
    TVXEffectProfileSetParameterWithID(profile.get(), text("offset").get(), parameter(nullptr, offset.get()).get());
    // The kernel is reached through a technique holding one pass, whose program it is.
    Ref<TVXFXTechnique> technique = TVXFXTechniqueCreate();
    Ref<TVXFXPass> pass = TVXFXPassCreate();
    TVXFXPassSetProgram(pass.get(), TVXObjectCast<TVXFXProgram>(kernel.get()));
    TVXFXTechniqueAppendPass(technique.get(), pass.get());
    TVXEffectProfileSetTechniqueWithID(profile.get(), text("main").get(), technique.get());
    return profile;
}

// `gl_` is declared before the engine objects. Members are destroyed in reverse order, so the GL
// context outlives the engine context, nodes and state that were made on it.
class OpenCLProfile : public ::testing::Test {
protected:
    void SetUp() override {
        privateKernelCache();
        // A failed assertion here ends SetUp and the test body does not run, but TearDown still
        // does, which is why it asks `gl_.ready()` before touching GL.
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        e_ = VXTVX_EngineContextCreate();
        VXTVX_EngineContextSetGLContext(e_.get(), gl_.context());
        rc_ = e_->rendererContext;
        TVXRendererContextSetRenderer(rc_, kTVXRendererProgrammable);
        // Skipping returns from SetUp at once, so `root_`, `p_` and `state_` stay null; the test
        // body is not run in that case.
        if (!TVXRendererContextGetCLContext(rc_)) GTEST_SKIP() << "no OpenCL platform";
        TVXMatrix4x4 identity;
        TVXMatrix4x4MakeIdentity(&identity);
        // With all three matrices identity, positions are clip coordinates: x from −1 to 0 covers
        // pixel columns 0 to 7 of the 16. The frustum is extracted after this, from these
        // matrices.
        for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
            TVXRendererContextSetMatrix4x4(rc_, kind, &identity);
        TVXRendererContextExtractFrustum(rc_);
        root_ = TVXNodeCreate();
        p_ = TVXEngineContextGetEnginePipelineForNode(e_.get(), root_.get(), true, true);
        state_ = TVXRendererElementStateCreate();
    }
    void TearDown() override {
        if (gl_.ready()) {
            EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
        }
    }
    // A green quad over the left half of the drawable.
    Ref<TVXNode> leftQuad() {
        // Four corners with x from −1 to 0 and y from −1 to 1, drawn as the triangles 0-1-2 and
        // 0-2-3.
        Ref<TVXMesh> mesh = VXTVX_MeshCreate();
        VXTVX_MeshAddSource(
            mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, {-1, -1, 0, 0, -1, 0, 0, 1, 0, -1, 1, 0}).get());
        TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}, 2).get());
        Ref<TVXGeometry> g = VXTVX_GeometryCreate();
        VXTVX_GeometrySetMesh(g.get(), mesh.get());
        Ref<TVXMaterial> m = VXTVX_MaterialCreate();
        Ref<TVXEffect> effect = TVXEffectCreate();
        const TVXColor4 green{0, 1, 0, 1};
        TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), 2, &green);
        TVXMaterialSetEffect(m.get(), effect.get());
        TVXGeometryAppendMaterial(g.get(), m.get());
        Ref<TVXNode> n = TVXNodeCreate();
        TVXNodeSetAttribute(n.get(), kTVXGeometryKey, g.get());
        return n;
    }
    // Draws one frame by hand. Queued notifications are applied first, so that changes made to the
    // nodes since the last frame count; then the tree is walked and the pipeline processed with
    // the same iteration context.
    void frame() {
        gl_.bindDrawable();
        // Blue marks what no geometry covers, so a pixel test can tell the green quad from the
        // background.
        gl_.clear(0, 0, 1, 1);
        TVXEngineIterationContext c{p_, e_.get(), rc_, kTVXFrustumIntersecting, false, false};
        TVXEnginePipelineApplyNotificationQueue(p_);
        TVXRenderTreeIterateTree(root_.get(), false, &c);
        TVXEnginePipelineProcess(&c, state_.get());
    }

    OffscreenGL gl_{16, 16};
    Ref<TVXEngineContext> e_;
    TVXRendererContext* rc_ = nullptr;
    Ref<TVXNode> root_;
    TVXEnginePipeline* p_ = nullptr;
    Ref<TVXRendererElementState> state_;
};

TEST_F(OpenCLProfile, AKernelDisplacesTheDrawnVerticesOnlyWhenTheHostAllowsIt) {
    Ref<TVXNode> quad = leftQuad();
    Ref<TVXFXCLProfile> profile = shiftingProfile(1);
    TVXNodeSetAttribute(quad.get(), kTVXOpenCLProfileKey, profile.get());
    TVXNodeAddChildNode(root_.get(), quad.get());
    const uint32_t green = rgba(0, 255, 0, 255), blue = rgba(0, 0, 255, 255);
    // Document kernels are native code in this process: off unless the host asks for them.
    frame();
    // Column 3 has its centre at x = 3.5 / 8 − 1 = −0.5625, inside the quad, and column 12 at
    // 0.5625, outside it.
    EXPECT_TRUE(pixelsNear(gl_.pixel(3, 8), green)) << pixelText(gl_.pixel(3, 8));
    EXPECT_TRUE(pixelsNear(gl_.pixel(12, 8), blue)) << pixelText(gl_.pixel(12, 8));
    const KsValue yes(true);
    TVXEngineContextSetRenderingOptionForKey(e_.get(), kTVXEngineRenderingOptionEnableDocumentKernels, &yes);
    // With kernels allowed, adding 1 moves the quad's x range from −1…0 to 0…1, so the two sampled
    // pixels swap colours.
    frame();
    EXPECT_TRUE(pixelsNear(gl_.pixel(3, 8), blue)) << pixelText(gl_.pixel(3, 8));
    EXPECT_TRUE(pixelsNear(gl_.pixel(12, 8), green)) << pixelText(gl_.pixel(12, 8));
}

// Two vertices in one buffer and four in the other must give min(2, 4) = 2 work items. One item
// per vertex of the larger buffer would write past the end of the smaller one.
TEST_F(OpenCLProfile, TheWorkSizeIsBoundedByTheSmallestBuffer) {
    const KsValue yes(true);
    TVXEngineContextSetRenderingOptionForKey(e_.get(), kTVXEngineRenderingOptionEnableDocumentKernels, &yes);
    Ref<TVXFXCLProfile> profile = TVXFXCLProfileCreate();
    Ref<TVXFXCLKernel> kernel =
        TVXFXCLKernelCreateWithSource(text("__kernel void mark(__global float* small, __global float* large) {"
                                           " size_t i = get_global_id(0); small[i * 3] = 5.0f; large[i * 3] = 7.0f; }")
                                          .get());
    TVXFXCLKernelSetEntryPointFunctionName(kernel.get(), text("mark").get());
    Ref<TVXMeshSource> small = floatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 0, 0, 0});
    Ref<TVXMeshSource> large = floatSource(kTVXMeshSourceSemanticVertex, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    int i = 0;
    // Both arguments are bound by symbol name and by index, 0 for `small` and 1 for `large`, in
    // the order of the kernel's parameters. Here the parameters hold the mesh sources themselves
    // instead of a semantic.
    for (TVXMeshSource* source : {small.get(), large.get()}) {
        const std::string id = "buffer" + std::to_string(i);
        Ref<TVXFXBinding> b = TVXFXBindingCreate();
        TVXFXBindingSetParamRef(b.get(), text(id.c_str()).get());
        TVXFXBindingSetSymbolIndex(b.get(), i);
        TVXFXCLKernelSetBindingForSymbol(kernel.get(), text(i == 0 ? "small" : "large").get(), b.get());
        TVXEffectProfileSetParameterWithID(profile.get(), text(id.c_str()).get(), parameter(nullptr, source).get());
        ++i;
    }
    Ref<TVXFXTechnique> technique = TVXFXTechniqueCreate();
    Ref<TVXFXPass> pass = TVXFXPassCreate();
    TVXFXPassSetProgram(pass.get(), TVXObjectCast<TVXFXProgram>(kernel.get()));
    TVXFXTechniqueAppendPass(technique.get(), pass.get());
    TVXEffectProfileSetTechniqueWithID(profile.get(), text("main").get(), technique.get());
    Ref<TVXRendererElement> element = TVXRendererElementCreate();
    // The element is fresh, with no geometry set on it, and nothing is drawn: the buffers come
    // from the profile's parameter values.
    ASSERT_TRUE(TVXFXCLProfileEvaluateRendererElement(element.get(), e_.get(), profile.get()));
    // Asks for the GL buffer of the same source the kernel was given. The 7s found in it below
    // show that the kernel's writes reached that buffer.
    TVXBufferObject* buffer =
        TVXResourceManagerMakeMeshSourceResident(TVXEngineContextGetResourceManager(e_.get()), large.get(), rc_);
    ASSERT_NE(buffer, nullptr);
    // Filled with −1, a value neither the source nor the kernel holds, so a read-back that did
    // nothing cannot pass for 0 or 7.
    std::vector<float> values(12, -1);
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(TVXBufferObjectGetBufferID(buffer)));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(values.size() * sizeof(float)), values.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Items 0 and 1 write floats 0 and 3. Floats 6 and 9, the x of vertices 2 and 3, keep their
    // initial 0.
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[3], 7);
    EXPECT_EQ(values[6], 0) << "no work item past the smaller buffer's two vertices";
    EXPECT_EQ(values[9], 0);
}

TEST_F(OpenCLProfile, MemoryArgumentsAndBuildFailures) {
    Ref<TVXMeshSource> source = floatSource(kTVXMeshSourceSemanticVertex, 3, {1, 2, 3});
    TVXBufferObject* buffer =
        TVXResourceManagerMakeMeshSourceResident(TVXEngineContextGetResourceManager(e_.get()), source.get(), rc_);
    ASSERT_NE(buffer, nullptr);
    void* memory = TVXRendererContextGetCLMemForVRAMResource(rc_, buffer);
    ASSERT_NE(memory, nullptr);
    // A second request gives the same memory object, not another one over the same buffer.
    EXPECT_EQ(TVXRendererContextGetCLMemForVRAMResource(rc_, buffer), memory);
    // A buffer object with GL name 0 has no GL buffer to share, so the request returns null.
    Ref<TVXBufferObject> unnamed = VXTVX_BufferObjectCreate(0, kTVXBufferObjectTargetVertices, false);
    EXPECT_EQ(TVXRendererContextGetCLMemForVRAMResource(rc_, unnamed.get()), nullptr);

    // The OpenCL memory made for a buffer object goes when its GL buffer is deleted, and when the
    // buffer object dies holding it.
    auto references = [](cl_mem m) {
        cl_uint n = 0;
        // `n` stays 0 if the query fails, which the comparison with 1 below then reports.
        clGetMemObjectInfo(m, CL_MEM_REFERENCE_COUNT, sizeof n, &n, nullptr);
        return n;
    };
    for (bool deleteFirst : {true, false}) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
        Ref<TVXBufferObject> own = VXTVX_BufferObjectCreate(name, kTVXBufferObjectTargetVertices, deleteFirst);
        auto* shared = static_cast<cl_mem>(TVXRendererContextGetCLMemForVRAMResource(rc_, own.get()));
        ASSERT_NE(shared, nullptr);
        // The test's own reference keeps the memory object alive after the engine lets go of it,
        // so that its count can still be read. A count of 2 at that point would mean the engine's
        // reference leaked.
        clRetainMemObject(shared);
        if (deleteFirst) {
            TVXRendererContextDeleteBufferObject(rc_, own.get());
            EXPECT_EQ(TVXVRAMResourceGetCLMem(own.get()), nullptr);
        }
        // Drops the test's sole reference to the buffer object. In the second round this is what
        // has to release the OpenCL memory, as no delete call came before.
        own = nullptr;
        EXPECT_EQ(references(shared), 1u) << "only the test's own reference is left; deleted first: " << deleteFirst;
        clReleaseMemObject(shared);
        // In this round the engine was not asked to delete the GL buffer, so the test does it.
        if (!deleteFirst) glDeleteBuffers(1, &name);
    }

    EngineLog log;
    // The parameter list is never closed, so the build fails: the result must be null and the
    // build log must reach the engine's log.
    Ref<TVXFXCLKernel> broken = TVXFXCLKernelCreateWithSource(text("__kernel void f( { }").get());
    TVXFXCLKernelSetEntryPointFunctionName(broken.get(), text("f").get());
    EXPECT_EQ(TVXRendererContextCreateCLKernelObject(rc_, broken.get()), nullptr);
    EXPECT_GE(log.lines().size(), 1u) << "the build log";
    Ref<TVXFXCLKernel> good = TVXFXCLKernelCreateWithSource(text("__kernel void g(float x) { }").get());
    TVXFXCLKernelSetEntryPointFunctionName(good.get(), text("g").get());
    Ref<KsObject> object = TVXRendererContextCreateCLKernelObject(rc_, good.get());
    auto* kernel = TVXObjectCast<TVXFXCLKernelObject>(object.get());
    ASSERT_NE(kernel, nullptr);
    // Empties the log of the builds above, so the check below sees just what setting the argument
    // writes.
    log.clear();
    Ref<TVXValue> integer = TVXValueCreate(kTVXBaseTypeInt, 1);
    TVXRendererContextSetKernelObjectValueAtIndex(rc_, kernel, 0, integer.get());
    EXPECT_TRUE(log.lines().empty()) << "an int value sets nothing and logs nothing";
    TVXRendererContextDeleteCLKernelObject(kernel);
}

TEST_F(OpenCLProfile, OverridingSourcesReplaceTheMeshOnes) {
    // A vertex source of the right half stands for the left quad's own, kernels or not.
    Ref<TVXNode> quad = leftQuad();
    Ref<TVXFXCLProfile> profile = TVXFXCLProfileCreate();
    // Keeps the quad's four corners in the same order, so the mesh element's indices still fit the
    // replaced source. The profile has no technique, and the kernels option is left unset.
    Ref<TVXMeshSource> right = floatSource(kTVXMeshSourceSemanticVertex, 3, {0, -1, 0, 1, -1, 0, 1, 1, 0, 0, 1, 0});
    TVXFXCLProfileSetOverridingSourceForSemantic(profile.get(), text("kGeometrySourceSemanticVertex").get(),
                                                 right.get());
    TVXNodeSetAttribute(quad.get(), kTVXOpenCLProfileKey, profile.get());
    TVXNodeAddChildNode(root_.get(), quad.get());
    // The same node is drawn by both back ends in turn; each frame clears first, so a pixel cannot
    // pass on the picture of the one before.
    for (int32_t renderer : {kTVXRendererProgrammable, kTVXRendererFixedFunction}) {
        SCOPED_TRACE(renderer);
        TVXRendererContextSetRenderer(rc_, renderer);
        frame();
        EXPECT_TRUE(pixelsNear(gl_.pixel(3, 8), rgba(0, 0, 255, 255))) << pixelText(gl_.pixel(3, 8));
        EXPECT_TRUE(pixelsNear(gl_.pixel(12, 8), rgba(0, 255, 0, 255))) << pixelText(gl_.pixel(12, 8));
    }
}

}  // namespace opencl_profile_test
