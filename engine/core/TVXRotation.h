#pragma once
// A rotation in up to four forms: a matrix, Euler angles, a quaternion and an axis-angle value. The
// form last set is valid; the others are derived from it on demand and kept until the next change.
// A rotation belongs to an owner (a transforms object), told before and after every change through
// its KVO table (TVXValueWillChange / TVXValueDidChange with the rotation as value). The animation
// system writes any form directly by address; the serialiser stores the first valid form.
//
// No lock: getters write the cache, so even readers are serialised by the caller (the scene lock).

#include <cstdint>

#include "engine/foundation/TVXProtocols.h"
#include "engine/math/TVXMathTypes.h"

enum : uint8_t {
    kTVXRotationMatrixValid = 1,
    kTVXRotationEulerValid = 2,
    kTVXRotationQuaternionValid = 4,
    kTVXRotationAxisAngleValid = 8,
    kTVXRotationFormsMask = 15,
};

struct TVXRotationBody {
    RfTypeRef owner;  // not retained
    TVXMatrix4x4 matrix;
    TVXVector3 euler;
    TVXQuaternion quaternion;
    TVXVector4 axisAngle;
    uint8_t validity;  // the forms above; bits 4 to 7 are kept by every operation
};
using TVXRotation = RfInstanceOf<TVXRotationBody>;

RfTypeID TVXRotationGetTypeID();
// The identity matrix, the only valid form.
Ref<TVXRotation> TVXRotationCreate();
void TVXRotationResetToIdentity(TVXRotation* rotation);
void TVXRotationSetParent(TVXRotation* rotation, RfTypeRef owner);
RfTypeRef TVXRotationGetParent(TVXRotation* rotation);

// The form becomes the only valid one, between the owner's will-change and did-change notices.
void TVXRotationMakeWithMatrix(TVXRotation* rotation, const TVXMatrix4x4* m);
void TVXRotationMakeWithEuler(TVXRotation* rotation, const TVXVector3* angles);
void TVXRotationMakeWithAxisAngle(TVXRotation* rotation, const TVXVector4* axisAngle);
void TVXRotationMakeWithQuaternion(TVXRotation* rotation, const TVXQuaternion* q);
// The same without the notices (for the owner's own decomposition).
void TVXRotationMakeWithQuaternion_(TVXRotation* rotation, const TVXQuaternion* q);

// The form inside the rotation, derived first when it is not valid; null, with "invalid rotation
// object", when no form is valid. The pointer stays valid while the rotation lives.
const TVXMatrix4x4* TVXRotationGetMatrix(TVXRotation* rotation);
const TVXVector3* TVXRotationGetEuler(TVXRotation* rotation);
const TVXQuaternion* TVXRotationGetQuaternion(TVXRotation* rotation);
const TVXVector4* TVXRotationGetAxisAngle(TVXRotation* rotation);
// Looks at the first valid form in the order Euler, quaternion, axis-angle (its axis only), matrix.
bool TVXRotationIsIdentity(TVXRotation* rotation);
