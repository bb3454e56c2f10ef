#pragma once
// Protocol tables: the optional behaviour that engine types share without inheritance (being
// written to and read from property lists, being animated, describing their fields, being a tree,
// having bounding volumes, deforming geometry, observing changes of their values, belonging to a
// scene, being searched by identifier). A type registers one constant table per protocol the
// first time one of its instances is created; the first table registered for a type stays.
// Dispatchers take any object and call its type's entry, or answer a neutral result when the
// object is null or its type has no table.

#include <cstddef>

#include "engine/foundation/TVXBaseTypes.h"
#include "engine/foundation/TVXRuntime.h"
#include "platform/Ks/core/KsError.h"

// Objects of other layers that the protocols pass on: the scene library of serialisation and the
// scene identifier of scene links (engine objects of their own types).
using TVXLibraryRef = RfTypeRef;
using TVXSceneIDRef = RfTypeRef;
struct TVXVector3;
struct TVXSphere;

enum TVXProtocol : uint32_t {
    kTVXProtocolSerializable = 0,
    kTVXProtocolAnimatable = 1,
    kTVXProtocolIntrospectable = 2,
    kTVXProtocolTree = 3,
    kTVXProtocolBoundingVolumes = 4,
    kTVXProtocolFXDeformer = 5,
    kTVXProtocolKVO = 6,
    kTVXProtocolSceneLink = 7,
    kTVXProtocolSearchByID = 8,
};

// Property lists are KsValue trees; a null value stands for "no property list". Options are the
// reader's or writer's option dictionary, passed through unchanged (null when there are none).
struct TVXSerializableTable {
    bool (*initWithPropertyList)(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                                 Ref<KsError>* error);
    KsValue (*copyPropertyList)(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options,
                                Ref<KsError>* error);
    bool (*finalizeDeserialization)(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList,
                                    Ref<KsError>* error);
    void (*fillLibraryForSerialization)(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options);
};

struct TVXAnimatableTable {
    // Writes an animated value into the object and performs the side effects of the change.
    void (*setValue)(RfTypeRef object, void* destination, const void* source, size_t byteCount);
    // Brings the value at the address up to date before it is read.
    void (*prepareValue)(RfTypeRef object, void* address);
};

struct TVXIntrospectableTable {
    // A new array of instance-variable descriptions (TVXInstanceVariableDescriptionMake).
    KsValue (*copyInstanceVariables)(RfTypeRef object);
};

struct TVXTreeTable {
    RfArrayRef (*getChildNodes)(RfTypeRef node);
    void (*addChildNode)(RfTypeRef node, RfTypeRef child);
    void (*insertChildNodeAtIndex)(RfTypeRef node, RfTypeRef child, RfIndex index);
    void (*replaceChildNodeAtIndex)(RfTypeRef node, RfTypeRef child, RfIndex index);
    RfIndex (*getChildNodesCount)(RfTypeRef node);
    RfTypeRef (*getChildNodeAtIndex)(RfTypeRef node, RfIndex index);
    RfTypeRef (*getParent)(RfTypeRef node);
    void (*removeFromParentNode)(RfTypeRef node);
};

struct TVXBoundingVolumesTable {
    bool (*getBoundingBox)(RfTypeRef object, bool includeChildren, TVXVector3* minimum, TVXVector3* maximum);
    bool (*getBoundingSphere)(RfTypeRef object, bool includeChildren, TVXSphere* sphere);
};

// A deformer in the deformer stacks of the effects: the three arguments of setup and eval are the
// stack's own.
struct TVXFXDeformerTable {
    RfIndex (*getChannelMask)(RfTypeRef deformer);
    bool (*isEnabled)(RfTypeRef deformer);
    bool (*isUpToDate)(RfTypeRef deformer);
    void (*setup)(RfTypeRef deformer, void* argument1, void* argument2, void* argument3);
    RfIndex (*eval)(RfTypeRef deformer, void* argument1, void* argument2, void* argument3, double time);
    void (*cleanup)(RfTypeRef deformer);
};

// The value is the address of a field inside the object, or an object the object owns when that
// one reports its own change.
struct TVXKVOTable {
    void (*valueWillChange)(RfTypeRef object, const void* value);
    void (*valueDidChange)(RfTypeRef object, const void* value);
};

struct TVXSceneLinkTable {
    TVXSceneIDRef (*getSceneID)(RfTypeRef object);
    void (*setSceneID)(RfTypeRef object, TVXSceneIDRef sceneID);
    void (*sceneDidChange)(RfTypeRef object);
};

struct TVXSearchByIDTable {
    // The object at or below this one whose entity identifier equals the given one (TVXEqual).
    RfTypeRef (*searchByID)(RfTypeRef object, RfTypeRef identifier);
};

// Registration; a type ID of 0 is ignored, and a second table for a type changes nothing.
void TVXRegisterSerializableProtocol(RfTypeID typeID, const TVXSerializableTable* table);
void TVXRegisterAnimatableProtocol(RfTypeID typeID, const TVXAnimatableTable* table);
void TVXRegisterIntrospectableProtocol(RfTypeID typeID, const TVXIntrospectableTable* table);
void TVXRegisterTreeProtocol(RfTypeID typeID, const TVXTreeTable* table);
void TVXRegisterBoundingVolumesProtocol(RfTypeID typeID, const TVXBoundingVolumesTable* table);
void TVXRegisterFXDeformerProtocol(RfTypeID typeID, const TVXFXDeformerTable* table);
void TVXRegisterKVOProtocol(RfTypeID typeID, const TVXKVOTable* table);
void TVXRegisterSceneLinkProtocol(RfTypeID typeID, const TVXSceneLinkTable* table);
void TVXRegisterSearchByIDProtocol(RfTypeID typeID, const TVXSearchByIDTable* table);

// False for a protocol number above 8 or a type without a table of that protocol (every type
// before its first instance).
bool TVXTypeConformsToProtocol(RfTypeID typeID, uint32_t protocol);

// The table of an object's type, or null.
const TVXSerializableTable* TVXGetSerializableTable(RfTypeRef object);
const TVXAnimatableTable* TVXGetAnimatableTable(RfTypeRef object);
const TVXIntrospectableTable* TVXGetIntrospectableTable(RfTypeRef object);
const TVXTreeTable* TVXGetTreeTable(RfTypeRef object);
const TVXBoundingVolumesTable* TVXGetBoundingVolumesTable(RfTypeRef object);
const TVXFXDeformerTable* TVXGetFXDeformerTable(RfTypeRef object);
const TVXKVOTable* TVXGetKVOTable(RfTypeRef object);
const TVXSceneLinkTable* TVXGetSceneLinkTable(RfTypeRef object);
const TVXSearchByIDTable* TVXGetSearchByIDTable(RfTypeRef object);

// Dispatchers, with their answers without a table.
bool TVXInitWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                             Ref<KsError>* error);  // false
KsValue TVXCopyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options,
                            Ref<KsError>* error);  // null
bool TVXFinalizeDeserialization(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList,
                                Ref<KsError>* error);  // false
void TVXFillLibraryForSerialization(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options);
// Without a table: copies the bytes (nothing when the object is null).
void TVXSetValue(RfTypeRef object, void* destination, const void* source, size_t byteCount);
void TVXPrepareValue(RfTypeRef object, void* address);
KsValue TVXCopyInstanceVariables(RfTypeRef object);  // null
RfArrayRef TVXTreeGetChildNodes(RfTypeRef node);     // null
void TVXTreeAddChildNode(RfTypeRef node, RfTypeRef child);
void TVXTreeInsertChildNodeAtIndex(RfTypeRef node, RfTypeRef child, RfIndex index);
void TVXTreeReplaceChildNodeAtIndex(RfTypeRef node, RfTypeRef child, RfIndex index);
RfIndex TVXTreeGetChildNodesCount(RfTypeRef node);                    // 0
RfTypeRef TVXTreeGetChildNodeAtIndex(RfTypeRef node, RfIndex index);  // null
RfTypeRef TVXTreeGetParent(RfTypeRef node);                           // null
void TVXTreeRemoveFromParentNode(RfTypeRef node);
bool TVXGetBoundingBox(RfTypeRef object, bool includeChildren, TVXVector3* minimum, TVXVector3* maximum);  // false
bool TVXGetBoundingSphere(RfTypeRef object, bool includeChildren, TVXSphere* sphere);                      // false
RfIndex TVXFXDeformerGetChannelMask(RfTypeRef deformer);                                                   // 0
bool TVXFXDeformerIsEnabled(RfTypeRef deformer);                                                           // false
bool TVXFXDeformerIsUpToDate(RfTypeRef deformer);                                                          // false
void TVXFXDeformerSetup(RfTypeRef deformer, void* argument1, void* argument2, void* argument3);
RfIndex TVXFXDeformerEval(RfTypeRef deformer, void* argument1, void* argument2, void* argument3,
                          double time);  // 0
void TVXFXDeformerCleanup(RfTypeRef deformer);
void TVXValueWillChange(RfTypeRef object, const void* value);
void TVXValueDidChange(RfTypeRef object, const void* value);
TVXSceneIDRef TVXGetSceneID(RfTypeRef object);  // null
// Reads the current identifier; when it is another reference, sets the new one, then tells the
// object that its scene changed.
void TVXSetSceneID(RfTypeRef object, TVXSceneIDRef sceneID);
RfTypeRef TVXSearchByID(RfTypeRef object, RfTypeRef identifier);  // null

// Instance-variable descriptions: dictionaries of "name" (string), "type" (base type, 32-bit
// integer), "address" (pointer-sized integer) and "semantic" (32-bit integer).
KsDictionary TVXInstanceVariableDescriptionMake(const char* name, TVXBaseType type, const void* address,
                                                TVXTypeSemantic semantic);
// The "address" entry, or null when the description has none.
void* TVXInstanceVariableDescriptionGetAddress(const KsValue& description);

// Registers, once per process, the Introspectable tables of the platform's arrays (one
// description per element: name its index, type pointer, semantic object, address the element)
// and dictionaries (one per entry: name the key, in enumeration order).
void TVXRegisterFoundationAsIntrospectable();
extern const TVXIntrospectableTable kTVXRfArrayContextClassIntrospectable;
extern const TVXIntrospectableTable kTVXRfDictionaryContextClassIntrospectable;
