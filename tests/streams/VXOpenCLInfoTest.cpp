// The OpenCL information patch in a composition written by python's plistlib: what it outputs for
// each device matches `clinfo --raw` for the same platform; the menu and count are there at set-up;
// an unchanged index leaves the outputs alone; an index past the end is clamped; and a machine
// without any OpenCL platform gives a patch with no devices (vexilo-render run without one).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "graph/GFNodeClassDescription.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXContext.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "streams/VXOpenCLInfo.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/streams/CLTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// The info patch with its index published as "device" and every output published under its own
// key without the "outputDevice" prefix.
const char* const kWrite = R"PY(
import plistlib, sys
outputs = ["Count", "Type", "Name", "Vendor", "Version", "MaxComputeUnits", "MaxWorkItemDimensions",
           "MaxWorkGroupSize", "MaxReadImageArgs", "MaxWriteImageArgs", "MaxSamplers", "MaxConstantsArgs",
           "MaxConstantBufferSize", "GlobalMemSize", "LocalMemSize", "Image2DMaxWidth", "Image2DMaxHeight"]
root = {"class": "VXPatch", "state": {
    "nodes": [{"class": "VXOpenCLInfo", "key": "info", "state": {}}],
    "publishedInputPorts": [{"key": "device", "node": "info", "port": "inputDevices"}],
    "publishedOutputPorts": [{"key": o, "node": "info", "port": "outputDevice" + o} for o in outputs]}}
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"rootPatch": root, "name": "OpenCL devices"}, f, fmt=plistlib.FMT_BINARY)
)PY";

// clinfo's raw listing of the first platform: one map of property to text per device, in order.
std::vector<std::map<std::string, std::string>> clinfoDevices() {
    std::string text;
    EXPECT_EQ(vxtest::runCommand("clinfo --raw 2>/dev/null", &text), 0) << "clinfo did not run";
    std::vector<std::map<std::string, std::string>> devices;
    std::istringstream lines(text);
    std::string line, platform;
    while (std::getline(lines, line)) {
        if (line.size() < 3 || line[0] != '[') continue;
        size_t slash = line.find('/'), close = line.find(']');
        if (slash == std::string::npos || close == std::string::npos || slash > close) continue;
        std::string name = line.substr(1, slash - 1), index = line.substr(slash + 1, close - slash - 1);
        if (platform.empty()) platform = name;
        if (name != platform || index == "*") continue;
        std::istringstream fields(line.substr(close + 1));
        std::string key, value;
        fields >> key;
        std::getline(fields, value);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of(' ') + 1);
        size_t i = std::stoul(index);
        if (devices.size() <= i) devices.resize(i + 1);
        devices[i][key] = value;
    }
    return devices;
}

class OpenCLInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<cl_device_id> cpus;
        VX_ASSERT_CL_DEVICES(cpus);
        path = dir.str() + "/info.vxc";
        vxtest::writeFile(dir.str() + "/write.py", kWrite);
        ASSERT_EQ(vxtest::runCommand("python3 " + dir.str() + "/write.py " + path), 0);
    }
    Ref<VXPatch> load() {
        std::optional<KsDictionary> composition = VXCompositionFromFile(path);
        EXPECT_TRUE(composition);
        bool ok = false;
        Ref<VXPatch> root = composition ? VXPatchFromComposition(&*composition, &ok) : nullptr;
        EXPECT_TRUE(ok);
        return root;
    }
    static KsValue output(VXPatch* root, const std::string& key) {
        VXPort* port = ksCast<VXPort>(root->portForKey(key));
        return port ? port->value() : KsValue();
    }
    vxtest::TempDir dir;
    std::string path;
};

TEST_F(OpenCLInfoTest, OutputsMatchClinfoForEveryDevice) {
    auto expected = clinfoDevices();
    ASSERT_FALSE(expected.empty()) << "clinfo lists no device";
    // The patch lists GPUs first, then CPUs; PoCL has CPUs only, in clinfo's order.
    for (const auto& d : expected) ASSERT_EQ(d.at("CL_DEVICE_TYPE"), "CL_DEVICE_TYPE_CPU");
    Ref<VXPatch> root = load();
    ASSERT_TRUE(root);
    Ref<VXContext> context = makeRef<VXContext>();
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    auto* info = ksCast<VXOpenCLInfo>(root->nodeForKey("info"));
    ASSERT_TRUE(info);
    // Count and menu are there after set-up, before any frame.
    EXPECT_EQ(info->outputDeviceCount->indexValue(), expected.size());
    EXPECT_EQ(info->inputDevices->maxIndexValue(), expected.size() - 1);
    const KsArray* menu = info->inputDevices->userInfo().findArray("menu");
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& d = expected[i];
        EXPECT_EQ((*menu)[i].stringValue(), " " + d.at("CL_DEVICE_NAME") + " " + d.at("CL_DEVICE_VENDOR") + ", " +
                                                d.at("CL_DEVICE_VERSION") + "\n");
        ksCast<VXPort>(root->portForKey("device"))->setValue(KsValue(uint64_t(i)));
        ASSERT_TRUE(root->render(double(i), KsDictionary()));
        EXPECT_EQ(output(root.get(), "Count").integerValue(), int64_t(expected.size()));
        EXPECT_EQ(output(root.get(), "Type").stringValue(), "CL_DEVICE_CPU");
        const std::pair<const char*, const char*> texts[] = {
            {"Name", "CL_DEVICE_NAME"}, {"Vendor", "CL_DEVICE_VENDOR"}, {"Version", "CL_DEVICE_VERSION"}};
        for (auto [key, property] : texts) EXPECT_EQ(output(root.get(), key).stringValue(), d.at(property)) << key;
        const std::pair<const char*, const char*> numbers[] = {
            {"MaxComputeUnits", "CL_DEVICE_MAX_COMPUTE_UNITS"},
            {"MaxWorkItemDimensions", "CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS"},
            {"MaxWorkGroupSize", "CL_DEVICE_MAX_WORK_GROUP_SIZE"},
            {"MaxReadImageArgs", "CL_DEVICE_MAX_READ_IMAGE_ARGS"},
            {"MaxWriteImageArgs", "CL_DEVICE_MAX_WRITE_IMAGE_ARGS"},
            {"MaxSamplers", "CL_DEVICE_MAX_SAMPLERS"},
            {"MaxConstantsArgs", "CL_DEVICE_MAX_CONSTANT_ARGS"},
            {"MaxConstantBufferSize", "CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE"},
            {"GlobalMemSize", "CL_DEVICE_GLOBAL_MEM_SIZE"},
            {"LocalMemSize", "CL_DEVICE_LOCAL_MEM_SIZE"},
            {"Image2DMaxWidth", "CL_DEVICE_IMAGE2D_MAX_WIDTH"},
            {"Image2DMaxHeight", "CL_DEVICE_IMAGE2D_MAX_HEIGHT"}};
        for (auto [key, property] : numbers)
            EXPECT_EQ(output(root.get(), key).doubleValue(), std::stod(d.at(property))) << key;
    }
    context->stopRenderingPatch(root.get());
}

TEST_F(OpenCLInfoTest, AnUnchangedIndexLeavesTheOutputsAndALargeOneIsClamped) {
    Ref<VXPatch> root = load();
    Ref<VXContext> context = makeRef<VXContext>();
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    auto* info = ksCast<VXOpenCLInfo>(root->nodeForKey("info"));
    ASSERT_TRUE(root->render(0, KsDictionary()));
    std::string name = info->outputDeviceName->stringValue();
    EXPECT_FALSE(name.empty());
    uint64_t stamp = info->outputDeviceName->_timestamp();
    ASSERT_TRUE(root->render(1, KsDictionary()));
    EXPECT_EQ(info->outputDeviceName->_timestamp(), stamp);
    // Past the last device: the index port clamps it to the last one.
    ksCast<VXPort>(root->portForKey("device"))->setValue(KsValue(uint64_t(99)));
    EXPECT_EQ(info->inputDevices->indexValue(), info->deviceCount() - 1);
    ASSERT_TRUE(root->render(2, KsDictionary()));
    EXPECT_EQ(info->outputDeviceName->stringValue(), info->deviceName(info->deviceCount() - 1));
    context->stopRenderingPatch(root.get());
}

TEST_F(OpenCLInfoTest, ClassAndStateThroughACompositionFile) {
    Ref<VXPatch> root = load();
    auto* info = ksCast<VXOpenCLInfo>(root->nodeForKey("info"));
    ASSERT_TRUE(info);
    EXPECT_TRUE(VXPatchClassRecord::of(info->ksClass())->isSafe());
    EXPECT_FALSE(VXPatchClassRecord::of(info->ksClass())->allowsSubpatchesWithIdentifier(GFIdentifier()));
    // The first load adds the ports' user info from the attribute file: stable from the second save.
    Ref<VXPatch> again = vxtest::throughFile(root.get());
    ASSERT_TRUE(again);
    Ref<VXPatch> third = vxtest::throughFile(again.get());
    ASSERT_TRUE(third);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(third.get())), vxtest::asXML(VXPatchToComposition(again.get())));
    EXPECT_TRUE(ksCast<VXOpenCLInfo>(third->nodeForKey("info")));
    // The attribute file names the ports.
    auto* description = GFNodeClassDescriptionRegistry::classDescriptionForClass(info->ksClass());
    ASSERT_TRUE(description);
    std::optional<KsDictionary> node = description->attributesForNodeIdentifier(GFIdentifier());
    ASSERT_TRUE(node && node->findString("name"));
    EXPECT_EQ(*node->findString("name"), "OpenCL Info");
    std::optional<KsDictionary> port =
        description->attributesForOutputPort("outputDeviceGlobalMemSize", GFIdentifier());
    ASSERT_TRUE(port && port->findString("name"));
    EXPECT_EQ(*port->findString("name"), "Global Memory Size");
}

// E7: with no platform at all (the loader finds no vendor), the patch has no device: its count is
// 0, the index stays at 0 and the outputs keep their defaults.
TEST_F(OpenCLInfoTest, NoPlatformMeansNoDeviceAndDefaultOutputs) {
    std::string out;
    int status = vxtest::runCommand("OCL_ICD_VENDORS=" + dir.str() + "/none " + std::string(VX_TEST_BINARY_DIR) +
                                        "/tools/vexilo-render " + path + " --time 0 --set device=3 --json 2>&1",
                                    &out);
    ASSERT_EQ(status, 0) << out;
    for (const char* expected :
         {"\"Count\": 0", "\"Name\": \"\"", "\"MaxComputeUnits\": 0", "\"GlobalMemSize\": 0", "\"Type\": \"\""})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << " in " << out;
}

}  // namespace
