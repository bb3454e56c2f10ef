/*
 * Connects engine objects to optional behaviour through tables of function pointers kept in slots
 * of their runtime type. Registration puts a table into the slot numbered by its protocol; a
 * dispatcher later finds the table through the object's type and calls one entry with the
 * arguments unchanged. Both the table and the single entry may be absent, so dispatchers test the
 * two before the call and otherwise give a neutral answer or do nothing. The file also supplies
 * ready tables for the platform's arrays and dictionaries, which describe their contents as name,
 * type, address and semantic. Those take effect only after the foundation registration has run.
 */
#include "engine/foundation/TVXProtocols.h"

#include <cstring>
#include <mutex>
#include <string>

#include "engine/foundation/TVXTypeSlots.h"

namespace {

// The registries are the types' protocol slots: set once, read without a lock.
void registerTable(RfTypeID typeID, TVXProtocol protocol, const void* table) {
    // Leaving out a null table keeps the slot free, so a later call with a real table can still
    // fill it.
    if (typeID == kRfNotATypeID || !table) return;
    RfRuntimeSetTypeSlot(typeID, protocol, table);
}

// The cast from the untyped slot is unchecked: Table must be the struct that the registration
// function stores under the same protocol number, or entries would be called through the wrong
// signatures.
template <class Table>
const Table* tableOf(RfTypeRef object, TVXProtocol protocol) {
    return static_cast<const Table*>(RfGetTypeSlot(object, protocol));
}

// Describes the elements by position: an array of three gives the names "0", "1" and "2". The
// address is the element pointer itself, stored as an integer that holds no reference, so a
// description is usable only while something else keeps the element alive.
KsValue arrayInstanceVariables(RfTypeRef object) {
    RfArrayRef array = RfArrayCast(object);
    KsArray descriptions;
    for (RfIndex i = 0, n = RfArrayGetCount(array); i < n; ++i)
        descriptions.push_back(TVXInstanceVariableDescriptionMake(
            std::to_string(i).c_str(), kTVXBaseTypePointer, RfArrayGetValueAtIndex(array, i), kTVXTypeSemanticObject));
    return descriptions;
}

// Describes the entries in enumeration order, so positions in the result carry no meaning; the
// name identifies the entry. As with arrays, the value's address is stored without a reference to
// the value.
KsValue dictionaryInstanceVariables(RfTypeRef object) {
    RfDictionaryRef dictionary = RfDictionaryCast(object);
    KsArray descriptions;
    if (dictionary) {
        dictionary->forEach([&](const void* key, const void* value) {
            // A string key gives its own text; for a key of another type there is no text, and its
            // description serves as the name.
            const std::string* text = RfStringGetText(static_cast<RfTypeRef>(key));
            std::string name = text ? *text : RfCopyDescription(static_cast<RfTypeRef>(key))->value().stringValue();
            descriptions.push_back(
                TVXInstanceVariableDescriptionMake(name.c_str(), kTVXBaseTypePointer, value, kTVXTypeSemanticObject));
        });
    }
    return descriptions;
}

}  // namespace

// The type slots refer to these tables by pointer, so they need to last for the whole process.
// Their extern declarations in the header give them external linkage, which a namespace-scope
// const would not have by itself.
const TVXIntrospectableTable kTVXRfArrayContextClassIntrospectable = {arrayInstanceVariables};
const TVXIntrospectableTable kTVXRfDictionaryContextClassIntrospectable = {dictionaryInstanceVariables};

// The typed parameter is what ties a table's struct to its protocol number, since the slot below
// keeps only an untyped pointer. A new protocol needs its number here and in its table getter to
// agree.
void TVXRegisterSerializableProtocol(RfTypeID typeID, const TVXSerializableTable* table) {
    registerTable(typeID, kTVXProtocolSerializable, table);
}
void TVXRegisterAnimatableProtocol(RfTypeID typeID, const TVXAnimatableTable* table) {
    registerTable(typeID, kTVXProtocolAnimatable, table);
}
void TVXRegisterIntrospectableProtocol(RfTypeID typeID, const TVXIntrospectableTable* table) {
    registerTable(typeID, kTVXProtocolIntrospectable, table);
}
void TVXRegisterTreeProtocol(RfTypeID typeID, const TVXTreeTable* table) {
    registerTable(typeID, kTVXProtocolTree, table);
}
void TVXRegisterBoundingVolumesProtocol(RfTypeID typeID, const TVXBoundingVolumesTable* table) {
    registerTable(typeID, kTVXProtocolBoundingVolumes, table);
}
void TVXRegisterFXDeformerProtocol(RfTypeID typeID, const TVXFXDeformerTable* table) {
    registerTable(typeID, kTVXProtocolFXDeformer, table);
}
void TVXRegisterKVOProtocol(RfTypeID typeID, const TVXKVOTable* table) {
    registerTable(typeID, kTVXProtocolKVO, table);
}
void TVXRegisterSceneLinkProtocol(RfTypeID typeID, const TVXSceneLinkTable* table) {
    registerTable(typeID, kTVXProtocolSceneLink, table);
}
void TVXRegisterSearchByIDProtocol(RfTypeID typeID, const TVXSearchByIDTable* table) {
    registerTable(typeID, kTVXProtocolSearchByID, table);
}

// Conforming means only that a table is registered. Its entries may still be null, so a dispatcher
// can give its neutral answer for a type that conforms.
bool TVXTypeConformsToProtocol(RfTypeID typeID, uint32_t protocol) {
    if (protocol >= kTVXTypeSlotProtocolCount) return false;
    return RfRuntimeGetTypeSlot(typeID, protocol) != nullptr;
}

const TVXSerializableTable* TVXGetSerializableTable(RfTypeRef object) {
    return tableOf<TVXSerializableTable>(object, kTVXProtocolSerializable);
}
const TVXAnimatableTable* TVXGetAnimatableTable(RfTypeRef object) {
    return tableOf<TVXAnimatableTable>(object, kTVXProtocolAnimatable);
}
const TVXIntrospectableTable* TVXGetIntrospectableTable(RfTypeRef object) {
    return tableOf<TVXIntrospectableTable>(object, kTVXProtocolIntrospectable);
}
const TVXTreeTable* TVXGetTreeTable(RfTypeRef object) { return tableOf<TVXTreeTable>(object, kTVXProtocolTree); }
const TVXBoundingVolumesTable* TVXGetBoundingVolumesTable(RfTypeRef object) {
    return tableOf<TVXBoundingVolumesTable>(object, kTVXProtocolBoundingVolumes);
}
const TVXFXDeformerTable* TVXGetFXDeformerTable(RfTypeRef object) {
    return tableOf<TVXFXDeformerTable>(object, kTVXProtocolFXDeformer);
}
const TVXKVOTable* TVXGetKVOTable(RfTypeRef object) { return tableOf<TVXKVOTable>(object, kTVXProtocolKVO); }
const TVXSceneLinkTable* TVXGetSceneLinkTable(RfTypeRef object) {
    return tableOf<TVXSceneLinkTable>(object, kTVXProtocolSceneLink);
}
const TVXSearchByIDTable* TVXGetSearchByIDTable(RfTypeRef object) {
    return tableOf<TVXSearchByIDTable>(object, kTVXProtocolSearchByID);
}

// False can mean a missing table, a missing entry or a failure reported by the entry. In the first
// two cases error is left untouched, so a caller cannot count on finding an error there.
bool TVXInitWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                             Ref<KsError>* error) {
    const TVXSerializableTable* t = TVXGetSerializableTable(object);
    return t && t->initWithPropertyList ? t->initWithPropertyList(object, propertyList, options, error) : false;
}

KsValue TVXCopyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    const TVXSerializableTable* t = TVXGetSerializableTable(object);
    return t && t->copyPropertyList ? t->copyPropertyList(object, library, options, error) : KsValue();
}

bool TVXFinalizeDeserialization(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList,
                                Ref<KsError>* error) {
    const TVXSerializableTable* t = TVXGetSerializableTable(object);
    return t && t->finalizeDeserialization ? t->finalizeDeserialization(object, library, propertyList, error) : false;
}

void TVXFillLibraryForSerialization(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options) {
    const TVXSerializableTable* t = TVXGetSerializableTable(object);
    if (t && t->fillLibraryForSerialization) t->fillLibraryForSerialization(object, library, options);
}

// Gives the type's setter full control when there is one: it receives the pointers and the count
// unchecked and has to do the copying itself. A table without a setValue entry is treated like no
// table at all.
void TVXSetValue(RfTypeRef object, void* destination, const void* source, size_t byteCount) {
    // Needed before the lookup, because a null object has no table and would otherwise fall
    // through to the plain copy.
    if (!object) return;
    const TVXAnimatableTable* t = TVXGetAnimatableTable(object);
    if (t && t->setValue) {
        t->setValue(object, destination, source, byteCount);
    } else if (destination && source && byteCount) {
        // memmove, unlike memcpy, allows the source and destination to overlap.
        std::memmove(destination, source, byteCount);
    }
}

void TVXPrepareValue(RfTypeRef object, void* address) {
    const TVXAnimatableTable* t = TVXGetAnimatableTable(object);
    if (t && t->prepareValue) t->prepareValue(object, address);
}

// A null value says that the type cannot be described, which differs from the empty list that an
// array without elements gives.
KsValue TVXCopyInstanceVariables(RfTypeRef object) {
    const TVXIntrospectableTable* t = TVXGetIntrospectableTable(object);
    return t && t->copyInstanceVariables ? t->copyInstanceVariables(object) : KsValue();
}

// Null means no table or no entry, or is the entry's own answer; the tree walk treats it as a node
// without children. The walk takes its own hold on the array it gets here before running
// callbacks.
RfArrayRef TVXTreeGetChildNodes(RfTypeRef node) {
    const TVXTreeTable* t = TVXGetTreeTable(node);
    return t && t->getChildNodes ? t->getChildNodes(node) : nullptr;
}

void TVXTreeAddChildNode(RfTypeRef node, RfTypeRef child) {
    const TVXTreeTable* t = TVXGetTreeTable(node);
    if (t && t->addChildNode) t->addChildNode(node, child);
}

// The index is passed on without a range check; the type's entry decides what happens at or beyond
// the end.
void TVXTreeInsertChildNodeAtIndex(RfTypeRef node, RfTypeRef child, RfIndex index) {
    const TVXTreeTable* t = TVXGetTreeTable(node);
    if (t && t->insertChildNodeAtIndex) t->insertChildNodeAtIndex(node, child, index);
}

void TVXTreeReplaceChildNodeAtIndex(RfTypeRef node, RfTypeRef child, RfIndex index) {
    const TVXTreeTable* t = TVXGetTreeTable(node);
    if (t && t->replaceChildNodeAtIndex) t->replaceChildNodeAtIndex(node, child, index);
}

// Asks the table's own count entry and does not fall back on the child array: a table that fills
// in only getChildNodes answers 0 here.
RfIndex TVXTreeGetChildNodesCount(RfTypeRef node) {
    const TVXTreeTable* t = TVXGetTreeTable(node);
    return t && t->getChildNodesCount ? t->getChildNodesCount(node) : 0;
}

RfTypeRef TVXTreeGetChildNodeAtIndex(RfTypeRef node, RfIndex index) {
    const TVXTreeTable* t = TVXGetTreeTable(node);
    return t && t->getChildNodeAtIndex ? t->getChildNodeAtIndex(node, index) : nullptr;
}

// Null does not tell a root from an object that is not part of the Tree protocol.
RfTypeRef TVXTreeGetParent(RfTypeRef node) {
    const TVXTreeTable* t = TVXGetTreeTable(node);
    return t && t->getParent ? t->getParent(node) : nullptr;
}

void TVXTreeRemoveFromParentNode(RfTypeRef node) {
    const TVXTreeTable* t = TVXGetTreeTable(node);
    if (t && t->removeFromParentNode) t->removeFromParentNode(node);
}

// When there is no entry, minimum and maximum are not written, so they may be read only after an
// answer of true.
bool TVXGetBoundingBox(RfTypeRef object, bool includeChildren, TVXVector3* minimum, TVXVector3* maximum) {
    const TVXBoundingVolumesTable* t = TVXGetBoundingVolumesTable(object);
    return t && t->getBoundingBox ? t->getBoundingBox(object, includeChildren, minimum, maximum) : false;
}

bool TVXGetBoundingSphere(RfTypeRef object, bool includeChildren, TVXSphere* sphere) {
    const TVXBoundingVolumesTable* t = TVXGetBoundingVolumesTable(object);
    return t && t->getBoundingSphere ? t->getBoundingSphere(object, includeChildren, sphere) : false;
}

RfIndex TVXFXDeformerGetChannelMask(RfTypeRef deformer) {
    const TVXFXDeformerTable* t = TVXGetFXDeformerTable(deformer);
    return t && t->getChannelMask ? t->getChannelMask(deformer) : 0;
}

bool TVXFXDeformerIsEnabled(RfTypeRef deformer) {
    const TVXFXDeformerTable* t = TVXGetFXDeformerTable(deformer);
    return t && t->isEnabled ? t->isEnabled(deformer) : false;
}

// A deformer without this entry counts as out of date on every query.
bool TVXFXDeformerIsUpToDate(RfTypeRef deformer) {
    const TVXFXDeformerTable* t = TVXGetFXDeformerTable(deformer);
    return t && t->isUpToDate ? t->isUpToDate(deformer) : false;
}

void TVXFXDeformerSetup(RfTypeRef deformer, void* argument1, void* argument2, void* argument3) {
    const TVXFXDeformerTable* t = TVXGetFXDeformerTable(deformer);
    if (t && t->setup) t->setup(deformer, argument1, argument2, argument3);
}

RfIndex TVXFXDeformerEval(RfTypeRef deformer, void* argument1, void* argument2, void* argument3, double time) {
    const TVXFXDeformerTable* t = TVXGetFXDeformerTable(deformer);
    return t && t->eval ? t->eval(deformer, argument1, argument2, argument3, time) : 0;
}

void TVXFXDeformerCleanup(RfTypeRef deformer) {
    const TVXFXDeformerTable* t = TVXGetFXDeformerTable(deformer);
    if (t && t->cleanup) t->cleanup(deformer);
}

// This and TVXValueDidChange look up their entries separately: a table may have just one of them,
// and nothing here pairs the calls. The caller has to place them around the change.
void TVXValueWillChange(RfTypeRef object, const void* value) {
    const TVXKVOTable* t = TVXGetKVOTable(object);
    if (t && t->valueWillChange) t->valueWillChange(object, value);
}

void TVXValueDidChange(RfTypeRef object, const void* value) {
    const TVXKVOTable* t = TVXGetKVOTable(object);
    if (t && t->valueDidChange) t->valueDidChange(object, value);
}

TVXSceneIDRef TVXGetSceneID(RfTypeRef object) {
    const TVXSceneLinkTable* t = TVXGetSceneLinkTable(object);
    return t && t->getSceneID ? t->getSceneID(object) : nullptr;
}

// Going from scene A to B calls setSceneID and then sceneDidChange, in that order, so that the
// object already has B when it is notified; setting B again does nothing.
void TVXSetSceneID(RfTypeRef object, TVXSceneIDRef sceneID) {
    const TVXSceneLinkTable* t = TVXGetSceneLinkTable(object);
    if (!t) return;
    // Compares references, not contents: an equal identifier in another object still counts as a
    // change. A table without getSceneID cannot take this shortcut, so it is set and notified on
    // every call.
    if (t->getSceneID && t->getSceneID(object) == sceneID) return;
    if (t->setSceneID) t->setSceneID(object, sceneID);
    if (t->sceneDidChange) t->sceneDidChange(object);
}

RfTypeRef TVXSearchByID(RfTypeRef object, RfTypeRef identifier) {
    const TVXSearchByIDTable* t = TVXGetSearchByIDTable(object);
    return t && t->searchByID ? t->searchByID(object, identifier) : nullptr;
}

KsDictionary TVXInstanceVariableDescriptionMake(const char* name, TVXBaseType type, const void* address,
                                                TVXTypeSemantic semantic) {
    KsDictionary d;
    d.set("name", KsValue(name ? name : ""));
    d.set("type", KsValue(static_cast<int64_t>(type), KsNumberType::SInt32));
    // The pointer goes through uintptr_t into a signed 64-bit integer, so a high address is stored
    // as a negative number: 0xFFFFFFFF00000000 becomes -4294967296. The getter below casts back
    // the same way and recovers the pointer.
    d.set("address", KsValue(static_cast<int64_t>(reinterpret_cast<uintptr_t>(address)), KsNumberType::SInt64));
    d.set("semantic", KsValue(static_cast<int64_t>(semantic), KsNumberType::SInt32));
    return d;
}

// Null also results when the description is not a dictionary, when "address" is not a number, or
// when the stored address was itself null.
void* TVXInstanceVariableDescriptionGetAddress(const KsValue& description) {
    const KsDictionary* d = description.getIfDictionary();
    const KsValue* address = d ? d->find("address") : nullptr;
    if (!address || !address->isNumber()) return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address->rawInt()));
}

void TVXRegisterFoundationAsIntrospectable() {
    static std::once_flag once;
    // Later calls return without registering again, and a thread that arrives during the first
    // call waits until both tables are in place.
    std::call_once(once, [] {
        TVXRegisterIntrospectableProtocol(RfArrayGetTypeID(), &kTVXRfArrayContextClassIntrospectable);
        TVXRegisterIntrospectableProtocol(RfDictionaryGetTypeID(), &kTVXRfDictionaryContextClassIntrospectable);
    });
}
