/*
 * Keeps transforms in an ordered list with a string index beside it, and folds the list into one
 * matrix. Appending feeds both containers; the lookups then read one or the other and hand out
 * pointers without taking a reference for the caller. Evaluation reads the final matrix of each
 * element, which can fill that element's caches, so it needs the same outside locking as a change.
 */
#include "engine/core/TVXTransformsArray.h"

#include "engine/math/TVXMatrix4x4.h"

namespace {

void arrayFinalize(RfTypeRef object) {
    TVXTransformsArray* a = TVXSelf<TVXTransformsArray>(object);
    TVXRelease(a->transforms);
    TVXRelease(a->byIdentifier);
    a->transforms = nullptr;
    a->byIdentifier = nullptr;
}

Ref<RfString> arrayDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXTransformsArray>"); }

const TVXTypeRecord kTVXTransformsArrayClass = {0,       "TVXTransformsArray", nullptr, nullptr, arrayFinalize, nullptr,
                                                nullptr, arrayDescription,     nullptr};

}  // namespace

RfTypeID TVXTransformsArrayGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXTransformsArrayClass);
}

Ref<TVXTransformsArray> TVXTransformsArrayCreate() {
    Ref<TVXTransformsArray> a = TVXTypeCreateInstance<TVXTransformsArrayBody>(TVXTransformsArrayGetTypeID());
    if (!a) return nullptr;
    // leak() passes the new container's reference to the raw field, and arrayFinalize releases it.
    a->transforms = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).leak();
    a->byIdentifier = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                &kRfTypeDictionaryValueCallBacks)
                          .leak();
    return a;
}

void TVXTransformsArrayAppendTransforms(TVXTransformsArray* a, TVXTransforms* transforms, const char* identifier) {
    if (!TVX_CHECK_ARGUMENT(a) || !TVX_CHECK_ARGUMENT(transforms)) return;
    RfArrayAppendValue(a->transforms, transforms);
    // The list already holds the object at this point, so a repeated identifier affects lookup
    // only: A and then B appended under one name give a count of 2, and the name still finds A.
    if (!identifier || RfDictionaryContainsStringKey(a->byIdentifier, identifier)) return;
    Ref<RfString> key = RfStringCreateWithText(identifier);
    RfDictionarySetValue(a->byIdentifier, key.get(), transforms);
}

TVXTransforms* TVXTransformsArrayGetTransformsWithIdentifier(TVXTransformsArray* a, const char* identifier) {
    if (!TVX_CHECK_ARGUMENT(a) || !TVX_CHECK_ARGUMENT(identifier)) return nullptr;
    return TVXObjectCast<TVXTransforms>(
        static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(a->byIdentifier, identifier)));
}

TVXTransforms* TVXTransformsArrayGetTransformsAtIndex(TVXTransformsArray* a, RfIndex index) {
    if (!TVX_CHECK_ARGUMENT(a)) return nullptr;
    return TVXObjectCast<TVXTransforms>(RfArrayGetObjectAtIndex(a->transforms, index));
}

RfIndex TVXTransformsArrayGetTransformsCount(TVXTransformsArray* a) {
    if (!TVX_CHECK_ARGUMENT(a)) return 0;
    return RfArrayGetCount(a->transforms);
}

TVXMatrix4x4 TVXTransformsArrayEval(TVXTransformsArray* a) {
    TVXMatrix4x4 acc;
    TVXMatrix4x4MakeIdentity(&acc);
    if (!TVX_CHECK_ARGUMENT(a)) return acc;
    for (RfIndex i = 0, n = RfArrayGetCount(a->transforms); i < n; ++i) {
        TVXTransforms* t = TVXObjectCast<TVXTransforms>(RfArrayGetObjectAtIndex(a->transforms, i));
        // The accumulator is both the second operand and the output. Two elements give Mult(M1,
        // Mult(M0, identity)), and this operand order is what makes M1 act on a point before M0.
        if (t) TVXMatrix4x4Mult(TVXTransformsGetMatrix(t), &acc, &acc);
    }
    return acc;
}
