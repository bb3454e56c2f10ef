/*
 * Pairs a block of vertex data with an accessor that says how values lie in it, and handles the
 * copying, checking and storing of such pairs. Sources can share one block: the primary source
 * owns it, and a source without data of its own asks its accessor for it. Saving packs the values
 * of a set of accessors into interleaved records in the stored form; loading checks the counts
 * against the stored bytes and spreads the records into a new buffer in platform sizes. Reading a
 * property list takes two steps, initialising first and finalizing with the library afterwards.
 */
#include "engine/core/TVXGenericSource.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/foundation/TVXUtilities.h"
#include "platform/Rf/RfMutableData.h"

namespace {

using u128 = unsigned __int128;

void genericSourceFinalize(RfTypeRef object) { TVXGenericSourceRfFinalize(object); }
Ref<RfString> genericSourceDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(nullptr, nullptr, "<TVXGenericSource %x>", static_cast<const void*>(object));
}
Ref<RfString> genericSourceDebugDescription(RfTypeRef object) { return genericSourceDescription(object, nullptr); }

const TVXTypeRecord kGenericSourceClass = {0,       "TVXGenericSource",       nullptr,
                                           nullptr, genericSourceFinalize,    nullptr,
                                           nullptr, genericSourceDescription, genericSourceDebugDescription};

// A source puts nothing into the library through this entry.
void fillLibrary(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

RfTypeRef searchByID(RfTypeRef object, RfTypeRef identifier) {
    return TVXEqual(TVXEntityGetID(object), identifier) ? object : nullptr;
}

const TVXSerializableTable kSerializable = {TVXGenericSourceInitWithPropertyList, TVXGenericSourceCopyPropertyList,
                                            TVXGenericSourceFinalizeDeserialization, fillLibrary};
const TVXSearchByIDTable kSearchByID = {searchByID};

// The checked way to a source's body. Null gives null quietly; an object of another kind raises an
// assertion, with `function` naming the public caller, and gives null too. The test is on the type
// flag, not the type ID, so further types may pass, and a type registered with the flag must begin
// its body with TVXGenericSourceBody for the cast to hold.
TVXGenericSourceBody* bodyOf(RfTypeRef source, const char* function) {
    if (!source) return nullptr;
    if (!(TVXTypeGetFlags(RfGetTypeID(source)) & kTVXTypeIsGenericSource)) {
        TVXRaiseAssert("TVXTypeIsGenericSource(source)", __FILE__, function, __LINE__, "the object is no source");
        return nullptr;
    }
    return static_cast<TVXGenericSourceBody*>(RfInstanceGetBody(source));
}

// Storing the reference already held does nothing. Otherwise the new value is retained first, so
// that it outlives the old one even when the old one held its last reference.
void replace(RfTypeRef* field, RfTypeRef value) {
    if (*field == value) return;
    TVXRetain(value);
    TVXRelease(*field);
    *field = value;
}

// What the copies share: the accessor copy points at the copy itself.
void copyAccessor(TVXGenericSourceBody* from, RfTypeRef to) {
    TVXGenericSourceBody* t = TVXGenericSourceGetBody(to);
    Ref<TVXSourceAccessor> accessor = from->accessor ? TVXSourceAccessorCreateCopy(from->accessor) : nullptr;
    // An accessor still pointing at the original would make TVXGenericSourceIsPrimary fail for a
    // deep copy, whose data is a different object from the original's.
    if (accessor) accessor->source = to;
    TVXGenericSourceSetAccessor(to, accessor.get());
    t->isMutable = 0;
}

// The largest count of the accessors: every accessor's values are stored record by record.
int64_t recordCount(RfArrayRef accessors) {
    int64_t n = 0;
    // Elements that are not accessors are skipped. Starting from 0 means an empty array or
    // negative counts give 0, so callers can convert the result to unsigned.
    for (RfIndex i = 0, c = RfArrayGetCount(accessors); i < c; ++i)
        if (auto* a = TVXObjectCast<TVXSourceAccessor>(RfArrayGetObjectAtIndex(accessors, i)))
            n = std::max(n, a->count);
    return n;
}

// The elements of a run that lie inside both buffers. The conversions are told exactly those
// elements' records as lengths: the last record of an interleaved value may end past its buffer,
// which the conversions would otherwise report, while the bytes read and written stay inside.
struct Run {
    long count;
    size_t sourceLength, destinationLength;
};
// Works out how many elements fit on each side and takes the smaller number. With a length of 44,
// a stride of 16 and 12 bytes per value, (44 - 12) / 16 + 1 = 3 elements fit: the third covers
// bytes 32 to 43. The claimed length is then 3 × 16 = 48, four more than the buffer has, though
// those four are never part of a value.
Run fittingRun(uint64_t sourceLength, uint64_t sourceStride, uint64_t readBytes, uint64_t destinationLength,
               uint64_t destinationStride, uint64_t writeBytes, int64_t count) {
    auto fit = [&](uint64_t length, uint64_t stride, uint64_t bytes) -> uint64_t {
        // Comparing the sizes first keeps the unsigned subtraction below from wrapping round when
        // not even one value fits.
        if (count <= 0 || bytes > length) return 0;
        // Handled apart because the formula below divides by the stride.
        if (stride == 0) return uint64_t(count);
        return std::min<uint64_t>(uint64_t(count), (length - bytes) / stride + 1);
    };
    const uint64_t n =
        std::min(fit(sourceLength, sourceStride, readBytes), fit(destinationLength, destinationStride, writeBytes));
    // With a zero stride, n × stride would claim an empty buffer, so the real length is passed on
    // instead.
    auto claimed = [&](uint64_t length, uint64_t stride) { return stride ? size_t(n * stride) : size_t(length); };
    return {long(n), claimed(sourceLength, sourceStride), claimed(destinationLength, destinationStride)};
}

// The size of one value in memory; storedBytes gives its size in the stored form. The two ask
// different size functions, so offsets into one layout must not be used in the other. A negative
// component count is taken as 0, which keeps the unsigned product from becoming huge.
uint64_t memoryBytes(const TVXSourceAccessor* a) {
    return TVXSizeOfBaseType(TVXBaseType(a->componentType)) * uint64_t(std::max<int64_t>(a->componentsPerValue, 0));
}
uint64_t storedBytes(const TVXSourceAccessor* a) {
    return TVXSizeOfBaseType_32(TVXBaseType(a->componentType)) * uint64_t(std::max<int64_t>(a->componentsPerValue, 0));
}

// Whether converting a run of `run` values of `a` from memory writes its part of every one of
// `records` records: the conversions write whole values of the storable types, every value of a
// run whose values do not overlap in memory, and nothing past a run.
bool runFillsRecords(const TVXSourceAccessor* a, long run, int64_t records) {
    return run == records && a->componentsPerValue >= 1 && a->componentsPerValue <= kTVXMaxValuesPerElement &&
           TVXGenericSourceComponentTypeIsStorable(a->componentType) && (a->stride == 0 || a->stride >= memoryBytes(a));
}

// A buffer of `size` bytes for records that the conversions fill: left unset when they write
// every byte (large mesh data is written once, not cleared first), else zero-filled.
KsBytes recordBuffer(size_t size, bool filled) {
    KsBytes bytes = KsBytesMakeUninitialized(size);
    if (!filled && size) std::memset(bytes.data(), 0, size);
    return bytes;
}

}  // namespace

RfTypeID TVXGenericSourceGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    // kTVXTypeIsGenericSource is the flag that bodyOf and TVXTypeIsGenericSource test; without it
    // every accessor function would reject the type's own instances.
    return TVXTypeRegister(&slot, &kGenericSourceClass,
                           kTVXTypeHasEntityPart | kTVXTypeIsEntity | kTVXTypeIsGenericSource);
}

// Callable any number of times: the registration runs once for the process, and later calls return
// at once.
void TVXGenericSourceRegisterProtocols() {
    static std::once_flag protocols;
    std::call_once(protocols, [] {
        TVXRegisterSerializableProtocol(TVXGenericSourceGetTypeID(), &kSerializable);
        TVXRegisterSearchByIDProtocol(TVXGenericSourceGetTypeID(), &kSearchByID);
    });
}

TVXGenericSourceBody* TVXGenericSourceGetBody(RfTypeRef source) { return bodyOf(source, __func__); }

// The quiet counterpart of bodyOf: an object of another kind gives false and raises no assertion,
// so this is the one to use for asking.
bool TVXTypeIsGenericSource(RfTypeRef object) {
    return object && (TVXTypeGetFlags(RfGetTypeID(object)) & kTVXTypeIsGenericSource);
}

// Data and accessor are released and nulled before the entity part posts its will-die notice, so
// an observer that looks at the dying source finds neither of them.
void TVXGenericSourceRfFinalize(RfTypeRef source) {
    TVXGenericSourceBody* b = bodyOf(source, __func__);
    if (!b) return;
    TVXRelease(b->data);
    b->data = nullptr;
    TVXRelease(b->accessor);
    b->accessor = nullptr;
    TVXEntityRfFinalize(source);
}

// The creating and copying functions below all start from this one, which gets the protocols
// registered before a source is handed out.
Ref<TVXGenericSource> TVXGenericSourceCreateEmpty() {
    Ref<TVXGenericSource> source = TVXTypeCreateInstance<TVXGenericSourceBody>(TVXGenericSourceGetTypeID());
    if (source) TVXGenericSourceRegisterProtocols();
    return source;
}

Ref<TVXGenericSource> TVXGenericSourceCreate(TVXSourceAccessor* accessor) {
    Ref<TVXGenericSource> source = TVXGenericSourceCreateEmpty();
    if (source) TVXGenericSourceInit(source.get(), accessor);
    return source;
}

void TVXGenericSourceInit(RfTypeRef source, TVXSourceAccessor* accessor) {
    TVXGenericSourceSetAccessor(source, accessor);
}

Ref<TVXGenericSource> TVXGenericSourceCreateMutable(TVXSourceAccessor* accessor, bool withData) {
    Ref<TVXGenericSource> source = TVXGenericSourceCreate(accessor);
    if (!source) return nullptr;
    // Set after creation, since the plain creator makes no mutable source.
    source->isMutable = 1;
    // Without an accessor there is no length to go by, so `withData` then has no effect. The
    // length is read once here; changing the accessor's count or stride later does not resize the
    // data.
    if (withData && accessor) {
        Ref<RfMutableData> data = RfDataCreateMutable(nullptr, 0);
        RfDataSetLength(data.get(), RfIndex(TVXSourceAccessorGetLength(accessor)));
        TVXGenericSourceSetData(source.get(), data.get());
    }
    return source;
}

// Only stores the accessor and leaves its back reference alone. A caller that makes this source
// the accessor's primary sets accessor->source itself, as copyAccessor and
// TVXGenericSourceInitWithPropertyList do.
void TVXGenericSourceSetAccessor(RfTypeRef source, TVXSourceAccessor* accessor) {
    TVXGenericSourceBody* b = bodyOf(source, __func__);
    if (!b || b->accessor == accessor) return;
    TVXRetain(accessor);
    TVXRelease(b->accessor);
    b->accessor = accessor;
}

void TVXGenericSourceSetData(RfTypeRef source, RfTypeRef data) {
    if (TVXGenericSourceBody* b = bodyOf(source, __func__)) replace(&b->data, data);
}

TVXSourceAccessor* TVXGenericSourceGetAccessor(RfTypeRef source) {
    TVXGenericSourceBody* b = bodyOf(source, __func__);
    return b ? b->accessor : nullptr;
}

// Leaves out data reached through the accessor. The serializer and TVXGenericSourceIsPrimary
// depend on that difference to tell an owner from a source that shares.
RfTypeRef TVXGenericSourceGetOwnData(RfTypeRef source) {
    TVXGenericSourceBody* b = bodyOf(source, __func__);
    return b ? b->data : nullptr;
}

// The source's own data comes first. Without any, the accessor is asked, which is how a source
// sharing another's block reaches it; with neither the result is null.
RfTypeRef TVXGenericSourceGetData(RfTypeRef source) {
    TVXGenericSourceBody* b = bodyOf(source, __func__);
    if (!b) return nullptr;
    if (b->data) return b->data;
    return b->accessor ? TVXSourceAccessorGetData(b->accessor) : nullptr;
}

bool TVXGenericSourceIsMutable(RfTypeRef source) {
    TVXGenericSourceBody* b = bodyOf(source, __func__);
    return b && b->isMutable;
}

void TVXGenericSourceMakeImmutable(RfTypeRef source) { TVXGenericSourceSetMutable_(source, false); }

// Changes the flag alone: the data object is neither copied nor converted, and others holding it
// notice nothing.
void TVXGenericSourceSetMutable_(RfTypeRef source, bool isMutable) {
    if (TVXGenericSourceBody* b = bodyOf(source, __func__)) b->isMutable = isMutable ? 1 : 0;
}

// True when the accessor points at a source whose own data is the same object as this one's. The
// comparison is by identity, so a separate buffer with equal bytes does not count, and a source
// without data of its own is never primary.
bool TVXGenericSourceIsPrimary(RfTypeRef source) {
    TVXGenericSourceBody* b = bodyOf(source, __func__);
    return b && b->data && b->accessor && b->accessor->source &&
           TVXGenericSourceGetOwnData(b->accessor->source) == b->data;
}

void TVXGenericSourceInitCopy(RfTypeRef from, RfTypeRef to) {
    TVXGenericSourceBody* f = bodyOf(from, __func__);
    if (!f || !bodyOf(to, __func__)) return;
    Ref<RfData> data;
    // Data of an immutable source is shared. A mutable source's data is copied, because later
    // writes to the original would otherwise show through in the copy.
    if (f->data) data = f->isMutable ? RfDataCreateCopy(nullptr, f->data) : Ref<RfData>(nullptr);
    // `data` is null when nothing was copied; the original's reference is then stored, and the
    // setter retains it.
    TVXGenericSourceSetData(to, data ? data.get() : f->data);
    copyAccessor(f, to);
    TVXEntityCopyTo(from, to);
}

void TVXGenericSourceInitDeepCopy(RfTypeRef from, RfTypeRef to) {
    TVXGenericSourceBody* f = bodyOf(from, __func__);
    if (!f || !bodyOf(to, __func__)) return;
    // The bytes are copied whether or not the original is mutable, so the two sources never share
    // a buffer.
    Ref<RfMutableData> data = f->data ? RfDataCreateMutableCopy(nullptr, 0, f->data) : nullptr;
    TVXGenericSourceSetData(to, data.get());
    copyAccessor(f, to);
}

void TVXGenericSourceInitMutableCopy(RfTypeRef from, RfTypeRef to) {
    TVXGenericSourceInitDeepCopy(from, to);
    // Must come after the deep copy, because copyAccessor clears the flag on the way.
    if (TVXGenericSourceBody* t = bodyOf(to, __func__)) t->isMutable = 1;
}

Ref<TVXGenericSource> TVXGenericSourceCreateCopy(RfTypeRef source) {
    if (!TVX_CHECK_ARGUMENT(source)) return nullptr;
    Ref<TVXGenericSource> copy = TVXGenericSourceCreateEmpty();
    if (copy) TVXGenericSourceInitCopy(source, copy.get());
    return copy;
}

Ref<TVXGenericSource> TVXGenericSourceCreateDeepCopy(RfTypeRef source) {
    if (!TVX_CHECK_ARGUMENT(source)) return nullptr;
    Ref<TVXGenericSource> copy = TVXGenericSourceCreateEmpty();
    if (copy) TVXGenericSourceInitDeepCopy(source, copy.get());
    return copy;
}

Ref<TVXGenericSource> TVXGenericSourceCreateMutableCopy(RfTypeRef source) {
    if (!TVX_CHECK_ARGUMENT(source)) return nullptr;
    Ref<TVXGenericSource> copy = TVXGenericSourceCreateEmpty();
    if (copy) TVXGenericSourceInitMutableCopy(source, copy.get());
    return copy;
}

// Builds one block of records, each holding one value per accessor in array order. With stored
// values of 12 and 8 bytes a record takes 20, the second accessor's value starts at byte 12 of
// each, and 10 records make 200 bytes. The largest count sets the number of records; an accessor
// with fewer values leaves its places in the later ones zero.
Ref<RfData> TVXGenericSourceCreateSerializedDataWithAccessors(RfTypeRef primarySource, RfArrayRef accessors) {
    RfTypeRef data = TVXGenericSourceGetOwnData(primarySource);
    // Takes the source's own data only, so a source that merely shares another's block cannot be
    // serialized as the primary one.
    if (!TVX_ASSERT(data, "%s", "no data to serialize") || !accessors) return nullptr;
    const RfIndex n = RfArrayGetCount(accessors);
    uint64_t record = 0;
    for (RfIndex i = 0; i < n; ++i)
        if (auto* a = TVXObjectCast<TVXSourceAccessor>(RfArrayGetObjectAtIndex(accessors, i)))
            record += TVXSourceAccessorGetPlatformIndependentValueLength(a);
    const int64_t records = recordCount(accessors);
    // Multiplied in 128 bits, so an oversized product is caught by the comparison below instead of
    // wrapping to a small buffer.
    const u128 total = u128(record) * uint64_t(records);
    if (total > u128(RfIndex(INT64_MAX))) return nullptr;
    const uint8_t* from = RfDataGetBytePtr(data);
    const uint64_t length = uint64_t(RfDataGetLength(data));
    // Subtracts the accessor's offset and the position in the record without checking them. Call
    // it only once a->offset < length and `at` < total are known; both loops test these first.
    auto runOf = [&](const TVXSourceAccessor* a, uint64_t at) {
        return fittingRun(length - a->offset, a->stride, memoryBytes(a), uint64_t(total) - at, record, storedBytes(a),
                          a->count);
    };
    // A trial pass that decides whether the buffer may start unset. One accessor that is empty,
    // starts past the data or cannot fill its place in every record is enough to have the buffer
    // zeroed, so that leftover memory never ends up in the stored bytes.
    bool filled = true;
    for (uint64_t i = 0, at = 0; i < uint64_t(n) && filled; ++i) {
        auto* a = TVXObjectCast<TVXSourceAccessor>(RfArrayGetObjectAtIndex(accessors, RfIndex(i)));
        if (!a) continue;
        filled = from && a->offset < length && a->count > 0 && at < uint64_t(total) &&
                 runFillsRecords(a, runOf(a, at).count, records);
        at += storedBytes(a);
    }
    KsBytes stored = recordBuffer(static_cast<size_t>(total), filled);
    uint64_t at = 0;
    for (RfIndex i = 0; i < n; ++i) {
        auto* a = TVXObjectCast<TVXSourceAccessor>(RfArrayGetObjectAtIndex(accessors, i));
        if (!a) continue;
        if (from && a->offset < length && a->count > 0 && at < stored.size()) {
            // An accessor reaching past the data is cut to the values that fit, and the rest stay
            // zero. Loading is stricter and refuses a shortened run.
            Run run = runOf(a, at);
            if (run.count > 0)
                TVXConvertToPlatformIndependentData(from + a->offset, stored.data() + at, run.sourceLength,
                                                    run.destinationLength, TVXBaseType(a->componentType),
                                                    long(a->componentsPerValue), run.count, size_t(a->stride),
                                                    size_t(record));
        }
        // Moves on even when this accessor wrote nothing, so that the ones after it keep their
        // place in the record.
        at += storedBytes(a);
    }
    return RfDataCreateWithBytes(std::move(stored));
}

// The reverse of serializing: every accessor's values are taken from the stored records and
// written to records in platform sizes. Positions come from the array order alone, not from the
// accessors' offsets or strides, so the order must match the one used for saving. Unlike the
// writer, it gives null for an element that is no accessor, one that points at another source, or
// a component type or count outside the storable range.
Ref<RfMutableData> TVXGenericSourceCreateDeserializedDataWithAccessors(RfTypeRef primarySource, RfTypeRef storedData,
                                                                       RfArrayRef accessors) {
    if (!accessors) return nullptr;
    const RfIndex n = RfArrayGetCount(accessors);
    uint64_t stored = 0, platform = 0;
    for (RfIndex i = 0; i < n; ++i) {
        auto* a = TVXObjectCast<TVXSourceAccessor>(RfArrayGetObjectAtIndex(accessors, i));
        if (!a) return nullptr;
        if (!TVX_ASSERT_TEXT("TVXSourceAccessorGetSource(accessor) == (TVXGenericSourceRef) genericsource",
                             a->source == primarySource, "%s",
                             "This accessor doesn't point back to the primary source"))
            return nullptr;
        if (!TVXGenericSourceComponentTypeIsStorable(a->componentType) || a->componentsPerValue < 1 ||
            a->componentsPerValue > kTVXMaxValuesPerElement)
            return nullptr;
        stored += TVXSourceAccessorGetPlatformIndependentValueLength(a);
        platform += TVXSourceAccessorGetPlatformValueLength(a);
    }
    const int64_t records = recordCount(accessors);
    const uint64_t storedLength = uint64_t(RfDataGetLength(storedData));
    // Two accessors with stored values of 12 and 8 bytes and 10 records need 200 bytes; with 199
    // the read is refused before any buffer is made.
    const u128 need = u128(stored) * uint64_t(records);
    const u128 total = u128(platform) * uint64_t(records);
    // The document's counts must be backed by its bytes: nothing is made from a count alone.
    if (need > storedLength) return nullptr;
    // Every record is written in full when every accessor has a value in each (a conversion that
    // stops short fails the whole read).
    bool filled = RfDataGetBytePtr(storedData) != nullptr;
    // The cast cannot give null here, because the first loop has already returned for any element
    // that is no accessor.
    for (RfIndex i = 0; i < n && filled; ++i)
        filled = TVXObjectCast<TVXSourceAccessor>(RfArrayGetObjectAtIndex(accessors, i))->count == records;
    Ref<RfMutableData> result = RfDataCreateMutable(nullptr, 0);
    result->bytes() = recordBuffer(static_cast<size_t>(total), filled);
    const uint8_t* from = RfDataGetBytePtr(storedData);
    uint8_t* to = RfDataGetMutableBytePtr(result.get());
    uint64_t atStored = 0, atPlatform = 0;
    for (RfIndex i = 0; i < n; ++i) {
        auto* a = TVXObjectCast<TVXSourceAccessor>(RfArrayGetObjectAtIndex(accessors, i));
        if (from && to && a->count > 0) {
            Run run = fittingRun(storedLength - atStored, stored, storedBytes(a), uint64_t(total) - atPlatform,
                                 platform, memoryBytes(a), a->count);
            // A shortened run or a failed conversion discards the whole result. This is also what
            // makes the unset buffer acceptable, since a partly written one is never returned.
            if (run.count < a->count || !TVXConvertFromPlatformIndependentData(
                                            from + atStored, to + atPlatform, run.sourceLength, run.destinationLength,
                                            TVXBaseType(a->componentType), long(a->componentsPerValue), run.count,
                                            size_t(stored), size_t(platform)))
                return nullptr;
        }
        // Each side advances by its own value size, as a value may take a different number of
        // bytes in the stored form than in memory.
        atStored += storedBytes(a);
        atPlatform += memoryBytes(a);
    }
    return result;
}

KsValue TVXGenericSourceCopyPropertyList(RfTypeRef source, TVXLibraryRef library, const KsDictionary* options,
                                         Ref<KsError>* error) {
    TVXGenericSourceBody* b = bodyOf(source, __func__);
    if (!b) return {};
    KsValue form = TVXEntityCopyPropertyList(source, library, options, error);
    KsValue accessor = b->accessor ? TVXSourceAccessorCopyPropertyList(b->accessor, library) : KsValue();
    // A source without a usable accessor gives a null value rather than a form lacking the
    // "accessor" entry, which the reader would take for the older layout.
    if (accessor.isNull()) {
        TVX_LOG_ERROR("Could not serialize an accessor");
        return {};
    }
    form.mutableDictionary().set("accessor", std::move(accessor));
    return form;
}

// Reads one of two layouts. With an "accessor" entry the accessor is rebuilt from it, and its data
// is left to the finalizing step; without one, the layout and the float data are read from the
// form itself. A property list that is null or no dictionary leaves the source as it is and still
// counts as success.
bool TVXGenericSourceInitWithPropertyList(RfTypeRef source, const KsValue* propertyList, const KsDictionary* options,
                                          Ref<KsError>* error) {
    TVXGenericSourceBody* b = bodyOf(source, __func__);
    if (!b) return false;
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    if (!form) return true;
    TVXEntityInitWithPropertyList(source, propertyList, options, error);
    if (const KsValue* entry = form->find("accessor")) {
        // An empty accessor whose fields are placeholders until the entry is read into it on the
        // next line.
        Ref<TVXSourceAccessor> accessor = TVXSourceAccessorCreate(kTVXBaseTypeNone, 0, 0, 0, 0);
        if (!accessor || !TVXSourceAccessorInitWithPropertyList(accessor.get(), entry, error)) {
            TVX_LOG_ERROR("Could not deserialize an accessor");
            TVXSetMalformedDocumentError(error);
            return false;
        }
        accessor->source = source;
        TVXGenericSourceSetAccessor(source, accessor.get());
        return true;
    }
    // The older form: float data in its little-endian stored form beside the layout.
    const KsValue* type = form->find("componentsType");
    int64_t kind = 0, count = 0, components = 0;
    // `kind` holds an Rf number type, not one of the kTVXBaseType values, so it is compared with
    // the Rf float constants below while the accessor is made with kTVXBaseTypeFloat.
    if (!type || !type->isNumber() || !RfNumberValueGetValue(*type, kRfNumberSInt64Type, &kind)) {
        TVX_LOG_ERROR("ERROR: GenericSource deserialize => no data type, bailing out");
        return false;
    }
    if (!TVX_ASSERT_TEXT("type == kRfNumberFloat32Type || type == kRfNumberFloatType",
                         kind == kRfNumberFloat32Type || kind == kRfNumberFloatType, "%s",
                         "We used to support only floats, but another type was encountered"))
        return false;
    const KsValue* countValue = form->find("valuesCount");
    if (!countValue || !countValue->isNumber() || !RfNumberValueGetValue(*countValue, kRfNumberSInt64Type, &count) ||
        count < 0) {
        TVX_LOG_ERROR("ERROR: GenericSource deserialize => no count, bailing out");
        return false;
    }
    const KsValue* componentsValue = form->find("componentsPerValue");
    if (!componentsValue || !componentsValue->isNumber() ||
        !RfNumberValueGetValue(*componentsValue, kRfNumberSInt64Type, &components) || components < 0 ||
        components > kTVXMaxValuesPerElement) {
        TVX_LOG_ERROR("ERROR: GenericSource deserialize => no stride, bailing out");
        return false;
    }
    Ref<TVXSourceAccessor> accessor = TVXSourceAccessorCreate(kTVXBaseTypeFloat, components, count, 0, 0);
    if (!accessor) return false;
    // The older layout stores its values without gaps, as 4-byte floats: 3 components give a
    // stride of 12.
    accessor->stride = uint64_t(components) * 4;
    accessor->source = source;
    TVXGenericSourceSetAccessor(source, accessor.get());
    const KsValue* data = form->find("data");
    const KsBytes* bytes = data ? data->getIfData() : nullptr;
    // Values beyond the stored bytes would be made from nothing.
    if (bytes && u128(uint64_t(count)) * uint64_t(components) * 4 <= bytes->size()) {
        // The size test has bounded count × components by the number of stored bytes, so this
        // 64-bit product cannot overflow. When the bytes are missing or too few, the source keeps
        // its accessor, gets no data here, and the read still succeeds.
        KsValue host =
            TVXCopyLittleEndianToHostRepresentationOfData(data, RfNumberType(kind), long(count * components));
        if (const KsBytes* h = host.getIfData()) TVXGenericSourceSetData(source, RfDataCreateWithBytes(*h).get());
    }
    return true;
}

// The second step of reading. It needs the accessor that TVXGenericSourceInitWithPropertyList
// stored and the property list it came from, whose "accessor" entry is read again here, now with
// the library at hand. If either is missing, the document is reported as malformed.
bool TVXGenericSourceFinalizeDeserialization(RfTypeRef source, TVXLibraryRef library, const KsValue* propertyList,
                                             Ref<KsError>* error) {
    TVXGenericSourceBody* b = bodyOf(source, __func__);
    if (!b) return false;
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    const KsValue* entry = form ? form->find("accessor") : nullptr;
    if (!entry || !b->accessor) {
        TVX_LOG_ERROR("Cannot finalize the deserialization of mesh source: accessor data missing");
        TVXSetMalformedDocumentError(error);
        return false;
    }
    return TVXSourceAccessorFinalizeDeserialization(b->accessor, library, entry, error);
}

// The one list that the serializer's fill test, the deserializer and the consistency check all go
// by; a component type not named here is refused by the latter two. The parameter is a plain
// integer, so numbers outside the enumeration end in the default case.
bool TVXGenericSourceComponentTypeIsStorable(uint32_t componentType) {
    switch (componentType) {
        case kTVXBaseTypeFloat:
        case kTVXBaseTypeInt:
        case kTVXBaseTypeBool:
        case kTVXBaseTypeChar:
        case kTVXBaseTypeDouble:
        case kTVXBaseTypeTVXFloat:
        case kTVXBaseTypeVector2:
        case kTVXBaseTypeVector3:
        case kTVXBaseTypeVector4:
        case kTVXBaseTypeMatrix4x4:
        case kTVXBaseTypeColor4:
        case kTVXBaseTypeUInt8: return true;
        default: return false;
    }
}

// Tests the last value alone: with a count of 10 only index 9 is looked up, because earlier values
// start no later in the data and so fit whenever the last one does.
bool TVXGenericSourceDataIsConsistent(RfTypeRef source) {
    TVXGenericSourceBody* b = bodyOf(source, __func__);
    if (!b || !b->accessor) return false;
    TVXSourceAccessor* a = b->accessor;
    if (!TVXGenericSourceComponentTypeIsStorable(a->componentType) || a->componentsPerValue < 1 || a->count < 0)
        return false;
    // A source with no values is consistent even without data, and returning here keeps the index
    // count - 1 from becoming -1.
    if (a->count == 0) return true;
    // Values claimed without data to hold them would be read (and refused) one by one.
    RfTypeRef data = TVXGenericSourceGetData(source);
    return data && TVXSourceAccessorValueIsInData(a, data, a->count - 1);
}
