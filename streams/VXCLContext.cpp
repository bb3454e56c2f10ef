/*
 * Wraps an OpenCL context: it picks a device for each thread, keeps command queues per thread and
 * device, builds and caches programs, and answers questions about the device in use. Most of this
 * goes through device(), whose answer is remembered per thread, so setDevice on one thread does
 * not change what another sees. The thread tables are keyed by the context's serial and need no
 * lock, as a thread touches only its own. The program cache belongs to the context object, with
 * keys made from the device and the source text.
 */
#include "streams/VXCLContext.h"

#include <cstring>
#include <map>
#include <vector>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/VXMD5.h"
#include "image/VXCache.h"
#include "platform/Ks/core/KsFormat.h"
#include "streams/VXOpenCLPrivate.h"

KS_DEFINE_CLASS(VXCLProgram, KsObject, nullptr)
KS_DEFINE_CLASS(VXCLContext, KsObject, nullptr)

VXCLProgram::VXCLProgram(cl_program program) : program_(program) {
    // Takes a reference of its own, so the creator still has to release or pass on the one it
    // holds.
    if (program_) clRetainProgram(program_);
}

VXCLProgram::~VXCLProgram() {
    if (program_) clReleaseProgram(program_);
}

namespace {

// Contexts are identified by serial rather than by address: a new context could be placed where a
// destroyed one was and would then find the old one's queues in another thread's table.
std::atomic<uint64_t> nextSerial{1};
std::atomic<uint64_t> programBuilds{0};

// The calling thread's command queues, per context serial and device; released with the thread.
struct ThreadQueues {
    std::map<uint64_t, std::map<cl_device_id, cl_command_queue>> byContext;
    ThreadQueues() = default;
    ThreadQueues(const ThreadQueues&) = delete;
    ThreadQueues& operator=(const ThreadQueues&) = delete;
    ~ThreadQueues() {
        for (auto& [serial, queues] : byContext)
            for (auto& [device, queue] : queues) clReleaseCommandQueue(queue);
    }
    // Only the calling thread's queues for this serial go; a serial with no entry is ignored.
    void drop(uint64_t serial) {
        auto found = byContext.find(serial);
        if (found == byContext.end()) return;
        for (auto& [device, queue] : found->second) clReleaseCommandQueue(queue);
        byContext.erase(found);
    }
};

// The calling thread's device per context serial; absent until the first choice.
using ThreadDevices = std::map<uint64_t, cl_device_id>;

// The device choices can be reset without touching the queues, as _releaseContextCache does.
struct ThreadTables {
    ThreadQueues queues;
    std::optional<ThreadDevices> devices;
};

// The tables live on the heap, reached through a plain pointer that stays readable after the
// thread's objects are destroyed: a context released later at exit (by a static object) finds
// no tables instead of destroyed ones.
thread_local ThreadTables* tTables = nullptr;
thread_local bool tTablesGone = false;

struct ThreadTablesOwner {
    ~ThreadTablesOwner() {
        delete tTables;
        tTables = nullptr;
        tTablesGone = true;
    }
};

// Null once the thread's tables are gone.
ThreadTables* threadTables() {
    if (tTablesGone) return nullptr;
    if (!tTables) {
        // Passing here for the first time in a thread constructs the owner and so schedules its
        // destructor for the thread's end. Without it the heap tables would never be deleted.
        thread_local ThreadTablesOwner owner;
        (void)owner;
        tTables = new ThreadTables;
    }
    return tTables;
}

// Hashes the handle itself, not the device's name, so the key means something only within this
// process.
VXMD5 deviceKey(cl_device_id device) { return VXMD5WithBytes(&device, sizeof device); }

// The build log of the program for the device: first into 2,048 bytes, then, when the log says
// it is longer, into a buffer of its size. `shortFailure` is the text of a failed first read of a
// short log; null when a long read fails.
std::optional<std::string> buildLog(cl_program program, cl_device_id device, const char* caller,
                                    const char* shortFailure) {
    std::vector<char> buffer(2048, '\0');
    size_t size = 0;
    cl_int error = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, buffer.size(), buffer.data(), &size);
    if (error == CL_SUCCESS) return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
    // A log that does not fit makes the first read fail, so the size is asked for alone. If that
    // also fails, or the log would have fitted in 2,048 bytes, the failure had another cause and
    // the short text is returned.
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS ||
        size <= buffer.size())
        return std::string(shortFailure);
    // The extra byte keeps the text terminated even if the log fills all of its reported size.
    buffer.assign(size + 1, '\0');
    error = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, buffer.data(), nullptr);
    if (error == CL_SUCCESS) return std::string(buffer.data());
    VXCLDebugError("clGetProgramBuildInfo", caller, error);
    return std::nullopt;
}

}  // namespace

VXCLContext::VXCLContext() : serial_(nextSerial.fetch_add(1)) {}

VXCLContext::~VXCLContext() {
    // The tables of this thread go at once; other threads drop theirs when they end (their
    // queues keep the OpenCL context alive until then, and the serial is never reused).
    if (ThreadTables* tables = threadTables()) {
        tables->queues.drop(serial_);
        if (tables->devices) tables->devices->erase(serial_);
    }
    // Drops the cached programs while this object still holds its reference to the context.
    programCache_ = nullptr;
    if (context_) clReleaseContext(context_);
}

// Raises for a null context but returns null when an OpenCL query fails, so callers have to handle
// both.
Ref<VXCLContext> VXCLContext::makeWithContext(cl_context context, const KsDictionary* options) {
    Ref<VXCLContext> made = Ref<VXCLContext>::adopt(new VXCLContext());
    if (!made->initWithContext(context, options)) return nullptr;
    return made;
}

bool VXCLContext::initWithContext(cl_context context, const KsDictionary* options) {
    static const char* const kCaller = "-[VXCLContext initWithContext:options:]";
    if (!context) GFThrowException(this, "initWithContext:options:", KsGenericException, "%@: Null context", this);
    clRetainContext(context);
    // Stored right after the retain, so that the destructor balances it on each failing return
    // below.
    context_ = context;
    size_t size = 0;
    cl_int error = clGetContextInfo(context, CL_CONTEXT_DEVICES, 0, nullptr, &size);
    if (error == CL_SUCCESS) {
        // The first query gives bytes, not a count: with 8-byte handles, 16 bytes mean two
        // devices.
        devices_.resize(size / sizeof(cl_device_id));
        error = clGetContextInfo(context, CL_CONTEXT_DEVICES, size, devices_.data(), nullptr);
    }
    if (error != CL_SUCCESS) {
        VXCLDebugError("clGetContextInfo", kCaller, error);
        return false;
    }
    for (cl_device_id device : devices_) {
        cl_device_type type = 0;
        cl_bool images = CL_FALSE;
        error = clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
        if (error == CL_SUCCESS)
            error = clGetDeviceInfo(device, CL_DEVICE_IMAGE_SUPPORT, sizeof images, &images, nullptr);
        if (error != CL_SUCCESS) {
            VXCLDebugError("clGetDeviceInfo", kCaller, error);
            return false;
        }
        // Appended in the order of devices_, so one index serves both lists; deviceType() relies
        // on this.
        deviceTypes_.push_back(type);
        // One device that is not a plain CPU and supports images is enough, and later devices do
        // not undo it.
        if (type != CL_DEVICE_TYPE_CPU && images == CL_TRUE) accelerated_ = true;
        // Tests a bit, not a threshold: levels 2 and 3 log the device, level 4 does not.
        if (GFDebuggingLevel() & 2) GFDebug("%@", deviceLine(device));
    }
    asynchronous_ = options && options->findBool("clContext.asynchronous").value_or(false);
    programCache_ = VXCache::makeWithMaximumSize(100, 0, nullptr);
    return true;
}

uint64_t VXCLContext::indexOfDevice(cl_device_id device) const {
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i] == device) return i;
    return kNotFound;
}

std::string VXCLContext::deviceLine(cl_device_id device) const {
    return VXCLDeviceLine(device, "-[VXCLContext deviceNames]");
}

std::vector<std::string> VXCLContext::deviceNames() const {
    std::vector<std::string> lines;
    for (cl_device_id device : devices_) lines.push_back(deviceLine(device));
    return lines;
}

// Returns the thread's remembered device, or picks the image-capable one with the most compute
// units. The comparison is strict, so with 8, 24 and 24 units the second device wins. A failed
// query returns null without remembering anything, so the next call tries again.
cl_device_id VXCLContext::device() {
    static const char* const kCaller = "-[VXCLContext device]";
    ThreadTables* tables = threadTables();
    if (tables && tables->devices) {
        auto found = tables->devices->find(serial_);
        // A remembered null is returned too: when no device supports images, the search is not
        // repeated until setDevice or _releaseContextCache changes the entry.
        if (found != tables->devices->end()) return found->second;
    }
    cl_device_id chosen = nullptr;
    cl_uint bestUnits = 0;
    for (cl_device_id candidate : devices_) {
        cl_bool images = CL_FALSE;
        cl_int error = clGetDeviceInfo(candidate, CL_DEVICE_IMAGE_SUPPORT, sizeof images, &images, nullptr);
        if (error != CL_SUCCESS) {
            VXCLDebugError("clGetDeviceInfo", kCaller, error);
            return nullptr;
        }
        if (images != CL_TRUE) continue;
        cl_uint units = 0;
        error = clGetDeviceInfo(candidate, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
        if (error != CL_SUCCESS) {
            VXCLDebugError("clGetDeviceInfo", kCaller, error);
            return nullptr;
        }
        if (units > bestUnits) {
            bestUnits = units;
            chosen = candidate;
        }
    }
    // Falls back to the first device when none was chosen, so bestDevice_ can be set although this
    // call returns null.
    bestDevice_.store(chosen ? chosen : (devices_.empty() ? nullptr : devices_.front()), std::memory_order_release);
    if (tables) {
        if (!tables->devices) tables->devices.emplace();
        (*tables->devices)[serial_] = chosen;
    }
    return chosen;
}

// Affects the calling thread only and does not check the device against devices_. For one outside
// the list, deviceType() gives 0. Queues made for the earlier device stay in the table and are
// found again on switching back.
void VXCLContext::setDevice(cl_device_id device) {
    ThreadTables* tables = threadTables();
    if (!tables) return;
    if (!tables->devices) tables->devices.emplace();
    (*tables->devices)[serial_] = device;
}

void VXCLContext::_releaseContextCache() {
    // Clears this thread's choices for every context, not just this one, including those made
    // through setDevice.
    if (ThreadTables* tables = threadTables()) tables->devices.reset();
}

// Returns the queue of the thread's current device, creating it on first use. The table keeps
// ownership, so a caller that needs the queue after abandonCommandQueue or the thread's end must
// retain it.
cl_command_queue VXCLContext::commandQueue() {
    ThreadTables* tables = threadTables();
    if (!tables) return nullptr;  // the thread is ending
    auto& queues = tables->queues.byContext[serial_];
    cl_device_id current = device();
    auto found = queues.find(current);
    if (found != queues.end()) return found->second;
    // Checks the index first, so that a null or foreign device is described without being queried.
    auto deviceText = [&] {
        return indexOfDevice(current) == kNotFound ? std::string("Invalid Device") : deviceLine(current);
    };
    if (GFDebuggingLevel() & 2)
        GFDebug("Creating an OpenCL command queue for a thread that has none, on device %@", deviceText());
    cl_int error = CL_SUCCESS;
    // No properties are asked for, so commands run in the order they are queued. A null device
    // skips creation and leaves the error at CL_SUCCESS, which is why the message below adds a
    // code only when there is one.
    cl_command_queue queue = current ? clCreateCommandQueue(context_, current, 0, &error) : nullptr;
    if (!queue) {
        GFLog("Failed creating an OpenCL command queue on device %@%@", deviceText(),
              error != CL_SUCCESS ? KsFormat(" (OpenCL error %i)", int(error)) : std::string());
        return nullptr;
    }
    // Only a working queue is stored; after a failure the next call tries again.
    queues[current] = queue;
    return queue;
}

// Drops the queue of the current device only; the next commandQueue() makes a fresh one. Queues
// for other devices on this thread stay.
void VXCLContext::abandonCommandQueue() {
    ThreadTables* tables = threadTables();
    if (!tables) return;
    auto& queues = tables->queues.byContext[serial_];
    auto found = queues.find(device());
    if (found == queues.end()) return;
    clReleaseCommandQueue(found->second);
    queues.erase(found);
}

// The caller owns one reference to the returned program and must release it, whether it was cached
// or just built.
cl_program VXCLContext::newProgramWithSource(const std::string& source, std::optional<std::string>* error) {
    static const char* const kCaller = "-[VXCLContext newProgramWithSource:error:]";
    cl_device_id current = device();
    // The device is part of the key because the build below targets that device alone; the same
    // source used on two devices is built twice.
    const VXMD5 keys[2] = {deviceKey(current), VXMD5WithBytes(source.data(), source.size())};
    if (Ref<KsObject> cached = programCache_->subcacheMatchingMd5List(keys, nullptr, 2)->copyAnyResource()) {
        cl_program program = static_cast<VXCLProgram*>(cached.get())->program();
        // The cached wrapper keeps its own reference; this one is for the caller. A cache hit
        // leaves the error text untouched, so warnings appear only with the build itself.
        clRetainProgram(program);
        return program;
    }
    const char* text = source.c_str();
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(context_, 1, &text, nullptr, &status);
    if (!program || status != CL_SUCCESS) {
        if (program) clReleaseProgram(program);
        if (error) *error = "Error creating program.";
        return nullptr;
    }
    // Counts build attempts across all contexts, failed ones included; cache hits do not reach it.
    programBuilds.fetch_add(1);
    // The option lets the compiler fuse a * b + c with reduced accuracy, so results may differ
    // slightly between devices.
    status = clBuildProgram(program, 1, &current, "-cl-mad-enable", nullptr, nullptr);
    if (status != CL_SUCCESS) {
        VXCLDebugError("clBuildProgram", kCaller, status);
        std::optional<std::string> log = buildLog(program, current, kCaller, "Error building program source.");
        // When a long log cannot be read there is no text, and the caller's string keeps its
        // earlier value.
        if (error && log) *error = *log;
        clReleaseProgram(program);
        return nullptr;
    }
    // A threshold this time: level 2 logs devices and queues but no warnings.
    if (GFDebuggingLevel() >= 3) {
        std::optional<std::string> log = buildLog(program, current, kCaller, "Error getting warning log.");
        if (log) {
            // Set although the build succeeded, so callers must judge success by the returned
            // program, not by the error text.
            if (error) *error = *log;
            GFLog("CL Compile warnings: %@", *log);
        }
    }
    // The wrapper retains the program for the cache, which leaves the creation reference to be
    // returned to the caller.
    Ref<VXCLProgram> wrapper = makeRef<VXCLProgram>(program);
    programCache_->addResource(wrapper.get(), 1, 0, keys, 2);
    return program;
}

uint64_t VXCLContext::programBuildsForTesting() { return programBuilds.load(); }

template <class T>
T VXCLContext::deviceValue(cl_device_info name, const char* caller) {
    // Without a device the result is T{}, so a numeric limit of 0 can mean that no device was
    // available.
    cl_device_id current = device();
    return current ? VXCLDeviceValue<T>(current, name, caller) : T{};
}

std::string VXCLContext::deviceText(cl_device_info name, const char* caller) {
    cl_device_id current = device();
    return current ? VXCLDeviceString(current, name, caller) : std::string();
}

uint64_t VXCLContext::deviceType() {
    // Reads the type recorded at initialization instead of asking OpenCL again; a null or unlisted
    // device gives 0.
    uint64_t index = indexOfDevice(device());
    return index == kNotFound ? 0 : deviceTypes_[index];
}
std::string VXCLContext::deviceName() { return deviceText(CL_DEVICE_NAME, "-[VXCLContext(Utilities) deviceName]"); }
std::string VXCLContext::deviceVendor() {
    return deviceText(CL_DEVICE_VENDOR, "-[VXCLContext(Utilities) deviceVendor]");
}
std::string VXCLContext::deviceVersion() {
    return deviceText(CL_DEVICE_VERSION, "-[VXCLContext(Utilities) deviceVersion]");
}
uint32_t VXCLContext::deviceMaxComputeUnits() {
    // The template argument has to match the type OpenCL defines for the query, as the value is
    // written with that size: cl_uint for counts, size_t for work-group and image sizes, cl_ulong
    // for memory sizes.
    return deviceValue<cl_uint>(CL_DEVICE_MAX_COMPUTE_UNITS, "-[VXCLContext(Utilities) deviceMaxComputeUnits]");
}
uint32_t VXCLContext::deviceMaxWorkItemDimensions() {
    return deviceValue<cl_uint>(CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS,
                                "-[VXCLContext(Utilities) deviceMaxWorkItemDimensions]");
}
uint64_t VXCLContext::deviceMaxWorkGroupSize() {
    return deviceValue<size_t>(CL_DEVICE_MAX_WORK_GROUP_SIZE, "-[VXCLContext(Utilities) deviceMaxWorkGroupSize]");
}
uint32_t VXCLContext::deviceMaxReadImageArgs() {
    return deviceValue<cl_uint>(CL_DEVICE_MAX_READ_IMAGE_ARGS, "-[VXCLContext(Utilities) deviceMaxReadImageArgs]");
}
uint32_t VXCLContext::deviceMaxWriteImageArgs() {
    return deviceValue<cl_uint>(CL_DEVICE_MAX_WRITE_IMAGE_ARGS, "-[VXCLContext(Utilities) deviceMaxWriteImageArgs]");
}
uint32_t VXCLContext::deviceMaxSamplers() {
    return deviceValue<cl_uint>(CL_DEVICE_MAX_SAMPLERS, "-[VXCLContext(Utilities) deviceMaxSamplers]");
}
uint32_t VXCLContext::deviceMaxConstantsArgs() {
    return deviceValue<cl_uint>(CL_DEVICE_MAX_CONSTANT_ARGS, "-[VXCLContext(Utilities) deviceMaxConstantsArgs]");
}
uint64_t VXCLContext::deviceMaxConstantBufferSize() {
    // Memory sizes are in bytes and can exceed 32 bits, hence the 64-bit type here and in the two
    // queries below.
    return deviceValue<cl_ulong>(CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE,
                                 "-[VXCLContext(Utilities) deviceMaxConstantBufferSize]");
}
uint64_t VXCLContext::deviceGlobalMemSize() {
    return deviceValue<cl_ulong>(CL_DEVICE_GLOBAL_MEM_SIZE, "-[VXCLContext(Utilities) deviceGlobalMemSize]");
}
uint64_t VXCLContext::deviceLocalMemSize() {
    return deviceValue<cl_ulong>(CL_DEVICE_LOCAL_MEM_SIZE, "-[VXCLContext(Utilities) deviceLocalMemSize]");
}
uint64_t VXCLContext::deviceImage2DMaxWidth() {
    return deviceValue<size_t>(CL_DEVICE_IMAGE2D_MAX_WIDTH, "-[VXCLContext(Utilities) deviceImage2DMaxWidth]");
}
uint64_t VXCLContext::deviceImage2DMaxHeight() {
    return deviceValue<size_t>(CL_DEVICE_IMAGE2D_MAX_HEIGHT, "-[VXCLContext(Utilities) deviceImage2DMaxHeight]");
}

std::string VXCLContext::description() const {
    return KsFormat("<%@ = %p | devices = %i>", className(), static_cast<const void*>(this),
                    static_cast<int>(devices_.size()));
}
