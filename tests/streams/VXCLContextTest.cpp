// The OpenCL context on PoCL's CPU device: its device list and the device picked per thread, the
// program cache (one build per device and text), build logs, and the per-thread queues, which go
// with their thread. Each case that needs two devices runs again in a child process for which
// PoCL offers two CPU devices (POCL_DEVICES), and passes when it passes there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/Ks/core/KsException.h"
#include "streams/VXCLContext.h"
#include "tests/streams/CLTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

class CLContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        VX_ASSERT_CL_DEVICES(cpus);
        clContext = vxtest::contextOn({cpus[0]});
        ASSERT_NE(clContext, nullptr);
    }
    void TearDown() override {
        if (clContext) clReleaseContext(clContext);
    }
    // A context on the first two CPU devices: null unless the platform offers two.
    cl_context twoDeviceContext() {
        if (cpus.size() < 2) return nullptr;
        return vxtest::contextOn({cpus[0], cpus[1]});
    }

    std::vector<cl_device_id> cpus;
    cl_context clContext = nullptr;
};

cl_uint programReferences(cl_program program) {
    cl_uint count = 0;
    clGetProgramInfo(program, CL_PROGRAM_REFERENCE_COUNT, sizeof count, &count, nullptr);
    return count;
}

TEST_F(CLContextTest, ListsAndPicksTheCPUDevice) {
    Ref<VXCLContext> context = VXCLContext::makeWithContext(clContext, nullptr);
    ASSERT_TRUE(context);
    ASSERT_EQ(context->deviceCount(), 1u);
    EXPECT_EQ(context->devices()[0], cpus[0]);
    EXPECT_EQ(context->indexOfDevice(cpus[0]), 0u);
    EXPECT_EQ(context->indexOfDevice(reinterpret_cast<cl_device_id>(&context)), VXCLContext::kNotFound);
    // PoCL's device is exactly the CPU type: not accelerated.
    EXPECT_FALSE(context->isAccelerated());
    EXPECT_EQ(context->bestDevice(), nullptr);
    EXPECT_EQ(context->device(), cpus[0]);
    EXPECT_EQ(context->bestDevice(), cpus[0]);
    EXPECT_EQ(context->deviceType(), uint64_t(CL_DEVICE_TYPE_CPU));
    EXPECT_GT(context->deviceMaxComputeUnits(), 0u);
    EXPECT_EQ(context->deviceMaxWorkItemDimensions(), 3u);
    ASSERT_EQ(context->deviceNames().size(), 1u);
    std::string line = context->deviceNames()[0];
    EXPECT_EQ(line,
              " " + context->deviceName() + " " + context->deviceVendor() + ", " + context->deviceVersion() + "\n");
    EXPECT_NE(context->deviceVersion().find("OpenCL"), std::string::npos);
}

TEST_F(CLContextTest, NullContextRaisesAndOptionsAreRead) {
    try {
        VXCLContext::makeWithContext(nullptr, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const KsException& e) {
        EXPECT_NE(std::string(e.reason()).find(": Null context"), std::string::npos) << e.reason();
    }
    struct Case {
        std::optional<bool> asynchronous;
        bool expected;
    };
    for (const Case& c : {Case{std::nullopt, false}, Case{false, false}, Case{true, true}}) {
        KsDictionary options;
        if (c.asynchronous) options.set("clContext.asynchronous", KsValue(*c.asynchronous));
        Ref<VXCLContext> context = VXCLContext::makeWithContext(clContext, &options);
        EXPECT_EQ(context->isAsynchronous(), c.expected);
    }
}

TEST_F(CLContextTest, ContextIsRetainedWhileTheObjectLives) {
    cl_uint before = vxtest::referenceCount(clContext);
    Ref<VXCLContext> context = VXCLContext::makeWithContext(clContext, nullptr);
    EXPECT_EQ(vxtest::referenceCount(clContext), before + 1);
    context = nullptr;
    EXPECT_EQ(vxtest::referenceCount(clContext), before);
}

// Cases that need two devices.
using CLTwoDevices = CLContextTest;

// In the test process: runs the current test in a child process with two PoCL devices, checks
// that it passed there and answers true. In that child: false, so that the test runs.
bool ranInTwoDeviceChild() {
    if (getenv("VX_TEST_TWO_DEVICES")) return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string command = "VX_TEST_TWO_DEVICES=1 POCL_DEVICES='pthread pthread' /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter='" + test->test_suite_name() + "." + test->name() + "' 2>&1";
    FILE* child = popen(command.c_str(), "r");
    EXPECT_NE(child, nullptr);
    if (!child) return true;
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
    EXPECT_EQ(pclose(child), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    return true;
}

TEST_F(CLTwoDevices, EqualDevicesPickTheFirstAndEachThreadKeepsItsOwnChoice) {
    if (ranInTwoDeviceChild()) return;
    cl_context two = twoDeviceContext();
    ASSERT_NE(two, nullptr) << "the platform offers one CPU device";
    Ref<VXCLContext> context = VXCLContext::makeWithContext(two, nullptr);
    clReleaseContext(two);
    ASSERT_EQ(context->deviceCount(), 2u);
    cl_device_id first = context->devices()[0], second = context->devices()[1];
    EXPECT_EQ(context->device(), first);
    context->setDevice(second);
    EXPECT_EQ(context->device(), second);
    cl_device_id seenElsewhere = nullptr;
    std::thread([&] { seenElsewhere = context->device(); }).join();
    EXPECT_EQ(seenElsewhere, first);
    EXPECT_EQ(context->device(), second);
    // Forgetting the choices makes this thread pick the default again.
    VXCLContext::_releaseContextCache();
    EXPECT_EQ(context->device(), first);
}

TEST_F(CLTwoDevices, AThreadThatUsedOneContextGetsTheDefaultOfAnother) {
    if (ranInTwoDeviceChild()) return;
    Ref<VXCLContext> a = VXCLContext::makeWithContext(clContext, nullptr);
    cl_context two = twoDeviceContext();
    ASSERT_NE(two, nullptr);
    Ref<VXCLContext> b = VXCLContext::makeWithContext(two, nullptr);
    clReleaseContext(two);
    ASSERT_EQ(b->deviceCount(), 2u);
    std::thread([&] {
        EXPECT_EQ(a->device(), cpus[0]);
        EXPECT_EQ(b->device(), b->devices()[0]);
        EXPECT_EQ(b->bestDevice(), b->devices()[0]);
    }).join();
}

TEST_F(CLContextTest, AContextAtTheAddressOfADeadOneStartsWithTablesOfItsOwn) {
    Ref<VXCLContext> old = VXCLContext::makeWithContext(clContext, nullptr);
    const void* address = old.get();
    uint64_t oldSerial = old->serial();
    // This thread says "no device" for the old context, and gets a queue for nothing.
    old->setDevice(nullptr);
    ASSERT_EQ(old->device(), nullptr);
    old = nullptr;
    Ref<VXCLContext> fresh;
    for (int i = 0; i < 100; ++i) {
        fresh = VXCLContext::makeWithContext(clContext, nullptr);
        if (fresh.get() == address) break;
    }
    EXPECT_NE(fresh->serial(), oldSerial);
    EXPECT_EQ(fresh->device(), cpus[0]);
    EXPECT_NE(fresh->commandQueue(), nullptr);
}

TEST_F(CLContextTest, QueuesArePerThreadAndGoWithTheirThread) {
    Ref<VXCLContext> context = VXCLContext::makeWithContext(clContext, nullptr);
    cl_command_queue mine = context->commandQueue();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(context->commandQueue(), mine);
    cl_uint withMine = vxtest::referenceCount(clContext);
    cl_context other = vxtest::contextOn({cpus[0]});
    Ref<VXCLContext> second = VXCLContext::makeWithContext(other, nullptr);
    cl_uint otherBefore = vxtest::referenceCount(other);
    cl_command_queue theirs = nullptr;
    cl_uint during = 0, otherDuring = 0;
    std::thread([&] {
        theirs = context->commandQueue();
        EXPECT_EQ(context->commandQueue(), theirs);
        EXPECT_NE(second->commandQueue(), nullptr);
        during = vxtest::referenceCount(clContext);
        otherDuring = vxtest::referenceCount(other);
    }).join();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    // Each queue holds its OpenCL context: the thread's two queues were released when it ended.
    EXPECT_EQ(during, withMine + 1);
    EXPECT_EQ(otherDuring, otherBefore + 1);
    EXPECT_EQ(vxtest::referenceCount(clContext), withMine);
    EXPECT_EQ(vxtest::referenceCount(other), otherBefore);
    second = nullptr;
    clReleaseContext(other);
}

TEST_F(CLContextTest, NoQueueWithoutADeviceAndTheFailureIsLogged) {
    Ref<VXCLContext> context = VXCLContext::makeWithContext(clContext, nullptr);
    context->setDevice(nullptr);
    vxtest::LogCapture log;
    EXPECT_EQ(context->commandQueue(), nullptr);
    EXPECT_TRUE(log.contains("Failed creating an OpenCL command queue on device Invalid Device"))
        << ::testing::PrintToString(log.lines());
    // Nothing was kept: the next call tries again.
    context->setDevice(cpus[0]);
    EXPECT_NE(context->commandQueue(), nullptr);
}

const char* const kKernel = "kernel void twice(global float* a) { a[get_global_id(0)] *= 2.0f; }\n";

TEST_F(CLContextTest, AProgramIsBuiltOncePerDeviceAndText) {
    Ref<VXCLContext> context = VXCLContext::makeWithContext(clContext, nullptr);
    std::optional<std::string> error;
    uint64_t builds = VXCLContext::programBuildsForTesting();
    cl_program first = context->newProgramWithSource(kKernel, &error);
    ASSERT_NE(first, nullptr) << error.value_or("");
    EXPECT_EQ(VXCLContext::programBuildsForTesting(), builds + 1);
    cl_uint references = programReferences(first);
    cl_program again = context->newProgramWithSource(kKernel, &error);
    EXPECT_EQ(again, first);
    EXPECT_EQ(programReferences(first), references + 1);
    EXPECT_EQ(VXCLContext::programBuildsForTesting(), builds + 1);
    // A text that differs only in non-ASCII characters near its end is another entry.
    std::string a = std::string(kKernel) + "// \xC3\xA9t\xC3\xA9\n",
                b = std::string(kKernel) + "// \xC3\xA8t\xC3\xA9\n";
    cl_program pa = context->newProgramWithSource(a, &error), pb = context->newProgramWithSource(b, &error);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(VXCLContext::programBuildsForTesting(), builds + 3);
    // The caller's reference outlives the cache.
    context = nullptr;
    EXPECT_GE(programReferences(first), 2u);
    for (cl_program p : {first, again, pa, pb}) clReleaseProgram(p);
}

TEST_F(CLTwoDevices, AnotherDeviceBuildsTheSameTextAgain) {
    if (ranInTwoDeviceChild()) return;
    cl_context two = twoDeviceContext();
    ASSERT_NE(two, nullptr);
    Ref<VXCLContext> context = VXCLContext::makeWithContext(two, nullptr);
    clReleaseContext(two);
    ASSERT_EQ(context->deviceCount(), 2u);
    std::optional<std::string> error;
    uint64_t builds = VXCLContext::programBuildsForTesting();
    cl_program onFirst = context->newProgramWithSource(kKernel, &error);
    context->setDevice(context->devices()[1]);
    cl_program onSecond = context->newProgramWithSource(kKernel, &error);
    ASSERT_NE(onFirst, nullptr);
    ASSERT_NE(onSecond, nullptr);
    EXPECT_NE(onFirst, onSecond);
    EXPECT_EQ(VXCLContext::programBuildsForTesting(), builds + 2);
    clReleaseProgram(onFirst);
    clReleaseProgram(onSecond);
}

TEST_F(CLContextTest, BuildErrorsCarryTheLogWithLineNumbers) {
    Ref<VXCLContext> context = VXCLContext::makeWithContext(clContext, nullptr);
    std::optional<std::string> error;
    EXPECT_EQ(context->newProgramWithSource("kernel void f(global float* a)\n{\n  a[0] = undefinedName;\n}\n", &error),
              nullptr);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(":3:"), std::string::npos) << *error;
    EXPECT_NE(error->find("undefinedName"), std::string::npos) << *error;
    // A log longer than 2,048 bytes is read whole: its last error is on the last line.
    std::string source = "kernel void f(global float* a)\n{\n";
    for (int i = 0; i < 60; ++i) source += "  a[0] = missing" + std::to_string(i) + ";\n";
    source += "}\n";
    error.reset();
    EXPECT_EQ(context->newProgramWithSource(source, &error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_GT(error->size(), 2048u);
    EXPECT_NE(error->find(":62:"), std::string::npos) << *error;
    EXPECT_NE(error->find("missing59"), std::string::npos);
}

}  // namespace

namespace {

// A context kept by a static object is released at exit, after the main thread's own objects are
// gone: the release must find no thread tables rather than destroyed ones.
Ref<VXCLContext>& keptUntilExit() {
    static Ref<VXCLContext> kept;
    return kept;
}

}  // namespace

TEST_F(CLContextTest, AContextReleasedAtExitAfterTheThreadTablesEndsCleanly) {
    if (!getenv("VX_TEST_EXIT_HOLD")) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string command = "VX_TEST_EXIT_HOLD=1 timeout 60 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter='" + test->test_suite_name() + "." + test->name() + "' 2>&1";
        FILE* child = popen(command.c_str(), "r");
        ASSERT_NE(child, nullptr);
        std::string output;
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
        EXPECT_EQ(pclose(child), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        return;
    }
    keptUntilExit() = VXCLContext::makeWithContext(clContext, nullptr);
    ASSERT_TRUE(keptUntilExit());
    EXPECT_TRUE(keptUntilExit()->commandQueue()) << "fills this thread's tables";
}
