/*
 * Gives the box and sphere value classes their printed form and the property names with type codes
 * that describe them by key.
 */
#include "scene/VXKMV_BoundingVolume.h"

#include "platform/Ks/core/KsFormat.h"

KS_DEFINE_CLASS(VXKMV_BoundingBox, KsObject, nullptr)
KS_DEFINE_CLASS(VXKMV_BoundingSphere, KsObject, nullptr)

std::string VXKMV_BoundingBox::description() const {
    return KsFormat("bbox %p - min:[%f %f %f] max:[%f %f %f]", static_cast<const void*>(this), min_.x, min_.y, min_.z,
                    max_.x, max_.y, max_.z);
}

const std::vector<std::string>& VXKMV_BoundingBox::propertyKeys() {
    static const std::vector<std::string> keys = {"min", "max"};
    return keys;
}
// The key is not looked at: both corners are vectors, so one code serves them, and an unknown name
// gets it too.
int VXKMV_BoundingBox::baseTypeForProperty(const std::string&) { return 9; }

std::string VXKMV_BoundingSphere::description() const {
    return KsFormat("bsphere %p - center:[%f %f %f] radius:%f", static_cast<const void*>(this), center_.x, center_.y,
                    center_.z, radius_);
}

const std::vector<std::string>& VXKMV_BoundingSphere::propertyKeys() {
    static const std::vector<std::string> keys = {"center", "radius"};
    return keys;
}
// Any key but "center" answers 7, not just "radius".
int VXKMV_BoundingSphere::baseTypeForProperty(const std::string& key) { return key == "center" ? 9 : 7; }
