/*
 * Stores keyframes as parallel channels, one data source per kind of key data, and computes a
 * value from them at a given time. Evaluation finds the key at or before the time by binary
 * search, turns the time into a fraction of the segment, bends it with an optional timing curve
 * and hands two neighbouring values to an interpolator function. That function follows the type of
 * the values channel and is kept on the controller, so code that swaps the values has to choose it
 * again. Documents are read by one of two paths, picked by version.
 */
#include "engine/animation/TVXKeyframeController.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/core/TVXColor.h"
#include "engine/foundation/TVXSerialization.h"
#include "engine/foundation/TVXUtilities.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXQuaternion.h"
#include "engine/math/TVXVector.h"
#include "platform/Rf/RfMutableData.h"

namespace {

using Controller = TVXKeyframeController;
using Channel = TVXGenericSource* TVXKeyframeControllerBody::*;

// Goes through memcpy because a pointer into channel data comes from a byte offset and a stride
// and may not be aligned for T.
template <class T>
T load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// T has to match the stored type exactly, since sizeof v bytes are written: a double put into a
// float slot would run into the next value.
template <class T>
void store(void* p, const T& v) {
    std::memcpy(p, &v, sizeof v);
}

// The stored order of the channels and their keys.
struct ChannelKey {
    // Written into documents as it stands, with -data added for the raw bytes, so changing a key
    // cuts off saved files.
    const char* key;
    Channel channel;
};
// Finalising, saving, loading and clearing all loop over this table, so a new channel has to be
// added here. If its shape must be checked on load, it also needs a row in the optional table of
// readCurrent.
const ChannelKey kChannels[] = {{"keytimes", &TVXKeyframeControllerBody::keyTimes},
                                {"values", &TVXKeyframeControllerBody::values},
                                {"timingFunctions", &TVXKeyframeControllerBody::timingFunctions},
                                {"interpolationModes", &TVXKeyframeControllerBody::interpolationModes},
                                {"tensionValues", &TVXKeyframeControllerBody::tensionValues},
                                {"continuityValues", &TVXKeyframeControllerBody::continuityValues},
                                {"biasValues", &TVXKeyframeControllerBody::biasValues},
                                {"inTangents", &TVXKeyframeControllerBody::inTangents},
                                {"outTangents", &TVXKeyframeControllerBody::outTangents}};

void controllerFinalize(RfTypeRef object) {
    auto* c = TVXSelf<Controller>(object);
    for (const ChannelKey& k : kChannels) {
        TVXRelease(c->*k.channel);
        c->*k.channel = nullptr;
    }
}
Ref<RfString> controllerDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXKeyframeController>");
}
Ref<RfString> controllerDebugDescription(RfTypeRef object) { return controllerDescription(object, nullptr); }

const TVXTypeRecord kControllerClass = {0,       "TVXKeyframeController", nullptr,
                                        nullptr, controllerFinalize,      nullptr,
                                        nullptr, controllerDescription,   controllerDebugDescription};

// Gives the field its own reference. The new value is retained before the old one is released, in
// case the old one holds the last reference keeping the new one alive. Callers can therefore pass
// the raw pointer of a temporary Ref.
void replace(TVXGenericSource** field, TVXGenericSource* value) {
    if (*field == value) return;
    TVXRetain(value);
    TVXRelease(*field);
    *field = value;
}

TVXSourceAccessor* accessorOf(TVXGenericSource* source) { return source ? source->accessor : nullptr; }
// A negative count is treated as empty: -1 gives 0, and the index checks built on this then reject
// any index.
int64_t countOf(TVXGenericSource* source) {
    TVXSourceAccessor* a = accessorOf(source);
    return a ? std::max<int64_t>(a->count, 0) : 0;
}
// Value `index` of the channel, or null when the channel has none there.
const void* valueAt(TVXGenericSource* source, int64_t index) {
    if (index < 0 || index >= countOf(source)) return nullptr;
    TVXSourceAccessor* a = source->accessor;
    RfTypeRef data = TVXGenericSourceGetData(source);
    // The count alone proves nothing: a document can claim 100 values over data for 10, so the
    // index is checked against the bytes as well.
    if (!data || !TVXSourceAccessorValueIsInData(a, data, index)) return nullptr;
    // The pointer is borrowed from the data and must not outlive it.
    return RfDataGetBytePtr(data) + a->offset + uint64_t(index) * a->stride;
}
// A null source or an index past the end gives null, which lets
// TVXKeyframeControllerSetKeyframeAtIndex write to whichever optional channels exist.
void* mutableValueAt(TVXGenericSource* source, int64_t index) {
    if (index < 0 || index >= countOf(source)) return nullptr;
    return TVXSourceAccessorGetMutableValuePtrAtIndex(source->accessor, index);
}
// The values of a channel as a strided run, checked once against the data: every value below the
// count then lies inside it.
struct ChannelView {
    // The default view is empty, so a lookup in it gives null for any index and the null bytes are
    // never used.
    const uint8_t* bytes = nullptr;
    uint64_t stride = 0;
    int64_t count = 0;
    const void* at(int64_t i) const { return i >= 0 && i < count ? bytes + uint64_t(i) * stride : nullptr; }
};
ChannelView viewOf(TVXGenericSource* source) {
    ChannelView v;
    const int64_t n = countOf(source);
    if (n == 0) return v;
    TVXSourceAccessor* a = source->accessor;
    RfTypeRef data = TVXGenericSourceGetData(source);
    // The last value reaches furthest because the stride is unsigned. If it does not fit, the
    // whole channel reads as empty, whereas valueAt can still give the leading values that do fit.
    if (!data || !TVXSourceAccessorValueIsInData(a, data, n - 1)) return v;
    v.bytes = RfDataGetBytePtr(data) + a->offset;
    v.stride = a->stride;
    v.count = n;
    return v;
}

TVXBaseType typeOf(TVXGenericSource* source) {
    TVXSourceAccessor* a = accessorOf(source);
    return a ? TVXBaseType(a->componentType) : kTVXBaseTypeNone;
}
size_t valueLength(TVXGenericSource* source) {
    TVXSourceAccessor* a = accessorOf(source);
    return a ? size_t(TVXSourceAccessorGetPlatformValueLength(a)) : 0;
}

Ref<TVXGenericSource> makeChannel(TVXBaseType type, int64_t components, int64_t count) {
    Ref<TVXSourceAccessor> accessor = TVXSourceAccessorCreate(type, components, count, 0, 0);
    if (!accessor) return nullptr;
    Ref<TVXGenericSource> source = TVXGenericSourceCreateMutable(accessor.get(), true);
    // The link back to the source is needed because mutableValueAt passes only the accessor when
    // it asks for a place to write.
    if (source) TVXSourceAccessorSetSource(accessor.get(), source.get());
    return source;
}

// --- Interpolators ----------------------------------------------------------------------------

struct Hermite {
    // Weights of the start value, start tangent, end value and end tangent. At t = 0.5 they are
    // 0.5, 0.125, 0.5 and -0.125; h00 and h01 add up to 1 for any t.
    TVXFloat h00, h10, h01, h11;
    explicit Hermite(TVXFloat t) {
        const TVXFloat t2 = t * t, t3 = t2 * t;
        h00 = 2 * t3 - 3 * t2 + 1;
        h10 = t3 - 2 * t2 + t;
        h01 = -2 * t3 + 3 * t2;
        h11 = t3 - t2;
    }
};
// The value part of tangent pair k (0 without tangents).
TVXFloat tangent(const void* pairs, int k) {
    // Without tangents the curve is flat at both keys: from 0 to 10, t = 0.5 still gives 5, but t
    // = 0.25 gives 1.5625 instead of 2.5.
    if (!pairs) return 0;
    return load<TVXVector2>(static_cast<const uint8_t*>(pairs) + sizeof(TVXVector2) * size_t(k)).y;
}
// The outgoing tangent belongs to the start key and the incoming one to the end key; k picks the
// component's pair.
TVXFloat hermite(TVXFloat from, TVXFloat to, const void* out, const void* in, int k, TVXFloat t) {
    const Hermite h(t);
    return h.h00 * from + h.h10 * tangent(out, k) + h.h01 * to + h.h11 * tangent(in, k);
}

// Scalars: the value in 64 bits, then stored as the track's type; additive adds to the output.
template <class T>
bool scalarInterpolator(const void* from, const void* to, uint32_t mode, const void* out, const void* in, bool additive,
                        void* output, TVXFloat t) {
    // A null from means the channel has no value at that key. The output is then left untouched.
    if (!from) return false;
    TVXFloat value;
    const TVXFloat a = TVXFloat(load<T>(from));
    // A missing end value is the case of the last key, whose value is held.
    if (mode == kTVXInterpolationModeConstant || !to) {
        value = a;
    } else {
        const TVXFloat b = TVXFloat(load<T>(to));
        // Modes other than constant and linear take the Hermite curve.
        value = mode == kTVXInterpolationModeLinear ? a + (b - a) * t : hermite(a, b, out, in, 0, t);
    }
    // The output must already hold a valid T: going from 2 to 4 at t = 0.5 with 10 in the output
    // stores 13.
    if (additive) value += TVXFloat(load<T>(output));
    if constexpr (std::is_same_v<T, int32_t>) {
        // Truncated toward zero, saturating: a document's extreme keys must not make the cast undefined.
        if (std::isnan(value)) value = 0;
        // Both bounds are exact in 64 bits, so 3e9 is stored as 2147483647. An ordinary 1.75
        // passes through and is stored as 1.
        value = std::fmin(std::fmax(value, -2147483648.0), 2147483647.0);
        store(output, int32_t(value));
    } else {
        store(output, T(value));
    }
    return true;
}

// Bytes are switched, not blended: the from value holds until t reaches 1. Mode and additive are
// ignored, so the result replaces the output.
template <class T>
bool byteInterpolator(const void* from, const void* to, uint32_t, const void*, const void*, bool, void* output,
                      TVXFloat t) {
    if (!from) return false;
    store(output, load<T>(t >= 1 && to ? to : from));
    return true;
}

bool vector3Interpolator(const void* from, const void* to, uint32_t mode, const void* out, const void* in,
                         bool additive, void* output, TVXFloat t) {
    if (!from) return false;
    const TVXVector3 a = load<TVXVector3>(from);
    TVXVector3 value = a;
    if (mode != kTVXInterpolationModeConstant && to) {
        const TVXVector3 b = load<TVXVector3>(to);
        if (mode == kTVXInterpolationModeLinear) {
            TVXVector3Lerp(&a, &b, &value, t);
        } else {
            // Each component has its own tangent pair, so tangents for this type need three pairs
            // per key; all three share the fraction.
            value = {hermite(a.x, b.x, out, in, 0, t), hermite(a.y, b.y, out, in, 1, t),
                     hermite(a.z, b.z, out, in, 2, t)};
        }
    }
    if (additive) {
        const TVXVector3 current = load<TVXVector3>(output);
        TVXVector3Add(&current, &value, &value);
    }
    store(output, value);
    return true;
}

// Modes other than constant all take the spherical blend, and tangents are ignored.
bool quaternionInterpolator(const void* from, const void* to, uint32_t mode, const void*, const void*, bool additive,
                            void* output, TVXFloat t) {
    if (!from) return false;
    const TVXQuaternion a = load<TVXQuaternion>(from);
    TVXQuaternion value = a;
    if (mode != kTVXInterpolationModeConstant && to) {
        const TVXQuaternion b = load<TVXQuaternion>(to);
        TVXQuaternionSlerp(&a, &b, &value, t);
    }
    if (additive) {
        const TVXQuaternion current = load<TVXQuaternion>(output);
        TVXQuaternionAdd(&current, &value, &value);
    }
    store(output, value);
    return true;
}

// An axis of zero length has no direction to blend with.
bool zeroAxis(const TVXVector4& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

bool axisAngleInterpolator(const void* from, const void* to, uint32_t mode, const void*, const void*, bool additive,
                           void* output, TVXFloat t) {
    if (!from) return false;
    const TVXVector4 original = load<TVXVector4>(from);
    TVXVector4 a = original;
    TVXVector4 b{};
    if (to) {
        b = load<TVXVector4>(to);
        // A key without an axis borrows the axis of the other key with angle 0, so the blend
        // changes only the angle. From {0,0,0,0} to {0,1,0,2} at t = 0.5 gives {0,1,0,1}; without
        // this the axis would shrink to 0.5. If both axes are zero, both keys become all zeros.
        if (zeroAxis(a)) a = {b.x, b.y, b.z, 0};
        if (zeroAxis(b)) b = {a.x, a.y, a.z, 0};
    }
    TVXVector4 value;
    // A held key is stored exactly as read, even with a zero axis. Additive use takes the adjusted
    // copy, so with an end key present a key without an axis adds no angle.
    if (mode == kTVXInterpolationModeConstant || !to)
        value = additive ? a : original;
    else
        TVXVector4Lerp(&a, &b, &value, t);
    if (additive) {
        const TVXVector4 current = load<TVXVector4>(output);
        TVXVector4Add(&current, &value, &value);
    }
    store(output, value);
    return true;
}

// Serves four-component values that are neither quaternions nor axis and angle. Modes other than
// constant blend in a straight line, and tangents are ignored.
bool vector4Interpolator(const void* from, const void* to, uint32_t mode, const void*, const void*, bool additive,
                         void* output, TVXFloat t) {
    if (!from) return false;
    const TVXVector4 a = load<TVXVector4>(from);
    TVXVector4 value = a;
    if (mode != kTVXInterpolationModeConstant && to) {
        const TVXVector4 b = load<TVXVector4>(to);
        TVXVector4Lerp(&a, &b, &value, t);
    }
    if (additive) {
        const TVXVector4 current = load<TVXVector4>(output);
        TVXVector4Add(&current, &value, &value);
    }
    store(output, value);
    return true;
}

bool matrixInterpolator(const void* from, const void* to, uint32_t mode, const void*, const void*, bool additive,
                        void* output, TVXFloat t) {
    if (!from) return false;
    const TVXMatrix4x4 a = load<TVXMatrix4x4>(from);
    TVXMatrix4x4 value = a;
    if (mode != kTVXInterpolationModeConstant && to) {
        const TVXMatrix4x4 b = load<TVXMatrix4x4>(to);
        TVXMatrix4x4Interpolate(&a, &b, &value, t);
    }
    if (additive) {
        TVXMatrix4x4 current = load<TVXMatrix4x4>(output);
        // Matrices are combined by multiplication, not by a sum. The operand order matters, as a
        // matrix product does not commute, and the result is written over the first operand.
        TVXMatrix4x4Mult(&current, &value, &current);
        value = current;
    }
    store(output, value);
    return true;
}

bool colorInterpolator(const void* from, const void* to, uint32_t mode, const void*, const void*, bool additive,
                       void* output, TVXFloat t) {
    if (!from) return false;
    const TVXColor4 a = load<TVXColor4>(from);
    TVXColor4 value = a;
    if (mode != kTVXInterpolationModeConstant && to) {
        const TVXColor4 b = load<TVXColor4>(to);
        // The fraction is narrowed to float for this blend, unlike for the other types.
        TVXColor4Lerp(&a, &b, &value, float(t));
    }
    if (additive) {
        const TVXColor4 current = load<TVXColor4>(output);
        TVXColor4Add(&current, &value, &value);
    }
    store(output, value);
    return true;
}

// --- Distances of paced key times -------------------------------------------------------------

TVXFloat keyDistance(TVXBaseType type, const void* a, const void* b) {
    // Both pointers must hold a value of the given type. Integers are widened before subtracting:
    // 2147483647 minus -1 would overflow in 32 bits but gives 2147483648 here.
    switch (type) {
        case kTVXBaseTypeFloat: return std::fabs(TVXFloat(load<float>(a)) - load<float>(b));
        case kTVXBaseTypeInt: return std::fabs(TVXFloat(load<int32_t>(a)) - load<int32_t>(b));
        case kTVXBaseTypeDouble:
        case kTVXBaseTypeTVXFloat: return std::fabs(load<double>(a) - load<double>(b));
        case kTVXBaseTypeBool:
        case kTVXBaseTypeUInt8: return std::fabs(TVXFloat(load<uint8_t>(a)) - load<uint8_t>(b));
        case kTVXBaseTypeChar: return std::fabs(TVXFloat(load<int8_t>(a)) - load<int8_t>(b));
        case kTVXBaseTypeShort: return std::fabs(TVXFloat(load<int16_t>(a)) - load<int16_t>(b));
        case kTVXBaseTypeUShort: return std::fabs(TVXFloat(load<uint16_t>(a)) - load<uint16_t>(b));
        case kTVXBaseTypeVector2: {
            const TVXVector2 x = load<TVXVector2>(a), y = load<TVXVector2>(b);
            return TVXVector2Distance(&x, &y);
        }
        case kTVXBaseTypeVector3: {
            const TVXVector3 x = load<TVXVector3>(a), y = load<TVXVector3>(b);
            return TVXVector3Distance(&x, &y);
        }
        case kTVXBaseTypeVector4: {
            const TVXVector4 x = load<TVXVector4>(a), y = load<TVXVector4>(b);
            return TVXVector4Distance(&x, &y);
        }
        case kTVXBaseTypeMatrix4x4: {
            const TVXMatrix4x4 x = load<TVXMatrix4x4>(a), y = load<TVXMatrix4x4>(b);
            return TVXMatrix4x4Distance(&x, &y);
        }
        case kTVXBaseTypeColor4: {
            const TVXColor4 x = load<TVXColor4>(a), y = load<TVXColor4>(b);
            return TVXColor4Distance(&x, &y);
        }
        // If all pairs give 0 the total is 0 too, and
        // TVXKeyframeControllerSetupKeyTimesForPacedMode then spaces the keys evenly.
        default: TVX_LOG_WARNING("_TVXKeyDistance - can't compute key distance for type %d", int(type)); return 0;
    }
}

// --- Serialisation ----------------------------------------------------------------------------

// Value types that mean something in a document: a size in memory and in the stored layout.
bool documentValueType(int64_t type) {
    // Takes the raw 64-bit number, so an out-of-range type is rejected before it is narrowed to
    // the enum.
    return type >= 1 && type <= 17 && type != kTVXBaseTypePointer && type != kTVXBaseTypeHalf;
}

KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    auto* c = TVXSelf<Controller>(object);
    KsDictionary d;
    // The reader takes anything above 0.11 as the channel layout, so this number decides which
    // path reads the file back.
    d.set("keyframeVersion", KsValue("0.12"));
    // The cast keeps the bits: a mode of 0xFFFFFFFF is written as -1 and cast back to the same
    // value on load.
    d.set("interpolationMode", KsValue(int64_t(int32_t(c->defaultInterpolationMode)), KsNumberType::SInt32));
    d.set("calculationMode", KsValue(int64_t(int32_t(c->calculationMode)), KsNumberType::SInt32));
    for (const ChannelKey& k : kChannels) {
        TVXGenericSource* source = c->*k.channel;
        if (!source) continue;
        KsValue form = TVXGenericSourceCopyPropertyList(source, library, options, error);
        if (form.isNull()) continue;
        d.set(k.key, std::move(form));
        // A source that does not own its data is saved as a description alone. An owned one also
        // gets its bytes under a second key, such as values-data.
        if (!TVXGenericSourceGetOwnData(source)) continue;
        Ref<RfArray> accessors = RfArrayCreateMutable(nullptr, 1, &kRfTypeArrayCallBacks);
        RfArrayAppendValue(accessors.get(), source->accessor);
        Ref<RfData> data = TVXGenericSourceCreateSerializedDataWithAccessors(source, accessors.get());
        if (data) d.set(std::string(k.key) + "-data", static_cast<const KsValueObject*>(data.get())->value());
    }
    return d;
}

// A channel of a current document: its source, then its data in the running platform's layout.
Ref<TVXGenericSource> readChannel(const KsDictionary* d, const char* key, const KsDictionary* options,
                                  Ref<KsError>* error) {
    // An absent channel is no error here; readCurrent decides which ones are required.
    const KsValue* form = d->find(key);
    if (!form) return nullptr;
    Ref<TVXGenericSource> source = TVXGenericSourceCreateEmpty();
    if (!source || !TVXGenericSourceInitWithPropertyList(source.get(), form, options, error) || !source->accessor)
        return nullptr;
    const KsValue* stored = d->find(std::string(key) + "-data");
    if (!stored) return source;
    // An entry that is not data leaves bytes null and takes the same failure path as bytes that do
    // not deserialise.
    Ref<RfData> bytes = stored->isData() ? makeRef<RfData>(*stored) : nullptr;
    Ref<RfArray> accessors = RfArrayCreateMutable(nullptr, 1, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(accessors.get(), source->accessor);
    Ref<RfMutableData> data =
        bytes ? TVXGenericSourceCreateDeserializedDataWithAccessors(source.get(), bytes.get(), accessors.get())
              : nullptr;
    // The source is still returned, with the error set, and readCurrent then checks whether it
    // covers the keys.
    if (!data) {
        TVX_LOG_ERROR("failed to deserialize animation data");
        TVXSetMalformedDocumentError(error);
        return source;
    }
    TVXGenericSourceSetData(source.get(), data.get());
    // Deserialising is given the accessor as the document described it, so the conversion has to
    // wait until that call is done.
    TVXSourceAccessorsConvertToCurrentPlatform(accessors.get());
    source->accessor->padding = 0;
    // Lets loaded keys be edited, since TVXKeyframeControllerSetKeyframeAtIndex refuses immutable
    // key times.
    source->isMutable = 1;
    return source;
}

// Whether a read channel holds at least `count` values of `components` components of `type`
// (kTVXBaseTypeNone: any storable type), each backed by data.
bool channelCovers(TVXGenericSource* source, TVXBaseType type, int64_t components, int64_t count) {
    TVXSourceAccessor* a = accessorOf(source);
    if (!a || (type != kTVXBaseTypeNone && a->componentType != type) || a->componentsPerValue != components)
        return false;
    // More values than needed are accepted; fewer are not, as evaluation indexes the channels by
    // key.
    if (a->count < count) return false;
    // A single key needs 0 mode entries, so a needed count of 0 passes without a look at the data.
    return count == 0 || TVXGenericSourceDataIsConsistent(source);
}

void clearChannels(Controller* c) {
    for (const ChannelKey& k : kChannels) replace(&(c->*k.channel), nullptr);
}

// Drops the good channels along with the bad one, so key times and values cannot be left
// disagreeing. The controller stays valid but has no keys, and evaluating it returns false.
void refuse(Controller* c, Ref<KsError>* error, const char* why) {
    TVX_LOG_ERROR("TVXKeyframeController - refused channels: %s", why);
    TVXSetMalformedDocumentError(error);
    clearChannels(c);
}

void readCurrent(Controller* c, const KsDictionary* d, const KsDictionary* options, Ref<KsError>* error) {
    // A channel missing from the document is set to null, which also drops whatever the controller
    // held there before.
    for (const ChannelKey& k : kChannels) replace(&(c->*k.channel), readChannel(d, k.key, options, error).get());
    const int64_t n = countOf(c->keyTimes);
    // Key times and values come as a pair, and one without the other refuses the document. With
    // neither, n is 0 and the controller simply has no keys.
    if (c->keyTimes || c->values) {
        if (!channelCovers(c->keyTimes, kTVXBaseTypeDouble, 1, n)) return refuse(c, error, "key times");
        TVXSourceAccessor* v = accessorOf(c->values);
        // The type comes from the document, so it is checked before it picks the tangent count and
        // the interpolator.
        if (!v || !documentValueType(v->componentType)) return refuse(c, error, "value type");
        if (!channelCovers(c->values, kTVXBaseTypeNone, 1, n)) return refuse(c, error, "values");
    }
    const TVXBaseType type = typeOf(c->values);
    const int tangents = TVXKeyframeControllerTangentComponentCount(type);
    struct Optional {
        TVXGenericSource* TVXKeyframeControllerBody::*channel;
        TVXBaseType type;
        int64_t components;
        int64_t count;
    };
    // Modes belong to the segments between keys, so 5 keys need 4 of them; the other channels need
    // an entry per key. For Vector3 values, each entry of a tangent channel is three Vector2
    // pairs.
    const Optional optional[] = {
        {&TVXKeyframeControllerBody::timingFunctions, kTVXBaseTypeTVXFloat, 4, n},
        {&TVXKeyframeControllerBody::interpolationModes, kTVXBaseTypeUInt8, 1, n > 0 ? n - 1 : 0},
        {&TVXKeyframeControllerBody::tensionValues, kTVXBaseTypeFloat, 1, n},
        {&TVXKeyframeControllerBody::continuityValues, kTVXBaseTypeFloat, 1, n},
        {&TVXKeyframeControllerBody::biasValues, kTVXBaseTypeFloat, 1, n},
        {&TVXKeyframeControllerBody::inTangents, kTVXBaseTypeVector2, tangents, n},
        {&TVXKeyframeControllerBody::outTangents, kTVXBaseTypeVector2, tangents, n}};
    for (const Optional& o : optional) {
        // A mismatched optional channel is dropped on its own: the error is set, but the keys
        // survive and evaluation treats the channel as absent.
        if (!(c->*o.channel) || channelCovers(c->*o.channel, o.type, o.components, o.count)) continue;
        TVX_LOG_ERROR("TVXKeyframeController - a channel does not cover the keys and is dropped");
        TVXSetMalformedDocumentError(error);
        replace(&(c->*o.channel), nullptr);
    }
}

// The value types of files before 0.05.
int64_t mapOldType(int64_t type) {
    // Codes 3 to 8 are renumbered and others pass through unchanged. The result is still
    // unchecked, so the caller has to validate it.
    switch (type) {
        case 3: return 8;
        case 4: return 9;
        case 5: return 10;
        case 6: return 3;
        case 7: return 4;
        case 8: return 5;
        default: return type;
    }
}

// One legacy "keyframes" value into `out` (a value of the type); false for a value of another kind.
bool readLegacyValue(TVXBaseType type, const KsValue& v, uint8_t* out) {
    switch (type) {
        case kTVXBaseTypeFloat:
            if (!v.isNumber()) return false;
            store(out, v.floatValue());
            return true;
        case kTVXBaseTypeInt: {
            int32_t i = 0;
            if (!v.isNumber() || !RfNumberValueGetValue(v, kRfNumberSInt32Type, &i)) return false;
            store(out, i);
            return true;
        }
        case kTVXBaseTypeChar:
        case kTVXBaseTypeUInt8: {
            if (!v.isNumber()) return false;
            // Both byte types keep the low 8 bits: -1 is stored as 255, which reads back as -1 in
            // a signed channel.
            store(out, uint8_t(v.integerValue()));
            return true;
        }
        case kTVXBaseTypeDouble:
        case kTVXBaseTypeTVXFloat:
            if (!v.isNumber()) return false;
            store(out, v.doubleValue());
            return true;
        case kTVXBaseTypeBool:
            if (!v.isBool()) return false;
            store(out, uint8_t(v.boolValue() ? 1 : 0));
            return true;
        case kTVXBaseTypeVector2: return TVXReadTVXFloatArray(&v, reinterpret_cast<TVXFloat*>(out), 2);
        case kTVXBaseTypeVector3: return TVXReadTVXFloatArray(&v, reinterpret_cast<TVXFloat*>(out), 3);
        case kTVXBaseTypeVector4: return TVXReadTVXFloatArray(&v, reinterpret_cast<TVXFloat*>(out), 4);
        case kTVXBaseTypeMatrix4x4: return TVXReadTVXFloatArray(&v, reinterpret_cast<TVXFloat*>(out), 16);
        case kTVXBaseTypeColor4: {
            const KsArray* a = v.getIfArray();
            // Extra elements are ignored, while fewer than four refuse the colour.
            if (!a || a->size() < 4) return false;
            float rgba[4];
            for (int i = 0; i < 4; ++i) {
                if (!(*a)[size_t(i)].isNumber()) return false;
                rgba[i] = (*a)[size_t(i)].floatValue();
            }
            // Copied in one go at the end, so out is not touched unless all four elements are
            // numbers.
            std::memcpy(out, rgba, sizeof rgba);
            return true;
        }
        default: return false;
    }
}

// Has to run before keys are written, because the index check in
// TVXKeyframeControllerSetKeyframeAtIndex uses the count of the new key times.
void setupKeys(Controller* c, TVXBaseType type, int64_t count) {
    replace(&c->keyTimes, makeChannel(kTVXBaseTypeDouble, 1, count).get());
    replace(&c->values, makeChannel(type, 1, count).get());
}

// Reads either of two older forms: packed records under data, or a flat array of times and values
// under keyframes. Data wins when both are present.
void readLegacy(Controller* c, const KsDictionary* d, double version, Ref<KsError>* error) {
    clearChannels(c);
    int64_t type = 0;
    const KsValue* typeValue = d->find("keyframeType");
    if (typeValue && typeValue->isNumber()) type = typeValue->integerValue();
    // Has to come before the type check, because old and new codes overlap: a 3 in an old file
    // means 8.
    if (version < 0.05) type = mapOldType(type);
    // Without a type the file cannot be read: it has no keys.
    if (!documentValueType(type)) {
        // A dictionary without key data just gives an empty controller. It is an error only when
        // there are keys whose type is unknown.
        if (d->find("data") || d->find("keyframes")) refuse(c, error, "value type");
        return;
    }
    const TVXBaseType t = TVXBaseType(type);
    // The first is the size inside a packed record, the second the size in memory; they differ for
    // types that are widened.
    const size_t length32 = TVXSizeOfBaseType_32(t), length = TVXSizeOfBaseType(t);
    if (const KsValue* dataValue = d->find("data")) {
        const KsBytes* bytes = dataValue->getIfData();
        if (!bytes || length32 == 0) return refuse(c, error, "data");
        // A record is an 8-byte time followed by the value. With a 4-byte value that is 12 bytes,
        // so 40 bytes of data give 3 keys and the last 4 bytes are ignored.
        const size_t record = 8 + length32;
        const int64_t n = int64_t(bytes->size() / record);
        setupKeys(c, t, n);
        const bool widen = TVXBaseTypeRequires32to64Conversion(t);
        std::vector<uint8_t> value(length);
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t* r = bytes->data() + size_t(i) * record;
            const double time = load<double>(r);
            if (widen) {
                // Each stored 4-byte float becomes an 8-byte double, so three floats in 12 bytes
                // fill 24 bytes of value.
                for (size_t k = 0; k < length32 / 4; ++k)
                    store(value.data() + 8 * k, double(load<float>(r + 8 + 4 * k)));
            } else {
                // Copies the in-memory size out of the record, which relies on both sizes being
                // equal for types that are not widened.
                std::memcpy(value.data(), r + 8, length);
            }
            // The zeros and nulls write nothing: clearChannels emptied the controller and
            // setupKeys made only key times and values, so there are no other channels to receive
            // them.
            TVXKeyframeControllerSetKeyframeAtIndex(c, i, value.data(), 0, nullptr, nullptr, nullptr, time, 0, 0, 0);
        }
        return;
    }
    if (const KsValue* keyframes = d->find("keyframes")) {
        const KsArray* a = keyframes->getIfArray();
        if (!a) return refuse(c, error, "keyframes");
        // Pairs are read first, so that the key count is the count of pairs that were read.
        std::vector<double> times;
        std::vector<uint8_t> values;
        std::vector<uint8_t> value(length);
        // Elements alternate between time and value. A time left over at the end has no value and
        // is ignored.
        for (size_t i = 0; i + 1 < a->size(); i += 2) {
            if (!(*a)[i].isNumber()) {
                TVX_LOG_ERROR("_TVXKeyframeControllerFlattenKeyframeData unexpected value");
                continue;
            }
            // The buffer is reused, so it is cleared to keep bytes of the previous key, or of a
            // failed read, out of this one.
            std::fill(value.begin(), value.end(), 0);
            if (!readLegacyValue(t, (*a)[i + 1], value.data())) {
                if (t == kTVXBaseTypeShort || t == kTVXBaseTypeUShort || t == kTVXBaseTypeMatrix3x3)
                    TVX_LOG_ERROR("_TVXKeyframeControllerCreateKeyframeArray unknown key type");
                else
                    TVXRaiseAssert("type", __FILE__, __func__, __LINE__,
                                   "_TVXKeyframeControllerFlattenKeyframeData bad value type");
                TVXSetMalformedDocumentError(error);
                continue;
            }
            // Both lists grow only after the value has been read, which keeps them the same
            // length.
            times.push_back((*a)[i].doubleValue());
            values.insert(values.end(), value.begin(), value.end());
        }
        // The value of key i starts at i * length in the flat buffer, skipped pairs leaving no
        // gap.
        setupKeys(c, t, int64_t(times.size()));
        for (size_t i = 0; i < times.size(); ++i)
            TVXKeyframeControllerSetKeyframeAtIndex(c, int64_t(i), values.data() + i * length, 0, nullptr, nullptr,
                                                    nullptr, times[i], 0, 0, 0);
    }
}

// Returns true in all cases. Problems are reported through error, and the controller keeps the
// channels that passed.
bool initWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                          Ref<KsError>* error) {
    auto* c = TVXSelf<Controller>(object);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    if (!d) return true;
    // A file without a version counts as older than 0.05, so its type codes are remapped.
    double version = 0.04;
    if (const KsValue* v = d->find("keyframeVersion")) version = TVXParseVersionNumber(v->getIfString());
    if (version > 0.11) {
        readCurrent(c, d, options, error);
        // A setting that is absent, not a number or not convertible leaves the controller's
        // current value in place.
        int32_t mode = 0;
        if (const KsValue* v = d->find("interpolationMode");
            v && v->isNumber() && RfNumberValueGetValue(*v, kRfNumberSInt32Type, &mode))
            c->defaultInterpolationMode = uint32_t(mode);
        if (const KsValue* v = d->find("calculationMode");
            v && v->isNumber() && RfNumberValueGetValue(*v, kRfNumberSInt32Type, &mode))
            c->calculationMode = uint32_t(mode);
    } else {
        readLegacy(c, d, version, error);
    }
    // Chosen once the channels have settled, since a refused document has no values and must not
    // keep an interpolator. Four-component values get the plain blend here, as no quaternion or
    // axis-angle meaning is passed.
    c->interpolator = c->values ? TVXKeyFrameInterpolatorForType(typeOf(c->values), kTVXTypeSemanticValue) : nullptr;
    return true;
}

// Loading is complete after initWithPropertyList, so this step and the next have nothing to do.
bool finalizeDeserialization(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
void fillLibrary(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

const TVXSerializableTable kSerializable = {initWithPropertyList, copyPropertyList, finalizeDeserialization,
                                            fillLibrary};

}  // namespace

RfTypeID TVXKeyframeControllerGetTypeID() {
    // Shared by all calls and atomic, because the first ones may come from several threads.
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kControllerClass);
}

Ref<TVXKeyframeController> TVXKeyframeControllerCreate() {
    Ref<Controller> c = TVXTypeCreateInstance<TVXKeyframeControllerBody>(TVXKeyframeControllerGetTypeID());
    if (!c) return nullptr;
    static std::once_flag protocols;
    // Done on the first create. call_once makes other threads wait until the table is registered,
    // so none returns a controller before that.
    std::call_once(protocols,
                   [] { TVXRegisterSerializableProtocol(TVXKeyframeControllerGetTypeID(), &kSerializable); });
    return c;
}

// Gives the number of Vector2 pairs a key needs in a tangent channel, such as 3 for Vector3 and 16
// for a 4x4 matrix. 0 means the type takes no tangents.
int TVXKeyframeControllerTangentComponentCount(TVXBaseType type) {
    switch (type) {
        case kTVXBaseTypeFloat:
        case kTVXBaseTypeInt:
        case kTVXBaseTypeTVXFloat: return 1;
        case kTVXBaseTypeDouble:
        case kTVXBaseTypeVector2: return 2;
        case kTVXBaseTypeVector3: return 3;
        case kTVXBaseTypeVector4:
        case kTVXBaseTypeColor4: return 4;
        case kTVXBaseTypeMatrix4x4: return 16;
        default: return 0;
    }
}

Ref<TVXKeyframeController> TVXKeyframeControllerCreateWithCapacity(int64_t keyCount, TVXBaseType valueType,
                                                                   bool interpolationModes, bool timingFunctions,
                                                                   bool tensionContinuityBias, bool tangents) {
    Ref<Controller> c = TVXKeyframeControllerCreate();
    // A negative count gives a controller without channels, not null.
    if (!c || keyCount < 0) return c;
    setupKeys(c.get(), valueType, keyCount);
    if (interpolationModes)
        replace(&c->interpolationModes, makeChannel(kTVXBaseTypeUInt8, 1, keyCount > 0 ? keyCount - 1 : 0).get());
    if (timingFunctions) replace(&c->timingFunctions, makeChannel(kTVXBaseTypeTVXFloat, 4, keyCount).get());
    if (tensionContinuityBias) {
        replace(&c->tensionValues, makeChannel(kTVXBaseTypeFloat, 1, keyCount).get());
        replace(&c->continuityValues, makeChannel(kTVXBaseTypeFloat, 1, keyCount).get());
        replace(&c->biasValues, makeChannel(kTVXBaseTypeFloat, 1, keyCount).get());
    }
    const int components = TVXKeyframeControllerTangentComponentCount(valueType);
    // Asking for tangents on a type that has none is ignored. Five Vector3 keys get 15 pairs in
    // each of the two channels.
    if (tangents && components > 0) {
        replace(&c->inTangents, makeChannel(kTVXBaseTypeVector2, components, keyCount).get());
        replace(&c->outTangents, makeChannel(kTVXBaseTypeVector2, components, keyCount).get());
        // Stays set until TVXKeyframeControllerSetKeyframeAtIndex is given an explicit tangent.
        c->automaticTangents = 1;
    }
    // setupKeys replaces the values channel without touching the interpolator, so it is set here.
    c->interpolator = TVXKeyFrameInterpolatorForType(valueType, kTVXTypeSemanticValue);
    return c;
}

Ref<TVXKeyframeController> TVXKeyframeControllerCreateWithPropertyList(const KsValue* propertyList,
                                                                       const KsDictionary* options,
                                                                       Ref<KsError>* error) {
    // The controller is returned even when reading failed, so callers have to look at error and
    // not only for null.
    Ref<Controller> c = TVXKeyframeControllerCreate();
    if (c) initWithPropertyList(c.get(), propertyList, options, error);
    return c;
}

// Writes one key across the channels that exist and skips the rest. The value and the tangents
// must be as long as their channel's values, because that many bytes are copied.
bool TVXKeyframeControllerSetKeyframeAtIndex(TVXKeyframeController* c, int64_t index, const void* value,
                                             uint32_t interpolationMode, TVXTimingFunction* timingFunction,
                                             const void* inTangent, const void* outTangent, TVXFloat time,
                                             float tension, float continuity, float bias) {
    if (!TVX_CHECK_ARGUMENT(c)) return false;
    if (index < 0 || index >= TVXKeyframeControllerGetKeyCount(c)) {
        TVX_LOG_ERROR("TVXKeyframeControllerRef - index out of bounds");
        return false;
    }
    // Only the key times are asked whether they are mutable; the other channels are judged one by
    // one through mutableValueAt.
    if (!TVX_ASSERT(TVXGenericSourceIsMutable(c->keyTimes), "%s",
                    "TVXKeyframeControllerSetKeyframeAtIndex - try to set a keyframe to an imutable controller"))
        return false;
    if (void* t = mutableValueAt(c->keyTimes, index)) store(t, double(time));
    // A null value keeps the stored one. memmove allows the caller to pass a pointer into this
    // same channel.
    if (void* v = mutableValueAt(c->values, index); v && value) std::memmove(v, value, valueLength(c->values));
    // The last key has no segment after it and thus no slot in a channel of n - 1 modes, so its
    // mode is silently skipped.
    if (void* m = mutableValueAt(c->interpolationModes, index)) store(m, uint8_t(interpolationMode));
    if (void* p = mutableValueAt(c->tensionValues, index)) store(p, tension);
    if (void* p = mutableValueAt(c->continuityValues, index)) store(p, continuity);
    if (void* p = mutableValueAt(c->biasValues, index)) store(p, bias);
    if (void* p = mutableValueAt(c->inTangents, index); p && inTangent) {
        std::memmove(p, inTangent, valueLength(c->inTangents));
        c->automaticTangents = 0;
    }
    if (void* p = mutableValueAt(c->outTangents, index); p && outTangent) {
        std::memmove(p, outTangent, valueLength(c->outTangents));
        c->automaticTangents = 0;
    }
    if (void* p = mutableValueAt(c->timingFunctions, index)) {
        const TVXFloat zero[4] = {0, 0, 0, 0};
        // Without a timing function the slot is zeroed, so no curve from an earlier write stays
        // behind.
        std::memcpy(p, timingFunction ? timingFunction->controlPoints : zero, sizeof zero);
    }
    return true;
}

// Key times alone define the count; the other channels are not consulted.
int64_t TVXKeyframeControllerGetKeyCount(TVXKeyframeController* c) {
    return TVX_CHECK_ARGUMENT(c) ? countOf(c->keyTimes) : 0;
}

// Returns 0 for an index out of range as well, which looks the same as a key at time 0.
TVXFloat TVXKeyframeControllerGetKeyTimeAtIndex(TVXKeyframeController* c, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(c)) return 0;
    const void* t = valueAt(c->keyTimes, index);
    return t ? load<double>(t) : 0;
}

// This is the time of the last key, not the span: keys at 1, 2 and 3 give 3. It relies on the keys
// being in ascending order.
TVXFloat TVXKeyframeControllerGetDuration(TVXKeyframeController* c) {
    const int64_t n = TVXKeyframeControllerGetKeyCount(c);
    return n > 0 ? TVXKeyframeControllerGetKeyTimeAtIndex(c, n - 1) : 0;
}

TVXBaseType TVXKeyframeControllerGetKeyframeType(TVXKeyframeController* c) {
    return TVX_CHECK_ARGUMENT(c) ? typeOf(c->values) : kTVXBaseTypeNone;
}

// The buffer must have room for a whole value. Returns the bytes copied, or 0 if there is no such
// value.
size_t TVXKeyframeControllerGetValueAtIndex(TVXKeyframeController* c, int64_t index, void* buffer) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(buffer)) return 0;
    const void* v = valueAt(c->values, index);
    if (!v) return 0;
    const size_t length = valueLength(c->values);
    std::memcpy(buffer, v, length);
    return length;
}

// With additive set, the output is read as well as written and must hold a value of the key type.
// A false return means nothing was computed.
bool TVXKeyframeControllerEvaluateAtTime(TVXKeyframeController* c, bool additive, void* output, TVXFloat time) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(output)) return false;
    const ChannelView times = viewOf(c->keyTimes);
    const int64_t n = countOf(c->keyTimes);
    if (!c->values || !c->interpolator || n == 0) return false;
    const ChannelView values = viewOf(c->values);
    // A time that its data does not back reads as 0.
    auto timeAt = [&](int64_t i) {
        const void* t = times.at(i);
        return t ? load<double>(t) : 0.0;
    };
    // Needs ascending times. With keys at 0, 1 and 2 and time 1.5, mid is 1 and lo moves to 1; the
    // next mid equals lo and ends the loop with i still -1.
    int64_t lo = 0, hi = n - 1, i = -1;
    while (true) {
        const int64_t mid = hi > lo ? lo + (hi - lo) / 2 : lo;
        const TVXFloat at = timeAt(mid);
        if (at == time) {
            i = mid;
            break;
        }
        if (mid == lo) break;
        if (at < time)
            lo = mid;
        else
            hi = mid;
    }
    // Picks the key at or before the time: 1.5 stays on key 1, while 3 is past the last key and
    // takes key 2. A time before the first key also stays on key 0, where the fraction comes out
    // negative.
    if (i < 0) i = timeAt(hi) <= time ? hi : lo;
    uint32_t mode = c->defaultInterpolationMode;
    // A channel without entries (a single key) has no mode to give.
    if (c->interpolationModes) {
        const ChannelView modes = viewOf(c->interpolationModes);
        // The index is clamped because there is one mode fewer than there are keys: on the last of
        // 3 keys, i = 2 uses mode 1. The stored mode overrides the default.
        if (modes.count > 0)
            if (const void* m = modes.at(std::min(i, modes.count - 1))) mode = load<uint8_t>(m);
    }
    const void* from = values.at(i);
    // The key is passed as both ends, so its value holds until the next key and no fraction is
    // needed.
    if (mode == kTVXInterpolationModeConstant)
        return c->interpolator(from, from, mode, nullptr, nullptr, additive, output, time);
    const void* to = nullptr;
    TVXFloat t1 = 0;
    // On the last key there is no next value, so to stays null and the interpolators give back
    // from.
    if (i + 1 < n) {
        to = values.at(i + 1);
        t1 = timeAt(i + 1);
    }
    const TVXFloat t0 = timeAt(i);
    TVXFloat f;
    // With no end value the fraction does not affect the result, because the interpolators fall
    // back to from.
    if (!to)
        f = (time - t0) / (t1 - t0);
    else
        // Keys at one time (or out of order) give the later key, instead of 0/0.
        f = t1 <= t0 ? 1 : (time - t0) / (t1 - t0);
    // The curve belongs to the key that starts the segment and reshapes the fraction before any
    // blending.
    if (c->timingFunctions)
        if (const void* p = viewOf(c->timingFunctions).at(i)) {
            TVXFloat points[4];
            std::memcpy(points, p, sizeof points);
            f = TVXTimingFunctionSolveCurve(points, f);
        }
    if (mode == kTVXInterpolationModeLinear) return c->interpolator(from, to, 0, nullptr, nullptr, additive, output, f);
    // A segment leaves key i by its outgoing tangent and enters key i + 1 by its incoming one.
    const void* out = c->outTangents ? viewOf(c->outTangents).at(i) : nullptr;
    const void* in = to && c->inTangents ? viewOf(c->inTangents).at(i + 1) : nullptr;
    return c->interpolator(from, to, mode, out, in, additive, output, f);
}

// Spaces the keys by the distance between neighbouring values, so the animation moves at constant
// speed. The times end up between 0 and 1 and the old ones are discarded.
void TVXKeyframeControllerSetupKeyTimesForPacedMode(TVXKeyframeController* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    if (!TVX_CHECK_ARGUMENT(c->values)) return;
    // If the channels differ in length, the new key times have the shorter count, which becomes
    // the key count.
    const int64_t n = std::min(countOf(c->keyTimes), countOf(c->values));
    if (n < 2) return;
    // A new channel is filled instead of the current one, which may be immutable or shared with
    // another holder.
    Ref<TVXGenericSource> times = makeChannel(kTVXBaseTypeDouble, 1, n);
    if (!times) return;
    const TVXBaseType type = typeOf(c->values);
    std::vector<double> t(size_t(n), 0.0);
    for (int64_t i = 1; i < n; ++i) {
        const void* a = valueAt(c->values, i - 1);
        const void* b = valueAt(c->values, i);
        // Builds running distances: values 0, 3 and 4 give 0, 3 and 4. A value without data adds
        // nothing.
        t[size_t(i)] = t[size_t(i - 1)] + (a && b ? keyDistance(type, a, b) : 0);
    }
    const double total = t[size_t(n - 1)];
    // Dividing by the total turns 0, 3 and 4 into 0, 0.75 and 1. Three equal values have a total
    // of 0 and are spaced evenly at 0, 0.5 and 1, which avoids 0/0.
    for (int64_t i = 1; i < n; ++i) t[size_t(i)] = total != 0 ? t[size_t(i)] / total : double(i) / double(n - 1);
    for (int64_t i = 0; i < n; ++i)
        if (void* p = mutableValueAt(times.get(), i)) store(p, t[size_t(i)]);
    replace(&c->keyTimes, times.get());
}

// Makes a getter and setter pair per channel. The getter returns a borrowed pointer, and the
// setter retains the source without comparing its type or count with the other channels.
#define TVX_CONTROLLER_CHANNEL(Name, field)                                                   \
    TVXGenericSource* TVXKeyframeControllerGet##Name(TVXKeyframeController* c) {              \
        return TVX_CHECK_ARGUMENT(c) ? c->field : nullptr;                                    \
    }                                                                                         \
    void TVXKeyframeControllerSet##Name(TVXKeyframeController* c, TVXGenericSource* source) { \
        if (TVX_CHECK_ARGUMENT(c)) replace(&c->field, source);                                \
    }
TVX_CONTROLLER_CHANNEL(KeyTimes, keyTimes)
TVX_CONTROLLER_CHANNEL(TimingFunctions, timingFunctions)
TVX_CONTROLLER_CHANNEL(InterpolationModes, interpolationModes)
TVX_CONTROLLER_CHANNEL(TensionValues, tensionValues)
TVX_CONTROLLER_CHANNEL(ContinuityValues, continuityValues)
TVX_CONTROLLER_CHANNEL(BiasValues, biasValues)
TVX_CONTROLLER_CHANNEL(InTangents, inTangents)
TVX_CONTROLLER_CHANNEL(OutTangents, outTangents)
#undef TVX_CONTROLLER_CHANNEL

TVXGenericSource* TVXKeyframeControllerGetValues(TVXKeyframeController* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->values : nullptr;
}
// Written out by hand, unlike the other channels, because a new value type needs a new
// interpolator. Keeping the old one would read the values with the wrong size.
void TVXKeyframeControllerSetValues(TVXKeyframeController* c, TVXGenericSource* source) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    replace(&c->values, source);
    c->interpolator = source ? TVXKeyFrameInterpolatorForType(typeOf(source), kTVXTypeSemanticValue) : nullptr;
}

uint32_t TVXKeyframeControllerGetCalculationMode(TVXKeyframeController* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->calculationMode : 0;
}
// Only records the mode. The key times do not change until
// TVXKeyframeControllerSetupKeyTimesForPacedMode is called.
void TVXKeyframeControllerSetCalculationMode(TVXKeyframeController* c, uint32_t mode) {
    if (TVX_CHECK_ARGUMENT(c)) c->calculationMode = mode;
}
// Used when the modes channel is absent or has no entries.
uint32_t TVXKeyframeControllerGetDefaultInterpolationMode(TVXKeyframeController* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->defaultInterpolationMode : 0;
}
void TVXKeyframeControllerSetDefaultInterpolationMode(TVXKeyframeController* c, uint32_t mode) {
    if (TVX_CHECK_ARGUMENT(c)) c->defaultInterpolationMode = mode;
}

// The interpolator and the data must agree on the type, since the function loads its values
// through untyped pointers. The semantic matters only for Vector4.
TVXKeyFrameInterpolator TVXKeyFrameInterpolatorForType(TVXBaseType type, TVXTypeSemantic semantic) {
    switch (type) {
        case kTVXBaseTypeFloat: return scalarInterpolator<float>;
        case kTVXBaseTypeInt: return scalarInterpolator<int32_t>;
        case kTVXBaseTypeBool:
        case kTVXBaseTypeChar:
        // One function serves all three byte types because the byte is copied unchanged, whatever
        // its sign.
        case kTVXBaseTypeUInt8: return byteInterpolator<uint8_t>;
        case kTVXBaseTypeDouble:
        case kTVXBaseTypeTVXFloat: return scalarInterpolator<double>;
        case kTVXBaseTypeVector3: return vector3Interpolator;
        case kTVXBaseTypeVector4:
            if (semantic == kTVXTypeSemanticQuaternion) return quaternionInterpolator;
            if (semantic == kTVXTypeSemanticAxisAngle) return axisAngleInterpolator;
            return vector4Interpolator;
        case kTVXBaseTypeMatrix4x4: return matrixInterpolator;
        case kTVXBaseTypeColor4: return colorInterpolator;
        // Vector2, for one, can be stored but has no interpolator, and evaluating such a
        // controller returns false.
        default: TVX_LOG_ERROR("no interpolator for type : %d", int(type)); return nullptr;
    }
}
