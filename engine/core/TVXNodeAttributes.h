#pragma once
// What hangs on a node: the keys of its entity attributes (its geometry, light, camera, floor,
// skinner and morpher, and a few settings), the operations built on them, the searches over a
// node tree and node copies. Older documents spell the attachment keys with "kTVX" where the
// current ones begin with "k"; reading renames them.

#include "engine/core/TVXEntity.h"

extern const char* const kTVXGeometryKey;                // "kMeshKey", a TVXGeometry
extern const char* const kTVXLightKey;                   // "kLightKey", a TVXLight
extern const char* const kTVXCameraKey;                  // "kCameraKey", a TVXCamera
extern const char* const kTVXFloorKey;                   // "kFloorKey", a TVXFloor
extern const char* const kTVXSkinnerKey;                 // "kSkinnerKey"
extern const char* const kTVXMorpherKey;                 // "kMorpherKey"
extern const char* const kTVXGeometryLODKey;             // "kGeometryLODKey"
extern const char* const kTVXLightmapInfoKey;            // "kLightmapInfoKey", a dictionary with an "image"
extern const char* const kTVXRenderingPriorityKey;       // "kRenderingPriorityKey", a pointer-wide integer
extern const char* const kTVXBoundingSphereGeometryKey;  // "kTVXBoundingSphereGeometryKey"
extern const char* const kTVXBoundingBoxGeometryKey;     // "kTVXBoundingBoxGeometryKey"
extern const char* const kTVXRendererDelegateKey;        // "rendererDelegate"
extern const char* const kTVXOpenCLProfileKey;           // "OpenCLProfile", the effects layer's kernel profile

struct TVXNodeBody;
using TVXNode = RfInstanceOf<TVXNodeBody>;

// The entity operations on a node; setting posts the will-change and did-change notices, to which
// the node reacts.
RfTypeRef TVXNodeGetAttribute(TVXNode* node, const char* key);
void TVXNodeSetAttribute(TVXNode* node, const char* key, RfTypeRef value);
bool TVXNodeHasAttribute(TVXNode* node, const char* key);
RfDictionaryRef TVXNodeGetAttributes(TVXNode* node);
RfTypeRef TVXNodeGetName(TVXNode* node);
void TVXNodeSetName(TVXNode* node, RfTypeRef name);
RfTypeRef TVXNodeGetID(TVXNode* node);
void TVXNodeSetID(TVXNode* node, RfTypeRef identifier);

// 0 without the attribute. Setting another value posts kTVXNotificationNodePriorityDidChange; 0
// removes the attribute.
RfIndex TVXNodeGetRenderingPriority(TVXNode* node);
void TVXNodeSetRenderingPriority(TVXNode* node, RfIndex priority);

// Pre-order searches from the root (included); the first match wins.
TVXNode* TVXNodeGetNodeWithName(TVXNode* root, RfTypeRef name);
TVXNode* TVXNodeGetNodeWithID(TVXNode* root, RfTypeRef identifier);
Ref<RfArray> TVXNodeCopyNodesWithAttribute(TVXNode* root, const char* key, bool firstOnly);
// A hidden node is skipped with its subtree, the root too.
Ref<RfArray> TVXNodeCopyNodesWithAttributeIgnoringHiddenNodes(TVXNode* root, const char* key);
using TVXNodePredicate = bool (*)(TVXNode* node, void* userData);
// The nodes below node (node excluded) that pass: its children, or its whole subtree in pre-order.
Ref<RfArray> TVXNodeCopyChildNodesPassingTest(TVXNode* node, TVXNodePredicate test, void* userData, bool recursive);
// The node, its attachments, then its subtree.
RfTypeRef _TVXNodeSearchByID(TVXNode* node, RfTypeRef identifier);

// The destination takes a copy of the source's transforms, its opacity, hidden flag and
// attributes (the attached objects shared, the wrapper left out); answers the destination.
TVXNode* TVXNodeCopyNode(TVXNode* source, TVXNode* destination);
// With deep, the children are copied in turn.
Ref<TVXNode> TVXNodeCreateCopy(TVXNode* node, bool deep);

// The engine type each attachment key holds; 0 for the keys of attachments whose type the engine
// does not have, and for any other key.
RfTypeID TVXNodeGetAttachmentTypeForKey(const char* key);
