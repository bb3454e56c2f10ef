/*
 * Builds immutable colours and converts them to RGBA by the model of their space. make checks the
 * component count once, and the other methods rely on that when they take the last component as
 * alpha.
 */
#include "platform/Dy/DyColor.h"

#include <algorithm>

#include "platform/Ks/core/KsFormat.h"

KS_DEFINE_CLASS(DyColor, KsObject, nullptr)

DyColor::DyColor(Ref<DyColorSpace> colorSpace, std::vector<double> components)
    : colorSpace_(std::move(colorSpace)), components_(std::move(components)) {}
DyColor::~DyColor() = default;

Ref<DyColor> DyColor::make(DyColorSpace* colorSpace, const std::vector<double>& components) {
    // The extra one is alpha: an RGB space needs four values, a grey one two.
    if (!colorSpace || components.size() != colorSpace->numberOfComponents() + 1) return nullptr;
    return Ref<DyColor>::adopt(new DyColor(Ref<DyColorSpace>(colorSpace), components));
}

Ref<DyColor> DyColor::makeRGB(double red, double green, double blue, double alpha) {
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    return make(rgb.get(), {red, green, blue, alpha});
}

void DyColor::getRGBA(double rgba[4]) const {
    const std::vector<double>& c = components_;
    rgba[3] = c.back();
    switch (colorSpace_->model()) {
        case DyColorSpaceModel::Monochrome: rgba[0] = rgba[1] = rgba[2] = c[0]; return;
        case DyColorSpaceModel::CMYK:
            // With c = 0.2 and k = 0.3 red is 0.5; with c = 0.8 and k = 0.5 the difference is -0.3
            // and the clamp gives 0.
            for (int i = 0; i < 3; ++i) rgba[i] = std::clamp(1.0 - c[size_t(i)] - c[3], 0.0, 1.0);
            return;
        default:
            // The test i + 1 < c.size() keeps alpha out of the colours: {0.5, 1} gives 0.5, 0, 0.
            for (size_t i = 0; i < 3; ++i) rgba[i] = i + 1 < c.size() ? c[i] : 0.0;
            return;
    }
}

bool DyColor::isEqual(const KsObject* other) const {
    auto* o = dynamic_cast<const DyColor*>(other);
    return o && o->components_ == components_ && DyColorSpaceEqualToColorSpace(o->colorSpace(), colorSpace());
}

std::string DyColor::description() const {
    std::string text = KsFormat("<DyColor %p [", this);
    for (size_t i = 0; i < components_.size(); ++i) text += KsFormat(i ? " %g" : "%g", components_[i]);
    return text + "]>";
}
