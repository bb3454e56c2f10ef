/*
 * Checks the tracing probes from two sides: at run time they are off, can still be called, and
 * clamp durations, and in the binary their notes are present as readelf lists them.
 */
#include <gtest/gtest.h>

#include "platform/Sys/SysProbe.h"
#include "tests/support/TestSupport.h"

TEST(SysProbe, ProbesAreOffWithoutATracerAndCallableAnyway) {
    EXPECT_FALSE(VX_PROBE_ENABLED(composition_frame_nextexecution));
    EXPECT_FALSE(VX_PROBE_ENABLED(composition_frame_rendered));
    EXPECT_FALSE(VX_PROBE_ENABLED(patch_frame_rendered));
    SysProbePatchFrameRendered("root.patch_1", 12);
}

TEST(SysProbe, DurationsSaturateToThe32BitRange) {
    EXPECT_EQ(SysProbeDuration(1500), 1500);
    // Plain narrowing would wrap 3000000000 to -1294967296, turning a long duration into a
    // negative one.
    EXPECT_EQ(SysProbeDuration(3000000000ll), INT32_MAX);
    EXPECT_EQ(SysProbeDuration(-3000000000ll), INT32_MIN);
}

TEST(SysProbe, TheBinaryCarriesTheThreeProbeNotesWithSemaphores) {
    std::string out;
    // Uses this process's ID, since /proc/self/exe would be readelf itself.
    int status = vxtest::runCommand("readelf -n /proc/" + std::to_string(getpid()) + "/exe 2>/dev/null", &out);
    if (status != 0) GTEST_SKIP() << "readelf is not available";
    for (const char* name : {"composition_frame_nextexecution", "composition_frame_rendered", "patch_frame_rendered"}) {
        size_t at = out.find(std::string("Name: ") + name);
        ASSERT_NE(at, std::string::npos) << name;
        // Searches backwards, as readelf prints the provider ahead of the name.
        size_t provider = out.rfind("Provider: Vexilo", at);
        EXPECT_NE(provider, std::string::npos) << name;
        size_t semaphore = out.find("Semaphore: ", at);
        ASSERT_NE(semaphore, std::string::npos);
        EXPECT_NE(out.substr(semaphore, 40).find("0x"), std::string::npos);
        // An all-zero address would mean that the probe has no semaphore.
        EXPECT_EQ(out.substr(semaphore, 40).find("0x0000000000000000"), std::string::npos) << name;
    }
}
