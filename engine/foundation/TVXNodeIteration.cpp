/*
 * Walks a node tree by mutual recursion: walk runs the callbacks of one node, and walkChildren
 * calls walk on its children. A code travels back up, and only the stop code ends the loop over
 * siblings. The entry function checks its arguments once, so both helpers take node and callbacks
 * as not null.
 */
#include "engine/foundation/TVXNodeIteration.h"

namespace {

// Walks the children; answers true when one of them stopped the walk. The array and each child
// are held while they are walked, so that a callback may change the tree.
bool walkChildren(RfTypeRef node, const TVXNodeIterationCallbacks* callbacks, bool postOrder, void* userData);

int32_t walk(RfTypeRef node, const TVXNodeIterationCallbacks* callbacks, bool postOrder, void* userData) {
    int32_t r = kTVXNodeIterationContinue;
    if (callbacks->willVisit) r = callbacks->willVisit(node, userData);
    if (!postOrder && r == kTVXNodeIterationContinue && callbacks->visit) r = callbacks->visit(node, userData);
    // Other codes still let the walk descend: a willVisit that answers 1 in pre-order suppresses
    // visit for this node, not for its children.
    if (r != kTVXNodeIterationSkipChildren && r != kTVXNodeIterationStop &&
        walkChildren(node, callbacks, postOrder, userData)) {
        // The stop came from below; this node still gets its didVisit, whose answer cannot undo
        // the stop.
        if (callbacks->didVisit) callbacks->didVisit(node, userData);
        return kTVXNodeIterationStop;
    }
    if (!postOrder) return callbacks->didVisit ? callbacks->didVisit(node, userData) : r;
    // In post-order visit comes last: a code other than 0 from didVisit, or from willVisit when
    // there is no didVisit, keeps it from running.
    if (callbacks->didVisit) {
        int32_t r2 = callbacks->didVisit(node, userData);
        if (r2 != kTVXNodeIterationContinue) return r2;
    } else if (r != kTVXNodeIterationContinue) {
        return r;
    }
    return callbacks->visit ? callbacks->visit(node, userData) : kTVXNodeIterationContinue;
}

bool walkChildren(RfTypeRef node, const TVXNodeIterationCallbacks* callbacks, bool postOrder, void* userData) {
    RfArrayRef children = TVXTreeGetChildNodes(node);
    if (!children) return false;
    Ref<KsObject> holdChildren(const_cast<RfArray*>(children));
    // The count is read again on each round, because a callback may have shortened the array.
    for (RfIndex i = 0; i < RfArrayGetCount(children); ++i) {
        RfTypeRef child = RfArrayGetObjectAtIndex(children, i);
        if (!child) continue;
        Ref<KsObject> holdChild(const_cast<KsObject*>(child));
        if (walk(child, callbacks, postOrder, userData) == kTVXNodeIterationStop) return true;
    }
    return false;
}

}  // namespace

int32_t TVXNodeIterateTree(RfTypeRef node, const TVXNodeIterationCallbacks* callbacks, bool postOrder, void* userData) {
    if (!node) {
        TVX_LOG_ERROR("TVXNodeIterateTree : null node");
        return 0;
    }
    if (!callbacks) {
        TVX_LOG_ERROR("TVXNodeIterateTree : no callbacks");
        return 0;
    }
    return walk(node, callbacks, postOrder, userData);
}
