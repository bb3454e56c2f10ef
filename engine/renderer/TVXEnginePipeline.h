#pragma once
// The rendering state of one rendered root node of an engine context: the lists of the nodes of
// that tree that carry lights, cameras, skinners, morphers, geometries, floors and levels of
// detail, the light bookkeeping flags of the engine context and, while it observes, the queue of
// scene changes recorded on other threads, and every renderer element of the tree sorted into a
// tree of draw lists keyed by the renderer context's ordering criteria (priority, opacity,
// primitive type, profile), so that draw order comes from insertion and consecutive elements
// share their primitive type and profile. Used by the rendering thread only.
//
// The node lists hold their nodes retained: a node that leaves the scene on another thread and
// loses its last owner there stays alive, and listed, until the rendering thread applies the
// queue, so the lists never hold a dead node, nor a new object at a dead node's address.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXNode.h"
#include "engine/renderer/TVXEngineNotificationQueue.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererElement.h"

enum : uint8_t {
    kTVXEnginePipelineLightsDirty = 1u << 0,
    kTVXEnginePipelineOnlyAmbientLights = 1u << 1,
    kTVXEnginePipelineLightTypesKnown = 1u << 2,
};

// Ordering criteria.
enum : int64_t {
    kTVXOrderingProfile = 0,
    kTVXOrderingOpacity = 1,
    kTVXOrderingDoubleSided = 2,
    kTVXOrderingPrimitiveType = 3,
    kTVXOrderingPriority = 4,
};

// One draw list: its elements, newest first.
struct TVXEnginePipelineListBody {
    std::vector<Ref<TVXRendererElement>> elements;  // the newest last
};

RfTypeID TVXEnginePipelineListGetTypeID();
Ref<TVXEnginePipelineList> TVXEnginePipelineListCreate();
// Inserts at the head and sets the element's list; an element already in a list is reported
// ("TVXEnginePipelineListAddRendererElement: inconsistency, rendererElement already inside
// pipelineList") and left alone.
void TVXEnginePipelineListAddRendererElement(TVXEnginePipelineList* list, TVXRendererElement* element);
// Unlinks it and clears its list; one of another list is reported ("TVXRendererElement unexpected
// list").
void TVXEnginePipelineListRemoveRendererElement(TVXEnginePipelineList* list, TVXRendererElement* element);
void TVXEnginePipelineListRemoveAllRendererElements(TVXEnginePipelineList* list);
// In draw order (newest first).
std::vector<TVXRendererElement*> TVXEnginePipelineListGetRendererElements(TVXEnginePipelineList* list);

namespace detail {
// Model node → render node (retained), by open addressing over the node's address: the render
// tree's walk looks every node up each frame, and a table of its own takes one probe where a
// chained map takes a division and two pointer hops.
class TVXRenderNodeTable {
public:
    TVXRenderNodeTable() = default;
    TVXRenderNodeTable(const TVXRenderNodeTable&) = delete;
    TVXRenderNodeTable& operator=(const TVXRenderNodeTable&) = delete;
    ~TVXRenderNodeTable() { clear(); }

    TVXRenderNode* find(const void* key) const {
        if (slots_.empty() || !key) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hashOf(key) & mask;; i = (i + 1) & mask) {
            if (slots_[i].key == key) return slots_[i].value;
            if (!slots_[i].key) return nullptr;
        }
    }
    // The key must be absent; answers the stored render node.
    TVXRenderNode* insert(const void* key, Ref<TVXRenderNode> value);
    // Removes the key's entry and hands its render node over (null when absent).
    Ref<TVXRenderNode> take(const void* key);
    // Empties the table first, then releases what it held.
    void clear();
    size_t size() const { return count_; }

private:
    struct Slot {
        const void* key;
        TVXRenderNode* value;
    };
    static size_t hashOf(const void* key) {
        uint64_t k = uint64_t(reinterpret_cast<uintptr_t>(key));
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return size_t(k);
    }
    void grow();
    std::vector<Slot> slots_;
    size_t count_ = 0;
};

// What the render tree's walk keeps between frames (TVXRenderTree.cpp).
struct TVXRenderTreeCache;

// A level of the ordering tree: below the last criterion, a draw list.
struct TVXOrderingLevel {
    std::map<int64_t, std::unique_ptr<TVXOrderingLevel>> children;
    Ref<TVXEnginePipelineList> list;
};
}  // namespace detail

struct TVXEnginePipelineBody {
    std::unordered_map<std::string, std::vector<Ref<TVXNode>>> nodeLists;      // attribute key → nodes
    std::unordered_map<const void*, Ref<TVXEnginePipelineList>> elementLists;  // element → its list
    detail::TVXRenderNodeTable renderNodes;                                    // model node → render node
    // Who draws what, so that a changed geometry or profile reaches its users: geometry (identity)
    // → the render nodes whose elements draw it; profile (identity) → the elements drawn with it.
    // Each user is held with the number of its filed elements that use the object.
    template <class T>
    struct Users {
        std::unordered_map<const void*, std::pair<Ref<T>, int64_t>> byIdentity;
    };
    std::unordered_map<const void*, Users<TVXRenderNode>> geometryUsers;
    std::unordered_map<const void*, Users<TVXRendererElement>> profileUsers;
    // element → the geometry and profile it was filed as a user of (either may be null), since
    // both can have changed by the time it leaves
    std::unordered_map<const void*, std::pair<const void*, const void*>> elementUses;
    detail::TVXOrderingLevel ordering;
    TVXEngineNotificationQueue* queue;  // owned while observing
    uint8_t flags;
    // Counts the render nodes made and dropped and the elements filed and taken out of the draw
    // lists: the render tree's walk keeps what it recorded only while the count stays the same.
    uint64_t changes;
    std::shared_ptr<detail::TVXRenderTreeCache> treeCache;
};
using TVXEnginePipeline = RfInstanceOf<TVXEnginePipelineBody>;

RfTypeID TVXEnginePipelineGetTypeID();
// Not observing, lights dirty.
Ref<TVXEnginePipeline> TVXEnginePipelineCreate();
void TVXEnginePipelineStartObserving(TVXEnginePipeline* pipeline);
void TVXEnginePipelineStopObserving(TVXEnginePipeline* pipeline);
TVXEngineNotificationQueue* TVXEnginePipelineGetNotificationQueue(TVXEnginePipeline* pipeline);

// The node's render node, made when missing and `create` is true; not retained for the caller.
TVXRenderNode* TVXEnginePipelineGetRenderNodeForNode(TVXEnginePipeline* pipeline, TVXNode* node, bool create);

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
// Drops the node's render node (its elements leave the draw lists) and takes the node out of
// every list.
void TVXEnginePipelineDiscardNode(TVXEnginePipeline* pipeline, TVXNode* node);

// The render nodes drawing the geometry and the elements drawn with the profile, in no order.
std::vector<Ref<TVXRenderNode>> TVXEnginePipelineCopyGeometryUsers(TVXEnginePipeline* pipeline, RfTypeRef geometry);
std::vector<Ref<TVXRendererElement>> TVXEnginePipelineCopyProfileUsers(TVXEnginePipeline* pipeline, RfTypeRef profile);

// Takes the queue's events recorded so far and applies them: a node that left the scene is
// discarded with its subtree, a node whose attribute changed is synchronised again, one whose
// opacity or priority changed leaves the draw lists with its subtree (the next walk files it
// under its new keys), the users of a changed geometry make their elements again (all of them
// first leave the draw lists when its edge antialiasing changed), the elements of a changed
// profile leave the draw lists and take up their profile again, and a change of lights (light
// events, light attributes, light visibility) sets the lights dirty. Answers whether the lights changed. Events
// recorded meanwhile wait for the next call.
bool TVXEnginePipelineApplyNotificationQueue(TVXEnginePipeline* pipeline);
// The key the element takes for one criterion.
int64_t TVXEnginePipelineKeyForCriterion(TVXRendererElement* element, int64_t criterion);
// Files the element into the draw list of its keys under the context's criteria. An element
// already in a pipeline is reported ("TVXEnginePipelineAddRendererElement: rendererElement already
// in pipeline") and left alone.
void TVXEnginePipelineAddRendererElement(TVXEnginePipeline* pipeline, TVXRendererContext* context,
                                         TVXRendererElement* element);
// Nothing for an element outside any pipeline; emptied levels of the tree stay.
void TVXEnginePipelineRemoveRendererElement(TVXEnginePipeline* pipeline, TVXRendererElement* element);
using TVXRendererElementApplier = void (*)(TVXRendererElement* element, void* argument);
void TVXEnginePipelineApplyForAllRendererElements(TVXEnginePipeline* pipeline, TVXRendererElementApplier function,
                                                  void* argument);
// Hands every element to the function in draw order: priorities ascending; within one, opaque
// lists before transparent ones, primitive types triangles, strips, lines, points; opaque elements
// in list order, transparent ones of a priority sorted by view depth (eye-space z of the middle of
// their mesh element's box, farthest first). Lines are visited inside the context's projection
// tweaked for line offset, for the camera when one is given. Elements of a list reached under the
// opaque key whose first element has turned transparent are drawn in list order with the others.
void TVXEnginePipelineVisitInDrawOrder(TVXEnginePipeline* pipeline, TVXRendererContext* context, TVXCamera* camera,
                                       TVXRendererElementApplier function, void* argument);
// Empties every draw list and keeps the tree.
void TVXEnginePipelineRemoveOrderedListsFromPool(TVXEnginePipeline* pipeline);
// Empties the node lists and the draw lists, sets lights dirty and clears light types known.
void TVXEnginePipelineReset(TVXEnginePipeline* pipeline);
