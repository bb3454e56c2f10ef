// OpenCL work on an OpenGL buffer through the copying stand-in (PoCL has no sharing of its own):
// the probe, and a kernel that doubles the floats of a buffer object between acquire and release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "render/VXZGLContext.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXCLContext.h"
#include "streams/VXCLGLSharing.h"
#include "tests/streams/CLTestSupport.h"
#include "tests/support/GLStateSnapshot.h"
#include "tests/support/GLTestSupport.h"

namespace {

class CLGLSharingTest : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_GL_AVAILABLE();
        VX_ASSERT_CL_DEVICES(cpus);
        root = VXZGLContext::createUniqueContextWithOptions(nullptr);
        ASSERT_TRUE(root);
        gl = root->minimalSharedContextForCurrentThread();
        clContext = vxtest::contextOn({cpus[0]});
        cl = VXCLContext::makeWithContext(clContext, nullptr);
        // The wrapper holds its own reference, so the creator's is given up here. From then on
        // `clContext` is valid only as long as `cl` lives.
        clReleaseContext(clContext);
        // A value inherited from the shell would make the first test see the emulation where it
        // expects none.
        unsetenv("VEXILO_EMULATE_CL_GL_SHARING");
    }
    void TearDown() override { unsetenv("VEXILO_EMULATE_CL_GL_SHARING"); }

    std::vector<cl_device_id> cpus;
    Ref<VXZGLContext> root;
    VXZGLContext* gl = nullptr;
    cl_context clContext = nullptr;
    Ref<VXCLContext> cl;
};

TEST_F(CLGLSharingTest, PoCLSharesOnlyThroughTheStandIn) {
    EXPECT_EQ(VXCLGLSharingForDevice(cpus[0]), VXCLGLSharing::None);
    Ref<VXArrayBufferObject> buffer =
        VXArrayBufferObject::makeWithContext(gl, GL_ARRAY_BUFFER, 4, 1, kVXArrayTypeFloat);
    // Starts as success, so the later check proves that the call itself stored the error.
    cl_int error = CL_SUCCESS;
    EXPECT_EQ(zglclCreateFromGLBuffer(cl->context(), cpus[0], CL_MEM_READ_WRITE, gl, buffer->vertexBuffer(), &error),
              nullptr);
    EXPECT_EQ(error, CL_INVALID_OPERATION);
    setenv("VEXILO_EMULATE_CL_GL_SHARING", "1", 1);
    // The same device answered None a moment ago, so this holds only if the variable is looked up
    // again rather than remembered.
    EXPECT_EQ(VXCLGLSharingForDevice(cpus[0]), VXCLGLSharing::Emulated);
    EXPECT_EQ(VXCLGLSharingForDevice(nullptr), VXCLGLSharing::None);
}

TEST_F(CLGLSharingTest, AKernelDoublesABufferObjectBetweenAcquireAndRelease) {
    setenv("VEXILO_EMULATE_CL_GL_SHARING", "1", 1);
    const size_t n = 64;
    Ref<VXArrayBufferObject> buffer =
        VXArrayBufferObject::makeWithContext(gl, GL_ARRAY_BUFFER, n, 1, kVXArrayTypeFloat);
    ASSERT_TRUE(buffer->beginRenderBuffer());
    // Halves are exact in a float and so are their doubles, which allows an exact comparison at
    // the end: element 3 goes from 3.5 to 7.
    for (size_t i = 0; i < n; ++i) static_cast<float*>(buffer->array())[i] = float(i) + 0.5f;
    buffer->endRenderBuffer();
    // Taken after the buffer is filled, so that the comparison covers only the wrapping, the
    // acquire, the kernel and the release.
    vxtest::GLStateSnapshot before(gl->ZGLContext());

    cl_int error = CL_SUCCESS;
    cl_mem memory =
        zglclCreateFromGLBuffer(cl->context(), cpus[0], CL_MEM_READ_WRITE, gl, buffer->vertexBuffer(), &error);
    ASSERT_NE(memory, nullptr) << error;
    std::optional<std::string> log;
    cl_program program =
        cl->newProgramWithSource("kernel void twice(global float* a) { a[get_global_id(0)] *= 2.0f; }\n", &log);
    ASSERT_NE(program, nullptr) << log.value_or("");
    cl_kernel kernel = clCreateKernel(program, "twice", &error);
    ASSERT_NE(kernel, nullptr);
    cl_command_queue queue = cl->commandQueue();
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(zglclEnqueueAcquireGLObjects(queue, 1, &memory), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof memory, &memory), CL_SUCCESS);
    // One work item per float, since the kernel uses its global id as the index.
    size_t global = n;
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
    ASSERT_EQ(zglclEnqueueReleaseGLObjects(queue, 1, &memory), CL_SUCCESS);
    EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(gl->ZGLContext())), "");

    // The buffer was written: an update bracket drops the old host copy.
    ASSERT_TRUE(buffer->beginUpdateArray());
    buffer->endUpdateArray();
    const float* values = static_cast<const float*>(buffer->array());
    ASSERT_TRUE(values);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(values[i], 2 * (float(i) + 0.5f)) << i;
    clReleaseKernel(kernel);
    clReleaseProgram(program);
    clReleaseMemObject(memory);
}

}  // namespace
