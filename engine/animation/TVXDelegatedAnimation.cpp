/*
 * Implements an animation whose value is computed by a client function instead of stored data. A
 * client creates one, sets the callback and optionally a user pointer, and each evaluation hands
 * the callback the animation, the output buffer and the fraction. Timing, finalizing and most of
 * the serialization are left to the common animation code. Every public function that takes an
 * animation first passes it through one checked cast, so a wrong object is reported and otherwise
 * ignored.
 */
#include "engine/animation/TVXDelegatedAnimation.h"

#include <mutex>

namespace {

using Delegated = TVXDelegatedAnimation;

// Only the common animation part is torn down. The user pointer is not retained or freed here, so
// its lifetime is the client's concern.
void delegatedFinalize(RfTypeRef object) { TVXAnimationRfFinalize(object); }
Ref<RfString> delegatedDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXDelegatedAnimation>");
}
Ref<RfString> delegatedDebugDescription(RfTypeRef object) { return delegatedDescription(object, nullptr); }

const TVXTypeRecord kDelegatedClass = {0,       "TVXDelegatedAnimation", nullptr,
                                       nullptr, delegatedFinalize,       nullptr,
                                       nullptr, delegatedDescription,    delegatedDebugDescription};

// Null is tested first, so the type is asked only of an actual object. An object of another type
// gets the same report as null.
Delegated* delegated(TVXAnimationRef animation) {
    if (!animation || RfGetTypeID(animation) != TVXDelegatedAnimationGetTypeID()) {
        TVXRaiseAssert("animation", __FILE__, __func__, __LINE__, "null argument");
        return nullptr;
    }
    return TVXSelf<Delegated>(animation);
}

KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    KsValue form = TVXAnimationCopyPropertyList(object, library, options, error);
    // The type is set after the common code has built the form, so this name is the one that
    // stays. The callback and user pointer are not added, as they are process addresses with no
    // meaning in a file.
    form.mutableDictionary().set("type", KsValue("delegatedAnimation"));
    return form;
}

const TVXSerializableTable kSerializable = {TVXAnimationInitWithPropertyList, copyPropertyList,
                                            TVXAnimationFinalizeDeserialization,
                                            TVXAnimationFillLibraryForSerialization};

}  // namespace

RfTypeID TVXDelegatedAnimationGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kDelegatedClass, kTVXTypeHasEntityPart);
}

Ref<TVXDelegatedAnimation> TVXDelegatedAnimationCreate() {
    Ref<Delegated> d = TVXTypeCreateInstance<TVXDelegatedAnimationBody>(TVXDelegatedAnimationGetTypeID());
    if (!d) return nullptr;
    static std::once_flag protocols;
    // The serialization table belongs to the type, not the instance, so it is registered once, on
    // the first successful creation, even when several threads create at the same time.
    std::call_once(protocols,
                   [] { TVXRegisterSerializableProtocol(TVXDelegatedAnimationGetTypeID(), &kSerializable); });
    TVXAnimationCommonInit(d.get());
    return d;
}

void TVXDelegatedAnimationSetCallback(TVXAnimationRef a, TVXDelegatedAnimationCallback callback) {
    if (Delegated* d = delegated(a)) d->callback = callback;
}
TVXDelegatedAnimationCallback TVXDelegatedAnimationGetCallback(TVXAnimationRef a) {
    Delegated* d = delegated(a);
    return d ? d->callback : nullptr;
}
void TVXDelegatedAnimationSetUserInfo(TVXAnimationRef a, void* userInfo) {
    if (Delegated* d = delegated(a)) d->userInfo = userInfo;
}
void* TVXDelegatedAnimationGetUserInfo(TVXAnimationRef a) {
    Delegated* d = delegated(a);
    return d ? d->userInfo : nullptr;
}
// There is nothing to prepare: the manager and the object are ignored, and the result only tells
// whether the animation is of this type.
bool TVXDelegatedAnimationSetup(TVXAnimationRef a, TVXAnimationManagerRef, RfTypeRef) {
    return delegated(a) != nullptr;
}
// Returns the callback's own result, or false without touching the output when no callback is set.
// The user pointer is not an argument of the callback, which can fetch it with
// TVXDelegatedAnimationGetUserInfo.
bool TVXDelegatedAnimationEvaluate(TVXAnimationRef a, bool, void* output, TVXFloat fraction) {
    Delegated* d = delegated(a);
    return d && d->callback && d->callback(a, output, fraction);
}
// Copies just the two fields of this type, and only when both objects have it. The user pointer is
// copied as a pointer, so source and copy then share the same client data.
void TVXDelegatedAnimationCopy(TVXAnimationRef source, TVXAnimationRef destination) {
    Delegated* s = delegated(source);
    Delegated* d = delegated(destination);
    if (!s || !d) return;
    d->callback = s->callback;
    d->userInfo = s->userInfo;
}
