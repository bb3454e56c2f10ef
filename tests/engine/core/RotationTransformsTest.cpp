/*
 * Checks rotations, transforms objects, stacks and arrays of transforms, mostly by applying the
 * resulting matrix to a point whose image is easy to work out. Rotations and transforms hold one
 * value in several forms, with flags for the forms that are current: a setter leaves its own form
 * valid and a getter derives what is missing. The tests follow those flags, the notices that pass
 * from a rotation to its transforms and on to an owner, and the property lists written and read.
 * The owner is a small engine type defined here that counts the notices. Refused operations are
 * checked through the captured log.
 */
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXRotation.h"
#include "engine/core/TVXTransforms.h"
#include "engine/core/TVXTransformsArray.h"
#include "engine/core/TVXTransformsStack.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXQuaternion.h"
#include "engine/math/TVXVector.h"
#include "tests/engine/EngineTestSupport.h"

using vxtest::EngineLog;

namespace {

constexpr double kPi = std::numbers::pi;

// The point is taken by value and serves as both input and output of the multiplication, so the
// caller's point stays as it was.
TVXVector3 apply(const TVXMatrix4x4* m, TVXVector3 p) {
    TVXVector3MultMatrix4x4(&p, m, &p);
    return p;
}

// The tolerance is absolute and applies to each component by itself, which suits the small numbers
// used here.
void expectNear(const TVXVector3& a, const TVXVector3& b, double tolerance = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

void expectNear(const TVXMatrix4x4* a, const TVXMatrix4x4* b, double tolerance = 1e-12) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a->m[i], b->m[i], tolerance) << "element " << i;
}

// An owner: an engine type whose KVO table records the notices it receives.
struct OwnerBody {
    int willChange;
    int didChange;
};
using Owner = RfInstanceOf<OwnerBody>;

// The address of the changed value is ignored; the tests only need to know how often the owner was
// told.
void ownerWill(RfTypeRef o, const void*) { ++TVXSelf<Owner>(o)->willChange; }
void ownerDid(RfTypeRef o, const void*) { ++TVXSelf<Owner>(o)->didChange; }
const TVXKVOTable kOwnerKVO = {ownerWill, ownerDid};
const TVXTypeRecord kOwnerClass = {0, "TVXTestOwner", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

Ref<Owner> ownerCreate() {
    // The slot is static so that the type ID found by the first registration is there for later
    // calls, and owners from different tests share one type.
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    RfTypeID type = TVXTypeRegister(&slot, &kOwnerClass);
    TVXRegisterKVOProtocol(type, &kOwnerKVO);
    return TVXTypeCreateInstance<OwnerBody>(type);
}

// Drops the bits outside the mask, so tests can compare the valid forms whatever else is stored in
// validity.
uint8_t forms(TVXRotation* r) { return r->validity & kTVXRotationFormsMask; }

}  // namespace

TEST(Rotations, FormsAreDerivedOnDemandAndCached) {
    Ref<TVXRotation> r = TVXRotationCreate();
    EXPECT_EQ(forms(r.get()), kTVXRotationMatrixValid);
    const TVXQuaternion* q = TVXRotationGetQuaternion(r.get());
    EXPECT_TRUE(TVXQuaternionIsIdentity(q));
    // Deriving a form adds its bit and leaves the source valid, so both can be read from now on
    // without more work.
    EXPECT_EQ(forms(r.get()), kTVXRotationMatrixValid | kTVXRotationQuaternionValid);
    r->validity |= 0x30;  // bits of others
    const TVXVector3 quarterZ = {0, 0, kPi / 2};
    // A quarter turn about Z, which must take (1, 0, 0) to (0, 1, 0) once the matrix is derived
    // from the angles.
    TVXRotationMakeWithEuler(r.get(), &quarterZ);
    EXPECT_EQ(r->validity, 0x30 | kTVXRotationEulerValid) << "the set form only, the high bits kept";
    expectNear(apply(TVXRotationGetMatrix(r.get()), {1, 0, 0}), {0, 1, 0});
    // The matrix was derived just above and is valid too, yet only the Euler angles are written.
    KsValue form = TVXCopyPropertyList(r.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(form, KsValue(KsDictionary{{"euler", TVXVector3CopyPropertyList(&quarterZ)}}));

    // An axis-angle value, then its Euler angles, then the matrix: a turn of 1 radian about Y.
    const TVXVector4 aboutY = {0, 1, 0, 1.0};
    TVXRotationMakeWithAxisAngle(r.get(), &aboutY);
    // Called for its effect: it caches the Euler angles beside the axis-angle form. The matrix
    // then has two valid forms to come from, and must be the same turn either way.
    TVXRotationGetEuler(r.get());
    TVXMatrix4x4 expected;
    TVXMatrix4x4MakeRotationY(&expected, 1.0);
    expectNear(TVXRotationGetMatrix(r.get()), &expected);
    // A rotation made from a matrix and asked for its quaternion serialises under "quaternion".
    TVXRotationMakeWithMatrix(r.get(), &expected);
    TVXRotationGetQuaternion(r.get());
    form = TVXCopyPropertyList(r.get(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(form.getIfDictionary());
    EXPECT_TRUE(form.getIfDictionary()->contains("quaternion"));
    // Matrix and quaternion are both valid here, but a written rotation holds a single form, so a
    // reader never meets two that disagree.
    EXPECT_EQ(form.getIfDictionary()->size(), 1u);
    const TVXVector4* aa = TVXRotationGetAxisAngle(r.get());
    EXPECT_NEAR(aa->w, 1.0, 1e-12);
}

TEST(Rotations, TheIdentityTestLooksAtTheFirstValidForm) {
    struct Case {
        const char* name;
        std::function<void(TVXRotation*)> make;
        bool identity;
    } cases[] = {
        {"new", [](TVXRotation*) {}, true},
        {"axis-angle with no axis",
         [](TVXRotation* r) {
             // The axis decides for this form and not the angle: without an axis, an angle of 2
             // still counts as identity, while the next case has an axis and an angle of 0 and
             // does not.
             const TVXVector4 v = {0, 0, 0, 2};
             TVXRotationMakeWithAxisAngle(r, &v);
         },
         true},
        {"axis-angle with no angle",
         [](TVXRotation* r) {
             const TVXVector4 v = {1, 0, 0, 0};
             TVXRotationMakeWithAxisAngle(r, &v);
         },
         false},
        {"zero Euler angles",
         [](TVXRotation* r) {
             const TVXVector3 v = {0, 0, 0};
             TVXRotationMakeWithEuler(r, &v);
         },
         true},
        {"a quaternion",
         [](TVXRotation* r) {
             const TVXQuaternion q = {0, 0, 0.1, 0.995};
             TVXRotationMakeWithQuaternion(r, &q);
         },
         false},
        {"reset",
         [](TVXRotation* r) {
             // A half turn about Z, clearly no identity, so the case passes only if the reset
             // replaces it.
             const TVXQuaternion q = {0, 0, 1, 0};
             TVXRotationMakeWithQuaternion(r, &q);
             TVXRotationResetToIdentity(r);
         },
         true},
    };
    for (const Case& c : cases) {
        Ref<TVXRotation> r = TVXRotationCreate();
        c.make(r.get());
        EXPECT_EQ(TVXRotationIsIdentity(r.get()), c.identity) << c.name;
    }
    EngineLog log;
    Ref<TVXRotation> broken = TVXRotationCreate();
    // With no form marked valid there is nothing to derive from. The getters then return null,
    // which callers must expect, while the identity test answers true; all three log an error.
    broken->validity = 0;
    EXPECT_EQ(TVXRotationGetMatrix(broken.get()), nullptr);
    EXPECT_EQ(TVXRotationGetAxisAngle(broken.get()), nullptr);
    EXPECT_TRUE(TVXRotationIsIdentity(broken.get()));
    // Two and not three, because the message of the identity test does not contain the word
    // "object".
    EXPECT_EQ(log.countContaining("invalid rotation object"), 2u);
    EXPECT_TRUE(log.contains("Kemova: error, TVXRotationIsIdentity: invalid rotation"));
}

TEST(Rotations, DirectWritesDeriveTheFormFirstAndTellTheOwnerOnce) {
    Ref<TVXRotation> r = TVXRotationCreate();
    Ref<Owner> owner = ownerCreate();
    TVXRotationSetParent(r.get(), owner.get());
    // A quaternion holds half the angle, so this is a turn of 0.5 radians about Y.
    const TVXQuaternion q = {0, std::sin(0.25), 0, std::cos(0.25)};
    TVXRotationMakeWithQuaternion(r.get(), &q);
    EXPECT_EQ(owner->willChange, 1);
    EXPECT_EQ(owner->didChange, 1);
    const double angle = 2.0;
    // Writes one component of a form that is not valid yet. The notice before the write has to
    // derive the whole axis-angle form from the quaternion, or the new angle would stand beside a
    // stale axis; the notice after it leaves this form as the only valid one.
    TVXSetValue(r.get(), &r->axisAngle.w, &angle, sizeof angle);
    EXPECT_EQ(owner->willChange, 2);
    EXPECT_EQ(owner->didChange, 2);
    EXPECT_EQ(forms(r.get()), kTVXRotationAxisAngleValid);
    EXPECT_NEAR(r->axisAngle.y, 1, 1e-12) << "the axis was derived before the angle was written";
    EXPECT_EQ(r->axisAngle.w, 2.0);
    // A write past the forms is refused.
    EngineLog log;
    // The start address lies inside a form, but 20 doubles from there run past the end of the
    // forms. Checking the start alone would let the write through.
    double outside[20];
    TVXSetValue(r.get(), &r->axisAngle.z, outside, sizeof outside);
    // The refusal comes before any notice, so the owner's count has not moved.
    EXPECT_EQ(owner->willChange, 2);
    EXPECT_EQ(log.countContaining("potential memory smasher found in _TVXRotationValueWillChange"), 1u);
    log.clear();
    // The address is that of a local variable and lies outside the rotation. Both calls log the
    // same message and must leave the validity alone, since no form was written.
    TVXValueWillChange(r.get(), &angle);
    TVXValueDidChange(r.get(), &angle);
    EXPECT_EQ(log.countContaining("potential memory smasher found in _TVXRotationValueWillChange"), 2u);
    EXPECT_EQ(forms(r.get()), kTVXRotationAxisAngleValid) << "the validity stays";
    // The setter with the trailing underscore changes the value without telling the parent, so a
    // caller that uses it has to send the notices itself if they are needed.
    TVXRotationMakeWithQuaternion_(r.get(), &q);
    EXPECT_EQ(owner->didChange, 3) << "the KVO calls above told the owner; the quiet setter does not";
    EXPECT_EQ(TVXRotationGetParent(r.get()), owner.get());
}

TEST(Rotations, ReadingTakesTheFirstFormPresent) {
    struct Case {
        const char* name;
        KsDictionary form;
        bool ok;
        uint8_t valid;
        const char* line;
    } cases[] = {
        {"quaternion before euler",
         KsDictionary{{"euler", KsValue(KsArray{KsValue(1), KsValue(0), KsValue(0)})},
                      {"quaternion", KsValue(KsArray{KsValue(0), KsValue(0), KsValue(0), KsValue(1)})}},
         true, kTVXRotationQuaternionValid, nullptr},
        {"euler", KsDictionary{{"euler", KsValue(KsArray{KsValue(1), KsValue(0), KsValue(0)})}}, true,
         kTVXRotationEulerValid, nullptr},
        {"axis angle", KsDictionary{{"axisAngle", KsValue(KsArray{KsValue(1), KsValue(0), KsValue(0), KsValue(1)})}},
         true, kTVXRotationAxisAngleValid, nullptr},
        {"matrix",
         KsDictionary{{"matrix4x4", TVXMatrix4x4CopyPropertyList(TVXRotationGetMatrix(TVXRotationCreate().get()))}},
         true, kTVXRotationMatrixValid, nullptr},
        {"only position", KsDictionary{{"position", KsValue(1)}}, false, kTVXRotationMatrixValid,
         "Kemova: error, No data present to deserialize a rotation (serialized data : {\n    position = 1;\n})"},
        {"a bad quaternion", KsDictionary{{"quaternion", KsValue("x")}}, false, kTVXRotationMatrixValid,
         "Kemova: error, Could not read a quaternion"},
        {"a bad matrix", KsDictionary{{"matrix4x4", KsValue(KsArray{KsValue(1)})}}, false, kTVXRotationMatrixValid,
         "Kemova: error, Could not read a matrix"},
    };
    for (const Case& c : cases) {
        EngineLog log;
        Ref<TVXRotation> r = TVXRotationCreate();
        KsValue form(c.form);
        Ref<KsError> error;
        EXPECT_EQ(TVXInitWithPropertyList(r.get(), &form, nullptr, &error), c.ok) << c.name;
        // The failing cases expect the matrix bit, which is the state of a new rotation: a failed
        // read leaves the object as it was created.
        EXPECT_EQ(forms(r.get()), c.valid) << c.name;
        if (c.line) {
            // The whole log is compared, so a failure must report exactly one line.
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << c.name;
            EXPECT_TRUE(error) << c.name;
        }
    }
    Ref<TVXRotation> r = TVXRotationCreate();
    KsValue variables = TVXCopyInstanceVariables(r.get());
    ASSERT_EQ(variables.getIfArray()->size(), 4u);
    const KsDictionary* quaternion = (*variables.getIfArray())[2].getIfDictionary();
    EXPECT_EQ(*quaternion->findString("name"), "quaternion");
    EXPECT_EQ(quaternion->findInt("type"), kTVXBaseTypeVector4);
    // Quaternion and axis-angle are both described as vectors of four, so the semantic is what
    // tells them apart.
    EXPECT_EQ(quaternion->findInt("semantic"), kTVXTypeSemanticQuaternion);
    // The description leads to the field inside this very instance, so it can be used to read or
    // write the live value.
    EXPECT_EQ(TVXInstanceVariableDescriptionGetAddress((*variables.getIfArray())[2]), &r->quaternion);
    EXPECT_EQ((*variables.getIfArray())[3].getIfDictionary()->findInt("semantic"), kTVXTypeSemanticAxisAngle);
}

TEST(Transforms, StartAtIdentityAndComposeScaleRotationTranslation) {
    Ref<TVXTransforms> t = TVXTransformsCreate();
    EXPECT_TRUE(TVXTransformsIsIdentity(t.get()));
    // The identity test can answer from the parts, so it must not set the flag for a composed
    // matrix.
    EXPECT_FALSE(t->flags & kTVXTransformsTransformMatrixValid) << "answered without composing";
    const TVXVector3 position = {1, 2, 3};
    TVXTransformsSetPosition(t.get(), &position);
    EXPECT_FALSE(TVXTransformsIsIdentity(t.get()));
    const TVXMatrix4x4* m = TVXTransformsGetMatrix(t.get());
    // Elements 12 to 14 hold the translation, which later tests write directly.
    EXPECT_EQ(m->m[12], 1.0);
    EXPECT_EQ(m->m[13], 2.0);
    EXPECT_EQ(m->m[14], 3.0);

    const TVXVector3 scale = {2, 2, 2}, shift = {5, 0, 0};
    TVXQuaternion quarter;
    const TVXVector4 aa = {0, 0, 1, kPi / 2};
    TVXQuaternionMakeAxisAngle(&quarter, &aa);
    TVXTransformsMakeWithAffineTransforms(t.get(), &shift, &quarter, &scale);
    // Traced: scaling takes (1, 0, 0) to (2, 0, 0), the quarter turn to (0, 2, 0) and the shift to
    // (5, 2, 0). Any other order of the three steps gives a different point.
    expectNear(apply(TVXTransformsGetMatrix(t.get()), {1, 0, 0}), {5, 2, 0});
    TVXTransformsResetToIdentity(t.get());
    EXPECT_TRUE(TVXTransformsIsIdentity(t.get()));
    EXPECT_TRUE(TVXMatrix4x4IsIdentity(TVXTransformsGetMatrix(t.get())));
}

TEST(Transforms, MatricesDecomposeIntoPartsAndPartsComposeIntoMatrices) {
    Ref<TVXTransforms> t = TVXTransformsCreate();
    Ref<Owner> owner = ownerCreate();
    TVXTransformsSetParent(t.get(), owner.get());
    TVXMatrix4x4 mirror;
    const TVXVector3 mirrorScale = {-1, 1, 1};
    TVXMatrix4x4MakeScale(&mirror, &mirrorScale);
    mirror.m[12] = 4;
    TVXTransformsSetTransformMatrix(t.get(), &mirror);
    EXPECT_EQ(owner->willChange, 1);
    EXPECT_EQ(owner->didChange, 1);
    const TVXVector3* s = TVXTransformsGetScale(t.get());
    // A mirroring matrix has a negative determinant, and the decomposition puts the sign on all
    // three axes. The rotation makes up the difference: a half turn about X, diagonal (1, -1, -1),
    // times (-1, -1, -1) gives back (-1, 1, 1).
    expectNear(*s, {-1, -1, -1});
    expectNear(*TVXTransformsGetPosition(t.get()), {4, 0, 0});
    EXPECT_TRUE(t->flags & kTVXTransformsTransformMatrixValid) << "the matrix stays valid beside its parts";
    // A part set after that composes with the rotation the decomposition found.
    const TVXVector3 position = {0, 1, 0};
    TVXTransformsSetPosition(t.get(), &position);
    // The new position makes the composed matrix stale, so its flag has to go and the next getter
    // builds it again.
    EXPECT_FALSE(t->flags & kTVXTransformsTransformMatrixValid);
    TVXMatrix4x4 expected = mirror;
    expected.m[12] = 0;
    expected.m[13] = 1;
    expectNear(TVXTransformsGetTransformMatrix(t.get()), &expected);
    // One notice for the matrix and one for the position: the getters in between derived values
    // without telling the owner.
    EXPECT_EQ(owner->willChange, 2);
    // A matrix that does not decompose keeps its translation, the rotation held before, and the
    // lengths of its axes as scale.
    TVXQuaternion before;
    TVXQuaternionMakeEuler(&before, 0, 0.3, 0);
    TVXTransformsSetQuaternionRotation(t.get(), &before);
    TVXMatrix4x4 flat;
    TVXMatrix4x4MakeIdentity(&flat);
    flat.m[0] = 3;
    // A zero on the diagonal flattens the Y axis, so the matrix is singular and no rotation can be
    // found in it. The axis lengths 3, 0 and 1 become the scale.
    flat.m[5] = 0;
    flat.m[12] = 7;
    TVXTransformsSetTransformMatrix(t.get(), &flat);
    expectNear(*TVXTransformsGetScale(t.get()), {3, 0, 1});
    expectNear(*TVXTransformsGetPosition(t.get()), {7, 0, 0});
    const TVXQuaternion* kept = TVXRotationGetQuaternion(TVXTransformsGetRotation(t.get()));
    // Still the turn of 0.3 set before the flat matrix.
    EXPECT_NEAR(kept->y, before.y, 1e-12);
    EXPECT_NEAR(kept->w, before.w, 1e-12);
}

TEST(Transforms, PivotsApplyTheirInverseFirst) {
    Ref<TVXTransforms> t = TVXTransformsCreate();
    const TVXVector3 pivotPosition = {1, 0, 0};
    TVXTransformsSetPivotPosition(t.get(), &pivotPosition);
    // The transforms themselves are still identity, so only the inverse of the pivot acts: it
    // moves the pivot's own position to the origin.
    expectNear(apply(TVXTransformsGetMatrix(t.get()), {1, 0, 0}), {0, 0, 0});
    expectNear(*TVXTransformsGetPivotPosition(t.get()), {1, 0, 0});
    EXPECT_FALSE(TVXTransformsPivotIsIdentity(t.get()));
    // Turning about the pivot: (2, 0, 0) is one to the right of it and ends one above.
    TVXQuaternion quarter;
    const TVXVector4 aa = {0, 0, 1, kPi / 2};
    TVXQuaternionMakeAxisAngle(&quarter, &aa);
    TVXTransformsSetQuaternionRotation(t.get(), &quarter);
    // The position equals the pivot's, which puts the point back after the turn: (2, 0, 0) becomes
    // (1, 0, 0) relative to the pivot, (0, 1, 0) after the turn and (1, 1, 0) after the move.
    TVXTransformsSetPosition(t.get(), &pivotPosition);
    expectNear(apply(TVXTransformsGetMatrix(t.get()), {2, 0, 0}), {1, 1, 0});
    // Changes of the pivot reach the final matrix.
    const TVXVector3 elsewhere = {0, 1, 0};
    TVXTransformsSetPivotPosition(t.get(), &elsewhere);
    // The pivot point goes to the origin, the turn leaves it there and the position moves it to
    // (1, 0, 0). A final matrix kept from before the pivot changed would give another point.
    expectNear(apply(TVXTransformsGetMatrix(t.get()), {0, 1, 0}), {1, 0, 0});
    // A written pivot reads back into the same final matrix.
    KsValue form = TVXCopyPropertyList(t.get(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(form.getIfDictionary() && form.getIfDictionary()->contains("pivot"));
    Ref<TVXTransforms> read = TVXTransformsCreate();
    ASSERT_TRUE(TVXInitWithPropertyList(read.get(), &form, nullptr, nullptr));
    expectNear(TVXTransformsGetMatrix(read.get()), TVXTransformsGetMatrix(t.get()), 1e-6);
    // A pivot without an inverse is left out of the final matrix.
    TVXMatrix4x4 singular;
    TVXMatrix4x4MakeZero(&singular);
    TVXTransformsSetPivotMatrix(t.get(), &singular);
    expectNear(TVXTransformsGetMatrix(t.get()), TVXTransformsGetTransformMatrix(t.get()));
    // After the reset the pivot getters return null and not an identity object, so callers have to
    // check for it.
    TVXTransformsResetPivot(t.get());
    EXPECT_EQ(TVXTransformsGetPivot(t.get()), nullptr);
    EXPECT_EQ(TVXTransformsGetPivotMatrix(t.get()), nullptr);
    EXPECT_TRUE(TVXTransformsPivotIsIdentity(t.get()));
    // A pivot that leads back to the object is refused.
    Ref<TVXTransforms> other = TVXTransformsCreate();
    TVXTransformsSetPivot(other.get(), t.get());
    EngineLog log;
    // The other object already has this one as its pivot, so accepting it would close a loop that
    // composing the matrix could follow without end. The refusal leaves the pivot empty, as the
    // reset above left it.
    TVXTransformsSetPivot(t.get(), other.get());
    EXPECT_EQ(TVXTransformsGetPivot(t.get()), nullptr);
    EXPECT_EQ(log.countContaining("a transforms object cannot be its own pivot"), 1u);
}

TEST(Transforms, CopiesTakeEveryValidFormAndThePivot) {
    Ref<TVXTransforms> t = TVXTransformsCreate();
    const TVXVector3 position = {1, 2, 3}, scale = {1, 2, 1}, pivot = {0, 0, 1};
    TVXTransformsSetPosition(t.get(), &position);
    TVXTransformsSetScale(t.get(), &scale);
    TVXTransformsSetPivotPosition(t.get(), &pivot);
    Ref<TVXTransforms> copy = TVXTransformsCreateCopy(t.get());
    expectNear(TVXTransformsGetMatrix(copy.get()), TVXTransformsGetMatrix(t.get()));
    // A rotation shared by both objects would let a change to the copy turn the source as well.
    EXPECT_NE(TVXTransformsGetRotation(copy.get()), TVXTransformsGetRotation(t.get())) << "the rotation by value";
    EXPECT_NE(TVXTransformsGetPivot(copy.get()), TVXTransformsGetPivot(t.get()));
    // The copied rotation must report to its new transforms; with the source as parent, changing
    // it would leave the copy's matrix stale.
    EXPECT_EQ(TVXRotationGetParent(TVXTransformsGetRotation(copy.get())), copy.get());
    // Copying over an object with a pivot of its own leaves it the source's (none).
    Ref<TVXTransforms> plain = TVXTransformsCreate();
    // The source comes first and the destination second: the copy takes over the plain object's
    // identity and loses its pivot.
    TVXTransformsCopy(plain.get(), copy.get());
    EXPECT_EQ(TVXTransformsGetPivot(copy.get()), nullptr);
    EXPECT_TRUE(TVXTransformsIsIdentity(copy.get()));
}

TEST(Transforms, AnimatedWritesGoThroughTheProtocolsAndStayInside) {
    Ref<TVXTransforms> t = TVXTransformsCreate();
    Ref<Owner> owner = ownerCreate();
    TVXTransformsSetParent(t.get(), owner.get());
    const double x = 4;
    TVXSetValue(t.get(), &t->position.x, &x, sizeof x);
    // The write went straight to one component, and the notices around it are what make the matrix
    // get composed again with the 4.
    EXPECT_EQ(TVXTransformsGetMatrix(t.get())->m[12], 4.0);
    EXPECT_EQ(owner->willChange, 1);
    EXPECT_EQ(owner->didChange, 1);
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    m.m[13] = 9;
    TVXSetValue(t.get(), &t->transformMatrix, &m, sizeof m);
    EXPECT_FALSE(t->flags & kTVXTransformsPartsValid) << "a write to the matrix leaves only it valid";
    // The parts are no longer valid after the matrix write, so this getter has to decompose the
    // matrix to find the 9.
    EXPECT_EQ(TVXTransformsGetPosition(t.get())->y, 9.0);
    // The rotation tells its transforms, which tells the owner.
    const int before = owner->didChange;
    const TVXVector3 angles = {0, 0, 1};
    TVXRotationMakeWithEuler(TVXTransformsGetRotation(t.get()), &angles);
    // One change of the rotation reaches the owner as exactly one notice, although it passes
    // through the transforms on its way.
    EXPECT_EQ(owner->didChange, before + 1);
    TVXMatrix4x4 expected;
    TVXMatrix4x4MakeRotationZ(&expected, 1);
    // The position found in the written matrix stays in force beside the new rotation.
    expected.m[13] = 9;
    expectNear(TVXTransformsGetMatrix(t.get()), &expected);
    EngineLog log;
    // This is the slot that holds the reference itself. Bytes of a double written over it would
    // leave a broken pointer, so the write must be refused with one message.
    void* rotationField = &t->rotation;
    TVXSetValue(t.get(), rotationField, &x, sizeof x);
    EXPECT_EQ(log.lines().size(), 1u) << "the rotation reference is no value to write";
    EXPECT_EQ(TVXTransformsGetRotation(t.get())->typeID(), TVXRotationGetTypeID());
    KsValue variables = TVXCopyInstanceVariables(t.get());
    ASSERT_EQ(variables.getIfArray()->size(), 5u);
    // The rotation is listed as an object reference and not as a plain value, which matches the
    // refusal above.
    EXPECT_EQ((*variables.getIfArray())[2].getIfDictionary()->findInt("semantic"), kTVXTypeSemanticObjectReference);
    EXPECT_EQ(TVXInstanceVariableDescriptionGetAddress((*variables.getIfArray())[1]), &t->position);
}

TEST(Transforms, ReadingNeedsAMatrixOrAllThreeParts) {
    const TVXVector3 v = {1, 2, 3};
    const KsValue vector = TVXVector3CopyPropertyList(&v);
    Ref<TVXRotation> rotation = TVXRotationCreate();
    const KsValue rotationForm = TVXCopyPropertyList(rotation.get(), nullptr, nullptr, nullptr);
    struct Case {
        const char* name;
        KsDictionary form;
        bool ok;
        const char* line;
    } cases[] = {
        {"parts", KsDictionary{{"position", vector}, {"scale", vector}, {"rotation", rotationForm}}, true, nullptr},
        {"no scale", KsDictionary{{"position", vector}, {"rotation", rotationForm}}, false,
         "position, scale and rotation have to be present"},
        {"a bad matrix", KsDictionary{{"matrix4x4", KsValue("m")}}, false, "Could not read a matrix (serializedData:"},
        {"a bad pivot",
         KsDictionary{{"matrix4x4", TVXMatrix4x4CopyPropertyList(TVXTransformsGetMatrix(TVXTransformsCreate().get()))},
                      {"pivot", KsValue(3)}},
         false, "Could not read the pivot"},
    };
    for (const Case& c : cases) {
        EngineLog log;
        Ref<TVXTransforms> t = TVXTransformsCreate();
        KsValue form(c.form);
        // Starts with an old error so that both outcomes show: a successful read has to clear it,
        // and a failing one has to replace its code 1 with -5.
        Ref<KsError> error = KsError::make("earlier", 1, "cleared first");
        EXPECT_EQ(TVXInitWithPropertyList(t.get(), &form, nullptr, &error), c.ok) << c.name;
        if (c.ok) {
            EXPECT_FALSE(error) << c.name;
            expectNear(*TVXTransformsGetPosition(t.get()), {1, 2, 3});
        } else {
            // At least one matching line is asked for, so further lines about the same failure are
            // allowed.
            EXPECT_GE(log.countContaining(c.line), 1u) << c.name;
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->code(), -5) << c.name;
        }
    }
}

TEST(TransformStacks, PushMultiplyPopAndReuseTheLevels) {
    Ref<TVXTransformsStack> stack = TVXTransformsStackCreate();
    EXPECT_TRUE(TVXMatrix4x4IsIdentity(TVXTransformsStackGetMatrix4x4(stack.get())));
    TVXMatrix4x4 translation, rotation;
    const TVXVector3 shift = {1, 0, 0};
    TVXMatrix4x4MakeTranslation(&translation, &shift);
    TVXMatrix4x4MakeRotationZ(&rotation, kPi / 2);
    // A push starts the new level with the value of the one below, so multiplications add to it
    // and a pop brings the old value back.
    TVXTransformsStackPush(stack.get());
    TVXTransformsStackMultMatrix4x4(stack.get(), &translation);
    TVXTransformsStackPush(stack.get());
    TVXTransformsStackMultMatrix4x4(stack.get(), &rotation);
    // R first, then T.
    expectNear(apply(TVXTransformsStackGetMatrix4x4(stack.get()), {1, 0, 0}), {1, 1, 0});
    // Two pushes make 2 the current level, and this lookup answers only for the levels beneath it.
    EXPECT_EQ(TVXTransformsStackGetTransformsAtLevel(stack.get(), 2), nullptr) << "the current level";
    EXPECT_NE(TVXTransformsStackGetTransformsAtLevel(stack.get(), 1), nullptr);
    // Kept to compare addresses after the next pop and push. Since levels are reused, a pointer
    // held across a pop may later show the contents of a new level.
    TVXTransforms* second = TVXTransformsStackGetTransforms(stack.get());
    EXPECT_EQ(TVXTransformsStackPop(stack.get()), 1u);
    expectNear(TVXTransformsStackGetMatrix4x4(stack.get()), &translation);
    TVXTransformsStackPush(stack.get());
    EXPECT_EQ(TVXTransformsStackGetTransforms(stack.get()), second) << "the popped object is taken up again";
    // The reused object still held translation and rotation from its earlier use, so the push has
    // to overwrite it with the level below.
    expectNear(TVXTransformsStackGetMatrix4x4(stack.get()), &translation);
    Ref<TVXTransforms> extra = TVXTransformsCreate();
    TVXTransformsSetPosition(extra.get(), &shift);
    TVXTransformsStackMultTransforms(stack.get(), extra.get());
    // The level already held a shift of 1 along X, and the multiplied transforms add another 1.
    expectNear(apply(TVXTransformsStackGetMatrix4x4(stack.get()), {0, 0, 0}), {2, 0, 0});
    // Setting replaces the value of the current level, whereas the multiplying calls combine with
    // it.
    TVXTransformsStackSetMatrix4x4(stack.get(), &rotation);
    expectNear(TVXTransformsStackGetMatrix4x4(stack.get()), &rotation);
    TVXTransformsStackSetTransforms(stack.get(), extra.get());
    expectNear(TVXTransformsStackGetMatrix4x4(stack.get()), &translation);
    EngineLog log;
    // The stack is at level 2, so these two pops reach level 0. The third finds nothing to remove,
    // logs an error and returns 0 again, so the return value alone does not show the failure.
    TVXTransformsStackPop(stack.get());
    TVXTransformsStackPop(stack.get());
    EXPECT_EQ(TVXTransformsStackPop(stack.get()), 0u);
    EXPECT_EQ(log.countContaining("Stack Pop error"), 1u);
    TVXTransformsStackReset(stack.get());
    EXPECT_TRUE(TVXMatrix4x4IsIdentity(TVXTransformsStackGetMatrix4x4(stack.get()))) << "usable after a reset";
}

TEST(TransformArrays, EvaluateTheLastTransformFirst) {
    Ref<TVXTransformsArray> array = TVXTransformsArrayCreate();
    Ref<TVXTransforms> translate = TVXTransformsCreate(), rotate = TVXTransformsCreate(), again = TVXTransformsCreate();
    const TVXVector3 shift = {1, 0, 0};
    TVXTransformsSetPosition(translate.get(), &shift);
    TVXQuaternion quarter;
    const TVXVector4 aa = {0, 0, 1, kPi / 2};
    TVXQuaternionMakeAxisAngle(&quarter, &aa);
    TVXTransformsSetQuaternionRotation(rotate.get(), &quarter);
    TVXTransformsArrayAppendTransforms(array.get(), translate.get(), "translate");
    TVXTransformsArrayAppendTransforms(array.get(), rotate.get(), "rotate");
    // A repeated identifier still appends an entry, which is why the count is 3, but the lookup by
    // name keeps finding the first one.
    TVXTransformsArrayAppendTransforms(array.get(), again.get(), "translate");
    TVXMatrix4x4 m = TVXTransformsArrayEval(array.get());
    // Traced from the end of the array: the identity keeps (1, 0, 0), the turn gives (0, 1, 0) and
    // the translation (1, 1, 0). Evaluated from the front it would be (0, 2, 0).
    expectNear(apply(&m, {1, 0, 0}), {1, 1, 0});
    EXPECT_EQ(TVXTransformsArrayGetTransformsCount(array.get()), 3);
    EXPECT_EQ(TVXTransformsArrayGetTransformsWithIdentifier(array.get(), "translate"), translate.get())
        << "the first mapping stays";
    EXPECT_EQ(TVXTransformsArrayGetTransformsWithIdentifier(array.get(), "scale"), nullptr);
    EXPECT_EQ(TVXTransformsArrayGetTransformsAtIndex(array.get(), 1), rotate.get());
    // With three entries the last index is 2. An index past the end gives null, as does an unknown
    // identifier.
    EXPECT_EQ(TVXTransformsArrayGetTransformsAtIndex(array.get(), 3), nullptr);
}
