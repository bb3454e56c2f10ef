/*
 * Builds small COLLADA documents from strings and checks the animation objects, key data, log
 * messages and played transforms that come out. The string helpers nest: sources go into an
 * animation, animations into a scene, and the scene text into AnimationLoad, which reads the
 * options and by default converts at once. Tests look a group up by document identifier, then walk
 * from group to channel to keyframe controller with the reader helpers. Playback is checked by
 * setting the manager's scene time, applying it and reading the node's transform.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/animation/TVXAnimation.h"
#include "engine/animation/TVXAnimationGroup.h"
#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXKeyframeController.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/animation/TVXModelDescription.h"
#include "engine/core/TVXGenericSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/core/TVXSourceAccessor.h"
#include "engine/core/TVXTransforms.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaAnimations.h"
#include "sceneio/collada/TVXIOColladaNodes.h"
#include "sceneio/core/TVXIOOptions.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

namespace {

// Holds one document and the results of its conversion. With convertNow false the scene is not
// filled, which suits a test that needs just the parsed document, or one that changes an option
// first and then calls TVXIOFillSceneFromDOM itself.
struct AnimationLoad : vxtest::ColladaConversion {
    explicit AnimationLoad(const std::string& body, const std::string& uri = "file:///vexilo-test/fixture.dae",
                           bool convertNow = true)
        : ColladaConversion(body, uri) {
        // Runs in both modes: a caller that postpones the fill goes on to use load.options or
        // load.context.
        readOptions();
        if (convertNow) fill();
    }
    // The top-level group of that document identifier.
    TVXAnimationGroup* group(const char* name) {
        // The identifier is the animation element's id or, where it has none, a generated one such
        // as walk-2.
        RfTypeRef found = TVXLibraryGetEntryWithDocumentID(library.get(), RfStringCreateWithText(name).get());
        // The lookup's result is untyped, so the type is checked before the cast. An entry of
        // another type gives nullptr, just like a missing one.
        if (!found || RfGetTypeID(found) != TVXAnimationGroupGetTypeID()) return nullptr;
        return static_cast<TVXAnimationGroup*>(const_cast<KsObject*>(found));
    }
};

// Wraps the parts in a document whose scene instances the visual scene vs. Extra libraries come
// first and the nodes last, so the animations target nodes that appear later in the text and
// cannot be resolved by reading order.
std::string animatedScene(const std::string& nodes, const std::string& animations, const std::string& libraries = "") {
    return libraries + "<library_animations>" + animations + "</library_animations>" +
           "<library_visual_scenes><visual_scene id=\"vs\">" + nodes +
           "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene>";
}

// The stride is the number of values that belong to one key: six values with stride 2 make three
// pairs, one for each of three keys.
std::string floats(const std::string& id, const std::vector<double>& values, int stride = 1) {
    return vxtest::colladaFloatSource(id, values, stride);
}

// Builds a Name_array source, used here for interpolation names. Spaces separate the entries, so a
// name must not contain one. An empty vector still gives a complete source with count 0.
std::string names(const std::string& id, const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& v : values) text += v + " ";
    return "<source id=\"" + id + "\"><Name_array id=\"" + id + "-a\" count=\"" + std::to_string(values.size()) +
           "\">" + text + "</Name_array><technique_common><accessor source=\"#" + id + "-a\" count=\"" +
           std::to_string(values.size()) + "\"><param type=\"name\"/></accessor></technique_common></source>";
}

// One animation `id` (empty: none) with a sampler "<id>-s" over the given sources.
std::string animation(const std::string& id, const std::string& target, const std::vector<double>& times,
                      const std::vector<double>& values, int stride = 1, const std::string& more = "",
                      const std::string& moreInputs = "") {
    // An empty id drops just the id attribute of the animation. The sources and the sampler still
    // have to refer to each other, so they take the prefix anon, and two such animations in one
    // document repeat the same identifiers.
    const std::string prefix = id.empty() ? "anon" : id;
    // Extra sources go in front of the sampler and extra inputs inside it. Their text is inserted
    // as given, so the caller must make the two agree, as with the source bez-interp and the input
    // that names #bez-interp.
    return "<animation" + (id.empty() ? std::string() : " id=\"" + id + "\"") + ">" + floats(prefix + "-in", times) +
           floats(prefix + "-out", values, stride) + more + "<sampler id=\"" + prefix +
           "-s\"><input semantic=\"INPUT\" source=\"#" + prefix + "-in\"/><input semantic=\"OUTPUT\" source=\"#" +
           prefix + "-out\"/>" + moreInputs + "</sampler><channel source=\"#" + prefix + "-s\" target=\"" + target +
           "\"/></animation>";
}

// Splits the stored path with the engine's own function, so tests compare components and do not
// depend on how the text separates them. A channel without path text gives an empty vector.
std::vector<std::string> pathOf(TVXAnimationChannel* channel) {
    std::vector<std::string> path;
    const std::string* text = RfStringGetText(TVXAnimationChannelGetTargetPath(channel));
    Ref<RfArray> array = text ? TVXCreatePathComponentsFromString(text->c_str()) : nullptr;
    for (RfIndex i = 0; array && i < RfArrayGetCount(array.get()); ++i) {
        const std::string* component = RfStringGetText(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(array.get(), i)));
        // A component that is no string becomes a question mark and keeps its place, so the
        // comparison fails at the right position instead of reading through null.
        path.push_back(component ? *component : "?");
    }
    return path;
}

// A null channel or a channel without an animation gives null, which callers assert on before they
// read keys.
TVXKeyframeController* controllerOf(TVXAnimationChannel* channel) {
    RfTypeRef animation = channel ? TVXAnimationChannelGetAnimation(channel) : nullptr;
    return animation ? TVXKeyframedAnimationGetController(animation) : nullptr;
}

// Copies count doubles starting at the given key. The cast is unchecked, so the source must hold
// doubles and at least count of them from that key on. Missing tangents give an empty vector,
// which differs from any expected pair.
std::vector<double> tangentsOf(TVXGenericSource* source, int64_t key, int count) {
    std::vector<double> out;
    TVXSourceAccessor* accessor = source ? TVXGenericSourceGetAccessor(source) : nullptr;
    const auto* values =
        accessor ? static_cast<const double*>(TVXSourceAccessorGetValuePtrAtIndex(accessor, key)) : nullptr;
    if (values) out.assign(values, values + count);
    return out;
}

// The marker (none) stands for a missing animation or name, so a failed comparison prints
// something readable.
std::string nameOf(RfTypeRef animation) {
    RfTypeRef name = animation ? TVXAnimationGetName(animation) : nullptr;
    const std::string* text = name ? RfStringGetText(name) : nullptr;
    return text ? *text : "(none)";
}

}  // namespace

// Needs no conversion, because targets are resolved against the parsed document. Each call must
// return true, even where the sid matches no element; the empty sid is what tells such a result
// apart.
TEST(ColladaAnimations, TargetAddressesBecomeKeyPathsThroughTheElementsTheirSidsReach) {
    AnimationLoad load(
        "<library_cameras><camera id=\"cam1\"><optics><technique_common><perspective><xfov sid=\"xfov\">40</xfov>"
        "</perspective></technique_common></optics></camera></library_cameras>"
        "<library_visual_scenes><visual_scene id=\"vs\"><node id=\"node1\"><translate sid=\"translate\">1 2 3"
        "</translate><rotate sid=\"rotateX\">0 1 0 45</rotate><rotate sid=\"rot\">0.6 0.8 0 30</rotate>"
        "<matrix sid=\"transform\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix></node></visual_scene>"
        "</library_visual_scenes>",
        "file:///vexilo-test/fixture.dae", false);
    // The path follows the element, not the spelling of its sid: rotateX turns about 0 1 0 and
    // becomes euler y, while the slanted axis 0.6 0.8 0 fits no coordinate axis and becomes the w
    // of axisAngle. Two indexes on a matrix pick one element, (0)(1) giving m01. Unmatched parts
    // are carried over: missing.X ends in a lower case x, and (3) stays as text.
    struct Case {
        const char* target;
        std::vector<std::string> path;
        const char* sid;
    } cases[] = {
        {"node1/rotateX.ANGLE", {"/node1", "rotation", "euler", "y"}, "rotateX"},
        {"node1/rot.ANGLE", {"/node1", "rotation", "axisAngle", "w"}, "rot"},
        {"node1/translate.X", {"/node1", "translation", "x"}, "translate"},
        {"node1/translate", {"/node1", "translation"}, "translate"},
        {"node1/transform(0)(1)", {"/node1", "transform", "m01"}, "transform"},
        {"cam1/xfov", {"/cam1", "xFov"}, "xfov"},
        {"node1/missing.X", {"/node1", "missing", "x"}, ""},
        {"plainTarget", {"/plainTarget"}, ""},
        {"node1(3)", {"/node1", "(3)"}, ""},
    };
    for (const Case& c : cases) {
        // Both results are new for each case, so a value left by an earlier target cannot satisfy
        // a later one.
        std::vector<std::string> path;
        std::string sid;
        ASSERT_TRUE(TVXIOColladaAnimationTargetPath(&load.context, c.target, &path, &sid)) << c.target;
        EXPECT_EQ(path, c.path) << c.target;
        EXPECT_EQ(sid, c.sid) << c.target;
    }
}

// The top-level animations are counted from one, with or without an id: move is 1, the rotation 2,
// the Y translation 3 and the wrapper around inner 4. For walk.dae this yields the identifiers
// walk-2 and walk-4.
TEST(ColladaAnimations, ChannelsKeepTheirKeysAnglesInRadiansAndGroupsTakeTheirNames) {
    const std::string nodes =
        "<node id=\"n\"><translate sid=\"t\">0 0 0</translate><rotate sid=\"rz\">0 0 1 0</rotate></node>";
    const std::string animations =
        animation("move", "n/t.X", {0, 1, 2}, {0, 5, 10}) + animation("", "n/rz.ANGLE", {0, 1}, {0, 90}) +
        animation("", "n/t.Y", {0, 1}, {0, 1}) + "<animation><animation id=\"inner\">" + floats("i-in", {0, 4}) +
        floats("i-out", {1, 2}) +
        "<sampler id=\"i-s\"><input semantic=\"INPUT\" source=\"#i-in\"/><input semantic=\"OUTPUT\" "
        "source=\"#i-out\"/></sampler><channel source=\"#i-s\" target=\"n/t.Z\"/></animation></animation>";
    AnimationLoad load(animatedScene(nodes, animations), "file:///vexilo-test/walk.dae");
    ASSERT_TRUE(load.converted);
    TVXAnimationGroup* move = load.group("move");
    ASSERT_NE(move, nullptr);
    ASSERT_EQ(TVXAnimationGroupGetAnimationChannelsCount(move), 1);
    TVXAnimationChannel* channel = TVXAnimationGroupGetAnimationChannelAtIndex(move, 0);
    EXPECT_EQ(pathOf(channel), (std::vector<std::string>{"/n", "translation", "x"}));
    TVXKeyframeController* keys = controllerOf(channel);
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(TVXKeyframeControllerGetKeyCount(keys), 3);
    EXPECT_EQ(TVXKeyframeControllerGetKeyTimeAtIndex(keys, 2), 2);
    // The controller writes a key in its own type through the pointer, so the variable must match:
    // a double for a single component, a TVXMatrix4x4 for matrix keys.
    double value = 0;
    TVXKeyframeControllerGetValueAtIndex(keys, 1, &value);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(TVXAnimationGetDuration(move), 2);

    // One channel and a sampler with an id: the group is named after the sampler.
    TVXAnimationGroup* rotation = load.group("walk-2");
    ASSERT_NE(rotation, nullptr);
    // Identifier and name are separate: the library finds this group as walk-2, while its name
    // comes from the sampler.
    EXPECT_EQ(nameOf(rotation), "anon-s");
    TVXKeyframeController* angles = controllerOf(TVXAnimationGroupGetAnimationChannelAtIndex(rotation, 0));
    ASSERT_NE(angles, nullptr);
    TVXKeyframeControllerGetValueAtIndex(angles, 1, &value);
    EXPECT_NEAR(value, M_PI / 2, 1e-12);

    // Without id, sampler id or single channel the group is named after the file and its place.
    TVXAnimationGroup* outer = load.group("walk-4");
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(TVXAnimationGroupGetSubGroupsCount(outer), 1);
    TVXAnimationGroup* inner = TVXAnimationGroupGetSubGroupAtIndex(outer, 0);
    // This animation has one channel and the sampler id i-s as well, so the expected name shows
    // that its own id takes precedence.
    EXPECT_EQ(nameOf(inner), "inner");
    // The outer group has no keys of its own; its duration comes from the nested group, whose last
    // key is at 4.
    EXPECT_EQ(TVXAnimationGetDuration(outer), 4);
    // The scene's animation manager plays a copy under the group's name, keyed on the node it animates.
    TVXNode* node = TVXNodeGetNodeWithID(VXTVX_SceneGetRootNode(load.scene.get()), RfStringCreateWithText("n").get());
    ASSERT_NE(node, nullptr);
    auto* manager = static_cast<TVXAnimationManager*>(const_cast<KsObject*>(load.context.animationManager));
    RfTypeRef played = TVXAnimationManagerGetAnimationForKey(manager, node, "move");
    ASSERT_NE(played, nullptr);
    // Comparing pointers proves the copy: the group in the library and the one being played must
    // be different objects.
    EXPECT_NE(played, static_cast<RfTypeRef>(move));
    EXPECT_TRUE(TVXAnimationGetIsSceneTimeBased(played));
    EXPECT_FALSE(TVXAnimationGetRemoveOnCompletion(played));
    // The end time is that of the longest group: 4 from the wrapper, against 2 for move and 1 for
    // the others.
    EXPECT_EQ(TVXSceneGetEndTime(load.scene.get()), 4);
    // Played at scene time 1.5, the channels move the node.
    TVXAnimationManagerSetSceneTime(manager, 1.5);
    TVXAnimationManagerApply(manager);
    // Time 1.5 lies midway between the keys at 1 and 2, so X is midway between 5 and 10.
    EXPECT_DOUBLE_EQ(TVXTransformsGetPosition(TVXNodeGetTransform(node))->x, 7.5);
}

TEST(ColladaAnimations, GroupPathsNamingLibraryObjectsKeyTheGroupOnTheSceneRoot) {
    // One group drives a node and a camera that no node instances: the camera is found only through
    // the library the document was read into, so the group plays on the scene's root node.
    const std::string cameras =
        "<library_cameras><camera id=\"cam1\"><optics><technique_common><perspective><xfov sid=\"xfov\">40</xfov>"
        "</perspective></technique_common></optics></camera></library_cameras>";
    const std::string nodes = "<node id=\"n\"><translate sid=\"t\">0 0 0</translate></node>";
    // The group both has no channel of its own; its two nested animations reach the node n and the
    // camera cam1.
    const std::string animations = "<animation id=\"both\">" + animation("", "n/t.X", {0, 1}, {0, 4}) +
                                   animation("zoom", "cam1/xfov", {0, 1}, {40, 60}) + "</animation>";
    AnimationLoad load(animatedScene(nodes, animations, cameras));
    ASSERT_TRUE(load.converted);
    TVXNode* root = VXTVX_SceneGetRootNode(load.scene.get());
    TVXNode* node = TVXNodeGetNodeWithID(root, RfStringCreateWithText("n").get());
    ASSERT_NE(node, nullptr);
    auto* manager = static_cast<TVXAnimationManager*>(const_cast<KsObject*>(load.context.animationManager));
    EXPECT_NE(TVXAnimationManagerGetAnimationForKey(manager, root, "both"), nullptr);
    // Without this check the test would also pass if the group were registered on the node in
    // addition to the root.
    EXPECT_EQ(TVXAnimationManagerGetAnimationForKey(manager, node, "both"), nullptr);
}

// Three channels cover three inputs: bez with modes and tangents, lin with a BEZIER entry but no
// tangents, and none with an empty list of modes. The last two must play linearly.
TEST(ColladaAnimations, InterpolationsChooseKeyModesAndBezierControlPointsBecomeTangents) {
    const std::string nodes = "<node id=\"n\"><translate sid=\"t\">0 0 0</translate></node>";
    const std::string bezier =
        animation("bez", "n/t.X", {0, 1, 2}, {0, 2, 4}, 1,
                  names("bez-interp", {"STEP", "BEZIER"}) + floats("bez-inT", {-0.5, 0, 0.5, 1, 1.5, 3}, 2) +
                      floats("bez-outT", {0.5, 0, 1.5, 3, 2.5, 5}, 2),
                  "<input semantic=\"INTERPOLATION\" source=\"#bez-interp\"/><input semantic=\"IN_TANGENT\" "
                  "source=\"#bez-inT\"/><input semantic=\"OUT_TANGENT\" source=\"#bez-outT\"/>");
    const std::string untangled =
        animation("lin", "n/t.Y", {0, 1}, {0, 1}, 1, names("lin-interp", {"LINEAR", "BEZIER"}),
                  "<input semantic=\"INTERPOLATION\" source=\"#lin-interp\"/>");
    const std::string empty = animation("none", "n/t.Z", {0, 1}, {0, 1}, 1, names("none-interp", {}),
                                        "<input semantic=\"INTERPOLATION\" source=\"#none-interp\"/>");
    AnimationLoad load(animatedScene(nodes, bezier + untangled + empty));
    ASSERT_TRUE(load.converted);
    TVXKeyframeController* keys = controllerOf(TVXAnimationGroupGetAnimationChannelAtIndex(load.group("bez"), 0));
    ASSERT_NE(keys, nullptr);
    TVXGenericSource* modes = TVXKeyframeControllerGetInterpolationModes(keys);
    ASSERT_NE(modes, nullptr);
    // Modes are read as single bytes. A missing entry returns 99, which equals neither expected
    // mode, so the check fails without reading through null.
    auto mode = [&](int64_t key) {
        const void* value = TVXSourceAccessorGetValuePtrAtIndex(TVXGenericSourceGetAccessor(modes), key);
        return value ? unsigned(*static_cast<const uint8_t*>(value)) : 99u;
    };
    // A key's mode is that of the span it starts; the second key's entry is BEZIER.
    EXPECT_EQ(mode(0), 1u);
    EXPECT_EQ(mode(1), 2u);
    // Starts at -1, so an evaluation that returns true without writing a value is noticed. Linear
    // interpolation would give 1 at time 0.5, halfway from 0 to 2; the STEP span holds 0.
    double stepped = -1;
    ASSERT_TRUE(TVXKeyframeControllerEvaluateAtTime(keys, false, &stepped, 0.5));
    EXPECT_DOUBLE_EQ(stepped, 0);
    // In-tangents are stored with the key that starts the span, not the one that ends it. Index 1
    // therefore holds the third pair of bez-inT, (1.5, 3), which the document gives for the key at
    // time 2, and not its own pair (0.5, 1). Out-tangents are not shifted: index 1 holds the
    // second pair of bez-outT. Both control points of the span from 1 to 2 thus share one index.
    EXPECT_EQ(tangentsOf(TVXKeyframeControllerGetInTangents(keys), 1, 2), (std::vector<double>{1.5, 3}));
    EXPECT_EQ(tangentsOf(TVXKeyframeControllerGetOutTangents(keys), 1, 2), (std::vector<double>{1.5, 3}));

    for (const char* name : {"lin", "none"}) {
        TVXKeyframeController* linear = controllerOf(TVXAnimationGroupGetAnimationChannelAtIndex(load.group(name), 0));
        ASSERT_NE(linear, nullptr) << name;
        double halfway = -1;
        ASSERT_TRUE(TVXKeyframeControllerEvaluateAtTime(linear, false, &halfway, 0.5)) << name;
        EXPECT_DOUBLE_EQ(halfway, 0.5) << name;
        EXPECT_EQ(TVXKeyframeControllerGetInTangents(linear), nullptr) << name;
    }
}

// The node rotates before it translates, so changing X moves it along the turned axis, here Y. A
// translation.x path cannot express that, and the channel is rebuilt as sampled matrices.
TEST(ColladaAnimations, TransformsThatCannotBeAnimatedByComponentAreResampledIntoMatrixKeysWithinABound) {
    const std::string nodes =
        "<node id=\"n\"><rotate sid=\"r\">0 0 1 90</rotate><translate sid=\"t\">1 0 0</translate></node>";
    AnimationLoad load(animatedScene(nodes, animation("slide", "n/t.X", {0, 1}, {0, 3})));
    ASSERT_TRUE(load.converted);
    TVXAnimationGroup* group = load.group("slide");
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(TVXAnimationGroupGetAnimationChannelsCount(group), 1);
    TVXAnimationChannel* channel = TVXAnimationGroupGetAnimationChannelAtIndex(group, 0);
    EXPECT_EQ(pathOf(channel), (std::vector<std::string>{"/n", "transform", "matrix"}));
    TVXKeyframeController* keys = controllerOf(channel);
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(TVXKeyframeControllerGetKeyCount(keys), 31);
    // Keys are spaced 1/31 apart and the last one stops a step short of the end, at 30/31 and not
    // at 1.
    EXPECT_NEAR(TVXKeyframeControllerGetKeyTimeAtIndex(keys, 30), 30.0 / 31.0, 1e-12);
    // Halfway the translation is 1.5 along X, turned a quarter about Z: (0, 1.5, 0).
    TVXMatrix4x4 m;
    TVXKeyframeControllerGetValueAtIndex(keys, 0, &m);
    // At time 0 the keyed X of 0 replaces the node's own translation of 1, so nothing is left to
    // turn into Y.
    EXPECT_NEAR(m.m[13], 0, 1e-9);
    TVXKeyframeControllerGetValueAtIndex(keys, 15, &m);
    // Key 15 lies at 15/31, slightly before the middle, so X is about 1.45 there and not exactly
    // 1.5.
    const double x = 3.0 * 15.0 / 31.0;
    EXPECT_NEAR(m.m[12], 0, 1e-9);
    EXPECT_NEAR(m.m[13], x, 1e-9);

    // Played halfway, the matrix keys move the node along Y: the translation turned by the rotation.
    auto* manager = static_cast<TVXAnimationManager*>(const_cast<KsObject*>(load.context.animationManager));
    TVXAnimationManagerSetSceneTime(manager, 0.5);
    TVXAnimationManagerApply(manager);
    TVXNode* node = TVXNodeGetNodeWithID(VXTVX_SceneGetRootNode(load.scene.get()), RfStringCreateWithText("n").get());
    ASSERT_NE(node, nullptr);
    const TVXMatrix4x4* played = TVXTransformsGetMatrix(TVXNodeGetTransform(node));
    EXPECT_NEAR(played->m[12], 0, 1e-9);
    // The resting pose has exactly 1 here, its translation of 1 turned onto Y. The lower bound
    // therefore shows that the node was moved by the keys, and the range leaves room for
    // interpolation between them.
    EXPECT_GT(played->m[13], 1.0);
    EXPECT_LT(played->m[13], 2.0);

    // The bound on the number of keys drops the channel but not the rest: the conversion succeeds
    // and the group stays in the library, empty.
    AnimationLoad huge(animatedScene(nodes, animation("long", "n/t.X", {0, 1e9}, {0, 3})));
    ASSERT_TRUE(huge.converted);
    EXPECT_TRUE(
        huge.logged("unable to sample transform animation - a duration of 1e+09 s would need more than 108000 keys"));
    ASSERT_NE(huge.group("long"), nullptr);
    EXPECT_EQ(TVXAnimationGroupGetAnimationChannelsCount(huge.group("long")), 0);
}

TEST(ColladaAnimations, ChannelsThatCannotBeKeyedAreSkippedWithTheirReason) {
    const std::string nodes = "<node id=\"n\"><translate sid=\"t\">0 0 0</translate></node>";
    // With two keys, t.X needs two values but gets three; the tangent case supplies one pair for
    // each direction where two keys need two; and Q names no component of a translation. The id a
    // can repeat because each case loads its own document.
    struct Case {
        const char* name;
        std::string animation;
        const char* message;
    } cases[] = {
        {"values that do not fit the target", animation("a", "n/t.X", {0, 1}, {0, 1, 2}),
         "inconsistent keyframe length"},
        {"tangents of the wrong length",
         animation("a", "n/t.X", {0, 1}, {0, 1}, 1,
                   names("a-interp", {"BEZIER"}) + floats("a-inT", {0, 0}, 2) + floats("a-outT", {0, 0}, 2),
                   "<input semantic=\"INTERPOLATION\" source=\"#a-interp\"/><input semantic=\"IN_TANGENT\" "
                   "source=\"#a-inT\"/><input semantic=\"OUT_TANGENT\" source=\"#a-outT\"/>"),
         "invalid tangent buffer length"},
        {"a path into nothing", animation("a", "n/t.Q", {0, 1}, {0, 1}), "can't resolve a path"},
    };
    for (const Case& c : cases) {
        AnimationLoad load(animatedScene(nodes, c.animation));
        // An unusable channel must not fail the document: the conversion still succeeds and the
        // reason appears in the log.
        ASSERT_TRUE(load.converted) << c.name;
        EXPECT_TRUE(load.logged(c.message)) << c.name;
    }
}

TEST(ColladaAnimations, BakingRekeysAChannelIntoANodeTransformAsWholeMatricesAtItsKeyTimes) {
    const std::string nodes =
        "<node id=\"a\"><translate sid=\"t\">0 2 0</translate><rotate sid=\"rz\">0 0 1 90</rotate></node>"
        "<node id=\"b\"><rotate sid=\"rz\">0 0 1 0</rotate></node>"
        "<node id=\"c\"><translate sid=\"t\">0 0 0</translate></node>";
    const std::string animations = animation("slide", "a/t.X", {0, 1}, {0, 4}) +
                                   animation("turn", "b/rz.ANGLE", {0, 0.5, 2}, {0, 90, 180}) +
                                   animation("cx", "c/t.X", {0, 1}, {0, 1}) + animation("cy", "c/t.Y", {0, 1}, {0, 1});
    // The option is held as a plain reference without ownership, so the objects behind it must
    // outlive the table of cases.
    struct Case {
        const char* name;
        RfTypeRef option;  // null: absent
        bool baked;
    };
    const double one = 1, two = 2;
    // These named references keep the numbers alive for the whole test; a temporary in the table
    // would be released at the end of its statement.
    const Ref<RfNumber> numberOne = RfNumberCreate(nullptr, kRfNumberDoubleType, &one);
    const Ref<RfNumber> numberTwo = RfNumberCreate(nullptr, kRfNumberDoubleType, &two);
    // Baking is turned on by the number 1 alone: another number, a boolean true or no option at
    // all leaves the component channels as they are.
    const Case cases[] = {
        {"absent", nullptr, false},
        {"1", numberOne.get(), true},
        {"2", numberTwo.get(), false},
        {"true", RfBooleanGetShared(true), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnimationLoad load(animatedScene(nodes, animations), "file:///vexilo-test/fixture.dae", false);
        // The option has to be in place before the fill below, which is why the load was created
        // without converting.
        if (c.option) load.options->set(RfStringCreateWithText(kTVXIOSceneSourceBakeKeyframing).get(), c.option);
        Ref<KsError> error;
        ASSERT_TRUE(TVXIOFillSceneFromDOM(&load.context, &error));
        // ASSERT macros cannot be used in a lambda that returns a value, so failures are recorded
        // with EXPECT and null is returned for the caller to stop on.
        auto only = [&](const char* name) {
            TVXAnimationGroup* group = load.group(name);
            EXPECT_NE(group, nullptr);
            EXPECT_EQ(group ? TVXAnimationGroupGetAnimationChannelsCount(group) : 0, 1);
            return group ? TVXAnimationGroupGetAnimationChannelAtIndex(group, 0) : nullptr;
        };
        TVXAnimationChannel* slide = only("slide");
        TVXAnimationChannel* turn = only("turn");
        ASSERT_TRUE(slide && turn);
        if (!c.baked) {
            EXPECT_EQ(pathOf(slide), (std::vector<std::string>{"/a", "translation", "x"}));
            EXPECT_EQ(pathOf(turn), (std::vector<std::string>{"/b", "rotation", "euler", "z"}));
            continue;
        }
        const std::vector<std::string> wholeA = {"/a", "transform", "matrix"};
        EXPECT_EQ(pathOf(slide), wholeA);
        EXPECT_EQ(pathOf(turn), (std::vector<std::string>{"/b", "transform", "matrix"}));
        TVXKeyframeController* keys = controllerOf(slide);
        ASSERT_NE(keys, nullptr);
        ASSERT_EQ(TVXKeyframeControllerGetKeyframeType(keys), kTVXBaseTypeMatrix4x4);
        // Baking keeps the channel's own two key times. It does not resample at a fixed rate,
        // which would give many more keys for one second.
        ASSERT_EQ(TVXKeyframeControllerGetKeyCount(keys), 2);
        EXPECT_EQ(TVXKeyframeControllerGetKeyTimeAtIndex(keys, 1), 1);
        // The node's own translation along Y and its quarter turn stay in every key.
        TVXMatrix4x4 m;
        TVXKeyframeControllerGetValueAtIndex(keys, 1, &m);
        // At key 1 the animated X is 4, while Y keeps the 2 from the node. For the quarter turn
        // m[0] is cos 90° = 0 and m[1] has magnitude 1; the sign is left open.
        EXPECT_NEAR(m.m[12], 4, 1e-9);
        EXPECT_NEAR(m.m[13], 2, 1e-9);
        EXPECT_NEAR(m.m[0], 0, 1e-9);
        EXPECT_NEAR(std::abs(m.m[1]), 1, 1e-9);
        // Angles keyed in degrees arrive as radians in the matrices, at the channel's own times.
        TVXKeyframeController* turns = controllerOf(turn);
        ASSERT_NE(turns, nullptr);
        ASSERT_EQ(TVXKeyframeControllerGetKeyCount(turns), 3);
        EXPECT_EQ(TVXKeyframeControllerGetKeyTimeAtIndex(turns, 1), 0.5);
        TVXKeyframeControllerGetValueAtIndex(turns, 1, &m);
        // Had 90 been taken as radians, m[0] would be about -0.45 instead of 0. The next key, at
        // 180 degrees, gives cos 180° = -1.
        EXPECT_NEAR(m.m[0], 0, 1e-9);
        EXPECT_NEAR(std::abs(m.m[1]), 1, 1e-9);
        TVXKeyframeControllerGetValueAtIndex(turns, 2, &m);
        EXPECT_NEAR(m.m[0], -1, 1e-9);
        // Two channels into one node would undo each other as whole matrices: both keep their keys.
        EXPECT_EQ(pathOf(only("cx")), (std::vector<std::string>{"/c", "translation", "x"}));
        EXPECT_EQ(pathOf(only("cy")), (std::vector<std::string>{"/c", "translation", "y"}));
        // Channels are counted per node across groups: cx and cy are separate top-level
        // animations, yet both count for c.
        EXPECT_TRUE(load.logged("not baking the animations of a node driven by 2 channels"));
        // Played halfway, the baked keys move the node and keep its turn.
        auto* manager = static_cast<TVXAnimationManager*>(const_cast<KsObject*>(load.context.animationManager));
        TVXAnimationManagerSetSceneTime(manager, 0.5);
        TVXAnimationManagerApply(manager);
        TVXNode* node =
            TVXNodeGetNodeWithID(VXTVX_SceneGetRootNode(load.scene.get()), RfStringCreateWithText("a").get());
        ASSERT_NE(node, nullptr);
        const TVXMatrix4x4* played = TVXTransformsGetMatrix(TVXNodeGetTransform(node));
        // X is halfway from 0 to 4. Y is 2 in both keys, so interpolation leaves it unchanged.
        EXPECT_NEAR(played->m[12], 2, 1e-9);
        EXPECT_NEAR(played->m[13], 2, 1e-9);
    }
}
