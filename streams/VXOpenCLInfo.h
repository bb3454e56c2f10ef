#pragma once
// A patch that lists the OpenCL devices of the machine, GPUs first and then CPUs, and outputs the
// properties of the one its index input picks. It asks the default platform directly, so it
// shows every device whether or not a composition computes on it.

#include <vector>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "streams/VXOpenCL.h"

class VXOpenCLInfo : public VXPatch {
    VX_PATCH_CLASS(VXOpenCLInfo, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.safe();
        c.port("inputDevices", &VXOpenCLInfo::inputDevices);
        c.port("outputDeviceCount", &VXOpenCLInfo::outputDeviceCount);
        c.port("outputDeviceType", &VXOpenCLInfo::outputDeviceType);
        c.port("outputDeviceName", &VXOpenCLInfo::outputDeviceName);
        c.port("outputDeviceVendor", &VXOpenCLInfo::outputDeviceVendor);
        c.port("outputDeviceVersion", &VXOpenCLInfo::outputDeviceVersion);
        c.port("outputDeviceMaxComputeUnits", &VXOpenCLInfo::outputDeviceMaxComputeUnits);
        c.port("outputDeviceMaxWorkItemDimensions", &VXOpenCLInfo::outputDeviceMaxWorkItemDimensions);
        c.port("outputDeviceMaxWorkGroupSize", &VXOpenCLInfo::outputDeviceMaxWorkGroupSize);
        c.port("outputDeviceMaxReadImageArgs", &VXOpenCLInfo::outputDeviceMaxReadImageArgs);
        c.port("outputDeviceMaxWriteImageArgs", &VXOpenCLInfo::outputDeviceMaxWriteImageArgs);
        c.port("outputDeviceMaxSamplers", &VXOpenCLInfo::outputDeviceMaxSamplers);
        c.port("outputDeviceMaxConstantsArgs", &VXOpenCLInfo::outputDeviceMaxConstantsArgs);
        c.port("outputDeviceMaxConstantBufferSize", &VXOpenCLInfo::outputDeviceMaxConstantBufferSize);
        c.port("outputDeviceGlobalMemSize", &VXOpenCLInfo::outputDeviceGlobalMemSize);
        c.port("outputDeviceLocalMemSize", &VXOpenCLInfo::outputDeviceLocalMemSize);
        c.port("outputDeviceImage2DMaxWidth", &VXOpenCLInfo::outputDeviceImage2DMaxWidth);
        c.port("outputDeviceImage2DMaxHeight", &VXOpenCLInfo::outputDeviceImage2DMaxHeight);
    }

    // Lists the devices; fails when the platform answers an error other than "no device" (a
    // machine without an OpenCL platform counts as one without devices).
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    // Publishes the device menu and count; refused outside a graphics context.
    bool setup(VXContext* context) override;
    // Fills every output for the picked device when the index changed (or on the first run).
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void _updateContextInfo(VXContext* context);

    uint64_t deviceCount() const { return devices_.size(); }
    // One line per device, " name vendor, version\n".
    std::vector<std::string> deviceNames() const;
    uint64_t deviceType(uint64_t index) const;
    std::string deviceName(uint64_t index) const;
    std::string deviceVendor(uint64_t index) const;
    std::string deviceVersion(uint64_t index) const;
    uint32_t deviceMaxComputeUnits(uint64_t index) const;
    uint32_t deviceMaxWorkItemDimensions(uint64_t index) const;
    uint64_t deviceMaxWorkGroupSize(uint64_t index) const;
    uint32_t deviceMaxReadImageArgs(uint64_t index) const;
    uint32_t deviceMaxWriteImageArgs(uint64_t index) const;
    uint32_t deviceMaxSamplers(uint64_t index) const;
    uint32_t deviceMaxConstantsArgs(uint64_t index) const;
    uint64_t deviceMaxConstantBufferSize(uint64_t index) const;
    uint64_t deviceGlobalMemSize(uint64_t index) const;
    uint64_t deviceLocalMemSize(uint64_t index) const;
    uint64_t deviceImage2DMaxWidth(uint64_t index) const;
    uint64_t deviceImage2DMaxHeight(uint64_t index) const;

    VXIndexPort* inputDevices = nullptr;
    VXIndexPort* outputDeviceCount = nullptr;
    VXStringPort* outputDeviceType = nullptr;
    VXStringPort* outputDeviceName = nullptr;
    VXStringPort* outputDeviceVendor = nullptr;
    VXStringPort* outputDeviceVersion = nullptr;
    VXIndexPort* outputDeviceMaxComputeUnits = nullptr;
    VXIndexPort* outputDeviceMaxWorkItemDimensions = nullptr;
    VXIndexPort* outputDeviceMaxWorkGroupSize = nullptr;
    VXIndexPort* outputDeviceMaxReadImageArgs = nullptr;
    VXIndexPort* outputDeviceMaxWriteImageArgs = nullptr;
    VXIndexPort* outputDeviceMaxSamplers = nullptr;
    VXIndexPort* outputDeviceMaxConstantsArgs = nullptr;
    VXIndexPort* outputDeviceMaxConstantBufferSize = nullptr;
    VXNumberPort* outputDeviceGlobalMemSize = nullptr;
    VXIndexPort* outputDeviceLocalMemSize = nullptr;
    VXIndexPort* outputDeviceImage2DMaxWidth = nullptr;
    VXIndexPort* outputDeviceImage2DMaxHeight = nullptr;

private:
    std::vector<cl_device_id> devices_;
    bool filled_ = false;
};
