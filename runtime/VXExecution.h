#pragma once
// The queue a rendering manager records consumer patches in during evaluation and replays at
// render time: execution records with optional typed snapshots of the consumers' inputs, the
// comparison of consecutive records' render-state inputs, the application of those states, and
// the stride array that cuts one queue into one range per replay of its macro.
//
// Plain structures with free functions, used on the thread that evaluates and renders the root;
// nothing here takes a lock. Arrays grow by 10 entries and are trimmed when emptied.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/Ks/KsGeometry.h"
#include "platform/Ks/KsValue.h"
#include "runtime/VXIteration.h"

class GFList;
class GFPort;
class VXContext;
class VXPatch;

// Value type codes of snapshot entries, chosen by the base class of an input's root port.
enum VXExecutionPortType : uint32_t {
    kVXExecutionBoolean = 0,
    kVXExecutionIndex = 1,
    kVXExecutionNumber = 2,
    kVXExecutionColor = 3,
    kVXExecutionString = 4,
    kVXExecutionImage = 5,
    kVXExecutionStructure = 6,
    kVXExecutionMesh = 7,
    kVXExecutionObject = 8,
    kVXExecutionInteraction = 9,
};

// What a render-state port (port flag 0x4) does around the run of its patch: it applies its value
// to the context and undoes it afterwards. Image render-state ports bind a texture unit; mesh
// render-state ports are the only ones applied in mesh-only mode.
class VX_EXPORT VXOpenGLPort {
public:
    virtual ~VXOpenGLPort();
    virtual void setOnOpenGLContext(VXContext* context) = 0;
    virtual void unsetOnOpenGLContext(VXContext* context) = 0;
    virtual bool isMeshRenderStatePort() const { return false; }
};

class VX_EXPORT VXOpenGLImagePort : public VXOpenGLPort {
public:
    // `setOnOpenGLContext:unit:fromBounds:withTarget:mipmappingLevels:matrix:`.
    virtual void setOnOpenGLContextUnit(VXContext* context, uint32_t unit, const DyRect& bounds, uint32_t target,
                                        uint64_t levels, const KsValue& matrix) = 0;
    // `unsetOnOpenGLContext:unit:`.
    virtual void unsetOnOpenGLContextUnit(VXContext* context, uint32_t unit) = 0;
};

// Texture units count from GL_TEXTURE0; the default texture target is the rectangle target.
inline constexpr uint32_t kVXTextureUnit0 = 0x84C0;
inline constexpr uint32_t kVXTextureRectangleTarget = 0x84F5;

// One recorded input. Entry i of a snapshot stands for input port i + 1 (input 0, the Enable
// input, is never recorded).
struct VXExecutionPortEntry {
    uint32_t type = kVXExecutionObject;
    int64_t booleanValue = 0;  // sign-extended
    uint64_t indexValue = 0;
    double numberValue = 0;
    double color[4] = {0, 0, 0, 0};
    KsValue object;  // string, image, structure, mesh or other object (codes 4 to 9); owned
    bool updated = false;
    bool sameAsPrevious = false;
    bool sameAsNext = false;
    GFPort* sharedPort = nullptr;  // the first record's port of a run of equal values
};

struct VXExecutionPortArray {
    VXExecutionPortEntry* entries = nullptr;
    uint64_t count = 0;
};

struct VXExecutionInfo {
    VXPatch* patch = nullptr;
    Ref<KsObject> patchHold;       // keeps `patch` alive while it is queued, even when removed meanwhile
    VXContext* context = nullptr;  // not owned
    VXExecutionPortArray* snapshot = nullptr;
    double time = 0;
    double nextExecutionTime = 0;
    KsDictionary arguments;
};

struct VXExecutionArray {
    VXExecutionInfo** slots = nullptr;  // `capacity` slots; only the first `count` hold records
    uint64_t count = 0;
    uint64_t capacity = 0;
};

struct VXExecutionStride {
    uint64_t* ends = nullptr;
    uint64_t count = 0;
    uint64_t capacity = 0;
    uint64_t cursor = 0;  // the range to replay next
};

// The abort and suspend controls of a rendering run, which other threads use while it renders.
// Abort is set from any thread, read at every execution step and stays set for the run; it also
// resumes a suspended run. Suspend and resume come from a thread other than the rendering one;
// while suspended the rendering thread blocks at its next execution step. The gate is a condition
// rather than a mutex held across the suspension, so that any thread may open it.
struct VXExecutionControl {
    std::atomic<bool> abortExecution{false};
    std::atomic<bool> suspendExecution{false};
    std::mutex suspendMutex;
    std::condition_variable resumed;
};

VX_EXPORT void VXExecutionControlAbort(VXExecutionControl* control);
// False when already suspended.
VX_EXPORT bool VXExecutionControlSuspend(VXExecutionControl* control);
// False when not suspended.
VX_EXPORT bool VXExecutionControlResume(VXExecutionControl* control);
VX_EXPORT void VXExecutionControlWaitForResume(VXExecutionControl* control);
inline bool VXExecutionControlIsAborted(const VXExecutionControl* control) {
    return control->abortExecution.load(std::memory_order_acquire);
}
inline bool VXExecutionControlIsSuspended(const VXExecutionControl* control) {
    return control->suspendExecution.load(std::memory_order_acquire);
}
// The rendering thread's step: one load when not suspended, else waits for the resume.
inline void VXExecutionControlWaitWhileSuspended(VXExecutionControl* control) {
    if (VXExecutionControlIsSuspended(control)) VXExecutionControlWaitForResume(control);
}

// Records and arrays.
VX_EXPORT VXExecutionArray* VXExecutionArrayCreate(uint64_t capacity);
VX_EXPORT VXExecutionArray* VXExecutionArrayReallocate(VXExecutionArray* array, uint64_t capacity);
// Appends a record; with an input port list the record gets a snapshot of ports 1 and up.
VX_EXPORT void VXExecutionAddPatch(VXExecutionArray* array, VXPatch* patch, VXContext* context,
                                   const KsDictionary& arguments, GFList* inputPorts, double time,
                                   double nextExecutionTime);
VX_EXPORT void VXExecutionRemoveAllPatches(VXExecutionArray* array);
VX_EXPORT void VXExecutionArrayRelease(VXExecutionArray* array);
VX_EXPORT VXExecutionInfo* VXExecutionInfoCreate();
VX_EXPORT void VXExecutionInfoRelease(VXExecutionInfo* info);

// Snapshots.
VX_EXPORT VXExecutionPortArray* VXExecutionPortArrayCreate(uint64_t count);
VX_EXPORT VXExecutionPortArray* VXExecutionPortArrayCreateWithPorts(GFList* inputPorts);
VX_EXPORT void VXExecutionPortArraySetOnPorts(const VXExecutionPortArray* snapshot, GFList* inputPorts);
VX_EXPORT void VXExecutionPortArrayRelease(VXExecutionPortArray* snapshot);

// Render states of records at positions of an array.
VX_EXPORT void VXExecutionCompare(VXExecutionArray* array, uint64_t a, uint64_t b);
VX_EXPORT void VXExecutionCompareReset(VXExecutionArray* array, uint64_t position);
// The context is the record's; render-state ports that draw with OpenGL reach its OpenGL context.
VX_EXPORT void VXExecutionSetStates(VXExecutionArray* array, uint64_t position, bool meshOnly, VXContext* context);
VX_EXPORT void VXExecutionUnsetStates(VXExecutionArray* array, uint64_t position, bool meshOnly, VXContext* context);

// Strides.
VX_EXPORT VXExecutionStride* VXExecutionStrideCreate();
VX_EXPORT void VXExecutionStrideSet(VXExecutionStride* stride, uint64_t position);
VX_EXPORT uint64_t VXExecutionStrideStart(const VXExecutionStride* stride, uint64_t recordCount);
VX_EXPORT uint64_t VXExecutionStrideEnd(const VXExecutionStride* stride, uint64_t recordCount);
VX_EXPORT void VXExecutionStrideContinue(VXExecutionStride* stride);
VX_EXPORT void VXExecutionStrideReset(VXExecutionStride* stride);
VX_EXPORT void VXExecutionStrideRelease(VXExecutionStride* stride);

// The level read once from the user default "VXExecutionDebuggingLevel" (0 when unset or negative).
VX_EXPORT int64_t VXExecutionDebuggingLevel();
// Writes "*** <message>" to the system log when the level is not 0.
template <class... Args>
void VXExecutionDebug(std::string_view format, const Args&... args);

namespace detail {
VX_EXPORT void executionDebugMessage(const std::string& message);
// Forgets the level read, so that the next query reads the default again (tests).
VX_EXPORT void resetExecutionDebuggingLevel();
}  // namespace detail

#include "platform/Ks/KsFormat.h"

template <class... Args>
void VXExecutionDebug(std::string_view format, const Args&... args) {
    if (VXExecutionDebuggingLevel() != 0) detail::executionDebugMessage(KsFormat(format, args...));
}
