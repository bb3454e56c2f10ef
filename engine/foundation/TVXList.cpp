/*
 * Links engine objects into lists through fields in the objects' own bodies, so adding one
 * allocates no list entry. Adding takes a reference and removing gives it back, while moving and
 * transferring only rewire pointers. Each change has to keep the neighbours' links, the head, the
 * tail and the count in step, and has to drop the lookup cursor if existing indexes shift. The
 * linked mark records membership but not which list, so callers must pass the list that actually
 * holds the object.
 */
#include "engine/foundation/TVXList.h"

#include <cstdlib>

namespace {

// An unchecked cast that relies on the link fields coming first in the body. Objects from outside
// go through checkLinkable before this; those already in a list passed it when they were added.
TVXLinkableBody* linkOf(RfInstance* object) { return static_cast<TVXLinkableBody*>(object->body()); }

// Gives back the references the list still holds, and leaves surviving objects unlinked so that
// they can join another list.
void listFinalize(RfTypeRef object) { TVXListRemoveAllObjects(TVXSelf<TVXList>(object)); }

Ref<RfString> listDescription(RfTypeRef object, RfDictionaryRef) {
    TVXList* list = TVXSelf<TVXList>(object);
    return RfStringCreateWithFormat(kRfAllocatorDefault, nullptr, "<TVXList %p: head %p, tail %p, %d objects>",
                                    static_cast<const void*>(list), static_cast<const void*>(list->head),
                                    static_cast<const void*>(list->tail), static_cast<int>(list->count));
}

void listNodeFinalize(RfTypeRef object) { TVXRelease(TVXSelf<TVXListNode>(object)->value); }

Ref<RfString> listNodeDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXListNode>"); }

const TVXTypeRecord kTVXListClass = {0,       "TVXList", nullptr,         nullptr, listFinalize,
                                     nullptr, nullptr,   listDescription, nullptr};
const TVXTypeRecord kTVXListNodeClass = {0,       "TVXListNode",       nullptr, nullptr, listNodeFinalize, nullptr,
                                         nullptr, listNodeDescription, nullptr};

// Looks at the flags the object's type was registered with, as the body itself carries no sign of
// having link fields.
bool checkLinkable(RfInstance* object) {
    return TVX_ASSERT_TEXT("TVXTypeGetFlags(RfGetTypeID(object)) & kTVXTypeIsLinkable",
                           TVXTypeGetFlags(object->typeID()) & kTVXTypeIsLinkable, "object is not linkable");
}

}  // namespace

RfTypeID TVXListGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTVXListClass);
}

RfTypeID TVXListNodeGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    // The linkable flag is what lets nodes pass checkLinkable.
    return TVXTypeRegister(&slot, &kTVXListNodeClass, kTVXTypeIsLinkable);
}

TVXLinkableBody* TVXLinkableGetLink(RfInstance* object) {
    if (!TVX_CHECK_ARGUMENT(object) || !checkLinkable(object)) return nullptr;
    return linkOf(object);
}

Ref<TVXList> TVXListCreate() {
    Ref<TVXList> list = TVXTypeCreateInstance<TVXListBody>(TVXListGetTypeID());
    // Index 0 is a valid position, so the absence of a cursor needs its own value.
    if (list) list->cursorIndex = kTVXListNoCursor;
    return list;
}

RfIndex TVXListGetCount(TVXList* list) {
    if (!TVX_CHECK_ARGUMENT(list)) return 0;
    return static_cast<RfIndex>(list->count);
}

RfInstance* TVXListGetLastLinkableObject(TVXList* list) {
    if (!TVX_CHECK_ARGUMENT(list)) return nullptr;
    return list->tail;
}

void TVXListAddLinkableObjectLast(TVXList* list, RfInstance* object) {
    if (!TVX_CHECK_ARGUMENT(list) || !TVX_CHECK_ARGUMENT(object) || !checkLinkable(object)) return;
    TVXLinkableBody* link = linkOf(object);
    // Relinking an object that is in a list would overwrite its neighbours and cut that list
    // apart.
    if (!TVX_ASSERT(!link->linked, "object is already in a list")) return;
    TVXRetain(object);
    // Appending shifts no existing index, so the cursor stays valid and is left alone.
    link->previous = list->tail;
    link->next = nullptr;
    link->linked = 1;
    if (list->tail)
        linkOf(list->tail)->next = object;
    else
        list->head = object;
    list->tail = object;
    ++list->count;
}

void TVXListAddLinkableObjectFirst(TVXList* list, RfInstance* object) {
    if (!TVX_CHECK_ARGUMENT(list) || !TVX_CHECK_ARGUMENT(object) || !checkLinkable(object)) return;
    TVXLinkableBody* link = linkOf(object);
    if (!TVX_ASSERT(!link->linked, "object is already in a list")) return;
    TVXRetain(object);
    link->next = list->head;
    link->previous = nullptr;
    link->linked = 1;
    if (list->head)
        linkOf(list->head)->previous = object;
    else
        list->tail = object;
    list->head = object;
    ++list->count;
    // Each object already in the list now sits one position further on, so the cursor's index
    // would be off by one.
    list->cursorObject = nullptr;
    list->cursorIndex = kTVXListNoCursor;
}

void TVXListRemoveLinkableObject(TVXList* list, RfInstance* object) {
    if (!TVX_CHECK_ARGUMENT(list) || !TVX_CHECK_ARGUMENT(object) || !checkLinkable(object)) return;
    TVXLinkableBody* link = linkOf(object);
    if (!link->linked) return;
    // An object without a predecessor must be this list's head. Otherwise nothing is touched,
    // since going on would replace the head with a stranger's successor.
    if (!link->previous && list->head != object) {
        TVX_LOG_ERROR("inconsistency in lru list");
        return;
    }
    if (link->previous)
        linkOf(link->previous)->next = link->next;
    else
        list->head = link->next;
    if (link->next) {
        linkOf(link->next)->previous = link->previous;
    } else if (list->tail == object) {
        list->tail = link->previous;
    } else {
        TVX_LOG_ERROR("inconsistency in lru list (2)");
    }
    // Cleared links and mark let the object be added again, to this list or another.
    link->next = nullptr;
    link->previous = nullptr;
    link->linked = 0;
    --list->count;
    list->cursorObject = nullptr;
    list->cursorIndex = kTVXListNoCursor;
    // Released last: the list's reference may be the final one, and the link fields live inside
    // the object.
    TVXRelease(object);
}

void TVXListMoveLinkableObjectFirst(TVXList* list, RfInstance* object) {
    if (!TVX_CHECK_ARGUMENT(list) || !TVX_CHECK_ARGUMENT(object) || !checkLinkable(object)) return;
    TVXLinkableBody* link = linkOf(object);
    // The head is already in place and an unlinked object is ignored. Neither case changes the
    // order.
    if (!link->linked || list->head == object) {
        if (link->linked) {
            list->cursorObject = nullptr;
            list->cursorIndex = kTVXListNoCursor;
        }
        return;
    }
    // Not the head, yet without a predecessor: the links contradict this list, and the unlinking
    // below would follow a null pointer.
    if (!link->previous) {
        TVX_LOG_ERROR("inconsistency in lru list");
        return;
    }
    // Out of its place...
    linkOf(link->previous)->next = link->next;
    if (link->next)
        linkOf(link->next)->previous = link->previous;
    else
        list->tail = link->previous;
    // ...and in front.
    link->previous = nullptr;
    // The object has a predecessor here, so the list keeps at least one other object and its head
    // is not null. Moving C in A B C gives C A B, with B as the new tail.
    link->next = list->head;
    linkOf(list->head)->previous = object;
    list->head = object;
    list->cursorObject = nullptr;
    list->cursorIndex = kTVXListNoCursor;
}

void TVXListRemoveAllObjects(TVXList* list) {
    if (!TVX_CHECK_ARGUMENT(list)) return;
    while (list->tail) {
        int64_t before = list->count;
        TVXListRemoveLinkableObject(list, list->tail);
        // A tail the list cannot unlink (logged) would be met again and again.
        if (list->count == before) break;
    }
}

RfInstance* TVXListGetLinkableObjectAtIndex(TVXList* list, RfIndex index) {
    if (!TVX_CHECK_ARGUMENT(list)) return nullptr;
    if (index < 0 || index >= list->count) return nullptr;
    const uint64_t target = static_cast<uint64_t>(index);
    const uint64_t last = static_cast<uint64_t>(list->count - 1);
    RfInstance* at;
    uint64_t position;
    uint64_t distance;
    // The tail wins a tie. With 10 objects and target 7, the tail is 2 steps away and the head 7,
    // so the walk begins at the tail unless the cursor is closer.
    if (last - target <= target) {
        at = list->tail;
        position = last;
        distance = last - target;
    } else {
        at = list->head;
        position = 0;
        distance = target;
    }
    // A cursor at 6 would be 1 step from target 7 and beats the tail's 2.
    if (list->cursorObject && list->cursorIndex != kTVXListNoCursor) {
        uint64_t fromCursor = list->cursorIndex > target ? list->cursorIndex - target : target - list->cursorIndex;
        if (fromCursor < distance) {
            at = list->cursorObject;
            position = list->cursorIndex;
        }
    }
    // Just one of the two loops runs, depending on which side of the target the start lies.
    while (position < target) {
        at = linkOf(at)->next;
        ++position;
    }
    while (position > target) {
        at = linkOf(at)->previous;
        --position;
    }
    // Remembering the result makes a scan by ascending or descending index cost one step per call.
    // The cursor holds no reference, which is why removal has to drop it.
    list->cursorObject = at;
    list->cursorIndex = target;
    return at;
}

void TVXListTransferObjects(TVXList* from, TVXList* to) {
    // A list moved onto itself would be emptied by the resets below, without its objects being
    // released.
    if (!TVX_CHECK_ARGUMENT(from) || !TVX_CHECK_ARGUMENT(to) || from == to) return;
    if (from->head) {
        if (to->head) {
            // Joins the end of one chain to the start of the other, so the cost does not depend on
            // the lengths: A B moved to C D gives A B C D. The objects stay marked as linked
            // throughout.
            linkOf(from->tail)->next = to->head;
            linkOf(to->head)->previous = from->tail;
        } else {
            to->tail = from->tail;
        }
        to->head = from->head;
        to->count += from->count;
    }
    // The references now belong to the other list; a head or tail left here would let both lists
    // release the same objects.
    from->head = nullptr;
    from->tail = nullptr;
    from->count = 0;
    from->cursorObject = nullptr;
    from->cursorIndex = kTVXListNoCursor;
    to->cursorObject = nullptr;
    to->cursorIndex = kTVXListNoCursor;
}

Ref<TVXListNode> TVXListNodeCreate() { return TVXTypeCreateInstance<TVXListNodeBody>(TVXListNodeGetTypeID()); }

RfTypeRef TVXListNodeGetValue(TVXListNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    return node->value;
}

void TVXListNodeSetValue(TVXListNode* node, RfTypeRef value) {
    if (!TVX_CHECK_ARGUMENT(node) || node->value == value) return;
    RfTypeRef old = node->value;
    // The new value is retained before the old one is released, because the old value may hold the
    // last other reference to the new one.
    node->value = TVXRetain(value);
    TVXRelease(old);
}
