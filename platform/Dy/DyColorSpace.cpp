/*
 * Creates colour spaces, either plain device kinds without a profile or ones that own an lcms2
 * profile. The named, video and ICC creators all build or open a profile and hand it to
 * fromProfile, which wraps it in a DyColorSpace. The constructor serializes the profile and takes
 * an MD5 digest of it, and equality and hashing of profile spaces rest on that digest, so a
 * profile must be complete before it is wrapped. Generic spaces are shared through a locked table,
 * while the other creators make a new object on each call.
 */
#include "platform/Dy/DyColorSpace.h"

#include <lcms2.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>

const char* const kDyColorSpaceGenericGray = "kDyColorSpaceGenericGray";
const char* const kDyColorSpaceGenericRGB = "kDyColorSpaceGenericRGB";
const char* const kDyColorSpaceGenericCMYK = "kDyColorSpaceGenericCMYK";
const char* const kDyColorSpaceGenericRGBLinear = "kDyColorSpaceGenericRGBLinear";

KS_DEFINE_CLASS(DyColorSpace, KsObject, nullptr)

namespace {

const cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};

// sRGB's transfer curve as an lcms2 parametric curve of type 4.
cmsToneCurve* srgbCurve() {
    // The order is gamma, a, b, c, d: from d upwards the result is (a·x + b)^gamma, below it c·x.
    // At 0.04045 the linear part gives 0.04045 / 12.92, about 0.00313.
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

// ITU-R BT.709's transfer curve, from encoded value to linear light.
cmsToneCurve* bt709Curve() {
    // Same parameter order as in srgbCurve. At the join, 0.081 / 4.5 gives a linear 0.018.
    const cmsFloat64Number p[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

// Takes over the curve and frees it, which is possible because the profile stores its own copy. A
// null curve gives a null profile, so callers can pass a builder's result straight in.
cmsHPROFILE rgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
    if (!curve) return nullptr;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&kD65, &primaries, curves);
    cmsFreeToneCurve(curve);
    return p;
}

const cmsCIExyYTRIPLE kSRGBPrimaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};

// Must run before the profile is wrapped, since the DyColorSpace constructor serializes it. The
// tag is stored as a copy, so the text object is freed here. If it can't be allocated, the profile
// keeps the description it had.
void setDescription(cmsHPROFILE p, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu) return;
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

// Naive conversions between sRGB and CMYK for the generic CMYK profile.
struct CMYKSampler {
    // Both transforms are borrowed: genericCMYKProfile creates them, keeps them alive while the
    // tables are sampled and deletes them afterwards.
    cmsHTRANSFORM toLab = nullptr;    // sRGB (double) -> Lab (double)
    cmsHTRANSFORM fromLab = nullptr;  // Lab (double) -> sRGB (double)
};

// Called once for each grid node, with inks as 16-bit values where 65535 is full ink. Black scales
// all three channels: c = 0.5 and k = 0.5 leave red at 0.5 · 0.5 = 0.25. Returning 1 lets the
// sampling go on; 0 would stop it.
int sampleCMYKToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    auto* s = static_cast<CMYKSampler*>(cargo);
    double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    double rgb[3] = {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
    cmsCIELab lab;
    cmsDoTransform(s->toLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

int sampleLabToCMYK(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    auto* s = static_cast<CMYKSampler*>(cargo);
    cmsCIELab lab;
    cmsLabEncoded2Float(&lab, in);
    double rgb[3];
    cmsDoTransform(s->fromLab, &lab, rgb, 1);
    // Lab grid nodes reach far outside sRGB, so the transform can answer values below 0 or above
    // 1, which would spoil the black computed next.
    for (double& v : rgb) v = std::clamp(v, 0.0, 1.0);
    double k = 1 - std::max({rgb[0], rgb[1], rgb[2]});
    double d = 1 - k;
    // Black takes all the grey the three inks share, and the rest is scaled by what black leaves.
    // For rgb 0.8, 0.4, 0.2: k = 0.2, d = 0.8, so c = 0, m = 0.4 / 0.8 = 0.5 and y = 0.6 / 0.8 =
    // 0.75. For pure black d is 0, and the test avoids the division and leaves only k.
    double cmyk[4] = {d > 1e-9 ? (1 - rgb[0] - k) / d : 0.0, d > 1e-9 ? (1 - rgb[1] - k) / d : 0.0,
                      d > 1e-9 ? (1 - rgb[2] - k) / d : 0.0, k};
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<cmsUInt16Number>(std::lround(std::clamp(cmyk[i], 0.0, 1.0) * 65535));
    return 1;
}

// Identity curves, a sampled table, identity curves: the shape an ICC A-to-B or B-to-A tag stores.
cmsPipeline* sampledPipeline(cmsUInt32Number inputs, cmsUInt32Number outputs, cmsUInt32Number grid,
                             cmsSAMPLER16 sampler, CMYKSampler* cargo) {
    // The caller owns the returned pipeline; null means that a step failed. Once ok is false the
    // && chain skips the remaining steps, and the clean-up below handles whatever was made so far.
    cmsPipeline* pipe = cmsPipelineAlloc(nullptr, inputs, outputs);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, grid, inputs, outputs, nullptr);
    bool ok = pipe && clut && cmsStageSampleCLut16bit(clut, sampler, cargo, 0);
    ok = ok && cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, inputs, nullptr));
    ok = ok && cmsPipelineInsertStage(pipe, cmsAT_END, clut);
    // Freeing the pipeline now frees the table too, so the pointer is cleared to keep the
    // cmsStageFree below from freeing it a second time. If the insertion failed, the table is
    // still ours and is freed there.
    if (ok) clut = nullptr;  // owned by the pipeline now
    ok = ok && cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, outputs, nullptr));
    if (clut) cmsStageFree(clut);
    if (!ok && pipe) {
        cmsPipelineFree(pipe);
        pipe = nullptr;
    }
    return pipe;
}

// An output profile for a generic CMYK: the naive complement of sRGB with full grey replacement.
cmsHPROFILE genericCMYKProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    CMYKSampler s;
    // A transform is made only when both profiles exist; otherwise both pointers stay null, the
    // building is skipped and the function answers null after its clean-up.
    if (srgb && lab) {
        s.toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
        s.fromLab = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    }
    cmsHPROFILE p = nullptr;
    if (s.toLab && s.fromLab) {
        p = cmsCreateProfilePlaceholder(nullptr);
        // The grid counts points per input, so the table grows with the power of the inputs: 9
        // points on four inks are 6561 nodes, 17 points on three Lab axes are 4913. Raising the
        // first grid is therefore much dearer.
        cmsPipeline* a2b = sampledPipeline(4, 3, 9, sampleCMYKToLab, &s);
        cmsPipeline* b2a = sampledPipeline(3, 4, 17, sampleLabToCMYK, &s);
        bool ok = p && a2b && b2a;
        if (ok) {
            cmsSetProfileVersion(p, 4.3);
            cmsSetDeviceClass(p, cmsSigOutputClass);
            cmsSetColorSpace(p, cmsSigCmykData);
            cmsSetPCS(p, cmsSigLabData);
            // cmsWriteTag stores a copy of each pipeline, so both are freed below whether or not
            // the writing succeeded.
            ok = cmsWriteTag(p, cmsSigAToB0Tag, a2b) && cmsWriteTag(p, cmsSigBToA0Tag, b2a) &&
                 cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
        }
        if (a2b) cmsPipelineFree(a2b);
        if (b2a) cmsPipelineFree(b2a);
        // A profile that lacks one of its tags is closed instead of returned, so callers see
        // either a complete profile or null.
        if (!ok && p) {
            cmsCloseProfile(p);
            p = nullptr;
        }
    }
    // The transforms can go now: the finished profile holds the sampled tables and no longer calls
    // the samplers.
    if (s.toLab) cmsDeleteTransform(s.toLab);
    if (s.fromLab) cmsDeleteTransform(s.fromLab);
    if (srgb) cmsCloseProfile(srgb);
    if (lab) cmsCloseProfile(lab);
    return p;
}

// Any other data space counts as DeviceN; numberOfComponents then asks the profile for its channel
// count.
DyColorSpaceModel modelOf(cmsHPROFILE p) {
    switch (cmsGetColorSpace(p)) {
        case cmsSigGrayData: return DyColorSpaceModel::Monochrome;
        case cmsSigRgbData: return DyColorSpaceModel::RGB;
        case cmsSigCmykData: return DyColorSpaceModel::CMYK;
        case cmsSigLabData: return DyColorSpaceModel::Lab;
        default: return DyColorSpaceModel::DeviceN;
    }
}

std::string descriptionOf(cmsHPROFILE p) {
    char buf[256] = {};
    // The buffer starts zeroed, so a profile without a description yields an empty name.
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", buf, sizeof buf);
    return buf;
}

// Takes over the profile: the new DyColorSpace closes it in its destructor. An empty name is
// replaced by the profile's own description, and a null description leaves the profile's text as
// it is. A null profile gives a null space, so creators needn't check what they built.
Ref<DyColorSpace> fromProfile(cmsHPROFILE p, std::string name, const char* description) {
    if (!p) return nullptr;
    if (description) setDescription(p, description);
    if (name.empty()) name = descriptionOf(p);
    DyColorSpaceModel model = modelOf(p);
    return makeRef<DyColorSpace>(DyColorSpace::Kind::Profile, model, std::move(name), p);
}

}  // namespace

DyColorSpace::DyColorSpace(Kind kind, DyColorSpaceModel model, std::string name, void* profile)
    : kind_(kind), model_(model), name_(std::move(name)), profile_(profile) {
    if (!profile_) return;
    cmsHPROFILE p = static_cast<cmsHPROFILE>(profile_);
    cmsUInt32Number size = 0;
    // The first call has no buffer and only asks for the size. An ICC header takes 128 bytes, and
    // the fixed offsets cleared below lie within it. On an early return icc_ stays empty.
    if (!cmsSaveProfileToMem(p, nullptr, &size) || size < 128) return;
    icc_.resize(size);
    if (!cmsSaveProfileToMem(p, icc_.data(), &size)) {
        icc_.clear();
        return;
    }
    icc_.resize(size);
    // The definition without the fields that vary between identical profiles: flags, rendering
    // intent and profile identifier (as ICC profile identifiers are computed), and the date.
    KsBytes definition = icc_;
    // Bytes 24 to 35 hold the date, 44 to 47 the flags, 64 to 67 the rendering intent and 84 to 99
    // the profile identifier. Without this, two generic spaces built at different times would
    // differ by their date. Only the copy is changed; icc_ keeps the original bytes.
    std::fill(definition.begin() + 24, definition.begin() + 36, 0);
    std::fill(definition.begin() + 44, definition.begin() + 48, 0);
    std::fill(definition.begin() + 64, definition.begin() + 68, 0);
    std::fill(definition.begin() + 84, definition.begin() + 100, 0);
    unsigned int len = 0;
    hasDigest_ = EVP_Digest(definition.data(), definition.size(), digest_, &len, EVP_md5(), nullptr) == 1 && len == 16;
}

DyColorSpace::~DyColorSpace() {
    if (profile_) cmsCloseProfile(static_cast<cmsHPROFILE>(profile_));
}

size_t DyColorSpace::numberOfComponents() const {
    switch (model_) {
        case DyColorSpaceModel::Monochrome: return 1;
        case DyColorSpaceModel::RGB:
        case DyColorSpaceModel::Lab: return 3;
        case DyColorSpaceModel::CMYK: return 4;
        // A space of another model without a profile has no known channels and answers 0.
        default: return profile_ ? cmsChannelsOf(cmsGetColorSpace(static_cast<cmsHPROFILE>(profile_))) : 0;
    }
}

bool DyColorSpace::isEqual(const KsObject* other) const {
    return DyColorSpaceEqualToColorSpace(this, ksCast<DyColorSpace>(other));
}

// Agrees with equality: device spaces of one kind share a small fixed value, and profile spaces
// with equal digests share the digest's first bytes.
size_t DyColorSpace::hash() const {
    if (kind_ != Kind::Profile) return static_cast<size_t>(kind_) + 1;
    size_t h = 0;
    memcpy(&h, digest_, sizeof h);
    return h;
}

std::string DyColorSpace::description() const { return "<DyColorSpace " + name_ + ">"; }

// Device spaces carry no profile, ICC data or digest. Each call makes a new object, yet two of
// them are equal because their kinds match.
Ref<DyColorSpace> DyColorSpaceCreateDeviceGray() {
    return makeRef<DyColorSpace>(DyColorSpace::Kind::DeviceGray, DyColorSpaceModel::Monochrome, "DeviceGray", nullptr);
}

Ref<DyColorSpace> DyColorSpaceCreateDeviceRGB() {
    return makeRef<DyColorSpace>(DyColorSpace::Kind::DeviceRGB, DyColorSpaceModel::RGB, "DeviceRGB", nullptr);
}

Ref<DyColorSpace> DyColorSpaceCreateDeviceCMYK() {
    return makeRef<DyColorSpace>(DyColorSpace::Kind::DeviceCMYK, DyColorSpaceModel::CMYK, "DeviceCMYK", nullptr);
}

namespace {

// The generic names, in the order makeNamed takes them.
const char* const kGenericNames[] = {kDyColorSpaceGenericRGB, kDyColorSpaceGenericRGBLinear, kDyColorSpaceGenericGray,
                                     kDyColorSpaceGenericCMYK};

// The index is a position in kGenericNames, so the cases here and that array must be changed
// together.
Ref<DyColorSpace> makeNamed(size_t index) {
    const std::string n = kGenericNames[index];
    switch (index) {
        case 0: return fromProfile(rgbProfile(kSRGBPrimaries, srgbCurve()), n, "Generic RGB");
        // A gamma of 1.0 leaves values as they are, so this space has the primaries of Generic RGB
        // but linear components.
        case 1: return fromProfile(rgbProfile(kSRGBPrimaries, cmsBuildGamma(nullptr, 1.0)), n, "Generic RGB Linear");
        case 2: {
            cmsToneCurve* curve = srgbCurve();
            cmsHPROFILE p = curve ? cmsCreateGrayProfile(&kD65, curve) : nullptr;
            // cmsCreateGrayProfile stores its own copy of the curve, so it is freed here; the RGB
            // cases leave that to rgbProfile.
            if (curve) cmsFreeToneCurve(curve);
            return fromProfile(p, n, "Generic Gray");
        }
        default: return fromProfile(genericCMYKProfile(), n, "Generic CMYK");
    }
}

}  // namespace

Ref<DyColorSpace> DyColorSpaceCreateWithName(const char* name) {
    if (!name) return nullptr;
    // Names are compared by their text, not by address, so a caller may pass its own copy of a
    // constant's string.
    const auto* at = std::find_if(std::begin(kGenericNames), std::end(kGenericNames),
                                  [name](const char* k) { return std::strcmp(name, k) == 0; });
    if (at == std::end(kGenericNames)) return nullptr;
    // A generic space never changes once made (its profile, ICC data and digest are fixed at
    // creation), and making one builds its profile and tone curves: each is made once, on first
    // use, and shared. They are kept to the end of the process, past the exit handlers, since
    // images drawn on other threads may still hold one then. A creation that failed is tried
    // again next time.
    static std::mutex lock;
    static auto* made = new Ref<DyColorSpace>[std::size(kGenericNames)];
    const auto index = size_t(at - std::begin(kGenericNames));
    // Held while the space is being made, so two threads asking for the same name at once get the
    // same object. Creating one generic space also makes requests for the others wait.
    std::lock_guard<std::mutex> guard(lock);
    Ref<DyColorSpace>& space = made[index];
    if (!space) space = makeNamed(index);
    return space;
}

Ref<DyColorSpace> DyColorSpaceCreateWithVideoParameters(DyVideoPrimaries primaries, DyVideoTransferFunction transfer,
                                                        DyVideoMatrix matrix) {
    cmsCIExyYTRIPLE p;
    const char* primariesName;
    switch (primaries) {
        case DyVideoPrimaries::SMPTE_C:
            p = {{0.630, 0.340, 1.0}, {0.310, 0.595, 1.0}, {0.155, 0.070, 1.0}};
            primariesName = "SMPTE-C";
            break;
        case DyVideoPrimaries::EBU_3213:
            p = {{0.64, 0.33, 1.0}, {0.29, 0.60, 1.0}, {0.15, 0.06, 1.0}};
            primariesName = "EBU Tech. 3213";
            break;
        case DyVideoPrimaries::ITU_R_709:
        // Any primaries value not listed above is treated as ITU-R BT.709.
        default:
            p = kSRGBPrimaries;
            primariesName = "ITU-R BT.709";
            break;
    }
    (void)transfer;  // ITU-R BT.709 is the only transfer function
    // The matrix changes no colour data, only this text. The text is written into the profile and
    // so enters the digest: two spaces that differ only in their matrix compare as unequal.
    std::string description = std::string("Video ") + primariesName + " primaries, ITU-R BT.709 transfer, " +
                              (matrix == DyVideoMatrix::ITU_R_601 ? "ITU-R BT.601" : "ITU-R BT.709") + " matrix";
    return fromProfile(rgbProfile(p, bt709Curve()), description, description.c_str());
}

Ref<DyColorSpace> DyColorSpaceCreateWithICCProfile(const KsBytes& data) {
    // Data shorter than an ICC header is refused before lcms2 sees it. Data that lcms2 can't open
    // gives a null profile, which fromProfile turns into a null space.
    if (data.size() < 128) return nullptr;
    cmsHPROFILE p = cmsOpenProfileFromMem(data.data(), static_cast<cmsUInt32Number>(data.size()));
    return fromProfile(p, std::string(), nullptr);
}

DyColorSpaceModel DyColorSpaceGetModel(const DyColorSpace* space) {
    return space ? space->model() : DyColorSpaceModel::Unknown;
}

// On false the caller's digest buffer is left untouched, so it must not be read. Device spaces
// have no digest and answer false.
bool DyColorSpaceGetMD5Digest(const DyColorSpace* space, uint8_t digest[16]) {
    if (!space || !space->hasDigest_) return false;
    memcpy(digest, space->digest_, 16);
    return true;
}

// Two nulls are equal, a null and a space are not. Device spaces need only the same kind, and a
// device space never equals a profile space, whatever their models. Profile spaces are compared by
// digest, so two separately loaded copies of one profile are equal; if either lacks a digest, only
// the very same object is equal to itself.
bool DyColorSpaceEqualToColorSpace(const DyColorSpace* a, const DyColorSpace* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    if (a->kind() != b->kind()) return false;
    if (a->kind() != DyColorSpace::Kind::Profile) return true;
    uint8_t da[16], db[16];
    if (!DyColorSpaceGetMD5Digest(a, da) || !DyColorSpaceGetMD5Digest(b, db)) return false;
    return memcmp(da, db, 16) == 0;
}
