/*
 * Holds elements of one base type in a heap buffer and does arithmetic on such raw memory
 * according to a type tag. The value functions check their operands and pass the buffers on to the
 * base type functions, which switch on the tag, load typed copies, compute and store the result.
 * That arithmetic handles a single element per call, so for a value it acts on the first one,
 * while the length, copy and init functions cover the whole buffer. The tag and count fix the
 * buffer's size at creation, and the later functions rely on both staying as they were.
 */
#include "engine/core/TVXValue.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "engine/core/TVXColor.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXVector.h"

namespace {

// Copies through memcpy because the untyped pointer may not be aligned for the type read, and a
// cast pointer would also break the aliasing rules. The type must be trivially copyable.
template <class T>
T load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The number of bytes written follows from the argument's deduced type, so callers cast a result
// to the exact element type first. An uncast sum of two uint16_t is an int and would write four
// bytes into a two-byte element.
template <class T>
void store(void* p, const T& v) {
    std::memcpy(p, &v, sizeof v);
}

// A float truncated toward zero into an integer, saturating (NaN gives 0) instead of leaving the
// result undefined.
int32_t truncated(float value) {
    if (std::isnan(value)) return 0;
    // The bound is 2^31, which a float holds exactly, whereas the largest int32_t, 2147483647, has
    // no exact float. Floats below it, up to 2147483520, convert without overflow. NaN had to be
    // handled earlier, since it fails both range comparisons.
    if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

enum class Operation { Add, Sub };

// Serves both addition and subtraction. Each supported case loads both operands before it stores,
// so the output may be the same memory as either input. Types without arithmetic are logged and
// leave the output as it was.
void combine(Operation op, TVXBaseType type, const void* a, const void* b, void* output) {
    const bool add = op == Operation::Add;
    const char* name = add ? "TVXAddBaseType" : "TVXSubBaseType";
    if (!TVX_CHECK_ARGUMENT(a) || !TVX_CHECK_ARGUMENT(b) || !TVX_CHECK_ARGUMENT(output)) return;
    switch (type) {
        case kTVXBaseTypeFloat: {
            float x = load<float>(a), y = load<float>(b);
            store(output, add ? x + y : x - y);
            return;
        }
        case kTVXBaseTypeInt: {
            // Works on unsigned copies because signed overflow is undefined in C++, while unsigned
            // arithmetic wraps: 2147483647 + 1 is stored as -2147483648.
            uint32_t x = load<uint32_t>(a), y = load<uint32_t>(b);
            store(output, static_cast<int32_t>(add ? x + y : x - y));
            return;
        }
        case kTVXBaseTypeDouble:
        case kTVXBaseTypeTVXFloat: {
            double x = load<double>(a), y = load<double>(b);
            store(output, add ? x + y : x - y);
            return;
        }
        case kTVXBaseTypeVector2: {
            TVXVector2 x = load<TVXVector2>(a), y = load<TVXVector2>(b), r;
            add ? TVXVector2Add(&x, &y, &r) : TVXVector2Sub(&x, &y, &r);
            store(output, r);
            return;
        }
        case kTVXBaseTypeVector3: {
            TVXVector3 x = load<TVXVector3>(a), y = load<TVXVector3>(b), r;
            add ? TVXVector3Add(&x, &y, &r) : TVXVector3Sub(&x, &y, &r);
            store(output, r);
            return;
        }
        case kTVXBaseTypeVector4: {
            TVXVector4 x = load<TVXVector4>(a), y = load<TVXVector4>(b), r;
            add ? TVXVector4Add(&x, &y, &r) : TVXVector4Sub(&x, &y, &r);
            store(output, r);
            return;
        }
        case kTVXBaseTypeMatrix4x4: {
            TVXMatrix4x4 x = load<TVXMatrix4x4>(a), y = load<TVXMatrix4x4>(b), r;
            add ? TVXMatrix4x4Add(&x, &y, &r) : TVXMatrix4x4Sub(&x, &y, &r);
            store(output, r);
            return;
        }
        case kTVXBaseTypeColor4: {
            TVXColor4 x = load<TVXColor4>(a), y = load<TVXColor4>(b), r;
            add ? TVXColor4Add(&x, &y, &r) : TVXColor4Sub(&x, &y, &r);
            store(output, r);
            return;
        }
        case kTVXBaseTypeShort:
        case kTVXBaseTypeUShort: {
            // One case fits both signednesses, as sums and differences modulo 65536 have the same
            // bits. The bits of 65535 plus 2 give 65537, cut to 1, which is also right when they
            // are read as -1 plus 2.
            uint16_t x = load<uint16_t>(a), y = load<uint16_t>(b);
            store(output, static_cast<uint16_t>(add ? x + y : x - y));
            return;
        }
        case kTVXBaseTypeBool:
        case kTVXBaseTypeChar:
        case kTVXBaseTypePointer:
        case kTVXBaseTypeMatrix3x3:
        case kTVXBaseTypeUInt8:
            if (add)
                TVX_LOG_ERROR("TVXAddBaseType - type %d can't be added", static_cast<int>(type));
            else
                TVX_LOG_ERROR("TVXSubBaseType - type %d can't be substracted", static_cast<int>(type));
            return;
        case kTVXBaseTypeHalf:
            if (add)
                TVX_LOG_ERROR("TVXAddBaseType - addition of half float not supported");
            else
                TVX_LOG_ERROR("TVXSubBaseType - substraction of half float not supported");
            return;
        // Leaves the switch to reach the message below, where a tag outside the enumeration ends
        // up too.
        case kTVXBaseTypeNone: break;
    }
    TVX_LOG_ERROR("%s - unknown type", name);
}

void valueFinalize(RfTypeRef object) {
    TVXValue* value = TVXSelf<TVXValue>(object);
    // Posted before the buffer is freed, so that observers are told while the value's bytes still
    // exist.
    TVXPostWillDieNotification(kTVXNotificationAnimatableObjectWillDie, value);
    TVXFree(value->bytes);
    value->bytes = nullptr;
}

Ref<RfString> valueDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXValue>"); }

KsValue valueInstanceVariables(RfTypeRef object) {
    TVXValue* value = TVXSelf<TVXValue>(object);
    KsArray variables;
    // The stored bytes are described under the value's own base type; the element count is not
    // passed along.
    variables.push_back(TVXInstanceVariableDescriptionMake("value", static_cast<TVXBaseType>(value->baseType),
                                                           value->bytes, kTVXTypeSemanticValue));
    return variables;
}

const TVXTypeRecord kTVXValueClass = {0,       "TVXValue", nullptr,          nullptr, valueFinalize,
                                      nullptr, nullptr,    valueDescription, nullptr};
const TVXIntrospectableTable kTVXTVXValueContextClassIntrospectable = {valueInstanceVariables};

// Lets b be null for operations with one value operand, so functions that need b check it
// themselves first. The tags must be equal because each buffer was sized from its own tag: a
// matrix result stored in a float's buffer would run past its end. Counts are not compared.
bool checkOperands(const char* message, TVXValue* a, TVXValue* b, TVXValue* output) {
    if (!TVX_CHECK_ARGUMENT(a) || !TVX_CHECK_ARGUMENT(output)) return false;
    if (b && !TVX_CHECK_ARGUMENT(b)) return false;
    const uint32_t type = a->baseType;
    if (b && !TVX_ASSERT_TEXT("type == TVXValueGetType(b)", type == b->baseType, "%s", message)) return false;
    return TVX_ASSERT_TEXT("type == TVXValueGetType(output)", type == output->baseType, "%s", message);
}

}  // namespace

RfTypeID TVXValueGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXValueClass);
}

Ref<TVXValue> TVXValueCreate(TVXBaseType type, int64_t count) {
    if (count < 1) return nullptr;
    const size_t size = TVXSizeOfBaseType(type);
    // Rejecting a size of 0 first also protects the division. The division tests for overflow
    // without causing it: with 16-byte elements and a 64-bit size_t, counts up to 2^60 - 1 pass,
    // and the multiplication below cannot wrap. The cast to unsigned is sound because count is at
    // least 1 here.
    if (size == 0 || static_cast<uint64_t>(count) > SIZE_MAX / size) return nullptr;
    Ref<TVXValue> value = TVXTypeCreateInstance<TVXValueBody>(TVXValueGetTypeID());
    if (!value) return nullptr;
    static std::once_flag protocols;
    // Registration waits for the first creation that gets this far, and call_once keeps it to a
    // single run even when several threads create values together.
    std::call_once(protocols, [] {
        TVXRegisterIntrospectableProtocol(TVXValueGetTypeID(), &kTVXTVXValueContextClassIntrospectable);
    });
    const size_t length = size * static_cast<size_t>(count);
    value->bytes = TVXMalloc(length);
    if (!value->bytes) return nullptr;
    // Zero-filled: a value read before it is set reads as zeros, never as garbage.
    std::memset(value->bytes, 0, length);
    value->baseType = type;
    value->count = count;
    return value;
}

Ref<TVXValue> TVXValueCreateCopy(TVXValue* value) {
    if (!value) return nullptr;
    Ref<TVXValue> copy = TVXValueCreate(static_cast<TVXBaseType>(value->baseType), value->count);
    // The copy was created with the same type and count, so the source's length is exactly the
    // size of the new buffer.
    if (copy) std::memcpy(copy->bytes, value->bytes, TVXValueGetLength(value));
    return copy;
}

TVXBaseType TVXValueGetType(TVXValue* value) {
    if (!TVX_CHECK_ARGUMENT(value)) return kTVXBaseTypeNone;
    return static_cast<TVXBaseType>(value->baseType);
}

int64_t TVXValueGetCount(TVXValue* value) {
    if (!TVX_CHECK_ARGUMENT(value)) return 0;
    return value->count;
}

void* TVXValueGetBytes(TVXValue* value) {
    if (!TVX_CHECK_ARGUMENT(value)) return nullptr;
    return value->bytes;
}

size_t TVXValueGetLength(TVXValue* value) {
    if (!TVX_CHECK_ARGUMENT(value)) return 0;
    // Cannot overflow for a value built by TVXValueCreate, which has already checked this product.
    return TVXSizeOfBaseType(static_cast<TVXBaseType>(value->baseType)) * static_cast<size_t>(value->count);
}

void TVXValueInitFrom(TVXValue* value, const void* source) {
    if (!TVX_CHECK_ARGUMENT(value) || !TVX_CHECK_ARGUMENT(source)) return;
    // The source must supply the value's full length in bytes, whatever the count. memmove allows
    // it to overlap the value's own buffer.
    std::memmove(value->bytes, source, TVXValueGetLength(value));
}

size_t TVXValueCopyTo(TVXValue* value, void* destination) {
    if (!TVX_CHECK_ARGUMENT(value) || !TVX_CHECK_ARGUMENT(destination)) return 0;
    // The destination needs room for this many bytes, so callers can size it with
    // TVXValueGetLength. A result of 0 means that an argument was refused, since a created value
    // is never empty.
    const size_t length = TVXValueGetLength(value);
    std::memmove(destination, value->bytes, length);
    return length;
}

void TVXValueAdd(TVXValue* a, TVXValue* b, TVXValue* output) {
    // b is tested here because checkOperands accepts a null one, and its bytes are read on the
    // next line.
    if (!TVX_CHECK_ARGUMENT(b) || !checkOperands("TVXValueAdd - invalid arguments", a, b, output)) return;
    TVXAddBaseType(static_cast<TVXBaseType>(a->baseType), a->bytes, b->bytes, output->bytes);
}

void TVXValueSub(TVXValue* a, TVXValue* b, TVXValue* output) {
    if (!TVX_CHECK_ARGUMENT(b) || !checkOperands("TVXValueSub - invalid arguments", a, b, output)) return;
    TVXSubBaseType(static_cast<TVXBaseType>(a->baseType), a->bytes, b->bytes, output->bytes);
}

void TVXValueMultFloat(TVXValue* value, TVXValue* output, float factor) {
    // The null stands for the absent second operand; value and output must still share a type.
    // They may be the same object, as the multiplication loads before it stores.
    if (!checkOperands("TVXValueMultFloat - invalid arguments", value, nullptr, output)) return;
    TVXMultBaseTypeWithFloat(static_cast<TVXBaseType>(value->baseType), value->bytes, output->bytes, factor);
}

void TVXAddBaseType(TVXBaseType type, const void* a, const void* b, void* output) {
    combine(Operation::Add, type, a, b, output);
}

void TVXSubBaseType(TVXBaseType type, const void* a, const void* b, void* output) {
    combine(Operation::Sub, type, a, b, output);
}

void TVXMultBaseTypeWithFloat(TVXBaseType type, const void* a, void* output, float factor) {
    if (!TVX_CHECK_ARGUMENT(a) || !TVX_CHECK_ARGUMENT(output)) return;
    switch (type) {
        case kTVXBaseTypeFloat: store(output, load<float>(a) * factor); return;
        // The product is formed in float, so magnitudes above 2^24 may be rounded before they are
        // scaled. The fraction is then cut toward zero: 7 times 0.5 gives 3, and -7 times 0.5
        // gives -3. Products beyond the int32_t range stop at its ends.
        case kTVXBaseTypeInt: store(output, truncated(static_cast<float>(load<int32_t>(a)) * factor)); return;
        case kTVXBaseTypeDouble:
        case kTVXBaseTypeTVXFloat: store(output, load<double>(a) * static_cast<double>(factor)); return;
        case kTVXBaseTypeVector2: {
            TVXVector2 v = load<TVXVector2>(a);
            // Scaled in place on an aligned local copy, so the caller's raw pointers are touched
            // by load and store alone.
            TVXVector2MultFloat(&v, &v, factor);
            store(output, v);
            return;
        }
        case kTVXBaseTypeVector3: {
            TVXVector3 v = load<TVXVector3>(a);
            TVXVector3MultFloat(&v, &v, factor);
            store(output, v);
            return;
        }
        case kTVXBaseTypeVector4: {
            TVXVector4 v = load<TVXVector4>(a);
            TVXVector4MultFloat(&v, &v, factor);
            store(output, v);
            return;
        }
        case kTVXBaseTypeMatrix4x4: {
            TVXMatrix4x4 m = load<TVXMatrix4x4>(a);
            TVXMatrix4x4MultFloat(&m, &m, factor);
            store(output, m);
            return;
        }
        case kTVXBaseTypeColor4: {
            TVXColor4 c = load<TVXColor4>(a);
            TVXColor4MultFloat(&c, &c, factor);
            store(output, c);
            return;
        }
        case kTVXBaseTypeShort:
            // The product is limited to the int32_t range first, and the cast then keeps its low
            // 16 bits: 30000 times 2 gives 60000, stored as -5536. The cast also makes store write
            // two bytes.
            store(output, static_cast<int16_t>(truncated(static_cast<float>(load<int16_t>(a)) * factor)));
            return;
        case kTVXBaseTypeUShort:
            store(output, static_cast<uint16_t>(truncated(static_cast<float>(load<uint16_t>(a)) * factor)));
            return;
        // These types are reported and the output is not written, so a caller that needs a defined
        // result must fill it beforehand.
        case kTVXBaseTypeBool:
        case kTVXBaseTypeChar:
        case kTVXBaseTypePointer:
        case kTVXBaseTypeMatrix3x3:
        case kTVXBaseTypeUInt8:
            TVX_LOG_ERROR("TVXMultBaseTypeWithFloat - type %d can't be multiplied", static_cast<int>(type));
            return;
        case kTVXBaseTypeHalf: TVX_LOG_ERROR("TVXMultBaseTypeWithFloat - multiply half float not supported"); return;
        case kTVXBaseTypeNone: break;
    }
    TVX_LOG_ERROR("TVXMultBaseTypeWithFloat - unknown type");
}
