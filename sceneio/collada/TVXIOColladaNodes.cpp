// Nodes of a visual scene: identifiers, tool extras, transform stacks and instances.

#include "sceneio/collada/TVXIOColladaNodes.h"

#include <dae.h>
#include <dom/domCOLLADA.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/core/TVXEntity.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXTransforms.h"
#include "engine/math/TVXMatrix4x4.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaImportHelpers.h"

using namespace ColladaDOM141;

// Creates the state on first use and returns the same one afterwards, so morph readings, transform
// arrays, node counts and depths carry over between calls made with one context. The context owns
// it; null comes back for a null context.
TVXIOColladaSceneGraphState* TVXIOColladaSceneGraph(TVXIOColladaImportContext* context) {
    if (!context) return nullptr;
    if (!context->sceneGraph) context->sceneGraph = std::make_shared<TVXIOColladaSceneGraphState>();
    return context->sceneGraph.get();
}

namespace {

// Transformation kinds, in the order a sequence animatable component by component has them.
enum TransformKind : int {
    // Given to elements that change nothing: a zero rotation or translation, a unit scale, an
    // identity matrix, a skew or a malformed element. They take no part in the order check.
    kNoKind = 0,
    kTranslate = 1,
    kRotateZ = 2,
    kRotateY = 3,
    kRotateX = 4,
    // The numbers matter, because TVXIO_COLLADA_ReadNodeTransforms compares them with `>`. A
    // rotation about a free axis sits between the X rotation and the scale.
    kRotateOther = 5,
    kScale = 6,
    kMatrix = 7,
    // Being negative, it is below the other kinds, and the order check treats it as a break
    // wherever it stands.
    kLookAt = -1,
};

// Demands the exact count, so callers can index their fixed arrays freely after a true result. On
// false `out` has not been written.
template <class Array>
bool valuesOf(const Array& values, size_t count, double* out) {
    if (values.getCount() != count) return false;
    for (size_t i = 0; i < count; ++i) out[i] = values[i];
    return true;
}

// One transformation element as a transform object; its kind in `*kind` (kNoKind when it leaves
// the identity).
Ref<TVXTransforms> readTransform(TVXIOColladaImportContext* context, daeElement* child, int* kind) {
    // Starts out as the transform to return for an element that is malformed, unsupported or
    // without effect. The loop runs once; it is there so that `break` can leave from any depth to
    // the common return.
    Ref<TVXTransforms> transform = TVXTransformsCreate();
    *kind = kNoKind;
    const daeInt type = child->typeID();
    do {
        if (type == domRotate::ID()) {
            double v[4];
            if (!valuesOf(static_cast<domRotate*>(child)->getValue(), 4, v)) {
                TVXIO_COLLADA_ERROR(context,
                                    "Found a Rotate element without the 4 required floats, please ensure the document "
                                    "has been checked for coherency");
                break;
            }
            // The angle is compared as a float, so one too small for a float counts as zero too.
            // The axis does not matter then, and the kind stays kNoKind.
            if (static_cast<float>(v[3]) == 0.0f) break;
            // Degrees to half the angle in radians, as a quaternion needs. For 90 degrees about Z,
            // half is about 0.7854, sine and cosine are both about 0.7071, and q is (0, 0, 0.7071,
            // 0.7071).
            double half = v[3] * M_PI / 360.0;
            double s = std::sin(half);
            TVXQuaternion q = {v[0] * s, v[1] * s, v[2] * s, std::cos(half)};
            TVXTransformsSetQuaternionRotation(transform.get(), &q);
            // The exact positive unit axes get a kind of their own. A rotation about (0, 0, -1) is
            // therefore kRotateOther, although it also turns about Z.
            if (v[0] == 0 && v[1] == 0 && v[2] == 1)
                *kind = kRotateZ;
            else if (v[0] == 0 && v[1] == 1 && v[2] == 0)
                *kind = kRotateY;
            else if (v[0] == 1 && v[1] == 0 && v[2] == 0)
                *kind = kRotateX;
            else
                *kind = kRotateOther;
            break;
        }
        if (type == domTranslate::ID()) {
            double v[3];
            if (!valuesOf(static_cast<domTranslate*>(child)->getValue(), 3, v)) {
                TVXIO_COLLADA_ERROR(context,
                                    "Found a translate element without three associated floats; please ensure the "
                                    "document has been checked for consistency");
                break;
            }
            if (v[0] == 0 && v[1] == 0 && v[2] == 0) break;
            TVXVector3 position = {v[0], v[1], v[2]};
            TVXTransformsSetPosition(transform.get(), &position);
            *kind = kTranslate;
            break;
        }
        if (type == domScale::ID()) {
            double v[3];
            if (!valuesOf(static_cast<domScale*>(child)->getValue(), 3, v)) {
                TVXIO_COLLADA_ERROR(context,
                                    "Found a scale element without three associated floats; please ensure the "
                                    "document has been checked for consistency");
                break;
            }
            if (v[0] == 1 && v[1] == 1 && v[2] == 1) break;
            TVXVector3 scale = {v[0], v[1], v[2]};
            TVXTransformsSetScale(transform.get(), &scale);
            *kind = kScale;
            break;
        }
        if (type == domLookat::ID()) {
            double v[9];
            if (!valuesOf(static_cast<domLookat*>(child)->getValue(), 9, v)) {
                TVXIO_COLLADA_ERROR(context, "Found a lookat element without nine associated floats; it is ignored");
                break;
            }
            // The nine numbers are eye, point of interest and up vector. They give a view matrix,
            // which takes the outer space into that of the viewer; the node needs the opposite,
            // its own placement, hence the inverse.
            TVXVector3 eye = {v[0], v[1], v[2]}, interest = {v[3], v[4], v[5]}, up = {v[6], v[7], v[8]};
            TVXMatrix4x4 view, inverse;
            TVXMatrix4x4MakeLookAt(&view, &eye, &interest, &up);
            if (!TVXMatrix4x4Invert(&view, &inverse)) {
                TVXIO_COLLADA_ERROR(context, "Found a lookat element whose view cannot be inverted; it is ignored");
                break;
            }
            TVXTransformsSetTransformMatrix(transform.get(), &inverse);
            *kind = kLookAt;
            break;
        }
        if (type == domMatrix::ID()) {
            double v[16];
            if (!valuesOf(static_cast<domMatrix*>(child)->getValue(), 16, v)) {
                TVXIO_COLLADA_ERROR(context, "Found a matrix element without sixteen associated floats; it is ignored");
                break;
            }
            // Entry v[3], the X translation at the end of the first row, lands in m[12]: r is 0
            // and c is 3, so 4 * c + r is 12.
            TVXMatrix4x4 m;
            // COLLADA lists rows; the engine stores columns.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) m.m[4 * c + r] = v[4 * r + c];
            if (TVXMatrix4x4IsIdentity(&m)) break;
            TVXTransformsSetTransformMatrix(transform.get(), &m);
            *kind = kMatrix;
            break;
        }
        // A skew is reported and then returned as an identity, so the rest of the stack still
        // composes without it.
        if (type == domSkew::ID()) TVXIO_COLLADA_WARN(context, "We do not handle skew transforms yet");
    } while (false);
    return transform;
}

}  // namespace

// Reads the node's transformation elements into an array, composes that into the node's matrix,
// and keeps the array in the scene graph state. Along the way it decides whether the stack has the
// plain order whose components can be animated one by one.
void TVXIO_COLLADA_ReadNodeTransforms(TVXIOColladaImportContext* context, TVXNode* node, domNode* element) {
    if (!context || !node || !element) return;
    Ref<TVXTransformsArray> array = TVXTransformsArrayCreate();
    TVXTransforms* nodeTransform = TVXNodeGetTransform(node);
    int accumulated = kNoKind;
    bool simple = true;
    // The contents list keeps the document order across element types. The typed arrays of the DOM
    // would lose how rotations, translations and scales alternate, and the composed result depends
    // on that.
    daeElementRefArray& contents = element->getContents();
    for (size_t i = 0; i < contents.getCount(); ++i) {
        daeElement* child = contents[i];
        if (!child) continue;
        const daeInt type = child->typeID();
        // Instances, child nodes and extras are not transformations.
        if (type != domRotate::ID() && type != domTranslate::ID() && type != domScale::ID() &&
            type != domLookat::ID() && type != domMatrix::ID() && type != domSkew::ID())
            continue;
        int kind = kNoKind;
        Ref<TVXTransforms> transform = readTransform(context, child, &kind);
        // The stack stays simple while the kinds strictly rise. Translate, rotate Z, rotate X,
        // scale gives 1, 2, 4, 6 and passes. Rotate X then rotate Z gives 4, 2 and fails, as do
        // two rotations about Z. A matrix passes only as the sole element with an effect, and a
        // lookat fails even alone. Once false, `simple` does not become true again.
        if (kind != kNoKind) {
            if (kind > accumulated && kind != kLookAt) {
                if (kind == kMatrix && accumulated != kNoKind) simple = false;
                accumulated = kind;
            } else {
                simple = false;
                accumulated = kind;
            }
        }
        std::string sid = child->getAttribute("sid");
        // Elements without effect are appended as well, so the array has one entry per
        // transformation element and the sid of an identity element is not lost.
        TVXTransformsArrayAppendTransforms(array.get(), transform.get(), sid.c_str());
    }
    if (!simple) TVXTransformsSetSourceIsNotAnimatable(nodeTransform, true);
    TVXMatrix4x4 composed = TVXTransformsArrayEval(array.get());
    // An identity result is not written, which leaves the node's transform as it was; the array is
    // stored below in either case.
    if (!TVXMatrix4x4IsIdentity(&composed)) TVXTransformsSetTransformMatrix(nodeTransform, &composed);
    if (TVXIOColladaSceneGraphState* state = TVXIOColladaSceneGraph(context))
        state->transformArrays[nodeTransform] = array;
}

namespace {

std::string trimmed(const std::string& value) {
    // Blank text has no first character to keep, and npos must not reach substr, so it returns
    // early with an empty string.
    size_t begin = value.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string::npos) return std::string();
    size_t end = value.find_last_not_of(" \t\r\n\f\v");
    return value.substr(begin, end - begin + 1);
}

Ref<RfString> text(const char* value) { return RfStringCreateWithText(value ? value : ""); }

// The name comes first, then the ID, then an empty string, so the result can go straight into a
// message or a node name.
std::string nameOrID(daeElement* element) {
    std::string name = element->getAttribute("name");
    if (!name.empty()) return name;
    const char* id = element->getID();
    return id ? id : "";
}

// Parses the "user_properties" text of a lightmap: "lightmap_path = …" and "uv_set = …" entries.
Ref<RfDictionary> lightmapInfo(TVXIOColladaImportContext* context, const std::string& properties) {
    // strtok_r writes terminators into its input and needs one at the end, so it works on a
    // private copy of the text.
    std::vector<char> buffer(properties.begin(), properties.end());
    buffer.push_back('\0');
    char* saved = nullptr;
    Ref<RfDictionary> info =
        RfDictionaryCreateMutable(nullptr, 0, &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks);
    // For "lightmap_path = a.png" followed by a line "uv_set = 1", the first call yields
    // "lightmap_path ", the branch takes " a.png" up to the line end, the next round yields
    // "uv_set " and its branch takes the rest, which trims to 1. Keys other than these two are
    // passed over.
    for (char* token = strtok_r(buffer.data(), "=", &saved); token; token = strtok_r(nullptr, "=\n\t\f", &saved)) {
        std::string key = trimmed(token);
        if (key == "lightmap_path") {
            char* value = strtok_r(nullptr, "=\n", &saved);
            if (!value) break;
            std::string path = trimmed(value);
            Ref<RfString> pathText = RfStringCreateWithText(path);
            // Only images the library already holds under that path are used: a path written in a
            // document's extras is not opened as a file of its own.
            RfTypeRef image = TVXLibraryGetEntryWithUniqueID(context->library, pathText.get());
            if (image && RfGetTypeID(image) == TVXImageGetTypeID()) {
                info->set(RfStringCreateWithText("image").get(), image);
            } else {
                TVXIO_COLLADA_WARN(context, "Lightmap image at path %s not found, can't create lightmap info",
                                   path.c_str());
            }
        } else if (key == "uv_set") {
            char* value = strtok_r(nullptr, "=", &saved);
            if (!value) break;
            // Text that does not begin with a number gives set 0.
            int set = std::atoi(trimmed(value).c_str());
            info->set(RfStringCreateWithText("uv_set").get(), RfNumberCreate(nullptr, kRfNumberIntType, &set).get());
        }
    }
    // A UV set without an image is of no use to the caller, so null is returned and the node is
    // treated as having no lightmap of its own.
    if (!info->getString("image")) return nullptr;
    return info;
}

// Called before the node is attached and before its own geometry is read, but after the parent's
// geometry, since readNode goes through child nodes later than instances. The test for geometry on
// the parent relies on that order.
void readNodeExtras(TVXIOColladaImportContext* context, TVXNode* node, TVXNode* parent, domNode* element) {
    std::string value;
    Ref<RfDictionary> lightmap;
    if (TVXIO_COLLADA_CopyExtraContentStringAtPath(TVXIOColladaExtrasOf(element), "user_properties", nullptr, &value))
        lightmap = lightmapInfo(context, value);
    // A lightmap of the node's own wins and leaves the parent's in place. Otherwise the parent's
    // moves down by one level; if this node has no geometry either, a child can take it further.
    // Once moved it is gone from the parent, so later siblings do not receive it.
    if (lightmap) {
        TVXNodeSetAttribute(node, kTVXLightmapInfoKey, lightmap.get());
    } else if (parent && TVXNodeHasAttribute(parent, kTVXLightmapInfoKey) &&
               !TVXNodeHasAttribute(parent, kTVXGeometryKey)) {
        // A group node carries the lightmap of the geometry node below it.
        Ref<RfDictionary> moved = RfDictionaryCreateCopy(
            nullptr, static_cast<RfDictionaryRef>(TVXNodeGetAttribute(parent, kTVXLightmapInfoKey)));
        // The copy is made and set before the parent's attribute is cleared, because clearing may
        // release the dictionary it was taken from.
        TVXNodeSetAttribute(node, kTVXLightmapInfoKey, moved.get());
        TVXNodeSetAttribute(parent, kTVXLightmapInfoKey, nullptr);
    }
    // atoi returns 0 for words as well, so a '0' must also appear in the text: "0" hides the node,
    // while "false" or an empty value does not.
    if (TVXIO_COLLADA_CopyExtraContentStringAtPath(TVXIOColladaExtrasOf(element), "visibility", nullptr, &value) &&
        std::atoi(value.c_str()) == 0 && value.find('0') != std::string::npos)
        TVXNodeSetHidden(node, true);
    if (TVXIO_COLLADA_CopyExtraContentStringAtPath(TVXIOColladaExtrasOf(element), "renderingOrder", "Kemova", &value))
        TVXNodeSetRenderingPriority(node, std::atoi(value.c_str()));
    if (TVXIO_COLLADA_CopyExtraContentStringAtPath(TVXIOColladaExtrasOf(element), "opacity", nullptr, &value))
        TVXNodeSetAlpha(node, static_cast<float>(std::strtod(value.c_str(), nullptr)));
}

template <class Instance>
daeElement* resolved(Instance* instance) {
    // The URL may lead to an element of whatever type, so callers cast the result before they rely
    // on its kind.
    return instance ? instance->getUrl().getElement() : nullptr;
}

// A child node carrying one of several instances of a kind, named after the instanced element.
Ref<TVXNode> instanceChild(TVXNode* node, daeElement* instanced) {
    // This child does not pass through readNode, so it gets no library entry and no count here;
    // instancesOf has already counted the instance for the node that holds it.
    Ref<TVXNode> child = TVXNodeCreate();
    TVXEntitySetAttribute(child.get(), kTVXNameKey, text(nameOrID(instanced).c_str()).get(), false);
    TVXNodeAddChildNode(node, child.get());
    return child;
}

void readGeometryInstances(TVXIOColladaImportContext* context, TVXNode* node, domNode* element) {
    domInstance_geometry_Array& instances = element->getInstance_geometry_array();
    // A single instance goes on the node itself. Several cannot share the node's one geometry
    // attribute, so each gets a child node. A node without instances passes through the loop
    // untouched.
    if (instances.getCount() == 1) {
        TVXIO_COLLADA_ReadGeometryInstance(context, instances[0], node);
        return;
    }
    for (size_t i = 0; i < instances.getCount(); ++i) {
        daeElement* geometry = resolved(instances[i].cast());
        if (!geometry) continue;
        Ref<TVXNode> child = instanceChild(node, geometry);
        TVXIO_COLLADA_ReadGeometryInstance(context, instances[i], child.get());
    }
}

// The shared form for cameras and lights: `Element` is the DOM type expected, `Object` the engine
// type the reader returns, and `key` the attribute it is stored under. As with geometries, a
// single object goes on the node and several go on children.
template <class InstanceArray, class Element, class Object, class Reader>
void readInstances(TVXIOColladaImportContext* context, TVXNode* node, InstanceArray& instances, const char* key,
                   Reader read) {
    if (instances.getCount() == 1) {
        auto* target = daeSafeCast<Element>(resolved(instances[0].cast()));
        if (!target) return;
        Object* object = read(context, target, true);
        TVXNodeSetAttribute(node, key, object);
        return;
    }
    for (size_t i = 0; i < instances.getCount(); ++i) {
        auto* target = daeSafeCast<Element>(resolved(instances[i].cast()));
        if (!target) continue;
        // Read before the child node is made, so an object that cannot be read leaves no empty
        // child behind.
        Object* object = read(context, target, true);
        if (!object) continue;
        Ref<TVXNode> child = instanceChild(node, target);
        TVXNodeSetAttribute(child.get(), key, object);
    }
}

void readControllerInstances(TVXIOColladaImportContext* context, TVXNode* node, domNode* element) {
    domInstance_controller_Array& instances = element->getInstance_controller_array();
    if (instances.getCount() == 0) return;
    // Having several is reported but is no failure: the first instance is still read below. The
    // node's name goes into the message when it has one.
    if (instances.getCount() > 1) {
        std::string name = element->getAttribute("name");
        if (!name.empty())
            TVXIO_COLLADA_WARN(context,
                               "Node %s: we do not handle multiple controller instances per node. Using the first "
                               "and skipping the others",
                               name.c_str());
        else
            TVXIO_COLLADA_WARN(context,
                               "We do not handle multiple controller instances per node. Using the first and "
                               "skipping the others");
    }
    TVXIO_COLLADA_ReadControllerInstance(context, instances[0], node);
}

void readKernelExtras(TVXIOColladaImportContext* context, TVXNode* node, domNode* element) {
    // Either flag is enough to keep these extras from being read.
    if (context->safeMode || context->strictConformance) return;
    TVXIO_COLLADA_ReadNodeKernelExtras(context, node, element);
}

// Declared ahead because readNodeInstances and readNode call each other.
TVXNode* readNode(TVXIOColladaImportContext* context, domNode* element, TVXNode* parent);

// The instances a node makes beside itself: each geometry, camera, light and controller instance
// counts as one node towards the bound.
size_t instancesOf(domNode* element) {
    // Instances of nodes are left out, as their targets are counted when they are read or weighed
    // themselves. A single geometry counts although it makes no child node, so the sum can exceed
    // the number of nodes made.
    return element->getInstance_geometry_array().getCount() + element->getInstance_camera_array().getCount() +
           element->getInstance_light_array().getCount() + element->getInstance_controller_array().getCount();
}

// What reading `element` would make: itself, its instances, its child nodes and the nodes it
// instances, counted once per element (a node instanced many times is weighed once) and no
// further than the bound plus one. Nodes inside their own instance, instances nested beyond their
// bound and nodes nested beyond theirs weigh nothing, as they are refused when read.
size_t weightOf(TVXIOColladaSceneGraphState* state, domNode* element, size_t instanceDepth, size_t nodeDepth) {
    // One past the bound is enough to tell that a subtree does not fit. Stopping there keeps the
    // sums small and ends the loops early.
    constexpr size_t most = kTVXIOColladaMaxNodes + 1;
    if (nodeDepth >= kTVXIOColladaMaxNodeDepth) return 0;
    // A stored weight is added again for each instance without walking the subtree again. A leaf
    // weighs 1, a node instancing it twice 1 + 1 + 1 = 3, and a node instancing that one twice 1 +
    // 3 + 3 = 7. Without the store, the work would double at each such level.
    if (auto known = state->weights.find(element); known != state->weights.end()) return known->second;
    // An element met again while it is still being weighed is inside its own instance. Returning 0
    // ends the recursion there; the entry is removed once the weight is known.
    if (!state->weighing.insert(element).second) return 0;
    size_t weight = std::min(most, 1 + instancesOf(element));
    domNode_Array& children = element->getNode_array();
    for (size_t i = 0; i < children.getCount() && weight < most; ++i)
        weight = std::min(most, weight + weightOf(state, children[i], instanceDepth, nodeDepth + 1));
    domInstance_node_Array& instances = element->getInstance_node_array();
    for (size_t i = 0; i < instances.getCount() && weight < most && instanceDepth < kTVXIOColladaMaxInstanceDepth; ++i)
        if (auto* target = daeSafeCast<domNode>(resolved(instances[i].cast())))
            weight = std::min(most, weight + weightOf(state, target, instanceDepth + 1, nodeDepth + 1));
    state->weighing.erase(element);
    state->weights.emplace(element, weight);
    return weight;
}

void readNodeInstances(TVXIOColladaImportContext* context, TVXNode* node, domNode* element) {
    TVXIOColladaSceneGraphState* state = TVXIOColladaSceneGraph(context);
    domInstance_node_Array& instances = element->getInstance_node_array();
    for (size_t i = 0; i < instances.getCount(); ++i) {
        domNode* target = daeSafeCast<domNode>(resolved(instances[i].cast()));
        if (!target) {
            TVXIO_COLLADA_WARN(context,
                               "Could not create an instance_node, no URL specified. Please check the document for "
                               "consistency.");
            continue;
        }
        // The target is still being read further up the call stack, so following this instance
        // would recurse without end. Only this instance is skipped; the others of the node go on.
        if (context->elementsInProgress.count(target)) {
            TVXIO_COLLADA_ERROR(context, "Refusing an instance_node of %s: the node is inside its own instance",
                                nameOrID(target).c_str());
            continue;
        }
        if (state->instanceDepth >= kTVXIOColladaMaxInstanceDepth) {
            TVXIO_COLLADA_ERROR(context, "Refusing an instance_node of %s: instances are nested deeper than %zu",
                                nameOrID(target).c_str(), kTVXIOColladaMaxInstanceDepth);
            continue;
        }
        // The depth is raised just around the call, so instances side by side do not add up, while
        // those reached through the target do. The target becomes a new child of `node` at each
        // instance.
        ++state->instanceDepth;
        readNode(context, target, node);
        --state->instanceDepth;
    }
}

// Refusals come first, while nothing has been counted or created, so those returns have nothing to
// undo. After that the node is made, attached, entered, given its transforms and instances, and
// followed by its child nodes and instanced nodes. The depth and the in-progress mark are taken
// back at the end.
TVXNode* readNode(TVXIOColladaImportContext* context, domNode* element, TVXNode* parent) {
    TVXIOColladaSceneGraphState* state = TVXIOColladaSceneGraph(context);
    if (state->nodeDepth >= kTVXIOColladaMaxNodeDepth) {
        // The flag keeps the log to one message per context, however many nodes are refused at
        // this depth.
        if (!state->depthLimitLogged)
            TVXIO_COLLADA_ERROR(context, "Nodes are nested more than %zu deep: the nodes below are skipped",
                                kTVXIOColladaMaxNodeDepth);
        state->depthLimitLogged = true;
        return nullptr;
    }
    // A subtree that would take the scene past the bound is skipped whole, before any of it is made.
    const size_t weight = weightOf(state, element, state->instanceDepth, state->nodeDepth);
    // The whole subtree is tested against the room left. A large one is refused, yet a smaller
    // sibling after it may still fit and be read.
    if (state->nodesMade + weight > kTVXIOColladaMaxNodes) {
        if (!state->nodeLimitLogged)
            TVXIO_COLLADA_ERROR(context,
                                "The scene would hold more than %zu nodes and instances: the nodes past them are "
                                "skipped",
                                kTVXIOColladaMaxNodes);
        state->nodeLimitLogged = true;
        return nullptr;
    }
    Ref<RfString> uniqueID = TVXIO_COLLADA_CreateUniqueIDForEntity(element);
    if (!uniqueID) {
        TVXIO_COLLADA_ERROR(context, "Cannot create an unique ID for a node");
        return nullptr;
    }
    // Adds this node and its own instances, not the full weight: nodes below add themselves when
    // they are read and would otherwise be counted twice. A node with one camera and two children
    // adds 2 here.
    state->nodesMade += 1 + instancesOf(element);
    ++state->nodeDepth;
    // Marks the element so that readNodeInstances can recognise an instance of it below. The erase
    // at the end must match this insert, or later instances of the element would be refused as
    // cycles.
    context->elementsInProgress.insert(element);
    Ref<TVXNode> node = TVXNodeCreate();
    // Must come before the children are read, since a child may take over the lightmap set here.
    if (!context->strictConformance) readNodeExtras(context, node.get(), parent, element);
    if (parent) TVXNodeAddChildNode(parent, node.get());
    TVXLibraryAddEntryWithUniqueID(context->library, uniqueID.get(), element->getID(), node.get());

    std::string sid = element->getAttribute("sid");
    if (!sid.empty()) state->nodeSIDs.emplace(node.get(), sid);
    if (const char* name = element->getName()) TVXEntitySetAttribute(node.get(), kTVXNameKey, text(name).get(), false);
    if (const char* id = element->getID()) TVXEntitySetAttribute(node.get(), kTVXIDKey, text(id).get(), false);

    TVXIO_COLLADA_ReadNodeTransforms(context, node.get(), element);
    readGeometryInstances(context, node.get(), element);
    readInstances<domInstance_camera_Array, domCamera, TVXCamera>(
        context, node.get(), element->getInstance_camera_array(), kTVXCameraKey, TVXIO_COLLADA_ReadCamera);
    readInstances<domInstance_light_Array, domLight, TVXLight>(context, node.get(), element->getInstance_light_array(),
                                                               kTVXLightKey, TVXIO_COLLADA_ReadLight);
    readControllerInstances(context, node.get(), element);
    readKernelExtras(context, node.get(), element);

    // Child nodes come after this node's geometry, which readNodeExtras checks for on the parent,
    // and before instanced nodes, so the instanced ones follow them among the children.
    for (size_t i = 0; i < element->getNode_array().getCount(); ++i)
        readNode(context, element->getNode_array()[i], node.get());
    readNodeInstances(context, node.get(), element);
    --state->nodeDepth;
    context->elementsInProgress.erase(element);
    // The parent and the library hold the node.
    return node.get();
}

}  // namespace

// Entry point for one node with everything below it. A refusal by the depth or node limit is
// reported as kFailed too. The counts live in the context, so the node limit covers successive
// calls with the same context together. With a null parent the node is held by the library alone.
TVXIOColladaImportResult TVXIO_COLLADA_ReadNode(TVXIOColladaImportContext* context, domNode* node, TVXNode* parent) {
    if (!context || !node) return TVXIOColladaImportResult::kFailed;
    return readNode(context, node, parent) ? TVXIOColladaImportResult::kImported : TVXIOColladaImportResult::kFailed;
}
