#pragma once
// Colour references of the 2-D drawing layer: immutable components in a colour space, alpha
// last.

#include <vector>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsObject.h"

class VX_EXPORT DyColor : public KsObject {
    KS_DECLARE_CLASS(DyColor)
public:
    // The components of the space followed by alpha; null for a null space or a wrong count.
    static Ref<DyColor> make(DyColorSpace* colorSpace, const std::vector<double>& components);
    // In a device RGB space.
    static Ref<DyColor> makeRGB(double red, double green, double blue, double alpha);

    DyColorSpace* colorSpace() const { return colorSpace_.get(); }
    // Including alpha.
    const std::vector<double>& components() const { return components_; }
    double alpha() const { return components_.back(); }
    // Red, green, blue and alpha: grey repeats its one component, CMYK is converted naively
    // (1 − c − k ...), other models answer their first three components.
    void getRGBA(double rgba[4]) const;

    bool isEqual(const KsObject* other) const override;
    std::string description() const override;

protected:
    DyColor(Ref<DyColorSpace> colorSpace, std::vector<double> components);
    ~DyColor() override;

private:
    Ref<DyColorSpace> colorSpace_;
    std::vector<double> components_;
};
