#pragma once
// The scene-graph side of a COLLADA load: nodes with their transform stacks and instances,
// cameras and lights. What the node import learns for the readers that run after it (the sid of
// every node, for joint searches; the transforms array each node's transform was composed from,
// for animations that must be resampled) lives in the load's scene-graph state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXSkin.h"
#include "engine/core/TVXTransformsArray.h"
#include "engine/utilities/TVXSkinner.h"
#include "sceneio/collada/TVXIOColladaImportContext.h"

namespace ColladaDOM141 {
class domCamera;
class domNode;
class domLight;
class domInstance_controller;
class domController;
class domSkin;
class domMorph;
}  // namespace ColladaDOM141

// Bounds on what instancing may build: a `<instance_node>` chain deeper than this, nodes nested
// (through children and instances) deeper than that, or a subtree that would take the scene past
// the most nodes and instances (each geometry, camera, light and controller instance counting as
// a node) is cut with an error in the load's log.
constexpr size_t kTVXIOColladaMaxInstanceDepth = 64;
constexpr size_t kTVXIOColladaMaxNodeDepth = 256;
constexpr size_t kTVXIOColladaMaxNodes = 200000;
// The largest source a document's kernel may have computed for it (count × params × 4 bytes).
constexpr uint64_t kTVXIOColladaMaxComputedSourceBytes = 64ull << 20;

// What the skin import learns of a skin for its skinners.
struct TVXIOColladaSkinInfo {
    // The material symbols and texture-coordinate sets of the skin's geometry.
    TVXIOColladaGeometryReading reading;
    // One per joint, in joint order: document identifiers, or sids of nodes.
    std::vector<std::string> jointNames;
    bool jointNamesAreIDs = false;
};

struct TVXIOColladaSceneGraphState {
    // node → its `sid` (the first one recorded for a node is kept).
    std::unordered_map<const TVXNode*, std::string> nodeSIDs;
    // A node's transform → the transforms array it was composed from.
    std::unordered_map<const TVXTransforms*, Ref<TVXTransformsArray>> transformArrays;
    // Skins and morphs read, and the skeleton references of each skinner made.
    std::unordered_map<const TVXSkin*, TVXIOColladaSkinInfo> skins;
    std::unordered_map<const TVXMorph*, TVXIOColladaGeometryReading> morphReadings;
    std::unordered_map<const TVXSkinner*, std::vector<std::string>> skeletons;
    // Geometries a skin already deforms: a second skin gets a copy of its own.
    std::unordered_set<const TVXGeometry*> skinnedGeometries;
    // Nodes and instances made, and what each element read so far would make.
    size_t nodesMade = 0;
    std::unordered_map<const ColladaDOM141::domNode*, size_t> weights;
    std::unordered_set<const ColladaDOM141::domNode*> weighing;
    size_t instanceDepth = 0;
    size_t nodeDepth = 0;
    bool nodeLimitLogged = false;
    bool depthLimitLogged = false;
};

// The context's scene-graph state, made on first use.
TVXIOColladaSceneGraphState* TVXIOColladaSceneGraph(TVXIOColladaImportContext* context);

// Fills `node`'s transform from the transformation elements of `element`, in document order.
void TVXIO_COLLADA_ReadNodeTransforms(TVXIOColladaImportContext* context, TVXNode* node,
                                      ColladaDOM141::domNode* element);

// The camera or light of an element. With `findOnly`, only what the library already holds for the
// element is answered; otherwise a new one is read and entered in the library. Null when the
// element is refused, or held under another kind. The library owns the answer.
TVXCamera* TVXIO_COLLADA_ReadCamera(TVXIOColladaImportContext* context, ColladaDOM141::domCamera* element,
                                    bool findOnly);
TVXLight* TVXIO_COLLADA_ReadLight(TVXIOColladaImportContext* context, ColladaDOM141::domLight* element, bool findOnly);

// The first `<instance_controller>` of a node: the node gets the skinner or the morpher of the
// instanced controller.
TVXIOColladaImportResult TVXIO_COLLADA_ReadControllerInstance(TVXIOColladaImportContext* context,
                                                              ColladaDOM141::domInstance_controller* instance,
                                                              TVXNode* node);
// The skin or the morph of a controller (null when it has neither or is refused); the library
// holds it. Skins and morphs take their controller's identity, as they have none of their own.
RfTypeRef TVXIO_COLLADA_ReadController(TVXIOColladaImportContext* context, ColladaDOM141::domController* controller);
RfTypeRef TVXIO_COLLADA_ReadSkin(TVXIOColladaImportContext* context, ColladaDOM141::domSkin* skin);
RfTypeRef TVXIO_COLLADA_ReadMorph(TVXIOColladaImportContext* context, ColladaDOM141::domMorph* morph);
// The deformer of one instance: the node gets its own copy of the deformed geometry, with the
// instance's materials.
Ref<TVXSkinner> TVXIO_COLLADA_CreateSkinner(TVXIOColladaImportContext* context,
                                            ColladaDOM141::domInstance_controller* instance, TVXSkin* skin,
                                            TVXNode* node);
Ref<TVXMorpher> TVXIO_COLLADA_CreateMorpher(TVXIOColladaImportContext* context,
                                            ColladaDOM141::domInstance_controller* instance, TVXMorph* morph,
                                            TVXNode* node);
// The kernel extras of a node; the caller has checked that safe mode and strict conformance are off.
// Without the caller's leave for document programs they are logged and left alone; with it the
// node gets the OpenCL profile of its instance kernel (attribute "OpenCLProfile") and its
// override inputs.
TVXIOColladaImportResult TVXIO_COLLADA_ReadNodeKernelExtras(TVXIOColladaImportContext* context, TVXNode* node,
                                                            ColladaDOM141::domNode* element);
// The kernel of a `<kernel>` (its `<code>` and the entry point its `<name>` gives), kept in the
// library; null when the two do not match.
RfTypeRef TVXIO_COLLADA_ReadKernel(TVXIOColladaImportContext* context, daeElement* kernel);
// A new OpenCL profile whose technique "OpenCL" runs the kernel the instance names, with the
// parameters and bindings of the instance's `<technique>`; null without a kernel.
Ref<KsObject> TVXIO_COLLADA_CreateInstanceKernel(TVXIOColladaImportContext* context, daeElement* instance,
                                                 TVXNode* node);
// Registers the source the element names as the overriding source of its semantic in the node's
// OpenCL profile, grown to the count of the geometry's source it stands in for.
void TVXIO_COLLADA_ReadOverrideInput(TVXIOColladaImportContext* context, daeElement* override, TVXNode* node);
// The common engine base type of an accessor's params: float (1) for "float" and "double", int
// (2), 4 × 4 matrix (11); none (0) without params or when known types alternate.
uint32_t TVXIO_COLLADA_AccessorType(TVXIOColladaImportContext* context, daeElement* accessor);
