/*
 * Checks patches that report on the host, the framework, other compositions, the screen and the
 * repository, by rendering small graphs and comparing output ports with known values. Most host
 * tests read a made-up system tree that SysRoot writes to disk and announces through
 * VEXILO_SYS_ROOT, so processor loads can be set exactly between frames. The composition tests
 * build a small composition in memory, then serve it over loopback HTTP or write it to a temporary
 * folder. Options and the choice of output ports are settled before rendering starts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ServiceTestSupport.h"
#include "patches/services/VXHostFacts.h"
#include "patches/services/VXInfoPatches.h"
#include "patches/services/VXScreenInfo.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Ks/url/KsURL.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXPatchRegistry.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/support/GLTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TestSupport.h"

using vxtest::LogCapture;
using vxtest::LoopbackHTTPServer;
using vxtest::TempDir;
using Names = std::vector<std::string>;
using vxtest::writeFile;

namespace {

// A system tree for the host readers, in use while the object lives.
struct SysRoot {
    TempDir dir;
    // The environment variable belongs to the whole process, so tests keep one SysRoot alive at a
    // time. It is set last, once the files are in place.
    explicit SysRoot(int cpus) {
        for (const char* d : {"/proc", "/etc", "/sys/class/dmi/id"}) std::filesystem::create_directories(dir.str() + d);
        writeFile(dir.str() + "/proc/version",
                  "Linux version 6.1.0-test (builder@host) (gcc 12) #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 "
                  "(Thu Feb  1 12:34:56 UTC 2024)\n");
        writeFile(dir.str() + "/proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 3000\n");
        writeFile(dir.str() + "/etc/os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
        writeFile(dir.str() + "/etc/machine-info", "PRETTY_HOSTNAME='Studio Box'\n");
        // ticks() writes one line per processor from cpus_, so the count is stored before the call
        // below; with the default of 0 the file would list no processors.
        cpus_ = cpus;
        // Counters begin at zero, so the first ticks() call of a test is also the exact content of
        // its first interval.
        ticks(0, 0);
        ::setenv("VEXILO_SYS_ROOT", dir.str().c_str(), 1);
    }
    // The body runs before dir is destroyed, so the variable does not outlive the tree. Clearing
    // it also lets a later test without a SysRoot read the real machine.
    ~SysRoot() { ::unsetenv("VEXILO_SYS_ROOT"); }
    // Every processor has spent `busy` ticks working and `idle` idling so far.
    void ticks(uint64_t busy, uint64_t idle) {
        // The total line stays at zero, so a load can come from the numbered lines alone. There
        // the first number is user time and the fourth is idle time: ticks(50, 50) writes "cpu0 50
        // 0 0 50 0 0 0".
        std::string stat = "cpu  0 0 0 0 0 0 0\n";
        for (int i = 0; i < cpus_; ++i)
            stat +=
                "cpu" + std::to_string(i) + " " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0\n";
        writeFile(dir.str() + "/proc/stat", stat + "intr 1\n");
    }
    int cpus_ = 0;
};

// One host patch with its own clock. rig must stay declared ahead of host, because host's
// initialiser calls rig.add().
struct HostRig {
    ValueRig rig;
    VXHostInfo* host = rig.add<VXHostInfo>();
    double t = 0;
    void frame() {
        // Renders at t and then advances it, so the first frame is at time 0.
        rig.frame(t);
        t += 1.0 / 60;
    }
    void probeAll() {
        // Covers the ports that exist at the time of the call. setUseCPUStructure() replaces
        // output ports, so a test that switches modes does it before probing.
        for (GFPort* p : host->outputPorts()) rig.probe(p);
    }
};

}  // namespace

TEST(ServiceHostInfo, ReportsTheMachineFromTheSystemTree) {
    SysRoot root(1);
    HostRig r;
    // The kernel, processor, system and machine names come from the tree's files, while memory
    // size, host name and user name are compared with the running machine.
    r.probeAll();
    r.frame();
    EXPECT_EQ(r.host->outputKernelVersion->stringValue(), "Linux version 6.1.0-test");
    EXPECT_EQ(r.host->outputCPUType->stringValue(), "Test CPU 3000");
    EXPECT_EQ(r.host->outputOSVersion->stringValue(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(r.host->outputMachineName->stringValue(), "Studio Box");
    EXPECT_EQ(r.host->outputComputerName->stringValue(), "Linux computer");
    // The size is in mebibytes: 4194304 pages of 4096 bytes make 17179869184 bytes, and shifting
    // right by 20 gives 16384. Widening both factors first keeps the product from overflowing a
    // 32-bit long.
    EXPECT_EQ(r.host->outputRAMSize->indexValue(),
              (uint64_t(::sysconf(_SC_PHYS_PAGES)) * uint64_t(::sysconf(_SC_PAGESIZE))) >> 20);
    // A name that is cut short may come back without a terminator, so the buffer is zeroed and its
    // last byte withheld from the call.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    EXPECT_EQ(r.host->outputHostName->stringValue(), name);
    EXPECT_FALSE(r.host->outputUserName->stringValue().empty());
}

// The expected text stops before the first " (", at a colon that follows the version, or at the
// line's end. Colons in a build time must not matter when a parenthesis comes earlier, as in the
// 5.10.0 case.
TEST(ServiceHostInfo, KernelVersionIsTheReleaseText) {
    SysRoot root(1);
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Linux version 6.1.0-18-amd64 (debian-kernel@lists.debian.org) (gcc-12 (Debian 12.2.0-14) 12.2.0) #1 SMP "
         "PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)\n",
         "Linux version 6.1.0-18-amd64"},
        {"Linux version 5.10.0 (root@build) #2 Tue Jan  9 10:11:12 UTC 2024\n", "Linux version 5.10.0"},
        {"Kernel 3.2: built Mon 10:11\n", "Kernel 3.2"},
        {"Linux version 6.8.0\n", "Linux version 6.8.0"},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, so a version remembered from the previous case would
        // fail the comparison.
        writeFile(root.dir.str() + "/proc/version", c.text);
        EXPECT_EQ(VXHostKernelVersion(), std::optional<std::string>(c.expected)) << c.text;
    }
}

// With separate ports the load starts at 0 and each frame keeps 98% of the old value and adds 2%
// of the new. Under full load that gives 0.02, then 0.02 + 0.98 * 0.02 = 0.0396, and after n
// frames 1 - 0.98^n, about 0.867 for n = 100.
TEST(ServiceHostInfo, SeparateLoadsAreSmoothedTwoPercentAFrame) {
    for (int cpus : {1, 2}) {
        SysRoot root(cpus);
        HostRig r;
        r.host->setUseCPUStructure(false);
        ASSERT_TRUE(r.host->_CPUCountPort && r.host->_CPULoadPort_1 && r.host->_CPULoadPort_2);
        // The two sets of outputs exclude each other: while the separate ports exist, the
        // structure port is null and its key finds nothing.
        EXPECT_FALSE(r.host->_cpuLoadPort);
        EXPECT_EQ(r.host->portForKey("outputCPULoad"), nullptr);
        r.probeAll();
        r.rig.start();  // the first sample is taken here
        for (int n = 1; n <= 100; ++n) {
            // Counters are running totals, so 100 * n adds 100 busy ticks and no idle ones to
            // every interval. They must be written before the frame that reads them.
            root.ticks(100 * n, 0);  // busy all the time
            r.frame();
            if (n == 1) {
                // Checked on the first frame because this is where the two modes differ: taking
                // the first load unsmoothed would give 1 here.
                EXPECT_NEAR(r.host->_CPULoadPort_1->doubleValue(), 0.02, 1e-12);
            }
        }
        EXPECT_EQ(r.host->_CPUCountPort->indexValue(), uint64_t(cpus));
        EXPECT_NEAR(r.host->_CPULoadPort_1->doubleValue(), 1 - std::pow(0.98, 100), 1e-9);
        // The second load port exists even on a machine with one processor, and then stays at 0.
        EXPECT_NEAR(r.host->_CPULoadPort_2->doubleValue(), cpus == 2 ? 1 - std::pow(0.98, 100) : 0, 1e-9);
    }
}

// In this mode the first interval's load is taken as it is and smoothing begins with the second.
// The traced values are 50 / 100 = 0.5, then 0.02 + 0.49 = 0.51, then 0.98 * 0.51 = 0.4998.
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
    // Against the previous totals of 50 and 50 this is 100 more busy ticks and no idle ones, a
    // load of 1.
    root.ticks(150, 50);  // then fully busy
    r.frame();
    // The structure is fetched again after the frame instead of relying on the pointer from the
    // frame before.
    s = r.host->_cpuLoadPort->structureValue();
    EXPECT_NEAR(s->memberAtIndex(1).doubleValue(), 0.02 * 1 + 0.98 * 0.5, 1e-12);
    // Busy and idle both grow by 0 here, so a plain quotient would be 0 / 0. The interval has to
    // count as idle for the smoothed value to stay a number.
    r.frame();  // no ticks in between: the interval's load is 0
    EXPECT_NEAR(r.host->_cpuLoadPort->structureValue()->memberAtIndex(0).doubleValue(), 0.98 * 0.51, 1e-12);
}

// The separate ports exist in one mode only, so loading has to restore the mode and bring its
// ports back with it. No frame is rendered.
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
    // A second trip compares the reloaded patch with its own copy, which shows that saving loses
    // nothing loading had restored.
    Ref<VXPatch> again = vxtest::throughFile(back);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(again.get())), vxtest::asXML(VXPatchToComposition(back)));
    back->setUseCPUStructure(true);
    EXPECT_TRUE(back->portForKey("outputCPULoad"));
    EXPECT_FALSE(back->portForKey("outputCPUCount"));
}

TEST(ServiceHostInfo, UnreadableCountersFailSetup) {
    SysRoot root(1);
    // The file must be gone before rendering starts, since the first sample is taken at the start.
    std::filesystem::remove(root.dir.str() + "/proc/stat");
    HostRig r;
    r.probeAll();
    // The context is started directly because the returned false is the result under test.
    EXPECT_FALSE(r.rig.context->startRenderingPatch(r.rig.root.get(), nullptr));
}

// There is no SysRoot here, so the real counters are read. The actual load cannot be predicted,
// and the test checks just its range from 0 to 1.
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
    // strtod reads the leading number and stops at the first character that does not fit, so a
    // text such as "5.1.2" would be expected as 5.1.
    EXPECT_EQ(info->outputVersion->doubleValue(), std::strtod(VXFrameworkVersionString().c_str(), nullptr));
    EXPECT_FALSE(info->outputSafeMode->booleanValue());
}

namespace {

// A composition publishing one input and one output of a pulse patch, as file bytes.
std::string publishingComposition(std::string* inputKey = nullptr, std::string* outputKey = nullptr) {
    // The published keys are chosen by publishPort(), so they are handed back through the optional
    // pointers for callers that compare them.
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXPatch> pulse = VXPatchRegistry::createPatchWithName("VXPulse");
    EXPECT_TRUE(pulse);
    // ASSERT macros need a function returning void. The failure is recorded by EXPECT above, and
    // an empty string is returned before the null patch can be used.
    if (!pulse) return {};
    EXPECT_TRUE(root->addSubpatch(pulse.get()));
    GFPort* in = root->publishPort(pulse->portForKey("inputSignal"));
    GFPort* out = root->publishPort(pulse->portForKey("outputSignal"));
    EXPECT_TRUE(in && out);
    if (inputKey && in) *inputKey = in->key().value_or("");
    if (outputKey && out) *outputKey = out->key().value_or("");
    std::optional<KsDictionary> composition = VXPatchToComposition(root.get());
    EXPECT_TRUE(composition);
    // Set on the composition's dictionary rather than on a patch; it comes back as the "name"
    // member of outputMetadata.
    composition->set("name", KsValue("Pulse Show"));
    std::optional<KsBytes> data =
        KsPropertyListSerialization::dataWithPropertyList(KsValue(*composition), KsPropertyListFormat::XML);
    return data ? std::string(data->begin(), data->end()) : std::string();
}

// A null structure gives an empty list, so a missing result fails a comparison instead of crashing
// the test.
Names stringsOf(const VXStructure* s) {
    Names out;
    for (size_t i = 0; s && i < s->count(); ++i) out.push_back(s->memberAtIndex(i).stringValue());
    return out;
}

}  // namespace

// Both patches ask for the same URL in one frame and share the result through a table in the
// context's user info. The table lives until rendering stops.
TEST(ServicePatchInfo, TwoPatchesReadAnotherCompositionOnce) {
    LoopbackHTTPServer server;
    std::string inputKey, outputKey;
    server.set("/show.vxc", LoopbackHTTPServer::ok({publishingComposition(&inputKey, &outputKey)}, true));
    ValueRig rig;
    auto* first = rig.add<VXPatchInfo>();
    auto* second = rig.add<VXPatchInfo>();
    for (auto* p : {first, second}) {
        p->inputPath->setStringValue(server.url("/show.vxc"));
        rig.probe(p->outputInputList);
    }
    rig.frame(0);
    for (auto* p : {first, second}) {
        EXPECT_EQ(stringsOf(p->outputInputList->structureValue()), Names{inputKey});
        EXPECT_EQ(stringsOf(p->outputOutputList->structureValue()), Names{outputKey});
        ASSERT_TRUE(p->outputMetadata->structureValue());
        EXPECT_EQ(p->outputMetadata->structureValue()->memberForKey("name").stringValue(), "Pulse Show");
    }
    // Two patches, one request: the second one must have been answered from the table.
    EXPECT_EQ(server.requests(), Names{"/show.vxc"});
    EXPECT_TRUE(rig.context->userInfo().find(VXPatchInfo::kCompositionCacheKey));
    rig.context->stopRenderingPatch(rig.root.get());
    EXPECT_FALSE(rig.context->userInfo().find(VXPatchInfo::kCompositionCacheKey)) << "the last patch removes the table";
}

// A good composition is loaded first, so the null outputs that follow prove that old results are
// cleared, not merely that none ever arrived.
TEST(ServicePatchInfo, EmptyAndUnreadableLocationsGiveNoStructures) {
    LoopbackHTTPServer server;
    server.set("/show.vxc", LoopbackHTTPServer::ok({publishingComposition()}, true));
    ValueRig rig;
    auto* info = rig.add<VXPatchInfo>();
    rig.probe(info->outputInputList);
    info->inputPath->setStringValue(server.url("/show.vxc"));
    rig.frame(0);
    ASSERT_TRUE(info->outputInputList->structureValue());
    {
        // This capture has its own scope so the empty location can be shown to log nothing, apart
        // from the failure message expected below.
        LogCapture log;
        info->inputPath->setStringValue("");
        rig.frame(1);
        EXPECT_FALSE(info->outputInputList->structureValue());
        EXPECT_FALSE(info->outputMetadata->structureValue());
        EXPECT_TRUE(log.lines().empty());
    }
    LogCapture log;
    info->inputPath->setStringValue("/nonexistent/show.vxc");
    rig.frame(2);
    EXPECT_FALSE(info->outputOutputList->structureValue());
    EXPECT_TRUE(log.contains("Composition loading at \"/nonexistent/show.vxc\" failed"))
        << testing::PrintToString(log.lines());
}

// In safe mode another composition is read only from the web or from beside this one.
TEST(ServicePatchInfo, SafeModeReadsOnlyTheWebAndTheCompositionsFolder) {
    vxtest::TempDir dir, elsewhere;
    vxtest::writeFile(dir.str() + "/beside.vxc", publishingComposition());
    vxtest::writeFile(elsewhere.str() + "/other.vxc", publishingComposition());
    LoopbackHTTPServer server;
    server.set("/show.vxc", LoopbackHTTPServer::ok({publishingComposition()}, true));
    // The composition's URL names a file that is never written; its folder is what decides which
    // locations count as beside it.
    const KsDictionary safe{{"enableSafeMode", true},
                            {VXCompositionURLOption, KsValue(KsURL::fileURLWithPath(dir.str() + "/c.vxc"))}};
    // The refused files do exist, so a null result comes from the rule and not from a missing
    // file. The location with "/../" begins with the permitted folder's path but leads out of it,
    // so comparing the start of the text would not be enough.
    struct Case {
        std::string location;
        bool allowed;
    } cases[] = {
        {"beside.vxc", true},
        {server.url("/show.vxc"), true},
        {elsewhere.str() + "/other.vxc", false},
        {dir.str() + "/../" + elsewhere.path().filename().string() + "/other.vxc", false},
        {"ftp://127.0.0.1/show.vxc", false},
    };
    for (const Case& c : cases) {
        ValueRig rig;
        // The options go onto the root before the first frame, when the location is read.
        rig.root->userInfo().set(".options", safe);
        auto* info = rig.add<VXPatchInfo>();
        rig.probe(info->outputInputList);
        info->inputPath->setStringValue(c.location);
        // A new capture for each case starts the count at zero: one message for a refused
        // location, none for a permitted one.
        LogCapture log;
        rig.frame(0);
        EXPECT_EQ(info->outputInputList->structureValue() != nullptr, c.allowed) << c.location;
        EXPECT_EQ(log.countContaining("Access denied to URL: \""), c.allowed ? 0u : 1u) << c.location;
    }
    // Outside safe mode any file can be read.
    ValueRig open;
    auto* info = open.add<VXPatchInfo>();
    info->inputPath->setStringValue(elsewhere.str() + "/other.vxc");
    open.frame(0);
    EXPECT_TRUE(info->outputInputList->structureValue());
}

// Width and height are in the units of the bounds and the pixel counts come from the frame.
// Resolution is pixels per unit: 800 / 2 = 400, and 400 / 2 = 200 once the frame is halved. The
// ratio is 4 / 3 either way.
TEST(ServiceScreenInfo, ReportsTheDestinationsSizeAndResolution) {
    VX_ASSERT_GL_AVAILABLE();
    Ref<VXGraphicsContext> context = VXGraphicsContext::makeWithOptions(nullptr);
    ASSERT_TRUE(context);
    context->setFrame(DyRect{{0, 0}, {800, 600}});
    context->setBounds(DyRect{{-1, -0.75}, {2, 1.5}});
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXScreenInfo> screen = GFNode::make<VXScreenInfo>();
    Ref<ValueProbe> probe = GFNode::make<ValueProbe>();
    ASSERT_TRUE(root->addSubpatch(screen.get()));
    ASSERT_TRUE(root->addSubpatch(probe.get()));
    ASSERT_TRUE(root->createConnectionFromPort(screen->outputRatio, probe->inputValue));
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    // Each render is preceded by nextExecutionTime() for the same time.
    root->nextExecutionTime(0, KsDictionary());
    ASSERT_TRUE(root->render(0, KsDictionary()));
    EXPECT_DOUBLE_EQ(screen->outputWidth->doubleValue(), 2);
    EXPECT_DOUBLE_EQ(screen->outputHeight->doubleValue(), 1.5);
    EXPECT_EQ(screen->outputPixelsWide->indexValue(), 800u);
    EXPECT_EQ(screen->outputPixelsHigh->indexValue(), 600u);
    EXPECT_NEAR(screen->outputRatio->doubleValue(), 4.0 / 3, 1e-12);
    EXPECT_DOUBLE_EQ(screen->outputResolution->doubleValue(), 400);
    // A new frame reaches the output at the next render.
    context->setFrame(DyRect{{0, 0}, {400, 300}});
    root->nextExecutionTime(1, KsDictionary());
    ASSERT_TRUE(root->render(1, KsDictionary()));
    EXPECT_DOUBLE_EQ(screen->outputResolution->doubleValue(), 200);
    context->stopRenderingPatch(root.get());
    // Outside a graphics context the patch cannot run.
    ValueRig rig;
    auto* plain = rig.add<VXScreenInfo>();
    rig.probe(plain->outputRatio);
    // The rig's context is not a graphics context, so setup has to fail for this patch.
    EXPECT_FALSE(rig.context->startRenderingPatch(rig.root.get(), nullptr));
    // The choice of rectangle round-trips.
    screen->setUseCleanAperture(false);
    Ref<VXPatch> loaded = vxtest::throughFile(screen.get());
    ASSERT_TRUE(ksCast<VXScreenInfo>(loaded.get()));
    EXPECT_FALSE(ksCast<VXScreenInfo>(loaded.get())->useCleanAperture());
}

// inputProtocol keeps its default and the attributes are an empty structure, so nothing narrows
// the list. An empty repository would still need a structure, with no members.
TEST(ServiceRepositoryCompositions, AnyProtocolWithoutAttributesListsTheWholeRepository) {
    ValueRig rig;
    auto* list = rig.add<VXRepositoryCompositions>();
    EXPECT_EQ(list->inputProtocol->maxIndexValue(), 7u);
    rig.probe(list->outputCompositions);
    list->inputAttributes->setStructureValue(KsValue(VXStructure::make()));
    rig.frame(0);
    Names all;
    for (const Ref<VXComposition>& c : VXCompositionRepository::sharedCompositionRepository()->allCompositions())
        if (c->identifier()) all.push_back(*c->identifier());
    ASSERT_TRUE(list->outputCompositions->structureValue());
    Names listed = stringsOf(list->outputCompositions->structureValue());
    // Both lists are sorted because the order of the output is not part of what is tested.
    std::sort(listed.begin(), listed.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(listed, all);
    EXPECT_EQ(VXRepositoryCompositions::protocolForIndex(5),
              std::optional<std::string>(VXCompositionProtocolRSSVisualizer));
    // Index 7 is the highest the input accepts, so 8 has no protocol and gives nullopt.
    EXPECT_EQ(VXRepositoryCompositions::protocolForIndex(8), std::nullopt);
}
