/*
 * Runs one kernel of an OpenCL program as a graph patch whose ports are made from the kernel's
 * signature. Compiling a text lists its kernels, builds the program and parses the selected
 * signature into argument records and port lists. Each frame, execute() copies port values into
 * those records, then _executeKernel measures the inputs, plans work sizes, binds arguments,
 * enqueues and publishes results. Device memory stays in the records between frames, so a new
 * kernel means releasing the old kernel before the cached memory. Patches in shared mode take one
 * text per root patch from a store guarded by gSharedLock.
 */
#include "patches/programmable/VXOpenCL.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImagePort.h"
#include "image/VXPixelFormat.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXArray.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"
#include "streams/VXCLContext.h"
#include "streams/VXMemObject.h"
#include "streams/VXOpenCLPrivate.h"
#include "streams/VXProvider_OpenCL.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"
#include "streams/VXStreamProvider_VXMemObject.h"

VX_REGISTER_PATCH_CLASS(VXOpenCL)

namespace {

constexpr const char* kExecuteCaller = "-[VXOpenCL(OpenCL) _executeKernel:context:kernelExecutionInfo:]";
// The guard after each output buffer, and the byte it is filled with.
constexpr size_t kOutputGuardBytes = 4096;
constexpr uint8_t kOutputGuardByte = 0xA5;
// The highest number of parameter port entries a patch can have and still run. execute() logs and
// fails above it, before any device work starts.
constexpr size_t kMaxParameterEntries = 40;

// This flag and the time limit are atomics, so one thread can set them while another runs a
// kernel. This one sends planWork down its failure path for the work-group query; gKernelTimeLimit
// holds the limit that waits after a run use, ten seconds unless changed.
std::atomic<bool> gWorkGroupQueryFails{false};
constexpr double kKernelTimeLimit = 10;
std::atomic<double> gKernelTimeLimit{kKernelTimeLimit};

// How long a wait asks the event for its status before it sleeps: a short run (a small kernel
// and its read-back) ends within it, and its waiter goes on without the hand-off from the thread
// that runs the event's callbacks.
constexpr auto kEventPollTime = std::chrono::microseconds(200);

// Waits until `event` completes, `seconds` at most: false when it has not by then. The wait asks
// for the status (yielding in between) for a little while, then sleeps on a condition the event's
// callback signals; the state outlives a wait that gave up.
bool waitForEvent(cl_event event, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    // The polling window never passes the caller's deadline: with a limit of 50 microseconds the
    // loop polls for 50, not 200.
    const auto pollUntil = std::min(deadline, start + kEventPollTime);
    for (auto now = start; now < pollUntil; now = std::chrono::steady_clock::now()) {
        cl_int status = CL_QUEUED;
        // A failed status query ends only the polling. The callback below still gets its chance to
        // report completion within the deadline.
        if (clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status, nullptr) != CL_SUCCESS)
            break;
        // Complete, or ended with an error (negative): either way nothing runs any more.
        if (status <= CL_COMPLETE) return true;
        std::this_thread::yield();
    }
    struct State {
        std::mutex lock;
        std::condition_variable done;
        bool complete = false;
    };
    // The waiter and the callback each own a share of the state. The callback may run long after
    // this function has returned false, so it can use nothing on this stack; its own heap-held
    // share keeps the mutex and the condition alive until it has signalled and deletes that share.
    auto state = std::make_shared<State>();
    auto* held = new std::shared_ptr<State>(state);
    auto signal = [](cl_event, cl_int, void* data) {
        auto* held = static_cast<std::shared_ptr<State>*>(data);
        {
            // The flag changes under the lock, so the waiter cannot find it false and then miss
            // the notification before it goes to sleep.
            std::lock_guard<std::mutex> guard((*held)->lock);
            (*held)->complete = true;
        }
        (*held)->done.notify_all();
        delete held;
    };
    // With no callback registered nobody would signal or delete the share. The share is deleted
    // here, and the wait falls back to clWaitForEvents, to which the deadline does not apply.
    if (clSetEventCallback(event, CL_COMPLETE, signal, held) != CL_SUCCESS) {
        delete held;
        clWaitForEvents(1, &event);
        return true;
    }
    std::unique_lock<std::mutex> guard(state->lock);
    // The predicate form returns the flag's value when the deadline passes. A spurious wake-up
    // therefore keeps waiting, and a completion that arrives just at the deadline still counts as
    // finished.
    return state->done.wait_until(guard, deadline, [&] { return state->complete; });
}

const char* const kParseError = "Error parsing kernel arguments";
const char* const kNoKernel = "Could not find kernel";

// Builds the failure form of a status. Success is an empty dictionary in the methods below, so
// callers test a status with empty() before they look at its message.
KsDictionary errorStatus(const std::string& message) {
    KsDictionary status;
    status.set("error", true);
    status.set("message", message);
    return status;
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

uint32_t newlines(std::string_view text) { return uint32_t(std::count(text.begin(), text.end(), '\n')); }

// The last non-empty whitespace-separated word of a text.
std::string lastWord(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1])) --end;
    size_t begin = end;
    while (begin > 0 && !isBlank(text[begin - 1])) --begin;
    return std::string(text.substr(begin, end - begin));
}

// Without a newline the whole text is the line; a text that ends in a newline has an empty last
// line.
std::string_view lastLine(std::string_view text) {
    size_t newline = text.rfind('\n');
    return newline == std::string_view::npos ? text : text.substr(newline + 1);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct ElementType {
    const char* prefix;
    int32_t type;
    uint64_t size;
};
// Rows are tried in order by prefix, so "float", "float4" and "float*" all find the "float" row.
// The type numbers are the ones storeValue switches on and hostValues compares with an array's
// type; the size is that of one component in bytes. Images carry size 0 because their memory comes
// from image objects, not from a count of elements. A type without a row, such as "double", makes
// readArgumentType refuse the signature.
constexpr ElementType kElementTypes[] = {
    {"bool", 1, 1},           {"unsigned char", 2, 1}, {"uchar", 2, 1},         {"char", 3, 1},
    {"unsigned short", 4, 2}, {"ushort", 4, 2},        {"short", 5, 2},         {"unsigned int", 6, 4},
    {"uint", 6, 4},           {"int", 7, 4},           {"unsigned long", 8, 8}, {"ulong", 8, 8},
    {"long", 9, 8},           {"float", 10, 4},        {"image2d_t", 11, 0},    {"image3d_t", 11, 0},
};

int32_t programmableType(const VXCLArgumentInfo& info) {
    // Memory gets an image port when it is a 2-D image and a structure port otherwise, for buffers
    // and 3-D images alike. Among values, 16-bit integers and floats get number ports, whose value
    // is converted; 8-, 32- and 64-bit integers get index ports, whose low bits bindValueInput
    // copies.
    if (info.isMemory())
        return info.isImage() && info.dimensions == 2 ? kVXProgrammableType_Image : kVXProgrammableType_Structure;
    switch (info.type) {
        case 1: return kVXProgrammableType_Boolean;
        case 4:
        case 5:
        case 10: return kVXProgrammableType_Number;
        default: return kVXProgrammableType_Index;
    }
}

// The number of the record just appended to an argument array of `count` records, as the
// pixel-format and colour-space keys carry it: two digits while the array holds at most ten.
std::string placeNumber(size_t count) {
    // The caller appends the record first, so the count includes it: the third record gives "02"
    // and the eleventh gives "10". argumentNumber later reads exactly two digits back from the
    // key.
    const int place = int(count) - 1;
    return count < 11 ? KsFormat("0%i", place) : KsFormat("%i", place);
}

// The set repeats the keys of the list so that a duplicate argument name is found without walking
// the list.
void addEntry(GFList* list, std::set<std::string>* keys, const std::string& key, int32_t type, uint64_t size) {
    list->addObject(KsValue(Ref<KsObject>(VXParameterInfo::infoWithType(type, size))), KsValue(key));
    keys->insert(key);
}

// ---- host data of a stream ----

double arrayValue(const void* base, int32_t type, size_t index) {
    // Reads one component as a double; the caller keeps the index inside the array. 64-bit
    // integers beyond 2^53 lose their low bits on the way, and an unknown type reads as 0.
    switch (type) {
        case kVXArrayTypeBoolean:
        case kVXArrayTypeUInt8: return static_cast<const uint8_t*>(base)[index];
        case kVXArrayTypeSInt8: return static_cast<const int8_t*>(base)[index];
        case kVXArrayTypeUInt16: return static_cast<const uint16_t*>(base)[index];
        case kVXArrayTypeSInt16: return static_cast<const int16_t*>(base)[index];
        case kVXArrayTypeUInt32: return static_cast<const uint32_t*>(base)[index];
        case kVXArrayTypeSInt32: return static_cast<const int32_t*>(base)[index];
        case kVXArrayTypeUInt64: return double(static_cast<const uint64_t*>(base)[index]);
        case kVXArrayTypeSInt64: return double(static_cast<const int64_t*>(base)[index]);
        case kVXArrayTypeFloat: return static_cast<const float*>(base)[index];
        case kVXArrayTypeDouble: return static_cast<const double*>(base)[index];
        default: return 0;
    }
}

// Converting an out-of-range double to an integer is undefined in C++, so NaN and both limits are
// tested before the cast. As uint8_t, 300 becomes 255 and -5 becomes 0. For the 64-bit types
// double(max) rounds up to the next power of two; the >= test still catches it, so the cast sees
// only values that fit.
template <class T>
T saturated(double value) {
    if (std::isnan(value)) return 0;
    if (value <= double(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
    if (value >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return T(value);
}

// memcpy is used because the target lies in a byte vector and its address need not be aligned for
// T.
template <class T>
void put(uint8_t* out, T value) {
    std::memcpy(out, &value, sizeof value);
}

// Stores one number as a component of the given array type (integers saturate, NaN gives 0).
void storeValue(uint8_t* out, int32_t type, double value) {
    // A Boolean becomes 1 for anything but zero, and a float is narrowed without the saturating
    // step. A type without a case writes nothing, which leaves the zero bytes that the caller
    // prepared.
    switch (type) {
        case 1: *out = value != 0 ? 1 : 0; break;
        case 2: put(out, saturated<uint8_t>(value)); break;
        case 3: put(out, saturated<int8_t>(value)); break;
        case 4: put(out, saturated<uint16_t>(value)); break;
        case 5: put(out, saturated<int16_t>(value)); break;
        case 6: put(out, saturated<uint32_t>(value)); break;
        case 7: put(out, saturated<int32_t>(value)); break;
        case 8: put(out, saturated<uint64_t>(value)); break;
        case 9: put(out, saturated<int64_t>(value)); break;
        case 10: put(out, float(value)); break;
        default: break;
    }
}

// The stream's values laid out as `total` components of `type`: straight from a host array of that
// type, else converted number by number from the array or the members (missing values are 0).
// False when the stream has no readable data.
bool hostValues(VXStream* stream, int32_t type, size_t componentSize, size_t total, std::vector<uint8_t>* bytes) {
    // Zeroing first is what makes missing values 0, since the loops below stop when either the
    // source or the target runs out. A total of zero leaves the vector empty, and bindBufferInput
    // refuses an empty result.
    bytes->assign(total * componentSize, 0);
    KsValue source = stream->sourceRepresentation();
    if (VXArray* array = source.getIfObject<VXArray>()) {
        // An array counts elements, each of elementSize components, while this function counts
        // single components: 100 elements of four components hold 400 values.
        const size_t values = array->count() * array->elementSize();
        if (array->type() == type) {
            std::memcpy(bytes->data(), array->array(), std::min(values, total) * componentSize);
        } else {
            for (size_t i = 0; i < std::min(values, total); ++i)
                storeValue(bytes->data() + i * componentSize, type, arrayValue(array->array(), array->type(), i));
        }
        return true;
    }
    // Without a host array the members are flattened in order: a number takes one place and a
    // nested structure takes one place per member, so 5, (1, 2), 7 becomes 5, 1, 2, 7. A member of
    // another kind leaves one zero, which keeps the later values in position. A null member means
    // the data cannot be read, and the whole call fails.
    size_t at = 0;
    const size_t members = stream->count();
    for (size_t m = 0; m < members && at < total; ++m) {
        KsValue member = stream->memberAtIndex(m);
        if (member.isNumeric()) {
            storeValue(bytes->data() + at++ * componentSize, type, member.doubleValue());
        } else if (VXStructure* inner = member.getIfObject<VXStructure>()) {
            for (size_t c = 0; c < inner->count() && at < total; ++c)
                storeValue(bytes->data() + at++ * componentSize, type, inner->memberAtIndex(c).doubleValue());
        } else if (member.isNull()) {
            return false;
        } else {
            ++at;
        }
    }
    return true;
}

// ---- the shared texts of compositions ----

struct SharedComposition {
    // The root patch the entry was made for: once it is gone, a root made at its address must not
    // find its text.
    WeakRef<VXPatch> root;
    // The text that the members compile. It stays empty until setSourceForComposition gives one or
    // a patch that has its own text joins in setup().
    std::string source;
    // Plain pointers that own nothing. leaveComposition and the destructor take a patch out, so
    // the list must never be the only thing that knows of it.
    std::vector<VXOpenCL*> patches;
};
std::mutex gSharedLock;
std::map<const VXPatch*, SharedComposition>& sharedStore() {
    // The map is made on the heap and never deleted, so a patch destroyed while the process exits
    // still finds a valid store in its destructor.
    static auto* store = new std::map<const VXPatch*, SharedComposition>();
    return *store;
}

// The entry of a live root patch (made when `create`), with gSharedLock held; an entry whose
// root went away is dropped first.
SharedComposition* sharedEntry(const VXPatch* root, bool create) {
    // The result points into the map and may be used only while the caller still holds
    // gSharedLock. It is null when the root is null, or when there is no entry and none was asked
    // for; callers that pass `create` with a real root can use it without a test.
    auto& store = sharedStore();
    auto it = store.find(root);
    if (it != store.end() && it->second.root.expired()) {
        store.erase(it);
        it = store.end();
    }
    if (it != store.end()) return &it->second;
    if (!create || !root) return nullptr;
    SharedComposition& made = store[root];
    made.root = WeakRef<VXPatch>(const_cast<VXPatch*>(root));
    return &made;
}

bool profilingEnabled() {
    // Read once per process: a change of the default takes effect at the next launch.
    static const bool enabled = KsUserDefaults::standard().boolForKey("VXEnableCLProfiling");
    return enabled;
}

int profilingIterationCount() {
    static const int count = [] {
        // Accepts 1 to 999999 and falls back to 100 for anything else. The count later divides the
        // measured time, so it must never be zero.
        int64_t n = KsUserDefaults::standard().integerForKey("VXCLProfilingIterationCount");
        return n > 0 && n < 1000000 ? int(n) : 100;
    }();
    return count;
}

}  // namespace

// Records are held by shared pointers, so the buffer goes with the last holder. Code that releases
// the buffer earlier has to set `memory` to null as well, or it would be released twice.
VXCLArgumentInfo::~VXCLArgumentInfo() {
    if (memory) clReleaseMemObject(memory);
}

VXCLContext* VXOpenCLKernelContext() {
    // The reference is kept for the life of the process. Callers must test the result, which is
    // null when there is no shared stream manager.
    static Ref<VXStreamManager>* shared = new Ref<VXStreamManager>(VXStreamManager::copySharedManager());
    return *shared ? (*shared)->openCLContext() : nullptr;
}

VXOpenCL::~VXOpenCL() {
    // Waiting comes first: a run that was enqueued without waiting may still be using memory
    // objects held by the records and by the retired list.
    settleRetired(true);
    argumentInfos_.clear();
    releaseKernel();
    releaseProgram();
    std::lock_guard<std::mutex> lock(gSharedLock);
    // Every entry is searched, not just the one for the current root, so no list can keep a
    // pointer to this patch whatever mode it is in. An entry left without patches is erased
    // together with its text.
    for (auto it = sharedStore().begin(); it != sharedStore().end();) {
        auto& list = it->second.patches;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        it = list.empty() ? sharedStore().erase(it) : std::next(it);
    }
}

// Clearing argumentBound belongs to releasing the kernel. If it stayed set, setKernelArgument
// would see an unchanged value, skip the call, and leave that argument unset on the next kernel.
void VXOpenCL::releaseKernel() {
    if (kernel_) clReleaseKernel(kernel_);
    kernel_ = nullptr;
    // A kernel made later holds none of these arguments.
    for (const auto* infos : {&argumentInfos_, &resultInfos_})
        for (const VXCLArgumentRef& info : *infos) info->argumentBound = false;
}

cl_int VXOpenCL::setKernelArgument(VXCLArgumentInfo* info, size_t size, const void* value) {
    // Skips clSetKernelArg when the size, the null state and the bytes equal the last binding. For
    // memory the bytes are the cl_mem handle, and a new object may receive the handle value of a
    // released one. Whoever replaces an argument's memory must therefore clear argumentBound too,
    // even if the handles would compare equal.
    const bool same = info->argumentBound && info->boundArgument.size() == size && info->boundNull == !value &&
                      (!value || std::memcmp(info->boundArgument.data(), value, size) == 0);
    if (same) return CL_SUCCESS;
    cl_int error = clSetKernelArg(kernel_, cl_uint(info->argumentIndex), size, value);
    // A failed call leaves the argument marked as unbound, so the next frame tries again instead
    // of trusting the cached bytes.
    info->argumentBound = error == CL_SUCCESS;
    if (!info->argumentBound) return error;
    info->boundNull = !value;
    if (value)
        info->boundArgument.assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + size);
    else
        info->boundArgument.assign(size, 0);
    return error;
}

void VXOpenCL::releaseProgram() {
    if (program_) clReleaseProgram(program_);
    program_ = nullptr;
}

// Moves the memory object aside instead of dropping it, because an asynchronous run may still read
// it; settleRetired lets it go later. Clearing memObject and boundStream makes the next bind build
// new memory, even for the same image or stream.
void VXOpenCL::retire(VXCLArgumentInfo* info) {
    if (info->memObject) retired_.push_back(std::move(info->memObject));
    info->memObject = nullptr;
    info->boundStream = nullptr;
}

void VXOpenCL::settleRetired(bool wait) {
    // With no event pending, no run can still be using the retired objects, so they go at once.
    if (!pendingEvent_) {
        retired_.clear();
        return;
    }
    cl_int status = CL_COMPLETE;
    if (wait) {
        // A failed wait is logged and then treated as the end of the run, so that the event and
        // the retired objects are still released.
        cl_int error = clWaitForEvents(1, &pendingEvent_);
        if (error != CL_SUCCESS) VXCLDebugError("clWaitForEvents", kExecuteCaller, error);
    } else if (clGetEventInfo(pendingEvent_, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status, nullptr) !=
               CL_SUCCESS) {
        status = CL_COMPLETE;
    }
    // OpenCL statuses count down: CL_QUEUED is 3, CL_SUBMITTED 2, CL_RUNNING 1, CL_COMPLETE 0, and
    // errors are negative. A positive status keeps the objects for a later call, while an error
    // ends the run just as completion does.
    if (!wait && status > CL_COMPLETE) return;  // still queued or running
    clReleaseEvent(pendingEvent_);
    pendingEvent_ = nullptr;
    retired_.clear();
}

// _setSelectedKernel and cleanup both call releaseKernel before this, which marks the arguments
// unbound. Keep that order: otherwise a buffer made later with the same handle value could pass
// for one already bound. Inputs need no reset of their count, since a null `memory` alone forces a
// new buffer.
void VXOpenCL::_resetCache() {
    settleRetired(true);
    for (const VXCLArgumentRef& info : resultInfos_) {
        if (info->memory) clReleaseMemObject(info->memory);
        info->memory = nullptr;
        info->boundCount = 0;
    }
    for (const VXCLArgumentRef& info : argumentInfos_) {
        if (info->memory) clReleaseMemObject(info->memory);
        info->memory = nullptr;
        info->boundStream = nullptr;
        info->memObject = nullptr;
    }
}

// Starts with the options that add ports switched off, so the first signature makes no ports for
// device, thread sizes, output sizes or formats. "sharedProgram" starts the patch on the
// composition's text; any other identifier, or none, starts it on its own text.
bool VXOpenCL::initWithIdentifier(const GFIdentifier& identifier) {
    useBestDevice_ = true;
    deviceIndex_ = 0;
    customPixelFormat_ = false;
    automaticThreadDimensions_ = true;
    automaticOutputDimensions_ = true;
    workGroupSize_ = kUnset;
    useLocalKernel_ = !(identifier.has_value() && *identifier == "sharedProgram");
    // The identifier only chooses the first mode: the class is registered by its name alone, and
    // the mode is saved as "useLocalKernel", so the patch keeps no identifier that a saved
    // composition would have to find again.
    return VXProgrammablePatch::initWithIdentifier(identifier && *identifier == "sharedProgram" ? std::nullopt
                                                                                                : identifier);
}

// ---- function and kernel lists ----

void VXOpenCL::parseFunctionsAndKernels(const std::string& source, std::vector<FunctionEntry>* functions,
                                        std::vector<FunctionEntry>* kernels) {
    // Walks the text from brace to brace and keeps the nesting depth. The text before a "{" at
    // depth zero is taken as a function header, and its name is the last word before the
    // parenthesis. Nothing inside a body is examined, so nested blocks add no entries.
    functions->clear();
    kernels->clear();
    int64_t depth = 0;
    size_t pos = 0;
    const size_t n = source.size();
    while (pos < n) {
        size_t brace = source.find_first_of("{}", pos);
        const size_t chunkEnd = brace == std::string::npos ? n : brace;
        size_t runEnd = chunkEnd;
        while (runEnd < n && (source[runEnd] == '{' || source[runEnd] == '}')) ++runEnd;
        if (runEnd > chunkEnd && chunkEnd > pos && source[chunkEnd] == '{' && depth == 0) {
            std::string_view chunk(source.data() + pos, chunkEnd - pos);
            // The pieces: before the first "(", between parentheses, after the last.
            size_t pieceBegin = 0;
            // Pieces are tried until one is neither commented nor excluded. For "// helper (old)"
            // followed by the line "float f(float x)", the first piece ends in a commented line
            // and is skipped. The second piece is "old)", a newline and "float f"; its last line
            // gives the name "f".
            while (true) {
                size_t paren = chunk.find('(', pieceBegin);
                const size_t pieceEnd = paren == std::string_view::npos ? chunk.size() : paren;
                std::string_view piece = chunk.substr(pieceBegin, pieceEnd - pieceBegin);
                std::string_view line = lastLine(piece);
                // A line comment matters only on the piece's last line, where the name stands. A
                // block comment counts only when it opens in the piece and does not close there,
                // so a finished comment above a function does not hide it.
                const bool commented = contains(line, "//") || (contains(piece, "/*") && !contains(piece, "*/"));
                const bool excluded =
                    contains(line, "__constant") || contains(line, "#define") || contains(line, "static const");
                if (!commented && !excluded) {
                    std::string name = lastWord(line);
                    if (!name.empty()) {
                        // The stored line is the number of newlines before the end of the piece,
                        // so it counts from zero. "__kernel" is looked for in the whole piece, not
                        // just in its last line, because the keyword may stand on the line above
                        // the name.
                        FunctionEntry entry{name, newlines(std::string_view(source.data(), pos + pieceEnd))};
                        (contains(piece, "__kernel") ? kernels : functions)->push_back(std::move(entry));
                    }
                    break;
                }
                if (paren == std::string_view::npos) break;
                pieceBegin = paren + 1;
            }
        }
        // Adjacent braces are consumed as one run after the header was judged at the old depth. An
        // empty body "{}" adds one and takes one away, which leaves the depth at zero for the next
        // function.
        for (size_t i = chunkEnd; i < runEnd; ++i) depth += source[i] == '{' ? 1 : -1;
        pos = runEnd;
    }
}

std::vector<std::string> VXOpenCL::kernelNames() const {
    std::vector<std::string> names;
    for (const FunctionEntry& entry : kernels_) names.push_back(entry.name);
    return names;
}

// Plain functions come first and kernels after them; lineOfFunction counts its index in this same
// order, so the two must change together.
std::vector<std::string> VXOpenCL::functionNames() const {
    std::vector<std::string> names;
    for (const FunctionEntry& entry : functions_) names.push_back(entry.name);
    for (const FunctionEntry& entry : kernels_) names.push_back(entry.name);
    return names;
}

// With three functions and two kernels, index 4 becomes 1 after the subtraction and finds the
// second kernel, while index 5 is past the end and gives 0. The subtraction cannot wrap, because
// smaller indexes have already returned.
uint32_t VXOpenCL::lineOfFunction(uint64_t index) const {
    if (index < functions_.size()) return functions_[index].line;
    index -= functions_.size();
    return index < kernels_.size() ? kernels_[index].line : 0;
}

// ---- the kernel signature ----

namespace {

// Where the argument list of kernel `kernelName` opens and closes in `source`; an error status
// when the kernel or the end of its list is missing.
KsDictionary findArgumentList(const std::string& source, const std::string& kernelName, size_t* open, size_t* close) {
    size_t pos = 0;
    while (true) {
        size_t at = source.find("__kernel", pos);
        if (at == std::string::npos) return errorStatus(kNoKernel);
        pos = at + 8;
        // The blank after the keyword tells it apart from a longer identifier that merely begins
        // with the same eight characters.
        if (pos < source.size() && isBlank(source[pos])) {
            size_t paren = source.find('(', pos);
            if (paren == std::string::npos) return errorStatus(kNoKernel);
            std::string name = source.substr(pos, paren - pos);
            // What stands between the keyword and the parenthesis is the return type and the name:
            // "__kernel void blur(" leaves "blur" once "void" and the blanks are gone. The
            // comparison is for equality, so "blur2" is not taken for "blur".
            for (size_t v; (v = name.find("void")) != std::string::npos;) name.erase(v, 4);
            if (trimmed(name) == kernelName) {
                *open = paren;
                break;
            }
        }
    }
    *close = source.find(')', *open + 1);
    if (*close == std::string::npos) return errorStatus(kParseError);
    return KsDictionary();
}

// The words of one argument and the name and type they give: the type is the last word of two
// characters or more before the name (a pointer's type ends in "*"), that of the argument before
// when there is none, without blanks, with "unsigned " kept in front. False when the words give
// no name.
bool splitArgument(std::string text, const std::string& previousType, std::vector<std::string>* words,
                   std::string* name, std::string* type) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Splitting at each single space means doubled spaces give empty words. These do no harm
    // between words, as the search for the type passes over words shorter than two characters. For
    // "__global float *a" the words are "__global", "float" and "*a", which give the name "a" and
    // the type "float*".
    for (size_t b = 0;;) {
        size_t space = text.find(' ', b);
        words->push_back(text.substr(b, space == std::string::npos ? std::string::npos : space - b));
        if (space == std::string::npos) break;
        b = space + 1;
    }
    // An argument needs at least a type word and a name, and an empty last word means that no name
    // follows.
    if (words->empty() || words->back().empty() || words->size() < 2) return false;
    const std::string& last = words->back();
    const bool pointer = last[0] == '*';
    if (pointer) {
        *name =
            last.substr(last.find_first_not_of('*') == std::string::npos ? last.size() : last.find_first_not_of('*'));
    } else {
        *name = last;
    }
    // The search goes backwards from the word before the name, so the nearest word wins: "__global
    // const float *a" gives "float". The earlier words stay in `words`, where addArgument reads
    // the address space and the qualifier.
    for (size_t w = words->size() - 1; w-- > 0;)
        if ((*words)[w].size() >= 2) {
            *type = pointer ? (*words)[w] + "*" : (*words)[w];
            break;
        }
    if (type->empty()) *type = previousType;
    type->erase(std::remove(type->begin(), type->end(), ' '), type->end());
    // For "unsigned int x" the third word from the end is "unsigned", so the type becomes
    // "unsigned int" and finds its own row. Without this it would be read as a signed "int".
    if (words->size() >= 3 && startsWith((*words)[words->size() - 3], "unsigned")) *type = "unsigned " + *type;
    return true;
}

// What a type makes of an argument: memory or a value, its element type and size, and its
// dimensions (images) or components (vectors of at most four). False for a type no argument takes.
bool readArgumentType(const std::string& type, VXCLArgumentInfo* info) {
    if (endsWith(type, "*") || endsWith(type, "image2d_t") || endsWith(type, "image3d_t"))
        info->flags |= VXCLArgumentInfo::kMemory;
    const ElementType* element = nullptr;
    // The first row whose prefix fits decides the type; no match at all refuses the argument, and
    // with it the signature.
    for (const ElementType& row : kElementTypes)
        if (startsWith(type, row.prefix)) {
            element = &row;
            break;
        }
    if (!element) return false;
    info->type = element->type;
    info->elementSize = element->size;
    // Images return before the component count is read: they have dimensions instead, and the
    // vector rule below does not concern them.
    if (info->isImage()) {
        info->dimensions = std::string_view(element->prefix) == "image3d_t" ? 3 : 2;
        return true;
    }
    // Pointer stars are dropped before the trailing digits are read, so "float4*" gives four
    // components. Without digits the record keeps the component count it was made with. "float16"
    // parses as 16 and is refused by the limit of four.
    std::string bare = type;
    while (!bare.empty() && bare.back() == '*') bare.pop_back();
    size_t digits = bare.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(bare[digits - 1]))) --digits;
    if (digits < bare.size()) {
        // Too many digits to be a number is no vector width at all.
        uint64_t components = 0;
        const auto [end, failure] = std::from_chars(bare.data() + digits, bare.data() + bare.size(), components);
        if (failure != std::errc() || end != bare.data() + bare.size()) return false;
        info->components = components;
    }
    // Vectors wider than four components would name two ports alike.
    return info->components != 0 && info->components <= 4;
}

}  // namespace

// The parameter and result lists a signature makes, with the keys they hold.
struct VXOpenCL::SignatureLists {
    Ref<GFList> parameters = GFList::list(), results = GFList::list();
    std::set<std::string> parameterKeys{}, resultKeys{};

    void addParameter(const std::string& key, int32_t type, uint64_t size) {
        addEntry(parameters.get(), &parameterKeys, key, type, size);
    }
    void addResult(const std::string& key, int32_t type, uint64_t size) {
        addEntry(results.get(), &resultKeys, key, type, size);
    }
    // Parameters and results share one set of names, so an input and an output cannot have the
    // same key.
    bool holds(const std::string& key) const { return parameterKeys.count(key) || resultKeys.count(key); }
};

KsDictionary VXOpenCL::_parseKernel(const std::string& source, const std::string& kernelName) {
    // Parses in two stages: records and lists are built first, and the ports change only when
    // every argument has been understood. A signature that fails part-way returns its error before
    // setSignatureLists, so the patch keeps the ports it had. The old records go at once, which is
    // why _setSelectedKernel waits for pending work and releases cached memory first.
    argumentInfos_.clear();
    resultInfos_.clear();
    SignatureLists lists;
    // Option entries are put before the arguments. execute() recognises them by the end of their
    // key, while the argument entries that follow keep the order of the signature.
    if (!useBestDevice_) lists.addParameter("Custom-Device", kVXProgrammableType_Index, 1);
    if (!automaticThreadDimensions_) {
        lists.addParameter("Local-Dim", kVXProgrammableType_Index, 3);
        lists.addParameter("Global-Dim", kVXProgrammableType_Index, 3);
    }

    size_t open = 0, close = 0;
    if (KsDictionary status = findArgumentList(source, kernelName, &open, &close); !status.empty()) {
        VXPatchRenderingInfo* info = _renderingInfo();
        if (info && (info->flags & kVXRenderingFlagDebugging)) logMessage("Parameter scanning failed");
        return status;
    }
    // Leading and trailing line breaks of the list are layout, not words.
    std::string list = source.substr(open + 1, close - open - 1);
    size_t first = 0;
    while (first < list.size() && isBlank(list[first])) ++first;
    list.erase(0, first);
    while (!list.empty() && (list.back() == '\n' || list.back() == '\r' || list.back() == '\t')) list.pop_back();

    if (!list.empty()) {
        // The extra comma ends the last argument like every other one, so the search for a comma
        // in the loop always succeeds: "float a, int b" is read as "float a, int b,".
        list += ',';
        uint64_t argumentIndex = 0;
        std::string previousType;
        size_t at = 0;
        while (at < list.size()) {
            size_t comma = list.find(',', at);
            std::string text = list.substr(at, comma - at);
            at = comma + 1;
            while (at < list.size() && isBlank(list[at])) ++at;

            std::vector<std::string> words;
            std::string name, type;
            if (!splitArgument(std::move(text), previousType, &words, &name, &type)) return errorStatus(kParseError);
            // The name becomes a port key, so it must be acceptable as a key and must not already
            // be used by a parameter, a result or an option entry.
            if (name.empty() || !isKeyValid(&name) || lists.holds(name)) return errorStatus(kParseError);
            auto info = std::make_shared<VXCLArgumentInfo>();
            info->name = name;
            // The position counts through the whole signature, inputs and outputs together,
            // because clSetKernelArg needs that index even though the records are split into two
            // arrays.
            info->argumentIndex = argumentIndex++;
            if (!readArgumentType(type, info.get())) return errorStatus(kParseError);
            previousType = type;
            // The storage starts as zeros and already has the size that is later sent to the
            // kernel, so a component that no port fills is passed as 0.
            if (!info->isMemory()) info->value.assign(info->count * info->components * info->elementSize, 0);
            addArgument(info, trimmed(words[0]), trimmed(words[1]), lists);
        }
    } else if (source[close] != ')') {
        return errorStatus(kParseError);
    }
    setSignatureLists(lists);
    kernelName_ = kernelName;
    return KsDictionary();
}

void VXOpenCL::addArgument(const VXCLArgumentRef& info, const std::string& space, const std::string& qualifier,
                           SignatureLists& lists) {
    const std::string& name = info->name;
    // A __local argument has no data from the host; its only parameter is the size. That entry
    // stands for the argument itself, and execute() relies on this when it matches entries to
    // records.
    if (space == "__local") {
        info->flags |= VXCLArgumentInfo::kLocal;
        argumentInfos_.push_back(info);
        lists.addParameter(name + "-Input-Argument-Dim", kVXProgrammableType_Index, info->dimensions);
    } else if (!info->isMemory() || startsWith(name, "input") || qualifier == "const" || space == "__rd" ||
               qualifier == "__rd") {
        // Inputs are plain values, plus memory whose name starts with "input", whose second word
        // is "const", or which carries "__rd" as its first or second word. "__global const float
        // *a" is therefore an input, "__global float *b" an output, and "__global float *inputB"
        // an input by its name alone.
        argumentInfos_.push_back(info);
        lists.addParameter(name, programmableType(*info), info->isMemory() ? 1 : info->count * info->components);
        if (info->isImage() && info->dimensions == 3)
            lists.addParameter(name + "-Input-Argument-Dim", kVXProgrammableType_Index, 3);
        if (customPixelFormat_ && info->isImage()) {
            // The number comes from the array's size after the record was appended, so it is this
            // record's own place, and execute() uses it to find the record again.
            const std::string number = placeNumber(argumentInfos_.size());
            lists.addParameter(name + "-" + number + "-PixelFormat", kVXProgrammableType_Index, 1);
            lists.addParameter(name + "-" + number + "-ColorSpace", kVXProgrammableType_Index, 1);
        }
    } else {
        // All remaining memory is written by the kernel and becomes a result. A size entry is
        // added only when outputs are not sized automatically; execute() expects such entries in
        // the same order as these records.
        resultInfos_.push_back(info);
        lists.addResult(name, programmableType(*info), 1);
        if (!automaticOutputDimensions_)
            lists.addParameter(name + "-Argument-Dim", kVXProgrammableType_Index, info->dimensions);
        if (customPixelFormat_ && info->isImage() && info->dimensions == 2) {
            const std::string number = placeNumber(resultInfos_.size());
            lists.addParameter(name + "-" + number + "-Result-PixelFormat", kVXProgrammableType_Index, 1);
            lists.addParameter(name + "-" + number + "-Result-ColorSpace", kVXProgrammableType_Index, 1);
        }
    }
}

void VXOpenCL::setSignatureLists(const SignatureLists& lists) {
    // A key that changes sides leaves its old side before it appears on the new one: the
    // parameters first without the keys that are outputs now, then the results, then all.
    Ref<GFList> firstStep = GFList::list();
    GFList* currentResults = resultList();
    for (size_t i = 0; i < lists.parameters->count(); ++i) {
        KsValue key = lists.parameters->keyAtIndex(i);
        // If "data" was an output and becomes an input, the first list leaves it out while its
        // result port still exists, setResultList removes that port, and the last call adds the
        // parameter. At no step do both sides hold the key.
        if (currentResults && !currentResults->objectForKey(key).isNull()) continue;
        firstStep->addObject(lists.parameters->objectAtIndex(i), key);
    }
    setParameterList(firstStep.get());
    setResultList(lists.results.get());
    setParameterList(lists.parameters.get());
    // 64-bit value arguments take the whole range of an index.
    for (const VXCLArgumentRef& info : argumentInfos_) {
        // The ports exist only after the lists were set, so their ranges are adjusted here. Types
        // 8 and 9 are the 64-bit integers.
        if (info->isMemory() || (info->type != 8 && info->type != 9)) continue;
        if (const VXProgrammablePorts* ports = parameterPortsForKey(info->name))
            for (const Ref<VXPort>& port : *ports)
                if (auto* index = ksCast<VXIndexPort>(port.get())) index->setMaxIndexValue(UINT64_MAX);
    }
    setOptionPortRanges();
}

KsDictionary VXOpenCL::_setSelectedKernel(uint64_t index, const std::string& source) {
    // The order matters: releasing the kernel marks the arguments unbound, _resetCache then waits
    // for pending work and frees the memory, and only after that may _parseKernel drop the
    // records.
    selectedKernel_ = index;
    releaseKernel();
    _resetCache();
    // An index past the last kernel is not an error. The patch is left without a kernel, and
    // execute() fails until one is chosen.
    if (index >= kernels_.size()) return KsDictionary();
    KsDictionary status = _parseKernel(source, kernels_[index].name);
    if (!status.empty()) return status;
    // Without a program the signature alone is used: the patch gets its ports, but there is no
    // kernel to run.
    if (!program_) return status;
    cl_int error = CL_SUCCESS;
    kernel_ = clCreateKernel(program_, kernels_[index].name.c_str(), &error);
    if (!kernel_) return errorStatus("Error getting kernel.");
    setCustomizedName(kernels_[index].name);
    // The largest work-group size depends on the kernel, so the cached figure is dropped and
    // planWork asks again.
    workGroupSize_ = kUnset;
    return KsDictionary();
}

void VXOpenCL::setSelectedKernel(uint64_t index) {
    KsDictionary status = _setSelectedKernel(index, sourceOfType(useLocalKernel_ ? "sourceCode" : "globalSourceCode"));
    if (!status.empty()) GFLog("%@: %@", this, status.findString("message") ? *status.findString("message") : "");
}

// ---- compilation ----

std::optional<KsDictionary> VXOpenCL::compileSourceOfType(const std::string& type) {
    // Only the text of the mode in use is compiled. The other one, like an empty text, returns an
    // empty status, which reads as success, so storing it does not disturb the running kernel.
    const std::string source = sourceOfType(type);
    if (source.empty()) return KsDictionary();
    if (type == "sourceCode") return useLocalKernel_ ? _compileKernel(source) : KsDictionary();
    return useLocalKernel_ ? KsDictionary() : _compileGlobalKernel(source);
}

namespace {
// The line a build log points at: the number after its first colon, 0 when there is none.
// The compiler writes "<file>:<line>:<column>: ..." after a prefix of its own ("error: "), so the
// line is the first number that a colon follows and a colon ends; 0 when there is none.
uint32_t lineOfLog(const std::string& log) {
    // For "error: prog:12:5: bad token" the first colon is followed by a blank and is passed over;
    // the second is followed by "12" and another colon, so the line is 12.
    for (size_t colon = log.find(':'); colon != std::string::npos; colon = log.find(':', colon + 1)) {
        size_t end = colon + 1;
        while (end < log.size() && std::isdigit(static_cast<unsigned char>(log[end]))) ++end;
        // The distance includes the colon itself, so at most nine digits are accepted and
        // std::stoul cannot overflow.
        if (end == colon + 1 || end >= log.size() || log[end] != ':' || end - colon > 10) continue;
        unsigned long line = std::stoul(log.substr(colon + 1, end - colon - 1));
        if (line > 0 && line <= UINT32_MAX) return uint32_t(line);
    }
    return 0;
}
}  // namespace

// Both name lists depend on the parse, so both keys are announced around it. The kernel is
// released first because the text it came from is being replaced.
KsDictionary VXOpenCL::_compileKernel(const std::string& source) {
    releaseKernel();
    willChangeValueForKey("kernelNames");
    willChangeValueForKey("functionNames");
    parseFunctionsAndKernels(source, &functions_, &kernels_);
    didChangeValueForKey("functionNames");
    didChangeValueForKey("kernelNames");
    if (kernels_.empty()) {
        // A text without kernels carries a message but sets "error" to false, so a reader of the
        // status must look at both fields.
        KsDictionary status;
        status.set("error", false);
        status.set("message", "No kernel found: please check kernel syntax.");
        return status;
    }
    VXCLContext* context = clContext_ ? clContext_.get() : VXOpenCLKernelContext();
    if (!context) {
        // With no OpenCL context the first kernel's signature is still parsed, so the patch can
        // show its ports.
        _setSelectedKernel(0, source);
        return KsDictionary();
    }
    // The context can be used by other patches too, so its device may not be the one chosen here;
    // it is switched back before the program is built.
    if (device_ && device_ != context->device()) context->setDevice(device_);
    if (currentDevice_ != context->device()) {
        willChangeValueForKey("computeDeviceString");
        currentDevice_ = context->device();
        didChangeValueForKey("computeDeviceString");
    }
    releaseProgram();
    std::optional<std::string> error;
    program_ = context->newProgramWithSource(source, &error);
    // Remembered so that setup() and execute() notice a different context and compile again, since
    // a program belongs to the context that built it.
    programContext_ = context;
    // The old selection is kept where possible. If the new text has only two kernels and index 3
    // was selected, the last one, index 1, is taken.
    if (program_) return _setSelectedKernel(std::min<uint64_t>(selectedKernel_, kernels_.size() - 1), source);
    const std::string text = error.value_or("");
    GFLog("CL Compile failure: %@", text);
    KsDictionary status = errorStatus(text);
    status.set("line", KsValue(uint64_t(lineOfLog(text)), KsNumberType::UInt32));
    return status;
}

KsDictionary VXOpenCL::_compileGlobalKernel(const std::string& source) {
    std::vector<FunctionEntry> functions, kernels;
    // Parses into local lists and stores only the kernels. functions_ stays empty in this mode, so
    // functionNames lists kernels alone.
    parseFunctionsAndKernels(source, &functions, &kernels);
    willChangeValueForKey("kernelNames");
    willChangeValueForKey("functionNames");
    functions_.clear();
    kernels_ = kernels;
    didChangeValueForKey("functionNames");
    didChangeValueForKey("kernelNames");
    releaseKernel();
    releaseProgram();
    VXCLContext* context = clContext_ ? clContext_.get() : VXOpenCLKernelContext();
    // Having nothing to build with, or nothing to build, counts as success here; the kernel names
    // have already been announced.
    if (!context || kernels_.empty()) return KsDictionary();
    if (device_ && device_ != context->device()) context->setDevice(device_);
    // Kept so that a frame finds its device unchanged and compiles nothing.
    currentDevice_ = context->device();
    std::optional<std::string> error;
    program_ = context->newProgramWithSource(source, &error);
    programContext_ = context;
    if (!program_) {
        const std::string text = error.value_or("");
        KsDictionary status = errorStatus(text);
        status.set("line", KsValue(uint64_t(lineOfLog(text)), KsNumberType::UInt32));
        return status;
    }
    return _setSelectedKernel(std::min<uint64_t>(selectedKernel_, kernels_.size() - 1), source);
}

// ---- the shared texts ----

std::string VXOpenCL::sourceForComposition(const VXPatch* root) {
    std::lock_guard<std::mutex> lock(gSharedLock);
    SharedComposition* entry = sharedEntry(root, false);
    // Returns a copy made under the lock, so the caller can go on using the text while another
    // thread replaces it.
    return entry ? entry->source : std::string();
}

void VXOpenCL::setSourceForComposition(const std::string& source, const VXPatch* root) {
    std::lock_guard<std::mutex> lock(gSharedLock);
    // An empty text clears an existing entry but does not create one.
    if (SharedComposition* entry = sharedEntry(root, !source.empty())) entry->source = source;
}

void VXOpenCL::releaseCompositions(const VXPatch* root) {
    std::lock_guard<std::mutex> lock(gSharedLock);
    // Patches that had joined may still believe they are members; leaveComposition copes with that
    // by finding no entry and doing nothing to the store.
    sharedStore().erase(root);
}

std::vector<std::string> VXOpenCL::kernelNamesForComposition(const VXPatch* root) {
    std::vector<FunctionEntry> functions, kernels;
    // Lists the kernels straight from the stored text, so neither a patch nor a device is needed.
    parseFunctionsAndKernels(sourceForComposition(root), &functions, &kernels);
    std::vector<std::string> names;
    for (const FunctionEntry& entry : kernels) names.push_back(entry.name);
    return names;
}

void VXOpenCL::parseFunctionsForComposition(const VXPatch* root) {
    std::string source;
    std::vector<VXOpenCL*> patches;
    {
        std::lock_guard<std::mutex> lock(gSharedLock);
        SharedComposition* entry = sharedEntry(root, false);
        if (!entry || entry->source.empty()) return;
        // The text and the list are copied, and setSource runs after the lock is gone. gSharedLock
        // is not recursive and other methods here take it, so calling into patches while holding
        // it could deadlock.
        source = entry->source;
        patches = entry->patches;
    }
    for (VXOpenCL* patch : patches) patch->setSource(source, "globalSourceCode");
}

// Climbs to the topmost parent, whose address is the key in the shared store. A patch without a
// parent is its own root.
void VXOpenCL::_initRootPatch() {
    const VXPatch* root = this;
    while (VXPatch* parent = root->parentPatch()) root = parent;
    rootPatch_ = root;
}

// ---- device and mode ----

bool VXOpenCL::_updateDevice() {
    // Before setup() there is no context, and the choice of device waits until then. Afterwards a
    // change of device means a new build, because the compiled program and the cached memory were
    // made for the old one.
    if (!clContext_) return true;
    if (inSafeMode()) {
        GFLog("Patch class \"%@\" is not allowed in safe mode.", className());
        return false;
    }
    stateUpdated();
    if (device_ && device_ != clContext_->device()) clContext_->setDevice(device_);
    if (useLocalKernel_)
        recompileSourceOfType("sourceCode");
    else
        recompileSourceOfType("globalSourceCode");
    return true;
}

void VXOpenCL::setUseBestDevice(bool on) {
    if (on == useBestDevice_) return;
    useBestDevice_ = on;
    if (clContext_) {
        // A null device_ means no preference: the methods that switch the context's device leave
        // it alone then. Otherwise the stored index is limited to the devices that exist.
        device_ = on ? nullptr : clContext_->devices()[std::min<uint64_t>(deviceIndex_, clContext_->deviceCount() - 1)];
        _updateDevice();
    } else {
        // Without a context there is no device to switch, but the signature must still be read
        // again so that the "Custom-Device" port appears or goes.
        recompileSourceOfType(useLocalKernel_ ? "sourceCode" : "globalSourceCode");
    }
}

void VXOpenCL::setDeviceIndex(uint64_t index) {
    if (index == kUnset) index = 0;
    if (index == deviceIndex_) return;
    deviceIndex_ = index;
    if (clContext_) {
        // The index can only be checked once the devices are known. An index set before setup() is
        // stored as it is, and setup() applies the same limit.
        if (deviceIndex_ >= clContext_->deviceCount()) {
            GFLog("%@: device %llu does not exist; using device %llu", this, (unsigned long long)deviceIndex_,
                  (unsigned long long)(clContext_->deviceCount() - 1));
            deviceIndex_ = clContext_->deviceCount() - 1;
        }
        device_ = clContext_->devices()[deviceIndex_];
        _updateDevice();
    }
}

void VXOpenCL::setUseLocalKernel(bool on) {
    if (on == useLocalKernel_) return;
    useLocalKernel_ = on;
    releaseKernel();
    if (on) {
        leaveComposition();
        recompileSourceOfType("sourceCode");
        return;
    }
    // Before setup() no root is known. inComposition_ is still false, so setup() does the joining
    // later.
    if (!rootPatch_) return;
    {
        // The lock covers only the joining. sourceForComposition takes the same lock, so it must
        // be called after this block has ended.
        std::lock_guard<std::mutex> lock(gSharedLock);
        sharedEntry(rootPatch_, true)->patches.push_back(this);
    }
    inComposition_ = true;
    std::string shared = sourceForComposition(rootPatch_);
    if (!shared.empty()) setSource(shared, "globalSourceCode");
    recompileSourceOfType("globalSourceCode");
}

// Takes this patch out of the entry of rootPatch_, so the caller must make sure that rootPatch_
// still names the composition being left. The flag is cleared even when the entry is already gone.
void VXOpenCL::leaveComposition() {
    if (inComposition_) {
        std::lock_guard<std::mutex> lock(gSharedLock);
        if (SharedComposition* entry = sharedEntry(rootPatch_, false)) {
            auto& list = entry->patches;
            if (auto it = std::find(list.begin(), list.end(), this); it != list.end()) list.erase(it);
        }
    }
    inComposition_ = false;
}

void VXOpenCL::setCustomPixelFormat(bool on) {
    if (on == customPixelFormat_) return;
    pauseNotifications();
    customPixelFormat_ = on;
    stateUpdated();
    resumeNotifications();
    // The format and colour-space ports are made by addArgument from this flag, so they change
    // only when the signature is parsed again. The two setters below recompile for the same
    // reason.
    recompileSourceOfType(useLocalKernel_ ? "sourceCode" : "globalSourceCode");
}

void VXOpenCL::setAutomaticThreadDimensions(bool on) {
    if (on == automaticThreadDimensions_) return;
    automaticThreadDimensions_ = on;
    stateUpdated();
    recompileSourceOfType(useLocalKernel_ ? "sourceCode" : "globalSourceCode");
}

void VXOpenCL::setAutomaticOutputDimensions(bool on) {
    if (on == automaticOutputDimensions_) return;
    automaticOutputDimensions_ = on;
    stateUpdated();
    recompileSourceOfType(useLocalKernel_ ? "sourceCode" : "globalSourceCode");
}

// ---- lifecycle ----

bool VXOpenCL::setup(VXContext* context) {
    // Finds a context and a device, joins the composition in shared mode, and compiles only if the
    // kernel is missing or was built for something else. A false result means the patch cannot
    // run: no context, safe mode, or no OpenCL device.
    if (!context) return false;
    if (inSafeMode()) {
        GFLog("Patch class \"%@\" is not allowed in safe mode.", className());
        return false;
    }
    // The rendering context's stream manager computes for it; elsewhere the shared one does.
    VXCLContext* cl = nullptr;
    if (auto* graphics = ksCast<VXGraphicsContext>(context))
        if (auto* manager = dynamic_cast<VXStreamManager*>(graphics->streamManager())) {
            // The manager is kept besides its context because image arguments are made through it;
            // _executeKernel refuses images when the two do not belong together.
            manager_ = Ref<VXStreamManager>(manager);
            cl = manager->openCLContext();
        }
    if (!cl) cl = VXOpenCLKernelContext();
    if (!cl) {
        GFLog("%@: no OpenCL device is available", this);
        return false;
    }
    clContext_ = cl;
    if (!useBestDevice_) {
        if (deviceIndex_ >= cl->deviceCount()) {
            GFLog("%@: device %llu does not exist; using device %llu", this, (unsigned long long)deviceIndex_,
                  (unsigned long long)(cl->deviceCount() - 1));
            deviceIndex_ = cl->deviceCount() - 1;
        }
        device_ = cl->devices()[deviceIndex_];
        // The port exists only if the signature was parsed with useBestDevice_ off. Its limit is
        // set before its value, and the value is the index that was really chosen, after the
        // limiting above.
        if (const VXProgrammablePorts* ports = parameterPortsForKey("Custom-Device"))
            if (auto* port = ksCast<VXIndexPort>((*ports)[0].get())) {
                port->setMaxIndexValue(cl->deviceCount() - 1);
                port->setIndexValue(deviceIndex_);
            }
    }
    if (device_ && device_ != cl->device()) cl->setDevice(device_);
    // A patch moved into another composition leaves the first one's list.
    const VXPatch* previousRoot = rootPatch_;
    _initRootPatch();
    if (previousRoot && previousRoot != rootPatch_) {
        // leaveComposition works on rootPatch_, so the old root is put back for the call. After
        // the swap previousRoot holds the new root, which then returns to its place. Leaving also
        // clears inComposition_, so the code below joins the new composition.
        std::swap(rootPatch_, previousRoot);
        leaveComposition();
        rootPatch_ = previousRoot;
    }
    if (customPixelFormat_) setOptionPortRanges();
    if (useLocalKernel_) {
        // Cleanup let the kernel go: a new set-up makes it again (from the program cache).
        if (!kernel_ || currentDevice_ != cl->device() || programContext_ != cl) recompileSourceOfType("sourceCode");
        return true;
    }
    if (!inComposition_) {
        std::lock_guard<std::mutex> lock(gSharedLock);
        // Asking for creation with a real root always gives an entry, so the reference is valid
        // while the lock is held. The block ends before sourceForComposition takes the lock again.
        SharedComposition& shared = *sharedEntry(rootPatch_, true);
        shared.patches.push_back(this);
        const std::string own = sourceOfType("globalSourceCode");
        // The first member that has a text of its own, for example from a saved state, supplies it
        // for the composition. Later members find a text there and take that one instead.
        if (!own.empty() && shared.source.empty()) shared.source = own;
        inComposition_ = true;
    }
    std::string shared = sourceForComposition(rootPatch_);
    // A differing text is taken over through setSource. With equal texts a build is needed only
    // when the kernel is gone or belongs to another context.
    if (shared != sourceOfType("globalSourceCode"))
        setSource(shared, "globalSourceCode");
    else if (!kernel_ || programContext_ != cl)
        recompileSourceOfType("globalSourceCode");
    // The editor's source view reads the composition's text and lists again.
    KsNotificationCenter::defaultCenter().post(kSourceCodeDidUpdateNotification, this);
    return true;
}

// The kernel goes before the cache, as _resetCache expects. The context and the program stay; the
// missing kernel is what tells the next setup() to compile.
void VXOpenCL::cleanup(VXContext*) {
    releaseKernel();
    _resetCache();
    manager_ = nullptr;
}

// ---- key-value access of the options and strings ----

KsValue VXOpenCL::valueForUndefinedKey(const std::string& key) const {
    if (key == "useBestDevice") return KsValue(useBestDevice_);
    if (key == "deviceIndex") return KsValue(deviceIndex_, KsNumberType::UInt64);
    if (key == "automaticOutputDimensions") return KsValue(automaticOutputDimensions_);
    if (key == "automaticThreadDimensions") return KsValue(automaticThreadDimensions_);
    if (key == "selectedKernel") return KsValue(selectedKernel_, KsNumberType::UInt64);
    if (key == "useLocalKernel") return KsValue(useLocalKernel_);
    if (key == "customPixelFormat") return KsValue(customPixelFormat_);
    if (key == "settingsVisible") return KsValue(settingsVisible_);
    if (key == "sampleString") return KsValue(sampleString());
    if (key == "localWorkSizeString") return KsValue(localWorkSizeString());
    if (key == "globalWorkSizeString") return KsValue(globalWorkSizeString());
    if (key == "inputArgumentsInfoString") return KsValue(inputArgumentsInfoString());
    if (key == "outputArgumentsInfoString") return KsValue(outputArgumentsInfoString());
    if (key == "computeDeviceString") return KsValue(computeDeviceString());
    return VXProgrammablePatch::valueForUndefinedKey(key);
}

void VXOpenCL::setValueForUndefinedKey(const KsValue& value, const std::string& key) {
    // Anything that is not a number, and any negative number, becomes index 0 instead of wrapping
    // to a huge unsigned value.
    auto index = [&value] { return value.isNumeric() && value.doubleValue() >= 0 ? uint64_t(value.doubleValue()) : 0; };
    if (key == "useBestDevice")
        setUseBestDevice(value.boolValue());
    else if (key == "deviceIndex")
        setDeviceIndex(index());
    else if (key == "automaticOutputDimensions")
        setAutomaticOutputDimensions(value.boolValue());
    else if (key == "automaticThreadDimensions")
        setAutomaticThreadDimensions(value.boolValue());
    else if (key == "selectedKernel")
        setSelectedKernel(index());
    else if (key == "useLocalKernel")
        setUseLocalKernel(value.boolValue());
    else if (key == "customPixelFormat")
        setCustomPixelFormat(value.boolValue());
    else if (key == "settingsVisible")
        settingsVisible_ = value.boolValue();
    else if (key == "sampleString" || key == "localWorkSizeString" || key == "globalWorkSizeString" ||
             key == "inputArgumentsInfoString" || key == "outputArgumentsInfoString" || key == "computeDeviceString")
        return;  // shown, never set
    else
        VXProgrammablePatch::setValueForUndefinedKey(value, key);
}

void VXOpenCL::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    // A key missing from a saved state keeps its default.
    if ((!value || value->isNull()) && !isSourceType(key)) return;
    // Source texts are passed on even when they are missing, so the base class also gets to handle
    // the absence of a text.
    VXProgrammablePatch::setSerializedValueForStateKey(value, key);
}

std::optional<KsDictionary> VXOpenCL::state() const {
    std::optional<KsDictionary> state = VXProgrammablePatch::state();
    if (!state) return state;
    if (!useBestDevice_ && clContext_ && !parameterPorts().empty())
        state->set("deviceCount", KsValue(uint64_t(clContext_->deviceCount()), KsNumberType::UInt32));
    if (!useLocalKernel_ && inComposition_) {
        // In shared mode the composition's current text is saved, not the copy this patch last
        // took, so members save the same text as long as it does not change between them.
        const std::string shared = sourceForComposition(rootPatch_);
        if (!shared.empty()) state->set("globalSourceCode", shared);
    }
    return state;
}

std::optional<KsValue> VXOpenCL::serializedValueForStateKey(const std::string& key) const {
    // These strings describe a running patch and its device, so they are left out of a saved
    // state.
    if (key == "localWorkSizeString" || key == "globalWorkSizeString" || key == "inputArgumentsInfoString" ||
        key == "outputArgumentsInfoString" || key == "computeDeviceString")
        return std::nullopt;
    return VXProgrammablePatch::serializedValueForStateKey(key);
}

// ---- port attributes ----

std::optional<KsDictionary> VXOpenCL::attributesForParameterPortWithInfo(const VXParameterInfo* info,
                                                                         const std::string& name, uint64_t index) {
    if (!info || info->type() != kVXProgrammableType_Index)
        return VXProgrammablePatch::attributesForParameterPortWithInfo(info, name, index);
    std::optional<KsDictionary> attributes = xmlAttributes();
    if (!attributes) return std::nullopt;
    // Entries with several components get one port per axis, and the index picks the axis letter
    // for the port's name.
    const char letter = index == 0 ? 'X' : index == 1 ? 'Y' : 'Z';
    const std::string letterText(1, letter);
    auto format = [&](const char* key) { return attributes->findString(key) ? *attributes->findString(key) : ""; };
    KsDictionary result;
    // Cuts a key's suffix off to show the bare argument name; a key no longer than the cut gives
    // an empty name.
    auto cut = [&name](size_t n) { return name.size() > n ? name.substr(0, name.size() - n) : std::string(); };
    if (endsWith(name, "-Device")) {
        // Resource texts are formats: only the checked formatter reads them.
        result.set("name", KsFormat(format("_deviceName"), cut(9)));
        if (clContext_) {
            KsArray menu;
            for (const std::string& line : clContext_->deviceNames()) menu.push_back(KsValue(line));
            result.set("menu", KsValue(menu));
        }
        return result;
    }
    if (contains(name, "Argument-Dim")) {
        // The longer suffix is tested first because such a key ends in "-Argument-Dim" as well.
        // "tmp-Input-Argument-Dim" loses 19 characters and "out-Argument-Dim" loses 13, which
        // leaves "tmp" and "out".
        if (endsWith(name, "Input-Argument-Dim"))
            result.set("name", KsFormat(format("_dimensionName"), cut(19), letterText));
        else if (endsWith(name, "-Argument-Dim"))
            result.set("name", KsFormat(format("_dimensionName"), cut(13), letterText));
        return result;
    }
    if (!automaticThreadDimensions_ && contains(name, "-Dim")) {
        if (endsWith(name, "Global-Dim"))
            result.set("name", KsFormat(format("_globalDimensionName"), letterText));
        else if (endsWith(name, "Local-Dim"))
            result.set("name", KsFormat(format("_localDimensionName"), letterText));
        return result;
    }
    if (customPixelFormat_) {
        struct Row {
            const char* suffix;
            size_t cut;
            const char* nameKey;
            const char* menuKey;
        };
        // The result rows come first, since their keys also end in the shorter suffixes. Each cut
        // covers the two-digit number and its dashes: "out-00-Result-PixelFormat" loses 22
        // characters and leaves "out".
        static const Row rows[] = {
            {"Result-PixelFormat", 22, "_pixelFormatName", "_pixelFormatMenu"},
            {"Result-ColorSpace", 21, "_colorSpaceName", "_resultColorSpaceMenu"},
            {"-PixelFormat", 15, "_pixelFormatName", "_pixelFormatMenu"},
            {"-ColorSpace", 14, "_colorSpaceName", "_colorSpaceMenu"},
        };
        for (const Row& row : rows) {
            if (!endsWith(name, row.suffix)) continue;
            result.set("name", KsFormat(format(row.nameKey), cut(row.cut)));
            if (const KsValue* menu = attributes->find(row.menuKey)) result.set("menu", *menu);
            return result;
        }
    }
    return VXProgrammablePatch::attributesForParameterPortWithInfo(info, name, index);
}

void VXOpenCL::setOptionPortRanges() {
    GFList* list = parameterList();
    // The parameter list and the port entries run in parallel, so one index serves both; the
    // double bound protects against a moment when they differ in length.
    for (size_t i = 0; list && i < list->count() && i < parameterPorts().size(); ++i) {
        const std::string* key = list->keyAtIndex(i).getIfString();
        auto* port = parameterPorts()[i].size() == 1 ? ksCast<VXIndexPort>(parameterPorts()[i][0].get()) : nullptr;
        if (!key || !port) continue;
        if (endsWith(*key, "-Device") && !useBestDevice_ && clContext_ && clContext_->deviceCount() > 0)
            port->setMaxIndexValue(clContext_->deviceCount() - 1);
        else if (customPixelFormat_ && endsWith(*key, "-PixelFormat"))
            port->setMaxIndexValue(3);
        else if (customPixelFormat_ && endsWith(*key, "-ColorSpace"))
            port->setMaxIndexValue(2);
    }
}

// The result points into the patch's own port entries, so it should be used at once and not kept
// across a change of the signature. Null means that no such key exists.
const VXProgrammablePorts* VXOpenCL::parameterPortsForKey(const std::string& key) const {
    GFList* list = parameterList();
    for (size_t i = 0; list && i < list->count() && i < parameterPorts().size(); ++i) {
        const std::string* k = list->keyAtIndex(i).getIfString();
        if (k && *k == key) return &parameterPorts()[i];
    }
    return nullptr;
}

const VXProgrammablePorts* VXOpenCL::resultPortsForKey(const std::string& key) const {
    GFList* list = resultList();
    for (size_t i = 0; list && i < list->count() && i < resultPorts().size(); ++i) {
        const std::string* k = list->keyAtIndex(i).getIfString();
        if (k && *k == key) return &resultPorts()[i];
    }
    return nullptr;
}

// ---- information strings ----

std::string VXOpenCL::computeDeviceString() const {
    if (!clContext_ || !currentDevice_) return "Device: Unknown";
    std::string name = VXCLDeviceString(currentDevice_, CL_DEVICE_NAME, "computeDeviceString");
    return name.empty() ? "Device: Unknown" : name;
}

std::string VXOpenCL::globalWorkSizeString() const {
    // infoLock_ guards the figures that a run stores and these strings read. The sizes are filled
    // in only while the settings are visible.
    std::lock_guard<std::mutex> lock(infoLock_);
    if (!isRendering()) return "Global Size: Unknown";
    return KsFormat("Global Size: %i, %i, %i", int(saveGlobalSize_[0]), int(saveGlobalSize_[1]),
                    int(saveGlobalSize_[2]));
}

std::string VXOpenCL::localWorkSizeString() const {
    std::lock_guard<std::mutex> lock(infoLock_);
    if (!isRendering()) return "Local Size: Unknown";
    return KsFormat("Local Size: %i, %i, %i", int(saveLocalSize_[0]), int(saveLocalSize_[1]), int(saveLocalSize_[2]));
}

std::string VXOpenCL::inputArgumentsInfoString() const {
    std::lock_guard<std::mutex> lock(infoLock_);
    if (!isRendering() || inputInfoString_.empty()) return "Unknown";
    return inputInfoString_;
}

std::string VXOpenCL::outputArgumentsInfoString() const {
    std::lock_guard<std::mutex> lock(infoLock_);
    if (!isRendering() || !saveResultInfoString_) return "Unknown";
    return *saveResultInfoString_;
}

std::string VXOpenCL::sampleString() const {
    std::lock_guard<std::mutex> lock(infoLock_);
    // The sample is kept in seconds, and zero means that none was taken. A stored 0.0025 is shown
    // as "2.500000 msec".
    if (sampleTime_ == 0) return "Unknown msec";
    return KsFormat("%f msec", double(float(sampleTime_ * 1000)));
}

void VXOpenCL::setSampleKernel(bool on) {
    bool was = false;
    {
        // The lock is released before the notifications. An observer may read "sampleString" at
        // once, which takes the same non-recursive lock.
        std::lock_guard<std::mutex> lock(infoLock_);
        was = sample_;
        sample_ = on;
    }
    // The request opens the change of "sampleString"; the run that takes the sample closes it.
    if (on && !was) willChangeValueForKey("sampleString");
    if (!on && was) didChangeValueForKey("sampleString");
    if (on) setNeedsExecution();
}

void VXOpenCL::setSavedSizes(const WorkSizes& sizes) {
    std::array<uint64_t, 3> global{}, local{};
    // Dimensions past the used count are shown as 0, even if the arrays hold something there.
    for (size_t i = 0; i < 3; ++i) {
        global[i] = i < sizes.globalCount ? sizes.global[i] : 0;
        local[i] = i < sizes.localCount ? sizes.local[i] : 0;
    }
    bool globalChanged = false, localChanged = false;
    {
        // Compares under the lock, announces without it, then locks again to store. Holding
        // infoLock_ across the notifications would block an observer that reads the size strings.
        std::lock_guard<std::mutex> lock(infoLock_);
        globalChanged = global != saveGlobalSize_;
        localChanged = local != saveLocalSize_;
    }
    // The same sizes again announce nothing.
    if (globalChanged) {
        willChangeValueForKey("globalWorkSizeString");
        {
            std::lock_guard<std::mutex> lock(infoLock_);
            saveGlobalSize_ = global;
        }
        didChangeValueForKey("globalWorkSizeString");
    }
    if (localChanged) {
        willChangeValueForKey("localWorkSizeString");
        {
            std::lock_guard<std::mutex> lock(infoLock_);
            saveLocalSize_ = local;
        }
        didChangeValueForKey("localWorkSizeString");
    }
}

// ---- work sizes ----

uint64_t VXOpenCL::_GCD(uint64_t a, uint64_t b) {
    // Despite its name the result is often larger than the greatest common divisor. It always
    // divides `a`, which a local size must do to its global size, and it never exceeds a non-zero
    // `b`, the room left in the work group. With either argument zero it is 1.
    if (a == 0 || b == 0) return 1;
    uint64_t x = a, y = b;
    while (y) {
        uint64_t t = x % y;
        x = y;
        y = t;
    }
    uint64_t g = x;
    // Tries to enlarge a small divisor. For a = 60 and b = 64 the divisor is 4; the factor 5 gives
    // 20, which still divides 60 and stays under 64, so 20 is returned. Without this step many
    // sizes would run in very small groups.
    if (double(b) * 0.5 > double(g) && g < a)
        for (uint64_t f = 10; f >= 2; --f) {
            uint64_t m = f * g;
            if (m < b && m < a && a % m == 0) g = m;
        }
    return g;
}

VXOpenCL::WorkSizes VXOpenCL::computeWorkSizes(Extent* extent, bool automaticThreads,
                                               const std::array<uint64_t, 3>& givenGlobal,
                                               const std::array<uint64_t, 3>& givenLocal, uint64_t W) {
    // The references write back into the caller's extent. planWork then sizes automatic outputs
    // from it, so the changes made to count, width, height and depth below are part of the result.
    uint64_t &count = extent->count, &width = extent->width, &height = extent->height, &depth = extent->depth;
    WorkSizes s;
    auto unset = [](uint64_t v) { return v == kUnset || v == 0; };
    if (!automaticThreads) {
        for (size_t i = 0; i < 3; ++i) {
            s.global[i] = givenGlobal[i] == kUnset ? 0 : givenGlobal[i];
            s.local[i] = givenLocal[i] == kUnset ? 0 : givenLocal[i];
        }
    }
    // Zero means "choose for me". Local sizes are chosen when all three are zero; global sizes
    // only when the local ones are zero as well. A given local size without a global size
    // therefore stays without dimensions, and enqueueKernel reports it.
    const bool autoLocal = automaticThreads || (s.local[0] == 0 && s.local[1] == 0 && s.local[2] == 0);
    const bool autoGlobal = automaticThreads || (autoLocal && s.global[0] == 0 && s.global[1] == 0 && s.global[2] == 0);
    // A zero height or depth divides nothing: it counts as unset.
    if (height == 0) height = kUnset;
    if (depth == 0) depth = kUnset;
    if (!autoGlobal) {
        // Given global sizes replace the measured extent. A global size of 64 by 64 sets count,
        // width and height to 64; a single size of 100 sets the count and leaves an unset height
        // unset, so the work stays one-dimensional.
        count = std::max<uint64_t>(s.global[0], 1);
        if (s.global[1] != 0 || height != kUnset) {
            height = std::max<uint64_t>(s.global[1], 1);
            width = count;
        }
        depth = (s.global[2] == 0 && depth == kUnset) ? kUnset : std::max<uint64_t>(s.global[2], 1);
    }
    if (!(count == kUnset && width == kUnset)) {
        if (W == kUnset || W == 0) W = 1;
        // Picks whichever of the two was measured, or the smaller of both. This relies on kUnset
        // being larger than any real size.
        const uint64_t n = std::min(count, width);
        // A work group of one item leaves nothing to divide. The local sizes stay zero here and
        // are filled with ones at the end.
        if (W < 2) {
            if (autoLocal) s.local = {0, 0, 0};
            if (autoGlobal) s.global = {n, unset(height) ? 0 : height, unset(depth) ? 0 : depth};
        } else if (autoLocal || autoGlobal) {
            if (n != 0 && autoLocal) {
                s.local = {0, 0, 0};
                uint64_t W0 = W;
                if (width != kUnset) {
                    double h = unset(height) ? 0 : double(height), d = unset(depth) ? 0 : double(depth);
                    // Splits the group between the axes by their share of the work. For 640 by 480
                    // and W = 256, width has 0.571 of the total; times log2(256) = 8 that is 4.57,
                    // rounded up to 5, so the width may use 2^5 = 32 items.
                    double e = double(width) / (double(width) + h + d);
                    double p = std::ceil(e * std::log2(double(W)));
                    W0 = _GCD(uint64_t(1) << uint64_t(std::max(0.0, p)), W);
                }
                // Continuing that example, 32 divides 640 and becomes the local width. With a
                // plain buffer of 1000 elements and W = 256, _GCD first finds 8 and enlarges it to
                // 40, so the run has 25 groups.
                s.local[0] = _GCD(n, W0);
                if (!unset(height)) {
                    // R is what remains of the group after the width: 256 / 32 = 8, and 8 divides
                    // 480, so the local size is 32 by 8. As each axis takes no more than what is
                    // left, the product never exceeds W.
                    uint64_t R = W / s.local[0];
                    if (unset(depth)) {
                        s.local[1] = _GCD(height, R);
                    } else {
                        double e2 = double(height) / double(height + depth);
                        double p2 = std::ceil(e2 * std::log2(double(std::max<uint64_t>(R, 1))));
                        s.local[1] = _GCD(height, _GCD(uint64_t(1) << uint64_t(std::max(0.0, p2)), R));
                        s.local[2] = _GCD(depth, W / (s.local[0] * s.local[1]));
                    }
                }
            }
            if (autoGlobal) s.global = {n, unset(height) ? 0 : height, unset(depth) ? 0 : depth};
        }
    }
    for (uint64_t g : s.global)
        if (g) ++s.globalCount;
    for (uint64_t l : s.local)
        if (l) ++s.localCount;
    // OpenCL takes one dimension count for both size arrays, so missing local sizes become 1. An
    // image with a work group of one item ends up with local sizes 1 and 1.
    if (s.localCount < s.globalCount) {
        for (uint32_t i = s.localCount; i < s.globalCount; ++i) s.local[i] = 1;
        s.localCount = s.globalCount;
    }
    return s;
}

// ---- execution ----

namespace {

// The pixel format and colour space an index port chooses.
VXPixelFormat* pixelFormatFromIndex(uint64_t index) {
    switch (index) {
        case 1: return VXPixelFormat::pixelFormatRGBA8();
        case 2: return VXPixelFormat::pixelFormatRGBAh();
        case 3: return VXPixelFormat::pixelFormatRGBAf();
        // A null format leaves the choice to the code that makes the memory object.
        default: return nullptr;
    }
}

DyColorSpace* colorSpaceFromIndex(uint64_t index, VXContext* renderer) {
    if (index == 1) return VXGetIndexedColorSpace(8);
    if (index == 2)
        if (auto* graphics = ksCast<VXGraphicsContext>(renderer)) return graphics->colorSpace();
    // Null means no explicit space. Index 2 also ends here when the renderer is not a graphics
    // context.
    return nullptr;
}

// The element type an image of that OpenCL layout carries to kernels.
int32_t imageShapeType(const VXPixelFormat* format) {
    // Decides by the channel type alone: half and full floats count as float, everything else as
    // 32-bit unsigned. A null format takes the null layout and falls into the second group.
    const VXCLFormat cl = format ? format->CLFormat() : kCLFormatNull;
    const bool real = cl.image_channel_data_type == CL_HALF_FLOAT || cl.image_channel_data_type == CL_FLOAT;
    return real ? kVXArrayTypeFloat : kVXArrayTypeUInt32;
}

// The two-digit argument number that stands `fromEnd` characters before the end of a key, after a
// "-" (which no argument name has); none for any other key.
std::optional<size_t> argumentNumber(const std::string& key, size_t fromEnd) {
    // For "a-03-PixelFormat" and fromEnd 14, the two characters at position 2 are "03" and a "-"
    // stands before them, so the result is 3. The caller passes the length of the suffix plus
    // three, for the digits and the dash after them.
    if (key.size() < fromEnd + 1 || key[key.size() - fromEnd - 1] != '-') return std::nullopt;
    const std::string digits = key.substr(key.size() - fromEnd, 2);
    if (digits.size() != 2 || !std::isdigit(static_cast<unsigned char>(digits[0])) ||
        !std::isdigit(static_cast<unsigned char>(digits[1])))
        return std::nullopt;
    return size_t(std::stoul(digits));
}

// A host array that a read of the device fills whole: shaped as VXArray::make would make it, but
// not zero-filled first.
// An array of `count` elements whose storage has room for `spare` bytes after them.
Ref<VXArray> arrayToFill(size_t count, uint32_t elementSize, int32_t type, size_t spare) {
    // Elements of more than four components are refused. An array of zero bytes is returned
    // without storage, so the caller has to test the address as well as the array. The spare bytes
    // are not part of byteSize().
    if (elementSize > 4) return nullptr;
    Ref<VXArray> array = VXArray::makeWithBaseAddress(nullptr, nullptr, nullptr, count, elementSize, type);
    if (!array || array->byteSize() == 0) return array;
    void* storage = std::malloc(array->byteSize() + spare);
    if (!storage) return nullptr;
    array->setArray(storage);
    return array;
}

uint64_t indexValueOf(const VXPort* port) {
    auto* index = ksCast<VXIndexPort>(const_cast<VXPort*>(port));
    return index ? index->indexValue() : 0;
}

}  // namespace

std::string VXOpenCL::StringFromPixelFormat(const VXPixelFormat* format) {
    static const std::vector<std::pair<VXPixelFormat*, const char*>> names = {
        {VXPixelFormat::pixelFormatI8(), "I8"},         {VXPixelFormat::pixelFormatI16(), "I16"},
        {VXPixelFormat::pixelFormatIh(), "Ih"},         {VXPixelFormat::pixelFormatIf(), "If"},
        {VXPixelFormat::pixelFormatRGB8(), "RGB8"},     {VXPixelFormat::pixelFormatRGB16(), "RGB16"},
        {VXPixelFormat::pixelFormatRGBh(), "RGBh"},     {VXPixelFormat::pixelFormatRGBf(), "RGBf"},
        {VXPixelFormat::pixelFormatBGRA8(), "BGRA8"},   {VXPixelFormat::pixelFormatRGBA8(), "RGBA8"},
        {VXPixelFormat::pixelFormatRGBA16(), "RGBA16"}, {VXPixelFormat::pixelFormatRGBAh(), "RGBAh"},
        {VXPixelFormat::pixelFormatRGBAf(), "RGBAf"},
    };
    // Compares addresses, not properties, so only these shared format objects are recognised.
    for (const auto& [known, name] : names)
        if (known == format) return name;
    return "Unknown";
}

bool VXOpenCL::execute(VXContext* renderer, double, const KsDictionary&) {
    VXCLContext* context = clContext_.get();
    if (!context) return false;
    // The context may have been switched by another patch since the last frame, so the device is
    // set again; the comparison that follows rebuilds only when it really differs from the one
    // compiled for.
    if (device_ && device_ != context->device()) context->setDevice(device_);
    if (currentDevice_ != context->device() || programContext_ != context)
        recompileSourceOfType(useLocalKernel_ ? "sourceCode" : "globalSourceCode");
    if (!kernel_) return false;
    if (parameterPorts().size() > kMaxParameterEntries) {
        GFLog("%@: Too many arguments", this);
        return false;
    }
    for (const VXProgrammablePorts& entry : parameterPorts()) {
        if (entry.size() != 1) continue;
        auto* object = ksCast<VXVirtualPort>(entry[0].get());
        // An object input with no value yet is not a failure: the patch succeeds without running,
        // and its outputs keep what they had.
        if (object && object->rawValue().isNull()) return true;
    }
    // Outputs a consumer draws are shared with OpenGL when the manager shares objects.
    if (manager_ && manager_->_useOpenGLAttachments())
        for (size_t j = 0; j < resultInfos_.size() && j < resultPorts().size(); ++j) {
            VXPort* port = resultPorts()[j].empty() ? nullptr : resultPorts()[j][0].get();
            const bool drawn = port && (ksCast<VXImagePort>(port) || ksCast<VXStructurePort>(port)) &&
                               (port->_flags() & kVXPortFlagRenderingUse);
            if (drawn)
                resultInfos_[j]->flags |= VXCLArgumentInfo::kAttach;
            else
                resultInfos_[j]->flags &= uint8_t(~VXCLArgumentInfo::kAttach);
        }

    std::array<uint64_t, 3> givenGlobal{kUnset, kUnset, kUnset}, givenLocal{kUnset, kUnset, kUnset};
    std::vector<const VXProgrammablePorts*> ports;
    Ref<DyColorSpace> inputColorSpace;
    GFList* list = parameterList();
    // `n` is the place of the next input record and `m` that of the next output size. The
    // parameter entries were added in the order of the records, so counting is enough to pair
    // them.
    size_t n = 0, m = 0;
    for (size_t i = 0; i < parameterPorts().size(); ++i) {
        const VXProgrammablePorts& entry = parameterPorts()[i];
        // The list holds the key's text, so the pointer outlives the returned value.
        static const std::string kNoKey;
        const std::string* keyText = list->keyAtIndex(i).getIfString();
        const std::string& key = keyText ? *keyText : kNoKey;
        auto indexOf = [&entry](size_t c) { return c < entry.size() ? indexValueOf(entry[c].get()) : 0; };
        // A new format or colour space makes the argument's memory again.
        auto choose = [this](VXCLArgumentInfo* info, VXPixelFormat* format, DyColorSpace* space, bool isFormat) {
            // An unchanged choice keeps the memory. A changed one retires it first, because an
            // asynchronous run may still be using the old object.
            if (isFormat ? info->pixelFormat == format : info->colorSpace.get() == space) return;
            retire(info);
            if (isFormat)
                info->pixelFormat = format;
            else
                info->colorSpace = Ref<DyColorSpace>(space);
        };
        if (entry.size() > 1 && (endsWith(key, "Local-Dim") || endsWith(key, "Global-Dim"))) {
            auto& target = endsWith(key, "Local-Dim") ? givenLocal : givenGlobal;
            for (size_t c = 0; c < 3; ++c) target[c] = indexOf(c);
        } else if (entry.size() > 1 && endsWith(key, "Input-Argument-Dim")) {
            // A size entry with several components follows the entry of its 3-D image, which has
            // already moved `n` on, hence n - 1. The one-component form further down belongs to a
            // __local argument and has no entry before it.
            if (n > 0 && n - 1 < argumentInfos_.size())
                for (size_t c = 0; c < entry.size() && c < 3; ++c) argumentInfos_[n - 1]->sizes[c] = indexOf(c);
        } else if (entry.size() > 1 && endsWith(key, "Argument-Dim")) {
            // With automatic output sizes no such entry should exist, so finding one means that
            // the ports do not fit the current options and the run is refused.
            if (automaticOutputDimensions_) return false;
            if (m < resultInfos_.size())
                for (size_t c = 0; c < entry.size() && c < 3; ++c) resultInfos_[m]->sizes[c] = indexOf(c);
            ++m;
        } else if (entry.size() > 1 && endsWith(key, "-Dim")) {
            return false;
        } else if (entry.size() == 1 && endsWith(key, "-Device")) {
            if (indexOf(0) != deviceIndex_) setDeviceIndex(indexOf(0));
        } else if (entry.size() == 1 && endsWith(key, "Input-Argument-Dim")) {
            if (n < argumentInfos_.size()) argumentInfos_[n]->sizes[0] = indexOf(0);
            // A __local argument has no port with data, but a null keeps ports[i] in step with
            // argumentInfos_[i].
            ports.push_back(nullptr);
            ++n;
        } else if (entry.size() == 1 && endsWith(key, "Argument-Dim")) {
            if (automaticOutputDimensions_) return false;
            if (m < resultInfos_.size()) resultInfos_[m]->sizes[0] = indexOf(0);
            ++m;
        } else if (customPixelFormat_ && entry.size() == 1 &&
                   (endsWith(key, "Result-PixelFormat") || endsWith(key, "Result-ColorSpace")) &&
                   argumentNumber(key, endsWith(key, "PixelFormat") ? 21 : 20)) {
            const bool isFormat = endsWith(key, "PixelFormat");
            const size_t at = *argumentNumber(key, isFormat ? 21 : 20);
            if (at < resultInfos_.size())
                choose(resultInfos_[at].get(), pixelFormatFromIndex(indexOf(0)),
                       colorSpaceFromIndex(indexOf(0), renderer), isFormat);
        } else if (customPixelFormat_ && entry.size() == 1 &&
                   (endsWith(key, "PixelFormat") || endsWith(key, "ColorSpace")) &&
                   argumentNumber(key, endsWith(key, "PixelFormat") ? 14 : 13)) {
            const bool isFormat = endsWith(key, "PixelFormat");
            const size_t at = *argumentNumber(key, isFormat ? 14 : 13);
            if (at < argumentInfos_.size())
                choose(argumentInfos_[at].get(), pixelFormatFromIndex(indexOf(0)),
                       colorSpaceFromIndex(indexOf(0), renderer), isFormat);
        } else {
            if (!inputColorSpace && entry.size() == 1)
                if (auto* port = ksCast<VXImagePort>(entry[0].get()))
                    if (VXImage* image = port->imageValue(); image && image->provider())
                        inputColorSpace = Ref<DyColorSpace>(image->provider()->colorSpace());
            ports.push_back(&entry);
            ++n;
        }
    }
    // Any mismatch would pair ports with the wrong arguments, so nothing is run.
    if (ports.size() != argumentInfos_.size()) return false;
    std::vector<KsValue> outputs;
    if (!_executeKernel(renderer, context, ports, givenGlobal, givenLocal, inputColorSpace.get(), &outputs))
        return false;
    // When the run was skipped for a missing input, `outputs` is empty and the result ports keep
    // their values.
    for (size_t j = 0; j < outputs.size() && j < resultPorts().size(); ++j) {
        VXPort* port = resultPorts()[j].empty() ? nullptr : resultPorts()[j][0].get();
        if (auto* image = ksCast<VXImagePort>(port)) {
            image->setImageValue(outputs[j]);
        } else if (auto* structure = ksCast<VXStructurePort>(port)) {
            // Each run makes new output data: comparing it with the last would read both streams
            // member by member, so the old value goes first.
            structure->setStructureValue(KsValue());
            structure->setStructureValue(outputs[j]);
        } else {
            return false;
        }
    }
    return true;
}

// What one run of the kernel carries from phase to phase.
struct VXOpenCL::KernelRun {
    VXCLContext* context;
    cl_command_queue queue;
    VXGraphicsContext* graphics;
    VXStreamManager* manager;
    // A reference to the caller's vector, with one place per input record and null for __local
    // arguments; the run must not outlive that call.
    const std::vector<const VXProgrammablePorts*>& ports;
    bool asynchronous;
    // The streams of the structure inputs, by argument.
    std::vector<Ref<VXStream>> streams{};
    WorkSizes sizes{};
    // The events of the input memory objects, which the kernel waits on.
    std::vector<cl_event> waitList{};
    // The largest element type of the memory inputs chooses the layout of image outputs.
    int32_t maxType = kVXArrayTypeUInt32;
    // The place of the next memory input in the argument notes; whether a memory input was made.
    size_t slot = 0;
    bool inputMade = false;
    // By output: the buffer read back after the run, or the image memory object its stream carries.
    std::vector<cl_mem> made{};
    std::vector<Ref<VXMemObject>> images{};
    // Whether the read-back of the buffer outputs is what waits for the run.
    bool waitWithReads = false;
    bool failed = false;
};

void VXOpenCL::setWorkGroupQueryFailsForTesting(bool fails) { gWorkGroupQueryFails.store(fails); }

// Zero or a negative number restores the normal limit.
void VXOpenCL::setKernelTimeLimitForTesting(double seconds) {
    gKernelTimeLimit.store(seconds > 0 ? seconds : kKernelTimeLimit);
}

bool VXOpenCL::_executeKernel(VXContext* renderer, VXCLContext* context,
                              const std::vector<const VXProgrammablePorts*>& ports,
                              const std::array<uint64_t, 3>& givenGlobal, const std::array<uint64_t, 3>& givenLocal,
                              DyColorSpace* inputColorSpace, std::vector<KsValue>* outputs) {
    cl_command_queue queue = context->commandQueue();
    if (!queue) return false;
    auto* graphics = ksCast<VXGraphicsContext>(renderer);
    VXStreamManager* manager = manager_.get();
    const bool usesImages =
        std::any_of(argumentInfos_.begin(), argumentInfos_.end(),
                    [](const VXCLArgumentRef& a) { return a->isImage(); }) ||
        std::any_of(resultInfos_.begin(), resultInfos_.end(), [](const VXCLArgumentRef& a) { return a->isImage(); });
    // Image memory has to come from the same OpenCL context as the kernel, so the manager must
    // exist and be the owner of this context. Kernels with buffers and values only can run without
    // any of this.
    if (usesImages && (!graphics || !graphics->imageManager() || !manager || manager->openCLContext() != context)) {
        GFLog("%@: image arguments need a graphics context with OpenCL", this);
        return false;
    }
    KernelRun run{context, queue, graphics, manager, ports, context->isAsynchronous()};
    // Frees memory retired in earlier frames if their run has ended, without holding up this frame
    // when it has not.
    settleRetired(false);

    Extent extent;
    // An answer ends the run here: true when an input has no value yet, false when a port is of
    // the wrong kind. No answer means that all inputs were measured.
    if (std::optional<bool> answer = measureInputs(run, &extent)) return *answer;
    planWork(run, &extent, givenGlobal, givenLocal);
    if (!bindInputs(run)) return false;
    bindOutputs(run);
    // Both calls are made even when binding failed. enqueueKernel then starts nothing but still
    // ends the update of images that bindOutputs had begun, and publishOutputs leaves the outputs
    // empty.
    enqueueKernel(run);
    publishOutputs(run, inputColorSpace, outputs);
    if (run.failed) {
        outputs->clear();
        logFailure(run.sizes);
        // The failure text is logged as it is, never read as a format.
        GFLog("%@", KsFormat("Input Arguments: %@\nOutput Arguments: %@ \n", describeArguments(inputNotes_),
                             describeArguments(outputNotes_)));
        return false;
    }
    return true;
}

std::optional<bool> VXOpenCL::measureInputs(KernelRun& run, Extent* extent) {
    run.streams.resize(argumentInfos_.size());
    for (size_t i = 0; i < argumentInfos_.size(); ++i) {
        VXCLArgumentInfo& info = *argumentInfos_[i];
        if (!info.isMemory() || info.isLocal() || !run.ports[i]) continue;
        VXPort* port = (*run.ports[i])[0].get();
        if (info.isImage() && info.dimensions == 2) {
            auto* imagePort = ksCast<VXImagePort>(port);
            VXImage* image = imagePort ? imagePort->imageValue() : nullptr;
            // A missing image ends the run without an error, so the outputs stay as they are until
            // a value arrives.
            if (!image) return true;
            uint64_t w = 0, h = 0;
            if (!image->isInfinite()) {
                const DyRect bounds = image->bounds();
                w = bounds.size.width > 0 ? uint64_t(bounds.size.width) : 0;
                h = bounds.size.height > 0 ? uint64_t(bounds.size.height) : 0;
            }
            info.sizes[0] = w;
            info.sizes[1] = h;
            // The smallest input decides the work size, so the kernel's range does not run past a
            // shorter input.
            extent->width = std::min(extent->width, w);
            extent->height = std::min(extent->height, h);
            continue;
        }
        auto* structurePort = ksCast<VXStructurePort>(port);
        if (!structurePort) return false;
        Ref<VXStream>& stream = run.streams[i];
        stream = VXStructurePortStreamValue(structurePort);
        if (!stream) return true;
        if (info.isImage()) {
            // The size of a 3-D image input comes from its own size ports, which execute() has
            // already stored in the record.
            extent->width = std::min(extent->width, info.sizes[0]);
            extent->height = std::min(extent->height, info.sizes[1]);
            extent->depth = std::min(extent->depth, info.sizes[2]);
            continue;
        }
        const uint64_t k = info.count * info.components;
        const uint64_t streamCount = stream->count();
        uint64_t elementSize = std::max<uint32_t>(stream->elementSize(), 1);
        // Counts what the kernel sees as one element. A float argument fed with 1000
        // four-component elements gets 4000 values. A float4 argument gets 1000 elements from that
        // stream, and 1000 as well from a flat stream of 4000 numbers, which is divided by four.
        uint64_t elements = k == 1 ? streamCount * elementSize : elementSize == 1 ? streamCount / k : streamCount;
        info.sizes[0] = elements;
        extent->count = std::min(extent->count, elements);
    }
    return std::nullopt;
}

void VXOpenCL::planWork(KernelRun& run, Extent* extent, const std::array<uint64_t, 3>& givenGlobal,
                        const std::array<uint64_t, 3>& givenLocal) {
    auto givenZero = [](const std::array<uint64_t, 3>& s) {
        return std::all_of(s.begin(), s.end(), [](uint64_t v) { return v == 0 || v == kUnset; });
    };
    // Given sizes that are all zero or unset count as automatic, the same rule that
    // computeWorkSizes applies.
    const bool automaticGlobal = automaticThreadDimensions_ || (givenZero(givenLocal) && givenZero(givenGlobal));
    // Outputs sized by ports bound the work as inputs do.
    if (automaticGlobal && !automaticOutputDimensions_)
        for (const VXCLArgumentRef& info : resultInfos_) {
            if (info->isImage()) {
                extent->width = std::min(extent->width, info->sizes[0]);
                extent->height = std::min(extent->height, info->sizes[1]);
                if (info->dimensions == 3) extent->depth = std::min(extent->depth, info->sizes[2]);
            } else if (info->sizes[0] != kUnset) {
                extent->count = std::min(extent->count, info->sizes[0]);
            }
        }

    // Asked once per kernel: _setSelectedKernel clears the cached value when it makes a new one.
    if (workGroupSize_ == kUnset) {
        size_t size = 0;
        cl_int error = gWorkGroupQueryFails.load()
                           ? CL_INVALID_KERNEL
                           : clGetKernelWorkGroupInfo(kernel_, run.context->device(), CL_KERNEL_WORK_GROUP_SIZE,
                                                      sizeof size, &size, nullptr);
        if (error != CL_SUCCESS) {
            GFLog("%@: The kernel's work-group size could not be read (error %i): its work groups hold one item", this,
                  int64_t(error));
            // A group size of 1 is valid for any kernel, so the run goes on, only slower, and the
            // cached 1 keeps the message from coming back each frame.
            size = 1;
        }
        workGroupSize_ = size;
    }
    run.sizes = computeWorkSizes(extent, automaticThreadDimensions_, givenGlobal, givenLocal, workGroupSize_);
    if (automaticOutputDimensions_) {
        const uint64_t w = extent->width != kUnset ? extent->width : extent->count;
        const uint64_t h = extent->height != kUnset ? extent->height : 1;
        const uint64_t d = extent->depth != kUnset ? extent->depth : 1;
        for (const VXCLArgumentRef& info : resultInfos_) {
            if (info->isImage()) {
                info->sizes = {w, h, info->dimensions == 3 ? d : kUnset};
            } else {
                // With an image extent a buffer gets one element per pixel: 640 by 480 with no
                // depth gives 307200. Otherwise it gets the smallest element count of the inputs,
                // or the given global size.
                info->sizes[0] = extent->width != kUnset && extent->height != kUnset ? w * h * d : extent->count;
            }
        }
    }
    if (settingsVisible_) setSavedSizes(run.sizes);
}

bool VXOpenCL::refuseInput(const char* what, size_t i) {
    GFLog(what, this, int(i));
    // Attached objects of the inputs made so far go back to OpenGL.
    for (size_t s = 0; s < i && s < argumentInfos_.size(); ++s)
        if (VXMemObject* made = argumentInfos_[s]->memObject.get(); made && made->attached()) made->releaseGLObject();
    return false;
}

// Returns false when an input could not be made at all. An error from setting an argument sets
// run.failed instead and returns true, so _executeKernel goes on to clean up and to log the full
// list of arguments.
bool VXOpenCL::bindInputs(KernelRun& run) {
    inputNotes_.clear();
    for (size_t i = 0; i < argumentInfos_.size() && !run.failed; ++i) {
        VXCLArgumentInfo& info = *argumentInfos_[i];
        cl_int error = CL_SUCCESS;
        if (info.isLocal()) {
            error = bindLocalInput(run, info);
        } else if (info.isImage() && info.dimensions == 2) {
            if (!bindImage2DInput(run, i, &error)) return false;
        } else if (info.isImage()) {
            if (!bindImage3DInput(run, i, &error)) return false;
        } else if (info.isMemory()) {
            if (!bindBufferInput(run, i, &error)) return false;
        } else {
            error = bindValueInput(info, *run.ports[i]);
        }
        // Read after binding, because the bind methods fill in shapeType. The highest type number
        // later guides the format of image outputs.
        if (info.isMemory() && !info.isLocal()) run.maxType = std::max(run.maxType, info.shapeType);
        if (error != CL_SUCCESS) {
            VXCLDebugError("clSetKernelArg", kExecuteCaller, error);
            GFLog("%@: Failed setting kernel arguments", this);
            run.failed = true;
        }
    }
    if (settingsVisible_) {
        if (run.inputMade) willChangeValueForKey("inputArgumentsInfoString");
        {
            std::lock_guard<std::mutex> lock(infoLock_);
            inputInfoString_ = describeArguments(inputNotes_);
        }
        if (run.inputMade) didChangeValueForKey("inputArgumentsInfoString");
    }
    return true;
}

cl_int VXOpenCL::bindLocalInput(const KernelRun& run, VXCLArgumentInfo& info) {
    uint64_t elements = 1;
    const bool any =
        std::any_of(info.sizes.begin(), info.sizes.end(), [](uint64_t s) { return s != 0 && s != kUnset; });
    // With no size given, the memory gets one element for each item of a work group: local sizes
    // of 32 by 8 give 256 elements, or 1024 bytes for single floats. Given sizes are multiplied
    // instead, and unset ones count as 1.
    if (!any) {
        for (uint32_t d = 0; d < run.sizes.localCount; ++d) elements *= std::max<uint64_t>(run.sizes.local[d], 1);
    } else {
        for (uint64_t s : info.sizes) elements *= (s == kUnset || s == 0) ? 1 : s;
    }
    // Never asks for more than the device's local memory. The null value passed below is how
    // OpenCL is told to reserve local memory of that size.
    uint64_t bytes =
        std::min(info.count * info.components * info.elementSize * elements, run.context->deviceLocalMemSize());
    return setKernelArgument(&info, size_t(bytes), nullptr);
}

void VXOpenCL::adoptInputImage(KernelRun& run, VXCLArgumentInfo& info, Ref<VXMemObject> memory, KsObject* madeFrom,
                               int32_t shapeType) {
    info.shapeType = shapeType;
    // retire() also clears boundStream, so the new memory and its source are stored after it. The
    // argument is marked unbound because the new handle could equal the old one byte for byte.
    retire(&info);
    info.memObject = std::move(memory);
    info.boundStream = Ref<KsObject>(madeFrom);
    info.argumentBound = false;
    run.inputMade = true;
}

cl_int VXOpenCL::setImageArgument(KernelRun& run, VXCLArgumentInfo& info, VXMemObject* memory) {
    // In asynchronous mode the image may still be on its way to the device, so its event joins the
    // list that the first run waits on.
    if (run.asynchronous && memory->event()) run.waitList.push_back(memory->event());
    return setKernelArgument(&info, sizeof(cl_mem), memory->memObject());
}

bool VXOpenCL::bindImage2DInput(KernelRun& run, size_t i, cl_int* error) {
    VXCLArgumentInfo& info = *argumentInfos_[i];
    VXPort* port = (*run.ports[i])[0].get();
    VXImage* image = ksCast<VXImagePort>(port)->imageValue();
    // The memory is reused while the port was not updated and still holds the same image; a
    // changed format or colour space has already cleared memObject through retire().
    if (!info.memObject || port->wasUpdated() || info.boundStream.get() != image) {
        KsDictionary options = run.graphics->imageManagerDefaultOptions().value_or(KsDictionary());
        if (info.pixelFormat) options.set("representation.pixelFormat", KsValue(Ref<KsObject>(info.pixelFormat)));
        // A space chosen by a port wins over the image's own.
        DyColorSpace* space = info.colorSpace ? info.colorSpace.get() : image->provider()->colorSpace();
        if (space) options.set("representation.colorSpace", KsValue(Ref<KsObject>(space)));
        Ref<VXStream> stream = VXImageCreateVXStreamForManager(image, run.graphics->imageManager(), &options);
        if (!stream) {
            GFLog("%@: Could not create input image mem from image %@ at input %i with options %@", this, image, int(i),
                  options);
            return false;
        }
        Ref<VXImage2DMemObject> memory = stream->provider() ? stream->provider()->createImage2DMemObjectForManager(
                                                                  run.manager, stream->pixelFormat(), nullptr)
                                                            : nullptr;
        if (!memory) return refuseInput("%@: Could not create input image mem object %i", i);
        // The type is read before the memory object is moved into the record, as the local
        // reference is empty after that.
        const int32_t shapeType = imageShapeType(memory->pixelFormat());
        adoptInputImage(run, info, std::move(memory), image, shapeType);
    }
    auto* memory = static_cast<VXImage2DMemObject*>(info.memObject.get());
    ArgumentNote& note = inputNotes_.emplace_back();
    note.kind = ArgumentNote::kImage2D;
    note.place = run.slot++;
    note.width = memory->pixelsWide();
    note.height = memory->pixelsHigh();
    note.pixelFormat = memory->pixelFormat();
    *error = setImageArgument(run, info, memory);
    return true;
}

bool VXOpenCL::bindImage3DInput(KernelRun& run, size_t i, cl_int* error) {
    VXCLArgumentInfo& info = *argumentInfos_[i];
    VXPort* port = (*run.ports[i])[0].get();
    VXStream* stream = run.streams[i].get();
    auto* current = static_cast<VXImage3DMemObject*>(info.memObject.get());
    // A 3-D image is also made again when its size ports change, even though the stream is the
    // same.
    const bool resized = current && (current->pixelsWide() != info.sizes[0] || current->pixelsHigh() != info.sizes[1] ||
                                     current->pixelsDeep() != info.sizes[2]);
    if (!current || resized || port->wasUpdated() || info.boundStream.get() != stream) {
        if (!stream->provider()) {
            GFLog("%@: Could not create input image 3D mem object from structure %@ at input %i", this,
                  KsValue(Ref<KsObject>(stream)), int(i));
            return false;
        }
        KsDictionary options;
        options.set("texture3D.width", KsValue(int64_t(int32_t(info.sizes[0]))));
        options.set("texture3D.height", KsValue(int64_t(int32_t(info.sizes[1]))));
        options.set("texture3D.depth", KsValue(int64_t(int32_t(info.sizes[2]))));
        Ref<VXImage3DMemObject> memory;
        try {
            memory = run.manager->createImage3DMemObjectFromProvider(stream->provider(), &options);
            // A host array holding every voxel is used in place.
            VXArray* array = stream->sourceRepresentation().getIfObject<VXArray>();
            // Used only when the manager could make nothing from the provider. The array must hold
            // at least width times height times depth elements, and no side may be zero.
            if (!memory && array && array->count() >= info.sizes[0] * info.sizes[1] * info.sizes[2] && info.sizes[0] &&
                info.sizes[1] && info.sizes[2])
                memory = VXImage3DMemObject::makeWithArray(run.context, array, info.sizes[0], info.sizes[1],
                                                           info.sizes[2], array->elementSize(), array->type(), nullptr);
        } catch (const KsException&) {
            // The exception ends here so that a bad shape takes the same refusal path as any other
            // input that cannot be made.
            memory = nullptr;  // a shape a 3-D image cannot take
        }
        if (!memory) return refuseInput("%@: Could not create input image mem object %i", i);
        const int32_t shapeType = memory->type();
        adoptInputImage(run, info, std::move(memory), stream, shapeType);
    }
    auto* memory = static_cast<VXImage3DMemObject*>(info.memObject.get());
    ArgumentNote& note = inputNotes_.emplace_back();
    note.kind = ArgumentNote::kImage3D;
    note.place = run.slot++;
    note.width = memory->pixelsWide();
    note.height = memory->pixelsHigh();
    note.depth = memory->pixelsDeep();
    note.components = memory->elementSize();
    note.type = memory->type();
    *error = setImageArgument(run, info, memory);
    return true;
}

bool VXOpenCL::bindBufferInput(KernelRun& run, size_t i, cl_int* error) {
    VXCLArgumentInfo& info = *argumentInfos_[i];
    auto* port = (*run.ports[i])[0].get();
    const uint64_t values = info.sizes[0] * info.count * info.components;
    KsObject* stream = run.streams[i].get();
    // The copy to the device is repeated only when the port was updated, the stream is another
    // one, or the element count changed.
    if (!info.memory || port->wasUpdated() || info.boundStream.get() != stream || info.boundCount != info.sizes[0]) {
        std::vector<uint8_t> bytes;
        if (!hostValues(run.streams[i].get(), info.type, info.elementSize, values, &bytes) || bytes.empty())
            return refuseInput("%@: Could not create input array mem object %i", i);
        if (info.memory) clReleaseMemObject(info.memory);
        // CL_MEM_COPY_HOST_PTR copies the data during this call, so `bytes` can go away when the
        // block ends.
        info.memory = clCreateBuffer(run.context->context(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bytes.size(),
                                     bytes.data(), error);
        if (!info.memory) return refuseInput("%@: Could not create input array mem object %i", i);
        // Inputs record the number of elements here, while bindBufferOutput records single values
        // in the same field.
        info.boundCount = info.sizes[0];
        info.boundStream = Ref<KsObject>(stream);
        info.shapeType = info.type;
        info.argumentBound = false;
        run.inputMade = true;
    }
    ArgumentNote& note = inputNotes_.emplace_back();
    note.place = run.slot++;
    note.width = info.sizes[0];
    note.components = info.count * info.components;
    note.type = info.type;
    *error = setKernelArgument(&info, sizeof(cl_mem), &info.memory);
    return true;
}

cl_int VXOpenCL::bindValueInput(VXCLArgumentInfo& info, const VXProgrammablePorts& entry) {
    // Each component is written at its own offset, so the ports of a float4 fill bytes 0, 4, 8 and
    // 12. The storage keeps its earlier content where no port of a fitting kind exists.
    for (size_t c = 0; c < info.components && c < entry.size(); ++c) {
        uint8_t* out = info.value.data() + c * info.elementSize;
        VXPort* port = entry[c].get();
        if (info.type == 1) {
            auto* b = ksCast<VXBooleanPort>(port);
            *out = b && b->booleanValue() ? 1 : 0;
        } else if (auto* index = ksCast<VXIndexPort>(port)) {
            // The low bits of the index, as the argument's width holds them.
            const uint64_t v = index->indexValue();
            // Nothing saturates here: on a little-endian host an index of 300 sent to a uchar
            // arrives as 44. Number ports take the other path, where storeValue limits the value.
            std::memcpy(out, &v, info.elementSize);
        } else if (auto* number = ksCast<VXNumberPort>(port)) {
            storeValue(out, info.type, number->doubleValue());
        }
    }
    // Sent every frame, but setKernelArgument calls OpenCL only when the bytes have changed.
    return setKernelArgument(&info, info.value.size(), info.value.data());
}

void VXOpenCL::bindOutputs(KernelRun& run) {
    // Buffer outputs are read back into host memory after the run; image outputs stay memory
    // objects that their streams carry.
    run.made.assign(resultInfos_.size(), nullptr);
    // One place per output whether or not it is filled, so the later phases can index `made` and
    // `images` by output number. Exactly one of the two is set for an output that was bound.
    run.images.resize(resultInfos_.size());
    outputNotes_.clear();
    for (size_t j = 0; j < resultInfos_.size() && !run.failed; ++j) {
        cl_int error = CL_SUCCESS;
        if (!(resultInfos_[j]->isImage() ? bindImageOutput(run, j, &error) : bindBufferOutput(run, j, &error))) {
            run.failed = true;
            break;
        }
        if (error != CL_SUCCESS) {
            VXCLDebugError("clSetKernelArg", kExecuteCaller, error);
            GFLog("%@: Failed setting kernel arguments", this);
            run.failed = true;
        }
    }
    if (settingsVisible_) {
        willChangeValueForKey("outputArgumentsInfoString");
        {
            std::lock_guard<std::mutex> lock(infoLock_);
            saveResultInfoString_ = describeArguments(outputNotes_);
        }
        didChangeValueForKey("outputArgumentsInfoString");
    }
}

bool VXOpenCL::bindImageOutput(KernelRun& run, size_t j, cl_int* error) {
    VXCLArgumentInfo& info = *resultInfos_[j];
    const bool attach = info.flags & VXCLArgumentInfo::kAttach;
    // An unset size becomes 0, which makes no image, so the output is reported as failed.
    auto size = [&info](size_t d) { return info.sizes[d] == kUnset ? uint64_t(0) : info.sizes[d]; };
    Ref<VXMemObject> memory;
    try {
        if (info.dimensions == 2) {
            VXPixelFormat* format = info.pixelFormat;
            if (!format) {
                // Without a chosen format, one is picked among those that kernels can write,
                // fitting four components of the largest input type.
                std::vector<VXPixelFormat*> writable =
                    VXPixelFormat::pixelFormatsWithCompatibility(kVXPixelFormatCompatibility_OpenCL_Write);
                format =
                    VXPixelFormat::findPixelFormat(&writable, nullptr, VXPixelFormatsForElementSize(4, run.maxType));
            }
            if (format && size(0) && size(1))
                memory = run.manager->createImage2DMemObjectWithFormat(format, size(0), size(1), attach, nullptr);
        } else {
            // 3-D image memory objects are made read-only: a kernel must not write them.
            GFLog("%@: 3-D image outputs cannot be written; output %i needs a buffer", this, int(j));
        }
    } catch (const KsException&) {
        memory = nullptr;  // a layout the image cannot take
    }
    if (!memory) {
        GFLog("%@: Error creating output stream for index %i", this, int(j));
        return false;
    }
    // Every successful begin needs an end. The image enters run.images only after this succeeds,
    // and enqueueKernel ends the update of each image it finds there, so a failed begin has to be
    // closed here.
    if (!memory->beginUpdateStream()) {
        GFLog("%@: beginUpdateStream failed for index %i", this, int(j));
        if (memory->status() == kVXMemObjectUpdating) memory->endUpdateStream();
        return false;
    }
    run.images[j] = memory;
    if (auto* flat = ksCast<VXImage2DMemObject>(memory.get())) {
        ArgumentNote& note = outputNotes_.emplace_back();
        note.kind = ArgumentNote::kImage2D;
        note.place = j;
        note.width = flat->pixelsWide();
        note.height = flat->pixelsHigh();
        note.pixelFormat = flat->pixelFormat();
    }
    // Every run writes a new image.
    info.argumentBound = false;
    *error = setKernelArgument(&info, sizeof(cl_mem), memory->memObject());
    return true;
}

bool VXOpenCL::bindBufferOutput(KernelRun& run, size_t j, cl_int* error) {
    VXCLArgumentInfo& info = *resultInfos_[j];
    // An unset size counts as zero values; no buffer is made for it, and the output fails below.
    // Elements times components gives the values: 1000 elements of float4 are 4000 values.
    const uint64_t values = (info.sizes[0] == kUnset ? 0 : info.sizes[0]) * info.count * info.components;
    // The buffer is read back after the run, so it serves the next run of the same size. A guard
    // follows the values: a kernel that writes past its output writes there, not into memory of
    // the device's host, and the run fails. The guard is filled when the buffer is made; each run
    // reads it back with the values, and a buffer whose guard was written is dropped, so an
    // intact guard stays filled for the next run.
    if (!info.memory || info.boundCount != values) {
        if (info.memory) clReleaseMemObject(info.memory);
        // For those 4000 float values the data take 16000 bytes and the buffer 20096, with the
        // guard filling the last 4096.
        info.memory = values ? clCreateBuffer(run.context->context(), CL_MEM_READ_WRITE,
                                              size_t(values * info.elementSize) + kOutputGuardBytes, nullptr, error)
                             : nullptr;
        info.boundCount = info.memory ? values : 0;
        info.argumentBound = false;
        if (info.memory) {
            *error = clEnqueueFillBuffer(run.queue, info.memory, &kOutputGuardByte, 1,
                                         size_t(values * info.elementSize), kOutputGuardBytes, 0, nullptr, nullptr);
            if (*error != CL_SUCCESS) {
                clReleaseMemObject(info.memory);
                info.memory = nullptr;
                info.boundCount = 0;
                // Returns true with the error still set, so that bindOutputs logs it and fails the
                // run. The record no longer holds a buffer, and the next frame starts afresh.
                return true;
            }
        }
    }
    if (!info.memory) {
        GFLog("%@: Error creating output stream for index %i", this, int(j));
        return false;
    }
    run.made[j] = info.memory;
    ArgumentNote& note = outputNotes_.emplace_back();
    note.place = j;
    note.width = info.sizes[0];
    note.components = info.count * info.components;
    note.type = info.type;
    *error = setKernelArgument(&info, sizeof(cl_mem), &run.made[j]);
    return true;
}

void VXOpenCL::enqueueKernel(KernelRun& run) {
    bool sampling = false;
    {
        std::lock_guard<std::mutex> lock(infoLock_);
        sampling = sample_;
    }
    const bool profiling = profilingEnabled() || sampling;
    // Profiling repeats the kernel to average out the noise of single runs; normally it runs once.
    const int runs = profiling ? profilingIterationCount() : 1;
    std::array<size_t, 3> global{}, local{};
    for (size_t d = 0; d < 3; ++d) {
        global[d] = size_t(run.sizes.global[d]);
        local[d] = size_t(run.sizes.local[d]);
    }
    // Memory objects of images, in or out, need the run's event: outputs carry it, inputs stay
    // alive until it completes.
    const bool memoryOutputs = std::any_of(run.images.begin(), run.images.end(),
                                           [](const Ref<VXMemObject>& image) { return image != nullptr; }) ||
                               std::any_of(argumentInfos_.begin(), argumentInfos_.end(),
                                           [](const VXCLArgumentRef& info) { return info->memObject != nullptr; });
    // The event of the last run: image outputs carry it, or the run waits for it. Buffers are read
    // back after the run, so a run with buffer outputs waits for it in any mode.
    const bool readsBack = std::any_of(resultInfos_.begin(), resultInfos_.end(),
                                       [](const VXCLArgumentRef& info) { return !info->isImage(); });
    // With buffer outputs alone the read-back waits: the queue runs in order, so its wait (with
    // the time limit) covers the run too, and the run needs no event of its own for it.
    run.waitWithReads = readsBack && std::none_of(run.images.begin(), run.images.end(),
                                                  [](const Ref<VXMemObject>& image) { return image != nullptr; });
    // A run needs its own wait when nothing later covers it: in synchronous mode, or when buffers
    // are read back beside image outputs, where the read-back does not carry the time limit.
    const bool waitsForRun = !run.waitWithReads && (!run.asynchronous || readsBack);
    cl_event last = nullptr;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < runs && !run.failed; ++r) {
        cl_event event = nullptr;
        // The first run waits for the input images, and each repeat waits for the run before it if
        // that one gave an event.
        const cl_uint waits = r == 0 ? cl_uint(run.waitList.size()) : (last ? 1 : 0);
        const cl_event* waitEvents =
            r == 0 ? (run.waitList.empty() ? nullptr : run.waitList.data()) : (last ? &last : nullptr);
        // Sizes without any dimension are reported as an OpenCL error, so they take the same path
        // as a failed enqueue.
        cl_int error = run.sizes.globalCount == 0
                           ? CL_INVALID_WORK_DIMENSION
                           : clEnqueueNDRangeKernel(run.queue, kernel_, run.sizes.globalCount, nullptr, global.data(),
                                                    run.sizes.localCount ? local.data() : nullptr, waits, waitEvents,
                                                    memoryOutputs || waitsForRun ? &event : nullptr);
        if (error != CL_SUCCESS) {
            VXCLDebugError("clEnqueueNDRangeKernel", kExecuteCaller, error);
            run.failed = true;
        }
        if (event) {
            // Only the newest event is kept; it stands for the whole series, because the runs
            // follow each other.
            if (last) clReleaseEvent(last);
            last = event;
        }
    }
    if (profiling && !run.failed) {
        // clFinish makes the clock cover the work itself and not just the enqueueing. The total is
        // divided by the number of runs.
        cl_int error = clFinish(run.queue);
        if (error != CL_SUCCESS) VXCLDebugError("clFinish", kExecuteCaller, error);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        {
            std::lock_guard<std::mutex> lock(infoLock_);
            sampleTime_ = seconds / runs;
        }
        // A sample is taken once per request. The call comes after the lock is released, since
        // setSampleKernel takes infoLock_ itself.
        if (sampling) setSampleKernel(false);
        if (profilingEnabled())
            GFLog("%@: Took %f seconds to execute (average over %i iterations):\n%@", this, seconds / runs, runs,
                  sourceOfType("sourceCode"));
    }
    if (last && waitsForRun) {
        // The commands must have been submitted before their status is polled, otherwise the wait
        // could run out on work that never started.
        clFlush(run.queue);
        if (!waitForEvent(last, gKernelTimeLimit.load())) {
            abandonRun(run);
            // Nothing waits for it later either.
            clReleaseEvent(last);
            // Clearing it keeps the code below from handing the abandoned run's event to the
            // images or storing it as pending.
            last = nullptr;
        }
    }
    for (const Ref<VXMemObject>& image : run.images) {
        if (!image) continue;
        // The event is attached before the update ends, so a reader of the image can tell what to
        // wait for. The update ends even after a failure, as each begin needs its end.
        if (run.asynchronous && last && !run.failed) image->setEvent(last);
        image->endUpdateStream();
    }
    if (last && run.asynchronous) {
        // The newer event can replace the older one because the queue runs in order: once this run
        // is complete, so are those before it, and settleRetired may free memory retired for any
        // of them.
        if (pendingEvent_) clReleaseEvent(pendingEvent_);
        pendingEvent_ = last;
    } else if (last) {
        clReleaseEvent(last);
    }
}

void VXOpenCL::abandonRun(KernelRun& run) {
    GFLog("%@: The kernel ran longer than %.3g seconds and was abandoned: the patch fails", this,
          gKernelTimeLimit.load());
    run.failed = true;
    // The kernel may go on writing its outputs: later runs get buffers of their own.
    for (const VXCLArgumentRef& info : resultInfos_)
        if (info->memory) {
            // OpenCL deletes a buffer only when the commands using it have finished, so letting go
            // of the handle here does not pull it away from the running kernel.
            clReleaseMemObject(info->memory);
            info->memory = nullptr;
            info->boundCount = 0;
            info->argumentBound = false;
        }
    // The stuck kernel still occupies the old queue. run.queue must not be used after this, and
    // run.failed makes the remaining phases stop.
    run.context->abandonCommandQueue();
}

void VXOpenCL::publishOutputs(KernelRun& run, DyColorSpace* inputColorSpace, std::vector<KsValue>* outputs) {
    // Buffers read back as host streams, images as images over their memory objects.
    outputs->assign(resultInfos_.size(), KsValue());
    for (size_t j = 0; j < resultInfos_.size() && !run.failed; ++j) {
        VXCLArgumentInfo& info = *resultInfos_[j];
        // Image outputs are not copied: the stream wraps the memory object the kernel wrote, and a
        // 2-D image is built over that stream.
        if (run.images[j]) {
            Ref<VXStreamProvider_VXMemObject> provider =
                VXStreamProvider_VXMemObject::makeWithMemObject(run.images[j].get(), nullptr);
            Ref<VXStream> stream = provider ? VXStream::makeWithProvider(provider.get(), nullptr) : nullptr;
            if (stream && info.dimensions == 2) {
                // The first of these that exists is used: the space chosen for this output, that
                // of the first input image, then that of the graphics context.
                DyColorSpace* space = info.colorSpace   ? info.colorSpace.get()
                                      : inputColorSpace ? inputColorSpace
                                                        : run.graphics->colorSpace();
                KsDictionary options;
                if (space) options.set("representation.colorSpace", KsValue(Ref<KsObject>(space)));
                Ref<VXImage> image = VXImageWithVXStream(stream.get(), &options);
                if (image) (*outputs)[j] = KsValue(Ref<KsObject>(image));
            } else if (stream) {
                (*outputs)[j] = KsValue(Ref<KsObject>(stream));
            }
            if ((*outputs)[j].isNull()) {
                GFLog("%@: Could not create output memObject", this);
                run.failed = true;
            }
            continue;
        }
        // One read brings the values and the guard after them; the array's storage holds both.
        const size_t guardAt = size_t(info.boundCount * info.elementSize);
        Ref<VXArray> array =
            arrayToFill(size_t(info.sizes[0]), uint32_t(info.count * info.components), info.type, kOutputGuardBytes);
        cl_event done = nullptr;
        // The read is issued only when the array's own size equals the place of the guard, so the
        // values and the 4096 guard bytes fit its storage exactly. It is non-blocking when this
        // read is the wait for the kernel, and blocking when the run has already been waited for.
        cl_int error = array && array->array() && array->byteSize() == guardAt
                           ? clEnqueueReadBuffer(run.queue, run.made[j], run.waitWithReads ? CL_FALSE : CL_TRUE, 0,
                                                 guardAt + kOutputGuardBytes, array->array(), 0, nullptr,
                                                 run.waitWithReads ? &done : nullptr)
                           : CL_OUT_OF_HOST_MEMORY;
        if (error == CL_SUCCESS && done) {
            clFlush(run.queue);
            const bool finished = waitForEvent(done, gKernelTimeLimit.load());
            if (!finished) {
                // The read lands in the array whenever the run ends: the array lives until then.
                // Without the callback the array is never freed, which beats a late write into
                // freed memory.
                auto* held = new Ref<VXArray>(array);
                auto drop = [](cl_event, cl_int, void* data) { delete static_cast<Ref<VXArray>*>(data); };
                clSetEventCallback(done, CL_COMPLETE, drop, held);
                clReleaseEvent(done);
                abandonRun(run);
                break;
            }
            // waitForEvent also returns true for commands that ended with an error, so the status
            // is read again; a negative one becomes the error of the read.
            cl_int status = CL_COMPLETE;
            clGetEventInfo(done, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status, nullptr);
            clReleaseEvent(done);
            if (status < 0) error = status;
        }
        if (error != CL_SUCCESS) {
            VXCLDebugError("clEnqueueReadBuffer", kExecuteCaller, error);
            GFLog("%@: Could not create output memObject", this);
            run.failed = true;
            break;
        }
        static const std::array<uint8_t, kOutputGuardBytes> kIntactGuard = [] {
            std::array<uint8_t, kOutputGuardBytes> bytes;
            bytes.fill(kOutputGuardByte);
            return bytes;
        }();
        // The guard begins right after the last value. One changed byte in it is enough to fail
        // the run.
        const auto* guard = static_cast<const uint8_t*>(array->array()) + guardAt;
        if (std::memcmp(guard, kIntactGuard.data(), kOutputGuardBytes) != 0) {
            GFLog("%@: The kernel wrote past the end of output %i (%llu values)", this, int(j),
                  (unsigned long long)info.boundCount);
            // The next run gets a buffer with a fresh guard.
            clReleaseMemObject(info.memory);
            // Clearing the record makes bindBufferOutput create and fill a new buffer, since it
            // tests for a missing buffer or a changed count.
            info.memory = nullptr;
            info.boundCount = 0;
            info.argumentBound = false;
            run.failed = true;
            break;
        }
        (*outputs)[j] = KsValue(Ref<KsObject>(VXStream::makeWithArray(array.get(), nullptr)));
    }
}

std::string VXOpenCL::describeArguments(const std::vector<ArgumentNote>& notes) {
    std::string text;
    // Each note becomes one line starting with its place. Input places count memory inputs only,
    // while output places are the output's index.
    for (const ArgumentNote& n : notes) {
        switch (n.kind) {
            case ArgumentNote::kBuffer:
                text += KsFormat("%i: Buffer, Count = %i, Component Count = %i, Type = %@\n", int(n.place),
                                 int(n.width), int(n.components), StringFromArrayType(n.type));
                break;
            case ArgumentNote::kImage2D:
                text += KsFormat("%i: Image2D, Width = %i, Height = %i, Pixel Format = %@\n", int(n.place),
                                 int(n.width), int(n.height), StringFromPixelFormat(n.pixelFormat));
                break;
            case ArgumentNote::kImage3D:
                text += KsFormat("%i: Image3D, Width = %i, Height = %i, Depth = %i, Component Count = %i, Type = %@\n",
                                 int(n.place), int(n.width), int(n.height), int(n.depth), int(n.components),
                                 StringFromArrayType(n.type));
                break;
        }
    }
    return text;
}

void VXOpenCL::logFailure(const WorkSizes& s) const {
    // The kernel's text and the figures are formatted first and then logged through "%@", so a
    // percent sign in the text is not read as part of a format.
    GFLog("%@", KsFormat("%@: Failed executing kernel %@\nGlobal Dim (%i) = %i, %i, %i\nLocal Dim (%i) = %i, %i, %i\n",
                         this, sourceOfType(useLocalKernel_ ? "sourceCode" : "globalSourceCode"), int(s.globalCount),
                         int(s.global[0]), int(s.global[1]), int(s.global[2]), int(s.localCount), int(s.local[0]),
                         int(s.local[1]), int(s.local[2])));
}
