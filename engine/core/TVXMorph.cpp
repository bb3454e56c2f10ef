/*
 * Blends the float vertex streams of a base mesh with those of weighted target meshes, and saves
 * and loads the objects that describe the blend. A TVXMorph holds the base geometry, the targets
 * and the weights, plus its own copy of the geometry whose mesh receives the result; a TVXMorpher
 * refers to one morph and passes updates on to it. Setting the base geometry builds that copy, so
 * it must come before an update. Weights, targets and the morphing type show in the copy only once
 * TVXMorphUpdate runs. Loading takes two steps: the init functions check plain values, then the
 * finalize-deserialization functions turn stored IDs into objects through the library.
 */
#include "engine/core/TVXMorph.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/Rf/RfMutableData.h"

namespace {

// Puts a retained value into an owning field. The new value is retained before the old one is
// released, because releasing the old one first could destroy a new value that only the old one
// kept alive.
template <class T>
void replace(T** field, T* value) {
    if (*field == value) return;
    TVXRetain(value);
    TVXRelease(*field);
    *field = value;
}

void morphFinalize(RfTypeRef object) {
    // Posted before any field is released, so observers are told while the morph still holds its
    // geometry, targets and weights.
    TVXPostWillDieNotification(kTVXNotificationAnimatableObjectWillDie, object);
    auto* m = TVXSelf<TVXMorph>(object);
    TVXRelease(m->morphedGeometry);
    TVXRelease(m->baseGeometry);
    TVXRelease(m->targets);
    TVXRelease(m->weights);
    m->morphedGeometry = m->baseGeometry = nullptr;
    m->targets = nullptr;
    m->weights = nullptr;
    // The entity part goes last, after the fields of this type have been dropped and nulled.
    TVXEntityRfFinalize(object);
}
Ref<RfString> morphDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXMorph>"); }
Ref<RfString> morphDebugDescription(RfTypeRef object) { return morphDescription(object, nullptr); }
const TVXTypeRecord kMorphClass = {
    0, "TVXMorph", nullptr, nullptr, morphFinalize, nullptr, nullptr, morphDescription, morphDebugDescription};

void morpherFinalize(RfTypeRef object) {
    auto* m = TVXSelf<TVXMorpher>(object);
    TVXRelease(m->morph);
    m->morph = nullptr;
    TVXEntityRfFinalize(object);
}
Ref<RfString> morpherDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXMorpher>"); }
Ref<RfString> morpherDebugDescription(RfTypeRef object) { return morpherDescription(object, nullptr); }
const TVXTypeRecord kMorpherClass = {
    0, "TVXMorpher", nullptr, nullptr, morpherFinalize, nullptr, nullptr, morpherDescription, morpherDebugDescription};

// The result is false in every case, so a caller can log, fill the error and leave in one return
// statement. The format must take exactly one integer.
bool failed(Ref<KsError>* error, const char* format, int64_t number) {
    TVX_LOG_ERROR(format, number);
    TVXSetMalformedDocumentError(error);
    return false;
}

// Takes null, so the result of a dictionary lookup can be passed without a test; a missing key and
// a non-number both give false.
bool readNumber(const KsValue* v, int64_t* out) {
    return v && v->isNumber() && RfNumberValueGetValue(*v, kRfNumberSInt64Type, out);
}

// ---- Morph protocols ----

bool morphInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options, Ref<KsError>* error) {
    // No library is passed at this step, so only the morphing type is read here; the stored IDs
    // wait for morphFinalizeDeserialization.
    auto* m = TVXSelf<TVXMorph>(object);
    TVXEntityInitWithPropertyList(object, propertyList, options, error);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    const KsValue* type = d ? d->find("morphingType") : nullptr;
    if (!type) {
        // This branch also covers a null or non-dictionary property list, hence the empty value as
        // a stand-by for the log.
        TVX_LOG_ERROR("No morphingType in the morph %@", propertyList ? *propertyList : KsValue());
        TVXSetMalformedDocumentError(error);
        return false;
    }
    int16_t value = 0;
    if (!type->isNumber() || !RfNumberValueGetValue(*type, kRfNumberSInt16Type, &value)) {
        TVX_LOG_ERROR("Unable to read the morphingType in the morph %@", *propertyList);
        TVXSetMalformedDocumentError(error);
        return false;
    }
    // Going through uint16_t stops sign extension: a stored −1 becomes 65535, and morphCopy
    // narrows it to 16 bits again and writes −1.
    m->morphingType = uint32_t(uint16_t(value));
    return true;
}

// Writes references as library entry IDs and the weights additionally as raw bytes. The morphed
// geometry is not written, since setting the base geometry on loading builds it again.
KsValue morphCopy(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    auto* m = TVXSelf<TVXMorph>(object);
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    if (m->baseGeometry)
        d.set("baseGeometryID", KsValue(TVXLibraryGetEntryID(library, m->baseGeometry), KsNumberType::SInt64));
    if (m->weights) d.set("weightsID", KsValue(TVXLibraryGetEntryID(library, m->weights), KsNumberType::SInt64));
    KsArray targets;
    for (RfIndex i = 0, n = m->targets ? RfArrayGetCount(m->targets) : 0; i < n; ++i)
        targets.push_back(
            KsValue(TVXLibraryGetEntryID(library, RfArrayGetObjectAtIndex(m->targets, i)), KsNumberType::SInt64));
    // Set even when the list is empty, because loading returns false if there is no targetIDs
    // array.
    d.set("targetIDs", std::move(targets));
    d.set("morphingType", KsValue(int64_t(int16_t(m->morphingType)), KsNumberType::SInt16));
    if (RfTypeRef data = m->weights ? TVXGenericSourceGetOwnData(m->weights) : nullptr)
        d.set("weightsData", KsValue::data(RfDataGetBytePtr(data), size_t(RfDataGetLength(data))));
    return form;
}

// Resolves base geometry, targets and weights in that order, and stops at the first failure. What
// was set before the failure stays on the morph, so a false result can leave it with a base and
// targets but no weights. A missing or non-numeric ID returns false without filling the error; a
// failed lookup or unusable weights fill it.
bool morphFinalizeDeserialization(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList,
                                  Ref<KsError>* error) {
    auto* m = TVXSelf<TVXMorph>(object);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    if (!d) return false;
    int64_t number = 0;
    if (!readNumber(d->find("baseGeometryID"), &number)) return false;
    auto* geometry = TVXObjectCast<TVXGeometry>(TVXLibraryGetEntry(
        library, VXTVX_GeometryGetTypeID(), TVXLibraryGetRemappedID(library, number, VXTVX_GeometryGetTypeID())));
    if (!geometry) return failed(error, "Could not remap the ID for geometry %d", number);
    // This also makes the morphed copy, from the mesh the geometry has at this moment.
    TVXMorphSetBaseGeometry(m, geometry);
    const KsArray* ids = d->findArray("targetIDs");
    if (!ids) return false;
    Ref<RfArray> targets = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    for (const KsValue& id : *ids) {
        if (!readNumber(&id, &number)) return false;
        auto* mesh = TVXObjectCast<TVXMesh>(TVXLibraryGetEntry(
            library, TVXMeshGetTypeID(), TVXLibraryGetRemappedID(library, number, TVXMeshGetTypeID())));
        if (!mesh) return failed(error, "Could not remap the ID for mesh %d", number);
        RfArrayAppendValue(targets.get(), mesh);
    }
    TVXMorphSetTargets(m, targets.get());
    if (!readNumber(d->find("weightsID"), &number)) return false;
    auto* weights = TVXObjectCast<TVXGenericSource>(TVXLibraryGetEntry(
        library, TVXGenericSourceGetTypeID(), TVXLibraryGetRemappedID(library, number, TVXGenericSourceGetTypeID())));
    if (!weights) return failed(error, "Could not remap the ID for weights source %d", number);
    // The weights are read in place by the update: their data must hold every float the source claims.
    const KsValue* data = d->find("weightsData");
    const KsBytes* bytes = data ? data->getIfData() : nullptr;
    TVXSourceAccessor* accessor = TVXGenericSourceGetAccessor(weights);
    const int64_t count = accessor ? accessor->count : 0;
    // The negative test comes before the cast to unsigned, which would turn −1 into a huge count.
    // The division rounds down to whole floats: 14 bytes hold 3, so a count of 3 passes and 4 is
    // refused. A count of 0 with empty data passes.
    if (!bytes || !accessor || accessor->componentType != kTVXBaseTypeFloat || accessor->componentsPerValue != 1 ||
        count < 0 || uint64_t(count) > bytes->size() / 4) {
        TVX_LOG_ERROR("The weights of the morph do not hold their %d values", count);
        TVXSetMalformedDocumentError(error);
        return false;
    }
    // The bytes belong to the property list, so the weights get a mutable copy of their own that
    // TVXMorphSetWeightAtIndex can write to.
    Ref<RfMutableData> copy = RfDataCreateMutable(nullptr, 0);
    RfDataSetLength(copy.get(), RfIndex(bytes->size()));
    // Empty data skips the copy, as memcpy must not get a null pointer even for a length of 0.
    if (!bytes->empty()) std::memcpy(RfDataGetMutableBytePtr(copy.get()), bytes->data(), bytes->size());
    TVXGenericSourceSetData(weights, copy.get());
    // Whatever layout the accessor had is replaced by a packed one, the only layout the size test
    // above covers: weight i starts at byte 4 × i, so weight 2 is at byte 8.
    accessor->source = weights;
    accessor->stride = 4;
    accessor->offset = 0;
    TVXGenericSourceSetMutable_(weights, true);
    TVXMorphSetWeightsSource(m, weights);
    return true;
}

// Adds each referenced object and then lets it add its own references. morphCopy asks the library
// for the IDs of these same objects, so a new reference written there needs an entry here too.
void morphFillLibrary(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options) {
    auto* m = TVXSelf<TVXMorph>(object);
    auto add = [&](RfTypeRef entry) {
        if (!entry) return;
        TVXLibraryAddEntry(library, entry);
        TVXFillLibraryForSerialization(entry, library, options);
    };
    add(m->baseGeometry);
    for (RfIndex i = 0, n = m->targets ? RfArrayGetCount(m->targets) : 0; i < n; ++i)
        add(RfArrayGetObjectAtIndex(m->targets, i));
    add(m->weights);
}

// Looks at the morph itself and then inside the weights source; the base geometry and the targets
// are not searched.
RfTypeRef morphSearch(RfTypeRef object, RfTypeRef identifier) {
    if (TVXEqual(TVXEntityGetID(object), identifier)) return object;
    auto* m = TVXSelf<TVXMorph>(object);
    return m->weights ? TVXSearchByID(m->weights, identifier) : nullptr;
}

const TVXSerializableTable kMorphSerializable = {morphInit, morphCopy, morphFinalizeDeserialization, morphFillLibrary};
const TVXSearchByIDTable kMorphSearch = {morphSearch};

// ---- Morpher protocols ----

bool morpherInit(RfTypeRef, const KsValue* propertyList, const KsDictionary*, Ref<KsError>*) {
    return propertyList && propertyList->isDictionary();
}

KsValue morpherCopy(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    auto* m = TVXSelf<TVXMorpher>(object);
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    if (m->morph)
        form.mutableDictionary().set("morphID", KsValue(TVXLibraryGetEntryID(library, m->morph), KsNumberType::SInt64));
    return form;
}

// A missing ID, an unreadable number and an entry that cannot be found each leave morph null, so
// the single test further down reports all of them as a malformed document. The earlier log lines
// only tell the cases apart.
bool morpherFinalizeDeserialization(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList,
                                    Ref<KsError>* error) {
    auto* m = TVXSelf<TVXMorpher>(object);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    const KsValue* id = d ? d->find("morphID") : nullptr;
    TVXMorph* morph = nullptr;
    if (!id) {
        TVX_LOG_ERROR("TVXMorpher deserialization: lib entry not found");
    } else {
        int32_t number = 0;
        if (!id->isNumber() || !RfNumberValueGetValue(*id, kRfNumberSInt32Type, &number))
            TVX_LOG_ERROR("TVXMorpher deserialization: Could not get a valid number value");
        else
            morph = TVXObjectCast<TVXMorph>(TVXLibraryGetEntry(
                library, TVXMorphGetTypeID(), TVXLibraryGetRemappedID(library, number, TVXMorphGetTypeID())));
    }
    if (!morph) {
        TVX_LOG_ERROR("Morpher deserialization: cannot find the morph");
        TVXSetMalformedDocumentError(error);
        return false;
    }
    TVXMorpherSetMorph(m, morph);
    return true;
}

// The morph is added with everything it refers to, so saving a morpher brings in the geometry,
// targets and weights through morphFillLibrary.
void morpherFillLibrary(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options) {
    auto* m = TVXSelf<TVXMorpher>(object);
    if (!m->morph) return;
    TVXLibraryAddEntry(library, m->morph);
    TVXFillLibraryForSerialization(m->morph, library, options);
}

RfTypeRef morpherSearch(RfTypeRef object, RfTypeRef identifier) {
    if (TVXEqual(TVXEntityGetID(object), identifier)) return object;
    auto* m = TVXSelf<TVXMorpher>(object);
    return m->morph ? TVXSearchByID(m->morph, identifier) : nullptr;
}

const TVXSerializableTable kMorpherSerializable = {morpherInit, morpherCopy, morpherFinalizeDeserialization,
                                                   morpherFillLibrary};
const TVXSearchByIDTable kMorpherSearch = {morpherSearch};

// The float components of a source's value, or null.
float* floatsAt(TVXMeshSource* source, int64_t index) {
    // The component type is tested before the cast to float, and the index against the accessor's
    // count, so callers only need to test for null.
    TVXSourceAccessor* a = TVXMeshSourceGetAccessor(source);
    if (!a || a->componentType != kTVXBaseTypeFloat || index < 0 || index >= a->count) return nullptr;
    return static_cast<float*>(TVXSourceAccessorGetMutableValuePtrAtIndex(a, index));
}
// The read-only counterpart, used for base and target sources, which the update reads but never
// writes.
const float* constFloatsAt(TVXMeshSource* source, int64_t index) {
    TVXSourceAccessor* a = TVXMeshSourceGetAccessor(source);
    if (!a || a->componentType != kTVXBaseTypeFloat || index < 0 || index >= a->count) return nullptr;
    return static_cast<const float*>(TVXSourceAccessorGetValuePtrAtIndex(a, index));
}

}  // namespace

RfTypeID TVXMorphGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kMorphClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

// The protocols are registered once, after the first instance has been created; asking for the
// type ID alone does not register them.
Ref<TVXMorph> TVXMorphCreate() {
    Ref<TVXMorph> m = TVXTypeCreateInstance<TVXMorphBody>(TVXMorphGetTypeID());
    if (!m) return nullptr;
    static std::once_flag protocols;
    std::call_once(protocols, [] {
        TVXRegisterSerializableProtocol(TVXMorphGetTypeID(), &kMorphSerializable);
        TVXRegisterSearchByIDProtocol(TVXMorphGetTypeID(), &kMorphSearch);
    });
    return m;
}

void TVXMorphSetMorphingType(TVXMorph* m, uint32_t type) {
    if (TVX_CHECK_ARGUMENT(m)) m->morphingType = type;
}
uint32_t TVXMorphGetMorphingType(TVXMorph* m) { return TVX_CHECK_ARGUMENT(m) ? m->morphingType : 0; }
void TVXMorphSetTargets(TVXMorph* m, RfArrayRef targets) {
    // The array itself is retained, not its contents copied, so later changes to a mutable array
    // passed in are seen by the next update. The cast only drops const to fit the field.
    if (TVX_CHECK_ARGUMENT(m)) replace(&m->targets, const_cast<RfArray*>(targets));
}
RfArrayRef TVXMorphGetTargets(TVXMorph* m) { return TVX_CHECK_ARGUMENT(m) ? m->targets : nullptr; }
void TVXMorphSetWeightsSource(TVXMorph* m, TVXGenericSource* weights) {
    if (TVX_CHECK_ARGUMENT(m)) replace(&m->weights, weights);
}
TVXGenericSource* TVXMorphGetWeightsSource(TVXMorph* m) { return TVX_CHECK_ARGUMENT(m) ? m->weights : nullptr; }
TVXGeometry* TVXMorphGetBaseGeometry(TVXMorph* m) { return TVX_CHECK_ARGUMENT(m) ? m->baseGeometry : nullptr; }
TVXGeometry* TVXMorphGetMorphedGeometry(TVXMorph* m) { return TVX_CHECK_ARGUMENT(m) ? m->morphedGeometry : nullptr; }

// Rebuilds the morphed copy on every call, even for the geometry already set, which is how a
// changed mesh on the same geometry is picked up. A mesh put on the geometry afterwards is not
// followed until this is called again. Null clears both geometries.
void TVXMorphSetBaseGeometry(TVXMorph* m, TVXGeometry* geometry) {
    if (!TVX_CHECK_ARGUMENT(m)) return;
    replace(&m->baseGeometry, geometry);
    TVXRelease(m->morphedGeometry);
    m->morphedGeometry = nullptr;
    if (!geometry) return;
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
    Ref<TVXGeometry> morphed = VXTVX_GeometryCreateCopy(geometry);
    if (!morphed) return;
    if (mesh) {
        // The update reads the base and overwrites the morphed mesh, so the two must not share
        // vertex data; with a shared buffer each update would start from the previous result. The
        // sources are made mutable because the update asks for write pointers.
        Ref<TVXMesh> copy = VXTVX_MeshCreateDeepCopy(mesh);
        TVXMeshMakeSourcesMutable(copy.get());
        VXTVX_GeometrySetMesh(morphed.get(), copy.get());
    }
    // The field takes over the reference held by the local Ref; it is given back by the next call
    // here or by morphFinalize.
    m->morphedGeometry = morphed.leak();
}

// An index outside the source reads as 0, which lets TVXMorphUpdate ask for more weights than
// there are. The value is read as a 4-byte float, so the weights source must hold floats.
float TVXMorphGetWeightAtIndex(TVXMorph* m, int64_t index) {
    if (!TVX_ASSERT(m, "%s", "morph") || !TVX_ASSERT(m->weights, "%s", "source")) return 0;
    TVXSourceAccessor* a = TVXGenericSourceGetAccessor(m->weights);
    if (!a || index < 0 || index >= a->count) return 0;
    const void* p = TVXSourceAccessorGetValuePtrAtIndex(a, index);
    float w = 0;
    if (p) std::memcpy(&w, p, 4);
    return w;
}

// Does nothing for an index out of range or when no write pointer is available. The geometry
// changes only at the next TVXMorphUpdate.
void TVXMorphSetWeightAtIndex(TVXMorph* m, int64_t index, float weight) {
    if (!TVX_ASSERT(m, "%s", "morph") || !TVX_ASSERT(m->weights, "%s", "source")) return;
    TVXSourceAccessor* a = TVXGenericSourceGetAccessor(m->weights);
    if (!a || index < 0 || index >= a->count) return;
    if (void* p = TVXSourceAccessorGetMutableValuePtrAtIndex(a, index)) std::memcpy(p, &weight, 4);
}

// Computes base × b plus the sum of target × weight for each value, starting from the untouched
// base every time, so repeated calls do not accumulate. Take a base of 2, targets 4 and 6, and
// weights 0.25 and 0.5. Normalized, b is 1 − 0.75 = 0.25 and the result is 0.5 + 1 + 3 = 4.5;
// otherwise b is 1 and the result is 6, so targets then act as offsets.
void TVXMorphUpdate(TVXMorph* m) {
    if (!TVX_CHECK_ARGUMENT(m) || !m->baseGeometry || !m->morphedGeometry) return;
    TVXMesh* base = VXTVX_GeometryGetMesh(m->baseGeometry);
    TVXMesh* morphed = VXTVX_GeometryGetMesh(m->morphedGeometry);
    if (!base || !morphed) return;
    const RfIndex targetCount = m->targets ? RfArrayGetCount(m->targets) : 0;
    // Targets beyond the weights have weight 0.
    std::vector<float> w(size_t(targetCount), 0.0f);
    // The test for a null weights source keeps the assertion in TVXMorphGetWeightAtIndex from
    // firing for a morph without weights.
    for (RfIndex t = 0; t < targetCount; ++t) w[size_t(t)] = m->weights ? TVXMorphGetWeightAtIndex(m, t) : 0;
    float sum = 0;
    for (float x : w) sum += x;
    // The weights are not clamped: two weights of 0.75 sum to 1.5 and give the base a share of
    // −0.5.
    const float b = m->morphingType == kTVXMorphingTypeNormalized ? 1 - sum : 1;
    RfArrayRef locators = TVXMeshGetBaseSourceLocators(base);
    for (RfIndex l = 0, n = locators ? RfArrayGetCount(locators) : 0; l < n; ++l) {
        // The array stores integers in its pointer slots, not objects, so they are read as plain
        // values and cast back.
        const int64_t locator = int64_t(reinterpret_cast<intptr_t>(RfArrayGetValueAtIndex(locators, l)));
        TVXMeshSource* S = TVXMeshGetSourceForSourceLocator(base, locator);
        TVXMeshSource* D = TVXMeshGetSourceForSourceLocator(morphed, locator);
        if (!S || !D) continue;
        TVXSourceAccessor* sa = TVXMeshSourceGetAccessor(S);
        // Sources that are not float keep the values they received when the morphed copy was made.
        if (!sa || sa->componentType != kTVXBaseTypeFloat) {
            TVX_LOG_ERROR("Morphing for sources of type %d not implemented yet", sa ? int(sa->componentType) : 0);
            continue;
        }
        const int64_t count = VXTVX_MeshSourceGetCount(S);
        if (VXTVX_MeshSourceGetCount(D) != count) continue;
        // At most three components are blended. In a four-component source the last one keeps its
        // copied value. The smaller count of the two sources applies, so neither is read or
        // written past its components: 2 in the morphed source and 3 in the base give 2.
        const int64_t dc = std::min<int64_t>(VXTVX_MeshSourceGetComponentsCountPerValue(D), 3);
        const int64_t sc = std::min<int64_t>(VXTVX_MeshSourceGetComponentsCountPerValue(S), dc);
        for (int64_t i = 0; i < count; ++i) {
            const float* s = constFloatsAt(S, i);
            float* d = floatsAt(D, i);
            if (!s || !d) continue;
            // Assigns rather than adds, which wipes out the previous update before the targets are
            // added.
            for (int64_t k = 0; k < sc; ++k) d[k] = s[k] * b;
        }
        for (RfIndex t = 0; t < targetCount; ++t) {
            const float wt = w[size_t(t)];
            // Written as a negated comparison so that a not-a-number weight is skipped as well as
            // one close to zero.
            if (!(std::fabs(wt) > 1e-6f)) continue;
            auto* target = TVXObjectCast<TVXMesh>(RfArrayGetObjectAtIndex(m->targets, t));
            // A target without a source for this locator adds nothing to it, so a target may carry
            // only some of the base's streams.
            TVXMeshSource* T = target ? TVXMeshGetSourceForSourceLocator(target, locator) : nullptr;
            if (!T) continue;
            // Values are paired by index, so a target with a different number of values is left
            // out as a whole.
            if (!TVX_ASSERT(VXTVX_MeshSourceGetCount(T) == count, "%s", "target and source do not match")) continue;
            const int64_t tc = std::min<int64_t>(VXTVX_MeshSourceGetComponentsCountPerValue(T), dc);
            for (int64_t i = 0; i < count; ++i) {
                const float* s = constFloatsAt(T, i);
                float* d = floatsAt(D, i);
                if (!s || !d) continue;
                for (int64_t k = 0; k < tc; ++k) d[k] += s[k] * wt;
            }
        }
    }
}

RfTypeID TVXMorpherGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kMorpherClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

Ref<TVXMorpher> TVXMorpherCreate() {
    Ref<TVXMorpher> m = TVXTypeCreateInstance<TVXMorpherBody>(TVXMorpherGetTypeID());
    if (!m) return nullptr;
    static std::once_flag protocols;
    std::call_once(protocols, [] {
        TVXRegisterSerializableProtocol(TVXMorpherGetTypeID(), &kMorpherSerializable);
        TVXRegisterSearchByIDProtocol(TVXMorpherGetTypeID(), &kMorpherSearch);
    });
    return m;
}

Ref<TVXMorpher> TVXMorpherCreateWith(TVXMorph* morph) {
    Ref<TVXMorpher> m = TVXMorpherCreate();
    if (m) TVXMorpherSetMorph(m.get(), morph);
    return m;
}

// The copy refers to the same morph, not to a copy of it: a weight set through one morpher also
// shows through the other.
Ref<TVXMorpher> TVXMorpherCreateCopy(TVXMorpher* morpher) {
    if (!TVX_CHECK_ARGUMENT(morpher)) return nullptr;
    Ref<TVXMorpher> m = TVXMorpherCreateWith(morpher->morph);
    if (m) TVXEntityCopyTo(morpher, m.get());
    return m;
}

void TVXMorpherSetMorph(TVXMorpher* m, TVXMorph* morph) {
    if (TVX_CHECK_ARGUMENT(m)) replace(&m->morph, morph);
}
TVXMorph* TVXMorpherGetMorph(TVXMorpher* m) { return TVX_CHECK_ARGUMENT(m) ? m->morph : nullptr; }
// A missing morph trips an assertion here, whereas TVXMorpherGeometryDidChangeForNode quietly
// ignores it.
void TVXMorpherUpdate(TVXMorpher* m) {
    if (TVX_CHECK_ARGUMENT(m) && TVX_ASSERT(m->morph, "%s", "morph")) TVXMorphUpdate(m->morph);
}

// Takes the node's current geometry as the new base, which also discards the old morphed copy. The
// new copy holds unblended base values until the next update. If the node has no geometry, the
// morph loses both of its own; an object that is not a node changes nothing.
void TVXMorpherGeometryDidChangeForNode(TVXMorpher* m, RfTypeRef node) {
    if (!TVX_CHECK_ARGUMENT(m) || !TVX_CHECK_ARGUMENT(node) || !m->morph) return;
    auto* n = TVXObjectCast<TVXNode>(node);
    if (n) TVXMorphSetBaseGeometry(m->morph, TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(n, kTVXGeometryKey)));
}
