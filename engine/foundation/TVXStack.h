#pragma once
// A growable stack of object references: the transform stacks of renderers and hit tests and the
// renderer's framebuffer bindings. Slots keep their values across pop and push, so that a user can
// take up again the object left in a slot instead of making a new one; values are retained and
// released through the callbacks given at creation (or not at all without them).

#include <cstdint>

#include "engine/foundation/TVXRuntime.h"

struct TVXStackCallBacks {
    const void* (*retain)(const void* value);
    void (*release)(const void* value);
};
// Retains a non-null value, releases a non-null value (values are objects).
extern const TVXStackCallBacks kRfTypeStackCallBacks;

struct TVXStackBody {
    uint8_t* slots;  // capacity × element size bytes
    uint32_t capacity;
    uint32_t level;
    uint64_t elementSize;
    const TVXStackCallBacks* callbacks;
};
using TVXStack = RfInstanceOf<TVXStackBody>;

RfTypeID TVXStackGetTypeID();
// A stack with `capacity` zero-filled slots (at least one: the current slot at level 0 always
// exists) of `elementSize` bytes (at least a pointer's), at level 0.
Ref<TVXStack> TVXStackCreate(uint32_t capacity, const TVXStackCallBacks* callbacks, uint64_t elementSize);
// The current level.
uint32_t TVXStackGetCount(TVXStack* stack);
// The value in the current slot (borrowed).
const void* TVXStackGetValue(TVXStack* stack);
// Stores a value in the current slot, retaining it and releasing the one it replaces.
void TVXStackSetValue(TVXStack* stack, const void* value);
// One level up, growing the stack when it is full (with the warning "TVXStackPush - maximum
// capacity reached - will try to grow"): to twice the capacity, at most 1,024 slots more. The new
// current slot keeps what it held.
void TVXStackPush(TVXStack* stack);
// One level down; the slot left keeps its value. At level 0 the pop is reported ("Stack Pop
// error") and the level stays 0.
void TVXStackPop(TVXStack* stack);
// Level 0, every slot released and cleared.
void TVXStackReset(TVXStack* stack);
