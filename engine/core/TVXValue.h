#pragma once
// Typed values: a run of values of one base type with bytes of their own (animation start and end
// values, keyframes, implicitly animated values, effect parameters), so that generic animation code
// can copy, add, subtract and scale values without knowing what they are. The arithmetic works on
// the first value only.

#include <cstddef>
#include <cstdint>

#include "engine/foundation/TVXBaseTypes.h"
#include "engine/foundation/TVXRuntime.h"

struct TVXValueBody {
    uint32_t baseType;
    void* bytes;  // size of the base type × count, owned
    int64_t count;
};
using TVXValue = RfInstanceOf<TVXValueBody>;

RfTypeID TVXValueGetTypeID();
// Null when the count is below 1 or the base type has no size; the bytes start zero-filled.
Ref<TVXValue> TVXValueCreate(TVXBaseType type, int64_t count);
// Null for null.
Ref<TVXValue> TVXValueCreateCopy(TVXValue* value);
TVXBaseType TVXValueGetType(TVXValue* value);
int64_t TVXValueGetCount(TVXValue* value);
void* TVXValueGetBytes(TVXValue* value);
// Size of the base type × count.
size_t TVXValueGetLength(TVXValue* value);
// Copies the value's length in bytes from the source into the value.
void TVXValueInitFrom(TVXValue* value, const void* source);
// Copies the value's bytes to the destination and answers the length.
size_t TVXValueCopyTo(TVXValue* value, void* destination);

// output ← a + b, a − b, value × factor, on one value; operands of different types are reported
// ("TVXValueAdd - invalid arguments", …) and the output left as it was.
void TVXValueAdd(TVXValue* a, TVXValue* b, TVXValue* output);
void TVXValueSub(TVXValue* a, TVXValue* b, TVXValue* output);
void TVXValueMultFloat(TVXValue* value, TVXValue* output, float factor);

// The arithmetic on one value of a base type at those addresses (the output may be an operand).
// Types without it log their error and leave the output as it was.
void TVXAddBaseType(TVXBaseType type, const void* a, const void* b, void* output);
void TVXSubBaseType(TVXBaseType type, const void* a, const void* b, void* output);
void TVXMultBaseTypeWithFloat(TVXBaseType type, const void* a, void* output, float factor);
