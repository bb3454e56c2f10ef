/*
 * Exercises common profiles, their property slots, the effects that own profiles, and the bind
 * info that maps properties to UV sets. Tests create an object, change it through the setters and
 * compare getters, hash codes, opacity or posted notices with literal expectations. Saving is
 * checked by writing an object to a property list, at times editing that dictionary, and reading
 * it into another object. Posted notices reach a static list that is emptied when read, so the
 * expectations on them depend on the order of calls. The GLSL profile factory is also global
 * state, which the test that installs it must clear again.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXTextureSampler.h"
#include "platform/Dy/DyColorSpace.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using vxtest::EngineLog;

// The profile-did-change notices of one profile while it lives, as their "effectProperty" (−1
// without one).
class ProfileChangeLog {
public:
    // The profile is passed as the notice's object, which ties the log to that one profile. token_
    // is a member initialised before this body runs, so it is ready to serve as the observer here.
    explicit ProfileChangeLog(TVXEffectCommonProfile* profile) : profile_(profile) {
        TVXNotificationCenterAddObserver(TVXNotificationCenterGetSharedInstance(), token_.get(), record,
                                         kTVXNotificationProfileDidChange, profile, {});
    }
    // Unregisters with the same token pointer that registered. Without this the centre would go on
    // calling record after the test, and later logs would find foreign entries in the shared list.
    ~ProfileChangeLog() {
        TVXNotificationCenterRemoveObserver(TVXNotificationCenterGetSharedInstance(), token_.get(), nullptr, nullptr);
    }
    // Swapping with an empty vector hands the notices out and clears the list in one step, so each
    // call yields just what was posted since the one before. An expectation of "nothing posted"
    // therefore covers all setters called since the last take().
    std::vector<int64_t> take() {
        std::vector<int64_t> out;
        out.swap(seen());
        return out;
    }

private:
    // Static because record is a plain callback that gets no pointer to a log. All logs share this
    // list: two alive at once would mix their notices, and entries not taken before a log ends
    // turn up in the next one.
    static std::vector<int64_t>& seen() {
        static std::vector<int64_t> s;
        return s;
    }
    // −1 stands both for a notice without an info dictionary and for one whose dictionary lacks
    // the key. The value is preset to −1 and replaced only when the property is found.
    static void record(TVXNotificationCenter*, RfTypeRef, const std::string&, RfTypeRef, const KsDictionary* info) {
        const KsValue* property = info ? info->find("effectProperty") : nullptr;
        int64_t value = -1;
        if (property) RfNumberValueGetValue(*property, kRfNumberSInt64Type, &value);
        seen().push_back(value);
    }
    TVXEffectCommonProfile* profile_;
    // Serves only as the observer's identity for registering and removing; record ignores the
    // argument in which it would arrive.
    Ref<RfString> token_ = RfStringCreateWithText("observer");
};

// Builds a 2×2 image with 32 bits per pixel: a row is 2 × 4 = 8 bytes, two rows take 16, hence the
// 16 bytes of 200. Both variants hold the same bytes and differ only in the declared alpha info,
// so a difference in opacity comes from that declaration and not from the pixels.
Ref<TVXImage> effectTestImage(bool alpha) {
    Ref<DyImage> image = DyImageCreate(2, 2, 8, 32, 8, DyColorSpaceCreateDeviceRGB().get(),
                                       alpha ? kDyImageAlphaLast : kDyImageAlphaNoneSkipLast, KsBytes(16, 200));
    return TVXImageCreateWithDyImage(image.get());
}

// Gives a profile as a plain value, so two profiles can be compared field by field with a single
// ==.
KsValue profileForm(TVXEffectCommonProfile* profile) { return TVXCopyPropertyList(profile, nullptr, nullptr, nullptr); }

}  // namespace

// The other tests change a few settings at a time and rely on these starting values. A changed
// default shows here first, and then also in the opacity, hash and notice tests.
TEST(CommonProfile, StartsWithTheDefaultsOfABlinnSurface) {
    Ref<TVXEffectCommonProfile> p = TVXEffectCommonProfileCreate();
    EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(p.get()), kTVXLightingModelBlinn);
    EXPECT_TRUE(TVXEffectCommonProfileIsOpaque(p.get()));
    EXPECT_TRUE(TVXEffectCommonProfileIsPerPixelLit(p.get()));
    EXPECT_TRUE(TVXEffectCommonProfileGetEnableWriteInDepthBuffer(p.get()));
    EXPECT_FALSE(TVXEffectCommonProfileGetWriteDepthInShader(p.get()));
    EXPECT_EQ(TVXEffectCommonProfileGetImagesCount(p.get()), 0);
    // 19 is 16 + 2 + 1. In the hash test further down, with the Lambert model and per-pixel
    // lighting off, neither 16 nor 2 is part of the result.
    EXPECT_EQ(TVXEffectCommonProfileGetHashCode(p.get()), 19);
    // The last argument is false, yet a fresh profile already returns a slot for each property.
    for (uint32_t i = 0; i < kTVXEffectSlotCount; ++i)
        EXPECT_NE(TVXEffectCommonProfileGetEffectSlot_(p.get(), i, false), nullptr) << i;
    // The shininess slot gets no default colour.
    EXPECT_EQ(TVXEffectCommonProfileGetColor(p.get(), kTVXEffectPropertyShininess)->a, 0.0f);
    EXPECT_EQ(TVXEffectCommonProfileGetColor(p.get(), kTVXEffectPropertyAmbient)->r, 0.2f);
    // Transparency starts at 1, the one value in these tests at which it leaves the profile
    // opaque. For a property such as specular, which these tests drive by colour, the default
    // float is 0.
    EXPECT_EQ(TVXEffectCommonProfileDefaultFloatValueForEffectProperty(kTVXEffectPropertyTransparency), 1.0f);
    EXPECT_EQ(TVXEffectCommonProfileDefaultFloatValueForEffectProperty(kTVXEffectPropertySpecular), 0.0f);
    // The slots are numbered 0 to 8, so 9 is the first index out of range. The getters must answer
    // it with −1 and null instead of reading past the slots.
    EXPECT_EQ(TVXEffectCommonProfileGetUVSet(p.get(), 9), -1);
    EXPECT_EQ(TVXEffectCommonProfileGetImage(p.get(), 9), nullptr);
}

// The same property can be on or off depending on the model: normal is off for Constant but on for
// Lambert, and shininess is off for Lambert but on for Phong. The bare numbers probe the limits:
// model 5 turns off even diffuse, which None leaves on, and property 12 lies beyond the last slot,
// 8.
TEST(CommonProfile, EnabledPropertiesFollowTheLightingModel) {
    struct Case {
        uint32_t model, property;
        bool enabled;
    } cases[] = {
        {kTVXLightingModelConstant, kTVXEffectPropertySpecular, false},
        {kTVXLightingModelConstant, kTVXEffectPropertyNormal, false},
        {kTVXLightingModelLambert, kTVXEffectPropertyNormal, true},
        {kTVXLightingModelLambert, kTVXEffectPropertyShininess, false},
        {kTVXLightingModelPhong, kTVXEffectPropertyShininess, true},
        {kTVXLightingModelNone, kTVXEffectPropertyAmbient, false},
        {kTVXLightingModelNone, kTVXEffectPropertyDiffuse, true},
        {5, kTVXEffectPropertyDiffuse, false},
        {kTVXLightingModelBlinn, 12, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TVXEffectCommonProfileIsEffectPropertyEnabledForLightingModel(c.model, c.property), c.enabled)
            << c.model << " " << c.property;
}

TEST(CommonProfile, OpacityFollowsColoursModesAndImages) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table can capture nothing and each
        // builds its own colours and images.
        void (*change)(TVXEffectCommonProfile*);
        bool opaque;
    } cases[] = {
        {"defaults", [](TVXEffectCommonProfile*) {}, true},
        {"diffuse alpha 0.5",
         [](TVXEffectCommonProfile* p) {
             const TVXColor4 c{1, 1, 1, 0.5f};
             TVXEffectCommonProfileSetColor(p, kTVXEffectPropertyDiffuse, &c);
         },
         false},
        {"transparent alpha 0.5",
         [](TVXEffectCommonProfile* p) {
             const TVXColor4 c{1, 1, 1, 0.5f};
             TVXEffectCommonProfileSetColor(p, kTVXEffectPropertyTransparent, &c);
         },
         false},
        {"transparency 0.5",
         [](TVXEffectCommonProfile* p) {
             // The float alone is enough here: the diffuse and transparent colours keep their
             // defaults, and a factor below 1 already makes the profile see-through.
             TVXEffectCommonProfileSetFloatProperty(p, kTVXEffectPropertyTransparency, 0.5f);
         },
         false},
        {"RGB_ZERO with a white transparent colour",
         [](TVXEffectCommonProfile* p) { TVXEffectCommonProfileSetTransparencyMode(p, kTVXTransparencyModeRGBZero); },
         false},
        {"RGB_ZERO with a black transparent colour",
         [](TVXEffectCommonProfile* p) {
             // In RGB_ZERO mode the colour channels decide and black means opaque. Alpha is 0 on
             // purpose: the result is still opaque, so alpha plays no part in this mode. The case
             // before keeps the default white and is see-through.
             const TVXColor4 black{0, 0, 0, 0};
             TVXEffectCommonProfileSetColor(p, kTVXEffectPropertyTransparent, &black);
             TVXEffectCommonProfileSetTransparencyMode(p, kTVXTransparencyModeRGBZero);
         },
         true},
        {"RGB_ZERO with an opaque image on the transparent property",
         [](TVXEffectCommonProfile* p) {
             // With this black colour alone the profile would be opaque, as in the case before. An
             // image on the transparent property overrules that, even one without alpha, since its
             // pixels need not be black.
             const TVXColor4 black{0, 0, 0, 1};
             TVXEffectCommonProfileSetColor(p, kTVXEffectPropertyTransparent, &black);
             TVXEffectCommonProfileSetTransparencyMode(p, kTVXTransparencyModeRGBZero);
             TVXEffectCommonProfileSetImage(p, kTVXEffectPropertyTransparent, effectTestImage(false).get());
         },
         false},
        {"a diffuse image with alpha",
         [](TVXEffectCommonProfile* p) {
             // Pairs with the next case: same property and same bytes, only the image's alpha info
             // differs, and with it the answer.
             TVXEffectCommonProfileSetImage(p, kTVXEffectPropertyDiffuse, effectTestImage(true).get());
         },
         false},
        {"a diffuse image without alpha",
         [](TVXEffectCommonProfile* p) {
             TVXEffectCommonProfileSetImage(p, kTVXEffectPropertyDiffuse, effectTestImage(false).get());
         },
         true},
    };
    // Each case gets its own profile, so a change can't carry over to the next one.
    for (const Case& c : cases) {
        Ref<TVXEffectCommonProfile> p = TVXEffectCommonProfileCreate();
        // Asked first, so that the cache has to be dropped by the change.
        ASSERT_TRUE(TVXEffectCommonProfileIsOpaque(p.get()));
        c.change(p.get());
        EXPECT_EQ(TVXEffectCommonProfileIsOpaque(p.get()), c.opaque) << c.name;
    }
    // Runs both ways on one profile: alpha 0.5 makes it see-through and alpha 1 makes it opaque
    // again. A cache that were dropped only on the way to "not opaque" would pass the table above
    // and fail here.
    Ref<TVXEffectCommonProfile> p = TVXEffectCommonProfileCreate();
    const TVXColor4 half{1, 1, 1, 0.5f}, full{1, 1, 1, 1};
    TVXEffectCommonProfileSetColor(p.get(), kTVXEffectPropertyDiffuse, &half);
    EXPECT_FALSE(TVXEffectCommonProfileIsOpaque(p.get()));
    TVXEffectCommonProfileSetColor(p.get(), kTVXEffectPropertyDiffuse, &full);
    EXPECT_TRUE(TVXEffectCommonProfileIsOpaque(p.get()));
}

TEST(CommonProfile, ImagesCountAndHashesFollowContents) {
    Ref<TVXEffectCommonProfile> p = TVXEffectCommonProfileCreate();
    EXPECT_EQ(TVXEffectCommonProfileGetImagesCount(p.get()), 0);
    // After this pair of images the count is 1, from diffuse alone. The texture set on emission
    // below then raises it to 2, so textures count just as images do.
    TVXEffectCommonProfileSetImage(p.get(), kTVXEffectPropertyDiffuse, effectTestImage(false).get());
    // The specular property does not count.
    TVXEffectCommonProfileSetImage(p.get(), kTVXEffectPropertySpecular, effectTestImage(false).get());
    EXPECT_EQ(TVXEffectCommonProfileGetImagesCount(p.get()), 1);
    TVXEffectCommonProfileSetTexture(p.get(), kTVXEffectPropertyEmission, effectTestImage(false).get());
    EXPECT_EQ(TVXEffectCommonProfileGetImagesCount(p.get()), 2);

    // The expected hashes read as sums of bits: alpha 1 gives 8, white gives 4, black gives 2.
    // Opaque white is 8 + 4 = 12, opaque black 8 + 2 = 10, black at half alpha just 2, and opaque
    // mid-grey just 8. For the normal property the colour adds nothing, so even white gives 0.
    struct Case {
        uint32_t property;
        TVXColor4 color;
        uint32_t hash;
    } slots[] = {
        {kTVXEffectPropertyAmbient, {1, 1, 1, 1}, 12},   {kTVXEffectPropertyAmbient, {0, 0, 0, 1}, 10},
        {kTVXEffectPropertyAmbient, {0, 0, 0, 0.5f}, 2}, {kTVXEffectPropertyAmbient, {0.5f, 0.5f, 0.5f, 1}, 8},
        {kTVXEffectPropertyNormal, {1, 1, 1, 1}, 0},
    };
    // The ambient cases overwrite each other on the same profile, so each hash must be worked out
    // from the current colour with nothing left over from the last.
    for (const Case& c : slots) {
        TVXEffectCommonProfileSetColor(p.get(), c.property, &c.color);
        EXPECT_EQ(TVXEffectCommonProfileGetEffectPropertyHashCode(p.get(), c.property), c.hash) << c.property;
    }
    // Diffuse still holds the image set at the top of the test. Its hash is 1, without any of the
    // colour bits seen above.
    EXPECT_EQ(TVXEffectCommonProfileGetEffectPropertyHashCode(p.get(), kTVXEffectPropertyDiffuse), 1u);
    // A factor of 0 marks the hash for transparency, with 16, but not for reflectivity. Property
    // 12 is out of range and hashes to 0.
    TVXEffectCommonProfileSetFloatProperty(p.get(), kTVXEffectPropertyTransparency, 0);
    EXPECT_EQ(TVXEffectCommonProfileGetEffectPropertyHashCode(p.get(), kTVXEffectPropertyTransparency), 16u);
    TVXEffectCommonProfileSetFloatProperty(p.get(), kTVXEffectPropertyReflectivity, 0);
    EXPECT_EQ(TVXEffectCommonProfileGetEffectPropertyHashCode(p.get(), kTVXEffectPropertyReflectivity), 0u);
    EXPECT_EQ(TVXEffectCommonProfileGetEffectPropertyHashCode(p.get(), 12), 0u);

    // The hash keys programs: each switch has its own bit; depth writing and culling take no part.
    Ref<TVXEffectCommonProfile> h = TVXEffectCommonProfileCreate();
    TVXEffectCommonProfileSetLightingModel(h.get(), kTVXLightingModelLambert);
    TVXEffectCommonProfileSetPerPixelLit(h.get(), false);
    TVXEffectCommonProfileSetDoubleSided(h.get(), true);
    TVXEffectCommonProfileSetTransparencyMode(h.get(), kTVXTransparencyModeRGBZero);
    TVXEffectCommonProfileSetEnableLockAmbientWithDiffuse(h.get(), true);
    TVXEffectCommonProfileSetLinearDepth(h.get(), true);
    TVXEffectCommonProfileSetCullMode(h.get(), kTVXCullModeFront);
    TVXEffectCommonProfileSetEnableWriteInDepthBuffer(h.get(), false);
    // The bits add up to 1 + 32 + 1024 + 2048 + 32768 = 35873. A new switch that alters the
    // program needs a bit outside those in use, or two profiles that need different programs would
    // share one key.
    EXPECT_EQ(TVXEffectCommonProfileGetHashCode(h.get()), 1 | 1 << 5 | 1 << 10 | 1 << 11 | 1 << 15);
}

// A notice is due only when a change matters to those who listen, so both the posting and the
// silence are checked. take() is called between the groups to keep their notices apart.
TEST(CommonProfile, ChangesPostWhatTheyAlter) {
    Ref<TVXEffectCommonProfile> p = TVXEffectCommonProfileCreate();
    ProfileChangeLog log(p.get());
    // Traced: 1 to 0.5 posts, because the value leaves 1; 0.5 to 0.7 is silent, because both are
    // below 1; 0.7 to 1 posts again. Only crossing that border changes what transparency means for
    // opacity.
    TVXEffectCommonProfileSetFloatProperty(p.get(), kTVXEffectPropertyTransparency, 0.5f);
    EXPECT_EQ(log.take(), std::vector<int64_t>{kTVXEffectPropertyTransparency});
    TVXEffectCommonProfileSetFloatProperty(p.get(), kTVXEffectPropertyTransparency, 0.7f);
    EXPECT_TRUE(log.take().empty());
    TVXEffectCommonProfileSetFloatProperty(p.get(), kTVXEffectPropertyTransparency, 1.0f);
    EXPECT_EQ(log.take(), std::vector<int64_t>{kTVXEffectPropertyTransparency});
    // None of these four calls may post. Note that setting a texture is silent, whereas setting an
    // image proxy, further down, does post.
    TVXEffectCommonProfileSetFloatProperty(p.get(), kTVXEffectPropertyShininess, 0.3f);
    TVXEffectCommonProfileSetCullMode(p.get(), kTVXCullModeFront);
    TVXEffectCommonProfileSetTexture(p.get(), kTVXEffectPropertyDiffuse, effectTestImage(false).get());
    TVXEffectCommonProfileSetFilters(p.get(), kTVXEffectPropertyDiffuse, RfStringCreateWithText("f").get());
    EXPECT_TRUE(log.take().empty());
    // Five calls, three notices. Setting the mode or the colour a second time to the value it
    // already has posts nothing. The mode belongs to no single property, so its notice arrives as
    // −1.
    TVXEffectCommonProfileSetTransparencyMode(p.get(), kTVXTransparencyModeRGBZero);
    TVXEffectCommonProfileSetTransparencyMode(p.get(), kTVXTransparencyModeRGBZero);
    TVXEffectCommonProfileSetImageProxy(p.get(), kTVXEffectPropertyEmission, RfStringCreateWithText("p").get());
    const TVXColor4 red{1, 0, 0, 1};
    TVXEffectCommonProfileSetColor(p.get(), kTVXEffectPropertySpecular, &red);
    TVXEffectCommonProfileSetColor(p.get(), kTVXEffectPropertySpecular, &red);
    EXPECT_EQ(log.take(), (std::vector<int64_t>{-1, kTVXEffectPropertyEmission, kTVXEffectPropertySpecular}));
}

// A slot made on its own starts empty and transparent, posts for its profile's property and keeps
// the profile alive; the profile's own slots are made on demand, one per property 0–8.
TEST(EffectSlot, SlotsMadeAloneAndOnDemandBelongToTheirProfile) {
    Ref<TVXEffectCommonProfile> p = TVXEffectCommonProfileCreate();
    // The slot count is itself the first invalid property, and creation answers it with null.
    EXPECT_EQ(TVXEffectSlotCreate(p.get(), kTVXEffectSlotCount), nullptr);
    Ref<TVXEffectSlot> alone = TVXEffectSlotCreate(p.get(), kTVXEffectPropertyEmission);
    ASSERT_TRUE(alone);
    const TVXColor4* c = TVXEffectSlotGetColor(alone.get());
    EXPECT_TRUE(c->r == 0 && c->g == 0 && c->b == 0 && c->a == 0);
    EXPECT_EQ(TVXEffectSlotGetImage(alone.get()), nullptr);
    EXPECT_EQ(TVXEffectSlotGetUVSet(alone.get()), -1);
    // Creating a slot for a profile doesn't install it there: the profile's own emission slot is a
    // different object.
    EXPECT_NE(alone.get(), _TVXEffectCommonProfileGetEffectSlot(p.get(), kTVXEffectPropertyEmission, false));
    {
        // The inner block ends the log, and with it the observer registered for this profile's
        // address, before the test lets go of the profile.
        ProfileChangeLog log(p.get());
        const TVXColor4 red{1, 0, 0, 1};
        TVXEffectSlotSetColor(alone.get(), &red);
        EXPECT_EQ(log.take(), std::vector<int64_t>{kTVXEffectPropertyEmission});
    }
    p = nullptr;  // the slot still posts for a live profile
    // The test's own reference is gone by now, so this call works only because the slot holds the
    // profile. With a bare back pointer, posting would touch a destroyed object.
    const TVXColor4 green{0, 1, 0, 1};
    TVXEffectSlotSetColor(alone.get(), &green);
    EXPECT_EQ(TVXEffectSlotGetColor(alone.get())->g, 1.0f);

    Ref<TVXEffectCommonProfile> q = TVXEffectCommonProfileCreate();
    EXPECT_EQ(_TVXEffectCommonProfileGetEffectSlot(q.get(), kTVXEffectSlotCount, true), nullptr);
    // The result is a raw pointer to a slot that the profile owns, so it may be used only while q
    // lives. Asking again with false must return the same slot.
    TVXEffectSlot* made = _TVXEffectCommonProfileGetEffectSlot(q.get(), kTVXEffectPropertyDiffuse, true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(_TVXEffectCommonProfileGetEffectSlot(q.get(), kTVXEffectPropertyDiffuse, false), made);
}

// Each source value differs from its default. Otherwise a field that was copied and one that was
// skipped would look alike, and the two exceptions, per-pixel lighting and linear depth, couldn't
// be told from the rest.
TEST(CommonProfile, CopyTakesContentsButNotThePerPixelSwitches) {
    Ref<TVXEffectCommonProfile> source = TVXEffectCommonProfileCreate();
    TVXEffectCommonProfileSetPerPixelLit(source.get(), false);
    TVXEffectCommonProfileSetLinearDepth(source.get(), true);
    TVXEffectCommonProfileSetLightingModel(source.get(), kTVXLightingModelPhong);
    TVXEffectCommonProfileSetTransparencyMode(source.get(), kTVXTransparencyModeRGBZero);
    TVXEffectCommonProfileSetCullMode(source.get(), kTVXCullModeFront);
    TVXEffectCommonProfileSetWriteDepthInShader(source.get(), true);
    TVXEffectCommonProfileSetImageProxy(source.get(), kTVXEffectPropertyDiffuse, RfStringCreateWithText("p").get());
    TVXEffectCommonProfileSetUVSet(source.get(), kTVXEffectPropertyDiffuse, 3);
    TVXEffectCommonProfileSetAttachedProgram(source.get(), RfStringCreateWithText("program").get());
    Ref<TVXEffectCommonProfile> copy = TVXEffectCommonProfileCreate();
    TVXEffectCommonProfileCopy(source.get(), copy.get());
    // The source has false and true here; the copy still shows true and false, the values it was
    // created with.
    EXPECT_TRUE(TVXEffectCommonProfileIsPerPixelLit(copy.get()));
    EXPECT_FALSE(TVXEffectCommonProfileGetLinearDepth(copy.get()));
    EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(copy.get()), kTVXLightingModelPhong);
    EXPECT_EQ(TVXEffectCommonProfileGetTransparencyMode(copy.get()), kTVXTransparencyModeRGBZero);
    EXPECT_EQ(TVXEffectCommonProfileGetCullMode(copy.get()), kTVXCullModeFront);
    EXPECT_TRUE(TVXEffectCommonProfileGetWriteDepthInShader(copy.get()));
    // Compared with == and not with TVXEqual: the copy must hold the very same proxy object, not
    // merely one with equal text. The same goes for the attached program below.
    EXPECT_EQ(TVXEffectCommonProfileGetImageProxy(copy.get(), kTVXEffectPropertyDiffuse),
              TVXEffectCommonProfileGetImageProxy(source.get(), kTVXEffectPropertyDiffuse));
    EXPECT_EQ(TVXEffectCommonProfileGetUVSet(copy.get(), kTVXEffectPropertyDiffuse), 3);
    EXPECT_EQ(TVXEffectCommonProfileGetAttachedProgram(copy.get()),
              TVXEffectCommonProfileGetAttachedProgram(source.get()));
}

// Sets fields away from their defaults, writes the profile and reads it into a fresh one. A key
// lost on the way would show up as a default value.
TEST(CommonProfile, RoundTripsThroughADictionary) {
    Ref<TVXEffectCommonProfile> p = TVXEffectCommonProfileCreate();
    TVXEffectCommonProfileSetLightingModel(p.get(), kTVXLightingModelLambert);
    TVXEffectCommonProfileSetDoubleSided(p.get(), true);
    TVXEffectCommonProfileSetAvoidsOverLighting(p.get(), true);
    TVXEffectCommonProfileSetCullMode(p.get(), kTVXCullModeFront);
    // The transparent colour stays at its default white, which in this mode makes the profile
    // see-through. The opacity check at the end of the test rests on that.
    TVXEffectCommonProfileSetTransparencyMode(p.get(), kTVXTransparencyModeRGBZero);
    // Four different channel values, so that channels swapped in writing or reading would be
    // noticed.
    const TVXColor4 filter{0.1f, 0.2f, 0.3f, 0.4f};
    TVXEffectCommonProfileSetColor(p.get(), kTVXEffectPropertyFilter, &filter);
    TVXEffectCommonProfileSetFloatProperty(p.get(), kTVXEffectPropertyIndexOfRefraction, 1.5f);
    TVXEffectCommonProfileSetFloatProperty(p.get(), kTVXEffectPropertyShininess, 0.25f);
    TVXEffectCommonProfileSetUVSet(p.get(), kTVXEffectPropertyNormal, 2);
    // The fourth and fifth options are the wrap modes for S and T. They are 4 and 3, unequal on
    // purpose, so a mix-up of the two directions fails the checks below.
    TVXEffectCommonProfileSetTextureSampler(p.get(), kTVXEffectPropertyNormal,
                                            TVXTextureSamplerCreateWithOptions(1, 1, 0, 4, 3, 1).get());
    KsValue form = profileForm(p.get());
    ASSERT_TRUE(form.isDictionary());

    Ref<TVXEffectCommonProfile> read = TVXEffectCommonProfileCreate();
    Ref<KsError> error;
    ASSERT_TRUE(TVXInitWithPropertyList(read.get(), &form, nullptr, &error));
    EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(read.get()), kTVXLightingModelLambert);
    EXPECT_TRUE(TVXEffectCommonProfileIsDoubleSided(read.get()));
    EXPECT_TRUE(TVXEffectCommonProfileGetAvoidsOverLighting(read.get()));
    // Not set on the source, so reading must leave it off.
    EXPECT_FALSE(TVXEffectCommonProfileGetEnableLockAmbientWithDiffuse(read.get()));
    EXPECT_EQ(TVXEffectCommonProfileGetCullMode(read.get()), kTVXCullModeFront);
    EXPECT_EQ(TVXEffectCommonProfileGetTransparencyMode(read.get()), kTVXTransparencyModeRGBZero);
    EXPECT_TRUE(
        TVXColor4IsEqualToColor4(TVXEffectCommonProfileGetColor(read.get(), kTVXEffectPropertyFilter), &filter));
    // 1.5 and 0.25 have exact binary forms, so plain equality is fine whatever float width the
    // dictionary uses.
    EXPECT_EQ(TVXEffectCommonProfileGetFloatProperty(read.get(), kTVXEffectPropertyIndexOfRefraction), 1.5f);
    EXPECT_EQ(TVXEffectCommonProfileGetFloatProperty(read.get(), kTVXEffectPropertyShininess), 0.25f);
    EXPECT_EQ(TVXEffectCommonProfileGetUVSet(read.get(), kTVXEffectPropertyNormal), 2);
    // The result is cast to the concrete sampler type, and the ASSERT ends the test on null before
    // the wrap modes are asked for.
    auto* sampler =
        TVXObjectCast<TVXTextureSampler>(TVXEffectCommonProfileGetTextureSampler(read.get(), kTVXEffectPropertyNormal));
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(TVXTextureSamplerGetWrapModeS(sampler), 4u);
    EXPECT_EQ(TVXTextureSamplerGetWrapModeT(sampler), 3u);
    // Written again, the read profile gives the same dictionary.
    EXPECT_EQ(profileForm(read.get()), form);
    // The reading refreshed what the opacity cache held.
    EXPECT_FALSE(TVXEffectCommonProfileIsOpaque(read.get()));
}

TEST(CommonProfile, ReadingRefusesMissingRequiredKeys) {
    // The temporary profile lives until the end of this full expression, long enough for its
    // dictionary to be made.
    const KsValue good = profileForm(TVXEffectCommonProfileCreate().get());
    struct Case {
        const char* name;
        const char* removed;
        bool ok;
        const char* line;  // a line the log must hold, or null
    } cases[] = {
        {"all keys", nullptr, true, nullptr},
        {"no shininess", "shininess", false, "No property shininess found in the common profile"},
        {"no function", "function", false, "No function function in the common profile"},
        {"no diffuse colour", "diffuseColor", true, nullptr},
    };
    for (const Case& c : cases) {
        // Each case edits its own copy. If the removal reached the shared form, the last case
        // would fail for want of the function key removed just before it.
        KsValue form = good;
        if (c.removed) form.mutableDictionary().remove(c.removed);
        // Must exist before the read starts, so that the lines the read writes are caught.
        EngineLog log;
        Ref<TVXEffectCommonProfile> p = TVXEffectCommonProfileCreate();
        Ref<KsError> error;
        EXPECT_EQ(TVXInitWithPropertyList(p.get(), &form, nullptr, &error), c.ok) << c.name;
        // An error object must be present exactly when the read fails: a success may not leave one
        // behind, and a failure may not be silent.
        EXPECT_EQ(bool(error), !c.ok) << c.name;
        if (c.line) {
            EXPECT_EQ(log.countContaining(c.line), 1u) << c.name;
        }
    }
}

// The common profile is there from the start, while a GLSL profile appears only on request and
// only through the installed factory. A CL profile is not made even with a create flag of 1.
TEST(Effects, OwnProfilesByKind) {
    Ref<TVXEffect> e = TVXEffectCreate();
    EXPECT_EQ(TVXEffectGetProfile(e.get(), kTVXProfileCommon, 0), TVXEffectGetCommonProfile(e.get()));
    EXPECT_EQ(TVXEffectGetProfile(e.get(), kTVXProfileGLSL, 0), nullptr);
    EXPECT_EQ(TVXEffectGetProfile(e.get(), kTVXProfileCL, 1), nullptr);
    // leak() gives up the string's reference without releasing it, so the caller of the factory
    // receives an object it owns. The factory is global and is reset to null below; otherwise it
    // would stay in force for later tests.
    TVXEffectSetGLSLProfileFactory([]() -> RfTypeRef { return RfStringCreateWithText("custom").leak(); });
    // Only a create flag of exactly 1 makes one.
    EXPECT_EQ(TVXEffectGetProfile(e.get(), kTVXProfileGLSL, 2), nullptr);
    RfTypeRef made = TVXEffectGetProfile(e.get(), kTVXProfileGLSL, 1);
    ASSERT_NE(made, nullptr);
    // Once made, the profile is kept: neither a plain lookup nor another create request may
    // replace it.
    EXPECT_EQ(TVXEffectGetProfile(e.get(), kTVXProfileGLSL, 0), made);
    EXPECT_EQ(TVXEffectGetProfile(e.get(), kTVXProfileGLSL, 1), made);

    // The copy takes over the contents of the common profile but not the GLSL one. The common
    // profiles are compared by their dictionaries, since equal content is what counts.
    Ref<TVXEffect> copy = TVXEffectCreateCopy(e.get());
    EXPECT_EQ(TVXEffectGetProfile(copy.get(), kTVXProfileGLSL, 0), nullptr);
    EXPECT_EQ(profileForm(TVXEffectGetCommonProfile(copy.get())), profileForm(TVXEffectGetCommonProfile(e.get())));
    TVXEffectSetGLSLProfileFactory(nullptr);

    // The result tells whether there was a profile to remove. CL was not made, so it gives false;
    // GLSL gives true once and false the second time.
    EXPECT_FALSE(TVXEffectRemoveProfile(e.get(), kTVXProfileCL));
    EXPECT_TRUE(TVXEffectRemoveProfile(e.get(), kTVXProfileGLSL));
    EXPECT_FALSE(TVXEffectRemoveProfile(e.get(), kTVXProfileGLSL));
    // Without its common profile an effect writes none, and reading one gives it a new one.
    KsValue form = TVXCopyPropertyList(e.get(), nullptr, nullptr, nullptr);
    // The form above had to be written before this removal, because from here on the effect's
    // dictionary has no "commonProfile" key to read back.
    EXPECT_TRUE(TVXEffectRemoveProfile(e.get(), kTVXProfileCommon));
    EXPECT_FALSE(TVXEffectRemoveProfile(e.get(), kTVXProfileCommon));
    EXPECT_EQ(TVXCopyPropertyList(e.get(), nullptr, nullptr, nullptr).getIfDictionary()->find("commonProfile"),
              nullptr);
    Ref<KsError> error;
    EXPECT_TRUE(TVXInitWithPropertyList(e.get(), &form, nullptr, &error));
    EXPECT_NE(TVXEffectGetCommonProfile(e.get()), nullptr);
    // Two calls must return the same shared object, not a new effect each time.
    EXPECT_EQ(TVXEffectGetDefault(), TVXEffectGetDefault());
    EXPECT_NE(TVXEffectGetCommonProfile(TVXEffectGetDefault()), nullptr);
}

TEST(Effects, ReadingFailsOnABadCommonProfile) {
    Ref<TVXEffect> e = TVXEffectCreate();
    TVXEffectSetName(e.get(), RfStringCreateWithText("brass").get());
    // Constant differs from the default Blinn, so the read effect can show it only if the nested
    // profile was really read.
    TVXEffectCommonProfileSetLightingModel(TVXEffectGetCommonProfile(e.get()), kTVXLightingModelConstant);
    KsValue form = TVXCopyPropertyList(e.get(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(form.isDictionary());
    ASSERT_NE(form.getIfDictionary()->findDict("commonProfile"), nullptr);

    Ref<TVXEffect> read = TVXEffectCreate();
    Ref<KsError> error;
    ASSERT_TRUE(TVXInitWithPropertyList(read.get(), &form, nullptr, &error));
    EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(TVXEffectGetCommonProfile(read.get())), kTVXLightingModelConstant);
    EXPECT_TRUE(TVXEqual(TVXEffectGetName(read.get()), TVXEffectGetName(e.get())));

    KsValue broken = form;
    // The nested dictionary is taken out as a copy, edited and set back. Without the set() below,
    // broken would still hold the intact profile and the read would succeed.
    KsValue profile = *broken.getIfDictionary()->find("commonProfile");
    profile.mutableDictionary().remove("function");
    broken.mutableDictionary().set("commonProfile", profile);
    EngineLog log;
    EXPECT_FALSE(TVXInitWithPropertyList(TVXEffectCreate().get(), &broken, nullptr, &error));
    EXPECT_EQ(log.countContaining("Could not deserialize an effect"), 1u);

    // Without a common profile the effect keeps the defaults.
    KsValue bare = form;
    bare.mutableDictionary().remove("commonProfile");
    Ref<TVXEffect> plain = TVXEffectCreate();
    EXPECT_TRUE(TVXInitWithPropertyList(plain.get(), &bare, nullptr, &error));
    // Blinn and not Constant: the values come from the new effect, as the dictionary no longer
    // carries the profile.
    EXPECT_EQ(TVXEffectCommonProfileGetLightingModel(TVXEffectGetCommonProfile(plain.get())), kTVXLightingModelBlinn);
}

TEST(BindInfo, PicksTheProfilesSetFirstAndRoundTrips) {
    Ref<TVXEffectCommonProfileBindInfo> b = TVXEffectCommonProfileBindInfoCreate();
    // A new bind info maps each property to UV set 0, except reflective, which has −1, the value
    // for no set.
    for (uint32_t i = 0; i < kTVXEffectSlotCount; ++i)
        EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUV(b.get(), i), i == kTVXEffectPropertyReflective ? -1 : 0);
    // The info says 1 and the profile says 2: the profile wins. With a null profile, or once the
    // profile's own set is back to −1, the lookup falls back to the info's 1.
    TVXEffectCommonProfileBindInfoSetPropertyUV(b.get(), kTVXEffectPropertyDiffuse, 1);
    Ref<TVXEffectCommonProfile> p = TVXEffectCommonProfileCreate();
    TVXEffectCommonProfileSetUVSet(p.get(), kTVXEffectPropertyDiffuse, 2);
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUVForCommonProfile(b.get(), kTVXEffectPropertyDiffuse, p.get()),
              2);
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUVForCommonProfile(b.get(), kTVXEffectPropertyDiffuse, nullptr),
              1);
    TVXEffectCommonProfileSetUVSet(p.get(), kTVXEffectPropertyDiffuse, -1);
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUVForCommonProfile(b.get(), kTVXEffectPropertyDiffuse, p.get()),
              1);

    // Gives each property a different set, 1, 4, 7 and so on up to 25, so swapped keys would be
    // noticed. Filter is property 6, hence the 6 × 3 + 1 = 19 expected below.
    for (uint32_t i = 0; i < kTVXEffectSlotCount; ++i)
        TVXEffectCommonProfileBindInfoSetPropertyUV(b.get(), i, int64_t(i) * 3 + 1);
    KsValue form = TVXCopyPropertyList(b.get(), nullptr, nullptr, nullptr);
    Ref<TVXEffectCommonProfileBindInfo> read = TVXEffectCommonProfileBindInfoCreate();
    Ref<KsError> error;
    ASSERT_TRUE(TVXInitWithPropertyList(read.get(), &form, nullptr, &error));
    EXPECT_TRUE(TVXEffectCommonProfileBindInfoIsEqual(read.get(), b.get()));
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUV(read.get(), kTVXEffectPropertyFilter), 19);

    // A partial dictionary leaves the other sets; a value that is no number fails the read.
    Ref<TVXEffectCommonProfileBindInfo> partial = TVXEffectCommonProfileBindInfoCreate();
    KsValue some(KsDictionary{{"normalUVSet", KsValue(5)}});
    EXPECT_TRUE(TVXInitWithPropertyList(partial.get(), &some, nullptr, &error));
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUV(partial.get(), kTVXEffectPropertyNormal), 5);
    // The dictionary has no key for reflective, so its starting −1 must survive the read.
    EXPECT_EQ(TVXEffectCommonProfileBindInfoGetPropertyUV(partial.get(), kTVXEffectPropertyReflective), -1);
    KsValue bad(KsDictionary{{"ambientUVSet", KsValue("two")}});
    EngineLog log;
    EXPECT_FALSE(TVXInitWithPropertyList(partial.get(), &bad, nullptr, &error));
    EXPECT_EQ(log.countContaining("Could not deserialize the property ambientUVSet"), 1u);
}

TEST(CommonProfile, KeyPathWritesGoThroughTheAnimatableTables) {
    Ref<TVXEffectCommonProfile> p = TVXEffectCommonProfileCreate();
    // Every field a key path can name is listed with its address.
    auto addressOf = [](RfTypeRef object, const std::string& name) -> void* {
        // The array of descriptions dies with this call, but the address returned points into the
        // object described and stays valid as long as that object does.
        KsValue variables = TVXCopyInstanceVariables(object);
        for (const KsValue& v : *variables.getIfArray())
            if (*v.getIfDictionary()->findString("name") == name) return TVXInstanceVariableDescriptionGetAddress(v);
        return nullptr;
    };
    EXPECT_EQ(addressOf(p.get(), "transparency"), &p->transparency);
    // A slot is reached as a field of the profile, here under the name "shininessTexture", by the
    // address of its entry in the slots array.
    EXPECT_EQ(addressOf(p.get(), "shininessTexture"), &p->slots[kTVXEffectPropertyShininess]);
    TVXEffectSlot* diffuse = TVXEffectCommonProfileGetEffectSlot_(p.get(), kTVXEffectPropertyDiffuse, false);
    ASSERT_EQ(addressOf(diffuse, "color"), &diffuse->color);

    ProfileChangeLog log(p.get());
    // Profile and slot each bring their own table. A write names the object, the address of the
    // field and the byte count, so the type of the local passed in must match the field's. Beyond
    // storing the bytes, it must do what the setter would: refresh the opacity and post.
    const TVXAnimatableTable* profileTable = TVXGetAnimatableTable(p.get());
    const TVXAnimatableTable* slotTable = TVXGetAnimatableTable(diffuse);
    ASSERT_NE(profileTable, nullptr);
    ASSERT_NE(slotTable, nullptr);
    // Asked before the write, so the opacity is already cached. Otherwise the later answer could
    // be right without the write having dropped the cache.
    ASSERT_TRUE(TVXEffectCommonProfileIsOpaque(p.get()));
    // The colour's new alpha reaches the opacity cache and posts for the slot's property.
    const TVXColor4 half{1, 1, 1, 0.5f};
    slotTable->setValue(diffuse, &diffuse->color, &half, sizeof half);
    EXPECT_FALSE(TVXEffectCommonProfileIsOpaque(p.get()));
    EXPECT_EQ(log.take(), std::vector<int64_t>{kTVXEffectPropertyDiffuse});
    // Transparency posts only when it leaves or reaches 1; other fields when the hash changes.
    const float values[] = {0.5f, 0.25f, 1.0f};
    // From the default 1: 0.5 posts, 0.25 is silent, 1 posts again. Three writes, two notices.
    for (const float& v : values) profileTable->setValue(p.get(), &p->transparency, &v, sizeof v);
    EXPECT_EQ(log.take(), (std::vector<int64_t>{kTVXEffectPropertyTransparency, kTVXEffectPropertyTransparency}));
    const float shininess = 0.1f;
    profileTable->setValue(p.get(), &p->shininess, &shininess, sizeof shininess);
    EXPECT_TRUE(log.take().empty());
    // Going from Blinn to Phong changes the hash, so this write posts, where shininess did not.
    // The notice carries no property and is logged as −1.
    const uint32_t phong = kTVXLightingModelPhong;
    profileTable->setValue(p.get(), &p->lightingModel, &phong, sizeof phong);
    EXPECT_EQ(log.take(), std::vector<int64_t>{-1});
}
