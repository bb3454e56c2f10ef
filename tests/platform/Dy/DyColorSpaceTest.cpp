/*
 * Converts sample colours through lcms2 to sRGB and compares the results with known values, then
 * checks when two colour spaces count as the same. One helper reads a space's profile and returns
 * three sRGB doubles, which the tests of the generic and the video spaces both use. The remaining
 * checks work on object identity across threads, on digests and on equality between named,
 * rebuilt, device and video spaces.
 */
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Dy/DyColorSpace.h"

namespace {

// Converts through lcms2 from a colour space's profile to sRGB.
std::vector<double> toSRGB(const DyColorSpace* space, std::vector<double> in, cmsUInt32Number format) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The profile is borrowed from the space and stays open; only the sRGB profile and the
    // transform made here are released.
    cmsHTRANSFORM t = cmsCreateTransform(space->profile(), format, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    // The output starts at -1, outside the sRGB range, so a transform that could not be made fails
    // the caller's comparison instead of passing as black.
    std::vector<double> out(3, -1);
    if (t) {
        cmsDoTransform(t, in.data(), out.data(), 1);
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(srgb);
    return out;
}

}  // namespace

TEST(DyColorSpace, GenericSpacesAreUsableProfiles) {
    Ref<DyColorSpace> rgb = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    Ref<DyColorSpace> gray = DyColorSpaceCreateWithName(kDyColorSpaceGenericGray);
    Ref<DyColorSpace> cmyk = DyColorSpaceCreateWithName(kDyColorSpaceGenericCMYK);
    Ref<DyColorSpace> linear = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGBLinear);
    ASSERT_TRUE(rgb && gray && cmyk && linear);
    EXPECT_EQ(rgb->numberOfComponents(), 3u);
    EXPECT_EQ(gray->numberOfComponents(), 1u);
    EXPECT_EQ(cmyk->numberOfComponents(), 4u);
    EXPECT_FALSE(DyColorSpaceCreateWithName("nothing"));

    auto near = [](std::vector<double> a, std::vector<double> b, double tol) {
        for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
    };
    near(toSRGB(rgb.get(), {0.2, 0.5, 0.9}, TYPE_RGB_DBL), {0.2, 0.5, 0.9}, 2e-3);  // generic RGB is sRGB
    // The sRGB curve takes linear 0.2140 to 0.5: ((0.5 + 0.055) / 1.055)^2.4 is about 0.2140.
    near(toSRGB(linear.get(), {0.2140, 0.2140, 0.2140}, TYPE_RGB_DBL), {0.5, 0.5, 0.5}, 3e-3);
    // For doubles lcms2 counts ink from 0 to 100 but RGB from 0 to 1, so 100 below is full ink.
    near(toSRGB(cmyk.get(), {0, 0, 0, 0}, TYPE_CMYK_DBL), {1, 1, 1}, 0.02);      // paper white
    near(toSRGB(cmyk.get(), {0, 0, 0, 100}, TYPE_CMYK_DBL), {0, 0, 0}, 0.02);    // full black
    near(toSRGB(cmyk.get(), {0, 100, 100, 0}, TYPE_CMYK_DBL), {1, 0, 0}, 0.03);  // red
}

// Making a generic space builds its profile: each name answers one object, on every thread.
TEST(DyColorSpace, EachGenericNameAnswersOneSharedSpace) {
    const char* const names[] = {kDyColorSpaceGenericRGB, kDyColorSpaceGenericRGBLinear, kDyColorSpaceGenericGray,
                                 kDyColorSpaceGenericCMYK};
    std::vector<const DyColorSpace*> first;
    for (const char* name : names) {
        // The vector has its final size before the threads start, so the references they hold stay
        // valid, and each thread writes only its own element. They are joined before the results
        // are read.
        std::vector<Ref<DyColorSpace>> got(4);
        std::vector<std::thread> threads;
        for (Ref<DyColorSpace>& g : got) threads.emplace_back([&g, name] { g = DyColorSpaceCreateWithName(name); });
        for (std::thread& t : threads) t.join();
        Ref<DyColorSpace> here = DyColorSpaceCreateWithName(name);
        ASSERT_TRUE(here) << name;
        EXPECT_EQ(here->name(), name);
        for (const Ref<DyColorSpace>& g : got) EXPECT_EQ(g.get(), here.get()) << name;
        first.push_back(here.get());
    }
    // Four distinct addresses show that no two names share a space. Only raw pointers were kept,
    // so this relies on the shared spaces outliving the references of each round.
    EXPECT_EQ(std::set<const DyColorSpace*>(first.begin(), first.end()).size(), std::size(names));
}

TEST(DyColorSpace, EqualityAndDigestsFollowTheDefinition) {
    Ref<DyColorSpace> a = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    Ref<DyColorSpace> b = DyColorSpaceCreateWithName(kDyColorSpaceGenericRGB);
    uint8_t da[16], db[16];
    ASSERT_TRUE(DyColorSpaceGetMD5Digest(a.get(), da));
    ASSERT_TRUE(DyColorSpaceGetMD5Digest(b.get(), db));
    EXPECT_EQ(memcmp(da, db, 16), 0);
    EXPECT_TRUE(DyColorSpaceEqualToColorSpace(a.get(), b.get()));
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), b->hash());

    // A space rebuilt from the ICC bytes alone equals the named one, so equality needs neither the
    // same object nor creation by name.
    Ref<DyColorSpace> copy = DyColorSpaceCreateWithICCProfile(a->iccData());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(DyColorSpaceEqualToColorSpace(a.get(), copy.get()));
    EXPECT_FALSE(DyColorSpaceCreateWithICCProfile(KsBytes(200, 7)));

    // Device spaces are equal by kind: two device RGB spaces match, but neither generic RGB nor
    // device gray matches them. They have no digest to give, and null equals only null here.
    Ref<DyColorSpace> d1 = DyColorSpaceCreateDeviceRGB(), d2 = DyColorSpaceCreateDeviceRGB();
    EXPECT_TRUE(DyColorSpaceEqualToColorSpace(d1.get(), d2.get()));
    EXPECT_FALSE(DyColorSpaceEqualToColorSpace(d1.get(), a.get()));
    EXPECT_FALSE(DyColorSpaceEqualToColorSpace(d1.get(), DyColorSpaceCreateDeviceGray().get()));
    EXPECT_FALSE(DyColorSpaceGetMD5Digest(d1.get(), da));
    EXPECT_FALSE(DyColorSpaceEqualToColorSpace(d1.get(), nullptr));
    EXPECT_TRUE(DyColorSpaceEqualToColorSpace(nullptr, nullptr));

    Ref<DyColorSpace> v601 = DyColorSpaceCreateWithVideoParameters(
        DyVideoPrimaries::ITU_R_709, DyVideoTransferFunction::ITU_R_709, DyVideoMatrix::ITU_R_601);
    Ref<DyColorSpace> v709 = DyColorSpaceCreateWithVideoParameters(
        DyVideoPrimaries::ITU_R_709, DyVideoTransferFunction::ITU_R_709, DyVideoMatrix::ITU_R_709);
    EXPECT_FALSE(DyColorSpaceEqualToColorSpace(v601.get(), v709.get()));  // the matrix is part of the definition
    // BT.709 encoding: linear 0.018 encodes as 0.081; in sRGB that is about 0.14.
    auto out = toSRGB(v709.get(), {0.081, 0.081, 0.081}, TYPE_RGB_DBL);
    // The encoded value lies on the straight part of the BT.709 curve, 0.081 / 4.5 = 0.018. That
    // is above sRGB's own straight part, so the power formula applies and gives about 0.143.
    double expected = 1.055 * std::pow(0.018, 1 / 2.4) - 0.055;
    EXPECT_NEAR(out[1], expected, 3e-3);
}
