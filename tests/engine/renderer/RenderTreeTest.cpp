/*
 * Checks that render trees built from scenes stay in step with them: which elements are listed, in
 * what order, with which frustum state, and how long removed nodes live. Most tests share a
 * fixture that owns the GL context, the scene and one pipeline. A test changes the scene,
 * sometimes on a worker thread, calls frame() to apply queued changes and walk the tree, then
 * reads the draw lists or render nodes. Order matters, because reading before the next frame still
 * shows the previous one. A longer test compares a pipeline that keeps its walk record with one
 * that drops it, another reads back drawn pixels, and the last exercises the table of render nodes
 * by itself.
 */
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXScene.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXEngineRendering.h"
#include "engine/renderer/TVXRenderTree.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/OffscreenGL.h"
#include "tests/engine/support/WorkerThread.h"

using namespace vxtest;

namespace {

// A mesh of `count` triangle elements over a small triangle around the origin.
Ref<TVXMesh> treeMesh(int count) {
    // The elements all index the same three vertices, so the count changes how many elements are
    // drawn and not the shape or its bounds. That lets a test recognise a mesh by the number of
    // elements it yields.
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(
        mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, {-0.1f, -0.1f, 0, 0.1f, -0.1f, 0, 0, 0.1f, 0}).get());
    for (int i = 0; i < count; ++i)
        TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2}, 1).get());
    return mesh;
}

// The position goes into the node's transform while the mesh stays centred on its own origin. With
// a half-extent of 0.1, a node at x = 1 covers 0.9 to 1.1, which is how tests place a node inside,
// outside or across an edge of the view.
Ref<TVXNode> treeGeometryNode(double x, double z) {
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), treeMesh(1).get());
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
    TVXMatrix4x4 m;
    TVXVector3 t{x, 0, z};
    TVXMatrix4x4MakeTranslation(&m, &t);
    TVXTransformsSetMatrix(TVXNodeGetTransform(node.get()), &m);
    return node;
}

// Has the plain function form that the draw-order visitor takes, so the vector to fill travels
// through the untyped argument. The pointers it collects are borrowed, not retained.
void treeRecord(TVXRendererElement* element, void* argument) {
    static_cast<std::vector<TVXRendererElement*>*>(argument)->push_back(element);
}

// Counts the will-die notices of one node while it lives.
struct TreeDeathCounter {
    // The callback captures nothing and reaches its counter through the static pointer, so that
    // pointer is set before the observer is registered. For the same reason only one counter may
    // exist at a time.
    TreeDeathCounter() : observer(TestEntityCreate()) {
        current = this;
        TVXNotificationCenterAddObserver(
            TVXNotificationCenterGetSharedInstance(), observer.get(),
            [](TVXNotificationCenter*, RfTypeRef, const std::string&, RfTypeRef object, const KsDictionary*) {
                // The notice carries the dying node's address as a number object, so it is
                // unpacked and compared as an integer without touching the node. Deaths of other
                // nodes pass through here too and are ignored.
                int64_t address = 0;
                if (RfNumberGetValue(object, kRfNumberSInt64Type, &address) && address == current->watched)
                    current->deaths++;
            },
            kTVXNotificationNodeWillDie, nullptr, RfNotificationSuspensionBehaviorDeliverImmediately);
    }
    ~TreeDeathCounter() {
        // Unregistering comes before the pointer is cleared, since the callback reads through it
        // without a null check.
        TVXNotificationCenterRemoveObserver(TVXNotificationCenterGetSharedInstance(), observer.get(), nullptr, nullptr);
        current = nullptr;
    }
    Ref<TestEntity> observer;
    // Holds a bare address and not a Ref, because a reference held here would keep the node alive
    // and the death under test would never come. Zero until a test fills it in.
    int64_t watched = 0;
    // Atomic because the notice may be delivered on whichever thread drops the last reference,
    // while the test reads the count on its own.
    std::atomic<int> deaths{0};
    static inline TreeDeathCounter* current = nullptr;
};

// A scene, an observing pipeline over its root and a renderer context whose frustum is the cube
// from −1 to 1 (every matrix the identity).
class RenderTree : public ::testing::Test {
protected:
    // The matrices must be set before the frustum is extracted, because the planes are derived
    // from them. The later objects rely on a working GL context, so a failed one ends the setup at
    // once.
    void SetUp() override {
        ASSERT_TRUE(gl_.ready()) << gl_.failure();
        rc_ = TVXRendererContextCreateWithGLContext(gl_.context());
        TVXRendererContextSetRenderer(rc_.get(), kTVXRendererFixedFunction);
        TVXMatrix4x4 identity;
        TVXMatrix4x4MakeIdentity(&identity);
        for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
            TVXRendererContextSetMatrix4x4(rc_.get(), kind, &identity);
        TVXRendererContextExtractFrustum(rc_.get());
        scene_ = TVXSceneCreate();
        root_ = TVXNodeCreate();
        TVXSceneSetRootNode(scene_.get(), root_.get());
        p_ = TVXEnginePipelineCreate();
        TVXEnginePipelineStartObserving(p_.get());
    }
    // One frame's synchronisation: the queue, then the walk.
    TVXEngineIterationContext frame(bool culling = false) {
        // Starts from the intersecting state, so that with culling on the root's box is itself
        // tested and not taken as inside or outside.
        TVXEngineIterationContext c{p_.get(), nullptr, rc_.get(), kTVXFrustumIntersecting, culling, false};
        // The queue has to be applied before the walk, so that the walk sees changes made since
        // the last frame. Its result is folded into lightsChanged, and the context is returned so
        // that a test can read the flag.
        if (TVXEnginePipelineApplyNotificationQueue(p_.get())) c.lightsChanged = true;
        TVXRenderTreeIterateTree(root_.get(), false, &c);
        return c;
    }
    // Reads the lists as the last frame left them, with no walk of its own. Elements outside the
    // frustum are returned as well, since culling only marks them. The pointers are borrowed from
    // the pipeline, so use them before a later frame can drop the elements.
    std::vector<TVXRendererElement*> drawn() {
        std::vector<TVXRendererElement*> seen;
        TVXEnginePipelineVisitInDrawOrder(p_.get(), rc_.get(), nullptr, treeRecord, &seen);
        return seen;
    }
    // Can return null for a node the pipeline has no render node for, so a test that is unsure
    // checks before dereferencing.
    TVXRenderNode* renderNodeOf(TVXNode* node) { return TVXEnginePipelineGetRenderNodeForNode(p_.get(), node, false); }

    OffscreenGL gl_{4, 4};
    Ref<TVXRendererContext> rc_;
    Ref<TVXScene> scene_;
    Ref<TVXNode> root_;
    Ref<TVXEnginePipeline> p_;
};

}  // namespace

TEST_F(RenderTree, ALevelOfDetailDrawsTheMeshOfTheLevelChosenByDistance) {
    // The meshes have one, two and three elements, so the number drawn tells the level. The node's
    // own geometry also has a one-element mesh, so for level 0 the count is not enough and the
    // mesh pointers are compared as well.
    Ref<TVXGeometryLOD> set = TVXGeometryLODCreate();
    Ref<TVXMesh> levels[] = {treeMesh(1), treeMesh(2), treeMesh(3)};
    TVXGeometryLODAddMeshLevel(set.get(), levels[0].get(), 10);
    TVXGeometryLODAddMeshLevel(set.get(), levels[1].get(), 20);
    TVXGeometryLODAddMeshLevel(set.get(), levels[2].get(), 30);
    Ref<TVXNode> node = treeGeometryNode(0, 0);
    TVXNodeSetAttribute(node.get(), kTVXGeometryLODKey, set.get());
    TVXNodeAddChildNode(root_.get(), node.get());

    // The limits are 10, 20 and 30. Distance 15 is past 10 but under 20 and gives level 1, with
    // two elements; 50 lies past the last limit and stays on level 2. The last two cases come back
    // closer, so switching is tested in both directions.
    struct Case {
        double distance;
        int level;
    } cases[] = {{5, 0}, {15, 1}, {25, 2}, {50, 2}, {12, 1}, {1, 0}};
    for (const Case& k : cases) {
        TVXMatrix4x4 view;
        // The node stays at the origin and the view moves: shifting the world by minus the
        // distance along z puts the eye that far away.
        TVXVector3 t{0, 0, -k.distance};
        TVXMatrix4x4MakeTranslation(&view, &t);
        TVXRendererContextSetMatrix4x4(rc_.get(), kTVXMatrixView, &view);
        frame();
        TVXRenderNode* r = renderNodeOf(node.get());
        ASSERT_NE(r, nullptr);
        // Elements exist for all three levels whichever one is chosen, so a change of distance
        // selects among them.
        EXPECT_EQ(r->levelElements.size(), 3u);
        const std::vector<TVXRendererElement*> elements = drawn();
        ASSERT_EQ(elements.size(), size_t(k.level + 1)) << k.distance;
        for (TVXRendererElement* e : elements) EXPECT_EQ(TVXRendererElementGetMesh(e), levels[k.level].get());
    }
}

TEST_F(RenderTree, HidingASubtreeTakesItsElementsAndLightsOutAndShowingBringsThemBack) {
    Ref<TVXNode> group = TVXNodeCreate();
    Ref<TVXNode> shape = treeGeometryNode(0, 0);
    Ref<TVXLight> light = TVXLightCreate();
    // The light sits on the same node as the shape, so hiding the group above has to withdraw both
    // an element and a light.
    TVXNodeSetAttribute(shape.get(), kTVXLightKey, light.get());
    TVXNodeAddChildNode(group.get(), shape.get());
    TVXNodeAddChildNode(root_.get(), group.get());
    Ref<TVXNode> other = treeGeometryNode(0.5, 0);
    TVXNodeAddChildNode(root_.get(), other.get());

    TVXEngineIterationContext c = frame();
    EXPECT_TRUE(c.lightsChanged);
    EXPECT_EQ(drawn().size(), 2u);
    EXPECT_EQ(TVXEnginePipelineGetValuesCountForKey(p_.get(), kTVXLightKey), 1);

    // The flag is set on the group and not on the shape, so what follows shows that hiding reaches
    // descendants. It is set on another thread, so the change has to come through to the next
    // frame on this one.
    runOnWorkerThread([&] { TVXNodeSetHidden(group.get(), true); });
    c = frame();
    EXPECT_TRUE(c.lightsChanged);
    std::vector<TVXRendererElement*> elements = drawn();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(TVXRendererElementGetNode(elements[0]), other.get());
    // The light must leave the pipeline's values along with the element, or a hidden lamp would go
    // on lighting the scene.
    EXPECT_EQ(TVXEnginePipelineGetValuesCountForKey(p_.get(), kTVXLightKey), 0);
    EXPECT_TRUE(TVXRenderNodeIsHidden(renderNodeOf(shape.get())));

    runOnWorkerThread([&] { TVXNodeSetHidden(group.get(), false); });
    frame();
    EXPECT_EQ(drawn().size(), 2u);
    EXPECT_EQ(TVXEnginePipelineGetValuesCountForKey(p_.get(), kTVXLightKey), 1);
    EXPECT_FALSE(TVXRenderNodeIsHidden(renderNodeOf(shape.get())));
}

TEST_F(RenderTree, CullingMarksNodesOutsideTheFrustumAndOffLeavesEveryNodeInside) {
    // Each triangle reaches 0.1 to either side against a frustum edge at x = 1: the first covers
    // −0.1 to 0.1, the second 4.9 to 5.1, and the third 0.9 to 1.1, which straddles the edge.
    Ref<TVXNode> inside = treeGeometryNode(0, 0), outside = treeGeometryNode(5, 0), across = treeGeometryNode(1, 0);
    for (TVXNode* n : {inside.get(), outside.get(), across.get()}) TVXNodeAddChildNode(root_.get(), n);
    // The case without culling runs second on purpose: the states left by the culled frame must be
    // reset to inside, not carried over.
    struct Case {
        bool culling;
        uint32_t inside, outside, across;
    } cases[] = {{true, kTVXFrustumInside, kTVXFrustumOutside, kTVXFrustumIntersecting},
                 {false, kTVXFrustumInside, kTVXFrustumInside, kTVXFrustumInside}};
    for (const Case& k : cases) {
        // The root's box spans all three: intersecting, so its children are tested in turn.
        frame(k.culling);
        EXPECT_EQ(renderNodeOf(inside.get())->frustumState, k.inside) << k.culling;
        EXPECT_EQ(renderNodeOf(outside.get())->frustumState, k.outside) << k.culling;
        EXPECT_EQ(renderNodeOf(across.get())->frustumState, k.across) << k.culling;
        const std::vector<TVXRendererElement*> elements = drawn();
        // Still three with culling on, since a node outside keeps its element listed. Whoever
        // draws must look at the element's state, which is why it has to match the state of its
        // render node.
        ASSERT_EQ(elements.size(), 3u);
        for (TVXRendererElement* e : elements)
            EXPECT_EQ(TVXRendererElementGetRelativePositionState(e),
                      renderNodeOf(TVXRendererElementGetNode(e))->frustumState);
    }
}

TEST_F(RenderTree, APriorityChangedOnAWorkerThreadReordersTheNextFrame) {
    Ref<TVXNode> a = treeGeometryNode(0, 0), b = treeGeometryNode(0.2, 0);
    TVXNodeAddChildNode(root_.get(), a.get());
    TVXNodeAddChildNode(root_.get(), b.get());
    frame();
    std::vector<TVXRendererElement*> before = drawn();
    ASSERT_EQ(before.size(), 2u);
    // Newest first in one list: b's element was added last.
    EXPECT_EQ(TVXRendererElementGetNode(before[0]), b.get());

    // At equal priority b came first. A higher number is drawn later, so 3 sends b behind a once
    // the next frame has applied the change.
    runOnWorkerThread([&] { TVXNodeSetRenderingPriority(b.get(), 3); });
    EXPECT_EQ(drawn(), before) << "nothing moves before the next frame";
    frame();
    std::vector<TVXRendererElement*> after = drawn();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(TVXRendererElementGetNode(after[0]), a.get());
    EXPECT_EQ(TVXRendererElementGetNode(after[1]), b.get());

    // Now a is transparent while b is opaque, yet a is still expected first: the priority decides
    // the order before opacity does.
    runOnWorkerThread([&] { TVXNodeSetAlpha(a.get(), 0.5f); });
    frame();
    after = drawn();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_FALSE(TVXRendererElementIsOpaque(after[0]));
    EXPECT_EQ(TVXRendererElementGetNode(after[0]), a.get());
}

TEST_F(RenderTree, ANodeFreedOnAnotherThreadMidFrameStaysAliveUntilTheNextFrameDropsIt) {
    TreeDeathCounter deaths;
    Ref<TVXNode> node = treeGeometryNode(0, 0);
    // Taken while the node is alive and kept as a plain integer, so it stays usable after the test
    // has let go of the node.
    deaths.watched = static_cast<int64_t>(reinterpret_cast<uintptr_t>(node.get()));
    TVXNodeAddChildNode(root_.get(), node.get());
    frame();
    ASSERT_EQ(drawn().size(), 1u);

    // Removed and released elsewhere while this frame still has the node's element to draw.
    runOnWorkerThread([&] {
        // After this the test holds no reference and the tree has none either, so what keeps the
        // node alive until the next frame is the rendering side. The elements in the lists depend
        // on that.
        TVXNodeRemoveFromParentNode(node.get());
        node = nullptr;
    });
    EXPECT_EQ(deaths.deaths, 0);
    std::vector<TVXRendererElement*> elements = drawn();
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_NE(TVXRendererElementGetMesh(elements[0]), nullptr);

    // Applying the queue here lets go of the node, so the death is counted during this call and
    // not at the time of the removal.
    frame();
    EXPECT_TRUE(drawn().empty());
    EXPECT_EQ(deaths.deaths, 1);
    EXPECT_TRUE(p_->renderNodes.size() == 1u) << "only the root keeps its render node";
}

namespace {

// A node at (x, 0, 0) showing one triangle of half-extent `half`.
Ref<TVXNode> treeSizedNode(double x, float half) {
    Ref<TVXNode> node = treeGeometryNode(x, 0);
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(
        mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, {-half, -half, 0, half, -half, 0, 0, half, 0}).get());
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2}, 1).get());
    // Replaces the mesh of the geometry that treeGeometryNode attached, so the node keeps its
    // position and attribute and only its extent changes.
    VXTVX_GeometrySetMesh(TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node.get(), kTVXGeometryKey)), mesh.get());
    return node;
}

// Sets the whole matrix, so the position is absolute and any earlier offset is lost. A node made
// at z = 0.5 lands at z = 0 after a move.
void treeMoveTo(TVXNode* node, double x) {
    TVXMatrix4x4 m;
    const TVXVector3 t{x, 0, 0};
    TVXMatrix4x4MakeTranslation(&m, &t);
    TVXTransformsSetMatrix(TVXNodeGetTransform(node), &m);
}

struct TreeNamed {
    const char* name;
    TVXNode* node;
};

// Everything a frame leaves in the pipeline for each node: its render node's frustum state and
// hidden flag, and where each drawn element lies and whether it sits in the draw lists.
std::string treeStates(TVXEnginePipeline* p, const std::vector<TreeNamed>& nodes) {
    // The result is compared only with another string from this function. If node a had state 1,
    // were hidden and had one listed element of state 1, it would read "a:1h,1p ". A node without
    // a render node reads "none", and one without drawn elements shows just its own state.
    std::string out;
    for (const TreeNamed& n : nodes) {
        out += std::string(n.name) + ":";
        TVXRenderNode* r = TVXEnginePipelineGetRenderNodeForNode(p, n.node, false);
        if (!r) {
            out += "none ";
            continue;
        }
        out += std::to_string(r->frustumState) + (TVXRenderNodeIsHidden(r) ? "h" : "");
        for (RfIndex i = 0, count = r->drawnElements ? RfArrayGetCount(r->drawnElements.get()) : 0; i < count; ++i) {
            auto* e = TVXObjectCast<TVXRendererElement>(RfArrayGetObjectAtIndex(r->drawnElements.get(), i));
            out += "," + std::to_string(TVXRendererElementGetRelativePositionState(e)) +
                   (TVXRendererElementIsInsidePipeline(e) ? "p" : "");
        }
        out += " ";
    }
    return out;
}

// The names of the nodes whose elements would be drawn: listed, not hidden, not outside.
std::string treeDrawn(TVXEnginePipeline* p, TVXRendererContext* rc, const std::vector<TreeNamed>& nodes,
                      TVXNode* skipped) {
    // The outer loop runs over the given names, so the result follows their order and not the draw
    // order. The break names a node once even if several of its elements qualify.
    std::vector<TVXRendererElement*> seen;
    TVXEnginePipelineVisitInDrawOrder(p, rc, nullptr, treeRecord, &seen);
    std::string out;
    for (const TreeNamed& n : nodes)
        for (TVXRendererElement* e : seen)
            if (n.node != skipped && TVXRendererElementGetNode(e) == n.node && !TVXRendererElementIsHidden(e) &&
                TVXRendererElementGetRelativePositionState(e) != kTVXFrustumOutside) {
                out += std::string(out.empty() ? "" : " ") + n.name;
                break;
            }
    return out;
}

}  // namespace

// Two pipelines walk the same tree with culling every frame: one keeps what its walks recorded,
// the other forgets it before each frame and walks the whole tree as a first frame does. After
// each change between frames (placements, a subtree moved out and back, hiding, adding, removing,
// a hidden subtree changing the boxes above it, a grown mesh, a mesh whose vertices move out of view
// and a geometry that takes another, a first mesh below a group without a
// box, a new material, a moved view, a state written from outside, a change on another thread) both leave the same
// states and draw the nodes expected; with and without a notification queue.
TEST_F(RenderTree, BetweenFramesCullingSeesEveryChangeAsAFullWalkDoes) {
    for (bool observing : {true, false}) {
        SCOPED_TRACE(observing ? "observing" : "not observing");
        Ref<TVXScene> scene = TVXSceneCreate();
        Ref<TVXNode> root = TVXNodeCreate();
        TVXSceneSetRootNode(scene.get(), root.get());
        Ref<TVXNode> group = TVXNodeCreate(), veil = TVXNodeCreate();
        // Only a, b and d start in view. Here d is offset along z, not x, which still lies inside
        // the cube; c is at x = 5; e sits at the origin under the hidden veil; f is created now
        // but joins the tree in a later step.
        Ref<TVXNode> a = treeGeometryNode(0.5, 0), b = treeGeometryNode(-0.5, 0), c = treeGeometryNode(5, 0),
                     d = treeGeometryNode(0, 0.5), e = treeGeometryNode(0, 0), f = treeGeometryNode(0.2, 0);
        // A group out of view over a node whose geometry has no mesh yet: neither has a box.
        Ref<TVXNode> far = TVXNodeCreate(), g = TVXNodeCreate();
        Ref<TVXGeometry> bare = VXTVX_GeometryCreate();
        TVXNodeSetAttribute(g.get(), kTVXGeometryKey, bare.get());
        treeMoveTo(far.get(), 5);
        TVXNodeAddChildNode(group.get(), a.get());
        TVXNodeAddChildNode(group.get(), b.get());
        TVXNodeAddChildNode(veil.get(), e.get());
        TVXNodeSetHidden(veil.get(), true);
        for (TVXNode* n : {group.get(), c.get(), d.get(), veil.get()}) TVXNodeAddChildNode(root.get(), n);
        // Nodes that are not in the tree yet are listed from the start, so that a render node
        // appearing too early would show up as a difference. The pointers are plain and rely on
        // the references held above.
        const std::vector<TreeNamed> nodes = {{"root", root.get()}, {"group", group.get()}, {"a", a.get()},
                                              {"b", b.get()},       {"c", c.get()},         {"d", d.get()},
                                              {"veil", veil.get()}, {"e", e.get()},         {"f", f.get()},
                                              {"far", far.get()},   {"g", g.get()}};
        Ref<TVXEnginePipeline> kept = TVXEnginePipelineCreate(), fresh = TVXEnginePipelineCreate();
        if (observing)
            for (TVXEnginePipeline* p : {kept.get(), fresh.get()}) TVXEnginePipelineStartObserving(p);
        // Runs one culled frame on the given pipeline over the shared tree. The lights flag is
        // returned so that the two pipelines can be compared on that as well as on their states.
        auto frameOf = [&](TVXEnginePipeline* p) {
            TVXEngineIterationContext it{p, nullptr, rc_.get(), kTVXFrustumIntersecting, true, false};
            if (TVXEnginePipelineApplyNotificationQueue(p)) it.lightsChanged = true;
            EXPECT_EQ(TVXRenderTreeIterateTree(root.get(), false, &it), 0);
            return it.lightsChanged;
        };
        auto frames = [&](const char* step) {
            SCOPED_TRACE(step);
            // Twice: the second frame finds nothing changed.
            for (int i = 0; i < 2; ++i) {
                // Dropping the record before each frame makes this pipeline the reference: it has
                // nothing to reuse and must test the whole tree again.
                fresh->treeCache = nullptr;
                const bool freshLights = frameOf(fresh.get());
                EXPECT_EQ(frameOf(kept.get()), freshLights);
                EXPECT_EQ(treeStates(kept.get(), nodes), treeStates(fresh.get(), nodes));
            }
            // Without a queue the pipeline never hears of a removal: the removed node's elements
            // stay listed as they were, in both pipelines alike.
            return treeDrawn(kept.get(), rc_.get(), nodes, observing || TVXNodeGetParent(b.get()) ? nullptr : b.get());
        };
        // Moving the eye right by x means moving the world left by x, hence the sign. The frustum
        // must be extracted again afterwards, since culling works from the extracted planes and
        // not from the matrix: viewAt(5) makes the view cover x from 4 to 6.
        auto viewAt = [&](double x) {
            TVXMatrix4x4 view;
            const TVXVector3 t{-x, 0, 0};
            TVXMatrix4x4MakeTranslation(&view, &t);
            TVXRendererContextSetMatrix4x4(rc_.get(), kTVXMatrixView, &view);
            TVXRendererContextExtractFrustum(rc_.get());
        };
        // This node never joins the tree. It lends its geometry to a, so later steps can alter a's
        // mesh through it. With a at x = 5, a half-extent of 10 covers −5 to 15 and so reaches
        // into view.
        Ref<TVXNode> grown = treeSizedNode(0, 10);
        auto grownGeometry = [&] {
            return TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(grown.get(), kTVXGeometryKey));
        };
        auto grownMesh = [&] { return VXTVX_GeometryGetMesh(grownGeometry()); };
        struct Step {
            const char* name;
            std::function<void()> change;
            const char* drawn;  // null: as the full walk, whatever that is
        } steps[] = {
            {"first frame", [] {}, "a b d"},
            {"a moves out of view", [&] { treeMoveTo(a.get(), 5); }, "b d"},
            {"c moves into view", [&] { treeMoveTo(c.get(), 0.3); }, "b c d"},
            {"the group moves out with its subtree", [&] { treeMoveTo(group.get(), 5); }, "c d"},
            {"the group comes back", [&] { treeMoveTo(group.get(), 0); }, "b c d"},
            {"d is hidden", [&] { TVXNodeSetHidden(d.get(), true); }, "b c"},
            {"d is shown", [&] { TVXNodeSetHidden(d.get(), false); }, "b c d"},
            {"d is hidden through its animated value",
             [&] {
                 // Writes the one-byte field by its address, the way an animation would, instead
                 // of calling the setter. The kept record has to notice this route too.
                 const uint8_t on = 1;
                 _TVXNodeSetValue(d.get(), &d->hidden, &on, 1);
             },
             "b c"},
            {"d is shown through its animated value",
             [&] {
                 const uint8_t off = 0;
                 _TVXNodeSetValue(d.get(), &d->hidden, &off, 1);
             },
             "b c d"},
            {"f is added in view", [&] { TVXNodeAddChildNode(group.get(), f.get()); }, "b c d f"},
            {"b is removed", [&] { TVXNodeRemoveFromParentNode(b.get()); }, "c d f"},
            {"a child of the hidden veil moves far out", [&] { treeMoveTo(e.get(), 20); }, "c d f"},
            {"the veil is shown", [&] { TVXNodeSetHidden(veil.get(), false); }, "c d f"},
            {"e moves into view", [&] { treeMoveTo(e.get(), 0); }, "c d e f"},
            {"a's mesh grows into view",
             [&] { TVXNodeSetAttribute(a.get(), kTVXGeometryKey, TVXNodeGetAttribute(grown.get(), kTVXGeometryKey)); },
             "a c d e f"},
            {"the view moves right", [&] { viewAt(5); }, "a"},
            {"the view moves back", [&] { viewAt(0); }, "a c d e f"},
            {"a's mesh moves out of view in place",
             [&] {
                 // The geometry and its mesh stay the same objects and only the vertices change,
                 // so comparing pointers would miss it. With a at x = 5 the new vertices lie at 25
                 // to 27, well out of view.
                 TVXMeshSetSourceWithInputSet(
                     grownMesh(), floatSource(kTVXMeshSourceSemanticVertex, 3, {20, -1, 0, 22, -1, 0, 21, 1, 0}).get(),
                     0);
             },
             "c d e f"},
            {"a's geometry takes a mesh in view again",
             [&] {
                 // The lending node is a temporary that lives to the end of this statement, so its
                 // mesh is still held while the geometry takes it over.
                 VXTVX_GeometrySetMesh(grownGeometry(),
                                       VXTVX_GeometryGetMesh(TVXObjectCast<TVXGeometry>(
                                           TVXNodeGetAttribute(treeSizedNode(0, 10).get(), kTVXGeometryKey))));
             },
             "a c d e f"},
            {"c's element is written outside from elsewhere",
             [&] {
                 // Only the kept pipeline's element is altered. The next frame must put the state
                 // back although nothing in the scene changed, so c is still expected among the
                 // drawn nodes.
                 TVXRenderNode* r = TVXEnginePipelineGetRenderNodeForNode(kept.get(), c.get(), false);
                 ASSERT_TRUE(r && r->drawnElements);
                 TVXRendererElementSetRelativePositionState(
                     TVXObjectCast<TVXRendererElement>(RfArrayGetObjectAtIndex(r->drawnElements.get(), 0)),
                     kTVXFrustumOutside);
             },
             "a c d e f"},
            {"d moves out on another thread", [&] { runOnWorkerThread([&] { treeMoveTo(d.get(), -5); }); }, "a c e f"},
            {"a mesh appears below an empty group out of view",
             [&] {
                 // Neither node has a box at this point, so there is nothing to test against the
                 // frustum. The next two steps give the lower one a mesh and then bring the group
                 // into view, which fails if the lack of a box was remembered.
                 TVXNodeAddChildNode(root.get(), far.get());
                 TVXNodeAddChildNode(far.get(), g.get());
             },
             "a c e f"},
            {"and its geometry takes a mesh", [&] { VXTVX_GeometrySetMesh(bare.get(), treeMesh(1).get()); }, "a c e f"},
            {"the group comes into view", [&] { treeMoveTo(far.get(), 0); }, "a c e f g"},
            {"c's geometry takes a material",
             [&] {
                 TVXGeometryAppendMaterial(TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(c.get(), kTVXGeometryKey)),
                                           VXTVX_MaterialCreate().get());
             },
             nullptr},
            {"the group is given a box wholly in view: its nodes are no longer tested",
             [&] {
                 // The given box, ±0.1 around the origin, lies wholly inside the frustum, so the
                 // nodes below count as inside without a test of their own. That includes a, whose
                 // mesh reaches far past the edges.
                 const TVXVector3 lo{-0.1, -0.1, -0.1}, hi{0.1, 0.1, 0.1};
                 TVXNodeSetBoundingBox(group.get(), &lo, &hi);
             },
             "a c e f g"},
            {"the group turns transparent", [&] { TVXNodeSetAlpha(group.get(), 0); }, nullptr},
            {"the group turns opaque", [&] { TVXNodeSetAlpha(group.get(), 1); }, "a c e f g"},
        };
        for (const Step& k : steps) {
            // The change runs before either pipeline walks, so both see the same tree. Steps with
            // a null expectation rely only on the comparison between the two pipelines.
            k.change();
            const std::string drawn = frames(k.name);
            if (k.drawn) {
                EXPECT_EQ(drawn, k.drawn) << k.name;
            }
        }
        // A node that blinks in every frame: the kept pipeline walks without recording for a while,
        // and records again once the tree holds still, leaving what the full walk leaves throughout.
        for (int i = 0; i < 40; ++i) {
            // Hidden on even passes and shown on odd ones, so no frame finds the tree as the one
            // before left it.
            TVXNodeSetHidden(c.get(), i % 2 == 0);
            fresh->treeCache = nullptr;
            const bool freshLights = frameOf(fresh.get());
            EXPECT_EQ(frameOf(kept.get()), freshLights);
            EXPECT_EQ(treeStates(kept.get(), nodes), treeStates(fresh.get(), nodes)) << i;
        }
        TVXNodeSetHidden(c.get(), false);
        EXPECT_EQ(frames("the blinking node holds still"), "a c e f g");
        // Once the tree has settled, a real change must still be seen, which shows that the kept
        // pipeline did not go on using what it had before the blinking.
        treeMoveTo(c.get(), 5);
        EXPECT_EQ(frames("and then moves out of view"), "a e f g");
    }
}

namespace {

// A red square of half-extent 0.4 at (x, y, 0).
Ref<TVXNode> treeSquare(double x, double y) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3,
                                                {-0.4f, -0.4f, 0, 0.4f, -0.4f, 0, 0.4f, 0.4f, 0, -0.4f, 0.4f, 0})
                                        .get());
    // Two triangles, 0-1-2 and 0-2-3, share the diagonal between corners 0 and 2 and fill the
    // square.
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypeTriangles, 2, {0, 1, 2, 0, 2, 3}, 2).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    Ref<TVXEffect> effect = TVXEffectCreate();
    const TVXColor4 red{1, 0, 0, 1};
    TVXEffectCommonProfileSetColor(TVXEffectGetCommonProfile(effect.get()), 2, &red);
    TVXMaterialSetEffect(material.get(), effect.get());
    TVXGeometryAppendMaterial(g.get(), material.get());
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, g.get());
    TVXMatrix4x4 m;
    const TVXVector3 t{x, y, 0};
    TVXMatrix4x4MakeTranslation(&m, &t);
    TVXTransformsSetMatrix(TVXNodeGetTransform(node.get()), &m);
    return node;
}

}  // namespace

// Drawn through an engine context with frustum culling on (culling does not depend on the back
// end; the fixed-function one draws here): an orthographic
// camera 2 units away sees x and y from −2 to 2 on the 16 × 16 drawable, four pixels a unit. After
// each change between frames the squares in view, and only they, show at their centres: one moved
// into view, a group brought into view with its square (the group reaching across the edge, so
// that its square is tested on its own), one hidden and shown, one added, one removed.
TEST(RenderTreeCulling, TheNextFrameDrawsWhatEachChangeBroughtIntoOrOutOfView) {
    OffscreenGL gl{16, 16};
    ASSERT_TRUE(gl.ready()) << gl.failure();
    // The same blue as the clear colour used before each frame, so a pixel that differs from it
    // was painted by a square.
    const uint32_t blue = rgba(0, 0, 255, 255);
    KsDictionary options{{"forceFixedPipeline", KsValue(true)}, {"frustumCulling", KsValue(true)}};
    Ref<TVXEngineContext> e = VXTVX_EngineContextCreateWithOptions(&options);
    VXTVX_EngineContextSetGLContext(e.get(), gl.context());
    TVXRendererContextSetRenderer(e->rendererContext, kTVXRendererFixedFunction);
    const double viewport[4] = {0, 0, 16, 16};
    TVXRendererContextSetViewport(e->rendererContext, viewport);
    TVXMatrix4x4 identity;
    TVXMatrix4x4MakeIdentity(&identity);
    for (int32_t kind : {kTVXMatrixProjection, kTVXMatrixView, kTVXMatrixModel})
        TVXRendererContextSetMatrix4x4(e->rendererContext, kind, &identity);
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    Ref<TVXNode> eye = TVXNodeCreate();
    TVXMatrix4x4 at;
    // The eye is moved back along z, so that the squares in the plane z = 0 lie in front of it.
    const TVXVector3 back{0, 0, 2};
    TVXMatrix4x4MakeTranslation(&at, &back);
    TVXTransformsSetMatrix(TVXNodeGetTransform(eye.get()), &at);
    Ref<TVXCamera> camera = TVXCameraCreate();
    TVXProjectionInfos* lens = TVXCameraGetProjectionInfosPtr(camera.get());
    TVXProjectionInfosSetOrtho(lens, true);
    TVXProjectionInfosSetXMag(lens, 2);
    TVXProjectionInfosSetYMag(lens, 2);
    TVXNodeSetAttribute(eye.get(), kTVXCameraKey, camera.get());
    TVXNodeAddChildNode(root.get(), eye.get());
    Ref<TVXNode> left = treeSquare(-1, 0), right = treeSquare(5, 0), group = TVXNodeCreate(), top = treeSquare(0, 1),
                 bottom = treeSquare(0, -1);
    // Starts far to the right, beyond the edge at x = 2, so the top square is out of view until
    // the group is moved back to 0.
    treeMoveTo(group.get(), 10);
    TVXNodeAddChildNode(group.get(), top.get());
    // Across the right edge once in view: the group is then tested child by child.
    TVXNodeAddChildNode(group.get(), treeSquare(2, -1).get());
    for (TVXNode* n : {left.get(), right.get(), group.get()}) TVXNodeAddChildNode(root.get(), n);
    TVXEngineContextSetScene(e.get(), scene.get());
    TVXEngineContextSetPointOfView(e.get(), eye.get());
    // A pixel is (unit + 2) × 4, so the left square at x = −1, y = 0 is read at (4, 8) and the top
    // one at (8, 12). The extra square in the group starts at x = 1.6, pixel 14.4, and so covers
    // none of these spots.
    struct Spot {
        const char* name;
        int x, y;
    } spots[] = {{"left", 4, 8}, {"right", 12, 8}, {"top", 8, 12}, {"bottom", 8, 4}};
    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<const char*> shown;
    } steps[] = {
        {"first frame", [] {}, {"left"}},
        {"the right square moves into view", [&] { treeMoveTo(right.get(), 1); }, {"left", "right"}},
        {"the group brings the top square", [&] { treeMoveTo(group.get(), 0); }, {"left", "right", "top"}},
        {"the left square is hidden", [&] { TVXNodeSetHidden(left.get(), true); }, {"right", "top"}},
        {"the left square is shown", [&] { TVXNodeSetHidden(left.get(), false); }, {"left", "right", "top"}},
        {"the bottom square is added",
         [&] { TVXNodeAddChildNode(root.get(), bottom.get()); },
         {"left", "right", "top", "bottom"}},
        {"the right square is removed", [&] { TVXNodeRemoveFromParentNode(right.get()); }, {"left", "top", "bottom"}},
        {"the group leaves with the top square", [&] { treeMoveTo(group.get(), -10); }, {"left", "bottom"}},
    };
    for (const Step& k : steps) {
        SCOPED_TRACE(k.name);
        k.change();
        // Twice: the second frame has nothing new to see.
        for (int frame = 0; frame < 2; ++frame) {
            gl.bindDrawable();
            // Without a clear before each frame, red left by an earlier one would count as drawn
            // and a square that went away would still seem to show.
            gl.clear(0, 0, 1, 1);
            TVXOrvaneEngineRenderNodeTree(e.get(), nullptr, root.get(), true);
            for (const Spot& spot : spots) {
                const bool expected = std::find_if(k.shown.begin(), k.shown.end(), [&](const char* name) {
                                          // Both sides are C strings, so they are compared as
                                          // std::string; a bare comparison would compare
                                          // addresses.
                                          return std::string(name) == spot.name;
                                      }) != k.shown.end();
                EXPECT_EQ(!pixelsNear(gl.pixel(spot.x, spot.y), blue), expected)
                    << spot.name << " " << pixelText(gl.pixel(spot.x, spot.y)) << ", frame " << frame;
            }
        }
    }
    EXPECT_EQ(OffscreenGL::takeError(), GLenum(GL_NO_ERROR));
}

// The pipeline's table of render nodes finds every node it holds after growing and after removals
// anywhere in a run of colliding entries, hands a removed render node over, and forgets it.
TEST(RenderNodeTable, FindsWhatItHoldsThroughGrowthAndRemovals) {
    detail::TVXRenderNodeTable table;
    // Keeps all the nodes alive for the whole test, so their addresses stay distinct and a key
    // never stands for a newer node.
    std::vector<Ref<TVXNode>> nodes;
    for (int i = 0; i < 3000; ++i) {
        nodes.push_back(TVXNodeCreate());
        ASSERT_NE(table.insert(nodes.back().get(), TVXRenderNodeCreate(nodes.back().get())), nullptr);
    }
    EXPECT_EQ(table.size(), nodes.size());
    // Takes out every third node, at 0, 3 and so on up to 2997. The gaps fall all over the table,
    // so later lookups have to get past them to reach entries that stayed.
    for (size_t i = 0; i < nodes.size(); i += 3) {
        // Ownership passes to the caller: the render node is out of the table but still valid and
        // still names its model node. A second take must come back empty.
        Ref<TVXRenderNode> taken = table.take(nodes[i].get());
        ASSERT_TRUE(taken) << i;
        EXPECT_EQ(TVXRenderNodeGetModelNode(taken.get()), nodes[i].get());
        EXPECT_FALSE(table.take(nodes[i].get())) << "taken twice: " << i;
    }
    // Dividing with 2 added rounds up and gives the number removed: 3002 / 3 is 1000, which leaves
    // 2000 of the 3000.
    EXPECT_EQ(table.size(), nodes.size() - (nodes.size() + 2) / 3);
    for (size_t i = 0; i < nodes.size(); ++i) {
        TVXRenderNode* found = table.find(nodes[i].get());
        if (i % 3 == 0)
            EXPECT_EQ(found, nullptr) << i;
        else
            EXPECT_TRUE(found && TVXRenderNodeGetModelNode(found) == nodes[i].get()) << i;
    }
    EXPECT_EQ(table.find(nullptr), nullptr);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    // Node 1 was not among those removed, so it was still in the table until the clear; finding
    // nothing now is due to the clear alone.
    EXPECT_EQ(table.find(nodes[1].get()), nullptr);
}
