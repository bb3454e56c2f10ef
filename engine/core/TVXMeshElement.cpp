/*
 * Keeps the index data of one mesh element: raw bytes, a width per index, a primitive type and a
 * primitive count. The number of indices is not stored but derived from type and count by
 * VXTVX_MeshElementGetIndexCount, on which loading, saving, the consistency check and the search
 * for the largest index depend. Single indices are read through a bounds check that answers 0 past
 * the end of the data. Loading checks that enough bytes are present before it converts or shares
 * them, then turns 16-bit strips into triangle lists. Walking the primitives takes an enumerator,
 * which is created, advanced until it answers false, and then deleted.
 */
#include "engine/core/TVXMeshElement.h"

#include <cstring>
#include <mutex>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/Rf/RfMutableData.h"

namespace {

using u128 = unsigned __int128;

// The position in this table is the numeric type: saving writes kTypeNames[type] and loading turns
// a matching name back into its position. Reordering the entries would change the meaning of
// documents already written.
constexpr const char* kTypeNames[] = {"trianglesArray", "trianglesStrip", "linesArray", "pointsArray"};

// Gives up the two references the element owns, index data and primitive normals, before the
// shared entity part is finalized.
void elementFinalize(RfTypeRef object) {
    auto* e = TVXSelf<TVXMeshElement>(object);
    // Posted before anything is released, so that the element's fields are still intact while the
    // notification goes out.
    if (e->holdCount != 0) TVXPostLocalWillDieNotification(kTVXNotificationMeshElementWillDie, object);
    TVXRelease(e->indexes);
    e->indexes = nullptr;
    TVXRelease(e->primitiveNormals);
    e->primitiveNormals = nullptr;
    TVXEntityRfFinalize(object);
}
Ref<RfString> elementDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXMeshElement>"); }
Ref<RfString> elementDebugDescription(RfTypeRef object) { return elementDescription(object, nullptr); }

const TVXTypeRecord kElementClass = {0,       "TVXMeshElement",   nullptr,
                                     nullptr, elementFinalize,    nullptr,
                                     nullptr, elementDescription, elementDebugDescription};

// Answers 0 for a read that does not fit entirely, which a caller cannot tell from a stored index
// 0. Testing position >= length first keeps length - position from wrapping below zero. With 7
// bytes and width 2, position 4 is read but position 6 gives 0, since only one byte is left.
uint32_t readIndex(const uint8_t* bytes, uint64_t length, uint64_t position, uint32_t width) {
    if (!bytes || width == 0 || position >= length || length - position < (width == 1 || width == 2 ? width : 4))
        return 0;
    const uint8_t* p = bytes + position;
    if (width == 1) return p[0];
    if (width == 2) {
        uint16_t v;
        // The position may be unaligned for the integer type, so the bytes are copied out instead
        // of read through a cast pointer.
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The stored width of an index: 1 and 2 bytes as they are, every other value 4.
uint32_t storedWidth(uint32_t width) { return width == 1 || width == 2 ? width : 4; }

RfNumberType kindOfWidth(uint32_t width) {
    return width == 1 ? kRfNumberCharType : width == 2 ? kRfNumberShortType : kRfNumberIntType;
}

// Fills a new element from its document form. A failure logs the reason, sets the
// malformed-document error and answers false; type, count and width may already have been changed
// by then.
bool initWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                          Ref<KsError>* error) {
    auto* e = TVXSelf<TVXMeshElement>(object);
    auto fail = [&](const std::string& message) {
        TVX_LOG_ERROR("%s", message);
        TVXSetMalformedDocumentError(error);
        return false;
    };
    TVXEntityInitWithPropertyList(object, propertyList, options, error);
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    const KsValue* faces = form ? form->find("facesCount") : nullptr;
    uint32_t count = 0;
    // The number is read as a signed 32-bit value into an unsigned variable, so a negative count
    // shows up only after the cast back to int32_t.
    if (!faces || !faces->isNumber() || !RfNumberValueGetValue(*faces, kRfNumberSInt32Type, &count) ||
        int32_t(count) < 0)
        return fail("Mesh element deserialization: no faces count");
    // The type may be given as a number, which is taken as it is, or as one of the names in
    // kTypeNames. An unknown name falls back to triangles with a warning, while a missing or
    // unreadable type fails the load.
    const KsValue* kind = form->find("geometryElement");
    uint32_t type = 0;
    if (kind && kind->isNumber() && RfNumberValueGetValue(*kind, kRfNumberSInt32Type, &type)) {
    } else if (const std::string* name = kind ? kind->getIfString() : nullptr) {
        // UINT32_MAX marks "no name matched"; 0 could not serve, being the position of the first
        // name.
        type = UINT32_MAX;
        for (uint32_t i = 0; i < std::size(kTypeNames); ++i)
            if (*name == kTypeNames[i]) type = i;
        if (type == UINT32_MAX) {
            TVX_LOG_WARNING("Unknown mesh element type %@, assuming triangles array.", *name);
            type = kTVXMeshElementTypeTriangles;
        }
    } else {
        return fail("Mesh element deserialization: no mesh element type");
    }
    const KsValue* indexes = form->find("indexes");
    if (!indexes || !indexes->isData()) return fail("Mesh element deserialization: no serialized indices");
    // Documents without "bytesPerIndex" are read as having 4-byte indices.
    uint32_t width = 4;
    if (const KsValue* w = form->find("bytesPerIndex")) {
        if (!w->isNumber() || !RfNumberValueGetValue(*w, kRfNumberSInt32Type, &width))
            return fail("Mesh element deserialization: no bytes per index");
        // Other widths would be read 4 bytes at a time at their own stride.
        if (width != 1 && width != 2 && width != 4)
            return fail(KsFormat("Mesh element deserialization: unsupported bytes per index %d", width));
    }
    // Type and count must be in the element before VXTVX_MeshElementGetIndexCount is called, as it
    // works from these fields. Two triangles of width 2 then ask for 6 indices, or 12 bytes.
    e->type = type;
    e->primitiveCount = count;
    e->bytesPerIndex = width;
    const uint64_t indexCount = VXTVX_MeshElementGetIndexCount(e);
    // The indices the count promises must be there, before anything is made from the count.
    if (u128(indexCount) * width > indexes->getIfData()->size()) return fail("Could not read the indexes");
    // Integers are stored as they are in memory (their portable form is a copy): stored indices
    // of exactly the size needed become the element's data as they are, shared with the document;
    // others are converted straight into the bytes the data takes over. Index data can be large.
    const KsBytes* stored = indexes->getIfData();
    const size_t size = TVXSizeOfBaseType(TVXBaseTypeForRfNumberType(kindOfWidth(width)));
    Ref<RfData> data;
    // Only an exact match may be shared. Data with extra bytes at the end takes the other branch,
    // which keeps just the promised number of indices.
    if (stored->size() == size * static_cast<size_t>(indexCount)) {
        data = makeRef<RfData>(*indexes);
    } else {
        KsBytes host = KsBytesMakeUninitialized(size * static_cast<size_t>(indexCount));
        if (!TVXConvertFromPlatformIndependentData(stored->data(), host.data(), stored->size(), host.size(),
                                                   TVXBaseTypeForRfNumberType(kindOfWidth(width)), 1, long(indexCount),
                                                   size, size))
            return fail("Could not read the indexes");
        data = RfDataCreateWithBytes(std::move(host));
    }
    // The local Ref drops its own reference on return, so the element needs one of its own.
    TVXRetain(data.get());
    TVXRelease(e->indexes);
    e->indexes = data.get();
    const KsValue* sided = form->find("doubleSided");
    e->doubleSided = sided && sided->boolValue() ? 1 : 0;
    // Must come last, since it reads the indices through the type, width and data just set. After
    // it, type and count can differ from those in the document.
    TVXMeshElementConvertStripToTriangleList(e);
    return true;
}

// The indices an element writes: `size` bytes, its indices followed by zeros where they stop
// short. Integers are stored as they are in memory (their portable form is a copy), so immutable
// index data of exactly that size is written as it is, shared; other index data is copied once.
KsValue storedIndexes(TVXMeshElement* e, uint64_t size) {
    // Index data made from a document value or from finished bytes can be shared only if its
    // length is exactly `size`; a longer block would write more indices than the count promises.
    const KsValueObject* shared = ksCast<KsValueObject>(e->indexes);
    if (shared && shared->value().isData() && shared->value().getIfData()->size() == size) return shared->value();
    KsBytes bytes = KsBytesMakeUninitialized(static_cast<size_t>(size));
    const uint8_t* from = RfDataGetBytePtr(e->indexes);
    const size_t present = from ? size_t(std::min<uint64_t>(size, uint64_t(RfDataGetLength(e->indexes)))) : 0;
    // The bytes were allocated uninitialized, so both the copied part and the zeroed remainder are
    // needed to define each byte written.
    if (present) std::memcpy(bytes.data(), from, present);
    if (present < bytes.size()) std::memset(bytes.data() + present, 0, bytes.size() - present);
    return KsValue::data(std::move(bytes));
}

// Writes the keys that initWithPropertyList reads. The primitive normals are not among them.
KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    auto* e = TVXSelf<TVXMeshElement>(object);
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    d.set("facesCount", KsValue(int64_t(e->primitiveCount), KsNumberType::SInt32));
    if (e->type < std::size(kTypeNames)) d.set("geometryElement", kTypeNames[e->type]);
    d.set("bytesPerIndex", KsValue(int64_t(e->bytesPerIndex), KsNumberType::SInt32));
    // The index count the type gives, whatever the data holds: missing indices are written as 0.
    const uint64_t count = VXTVX_MeshElementGetIndexCount(e);
    const uint32_t width = storedWidth(e->bytesPerIndex);
    d.set("indexes", storedIndexes(e, count * width));
    d.set("doubleSided", KsValue(e->doubleSided != 0));
    return form;
}

bool finalizeDeserialization(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
void fillLibrary(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

const TVXSerializableTable kSerializable = {initWithPropertyList, copyPropertyList, finalizeDeserialization,
                                            fillLibrary};

// Every element in this code is made here, so the serialization table is registered with the first
// one that is created. call_once keeps threads that create elements at the same time from
// registering it twice.
Ref<TVXMeshElement> makeElement() {
    Ref<TVXMeshElement> e = TVXTypeCreateInstance<TVXMeshElementBody>(TVXMeshElementGetTypeID());
    static std::once_flag protocols;
    if (e)
        std::call_once(protocols, [] { TVXRegisterSerializableProtocol(TVXMeshElementGetTypeID(), &kSerializable); });
    return e;
}

// Takes a reference of its own to the data. The new data is retained before the old is released,
// in case the old object held the last other reference to the new one.
void setIndexData(TVXMeshElement* e, RfTypeRef data) {
    if (e->indexes == data) return;
    TVXRetain(data);
    TVXRelease(e->indexes);
    e->indexes = data;
}

// Shared by the shallow and the deep copy, which differ only in the index data they pass in. The
// primitive normals are not carried over, so the copy starts without them.
Ref<TVXMeshElement> copyOf(TVXMeshElement* element, RfTypeRef indexes) {
    Ref<TVXMeshElement> e = makeElement();
    if (!e) return nullptr;
    setIndexData(e.get(), indexes);
    e->bytesPerIndex = element->bytesPerIndex;
    e->primitiveCount = element->primitiveCount;
    e->type = element->type;
    e->doubleSided = element->doubleSided;
    TVXEntityCopyTo(element, e.get());
    return e;
}

// The largest of `n` indices of `width` bytes (1, 2 or 4) at `p`, 0 for none.
template <class T>
uint32_t largestScalar(const uint8_t* p, uint64_t n) {
    T m = 0;
    for (uint64_t i = 0; i < n; ++i) {
        T v;
        // Index data carries no alignment promise for T, hence the copy for each value.
        std::memcpy(&v, p + sizeof(T) * i, sizeof(T));
        m = std::max(m, v);
    }
    return m;
}

#if defined(__x86_64__)
// 32 bytes of indices per step in two running maxima; the rest one by one.
__attribute__((target("avx2"))) uint32_t largestWide(const uint8_t* p, uint64_t n, uint32_t width) {
    // Each step covers 64 bytes in two 32-byte loads: 16 indices of width 4, 32 of width 2 or 64
    // of width 1.
    const uint64_t perStep = 64 / width;
    __m256i a = _mm256_setzero_si256(), b = a;
    uint64_t i = 0;
    // Runs only while a full step fits, so no load goes past the data. 100 indices of width 2 take
    // three steps, 96 indices, and leave 4 for the scalar loop.
    for (; i + perStep <= n; i += perStep) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + width * i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + width * i + 32));
        if (width == 4) {
            // The unsigned comparisons matter: a signed maximum would rank 0x80000000 and above
            // below 0 and miss the largest indices.
            a = _mm256_max_epu32(a, x);
            b = _mm256_max_epu32(b, y);
        } else if (width == 2) {
            a = _mm256_max_epu16(a, x);
            b = _mm256_max_epu16(b, y);
        } else {
            a = _mm256_max_epu8(a, x);
            b = _mm256_max_epu8(b, y);
        }
    }
    // The aligned store below requires a 32-byte boundary.
    alignas(32) uint8_t lanes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), width == 4   ? _mm256_max_epu32(a, b)
                                                          : width == 2 ? _mm256_max_epu16(a, b)
                                                                       : _mm256_max_epu8(a, b));
    // The result is the larger of two maxima: the one over the 32 lane bytes and the one over the
    // fewer than perStep indices left over.
    const uint8_t* rest = p + width * i;
    if (width == 4) return std::max(largestScalar<uint32_t>(lanes, 8), largestScalar<uint32_t>(rest, n - i));
    if (width == 2) return std::max(largestScalar<uint16_t>(lanes, 16), largestScalar<uint16_t>(rest, n - i));
    return std::max(largestScalar<uint8_t>(lanes, 32), largestScalar<uint8_t>(rest, n - i));
}
#endif

uint32_t largestIndex(const uint8_t* p, uint64_t n, uint32_t width) {
#if defined(__x86_64__)
    // The processor is asked once, as the AVX2 version would be an illegal instruction on older
    // ones. Below 64 bytes its loop would not run even once, so the scalar version is used
    // directly.
    static const bool wide = __builtin_cpu_supports("avx2") != 0;
    if (wide && n * width >= 64) return largestWide(p, n, width);
#endif
    if (width == 1) return largestScalar<uint8_t>(p, n);
    if (width == 2) return largestScalar<uint16_t>(p, n);
    return largestScalar<uint32_t>(p, n);
}

}  // namespace

// Registers the type on first use and keeps the identifier in an atomic slot shared by all
// callers.
RfTypeID TVXMeshElementGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kElementClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

Ref<TVXMeshElement> VXTVX_MeshElementCreate() { return makeElement(); }

// The copy shares the index data object with the original, so a write into that data is seen by
// both.
Ref<TVXMeshElement> VXTVX_MeshElementCreateCopy(TVXMeshElement* element) {
    if (!TVX_CHECK_ARGUMENT(element)) return nullptr;
    return copyOf(element, element->indexes);
}

// The copy gets its own mutable index data, so writing to it leaves the original alone. An element
// without indices yields a copy without indices.
Ref<TVXMeshElement> VXTVX_MeshElementCreateDeepCopy(TVXMeshElement* element) {
    if (!TVX_CHECK_ARGUMENT(element)) return nullptr;
    Ref<RfMutableData> indexes = element->indexes ? RfDataCreateMutableCopy(nullptr, 0, element->indexes) : nullptr;
    return copyOf(element, indexes.get());
}

// A null element gives 0, which is also the number of the first type, so the answer alone does not
// tell the two apart.
uint32_t TVXMeshElementGetType(TVXMeshElement* element) { return TVX_CHECK_ARGUMENT(element) ? element->type : 0; }
// Changes the meaning of the stored indices without touching them. Since the index count follows
// from the type, count and data usually have to change along with it: 12 indices are 4 triangles
// but 6 lines.
void TVXMeshElementSetType(TVXMeshElement* element, uint32_t type) {
    if (TVX_CHECK_ARGUMENT(element)) element->type = type;
}
uint32_t TVXMeshElementGetCount(TVXMeshElement* element) {
    return TVX_CHECK_ARGUMENT(element) ? element->primitiveCount : 0;
}
// Nothing here compares the count with the data; TVXMeshElementIndexesAreConsistent does that.
void TVXMeshElementSetCount(TVXMeshElement* element, uint32_t count) {
    if (TVX_CHECK_ARGUMENT(element)) element->primitiveCount = count;
}
bool TVXMeshElementGetDoubleSided(TVXMeshElement* element) {
    return TVX_CHECK_ARGUMENT(element) && element->doubleSided;
}
void TVXMeshElementSetDoubleSided(TVXMeshElement* element, bool doubleSided) {
    if (TVX_CHECK_ARGUMENT(element)) element->doubleSided = doubleSided ? 1 : 0;
}
// The element keeps its reference; a caller that needs the normals for longer must retain them.
// Null until some have been set.
TVXMeshSource* TVXMeshElementGetPrimitiveNormals(TVXMeshElement* element) {
    return TVX_CHECK_ARGUMENT(element) ? element->primitiveNormals : nullptr;
}
// The element owns a reference to the normals, which elementFinalize gives back.
void TVXMeshElementSetPrimitiveNormals(TVXMeshElement* element, TVXMeshSource* normals) {
    if (!TVX_CHECK_ARGUMENT(element) || element->primitiveNormals == normals) return;
    TVXRetain(normals);
    TVXRelease(element->primitiveNormals);
    element->primitiveNormals = normals;
}

// The data object is retained, not duplicated, so later writes to mutable data show up in the
// element. The primitive count stays as it was and has to be set separately.
void VXTVX_MeshElementSetIndexes(TVXMeshElement* element, RfTypeRef data, uint32_t bytesPerIndex) {
    if (!TVX_CHECK_ARGUMENT(element) || element->indexes == data) return;
    element->bytesPerIndex = bytesPerIndex;
    setIndexData(element, data);
}

// Hands out the element's own reference without an extra retain. The width is reported as it was
// set, even where reads treat it as 4.
RfTypeRef VXTVX_MeshElementGetIndexes(TVXMeshElement* element, uint32_t* bytesPerIndex) {
    if (!TVX_CHECK_ARGUMENT(element)) return nullptr;
    if (bytesPerIndex) *bytesPerIndex = element->bytesPerIndex;
    return element->indexes;
}

// This is how far the first index moves from one primitive to the next, not the number of corners:
// a strip advances by 1 although each triangle has 3.
// TVXPrimitiveIndexesEnumeratorPerPrimitiveVerticesCount gives the corners.
uint32_t VXTVX_MeshElementGetIndexCountPerPrimitive(TVXMeshElement* element) {
    if (!TVX_CHECK_ARGUMENT(element)) return 0;
    switch (element->type) {
        case kTVXMeshElementTypeTriangles: return 3;
        case kTVXMeshElementTypeTriangleStrip: return 1;
        case kTVXMeshElementTypeLines: return 2;
        case kTVXMeshElementTypePoints: return 1;
        default: return 0;
    }
}

uint64_t VXTVX_MeshElementGetIndexCount(TVXMeshElement* element) {
    if (!TVX_CHECK_ARGUMENT(element)) return 0;
    // Widened to 64 bits before the arithmetic: 2,000,000,000 triangles need 6,000,000,000
    // indices, more than 32 bits hold.
    const uint64_t n = element->primitiveCount;
    switch (element->type) {
        case kTVXMeshElementTypeTriangles: return 3 * n;
        // Neighbouring strip triangles share two indices, so 5 triangles need 7.
        case kTVXMeshElementTypeTriangleStrip: return n + 2;
        case kTVXMeshElementTypeLines: return 2 * n;
        case kTVXMeshElementTypePoints: return n;
        default: break;
    }
    TVX_LOG_ERROR("VXTVX_MeshElementGetIndexCount:primitive type not handled");
    return 0;
}

uint32_t TVXMeshElementGetIndexAtPosition(TVXMeshElement* element, uint64_t position) {
    if (!element) return 0;
    const uint32_t width = storedWidth(element->bytesPerIndex);
    // A large position times the width can exceed 64 bits and wrap back into the data, so the
    // product is formed in 128 bits and compared with the length before it is narrowed.
    const u128 byte = u128(position) * width;
    const uint64_t length = uint64_t(RfDataGetLength(element->indexes));
    if (byte >= length) return 0;
    return readIndex(RfDataGetBytePtr(element->indexes), length, uint64_t(byte), width);
}

// Vertex 1 of triangle 2 is at position 3 * 2 + 1 = 7; vertex 2 of strip triangle 4 is at 1 * 4 +
// 2 = 6. The vertex number is not checked against the corners of the primitive, so a larger one
// reads into the next primitives.
uint32_t VXTVX_MeshElementGetIndex(TVXMeshElement* element, int64_t primitive, int64_t vertex) {
    if (!TVX_CHECK_ARGUMENT(element) || primitive < 0 || vertex < 0) return 0;
    return TVXMeshElementGetIndexAtPosition(
        element,
        uint64_t(VXTVX_MeshElementGetIndexCountPerPrimitive(element)) * uint64_t(primitive) + uint64_t(vertex));
}

Ref<TVXMeshElement> VXTVX_MeshElementCreateSplittedElement(TVXMeshElement* element, int64_t first, int64_t count) {
    if (!TVX_CHECK_ARGUMENT(element)) return nullptr;
    if (!TVX_ASSERT_TEXT("faceRange.location >= 0", first >= 0, "%s",
                         "VXTVX_MeshElementCreateSplittedElement: invalid range") ||
        !TVX_ASSERT_TEXT("faceRange.location + faceRange.length <= count",
                         count >= 0 && first <= int64_t(element->primitiveCount) - count, "%s",
                         "VXTVX_MeshElementCreateSplittedElement: invalid range"))
        return nullptr;
    const uint64_t perPrimitive = VXTVX_MeshElementGetIndexCountPerPrimitive(element);
    const uint32_t width = storedWidth(element->bytesPerIndex);
    // For triangles with 2-byte indices, first 2 starts at byte 2 * 3 * 2 = 12.
    const uint64_t start = uint64_t(first) * perPrimitive * width;
    const uint64_t bytes = uint64_t(count) * perPrimitive * width;
    KsBytes copy(static_cast<size_t>(bytes));
    const uint64_t length = uint64_t(RfDataGetLength(element->indexes));
    // start < length has to hold before length - start is formed, as the unsigned difference would
    // otherwise wrap and the copy would run past the data.
    if (const uint8_t* from = RfDataGetBytePtr(element->indexes); from && start < length)
        std::memcpy(copy.data(), from + start, size_t(std::min(bytes, length - start)));
    // Unlike copyOf, this carries over neither the entity attributes nor the primitive normals.
    Ref<TVXMeshElement> e = makeElement();
    if (!e) return nullptr;
    e->type = element->type;
    e->bytesPerIndex = element->bytesPerIndex;
    e->doubleSided = element->doubleSided;
    e->primitiveCount = uint32_t(count);
    // The temporary Ref lives to the end of the statement, long enough for setIndexData to take
    // its own reference.
    setIndexData(e.get(), RfDataCreateWithBytes(std::move(copy)).get());
    return e;
}

// Works only on strips with 2-byte indices. Other elements are left unchanged and also answer
// true, so true does not mean that the element is now a triangle list.
bool TVXMeshElementConvertStripToTriangleList(TVXMeshElement* element) {
    if (!element || element->type != kTVXMeshElementTypeTriangleStrip || element->bytesPerIndex != 2) return true;
    std::vector<uint16_t> triangles;
    triangles.reserve(size_t(element->primitiveCount) * 3);
    for (uint64_t i = 0; i < element->primitiveCount; ++i) {
        const uint16_t a = uint16_t(TVXMeshElementGetIndexAtPosition(element, i));
        const uint16_t b = uint16_t(TVXMeshElementGetIndexAtPosition(element, i + 1));
        const uint16_t c = uint16_t(TVXMeshElementGetIndexAtPosition(element, i + 2));
        // Triangles with a repeated index have no area and are dropped. They still count in i,
        // which keeps the winding of the later triangles right.
        if (a == b || b == c || a == c) continue;
        // Every second strip triangle runs the other way round, so its corners are reversed to
        // keep all facing the same side. The strip 0 1 2 3 becomes (0, 1, 2) and (3, 2, 1).
        if (i % 2 == 0)
            triangles.insert(triangles.end(), {a, b, c});
        else
            triangles.insert(triangles.end(), {c, b, a});
    }
    Ref<RfData> data = RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(triangles.data()),
                                    RfIndex(triangles.size() * sizeof(uint16_t)));
    // Data, type and count are replaced only after the loop, which still reads the old strip. The
    // count is that of the triangles kept: the strip 0 1 2 2 3 goes from 3 to 1.
    setIndexData(element, data.get());
    element->type = kTVXMeshElementTypeTriangles;
    element->primitiveCount = uint32_t(triangles.size() / 3);
    return true;
}

// Answers false for an element without indices, and then sets the maximum to 0; for a null element
// the maximum is left untouched. A caller can so tell "no indices" from "largest index is 0".
bool TVXMeshElementGetMaximumIndex(TVXMeshElement* element, uint32_t* maximum) {
    if (!element) return false;
    const uint64_t count = VXTVX_MeshElementGetIndexCount(element);
    const uint32_t width = storedWidth(element->bytesPerIndex);
    const uint8_t* bytes = RfDataGetBytePtr(element->indexes);
    // Positions past the data read as 0, which never raises the maximum.
    const uint64_t present = bytes ? std::min(count, uint64_t(RfDataGetLength(element->indexes)) / width) : 0;
    if (maximum) *maximum = present ? largestIndex(bytes, present, width) : 0;
    return count > 0;
}

// Tells whether the data is long enough for type, count and width: 4 triangles of width 2 need 24
// bytes, and more is accepted. With any other width, only an element without indices passes. The
// index values are not looked at.
bool TVXMeshElementIndexesAreConsistent(TVXMeshElement* element) {
    if (!element) return false;
    const uint32_t w = element->bytesPerIndex;
    if (w != 1 && w != 2 && w != 4) return VXTVX_MeshElementGetIndexCount(element) == 0;
    return u128(VXTVX_MeshElementGetIndexCount(element)) * w <= uint64_t(RfDataGetLength(element->indexes));
}

TVXPrimitiveIndexesEnumerator* TVXPrimitiveIndexesCreateEnumeratorForMeshElement(TVXMeshElement* element) {
    if (!TVX_CHECK_ARGUMENT(element)) return nullptr;
    // TVXMalloc runs no constructor, so the fields are set by hand, and the memory must go back
    // through TVXPrimitiveIndexesDeleteEnumerator.
    auto* e = static_cast<TVXPrimitiveIndexesEnumerator*>(TVXMalloc(sizeof(TVXPrimitiveIndexesEnumerator)));
    if (!e) return nullptr;
    e->primitive = 0;
    // The enumerator holds its own reference, so the element outlives a release by the caller
    // during the walk.
    e->element = TVXRetain(element);
    e->position = 0;
    return e;
}

// Writes only as many entries as the primitive has corners: lines leave indexes[2] alone, points
// also indexes[1]. The primitive count ends the walk, not the data; corners past the data come out
// as 0.
bool TVXPrimitiveIndexesEnumeratorNextPrimitiveIndexes(TVXPrimitiveIndexesEnumerator* enumerator, uint32_t indexes[3]) {
    if (!TVX_CHECK_ARGUMENT(enumerator) || !TVX_CHECK_ARGUMENT(indexes)) return false;
    TVXMeshElement* element = enumerator->element;
    if (enumerator->primitive >= int64_t(element->primitiveCount)) return false;
    const uint32_t w = storedWidth(element->bytesPerIndex);
    // Bytes and length are fetched anew on each call, so no pointer into the data is kept between
    // calls while the element may get other data.
    const uint8_t* bytes = RfDataGetBytePtr(element->indexes);
    const uint64_t length = uint64_t(RfDataGetLength(element->indexes));
    // A byte offset, not an index number, kept apart from the primitive number because a strip
    // does not always advance by the same distance.
    const uint64_t p = enumerator->position;
    auto at = [&](uint64_t position) { return readIndex(bytes, length, position, w); };
    switch (element->type) {
        case kTVXMeshElementTypeTriangles:
            indexes[0] = at(p), indexes[1] = at(p + w), indexes[2] = at(p + 2 * w);
            enumerator->position = p + 3 * w;
            break;
        case kTVXMeshElementTypeTriangleStrip:
            indexes[0] = at(p), indexes[1] = at(p + w), indexes[2] = at(p + 2 * w);
            if (p + 3 * w < length) enumerator->position = p + (at(p + 3 * w) == indexes[2] ? 4 * w : w);
            break;
        case kTVXMeshElementTypeLines:
            indexes[0] = at(p), indexes[1] = at(p + w);
            enumerator->position = p + 2 * w;
            break;
        case kTVXMeshElementTypePoints:
            indexes[0] = at(p);
            enumerator->position = p + w;
            break;
        default: break;
    }
    ++enumerator->primitive;
    return true;
}

// Tells how many entries of the array filled by TVXPrimitiveIndexesEnumeratorNextPrimitiveIndexes
// are meaningful. It is 3 for strips too, since whole triangles are handed out.
uint32_t TVXPrimitiveIndexesEnumeratorPerPrimitiveVerticesCount(TVXPrimitiveIndexesEnumerator* enumerator) {
    if (!TVX_CHECK_ARGUMENT(enumerator)) return 0;
    switch (enumerator->element->type) {
        case kTVXMeshElementTypeTriangles:
        case kTVXMeshElementTypeTriangleStrip: return 3;
        case kTVXMeshElementTypeLines: return 2;
        case kTVXMeshElementTypePoints: return 1;
        default: return 0;
    }
}

// Gives back the reference taken at creation before freeing the memory that holds the pointer to
// it. Null is accepted.
void TVXPrimitiveIndexesDeleteEnumerator(TVXPrimitiveIndexesEnumerator* enumerator) {
    if (!enumerator) return;
    TVXRelease(enumerator->element);
    TVXFree(enumerator);
}
