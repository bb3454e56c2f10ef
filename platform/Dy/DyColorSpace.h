#pragma once
// Colour spaces of the 2-D drawing layer, backed by ICC profiles (Little CMS 2).
//
// Device spaces (grey, RGB, CMYK) are uncalibrated: each creation answers a new object, and all
// device spaces of one model are equal. Every other space carries an ICC profile and is equal to
// another when their profiles' definitions are equal (the digest below).

#include <cstdint>
#include <string>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

enum class DyColorSpaceModel : int32_t {
    Unknown = -1,
    Monochrome = 0,
    RGB = 1,
    CMYK = 2,
    Lab = 3,
    DeviceN = 4,
    Indexed = 5,
    Pattern = 6,
};

// Names of the generic spaces.
VX_EXPORT extern const char* const kDyColorSpaceGenericGray;
VX_EXPORT extern const char* const kDyColorSpaceGenericRGB;
VX_EXPORT extern const char* const kDyColorSpaceGenericCMYK;
VX_EXPORT extern const char* const kDyColorSpaceGenericRGBLinear;

// Video parameters (primaries, transfer function, YCbCr matrix).
enum class DyVideoPrimaries { SMPTE_C, EBU_3213, ITU_R_709 };
enum class DyVideoTransferFunction { ITU_R_709 };
enum class DyVideoMatrix { ITU_R_601, ITU_R_709 };

class VX_EXPORT DyColorSpace : public KsObject {
    KS_DECLARE_CLASS(DyColorSpace)
public:
    enum class Kind { DeviceGray, DeviceRGB, DeviceCMYK, Profile };

    Kind kind() const { return kind_; }
    DyColorSpaceModel model() const { return model_; }
    size_t numberOfComponents() const;
    // The generic name it was made with, or the profile's description.
    const std::string& name() const { return name_; }
    // The serialised ICC profile; empty for device spaces.
    const KsBytes& iccData() const { return icc_; }
    // The lcms2 profile handle (null for device spaces); owned by the colour space.
    void* profile() const { return profile_; }

    bool isEqual(const KsObject* other) const override;
    size_t hash() const override;
    std::string description() const override;

    // Internal: made by the creation functions below.
    DyColorSpace(Kind kind, DyColorSpaceModel model, std::string name, void* profile);

protected:
    ~DyColorSpace() override;

private:
    friend bool DyColorSpaceGetMD5Digest(const DyColorSpace* space, uint8_t digest[16]);
    Kind kind_;
    DyColorSpaceModel model_;
    std::string name_;
    void* profile_ = nullptr;
    KsBytes icc_;
    uint8_t digest_[16] = {};
    bool hasDigest_ = false;
};

VX_EXPORT Ref<DyColorSpace> DyColorSpaceCreateDeviceGray();
VX_EXPORT Ref<DyColorSpace> DyColorSpaceCreateDeviceRGB();
VX_EXPORT Ref<DyColorSpace> DyColorSpaceCreateDeviceCMYK();
// One of the kDyColorSpace… names, one shared object for each; null for an unknown name.
VX_EXPORT Ref<DyColorSpace> DyColorSpaceCreateWithName(const char* name);
// An RGB space with D65 white; null when the profile cannot be made.
VX_EXPORT Ref<DyColorSpace> DyColorSpaceCreateWithVideoParameters(DyVideoPrimaries primaries,
                                                                  DyVideoTransferFunction transfer,
                                                                  DyVideoMatrix matrix);
// From ICC profile bytes; null when they are not a usable profile.
VX_EXPORT Ref<DyColorSpace> DyColorSpaceCreateWithICCProfile(const KsBytes& data);

VX_EXPORT DyColorSpaceModel DyColorSpaceGetModel(const DyColorSpace* space);
// An MD5 of the space's definition: the ICC profile with its date and identifier fields cleared.
// False (no digest) for device spaces and null.
VX_EXPORT bool DyColorSpaceGetMD5Digest(const DyColorSpace* space, uint8_t digest[16]);
// Device spaces by model, the others by definition. Null equals only null.
VX_EXPORT bool DyColorSpaceEqualToColorSpace(const DyColorSpace* a, const DyColorSpace* b);
