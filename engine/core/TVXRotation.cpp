/*
 * Keeps one rotation in several interchangeable forms and converts between them on demand. The low
 * four bits of validity say which forms hold current values: a setter leaves one bit set, and a
 * getter adds the bit of the form it has just derived. Whole-form setters go through makeWith,
 * while writes by address come through the animatable and KVO tables, where the address itself
 * tells which form is meant. Writes by address need a fixed order: will-change, then the bytes,
 * then did-change, since the first fills the form and the last drops the others. Getters change
 * the cache without telling the owner.
 */
#include "engine/core/TVXRotation.h"

#include <cstring>
#include <mutex>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXUtilities.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXQuaternion.h"
#include "engine/math/TVXVector.h"

namespace {

// Drops the other forms by clearing the low four bits before setting one, and leaves the high bits
// alone. With validity 0x35 and the Euler bit 2, the result is 0x30 | 2 = 0x32.
void setOnly(TVXRotation* r, uint8_t form) {
    r->validity = static_cast<uint8_t>((r->validity & ~kTVXRotationFormsMask) | form);
}

// The form whose bytes hold [address, address + size), or 0.
uint8_t formAt(TVXRotation* r, const void* address, size_t size) {
    // The range must lie wholly inside one field, so a write that begins in euler and runs past
    // its end matches nothing. A size of 1 asks just which form an address points into, which is
    // all that the change callbacks can ask, as they get no length.
    const char* a = static_cast<const char*>(address);
    auto inside = [&](const void* field, size_t length) {
        const char* f = static_cast<const char*>(field);
        return a >= f && a + size <= f + length;
    };
    if (inside(&r->matrix, sizeof r->matrix)) return kTVXRotationMatrixValid;
    if (inside(&r->euler, sizeof r->euler)) return kTVXRotationEulerValid;
    if (inside(&r->quaternion, sizeof r->quaternion)) return kTVXRotationQuaternionValid;
    if (inside(&r->axisAngle, sizeof r->axisAngle)) return kTVXRotationAxisAngleValid;
    return 0;
}

// Called for the getters' side effect: each fills its field and sets its bit if the form was not
// valid, and does nothing otherwise. The returned pointer is not needed.
void deriveForm(TVXRotation* r, uint8_t form) {
    switch (form) {
        case kTVXRotationMatrixValid: TVXRotationGetMatrix(r); break;
        case kTVXRotationEulerValid: TVXRotationGetEuler(r); break;
        case kTVXRotationQuaternionValid: TVXRotationGetQuaternion(r); break;
        case kTVXRotationAxisAngleValid: TVXRotationGetAxisAngle(r); break;
        default: break;
    }
}

void rotationWillChange(RfTypeRef object, const void* value) {
    TVXRotation* r = TVXSelf<TVXRotation>(object);
    // The owner hears first, while the rotation still holds its old value. This happens even when
    // the address matches no form, and rotationDidChange likewise notifies in both cases, so the
    // two notices stay paired.
    TVXValueWillChange(r->owner, r);
    // The written form is made whole first, so that a write to some of its components leaves the
    // others right.
    uint8_t form = formAt(r, value, 1);
    if (!form) {
        TVX_LOG_ERROR("potential memory smasher found in _TVXRotationValueWillChange");
        return;
    }
    // Example: only the quaternion is valid (4) and a writer is about to set euler.y. Deriving
    // Euler makes validity 6 and fills x, y and z; after the write rotationDidChange reduces it to
    // 2, so x and z carry on from the quaternion.
    deriveForm(r, form);
}

void rotationDidChange(RfTypeRef object, const void* value) {
    TVXRotation* r = TVXSelf<TVXRotation>(object);
    // The bits are narrowed before the owner is told, so an owner that reads another form during
    // the notice gets it derived from the new bytes and not from an older cached value.
    uint8_t form = formAt(r, value, 1);
    if (form)
        setOnly(r, form);
    else
        TVX_LOG_ERROR("potential memory smasher found in _TVXRotationValueWillChange");
    TVXValueDidChange(r->owner, r);
}

// The complete write by address: check, will-change, copy, did-change. A refused write returns
// before the first notice, so the owner hears nothing of it.
void rotationSetValue(RfTypeRef object, void* destination, const void* source, size_t byteCount) {
    TVXRotation* r = TVXSelf<TVXRotation>(object);
    // A write must stay inside one form.
    if (!source || byteCount == 0 || !formAt(r, destination, byteCount)) {
        TVX_LOG_ERROR("potential memory smasher found in _TVXRotationValueWillChange");
        return;
    }
    // This must come before the copy. Deriving the form afterwards would overwrite the bytes just
    // written.
    rotationWillChange(object, destination);
    std::memmove(destination, source, byteCount);
    rotationDidChange(object, destination);
}

// Does the first half of a write for a caller that stores the bytes itself. Validity is not
// narrowed here, so the other forms go on counting as valid until rotationDidChange runs.
void rotationPrepareValue(RfTypeRef object, void* address) { rotationWillChange(object, address); }

// Reads the first key present, in the order quaternion, euler, axisAngle, matrix4x4, and ignores
// any later ones. A key that is present but unreadable fails the whole load; the next key is not
// tried as a fallback.
bool rotationInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary*, Ref<KsError>* error) {
    TVXRotation* r = TVXSelf<TVXRotation>(object);
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    auto fail = [&](const char* message) {
        TVX_LOG_ERROR("%s", message);
        TVXSetMalformedDocumentError(error);
        return false;
    };
    if (form) {
        if (const KsValue* v = form->find("quaternion")) {
            TVXQuaternion q;
            if (!TVXVector4InitWithPropertyList(&q, v)) return fail("Could not read a quaternion");
            TVXRotationMakeWithQuaternion(r, &q);
            return true;
        }
        if (const KsValue* v = form->find("euler")) {
            TVXVector3 angles;
            if (!TVXVector3InitWithPropertyList(&angles, v)) return fail("Could not read Euler");
            TVXRotationMakeWithEuler(r, &angles);
            return true;
        }
        if (const KsValue* v = form->find("axisAngle")) {
            TVXVector4 axisAngle;
            if (!TVXVector4InitWithPropertyList(&axisAngle, v)) return fail("Could not read the axis angle");
            TVXRotationMakeWithAxisAngle(r, &axisAngle);
            return true;
        }
        if (const KsValue* v = form->find("matrix4x4")) {
            TVXMatrix4x4 m;
            if (!TVXMatrix4x4InitWithPropertyList(&m, v)) return fail("Could not read a matrix");
            TVXRotationMakeWithMatrix(r, &m);
            return true;
        }
    }
    // Reached when the list is null, is not a dictionary, or has none of the four keys.
    TVX_LOG_ERROR("No data present to deserialize a rotation (serialized data : %@)",
                  propertyList ? *propertyList : KsValue());
    TVXSetMalformedDocumentError(error);
    return false;
}

KsValue rotationCopyPropertyList(RfTypeRef object, TVXLibraryRef, const KsDictionary*, Ref<KsError>*) {
    TVXRotation* r = TVXSelf<TVXRotation>(object);
    KsDictionary form;
    KsValue value;
    const char* key = nullptr;
    // One form is stored, in the same order of preference as rotationInit reads them. Derived
    // forms count too: a rotation set from Euler angles has validity 2 and is stored as "euler",
    // but once its quaternion has been asked for validity is 6 and "quaternion" is stored.
    if (r->validity & kTVXRotationQuaternionValid) {
        key = "quaternion";
        value = TVXVector4CopyPropertyList(&r->quaternion);
    } else if (r->validity & kTVXRotationEulerValid) {
        key = "euler";
        value = TVXVector3CopyPropertyList(&r->euler);
    } else if (r->validity & kTVXRotationAxisAngleValid) {
        key = "axisAngle";
        value = TVXVector4CopyPropertyList(&r->axisAngle);
    } else if (r->validity & kTVXRotationMatrixValid) {
        key = "matrix4x4";
        value = TVXMatrix4x4CopyPropertyList(&r->matrix);
    }
    // With no valid form the dictionary stays empty, and rotationInit refuses an empty dictionary.
    if (key && !value.isNull()) form.set(key, std::move(value));
    return form;
}

bool rotationFinalizeDeserialization(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
void rotationFillLibrary(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

// Describes all four fields by address, whether or not they are valid at the moment, so the bytes
// behind an address are current only if the matching bit is set. The addresses lie inside the
// rotation and live as long as it does.
KsValue rotationInstanceVariables(RfTypeRef object) {
    TVXRotation* r = TVXSelf<TVXRotation>(object);
    KsArray variables;
    variables.push_back(
        TVXInstanceVariableDescriptionMake("matrix", kTVXBaseTypeMatrix4x4, &r->matrix, kTVXTypeSemanticValue));
    variables.push_back(
        TVXInstanceVariableDescriptionMake("euler", kTVXBaseTypeVector3, &r->euler, kTVXTypeSemanticValue));
    variables.push_back(TVXInstanceVariableDescriptionMake("quaternion", kTVXBaseTypeVector4, &r->quaternion,
                                                           kTVXTypeSemanticQuaternion));
    variables.push_back(
        TVXInstanceVariableDescriptionMake("axisAngle", kTVXBaseTypeVector4, &r->axisAngle, kTVXTypeSemanticAxisAngle));
    return variables;
}

const TVXAnimatableTable kTVXTVXRotationContextClassAnimatable = {rotationSetValue, rotationPrepareValue};
const TVXSerializableTable kTVXTVXRotationContextClassSerializable = {
    rotationInit, rotationCopyPropertyList, rotationFinalizeDeserialization, rotationFillLibrary};
const TVXIntrospectableTable kTVXTVXRotationContextClassIntrospectable = {rotationInstanceVariables};
const TVXKVOTable kTVXTVXRotationContextClassKVO = {rotationWillChange, rotationDidChange};

// The owner is not released here, because the rotation holds it without a retain.
void rotationFinalize(RfTypeRef object) { TVXPostWillDieNotification(kTVXNotificationAnimatableObjectWillDie, object); }

Ref<RfString> rotationDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXRotation>"); }

const TVXTypeRecord kTVXRotationClass = {0,       "TVXRotation",       nullptr, nullptr, rotationFinalize, nullptr,
                                         nullptr, rotationDescription, nullptr};

// Shared by the whole-form setters. The entire field is replaced, so unlike a write by address it
// needs no derivation beforehand. The bit is set before the did-change notice, for the owner may
// read the rotation from inside it.
template <class Form>
void makeWith(TVXRotation* r, Form TVXRotationBody::*field, const Form* value, uint8_t bit, bool notify) {
    if (!TVX_CHECK_ARGUMENT(r) || !TVX_CHECK_ARGUMENT(value)) return;
    if (notify) TVXValueWillChange(r->owner, r);
    r->*field = *value;
    setOnly(r, bit);
    if (notify) TVXValueDidChange(r->owner, r);
}

}  // namespace

RfTypeID TVXRotationGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXRotationClass);
}

Ref<TVXRotation> TVXRotationCreate() {
    Ref<TVXRotation> r = TVXTypeCreateInstance<TVXRotationBody>(TVXRotationGetTypeID());
    if (!r) return nullptr;
    static std::once_flag protocols;
    // The protocol tables are attached when the first rotation is created, not when the type ID is
    // first asked for; call_once makes simultaneous first creations wait until all four are
    // registered.
    std::call_once(protocols, [] {
        const RfTypeID id = TVXRotationGetTypeID();
        TVXRegisterAnimatableProtocol(id, &kTVXTVXRotationContextClassAnimatable);
        TVXRegisterSerializableProtocol(id, &kTVXTVXRotationContextClassSerializable);
        TVXRegisterIntrospectableProtocol(id, &kTVXTVXRotationContextClassIntrospectable);
        TVXRegisterKVOProtocol(id, &kTVXTVXRotationContextClassKVO);
    });
    TVXMatrix4x4MakeIdentity(&r->matrix);
    r->validity = kTVXRotationMatrixValid;
    return r;
}

void TVXRotationResetToIdentity(TVXRotation* rotation) {
    if (!TVX_CHECK_ARGUMENT(rotation)) return;
    TVXMatrix4x4 identity;
    TVXMatrix4x4MakeIdentity(&identity);
    // Goes through makeWith, so the owner is notified even when the rotation was the identity
    // already.
    makeWith(rotation, &TVXRotationBody::matrix, &identity, kTVXRotationMatrixValid, true);
}

void TVXRotationSetParent(TVXRotation* rotation, RfTypeRef owner) {
    // No retain and no notice: an owner that dies before the rotation must first set this to null,
    // or later changes would notify a dead object.
    if (TVX_CHECK_ARGUMENT(rotation)) rotation->owner = owner;
}

RfTypeRef TVXRotationGetParent(TVXRotation* rotation) {
    if (!TVX_CHECK_ARGUMENT(rotation)) return nullptr;
    return rotation->owner;
}

void TVXRotationMakeWithMatrix(TVXRotation* rotation, const TVXMatrix4x4* m) {
    makeWith(rotation, &TVXRotationBody::matrix, m, kTVXRotationMatrixValid, true);
}

void TVXRotationMakeWithEuler(TVXRotation* rotation, const TVXVector3* angles) {
    makeWith(rotation, &TVXRotationBody::euler, angles, kTVXRotationEulerValid, true);
}

void TVXRotationMakeWithAxisAngle(TVXRotation* rotation, const TVXVector4* axisAngle) {
    makeWith(rotation, &TVXRotationBody::axisAngle, axisAngle, kTVXRotationAxisAngleValid, true);
}

void TVXRotationMakeWithQuaternion(TVXRotation* rotation, const TVXQuaternion* q) {
    makeWith(rotation, &TVXRotationBody::quaternion, q, kTVXRotationQuaternionValid, true);
}

void TVXRotationMakeWithQuaternion_(TVXRotation* rotation, const TVXQuaternion* q) {
    makeWith(rotation, &TVXRotationBody::quaternion, q, kTVXRotationQuaternionValid, false);
}

const TVXMatrix4x4* TVXRotationGetMatrix(TVXRotation* r) {
    if (!TVX_CHECK_ARGUMENT(r)) return nullptr;
    if (r->validity & kTVXRotationMatrixValid) return &r->matrix;
    // Sources are tried in the order quaternion, Euler, axis-angle. The new bit is added to the
    // others, so Euler alone (2) becomes Euler and matrix (3), and the next call returns at once.
    if (r->validity & kTVXRotationQuaternionValid) {
        TVXMatrix4x4MakeRotation(&r->matrix, &r->quaternion);
    } else if (r->validity & kTVXRotationEulerValid) {
        TVXMatrix4x4MakeEulerRotation(&r->matrix, &r->euler);
    } else if (r->validity & kTVXRotationAxisAngleValid) {
        // The quaternion is a local step on the way to the matrix; the rotation's own quaternion
        // field and its bit are left untouched.
        TVXQuaternion q;
        TVXQuaternionMakeAxisAngle(&q, &r->axisAngle);
        TVXQuaternionGetMatrix4x4(&q, &r->matrix);
    } else {
        TVX_LOG_ERROR("invalid rotation object");
        return nullptr;
    }
    r->validity |= kTVXRotationMatrixValid;
    return &r->matrix;
}

const TVXQuaternion* TVXRotationGetQuaternion(TVXRotation* r) {
    if (!TVX_CHECK_ARGUMENT(r)) return nullptr;
    if (r->validity & kTVXRotationQuaternionValid) return &r->quaternion;
    // The matrix is preferred here over Euler and axis-angle, so the source depends on what has
    // been cached, not on which form was set last.
    if (r->validity & kTVXRotationMatrixValid) {
        TVXQuaternionMakeFromMatrix4x4(&r->quaternion, &r->matrix);
    } else if (r->validity & kTVXRotationEulerValid) {
        TVXQuaternionMakeEuler(&r->quaternion, r->euler.x, r->euler.y, r->euler.z);
    } else if (r->validity & kTVXRotationAxisAngleValid) {
        TVXQuaternionMakeAxisAngle(&r->quaternion, &r->axisAngle);
    } else {
        TVX_LOG_ERROR("invalid rotation object");
        return nullptr;
    }
    r->validity |= kTVXRotationQuaternionValid;
    return &r->quaternion;
}

const TVXVector3* TVXRotationGetEuler(TVXRotation* r) {
    if (!TVX_CHECK_ARGUMENT(r)) return nullptr;
    if (r->validity & kTVXRotationEulerValid) return &r->euler;
    if (r->validity & kTVXRotationMatrixValid) {
        TVXMatrix4x4Euler(&r->matrix, &r->euler);
    } else if (r->validity & kTVXRotationQuaternionValid) {
        TVXQuaternionGetEuler(&r->quaternion, &r->euler);
    } else if (r->validity & kTVXRotationAxisAngleValid) {
        TVXVector4GetEuler(&r->axisAngle, &r->euler);
    } else {
        TVX_LOG_ERROR("invalid rotation object");
        return nullptr;
    }
    r->validity |= kTVXRotationEulerValid;
    return &r->euler;
}

const TVXVector4* TVXRotationGetAxisAngle(TVXRotation* r) {
    if (!TVX_CHECK_ARGUMENT(r)) return nullptr;
    if (r->validity & kTVXRotationAxisAngleValid) return &r->axisAngle;
    // Goes by way of the quaternion, which is cached as a side effect: from a matrix alone,
    // validity runs 1, 5, 13. The axis-angle bit is known to be clear here, so
    // TVXRotationGetQuaternion cannot pick that form as its source.
    const TVXQuaternion* q = TVXRotationGetQuaternion(r);
    if (!q) return nullptr;
    TVXQuaternionGetAxisAngle(q, &r->axisAngle);
    r->validity |= kTVXRotationAxisAngleValid;
    return &r->axisAngle;
}

bool TVXRotationIsIdentity(TVXRotation* r) {
    if (!TVX_CHECK_ARGUMENT(r)) return true;
    // Tests a form that is already valid and derives none, so validity is unchanged by the
    // question. Null, and a rotation with no valid form, answer true.
    if (r->validity & kTVXRotationEulerValid) return TVXVector3IsZero(&r->euler);
    if (r->validity & kTVXRotationQuaternionValid) return TVXQuaternionIsIdentity(&r->quaternion);
    if (r->validity & kTVXRotationAxisAngleValid)
        return r->axisAngle.x == 0 && r->axisAngle.y == 0 && r->axisAngle.z == 0;
    if (r->validity & kTVXRotationMatrixValid) return TVXMatrix4x4IsIdentity(&r->matrix);
    TVX_LOG_ERROR("TVXRotationIsIdentity: invalid rotation");
    return true;
}
