#pragma once
// Bounding volumes in an object's own space: an axis-aligned box and a sphere, with the two small
// value classes that scripts receive.

#include <string>
#include <vector>

#include "engine/math/TVXMathTypes.h"
#include "platform/Ks/core/KsObject.h"

class VXKMV_BoundingVolume {
public:
    virtual ~VXKMV_BoundingVolume() = default;
    // False when the object has no volume; the outputs are meaningful only on true.
    virtual bool getBoundingBoxMin(TVXVector3* min, TVXVector3* max) = 0;
    virtual bool getBoundingSphereCenter(TVXVector3* center, double* radius) = 0;
};

class VXKMV_BoundingBox : public KsObject {
    KS_DECLARE_CLASS(VXKMV_BoundingBox)
public:
    TVXVector3 min() const { return min_; }
    void setMin(const TVXVector3& v) { min_ = v; }
    TVXVector3 max() const { return max_; }
    void setMax(const TVXVector3& v) { max_ = v; }
    std::string description() const override;
    static const std::vector<std::string>& propertyKeys();
    static int baseTypeForProperty(const std::string& key);

private:
    TVXVector3 min_{};
    TVXVector3 max_{};
};

class VXKMV_BoundingSphere : public KsObject {
    KS_DECLARE_CLASS(VXKMV_BoundingSphere)
public:
    TVXVector3 center() const { return center_; }
    void setCenter(const TVXVector3& v) { center_ = v; }
    double radius() const { return radius_; }
    void setRadius(double r) { radius_ = r; }
    std::string description() const override;
    static const std::vector<std::string>& propertyKeys();
    static int baseTypeForProperty(const std::string& key);

private:
    TVXVector3 center_{};
    double radius_ = 0;
};
