#pragma once
// The queue a rendering manager records consumer patches in during evaluation and replays at
// render time: execution records with optional typed snapshots of the consumers' inputs, the
// comparison of consecutive records' render-state inputs, the application of those states, and
// the stride array that cuts one queue into one range per replay of its macro.
//
// Plain structures with free functions, used on the thread that evaluates and renders the root;
// nothing here takes a lock. Arrays grow by 10 entries and are trimmed when emptied. Internal to
// the rendering layer: nothing here is exported.
//
// Consecutive records of one patch whose inputs hold the same values share one snapshot: the
// first record owns it, the following ones point at it. Comparison marks of a shared snapshot
// describe the edges of its run (the record before the first sharer and the one after the last),
// so the manager compares, applies and clears them only there.

#include <cstdint>

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsValue.h"
#include "render/VXOpenGLPorts.h"
#include "runtime/VXExecutionControl.h"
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

class VXOpenGLImagePort : public VXOpenGLPort {
public:
    // `setOnOpenGLContext:unit:fromBounds:withTarget:mipmappingLevels:matrix:`.
    virtual void setOnOpenGLContextUnit(VXContext* context, uint32_t unit, const DyRect& bounds, uint32_t target,
                                        uint64_t levels, const KsValue& matrix) = 0;
    // `unsetOnOpenGLContext:unit:`.
    virtual void unsetOnOpenGLContextUnit(VXContext* context, uint32_t unit) = 0;
    // Drops the cached texture, so that the next set makes it again (the context's colour space,
    // quality or GPU changed).
    virtual void _clearTexture() {}
};

// Texture units count from GL_TEXTURE0; the default texture target is the rectangle target.
inline constexpr uint32_t kVXTextureUnit0 = 0x84C0;
inline constexpr uint32_t kVXTextureRectangleTarget = 0x84F5;

// One recorded input. Entry i of a snapshot stands for input port i + 1 (input 0, the Enable
// input, is never recorded). A queue holds one entry per input of every record of a frame, so the
// entry is kept to one cache line: the scalar values share their storage, which `type` selects.
struct VXExecutionPortEntry {
    uint8_t type = kVXExecutionObject;
    bool updated = false;
    bool sameAsPrevious = false;
    bool sameAsNext = false;
    union {
        int64_t booleanValue = 0;  // sign-extended
        uint64_t indexValue;
        double numberValue;
        double color[4];
    };
    KsValue object;                // string, image, structure, mesh or other object (codes 4 to 9); owned
    GFPort* sharedPort = nullptr;  // the first record's port of a run of equal values
};
static_assert(sizeof(VXExecutionPortEntry) <= 64, "a snapshot entry fills one cache line");

// A render-state entry of a snapshot (an index, colour, image or mesh entry) and, for images, its
// texture unit counted from kVXTextureUnit0.
struct VXExecutionStateSlot {
    uint32_t entry = 0;
    uint32_t unit = 0;
};

struct VXExecutionPortArray {
    VXExecutionPortEntry* entries = nullptr;
    uint64_t count = 0;
    bool holdsObjects = false;  // whether an entry may hold an object (else every object is null)
    // Whether every entry equals the one before it in the previous record, which is of the same
    // patch: setting such a snapshot right after that record's changes nothing.
    bool matchesPrevious = false;
    // Set once the snapshot is first shared: whether setting it on ports that hold it changes
    // nothing (no NaN, no string, objects alike), and the `varying` slots below.
    bool analysed = false;
    bool settlesItself = false;
    // The render-state entries in order (`stateCount` of them), and after them the `varyingCount`
    // of those that records sharing the snapshot do not pass on to each other (values unequal to
    // themselves, or ports without the render-state flag): set and unset at every record.
    VXExecutionStateSlot* slots = nullptr;  // room for twice `count`
    uint32_t stateCount = 0;
    uint32_t varyingCount = 0;
    uint64_t updatedMask = 0;  // the updated flags of the first 64 entries, one bit each
    GFList* ports = nullptr;   // the input list it was made from (not retained; compared only)
    uint64_t changes = 0;      // the value change count at which those ports last held these values
    uint64_t marks = 0;        // and the count of updated-mark changes then
};

struct VXExecutionInfo {
    VXPatch* patch = nullptr;
    // Keeps `patch` alive while it is queued, even when removed meanwhile; null when the record
    // before it is of the same patch (that record's hold serves both).
    Ref<KsObject> patchHold;
    VXContext* context = nullptr;  // not owned
    // The record's inputs: its own storage, or the snapshot of the record before it that it shares.
    VXExecutionPortArray* snapshot = nullptr;
    VXExecutionPortArray* storage = nullptr;  // owned; kept for reuse while the record holds no snapshot of its own
    double time = 0;
    double nextExecutionTime = 0;
    KsDictionary arguments;
    struct VXExecutionInfoBlock* block = nullptr;  // the block the record was carved from, if any
};

// Records made by a queue are carved from blocks of consecutive records, so that a long queue
// walked in order stays in few cache lines and pages. A block goes away with its last record.
struct VXExecutionInfoBlock {
    static constexpr uint32_t kRecords = 64;
    VXExecutionInfo records[kRecords];
    uint32_t carved = 0;  // records handed out so far
    uint32_t live = 0;    // of those, not released yet
    bool open = true;     // whether its queue may still carve records from it
};

struct VXExecutionArray {
    VXExecutionInfo** slots = nullptr;  // `capacity` slots; only the first `count` hold records
    uint64_t count = 0;
    uint64_t capacity = 0;
    // Records emptied from the slots, kept with their snapshot storage (holding no value and no
    // reference) for the next appends, so that a steady queue allocates nothing per record. Never
    // more than `capacity` of them.
    VXExecutionInfo** spare = nullptr;
    uint64_t spareCount = 0;
    VXExecutionInfoBlock* openBlock = nullptr;  // the block new records are carved from while it lasts
};

struct VXExecutionStride {
    uint64_t* ends = nullptr;
    uint64_t count = 0;
    uint64_t capacity = 0;
    uint64_t cursor = 0;  // the range to replay next
};

// Records and arrays.
VXExecutionArray* VXExecutionArrayCreate(uint64_t capacity);
VXExecutionArray* VXExecutionArrayReallocate(VXExecutionArray* array, uint64_t capacity);
// Appends a record; with an input port list the record gets a snapshot of ports 1 and up.
void VXExecutionAddPatch(VXExecutionArray* array, VXPatch* patch, VXContext* context, const KsDictionary& arguments,
                         GFList* inputPorts, double time, double nextExecutionTime);
void VXExecutionRemoveAllPatches(VXExecutionArray* array);
void VXExecutionArrayRelease(VXExecutionArray* array);
VXExecutionInfo* VXExecutionInfoCreate();
void VXExecutionInfoRelease(VXExecutionInfo* info);

// Snapshots.
VXExecutionPortArray* VXExecutionPortArrayCreate(uint64_t count);
VXExecutionPortArray* VXExecutionPortArrayCreateWithPorts(GFList* inputPorts);
void VXExecutionPortArraySetOnPorts(const VXExecutionPortArray* snapshot, GFList* inputPorts);
void VXExecutionPortArrayRelease(VXExecutionPortArray* snapshot);

// Whether the record at `position` holds the values of the record before it, so that setting its
// snapshot right after that record's changes nothing.
bool VXExecutionMatchesPrevious(const VXExecutionArray* array, uint64_t position);
// Whether the records at `a` and `b` share one snapshot.
inline bool VXExecutionSharesSnapshot(const VXExecutionArray* array, uint64_t a, uint64_t b) {
    return a < array->count && b < array->count && array->slots[a]->snapshot &&
           array->slots[a]->snapshot == array->slots[b]->snapshot;
}

// Render states of records at positions of an array.
void VXExecutionCompare(VXExecutionArray* array, uint64_t a, uint64_t b);
void VXExecutionCompareReset(VXExecutionArray* array, uint64_t position);
// The context is the record's; render-state ports that draw with OpenGL reach its OpenGL context.
// `linked`: the neighbouring record (the one before for a set, the one after for an unset) shares
// this record's snapshot and is replayed next to it, so only the states that do not carry over
// between them are applied.
void VXExecutionSetStates(VXExecutionArray* array, uint64_t position, bool meshOnly, VXContext* context,
                          bool linked = false);
void VXExecutionUnsetStates(VXExecutionArray* array, uint64_t position, bool meshOnly, VXContext* context,
                            bool linked = false);
// Undoes every render state of the record, including those it shares with the records around it:
// after a failed run nothing further is replayed to undo them.
void VXExecutionUnsetEveryState(VXExecutionArray* array, uint64_t position, bool meshOnly, VXContext* context);

// Strides.
VXExecutionStride* VXExecutionStrideCreate();
void VXExecutionStrideSet(VXExecutionStride* stride, uint64_t position);
uint64_t VXExecutionStrideStart(const VXExecutionStride* stride, uint64_t recordCount);
uint64_t VXExecutionStrideEnd(const VXExecutionStride* stride, uint64_t recordCount);
void VXExecutionStrideContinue(VXExecutionStride* stride);
void VXExecutionStrideReset(VXExecutionStride* stride);
void VXExecutionStrideRelease(VXExecutionStride* stride);

// The level read once from the user default "VXExecutionDebuggingLevel" (0 when unset or negative).
int64_t VXExecutionDebuggingLevel();
// Writes "*** <message>" to the system log when the level is not 0.
template <class... Args>
void VXExecutionDebug(std::string_view format, const Args&... args);

namespace detail {
void executionDebugMessage(const std::string& message);
// Forgets the level read, so that the next query reads the default again (tests).
void resetExecutionDebuggingLevel();
}  // namespace detail

#include "platform/Ks/core/KsFormat.h"

template <class... Args>
void VXExecutionDebug(std::string_view format, const Args&... args) {
    if (VXExecutionDebuggingLevel() != 0) detail::executionDebugMessage(KsFormat(format, args...));
}
