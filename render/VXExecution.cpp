#include "render/VXExecutionPrivate.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "graph/GFList.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "image/VXImage.h"
#include "image/VXImagePort.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Sys/SysLog.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXValueChanges.h"

namespace {

template <class T>
T* reallocArray(T* p, uint64_t count) {
    if (count == 0) {
        std::free(p);
        return nullptr;
    }
    void* q = std::realloc(p, count * sizeof(T));
    if (!q) throw std::bad_alloc();
    return static_cast<T*>(q);
}

std::atomic<int64_t> gExecutionDebuggingLevel{-1};

VXExecutionPortArray* fillSnapshot(VXExecutionPortArray* reuse, GFList* inputPorts, const VXExecutionPortArray* last);
bool sameSnapshots(const VXExecutionPortArray& a, const VXExecutionPortArray& b);
bool portsHold(VXExecutionPortArray* snapshot, GFList* inputPorts);
void analyse(VXExecutionPortArray* snapshot, GFList* inputPorts);

}  // namespace

VXExecutionArray* VXExecutionArrayCreate(uint64_t capacity) {
    auto* array = new VXExecutionArray;
    return VXExecutionArrayReallocate(array, capacity);
}

VXExecutionArray* VXExecutionArrayReallocate(VXExecutionArray* array, uint64_t capacity) {
    for (uint64_t i = capacity; i < array->capacity; ++i) {
        VXExecutionInfoRelease(array->slots[i]);
        array->slots[i] = nullptr;
    }
    while (array->spareCount > capacity) VXExecutionInfoRelease(array->spare[--array->spareCount]);
    array->slots = reallocArray(array->slots, capacity);
    array->spare = reallocArray(array->spare, capacity);
    for (uint64_t i = array->capacity; i < capacity; ++i) array->slots[i] = nullptr;
    array->capacity = capacity;
    if (array->count > capacity) array->count = capacity;
    return array;
}

namespace {

// Drops the record's patch, context, arguments and the snapshot it reads (not its own storage).
void emptyRecord(VXExecutionInfo* info) {
    info->patch = nullptr;
    info->patchHold = nullptr;
    info->context = nullptr;
    // Most evaluations carry no arguments: an empty dictionary needs no replacing.
    if (!info->arguments.empty()) info->arguments = KsDictionary();
    info->snapshot = nullptr;
}

// Drops what a record holds (its patch, arguments and snapshot values) and keeps the record with
// its snapshot storage among the array's spare records.
void recycleRecord(VXExecutionArray* array, VXExecutionInfo* info) {
    if (!info) return;
    if (array->spareCount == array->capacity) {
        VXExecutionInfoRelease(info);
        return;
    }
    emptyRecord(info);
    if (VXExecutionPortArray* storage = info->storage; storage && storage->holdsObjects) {
        for (uint64_t i = 0; i < storage->count; ++i)
            if (!storage->entries[i].object.isNull()) storage->entries[i].object = KsValue();
        storage->holdsObjects = false;
    }
    array->spare[array->spareCount++] = info;
}

}  // namespace

void VXExecutionRemoveAllPatches(VXExecutionArray* array) {
    uint64_t used = array->count;
    for (uint64_t i = 0; i < used; ++i) {
        recycleRecord(array, array->slots[i]);
        array->slots[i] = nullptr;
    }
    uint64_t capacity = detail::trimmedCapacity(used, array->capacity);
    if (capacity != array->capacity) VXExecutionArrayReallocate(array, capacity);
    array->count = 0;
}

void VXExecutionArrayRelease(VXExecutionArray* array) {
    if (!array) return;
    for (uint64_t i = 0; i < array->capacity; ++i) VXExecutionInfoRelease(array->slots[i]);
    for (uint64_t i = 0; i < array->spareCount; ++i) VXExecutionInfoRelease(array->spare[i]);
    // The open block is closed: it goes now if none of its records is live, else with the last.
    if (VXExecutionInfoBlock* block = array->openBlock) {
        block->open = false;
        if (block->live == 0) delete block;
    }
    std::free(array->slots);
    std::free(array->spare);
    delete array;
}

VXExecutionInfo* VXExecutionInfoCreate() { return new VXExecutionInfo; }

void VXExecutionInfoRelease(VXExecutionInfo* info) {
    if (!info) return;
    VXExecutionPortArrayRelease(info->storage);
    info->storage = nullptr;
    VXExecutionInfoBlock* block = info->block;
    if (!block) {
        delete info;
        return;
    }
    // A carved record stays in its block, emptied; the block goes with its last live record once
    // its queue carves no more from it.
    emptyRecord(info);
    if (--block->live == 0 && !block->open) delete block;
}

namespace {

// A new record of the queue, carved from its open block (a new block when that one is used up).
VXExecutionInfo* carveRecord(VXExecutionArray* array) {
    VXExecutionInfoBlock* block = array->openBlock;
    if (!block || block->carved == VXExecutionInfoBlock::kRecords) {
        // A used-up block is closed: it goes now if none of its records is live, else with the last.
        if (block) {
            block->open = false;
            if (block->live == 0) delete block;
        }
        block = array->openBlock = new VXExecutionInfoBlock;
    }
    VXExecutionInfo* info = &block->records[block->carved++];
    ++block->live;
    info->block = block;
    return info;
}

}  // namespace

VXExecutionPortArray* VXExecutionPortArrayCreate(uint64_t count) {
    auto* snapshot = new VXExecutionPortArray;
    snapshot->entries = count ? new VXExecutionPortEntry[count] : nullptr;
    snapshot->slots = count ? new VXExecutionStateSlot[2 * count] : nullptr;
    snapshot->count = count;
    return snapshot;
}

void VXExecutionPortArrayRelease(VXExecutionPortArray* snapshot) {
    if (!snapshot) return;
    delete[] snapshot->entries;
    delete[] snapshot->slots;
    delete snapshot;
}

void VXExecutionCompareReset(VXExecutionArray* array, uint64_t position) {
    if (position >= array->count) return;
    VXExecutionPortArray* snapshot = array->slots[position]->snapshot;
    if (!snapshot) return;
    // Only render-state entries can be marked (no other type ever compares equal).
    for (uint32_t k = 0; k < snapshot->stateCount; ++k) {
        VXExecutionPortEntry& e = snapshot->entries[snapshot->slots[k].entry];
        e.sameAsPrevious = false;
        e.sameAsNext = false;
        e.sharedPort = nullptr;
    }
}

VXExecutionStride* VXExecutionStrideCreate() {
    auto* stride = new VXExecutionStride;
    stride->capacity = detail::kExecutionGrowth;
    stride->ends = reallocArray<uint64_t>(nullptr, stride->capacity);
    return stride;
}

void VXExecutionStrideSet(VXExecutionStride* stride, uint64_t position) {
    if (stride->count == stride->capacity) {
        stride->capacity += detail::kExecutionGrowth;
        stride->ends = reallocArray(stride->ends, stride->capacity);
    }
    stride->ends[stride->count++] = position;
}

uint64_t VXExecutionStrideStart(const VXExecutionStride* stride, uint64_t recordCount) {
    uint64_t r = stride->cursor;
    if (r == 0 || r > stride->count) return 0;
    uint64_t start = stride->ends[r - 1];
    return start < recordCount ? start : recordCount;
}

uint64_t VXExecutionStrideEnd(const VXExecutionStride* stride, uint64_t recordCount) {
    uint64_t r = stride->cursor;
    if (r >= stride->count) return recordCount;
    uint64_t end = stride->ends[r];
    return end < recordCount ? end : recordCount;
}

void VXExecutionStrideContinue(VXExecutionStride* stride) { ++stride->cursor; }

void VXExecutionStrideReset(VXExecutionStride* stride) {
    uint64_t capacity = detail::trimmedCapacity(stride->count, stride->capacity);
    if (capacity != stride->capacity) {
        stride->capacity = capacity;
        stride->ends = reallocArray(stride->ends, capacity);
    }
    stride->count = 0;
    stride->cursor = 0;
}

void VXExecutionStrideRelease(VXExecutionStride* stride) {
    if (!stride) return;
    std::free(stride->ends);
    delete stride;
}

int64_t VXExecutionDebuggingLevel() {
    int64_t level = gExecutionDebuggingLevel.load(std::memory_order_acquire);
    if (level >= 0) return level;
    GFNodeManager::lock();
    level = gExecutionDebuggingLevel.load(std::memory_order_acquire);
    if (level < 0) {
        level = KsUserDefaults::standard().integerForKey("VXExecutionDebuggingLevel");
        if (level >= 1) GFLog("<<< VXExecution debugging level set to %i >>>", static_cast<int>(level));
        if (level < 0) level = 0;
        gExecutionDebuggingLevel.store(level, std::memory_order_release);
    }
    GFNodeManager::unlock();
    return level;
}

namespace detail {

void executionDebugMessage(const std::string& message) { SysLog(SysLogLevel::Debug, KsFormat("*** %@", message)); }

void resetExecutionDebuggingLevel() { gExecutionDebuggingLevel.store(-1, std::memory_order_release); }

}  // namespace detail

void VXExecutionAddPatch(VXExecutionArray* array, VXPatch* patch, VXContext* context, const KsDictionary& arguments,
                         GFList* inputPorts, double time, double nextExecutionTime) {
    if (array->count == array->capacity) VXExecutionArrayReallocate(array, array->capacity + detail::kExecutionGrowth);
    VXExecutionInfo*& slot = array->slots[array->count];
    if (!slot) slot = array->spareCount ? array->spare[--array->spareCount] : carveRecord(array);
    ++array->count;
    const VXExecutionInfo* previous = array->count > 1 ? array->slots[array->count - 2] : nullptr;
    const bool samePatch = previous && previous->patch == patch;
    slot->nextExecutionTime = nextExecutionTime;
    slot->patch = patch;
    // Records go all at once or from the end of the queue, so in a run of records of one patch the
    // first one's hold keeps the patch alive for the others.
    if (samePatch)
        slot->patchHold = nullptr;
    else
        slot->patchHold = Ref<KsObject>(static_cast<KsObject*>(patch));
    slot->context = context;
    slot->time = time;
    if (!(arguments.empty() && slot->arguments.empty())) slot->arguments = arguments;
    if (!inputPorts) {
        slot->snapshot = nullptr;
        return;
    }
    // The previous record's snapshot, when it is of the same patch and port list: its values are
    // shared while the ports still hold them, and its type codes serve a new snapshot.
    VXExecutionPortArray* last = samePatch && previous->context == context ? previous->snapshot : nullptr;
    const uint64_t n = inputPorts->count() > 1 ? inputPorts->count() - 1 : 0;
    if (last && (last->ports != inputPorts || last->count != n)) last = nullptr;
    if (last && portsHold(last, inputPorts)) {
        if (!last->analysed) analyse(last, inputPorts);
        slot->snapshot = last;
        return;
    }
    slot->storage = fillSnapshot(slot->storage, inputPorts, last);
    slot->snapshot = slot->storage;
    slot->snapshot->matchesPrevious = last && sameSnapshots(*last, *slot->snapshot);
}

bool VXExecutionMatchesPrevious(const VXExecutionArray* array, uint64_t position) {
    if (position == 0 || position >= array->count) return false;
    const VXExecutionPortArray* snapshot = array->slots[position]->snapshot;
    if (!snapshot) return false;
    if (snapshot == array->slots[position - 1]->snapshot) return snapshot->settlesItself;
    return snapshot->matchesPrevious;
}

namespace {

inline VXPort* portAt(GFList* list, uint64_t index) {
    return list && index < list->count() ? static_cast<VXPort*>(list->objectPtrAtIndex(index)) : nullptr;
}

inline VXPort* rootOf(VXPort* port) { return static_cast<VXPort*>(port->_rootPort()); }

// The port families, looked up once: their classes live as long as the process.
struct PortFamilies {
    const KsClass* number = VXNumberPort::staticClass();
    const KsClass* index = VXIndexPort::staticClass();
    const KsClass* image = VXImagePort::staticClass();
    const KsClass* boolean = VXBooleanPort::staticClass();
    const KsClass* structure = VXStructurePort::staticClass();
    const KsClass* string = VXStringPort::staticClass();
    const KsClass* mesh = VXMeshPort::staticClass();
    const KsClass* color = VXColorPort::staticClass();
};

const PortFamilies& portFamilies() {
    static const PortFamilies families;
    return families;
}

// The interaction family is defined by the rendering layer above and known here by its name; the
// class found with that name is remembered.
std::atomic<const KsClass*> gInteractionFamily{nullptr};

uint32_t typeCodeOf(const VXPort* root) {
    const KsClass* base = root->baseClass();
    const PortFamilies& f = portFamilies();
    if (base == f.number) return kVXExecutionNumber;
    if (base == f.index) return kVXExecutionIndex;
    if (base == f.image) return kVXExecutionImage;
    if (base == f.boolean) return kVXExecutionBoolean;
    if (base == f.structure) return kVXExecutionStructure;
    if (base == f.string) return kVXExecutionString;
    if (base == f.mesh) return kVXExecutionMesh;
    if (base == f.color) return kVXExecutionColor;
    if (!base) return kVXExecutionObject;
    if (base == gInteractionFamily.load(std::memory_order_relaxed)) return kVXExecutionInteraction;
    if (base->name() == "VXInteractionPort") {
        gInteractionFamily.store(base, std::memory_order_relaxed);
        return kVXExecutionInteraction;
    }
    return kVXExecutionObject;
}

// Whether two values are the same object, or both hold none; setting such a value again onto an
// object port changes nothing.
inline bool sameObject(const KsValue& a, const KsValue& b) {
    return a.isNull() ? b.isNull() : (!b.isNull() && a.getIfObject() && a.getIfObject() == b.getIfObject());
}

// Stores `value` in an entry's object unless the entry already holds that very object.
inline void keepObject(KsValue& slot, const KsValue& value) {
    if (!sameObject(slot, value)) slot = value;
}

// The raw value of an object port, or the plain value of any other port.
KsValue rawValueOf(const VXPort* port) {
    if (auto* v = ksCast<VXVirtualPort>(port)) return v->rawValue();
    return port->value();
}

void setRawValueOf(VXPort* port, const KsValue& value) {
    if (auto* v = ksCast<VXVirtualPort>(port))
        v->setRawValue(value);
    else
        port->setValue(value);
}

// Images are equal when they are one object, or when they come from the same provider with the
// same bounds, transformation and metadata.
// Two empty inputs are alike too: consecutive records without an image share one set and unset.
bool sameImage(const KsValue& a, const KsValue& b) {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    auto* ia = ksCast<VXImage>(a.getIfObject());
    auto* ib = ksCast<VXImage>(b.getIfObject());
    return ia && ib && VXImage::equalValues(ia, ib);
}

bool sameEntries(const VXExecutionPortEntry& a, const VXExecutionPortEntry& b) {
    switch (a.type) {
        case kVXExecutionBoolean: return a.booleanValue == b.booleanValue;
        case kVXExecutionIndex: return a.indexValue == b.indexValue;
        case kVXExecutionMesh: return a.object.getIfObject() && a.object.getIfObject() == b.object.getIfObject();
        case kVXExecutionColor:
            return a.color[0] == b.color[0] && a.color[1] == b.color[1] && a.color[2] == b.color[2] &&
                   a.color[3] == b.color[3];
        case kVXExecutionImage: return sameImage(a.object, b.object);
        default: return false;  // numbers, strings, structures and other objects are set every time
    }
}

// The texture target and mipmap levels of an image bound by a render-state port.
uint32_t textureTargetOf(const VXImage* image, bool askProvider) {
    uint64_t target = 0;
    if (std::optional<KsValue> t = image->metadataForKey("textureTarget"); t && t->isNumeric())
        target = static_cast<uint64_t>(t->integerValue());
    if (!target && askProvider) target = image->provider()->nativeTextureTarget();
    return target ? static_cast<uint32_t>(target) : kVXTextureRectangleTarget;
}

uint64_t textureLevelsOf(const VXImage* image) {
    std::optional<KsValue> l = image->metadataForKey("textureLevels");
    return l && l->isNumeric() ? static_cast<uint64_t>(l->integerValue()) : 0;
}

KsValue textureMatrixOf(const VXImage* image) {
    std::optional<KsValue> m = image->metadataForKey("textureMatrix");
    return m ? *m : KsValue();
}

void applyImagePort(VXOpenGLImagePort* port, VXPort* asPort, VXContext* context, uint32_t unit, bool askProvider) {
    KsValue raw = rawValueOf(asPort);
    auto* image = ksCast<VXImage>(raw.getIfObject());
    if (!image) {
        port->setOnOpenGLContextUnit(context, unit, DyRectMake(0, 0, 0, 0), kVXTextureRectangleTarget, 0, KsValue());
        return;
    }
    port->setOnOpenGLContextUnit(context, unit, DyRectMake(0, 0, 0, 0), textureTargetOf(image, askProvider),
                                 textureLevelsOf(image), textureMatrixOf(image));
}

// Applies (or undoes) the record's render states: by walking the patch's ports for a record
// without snapshot, else by the snapshot's entries and their shared ports.
void walkStates(VXExecutionArray* array, uint64_t position, bool meshOnly, VXContext* context, bool set, bool linked,
                bool every = false) {
    if (position >= array->count) return;
    VXExecutionInfo* r = array->slots[position];
    GFList* ports = r->patch->_inputPorts();
    if (!r->snapshot) {
        uint32_t images = 0;
        for (uint64_t k = 1, n = ports ? ports->count() : 0; k < n; ++k) {
            VXPort* port = portAt(ports, k);
            if (!(port->_flags() & kVXPortFlagRenderState)) continue;
            if (auto* image = ksCast<VXOpenGLImagePort>(port)) {
                if (meshOnly) continue;
                const uint32_t unit = kVXTextureUnit0 + images++;
                if (set)
                    applyImagePort(image, port, context, unit, true);
                else
                    image->unsetOnOpenGLContextUnit(context, unit);
            } else if (auto* state = ksCast<VXOpenGLPort>(port)) {
                if (meshOnly && !state->isMeshRenderStatePort()) continue;
                if (set)
                    state->setOnOpenGLContext(context);
                else
                    state->unsetOnOpenGLContext(context);
            }
        }
        return;
    }
    // Only indexes, colours, images and meshes are render states here. Between records that share
    // the snapshot only the varying states are applied; elsewhere the comparison marks decide.
    const VXExecutionPortArray* s = r->snapshot;
    const VXExecutionStateSlot* slots = linked ? s->slots + s->stateCount : s->slots;
    const VXExecutionPortEntry* entries = s->entries;
    for (uint32_t k = 0, n = linked ? s->varyingCount : s->stateCount; k < n; ++k) {
        const VXExecutionStateSlot slot = slots[k];
        const VXExecutionPortEntry& e = entries[slot.entry];
        if (!linked && !every && (set ? e.sameAsPrevious : e.sameAsNext)) continue;
        VXPort* port = e.sharedPort ? static_cast<VXPort*>(e.sharedPort) : portAt(ports, slot.entry + 1);
        if (!port) continue;
        switch (e.type) {
            case kVXExecutionIndex:
            case kVXExecutionColor:
            case kVXExecutionMesh: {
                if (!(port->_flags() & kVXPortFlagRenderState) || (meshOnly && e.type != kVXExecutionMesh)) break;
                auto* state = ksCast<VXOpenGLPort>(port);
                if (!state) break;
                if (set)
                    state->setOnOpenGLContext(context);
                else
                    state->unsetOnOpenGLContext(context);
                break;
            }
            case kVXExecutionImage: {
                if (meshOnly) break;
                auto* image = ksCast<VXOpenGLImagePort>(port);
                if (!image) break;
                const uint32_t unit = kVXTextureUnit0 + slot.unit;
                if (set)
                    applyImagePort(image, port, context, unit, false);
                else
                    image->unsetOnOpenGLContextUnit(context, unit);
                break;
            }
            default: break;
        }
    }
}

// Whether setting entry `b` on a port that holds entry `a` changes nothing: the same type, updated
// flag and value, NaN never being equal (setting it counts as a change), objects only when both
// are none or the same object (strings are compared by their setter, so never here).
inline bool sameEntryValue(const VXExecutionPortEntry& a, const VXExecutionPortEntry& b) {
    if (a.type != b.type || a.updated != b.updated) return false;
    switch (a.type) {
        case kVXExecutionBoolean:
        case kVXExecutionIndex: return a.indexValue == b.indexValue;
        case kVXExecutionNumber: return a.numberValue == b.numberValue;
        case kVXExecutionColor:
            return a.color[0] == b.color[0] && a.color[1] == b.color[1] && a.color[2] == b.color[2] &&
                   a.color[3] == b.color[3];
        default:
            return a.object.isNull() ? b.object.isNull()
                                     : a.object.getIfObject() && a.object.getIfObject() == b.object.getIfObject();
    }
}

// Makes the snapshot of the ports in `reuse` when it has the right number of entries (every field
// of every entry is written), else in a new snapshot. `last`, when given, is a snapshot of the
// same port list, whose type codes are taken over.
VXExecutionPortArray* fillSnapshot(VXExecutionPortArray* reuse, GFList* inputPorts, const VXExecutionPortArray* last) {
    const uint64_t n = inputPorts && inputPorts->count() > 1 ? inputPorts->count() - 1 : 0;
    VXExecutionPortArray* snapshot = reuse;
    if (!snapshot || snapshot->count != n) {
        VXExecutionPortArrayRelease(reuse);
        snapshot = VXExecutionPortArrayCreate(n);
    }
    snapshot->ports = inputPorts;
    snapshot->changes = VXValueChangeCount();
    snapshot->marks = VXPortMarkChangeCount();
    snapshot->analysed = false;
    snapshot->settlesItself = false;
    snapshot->varyingCount = 0;
    uint32_t states = 0, images = 0;
    for (uint64_t i = 0; i < n; ++i) {
        VXPort* root = rootOf(static_cast<VXPort*>(inputPorts->objectPtrAtIndex(i + 1)));
        VXExecutionPortEntry& e = snapshot->entries[i];
        e.type = last ? last->entries[i].type : static_cast<uint8_t>(typeCodeOf(root));
        if (e.type == kVXExecutionImage)
            snapshot->slots[states++] = {static_cast<uint32_t>(i), images++};
        else if (e.type == kVXExecutionIndex || e.type == kVXExecutionColor || e.type == kVXExecutionMesh)
            snapshot->slots[states++] = {static_cast<uint32_t>(i), 0};
        e.color[0] = e.color[1] = e.color[2] = e.color[3] = 0;  // the whole value storage
        e.updated = root->wasUpdated();
        e.sameAsPrevious = false;
        e.sameAsNext = false;
        e.sharedPort = nullptr;
        if (e.type < kVXExecutionString && !e.object.isNull()) e.object = KsValue();
        switch (e.type) {
            case kVXExecutionBoolean:
                e.booleanValue = static_cast<VXBooleanPort*>(root)->booleanValue() ? -1 : 0;
                break;
            case kVXExecutionIndex: e.indexValue = static_cast<VXIndexPort*>(root)->indexValue(); break;
            case kVXExecutionNumber: e.numberValue = static_cast<VXNumberPort*>(root)->doubleValue(); break;
            case kVXExecutionColor:
                static_cast<VXColorPort*>(root)->getRGBA(&e.color[0], &e.color[1], &e.color[2], &e.color[3]);
                break;
            case kVXExecutionString: e.object = KsValue(static_cast<VXStringPort*>(root)->stringValue()); break;
            case kVXExecutionImage: {
                VXImage* image = static_cast<VXImagePort*>(root)->imageValue();
                if (!image)
                    keepObject(e.object, KsValue());
                else if (e.object.getIfObject() != image)
                    e.object = KsValue(Ref<KsObject>(image));
                break;
            }
            default:
                if (auto* v = ksCast<VXVirtualPort>(root))
                    keepObject(e.object, v->rawValue());
                else
                    e.object = root->value();
                break;
        }
        if (!e.object.isNull()) snapshot->holdsObjects = true;
    }
    snapshot->stateCount = states;
    uint64_t mask = 0;
    for (uint64_t i = 0; i < n && i < 64; ++i) mask |= uint64_t(snapshot->entries[i].updated) << i;
    snapshot->updatedMask = mask;
    return snapshot;
}

// Whether the ports still hold the snapshot's values and updated flags. No value changed anywhere
// since they last did when the change count is the same; else every value is compared the way
// `sameEntryValue` does (NaN and strings never alike), and the count is brought forward on success
// (kept only then: the comparison changes nothing).
bool portsHold(VXExecutionPortArray* snapshot, GFList* inputPorts) {
    const uint64_t changes = VXValueChangeCountNow(), marks = VXPortMarkChangeCountNow();
    const bool unchanged = snapshot->changes == changes;
    // No value and no updated mark of any port has changed since the ports last held the snapshot.
    if (unchanged && snapshot->marks == marks) return true;
    const uint64_t n = snapshot->count;
    // The updated flags first, without reading the entries.
    uint64_t mask = 0;
    for (uint64_t i = 0; i < n && i < 64; ++i)
        mask |= uint64_t(rootOf(static_cast<VXPort*>(inputPorts->objectPtrAtIndex(i + 1)))->wasUpdated()) << i;
    if (mask != snapshot->updatedMask) return false;
    for (uint64_t i = unchanged ? 64 : 0; i < n; ++i) {
        const VXExecutionPortEntry& e = snapshot->entries[i];
        VXPort* root = rootOf(static_cast<VXPort*>(inputPorts->objectPtrAtIndex(i + 1)));
        if (root->wasUpdated() != e.updated) return false;
        if (unchanged) continue;
        switch (e.type) {
            case kVXExecutionBoolean:
                if ((static_cast<VXBooleanPort*>(root)->booleanValue() ? -1 : 0) != e.booleanValue) return false;
                break;
            case kVXExecutionIndex:
                if (static_cast<VXIndexPort*>(root)->indexValue() != e.indexValue) return false;
                break;
            case kVXExecutionNumber:
                if (!(static_cast<VXNumberPort*>(root)->doubleValue() == e.numberValue)) return false;
                break;
            case kVXExecutionColor: {
                double c[4];
                static_cast<VXColorPort*>(root)->getRGBA(&c[0], &c[1], &c[2], &c[3]);
                if (!(c[0] == e.color[0] && c[1] == e.color[1] && c[2] == e.color[2] && c[3] == e.color[3]))
                    return false;
                break;
            }
            case kVXExecutionString: return false;
            case kVXExecutionImage: {
                VXImage* image = static_cast<VXImagePort*>(root)->imageValue();
                if (image != e.object.getIfObject() || (!image && !e.object.isNull())) return false;
                break;
            }
            default: {
                auto* v = ksCast<VXVirtualPort>(root);
                if (!v) return false;
                const KsValue raw = v->rawValue();
                if (!(raw.isNull() ? e.object.isNull()
                                   : raw.getIfObject() && raw.getIfObject() == e.object.getIfObject()))
                    return false;
                break;
            }
        }
    }
    snapshot->changes = VXValueChangeCount();
    snapshot->marks = VXPortMarkChangeCount();
    return true;
}

// Prepares a snapshot for sharing: whether it settles itself, and which of its render states do
// not pass from one sharing record to the next (the comparison would not mark them).
void analyse(VXExecutionPortArray* snapshot, GFList* inputPorts) {
    snapshot->settlesItself = sameSnapshots(*snapshot, *snapshot);
    VXExecutionStateSlot* varying = snapshot->slots + snapshot->stateCount;
    uint32_t count = 0;
    for (uint32_t k = 0; k < snapshot->stateCount; ++k) {
        const VXExecutionStateSlot slot = snapshot->slots[k];
        const VXExecutionPortEntry& e = snapshot->entries[slot.entry];
        VXPort* port = portAt(inputPorts, slot.entry + 1);
        if (!port || !(port->_flags() & kVXPortFlagRenderState) || !sameEntries(e, e)) varying[count++] = slot;
    }
    snapshot->varyingCount = count;
    snapshot->analysed = true;
}

// Whether setting `b` on ports that hold `a` changes nothing.
bool sameSnapshots(const VXExecutionPortArray& a, const VXExecutionPortArray& b) {
    if (a.count != b.count) return false;
    for (uint64_t i = 0; i < a.count; ++i)
        if (!sameEntryValue(a.entries[i], b.entries[i])) return false;
    return true;
}

}  // namespace

VXExecutionPortArray* VXExecutionPortArrayCreateWithPorts(GFList* inputPorts) {
    return fillSnapshot(nullptr, inputPorts, nullptr);
}

void VXExecutionPortArraySetOnPorts(const VXExecutionPortArray* snapshot, GFList* inputPorts) {
    if (!snapshot || !inputPorts) return;
    for (uint64_t i = 0; i < snapshot->count; ++i) {
        const VXExecutionPortEntry& e = snapshot->entries[i];
        VXPort* port = portAt(inputPorts, i + 1);
        if (!port || e.type > kVXExecutionInteraction) continue;
        VXPort* root = rootOf(port);
        root->_setUpdated(e.updated);
        switch (e.type) {
            case kVXExecutionBoolean: static_cast<VXBooleanPort*>(root)->setBooleanValue(e.booleanValue != 0); break;
            case kVXExecutionIndex: static_cast<VXIndexPort*>(root)->setIndexValue(e.indexValue); break;
            case kVXExecutionNumber: static_cast<VXNumberPort*>(root)->setDoubleValue(e.numberValue); break;
            case kVXExecutionColor:
                static_cast<VXColorPort*>(root)->setRGBA(e.color[0], e.color[1], e.color[2], e.color[3]);
                break;
            case kVXExecutionString:
                static_cast<VXStringPort*>(root)->setStringValue(e.object.isString() ? e.object.stringValue()
                                                                                     : std::string());
                break;
            case kVXExecutionImage: {
                // Setting the image the port holds already is a no-op of the setter: skip the call.
                auto* port = static_cast<VXImagePort*>(root);
                if (!sameObject(port->rawValue(), e.object)) port->setImageValue(e.object);
                break;
            }
            case kVXExecutionMesh: static_cast<VXMeshPort*>(root)->setMeshValue(e.object); break;
            default: setRawValueOf(root, e.object); break;
        }
    }
}

void VXExecutionCompare(VXExecutionArray* array, uint64_t a, uint64_t b) {
    if (a >= array->count || b >= array->count) return;
    VXExecutionInfo* ra = array->slots[a];
    VXExecutionInfo* rb = array->slots[b];
    if (!ra->snapshot || !rb->snapshot) return;
    const uint64_t n = std::min(ra->snapshot->count, rb->snapshot->count);
    GFList* portsA = ra->patch->_inputPorts();
    GFList* portsB = rb->patch->_inputPorts();
    for (uint64_t k = 1; k <= n; ++k) {
        VXPort* pa = portAt(portsA, k);
        if (!pa || !(pa->_flags() & kVXPortFlagRenderState)) continue;
        VXPort* pb = portAt(portsB, k);
        if (!pb || (pa != pb && pa->key() != pb->key())) continue;
        VXExecutionPortEntry& ea = ra->snapshot->entries[k - 1];
        VXExecutionPortEntry& eb = rb->snapshot->entries[k - 1];
        if (ea.type != eb.type) return;
        if (!sameEntries(ea, eb)) continue;
        ea.sameAsNext = true;
        eb.sameAsPrevious = true;
        if (!ea.sharedPort) ea.sharedPort = pa;
        eb.sharedPort = ea.sharedPort;
    }
}

void VXExecutionSetStates(VXExecutionArray* array, uint64_t position, bool meshOnly, VXContext* context, bool linked) {
    walkStates(array, position, meshOnly, context, true, linked);
}

void VXExecutionUnsetStates(VXExecutionArray* array, uint64_t position, bool meshOnly, VXContext* context,
                            bool linked) {
    walkStates(array, position, meshOnly, context, false, linked);
}

void VXExecutionUnsetEveryState(VXExecutionArray* array, uint64_t position, bool meshOnly, VXContext* context) {
    walkStates(array, position, meshOnly, context, false, false, true);
}
