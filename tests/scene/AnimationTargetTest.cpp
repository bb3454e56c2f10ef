/*
 * Exercises reading, writing and boxing of engine values through animation targets, each of which
 * joins an engine object to a value address, a base type and a semantic. The tests go from whole
 * targets to the box and copy functions, then to slots that hold object references. A refused
 * write is checked by its false return and by the unchanged bytes. The last test also gives an
 * image to a basic animation, which needs a transaction flush before the engine's animation
 * manager is asked for it.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/core/TVXImage.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/KsApp/KsImage.h"
#include "scene/VXKMV_AnimationTarget.h"
#include "scene/VXKMV_ImageUtilities.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Material.h"
#include "scene/VXKMV_Transaction.h"
#include "tests/scene/SceneTestSupport.h"

namespace {

class AnimationTarget : public vxtest::SceneTest {};

}  // namespace

TEST_F(AnimationTarget, EngineValuesReadAndWriteThroughTheirTargets) {
    Ref<VXKMV_Light> l = VXKMV_Light::light();
    // The attenuation is stored as a float, while the boxed value is read as a double; 45 and 30
    // are exact in both, so plain equality holds. The write reaches the engine light at once, with
    // no flush.
    Ref<TVXAnimationTarget> angle = l->targetForKey("spotOuterAngle");
    EXPECT_EQ(VXKMV_AnimationTargetGetValue(angle.get()).doubleValue(), 45);
    EXPECT_TRUE(VXKMV_AnimationTargetSetValue(angle.get(), KsValue(30.0)));
    EXPECT_EQ(TVXLightGetFloatAttenuation(l->lightRef(), 4), 30.0f);

    Ref<TVXAnimationTarget> color = l->targetForKey("color");
    const KsValue colorValue = VXKMV_AnimationTargetGetValue(color.get());
    const auto* c = colorValue.getIfObject<DyColor>();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->components().size(), 4u);
    EXPECT_FALSE(VXKMV_AnimationTargetSetValue(color.get(), KsValue(1.0)));
    EXPECT_EQ(logged("unknown value: 1 for type color4"), 1u);
    EXPECT_EQ(TVXLightGetColor(l->lightRef())->r, 1.0f) << "refused values leave the bytes";
    EXPECT_FALSE(VXKMV_AnimationTargetSetValue(angle.get(), KsValue(Ref<DyColor>(DyColor::makeRGB(0, 0, 0, 1)))));
    EXPECT_EQ(logged("for type float"), 1u);
    EXPECT_TRUE(VXKMV_AnimationTargetSetValue(color.get(), KsValue(Ref<DyColor>(DyColor::makeRGB(0, 0.5, 0, 1)))));
    EXPECT_EQ(TVXLightGetColor(l->lightRef())->g, 0.5f);

    Ref<TVXAnimationTarget> self = l->targetForKey("");
    EXPECT_TRUE(VXKMV_AnimationTargetGetValue(self.get()).isNull());
    EXPECT_EQ(logged("VXKMV_AnimationTargetGetValue unknown type (0)"), 1u);
    EXPECT_FALSE(VXKMV_AnimationTargetSetValue(self.get(), KsValue(1.0)));
}

TEST_F(AnimationTarget, BoxingByBaseType) {
    // The samples tell the types apart: 0.1 would come back as 0.10000000149 had it passed through
    // a float, 200 would be -56 if read as a signed byte, and 0.5 is exact in a float, so it
    // equals the double.
    float f = 0.5f;
    int32_t i = -3;
    uint8_t b = 1;
    double d = 0.1;
    TVXVector2 v2{1, 2};
    uint8_t u = 200;
    EXPECT_EQ(VXKMV_BoxValue(&f, kTVXBaseTypeFloat).doubleValue(), 0.5);
    EXPECT_EQ(VXKMV_BoxValue(&i, kTVXBaseTypeInt).integerValue(), -3);
    EXPECT_TRUE(VXKMV_BoxValue(&b, kTVXBaseTypeBool).boolValue());
    EXPECT_EQ(VXKMV_BoxValue(&d, kTVXBaseTypeDouble).doubleValue(), 0.1);
    EXPECT_EQ(VXKMV_BoxValue(&u, kTVXBaseTypeUInt8).integerValue(), 200);
    TVXVector2 back{};
    ASSERT_TRUE(VXKMV_ValueGetTVXVector2(VXKMV_BoxValue(&v2, kTVXBaseTypeVector2), &back));
    EXPECT_EQ(back.y, 2);
    // A 3x3 matrix has no boxed form here. The answer is null plus a log line with the type
    // number, so callers must test for null.
    TVXMatrix4x4 m3{};
    EXPECT_TRUE(VXKMV_BoxValue(&m3, kTVXBaseTypeMatrix3x3).isNull());
    EXPECT_EQ(logged("VXKMV_AnimationTargetGetValue unknown type (12)"), 1u);
}

TEST_F(AnimationTarget, KeyframeValuesOfTheWrongClassWriteNothingSilently) {
    float f = 7;
    EXPECT_FALSE(VXKMV_CopyValue(VXKMV_ValueWithTVXVector3({1, 2, 3}), &f, kTVXBaseTypeFloat));
    EXPECT_EQ(f, 7);
    EXPECT_TRUE(VXKMV_CopyValue(KsValue(2.0), &f, kTVXBaseTypeFloat));
    EXPECT_EQ(f, 2);
    TVXVector3 v{5, 5, 5};
    EXPECT_TRUE(VXKMV_CopyValue(KsValue(), &v, kTVXBaseTypeVector3)) << "a null vector is zeros";
    EXPECT_EQ(v.x, 0);
    // Unlike VXKMV_AnimationTargetSetValue, which logs its refusals in the first test,
    // VXKMV_CopyValue reports a wrong class by its return value alone.
    EXPECT_EQ(log_.lines().size(), 0u);
}

TEST_F(AnimationTarget, NumbersNeverBecomeEnginePointers) {
    // A non-null marker that the test compares and does not dereference; it shows a stray write as
    // well as a slot that was cleared.
    void* slot = reinterpret_cast<void*>(0x1234);
    EXPECT_FALSE(VXKMV_CopyValue(KsValue(static_cast<long long>(0xdeadbeef)), &slot, kTVXBaseTypePointer));
    EXPECT_FALSE(VXKMV_CopyValue(KsValue::pointer(reinterpret_cast<void*>(0xdeadbeef)), &slot, kTVXBaseTypePointer));
    EXPECT_FALSE(VXKMV_AnimationTargetCopyValueToAddress(KsValue(static_cast<long long>(0xdeadbeef)),
                                                         kTVXBaseTypePointer, kTVXTypeSemanticObjectReference, &slot));
    EXPECT_FALSE(
        VXKMV_AnimationTargetCopyValueToAddress(KsValue(1.0), kTVXBaseTypePointer, kTVXTypeSemanticValue, &slot));
    EXPECT_EQ(slot, reinterpret_cast<void*>(0x1234));
}

TEST_F(AnimationTarget, ObjectSlotsSwapImagesKeepingTheOldOneUntilTheNewIsIn) {
    struct Holder {
        RfTypeRef image = nullptr;
    } holder;
    Ref<TVXImage> first = TVXImageCreate();
    Ref<TVXAnimationTarget> t =
        TVXAnimationTargetCreate(first.get(), &holder.image, kTVXBaseTypePointer, kTVXTypeSemanticObjectReference);
    // A raw assignment takes no reference, so the retain below supplies the one the slot owns. The
    // swap can then release it while first still holds its own.
    holder.image = first.get();
    first->retain();
    Ref<TVXImage> second = TVXImageCreate();
    EXPECT_TRUE(VXKMV_AnimationTargetSetValue(t.get(), KsValue(Ref<KsObject>(second.get()))));
    EXPECT_EQ(holder.image, second.get());
    EXPECT_EQ(VXKMV_AnimationTargetGetValue(t.get()).getIfObject(), second.get());
    EXPECT_FALSE(VXKMV_AnimationTargetSetValue(t.get(), KsValue(7.0)));
    EXPECT_EQ(holder.image, second.get()) << "the old image stays";
    // Dropping the test's reference leaves the slot's own as the one that keeps the image alive
    // for the type check.
    second = nullptr;
    EXPECT_EQ(RfGetTypeID(holder.image), TVXImageGetTypeID()) << "the slot keeps its image alive";
    // Holder has no destructor, so the reference owned by the slot is released by hand.
    static_cast<const KsObject*>(holder.image)->release();
}

TEST_F(AnimationTarget, ATextureSlotTakesEveryImageObjectASlotTakes) {
    Ref<VXKMV_Material> m = VXKMV_Material::material();
    Ref<TVXAnimationTarget> t = m->targetForKey("diffuse.texture.image");
    ASSERT_TRUE(t);
    ASSERT_EQ(TVXAnimationTargetGetTypeSemantic(t.get()), kTVXTypeSemanticObjectReference);
    Ref<DyContext> pixels = VXKMV_CreateDyBitmapContextWithSize(4, 2);
    Ref<KsImage> picture = VXKMV_KsImageFromDyImage(VXKMV_DyImageFromDyBitmapContextRef(pixels.get()).get());
    ASSERT_TRUE(picture);
    struct Case {
        const char* name;
        KsValue value;
        bool written;
    };
    const Case cases[] = {
        {"path", KsValue("/tmp/face.png"), true},
        {"file URL", KsValue(KsURL::fileURLWithPath("/tmp/face.png")), true},
        {"bytes", KsValue::data("\x89PNG", 4), true},
        {"platform image", KsValue(picture), true},
        {"number", KsValue(static_cast<long long>(0xdeadbeef)), false},
        {"pointer", KsValue::pointer(reinterpret_cast<void*>(0xdeadbeef)), false},
        {"colour", KsValue(Ref<DyColor>(DyColor::makeRGB(1, 0, 0, 1))), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read again on each pass, because a written case leaves its image for the next one to
        // replace. The pointer serves for comparison alone and owns nothing.
        RfTypeRef before = TVXEffectCommonProfileGetImage(m->commonProfile(), kTVXEffectPropertyDiffuse);
        EXPECT_EQ(VXKMV_AnimationTargetSetValue(t.get(), c.value), c.written);
        RfTypeRef after = TVXEffectCommonProfileGetImage(m->commonProfile(), kTVXEffectPropertyDiffuse);
        if (!c.written) {
            EXPECT_EQ(after, before);
            continue;
        }
        ASSERT_TRUE(after);
        ASSERT_EQ(RfGetTypeID(after), TVXImageGetTypeID()) << "an engine image, kept alive by the slot";
        EXPECT_NE(after, before);
    }
    // The platform image's engine image is the one its cache holds.
    EXPECT_EQ(TVXEffectCommonProfileGetImage(m->commonProfile(), kTVXEffectPropertyDiffuse),
              VXKMV_MaterialProperty::createTVXImageFromImage(KsValue(picture)).get());

    // A basic animation to an image object holds the engine image made for it.
    Ref<LyBasicAnimation> a = LyBasicAnimation::animationWithKeyPath("diffuse.texture.image");
    a->setToValue(KsValue("/tmp/end.png"));
    a->setDuration(1);
    m->addAnimation(a.get(), std::string("swap"));
    VXKMV_Transaction::flush();
    RfTypeRef e =
        TVXAnimationManagerGetAnimationForKey(TVXAnimationManagerGetSharedInstance(), m->materialRef(), "swap");
    ASSERT_TRUE(e);
    TVXValue* end = TVXSimpleAnimationGetEndValue(e);
    ASSERT_TRUE(end);
    RfTypeRef held = nullptr;
    // The end value's bytes are the image pointer itself, not the image. Copying them out needs no
    // alignment of the byte buffer and takes no reference.
    std::memcpy(&held, TVXValueGetBytes(end), sizeof held);
    ASSERT_TRUE(held);
    EXPECT_EQ(RfGetTypeID(held), TVXImageGetTypeID());
    const auto* image = static_cast<const TVXImage*>(held);
    ASSERT_TRUE(image->url);
    EXPECT_EQ(image->url->path(), "/tmp/end.png");
    // The manager is a shared instance, so the animation is removed and the removal flushed before
    // the test ends.
    m->removeAllAnimations();
    VXKMV_Transaction::flush();
}
