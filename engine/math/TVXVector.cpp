/*
 * Moves three- and four-component vectors to and from property lists, prints them, and turns
 * axis-angle values into Euler angles by way of a quaternion.
 */
#include "engine/math/TVXVector.h"

#include <cstdio>

#include "engine/foundation/TVXSerialization.h"
#include "engine/math/TVXQuaternion.h"

bool TVXVector3InitWithPropertyList(TVXVector3* out, const KsValue* propertyList) {
    TVXFloat values[3];
    // The numbers land in a local array first, so a failed read leaves out untouched.
    if (!out || !TVXReadTVXFloatArray(propertyList, values, 3)) return false;
    *out = {values[0], values[1], values[2]};
    return true;
}

KsValue TVXVector3CopyPropertyList(const TVXVector3* v) {
    if (!v) return {};
    const TVXFloat values[3] = {v->x, v->y, v->z};
    return TVXCreatePropertyListFromTVXFloatBuffer(values, 3);
}

void TVXVector3Print(const TVXVector3* v) {
    std::printf("%f %f %f\n", static_cast<float>(v->x), static_cast<float>(v->y), static_cast<float>(v->z));
}

// The angle is taken from w, in radians. A zero axis becomes the identity quaternion and so gives
// zero angles; near the poles the rule of TVXQuaternionGetEuler applies.
void TVXVector4GetEuler(const TVXVector4* axisAngle, TVXVector3* out) {
    TVXQuaternion q;
    TVXQuaternionMakeAxisAngle(&q, axisAngle);
    TVXQuaternionGetEuler(&q, out);
}

bool TVXVector4InitWithPropertyList(TVXVector4* out, const KsValue* propertyList) {
    TVXFloat values[4];
    if (!out || !TVXReadTVXFloatArray(propertyList, values, 4)) return false;
    *out = {values[0], values[1], values[2], values[3]};
    return true;
}

KsValue TVXVector4CopyPropertyList(const TVXVector4* v) {
    if (!v) return {};
    const TVXFloat values[4] = {v->x, v->y, v->z, v->w};
    return TVXCreatePropertyListFromTVXFloatBuffer(values, 4);
}

void TVXVector4Print(const TVXVector4* v) {
    std::printf("%f %f %f %f\n", static_cast<float>(v->x), static_cast<float>(v->y), static_cast<float>(v->z),
                static_cast<float>(v->w));
}
