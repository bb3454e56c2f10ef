/*
 * Ties each drawable unit of the scene to the mesh, material profile and program keys it is drawn
 * with. An element reaches its model node through an unretained render node, and looks up geometry
 * and mesh from its attribute key and mesh element index on each request. Profiles work
 * differently: TVXRendererElementResetProfile resolves and stores them, so the getters answer from
 * the last reset. Program keys are kept per render pass, each entry paired with an observer on
 * that pass, and the change hooks invalidate parts of them. The setters for hidden state and
 * frustum position share one change counter.
 */
#include "engine/renderer/TVXRendererElement.h"

#include <algorithm>
#include <atomic>

#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/fx/TVXProgramTreeModifier.h"
#include "engine/renderer/TVXFXRenderPassInputs.h"

namespace {

Ref<RfString> renderNodeDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(kRfAllocatorDefault, nullptr, "<TVXRenderNode %p>",
                                    static_cast<const void*>(object));
}

void renderNodeFinalize(RfTypeRef object) {
    TVXRenderNode* r = TVXSelf<TVXRenderNode>(object);
    r->drawnElements = nullptr;
    r->geometryElements = nullptr;
    r->levelElements.clear();
    r->modelNode = nullptr;
}

const TVXTypeRecord kRenderNodeClass = {0,       "TVXRenderNode",       nullptr, nullptr, renderNodeFinalize, nullptr,
                                        nullptr, renderNodeDescription, nullptr};

// Undoes the registration made when the first key for the pass was stored. Observer, notification
// and pass must match the ones given there.
void stopListening(TVXRendererElement* e, TVXFXRenderPass* pass) {
    TVXNotificationCenterRemoveObserver(TVXNotificationCenterGetSharedInstance(), e, kTVXNotificationRenderPassWillDie,
                                        pass);
}

// Storing null goes through the setter's removal path, so the entry and its registration disappear
// together.
void passWillDie(TVXNotificationCenter*, RfTypeRef observer, const std::string&, RfTypeRef pass, const KsDictionary*) {
    auto* e = TVXSelf<TVXRendererElement>(observer);
    TVXRendererElementSetProgramHashCodeForRenderPass(e, static_cast<TVXFXRenderPass*>(const_cast<KsObject*>(pass)),
                                                      nullptr);
}

void elementFinalize(RfTypeRef object) {
    TVXRendererElement* e = TVXSelf<TVXRendererElement>(object);
    // Unregisters directly instead of storing null through the setter, because the setter erases
    // from the vector this loop is walking.
    for (auto& [pass, hashCode] : e->programHashCodes) stopListening(e, pass.get());
    e->programHashCodes.clear();
    // The three pointers are plain fields that own a reference, so they need explicit releases,
    // unlike the Ref members.
    TVXRelease(e->bindInfo);
    TVXRelease(e->profile);
    TVXRelease(e->commonProfile);
    e->bindInfo = nullptr;
    e->profile = nullptr;
    e->commonProfile = nullptr;
}

Ref<RfString> elementDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(kRfAllocatorDefault, nullptr, "<TVXRendererElement %p>",
                                    static_cast<const void*>(object));
}

const TVXTypeRecord kElementClass = {0,       "TVXRendererElement", nullptr, nullptr, elementFinalize, nullptr,
                                     nullptr, elementDescription,   nullptr};

// Doubles as a type test: a profile of another kind gives null, which callers use to choose their
// branch.
TVXEffectCommonProfile* asCommon(RfTypeRef profile) { return TVXObjectCast<TVXEffectCommonProfile>(profile); }

}  // namespace

RfTypeID TVXRenderNodeGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kRenderNodeClass);
}

Ref<TVXRenderNode> TVXRenderNodeCreate(TVXNode* modelNode) {
    Ref<TVXRenderNode> r = TVXTypeCreateInstance<TVXRenderNodeBody>(TVXRenderNodeGetTypeID());
    if (!r) return nullptr;
    r->modelNode = Ref<TVXNode>(modelNode);
    // A hidden model node starts with flags 3 (hidden and needing synchronisation), a visible or
    // missing one with 2.
    r->flags = kTVXRenderNodeNeedsSync | (modelNode && TVXNodeIsHidden(modelNode) ? kTVXRenderNodeHidden : 0);
    r->frustumState = kTVXFrustumOutside;
    return r;
}

TVXNode* TVXRenderNodeGetModelNode(TVXRenderNode* node) {
    return TVX_CHECK_ARGUMENT(node) ? node->modelNode.get() : nullptr;
}

bool TVXRenderNodeIsHidden(TVXRenderNode* node) {
    return TVX_CHECK_ARGUMENT(node) && (node->flags & kTVXRenderNodeHidden);
}

namespace {
// Shared by all render nodes and elements. Relaxed ordering keeps the count exact across threads
// but does not publish the state written next to it.
std::atomic<uint64_t> gStateChanges{0};
}

uint64_t _TVXRenderNodeGetStateChangeCount() { return gStateChanges.load(std::memory_order_relaxed); }

void TVXRenderNodeSetHidden(TVXRenderNode* node, bool hidden) {
    // Setting the value the node already has is not a change: the counter stays put and no
    // synchronisation is requested.
    if (!TVX_CHECK_ARGUMENT(node) || TVXRenderNodeIsHidden(node) == hidden) return;
    gStateChanges.fetch_add(1, std::memory_order_relaxed);
    // Replaces the hidden bit, adds the synchronisation bit and leaves the others alone. Showing a
    // hidden node with a skinner takes flags 5 to 6: 5 without bit 0 is 4, plus 2.
    node->flags =
        uint8_t((node->flags & ~kTVXRenderNodeHidden) | (hidden ? kTVXRenderNodeHidden : 0) | kTVXRenderNodeNeedsSync);
}

RfTypeID TVXRendererElementGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kElementClass);
}

Ref<TVXRendererElement> TVXRendererElementCreate() {
    Ref<TVXRendererElement> e = TVXTypeCreateInstance<TVXRendererElementBody>(TVXRendererElementGetTypeID());
    if (e) e->relativePositionState = kTVXFrustumOutside;
    return e;
}

Ref<TVXRendererElement> TVXRendererElementCreateWithRenderNode(TVXRenderNode* renderNode, const char* attributeKey,
                                                               int64_t meshElementIndex) {
    if (!TVX_ASSERT(renderNode, "null argument") ||
        !TVX_ASSERT_TEXT("rendererableAttributeKey", attributeKey, "null argument"))
        return nullptr;
    Ref<TVXRendererElement> e = TVXRendererElementCreate();
    if (!e) return nullptr;
    e->renderNode = renderNode;
    // Only the pointer is stored, so the key's text must outlive the element; the attribute key
    // constants do.
    e->attributeKey = attributeKey;
    e->meshElementIndex = meshElementIndex;
    // Must come last, since resolving the profile reads the render node, key and index set above.
    TVXRendererElementResetProfile(e.get());
    return e;
}

// A mesh without elements gives an empty array, whereas a missing node, geometry or mesh gives
// null.
Ref<RfArray> TVXCreateRendererElementsWithRenderNode(TVXRenderNode* renderNode, const char* attributeKey) {
    TVXNode* node = renderNode ? renderNode->modelNode.get() : nullptr;
    TVXGeometry* geometry =
        node && attributeKey ? TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, attributeKey)) : nullptr;
    TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
    if (!mesh) return nullptr;
    const int64_t count = TVXMeshGetElementsCount(mesh);
    Ref<RfArray> elements = RfArrayCreateMutable(kRfAllocatorDefault, count, &kRfTypeArrayCallBacks);
    // An element that could not be created is skipped, so a position in the array need not equal
    // the mesh element index. Read the index from the element itself.
    for (int64_t i = 0; i < count; ++i)
        if (Ref<TVXRendererElement> e = TVXRendererElementCreateWithRenderNode(renderNode, attributeKey, i))
            RfArrayAppendValue(elements.get(), e.get());
    return elements;
}

// Sets the elements up by hand because the general creation function takes no level. The count
// comes from the level's own mesh, which may differ from that of the node's geometry.
Ref<RfArray> TVXCreateRendererElementsForLevel(TVXRenderNode* renderNode, int64_t level) {
    TVXNode* node = renderNode ? renderNode->modelNode.get() : nullptr;
    TVXGeometryLOD* set = node ? TVXObjectCast<TVXGeometryLOD>(TVXNodeGetAttribute(node, kTVXGeometryLODKey)) : nullptr;
    TVXMesh* mesh = set ? TVXGeometryLODGetMeshLevelAtIndex(set, level) : nullptr;
    if (!mesh) return nullptr;
    const int64_t count = TVXMeshGetElementsCount(mesh);
    Ref<RfArray> elements = RfArrayCreateMutable(kRfAllocatorDefault, count, &kRfTypeArrayCallBacks);
    for (int64_t i = 0; i < count; ++i) {
        Ref<TVXRendererElement> e = TVXRendererElementCreate();
        if (!e) continue;
        e->renderNode = renderNode;
        e->attributeKey = kTVXGeometryLODKey;
        e->meshElementIndex = i;
        e->level = level;
        // Needs the key and index first: the key sends the material lookup to the node's geometry,
        // and the index picks the material. The level plays no part in it.
        TVXRendererElementResetProfile(e.get());
        RfArrayAppendValue(elements.get(), e.get());
    }
    return elements;
}

TVXNode* TVXRendererElementGetNode(TVXRendererElement* e) {
    // The render node is not retained, so whoever owns the element must keep that node alive for
    // as long as the element is used.
    return TVX_CHECK_ARGUMENT(e) && e->renderNode ? e->renderNode->modelNode.get() : nullptr;
}

bool TVXRendererElementIsHidden(TVXRendererElement* e) {
    return TVX_CHECK_ARGUMENT(e) && e->renderNode && (e->renderNode->flags & kTVXRenderNodeHidden);
}

bool TVXRendererElementIsRendererDelegate(TVXRendererElement* e) {
    if (!TVX_CHECK_ARGUMENT(e) || !e->attributeKey) return false;
    // Comparing addresses is the quick path; comparing text also accepts an equal key stored at
    // another address. The null test above is needed because a string_view cannot be built from
    // null.
    return e->attributeKey == kTVXRendererDelegateKey || std::string_view(e->attributeKey) == kTVXRendererDelegateKey;
}

namespace {
bool isLevelElement(TVXRendererElement* e) {
    return e->attributeKey && std::string_view(e->attributeKey) == kTVXGeometryLODKey;
}
}  // namespace

TVXGeometry* TVXRendererElementGetGeometry(TVXRendererElement* e) {
    if (!TVX_CHECK_ARGUMENT(e) || TVXRendererElementIsRendererDelegate(e) || !e->attributeKey) return nullptr;
    TVXNode* node = TVXRendererElementGetNode(e);
    if (!node) return nullptr;
    // A level element's own key names a level-of-detail set, not a geometry, so the lookup
    // switches to the geometry key to find the materials.
    return TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, isLevelElement(e) ? kTVXGeometryKey : e->attributeKey));
}

// A level element takes its mesh from the set at its level, any other element from its geometry.
// Nothing is cached, so a mesh replaced on the node is seen at the next call.
TVXMesh* TVXRendererElementGetMesh(TVXRendererElement* e) {
    if (!TVX_CHECK_ARGUMENT(e)) return nullptr;
    if (isLevelElement(e)) {
        TVXNode* node = TVXRendererElementGetNode(e);
        TVXGeometryLOD* set =
            node ? TVXObjectCast<TVXGeometryLOD>(TVXNodeGetAttribute(node, kTVXGeometryLODKey)) : nullptr;
        return set ? TVXGeometryLODGetMeshLevelAtIndex(set, e->level) : nullptr;
    }
    TVXGeometry* g = TVXRendererElementGetGeometry(e);
    return g ? VXTVX_GeometryGetMesh(g) : nullptr;
}

TVXMeshElement* TVXRendererElementGetMeshElement(TVXRendererElement* e) {
    TVXMesh* mesh = TVXRendererElementGetMesh(e);
    // The mesh is looked up anew and may now have fewer elements than when this element was made.
    // Index 2 in a mesh of two elements therefore answers null.
    if (!mesh || e->meshElementIndex < 0 || e->meshElementIndex >= TVXMeshGetElementsCount(mesh)) return nullptr;
    return VXTVX_MeshGetElementAtIndex(mesh, e->meshElementIndex);
}

int64_t TVXRendererElementGetMeshElementIndex(TVXRendererElement* e) {
    return TVX_CHECK_ARGUMENT(e) ? e->meshElementIndex : 0;
}

TVXEffectCommonProfileBindInfo* TVXRendererElementGetEffectBindInfo(TVXRendererElement* e) {
    return TVX_CHECK_ARGUMENT(e) ? e->bindInfo : nullptr;
}

// Works in three steps: find the effect, store its profiles, then choose bind info if the common
// profile is the one drawn with. Every stored pointer is retained here and released when replaced
// or at finalisation.
void TVXRendererElementResetProfile(TVXRendererElement* e) {
    if (!TVX_CHECK_ARGUMENT(e) || TVXRendererElementIsRendererDelegate(e)) return;
    TVXGeometry* geometry = TVXRendererElementGetGeometry(e);
    const int64_t count = geometry ? TVXGeometryGetMaterialsCount(geometry) : 0;
    // Materials repeat when there are fewer of them than mesh elements: with three materials,
    // element 4 uses material 1. The count test also avoids a division by zero.
    const int64_t materialIndex = count > 0 ? e->meshElementIndex % count : 0;
    TVXMaterial* material = count > 0 ? VXTVX_GeometryGetMaterialAtIndex(geometry, materialIndex) : nullptr;
    TVXEffect* effect = material ? TVXMaterialGetEffect(material) : nullptr;
    if (!effect) effect = TVXEffectGetDefault();
    if (!effect) return;
    if (TVXEffectCommonProfile* common = asCommon(TVXEffectGetProfile(effect, 0, 0)))
        TVXAssignRetained(e->commonProfile, common);
    if (RfTypeRef other = TVXEffectGetProfile(effect, 1, 0)) {
        if (e->profile != other) {
            // Retains the new profile before releasing the old one, so the field never refers to a
            // profile whose last reference has just gone.
            TVXRetain(other);
            TVXRelease(e->profile);
            e->profile = other;
        }
        // Bind info goes with the common profile, so an effect with another profile ends here.
        return;
    }
    // Also brings the element back to the common profile when an earlier reset had stored another
    // kind.
    if (e->profile != e->commonProfile) {
        TVXRetain(e->commonProfile);
        TVXRelease(e->profile);
        e->profile = e->commonProfile;
    }
    if (!e->commonProfile) return;
    // Uses the wrapped index, so with three materials elements 1 and 4 ask for the same bind info.
    TVXEffectCommonProfileBindInfo* bindInfo =
        geometry ? TVXGeometryGetBindInfoAtIndex(geometry, materialIndex) : nullptr;
    if (bindInfo) {
        TVXAssignRetained(e->bindInfo, bindInfo);
    } else {
        // Without bind info on the geometry the element gets its own. The local Ref gives up its
        // reference at the end of the block, and the element's retained one keeps the object
        // alive.
        Ref<TVXEffectCommonProfileBindInfo> fresh = TVXEffectCommonProfileBindInfoCreate();
        TVXAssignRetained(e->bindInfo, fresh.get());
    }
}

RfTypeRef TVXRendererElementGetProfile(TVXRendererElement* e) {
    return TVX_CHECK_ARGUMENT(e) && !TVXRendererElementIsRendererDelegate(e) ? e->profile : nullptr;
}

TVXEffectCommonProfile* TVXRendererElementGetCommonProfile(TVXRendererElement* e) {
    return TVX_CHECK_ARGUMENT(e) && !TVXRendererElementIsRendererDelegate(e) ? e->commonProfile : nullptr;
}

RfTypeRef TVXRendererElementGetProfileForRenderPass(TVXRendererElement* e, TVXFXRenderPass* pass) {
    if (!TVX_CHECK_ARGUMENT(e) || TVXRendererElementIsRendererDelegate(e)) return nullptr;
    // Opacity is tested only when the pass brings a profile. The test looks at the element's own
    // profile, not the replacement, so the two functions do not call each other in a loop.
    if (RfTypeRef replacement = TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassProfileKey))
        if (TVXRendererElementIsOpaque(e)) return replacement;
    return e->profile;
}

TVXEffectCommonProfile* TVXRendererElementGetCommonProfileForRenderPass(TVXRendererElement* e, TVXFXRenderPass* pass) {
    if (!TVX_CHECK_ARGUMENT(e) || TVXRendererElementIsRendererDelegate(e)) return nullptr;
    // Tests the common profile alone, not the whole element. At world opacity 0.5, an element with
    // an opaque common profile gets the replacement here, but keeps its own profile in
    // TVXRendererElementGetProfileForRenderPass.
    if (auto* replacement = asCommon(TVXFXRenderPassGetInputNamed(pass, kTVXFXRenderPassProfileKey)))
        if (e->commonProfile && TVXEffectCommonProfileIsOpaque(e->commonProfile)) return replacement;
    return e->commonProfile;
}

bool TVXRendererElementIsOpaque(TVXRendererElement* e) {
    if (!TVX_CHECK_ARGUMENT(e)) return false;
    if (TVXNode* node = TVXRendererElementGetNode(e)) {
        // A delegate has no mesh or profile to inspect, so its transparency mode alone decides,
        // even before the node's opacity is considered.
        if (TVXRendererElementIsRendererDelegate(e)) {
            auto* delegate = TVXObjectCast<TVXRendererDelegate>(TVXNodeGetAttribute(node, kTVXRendererDelegateKey));
            return delegate && TVXRendererDelegateGetTransparencyMode(delegate) == kTVXRendererDelegateOpaque;
        }
        if (TVXNodeGetWorldAlpha(node) < 1) return false;
    }
    if (TVXMesh* mesh = TVXRendererElementGetMesh(e))
        if (TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticEdgeAA) > 0) return false;
    RfTypeRef profile = TVXRendererElementGetProfile(e);
    // A missing profile, or one that is not a common profile, counts as opaque once the opacity
    // and mesh tests have passed.
    if (!profile) return true;
    if (TVXEffectCommonProfile* common = asCommon(profile)) return TVXEffectCommonProfileIsOpaque(common);
    return true;
}

// Either source is enough: the common profile is asked first, then the mesh element. A delegate
// element has neither and answers false.
bool TVXRendererElementIsDoubleSided(TVXRendererElement* e) {
    if (!TVX_CHECK_ARGUMENT(e)) return false;
    if (TVXEffectCommonProfile* common = TVXRendererElementGetCommonProfile(e))
        if (TVXEffectCommonProfileIsDoubleSided(common)) return true;
    TVXMeshElement* element = TVXRendererElementGetMeshElement(e);
    return element && TVXMeshElementGetDoubleSided(element);
}

uint32_t TVXRendererElementGetCullMode(TVXRendererElement* e) {
    TVXEffectCommonProfile* common = TVX_CHECK_ARGUMENT(e) ? TVXRendererElementGetCommonProfile(e) : nullptr;
    return common ? TVXEffectCommonProfileGetCullMode(common) : 0;
}

uint32_t TVXRendererElementGetClientState(TVXRendererElement* e) {
    TVXMesh* mesh = TVX_CHECK_ARGUMENT(e) ? TVXRendererElementGetMesh(e) : nullptr;
    if (!mesh) return 0;
    // For example, a mesh with normals, texture coordinates and colours, drawn with a common
    // profile of two images, gives 1 + 2 + 4 + 8 with 2 in the upper half: 0x2000F.
    uint32_t state = 1;
    if (TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticNormal) > 0) state |= 2;
    if (TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticTexcoord) > 0)
        if (TVXEffectCommonProfile* common = asCommon(TVXRendererElementGetProfile(e))) {
            const int64_t images = TVXEffectCommonProfileGetImagesCount(common);
            // Texture coordinates count only if the profile has images to sample with them;
            // otherwise both the bit and the image count stay zero.
            if (images >= 1) state |= 4 | (uint32_t(images) << 16);
        }
    if (TVXMeshGetSourcesCountForSemantic(mesh, kTVXMeshSourceSemanticColor) > 0) state |= 8;
    return state;
}

uint32_t TVXRendererElementGetRelativePositionState(TVXRendererElement* e) {
    return TVX_CHECK_ARGUMENT(e) ? e->relativePositionState : uint32_t(kTVXFrustumOutside);
}

void TVXRendererElementSetRelativePositionState(TVXRendererElement* e, uint32_t state) {
    if (!TVX_CHECK_ARGUMENT(e)) return;
    // Counts every call, even one that stores the same state, unlike the hidden setter.
    gStateChanges.fetch_add(1, std::memory_order_relaxed);
    e->relativePositionState = state;
}

TVXEnginePipelineList* TVXRendererElementGetList(TVXRendererElement* e) {
    return TVX_CHECK_ARGUMENT(e) ? e->list : nullptr;
}

void TVXRendererElementSetList(TVXRendererElement* e, TVXEnginePipelineList* list) {
    // Only records the back pointer; adding the element to the list or taking it out is up to the
    // caller.
    if (TVX_CHECK_ARGUMENT(e)) e->list = list;
}

bool TVXRendererElementIsInsidePipeline(TVXRendererElement* e) { return TVX_CHECK_ARGUMENT(e) && e->list; }
void* TVXRendererElementGetUserInfo(TVXRendererElement* e) { return TVX_CHECK_ARGUMENT(e) ? e->userInfo : nullptr; }
void TVXRendererElementSetUserInfo(TVXRendererElement* e, void* userInfo) {
    if (TVX_CHECK_ARGUMENT(e)) e->userInfo = userInfo;
}

// --- program keys per pass ----------------------------------------------------------------------

TVXRendererElementProgramHashCode* TVXRendererElementGetProgramHashCodeForRenderPass(TVXRendererElement* e,
                                                                                     TVXFXRenderPass* pass) {
    if (!TVX_CHECK_ARGUMENT(e)) return nullptr;
    // A linear search by pass address. The setter refuses a null pass, so asking for one finds
    // nothing. The result is borrowed and lasts only while its entry holds it.
    for (auto& [p, hashCode] : e->programHashCodes)
        if (p.get() == pass) return hashCode.get();
    return nullptr;
}

// Keeps at most one entry per pass and one registration per entry: the first key adds both, a
// later key replaces only the key, and null removes both.
void TVXRendererElementSetProgramHashCodeForRenderPass(TVXRendererElement* e, TVXFXRenderPass* pass,
                                                       TVXRendererElementProgramHashCode* hashCode) {
    if (!TVX_CHECK_ARGUMENT(e) || !TVX_CHECK_ARGUMENT(pass)) return;
    auto at = std::find_if(e->programHashCodes.begin(), e->programHashCodes.end(),
                           [&](const auto& entry) { return entry.first.get() == pass; });
    if (at != e->programHashCodes.end() && at->second.get() == hashCode) return;
    if (!hashCode) {
        if (at == e->programHashCodes.end()) return;
        // The entry goes before the pass it holds can go with it.
        Ref<TVXFXRenderPass> keep = std::move(at->first);
        e->programHashCodes.erase(at);
        // The pass is still alive here through the local reference, even if the erased entry held
        // the last other one.
        stopListening(e, pass);
        return;
    }
    if (at != e->programHashCodes.end()) {
        at->second = Ref<TVXRendererElementProgramHashCode>(hashCode);
        return;
    }
    // Registers for this pass only, so the notice of another pass does not reach this element.
    TVXNotificationCenterAddObserver(TVXNotificationCenterGetSharedInstance(), e, passWillDie,
                                     kTVXNotificationRenderPassWillDie, pass,
                                     RfNotificationSuspensionBehaviorDeliverImmediately);
    e->programHashCodes.emplace_back(Ref<TVXFXRenderPass>(pass), Ref<TVXRendererElementProgramHashCode>(hashCode));
}

namespace {

// Compares what each pass really draws with, not what the element stores. If a pass replaces the
// profile of an opaque element, a change to the element's own profile leaves that pass's key
// alone. Entries stay in place, and their keys are never null because the setter does not store
// null.
template <class Invalidate>
void invalidateWhereDrawnWith(TVXRendererElement* e, RfTypeRef profile, Invalidate invalidate) {
    if (!profile) return;
    for (auto& [pass, hashCode] : e->programHashCodes)
        if (TVXRendererElementGetProfileForRenderPass(e, pass.get()) == profile) invalidate(hashCode.get());
}

}  // namespace

void TVXRendererElementProfileDidChange(TVXRendererElement* e, RfTypeRef profile) {
    if (TVX_CHECK_ARGUMENT(e))
        invalidateWhereDrawnWith(e, profile, TVXRendererElementProgramHashCodeInvalidateCommonProfileHash);
}

// Does nothing for an element whose profile is not a common one, as the lights part of the key is
// invalidated only for common profiles.
void TVXRendererElementLightsDidChange(TVXRendererElement* e) {
    if (TVX_CHECK_ARGUMENT(e) && asCommon(e->profile))
        invalidateWhereDrawnWith(e, e->profile, TVXRendererElementProgramHashCodeInvalidateLightsHash);
}

// Applies to any kind of profile, unlike the lights hook, and reaches the passes that draw with
// the element's own one.
void TVXRendererElementAlphaDidChange(TVXRendererElement* e) {
    if (TVX_CHECK_ARGUMENT(e))
        invalidateWhereDrawnWith(e, e->profile, TVXRendererElementProgramHashCodeInvalidateAlpha);
}
