/*
 * Wraps engine hit results in objects whose getters ask the engine again on each call rather than
 * holding copied values. The array function makes one wrapper per entry. Each getter tests the
 * kept result first, so a wrapper around null answers defaults instead of passing null to the
 * engine, and description() relies on that through node() and geometryIndex().
 */
#include "scene/VXKMV_HitTestResult.h"

#include "engine/math/TVXMatrix4x4.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Rf/RfArray.h"
#include "platform/Sys/SysLog.h"
#include "scene/VXKMV_KitUtilities.h"

const char* const VXKMV_HitTestFirstFoundOnlyKey = "kHitTestFirstFoundOnly";
const char* const VXKMV_HitTestSortResultsKey = "kHitTestSortResults";
const char* const VXKMV_HitTestClipToZRangeKey = "kHitTestClipToZRange";
const char* const VXKMV_HitTestMaterialOpacityThresholdKey = "kHitTestMaterialOpacityThreshold";
const char* const VXKMV_HitTestBackFaceCullingKey = "kHitTestBackFaceCulling";
const char* const VXKMV_HitTestBoundingBoxOnlyKey = "kHitTestBoundingBoxOnly";
const char* const VXKMV_HitTestIgnoreChildNodesKey = "kHitTestIgnoreChildNodes";
const char* const VXKMV_HitTestRootNodeKey = "kHitTestRootNode";

KS_DEFINE_CLASS(VXKMV_HitTestResult, KsObject, nullptr)

namespace {
// Turns the pointer the engine hands back into a value. Null becomes (0, 0, 0), which a caller
// cannot tell from a point at the origin.
TVXVector3 orZero(const TVXVector3* v) { return v ? *v : TVXVector3{0, 0, 0}; }
}  // namespace

VXKMV_HitTestResult::VXKMV_HitTestResult(TVXHitTestResult* result) : result_(result) {}

std::vector<Ref<VXKMV_HitTestResult>> VXKMV_HitTestResult::hitTestResultsFromHitTestResultRef(RfArrayRef results) {
    std::vector<Ref<VXKMV_HitTestResult>> out;
    if (!results) return out;
    const RfIndex count = RfArrayGetCount(results);
    out.reserve(static_cast<size_t>(count));
    for (RfIndex i = 0; i < count; ++i) {
        // The array hands out untyped const pointers, so the cast holds only when each entry is a
        // TVXHitTestResult; the type is not checked here.
        auto* result = static_cast<TVXHitTestResult*>(
            const_cast<KsObject*>(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(results, i))));
        out.push_back(makeRef<VXKMV_HitTestResult>(result));
    }
    return out;
}

// Null has two causes here: no engine result, or a result that names no node. The node object is
// asked for anew on each call.
Ref<VXKMV_Node> VXKMV_HitTestResult::node() const {
    if (!result_) return nullptr;
    RfTypeRef node = TVXHitTestResultGetNode(result_.get());
    if (!node) return nullptr;
    return VXKMV_Node::nodeWithNodeRef(static_cast<TVXNode*>(const_cast<KsObject*>(node)));
}

int64_t VXKMV_HitTestResult::geometryIndex() const {
    return result_ ? TVXHitTestResultGetGeometryIndex(result_.get()) : 0;
}
int64_t VXKMV_HitTestResult::faceIndex() const { return result_ ? TVXHitTestResultGetFaceIndex(result_.get()) : 0; }

TVXVector3 VXKMV_HitTestResult::localCoordinates() const {
    return result_ ? orZero(TVXHitTestResultGetLocalCoordinate(result_.get())) : TVXVector3{0, 0, 0};
}
TVXVector3 VXKMV_HitTestResult::worldCoordinates() const {
    return result_ ? orZero(TVXHitTestResultGetWorldCoordinate(result_.get())) : TVXVector3{0, 0, 0};
}
TVXVector3 VXKMV_HitTestResult::localNormal() const {
    return result_ ? orZero(TVXHitTestResultGetLocalNormal(result_.get())) : TVXVector3{0, 0, 0};
}
// The engine returns this normal by value, unlike the other three vectors, so there is no pointer
// for orZero to test.
TVXVector3 VXKMV_HitTestResult::worldNormal() const {
    return result_ ? TVXHitTestResultGetWorldNormal(result_.get()) : TVXVector3{0, 0, 0};
}

// A null result and a null matrix pointer both end in the identity, so callers can apply the
// answer without a test.
LyTransform VXKMV_HitTestResult::modelTransform() const {
    const TVXMatrix4x4* m = result_ ? TVXHitTestResultGetModelTransform(result_.get()) : nullptr;
    if (!m) {
        TVXMatrix4x4 identity;
        TVXMatrix4x4MakeIdentity(&identity);
        return LyTransformFromTVXMatrix4x4(identity);
    }
    return LyTransformFromTVXMatrix4x4(*m);
}

TVXVector2 VXKMV_HitTestResult::textureCoordinatesWithMappingChannel(int64_t channel) const {
    return result_ ? TVXHitTestResultGetTextureCoordinate(result_.get(), channel) : TVXVector2{0, 0};
}

TVXVector2 VXKMV_HitTestResult::textureCoordinate() const {
    // Logged on each call, so a loop over many hits writes one notice per hit.
    SysLog(KsLogLevel::Notice, "textureCoordinate is deprecated - use textureCoordinateWithMappingChannel instead");
    return textureCoordinatesWithMappingChannel(0);
}

std::string VXKMV_HitTestResult::description() const {
    Ref<VXKMV_Node> hit = node();
    return KsFormat("VXKMV_HitTestResult: node=%@ geometryIndex=%d", hit.get(), static_cast<int32_t>(geometryIndex()));
}
