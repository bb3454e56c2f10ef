/*
 * Reads the engine's shared command queue without emptying it and builds small fixtures for the
 * scene tests. The listing functions walk the same queue in the same order and pass over
 * end-of-transaction markers, so position i in one result belongs to position i in the others as
 * long as nothing is posted or flushed in between. The fixture flushes that queue before and after
 * a test, because the queue, the transaction state and the immediate-mode switch are shared and
 * outlive a single test.
 */
#include "tests/scene/SceneTestSupport.h"

#include "engine/core/TVXMorph.h"
#include "engine/core/TVXSourceAccessor.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/primitives/TVXPrimitiveShapes.h"
#include "platform/Rf/RfArray.h"
#include "tests/support/SysLogCapture.h"

namespace vxtest {

// The object pointers are borrowed from the queued commands and no reference is taken here, so
// compare them while the wrappers are known to be alive.
std::vector<std::pair<uint64_t, const KsObject*>> queuedCommands() {
    std::vector<std::pair<uint64_t, const KsObject*>> out;
    TVXCommandQueue* queue = TVXCommandQueueGetSharedInstance();
    for (RfIndex i = 0, n = TVXListGetCount(queue->list); i < n; ++i) {
        auto* c = static_cast<TVXCommand*>(TVXListGetLinkableObjectAtIndex(queue->list, i));
        if (c && !c->endOfTransaction) out.emplace_back(c->identifier, c->object);
    }
    return out;
}

std::vector<std::string> queuedKeyPaths() {
    std::vector<std::string> paths;
    TVXCommandQueue* queue = TVXCommandQueueGetSharedInstance();
    for (RfIndex i = 0, n = TVXListGetCount(queue->list); i < n; ++i) {
        auto* c = static_cast<TVXCommand*>(TVXListGetLinkableObjectAtIndex(queue->list, i));
        // A command without a key path still adds an entry, the empty string, which keeps this
        // list in step with queuedCommandIDs().
        if (c && !c->endOfTransaction) paths.push_back(VXKMV_TextOf(c->keyPath).value_or(""));
    }
    return paths;
}

std::vector<uint64_t> queuedCommandIDs() {
    std::vector<uint64_t> ids;
    for (const auto& [id, object] : queuedCommands()) ids.push_back(id);
    return ids;
}

bool ranSceneTestInChildProcess(const std::string& environment) {
    return rerunInChildProcess("VX_SCENE_TEST_CHILD", {"VXKMV_KitEnableLogging", "VXKMV_KitEnableDebugLogging"},
                               environment);
}

Ref<VXKMV_Geometry> boxGeometry(double width, double height, double length) {
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    Ref<TVXMesh> mesh = VXTVX_MeshCreateChamferBox(0, 1, 1, 1, 1, width, height, length, 0);
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    return VXKMV_Geometry::geometryWithGeometryRef(g.get());
}

Ref<TVXMorpher> twoTargetMorpherRef() {
    Ref<TVXSourceAccessor> a = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 1, 2, 0, 0);
    Ref<TVXGenericSource> weights = TVXGenericSourceCreateMutable(a.get(), true);
    // The accessor and the source refer to each other: the source is created from the accessor,
    // which had no source yet, and the accessor is then pointed back at it.
    TVXSourceAccessorSetSource(a.get(), weights.get());
    Ref<TVXMorph> morph = TVXMorphCreate();
    TVXMorphSetWeightsSource(morph.get(), weights.get());
    Ref<RfArray> targets = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    // The temporary Ref goes at the end of the statement, so the array's own reference, taken
    // through its type callbacks, has to keep the geometry alive.
    for (int i = 0; i < 2; ++i) RfArrayAppendValue(targets.get(), VXTVX_GeometryCreate().get());
    TVXMorphSetTargets(morph.get(), targets.get());
    TVXMorphSetWeightAtIndex(morph.get(), 0, 0.25f);
    return TVXMorpherCreateWith(morph.get());
}

Ref<VXKMV_Node> named(const char* name) {
    Ref<VXKMV_Node> n = VXKMV_Node::node();
    n->setName(std::string(name));
    return n;
}

TVXMatrix4x4 translation(double x, double y, double z) {
    TVXMatrix4x4 m;
    const TVXVector3 t{x, y, z};
    TVXMatrix4x4MakeTranslation(&m, &t);
    return m;
}

TVXMatrix4x4 scaling(double s) {
    TVXMatrix4x4 m;
    const TVXVector3 v{s, s, s};
    TVXMatrix4x4MakeScale(&m, &v);
    return m;
}

void SceneTest::SetUp() {
    // Flushing comes before clearing, so that anything logged while leftover commands are applied
    // is not counted against the test about to run.
    VXKMV_Transaction::flush();
    log_.clear();
}

void SceneTest::TearDown() {
    // A test may end with immediate mode on; it is switched off here so that the next test's
    // setters queue their changes again.
    VXKMV_Transaction::enableImmediateMode(false);
    VXKMV_Transaction::flush();
}

}  // namespace vxtest
