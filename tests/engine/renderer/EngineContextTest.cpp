/*
 * Checks what an engine context keeps and works out for its scene: rendering options, the next
 * frame time, the point of view, the list of lights and the pipelines per root node. Point of view
 * and lights are found on request and then kept, so the tests ask twice to see that the second
 * answer is the same. Pipelines are made when asked for and go with their root node, with a change
 * of scene or at cleanup. Changes from another thread wait in the pipeline's queue until it is
 * applied.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/renderer/TVXEngineContext.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/core/MeshTestSupport.h"
#include "tests/engine/support/WorkerThread.h"

using namespace vxtest;

namespace {

// A scene whose root holds a two-point geometry from −1 to 1, so that a default camera can frame it.
Ref<TVXScene> contextBoxScene() {
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(), floatSource(kTVXMeshSourceSemanticVertex, 3, {-1, -1, -1, 1, 1, 1}).get());
    // Two points are enough to give the geometry its extent, which is what a default camera needs.
    TVXMeshAppendElement(mesh.get(), makeElement(kTVXMeshElementTypePoints, 2, {0, 1}, 2).get());
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXNodeSetAttribute(root.get(), kTVXGeometryKey, g.get());
    TVXSceneSetRootNode(scene.get(), root.get());
    return scene;
}

Ref<TVXNode> contextCameraNode() {
    Ref<TVXNode> node = TVXNodeCreate();
    // The temporary reference to the camera ends with this statement, so the node's attribute is
    // what keeps the camera alive.
    TVXNodeSetAttribute(node.get(), kTVXCameraKey, TVXCameraCreate().get());
    return node;
}

// The colour comes by value, so callers can write it as a braced list while the setter still gets
// an address.
Ref<TVXNode> contextLightNode(int32_t type, TVXColor4 color) {
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXLight> light = TVXLightCreate();
    TVXLightSetType(light.get(), type);
    TVXLightSetColor(light.get(), &color);
    TVXNodeSetAttribute(node.get(), kTVXLightKey, light.get());
    return node;
}

// Turns a list of references into plain pointers that can be compared with ==. A null list counts
// as empty. The result keeps no node alive, so it is good for as long as the scene or the context
// holds the nodes.
std::vector<TVXNode*> contextNodes(const std::vector<Ref<TVXNode>>* list) {
    std::vector<TVXNode*> out;
    if (list)
        for (const Ref<TVXNode>& n : *list) out.push_back(n.get());
    return out;
}

}  // namespace

TEST(EngineContext, CreationOptionsBecomeTheRenderingOptionsWithThreeSet) {
    KsDictionary options;
    options.set(kTVXEngineRenderingOptionFrustumCulling, KsValue(true));
    options.set(kTVXEngineRenderingOptionForceFixedPipeline, KsValue(true));
    // Given as false on purpose: creation overrides it, and the table below expects true.
    options.set(kTVXEngineRenderingOptionAlwaysResetModelViewMatrix, KsValue(false));
    Ref<TVXEngineContext> c = VXTVX_EngineContextCreateWithOptions(&options);
    ASSERT_NE(c, nullptr);
    // This option reaches the renderer context as a field of its own, besides being one of the
    // rendering options.
    EXPECT_TRUE(c->rendererContext->forceFixedPipeline);
    EXPECT_NE(c->fxContext, nullptr);
    EXPECT_TRUE(std::isinf(TVXEngineContextGetNextFrameTime(c.get())));
    // In the first four rows the default is the opposite of the expected answer, so the answer
    // must come from a stored value. In the last two the default is simply given back.
    struct Case {
        const char* key;
        bool defaultValue, expected;
    } cases[] = {
        {kTVXEngineRenderingOptionFrustumCulling, false, true},
        {kTVXEngineRenderingOptionAlwaysResetModelViewMatrix, false, true},
        {kTVXEngineRenderingOptionShowBoundingBoxes, true, false},
        {kTVXEngineRenderingOptionShowBoundingSpheres, true, false},
        {kTVXEngineRenderingOptionShowAxis, false, false},
        {kTVXEngineRenderingOptionUseDefaultCamera, true, true},
    };
    for (const Case& k : cases)
        EXPECT_EQ(TVXEngineContextGetBooleanOptionForKey(c.get(), k.key, k.defaultValue), k.expected) << k.key;

    // The option was true until now. With a text in its place the question answers false, the
    // default given: a value that is not a boolean does not count as true.
    const KsValue text("x");
    TVXEngineContextSetRenderingOptionForKey(c.get(), kTVXEngineRenderingOptionFrustumCulling, &text);
    EXPECT_FALSE(TVXEngineContextGetBooleanOptionForKey(c.get(), kTVXEngineRenderingOptionFrustumCulling, false));
    // A null value removes the option, so the lookup finds nothing at all.
    TVXEngineContextSetRenderingOptionForKey(c.get(), kTVXEngineRenderingOptionFrustumCulling, nullptr);
    EXPECT_EQ(TVXEngineContextGetRenderingOptionForKey(c.get(), kTVXEngineRenderingOptionFrustumCulling), nullptr);

    // A shared context without options of its own takes a copy of these.
    Ref<TVXEngineContext> shared = VXTVX_EngineContextCreateSharedContext(c.get());
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(shared->rendererContext->forceFixedPipeline);
    // The two contexts share options by copy but have separate renderer contexts.
    EXPECT_NE(shared->rendererContext, c->rendererContext);
    TVXEngineContextSetRenderingOptionForKey(c.get(), kTVXEngineRenderingOptionShowAxis, &text);
    // The option was set after the copy was made, so the shared context must not see it.
    EXPECT_EQ(TVXEngineContextGetRenderingOptionForKey(shared.get(), kTVXEngineRenderingOptionShowAxis), nullptr);
}

TEST(EngineContext, NextFrameTimeKeepsTheEarliestRequest) {
    Ref<TVXEngineContext> c = VXTVX_EngineContextCreate();
    TVXEngineContextSetNextFrameTime(c.get(), 2.5);
    // The later time 4.0 does not replace 2.5, while 1.0 below does, because the smaller value
    // wins.
    TVXEngineContextSetNextFrameTime(c.get(), 4.0);
    EXPECT_EQ(TVXEngineContextGetNextFrameTime(c.get()), 2.5);
    TVXEngineContextSetNextFrameTime(c.get(), 1.0);
    EXPECT_EQ(TVXEngineContextGetNextFrameTime(c.get()), 1.0);
    // Reset goes back to infinity rather than zero, since any finite request is then earlier and
    // is taken.
    TVXEngineContextResetNextFrameTime(c.get());
    EXPECT_TRUE(std::isinf(TVXEngineContextGetNextFrameTime(c.get())));
}

TEST(EngineContext, PointOfViewIsTheSetNodeTheFirstCameraOrTheDefaultCamera) {
    Ref<TVXEngineContext> c = VXTVX_EngineContextCreate();
    // Without a scene there is nothing to frame, so no default camera is made.
    EXPECT_EQ(TVXEngineContextGetPointOfView(c.get()), nullptr);

    // No camera: one default camera, made once.
    Ref<TVXScene> scene = contextBoxScene();
    TVXEngineContextSetScene(c.get(), scene.get());
    TVXNode* made = TVXEngineContextGetPointOfView(c.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made, TVXEngineContextGetDefaultPointOfView(c.get()));
    // The second question must give the same node; a new one each time would change the point of
    // view from frame to frame.
    EXPECT_EQ(TVXEngineContextGetPointOfView(c.get()), made);

    const KsValue no(false);
    TVXEngineContextSetRenderingOptionForKey(c.get(), kTVXEngineRenderingOptionUseDefaultCamera, &no);
    // The option is looked at on each request, so the default camera that already exists is held
    // back too. Removing the option brings it into use again.
    EXPECT_EQ(TVXEngineContextGetPointOfView(c.get()), nullptr);
    TVXEngineContextSetRenderingOptionForKey(c.get(), kTVXEngineRenderingOptionUseDefaultCamera, nullptr);

    // Setting none keeps the default point of view; setting a node drops it.
    TVXEngineContextSetPointOfView(c.get(), nullptr);
    EXPECT_EQ(TVXEngineContextGetDefaultPointOfView(c.get()), made);
    // This node has no camera; a node that was set explicitly is taken as it is, without a search.
    Ref<TVXNode> eye = TVXNodeCreate();
    TVXEngineContextSetPointOfView(c.get(), eye.get());
    EXPECT_EQ(TVXEngineContextGetDefaultPointOfView(c.get()), nullptr);
    EXPECT_EQ(TVXEngineContextGetPointOfView(c.get()), eye.get());

    // Another scene clears the point of view; its first camera in tree order is found and kept.
    Ref<TVXScene> other = contextBoxScene();
    // The first camera lies two levels below the root, inside the group, and the second directly
    // below the root but after the group. A depth-first walk meets the first one first; a walk
    // level by level would give the second.
    Ref<TVXNode> group = TVXNodeCreate(), first = contextCameraNode(), second = contextCameraNode();
    TVXNodeAddChildNode(group.get(), first.get());
    TVXNodeAddChildNode(VXTVX_SceneGetRootNode(other.get()), group.get());
    TVXNodeAddChildNode(VXTVX_SceneGetRootNode(other.get()), second.get());
    // Makes a pipeline for the old root, so that the change of scene below has something to
    // remove.
    ASSERT_NE(TVXEngineContextGetSceneEnginePipeline(c.get(), true), nullptr);
    TVXEngineContextSetScene(c.get(), other.get());
    EXPECT_TRUE(c->pipelines.empty()) << "the old root's pipeline goes with its scene";
    EXPECT_EQ(TVXEngineContextGetPointOfView(c.get()), first.get());
    // The camera that was found is stored as the point of view, so the tree need not be searched
    // again.
    EXPECT_EQ(c->pointOfView, first.get());
    // The search also works from a node that is not a scene's root, and it answers null when
    // nothing below it matches.
    EXPECT_EQ(TVXGetFirstNodeWithCameraAttribute(group.get()), first.get());
    EXPECT_EQ(TVXGetFirstNodeWithLightAttribute(group.get()), nullptr);
}

TEST(EngineContext, LightsAreTheVisibleColouredOnesOrTheDefaultLightWhenForced) {
    const TVXColor4 white{1, 1, 1, 1}, black{0, 0, 0, 1};
    struct Case {
        // Three ways to ask for the default light. It is used when the scene has no visible light
        // other than ambient ones, and it then takes the place of the ambient light rather than
        // joining it. One spot light, as in the fifth case, is enough to keep it out even when
        // forced.
        const char* what;
        std::vector<std::pair<int32_t, TVXColor4>> lights;
        bool forceOption, forceSceneAttribute, realtimeViewer;
        std::vector<int> answer;  // indices of the scene's lights; -1 the default light
    } cases[] = {
        {"only ambient, forced by the option", {{kTVXLightTypeAmbient, white}}, true, false, false, {-1}},
        {"only ambient, forced by the scene", {{kTVXLightTypeAmbient, white}}, false, true, false, {-1}},
        {"only ambient, real-time viewer", {{kTVXLightTypeAmbient, white}}, false, false, true, {-1}},
        {"only ambient, not forced", {{kTVXLightTypeAmbient, white}}, false, false, false, {0}},
        {"a spot with an ambient",
         {{kTVXLightTypeAmbient, white}, {kTVXLightTypeSpot, white}},
         true,
         false,
         false,
         {0, 1}},
        {"a black light is never listed",
         {{kTVXLightTypeOmni, black}, {kTVXLightTypeOmni, white}},
         false,
         false,
         false,
         {1}},
        {"no lights at all, forced", {}, true, false, false, {-1}},
        {"no lights at all", {}, false, false, false, {}},
    };
    for (const Case& k : cases) {
        Ref<TVXEngineContext> c = VXTVX_EngineContextCreate();
        Ref<TVXScene> scene = contextBoxScene();
        std::vector<Ref<TVXNode>> lights;
        for (const auto& [type, color] : k.lights) {
            lights.push_back(contextLightNode(type, color));
            // The lights become children in the order of the table, so the indices in the answer
            // are also positions in the tree.
            TVXNodeAddChildNode(VXTVX_SceneGetRootNode(scene.get()), lights.back().get());
        }
        if (k.forceSceneAttribute) TVXSceneSetAttribute(scene.get(), "defaultLight", kRfBooleanTrue);
        if (k.realtimeViewer) TVXSceneSetAttribute(scene.get(), kTVXTriggerOptionsForRealtimeViewer, kRfBooleanTrue);
        const KsValue yes(true);
        if (k.forceOption)
            TVXEngineContextSetRenderingOptionForKey(c.get(), kTVXEngineRenderingOptionForceLighting, &yes);
        TVXEngineContextSetScene(c.get(), scene.get());
        bool changed = false;
        std::vector<TVXNode*> answer = contextNodes(_TVXEngineContextGetLights(c.get(), &changed));
        std::vector<TVXNode*> expected;
        // Looked up after the question above, because the context makes its default light while
        // answering it.
        for (int i : k.answer) expected.push_back(i < 0 ? c->defaultLight[0].get() : lights[size_t(i)].get());
        EXPECT_EQ(answer, expected) << k.what;
        // A new context starts with an empty list. An empty answer is therefore no change, and any
        // other answer is one.
        EXPECT_EQ(changed, !expected.empty()) << k.what;
        if (k.answer == std::vector<int>{-1}) {
            TVXLight* light = TVXObjectCast<TVXLight>(TVXNodeGetAttribute(answer[0], kTVXLightKey));
            ASSERT_NE(light, nullptr);
            EXPECT_EQ(TVXLightGetType(light), kTVXLightTypeOmni);
        }
        // Asking again changes nothing.
        changed = false;
        // The plain form gives the same list without reporting changes, and asking through it must
        // not disturb the report of the next call.
        EXPECT_EQ(contextNodes(TVXEngineContextGetLights(c.get())), answer) << k.what;
        EXPECT_EQ(contextNodes(_TVXEngineContextGetLights(c.get(), &changed)), answer) << k.what;
        EXPECT_FALSE(changed) << k.what;
    }
}

TEST(EngineContext, TheDefaultLightIsDroppedWhenNoLongerForcedAndHiddenLightsAreNotCollected) {
    Ref<TVXEngineContext> c = VXTVX_EngineContextCreate();
    Ref<TVXScene> scene = contextBoxScene();
    Ref<TVXNode> ambient = contextLightNode(kTVXLightTypeAmbient, {1, 1, 1, 1});
    Ref<TVXNode> hidden = contextLightNode(kTVXLightTypeOmni, {1, 1, 1, 1});
    // Hidden before it joins the scene, so the light is never seen as visible by the context.
    TVXNodeSetHidden(hidden.get(), true);
    TVXNodeAddChildNode(VXTVX_SceneGetRootNode(scene.get()), ambient.get());
    TVXNodeAddChildNode(VXTVX_SceneGetRootNode(scene.get()), hidden.get());
    TVXEngineContextSetScene(c.get(), scene.get());
    const KsValue yes(true), no(false);
    TVXEngineContextSetRenderingOptionForKey(c.get(), kTVXEngineRenderingOptionForceLighting, &yes);
    // The hidden omni light does not count, which leaves only the ambient one. Forcing therefore
    // puts the default light in its place, and the list has one entry.
    ASSERT_EQ(contextNodes(TVXEngineContextGetLights(c.get())).size(), 1u);
    EXPECT_EQ(c->defaultLight.size(), 1u);

    TVXEngineContextSetRenderingOptionForKey(c.get(), kTVXEngineRenderingOptionForceLighting, &no);
    bool changed = false;
    EXPECT_EQ(contextNodes(_TVXEngineContextGetLights(c.get(), &changed)), std::vector<TVXNode*>{ambient.get()});
    EXPECT_TRUE(changed);
    // The context gives up its default light as soon as it is not needed, instead of keeping it
    // for later.
    EXPECT_TRUE(c->defaultLight.empty());

    // Showing the hidden light, from another thread, reaches the list once the queue is applied.
    runOnWorkerThread([&] { TVXNodeSetHidden(hidden.get(), false); });
    // The false argument asks for an existing pipeline. Listing the lights has already needed one
    // for this scene, so it must be found.
    TVXEnginePipeline* p = TVXEngineContextGetSceneEnginePipeline(c.get(), false);
    ASSERT_NE(p, nullptr);
    // Until this call the change waits in the queue, and the context still sees the light as
    // hidden.
    EXPECT_TRUE(TVXEnginePipelineApplyNotificationQueue(p));
    changed = false;
    // Now both lights are listed, in the order in which they were added to the root.
    EXPECT_EQ(contextNodes(_TVXEngineContextGetLights(c.get(), &changed)),
              (std::vector<TVXNode*>{ambient.get(), hidden.get()}));
    EXPECT_TRUE(changed);
}

TEST(EngineContext, ARootThatDiesOnAnotherThreadTakesItsPipelineAlong) {
    Ref<TVXEngineContext> c = VXTVX_EngineContextCreate();
    Ref<TVXNode> root = TVXNodeCreate(), kept = TVXNodeCreate();
    // With the first flag false the call only looks up, so a node without a pipeline gives null.
    EXPECT_EQ(TVXEngineContextGetEnginePipelineForNode(c.get(), root.get(), false, false), nullptr);
    // The first flag allows creation and the second makes the pipeline observe its node, which is
    // what gives it a notification queue. The pipeline made for the other node below has no queue.
    TVXEnginePipeline* observing = TVXEngineContextGetEnginePipelineForNode(c.get(), root.get(), true, true);
    ASSERT_NE(observing, nullptr);
    EXPECT_NE(TVXEnginePipelineGetNotificationQueue(observing), nullptr);
    EXPECT_EQ(TVXEngineContextGetEnginePipelineForNode(c.get(), root.get(), true, true), observing);
    TVXEnginePipeline* quiet = TVXEngineContextGetEnginePipelineForNode(c.get(), kept.get(), true, false);
    EXPECT_EQ(TVXEnginePipelineGetNotificationQueue(quiet), nullptr);

    // The reference is moved away, so the worker thread drops the last one and the root is
    // destroyed there.
    releaseOnWorkerThread(std::move(root));
    EXPECT_EQ(c->pipelines.size(), 1u);
    // The other root's pipeline must be the same object as before: the death of one root leaves
    // the rest alone.
    EXPECT_EQ(TVXEngineContextGetEnginePipelineForNode(c.get(), kept.get(), false, false), quiet);
}

TEST(EngineContext, CleanupDropsPipelinesThePointOfViewAndTheFXContext) {
    Ref<TVXEngineContext> c = VXTVX_EngineContextCreate();
    Ref<TVXScene> scene = contextBoxScene();
    TVXEngineContextSetScene(c.get(), scene.get());
    TVXNode* made = TVXEngineContextGetPointOfView(c.get());
    ASSERT_NE(made, nullptr);
    Ref<TVXNode> eye = TVXNodeCreate();
    ASSERT_NE(TVXEngineContextGetSceneEnginePipeline(c.get(), true), nullptr);
    // The scene still exists here, so what is gone afterwards was removed by the cleanup and not
    // by a dying root.
    VXTVX_EngineContextCleanup(c.get());
    EXPECT_TRUE(c->pipelines.empty());
    EXPECT_EQ(c->pointOfView, nullptr);
    EXPECT_EQ(c->fxContext, nullptr);
    // The default point of view survives the cleanup, unlike the current one, which is set to
    // null.
    EXPECT_EQ(TVXEngineContextGetDefaultPointOfView(c.get()), made);
    // Asked without creation, as a creating call would make a new pipeline and hide the removal.
    EXPECT_EQ(TVXEngineContextGetSceneEnginePipeline(c.get(), false), nullptr);
}

TEST(EngineContext, TheSceneLinkAnswersTheScenesIdentifier) {
    Ref<TVXEngineContext> c = VXTVX_EngineContextCreate();
    // A context without a scene has no identifier to give.
    EXPECT_EQ(TVXGetSceneID(c.get()), nullptr);
    Ref<TVXScene> scene = contextBoxScene();
    TVXEngineContextSetScene(c.get(), scene.get());
    EXPECT_EQ(TVXGetSceneID(c.get()), TVXGetSceneID(scene.get()));
    // Rules out that the comparison above succeeded because both identifiers were null.
    EXPECT_NE(TVXGetSceneID(c.get()), nullptr);
}
