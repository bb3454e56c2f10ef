/*
 * Holds a transform in two interchangeable forms, the parts (position, rotation, scale) and a
 * matrix, and derives a final matrix that also takes in an optional pivot. Flags tell which forms
 * are current: a setter writes one form and drops the others, and a getter converts on demand. At
 * least one of parts and transform matrix has to be valid at any time, because each is rebuilt
 * from the other. Changes are bracketed by will-change and did-change notices to the owner; a
 * pivot's owner is the transforms that holds it, so a change in the pivot makes the holder's final
 * matrix stale.
 */
#include "engine/core/TVXTransforms.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXUtilities.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXQuaternion.h"
#include "engine/math/TVXVector.h"

namespace {

// The three bits that say which form is current. TVXTransformsCopy replaces them as a group and
// keeps the destination's other bits.
constexpr uint8_t kForms =
    kTVXTransformsFinalMatrixValid | kTVXTransformsTransformMatrixValid | kTVXTransformsPartsValid;

void clear(TVXTransforms* t, uint8_t bits) { t->flags = static_cast<uint8_t>(t->flags & ~bits); }

// The identity answer is computed from the final matrix, so it has to go stale together with it.
// The parts and the transform matrix keep their state.
void markFinalStale(TVXTransforms* t) {
    clear(t, kTVXTransformsFinalMatrixValid | kTVXTransformsIsIdentityCached | kTVXTransformsIsIdentityAnswer);
}

// True only if the whole range lies in the field: in a field of 12 bytes, 4 bytes at offset 8 fit,
// 8 bytes at offset 8 do not. Callers that only ask where an address points pass a size of 1.
bool insideField(const void* address, size_t size, const void* field, size_t length) {
    const char* a = static_cast<const char*>(address);
    const char* f = static_cast<const char*>(field);
    return a >= f && a + size <= f + length;
}

bool insideTransformMatrix(TVXTransforms* t, const void* address) {
    return insideField(address, 1, &t->transformMatrix, sizeof t->transformMatrix);
}

// Must not be called with the rotation already held: the parent set on it would be cleared again
// as that of the old one. TVXTransformsSetRotation returns early for that case.
void adoptRotation(TVXTransforms* t, TVXRotation* rotation) {
    TVXRotation* old = t->rotation;
    t->rotation = TVXRetain(rotation);
    if (rotation) TVXRotationSetParent(rotation, t);
    if (old) {
        // The old rotation may have been given to another transforms meanwhile; its parent is then
        // no longer t and must stay.
        if (TVXRotationGetParent(old) == t) TVXRotationSetParent(old, nullptr);
        TVXRelease(old);
    }
}

// The parts from the transform matrix, when only it is valid.
void makePartsCurrent(TVXTransforms* t) {
    // Nothing to do when the parts are current, or when there is no valid matrix to read them
    // from.
    if (!(t->flags & kTVXTransformsTransformMatrixValid) || (t->flags & kTVXTransformsPartsValid)) return;
    TVXVector3 position, scale;
    TVXQuaternion q;
    const TVXMatrix4x4& m = t->transformMatrix;
    if (TVXMatrix4x4GetAffineTransforms(&m, &position, &q, &scale)) {
        t->position = position;
        t->scale = scale;
        // This writes into the rotation object already held, so pointers to it stay good. If the
        // rotation reported the write to its parent, transformsDidChange would drop the matrix
        // that is being read here.
        TVXRotationMakeWithQuaternion_(t->rotation, &q);
    } else {
        // What a singular matrix still tells: its translation and the lengths of its axis images
        // (0 where an axis vanished); the rotation held before stays.
        const TVXFloat w = m.m[15] != 0 ? m.m[15] : 1;
        // Dividing by w undoes a common factor: with m[15] = 2 and m[12] = 6 the position's x is
        // 3, and an axis image of length 4 gives a scale of 2. Lengths are never negative, so a
        // mirrored axis loses its sign on this path.
        t->position = {m.m[12] / w, m.m[13] / w, m.m[14] / w};
        const TVXVector3 x = {m.m[0], m.m[1], m.m[2]}, y = {m.m[4], m.m[5], m.m[6]}, z = {m.m[8], m.m[9], m.m[10]};
        t->scale = {TVXVector3Length(&x) / std::fabs(w), TVXVector3Length(&y) / std::fabs(w),
                    TVXVector3Length(&z) / std::fabs(w)};
    }
    // The transform matrix stays valid too, so reading a part costs no recomposition afterwards.
    t->flags |= kTVXTransformsPartsValid;
}

void composeTransformMatrix(TVXTransforms* t) {
    // Past this check the parts are taken as current. Code that clears the matrix bit therefore
    // has to make the parts current first.
    if (t->flags & kTVXTransformsTransformMatrixValid) return;
    TVXMatrix4x4 s, r, m;
    TVXMatrix4x4MakeScale(&s, &t->scale);
    const TVXMatrix4x4* rotation = TVXRotationGetMatrix(t->rotation);
    if (rotation)
        r = *rotation;
    else
        TVXMatrix4x4MakeIdentity(&r);
    // Scale comes first, then rotation, then translation: with scale 2, no rotation and position
    // (5, 0, 0), the point (1, 0, 0) goes to (7, 0, 0), where the opposite order would give (12,
    // 0, 0). makePartsCurrent relies on the same order when it takes the lengths of the axis
    // images as the scale. The pivot is left to TVXTransformsGetMatrix.
    TVXMatrix4x4Mult(&s, &r, &m);
    TVXMatrix4x4 translation;
    TVXMatrix4x4MakeTranslation(&translation, &t->position);
    TVXMatrix4x4Mult(&m, &translation, &t->transformMatrix);
    t->flags |= kTVXTransformsTransformMatrixValid;
}

template <class Write>
void changePart(TVXTransforms* t, Write&& write) {
    // The owner hears of the change while the old value can still be read.
    TVXValueWillChange(t->owner, t);
    // Without this, setting one part after a matrix was set would lose the others. After a matrix
    // with scale 2 and translation (5, 0, 0), setting position (1, 0, 0) has to keep the scale of
    // 2, which until now existed only in the matrix.
    makePartsCurrent(t);
    clear(t, kTVXTransformsTransformMatrixValid);
    write();
    t->flags |= kTVXTransformsPartsValid;
    markFinalStale(t);
    TVXValueDidChange(t->owner, t);
}

TVXTransforms* pivotOf(TVXTransforms* t) {
    // Creates the pivot on first use. A new pivot is the identity, so adding it does not alter the
    // final matrix and needs no flag change. If creation fails the result is null, which the
    // setters called with it reject.
    if (!t->pivot) {
        Ref<TVXTransforms> pivot = TVXTransformsCreate();
        TVXTransformsSetPivot(t, pivot.get());
    }
    return t->pivot;
}

// ---- Protocol entries ----

void transformsWillChange(RfTypeRef object, const void* value) {
    TVXTransforms* t = TVXSelf<TVXTransforms>(object);
    TVXValueWillChange(t->owner, t);
    // A change of a part, the rotation or the pivot makes transformsDidChange drop the matrix, so
    // the parts must hold the full value before that. For a write to the matrix it is the parts
    // that get dropped, and converting them would be wasted.
    if (!insideTransformMatrix(t, value)) makePartsCurrent(t);
}

void transformsDidChange(RfTypeRef object, const void* value) {
    TVXTransforms* t = TVXSelf<TVXTransforms>(object);
    markFinalStale(t);
    // A pivot reports a change to its owner with its own address as the value, so an address
    // anywhere inside the pivot object counts as coming from it.
    const bool fromPivot = t->pivot && insideField(value, 1, t->pivot, sizeof(TVXTransforms));
    if (value == t->rotation || fromPivot) {
        // Loses nothing only because transformsWillChange has made the parts current; the two
        // calls have to come as a pair and in that order.
        clear(t, kTVXTransformsTransformMatrixValid);
    } else if (insideTransformMatrix(t, value)) {
        clear(t, kTVXTransformsPartsValid);
        t->flags |= kTVXTransformsTransformMatrixValid;
    } else {
        // What remains is position or scale. With stale parts, the write would have landed among
        // outdated neighbours and the matrix dropped below would be the last good form.
        TVX_ASSERT_TEXT("transforms->_affineValid == 1", t->flags & kTVXTransformsPartsValid,
                        "inconsistency in _TVXTransformsValueDidChange");
        clear(t, kTVXTransformsTransformMatrixValid);
    }
    TVXValueDidChange(t->owner, t);
}

bool insidePivotMatrix(TVXTransforms* t, const void* address, size_t size) {
    return t->pivot && insideField(address, size, &t->pivot->transformMatrix, sizeof t->pivot->transformMatrix);
}

void transformsSetValue(RfTypeRef object, void* destination, const void* source, size_t byteCount) {
    TVXTransforms* t = TVXSelf<TVXTransforms>(object);
    // The pivot's matrix is animated through its owner; the pivot keeps its own forms in step and
    // tells the owner.
    if (byteCount && insidePivotMatrix(t, destination, byteCount))
        return transformsSetValue(t->pivot, destination, source, byteCount);
    // Only the animatable values are written, and never past them.
    if (!source || byteCount == 0 ||
        !(insideField(destination, byteCount, &t->transformMatrix, sizeof t->transformMatrix) ||
          insideField(destination, byteCount, &t->position, sizeof t->position) ||
          insideField(destination, byteCount, &t->scale, sizeof t->scale))) {
        TVX_LOG_ERROR("_TVXTransformsSetValue: the address is no animatable value of the transforms");
        return;
    }
    // For position and scale this first brings the parts up to date, so writing a single component
    // keeps the others. It does not compose the matrix: elements outside a partial matrix write
    // are current only if transformsPrepareValue or a getter composed it before.
    transformsWillChange(object, destination);
    // memmove, since the source may overlap the destination.
    std::memmove(destination, source, byteCount);
    transformsDidChange(object, destination);
}

void transformsPrepareValue(RfTypeRef object, void* address) {
    TVXTransforms* t = TVXSelf<TVXTransforms>(object);
    if (insidePivotMatrix(t, address, 1)) return transformsPrepareValue(t->pivot, address);
    // The matrix is composed lazily: after a change of a part it is stale until read.
    if (insideTransformMatrix(t, address))
        composeTransformMatrix(t);
    else
        makePartsCurrent(t);
}

KsValue transformsInstanceVariables(RfTypeRef object) {
    TVXTransforms* t = TVXSelf<TVXTransforms>(object);
    KsArray variables;
    // The addresses name storage, not current values: the matrix or the parts behind them can be
    // stale until transformsPrepareValue has run for that address. The final matrix is derived and
    // is not offered.
    variables.push_back(TVXInstanceVariableDescriptionMake("matrix", kTVXBaseTypeMatrix4x4, &t->transformMatrix,
                                                           kTVXTypeSemanticValue));
    variables.push_back(
        TVXInstanceVariableDescriptionMake("position", kTVXBaseTypeVector3, &t->position, kTVXTypeSemanticValue));
    variables.push_back(TVXInstanceVariableDescriptionMake("rotation", kTVXBaseTypePointer, &t->rotation,
                                                           kTVXTypeSemanticObjectReference));
    variables.push_back(
        TVXInstanceVariableDescriptionMake("scale", kTVXBaseTypeVector3, &t->scale, kTVXTypeSemanticValue));
    variables.push_back(
        TVXInstanceVariableDescriptionMake("pivot", kTVXBaseTypePointer, &t->pivot, kTVXTypeSemanticObjectReference));
    return variables;
}

bool transformsInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options, Ref<KsError>* error) {
    TVXTransforms* t = TVXSelf<TVXTransforms>(object);
    TVXValueWillChange(t->owner, t);
    if (error) *error = nullptr;
    const KsValue described = propertyList ? *propertyList : KsValue();
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    static const KsDictionary kEmpty;
    // A null or non-dictionary property list is treated as an empty one, which then fails below
    // for want of the three parts.
    if (!form) form = &kEmpty;
    // A matrix takes precedence: when this key is present, position, scale and rotation are not
    // looked at.
    if (const KsValue* matrix = form->find("matrix4x4")) {
        TVXMatrix4x4 m;
        if (!TVXMatrix4x4InitWithPropertyList(&m, matrix)) {
            TVX_LOG_ERROR("Could not read a matrix (serializedData: %@)", described);
            TVXSetMalformedDocumentError(error);
            return false;
        }
        TVXTransformsSetTransformMatrix(t, &m);
    } else {
        // All three parts are tried before the result is judged, so those that could be read have
        // already been set when the function fails.
        bool complete = true;
        TVXVector3 v;
        if (const KsValue* position = form->find("position"); position && TVXVector3InitWithPropertyList(&v, position))
            TVXTransformsSetPosition(t, &v);
        else
            complete = false;
        if (const KsValue* scale = form->find("scale"); scale && TVXVector3InitWithPropertyList(&v, scale))
            TVXTransformsSetScale(t, &v);
        else
            complete = false;
        const KsValue* rotation = form->find("rotation");
        if (rotation) {
            if (!t->rotation) {
                Ref<TVXRotation> r = TVXRotationCreate();
                adoptRotation(t, r.get());
            }
            // No error object is passed down; a rotation or pivot that cannot be read is reported
            // as a malformed document for the whole transform.
            if (!TVXInitWithPropertyList(t->rotation, rotation, options, nullptr)) complete = false;
        } else {
            complete = false;
        }
        if (!complete) {
            TVX_LOG_ERROR(
                "Could not read a transform, position, scale and rotation have to be present (serializedData: %@)",
                described);
            TVXSetMalformedDocumentError(error);
            return false;
        }
    }
    if (const KsValue* pivot = form->find("pivot")) {
        Ref<TVXTransforms> read = TVXTransformsCreate();
        if (!read || !TVXInitWithPropertyList(read.get(), pivot, options, nullptr)) {
            TVX_LOG_ERROR("Could not read the pivot (serializedData: %@)", described);
            TVXSetMalformedDocumentError(error);
            return false;
        }
        TVXTransformsSetPivot(t, read.get());
        // TVXTransformsSetPivot exchanges the objects but touches no flags, so the final matrix is
        // marked stale here.
        markFinalStale(t);
    }
    TVXValueDidChange(t->owner, t);
    return true;
}

KsValue transformsCopyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options,
                                   Ref<KsError>* error) {
    TVXTransforms* t = TVXSelf<TVXTransforms>(object);
    KsDictionary form;
    // The matrix is written whichever form is current. The parts are not stored and come from
    // decomposing the matrix after it is read back.
    form.set("matrix4x4", TVXMatrix4x4CopyPropertyList(TVXTransformsGetTransformMatrix(t)));
    if (t->pivot) {
        KsValue pivot = TVXCopyPropertyList(t->pivot, library, options, error);
        if (!pivot.isNull()) form.set("pivot", std::move(pivot));
    }
    return form;
}

bool transformsFinalizeDeserialization(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
void transformsFillLibrary(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

const TVXAnimatableTable kTVXTVXTransformsContextClassAnimatable = {transformsSetValue, transformsPrepareValue};
const TVXIntrospectableTable kTVXTVXTransformsContextClassIntrospectable = {transformsInstanceVariables};
const TVXSerializableTable kTVXTVXTransformsContextClassSerializable = {
    transformsInit, transformsCopyPropertyList, transformsFinalizeDeserialization, transformsFillLibrary};
const TVXKVOTable kTVXTVXTransformsContextClassKVO = {transformsWillChange, transformsDidChange};

void transformsFinalize(RfTypeRef object) {
    TVXTransforms* t = TVXSelf<TVXTransforms>(object);
    // Posted first, while the rotation and the pivot are still attached. Detaching them afterwards
    // clears their back pointers to t, which matters when someone else still holds them.
    TVXPostWillDieNotification(kTVXNotificationAnimatableObjectWillDie, t);
    adoptRotation(t, nullptr);
    TVXTransformsSetPivot(t, nullptr);
}

Ref<RfString> transformsDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXTransforms>"); }

const TVXTypeRecord kTVXTransformsClass = {
    0, "TVXTransforms", nullptr, nullptr, transformsFinalize, nullptr, nullptr, transformsDescription, nullptr};

}  // namespace

RfTypeID TVXTransformsGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXTransformsClass);
}

Ref<TVXTransforms> TVXTransformsCreate() {
    // The code below relies on zeroed fields: adoptRotation reads the old rotation, and the
    // position is not set here.
    Ref<TVXTransforms> t = TVXTypeCreateInstance<TVXTransformsBody>(TVXTransformsGetTypeID());
    if (!t) return nullptr;
    static std::once_flag protocols;
    std::call_once(protocols, [] {
        const RfTypeID id = TVXTransformsGetTypeID();
        TVXRegisterAnimatableProtocol(id, &kTVXTVXTransformsContextClassAnimatable);
        TVXRegisterIntrospectableProtocol(id, &kTVXTVXTransformsContextClassIntrospectable);
        TVXRegisterSerializableProtocol(id, &kTVXTVXTransformsContextClassSerializable);
        TVXRegisterKVOProtocol(id, &kTVXTVXTransformsContextClassKVO);
    });
    Ref<TVXRotation> rotation = TVXRotationCreate();
    if (!rotation) return nullptr;
    adoptRotation(t.get(), rotation.get());
    t->scale = {1, 1, 1};
    TVXMatrix4x4MakeIdentity(&t->transformMatrix);
    TVXMatrix4x4MakeIdentity(&t->finalMatrix);
    // Only the parts count as valid, so the first matrix read composes it. The identity answer is
    // known in advance and needs no computation.
    t->flags = kTVXTransformsPartsValid | kTVXTransformsIsIdentityCached | kTVXTransformsIsIdentityAnswer;
    return t;
}

Ref<TVXTransforms> TVXTransformsCreateCopy(TVXTransforms* transforms) {
    if (!TVX_CHECK_ARGUMENT(transforms)) return nullptr;
    Ref<TVXTransforms> copy = TVXTransformsCreate();
    if (copy) TVXTransformsCopy(transforms, copy.get());
    return copy;
}

// Only the forms valid in the source are copied. The rotation is carried over by value and the
// pivot is copied as well, so the two transforms share neither. The destination keeps its owner
// and its not-animatable flag.
void TVXTransformsCopy(TVXTransforms* source, TVXTransforms* destination) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(destination) || source == destination) return;
    const uint8_t forms = source->flags & kForms;
    if (forms & kTVXTransformsPartsValid) {
        destination->position = source->position;
        destination->scale = source->scale;
        if (!destination->rotation) {
            Ref<TVXRotation> r = TVXRotationCreate();
            adoptRotation(destination, r.get());
        }
        if (const TVXMatrix4x4* m = TVXRotationGetMatrix(source->rotation))
            TVXRotationMakeWithMatrix(destination->rotation, m);
    }
    if (forms & kTVXTransformsTransformMatrixValid) destination->transformMatrix = source->transformMatrix;
    if (forms & kTVXTransformsFinalMatrixValid) destination->finalMatrix = source->finalMatrix;
    // A copy without the source's pivot would not be one.
    Ref<TVXTransforms> pivot = source->pivot ? TVXTransformsCreateCopy(source->pivot) : nullptr;
    TVXTransformsSetPivot(destination, pivot.get());
    // The forms last: the rotation's notices above touch them.
    destination->flags = static_cast<uint8_t>((destination->flags & ~kForms) | forms);
    // The identity bits lie outside kForms and still describe the destination's earlier value, so
    // they have to be dropped.
    markFinalStale(destination);
}

void TVXTransformsResetToIdentity(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return;
    TVXValueWillChange(t->owner, t);
    t->position = {0, 0, 0};
    TVXQuaternion identity;
    TVXQuaternionMakeIdentity(&identity);
    // The rotation object is kept and only its value reset, so pointers handed out by
    // TVXTransformsGetRotation stay good.
    TVXRotationMakeWithQuaternion_(t->rotation, &identity);
    t->scale = {1, 1, 1};
    TVXTransformsSetPivot(t, nullptr);
    // Every bit but the not-animatable one is set afresh: the parts are the only valid form and
    // the identity answer is already known.
    t->flags = static_cast<uint8_t>((t->flags & kTVXTransformsSourceIsNotAnimatable) | kTVXTransformsPartsValid |
                                    kTVXTransformsIsIdentityCached | kTVXTransformsIsIdentityAnswer);
    TVXValueDidChange(t->owner, t);
}

void TVXTransformsMakeWithAffineTransforms(TVXTransforms* t, const TVXVector3* position,
                                           const TVXQuaternion* quaternion, const TVXVector3* scale) {
    if (!TVX_CHECK_ARGUMENT(t) || !TVX_CHECK_ARGUMENT(position) || !TVX_CHECK_ARGUMENT(quaternion) ||
        !TVX_CHECK_ARGUMENT(scale))
        return;
    TVXValueWillChange(t->owner, t);
    // Has to come before the writes. If the matrix were still the only valid form, a will-change
    // notice from the rotation would run makePartsCurrent and put the old position back over the
    // new one.
    clear(t, kTVXTransformsTransformMatrixValid);
    markFinalStale(t);
    t->flags |= kTVXTransformsPartsValid;
    t->position = *position;
    TVXRotationMakeWithQuaternion(t->rotation, quaternion);
    t->scale = *scale;
    TVXValueDidChange(t->owner, t);
}

void TVXTransformsSetPosition(TVXTransforms* t, const TVXVector3* position) {
    if (!TVX_CHECK_ARGUMENT(t) || !TVX_CHECK_ARGUMENT(position)) return;
    changePart(t, [&] { t->position = *position; });
}

void TVXTransformsSetScale(TVXTransforms* t, const TVXVector3* scale) {
    if (!TVX_CHECK_ARGUMENT(t) || !TVX_CHECK_ARGUMENT(scale)) return;
    changePart(t, [&] { t->scale = *scale; });
}

void TVXTransformsSetQuaternionRotation(TVXTransforms* t, const TVXQuaternion* quaternion) {
    if (!TVX_CHECK_ARGUMENT(t) || !TVX_CHECK_ARGUMENT(quaternion)) return;
    changePart(t, [&] { TVXRotationMakeWithQuaternion(t->rotation, quaternion); });
}

void TVXTransformsSetRotation(TVXTransforms* t, TVXRotation* rotation) {
    if (!TVX_CHECK_ARGUMENT(t) || !TVX_CHECK_ARGUMENT(rotation) || t->rotation == rotation) return;
    // The rotation is retained, not copied, and its parent becomes t. Later changes to that object
    // are changes of this transform.
    changePart(t, [&] { adoptRotation(t, rotation); });
}

void TVXTransformsSetTransformMatrix(TVXTransforms* t, const TVXMatrix4x4* m) {
    if (!TVX_CHECK_ARGUMENT(t) || !TVX_CHECK_ARGUMENT(m)) return;
    TVXValueWillChange(t->owner, t);
    // The matrix is replaced as a whole, so the stale form need not be brought up to date first;
    // the parts are decomposed only when someone reads them.
    t->transformMatrix = *m;
    clear(t, kTVXTransformsPartsValid);
    t->flags |= kTVXTransformsTransformMatrixValid;
    markFinalStale(t);
    TVXValueDidChange(t->owner, t);
}

// Sets the matrix before the pivot is applied, whereas TVXTransformsGetMatrix answers with the
// pivot's inverse included. With a pivot that is not the identity, the matrix set here is not the
// one read there.
void TVXTransformsSetMatrix(TVXTransforms* t, const TVXMatrix4x4* m) { TVXTransformsSetTransformMatrix(t, m); }

// The pointer leads into the object and is not a snapshot: it shows later changes, and after a
// matrix has been set it shows the new position only once the parts are read again.
const TVXVector3* TVXTransformsGetPosition(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return nullptr;
    makePartsCurrent(t);
    return &t->position;
}

TVXRotation* TVXTransformsGetRotation(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return nullptr;
    makePartsCurrent(t);
    return t->rotation;
}

const TVXVector3* TVXTransformsGetScale(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return nullptr;
    makePartsCurrent(t);
    return &t->scale;
}

// The transform without its pivot; TVXTransformsGetMatrix includes it.
const TVXMatrix4x4* TVXTransformsGetTransformMatrix(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return nullptr;
    composeTransformMatrix(t);
    return &t->transformMatrix;
}

const TVXMatrix4x4* TVXTransformsGetMatrix(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return nullptr;
    if (t->flags & kTVXTransformsFinalMatrixValid) return &t->finalMatrix;
    composeTransformMatrix(t);
    TVXMatrix4x4 inverse;
    // A pivot whose matrix has no inverse is left out.
    if (t->pivot && !TVXTransformsIsIdentity(t->pivot) &&
        TVXMatrix4x4Invert(TVXTransformsGetTransformMatrix(t->pivot), &inverse))
        TVXMatrix4x4Mult(&inverse, &t->transformMatrix, &t->finalMatrix);
    else
        t->finalMatrix = t->transformMatrix;
    // Stays valid until markFinalStale; a change inside the pivot gets there through its owner
    // notice.
    t->flags |= kTVXTransformsFinalMatrixValid;
    return &t->finalMatrix;
}

bool TVXTransformsIsIdentity(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return true;
    if (!(t->flags & kTVXTransformsIsIdentityCached)) {
        // Judged on the final matrix, so a transform that exactly cancels its pivot counts as the
        // identity.
        const bool identity = TVXMatrix4x4IsIdentity(TVXTransformsGetMatrix(t));
        t->flags |= kTVXTransformsIsIdentityCached;
        if (identity)
            t->flags |= kTVXTransformsIsIdentityAnswer;
        else
            clear(t, kTVXTransformsIsIdentityAnswer);
    }
    return t->flags & kTVXTransformsIsIdentityAnswer;
}

// A missing pivot counts as the identity.
bool TVXTransformsPivotIsIdentity(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return true;
    return !t->pivot || TVXTransformsIsIdentity(t->pivot);
}

void TVXTransformsSetPivot(TVXTransforms* t, TVXTransforms* pivot) {
    // The early return for the same pivot is needed: otherwise the owner set below would be
    // cleared again as that of the old pivot.
    if (!TVX_CHECK_ARGUMENT(t) || t->pivot == pivot) return;
    // A pivot whose own pivots lead back here would hold itself and compose forever.
    for (TVXTransforms* p = pivot; p; p = p->pivot)
        if (!TVX_ASSERT_TEXT("pivot != transforms", p != t, "a transforms object cannot be its own pivot")) return;
    TVXTransforms* old = t->pivot;
    // The new pivot is retained before the old one is released, since the old one may be its only
    // holder, as when a pivot is replaced by its own pivot.
    t->pivot = TVXRetain(pivot);
    if (pivot) pivot->owner = t;
    if (old) {
        // Only a pivot that still names t as its owner is detached; one that has since been given
        // to another transforms keeps that owner.
        if (old->owner == t) old->owner = nullptr;
        TVXRelease(old);
    }
}

void TVXTransformsResetPivot(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return;
    TVXValueWillChange(t->owner, t);
    // The matrix is dropped below, so a value held only there has to reach the parts first. The
    // transform itself stays the same; only the pivot's share of the final matrix goes away.
    makePartsCurrent(t);
    TVXTransformsSetPivot(t, nullptr);
    clear(t, kTVXTransformsTransformMatrixValid);
    markFinalStale(t);
    TVXValueDidChange(t->owner, t);
}

// The pivot setters work on the pivot as on any transforms and create it if there is none. They
// send no notice for t themselves: the pivot's own notices reach t as its owner.
void TVXTransformsSetPivotMatrix(TVXTransforms* t, const TVXMatrix4x4* m) {
    if (TVX_CHECK_ARGUMENT(t)) TVXTransformsSetTransformMatrix(pivotOf(t), m);
}

void TVXTransformsSetPivotPosition(TVXTransforms* t, const TVXVector3* position) {
    if (TVX_CHECK_ARGUMENT(t)) TVXTransformsSetPosition(pivotOf(t), position);
}

void TVXTransformsSetPivotQuaternionRotation(TVXTransforms* t, const TVXQuaternion* quaternion) {
    if (TVX_CHECK_ARGUMENT(t)) TVXTransformsSetQuaternionRotation(pivotOf(t), quaternion);
}

void TVXTransformsSetPivotRotation(TVXTransforms* t, TVXRotation* rotation) {
    if (TVX_CHECK_ARGUMENT(t)) TVXTransformsSetRotation(pivotOf(t), rotation);
}

void TVXTransformsSetPivotScale(TVXTransforms* t, const TVXVector3* scale) {
    if (TVX_CHECK_ARGUMENT(t)) TVXTransformsSetScale(pivotOf(t), scale);
}

TVXTransforms* TVXTransformsGetPivot(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return nullptr;
    return t->pivot;
}

// Unlike the setters, the pivot getters create nothing and answer null when there is no pivot.
const TVXMatrix4x4* TVXTransformsGetPivotMatrix(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t) || !t->pivot) return nullptr;
    return TVXTransformsGetTransformMatrix(t->pivot);
}

const TVXVector3* TVXTransformsGetPivotPosition(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t) || !t->pivot) return nullptr;
    return TVXTransformsGetPosition(t->pivot);
}

TVXRotation* TVXTransformsGetPivotRotation(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t) || !t->pivot) return nullptr;
    return TVXTransformsGetRotation(t->pivot);
}

const TVXVector3* TVXTransformsGetPivotScale(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t) || !t->pivot) return nullptr;
    return TVXTransformsGetScale(t->pivot);
}

// The owner is stored without being retained, so it must outlive t or be reset.
// TVXTransformsSetPivot uses the same field: giving a pivot another owner here cuts off the
// notices to the transforms that holds it.
void TVXTransformsSetParent(TVXTransforms* t, RfTypeRef owner) {
    if (TVX_CHECK_ARGUMENT(t)) t->owner = owner;
}

RfTypeRef TVXTransformsGetParent(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return nullptr;
    return t->owner;
}

// The flag is only kept for callers; it changes nothing about which form is current, and
// TVXTransformsResetToIdentity preserves it.
void TVXTransformsSetSourceIsNotAnimatable(TVXTransforms* t, bool flag) {
    if (!TVX_CHECK_ARGUMENT(t)) return;
    if (flag)
        t->flags |= kTVXTransformsSourceIsNotAnimatable;
    else
        clear(t, kTVXTransformsSourceIsNotAnimatable);
}

bool TVXTransformsGetSourceIsNotAnimatable(TVXTransforms* t) {
    if (!TVX_CHECK_ARGUMENT(t)) return false;
    return t->flags & kTVXTransformsSourceIsNotAnimatable;
}
