#pragma once
// The local transform of a node: a position, a rotation object and a scale, or an explicit matrix,
// with an optional pivot (another transforms object whose inverse applies first), composed lazily
// into cached matrices. The owner (the node) is told before and after every change through its KVO
// table, with the transforms object as the value; the animation system writes the fields directly
// through the protocol tables. The transform matrix, when composed, is Mult(Mult(S, R), T).
//
// No lock: getters write caches, so the caller serialises all access (the scene lock).

#include <cstdint>

#include "engine/core/TVXRotation.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/math/TVXMathTypes.h"

enum : uint8_t {
    kTVXTransformsFinalMatrixValid = 1,
    kTVXTransformsTransformMatrixValid = 2,
    kTVXTransformsPartsValid = 4,
    kTVXTransformsIsIdentityAnswer = 8,
    kTVXTransformsIsIdentityCached = 16,
    kTVXTransformsSourceIsNotAnimatable = 32,
};

struct TVXTransformsBody;
using TVXTransforms = RfInstanceOf<TVXTransformsBody>;

struct TVXTransformsBody {
    TVXMatrix4x4 finalMatrix;      // cached result of TVXTransformsGetMatrix
    TVXMatrix4x4 transformMatrix;  // set, or composed from the parts
    TVXVector3 position;
    TVXRotation* rotation;  // retained; this object is its owner
    TVXVector3 scale;
    TVXTransforms* pivot;  // retained or null; this object is its owner
    uint8_t flags;
    RfTypeRef owner;  // not retained
};

RfTypeID TVXTransformsGetTypeID();
// At identity (only the parts valid, the identity answer cached), with a rotation of its own.
Ref<TVXTransforms> TVXTransformsCreate();
Ref<TVXTransforms> TVXTransformsCreateCopy(TVXTransforms* transforms);
// The destination takes the source's valid forms (the rotation by value, into its own rotation
// object) and a copy of its pivot; its final matrix and identity answer become stale.
void TVXTransformsCopy(TVXTransforms* source, TVXTransforms* destination);
void TVXTransformsResetToIdentity(TVXTransforms* transforms);
void TVXTransformsMakeWithAffineTransforms(TVXTransforms* transforms, const TVXVector3* position,
                                           const TVXQuaternion* quaternion, const TVXVector3* scale);

// Setters of the parts: the parts are made current first (decomposing the matrix when only it was
// valid), the part is written, the matrices become stale; the owner is told before and after.
void TVXTransformsSetPosition(TVXTransforms* transforms, const TVXVector3* position);
void TVXTransformsSetScale(TVXTransforms* transforms, const TVXVector3* scale);
void TVXTransformsSetQuaternionRotation(TVXTransforms* transforms, const TVXQuaternion* quaternion);
// Replaces the rotation object (retaining the new one and becoming its owner).
void TVXTransformsSetRotation(TVXTransforms* transforms, TVXRotation* rotation);
// Only the transform matrix valid.
void TVXTransformsSetTransformMatrix(TVXTransforms* transforms, const TVXMatrix4x4* m);
void TVXTransformsSetMatrix(TVXTransforms* transforms, const TVXMatrix4x4* m);

// The parts, made current first. A matrix that does not decompose (an m15 of 0, a singular 3x3
// part) gives its translation, keeps the rotation held before and takes the lengths of its axis
// images as scale (0 where an axis vanished).
const TVXVector3* TVXTransformsGetPosition(TVXTransforms* transforms);
TVXRotation* TVXTransformsGetRotation(TVXTransforms* transforms);
const TVXVector3* TVXTransformsGetScale(TVXTransforms* transforms);
const TVXMatrix4x4* TVXTransformsGetTransformMatrix(TVXTransforms* transforms);
// The transform matrix after the inverse of the pivot's (when the pivot is no identity and can be
// inverted).
const TVXMatrix4x4* TVXTransformsGetMatrix(TVXTransforms* transforms);
// Whether the final matrix is exactly the identity; cached until the next change.
bool TVXTransformsIsIdentity(TVXTransforms* transforms);
bool TVXTransformsPivotIsIdentity(TVXTransforms* transforms);

// Exchanges the pivot object only: no notice, caches left alone.
void TVXTransformsSetPivot(TVXTransforms* transforms, TVXTransforms* pivot);
void TVXTransformsResetPivot(TVXTransforms* transforms);
// Make an identity pivot when there is none, then set it; the pivot tells its owner.
void TVXTransformsSetPivotMatrix(TVXTransforms* transforms, const TVXMatrix4x4* m);
void TVXTransformsSetPivotPosition(TVXTransforms* transforms, const TVXVector3* position);
void TVXTransformsSetPivotQuaternionRotation(TVXTransforms* transforms, const TVXQuaternion* quaternion);
void TVXTransformsSetPivotRotation(TVXTransforms* transforms, TVXRotation* rotation);
void TVXTransformsSetPivotScale(TVXTransforms* transforms, const TVXVector3* scale);
TVXTransforms* TVXTransformsGetPivot(TVXTransforms* transforms);
// Null without a pivot.
const TVXMatrix4x4* TVXTransformsGetPivotMatrix(TVXTransforms* transforms);
const TVXVector3* TVXTransformsGetPivotPosition(TVXTransforms* transforms);
TVXRotation* TVXTransformsGetPivotRotation(TVXTransforms* transforms);
const TVXVector3* TVXTransformsGetPivotScale(TVXTransforms* transforms);

void TVXTransformsSetParent(TVXTransforms* transforms, RfTypeRef owner);
RfTypeRef TVXTransformsGetParent(TVXTransforms* transforms);
// Set by the scene importer for transforms whose source cannot be animated.
void TVXTransformsSetSourceIsNotAnimatable(TVXTransforms* transforms, bool flag);
bool TVXTransformsGetSourceIsNotAnimatable(TVXTransforms* transforms);
