/*
 * Renders the information patches for a few frames and checks their output ports. A temporary
 * system tree, found through an environment variable, stands in for the machine's own files, and
 * tests rewrite its processor counters between frames to produce a known load. The counters are
 * running totals, so a load comes from the difference between two samples, and the first sample is
 * taken when rendering starts. The tree therefore has to be in place before the start.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "PatchTestSupport.h"
#include "ServiceTestSupport.h"
#include "patches/services/VXInfoPatches.h"
#include "runtime/VXCompositionFile.h"
#include "tests/support/TestSupport.h"

using vxtest::TempDir;
using vxtest::writeFile;

namespace {

// A system tree for the host readers, in use while the object lives.
struct SysRoot {
    TempDir dir;
    explicit SysRoot(int cpus) {
        for (const char* d : {"/proc", "/etc", "/sys/class/dmi/id"}) std::filesystem::create_directories(dir.str() + d);
        writeFile(dir.str() + "/proc/version", "Linux version 6.1.0-test (builder@host) (gcc 12): #1 SMP\n");
        writeFile(dir.str() + "/proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 3000\n");
        writeFile(dir.str() + "/etc/os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
        writeFile(dir.str() + "/etc/machine-info", "PRETTY_HOSTNAME='Studio Box'\n");
        cpus_ = cpus;
        // Needs `cpus_` set first, since it writes one line per processor. Zero counters make the
        // baseline for the first sample.
        ticks(0, 0);
        ::setenv("VEXILO_SYS_ROOT", dir.str().c_str(), 1);
    }
    // Runs before `dir` is destroyed, so the variable stops naming the tree first. It clears the
    // variable rather than restoring it, so two of these objects must not overlap.
    ~SysRoot() { ::unsetenv("VEXILO_SYS_ROOT"); }
    // Every processor has spent `busy` ticks working and `idle` idling so far.
    void ticks(uint64_t busy, uint64_t idle) {
        // The total line stays at zero; the loads the tests expect can only come from the lines
        // per processor. With ticks(50, 50) the first of those reads "cpu0 50 0 0 50 0 0 0".
        std::string stat = "cpu  0 0 0 0 0 0 0\n";
        for (int i = 0; i < cpus_; ++i)
            stat +=
                "cpu" + std::to_string(i) + " " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0\n";
        writeFile(dir.str() + "/proc/stat", stat + "intr 1\n");
    }
    int cpus_ = 0;
};

struct HostRig {
    ValueRig rig;
    // Initialized from `rig`, which must stay declared above it.
    VXHostInfo* host = rig.add<VXHostInfo>();
    double t = 0;
    void frame() {
        rig.frame(t);
        t += 1.0 / 60;
    }
    void probeAll() {
        // Covers the ports that exist at the call, so a test that switches the load outputs does
        // so before probing.
        for (GFPort* p : host->outputPorts()) rig.probe(p);
    }
};

}  // namespace

TEST(ServiceHostInfo, ReportsTheMachineFromTheSystemTree) {
    SysRoot root(1);
    HostRig r;
    r.probeAll();
    r.frame();
    // The build number after the colon in /proc/version is left out.
    EXPECT_EQ(r.host->outputKernelVersion->stringValue(), "Linux version 6.1.0-test (builder@host) (gcc 12)");
    EXPECT_EQ(r.host->outputCPUType->stringValue(), "Test CPU 3000");
    EXPECT_EQ(r.host->outputOSVersion->stringValue(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(r.host->outputMachineName->stringValue(), "Studio Box");
    EXPECT_EQ(r.host->outputComputerName->stringValue(), "Linux computer");
    // Memory is compared with the real machine, in units of 2^20 bytes: 2097152 pages of 4096
    // bytes give 8192.
    EXPECT_EQ(r.host->outputRAMSize->indexValue(),
              (uint64_t(::sysconf(_SC_PHYS_PAGES)) * uint64_t(::sysconf(_SC_PAGESIZE))) >> 20);
    // The last byte is held back and stays zero, so a truncated name is still terminated.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    EXPECT_EQ(r.host->outputHostName->stringValue(), name);
    EXPECT_FALSE(r.host->outputUserName->stringValue().empty());
}

TEST(ServiceHostInfo, SeparateLoadsAreSmoothedTwoPercentAFrame) {
    for (int cpus : {1, 2}) {
        SysRoot root(cpus);
        HostRig r;
        r.host->setUseCPUStructure(false);
        ASSERT_TRUE(r.host->_CPUCountPort && r.host->_CPULoadPort_1 && r.host->_CPULoadPort_2);
        EXPECT_FALSE(r.host->_cpuLoadPort);
        EXPECT_EQ(r.host->portForKey("outputCPULoad"), nullptr);
        r.probeAll();
        r.rig.start();  // the first sample is taken here
        for (int n = 1; n <= 100; ++n) {
            // Totals grow by 100 busy ticks and no idle ones per frame, so each interval's load is
            // 1.
            root.ticks(100 * n, 0);  // busy all the time
            r.frame();
            if (n == 1) {
                EXPECT_NEAR(r.host->_CPULoadPort_1->doubleValue(), 0.02, 1e-12);
            }
        }
        EXPECT_EQ(r.host->_CPUCountPort->indexValue(), uint64_t(cpus));
        EXPECT_NEAR(r.host->_CPULoadPort_1->doubleValue(), 1 - std::pow(0.98, 100), 1e-9);
        // The second output exists even with one processor and then stays at 0.
        EXPECT_NEAR(r.host->_CPULoadPort_2->doubleValue(), cpus == 2 ? 1 - std::pow(0.98, 100) : 0, 1e-9);
    }
}

// Unlike the separate outputs, which climb from 0, the structure takes the first interval's load
// unsmoothed: 50 busy ticks of 100 give 0.5 at once.
TEST(ServiceHostInfo, TheStructureStartsFromTheFirstIntervalsLoad) {
    SysRoot root(2);
    HostRig r;
    ASSERT_TRUE(r.host->useCPUStructure());
    r.probeAll();
    r.rig.start();
    root.ticks(50, 50);  // half busy
    r.frame();
    VXStructure* s = r.host->_cpuLoadPort->structureValue();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->count(), 2u);
    EXPECT_NEAR(s->memberAtIndex(0).doubleValue(), 0.5, 1e-12);
    // Busy goes from 50 to 150 and idle stays at 50, so the interval's load is 1 and the smoothed
    // value 0.02 + 0.49 = 0.51.
    root.ticks(150, 50);  // then fully busy
    r.frame();
    // Fetched again after the frame, as the port may hold a different structure by now.
    s = r.host->_cpuLoadPort->structureValue();
    EXPECT_NEAR(s->memberAtIndex(1).doubleValue(), 0.02 * 1 + 0.98 * 0.5, 1e-12);
    // An interval of zero ticks must not divide by zero. The value only decays, from 0.51 to
    // 0.4998.
    r.frame();  // no ticks in between: the interval's load is 0
    EXPECT_NEAR(r.host->_cpuLoadPort->structureValue()->memberAtIndex(0).doubleValue(), 0.98 * 0.51, 1e-12);
}

// The setting decides which ports exist, so loading has to restore it for the separate outputs to
// come back.
TEST(ServiceHostInfo, SwitchingTheOutputsRoundTripsThroughAFile) {
    Ref<VXHostInfo> host = GFNode::make<VXHostInfo>();
    host->setUseCPUStructure(false);
    // New outputs take their attributes from the class's "_portAttributes".
    ASSERT_TRUE(host->portForKey("outputCPULoad_2") && host->portForKey("outputCPULoad_2")->attributes());
    EXPECT_EQ(*host->portForKey("outputCPULoad_2")->attributes()->findString("name"), "Processor 2 Load");
    Ref<VXPatch> loaded = vxtest::throughFile(host.get());
    auto* back = ksCast<VXHostInfo>(loaded.get());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->useCPUStructure());
    ASSERT_TRUE(back->portForKey("outputCPULoad_2"));
    Ref<VXPatch> again = vxtest::throughFile(back);
    // Saving the loaded patch and loading it once more must change nothing; comparing XML shows
    // where a difference lies.
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(again.get())), vxtest::asXML(VXPatchToComposition(back)));
    back->setUseCPUStructure(true);
    EXPECT_TRUE(back->portForKey("outputCPULoad"));
    EXPECT_FALSE(back->portForKey("outputCPUCount"));
}

TEST(ServiceHostInfo, UnreadableCountersFailSetup) {
    SysRoot root(1);
    // Removed before the start, because the counters are first read during setup and a failure
    // there must refuse the start.
    std::filesystem::remove(root.dir.str() + "/proc/stat");
    HostRig r;
    r.probeAll();
    EXPECT_FALSE(r.rig.context->startRenderingPatch(r.rig.root.get(), nullptr));
}

// No temporary tree here, so the real machine is read. The first frame starts rendering and the
// second closes an interval, whose load depends on the machine and is only checked to lie between
// 0 and 1.
TEST(ServiceHostInfo, CountsTheProcessorsOfThisMachine) {
    HostRig r;
    r.host->setUseCPUStructure(false);
    r.probeAll();
    r.frame();
    r.frame();
    EXPECT_EQ(r.host->_CPUCountPort->indexValue(), uint64_t(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GE(r.host->_CPULoadPort_1->doubleValue(), 0);
    EXPECT_LE(r.host->_CPULoadPort_1->doubleValue(), 1);
}

TEST(ServiceInfo, ReportsTheVersionAndSafeMode) {
    ValueRig rig;
    auto* info = rig.add<VXInfo>();
    rig.probe(info->outputVersion);
    rig.probe(info->outputSafeMode);
    rig.frame(0);
    // strtod stops at the first character that cannot continue the number, so a version such as
    // "1.2.3" would compare as 1.2.
    EXPECT_EQ(info->outputVersion->doubleValue(), std::strtod(VXFrameworkVersionString().c_str(), nullptr));
    EXPECT_FALSE(info->outputSafeMode->booleanValue());
}
