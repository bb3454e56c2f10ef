/*
 * Checks how change notices about nodes, lights, geometries and profiles become numeric codes, how
 * those codes wait in a queue, and how a pipeline turns them into changes of its node lists. The
 * first tests give names and info to the queue directly; later ones change real objects after
 * observing has started, often on a worker thread. A queue is drained by copying and purging it,
 * then applying the copy one entity type at a time, and the pipeline does its part in a single
 * apply call. Lifetime tests count will-die notices, since a queued or listed node must stay alive
 * until the queue's copy or the pipeline has let go of it.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "engine/core/TVXLight.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXScene.h"
#include "engine/renderer/TVXEnginePipeline.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/WorkerThread.h"

using namespace vxtest;

namespace {

// Builds the info that an attribute change carries: the changed attribute's key, stored under the
// entry the queue reads to choose a code.
KsDictionary queueAttributeInfo(const char* key) {
    KsDictionary info;
    info.set(kTVXNotificationEntityAttributeName, KsValue(key));
    return info;
}

// Posts straight to the shared center, so a test can queue a light change without altering the
// light itself.
void queuePost(const char* name, RfTypeRef object, const KsDictionary* info = nullptr) {
    TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(), name, object, info, true);
}

// Objects are kept as bare references for identity checks, so the test must hold them alive by
// other means. Events stay in the order they were applied.
struct QueueSeen {
    std::vector<std::pair<RfTypeRef, uint32_t>> events;
};

// The context must be a QueueSeen. Events are appended, so a test that applies twice has to clear
// the vector in between.
void queueCollect(RfTypeRef object, uint32_t code, void* context) {
    static_cast<QueueSeen*>(context)->events.emplace_back(object, code);
}

Ref<TVXNode> queueLightNode(int32_t type, TVXColor4 color) {
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXLight> light = TVXLightCreate();
    TVXLightSetType(light.get(), type);
    TVXLightSetColor(light.get(), &color);
    TVXNodeSetAttribute(node.get(), kTVXLightKey, light.get());
    return node;
}

// Counts the will-die notices of the nodes (any node) posted while it lives.
struct NodeDeathCounter {
    NodeDeathCounter() : observer(TestEntityCreate()) {
        // The callback captures nothing and finds its counter through this static pointer, so it
        // is set before the observer is registered. For the same reason one counter may live at a
        // time: a second would take over the pointer and clear it when destroyed.
        counter = this;
        TVXNotificationCenterAddObserver(
            TVXNotificationCenterGetSharedInstance(), observer.get(),
            [](TVXNotificationCenter*, RfTypeRef, const std::string&, RfTypeRef object, const KsDictionary*) {
                // The notice carries the node's address as a number object, not the node. A notice
                // whose number can't be read, or differs from the watched address, is not counted.
                int64_t address = 0;
                if (RfNumberGetValue(object, kRfNumberSInt64Type, &address) && address == counter->watched)
                    counter->deaths++;
            },
            kTVXNotificationNodeWillDie, nullptr, RfNotificationSuspensionBehaviorDeliverImmediately);
    }
    ~NodeDeathCounter() {
        // The observer goes first, because the callback uses the static pointer without a null
        // check.
        TVXNotificationCenterRemoveObserver(TVXNotificationCenterGetSharedInstance(), observer.get(), nullptr, nullptr);
        counter = nullptr;
    }
    Ref<TestEntity> observer;
    // Stays 0, which matches no real node, until a test stores an address. It is a plain number so
    // that watching a node does not keep it alive.
    int64_t watched = 0;
    // Atomic because a node's last reference may be dropped on a worker thread, where the notice
    // would then be delivered.
    std::atomic<int> deaths{0};
    static inline NodeDeathCounter* counter = nullptr;
};

}  // namespace

TEST(EngineNotificationQueue, EachNotificationMakesItsCode) {
    KsDictionary edge;
    // With this key in its info a geometry change gives 0x403 instead of 0x203: the low byte stays
    // 3 and a different upper bit is set.
    edge.set("edgeAA", KsValue(1));
    // Named locals, because the table below stores pointers to these dictionaries.
    const KsDictionary geometry = queueAttributeInfo(kTVXGeometryKey), lod = queueAttributeInfo(kTVXGeometryLODKey),
                       camera = queueAttributeInfo(kTVXCameraKey), light = queueAttributeInfo(kTVXLightKey),
                       skinner = queueAttributeInfo(kTVXSkinnerKey), morpher = queueAttributeInfo(kTVXMorpherKey),
                       delegate = queueAttributeInfo(kTVXRendererDelegateKey), floor = queueAttributeInfo(kTVXFloorKey),
                       other = queueAttributeInfo("kRenderingPriorityKey");
    // The low byte of a code is its kind and the bits above are flags. In this table 1 goes with
    // nodes, 2 with profiles, 3 with geometries and 4 with lights, though light visibility counts
    // as a node change. A flag has meaning only beside its kind: 0x200 is a removed child in 0x201
    // but a light effect change in 0x204. A code of 0 means the notice is of no interest to the
    // queue.
    struct Case {
        const char* name;
        const KsDictionary* info;
        uint32_t code;
    } cases[] = {
        {kTVXNotificationNodeWillDie, nullptr, 0x101},
        {kTVXNotificationProfileWillDie, nullptr, 0x102},
        {kTVXNotificationChildNodeRemoved, nullptr, 0x201},
        {kTVXNotificationLightDidChange, nullptr, 0x104},
        {kTVXNotificationLightEffectDidChange, nullptr, 0x204},
        {kTVXNotificationLightVisibilityDidChange, nullptr, 0x100001},
        {kTVXNotificationGeometryDidChange, nullptr, 0x203},
        {kTVXNotificationGeometryDidChange, &edge, 0x403},
        {kTVXNotificationGeometryWillDie, nullptr, 0x103},
        {kTVXNotificationProfileDidChange, nullptr, 0x202},
        {kTVXNotificationNodeIsOpaqueDidChange, nullptr, 0x401},
        {kTVXNotificationNodePriorityDidChange, nullptr, 0x801},
        {kTVXNotificationEntityAttributeDidChange, &geometry, 0x1001},
        {kTVXNotificationEntityAttributeDidChange, &lod, 0x2001},
        {kTVXNotificationEntityAttributeDidChange, &camera, 0x4001},
        {kTVXNotificationEntityAttributeDidChange, &light, 0x8001},
        {kTVXNotificationEntityAttributeDidChange, &skinner, 0x10001},
        {kTVXNotificationEntityAttributeDidChange, &morpher, 0x20001},
        {kTVXNotificationEntityAttributeDidChange, &delegate, 0x40001},
        {kTVXNotificationEntityAttributeDidChange, &floor, 0x80001},
        {kTVXNotificationEntityAttributeDidChange, &other, 0},
        {kTVXNotificationChildNodeAdded, nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TVXEngineNotificationQueueCodeForNotification(c.name, c.info), c.code) << c.name;

    // The log has to exist before the call whose message it catches. An attribute change without
    // info names no key, so it yields code 0 and a message.
    EngineLog log;
    EXPECT_EQ(TVXEngineNotificationQueueCodeForNotification(kTVXNotificationEntityAttributeDidChange, nullptr), 0u);
    EXPECT_GE(log.countContaining("missing attribute"), 1u);
}

TEST(EngineNotificationQueue, CodesOfOneObjectMergeFlagsAndKeepTheLatestKind) {
    const KsDictionary geometry = queueAttributeInfo(kTVXGeometryKey), light = queueAttributeInfo(kTVXLightKey),
                       other = queueAttributeInfo("kRenderingPriorityKey");
    struct Step {
        const char* name;
        const KsDictionary* info;
    };
    // Expected codes are the steps' codes joined bit by bit: 0x1001 and 0x8001 give 0x9001, 0x801
    // and 0x401 give 0xC01. A step whose own code is 0 leaves the stored 0x801 as it was.
    struct Case {
        std::vector<Step> steps;
        uint32_t code;
    } cases[] = {
        {{{kTVXNotificationEntityAttributeDidChange, &geometry}, {kTVXNotificationEntityAttributeDidChange, &light}},
         0x9001},
        {{{kTVXNotificationNodePriorityDidChange, nullptr}, {kTVXNotificationEntityAttributeDidChange, &other}}, 0x801},
        {{{kTVXNotificationNodePriorityDidChange, nullptr}, {kTVXNotificationNodeIsOpaqueDidChange, nullptr}}, 0xC01},
        {{{kTVXNotificationChildNodeRemoved, nullptr}, {kTVXNotificationLightVisibilityDidChange, nullptr}}, 0x100201},
    };
    for (const Case& c : cases) {
        // A fresh queue that never starts observing, so the recorded steps are its sole input.
        Ref<TVXEngineNotificationQueue> queue = TVXEngineNotificationQueueCreate();
        Ref<TVXNode> node = TVXNodeCreate();
        for (const Step& s : c.steps) TVXEngineNotificationQueueRecord(queue.get(), s.name, node.get(), s.info);
        EXPECT_EQ(TVXEngineNotificationQueueGetCodeForObject(queue.get(), node.get()), c.code);
        QueueSeen seen;
        TVXEngineNotificationQueueApplyForEntityType(queue.get(), TVXNodeGetTypeID(), queueCollect, &seen);
        // Two records for one node must end as a single entry, so the renderer handles the node
        // once with the joined code.
        EXPECT_EQ(seen.events.size(), 1u);
    }
}

TEST(EngineNotificationQueue, ObservesRealChangesUntilItStops) {
    Ref<TVXEngineNotificationQueue> queue = TVXEngineNotificationQueueCreate();
    Ref<TVXNode> node = TVXNodeCreate();
    Ref<TVXLight> light = TVXLightCreate();
    // Set before observing starts, so it must leave no trace in the queue.
    TVXNodeSetRenderingPriority(node.get(), 3);
    EXPECT_EQ(TVXEngineNotificationQueueGetCodeForObject(queue.get(), node.get()), 0u);

    TVXEngineNotificationQueueStartObserving(queue.get());
    TVXNodeSetRenderingPriority(node.get(), 4);
    TVXNodeSetAttribute(node.get(), kTVXLightKey, light.get());
    // The light attribute, the visibility notice of a node that now carries a light, the priority.
    EXPECT_EQ(TVXEngineNotificationQueueGetCodeForObject(queue.get(), node.get()), 0x108801u);

    TVXEngineNotificationQueueStopObserving(queue.get());
    // A new node is needed here: the first one still has its code in the queue and could not show
    // that recording has stopped.
    Ref<TVXNode> other = TVXNodeCreate();
    TVXNodeSetRenderingPriority(other.get(), 1);
    EXPECT_EQ(TVXEngineNotificationQueueGetCodeForObject(queue.get(), other.get()), 0u);
}

TEST(EngineNotificationQueue, CopyAndPurgeTakesEverythingAndLaterEventsWaitForTheNextCopy) {
    Ref<TVXEngineNotificationQueue> queue = TVXEngineNotificationQueueCreate();
    TVXEngineNotificationQueueStartObserving(queue.get());
    Ref<TVXNode> a = TVXNodeCreate(), b = TVXNodeCreate();
    Ref<TVXLight> light = TVXLightCreate();
    runOnWorkerThread([&] {
        TVXNodeSetRenderingPriority(a.get(), 2);
        queuePost(kTVXNotificationLightDidChange, light.get());
    });

    // A plain copy leaves the source untouched, which is why the light is still found in the
    // purging copy taken next.
    Ref<TVXEngineNotificationQueue> shared = TVXEngineNotificationQueueCreateCopy(queue.get());
    EXPECT_TRUE(TVXEngineNotificationQueueContainsNotificationsForEntityType(shared.get(), TVXLightGetTypeID()));
    Ref<TVXEngineNotificationQueue> first = TVXEngineNotificationQueueCreateCopyAndPurge(queue.get());
    EXPECT_FALSE(TVXEngineNotificationQueueContainsNotificationsForEntityType(queue.get(), TVXNodeGetTypeID()));
    EXPECT_TRUE(TVXEngineNotificationQueueContainsNotificationsForEntityType(first.get(), TVXLightGetTypeID()));
    QueueSeen seen;
    TVXEngineNotificationQueueApplyForEntityType(first.get(), TVXNodeGetTypeID(), queueCollect, &seen);
    // Stops the test here on a wrong count, since the next lines index the first event.
    ASSERT_EQ(seen.events.size(), 1u);
    EXPECT_EQ(seen.events[0].first, a.get());
    EXPECT_EQ(seen.events[0].second, 0x801u);

    // Recorded while the first copy is applied: not lost, and not in that copy.
    runOnWorkerThread([&] { TVXNodeSetRenderingPriority(b.get(), 7); });
    seen.events.clear();
    // Applying does not use up a copy: it yields the same single event again, and the change to b
    // has not slipped in.
    TVXEngineNotificationQueueApplyForEntityType(first.get(), TVXNodeGetTypeID(), queueCollect, &seen);
    EXPECT_EQ(seen.events.size(), 1u);
    Ref<TVXEngineNotificationQueue> second = TVXEngineNotificationQueueCreateCopyAndPurge(queue.get());
    seen.events.clear();
    TVXEngineNotificationQueueApplyForEntityType(second.get(), TVXNodeGetTypeID(), queueCollect, &seen);
    ASSERT_EQ(seen.events.size(), 1u);
    EXPECT_EQ(seen.events[0].first, b.get());
}

TEST(EngineNotificationQueue, AQueuedObjectOutlivesItsOwnersUntilTheCopyIsDropped) {
    NodeDeathCounter deaths;
    Ref<TVXEngineNotificationQueue> queue = TVXEngineNotificationQueueCreate();
    TVXEngineNotificationQueueStartObserving(queue.get());
    Ref<TVXNode> node = TVXNodeCreate();
    // The address is noted while the reference is still held, before the node is moved away.
    deaths.watched = static_cast<int64_t>(reinterpret_cast<uintptr_t>(node.get()));
    // This change puts the node in the queue, whose reference is then the one that outlives the
    // release on the worker thread.
    TVXNodeSetRenderingPriority(node.get(), 1);
    releaseOnWorkerThread(std::move(node));
    EXPECT_EQ(deaths.deaths, 0);
    // The purge passes the hold on the node to the copy, so nothing dies yet. Dropping the copy
    // then kills the node, which also proves that the purged queue kept no reference.
    Ref<TVXEngineNotificationQueue> copy = TVXEngineNotificationQueueCreateCopyAndPurge(queue.get());
    EXPECT_EQ(deaths.deaths, 0);
    copy = nullptr;
    EXPECT_EQ(deaths.deaths, 1);
}

TEST(EnginePipeline, NodeListsKeepOneEntryPerNodeAndALightChangeForgetsTheLightTypes) {
    Ref<TVXEnginePipeline> p = TVXEnginePipelineCreate();
    EXPECT_EQ(p->flags, kTVXEnginePipelineLightsDirty);
    // With false the lookup returns null for a missing list; with true it creates an empty one.
    EXPECT_EQ(TVXEnginePipelineGetNodesForKey(p.get(), kTVXCameraKey, false), nullptr);
    ASSERT_NE(TVXEnginePipelineGetNodesForKey(p.get(), kTVXCameraKey, true), nullptr);
    Ref<TVXNode> a = TVXNodeCreate(), b = TVXNodeCreate();
    // Uniqueness is per key: a second add of a under the camera key is refused, yet a is accepted
    // under the geometry key. The camera list ends with a and b, hence the count of 2.
    EXPECT_TRUE(TVXEnginePipelineAddNodeForKeyIfAbsent(p.get(), a.get(), kTVXCameraKey));
    EXPECT_FALSE(TVXEnginePipelineAddNodeForKeyIfAbsent(p.get(), a.get(), kTVXCameraKey));
    EXPECT_TRUE(TVXEnginePipelineAddNodeForKeyIfAbsent(p.get(), b.get(), kTVXCameraKey));
    EXPECT_TRUE(TVXEnginePipelineAddNodeForKeyIfAbsent(p.get(), a.get(), kTVXGeometryKey));
    EXPECT_EQ(TVXEnginePipelineGetValuesCountForKey(p.get(), kTVXCameraKey), 2);

    // Set by hand to see what clears it: adding a node under the light key does, while the refused
    // camera add further down does not.
    p->flags |= kTVXEnginePipelineLightTypesKnown;
    EXPECT_TRUE(TVXEnginePipelineAddNodeForKeyIfAbsent(p.get(), a.get(), kTVXLightKey));
    EXPECT_FALSE(p->flags & kTVXEnginePipelineLightTypesKnown);
    p->flags |= kTVXEnginePipelineLightTypesKnown;
    EXPECT_TRUE(TVXEnginePipelineAddNodeForKeyIfAbsent(p.get(), b.get(), kTVXCameraKey) == false);
    EXPECT_TRUE(p->flags & kTVXEnginePipelineLightTypesKnown);

    // Takes the node out of the lists of all three keys at once. The camera list drops from 2 to 1
    // because b stays, and losing a light entry clears the known-types flag again.
    TVXEnginePipelineDiscardNode(p.get(), a.get());
    EXPECT_EQ(TVXEnginePipelineGetValuesCountForKey(p.get(), kTVXCameraKey), 1);
    EXPECT_EQ(TVXEnginePipelineGetValuesCountForKey(p.get(), kTVXGeometryKey), 0);
    EXPECT_EQ(TVXEnginePipelineGetValuesCountForKey(p.get(), kTVXLightKey), 0);
    EXPECT_FALSE(p->flags & kTVXEnginePipelineLightTypesKnown);
    EXPECT_FALSE(TVXEnginePipelineRemoveNodeForKey(p.get(), a.get(), kTVXCameraKey));

    // The lists themselves are gone, not just emptied, so a lookup without creation gives null.
    // The lights are marked dirty as in a new pipeline.
    TVXEnginePipelineReset(p.get());
    EXPECT_EQ(TVXEnginePipelineGetNodesForKey(p.get(), kTVXCameraKey, false), nullptr);
    EXPECT_TRUE(p->flags & kTVXEnginePipelineLightsDirty);
}

TEST(EnginePipeline, ChangesMadeOnAWorkerThreadReachTheListsAtTheNextApplication) {
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    Ref<TVXNode> group = TVXNodeCreate();
    Ref<TVXNode> lamp = queueLightNode(kTVXLightTypeOmni, {1, 1, 1, 1});
    Ref<TVXNode> other = queueLightNode(kTVXLightTypeSpot, {1, 0, 0, 1});
    TVXNodeAddChildNode(root.get(), group.get());
    TVXNodeAddChildNode(group.get(), lamp.get());
    TVXNodeAddChildNode(root.get(), other.get());

    Ref<TVXEnginePipeline> p = TVXEnginePipelineCreate();
    TVXEnginePipelineStartObserving(p.get());
    // The tree was built before observing began, so the queue knows nothing of these lights and
    // they are listed by hand, lamp first.
    for (TVXNode* n : {lamp.get(), other.get()}) TVXEnginePipelineAddNodeForKeyIfAbsent(p.get(), n, kTVXLightKey);
    // Plain assignment also drops the dirty flag, so the loop can see each application raise it.
    p->flags = kTVXEnginePipelineLightTypesKnown;
    EXPECT_FALSE(TVXEnginePipelineApplyNotificationQueue(p.get()));

    // The cases build on one another and must keep their order. The expected lights are in list
    // order: the list starts as lamp, other; hiding the group leaves other, and showing it again
    // appends lamp at the end.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<TVXNode*> lights;
    } cases[] = {
        {"hiding the group hides its light", [&] { TVXNodeSetHidden(group.get(), true); }, {other.get()}},
        {"showing it lists it again", [&] { TVXNodeSetHidden(group.get(), false); }, {other.get(), lamp.get()}},
        {"a light attribute removed", [&] { TVXNodeSetAttribute(other.get(), kTVXLightKey, nullptr); }, {lamp.get()}},
        {"a subtree leaving the scene", [&] { TVXNodeRemoveFromParentNode(group.get()); }, {}},
    };
    for (const Case& c : cases) {
        runOnWorkerThread(c.change);
        // Nothing changes until the rendering thread applies the queue.
        EXPECT_TRUE(p->flags & kTVXEnginePipelineLightTypesKnown) << c.what;
        EXPECT_TRUE(TVXEnginePipelineApplyNotificationQueue(p.get())) << c.what;
        EXPECT_TRUE(p->flags & kTVXEnginePipelineLightsDirty) << c.what;
        // Asks for creation so that the pointer is not null even in the last case, where no light
        // is left.
        const std::vector<Ref<TVXNode>>* list = TVXEnginePipelineGetNodesForKey(p.get(), kTVXLightKey, true);
        std::vector<TVXNode*> listed;
        for (const Ref<TVXNode>& n : *list) listed.push_back(n.get());
        EXPECT_EQ(listed, c.lights) << c.what;
        // Restores the starting flags, or the next case would find the dirty flag already raised.
        p->flags = kTVXEnginePipelineLightTypesKnown;
    }
}

TEST(EnginePipeline, AListedNodeFreedOnAnotherThreadLivesUntilTheQueueIsApplied) {
    NodeDeathCounter deaths;
    Ref<TVXScene> scene = TVXSceneCreate();
    Ref<TVXNode> root = TVXNodeCreate();
    TVXSceneSetRootNode(scene.get(), root.get());
    Ref<TVXNode> lamp = queueLightNode(kTVXLightTypeOmni, {1, 1, 1, 1});
    TVXNodeAddChildNode(root.get(), lamp.get());
    deaths.watched = static_cast<int64_t>(reinterpret_cast<uintptr_t>(lamp.get()));
    Ref<TVXEnginePipeline> p = TVXEnginePipelineCreate();
    TVXEnginePipelineStartObserving(p.get());
    TVXEnginePipelineAddNodeForKeyIfAbsent(p.get(), lamp.get(), kTVXLightKey);
    // Empties the queue of anything gathered so far, leaving the later application with just the
    // removal made on the worker thread.
    TVXEnginePipelineApplyNotificationQueue(p.get());

    runOnWorkerThread([&] {
        // The node leaves the tree first and then loses the test's own reference, so what remains
        // are the holds of the pipeline's list and queue.
        TVXNodeRemoveFromParentNode(lamp.get());
        lamp = nullptr;
    });
    // The frame drawing meanwhile still finds a live node in the list.
    EXPECT_EQ(deaths.deaths, 0);
    const std::vector<Ref<TVXNode>>* list = TVXEnginePipelineGetNodesForKey(p.get(), kTVXLightKey, false);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_NE(TVXNodeGetAttribute((*list)[0].get(), kTVXLightKey), nullptr);

    // Removes the node from the list and releases the queued hold, so the node dies during this
    // call, on the applying thread, and not on the worker.
    TVXEnginePipelineApplyNotificationQueue(p.get());
    EXPECT_EQ(TVXEnginePipelineGetValuesCountForKey(p.get(), kTVXLightKey), 0);
    EXPECT_EQ(deaths.deaths, 1);
}
