/*
 * Wraps an engine geometry: builds it from sources and elements, answers queries about its mesh,
 * and edits its materials and edge antialiasing. Mesh queries go straight to the engine under a
 * VXKMV_SceneLocker. Material and antialiasing edits instead post a numbered command with an
 * argument object, and applyCommand carries it out on the engine geometry. The wrapper's own
 * material list, materials_, is read from the engine on first use and changed at once by each
 * edit, so commands must apply in the order posted. Swapping the engine geometry flushes pending
 * commands, then drops the list.
 */
#include <algorithm>
#include <limits>

#include "engine/core/TVXEffectCommonProfileBindInfo.h"
#include "engine/core/TVXMesh.h"
#include "engine/utilities/TVXEdgeAntialiasing.h"
#include "engine/utilities/TVXMeshHelpers.h"
#include "platform/Rf/RfArray.h"
#include "platform/Sys/SysLog.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_ImageUtilities.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Material.h"
#include "scene/VXKMV_Transaction.h"

namespace {
Ref<RfArray> makeArray() { return RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks); }
}  // namespace

// Null entries, and those that cannot produce an engine object, are skipped rather than failing
// the whole call. The shortest source sets the vertex limit: with sources of 8 and 6 vectors the
// limit is 6, so an element whose highest index is 5 is kept and one that uses index 6 is logged
// and left out.
Ref<VXKMV_Geometry> VXKMV_Geometry::geometryWithSources(const std::vector<Ref<VXKMV_GeometrySource>>& sources,
                                                        const std::vector<Ref<VXKMV_GeometryElement>>& elements) {
    Ref<RfArray> engineSources = makeArray();
    // -1 marks that no source has been accepted yet, so the first count is taken as it is.
    // Starting at 0 would pin the minimum to 0 and reject each element that reports a maximum
    // index.
    int64_t vertexCount = -1;
    for (const Ref<VXKMV_GeometrySource>& s : sources) {
        TVXMeshSource* made = s ? s->meshSource() : nullptr;
        if (!made) continue;
        RfArrayAppendValue(engineSources.get(), made);
        int64_t count = VXTVX_MeshSourceGetCount(made);
        vertexCount = vertexCount < 0 ? count : std::min(vertexCount, count);
    }
    Ref<RfArray> engineElements = makeArray();
    for (const Ref<VXKMV_GeometryElement>& e : elements) {
        TVXMeshElement* made = e ? e->meshElement() : nullptr;
        if (!made) continue;
        uint32_t maximum = 0;
        // An element for which no maximum index can be obtained skips this test and is kept. With
        // no usable source the limit is clamped from -1 to 0, so even index 0 is out of range.
        if (TVXMeshElementGetMaximumIndex(made, &maximum) &&
            static_cast<int64_t>(maximum) >= std::max<int64_t>(vertexCount, 0)) {
            VXKMV_LOG_ERR("geometry element uses vertex %d of %d - ignoring it", maximum,
                          std::max<int64_t>(vertexCount, 0));
            continue;
        }
        RfArrayAppendValue(engineElements.get(), made);
    }
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    Ref<TVXMesh> mesh = VXTVX_MeshCreateWithMeshSourcesAndMeshElements(engineSources.get(), engineElements.get());
    // If no mesh could be made, the caller still gets a wrapper, around a geometry on which no
    // mesh was set.
    if (mesh) VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    return makeWithRef(geometry.get());
}

// Makes new wrappers on each call, so two calls return different VXKMV_GeometrySource objects
// around the same engine source. The result is empty when there is no engine geometry, no mesh or
// no match.
std::vector<Ref<VXKMV_GeometrySource>> VXKMV_Geometry::geometrySourcesForSemantic(const std::string& semantic) const {
    std::vector<Ref<VXKMV_GeometrySource>> out;
    if (!geometryRef()) return out;
    VXKMV_SceneLocker hold(sceneRef());
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometryRef());
    if (!mesh) return out;
    RfArrayRef found = TVXMeshGetSourcesForSemantic(mesh, VXKMV_GeometrySourceSemanticToMeshSourceSemantic(semantic));
    RfIndex n = found ? RfArrayGetCount(found) : 0;
    for (RfIndex i = 0; i < n; ++i) {
        auto* source = static_cast<TVXMeshSource*>(const_cast<KsObject*>(RfArrayGetObjectAtIndex(found, i)));
        if (source) out.push_back(makeRef<VXKMV_GeometrySource>(source));
    }
    return out;
}

// Keeps only the first match, so further sources with the same semantic can be reached only
// through the plural method. Null means there was none.
Ref<VXKMV_GeometrySource> VXKMV_Geometry::geometrySourceForSemantic(const std::string& semantic) const {
    SysLog(KsLogLevel::Notice, "geometrySourceForSemantic is deprecated - use geometrySourcesForSemantic instead");
    std::vector<Ref<VXKMV_GeometrySource>> all = geometrySourcesForSemantic(semantic);
    return all.empty() ? nullptr : all.front();
}

int64_t VXKMV_Geometry::geometryElementCount() const {
    if (!geometryRef()) return 0;
    VXKMV_SceneLocker hold(sceneRef());
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometryRef());
    return mesh ? TVXMeshGetElementsCount(mesh) : 0;
}

// Valid indices run from 0 to the element count minus 1; anything else gives null. The upper bound
// is tested under the same lock as the fetch, so both refer to the same state of the mesh.
Ref<VXKMV_GeometryElement> VXKMV_Geometry::geometryElementAtIndex(int64_t index) const {
    if (!geometryRef() || index < 0) return nullptr;
    VXKMV_SceneLocker hold(sceneRef());
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometryRef());
    if (!mesh || index >= TVXMeshGetElementsCount(mesh)) return nullptr;
    TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, index);
    return element ? makeRef<VXKMV_GeometryElement>(element) : nullptr;
}

// Element 0 speaks for the whole mesh. The result is also 0 when there is no geometry, mesh or
// element, so a caller who must tell that apart from a real type 0 should check
// geometryElementCount() first.
int32_t VXKMV_Geometry::primitiveType() const {
    if (!geometryRef()) return 0;
    VXKMV_SceneLocker hold(sceneRef());
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometryRef());
    if (!mesh || TVXMeshGetElementsCount(mesh) == 0) return 0;
    return static_cast<int32_t>(TVXMeshElementGetType(VXTVX_MeshGetElementAtIndex(mesh, 0)));
}

// Gives all elements the same type. This writes to the engine directly under the lock and does not
// go through applyCommand as the material edits do.
void VXKMV_Geometry::setPrimitiveType(int32_t type) {
    if (!geometryRef()) return;
    VXKMV_SceneLocker hold(sceneRef());
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometryRef());
    int64_t n = mesh ? TVXMeshGetElementsCount(mesh) : 0;
    for (int64_t i = 0; i < n; ++i)
        TVXMeshElementSetType(VXTVX_MeshGetElementAtIndex(mesh, i), static_cast<uint32_t>(type));
}

// The element count is added only from two upwards, so a geometry named box with three elements
// ends in "box", 3 elements, while one with a single element shows just class, address and name.
std::string VXKMV_Geometry::geometryDescription() const {
    std::optional<std::string> n = name();
    std::string text = n ? KsFormat("%@ %p \"%@\"", className(), static_cast<const void*>(this), *n)
                         : KsFormat("unnamed %@ %p", className(), static_cast<const void*>(this));
    int64_t elements = geometryElementCount();
    if (elements >= 2) text += KsFormat(", %d elements", elements);
    return text;
}

std::string VXKMV_Geometry::description() const { return "<" + geometryDescription() + ">"; }

KS_DEFINE_CLASS(VXKMV_Geometry, VXKMV_EntityWrapper, nullptr)
KS_DEFINE_CLASS(VXKMV_EdgeAntialiasingOptions, KsObject, nullptr)

VXKMV_Geometry::VXKMV_Geometry(TVXGeometry* geometry, bool presentation) : VXKMV_SimpleWrapper(geometry, presentation) {
    // Presentation instances take no part in the animation bookkeeping: they sync nothing here,
    // and the destructor likewise removes nothing for them.
    if (!presentation) _syncAnimations();
}

VXKMV_Geometry::~VXKMV_Geometry() {
    // Testing everAnimated() spares a geometry that never had an animation the removal call.
    if (!isPresentationInstance() && everAnimated()) removeAllAnimationsBeforeDying(RfObject());
}

// The base class setter is handed over as a callback, so that the code moving the animations can
// run the change of scene as one of its own steps. Setting the current scene again does nothing.
void VXKMV_Geometry::setSceneRef(TVXScene* scene) {
    if (scene == sceneRef()) return;
    moveAnimationsAcrossScenes([&] { VXKMV_SimpleWrapper::setSceneRef(scene); });
    // Only materials already in the cached list need telling; otherwise expandedMaterials() passes
    // the scene on when it first fills the list. A null scene is not forwarded, so the materials
    // then keep the one they had.
    if (scene && materials_)
        for (const Ref<VXKMV_Material>& m : *materials_) m->setSceneRef(scene);
}

// An empty path means the geometry itself. Otherwise the material part is cut off and the rest
// goes to that material: "materials[1].name" asks the second material for "name", and
// "firstMaterial" alone asks it for an empty path, hence its own target. A path that names no
// existing material gives null.
Ref<TVXAnimationTarget> VXKMV_Geometry::targetForKey(const std::string& keyPath) {
    if (keyPath.empty()) return VXKMV_AnimationTargetWithValue(this);
    Ref<VXKMV_Material> m;
    std::optional<std::string> rest;
    if (!parseKeyPath(keyPath, &m, &rest)) return nullptr;
    return m->targetForKey(rest.value_or(""));
}

namespace {

// The argument of the material commands: the material (none for a removal) and its index.
class MaterialEdit : public KsObject {
    KS_DECLARE_CLASS(MaterialEdit)
public:
    MaterialEdit(VXKMV_Material* material, uint64_t index) : material(material), index(index) {}
    // Holding a Ref keeps the material alive until the command has been applied, even if the
    // caller lets go of it straight after posting.
    Ref<VXKMV_Material> material;
    uint64_t index;
};
KS_DEFINE_CLASS(MaterialEdit, KsObject, nullptr)

}  // namespace

// Returns the live cached list, not a copy, so code that changes it must also post the matching
// command or list and engine drift apart. Changes made directly on the engine geometry are not
// noticed once the list is filled; setGeometryRef() resets it.
std::vector<Ref<VXKMV_Material>>& VXKMV_Geometry::expandedMaterials() {
    if (materials_) return *materials_;
    // The list exists from here on even if it stays empty, so a geometry without materials is not
    // queried again on each call.
    materials_.emplace();
    VXKMV_SceneLocker hold(sceneRef());
    TVXGeometry* g = geometryRef();
    const int64_t count = g ? VXTVX_GeometryGetMaterialsAndBindInfoCount(g) : 0;
    for (int64_t i = 0; i < count; ++i) {
        TVXMaterial* e = VXTVX_GeometryGetMaterialAtIndex(g, i);
        if (!e) continue;
        Ref<VXKMV_Material> m = VXKMV_Material::materialWithMaterialRef(e);
        if (sceneRef()) m->setSceneRef(sceneRef());
        materials_->push_back(m);
    }
    return *materials_;
}

// Works on a copy of the cached list, so swapping in the presentation materials leaves the cached
// model materials as they are.
std::vector<Ref<VXKMV_Material>> VXKMV_Geometry::materials() {
    std::vector<Ref<VXKMV_Material>> list = expandedMaterials();
    if (isPresentationInstance())
        for (Ref<VXKMV_Material>& m : list) m = m->presentationMaterial();
    return list;
}

// The index may equal the list size, which appends: with two materials, 0, 1 and 2 are accepted
// and 3 is refused.
void VXKMV_Geometry::insertMaterial(VXKMV_Material* material, uint64_t index) {
    if (!material) {
        VXKMV_RAISE_ASSERT("child", "null argument");
        return;
    }
    // The list has to be filled before the command is posted. Filled afterwards, it could be read
    // from an engine geometry that already holds the new material, and the insert below would add
    // it a second time.
    std::vector<Ref<VXKMV_Material>>& list = expandedMaterials();
    if (index > list.size()) {
        VXKMV_RAISE_ASSERT("index <= [_materials count]", "insertObject:inMaterialsAtIndex: index out of bounds");
        return;
    }
    post(0, makeRef<MaterialEdit>(material, index).get(), nullptr, false, applyCommand);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), Ref<VXKMV_Material>(material));
    if (sceneRef()) material->setSceneRef(sceneRef());
}

// Here the index must be below the list size, so with two materials only 0 and 1 are accepted. The
// command carries a null material because a removal is identified by its index alone.
void VXKMV_Geometry::removeMaterialAtIndex(uint64_t index) {
    std::vector<Ref<VXKMV_Material>>& list = expandedMaterials();
    if (index >= list.size()) {
        VXKMV_RAISE_ASSERT("index < [_materials count]", "removeObjectFromMaterialsAtIndex: index out of bounds");
        return;
    }
    post(1, makeRef<MaterialEdit>(nullptr, index).get(), nullptr, false, applyCommand);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

// Swaps one entry with a single command, so the other materials keep their indices. As with an
// insertion, null is refused; taking a material out is the job of removeMaterialAtIndex().
void VXKMV_Geometry::replaceMaterialAtIndex(uint64_t index, VXKMV_Material* material) {
    if (!material) {
        VXKMV_RAISE_ASSERT("child", "null argument");
        return;
    }
    std::vector<Ref<VXKMV_Material>>& list = expandedMaterials();
    if (index >= list.size()) {
        VXKMV_RAISE_ASSERT("index < [_materials count]", "replaceObjectInMaterialsAtIndex: index out of bounds");
        return;
    }
    post(2, makeRef<MaterialEdit>(material, index).get(), nullptr, false, applyCommand);
    list[index] = material;
    if (sceneRef()) material->setSceneRef(sceneRef());
}

// Removes only the first occurrence, so a material listed twice stays once. Returning at once also
// matters because the removal has just changed the list being walked. A material that is not
// listed is ignored.
void VXKMV_Geometry::removeMaterial(VXKMV_Material* material) {
    std::vector<Ref<VXKMV_Material>>& list = expandedMaterials();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == material) return removeMaterialAtIndex(i);
}

// The size is read once and index 0 removed that many times. Three materials thus post three
// removals, each with an index valid at the moment it is applied.
void VXKMV_Geometry::removeAllMaterials() {
    for (size_t n = expandedMaterials().size(); n > 0; --n) removeMaterialAtIndex(0);
}

// Entries must not be null: index i is in range only if all earlier inserts went through.
void VXKMV_Geometry::setMaterials(const std::vector<Ref<VXKMV_Material>>& materials) {
    removeAllMaterials();
    for (size_t i = 0; i < materials.size(); ++i) insertMaterial(materials[i].get(), i);
}

Ref<VXKMV_Material> VXKMV_Geometry::firstMaterial() {
    std::vector<Ref<VXKMV_Material>>& list = expandedMaterials();
    if (list.empty()) return nullptr;
    return isPresentationInstance() ? list[0]->presentationMaterial() : list[0];
}

// Leaves the rest of the list alone. Both branches refuse null, so this cannot be used to clear
// the first material.
void VXKMV_Geometry::setFirstMaterial(VXKMV_Material* material) {
    if (expandedMaterials().empty())
        insertMaterial(material, 0);
    else
        replaceMaterialAtIndex(0, material);
}

// The first match wins when several materials share a name. Names are compared on the model
// materials even for a presentation instance, and only the result is converted.
Ref<VXKMV_Material> VXKMV_Geometry::materialWithName(const std::string& name) {
    for (const Ref<VXKMV_Material>& m : expandedMaterials())
        if (m->name() == name) return isPresentationInstance() ? m->presentationMaterial() : m;
    return nullptr;
}

// Understands "firstMaterial" and "materials[n]", each with an optional remainder. Either output
// pointer may be null, and on a false return neither output has been written.
bool VXKMV_Geometry::parseKeyPath(const std::string& path, Ref<VXKMV_Material>* destination,
                                  std::optional<std::string>* rest) {
    std::string first;
    std::optional<std::string> remaining;
    VXKMV_KitSplitKVCPath(path, &first, &remaining);
    if (first == "firstMaterial") {
        Ref<VXKMV_Material> m = firstMaterial();
        if (!m) return false;
        if (destination) *destination = m;
        if (rest) *rest = remaining;
        return true;
    }
    static const std::string prefix = "materials[";
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t close = path.find(']', prefix.size());
    if (close == std::string::npos) return false;
    const std::string digits = path.substr(prefix.size(), close - prefix.size());
    // Accepting digits only keeps out signs and spaces, which std::stoull would tolerate. At most
    // nine digits means a value of 999999999 or less, so the conversion can neither fail nor
    // overflow.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
        return false;
    const uint64_t n = std::stoull(digits);
    // Uses materials() rather than the cached list so that a presentation instance hands out
    // presentation materials, just as firstMaterial() does above.
    std::vector<Ref<VXKMV_Material>> list = materials();
    if (n >= list.size()) return false;
    if (destination) *destination = list[n];
    if (rest) {
        // One dot after the bracket is skipped: in "materials[0].name" the bracket closes at
        // position 11 and the remainder starts at 13. With nothing after the bracket the remainder
        // is reset, which targetForKey() turns into an empty path.
        if (close + 1 < path.size() && path[close + 1] == '.')
            *rest = path.substr(close + 2);
        else if (close + 1 < path.size())
            *rest = path.substr(close + 1);
        else
            rest->reset();
    }
    return true;
}

// Created on first request and then shared, so all callers change the same options object. Values
// come from the mesh if it has settings; otherwise the trim factor stays at 1.0 and the rest at
// the defaults of a new object.
Ref<VXKMV_EdgeAntialiasingOptions> VXKMV_Geometry::edgeAntialiasing() {
    if (edgeAntialiasing_) return edgeAntialiasing_;
    Ref<VXKMV_EdgeAntialiasingOptions> o = makeRef<VXKMV_EdgeAntialiasingOptions>();
    o->setTrimFactor(1.0);
    {
        VXKMV_SceneLocker hold(sceneRef());
        TVXMesh* mesh = geometryRef() ? VXTVX_GeometryGetMesh(geometryRef()) : nullptr;
        if (const TVXEdgeAntialiasingSettings* s = mesh ? TVXMeshGetEdgeAntialiasingSettings(mesh, false) : nullptr) {
            o->setEnabled(s->enabled != 0);
            o->setTrimFactor(s->trimFactor);
            o->setMinimumEdgeAngle(s->minimumEdgeAngle);
            o->setMinimumEdgeLength(s->minimumEdgeLength);
            o->setMinimumTriangleArea(s->minimumTriangleArea);
        }
    }
    // The parent is set last because each setter used above reports a change to it. Without a
    // parent, loading the current values posts no command.
    o->setParent(this);
    edgeAntialiasing_ = o;
    return o;
}

// Posts a copy, so the command carries the values as they are now, whatever is set before it is
// applied. The copy has no parent, so making it does not lead back here.
void VXKMV_Geometry::edgeAntialiasingDidChange() {
    if (!edgeAntialiasing_) return;
    post(3, edgeAntialiasing_->copy().get(), nullptr, true, applyCommand);
}

// Commands 0, 1 and 2 insert, remove and replace a material, and 3 writes the antialiasing
// settings. The engine geometry is looked up now, not at posting time. Each index refers to the
// list as the earlier commands left it: two removals at index 0 take out the first and then the
// second of the original materials.
void VXKMV_Geometry::applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double) {
    const auto* wrapper = dynamic_cast<const VXKMV_Geometry*>(object);
    TVXGeometry* g = wrapper ? wrapper->geometryRef() : nullptr;
    if (!g) return;
    if (commandID <= 2) {
        const auto* edit = ksCast<MaterialEdit>(arguments);
        if (!edit) return;
        const auto index = static_cast<int64_t>(edit->index);
        TVXMaterial* m = edit->material ? edit->material->materialRef() : nullptr;
        if (commandID == 0 && m) {
            // Each inserted material gets its own new bind info, and the removal below drops the
            // two together, which keeps both lists paired by index. A replacement creates none.
            Ref<TVXEffectCommonProfileBindInfo> bind = TVXEffectCommonProfileBindInfoCreate();
            TVXGeometryInsertMaterialWithBindInfoAtIndex(g, m, bind.get(), index);
        } else if (commandID == 1) {
            TVXGeometryRemoveMaterialAndBindInfoAtIndex(g, index);
        } else if (commandID == 2 && m) {
            VXTVX_GeometryReplaceMaterialAtIndex(g, m, index);
        }
        return;
    }
    if (commandID != 3) {
        VXKMV_LOG_ERR("_TVXCommandApplyFunc(geometry) - unkwnon command ID %d send to object %@", commandID, object);
        return;
    }
    const auto* o = ksCast<VXKMV_EdgeAntialiasingOptions>(arguments);
    TVXMesh* mesh = VXTVX_GeometryGetMesh(g);
    if (!o || !mesh) return;
    TVXEdgeAntialiasingSettings* s = TVXMeshGetEdgeAntialiasingSettings(mesh, true);
    if (!s) return;
    s->enabled = o->isEnabled() ? 1 : 0;
    // The options hold doubles and are narrowed here, so 0.1 reaches the engine as roughly
    // 0.1000000015.
    s->minimumEdgeAngle = static_cast<float>(o->minimumEdgeAngle());
    s->minimumEdgeLength = static_cast<float>(o->minimumEdgeLength());
    s->minimumTriangleArea = static_cast<float>(o->minimumTriangleArea());
    s->trimFactor = static_cast<float>(o->trimFactor());
    s->debugMode = o->debugMode() ? 1 : 0;
    // Called after all the fields are written, so the geometry picks up one complete set of
    // values.
    TVXGeometryUpdateEdgeAntialiasingSettings(g);
}

// The link back to the geometry is weak. The geometry owns the options, so a strong one would form
// a cycle and neither would be freed. Options that outlive their geometry can still be set, with
// no effect beyond themselves.
void VXKMV_EdgeAntialiasingOptions::changed() {
    if (Ref<VXKMV_Geometry> g = parent_.lock()) g->edgeAntialiasingDidChange();
}

// The value is stored before changed() runs, because the geometry copies the whole object from
// inside that call. There is no test for an equal value, so each call to a setter on attached
// options posts a full set.
#define VXKMV_OPTION(setter, type, field)                    \
    void VXKMV_EdgeAntialiasingOptions::setter(type value) { \
        field = value;                                       \
        changed();                                           \
    }
VXKMV_OPTION(setEnabled, bool, enabled_)
VXKMV_OPTION(setDebugMode, bool, debugMode_)
VXKMV_OPTION(setTrimFactor, double, trimFactor_)
VXKMV_OPTION(setMinimumEdgeLength, double, minimumEdgeLength_)
VXKMV_OPTION(setMinimumEdgeAngle, double, minimumEdgeAngle_)
VXKMV_OPTION(setMinimumTriangleArea, double, minimumTriangleArea_)
#undef VXKMV_OPTION

void VXKMV_EdgeAntialiasingOptions::setParent(VXKMV_Geometry* geometry) { parent_ = geometry; }

// The copy gets no parent, so its setters run without notifying a geometry.
Ref<VXKMV_EdgeAntialiasingOptions> VXKMV_EdgeAntialiasingOptions::copy() const {
    Ref<VXKMV_EdgeAntialiasingOptions> c = makeRef<VXKMV_EdgeAntialiasingOptions>();
    c->setEnabled(enabled_);
    c->setTrimFactor(trimFactor_);
    c->setMinimumEdgeLength(minimumEdgeLength_);
    c->setMinimumEdgeAngle(minimumEdgeAngle_);
    c->setMinimumTriangleArea(minimumTriangleArea_);
    c->setDebugMode(debugMode_);
    return c;
}

// The engine geometry is copied under the lock, which is released before the animations are added
// again under their old keys. The new wrapper does not take over the cached material list but
// reads its own from the engine copy when first needed. Without an engine geometry the result is
// null.
Ref<VXKMV_Geometry> VXKMV_Geometry::copy() const {
    if (!geometryRef()) return nullptr;
    Ref<VXKMV_Geometry> g;
    {
        VXKMV_SceneLocker hold(sceneRef());
        g = makeWithRef(VXTVX_GeometryCreateCopy(geometryRef()).get());
    }
    VXKMV_Transaction::begin();
    VXKMV_Transaction::setDisableActions(true);
    for (const std::string& key : animationKeys()) g->addAnimation(animationForKey(key).get(), key);
    VXKMV_Transaction::commit();
    return g;
}

void VXKMV_Geometry::setGeometryRef(TVXGeometry* geometry) {
    if (geometry == geometryRef()) return;
    // Pending commands must run before the swap. applyCommand looks up the engine geometry when it
    // runs, so a waiting insertion or removal would otherwise hit the new geometry with indices
    // meant for the old one.
    VXKMV_Transaction::flush();
    replaceEntity(geometry);
    // The cached list describes the old geometry; dropping it makes the next access read the new
    // one.
    materials_.reset();
}

const std::vector<std::string>& VXKMV_Geometry::propertyKeys() {
    static const std::vector<std::string> keys = {"name", "materials", "firstMaterial"};
    return keys;
}

// All listed keys share one type code and anything else gives 0. A key added to propertyKeys() is
// picked up here by itself, but typeForProperty() needs its own branch for it.
int VXKMV_Geometry::baseTypeForProperty(const std::string& key) {
    for (const std::string& k : propertyKeys())
        if (key == k) return 5;
    return 0;
}

// Each row holds a selector, its script name and the class names of its arguments, one for each
// colon in the selector. The table is built once, on the first call.
const VXKMV_ScriptSelectorTable& VXKMV_Geometry::scriptSelectors() {
    static const VXKMV_ScriptSelectorTable table = VXKMV_AnimatableScriptSelectors({
        {"_jsInsertMaterial:atIndex:", "insertMaterialAtIndex", {"VXKMV_Material", "KsNumber"}},
        {"removeMaterial:", "removeMaterial", {"VXKMV_Material"}},
        {"replaceMaterial:with:", "replaceMaterial", {"VXKMV_Material", "VXKMV_Material"}},
        {"materialWithName:", "materialWithName", {"KsString"}},
        {"geometryWithSources:elements:", "geometryWithSourcesAndElements", {"KsArray", "KsArray"}},
        {"geometrySourcesForSemantic:", "geometrySourcesForSemantic", {"KsString"}},
        {"_jsGeometryElementCount", "geometryElementCount", {}},
        {"_jsGeometryElementAtIndex:", "geometryElementAtIndex", {"KsNumber"}},
        {"getBoundingBox", "", {}},
        {"getBoundingSphere", "", {}},
    });
    return table;
}

std::string VXKMV_Geometry::typeForProperty(const std::string& key) {
    if (key == "name") return "KsString";
    if (key == "materials") return "KsArray";
    if (key == "firstMaterial") return "VXKMV_Material";
    return "";
}
