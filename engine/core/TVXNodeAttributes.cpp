/*
 * Gives nodes keyed attachments, names, identifiers and a rendering priority, and finds, copies,
 * saves and loads nodes by way of them. Saving takes two passes: nodeFillLibrary first collects
 * the objects a tree refers to, then nodeCopyPropertyList writes those references as library
 * numbers, leaving out an object without one. Loading mirrors this: nodeInit reads the plain
 * values and leaves the numbers standing as attributes, and nodeFinalizeDeserialization later
 * swaps them for library objects and drops attachments of the wrong type. These steps are reached
 * through the protocol tables that TVXNodeRegisterAttributeProtocols registers. Searches and
 * copies walk the tree through callbacks or an explicit stack.
 */
#include "engine/core/TVXNodeAttributes.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXFloor.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXGeometryLOD.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXSceneGraphNumbers.h"
#include "engine/foundation/TVXNodeIteration.h"
#include "engine/foundation/TVXSerialization.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/Rf/RfPropertyList.h"

using namespace tvx_scene_numbers;

// The geometry, light, camera and lightmap strings are also the keys nodeCopyPropertyList writes
// under "attributes". Changing one would leave the entries of existing documents under a key that
// nothing here looks up.
const char* const kTVXGeometryKey = "kMeshKey";
const char* const kTVXLightKey = "kLightKey";
const char* const kTVXCameraKey = "kCameraKey";
const char* const kTVXFloorKey = "kFloorKey";
const char* const kTVXSkinnerKey = "kSkinnerKey";
const char* const kTVXMorpherKey = "kMorpherKey";
const char* const kTVXGeometryLODKey = "kGeometryLODKey";
const char* const kTVXLightmapInfoKey = "kLightmapInfoKey";
const char* const kTVXRenderingPriorityKey = "kRenderingPriorityKey";
const char* const kTVXBoundingSphereGeometryKey = "kTVXBoundingSphereGeometryKey";
const char* const kTVXBoundingBoxGeometryKey = "kTVXBoundingBoxGeometryKey";
const char* const kTVXRendererDelegateKey = "rendererDelegate";
const char* const kTVXOpenCLProfileKey = "OpenCLProfile";

namespace {

TVXNode* self(RfTypeRef object) { return TVXSelf<TVXNode>(object); }

// State shared by the three visitors below. The name and identifier searches compare with the
// wanted value and leave one node; the attribute search uses the key and fills the array. Nothing
// here is retained: the caller holds the array and the wanted value for the length of the walk.
struct Search {
    RfTypeRef wanted;
    const char* key;
    bool firstOnly;
    TVXNode* found;
    RfArray* matches;
};

// Stopping at the first match means that, of several nodes with the same name, the one the
// iteration reaches first is returned.
int32_t visitName(RfTypeRef node, void* data) {
    auto* s = static_cast<Search*>(data);
    if (!TVXEqual(TVXEntityGetName(node), s->wanted)) return kTVXNodeIterationContinue;
    s->found = self(node);
    return kTVXNodeIterationStop;
}
int32_t visitID(RfTypeRef node, void* data) {
    auto* s = static_cast<Search*>(data);
    if (!TVXEqual(TVXEntityGetID(node), s->wanted)) return kTVXNodeIterationContinue;
    s->found = self(node);
    return kTVXNodeIterationStop;
}
// Tests that the key is present and does not look at the value. With firstOnly the walk ends after
// one append, so the array holds at most one node.
int32_t visitAttribute(RfTypeRef node, void* data) {
    auto* s = static_cast<Search*>(data);
    if (!TVXEntityHasAttribute(node, s->key)) return kTVXNodeIterationContinue;
    RfArrayAppendValue(s->matches, node);
    return s->firstOnly ? kTVXNodeIterationStop : kTVXNodeIterationContinue;
}
// Consults the hidden flag alone: a node with opacity 0 that is not hidden still has its children
// visited, unlike what TVXNodeIsHiddenOrTransparent would suggest.
int32_t skipHidden(RfTypeRef node, void*) {
    return self(node)->hidden ? kTVXNodeIterationSkipChildren : kTVXNodeIterationContinue;
}

Ref<RfArray> newArray() { return RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks); }

// ---- Serialisation ----

// The attachments written as library numbers, with the types they resolve to.
struct Reference {
    const char* const* key;
    // A function rather than a value, so that building the table asks for no type; the type is
    // fetched when a reference is resolved.
    RfTypeID (*type)();
};
const Reference kReferences[] = {{&kTVXGeometryKey, VXTVX_GeometryGetTypeID},
                                 {&kTVXCameraKey, TVXCameraGetTypeID},
                                 {&kTVXLightKey, TVXLightGetTypeID}};

Ref<RfString> keyString(const char* key) { return RfStringCreateWithText(key); }

RfTypeRef attribute(RfTypeRef node, const char* key) { return TVXEntityGetAttribute(node, key); }

// Sets an attribute without notices (while a node is read or written).
void setQuietly(RfTypeRef node, const char* key, RfTypeRef value) { TVXEntitySetAttribute(node, key, value, false); }

// Takes the attachments that need special treatment off the node while the entity's own writer
// runs, so that it does not see them, then puts them back and writes them as library numbers.
// Until they are back the node lacks its geometry, camera and light, so nothing else may read it
// meanwhile.
KsValue nodeCopyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options,
                             Ref<KsError>* error) {
    TVXNode* node = self(object);
    // The order matters: the loop over three entries below writes numbers for the geometry, camera
    // and light, and index 3 is taken to be the lightmap dictionary.
    const char* const taken[] = {kTVXGeometryKey, kTVXCameraKey, kTVXLightKey, kTVXLightmapInfoKey};
    Ref<KsObject> held[4];
    for (size_t i = 0; i < 4; ++i) {
        // The reference keeps the attachment alive once the node has let go of it; without it,
        // removing the attribute could release the last owner.
        held[i] = Ref<KsObject>(const_cast<KsObject*>(attribute(node, taken[i])));
        if (held[i]) setQuietly(node, taken[i], nullptr);
    }
    KsValue form = TVXEntityCopyPropertyList(node, library, options, error);
    // Runs whether or not the entity's writer reported an error, so a failed save still leaves the
    // node with its attachments. Quiet in both directions, since the node ends up as it began.
    for (size_t i = 0; i < 4; ++i)
        if (held[i]) setQuietly(node, taken[i], held[i].get());
    KsDictionary& d = form.mutableDictionary();
    if (!d.find("attributes")) d.set("attributes", KsDictionary());
    KsDictionary attributes = *d.findDict("attributes");
    for (size_t i = 0; i < 3; ++i) {
        if (!held[i]) continue;
        // Number 0 is taken to mean that the library has no entry for the object, and the
        // reference is then left out. This is why nodeFillLibrary has to run over the node before
        // it is written.
        const int64_t number = TVXLibraryGetEntryID(library, held[i].get());
        if (number != 0) attributes.set(taken[i], int32(number));
    }
    if (RfDictionaryRef lightmap = RfDictionaryCast(held[3].get())) {
        RfTypeRef image = static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(lightmap, "image"));
        if (image && RfGetTypeID(image) == TVXImageGetTypeID()) {
            // The image entry is replaced by a number in a copy, because the node goes on using
            // the original dictionary with the image itself in it.
            Ref<RfDictionary> copy = RfDictionaryCreateMutableCopy(kRfAllocatorDefault, 0, lightmap);
            const int64_t number = TVXLibraryGetEntryID(library, image);
            if (number != 0) {
                Ref<RfNumber> n = RfNumberCreate(kRfAllocatorDefault, kRfNumberSInt32Type, &number);
                RfDictionarySetValue(copy.get(), keyString("image").get(), n.get());
            }
            attributes.set(kTVXLightmapInfoKey, TVXCreatePropertyListFromDictionary(copy.get(), options, library));
        }
    }
    d.set("attributes", std::move(attributes));
    d.set("hidden", int16(node->hidden ? 1 : 0));
    d.set("alpha", float32(node->opacity));
    // Written only when set. nodeInit clears the flag when the key is absent, so leaving it out
    // reads back as false.
    if (node->flags & kTVXNodeIsJoint) d.set("isJoint", KsValue(true));
    d.set("transforms", TVXCopyPropertyList(TVXNodeGetTransform(node), library, options, error));
    return form;
}

// Fills a node that already exists and already has its transforms. Without a property list the
// attributes are set to null and the joint flag is cleared, while the hidden flag keeps its value.
// Attachment references are still numbers when this returns, so the node is not ready for use
// until nodeFinalizeDeserialization has run.
bool nodeInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options, Ref<KsError>* error) {
    TVXNode* node = self(object);
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    Ref<RfDictionary> attributes;
    if (const KsDictionary* read = form ? form->findDict("attributes") : nullptr) {
        KsDictionary renamed;
        for (const auto& [key, value] : *read) {
            // The wrapper belongs to the object layer; a document never names one.
            if (key == kTVXWrapperKey) continue;
            // Accepts keys with the longer prefix by shortening it: "kTVXLightKey" loses its first
            // four characters and becomes "kLightKey", the string lookups use. Other keys pass
            // unchanged.
            renamed.set(key.rfind("kTVX", 0) == 0 ? "k" + key.substr(4) : key, value);
        }
        Ref<KsObject> made = RfPropertyListCreateObject(KsValue(std::move(renamed)));
        attributes = Ref<RfDictionary>(const_cast<RfDictionary*>(RfDictionaryCast(made.get())));
    }
    TVXEntitySetAttributes(node, attributes.get());
    // Skinners and morphers are read by the deformation layer, which replaces these entries; what
    // the document holds under them is never one of them yet.
    for (const char* key : {kTVXSkinnerKey, kTVXMorpherKey})
        if (TVXEntityHasAttribute(node, key)) {
            TVX_LOG_WARNING("Node deserialization: the %s attachment cannot be read here and is left out", key);
            setQuietly(node, key, nullptr);
        }
    int16_t hidden = 0;
    if (readInt16(form, "hidden", &hidden)) node->hidden = hidden != 0;
    readFloat(form, "alpha", &node->opacity);
    // The opacity was written straight into the field, without TVXNodeSetAlpha, so the cached
    // world opacity has to be marked stale by hand.
    node->flags |= kTVXNodeWorldAlphaIsStale;
    const KsValue* joint = form ? form->find("isJoint") : nullptr;
    if (joint && joint->getIfBool().value_or(false))
        node->flags |= kTVXNodeIsJoint;
    else
        node->flags &= static_cast<uint8_t>(~kTVXNodeIsJoint);
    if (!TVX_ASSERT_TEXT("node->_transforms", node->transforms,
                         "error in _TVXNodeInitWithPropertyList: node has no transform"))
        return false;
    if (const KsValue* transforms = form ? form->find("transforms") : nullptr) {
        // Reads into the transforms the node already owns instead of making new ones, which is why
        // a node without any is refused just above.
        if (!TVXInitWithPropertyList(node->transforms, transforms, options, error)) {
            TVX_LOG_ERROR("Could not read a node's transforms");
            return false;
        }
    }
    return true;
}

// Logs, fills in the error and returns false in every case, so that a caller can return its result
// directly.
bool failFinalize(const char* message, Ref<KsError>* error) {
    TVX_LOG_ERROR("%s", message);
    TVXSetMalformedDocumentError(error);
    return false;
}

// Second half of loading, for when the library can already supply the referenced objects. A
// missing geometry, camera or light costs the node that one attachment and loading goes on; a
// lightmap whose image number cannot be read or found fails the whole call.
bool nodeFinalizeDeserialization(RfTypeRef object, TVXLibraryRef library, const KsValue*, Ref<KsError>* error) {
    TVXNode* node = self(object);
    if (!TVXEntityGetAttributes(node)) return true;
    for (const Reference& reference : kReferences) {
        RfTypeRef value = attribute(node, *reference.key);
        // Values that are not numbers are passed over here and judged by the type check at the
        // end.
        if (!value || RfGetTypeID(value) != RfNumberGetTypeID()) continue;
        int32_t number = 0;
        if (!RfNumberGetValue(value, kRfNumberSInt32Type, &number))
            return failFinalize("Node deserialization: cannot retrieve the object ID", error);
        const RfTypeID type = reference.type();
        // The number in the document is first translated by the library for the given type, so the
        // stored number must not be used for the lookup directly.
        RfTypeRef found = TVXLibraryGetEntry(library, type, TVXLibraryGetRemappedID(library, number, type));
        if (!found) {
            TVX_LOG_WARNING("Node<->attribute inconsistency finalizing deserialization");
            TVXEntitySetAttribute(node, *reference.key, nullptr);
        } else {
            TVXEntitySetAttribute(node, *reference.key, found);
        }
    }
    if (RfTypeRef lightmap = attribute(node, kTVXLightmapInfoKey)) {
        RfDictionaryRef info = RfDictionaryCast(lightmap);
        RfTypeRef entry = info ? static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(info, "image")) : nullptr;
        int32_t number = 0;
        if (!entry || !RfNumberGetValue(entry, kRfNumberSInt32Type, &number))
            return failFinalize("Node deserialization: cannot retrieve the lightmap image ID", error);
        const RfTypeID type = TVXImageGetTypeID();
        RfTypeRef image = TVXLibraryGetEntry(library, type, TVXLibraryGetRemappedID(library, number, type));
        if (!image) return failFinalize("Node deserialization: cannot retrieve the lightmap image", error);
        // The image goes into a copy, which then replaces the attribute; the dictionary read from
        // the document is left as it was.
        Ref<RfDictionary> copy = RfDictionaryCreateMutableCopy(kRfAllocatorDefault, 0, info);
        RfDictionarySetValue(copy.get(), keyString("image").get(), image);
        TVXEntitySetAttribute(node, kTVXLightmapInfoKey, copy.get());
    }
    // A document decides what stands under each key: whatever is not of the engine type the key
    // stands for would be used as one.
    for (const char* key : {kTVXGeometryKey, kTVXLightKey, kTVXCameraKey, kTVXFloorKey, kTVXSkinnerKey, kTVXMorpherKey,
                            kTVXGeometryLODKey}) {
        RfTypeRef value = attribute(node, key);
        if (!value) continue;
        // kReferences does not cover floors and levels of detail, so a number standing under one
        // of those keys is still a number here, fails the comparison and is removed. A key for
        // which the lookup knows no type loses its value too.
        const RfTypeID type = TVXNodeGetAttachmentTypeForKey(key);
        if (type == kRfNotATypeID || RfGetTypeID(value) != type) {
            TVX_LOG_WARNING("Node<->attribute inconsistency finalizing deserialization");
            TVXEntitySetAttribute(node, key, nullptr);
        }
    }
    return true;
}

// Enters what the node refers to into the library, then goes down the tree, each object adding its
// own dependants through TVXFillLibraryForSerialization. Options may be null, in which case the
// format test is skipped.
void nodeFillLibrary(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options) {
    TVXNode* node = self(object);
    // The child loop below already passes over gizmos; this test covers a gizmo that is itself the
    // object being saved. Either way its whole subtree stays out of the library.
    if (node->flags & kTVXNodeIsGizmo) return;
    for (const char* key : {kTVXGeometryKey, kTVXLightKey, kTVXCameraKey})
        if (RfTypeRef value = attribute(node, key)) {
            TVXLibraryAddEntry(library, value);
            TVXFillLibraryForSerialization(value, library, options);
        }
    const KsValue* format = options ? options->find(kTVXIOSerializationFormat) : nullptr;
    const std::string* text = format ? format->getIfString() : nullptr;
    if (text && *text == kTVXIOSceneSourceCOLLADAFormat && attribute(node, kTVXSkinnerKey)) {
        // Such a geometry is written through its skin.
        if (auto* geometry = TVXObjectCast<TVXGeometry>(attribute(node, kTVXGeometryKey))) {
            // Has to come after the loop that added the geometry and its dependants, since it
            // takes entries out again. The mesh is looked up through the geometry, so both go.
            if (geometry->mesh)
                TVXLibraryRemoveEntry(library, TVXMeshGetTypeID(), TVXLibraryGetEntryID(library, geometry->mesh));
            TVXLibraryRemoveEntry(library, VXTVX_GeometryGetTypeID(), TVXLibraryGetEntryID(library, geometry));
        }
    }
    // Only what the skinner and morpher depend on is collected here; this loop does not enter the
    // two themselves.
    for (const char* key : {kTVXSkinnerKey, kTVXMorpherKey})
        if (RfTypeRef value = attribute(node, key)) TVXFillLibraryForSerialization(value, library, options);
    if (RfDictionaryRef info = RfDictionaryCast(attribute(node, kTVXLightmapInfoKey))) {
        RfTypeRef image = static_cast<RfTypeRef>(RfDictionaryGetValueForStringKey(info, "image"));
        if (image && RfGetTypeID(image) == TVXImageGetTypeID()) {
            TVXLibraryAddEntry(library, image);
            TVXFillLibraryForSerialization(image, library, options);
        }
    }
    for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(node); i < n; ++i) {
        TVXNode* child = TVXNodeGetChildNodeAtIndex(node, i);
        if (child->flags & kTVXNodeIsGizmo) continue;
        TVXLibraryAddEntry(library, child);
        TVXFillLibraryForSerialization(child, library, options);
    }
}

// Apart from the attributes, the entries hold addresses of fields inside the node, so the list
// must not be used after the node is gone. The attributes entry holds the dictionary itself as it
// was at the call, hence its different semantic, and does not follow a later replacement.
KsValue nodeInstanceVariables(RfTypeRef object) {
    TVXNode* node = self(object);
    KsArray list;
    list.push_back(TVXInstanceVariableDescriptionMake("transforms", kTVXBaseTypePointer, &node->transforms,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("childs", kTVXBaseTypePointer, &node->children,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(
        TVXInstanceVariableDescriptionMake("alpha", kTVXBaseTypeFloat, &node->opacity, kTVXTypeSemanticValue));
    list.push_back(
        TVXInstanceVariableDescriptionMake("hidden", kTVXBaseTypeBool, &node->hidden, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("attributes", kTVXBaseTypePointer, TVXEntityGetAttributes(node),
                                                      kTVXTypeSemanticObject));
    list.push_back(
        TVXInstanceVariableDescriptionMake("parent", kTVXBaseTypeNone, &node->parent, kTVXTypeSemanticValue));
    return list;
}

RfTypeRef searchByID(RfTypeRef node, RfTypeRef identifier) { return _TVXNodeSearchByID(self(node), identifier); }

// Registration receives the addresses of these tables, so they have static storage and stay valid
// as long as the program runs.
const TVXSerializableTable kSerializable = {nodeInit, nodeCopyPropertyList, nodeFinalizeDeserialization,
                                            nodeFillLibrary};
const TVXIntrospectableTable kIntrospectable = {nodeInstanceVariables};
const TVXSearchByIDTable kSearchByID = {searchByID};

}  // namespace

// Called once by the node's type when its first instance is made.
void TVXNodeRegisterAttributeProtocols(RfTypeID type) {
    TVXRegisterSerializableProtocol(type, &kSerializable);
    TVXRegisterIntrospectableProtocol(type, &kIntrospectable);
    TVXRegisterSearchByIDProtocol(type, &kSearchByID);
}

// This and the accessors that follow check the node and then forward to the entity functions. With
// a refused node, getters return null or false and setters do nothing.
RfTypeRef TVXNodeGetAttribute(TVXNode* node, const char* key) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    return TVXEntityGetAttribute(node, key);
}

void TVXNodeSetAttribute(TVXNode* node, const char* key, RfTypeRef value) {
    if (TVX_CHECK_ARGUMENT(node)) TVXEntitySetAttribute(node, key, value);
}

bool TVXNodeHasAttribute(TVXNode* node, const char* key) {
    if (!TVX_CHECK_ARGUMENT(node)) return false;
    return TVXEntityHasAttribute(node, key);
}

RfDictionaryRef TVXNodeGetAttributes(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    return TVXEntityGetAttributes(node);
}

RfTypeRef TVXNodeGetName(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    return TVXEntityGetName(node);
}

void TVXNodeSetName(TVXNode* node, RfTypeRef name) {
    if (TVX_CHECK_ARGUMENT(node)) TVXEntitySetName(node, name);
}

RfTypeRef TVXNodeGetID(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    return TVXEntityGetID(node);
}

void TVXNodeSetID(TVXNode* node, RfTypeRef identifier) {
    if (TVX_CHECK_ARGUMENT(node)) TVXEntitySetID(node, identifier);
}

// A node without the attribute has priority 0, the same value a refused node gives.
RfIndex TVXNodeGetRenderingPriority(TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(node)) return 0;
    RfIndex priority = 0;
    if (RfTypeRef value = TVXEntityGetAttribute(node, kTVXRenderingPriorityKey))
        RfNumberGetValue(value, kRfNumberSInt64Type, &priority);
    return priority;
}

// Priority 0 is stored as the absence of the attribute, so resetting a node leaves no entry
// behind. Going from 0 to 5 stores a number and posts, 5 to 5 returns early without a notice, and
// 5 to 0 removes the attribute and posts.
void TVXNodeSetRenderingPriority(TVXNode* node, RfIndex priority) {
    if (!TVX_CHECK_ARGUMENT(node) || TVXNodeGetRenderingPriority(node) == priority) return;
    if (priority == 0) {
        TVXEntitySetAttribute(node, kTVXRenderingPriorityKey, nullptr);
    } else {
        const int64_t value = priority;
        Ref<RfNumber> number = RfNumberCreate(kRfAllocatorDefault, kRfNumberSInt64Type, &value);
        TVXEntitySetAttribute(node, kTVXRenderingPriorityKey, number.get());
    }
    // Posted after the attribute has changed, so an observer that asks for the priority gets the
    // new one.
    TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(),
                                          kTVXNotificationNodePriorityDidChange, node, nullptr, true);
}

// Null means either a refused argument or that no node has the name.
TVXNode* TVXNodeGetNodeWithName(TVXNode* root, RfTypeRef name) {
    if (!TVX_CHECK_ARGUMENT(root) || !TVX_CHECK_ARGUMENT(name)) return nullptr;
    Search s{name, nullptr, true, nullptr, nullptr};
    const TVXNodeIterationCallbacks callbacks = {nullptr, visitName, nullptr};
    TVXNodeIterateTree(root, &callbacks, false, &s);
    return s.found;
}

TVXNode* TVXNodeGetNodeWithID(TVXNode* root, RfTypeRef identifier) {
    if (!TVX_CHECK_ARGUMENT(root) || !TVX_CHECK_ARGUMENT(identifier)) return nullptr;
    Search s{identifier, nullptr, true, nullptr, nullptr};
    const TVXNodeIterationCallbacks callbacks = {nullptr, visitID, nullptr};
    TVXNodeIterateTree(root, &callbacks, false, &s);
    return s.found;
}

// Returns null for a refused argument but an empty array when nothing matches, so callers can tell
// the two apart.
Ref<RfArray> TVXNodeCopyNodesWithAttribute(TVXNode* root, const char* key, bool firstOnly) {
    if (!TVX_CHECK_ARGUMENT(root) || !TVX_CHECK_ARGUMENT(key)) return nullptr;
    Ref<RfArray> matches = newArray();
    Search s{nullptr, key, firstOnly, nullptr, matches.get()};
    const TVXNodeIterationCallbacks callbacks = {nullptr, visitAttribute, nullptr};
    TVXNodeIterateTree(root, &callbacks, false, &s);
    return matches;
}

Ref<RfArray> TVXNodeCopyNodesWithAttributeIgnoringHiddenNodes(TVXNode* root, const char* key) {
    if (!TVX_CHECK_ARGUMENT(root) || !TVX_CHECK_ARGUMENT(key)) return nullptr;
    Ref<RfArray> matches = newArray();
    Search s{nullptr, key, false, nullptr, matches.get()};
    // The extra first callback is what separates this search from the one above: it keeps the walk
    // from entering the children of a hidden node.
    const TVXNodeIterationCallbacks callbacks = {skipHidden, visitAttribute, nullptr};
    TVXNodeIterateTree(root, &callbacks, false, &s);
    return matches;
}

// Tests the descendants in depth-first order, parents before children, and not the starting node.
// A node that fails the test still has its children examined when recursive. The stack holds plain
// pointers, so the test must not cause nodes that are still waiting to be released.
Ref<RfArray> TVXNodeCopyChildNodesPassingTest(TVXNode* node, TVXNodePredicate test, void* userData, bool recursive) {
    if (!TVX_CHECK_ARGUMENT(node) || !TVX_CHECK_ARGUMENT(test)) return nullptr;
    Ref<RfArray> matches = newArray();
    std::vector<TVXNode*> pending;
    auto pushChildren = [&](TVXNode* n) {
        // Pushed last to first, so that the stack gives them back in child order. With children A
        // and B, and C below A, the pushes are B, A; A is tested, C is pushed and tested, then B:
        // the matches come out as A, C, B.
        for (RfIndex i = TVXNodeGetChildNodesCount(n); i-- > 0;) pending.push_back(TVXNodeGetChildNodeAtIndex(n, i));
    };
    pushChildren(node);
    while (!pending.empty()) {
        TVXNode* n = pending.back();
        pending.pop_back();
        if (test(n, userData)) RfArrayAppendValue(matches.get(), n);
        if (recursive) pushChildren(n);
    }
    return matches;
}

// Unlike TVXNodeGetNodeWithID this also looks inside attachments, so the result may be something
// other than a node. A node's own identifier is compared first, then its attachments in the order
// of the keys listed, then its children, so an attachment wins over a descendant with the same
// identifier.
RfTypeRef _TVXNodeSearchByID(TVXNode* node, RfTypeRef identifier) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    std::vector<TVXNode*> pending{node};
    while (!pending.empty()) {
        TVXNode* n = pending.back();
        pending.pop_back();
        if (TVXEqual(TVXEntityGetID(n), identifier)) return n;
        for (const char* key :
             {kTVXGeometryKey, kTVXLightKey, kTVXMorpherKey, kTVXSkinnerKey, kTVXFloorKey, kTVXCameraKey})
            if (RfTypeRef value = TVXEntityGetAttribute(n, key))
                if (RfTypeRef found = TVXSearchByID(value, identifier)) return found;
        for (RfIndex i = TVXNodeGetChildNodesCount(n); i-- > 0;) pending.push_back(TVXNodeGetChildNodeAtIndex(n, i));
    }
    return nullptr;
}

// Children are not copied, and those the destination already has stay. Returns the destination
// even when an argument is refused, so the result can be null.
TVXNode* TVXNodeCopyNode(TVXNode* source, TVXNode* destination) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(destination)) return destination;
    // The destination gets transforms of its own, because adopting the source's would make the
    // destination their owner. Going through the setters, here and for opacity and visibility,
    // lets their side effects happen.
    Ref<TVXTransforms> transforms = TVXTransformsCreateCopy(TVXNodeGetTransform(source));
    TVXNodeSetTransform(destination, transforms.get());
    TVXNodeSetAlpha(destination, source->opacity);
    TVXNodeSetHidden(destination, source->hidden);
    TVXEntityCopyTo(source, destination);
    return destination;
}

Ref<TVXNode> TVXNodeCreateCopy(TVXNode* node, bool deep) {
    if (!TVX_CHECK_ARGUMENT(node)) return nullptr;
    // Deep copies are made without recursion, each copy appended to the copy of its parent.
    Ref<TVXNode> root = TVXNodeCreate();
    TVXNodeCopyNode(node, root.get());
    if (!deep) return root;
    // Pairs of an original and its copy, both plain pointers. The copies stay alive because the
    // root is held by the reference above and each other copy by the parent it was added to.
    std::vector<std::pair<TVXNode*, TVXNode*>> pending{{node, root.get()}};
    while (!pending.empty()) {
        auto [from, to] = pending.back();
        pending.pop_back();
        // Going forward keeps the siblings in order, since copies are appended at once; the stack
        // only decides which subtree is filled next.
        for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(from); i < n; ++i) {
            TVXNode* child = TVXNodeGetChildNodeAtIndex(from, i);
            Ref<TVXNode> copy = TVXNodeCreate();
            TVXNodeCopyNode(child, copy.get());
            // Must happen before the local reference goes out of scope: from then on the parent's
            // child list is what keeps the copy alive for the pending entry.
            TVXNodeAddChildNode(to, copy.get());
            pending.emplace_back(child, copy.get());
        }
    }
    return root;
}

RfTypeID TVXNodeGetAttachmentTypeForKey(const char* key) {
    if (!key) return kRfNotATypeID;
    // Makes the comparisons below go by text and not by pointer, so a key that was built elsewhere
    // matches as well.
    const std::string k = key;
    if (k == kTVXGeometryKey) return VXTVX_GeometryGetTypeID();
    if (k == kTVXLightKey) return TVXLightGetTypeID();
    if (k == kTVXCameraKey) return TVXCameraGetTypeID();
    if (k == kTVXFloorKey) return TVXFloorGetTypeID();
    if (k == kTVXGeometryLODKey) return TVXGeometryLODGetTypeID();
    // Covers unknown keys and also the skinner and morpher keys, which have no branch above;
    // nodeFinalizeDeserialization takes this result as a mismatch.
    return kRfNotATypeID;
}
