#pragma once
// The walk over a node tree, pre-order or post-order, with three callbacks (each may be absent):
// will-visit, visit and did-visit, each answering 0 to go on, 2 not to walk the node's children,
// 3 to stop the whole walk, or another code that the walk passes on. Children are found through
// the Tree protocol, in array order; an object without a Tree table has none.

#include <cstdint>

#include "engine/foundation/TVXProtocols.h"

enum : int32_t {
    kTVXNodeIterationContinue = 0,
    kTVXNodeIterationSkipChildren = 2,
    kTVXNodeIterationStop = 3,
};

using TVXNodeIterationCallback = int32_t (*)(RfTypeRef node, void* userData);
struct TVXNodeIterationCallbacks {
    TVXNodeIterationCallback willVisit;
    TVXNodeIterationCallback visit;
    TVXNodeIterationCallback didVisit;
};

// The code of the walk; 0 for a null node ("TVXNodeIterateTree : null node") or null callbacks
// ("TVXNodeIterateTree : no callbacks").
int32_t TVXNodeIterateTree(RfTypeRef node, const TVXNodeIterationCallbacks* callbacks, bool postOrder, void* userData);
