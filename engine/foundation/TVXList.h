#pragma once
// An intrusive doubly linked list of engine objects: the command queue of transactions and the
// least-recently-used lists of the render engine. A linkable object is an engine object whose
// body begins with the link fields (TVXLinkableBody) and whose type registered as linkable; it is
// in at most one list at a time, and the list holds one reference to it. Index look-ups keep a
// cursor (the object last found and its index) that every change moving indices drops.
//
// TVXListNode is the general-purpose linkable object: the link fields and a retained value.

#include <cstdint>

#include "engine/foundation/TVXRuntime.h"

struct TVXLinkableBody {
    RfInstance* next;      // not retained
    RfInstance* previous;  // not retained
    uint8_t linked;
};

struct TVXListNodeBody {
    TVXLinkableBody link;
    RfTypeRef value;  // retained
};
using TVXListNode = RfInstanceOf<TVXListNodeBody>;

struct TVXListBody {
    RfInstance* head;
    RfInstance* tail;
    RfInstance* cursorObject;
    uint64_t cursorIndex;  // all ones: no cursor
    int64_t count;
};
using TVXList = RfInstanceOf<TVXListBody>;

inline constexpr uint64_t kTVXListNoCursor = UINT64_MAX;

RfTypeID TVXListGetTypeID();
RfTypeID TVXListNodeGetTypeID();

// The link fields of a linkable object, or null (with an assertion) for anything else.
TVXLinkableBody* TVXLinkableGetLink(RfInstance* object);

Ref<TVXList> TVXListCreate();
RfIndex TVXListGetCount(TVXList* list);
RfInstance* TVXListGetLastLinkableObject(TVXList* list);
// Retains the object and links it after the tail (or before the head, dropping the cursor). An
// object that is already in a list is refused with an assertion.
void TVXListAddLinkableObjectLast(TVXList* list, RfInstance* object);
void TVXListAddLinkableObjectFirst(TVXList* list, RfInstance* object);
// Unlinks the object, drops the cursor and releases the object; nothing for an unlinked object.
void TVXListRemoveLinkableObject(TVXList* list, RfInstance* object);
// Moves a linked object to the head (no retain or release); the cursor is dropped.
void TVXListMoveLinkableObjectFirst(TVXList* list, RfInstance* object);
void TVXListRemoveAllObjects(TVXList* list);
// The object at an index below the count (null for any other index), walked from the nearest of
// the head, the tail and the cursor.
RfInstance* TVXListGetLinkableObjectAtIndex(TVXList* list, RfIndex index);
// Moves all of `from`'s objects, in order, in front of `to`'s: `from` becomes empty with no
// cursor, `to`'s cursor is dropped; no reference count changes.
void TVXListTransferObjects(TVXList* from, TVXList* to);

Ref<TVXListNode> TVXListNodeCreate();
RfTypeRef TVXListNodeGetValue(TVXListNode* node);
void TVXListNodeSetValue(TVXListNode* node, RfTypeRef value);
