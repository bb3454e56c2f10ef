/*
 * Collects the GPU and CPU devices of the first OpenCL platform when the patch is initialised, and
 * writes the properties of the picked one to output ports. The device list is filled once in
 * `initWithIdentifier`; the menu, the count output and each query read it afterwards, so a
 * position in that list is the index used throughout. `setup` publishes the menu and the count and
 * marks the outputs as stale, and `execute` then refreshes them when stale or when the input
 * changes.
 */
#include "streams/VXOpenCLInfo.h"

#include "graph/GFLog.h"
#include "graph/VXCLError.h"
#include "runtime/VXContext.h"
#include "streams/VXOpenCLPrivate.h"

VX_REGISTER_PATCH_CLASS(VXOpenCLInfo)

namespace {

const char* const kInit = "-[VXOpenCLInfo initWithIdentifier:]";

// The devices of one type on the platform: none for "no device" and for "no platform"; false
// with the error logged for any other failure.
bool devicesOfType(cl_platform_id platform, cl_device_type type, std::vector<cl_device_id>* out) {
    // The first call asks for the number alone, so that the vector can be sized before the second
    // call fills it.
    cl_uint count = 0;
    cl_int error = clGetDeviceIDs(platform, type, 0, nullptr, &count);
    // Returning true with `out` untouched lets the caller go on to the next type: on a machine
    // with only a CPU device, the GPU pass ends here and the CPU pass still adds its entry.
    if (error == CL_DEVICE_NOT_FOUND || error == CL_INVALID_PLATFORM) return true;
    if (error != CL_SUCCESS) {
        GFLog("clGetDeviceIDs() called from \"%s\" returned error %i (\"%s\")", kInit, static_cast<int>(error),
              CLErrorString(error));
        return false;
    }
    // OpenCL rejects a device array passed with zero entries, so an empty result must not reach
    // the second call.
    if (count == 0) return true;
    std::vector<cl_device_id> devices(count);
    error = clGetDeviceIDs(platform, type, count, devices.data(), nullptr);
    if (error != CL_SUCCESS) {
        VXCLDebugError("clGetDeviceIDs", kInit, error);
        return false;
    }
    // Appends, because the caller gathers two types in one vector.
    out->insert(out->end(), devices.begin(), devices.end());
    return true;
}

}  // namespace

bool VXOpenCLInfo::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // The default platform is the first the loader lists; a loader without any platform answers
    // "platform not found" (-1001), which is a machine without devices.
    cl_platform_id platform = nullptr;
    cl_uint platforms = 0;
    // Room for one platform is enough; `platforms` receives the total available, which may be
    // larger, and is only tested against zero.
    cl_int error = clGetPlatformIDs(1, &platform, &platforms);
    if (error == CL_SUCCESS && platforms > 0) {
        // Gathered in a local list so that `devices_` stays untouched when either pass fails. GPUs
        // come first: with one GPU and one CPU, index 0 is the GPU and index 1 the CPU.
        std::vector<cl_device_id> devices;
        if (!devicesOfType(platform, CL_DEVICE_TYPE_GPU, &devices) ||
            !devicesOfType(platform, CL_DEVICE_TYPE_CPU, &devices))
            return false;
        devices_ = std::move(devices);
    }
    // With no device there is nothing to pick: the index stays at 0.
    inputDevices->setMaxIndexValue(devices_.empty() ? 0 : devices_.size() - 1);
    return true;
}

bool VXOpenCLInfo::setup(VXContext* context) {
    // Only graphics contexts run this patch, once the rendering layer has them.
    KsClass* graphics = KsClass::named("VXGraphicsContext");
    // While no class of that name is registered, `graphics` is null and the check is skipped,
    // leaving the decision to the base class.
    if (graphics && (!context || !context->ksClass()->isSubclassOf(graphics))) return false;
    if (!VXPatch::setup(context)) return false;
    _updateContextInfo(context);
    // Makes the next `execute` write the outputs even if the input has not changed.
    filled_ = false;
    return true;
}

void VXOpenCLInfo::_updateContextInfo(VXContext*) {
    // Menu lines keep the order of `devices_`, so a line's position is the index `execute` looks
    // up.
    KsArray menu;
    for (const std::string& line : deviceNames()) menu.push_back(KsValue(line));
    inputDevices->userInfo().set("menu", KsValue(std::move(menu)));
    // Set here because `execute` returns early without devices and would never report a count of
    // 0.
    outputDeviceCount->setIndexValue(devices_.size());
}

bool VXOpenCLInfo::execute(VXContext*, double, const KsDictionary&) {
    // The empty test must come first, since `devices_.size() - 1` below would wrap around on an
    // empty list.
    if (devices_.empty() || (filled_ && !inputDevices->wasUpdated())) return true;
    filled_ = true;
    // Clamps an index past the end to the last device: with two devices, an input of 5 gives 1.
    uint64_t i = std::min<uint64_t>(inputDevices->indexValue(), devices_.size() - 1);
    outputDeviceType->setStringValue(deviceType(i) == CL_DEVICE_TYPE_CPU ? "CL_DEVICE_CPU" : "CL_DEVICE_GPU");
    outputDeviceName->setStringValue(deviceName(i));
    outputDeviceVendor->setStringValue(deviceVendor(i));
    outputDeviceVersion->setStringValue(deviceVersion(i));
    outputDeviceMaxComputeUnits->setIndexValue(deviceMaxComputeUnits(i));
    outputDeviceMaxWorkItemDimensions->setIndexValue(deviceMaxWorkItemDimensions(i));
    outputDeviceMaxWorkGroupSize->setIndexValue(deviceMaxWorkGroupSize(i));
    outputDeviceMaxReadImageArgs->setIndexValue(deviceMaxReadImageArgs(i));
    outputDeviceMaxWriteImageArgs->setIndexValue(deviceMaxWriteImageArgs(i));
    outputDeviceMaxSamplers->setIndexValue(deviceMaxSamplers(i));
    outputDeviceMaxConstantsArgs->setIndexValue(deviceMaxConstantsArgs(i));
    outputDeviceMaxConstantBufferSize->setIndexValue(deviceMaxConstantBufferSize(i));
    outputDeviceGlobalMemSize->setDoubleValue(static_cast<double>(deviceGlobalMemSize(i)));
    outputDeviceLocalMemSize->setIndexValue(deviceLocalMemSize(i));
    outputDeviceImage2DMaxWidth->setIndexValue(deviceImage2DMaxWidth(i));
    outputDeviceImage2DMaxHeight->setIndexValue(deviceImage2DMaxHeight(i));
    return true;
}

std::vector<std::string> VXOpenCLInfo::deviceNames() const {
    std::vector<std::string> lines;
    for (cl_device_id device : devices_) lines.push_back(VXCLDeviceLine(device, "-[VXOpenCLInfo deviceNames]"));
    return lines;
}

// Each query answers 0 or "" for an index outside the list.
#define VX_INFO_VALUE(Type, Name, Property)                                                                       \
    Type VXOpenCLInfo::Name(uint64_t index) const {                                                               \
        if (index >= devices_.size()) return 0;                                                                   \
        return static_cast<Type>(VXCLDeviceValue<Type>(devices_[index], Property, "-[VXOpenCLInfo " #Name ":]")); \
    }
// `#Name` turns the method name into the caller text, so `deviceName` reports as `-[VXOpenCLInfo
// deviceName:]`.
#define VX_INFO_TEXT(Name, Property)                                                      \
    std::string VXOpenCLInfo::Name(uint64_t index) const {                                \
        if (index >= devices_.size()) return {};                                          \
        return VXCLDeviceString(devices_[index], Property, "-[VXOpenCLInfo " #Name ":]"); \
    }

// The first argument is both the return type and the type the property is read as, so it has to
// match the width OpenCL defines: 32 bits for `cl_uint` properties, 64 for `cl_ulong` and
// bit-field ones.
VX_INFO_VALUE(uint64_t, deviceType, CL_DEVICE_TYPE)
VX_INFO_TEXT(deviceName, CL_DEVICE_NAME)
VX_INFO_TEXT(deviceVendor, CL_DEVICE_VENDOR)
VX_INFO_TEXT(deviceVersion, CL_DEVICE_VERSION)
VX_INFO_VALUE(uint32_t, deviceMaxComputeUnits, CL_DEVICE_MAX_COMPUTE_UNITS)
VX_INFO_VALUE(uint32_t, deviceMaxWorkItemDimensions, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS)
VX_INFO_VALUE(uint64_t, deviceMaxWorkGroupSize, CL_DEVICE_MAX_WORK_GROUP_SIZE)
VX_INFO_VALUE(uint32_t, deviceMaxReadImageArgs, CL_DEVICE_MAX_READ_IMAGE_ARGS)
VX_INFO_VALUE(uint32_t, deviceMaxWriteImageArgs, CL_DEVICE_MAX_WRITE_IMAGE_ARGS)
VX_INFO_VALUE(uint32_t, deviceMaxSamplers, CL_DEVICE_MAX_SAMPLERS)
VX_INFO_VALUE(uint32_t, deviceMaxConstantsArgs, CL_DEVICE_MAX_CONSTANT_ARGS)
VX_INFO_VALUE(uint64_t, deviceMaxConstantBufferSize, CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE)
VX_INFO_VALUE(uint64_t, deviceGlobalMemSize, CL_DEVICE_GLOBAL_MEM_SIZE)
VX_INFO_VALUE(uint64_t, deviceLocalMemSize, CL_DEVICE_LOCAL_MEM_SIZE)
VX_INFO_VALUE(uint64_t, deviceImage2DMaxWidth, CL_DEVICE_IMAGE2D_MAX_WIDTH)
VX_INFO_VALUE(uint64_t, deviceImage2DMaxHeight, CL_DEVICE_IMAGE2D_MAX_HEIGHT)
