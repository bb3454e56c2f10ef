/*
 * Keeps a contiguous block of pointer slots and a level that says which slot is current. Push and
 * pop move the level and leave the slots' contents alone, so slots above the level may still own
 * objects. Setting a value replaces the current slot's reference, and reset, which the finalizer
 * also runs, walks the whole capacity to release them. Unused slots must therefore be null at all
 * times, including those added by growth.
 */
#include "engine/foundation/TVXStack.h"

#include <algorithm>
#include <cstring>

namespace {

const void* retainValue(const void* value) { return TVXRetain(static_cast<RfTypeRef>(value)); }
void releaseValue(const void* value) { TVXRelease(static_cast<RfTypeRef>(value)); }

// Does no bounds check: callers keep `level` below the capacity. With 8-byte elements, level 3
// starts at byte 24.
const void** slotAt(TVXStack* stack, uint32_t level) {
    return reinterpret_cast<const void**>(stack->slots + static_cast<size_t>(level) * stack->elementSize);
}

void stackFinalize(RfTypeRef object) {
    TVXStack* stack = TVXSelf<TVXStack>(object);
    TVXStackReset(stack);
    TVXFree(stack->slots);
    stack->slots = nullptr;
}

Ref<RfString> stackDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXStack>"); }

const TVXTypeRecord kTVXStackClass = {0,       "TVXStack", nullptr,          nullptr, stackFinalize,
                                      nullptr, nullptr,    stackDescription, nullptr};

}  // namespace

const TVXStackCallBacks kRfTypeStackCallBacks = {retainValue, releaseValue};

RfTypeID TVXStackGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXStackClass);
}

Ref<TVXStack> TVXStackCreate(uint32_t capacity, const TVXStackCallBacks* callbacks, uint64_t elementSize) {
    Ref<TVXStack> stack = TVXTypeCreateInstance<TVXStackBody>(TVXStackGetTypeID());
    if (!stack) return nullptr;
    // A slot holds one reference, whatever smaller size the caller names.
    stack->elementSize = std::max<uint64_t>(elementSize, sizeof(void*));
    const uint32_t slots = std::max<uint32_t>(capacity, 1);
    size_t bytes = static_cast<size_t>(slots) * stack->elementSize;
    stack->slots = static_cast<uint8_t*>(TVXMalloc(bytes));
    // The capacity is still 0 from the zero-filled body at this point, so when the instance is
    // finalized the reset loop touches no slot of the missing block.
    if (!stack->slots) return nullptr;
    std::memset(stack->slots, 0, bytes);
    stack->capacity = slots;
    // The table is kept by pointer, not copied, so it must outlive the stack.
    stack->callbacks = callbacks;
    return stack;
}

uint32_t TVXStackGetCount(TVXStack* stack) {
    if (!TVX_CHECK_ARGUMENT(stack)) return 0;
    return stack->level;
}

const void* TVXStackGetValue(TVXStack* stack) {
    if (!TVX_CHECK_ARGUMENT(stack)) return nullptr;
    return *slotAt(stack, stack->level);
}

void TVXStackSetValue(TVXStack* stack, const void* value) {
    if (!TVX_CHECK_ARGUMENT(stack)) return;
    const void** slot = slotAt(stack, stack->level);
    // Setting the value already held changes no reference count.
    if (*slot == value) return;
    const void* old = *slot;
    // What the retain callback returns is what gets stored. Both callbacks can be given null here,
    // for a cleared value or an empty slot, so they must accept it.
    if (stack->callbacks && stack->callbacks->retain) value = stack->callbacks->retain(value);
    *slot = value;
    if (stack->callbacks && stack->callbacks->release) stack->callbacks->release(old);
}

void TVXStackPush(TVXStack* stack) {
    if (!TVX_CHECK_ARGUMENT(stack)) return;
    uint32_t level = stack->level + 1;
    if (level >= stack->capacity) {
        TVX_LOG_WARNING("TVXStackPush - maximum capacity reached - will try to grow");
        // Capacity 16 grows to 32, while 2,000 grows to 3,024 because the added 1,024 is the
        // smaller step.
        uint64_t grown = std::min<uint64_t>(uint64_t(stack->capacity) * 2, uint64_t(stack->capacity) + 1024);
        // A capacity of 0 or 1 must still grow past the new level.
        grown = std::max<uint64_t>(grown, uint64_t(level) + 1);
        if (grown > UINT32_MAX) {
            TVX_LOG_ERROR("TVXStackPush - the stack cannot grow further");
            return;
        }
        size_t oldBytes = static_cast<size_t>(stack->capacity) * stack->elementSize;
        size_t newBytes = static_cast<size_t>(grown) * stack->elementSize;
        // The result goes into a local first: when realloc fails the old block stays valid, and
        // the stack keeps its slots, capacity and level.
        auto* slots = static_cast<uint8_t*>(std::realloc(stack->slots, newBytes));
        if (!slots) {
            TVX_LOG_ERROR("TVXStackPush - the stack cannot grow further");
            return;
        }
        // The added slots must read as empty, or a later set or reset would release garbage as an
        // object.
        std::memset(slots + oldBytes, 0, newBytes - oldBytes);
        stack->slots = slots;
        stack->capacity = static_cast<uint32_t>(grown);
    }
    stack->level = level;
}

void TVXStackPop(TVXStack* stack) {
    if (!TVX_CHECK_ARGUMENT(stack)) return;
    if (!TVX_ASSERT_TEXT("stack->_currentLevel != 0", stack->level != 0, "Stack Pop error")) return;
    --stack->level;
}

void TVXStackReset(TVXStack* stack) {
    if (!TVX_CHECK_ARGUMENT(stack)) return;
    stack->level = 0;
    for (uint32_t i = 0; i < stack->capacity; ++i) {
        const void** slot = slotAt(stack, i);
        // The slot is cleared before the release, so code run by that release finds no dying
        // object in the stack.
        const void* old = *slot;
        *slot = nullptr;
        if (old && stack->callbacks && stack->callbacks->release) stack->callbacks->release(old);
    }
}
