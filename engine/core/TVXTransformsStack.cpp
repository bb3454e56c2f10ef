/*
 * Runs a matrix stack on top of a generic stack whose slots hold pointers to transforms objects.
 * Push derives a new top from the old one, the setters and multipliers then rewrite that top's
 * transform matrix in place, and pop goes back to the level beneath, whose own matrix that work
 * did not alter. The writers do nothing when the top slot is null, which is why creation and reset
 * both fill level 0.
 */
#include "engine/core/TVXTransformsStack.h"

#include "engine/math/TVXMatrix4x4.h"

namespace {

TVXTransforms* topOf(TVXTransformsStack* s) {
    return static_cast<TVXTransforms*>(const_cast<void*>(TVXStackGetValue(s->stack)));
}

void putIdentity(TVXTransformsStack* s) {
    // The local reference ends with this function; the one the stack retains keeps the object
    // alive.
    Ref<TVXTransforms> identity = TVXTransformsCreate();
    TVXStackSetValue(s->stack, identity.get());
}

void stackFinalize(RfTypeRef object) {
    TVXTransformsStack* s = TVXSelf<TVXTransformsStack>(object);
    TVXRelease(s->stack);
    s->stack = nullptr;
}

Ref<RfString> stackDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXTransformsStack>"); }

const TVXTypeRecord kTVXTransformsStackClass = {0,       "TVXTransformsStack", nullptr, nullptr, stackFinalize, nullptr,
                                                nullptr, stackDescription,     nullptr};

}  // namespace

RfTypeID TVXTransformsStackGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXTransformsStackClass);
}

Ref<TVXTransformsStack> TVXTransformsStackCreate() {
    Ref<TVXTransformsStack> s = TVXTypeCreateInstance<TVXTransformsStackBody>(TVXTransformsStackGetTypeID());
    if (!s) return nullptr;
    s->stack = TVXStackCreate(64, &kRfTypeStackCallBacks, sizeof(void*)).leak();
    if (!s->stack) return nullptr;
    putIdentity(s.get());
    return s;
}

void TVXTransformsStackPush(TVXTransformsStack* s) {
    if (!TVX_CHECK_ARGUMENT(s)) return;
    // Read before the push, because topOf looks at the new level afterwards.
    TVXTransforms* previous = topOf(s);
    TVXStackPush(s->stack);
    // A non-null slot here means that an earlier push reached this level, so its object can be
    // rewritten instead of allocated.
    if (TVXTransforms* kept = topOf(s)) {
        if (previous) TVXTransformsSetTransformMatrix(kept, TVXTransformsGetMatrix(previous));
        return;
    }
    Ref<TVXTransforms> top = previous ? TVXTransformsCreateCopy(previous) : TVXTransformsCreate();
    TVXStackSetValue(s->stack, top.get());
}

uint32_t TVXTransformsStackPop(TVXTransformsStack* s) {
    if (!TVX_CHECK_ARGUMENT(s)) return 0;
    TVXStackPop(s->stack);
    return TVXStackGetCount(s->stack);
}

TVXTransforms* TVXTransformsStackGetTransforms(TVXTransformsStack* s) {
    if (!TVX_CHECK_ARGUMENT(s)) return nullptr;
    return topOf(s);
}

const TVXMatrix4x4* TVXTransformsStackGetMatrix4x4(TVXTransformsStack* s) {
    TVXTransforms* top = TVXTransformsStackGetTransforms(s);
    return top ? TVXTransformsGetMatrix(top) : nullptr;
}

void TVXTransformsStackSetTransforms(TVXTransformsStack* s, TVXTransforms* transforms) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(transforms)) return;
    if (TVXTransforms* top = topOf(s)) TVXTransformsSetTransformMatrix(top, TVXTransformsGetMatrix(transforms));
}

void TVXTransformsStackSetMatrix4x4(TVXTransformsStack* s, const TVXMatrix4x4* m) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(m)) return;
    if (TVXTransforms* top = topOf(s)) TVXTransformsSetTransformMatrix(top, m);
}

void TVXTransformsStackMultMatrix4x4(TVXTransformsStack* s, const TVXMatrix4x4* m) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(m)) return;
    TVXTransforms* top = topOf(s);
    if (!top) return;
    if (TVXTransformsIsIdentity(top)) {
        TVXTransformsSetTransformMatrix(top, m);
        return;
    }
    // The matrix read from the top may lie inside the top itself, so the product is built in a
    // local before the top is overwritten. With m a scale and the top a translation, a point is
    // scaled first and then moved.
    TVXMatrix4x4 product;
    TVXMatrix4x4Mult(m, TVXTransformsGetMatrix(top), &product);
    TVXTransformsSetTransformMatrix(top, &product);
}

void TVXTransformsStackMultTransforms(TVXTransformsStack* s, TVXTransforms* transforms) {
    if (!TVX_CHECK_ARGUMENT(transforms)) return;
    TVXTransformsStackMultMatrix4x4(s, TVXTransformsGetMatrix(transforms));
}

TVXTransforms* TVXTransformsStackGetTransformsAtLevel(TVXTransformsStack* s, uint32_t level) {
    if (!TVX_CHECK_ARGUMENT(s) || level >= TVXStackGetCount(s->stack)) return nullptr;
    // Slots lie elementSize bytes apart: with 8-byte pointers, level 2 starts at byte 16.
    return static_cast<TVXTransforms*>(
        const_cast<void*>(*reinterpret_cast<const void* const*>(s->stack->slots + level * s->stack->elementSize)));
}

void TVXTransformsStackReset(TVXTransformsStack* s) {
    if (!TVX_CHECK_ARGUMENT(s)) return;
    TVXStackReset(s->stack);
    // Must follow the stack's reset, which dropped the old object of level 0. Pointers obtained
    // from the stack earlier are no longer kept alive by it.
    putIdentity(s);
}
