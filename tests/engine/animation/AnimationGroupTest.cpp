/*
 * Exercises animation groups, whose channels and sub-groups are kept in order, copied, written,
 * read back and played on nodes by an animation manager. The channels come from slide(), whose
 * value is 10 times the local time during its first second, so an expected position follows from
 * the scene time. Playing takes a fixed order of calls: the group is added to the manager, the
 * scene time is set, and only then does Apply write values to the nodes. Removing the group gives
 * the nodes their own values back. Where paths name nodes by identifier, SceneTree supplies the
 * nodes.
 */
#include <string>

#include <gtest/gtest.h>

#include "engine/animation/TVXAnimationGroup.h"
#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXAnimationTarget.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXScene.h"
#include "tests/engine/EngineTestSupport.h"

namespace group_test {

// Makes a node that a path can name: in "/A1.position.x" the identifier is the text between the
// slash and the first dot.
Ref<TVXNode> named(const char* identifier) {
    Ref<TVXNode> n = TVXNodeCreate();
    TVXEntitySetID(n.get(), RfStringCreateWithText(identifier).get());
    return n;
}

// A channel moving x from 0 to 10 over its first second.
Ref<TVXAnimationChannel> slide(const char* path) {
    Ref<TVXKeyframeController> c =
        TVXKeyframeControllerCreateWithCapacity(2, kTVXBaseTypeTVXFloat, false, false, false, false);
    // Key i holds 10 * i at time i, so the keys are 0 at second 0 and 10 at second 1. The tests
    // count on a straight line between them, such as 2.5 at 0.25.
    for (int i = 0; i < 2; ++i) {
        const double v = 10.0 * i;
        TVXKeyframeControllerSetKeyframeAtIndex(c.get(), i, &v, 0, nullptr, nullptr, nullptr, i, 0, 0, 0);
    }
    Ref<TVXKeyframedAnimation> a = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(a.get(), c.get());
    Ref<TVXAnimationChannel> channel = TVXAnimationChannelCreate();
    TVXAnimationChannelSetAnimation(channel.get(), a.get());
    // The path is only text at this point and is resolved when a group with the channel is added
    // to a manager. With a leading slash it names an object by identifier; without one it starts
    // at the object the group is added on.
    TVXAnimationChannelSetTargetPath(channel.get(), RfStringCreateWithText(path).get());
    return channel;
}

// A scene where root holds A and B, A holds A1 and A2, and B holds B1. This gives siblings, nodes
// that meet only at the root, and a node paired with its own child.
struct SceneTree {
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = named("root"), a = named("A"), a1 = named("A1"), a2 = named("A2"), b = named("B"),
                 b1 = named("B1");
    SceneTree() {
        TVXNodeAddChildNode(root.get(), a.get());
        TVXNodeAddChildNode(a.get(), a1.get());
        TVXNodeAddChildNode(a.get(), a2.get());
        TVXNodeAddChildNode(root.get(), b.get());
        TVXNodeAddChildNode(b.get(), b1.get());
        TVXSceneSetRootNode(scene.get(), root.get());
    }
};

// Reads the transform's own field, so it shows what Apply last wrote or what a removal put back.
TVXFloat xOf(TVXNode* n) { return TVXNodeGetTransform(n)->position.x; }

}  // namespace group_test
using namespace group_test;

TEST(AnimationGroups, KeyedOnTheNearestCommonAncestorAndTimedByTheGroup) {
    struct KeyCase {
        const char* first;
        const char* second;
        const char* expectedKeyNode;
    };
    // The key node is the deepest node that contains both targets, and a target counts as
    // containing itself. A1 and A2 meet at A, A1 and B1 at root, A1 paired with itself stays A1,
    // and A paired with its child A2 gives A.
    const KeyCase cases[] = {{"/A1.position.x", "/A2.position.x", "A"},
                             {"/A1.position.x", "/B1.position.x", "root"},
                             {"/A1.position.x", "/A1.scale.y", "A1"},
                             {"/A.position.x", "/A2.position.x", "A"},
                             // An owner that is not a node leaves no single root: the scene's root.
                             {"/A1.position.x", "/paint.diffuse.color.r", "root"},
                             {"/paint.diffuse.color.r", "/A1.position.x", "root"}};
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second);
        SceneTree tree;
        Ref<TVXLibrary> library = TVXLibraryCreate();
        Ref<TVXMaterial> paint = VXTVX_MaterialCreate();
        TVXMaterialSetEffect(paint.get(), TVXEffectCreate().get());
        // The material hangs on no node of the tree, so this library entry is what lets "/paint"
        // be found.
        TVXLibraryAddEntryWithUniqueID(library.get(), RfStringCreateWithText("paint").get(), "paint", paint.get());
        Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
        Ref<TVXAnimationGroup> group = TVXAnimationGroupCreate();
        TVXAnimationGroupAppendAnimationChannel(group.get(), slide(c.first).get());
        TVXAnimationGroupAppendAnimationChannel(group.get(), slide(c.second).get());
        TVXAnimationManagerAddAnimationGroupToSceneForKey(manager.get(), group.get(), tree.scene.get(), library.get(),
                                                          "g");
        // Each case builds a tree of its own, so the table can only name the expected node by its
        // identifier, and the node itself is looked up here.
        TVXNode* expected =
            TVXObjectCast<TVXNode>(TVXSearchByID(tree.root.get(), RfStringCreateWithText(c.expectedKeyNode).get()));
        EXPECT_EQ(TVXAnimationManagerGetAnimationForKey(manager.get(), expected, "g"), group.get());
    }

    SceneTree tree;
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    Ref<TVXAnimationGroup> group = TVXAnimationGroupCreate();
    TVXAnimationSetIsSceneTimeBased(group.get(), true);
    TVXAnimationSetDuration(group.get(), 2);
    // The group begins at scene time 1, so its members run on the scene time less 1.
    TVXAnimationSetBeginTime(group.get(), 1);
    TVXAnimationGroupAppendAnimationChannel(group.get(), slide("/A1.position.x").get());
    Ref<TVXAnimationGroup> inner = TVXAnimationGroupCreate();
    // The inner group has neither a begin time nor the scene-time flag; it follows the outer
    // group. Its weight halves what its channel adds.
    TVXAnimationSetDuration(inner.get(), 2);
    TVXAnimationSetWeight(inner.get(), 0.5);
    TVXAnimationGroupAppendAnimationChannel(inner.get(), slide("/A2.position.x").get());
    TVXAnimationGroupAppendSubGroup(group.get(), inner.get());
    TVXAnimationManagerAddAnimationGroupToSceneForKey(manager.get(), group.get(), tree.scene.get(), "g");
    EXPECT_TRUE(TVXAnimationManagerContainsSceneTimeBasedAnimation(manager.get())) << "members take the group's clock";
    struct Frame {
        TVXFloat time, a1, a2;
    };
    // A1 follows 10 * (time - 1) and A2 half of that. Time 0.5 lies before the begin and leaves
    // both at 0, 1.5 gives 5 and 2.5, and 1.75 gives 7.5 and 3.75.
    for (const Frame& f : {Frame{0.5, 0, 0}, Frame{1.5, 5, 2.5}, Frame{1.75, 7.5, 3.75}}) {
        TVXAnimationManagerSetSceneTime(manager.get(), f.time);
        TVXAnimationManagerApply(manager.get());
        EXPECT_NEAR(xOf(tree.a1.get()), f.a1, 1e-9) << "at " << f.time;
        EXPECT_NEAR(xOf(tree.a2.get()), f.a2, 1e-9) << "half weighted through the sub-group, at " << f.time;
    }
    // The group was added to the scene but is removed at A. Its own channel names only A1, so A is
    // the key node only because the sub-group's channel on A2 counts as well.
    TVXAnimationManagerRemoveAnimationForKey(manager.get(), tree.a.get(), "g");
    EXPECT_TRUE(TVXAnimationManagerIsEmpty(manager.get()));
    EXPECT_EQ(xOf(tree.a1.get()), 0) << "the members' values come back";
}

TEST(AnimationGroups, ChannelsCopiesNamesAndPropertyLists) {
    Ref<TVXAnimationGroup> group = TVXAnimationGroupCreate();
    Ref<TVXAnimationChannel> channel = slide("position.x");
    TVXAnimationSetName(channel->animation, RfStringCreateWithText("slide").get());
    TVXAnimationGroupAppendAnimationChannel(group.get(), channel.get());
    Ref<TVXAnimationGroup> sub = TVXAnimationGroupCreate();
    TVXAnimationGroupAppendSubGroup(group.get(), sub.get());
    EXPECT_EQ(TVXAnimationGroupGetAnimationWithName(group.get(), RfStringCreateWithText("slide").get()),
              channel->animation)
        << "the channel's animation, not the channel";
    // The general copy call returns a plain instance, so the cast below also checks that the copy
    // of a group is a group.
    Ref<RfInstance> copy = TVXAnimationCreateCopy(group.get());
    auto* g = TVXObjectCast<TVXAnimationGroup>(copy.get());
    ASSERT_TRUE(g);
    EXPECT_EQ(TVXAnimationGroupGetSubGroupAtIndex(g, 0), sub.get()) << "sub-groups are shared";
    // Channels are copied while sub-groups are shared, so changing a sub-group through the copy
    // changes it for the original too.
    EXPECT_NE(TVXAnimationGroupGetAnimationChannelAtIndex(g, 0), channel.get());
    KsValue form = TVXCopyPropertyList(group.get(), nullptr, nullptr, nullptr);
    // The form is read into a new, empty group, so whatever is found there afterwards came through
    // the property list.
    Ref<TVXAnimationGroup> read = TVXAnimationGroupCreate();
    ASSERT_TRUE(TVXInitWithPropertyList(read.get(), &form, nullptr, nullptr));
    ASSERT_EQ(TVXAnimationGroupGetAnimationChannelsCount(read.get()), 1);
    EXPECT_EQ(TVXAnimationGroupGetSubGroupsCount(read.get()), 1);
    RfTypeRef readAnimation = TVXAnimationGroupGetAnimationChannelAtIndex(read.get(), 0)->animation;
    // The channel's form has to carry the kind of its animation, or the reader could not tell that
    // a keyframed one is to be made.
    EXPECT_EQ(RfGetTypeID(readAnimation), TVXKeyframedAnimationGetTypeID());
    // A channel form with an empty animation and no target path. One such channel must fail the
    // reading of the whole group and fill in the error.
    KsDictionary noPath;
    noPath.set("animation", KsValue(KsDictionary()));
    KsDictionary bad;
    bad.set("channels", KsValue(KsArray{KsValue(noPath)}));
    KsValue badForm(bad);
    Ref<KsError> error;
    EXPECT_FALSE(TVXInitWithPropertyList(TVXAnimationGroupCreate().get(), &badForm, nullptr, &error));
    EXPECT_TRUE(error);
}

TEST(AnimationGroups, TheSameGroupOnAnotherObjectDrivesThatObject) {
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    Ref<TVXNode> first = TVXNodeCreate(), second = TVXNodeCreate();
    Ref<TVXAnimationGroup> group = TVXAnimationGroupCreate();
    TVXAnimationSetIsSceneTimeBased(group.get(), true);
    TVXAnimationSetDuration(group.get(), 1);
    // The path has no leading slash, so it is resolved against the object the group is added on,
    // which is how one channel can serve two nodes.
    Ref<TVXAnimationChannel> channel = slide("position.x");
    TVXAnimationGroupAppendAnimationChannel(group.get(), channel.get());
    TVXAnimationManagerAddAnimationGroupForKey(manager.get(), group.get(), first.get(), "g");
    // The key "g" can be used again because an entry belongs to an object and a key together. The
    // second addition leaves the first in place.
    TVXAnimationManagerAddAnimationGroupForKey(manager.get(), group.get(), second.get(), "g");
    EXPECT_EQ(TVXAnimationChannelGetTarget(channel.get()), nullptr) << "the channel keeps no resolved target";
    TVXAnimationManagerSetSceneTime(manager.get(), 0.5);
    TVXAnimationManagerApply(manager.get());
    EXPECT_NEAR(xOf(first.get()), 5, 1e-9);
    EXPECT_NEAR(xOf(second.get()), 5, 1e-9) << "the second object is driven too";
    // Removal concerns one object only: after another Apply the first node is back at 0 while the
    // second still stands at 10 * 0.5 = 5.
    TVXAnimationManagerRemoveAnimationForKey(manager.get(), first.get(), "g");
    TVXAnimationManagerApply(manager.get());
    EXPECT_EQ(xOf(first.get()), 0);
    EXPECT_NEAR(xOf(second.get()), 5, 1e-9);
}

// Channel lists keep their order through every edit; a channel's copy takes its path and a copy of
// its animation but neither its resolved target nor its scoped identifier; a group's copy takes
// copies of the channels and the sub-groups themselves.
TEST(AnimationGroups, ChannelListsEditInOrderAndCopiesResolveAgain) {
    Ref<TVXAnimationGroup> g = TVXAnimationGroupCreate();
    Ref<TVXAnimationChannel> a = slide("position.x"), b = slide("position.y"), c = slide("position.z");
    // Spells a list as letters by comparing pointers, so a channel that is not one of these three
    // objects, a copy for instance, shows as '?'.
    auto order = [&](TVXAnimationGroup* group) {
        std::string letters;
        for (RfIndex i = 0, n = TVXAnimationGroupGetAnimationChannelsCount(group); i < n; ++i) {
            TVXAnimationChannel* k = TVXAnimationGroupGetAnimationChannelAtIndex(group, i);
            letters += k == a.get() ? 'a' : k == b.get() ? 'b' : k == c.get() ? 'c' : '?';
        }
        return letters;
    };
    Ref<RfArray> two = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(two.get(), a.get());
    RfArrayAppendValue(two.get(), b.get());
    TVXAnimationGroupAppendAnimationChannels(g.get(), two.get());
    // The list is "ab" here, and c at index 1 pushes b back, which gives "acb".
    TVXAnimationGroupInsertAnimationChannelAtIndex(g.get(), c.get(), 1);
    EXPECT_EQ(order(g.get()), "acb");
    EXPECT_EQ(RfArrayGetCount(TVXAnimationGroupGetAnimationChannels(g.get())), 3);
    // Putting a in b's place leaves a in the list twice, which gives the removal below a duplicate
    // to deal with. It also leaves b out, for the lookup that must answer -1.
    TVXAnimationGroupReplaceAnimationChannelAtIndex(g.get(), 2, a.get());
    EXPECT_EQ(order(g.get()), "aca");
    EXPECT_EQ(TVXAnimationGroupGetIndexOfAnimationChannel(g.get(), c.get()), 1);
    EXPECT_EQ(TVXAnimationGroupGetIndexOfAnimationChannel(g.get(), b.get()), -1);
    TVXAnimationGroupRemoveAnimationChannel(g.get(), a.get());
    EXPECT_EQ(order(g.get()), "ca") << "the first occurrence goes";
    // b is no longer in the list, so this call changes nothing. Removing index 0 then takes c out
    // of "ca" and leaves "a".
    TVXAnimationGroupRemoveAnimationChannel(g.get(), b.get());
    TVXAnimationGroupRemoveAnimationChannelAtIndex(g.get(), 0);
    EXPECT_EQ(order(g.get()), "a");

    Ref<TVXNode> driven = TVXNodeCreate();
    // A target is made of the owning object and the address of one field in it. It is set by hand,
    // along with the scoped identifier, so that the copy has something to leave out.
    Ref<TVXAnimationTarget> target = TVXAnimationTargetCreate(
        driven.get(), &TVXNodeGetTransform(driven.get())->position.x, kTVXBaseTypeTVXFloat, kTVXTypeSemanticValue);
    TVXAnimationChannelSetTarget(a.get(), target.get());
    TVXAnimationChannelSetSID(a.get(), RfStringCreateWithText("slide-x").get());
    EXPECT_EQ(TVXAnimationChannelGetTarget(a.get()), target.get());
    EXPECT_TRUE(TVXEqual(TVXAnimationChannelGetSID(a.get()), RfStringCreateWithText("slide-x").get()));
    Ref<TVXAnimationChannel> copy = TVXAnimationChannelCreateCopy(a.get());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(TVXEqual(TVXAnimationChannelGetTargetPath(copy.get()), TVXAnimationChannelGetTargetPath(a.get())));
    // Checked for null first, because a copy with no animation at all would pass the inequality
    // below.
    EXPECT_NE(TVXAnimationChannelGetAnimation(copy.get()), nullptr);
    EXPECT_NE(TVXAnimationChannelGetAnimation(copy.get()), TVXAnimationChannelGetAnimation(a.get()));
    EXPECT_EQ(TVXAnimationChannelGetTarget(copy.get()), nullptr);
    EXPECT_EQ(TVXAnimationChannelGetSID(copy.get()), nullptr);

    Ref<TVXAnimationGroup> sub = TVXAnimationGroupCreate(), other = TVXAnimationGroupCreate();
    TVXAnimationGroupAppendSubGroup(g.get(), sub.get());
    // other gets a channel of its own beforehand, so that copying has to clear it: one channel
    // must be left, not two.
    TVXAnimationGroupAppendAnimationChannel(other.get(), b.get());
    // The source comes first and the destination second.
    TVXAnimationGroupCopy(g.get(), other.get());
    ASSERT_EQ(TVXAnimationGroupGetAnimationChannelsCount(other.get()), 1) << "the old channels go";
    EXPECT_NE(TVXAnimationGroupGetAnimationChannelAtIndex(other.get(), 0), a.get());
    EXPECT_EQ(TVXAnimationGroupGetSubGroupAtIndex(other.get(), 0), sub.get());
    EXPECT_EQ(RfArrayGetCount(TVXAnimationGroupGetSubGroups(other.get())), 1);
    TVXAnimationGroupRemoveAllAnimationChannels(g.get());
    TVXAnimationGroupRemoveAllSubGroups(g.get());
    EXPECT_EQ(TVXAnimationGroupGetAnimationChannelsCount(g.get()), 0);
    EXPECT_EQ(TVXAnimationGroupGetSubGroupsCount(g.get()), 0);
}

TEST(AnimationGroups, SubGroupListsAndGroupsThatWouldHoldThemselves) {
    Ref<TVXAnimationGroup> g = TVXAnimationGroupCreate();
    Ref<TVXAnimationGroup> a = TVXAnimationGroupCreate(), b = TVXAnimationGroupCreate(), c = TVXAnimationGroupCreate();
    // Spells g's sub-groups as letters by comparing pointers, as the channel test does for its
    // lists.
    auto order = [&]() {
        std::string letters;
        for (RfIndex i = 0, n = TVXAnimationGroupGetSubGroupsCount(g.get()); i < n; ++i) {
            TVXAnimationGroup* sub = TVXAnimationGroupGetSubGroupAtIndex(g.get(), i);
            letters += sub == a.get() ? 'a' : sub == b.get() ? 'b' : sub == c.get() ? 'c' : '?';
        }
        return letters;
    };
    Ref<RfArray> two = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    RfArrayAppendValue(two.get(), a.get());
    RfArrayAppendValue(two.get(), b.get());
    TVXAnimationGroupAppendSubGroups(g.get(), two.get());
    TVXAnimationGroupInsertSubGroupAtIndex(g.get(), c.get(), 1);
    EXPECT_EQ(order(), "acb");
    TVXAnimationGroupInsertSubGroupAtIndex(g.get(), c.get(), 9);
    EXPECT_EQ(order(), "acb") << "an index beyond the end changes nothing";
    // Replacing b at index 2 puts a in the list twice, so the lookup has to answer the first
    // place, 0, and the removal has to take only that one.
    TVXAnimationGroupReplaceSubGroupAtIndex(g.get(), 2, a.get());
    EXPECT_EQ(order(), "aca");
    EXPECT_EQ(TVXAnimationGroupGetIndexOfSubGroup(g.get(), a.get()), 0);
    EXPECT_EQ(TVXAnimationGroupGetIndexOfSubGroup(g.get(), b.get()), -1);
    TVXAnimationGroupRemoveSubGroup(g.get(), a.get());
    EXPECT_EQ(order(), "ca") << "the first occurrence goes";
    // b is not in the list, so nothing goes; index 0 of "ca" is c, which leaves g holding a alone.
    // The steps below build on that.
    TVXAnimationGroupRemoveSubGroup(g.get(), b.get());
    TVXAnimationGroupRemoveSubGroupAtIndex(g.get(), 0);
    EXPECT_EQ(order(), "a");

    // Played inside itself, a group's tree would never end: such a sub-group is refused.
    vxtest::EngineLog log;
    // g still holds a from the steps above. With b inside a, adding g to b would close the ring g,
    // a, b, g, so the refusal has to look through all the levels and not only at the group being
    // changed.
    TVXAnimationGroupAppendSubGroup(a.get(), b.get());
    TVXAnimationGroupAppendSubGroup(b.get(), g.get());
    EXPECT_EQ(TVXAnimationGroupGetSubGroupsCount(b.get()), 0) << "g holds a, which holds b";
    // g is offered to itself once by insertion and once by replacement. Together with the append
    // above these are the three refusals counted in the log, and the refused replacement must
    // leave a in its place.
    TVXAnimationGroupInsertSubGroupAtIndex(g.get(), g.get(), 0);
    TVXAnimationGroupReplaceSubGroupAtIndex(g.get(), 0, g.get());
    EXPECT_EQ(order(), "a");
    EXPECT_EQ(log.countContaining("a group cannot be its own sub-group"), 3u);
}

TEST(AnimationGroups, GroupTreesPlayTheirChannelsAndAreNotKeptUnderTheKey) {
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    SceneTree tree;
    Ref<TVXAnimationGroup> group = TVXAnimationGroupCreate();
    TVXAnimationSetIsSceneTimeBased(group.get(), true);
    TVXAnimationSetDuration(group.get(), 1);
    TVXAnimationGroupAppendAnimationChannel(group.get(), slide("position.x").get());
    Ref<TVXAnimationGroup> sub = TVXAnimationGroupCreate();
    TVXAnimationSetDuration(sub.get(), 1);
    TVXAnimationGroupAppendAnimationChannel(sub.get(), slide("position.y").get());
    TVXAnimationGroupAppendSubGroup(group.get(), sub.get());
    // Builds the tree of playing nodes directly. The top node carries the key "g", but the manager
    // does not list the group under it, so the lookup below answers null and the tree has to be
    // removed through its top node.
    Ref<TVXAnimationNode> top = TVXAnimationNodeCreateWithAnimationGroupAndAddToAnimationManager(
        manager.get(), group.get(), tree.a.get(), RfStringCreateWithText("g").get());
    ASSERT_TRUE(top);
    EXPECT_EQ(*RfStringGetText(TVXAnimationNodeGetKey(top.get())), "g");
    ASSERT_EQ(TVXAnimationNodeGetChildCount(top.get()), 2) << "the channel, then the sub-group";
    TVXAnimationNode* channelNode = TVXAnimationNodeGetChildAtIndex(top.get(), 0);
    TVXAnimationNode* subNode = TVXAnimationNodeGetChildAtIndex(top.get(), 1);
    EXPECT_EQ(TVXAnimationNodeGetParent(channelNode), top.get());
    EXPECT_EQ(TVXAnimationNodeGetAnimation(subNode), static_cast<RfTypeRef>(sub.get()));
    EXPECT_EQ(TVXAnimationNodeGetChildCount(subNode), 1);
    // An index past the last child answers null.
    EXPECT_EQ(TVXAnimationNodeGetChildAtIndex(top.get(), 2), nullptr);
    EXPECT_TRUE(TVXAnimationNodeGetStack(channelNode)) << "channels play on their stacks";
    EXPECT_EQ(TVXAnimationManagerGetAnimationForKey(manager.get(), tree.a.get(), "g"), nullptr);
    // At half a second both slides stand at 10 * 0.5 = 5, the group's on x and the sub-group's on
    // y, although only the outer group is set to scene time.
    TVXAnimationManagerSetSceneTime(manager.get(), 0.5);
    TVXAnimationManagerApply(manager.get());
    EXPECT_NEAR(xOf(tree.a.get()), 5, 1e-9);
    EXPECT_NEAR(TVXNodeGetTransform(tree.a.get())->position.y, 5, 1e-9);
    // Removing the top node takes its children along: the manager is left empty and A's x returns
    // to 0.
    TVXAnimationManagerRemoveAnimationNode(manager.get(), top.get(), true);
    EXPECT_TRUE(TVXAnimationManagerIsEmpty(manager.get()));
    EXPECT_EQ(xOf(tree.a.get()), 0);
}

TEST(AnimationGroups, PathsInAScenesGroupNameTheObjectsOfItsLibrary) {
    // The library the scene was read into knows A1 as "n7"; the scene's own identifiers do not.
    for (bool withLibrary : {true, false}) {
        SCOPED_TRACE(withLibrary ? "with the library" : "without it");
        SceneTree tree;
        Ref<TVXLibrary> library = TVXLibraryCreate();
        TVXLibraryAddEntryWithUniqueID(library.get(), RfStringCreateWithText("n7").get(), "node7", tree.a1.get());
        Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
        Ref<TVXAnimationGroup> group = TVXAnimationGroupCreate();
        TVXAnimationSetIsSceneTimeBased(group.get(), true);
        TVXAnimationSetDuration(group.get(), 1);
        TVXAnimationGroupAppendAnimationChannel(group.get(), slide("/n7.position.x").get());
        // A2 is found by its own identifier in both rounds, so a library adds to the names of the
        // scene and does not replace them.
        TVXAnimationGroupAppendAnimationChannel(group.get(), slide("/A2.position.y").get());
        TVXAnimationManagerAddAnimationGroupToSceneForKey(manager.get(), group.get(), tree.scene.get(),
                                                          withLibrary ? library.get() : nullptr, "g");
        TVXAnimationManagerSetSceneTime(manager.get(), 0.5);
        TVXAnimationManagerApply(manager.get());
        // The value 10 * 0.5 = 5 must land on exactly one of two nodes: on A1 when the library
        // knows "n7", on the root when nothing does.
        EXPECT_NEAR(xOf(tree.a1.get()), withLibrary ? 5 : 0, 1e-9);
        EXPECT_NEAR(xOf(tree.root.get()), withLibrary ? 0 : 5, 1e-9) << "an unknown identifier names the root";
        EXPECT_NEAR(TVXNodeGetTransform(tree.a2.get())->position.y, 5, 1e-9);
        // Keyed on the nearest common ancestor of the nodes found: A1 and A2, or A2 alone.
        EXPECT_EQ(TVXAnimationManagerGetAnimationForKey(manager.get(), withLibrary ? tree.a.get() : tree.a2.get(), "g"),
                  group.get());
    }
}

TEST(AnimationGroups, ALibraryWritesAndReadsItsGroupsWithTheirKeyframes) {
    Ref<TVXAnimationGroup> group = TVXAnimationGroupCreate();
    // The entry is added below without an identifier of its own, so this name is what the group is
    // found by after reading.
    TVXAnimationSetName(group.get(), RfStringCreateWithText("walk").get());
    TVXAnimationSetDuration(group.get(), 1);
    TVXAnimationGroupAppendAnimationChannel(group.get(), slide("position.x").get());
    Ref<TVXLibrary> written = TVXLibraryCreate();
    TVXLibraryAddEntry(written.get(), group.get());
    const KsValue form = TVXCopyPropertyList(written.get(), nullptr, nullptr, nullptr);
    // The written form sorts entries by kind under "libraryStorage". The checks for null keep a
    // form of another shape a plain test failure instead of a crash.
    const KsDictionary* storage = form.getIfDictionary() ? form.getIfDictionary()->findDict("libraryStorage") : nullptr;
    ASSERT_TRUE(storage && storage->findDict("animation")) << "groups are stored under their kind";

    Ref<TVXLibrary> read = TVXLibraryCreate();
    Ref<KsError> error;
    // Reading takes two steps in this order: the first fills the library from the form, the second
    // finishes what was read. The library is passed twice to the second, as the object to finish
    // and as the library to finish it with.
    ASSERT_TRUE(TVXInitWithPropertyList(read.get(), &form, nullptr, &error));
    ASSERT_TRUE(TVXFinalizeDeserialization(read.get(), read.get(), &form, &error));
    EXPECT_FALSE(error);
    auto* again = TVXObjectCast<TVXAnimationGroup>(
        TVXLibraryGetEntryWithDocumentID(read.get(), RfStringCreateWithText("walk").get()));
    ASSERT_TRUE(again) << "the group is found by its name";
    ASSERT_EQ(TVXAnimationGroupGetAnimationChannelsCount(again), 1);
    // The keyframes read back drive the path on the object the group is added on.
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    // The written group never had the scene-time flag, so it is set on the group read back, which
    // lets the test place it at 0.25 by the scene time.
    TVXAnimationSetIsSceneTimeBased(again, true);
    TVXAnimationManagerAddAnimationGroupForKey(manager.get(), again, node.get(), "walk");
    TVXAnimationManagerSetSceneTime(manager.get(), 0.25);
    TVXAnimationManagerApply(manager.get());
    // 10 * 0.25 = 2.5, a value between the two keys, which shows that both came back with their
    // times.
    EXPECT_NEAR(xOf(node.get()), 2.5, 1e-9);

    // Keyframed animations are named by their kind when written, but no document text reads as them.
    EXPECT_STREQ(TVXLibraryGetStringForType(TVXKeyframedAnimationGetTypeID()), "keyframedAnimations");
    EXPECT_EQ(TVXLibraryGetTypeForString("keyframedAnimations"), kRfNotATypeID);
    EXPECT_EQ(TVXLibraryGetTypeForString("animation"), TVXAnimationGroupGetTypeID());
}
