#pragma once
// One OpenCL context and what work on it needs: its devices with their types, the device each
// thread currently works with, one command queue per thread and device, and the built programs,
// cached by device and source text.
//
// The per-thread tables are private to their thread and need no lock; they are released when
// the thread ends. They know a context by a serial number that is never used twice, so a context
// made at the address of one that went away starts with tables of its own.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"
#include "streams/VXOpenCL.h"

class VXCache;

// One built program held by the program cache.
class VXCLProgram : public KsObject {
    KS_DECLARE_CLASS(VXCLProgram)
public:
    // `initWithProgram:`: retains the program.
    explicit VXCLProgram(cl_program program);
    cl_program program() const { return program_; }

protected:
    ~VXCLProgram() override;

private:
    cl_program program_;
};

class VXCLContext : public KsObject {
    KS_DECLARE_CLASS(VXCLContext)
public:
    // What `indexOfDevice` answers for a device of another context.
    static constexpr uint64_t kNotFound = uint64_t(INT64_MAX);

    // `initWithContext:options:`: retains the context. A null context raises; a failing device
    // query answers null. The one option read is "clContext.asynchronous" (a boolean).
    static Ref<VXCLContext> makeWithContext(cl_context context, const KsDictionary* options);

    cl_context context() const { return context_; }
    const std::vector<cl_device_id>& devices() const { return devices_; }
    uint64_t deviceCount() const { return devices_.size(); }
    uint64_t indexOfDevice(cl_device_id device) const;
    // One line per device, " name vendor, version\n".
    std::vector<std::string> deviceNames() const;
    // At least one device is not exactly the CPU type and supports images.
    bool isAccelerated() const { return accelerated_; }
    bool isAsynchronous() const { return asynchronous_; }
    // The default device chosen the last time a thread picked its default; null until then.
    cl_device_id bestDevice() const { return bestDevice_.load(std::memory_order_acquire); }

    // The calling thread's device for this context: on first use the image-capable device with the
    // most compute units (the first of equal ones); null when no device supports images or a
    // query fails.
    cl_device_id device();
    void setDevice(cl_device_id device);
    // The calling thread's queue for its current device, made on first use; null when it cannot
    // be made (logged), in which case the next call tries again.
    cl_command_queue commandQueue();
    // Lets go of the calling thread's queue for its current device, with whatever it still runs;
    // the next commandQueue() makes a new one.
    void abandonCommandQueue();
    // A program built for the thread's device with "-cl-mad-enable", served from the cache when
    // the same text was built for that device before. The caller owns one reference. On failure
    // null, with the build log (or what went wrong) in `error`; on success `error` carries the
    // build warnings when the debugging level is 3 or more.
    cl_program newProgramWithSource(const std::string& source, std::optional<std::string>* error);
    // Forgets the calling thread's device choices for every context, so that each picks its
    // default again.
    static void _releaseContextCache();

    // Queries about the calling thread's device; 0 or "" when there is none or a query fails.
    uint64_t deviceType();
    std::string deviceName();
    std::string deviceVendor();
    std::string deviceVersion();
    uint32_t deviceMaxComputeUnits();
    uint32_t deviceMaxWorkItemDimensions();
    uint64_t deviceMaxWorkGroupSize();
    uint32_t deviceMaxReadImageArgs();
    uint32_t deviceMaxWriteImageArgs();
    uint32_t deviceMaxSamplers();
    uint32_t deviceMaxConstantsArgs();
    uint64_t deviceMaxConstantBufferSize();
    uint64_t deviceGlobalMemSize();
    uint64_t deviceLocalMemSize();
    uint64_t deviceImage2DMaxWidth();
    uint64_t deviceImage2DMaxHeight();

    uint64_t serial() const { return serial_; }
    std::string description() const override;

    // How many programs were built (not served from the cache) by every context so far.
    static uint64_t programBuildsForTesting();

protected:
    VXCLContext();
    ~VXCLContext() override;

private:
    bool initWithContext(cl_context context, const KsDictionary* options);
    std::string deviceLine(cl_device_id device) const;
    template <class T>
    T deviceValue(cl_device_info name, const char* caller);
    std::string deviceText(cl_device_info name, const char* caller);

    cl_context context_ = nullptr;
    std::vector<cl_device_id> devices_;
    std::vector<cl_device_type> deviceTypes_;
    std::atomic<cl_device_id> bestDevice_{nullptr};
    bool accelerated_ = false;
    bool asynchronous_ = false;
    uint64_t serial_ = 0;
    Ref<VXCache> programCache_;
};
