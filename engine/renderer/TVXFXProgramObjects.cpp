/*
 * Keeps what drawing needs to know about a linked GL program or an OpenCL kernel in
 * reference-counted objects registered as VRAM resources. Whoever fills a program object sets its
 * location tables by engine index and its symbols by name. Drawing then stores values by index,
 * and TVXFXGLSLProgramObjectProcessValues hands on the attribute values that changed. A location
 * table and its value table are made and dropped together, so a non-null value table means that
 * both exist and hold the stored count. Nothing here calls GL or OpenCL.
 */
#include "engine/renderer/TVXFXProgramObjects.h"

#include <cstring>

namespace {

// Marks a uniform slot as not sent yet. Zero would not do, because 0 can be a real uniform value
// and a caller comparing against it would skip the first update.
constexpr uint64_t kNothingSent = ~uint64_t(0);

// Frees the plain tables and releases the two symbol maps. The program named by the VRAM part is
// not deleted here.
void programObjectFinalize(RfTypeRef object) {
    TVXFXGLSLProgramObject* o = TVXSelf<TVXFXGLSLProgramObject>(object);
    TVXFree(o->attributeLocations);
    TVXFree(o->uniformLocations);
    TVXFree(o->uniformValues);
    TVXFree(o->attributeValues);
    o->attributeLocations = o->uniformLocations = nullptr;
    o->uniformValues = nullptr;
    o->attributeValues = nullptr;
    TVXRelease(o->uniformSymbols);
    TVXRelease(o->attributeSymbols);
    o->uniformSymbols = o->attributeSymbols = nullptr;
}

Ref<RfString> programObjectDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXFXGLSLProgramObject>");
}
const TVXTypeRecord kProgramObjectClass = {0,       "TVXFXGLSLProgramObject", nullptr,
                                           nullptr, programObjectFinalize,    nullptr,
                                           nullptr, programObjectDescription, nullptr};

Ref<RfString> kernelObjectDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXFXCLKernelObject>");
}
// No finalizer is given, since the body holds nothing but the VRAM part.
const TVXTypeRecord kKernelObjectClass = {0,       "TVXFXCLKernelObject",   nullptr, nullptr, nullptr, nullptr,
                                          nullptr, kernelObjectDescription, nullptr};

// Answers the cached identifier after the first registration. The VRAM registration sits behind
// that early return, so it is not repeated by later calls.
RfTypeID registerVRAMType(std::atomic<RfTypeID>* slot, const TVXTypeRecord* record) {
    RfTypeID known = slot->load(std::memory_order_acquire);
    if (known != kRfNotATypeID) return known;
    RfTypeID id = TVXTypeRegister(slot, record, kTVXTypeIsLinkable);
    TVXVRAMResourceRegisterType(id);
    return id;
}

// Returns a table the caller owns and must pass to TVXFree. Null locations with a positive count
// give a table of -1, meaning that no index has a location yet; a count of 0 or less, or a failed
// allocation, gives null.
int64_t* copyLocations(const int64_t* locations, int64_t count) {
    if (count <= 0) return nullptr;
    auto* out = static_cast<int64_t*>(TVXMalloc(size_t(count) * sizeof(int64_t)));
    if (!out) return nullptr;
    if (locations)
        std::memcpy(out, locations, size_t(count) * sizeof(int64_t));
    else
        for (int64_t i = 0; i < count; ++i) out[i] = -1;
    return out;
}

// Stores location + 1 because a lookup of a missing name answers null, which reads as 0. Location
// 0 is stored as 1 and stays distinct from a missing name. The map is made without value
// callbacks, as its values are integers cast to pointers and must not be retained or released.
void setSymbol(RfDictionary*& map, RfStringRef name, int64_t location) {
    if (!name) return;
    if (!map) map = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks, nullptr).leak();
    RfDictionarySetValue(map, name, reinterpret_cast<const void*>(intptr_t(location + 1)));
}

// Undoes the + 1 of setSymbol: a stored 1 gives location 0, and a missing name gives 0 - 1 = -1,
// the same answer as for a null map or name.
int64_t symbolLocation(const RfDictionary* map, RfStringRef name) {
    if (!map || !name) return -1;
    return int64_t(reinterpret_cast<intptr_t>(RfDictionaryGetValue(map, name))) - 1;
}

// Passes the stored number on as it is, so the function has to subtract 1 to get the GL location.
// The map itself is walked, not a copy, so the function must not add symbols to it.
void applySymbols(const RfDictionary* map, TVXFXGLSLProgramObjectSymbolApplier function, void* context) {
    if (!map || !function) return;
    map->forEach([&](const void* key, const void* value) {
        function(static_cast<RfStringRef>(key), int64_t(reinterpret_cast<intptr_t>(value)), context);
    });
}

}  // namespace

RfTypeID TVXFXGLSLProgramObjectGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return registerVRAMType(&slot, &kProgramObjectClass);
}

Ref<TVXFXGLSLProgramObject> TVXFXGLSLProgramObjectCreateWithProgramID(uint32_t program) {
    Ref<TVXFXGLSLProgramObject> o =
        TVXTypeCreateInstance<TVXFXGLSLProgramObjectBody>(TVXFXGLSLProgramObjectGetTypeID());
    // Only the GL name is assigned. The tables and maps have to start out null, since the setters
    // free or test them before giving them a first value.
    if (o) o->vram.glName = program;
    return o;
}

uint32_t TVXFXGLSLProgramObjectGetProgramID(TVXFXGLSLProgramObject* o) {
    return TVX_CHECK_ARGUMENT(o) ? uint32_t(o->vram.glName) : 0;
}

// The old tables are freed before the new locations are copied, so the argument must not point
// into this object's own table.
void TVXFXGLSLProgramObjectSetAttributesLocations(TVXFXGLSLProgramObject* o, const int64_t* locations, int64_t count) {
    if (!TVX_CHECK_ARGUMENT(o)) return;
    TVXFree(o->attributeLocations);
    TVXFree(o->attributeValues);
    o->attributeLocations = copyLocations(locations, count);
    o->attributeValues = nullptr;
    o->attributesCount = o->attributeLocations ? count : 0;
    if (o->attributesCount)
        o->attributeValues = static_cast<TVXFXGLSLProgramObjectAttributeValue*>(
            TVXMalloc(size_t(count) * sizeof(TVXFXGLSLProgramObjectAttributeValue)));
    // Reached for an empty count as well as for a failed allocation of either table. Both end in
    // the same state: no tables and a count of 0, which the index checks of the getters rely on.
    if (!o->attributeValues) {
        TVXFree(o->attributeLocations);
        o->attributeLocations = nullptr;
        o->attributesCount = 0;
        return;
    }
    // Setting 0 on a fresh entry is no change, so it raises no flag and the applier is not called
    // for it.
    for (int64_t i = 0; i < count; ++i) o->attributeValues[i] = {0, 0};
}

// Works like the attribute setter, with the same rule about the argument, but its value table has
// no changed flags: the caller compares values itself.
void TVXFXGLSLProgramObjectSetUniformsLocations(TVXFXGLSLProgramObject* o, const int64_t* locations, int64_t count) {
    if (!TVX_CHECK_ARGUMENT(o)) return;
    TVXFree(o->uniformLocations);
    TVXFree(o->uniformValues);
    o->uniformLocations = copyLocations(locations, count);
    o->uniformValues = nullptr;
    o->uniformsCount = o->uniformLocations ? count : 0;
    if (o->uniformsCount) o->uniformValues = static_cast<uint64_t*>(TVXMalloc(size_t(count) * sizeof(uint64_t)));
    if (!o->uniformValues) {
        TVXFree(o->uniformLocations);
        o->uniformLocations = nullptr;
        o->uniformsCount = 0;
        return;
    }
    for (int64_t i = 0; i < count; ++i) o->uniformValues[i] = kNothingSent;
}

// An answer of -1 can also be the stored location of a valid index, so it does not tell a bad
// index from an attribute the program lacks.
int64_t TVXFXGLSLProgramObjectGetAttributeLocation(TVXFXGLSLProgramObject* o, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(o) || !o->attributeLocations || index < 0 || index >= o->attributesCount) return -1;
    return o->attributeLocations[index];
}

int64_t TVXFXGLSLProgramObjectGetUniformLocation(TVXFXGLSLProgramObject* o, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(o) || !o->uniformLocations || index < 0 || index >= o->uniformsCount) return -1;
    return o->uniformLocations[index];
}

int64_t TVXFXGLSLProgramObjectGetAttributeLocationOfSymbolNamed(TVXFXGLSLProgramObject* o, RfStringRef name) {
    return TVX_CHECK_ARGUMENT(o) ? symbolLocation(o->attributeSymbols, name) : -1;
}
int64_t TVXFXGLSLProgramObjectGetUniformLocationOfSymbolNamed(TVXFXGLSLProgramObject* o, RfStringRef name) {
    return TVX_CHECK_ARGUMENT(o) ? symbolLocation(o->uniformSymbols, name) : -1;
}
void TVXFXGLSLProgramObjectSetAttributeSymbol(TVXFXGLSLProgramObject* o, RfStringRef name, int64_t location) {
    if (TVX_CHECK_ARGUMENT(o)) setSymbol(o->attributeSymbols, name, location);
}
void TVXFXGLSLProgramObjectSetUniformSymbol(TVXFXGLSLProgramObject* o, RfStringRef name, int64_t location) {
    if (TVX_CHECK_ARGUMENT(o)) setSymbol(o->uniformSymbols, name, location);
}

void TVXFXGLSLProgramObjectApplyFunctionForAttributes(TVXFXGLSLProgramObject* o,
                                                      TVXFXGLSLProgramObjectSymbolApplier function, void* context) {
    if (TVX_CHECK_ARGUMENT(o)) applySymbols(o->attributeSymbols, function, context);
}
void TVXFXGLSLProgramObjectApplyFunctionForUniforms(TVXFXGLSLProgramObject* o,
                                                    TVXFXGLSLProgramObjectSymbolApplier function, void* context) {
    if (TVX_CHECK_ARGUMENT(o)) applySymbols(o->uniformSymbols, function, context);
}

// An index out of range is dropped silently here, while the attribute setter reports it.
void TVXFXGLSLProgramObjectSetUniformValueAtIndex(TVXFXGLSLProgramObject* o, int64_t index, uint64_t value) {
    if (TVX_CHECK_ARGUMENT(o) && o->uniformValues && index >= 0 && index < o->uniformsCount)
        o->uniformValues[index] = value;
}
// The 0 given for a bad index looks like a sent value of 0; a valid slot with nothing sent answers
// all ones instead.
uint64_t TVXFXGLSLProgramObjectGetUniformValueAtIndex(TVXFXGLSLProgramObject* o, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(o) || !o->uniformValues || index < 0 || index >= o->uniformsCount) return 0;
    return o->uniformValues[index];
}

void TVXFXGLSLProgramObjectSetAttributeValueAtIndex(TVXFXGLSLProgramObject* o, int64_t index, uint64_t value) {
    if (!TVX_CHECK_ARGUMENT(o)) return;
    if (!TVX_ASSERT_TEXT("programObject->_attributeValues", o->attributeValues, "null argument")) return;
    if (!TVX_ASSERT_TEXT("attributeIndex < programObject->_attributesCount", index >= 0 && index < o->attributesCount,
                         "TVXFXGLSLProgramObjectSetAttributeValueAtIndex: out of bound"))
        return;
    TVXFXGLSLProgramObjectAttributeValue& entry = o->attributeValues[index];
    // The flag is raised by a difference from the last stored value, not from the last applied
    // one. Going from 5 to 7 and back to 5 before processing leaves the flag set, and the applier
    // gets 5 again.
    if (entry.value == value) return;
    entry.value = value;
    entry.changed = 1;
}

uint64_t TVXFXGLSLProgramObjectGetAttributeValueAtIndex(TVXFXGLSLProgramObject* o, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(o)) return 0;
    if (!TVX_ASSERT_TEXT("programObject->_attributeValues", o->attributeValues, "null argument")) return 0;
    if (!TVX_ASSERT_TEXT("attributeIndex < programObject->_attributesCount", index >= 0 && index < o->attributesCount,
                         "TVXFXGLSLProgramObjectGetAttributeValueAtIndex: out of bound"))
        return 0;
    return o->attributeValues[index].value;
}

void TVXFXGLSLProgramObjectProcessValues(TVXFXGLSLProgramObject* o, TVXFXGLSLProgramObjectValueApplier applier,
                                         void* context) {
    if (!TVX_CHECK_ARGUMENT(o) || !applier || !o->attributeValues) return;
    for (int64_t i = 0; i < o->attributesCount; ++i) {
        TVXFXGLSLProgramObjectAttributeValue& entry = o->attributeValues[i];
        // An attribute without a location keeps its flag, since nothing was applied for it.
        if (o->attributeLocations[i] == -1 || !entry.changed) continue;
        applier(o, o->attributeLocations[i], entry.value, context);
        // Cleared after the call, so a value the applier stores for this same attribute loses its
        // flag. The applier must not reset the locations either, as the entry refers into the
        // table that would be freed.
        entry.changed = 0;
    }
}

int64_t TVXFXGLSLProgramObjectGetAttributesCount(TVXFXGLSLProgramObject* o) {
    return TVX_CHECK_ARGUMENT(o) ? o->attributesCount : 0;
}
int64_t TVXFXGLSLProgramObjectGetUniformsCount(TVXFXGLSLProgramObject* o) {
    return TVX_CHECK_ARGUMENT(o) ? o->uniformsCount : 0;
}

RfTypeID TVXFXCLKernelObjectGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return registerVRAMType(&slot, &kKernelObjectClass);
}

Ref<TVXFXCLKernelObject> TVXFXCLKernelObjectCreateWithKernelID(uint64_t kernel) {
    Ref<TVXFXCLKernelObject> o = TVXTypeCreateInstance<TVXFXCLKernelObjectBody>(TVXFXCLKernelObjectGetTypeID());
    // The handle is kept in its full 64 bits, unlike the GL program name, which its getter narrows
    // to 32.
    if (o) o->vram.glName = kernel;
    return o;
}

uint64_t TVXFXCLKernelObjectGetKernelID(TVXFXCLKernelObject* o) { return TVX_CHECK_ARGUMENT(o) ? o->vram.glName : 0; }
