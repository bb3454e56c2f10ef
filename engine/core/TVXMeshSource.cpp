/*
 * Implements mesh sources: typed per-vertex values described by an accessor (component type,
 * components, count, stride, offset) over a data object. Vector reads and writes pass through
 * doubles, so callers need not know the stored type, and the accessor finds the bytes for an
 * index. Appending and removing change the buffer and the accessor's count together, and are
 * limited to a source that owns a tightly packed mutable buffer. Other functions create, copy and
 * convert sources, or carry them to and from property lists through tables registered when the
 * first source is made.
 */
#include "engine/core/TVXMeshSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/Rf/RfMutableData.h"

namespace {

using u128 = unsigned __int128;

// Indexed by semantic number, so the order has to match the enum. The names are also what property
// lists hold under "semantic", which makes changing one a change of the stored form.
constexpr const char* kStoredNames[kTVXMeshSourceSemanticCount] = {"vertex",     "normal", "color",   "texcoord",
                                                                   "textangent", "joints", "weights", "edgeAA"};
// The fill of the last missing component and of the others, per semantic.
constexpr double kFillLast[kTVXMeshSourceSemanticCount] = {1, 0, 1, 1, 0, 0, 0, 1};
constexpr double kFillOther[kTVXMeshSourceSemanticCount] = {1, 0, 1, 0, 0, 0, 0, 1};

void meshSourceFinalize(RfTypeRef object) {
    auto* s = TVXSelf<TVXMeshSource>(object);
    // Only render engines that hold the source care, and they count themselves in.
    if (s->holdCount != 0) TVXPostLocalWillDieNotification(kTVXNotificationMeshSourceWillDie, object);
    // Comes last, so the hold count is read and the notification posted while the source still has
    // its accessor and data.
    TVXGenericSourceRfFinalize(object);
}
Ref<RfString> meshSourceDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(nullptr, nullptr, "<TVXMeshSource %x>", static_cast<const void*>(object));
}
Ref<RfString> meshSourceDebugDescription(RfTypeRef object) { return meshSourceDescription(object, nullptr); }

const TVXTypeRecord kMeshSourceClass = {0,       "TVXMeshSource",       nullptr,
                                        nullptr, meshSourceFinalize,    nullptr,
                                        nullptr, meshSourceDescription, meshSourceDebugDescription};

bool initWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                          Ref<KsError>* error) {
    // The generic part goes first and reports its own error; the semantic is the one key handled
    // here. A false return means the half-filled object must not be used.
    if (!TVXGenericSourceInitWithPropertyList(object, propertyList, options, error)) return false;
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    const std::string* name = form ? form->findString("semantic") : nullptr;
    if (!name) {
        TVX_LOG_ERROR("no meshSource deserialize => semantic in mesh source");
        TVXSetMalformedDocumentError(error);
        return false;
    }
    // An unlisted name comes back as UINT32_MAX, which the range check below turns into an error.
    uint32_t semantic = TVXMeshSourceSemanticForStoredName(*name);
    // A mesh keeps one list per semantic: a source of another would be filed nowhere.
    if (semantic >= kTVXMeshSourceSemanticCount) {
        TVX_LOG_ERROR("Mesh source deserialization: unknown semantic %@", *name);
        TVXSetMalformedDocumentError(error);
        return false;
    }
    TVXSelf<TVXMeshSource>(object)->semantic = semantic;
    return true;
}

KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    KsValue form = TVXGenericSourceCopyPropertyList(object, library, options, error);
    if (form.isNull()) return form;
    // A semantic outside the name table gives null. The form is then still returned, with an error
    // logged and the "semantic" key left out.
    const char* name = TVXMeshSourceStoredNameForSemantic(TVXSelf<TVXMeshSource>(object)->semantic);
    if (name)
        form.mutableDictionary().set("semantic", name);
    else
        TVX_LOG_ERROR("_TVXMeshSourceCopyPropertyList unsupported semantic");
    return form;
}

void fillLibrary(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

const TVXSerializableTable kSerializable = {initWithPropertyList, copyPropertyList,
                                            TVXGenericSourceFinalizeDeserialization, fillLibrary};

KsValue instanceVariables(RfTypeRef object) {
    // The descriptions hold addresses of the live fields, so they are good only as long as the
    // source exists.
    auto* s = TVXSelf<TVXMeshSource>(object);
    KsArray list;
    list.push_back(TVXInstanceVariableDescriptionMake("accessor", kTVXBaseTypePointer, &s->source.accessor,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("data", kTVXBaseTypePointer, &s->source.data,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("dataMutable", kTVXBaseTypeBool, &s->source.isMutable,
                                                      kTVXTypeSemanticValue));
    list.push_back(
        TVXInstanceVariableDescriptionMake("semantic", kTVXBaseTypeInt, &s->semantic, kTVXTypeSemanticValue));
    list.push_back(
        TVXInstanceVariableDescriptionMake("holdCount", kTVXBaseTypeInt, &s->holdCount, kTVXTypeSemanticValue));
    return list;
}

const TVXIntrospectableTable kIntrospectable = {instanceVariables};

// The common first step of the creating functions: an instance with no accessor, data or semantic
// set yet. Callers have to check for null before filling it in.
Ref<TVXMeshSource> makeSource() {
    Ref<TVXMeshSource> s = TVXTypeCreateInstance<TVXMeshSourceBody>(TVXMeshSourceGetTypeID());
    if (!s) return nullptr;
    static std::once_flag protocols;
    // call_once keeps two threads that make their first sources together from registering the
    // tables twice.
    std::call_once(protocols, [] {
        TVXRegisterSerializableProtocol(TVXMeshSourceGetTypeID(), &kSerializable);
        TVXRegisterIntrospectableProtocol(TVXMeshSourceGetTypeID(), &kIntrospectable);
    });
    return s;
}

TVXSourceAccessor* accessorOf(TVXMeshSource* s) { return s ? s->source.accessor : nullptr; }

uint32_t semanticIndex(const TVXMeshSource* s) {
    // Keeps the lookups in the fill tables in bounds: a semantic out of range borrows the fills of
    // normals, which are zeros.
    return s->semantic < kTVXMeshSourceSemanticCount ? s->semantic : kTVXMeshSourceSemanticNormal;
}

// Reads `n` components of a value as doubles; false for a type without a vector form.
bool readComponents(uint32_t type, const void* value, double* out, int n) {
    // Components are copied with memcpy because offset and stride may leave a float or double
    // unaligned. Numbers come out as stored, without scaling: a signed byte 127 reads as 127.0,
    // not 1.0.
    const uint8_t* p = static_cast<const uint8_t*>(value);
    for (int i = 0; i < n; ++i) {
        switch (type) {
            case kTVXBaseTypeFloat: {
                float f;
                std::memcpy(&f, p + 4 * i, 4);
                out[i] = f;
                break;
            }
            // The cast restores the sign: the byte 0xFF reads as −1 here and as 255 in the
            // unsigned case.
            case kTVXBaseTypeChar: out[i] = static_cast<int8_t>(p[i]); break;
            // Colours narrowed to bytes hold 0…255, not a signed byte.
            case kTVXBaseTypeUInt8: out[i] = p[i]; break;
            case kTVXBaseTypeDouble: std::memcpy(&out[i], p + 8 * i, 8); break;
            default: return false;
        }
    }
    return true;
}

// A double stored in a byte, truncated toward zero; out of range saturates (a plain conversion
// would be undefined).
template <class T>
T toInteger(double v) {
    // clamp lets NaN through, and converting NaN to an integer is undefined, so it is answered
    // first.
    if (std::isnan(v)) return 0;
    constexpr double lo = double(std::numeric_limits<T>::min()), hi = double(std::numeric_limits<T>::max());
    // For a signed byte, −3.7 becomes −3 and 300 becomes 127; for an unsigned byte, −5 becomes 0.
    return static_cast<T>(std::clamp(std::trunc(v), lo, hi));
}

// Stores component `i` of a value; false for a type the writes do not handle.
bool storeComponent(uint32_t type, void* value, int64_t i, double v) {
    uint8_t* p = static_cast<uint8_t*>(value);
    switch (type) {
        case kTVXBaseTypeFloat: {
            float f = static_cast<float>(v);
            std::memcpy(p + 4 * i, &f, 4);
            return true;
        }
        // Going through int8_t and then uint8_t keeps the two's complement bits, so −1 is stored
        // as 0xFF.
        case kTVXBaseTypeChar: p[i] = static_cast<uint8_t>(toInteger<int8_t>(v)); return true;
        case kTVXBaseTypeUInt8: p[i] = toInteger<uint8_t>(v); return true;
        case kTVXBaseTypeDouble: std::memcpy(p + 8 * i, &v, 8); return true;
        default: return false;
    }
}

// Has to list the same types as the switches in readComponents and storeComponent. Short and half
// are absent, so sources converted to them can't be read or written as vectors here.
bool handledType(uint32_t type) {
    return type == kTVXBaseTypeFloat || type == kTVXBaseTypeChar || type == kTVXBaseTypeUInt8 ||
           type == kTVXBaseTypeDouble;
}

// Components `from` … components − 1 of a value take the semantic's fill.
void fill(TVXMeshSource* s, void* value, int64_t from) {
    // A 2-vector written to a 4-component texture coordinate becomes (u, v, 0, 1), and a 3-vector
    // written to a 4-component colour gets alpha 1. Callers must have checked the accessor, which
    // is used here without a test.
    TVXSourceAccessor* a = accessorOf(s);
    const uint32_t k = semanticIndex(s);
    for (int64_t c = from; c < a->componentsPerValue; ++c)
        storeComponent(a->componentType, value, c, c == a->componentsPerValue - 1 ? kFillLast[k] : kFillOther[k]);
}

bool readVector(TVXMeshSource* s, double* out, int n, int64_t index, bool exact, const char* fewer,
                const char* unsupported) {
    TVXSourceAccessor* a = accessorOf(s);
    if (!TVX_CHECK_ARGUMENT(a)) return false;
    // With `exact` a differing component count is reported, but the read goes on if at least n
    // components exist: a 4-vector read from 5 components logs and still returns the first four.
    // Only a value too narrow to fill the vector ends it.
    const bool enough = exact ? a->componentsPerValue == n : a->componentsPerValue >= n;
    if (!TVX_ASSERT_TEXT(exact ? "componentsCountPerValue == 4" : "componentsCountPerValue >= n", enough, "%s",
                         fewer) &&
        a->componentsPerValue < n)
        return false;
    if (!handledType(a->componentType)) {
        TVX_LOG_ERROR("%s", unsupported);
        return false;
    }
    const void* value = TVXSourceAccessorGetValuePtrAtIndex(a, index);
    // Read into a local first, so the caller's output is untouched on failure. Its size limits n
    // to 4.
    double v[4];
    if (!value || !readComponents(a->componentType, value, v, n)) return false;
    std::copy(v, v + n, out);
    return true;
}

void writeVector(TVXMeshSource* s, const double* in, int n, int64_t index, const char* unsupported) {
    TVXSourceAccessor* a = accessorOf(s);
    if (!TVX_CHECK_ARGUMENT(a)) return;
    if (!handledType(a->componentType)) {
        TVX_LOG_ERROR("%s", unsupported);
        return;
    }
    void* value = TVXSourceAccessorGetMutableValuePtrInData(a, TVXGenericSourceGetData(s), index);
    // An index that has no value in the data drops the write silently.
    if (!value) return;
    // Surplus input is dropped and missing input filled: writing a 3-vector stores x and y in a
    // 2-component value, and x, y, z and the semantic's fill in a 4-component one.
    const int64_t written = std::min<int64_t>(n, a->componentsPerValue);
    for (int64_t c = 0; c < written; ++c) storeComponent(a->componentType, value, c, in[c]);
    fill(s, value, written);
}

// The mantissa truncated; below the smallest normal half a signed zero, above the largest finite
// half that half.
inline uint16_t halfFromFloat(float value) {
    // A float's exponent bias is 127 and a half's is 15, hence the 112 below, and the mantissa
    // shrinks from 23 to 10 bits, hence the shift by 13. For 1.5 the exponent is 127 and the
    // mantissa 0x400000, giving 15 << 10 | 0x200 = 0x3E00.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000;
    const uint32_t exponent = (bits >> 23) & 0xFF;
    const uint32_t mantissa = bits & 0x7FFFFF;
    // Selects rather than branches, so that loops over many values vectorise.
    uint32_t h = (exponent - 112) << 10 | mantissa >> 13;
    // The three selects depend on their order. Exponent 143 stands for 65536 and up, which becomes
    // 0x7BFF (65504). For 112 and below the unsigned subtraction may have wrapped, and its result
    // is thrown away.
    h = exponent >= 143 ? 0x7BFF : h;
    h = exponent <= 112 ? 0 : h;
    // Must follow the saturation, since 255 is also at least 143. Infinity becomes 0x7C00 and NaN
    // 0x7C01, so both survive the conversion.
    h = exponent == 255 ? (0x7C00 | (mantissa != 0)) : h;
    return uint16_t(sign | h);
}

// Converts every float component of a packed float source into `out`, one value of `valueSize`
// bytes each. When the data holds every value (the usual case, checked once) the loop runs over
// the bytes directly; otherwise each value is looked up and a value outside the data stays 0.
template <class T, class F>
void convertValues(TVXSourceAccessor* a, uint8_t* out, uint64_t valueSize, F convert) {
    const int64_t count = a->count, components = a->componentsPerValue;
    if (count <= 0 || components <= 0) return;
    RfTypeRef data = TVXSourceAccessorGetData(a);
    const uint8_t* bytes = RfDataGetBytePtr(data);
    // Strides are not negative, so when the last value lies inside the data the earlier ones do
    // too, and one check replaces a lookup per value.
    if (bytes && TVXSourceAccessorValueIsInData(a, data, count - 1)) {
        const uint8_t* in = bytes + a->offset;
        const uint64_t n = uint64_t(components);
        // Four tightly packed floats turned into 4 bytes qualify. Three do not: their 3 bytes are
        // padded to a value size of 4, so the loop below steps over the padding byte and leaves it
        // as it was.
        if (a->stride == 4 * n && valueSize == sizeof(T) * n) {
            // Packed on both sides: one run over every component.
            const uint64_t total = uint64_t(count) * n;
            for (uint64_t k = 0; k < total; ++k) {
                float v;
                std::memcpy(&v, in + 4 * k, 4);
                const T t = convert(v);
                std::memcpy(out + sizeof(T) * k, &t, sizeof(T));
            }
            return;
        }
        for (int64_t i = 0; i < count; ++i, in += a->stride, out += valueSize)
            for (uint64_t c = 0; c < n; ++c) {
                float v;
                std::memcpy(&v, in + 4 * c, 4);
                const T t = convert(v);
                std::memcpy(out + sizeof(T) * c, &t, sizeof(T));
            }
        return;
    }
    for (int64_t i = 0; i < count; ++i, out += valueSize) {
        // A null pointer marks a value outside the data; the output still advances, so later
        // values keep their places.
        const uint8_t* in = static_cast<const uint8_t*>(TVXSourceAccessorGetValuePtrAtIndex(a, i));
        for (int64_t c = 0; in && c < components; ++c) {
            float v;
            std::memcpy(&v, in + 4 * c, 4);
            const T t = convert(v);
            std::memcpy(out + sizeof(T) * c, &t, sizeof(T));
        }
    }
}

// The source's own data when it is a packed mutable buffer of exactly its values: the only kind
// that may grow or shrink without moving the values of other sources.
RfMutableData* packedBuffer(TVXMeshSource* s, const char* message) {
    // Being a mutable data object isn't enough. The accessor must start at byte 0, name this
    // source as its owner and not be interleaved, and the length must be exactly count × stride.
    // Otherwise growing at the end would put new values where the accessor doesn't look for them.
    TVXSourceAccessor* a = accessorOf(s);
    RfTypeRef own = TVXGenericSourceGetOwnData(s);
    if (!TVX_ASSERT(own, "%s", "data")) return nullptr;
    RfMutableData* data = RfMutableDataCast(own);
    const bool packed = a && data && a->offset == 0 && a->source == static_cast<RfTypeRef>(s) &&
                        !TVXSourceAccessorIsInterleaved(a) &&
                        u128(uint64_t(RfDataGetLength(data))) == u128(uint64_t(a->count)) * a->stride;
    if (!TVX_ASSERT_TEXT("dataLength == count * stride", packed, "%s", message)) return nullptr;
    return data;
}

}  // namespace

RfTypeID TVXMeshSourceGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kMeshSourceClass,
                           kTVXTypeHasEntityPart | kTVXTypeIsEntity | kTVXTypeIsGenericSource);
}

uint16_t TVXHalfFromFloat(float value) { return halfFromFloat(value); }

Ref<TVXMeshSource> VXTVX_MeshSourceCreate_() { return makeSource(); }

Ref<TVXMeshSource> VXTVX_MeshSourceCreate(RfTypeRef data, uint32_t semantic, int64_t count, int64_t componentsPerValue,
                                          RfNumberType numberType) {
    TVXBaseType type = TVXBaseTypeForRfNumberType(numberType);
    // Short, half and unsigned-byte sources can't be made this way;
    // VXTVX_MeshSourceCreateCopyWithComponentsBaseType produces them from floats.
    if (type != kTVXBaseTypeFloat && type != kTVXBaseTypeChar && type != kTVXBaseTypeDouble) {
        TVX_LOG_ERROR("VXTVX_MeshSourceCreate: unsupported type");
        return nullptr;
    }
    Ref<TVXSourceAccessor> accessor = TVXSourceAccessorCreate(type, componentsPerValue, count, 0, 0);
    if (!accessor) return nullptr;
    Ref<TVXMeshSource> s = makeSource();
    if (!s) return nullptr;
    // The back reference makes the accessor this source's own, which packedBuffer checks before it
    // lets the buffer grow or shrink.
    accessor->source = s.get();
    TVXGenericSourceSetAccessor(s.get(), accessor.get());
    TVXGenericSourceSetData(s.get(), data);
    s->semantic = semantic;
    return s;
}

Ref<TVXMeshSource> VXTVX_MeshSourceCreateWithData(TVXSourceAccessor* accessor, RfTypeRef data, uint32_t semantic) {
    if (!TVX_CHECK_ARGUMENT(accessor) || !TVX_ASSERT(data, "%s", "data")) return nullptr;
    Ref<TVXMeshSource> s = makeSource();
    if (!s) return nullptr;
    TVXGenericSourceSetAccessor(s.get(), accessor);
    TVXGenericSourceSetData(s.get(), data);
    // The accessor is taken as it is, not copied, and now names the new source as its owner.
    // Passing one that already belongs to another source therefore takes it away from that source.
    accessor->source = s.get();
    s->semantic = semantic;
    return s;
}

Ref<TVXMeshSource> VXTVX_MeshSourceCreateWithAccessor(TVXSourceAccessor* accessor, uint32_t semantic) {
    if (!TVX_CHECK_ARGUMENT(accessor)) return nullptr;
    Ref<TVXMeshSource> s = makeSource();
    if (!s) return nullptr;
    // The accessor's own `source` is left alone, so it can go on naming the source whose data it
    // describes. No data is set here, and packedBuffer turns such a source down, so it can't be
    // appended to.
    TVXGenericSourceSetAccessor(s.get(), accessor);
    s->semantic = semantic;
    return s;
}

Ref<TVXMeshSource> VXTVX_MeshSourceCreateMutable(RfTypeRef data, uint32_t semantic, int64_t count,
                                                 int64_t componentsPerValue, RfNumberType numberType) {
    TVXBaseType type = TVXBaseTypeForRfNumberType(numberType);
    if (type == kTVXBaseTypeNone || count < 0 || componentsPerValue < 0) return nullptr;
    Ref<RfMutableData> bytes;
    if (data) {
        // The source works on its own copy, so later writes don't reach the caller's bytes.
        bytes = RfDataCreateMutableCopy(nullptr, 0, data);
    } else {
        // Computed in 128 bits so that a large count doesn't wrap at 64 bits into a small length.
        // Anything over INT32_MAX × 64 bytes, about 137 GB, is refused before allocating.
        const u128 length = u128(TVXSizeOfBaseType(type)) * uint64_t(count) * uint64_t(componentsPerValue);
        if (length > u128(INT32_MAX) * 64) return nullptr;
        bytes = RfDataCreateMutable(nullptr, 0);
        RfDataSetLength(bytes.get(), RfIndex(length));
    }
    if (!bytes) return nullptr;
    // This call narrows the types further: one other than float, char or double is refused here
    // and null returned.
    Ref<TVXMeshSource> s = VXTVX_MeshSourceCreate(bytes.get(), semantic, count, componentsPerValue, numberType);
    if (s) s->source.isMutable = 1;
    return s;
}

Ref<TVXMeshSource> VXTVX_MeshSourceCreateMutableWithAccessor(TVXSourceAccessor* accessor, RfTypeRef data,
                                                             uint32_t semantic) {
    // Unlike VXTVX_MeshSourceCreateMutable this uses the data as given, without a copy. Appending
    // later works only if it is a mutable data object, as packedBuffer casts it.
    Ref<TVXMeshSource> s = VXTVX_MeshSourceCreateWithData(accessor, data, semantic);
    if (s) s->source.isMutable = 1;
    return s;
}

Ref<TVXMeshSource> VXTVX_MeshSourceCreateCopy(TVXMeshSource* source) {
    if (!TVX_CHECK_ARGUMENT(source)) return nullptr;
    Ref<TVXMeshSource> s = makeSource();
    if (!s) return nullptr;
    // The accessor is copied but the data object is shared. The copy thus has a count and layout
    // of its own, with its accessor naming it as owner. The mutable flag is not carried over.
    Ref<TVXSourceAccessor> accessor =
        source->source.accessor ? TVXSourceAccessorCreateCopy(source->source.accessor) : nullptr;
    if (accessor) accessor->source = s.get();
    TVXGenericSourceSetAccessor(s.get(), accessor.get());
    TVXGenericSourceSetData(s.get(), source->source.data);
    s->semantic = source->semantic;
    return s;
}

Ref<TVXMeshSource> VXTVX_MeshSourceCreateDeepCopy(TVXMeshSource* source) {
    if (!TVX_CHECK_ARGUMENT(source)) return nullptr;
    Ref<TVXMeshSource> s = makeSource();
    if (!s) return nullptr;
    TVXGenericSourceInitDeepCopy(source, s.get());
    // The generic helper doesn't know the semantic, a field of mesh sources alone, so it is set
    // separately. The mutable copy below does the same.
    s->semantic = source->semantic;
    return s;
}

Ref<TVXMeshSource> VXTVX_MeshSourceCreateMutableCopy(TVXMeshSource* source) {
    if (!TVX_CHECK_ARGUMENT(source)) return nullptr;
    Ref<TVXMeshSource> s = makeSource();
    if (!s) return nullptr;
    TVXGenericSourceInitMutableCopy(source, s.get());
    s->semantic = source->semantic;
    return s;
}

Ref<TVXMeshSource> VXTVX_MeshSourceCreateCopyWithComponentsBaseType(TVXMeshSource* source, TVXBaseType type) {
    // Safe with a null source, as accessorOf passes null on; the check on the next line then
    // reports it.
    TVXSourceAccessor* a = accessorOf(source);
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(a)) return nullptr;
    if (a->componentType != kTVXBaseTypeFloat) {
        TVX_LOG_ERROR("Conversion from other types than float is not supported");
        return nullptr;
    }
    // An interleaved source's stride also spans other sources' values, so it is turned away before
    // a separate buffer is laid out.
    if (TVXSourceAccessorIsInterleaved(a)) {
        TVX_LOG_ERROR(
            "Conversion of an interleaved source is not supported, please convert your sources before "
            "interleaving");
        return nullptr;
    }
    const int64_t components = std::max<int64_t>(a->componentsPerValue, 0);
    static constexpr uint8_t kSizes[] = {0, 4, 4, 1, 1, 8, 8, 8, 16, 24, 32, 128, 0, 16, 2, 2, 1, 2};
    // A type number past the table's end counts as size 0 instead of reading outside it.
    const uint64_t targetSize = type < std::size(kSizes) ? kSizes[type] : 0;
    const uint64_t packed = targetSize * uint64_t(components);
    // Rounds the value up to a multiple of 4 bytes: 3 signed bytes take 4, 3 halves take 8 instead
    // of 6, and 2 halves stay at 4.
    const uint64_t valueSize = (packed + 3) & ~uint64_t(3);
    if (u128(valueSize) * uint64_t(std::max<int64_t>(a->count, 0)) > u128(INT32_MAX) * 64) return nullptr;
    Ref<RfMutableData> data = RfDataCreateMutable(nullptr, 0);
    RfDataSetLength(data.get(), RfIndex(valueSize * uint64_t(std::max<int64_t>(a->count, 0))));
    Ref<TVXSourceAccessor> accessor = TVXSourceAccessorCreate(type, components, a->count, valueSize, 0);
    if (!accessor) return nullptr;
    // Stride and padding are set to match valueSize, the step with which convertValues writes. If
    // they differed, the accessor would find values after the first in the wrong place.
    accessor->stride = valueSize;
    accessor->padding = valueSize - packed;
    Ref<TVXMeshSource> result = VXTVX_MeshSourceCreateWithData(accessor.get(), data.get(), source->semantic);
    if (!result) return nullptr;
    uint8_t* out = RfDataGetMutableBytePtr(data.get());
    if (!out) return result;
    switch (type) {
        case kTVXBaseTypeChar:
            // Scaled by 127 on both sides of zero, so 1 and −1 become 127 and −127 and −128 is not
            // produced. Fractions are cut, not rounded: 0.5 gives 63.5, stored as 63.
            convertValues<uint8_t>(a, out, valueSize, [](float v) {
                // Clamped first: a normal slightly above 1 must not wrap to −127.
                return uint8_t(toInteger<int8_t>(std::clamp(double(v) * 127, -127.0, 127.0)));
            });
            break;
        // The same symmetric scheme with 32767: 0.5 gives 16383.5, stored as 16383.
        case kTVXBaseTypeShort:
            convertValues<int16_t>(a, out, valueSize, [](float v) {
                return toInteger<int16_t>(std::clamp(double(v) * 32767, -32767.0, 32767.0));
            });
            break;
        case kTVXBaseTypeHalf: convertValues<uint16_t>(a, out, valueSize, halfFromFloat); break;
        // Meant for values from 0 to 1: 0.5 gives 127, while negative input becomes 0 and anything
        // above 1 becomes 255.
        case kTVXBaseTypeUInt8:
            convertValues<uint8_t>(a, out, valueSize,
                                   [](float v) { return toInteger<uint8_t>(std::clamp(double(v) * 255, 0.0, 255.0)); });
            break;
        default:
            for (int64_t i = 0; i < a->count * components; ++i)
                TVX_LOG_ERROR("VXTVX_MeshSourceCreateCopyWithComponentsBaseType: unsupported type");
            break;
    }
    return result;
}

// The 0 for a null source is also the number of the vertex semantic, so the result can't tell the
// two apart.
uint32_t TVXMeshSourceGetSemantic(TVXMeshSource* source) { return TVX_CHECK_ARGUMENT(source) ? source->semantic : 0; }
TVXSourceAccessor* TVXMeshSourceGetAccessor(TVXMeshSource* source) {
    return TVX_CHECK_ARGUMENT(source) ? source->source.accessor : nullptr;
}
// A source without an accessor counts as empty, so loops up to this count simply don't run.
int64_t VXTVX_MeshSourceGetCount(TVXMeshSource* source) {
    return TVX_CHECK_ARGUMENT(source) && source->source.accessor ? source->source.accessor->count : 0;
}
int64_t VXTVX_MeshSourceGetComponentsCountPerValue(TVXMeshSource* source) {
    return TVX_CHECK_ARGUMENT(source) && source->source.accessor ? source->source.accessor->componentsPerValue : 0;
}
RfTypeRef VXTVX_MeshSourceGetData(TVXMeshSource* source) {
    return TVX_CHECK_ARGUMENT(source) ? TVXGenericSourceGetData(source) : nullptr;
}
bool TVXMeshSourceIsMutable(TVXMeshSource* source) { return TVX_CHECK_ARGUMENT(source) && source->source.isMutable; }
void TVXMeshSourceMakeImmutable(TVXMeshSource* source) {
    // Only the flag changes; the data object stays in place.
    if (TVX_CHECK_ARGUMENT(source)) source->source.isMutable = 0;
}

RfIndex VXTVX_MeshSourceGetComponentsValueType(TVXMeshSource* source) {
    TVXSourceAccessor* a = accessorOf(source);
    // Signedness is lost: signed and unsigned bytes both answer char, and both kinds of short
    // answer short. Code that must tell them apart needs the accessor's component type. Types
    // without a case here, half among them, log an error and give −1.
    switch (a ? a->componentType : kTVXBaseTypeNone) {
        case kTVXBaseTypeFloat: return kRfNumberFloatType;
        case kTVXBaseTypeChar:
        case kTVXBaseTypeUInt8: return kRfNumberCharType;
        case kTVXBaseTypeDouble: return kRfNumberDoubleType;
        case kTVXBaseTypeShort:
        case kTVXBaseTypeUShort: return kRfNumberShortType;
        default: break;
    }
    TVX_LOG_ERROR("VXTVX_MeshSourceGetComponentsValueType: unknown type");
    return -1;
}

bool TVXMeshSourceGetValueAtIndexAsVector4(TVXMeshSource* source, TVXVector4* out, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(out)) return false;
    double v[4];
    // Passes `exact`, so a source that hasn't exactly 4 components is reported; the 3- and
    // 2-vector reads accept wider values quietly.
    if (!readVector(source, v, 4, index, true,
                    "TVXMeshSourceGetValueAtIndexAsVector4: fewer than 4 components available",
                    "TVXMeshSourceGetValueAtIndexAsVector4: type not supported"))
        return false;
    *out = {v[0], v[1], v[2], v[3]};
    return true;
}

bool TVXMeshSourceGetValueAtIndexAsVector3(TVXMeshSource* source, TVXVector3* out, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(out)) return false;
    double v[3];
    // A 4-component value gives its first three components and the fourth is ignored.
    if (!readVector(source, v, 3, index, false,
                    "TVXMeshSourceGetValueAtIndexAsVector3: fewer than 3 components available",
                    "TVXMeshSourceGetValueAtIndexAsVector3 - Type not supported"))
        return false;
    *out = {v[0], v[1], v[2]};
    return true;
}

bool TVXMeshSourceGetValueAtIndexAsVector2(TVXMeshSource* source, TVXVector2* out, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(out)) return false;
    double v[2];
    if (!readVector(source, v, 2, index, false,
                    "TVXMeshSourceGetValueAtIndexAsVector2: fewer than 2 components available",
                    "TVXMeshSourceGetValueAtIndexAsVector2 - Type not supported"))
        return false;
    *out = {v[0], v[1]};
    return true;
}

uint32_t TVXMeshSourceSemanticForSemanticString(RfTypeRef name) {
    static const char* const kNames[] = {"kGeometrySourceSemanticVertex", "kGeometrySourceSemanticNormal",
                                         "kGeometrySourceSemanticColor", "kGeometrySourceSemanticTexcoord"};
    // The position in the list is the semantic number, so the order matters. These are four of the
    // semantics; another name, or an object that gives no text, logs a warning and is treated as
    // 0, the vertex semantic.
    const std::string* text = RfStringGetText(name);
    for (uint32_t i = 0; text && i < std::size(kNames); ++i)
        if (*text == kNames[i]) return i;
    TVX_LOG_WARNING("Unknown semantic %@", name);
    return 0;
}

const char* TVXMeshSourceStoredNameForSemantic(uint32_t semantic) {
    return semantic < kTVXMeshSourceSemanticCount ? kStoredNames[semantic] : nullptr;
}

uint32_t TVXMeshSourceSemanticForStoredName(const std::string& name) {
    for (uint32_t i = 0; i < kTVXMeshSourceSemanticCount; ++i)
        if (name == kStoredNames[i]) return i;
    // Lies above the valid range, so a caller's check against kTVXMeshSourceSemanticCount catches
    // it.
    return UINT32_MAX;
}

void TVXMeshSourceSetValueAtIndexAsVector3(TVXMeshSource* source, const TVXVector3* value, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(value)) return;
    const double v[3] = {value->x, value->y, value->z};
    // Overwrites an existing value and leaves the count alone; new values go through
    // TVXMeshSourceAppendVector3.
    writeVector(source, v, 3, index, "TVXMeshSourceSetValueAtIndexAsVector3 - Type not supported");
}

void TVXMeshSourceSetValueAtIndexAsVector2(TVXMeshSource* source, const TVXVector2* value, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(value)) return;
    const double v[2] = {value->x, value->y};
    writeVector(source, v, 2, index, "TVXMeshSourceSetValueAtIndexAsVector2 - Type not supported");
}

void* TVXMeshSourcePrepareAppend(TVXMeshSource* source, int64_t n) {
    if (!TVX_CHECK_ARGUMENT(source) || n < 0) return nullptr;
    RfMutableData* data = packedBuffer(source, "We do not support appending to really complicated interleavings");
    if (!data) return nullptr;
    TVXSourceAccessor* a = source->source.accessor;
    // Remembered before the count grows, as it marks where the new values begin. With 10 values of
    // stride 12 and n = 2, the data grows by 24 bytes, the count becomes 12 and the result points
    // at byte 120.
    const int64_t old = a->count;
    RfDataIncreaseLength(data, RfIndex(uint64_t(n) * a->stride));
    a->count += n;
    // The pointer is fetched after growing, because growing may move the buffer. For the same
    // reason, pointers a caller took earlier must not be used after this call.
    return RfDataGetMutableBytePtr(data) ? RfDataGetMutableBytePtr(data) + uint64_t(old) * a->stride : nullptr;
}

void TVXMeshSourceAppendVector3(TVXMeshSource* source, const TVXVector3* values, int64_t n) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(values)) return;
    TVXSourceAccessor* a = source->source.accessor;
    // Tested before growing, so an unsupported type leaves the source as it was and not longer by
    // values that can't be written.
    if (!a || !handledType(a->componentType)) {
        TVX_LOG_ERROR("TVXMeshSourceAppendVector3 - Type not supported");
        return;
    }
    const int64_t first = a->count;
    if (!TVXMeshSourcePrepareAppend(source, n)) return;
    // Going through the setter gives sources with more or fewer than 3 components the same fill
    // and cut-off as a single write.
    for (int64_t i = 0; i < n; ++i) TVXMeshSourceSetValueAtIndexAsVector3(source, &values[i], first + i);
}

void TVXMeshSourceAppendVector2(TVXMeshSource* source, const TVXVector2* values, int64_t n) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(values)) return;
    TVXSourceAccessor* a = source->source.accessor;
    if (!a || !handledType(a->componentType)) {
        TVX_LOG_ERROR("TVXMeshSourceAppendVector2 - Type not supported");
        return;
    }
    // Taken before the call below raises the count; afterwards it would point past the new values.
    const int64_t first = a->count;
    if (!TVXMeshSourcePrepareAppend(source, n)) return;
    for (int64_t i = 0; i < n; ++i) TVXMeshSourceSetValueAtIndexAsVector2(source, &values[i], first + i);
}

void TVXMeshSourceAppendCopyOfElement(TVXMeshSource* source, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(source)) return;
    TVXSourceAccessor* a = source->source.accessor;
    if (!a || !handledType(a->componentType)) {
        TVX_LOG_ERROR("TVXMeshSourceAppendCopyOfElement - Type not supported");
        return;
    }
    // A wrong index is ignored without a message, and the source stays unchanged.
    if (index < 0 || index >= a->count) return;
    const int64_t last = a->count;
    if (!TVXMeshSourcePrepareAppend(source, 1)) return;
    // Looked up after growing, since the buffer may have moved. With 5 values and index 2, the
    // bytes of value 2 go to the new slot 5.
    const void* from = TVXSourceAccessorGetValuePtrAtIndex(a, index);
    void* to = TVXSourceAccessorGetMutableValuePtrAtIndex(a, last);
    // Covers the components alone, not padding that the stride may add after them.
    const uint64_t bytes = TVXSizeOfBaseType(TVXBaseType(a->componentType)) * uint64_t(a->componentsPerValue);
    if (from && to) std::memmove(to, from, size_t(bytes));
}

void TVXMeshSourceRemoveValuesInRange(TVXMeshSource* source, int64_t location, int64_t length) {
    if (!TVX_CHECK_ARGUMENT(source)) return;
    RfMutableData* data = packedBuffer(source, "We do not support modifications to really complicated interleavings");
    if (!data) return;
    TVXSourceAccessor* a = source->source.accessor;
    // Written as a subtraction so that a huge location plus length can't overflow; length is
    // already known not to be negative. With a count of 5, location 3 allows length 2 but not 3.
    if (!TVX_ASSERT_TEXT("range.location + range.length <= count",
                         location >= 0 && length >= 0 && location <= a->count - length, "%s",
                         "TVXMeshSourceRemoveValuesInRange range out of bounds"))
        return;
    // With stride 12, location 2 and length 3, bytes 24 to 59 go and later values move down. Mesh
    // elements are not touched, so their indices past the range have to be renumbered by the
    // caller.
    RfDataDeleteBytes(data,
                      RfRangeMake(RfIndex(uint64_t(location) * a->stride), RfIndex(uint64_t(length) * a->stride)));
    // Lowered together with the data, since packedBuffer demands a length of count × stride the
    // next time.
    a->count -= length;
}

bool TVXMeshSourceDataIsConsistent(TVXMeshSource* source) {
    TVXSourceAccessor* a = accessorOf(source);
    // The null test must stand first, as the others read the accessor. A source of shorts or
    // halves fails at handledType, even when its data is long enough.
    return a && handledType(a->componentType) && source->semantic < kTVXMeshSourceSemanticCount &&
           TVXGenericSourceDataIsConsistent(source);
}
