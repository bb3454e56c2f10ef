#include "engine/renderer/TVXEnginePipeline.h"

#include <algorithm>

#include "engine/core/TVXLight.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/foundation/TVXProtocols.h"

namespace {

void pipelineFinalize(RfTypeRef object) {
    TVXEnginePipeline* p = TVXSelf<TVXEnginePipeline>(object);
    TVXEnginePipelineStopObserving(p);
    p->nodeLists.clear();
}

Ref<RfString> pipelineDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(kRfAllocatorDefault, nullptr, "<TVXEnginePipeline %p>",
                                    static_cast<const void*>(object));
}

const TVXTypeRecord kPipelineClass = {0,       "TVXEnginePipeline", nullptr, nullptr, pipelineFinalize, nullptr,
                                      nullptr, pipelineDescription, nullptr};

void lightListChanged(TVXEnginePipeline* p, const char* key) {
    if (key == kTVXLightKey || std::string_view(key) == kTVXLightKey) p->flags &= ~kTVXEnginePipelineLightTypesKnown;
}

struct ApplyState {
    TVXEnginePipeline* pipeline;
    bool lightsChanged;
};

void discardSubtree(TVXEnginePipeline* p, TVXNode* node, ApplyState* s) {
    if (TVXEnginePipelineRemoveNodeForKey(p, node, kTVXLightKey)) s->lightsChanged = true;
    TVXEnginePipelineRemoveNodeForAllKeys(p, node);
    for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(node); i < n; ++i)
        discardSubtree(p, TVXNodeGetChildNodeAtIndex(node, i), s);
}

bool hiddenInTree(TVXNode* node) {
    for (TVXNode* n = node; n; n = TVXNodeGetParent(n))
        if (TVXNodeIsHidden(n)) return true;
    return false;
}

// A node is listed under a key while it carries the attribute and neither it nor an ancestor is
// hidden.
bool syncListing(TVXEnginePipeline* p, TVXNode* node, const char* key) {
    if (!hiddenInTree(node) && TVXNodeHasAttribute(node, key))
        return TVXEnginePipelineAddNodeForKeyIfAbsent(p, node, key);
    return TVXEnginePipelineRemoveNodeForKey(p, node, key);
}

struct ListedAttribute {
    uint32_t flag;
    const char* const* key;
};

const ListedAttribute kListedAttributes[] = {
    {kTVXNotificationEventGeometryAttribute, &kTVXGeometryKey},
    {kTVXNotificationEventLODAttribute, &kTVXGeometryLODKey},
    {kTVXNotificationEventCameraAttribute, &kTVXCameraKey},
    {kTVXNotificationEventLightAttribute, &kTVXLightKey},
    {kTVXNotificationEventSkinnerAttribute, &kTVXSkinnerKey},
    {kTVXNotificationEventMorpherAttribute, &kTVXMorpherKey},
    {kTVXNotificationEventFloorAttribute, &kTVXFloorKey},
};

void applyNode(RfTypeRef object, uint32_t code, void* context) {
    auto* s = static_cast<ApplyState*>(context);
    if (!TVX_ASSERT_TEXT("kind", (code & kTVXNotificationEventKindMask) == kTVXNotificationEventType_Node,
                         "wrong notification type"))
        return;
    TVXNode* node = TVXSelf<TVXNode>(object);
    TVXEnginePipeline* p = s->pipeline;
    if (code & kTVXNotificationEventLightVisibility)
        if (syncListing(p, node, kTVXLightKey)) s->lightsChanged = true;
    if ((code & kTVXNotificationEventRemovedOrChanged) && !TVXGetSceneID(node)) discardSubtree(p, node, s);
    for (const ListedAttribute& a : kListedAttributes) {
        if (!(code & a.flag)) continue;
        if (syncListing(p, node, *a.key) && *a.key == kTVXLightKey) s->lightsChanged = true;
    }
}

}  // namespace

RfTypeID TVXEnginePipelineGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kPipelineClass);
}

Ref<TVXEnginePipeline> TVXEnginePipelineCreate() {
    Ref<TVXEnginePipeline> p = TVXTypeCreateInstance<TVXEnginePipelineBody>(TVXEnginePipelineGetTypeID());
    if (p) p->flags = kTVXEnginePipelineLightsDirty;
    return p;
}

void TVXEnginePipelineStartObserving(TVXEnginePipeline* pipeline) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || pipeline->queue) return;
    pipeline->queue = TVXEngineNotificationQueueCreate().leak();
    if (pipeline->queue) TVXEngineNotificationQueueStartObserving(pipeline->queue);
}

void TVXEnginePipelineStopObserving(TVXEnginePipeline* pipeline) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !pipeline->queue) return;
    TVXEngineNotificationQueueStopObserving(pipeline->queue);
    TVXRelease(pipeline->queue);
    pipeline->queue = nullptr;
}

TVXEngineNotificationQueue* TVXEnginePipelineGetNotificationQueue(TVXEnginePipeline* pipeline) {
    return TVX_CHECK_ARGUMENT(pipeline) ? pipeline->queue : nullptr;
}

const std::vector<Ref<TVXNode>>* TVXEnginePipelineGetNodesForKey(TVXEnginePipeline* pipeline, const char* key,
                                                                 bool create) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(key)) return nullptr;
    auto found = pipeline->nodeLists.find(key);
    if (found != pipeline->nodeLists.end()) return &found->second;
    if (!create) return nullptr;
    return &pipeline->nodeLists[key];
}

RfIndex TVXEnginePipelineGetValuesCountForKey(TVXEnginePipeline* pipeline, const char* key) {
    const std::vector<Ref<TVXNode>>* list = TVXEnginePipelineGetNodesForKey(pipeline, key, false);
    return list ? static_cast<RfIndex>(list->size()) : 0;
}

bool TVXEnginePipelineAddNodeForKeyIfAbsent(TVXEnginePipeline* pipeline, TVXNode* node, const char* key) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(key)) return false;
    std::vector<Ref<TVXNode>>& list = pipeline->nodeLists[key];
    if (std::find(list.begin(), list.end(), node) != list.end()) return false;
    list.emplace_back(node);
    lightListChanged(pipeline, key);
    return true;
}

bool TVXEnginePipelineRemoveNodeForKey(TVXEnginePipeline* pipeline, TVXNode* node, const char* key) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(key)) return false;
    auto found = pipeline->nodeLists.find(key);
    if (found == pipeline->nodeLists.end()) return false;
    auto at = std::find(found->second.begin(), found->second.end(), node);
    if (at == found->second.end()) return false;
    found->second.erase(at);
    lightListChanged(pipeline, key);
    return true;
}

void TVXEnginePipelineRemoveNodesForKey(TVXEnginePipeline* pipeline, const char* key) {
    if (TVX_CHECK_ARGUMENT(pipeline) && TVX_CHECK_ARGUMENT(key)) pipeline->nodeLists.erase(key);
}

void TVXEnginePipelineRemoveNodeForAllKeys(TVXEnginePipeline* pipeline, TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !TVX_CHECK_ARGUMENT(node)) return;
    for (auto& [key, list] : pipeline->nodeLists) {
        auto at = std::find(list.begin(), list.end(), node);
        if (at == list.end()) continue;
        list.erase(at);
        lightListChanged(pipeline, key.c_str());
    }
}

void TVXEnginePipelineDiscardNode(TVXEnginePipeline* pipeline, TVXNode* node) {
    TVXEnginePipelineRemoveNodeForAllKeys(pipeline, node);
}

bool TVXEnginePipelineApplyNotificationQueue(TVXEnginePipeline* pipeline) {
    if (!TVX_CHECK_ARGUMENT(pipeline) || !pipeline->queue) return false;
    Ref<TVXEngineNotificationQueue> copy = TVXEngineNotificationQueueCreateCopyAndPurge(pipeline->queue);
    if (!copy) return false;
    ApplyState s{pipeline, false};
    if (TVXEngineNotificationQueueContainsNotificationsForEntityType(copy.get(), TVXLightGetTypeID()))
        s.lightsChanged = true;
    // Node deaths need no handling here: a listed node is held by its list and cannot die.
    TVXEngineNotificationQueueApplyForEntityType(copy.get(), TVXNodeGetTypeID(), applyNode, &s);
    if (s.lightsChanged) {
        pipeline->flags |= kTVXEnginePipelineLightsDirty;
        pipeline->flags &= ~kTVXEnginePipelineLightTypesKnown;
    }
    return s.lightsChanged;
}

void TVXEnginePipelineReset(TVXEnginePipeline* pipeline) {
    if (!TVX_CHECK_ARGUMENT(pipeline)) return;
    pipeline->nodeLists.clear();
    pipeline->flags |= kTVXEnginePipelineLightsDirty;
    pipeline->flags &= ~kTVXEnginePipelineLightTypesKnown;
}
