// The device walk the udev backends share, over the memory devices every Linux system lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Hid/HidUdevBackendPrivate.h"

namespace {

// Lists the device nodes the walk visits, stopping once it holds `limit` of them.
class NodeLister : public detail::HidUdevBackend {
public:
    NodeLister() : HidUdevBackend("mem") {}
    std::vector<Ref<HidDevice>> copyDevices() override { return {}; }
    std::vector<std::string> nodes(const char* subsystem, udev_device* parent, size_t limit) const {
        std::vector<std::string> found;
        forEachDevice(subsystem, parent, [&](udev_device* dev) {
            if (const char* node = udev_device_get_devnode(dev)) found.push_back(node);
            return found.size() < limit;
        });
        return found;
    }
};

}  // namespace

TEST(HidUdevBackend, TheWalkVisitsTheDevicesOfASubsystemUntilAVisitSaysStop) {
    if (::access("/sys/class/mem/null", F_OK) != 0) GTEST_SKIP() << "sysfs lists no memory devices here";
    Ref<NodeLister> lister = makeRef<NodeLister>();
    const std::vector<std::string> all = lister->nodes("mem", nullptr, 100);
    for (const char* node : {"/dev/null", "/dev/zero"})
        EXPECT_NE(std::find(all.begin(), all.end(), node), all.end()) << node;
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(lister->nodes("mem", nullptr, 1), std::vector<std::string>{all[0]});
    EXPECT_TRUE(lister->nodes("no-such-subsystem", nullptr, 100).empty());

    // Below a parent: the parent itself, which has no devices under it.
    udev* handle = udev_new();
    ASSERT_TRUE(handle);
    udev_device* null = udev_device_new_from_syspath(handle, "/sys/class/mem/null");
    ASSERT_TRUE(null);
    EXPECT_EQ(lister->nodes("mem", null, 100), std::vector<std::string>{"/dev/null"});
    udev_device_unref(null);
    udev_unref(handle);
}
