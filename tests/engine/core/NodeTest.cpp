/*
 * Checks the node tree: its structure, the notices sent when it changes, and the world matrix,
 * world opacity and bounding box that a node caches. Each cache has a stale bit in the node's
 * flags; a change sets bits along the affected part of the tree, and a later query recomputes what
 * it needs. Most tests build the same five-node tree with simple offsets, so that world positions
 * can be added up by hand. Notice recorders are usually created after the setup, so that only the
 * step under test is counted.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXScene.h"
#include "engine/math/TVXMatrix4x4.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/core/SceneGraphTestSupport.h"

using vxtest::floatSource;
using vxtest::makeElement;
using vxtest::nodeAt;
using vxtest::NoticeRecorder;

namespace {

constexpr uint8_t kAllCaches = kTVXNodeBoundingBoxIsStale | kTVXNodeWorldMatrixIsStale | kTVXNodeWorldAlphaIsStale;

bool stale(TVXNode* node, uint8_t bit) { return node->flags & bit; }

// Asking for the matrix also stores it in the node and clears that node's stale bit, so some tests
// call this only for its effect on the cache. The translation sits in elements 12 to 14.
TVXVector3 worldPosition(TVXNode* node) {
    TVXMatrix4x4 m;
    TVXNodeComputeWorldMatrix(node, &m);
    return {m.m[12], m.m[13], m.m[14]};
}

void setPosition(TVXNode* node, TVXFloat x, TVXFloat y, TVXFloat z) {
    const TVXVector3 p = {x, y, z};
    TVXTransformsSetPosition(TVXNodeGetTransform(node), &p);
}

void setScale(TVXNode* node, TVXFloat s) {
    const TVXVector3 v = {s, s, s};
    TVXTransformsSetScale(TVXNodeGetTransform(node), &v);
}

// A geometry over a box from min to max (two of its corners are enough for the bounding box).
Ref<TVXGeometry> boxGeometry(TVXVector3 lo, TVXVector3 hi) {
    // The third vertex (lo.x, hi.y, lo.z) lies on the box, so it completes the one triangle
    // without widening the bounds.
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3,
                                                {float(lo.x), float(lo.y), float(lo.z), float(hi.x), float(hi.y),
                                                 float(hi.z), float(lo.x), float(hi.y), float(lo.z)})
                                        .get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2}, 1).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    return g;
}

void expectVector(const TVXVector3& v, TVXFloat x, TVXFloat y, TVXFloat z) {
    EXPECT_NEAR(v.x, x, 1e-9);
    EXPECT_NEAR(v.y, y, 1e-9);
    EXPECT_NEAR(v.z, z, 1e-9);
}

// root → a → (a1, a2), root → b
struct Tree {
    // With these offsets the world positions are root (1, 0, 0), a (1, 2, 0), a1 (1, 2, 3), a2 (1,
    // 2, 4) and b (6, 0, 0).
    Ref<TVXNode> root = nodeAt(1, 0, 0), a = nodeAt(0, 2, 0), a1 = nodeAt(0, 0, 3), a2 = nodeAt(0, 0, 4),
                 b = nodeAt(5, 0, 0);
    Tree() {
        TVXNodeAddChildNode(root.get(), a.get());
        TVXNodeAddChildNode(a.get(), a1.get());
        TVXNodeAddChildNode(a.get(), a2.get());
        TVXNodeAddChildNode(root.get(), b.get());
    }
    // Listed in pre-order, parents before their children.
    std::vector<TVXNode*> all() const { return {root.get(), a.get(), a1.get(), a2.get(), b.get()}; }
    // Every world matrix and opacity computed, every box of a subtree with geometry cached.
    void computeAll() {
        for (TVXNode* n : all()) {
            // The results are dropped; the calls are made to fill the caches.
            worldPosition(n);
            TVXNodeGetWorldAlpha(n);
        }
    }
};

}  // namespace

TEST(Nodes, ARootIsItsOwnWorld) {
    Ref<TVXNode> node = nodeAt(1, 2, 3);
    // A new node has nothing computed yet, so all three caches start out stale.
    EXPECT_EQ(node->flags & kAllCaches, kAllCaches);
    TVXNodeSetAlpha(node.get(), 0.25f);
    expectVector(worldPosition(node.get()), 1, 2, 3);
    EXPECT_FLOAT_EQ(TVXNodeGetWorldAlpha(node.get()), 0.25f);
    // Depth counts the node itself, so a root has depth 1 and a grandchild 3.
    EXPECT_EQ(TVXNodeGetDepth(node.get()), 1);
    EXPECT_EQ(TVXNodeGetParent(node.get()), nullptr);
    // Without children there is no array at all, so callers must expect null and not an empty
    // list.
    EXPECT_EQ(TVXNodeGetChildNodes(node.get()), nullptr);
    EXPECT_EQ(TVXTransformsGetParent(TVXNodeGetTransform(node.get())), node.get());
}

TEST(Nodes, WorldMatricesComposeFromTheNodeUpToTheRoot) {
    Tree t;
    setScale(t.root.get(), 2);
    // The node's own matrix applies first: a1's offset is scaled by the root, then moved by it.
    expectVector(worldPosition(t.a1.get()), 1, 4, 6);
    expectVector(worldPosition(t.b.get()), 11, 0, 0);
    EXPECT_EQ(TVXNodeGetDepth(t.a1.get()), 3);
    Ref<TVXTransforms> copy = TVXNodeCopyWorldTransforms(t.a1.get());
    EXPECT_EQ(TVXTransformsGetMatrix(copy.get())->m[13], 4);
}

TEST(Nodes, AQueryStopsAtTheFirstCleanAncestorAndLeavesStaleOnesStale) {
    Tree t;
    // Fills the root's cache only. Every node below it keeps the stale bit it was created with.
    worldPosition(t.root.get());
    // The parent is stale (its transform changed), the grandparent clean.
    setPosition(t.a.get(), 0, 7, 0);
    ASSERT_FALSE(stale(t.root.get(), kTVXNodeWorldMatrixIsStale));
    ASSERT_TRUE(stale(t.a.get(), kTVXNodeWorldMatrixIsStale));
    // A cached value that is no longer the root's local matrix shows that the cache, not the
    // local matrix, was multiplied in.
    TVXMatrix4x4 marked;
    TVXMatrix4x4MakeIdentity(&marked);
    marked.m[12] = 100;
    // Overwrites the cached matrix behind the node's back, leaving its stale bit clear. The query
    // for a1 must then give x = 100 from this cache; the root's own offset would give 1.
    TVXTransformsSetTransformMatrix(t.root->worldTransforms, &marked);
    expectVector(worldPosition(t.a1.get()), 100, 7, 3);
    // The query passes through a but stores a result only in the node that was asked, so a must
    // still be recomputed when it is queried itself.
    EXPECT_TRUE(stale(t.a.get(), kTVXNodeWorldMatrixIsStale));
    EXPECT_FALSE(stale(t.a1.get(), kTVXNodeWorldMatrixIsStale));
}

TEST(Nodes, AMoveMakesOnlyTheSubtreeMatricesAndTheAncestorBoxesStale) {
    Tree t;
    t.computeAll();
    // The bits are cleared by hand because computeAll asks for no boxes, and a box query on a
    // subtree without geometry leaves its bit set anyway. Starting from zero, each bit found set
    // below was set by the move.
    for (TVXNode* n : t.all()) n->flags &= static_cast<uint8_t>(~kAllCaches);
    setPosition(t.a.get(), 0, 9, 0);
    struct Expect {
        TVXNode* node;
        bool matrix, box;
    };
    // A matrix depends on the ancestors, so staleness spreads down from a to a1 and a2. A box
    // depends on the descendants, so it spreads up from a to the root. The sibling b is on neither
    // path.
    for (const Expect& e :
         {Expect{t.root.get(), false, true}, Expect{t.a.get(), true, true}, Expect{t.a1.get(), true, false},
          Expect{t.a2.get(), true, false}, Expect{t.b.get(), false, false}}) {
        EXPECT_EQ(stale(e.node, kTVXNodeWorldMatrixIsStale), e.matrix) << TVXNodeGetDepth(e.node);
        EXPECT_EQ(stale(e.node, kTVXNodeBoundingBoxIsStale), e.box) << TVXNodeGetDepth(e.node);
        EXPECT_FALSE(stale(e.node, kTVXNodeWorldAlphaIsStale));
    }
    expectVector(worldPosition(t.a2.get()), 1, 9, 4);
    // The same through the animated path: the transforms tell their owner.
    worldPosition(t.a2.get());
    // The matrix of a2 has just been cached, so the expected (1, 1, 4) appears only if setting a's
    // matrix directly marks a2 stale as well.
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    m.m[13] = 1;
    TVXTransformsSetTransformMatrix(TVXNodeGetTransform(t.a.get()), &m);
    expectVector(worldPosition(t.a2.get()), 1, 1, 4);
}

TEST(Nodes, OpacityNoticesFollowCrossingsOfOne) {
    Ref<TVXNode> node = TVXNodeCreate();
    NoticeRecorder notices({kTVXNotificationNodeIsOpaqueDidChange});
    struct Step {
        float alpha;
        size_t notices;
    };
    // The node starts opaque. Notices are due only when the value crosses 1: 0.5 to 0.3 stays
    // below it, and 1 to 2 stays opaque. The value 2 is read back as it was set, not clamped.
    for (const Step& s : {Step{0.5f, 1}, Step{0.3f, 0}, Step{1.0f, 1}, Step{1.0f, 0}, Step{2.0f, 0}, Step{0, 1}}) {
        notices.clear();
        TVXNodeSetAlpha(node.get(), s.alpha);
        EXPECT_EQ(notices.count(kTVXNotificationNodeIsOpaqueDidChange), s.notices) << s.alpha;
        EXPECT_EQ(TVXNodeGetAlpha(node.get()), s.alpha);
    }
}

TEST(Nodes, WorldOpacityFollowsChangesAndMoves) {
    Tree t;
    TVXNodeSetAlpha(t.root.get(), 0.5f);
    TVXNodeSetAlpha(t.a.get(), 0.5f);
    // World opacity is the product along the path: 0.5 * 0.5 * 1 = 0.25.
    EXPECT_FLOAT_EQ(TVXNodeGetWorldAlpha(t.a1.get()), 0.25f);
    EXPECT_FLOAT_EQ(TVXNodeGetWorldAlpha(t.b.get()), 0.5f);
    TVXNodeSetAlpha(t.root.get(), 1);
    EXPECT_FLOAT_EQ(TVXNodeGetWorldAlpha(t.a1.get()), 0.5f);
    // Moved under b (opaque below an opaque root), a1 is opaque again; taken out, it is its own.
    TVXNodeSetAlpha(t.b.get(), 0.8f);
    TVXNodeAddChildNode(t.b.get(), t.a1.get());
    EXPECT_FLOAT_EQ(TVXNodeGetWorldAlpha(t.a1.get()), 0.8f);
    // Under b the product would now be 0.8 * 0.5 = 0.4. Once taken out, a1 must report its own
    // 0.5, so removal has to make the cached value stale.
    TVXNodeSetAlpha(t.a1.get(), 0.5f);
    TVXNodeRemoveFromParentNode(t.a1.get());
    EXPECT_FLOAT_EQ(TVXNodeGetWorldAlpha(t.a1.get()), 0.5f);
    // An animated opacity goes the same way.
    const float quarter = 0.25f;
    // Writes the field by its address instead of calling the setter. The cached value of a2 must
    // still follow, to 1 * 0.25 * 1.
    TVXSetValue(t.a.get(), &t.a->opacity, &quarter, sizeof quarter);
    EXPECT_FLOAT_EQ(TVXNodeGetWorldAlpha(t.a2.get()), 0.25f);

    Ref<TVXNode> faint = TVXNodeCreate();
    // There is no threshold near zero: 0.001 still counts as visible, and only 0 is transparent.
    // Hiding counts on its own, even at opacity 1.
    TVXNodeSetAlpha(faint.get(), 0.001f);
    EXPECT_FALSE(TVXNodeIsHiddenOrTransparent(faint.get()));
    TVXNodeSetAlpha(faint.get(), 0);
    EXPECT_TRUE(TVXNodeIsHiddenOrTransparent(faint.get()));
    TVXNodeSetAlpha(faint.get(), 1);
    TVXNodeSetHidden(faint.get(), true);
    EXPECT_TRUE(TVXNodeIsHiddenOrTransparent(faint.get()));
}

TEST(Nodes, SubtreesAreAnnouncedParentFirstAndCarryTheSceneToken) {
    Ref<TVXSceneID> token = TVXSceneIDCreate();
    Ref<TVXNode> host = TVXNodeCreate();
    // Only the host gets the token directly; the tree must take it over when it is added and lose
    // it again when it is removed.
    TVXSetSceneID(host.get(), token.get());
    Tree t;
    Ref<TVXLight> light = TVXLightCreate();
    TVXNodeSetAttribute(t.a2.get(), kTVXLightKey, light.get());

    NoticeRecorder notices(
        {kTVXNotificationChildNodeAdded, kTVXNotificationChildNodeRemoved, kTVXNotificationLightVisibilityDidChange});
    TVXNodeAddChildNode(host.get(), t.root.get());
    // Parents come before their children, so a listener that hears of a node has already heard of
    // its parent.
    const std::vector<RfTypeRef> preOrder = {t.root.get(), t.a.get(), t.a1.get(), t.a2.get(), t.b.get()};
    EXPECT_EQ(notices.objectsOf(kTVXNotificationChildNodeAdded), preOrder);
    // The notice is posted for the node that carries the light, not for the light object.
    EXPECT_EQ(notices.objectsOf(kTVXNotificationLightVisibilityDidChange), std::vector<RfTypeRef>{t.a2.get()});
    for (TVXNode* n : t.all()) EXPECT_EQ(_TVXNodeGetSceneID(n), token.get());
    EXPECT_EQ(TVXGetSceneID(light.get()), token.get());

    // A light attached later takes the token too.
    Ref<TVXLight> late = TVXLightCreate();
    TVXNodeSetAttribute(t.b.get(), kTVXLightKey, late.get());
    EXPECT_EQ(TVXGetSceneID(late.get()), token.get());

    notices.clear();
    TVXNodeRemoveFromParentNode(t.root.get());
    EXPECT_EQ(notices.objectsOf(kTVXNotificationChildNodeRemoved), preOrder);
    // Two this time, because both a2 and b carry a light by now.
    EXPECT_EQ(notices.count(kTVXNotificationLightVisibilityDidChange), 2u);
    for (TVXNode* n : t.all()) EXPECT_EQ(_TVXNodeGetSceneID(n), nullptr);
    EXPECT_EQ(TVXGetSceneID(light.get()), nullptr);
    EXPECT_EQ(TVXNodeGetChildNodesCount(host.get()), 0);
}

TEST(Nodes, HidingSignalsTheShadowCastingLightsBelow) {
    Ref<TVXSceneID> token = TVXSceneIDCreate();
    // The child carries a shadow-casting light and its sibling has none, so hiding the parent must
    // signal the child alone.
    Ref<TVXNode> parent = TVXNodeCreate(), child = TVXNodeCreate(), plain = TVXNodeCreate();
    TVXSetSceneID(parent.get(), token.get());
    TVXNodeAddChildNode(parent.get(), child.get());
    TVXNodeAddChildNode(parent.get(), plain.get());
    Ref<TVXLight> light = TVXLightCreate();
    TVXLightSetCastShadow(light.get(), true);
    TVXNodeSetAttribute(child.get(), kTVXLightKey, light.get());

    NoticeRecorder notices({kTVXNotificationLightVisibilityDidChange, kTVXNotificationEngineContextInvalidatePasses});
    TVXNodeSetHidden(parent.get(), true);
    EXPECT_EQ(notices.objectsOf(kTVXNotificationLightVisibilityDidChange), std::vector<RfTypeRef>{child.get()});
    // The request to invalidate the passes is posted with the scene token as its object, which is
    // why the parent needs one.
    EXPECT_EQ(notices.objectsOf(kTVXNotificationEngineContextInvalidatePasses), std::vector<RfTypeRef>{token.get()});
    notices.clear();
    // Hiding what is already hidden must post nothing.
    TVXNodeSetHidden(parent.get(), true);
    EXPECT_TRUE(notices.notices().empty());
}

TEST(Nodes, TheTreeNeverHoldsANodeTwiceOrBelowItself) {
    Tree t;
    vxtest::EngineLog log;
    NoticeRecorder notices({kTVXNotificationChildNodeAdded});
    // Below itself, directly or through a descendant: refused, nothing changes.
    TVXNodeAddChildNode(t.a1.get(), t.root.get());
    TVXNodeAddChildNode(t.a.get(), t.a.get());
    EXPECT_EQ(TVXNodeGetParent(t.root.get()), nullptr);
    EXPECT_EQ(TVXNodeGetParent(t.a.get()), t.root.get());
    EXPECT_EQ(TVXNodeGetChildNodesCount(t.a1.get()), 0);
    EXPECT_EQ(log.countContaining("a node cannot be inserted below itself"), 2u);
    // Out of range: refused.
    TVXNodeInsertChildNodeAtIndex(t.root.get(), TVXNodeCreate().get(), 3);
    TVXNodeInsertChildNodeAtIndex(t.root.get(), TVXNodeCreate().get(), -1);
    EXPECT_EQ(TVXNodeGetChildNodesCount(t.root.get()), 2);
    EXPECT_TRUE(notices.notices().empty());
    EXPECT_EQ(TVXNodeGetChildNodeAtIndex(t.root.get(), 2), nullptr);
    EXPECT_EQ(TVXNodeGetChildNodeAtIndex(t.root.get(), -1), nullptr);

    // A child of another parent leaves it first.
    TVXNodeInsertChildNodeAtIndex(t.b.get(), t.a1.get(), 0);
    EXPECT_EQ(TVXNodeGetParent(t.a1.get()), t.b.get());
    EXPECT_EQ(TVXNodeGetIndexOfChildNode(t.a.get(), t.a1.get()), -1);
    EXPECT_EQ(TVXNodeGetChildNodesCount(t.a.get()), 1);
    // Now below b, so x is 1 + 5 and the offset of 2 in y that came from a is gone.
    expectVector(worldPosition(t.a1.get()), 6, 0, 3);

    // Moving within one parent: to the front, to the end, onto its own place.
    Ref<TVXNode> c = TVXNodeCreate();
    TVXNodeAddChildNode(t.root.get(), c.get());
    auto order = [&] {
        std::vector<TVXNode*> out;
        for (RfIndex i = 0; i < TVXNodeGetChildNodesCount(t.root.get()); ++i)
            out.push_back(TVXNodeGetChildNodeAtIndex(t.root.get(), i));
        return out;
    };
    TVXNodeInsertChildNodeAtIndex(t.root.get(), c.get(), 0);
    EXPECT_EQ(order(), (std::vector<TVXNode*>{c.get(), t.a.get(), t.b.get()}));
    // Adding a node that is already a child moves it to the end and does not list it twice.
    TVXNodeAddChildNode(t.root.get(), c.get());
    EXPECT_EQ(order(), (std::vector<TVXNode*>{t.a.get(), t.b.get(), c.get()}));
    // The index refers to the list before the node is taken out. In a, b, c index 2 is the place
    // before c, so a lands between b and c. For the same reason 3 is accepted below and means the
    // end, although only two nodes remain once b is lifted out.
    TVXNodeInsertChildNodeAtIndex(t.root.get(), t.a.get(), 2);
    EXPECT_EQ(order(), (std::vector<TVXNode*>{t.b.get(), t.a.get(), c.get()}));
    TVXNodeInsertChildNodeAtIndex(t.root.get(), t.b.get(), 3);
    EXPECT_EQ(order(), (std::vector<TVXNode*>{t.a.get(), c.get(), t.b.get()}));
    // a2 is a grandchild of the root, so the test covers the whole subtree and not just direct
    // children.
    EXPECT_TRUE(TVXNodeHasChildNode(t.root.get(), t.a2.get()));
    EXPECT_FALSE(TVXNodeHasChildNode(t.a.get(), t.b.get()));
}

TEST(Nodes, ReplacementSwapsOneChildForAnother) {
    Tree t;
    Ref<TVXNode> fresh = nodeAt(0, 0, 8);
    NoticeRecorder notices({kTVXNotificationChildNodeAdded, kTVXNotificationChildNodeRemoved});
    // b already stands at index 1, so replacing it by itself must not announce a removal and an
    // addition.
    TVXNodeReplaceChildNodeAtIndex(t.root.get(), t.b.get(), 1);
    EXPECT_TRUE(notices.notices().empty());

    TVXNodeReplaceChildNodeAtIndex(t.root.get(), fresh.get(), 0);
    EXPECT_EQ(TVXNodeGetChildNodeAtIndex(t.root.get(), 0), fresh.get());
    EXPECT_EQ(TVXNodeGetParent(t.a.get()), nullptr);
    EXPECT_EQ(TVXNodeGetParent(fresh.get()), t.root.get());
    // The removal is announced for the whole subtree of a, parent first, although only a leaves
    // the child list.
    EXPECT_EQ(notices.objectsOf(kTVXNotificationChildNodeRemoved),
              (std::vector<RfTypeRef>{t.a.get(), t.a1.get(), t.a2.get()}));
    EXPECT_EQ(notices.objectsOf(kTVXNotificationChildNodeAdded), std::vector<RfTypeRef>{fresh.get()});
    expectVector(worldPosition(fresh.get()), 1, 0, 8);
    // Its parent a is now a root of its own, so the root's 1 in x no longer counts.
    expectVector(worldPosition(t.a1.get()), 0, 2, 3);

    // Out of bounds, or the node's own ancestor: nothing.
    vxtest::EngineLog log;
    TVXNodeReplaceChildNodeAtIndex(t.root.get(), TVXNodeCreate().get(), 2);
    EXPECT_EQ(log.countContaining("TVXNodeReplaceChildNodeAtIndex index out of bounds"), 1u);
    // A node cannot take a place below itself; a1 must stay where it is.
    TVXNodeReplaceChildNodeAtIndex(t.a.get(), t.a.get(), 0);
    EXPECT_EQ(TVXNodeGetChildNodeAtIndex(t.a.get(), 0), t.a1.get());
    // A sibling taking another's place leaves its own.
    TVXNodeReplaceChildNodeAtIndex(t.root.get(), t.b.get(), 0);
    EXPECT_EQ(TVXNodeGetChildNodesCount(t.root.get()), 1);
    EXPECT_EQ(TVXNodeGetChildNodeAtIndex(t.root.get(), 0), t.b.get());
    EXPECT_EQ(TVXNodeGetParent(fresh.get()), nullptr);
}

TEST(Nodes, SubtreeBoxesAreCachedAndRecomputedAlongThePathOfAChange) {
    Tree t;
    Ref<TVXGeometry> unit = boxGeometry({-1, -1, -1}, {1, 1, 1});
    TVXNodeSetAttribute(t.a1.get(), kTVXGeometryKey, unit.get());
    TVXVector3 lo, hi;
    // An empty subtree has no box: the call returns false and leaves the bit set, so a false
    // result is never taken for a cached box.
    EXPECT_FALSE(_TVXNodeGetBoundingBox(t.b.get(), true, &lo, &hi));
    EXPECT_TRUE(stale(t.b.get(), kTVXNodeBoundingBoxIsStale));
    ASSERT_TRUE(_TVXNodeGetBoundingBox(t.root.get(), true, &lo, &hi));
    // a1 at (0, 0, 3) below a at (0, 2, 0): the root's box in its own space.
    expectVector(lo, -1, 1, 2);
    expectVector(hi, 1, 3, 4);
    EXPECT_FALSE(stale(t.root.get(), kTVXNodeBoundingBoxIsStale));
    EXPECT_FALSE(stale(t.a.get(), kTVXNodeBoundingBoxIsStale));

    // A geometry attached elsewhere makes the boxes on its path stale, not the others.
    Ref<TVXGeometry> big = boxGeometry({0, 0, 0}, {10, 10, 10});
    TVXNodeSetAttribute(t.b.get(), kTVXGeometryKey, big.get());
    EXPECT_TRUE(stale(t.root.get(), kTVXNodeBoundingBoxIsStale));
    EXPECT_TRUE(stale(t.b.get(), kTVXNodeBoundingBoxIsStale));
    EXPECT_FALSE(stale(t.a.get(), kTVXNodeBoundingBoxIsStale));
    ASSERT_TRUE(_TVXNodeGetBoundingBox(t.root.get(), true, &lo, &hi));
    // The big box moves by b's 5 in x and covers 5 to 15. Joined with the earlier box, x runs from
    // -1 to 15, while y and z run from 0 to 10.
    expectVector(lo, -1, 0, 0);
    expectVector(hi, 15, 10, 10);
    // Without recursion only the node's own geometry counts.
    ASSERT_TRUE(_TVXNodeGetBoundingBox(t.b.get(), false, &lo, &hi));
    // The box is in b's own space, so b's offset is left out: 10 and not 15.
    expectVector(hi, 10, 10, 10);
    EXPECT_FALSE(_TVXNodeGetBoundingBox(t.root.get(), false, &lo, &hi));

    TVXSphere sphere;
    ASSERT_TRUE(_TVXNodeGetBoundingSphere(t.a.get(), true, &sphere));
    expectVector(sphere.center, 0, 0, 3);
    // The sphere encloses the cube of side 2 around a1, so its radius is half the diagonal, the
    // square root of 3.
    EXPECT_NEAR(sphere.radius, std::sqrt(3.0), 1e-6);
    EXPECT_TRUE(TVXGetBoundingSphere(t.root.get(), true, &sphere));
}

TEST(Nodes, TransformedBoxesHoldEveryCorner) {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeRotationY(&m, M_PI / 2);
    TVXVector3 lo = {0, 0, 0}, hi = {2, 1, 1};
    // The same variables serve as input and output, so the inputs must be read before the results
    // are written. A quarter turn about y sends x to -z and z to x. Transforming only the two
    // given corners would yield z = 0 for the low one and -2 for the high one, a box turned inside
    // out.
    TVXTransformBoundingBox(&lo, &hi, &lo, &hi, &m);
    expectVector(lo, 0, 0, -2);
    expectVector(hi, 1, 1, 0);
}

TEST(Nodes, ADyingNodeLetsGoOfItsChildrenAndAnnouncesItself) {
    Ref<TVXNode> child = TVXNodeCreate();
    Ref<TVXTransforms> kept;
    NoticeRecorder notices({kTVXNotificationNodeWillDie});
    {
        Ref<TVXNode> parent = TVXNodeCreate();
        TVXNodeAddChildNode(parent.get(), child.get());
        // The transforms are kept beyond the life of their node, so their link back to it must be
        // cleared or it would point at freed memory.
        kept = Ref<TVXTransforms>(TVXNodeGetTransform(parent.get()));
    }
    EXPECT_EQ(TVXNodeGetParent(child.get()), nullptr);
    EXPECT_EQ(TVXTransformsGetParent(kept.get()), nullptr);
    ASSERT_EQ(notices.count(kTVXNotificationNodeWillDie), 1u);
    // The notice carries the node's address as a number and not the node itself, so the recorder
    // can still hold it after the node is gone.
    int64_t address = 0;
    EXPECT_TRUE(RfNumberGetValue(notices.objectsOf(kTVXNotificationNodeWillDie)[0], kRfNumberSInt64Type, &address));
    EXPECT_NE(address, 0);
}

TEST(Nodes, TheTreeProtocolReachesTheNode) {
    Ref<TVXNode> parent = TVXNodeCreate(), child = TVXNodeCreate();
    // The general tree calls take any object and must lead to the node's own functions. The string
    // below is an object too, but no node, and leaves the child count at 1.
    TVXTreeAddChildNode(parent.get(), child.get());
    EXPECT_EQ(TVXTreeGetChildNodesCount(parent.get()), 1);
    EXPECT_EQ(TVXTreeGetChildNodeAtIndex(parent.get(), 0), child.get());
    EXPECT_EQ(TVXTreeGetParent(child.get()), parent.get());
    // What is no node is refused.
    vxtest::EngineLog log;
    TVXTreeAddChildNode(parent.get(), RfStringCreateWithText("no node").get());
    EXPECT_EQ(TVXTreeGetChildNodesCount(parent.get()), 1);
    TVXTreeRemoveFromParentNode(child.get());
    EXPECT_EQ(TVXTreeGetChildNodesCount(parent.get()), 0);
    EXPECT_TRUE(TVXTypeConformsToProtocol(TVXNodeGetTypeID(), kTVXProtocolSerializable));
}
