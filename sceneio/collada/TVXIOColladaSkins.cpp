// Skin controllers: the skin with its normalised weights, the skinner of each instance with the
// node's own copy of the geometry, and the joints found once every node exists.

#include <dae.h>
#include <dom/domCOLLADA.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/TVXEntity.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXSkin.h"
#include "engine/utilities/TVXSkinner.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaImportHelpers.h"
#include "sceneio/collada/TVXIOColladaNodes.h"

using namespace ColladaDOM141;

namespace {

// The cast itself checks nothing, so a caller must know the object's type beforehand, for instance
// by comparing RfGetTypeID. A wrong type gives a pointer that reads foreign memory.
template <class Object>
Object* mutableObject(RfTypeRef object) {
    return static_cast<Object*>(const_cast<KsObject*>(object));
}

// Prefers the URI as the document spells it, so that messages can be matched with the file's text,
// and falls back to the resolved form when no original text was kept.
std::string uriText(const daeURI& uri) { return uri.originalStr().empty() ? uri.str() : uri.originalStr(); }

// The skin's base geometry and what reading it yielded; false with the warning of the Part's
// wording when the source is neither a geometry nor a controller giving a morph.
bool baseGeometry(TVXIOColladaImportContext* context, domSkin* skin, const std::string& source, Ref<TVXGeometry>* out,
                  TVXIOColladaGeometryReading* reading, TVXMorph** morph) {
    TVXIOColladaSceneGraphState* state = TVXIOColladaSceneGraph(context);
    // A URI that leads to no element gives null here; both casts below then fail and control ends
    // at the warning.
    daeElement* target = skin->getSource().getElement();
    if (auto* geometryElement = daeSafeCast<domGeometry>(target)) {
        // The reading filled here travels into the skin's info, where the binding of each
        // instance's materials needs it again.
        RfTypeRef read = TVXIOColladaReadGeometryWithReading(context, geometryElement, false, reading);
        if (read && RfGetTypeID(read) == VXTVX_GeometryGetTypeID()) {
            auto* geometry = mutableObject<TVXGeometry>(read);
            // A geometry already taken by another skin is not used twice: the second skin gets a
            // copy with a deep copy of the mesh, so that the two skins have a mesh each. The set
            // holds geometries by address, and the first skin to come keeps the original.
            if (state->skinnedGeometries.count(geometry)) {
                TVXIO_COLLADA_DEBUG(context, "We don't support mesh sharing between multiple skins; duplicating");
                Ref<TVXGeometry> copy = VXTVX_GeometryCreateCopy(geometry);
                if (TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry))
                    VXTVX_GeometrySetMesh(copy.get(), VXTVX_MeshCreateDeepCopy(mesh).get());
                // The copy comes from no element of the document, so it enters the library without
                // an identifier.
                TVXLibraryAddEntry(context->library, copy.get());
                *out = copy;
            } else {
                *out = geometry;
            }
            // Whichever geometry was chosen is marked, the copy included, so that a later skin
            // that meets it makes its own.
            state->skinnedGeometries.insert(out->get());
            return true;
        }
    } else if (auto* controller = daeSafeCast<domController>(target)) {
        RfTypeRef read = TVXIO_COLLADA_ReadController(context, controller);
        if (read && RfGetTypeID(read) == TVXMorphGetTypeID()) {
            *morph = mutableObject<TVXMorph>(read);
            if (TVXGeometry* morphed = TVXMorphGetMorphedGeometry(*morph)) {
                // The morph's geometry was read along with the morph, possibly for an earlier
                // skin, so its reading is looked up by morph. Without a record the caller's
                // reading stays as it was.
                auto recorded = state->morphReadings.find(*morph);
                if (recorded != state->morphReadings.end()) *reading = recorded->second;
                *out = morphed;
                return true;
            }
        }
    }
    // Reached by every path that gave no geometry: an unresolved source, a read that failed, an
    // object of another type, or a morph without a morphed geometry.
    TVXIO_COLLADA_WARN(context, "Skipping the skin with source %s: it is not a geometry, or it is an invalid geometry",
                       source.c_str());
    return false;
}

// Null when the input's URI leads to nothing or to something other than a source, so that a
// dangling input counts as a missing one in the checks of the skin.
domSource* inputSource(domInputLocal* input) { return daeSafeCast<domSource>(input->getSource().getElement()); }

// The accessor of a source's common technique, or null.
domAccessor* accessorOf(domSource* source) {
    domSource::domTechnique_common* common = source ? source->getTechnique_common().cast() : nullptr;
    return common ? common->getAccessor().cast() : nullptr;
}

}  // namespace

// Reads in two stages. The joints, matrices and weights sources are checked first, and a failure
// there returns null before an engine skin exists, though the base geometry may already be in the
// library. Then the skin is created and filled in place, and from there on problems are logged and
// the skin is kept.
RfTypeRef TVXIO_COLLADA_ReadSkin(TVXIOColladaImportContext* context, domSkin* skin) {
    if (!context || !skin) return nullptr;
    TVXIOColladaSceneGraphState* state = TVXIOColladaSceneGraph(context);
    // A <skin> has no identifier of its own: its controller's stands for it.
    daeElement* controller = skin->getParent();
    // The extra string keeps the skin's key apart from one made from the controller alone.
    Ref<RfString> uniqueID = TVXIO_COLLADA_CreateUniqueIDForEntityWithExtraString(controller, "skin");
    // A controller instanced several times is read once: later calls get the same skin, and the
    // state recorded for it stays valid.
    if (RfTypeRef held = TVXLibraryGetEntryWithUniqueID(context->library, uniqueID.get())) return held;
    const std::string source = uriText(skin->getSource());
    const char* text = source.c_str();

    // Collected for two later steps: CreateSkinner takes the geometry reading from it, and
    // FinalizeSkinnerBones the joint names and their kind.
    TVXIOColladaSkinInfo info;
    Ref<TVXGeometry> geometry;
    TVXMorph* morph = nullptr;
    if (!baseGeometry(context, skin, source, &geometry, &info.reading, &morph)) return nullptr;

    domSource* jointsSource = nullptr;
    domSource* matricesSource = nullptr;
    if (domSkin::domJoints* joints = skin->getJoints()) {
        for (size_t i = 0; i < joints->getInput_array().getCount(); ++i) {
            domInputLocal* input = joints->getInput_array()[i];
            std::string semantic = input->getSemantic() ? input->getSemantic() : "";
            if (semantic == "JOINT") jointsSource = inputSource(input);
            if (semantic == "INV_BIND_MATRIX") matricesSource = inputSource(input);
        }
    }
    if (!jointsSource || !matricesSource) {
        TVXIO_COLLADA_ERROR(context,
                            "Skipping the skin with source %s: we only support joints elements with joints and "
                            "inverse bind matrices",
                            text);
        return nullptr;
    }
    // The kind of array decides how joints are found later: entries of a Name_array are matched
    // with node sids, those of an IDREF_array with document identifiers.
    if (domName_array* names = jointsSource->getName_array()) {
        for (size_t i = 0; i < names->getValue().getCount(); ++i)
            info.jointNames.push_back(names->getValue()[i] ? names->getValue()[i] : "");
        info.jointNamesAreIDs = false;
    } else if (domIDREF_array* ids = jointsSource->getIDREF_array()) {
        // An entry without an identifier becomes an empty string instead of being dropped, because
        // weights and matrices refer to joints by position.
        for (size_t i = 0; i < ids->getValue().getCount(); ++i)
            info.jointNames.push_back(ids->getValue()[i].getID() ? ids->getValue()[i].getID() : "");
        info.jointNamesAreIDs = true;
    } else {
        TVXIO_COLLADA_ERROR(context,
                            "Skipping the skin with source %s: a joints source should have either a name array or an "
                            "IDREF array",
                            text);
        return nullptr;
    }
    const size_t jointCount = info.jointNames.size();
    // Joint indices are 16-bit in the skin and the renderer.
    if (jointCount > size_t(std::numeric_limits<int16_t>::max())) {
        TVXIO_COLLADA_ERROR(context, "Skipping the skin with source %s: it has %zu joints, more than the %d supported",
                            text, jointCount, int(std::numeric_limits<int16_t>::max()));
        return nullptr;
    }

    domAccessor* matrices = accessorOf(matricesSource);
    // A stride of 16 is one whole matrix per joint; the values are later copied straight from the
    // float array on that assumption.
    if (!matrices || matrices->getStride() != 16) {
        TVXIO_COLLADA_ERROR(context,
                            "Skipping the skin with source %s: inv bind matrices need to be 4x4 matrices. Please "
                            "ensure the document has been checked for consistency",
                            text);
        return nullptr;
    }
    if (matrices->getParam_array().getCount() != 1) {
        TVXIO_COLLADA_ERROR(
            context, "Skipping the skin with source %s: a inv bind matrix accessor should have only one param", text);
        return nullptr;
    }
    const char* paramType = matrices->getParam_array()[0]->getType();
    if (!paramType || std::string(paramType) != "float4x4") {
        TVXIO_COLLADA_ERROR(context, "Skipping the skin with source %s: a inv bind matrix should be a float4x4", text);
        return nullptr;
    }
    domFloat_array* matrixValues = matricesSource->getFloat_array();
    // Three joints need exactly 48 floats. The check also guarantees that the copy below finds a
    // full matrix for each joint.
    if (!matrixValues || matrixValues->getValue().getCount() != 16 * jointCount) {
        TVXIO_COLLADA_ERROR(context,
                            "Skipping the skin with source %s: the number of floats describing the inverse bind "
                            "matrices should be 16 * number of joints",
                            text);
        return nullptr;
    }

    // Weights inputs, and where the joint and weight indices lie in each influence of <v>.
    domSkin::domVertex_weights* vertexWeights = skin->getVertex_weights();
    domSource* weightsSource = nullptr;
    bool twoJointSources = false;
    // The usual layout, used when the inputs say nothing else: joint index first, weight index
    // second, two integers per influence.
    uint64_t jointOffset = 0, weightOffset = 1, stride = 2;
    if (vertexWeights) {
        uint64_t largest = 0;
        for (size_t i = 0; i < vertexWeights->getInput_array().getCount(); ++i) {
            domInputLocalOffset* input = vertexWeights->getInput_array()[i];
            std::string semantic = input->getSemantic() ? input->getSemantic() : "";
            largest = std::max<uint64_t>(largest, input->getOffset());
            domSource* found = daeSafeCast<domSource>(input->getSource().getElement());
            if (semantic == "JOINT") {
                // The joint indices of the influences must count in the same list as the names and
                // inverse bind matrices read above, so another source is refused.
                if (found != jointsSource) twoJointSources = true;
                jointOffset = input->getOffset();
            } else if (semantic == "WEIGHT") {
                weightsSource = found;
                weightOffset = input->getOffset();
            }
        }
        // An influence is as wide as the largest offset plus one, whatever the inputs mean. With
        // inputs at offsets 0, 1 and 2 the stride is 3, and influence 4 starts at integer 12 of
        // <v>.
        if (vertexWeights->getInput_array().getCount() > 0) stride = largest + 1;
    }
    if (twoJointSources) {
        TVXIO_COLLADA_ERROR(context, "Skipping the skin with source %s: found two different sources for the bones",
                            text);
        return nullptr;
    }
    // A skin without vertex weights also leaves here, which is why vertexWeights is used below
    // without a test for null.
    if (!weightsSource) {
        TVXIO_COLLADA_ERROR(context, "Skipping the skin with source %s: vertex weights source not found", text);
        return nullptr;
    }
    domAccessor* weightsAccessor = accessorOf(weightsSource);
    domFloat_array* weightValues = weightsSource->getFloat_array();
    // The weight indices are applied directly to the float array, so the accessor has to describe
    // that very array.
    if (!weightsAccessor || !weightValues || weightsAccessor->getSource().getElement() != weightValues) {
        TVXIO_COLLADA_ERROR(context,
                            "Skipping the skin with source %s: vertex weights source accessor does not reference the "
                            "source's float array",
                            text);
        return nullptr;
    }

    // The two empty lists are named locals because v and vcount are references and need something
    // that lives as long as they do.
    const domListOfInts empty;
    const domListOfInts& v = vertexWeights->getV() ? vertexWeights->getV()->getValue() : empty;
    const domListOfUInts emptyCounts;
    const domListOfUInts& vcount = vertexWeights->getVcount() ? vertexWeights->getVcount()->getValue() : emptyCounts;
    // The division drops an incomplete influence at the end: 7 integers with a stride of 2 give 3.
    // The result is the upper bound for what the loop stores, as influences can be skipped but not
    // added.
    const size_t influences = v.getCount() / stride;
    Ref<TVXSkin> engineSkin = TVXSkinCreateWith(geometry.get(), int16_t(jointCount), int64_t(influences));
    if (morph) TVXSkinSetInfluencingMorph(engineSkin.get(), morph);
    // With no joints the value list is empty, and taking the address of its first element would be
    // invalid.
    if (jointCount > 0)
        TVXIO_COLLADA_FillTVXMatrices4x4WithListOfFloats(TVXSkinGetInverseBindMatricesPtr(engineSkin.get()), jointCount,
                                                         &matrixValues->getValue()[0],
                                                         matrixValues->getValue().getCount());

    const int64_t vertexCount = TVXSkinGetVertexCount(engineSkin.get());
    // A differing count is reported but does not stop the reading. The loop runs over the skin's
    // own vertex count and copes with lists that are too short.
    if (vertexWeights->getCount() != uint64_t(vertexCount)) {
        TVXIO_COLLADA_ERROR(context,
                            "Assertion failure (domVertexWeights->getCount() == (unsigned) vertexCount) - The count "
                            "element of domVertexWeights does not match the vertex count. Please ensure the document "
                            "has been checked for consistency");
    }
    int64_t* starts = nullptr;
    int16_t* joints = nullptr;
    float* weights = nullptr;
    // The three arrays belong to the skin and are filled in place: the start of each vertex's
    // range, then one joint index and one weight per stored influence.
    TVXSkinGetVertexWeightsPointers(engineSkin.get(), &starts, &joints, &weights);
    const daeTArray<domFloat>& weightList = weightValues->getValue();
    // The smaller of the declared and the actual count bounds the weight indices, so neither a
    // short list nor a small declared count is overrun.
    const size_t weightCount = std::min<size_t>(weightList.getCount(), weightValues->getCount());
    size_t kept = 0, skipped = 0, outOfRange = 0, read = 0;
    int64_t largestInfluences = 0;
    bool shortLists = false;
    for (int64_t vertex = 0; vertex < vertexCount; ++vertex) {
        // Written before the length checks, so that a vertex without influences still gets an
        // empty range at the current position.
        starts[vertex] = int64_t(kept);
        const size_t first = kept;
        if (size_t(vertex) >= vcount.getCount()) {
            shortLists = true;
            continue;
        }
        float sum = 0;
        // Two counters run apart here: read counts influences consumed from <v>, skipped ones
        // included, while kept counts those stored. If the second of three influences has weight
        // 0, read ends at 3 and kept at 2, and the next vertex still starts at its own data.
        for (uint64_t i = 0; i < vcount[size_t(vertex)]; ++i, ++read) {
            if (read >= influences) {
                shortLists = true;
                break;
            }
            const domInt joint = v[read * stride + jointOffset];
            const domInt weightIndex = v[read * stride + weightOffset];
            if (joint < 0 || size_t(joint) >= jointCount || weightIndex < 0 || size_t(weightIndex) >= weightCount) {
                ++outOfRange;
                ++skipped;
                continue;
            }
            const float weight = static_cast<float>(weightList[size_t(weightIndex)]);
            // Written as a negation so that a NaN weight, for which every comparison is false, is
            // skipped together with the tiny and negative ones.
            if (!(weight > 1e-6f)) {
                ++skipped;
                continue;
            }
            joints[kept] = int16_t(joint);
            weights[kept] = weight;
            sum += weight;
            ++kept;
        }
        // Divides by the sum of the kept weights so that they add up to 1: 0.5 and 0.25 become
        // about 0.667 and 0.333. If nothing was kept the loop does not run, so a zero sum is not
        // divided by.
        for (size_t k = first; k < kept; ++k) weights[k] /= sum;
        largestInfluences = std::max<int64_t>(largestInfluences, int64_t(kept - first));
        if (shortLists) {
            // The list ended inside this vertex. The remaining vertices get empty ranges before
            // the loop is left, otherwise their starts would stay unset.
            for (int64_t rest = vertex + 1; rest < vertexCount; ++rest) starts[rest] = int64_t(kept);
            break;
        }
    }
    if (shortLists)
        TVXIO_COLLADA_ERROR(context,
                            "The skin with source %s has fewer influences than its vertices name: the vertices past "
                            "them have none",
                            text);
    if (outOfRange)
        TVXIO_COLLADA_ERROR(context, "The skin with source %s names %zu joints or weights it does not have: skipped",
                            text, outOfRange);
    if (largestInfluences > 4)
        TVXIO_COLLADA_WARN(context,
                           "Spotted a vertex with more than 4 non-zero influences, you will not be able to skin this "
                           "mesh on the GPU");
    // The setter takes 16 bits, so the count is capped before it is narrowed.
    TVXSkinSetMaxInfluencesPerVertex(engineSkin.get(), int16_t(std::min<int64_t>(largestInfluences, 32767)));
    if (skipped)
        TVXIO_COLLADA_DEBUG(context, "Skinning: skipped %d influences with weight 0 on %d vertices", int(skipped),
                            int(vertexCount));
    // A vertex's influences run from its start to the next one's, so one more entry after the last
    // vertex closes the last range.
    starts[vertexCount] = int64_t(kept);
    // The skin was created for the unfiltered number of influences; this brings it down to the
    // number actually stored.
    TVXSkinSetWeightsCount(engineSkin.get(), int64_t(kept));

    TVXMatrix4x4 bindShape;
    // Identity is set first, as the shape matrix that remains when the document gives none.
    TVXMatrix4x4MakeIdentity(&bindShape);
    if (domSkin::domBind_shape_matrix* shape = skin->getBind_shape_matrix())
        TVXIO_COLLADA_FillTVXMatrices4x4WithListOfFloats(&bindShape, 1,
                                                         shape->getValue().getCount() ? &shape->getValue()[0] : nullptr,
                                                         shape->getValue().getCount());
    TVXSkinSetDefaultShapeMatrix(engineSkin.get(), &bindShape);

    // The info is moved away, so it must not be used after this line.
    state->skins[engineSkin.get()] = std::move(info);
    TVXIO_COLLADA_ReadEntityID(controller, engineSkin.get());
    TVXLibraryAddEntryWithUniqueID(context->library, uniqueID.get(), controller->getID(), engineSkin.get());
    // The library holds the skin.
    return engineSkin.get();
}

Ref<TVXSkinner> TVXIO_COLLADA_CreateSkinner(TVXIOColladaImportContext* context, domInstance_controller* instance,
                                            TVXSkin* skin, TVXNode* node) {
    if (!skin) {
        TVXIO_COLLADA_ERROR(context, "Assertion failure (skin) - null argument");
        return nullptr;
    }
    TVXIOColladaSceneGraphState* state = TVXIOColladaSceneGraph(context);
    Ref<TVXSkinner> skinner = TVXSkinnerCreateWith(skin);
    // The node gets its own copy of the base geometry because materials are bound per instance;
    // binding them on the shared one would change the other instances of the skin. The materials
    // copied along are removed first, so that only this instance's bindings count.
    if (TVXGeometry* base = TVXSkinGetBaseGeometry(skin)) {
        Ref<TVXGeometry> copy = VXTVX_GeometryCreateCopy(base);
        TVXGeometryRemoveAllMaterialsAndBindInfo(copy.get());
        if (domBind_material* bind = instance->getBind_material()) {
            auto info = state->skins.find(skin);
            TVXIO_COLLADA_ReadBindMaterial(
                context, bind, copy.get(),
                info != state->skins.end() ? info->second.reading : TVXIOColladaGeometryReading{});
        }
        TVXEntitySetAttribute(node, kTVXGeometryKey, copy.get(), false);
    }
    std::vector<std::string> skeletons;
    for (size_t i = 0; i < instance->getSkeleton_array().getCount(); ++i) {
        daeURI& uri = instance->getSkeleton_array()[i]->getValue();
        // An external reference is logged, and the lookup is still tried; if it finds no element,
        // the warning below follows.
        if (uri.isExternalReference())
            TVXIO_COLLADA_ERROR(context,
                                "Assertion failure (! skeletonURI.isExternalReference()) - We only support internal "
                                "URIs for now");
        daeElement* target = uri.getElement();
        if (auto* skeleton = daeSafeCast<domNode>(target)) {
            // Identifiers are stored instead of nodes, since the nodes they name may not have been
            // built yet. FinalizeSkinnerBones turns them into nodes.
            skeletons.push_back(skeleton->getID() ? skeleton->getID() : "");
        } else if (daeSafeCast<domVisual_scene>(target)) {
            // A marker for the whole scene, which has no node of its own; the lookup later
            // replaces it with the root node and gives no warning.
            skeletons.push_back("TVXIOVisualScene");
        } else {
            TVXIO_COLLADA_WARN(context, "Could not find a skeleton for the URI %s", uriText(uri).c_str());
        }
    }
    state->skeletons.emplace(skinner.get(), std::move(skeletons));
    return skinner;
}

namespace {

// The first node of the tree, root first and children in order, whose recorded sid is `sid`.
TVXNode* nodeWithSID(TVXIOColladaSceneGraphState* state, TVXNode* root, const std::string& sid) {
    if (!root) return nullptr;
    auto found = state->nodeSIDs.find(root);
    if (found != state->nodeSIDs.end() && found->second == sid) return root;
    for (RfIndex i = 0; i < TVXNodeGetChildNodesCount(root); ++i)
        if (TVXNode* match = nodeWithSID(state, TVXNodeGetChildNodeAtIndex(root, i), sid)) return match;
    return nullptr;
}

// Folds the list into one node. For two nodes at depths 4 and 2 the deeper one climbs two parents,
// then both climb together until they meet. Nodes of separate trees run out of parents and give
// null, as does an empty list.
TVXNode* commonAncestor(const std::vector<TVXNode*>& nodes) {
    if (nodes.empty()) return nullptr;
    TVXNode* common = nodes[0];
    for (size_t i = 1; i < nodes.size() && common; ++i) {
        TVXNode* other = nodes[i];
        RfIndex a = TVXNodeGetDepth(common), b = TVXNodeGetDepth(other);
        while (a > b) common = TVXNodeGetParent(common), --a;
        while (b > a) other = TVXNodeGetParent(other), --b;
        while (common && other && common != other) common = TVXNodeGetParent(common), other = TVXNodeGetParent(other);
        if (common != other) common = nullptr;
    }
    return common;
}

}  // namespace

// Must run after the scene's nodes exist, because it finds the skeleton and joints by identifier,
// sid or name. It uses what ReadSkin and CreateSkinner left in the shared state, keyed by the skin
// and the skinner.
TVXIOColladaImportResult TVXIO_COLLADA_FinalizeSkinnerBones(TVXIOColladaImportContext* context, RfTypeRef object,
                                                            TVXNode*) {
    if (!context || !object || RfGetTypeID(object) != TVXSkinnerGetTypeID()) return TVXIOColladaImportResult::kFailed;
    TVXIOColladaSceneGraphState* state = TVXIOColladaSceneGraph(context);
    auto* skinner = mutableObject<TVXSkinner>(object);
    TVXNode* root = context->rootNode;
    std::vector<TVXNode*> skeletons;
    auto listed = state->skeletons.find(skinner);
    if (listed != state->skeletons.end()) {
        for (const std::string& id : listed->second) {
            RfTypeRef found = TVXLibraryGetEntryWithDocumentID(context->library, RfStringCreateWithText(id).get());
            if (found && RfGetTypeID(found) == TVXNodeGetTypeID()) {
                skeletons.push_back(mutableObject<TVXNode>(found));
                continue;
            }
            if (id != "TVXIOVisualScene")
                TVXIO_COLLADA_WARN(context, "Failed to find the skeleton for ID %s, falling back to the root node",
                                   id.c_str());
            // The root also stands in for an identifier that was not found, so that the joint
            // search still has a place to start.
            skeletons.push_back(root);
        }
    }
    if (skeletons.empty()) skeletons.push_back(root);
    TVXNode* skeleton = commonAncestor(skeletons);
    // Skeletons with no common ancestor are covered by the root.
    if (!skeleton) skeleton = root;
    TVXSkinnerSetSkeleton(skinner, skeleton);

    TVXSkin* skin = TVXSkinnerGetSkin(skinner);
    auto info = skin ? state->skins.find(skin) : state->skins.end();
    // Without the info of the skin there are no joint names to look up. The skeleton has already
    // been set by then.
    if (info == state->skins.end()) return TVXIOColladaImportResult::kFailed;
    Ref<RfArray> joints = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    size_t missing = 0;
    for (const std::string& name : info->second.jointNames) {
        Ref<RfString> text = RfStringCreateWithText(name);
        TVXNode* joint = nullptr;
        if (info->second.jointNamesAreIDs) {
            RfTypeRef found = TVXLibraryGetEntryWithDocumentID(context->library, text.get());
            if (found && RfGetTypeID(found) == TVXNodeGetTypeID())
                joint = mutableObject<TVXNode>(found);
            else
                TVXIO_COLLADA_DEBUG(context, "Could not find the bone for the id %s", name.c_str());
        } else {
            // The search widens step by step: the sids below the instance's skeletons, the sids of
            // the whole scene, then node names. Starting with the skeletons matters because a sid
            // need not be unique in the document.
            for (TVXNode* under : skeletons)
                if ((joint = nodeWithSID(state, under, name))) break;
            if (!joint) {
                TVXIO_COLLADA_DEBUG(context,
                                    "Could not find the bone for the sid %s - searching again in whole scene graph "
                                    "using mapped value",
                                    name.c_str());
                joint = nodeWithSID(state, root, name);
            }
            if (!joint) {
                TVXIO_COLLADA_DEBUG(context,
                                    "Could not find the bone for the sid %s - searching again in whole scene graph "
                                    "using name",
                                    name.c_str());
                joint = TVXNodeGetNodeWithName(root, text.get());
            }
            if (!joint) TVXIO_COLLADA_DEBUG(context, "Could not find the bone for the sid %s", name.c_str());
        }
        // Weights name joints by position: a joint not found keeps its place, held by the skeleton.
        if (!joint) {
            joint = skeleton;
            ++missing;
        }
        RfArrayAppendValue(joints.get(), joint);
    }
    if (missing)
        TVXIO_COLLADA_WARN(context, "%zu joints of a skin were not found: the skeleton root stands for them", missing);
    // The array has one entry per joint name, in the skin's order, which keeps it aligned with the
    // inverse bind matrices.
    TVXSkinnerSetJoints(skinner, joints.get());
    return TVXIOColladaImportResult::kImported;
}

// A skin takes precedence over a morph, and a controller with neither gives null. The skin's
// reader calls back into this function when its source is another controller.
RfTypeRef TVXIO_COLLADA_ReadController(TVXIOColladaImportContext* context, domController* controller) {
    if (!context || !controller) return nullptr;
    if (domSkin* skin = controller->getSkin()) return TVXIO_COLLADA_ReadSkin(context, skin);
    if (domMorph* morph = controller->getMorph()) return TVXIO_COLLADA_ReadMorph(context, morph);
    return nullptr;
}

TVXIOColladaImportResult TVXIO_COLLADA_ReadControllerInstance(TVXIOColladaImportContext* context,
                                                              domInstance_controller* instance, TVXNode* node) {
    if (!context || !instance || !node) return TVXIOColladaImportResult::kFailed;
    auto* controller = daeSafeCast<domController>(instance->getUrl().getElement());
    if (!controller) {
        TVXIO_COLLADA_WARN(context,
                           "Could not get the controller referenced by the URL %s. Please ensure the document has "
                           "been checked for consistency",
                           uriText(instance->getUrl()).c_str());
        return TVXIOColladaImportResult::kFailed;
    }
    // Reading through the controller means that further instances reuse the skin or morph, while
    // the skinner or morpher below is made for this node.
    RfTypeRef read = TVXIO_COLLADA_ReadController(context, controller);
    if (!read) return TVXIOColladaImportResult::kFailed;
    if (RfGetTypeID(read) == TVXSkinGetTypeID()) {
        auto* skin = mutableObject<TVXSkin>(read);
        Ref<TVXSkinner> skinner = TVXIO_COLLADA_CreateSkinner(context, instance, skin, node);
        if (!skinner) return TVXIOColladaImportResult::kFailed;
        TVXEntitySetAttribute(node, kTVXSkinnerKey, skinner.get(), false);
        // A skin built over a morph needs both attributes on the node, or the morph's weights
        // would have no morpher there to act through.
        if (TVXMorph* morph = TVXSkinGetInfluencingMorph(skin))
            TVXEntitySetAttribute(node, kTVXMorpherKey, TVXMorpherCreateWith(morph).get(), false);
        return TVXIOColladaImportResult::kImported;
    }
    // The controller's reader hands on the result of either the skin's or the morph's reader, so
    // what is not a skin is taken as a morph without a further check.
    Ref<TVXMorpher> morpher = TVXIO_COLLADA_CreateMorpher(context, instance, mutableObject<TVXMorph>(read), node);
    if (!morpher) return TVXIOColladaImportResult::kFailed;
    TVXEntitySetAttribute(node, kTVXMorpherKey, morpher.get(), false);
    return TVXIOColladaImportResult::kImported;
}
