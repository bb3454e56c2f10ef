#pragma once
// The rendering state of one rendered root node of an engine context: the lists of the nodes of
// that tree that carry lights, cameras, skinners, morphers, geometries, floors and levels of
// detail, the light bookkeeping flags of the engine context and, while it observes, the queue of
// scene changes recorded on other threads. Used by the rendering thread only.
//
// The node lists hold their nodes retained: a node that leaves the scene on another thread and
// loses its last owner there stays alive, and listed, until the rendering thread applies the
// queue, so the lists never hold a dead node, nor a new object at a dead node's address.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/TVXNode.h"
#include "engine/renderer/TVXEngineNotificationQueue.h"

enum : uint8_t {
    kTVXEnginePipelineLightsDirty = 1u << 0,
    kTVXEnginePipelineOnlyAmbientLights = 1u << 1,
    kTVXEnginePipelineLightTypesKnown = 1u << 2,
};

struct TVXEnginePipelineBody {
    std::unordered_map<std::string, std::vector<Ref<TVXNode>>> nodeLists;  // attribute key → nodes
    TVXEngineNotificationQueue* queue;                                     // owned while observing
    uint8_t flags;
};
using TVXEnginePipeline = RfInstanceOf<TVXEnginePipelineBody>;

RfTypeID TVXEnginePipelineGetTypeID();
// Not observing, lights dirty.
Ref<TVXEnginePipeline> TVXEnginePipelineCreate();
void TVXEnginePipelineStartObserving(TVXEnginePipeline* pipeline);
void TVXEnginePipelineStopObserving(TVXEnginePipeline* pipeline);
TVXEngineNotificationQueue* TVXEnginePipelineGetNotificationQueue(TVXEnginePipeline* pipeline);

// The nodes listed under the key, in the order they were added (an empty list is made when missing
// and `create` is true; otherwise null).
const std::vector<Ref<TVXNode>>* TVXEnginePipelineGetNodesForKey(TVXEnginePipeline* pipeline, const char* key,
                                                                 bool create);
RfIndex TVXEnginePipelineGetValuesCountForKey(TVXEnginePipeline* pipeline, const char* key);
// Appends when absent and answers whether it did; a change of the light list clears the light
// types known.
bool TVXEnginePipelineAddNodeForKeyIfAbsent(TVXEnginePipeline* pipeline, TVXNode* node, const char* key);
// Removes the node and answers whether it was there.
bool TVXEnginePipelineRemoveNodeForKey(TVXEnginePipeline* pipeline, TVXNode* node, const char* key);
void TVXEnginePipelineRemoveNodesForKey(TVXEnginePipeline* pipeline, const char* key);
void TVXEnginePipelineRemoveNodeForAllKeys(TVXEnginePipeline* pipeline, TVXNode* node);
void TVXEnginePipelineDiscardNode(TVXEnginePipeline* pipeline, TVXNode* node);

// Takes the queue's events recorded so far and applies them: a node that left the scene leaves the
// lists with its subtree, a node whose listed attribute changed is listed again or not, and a change of lights (light
// events, light attributes, light visibility) sets the lights dirty. Answers whether the lights changed. Events
// recorded meanwhile wait for the next call.
bool TVXEnginePipelineApplyNotificationQueue(TVXEnginePipeline* pipeline);
// Empties the node lists, sets lights dirty and clears light types known.
void TVXEnginePipelineReset(TVXEnginePipeline* pipeline);
