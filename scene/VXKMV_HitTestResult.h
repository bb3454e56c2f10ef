#pragma once
// One hit of a renderer's hit test as the object layer shows it: the node hit, the element and
// face indices, the hit point and normal in local and world space, the node's model transform and
// texture coordinates, read from the engine result it keeps.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/math/TVXMathTypes.h"
#include "engine/utilities/TVXHitTest.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ly/LyTransform.h"
#include "scene/VXKMV_Node.h"

// The option keys of a hit test, handed to the engine as they are.
extern const char* const VXKMV_HitTestFirstFoundOnlyKey;            // "kHitTestFirstFoundOnly"
extern const char* const VXKMV_HitTestSortResultsKey;               // "kHitTestSortResults"
extern const char* const VXKMV_HitTestClipToZRangeKey;              // "kHitTestClipToZRange"
extern const char* const VXKMV_HitTestMaterialOpacityThresholdKey;  // "kHitTestMaterialOpacityThreshold"
extern const char* const VXKMV_HitTestBackFaceCullingKey;           // "kHitTestBackFaceCulling"
extern const char* const VXKMV_HitTestBoundingBoxOnlyKey;           // "kHitTestBoundingBoxOnly"
extern const char* const VXKMV_HitTestIgnoreChildNodesKey;          // "kHitTestIgnoreChildNodes"
extern const char* const VXKMV_HitTestRootNodeKey;                  // "kHitTestRootNode"

class VXKMV_HitTestResult : public KsObject {
    KS_DECLARE_CLASS(VXKMV_HitTestResult)
public:
    // Keeps the engine result; a null one answers zeros, the identity and no node.
    explicit VXKMV_HitTestResult(TVXHitTestResult* result);

    // One result per engine result, in the engine's order; empty for null or an empty array.
    static std::vector<Ref<VXKMV_HitTestResult>> hitTestResultsFromHitTestResultRef(RfArrayRef results);

    Ref<VXKMV_Node> node() const;
    int64_t geometryIndex() const;
    int64_t faceIndex() const;
    TVXVector3 localCoordinates() const;
    TVXVector3 worldCoordinates() const;
    TVXVector3 localNormal() const;
    TVXVector3 worldNormal() const;
    LyTransform modelTransform() const;
    TVXVector2 textureCoordinatesWithMappingChannel(int64_t channel) const;
    // The older name: says so on the system log, then channel 0.
    TVXVector2 textureCoordinate() const;
    TVXHitTestResult* resultRef() const { return result_.get(); }
    std::string description() const override;

private:
    Ref<TVXHitTestResult> result_;
};
