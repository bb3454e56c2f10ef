/*
 * Builds a floor around a four-vertex quad geometry and refits that quad on request. Creation
 * registers the type's protocols once and fills the mesh with placeholder vertices; resizing later
 * overwrites positions, normals and texture coordinates in place through the mesh's sources. A
 * scene identifier set on the floor is passed on to its geometry. The reflection settings are
 * plain fields, of which only the reflectivity can post a notice.
 */
#include "engine/core/TVXFloor.h"

#include <cstring>
#include <mutex>

#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXTextureSampler.h"

namespace {

TVXFloor* self(RfTypeRef object) { return TVXSelf<TVXFloor>(object); }

// The floor's own references are released and nulled before the entity part goes, so an observer
// of the will-die notice finds no geometry or scene identifier on the floor.
void floorFinalize(RfTypeRef object) {
    TVXFloor* f = self(object);
    TVXRelease(f->geometry);
    f->geometry = nullptr;
    TVXRelease(f->sceneID);
    f->sceneID = nullptr;
    TVXEntityRfFinalize(object);
}
Ref<RfString> floorDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXFloor>"); }
Ref<RfString> floorDebugDescription(RfTypeRef object) { return floorDescription(object, nullptr); }
const TVXTypeRecord kFloorClass = {
    0, "TVXFloor", nullptr, nullptr, floorFinalize, nullptr, nullptr, floorDescription, floorDebugDescription};

// Each description is given the address of the field inside the floor's body, not its value.
// savedMaterialValue is left out, as it belongs to the pass that draws the floor.
KsValue floorInstanceVariables(RfTypeRef object) {
    TVXFloor* f = self(object);
    KsArray list;
    auto add = [&](const char* name, const float* field) {
        list.push_back(TVXInstanceVariableDescriptionMake(name, kTVXBaseTypeFloat, field, kTVXTypeSemanticValue));
    };
    add("reflectivity", &f->reflectivity);
    add("reflectionBlur", &f->reflectionBlur);
    add("reflectionJittering", &f->reflectionJittering);
    add("reflectionFallOffStart", &f->reflectionFallOffStart);
    add("reflectionFallOffEnd", &f->reflectionFallOffEnd);
    return list;
}

TVXSceneIDRef floorGetSceneID(RfTypeRef object) { return self(object)->sceneID; }
void floorSetSceneID(RfTypeRef object, TVXSceneIDRef sceneID) {
    TVXFloor* f = self(object);
    // Setting the identifier already held returns before the geometry is told again.
    if (f->sceneID == sceneID) return;
    // The new identifier is retained before the old one is released, so it survives even if the
    // old one held the last reference to it.
    TVXRetain(sceneID);
    TVXRelease(f->sceneID);
    f->sceneID = sceneID;
    if (f->geometry) TVXSetSceneID(f->geometry, sceneID);
}
void floorSceneDidChange(RfTypeRef) {}
// Answers for the floor's own identifier only; the geometry and its materials are not searched
// from here.
RfTypeRef floorSearchByID(RfTypeRef object, RfTypeRef identifier) {
    return TVXEqual(TVXEntityGetID(object), identifier) ? object : nullptr;
}

const TVXIntrospectableTable kIntrospectable = {floorInstanceVariables};
const TVXSceneLinkTable kSceneLink = {floorGetSceneID, floorSetSceneID, floorSceneDidChange};
const TVXSearchByIDTable kSearchByID = {floorSearchByID};

// Adds one source with a value for each of the quad's four corners. `values` must hold 4 ×
// components floats: 3 components make 12 floats, or 48 bytes. The source is made mutable because
// TVXFloorResize rewrites its values in place.
void addSource(TVXMesh* mesh, uint32_t semantic, int64_t components, const float* values) {
    Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(values),
                                    RfIndex(4 * components * sizeof(float)));
    Ref<TVXMeshSource> source =
        VXTVX_MeshSourceCreateMutable(data.get(), semantic, 4, components, kRfNumberFloat32Type);
    TVXMeshSetSourceWithInputSet(mesh, source.get(), 0);
}

}  // namespace

RfTypeID TVXFloorGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kFloorClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

Ref<TVXFloor> TVXFloorCreate() {
    Ref<TVXFloor> floor = TVXTypeCreateInstance<TVXFloorBody>(TVXFloorGetTypeID());
    if (!floor) return nullptr;
    static std::once_flag protocols;
    // Runs once for the process, whichever thread makes the first floor; concurrent callers wait
    // until the tables are registered.
    std::call_once(protocols, [] {
        const RfTypeID type = TVXFloorGetTypeID();
        TVXRegisterIntrospectableProtocol(type, &kIntrospectable);
        TVXRegisterSceneLinkProtocol(type, &kSceneLink);
        TVXRegisterSearchByIDProtocol(type, &kSearchByID);
    });
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    if (!geometry) return nullptr;
    TVXGeometry* g = geometry.get();
    // The reference passes to the floor here and is given back in floorFinalize. `g` stays usable
    // below because the floor now keeps the geometry alive.
    floor->geometry = geometry.leak();
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_GeometrySetMesh(g, mesh.get());
    // These are the rows of an identity matrix, not yet a quad, and the normals are zero.
    // TVXFloorResize has to run before the geometry has its real shape.
    const float positions[16] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float normals[12] = {};
    const float texcoords[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    addSource(mesh.get(), kTVXMeshSourceSemanticVertex, 4, positions);
    addSource(mesh.get(), kTVXMeshSourceSemanticNormal, 3, normals);
    addSource(mesh.get(), kTVXMeshSourceSemanticTexcoord, 2, texcoords);
    // Two triangles share the diagonal from corner 0 to corner 2, so TVXFloorResize must list the
    // corners in order around the quad. Swapping two neighbours would fold it.
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    Ref<TVXMeshElement> element = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(element.get(), kTVXMeshElementTypeTriangles);
    TVXMeshElementSetCount(element.get(), 2);
    VXTVX_MeshElementSetIndexes(
        element.get(),
        RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(indices), sizeof indices).get(), 2);
    TVXMeshAppendElement(mesh.get(), element.get());

    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    const TVXColor4 grey = {0.1f, 0.1f, 0.1f, 1};
    TVXMaterialSetColor(material.get(), 4, &grey);
    TVXEffectCommonProfileSetDoubleSided(TVXEffectGetCommonProfile(material->effect), true);
    Ref<TVXTextureSampler> sampler = TVXTextureSamplerCreateWithOptions(2, 2, 2, 2, 2, 2);
    // One sampler object serves all eight property slots, 0 to 7.
    for (uint32_t property = 0; property < 8; ++property)
        TVXMaterialSetTextureSampler(material.get(), property, sampler.get());
    TVXGeometryAppendMaterial(g, material.get());
    TVXFloorSetReflectivity(floor.get(), 0.25f);
    return floor;
}

TVXGeometry* TVXFloorGetGeometry(TVXFloor* floor) {
    if (!TVX_CHECK_ARGUMENT(floor)) return nullptr;
    return floor->geometry;
}

// The first non-zero component of the up axis, tried as y, then z, else x, picks the plane, and
// the centre's coordinate along that axis is ignored. With up (0, 1, 0), centre (10, 5, 20) and h
// = 2, corner 0 is (8, 0, 22), corner 2 is (12, 0, 18) and corner 0's texture coordinate is (0.08,
// 0.22).
void TVXFloorResize(TVXFloor* floor, TVXScene* scene, const TVXVector3* center, TVXFloat h) {
    if (!TVX_CHECK_ARGUMENT(floor) || !TVX_CHECK_ARGUMENT(scene) || !TVX_CHECK_ARGUMENT(center)) return;
    TVXMesh* mesh = VXTVX_GeometryGetMesh(floor->geometry);
    if (!mesh) return;
    TVXVector3 up;
    TVXSceneGetUpAxis(scene, &up);
    const TVXFloat cx = center->x, cy = center->y, cz = center->z;
    TVXVector3 corners[4];
    TVXVector2 uv[4];
    if (up.y != 0) {
        corners[0] = {cx - h, 0, cz + h}, corners[1] = {cx + h, 0, cz + h};
        corners[2] = {cx + h, 0, cz - h}, corners[3] = {cx - h, 0, cz - h};
        // Texture coordinates follow the position in the plane rather than the corner number, so a
        // texture stays fixed in the scene while the quad moves with its centre.
        for (int i = 0; i < 4; ++i) uv[i] = {corners[i].x * 0.01, corners[i].z * 0.01};
    } else if (up.z != 0) {
        corners[0] = {cx - h, cy + h, 0}, corners[1] = {cx - h, cy - h, 0};
        corners[2] = {cx + h, cy - h, 0}, corners[3] = {cx + h, cy + h, 0};
        for (int i = 0; i < 4; ++i) uv[i] = {corners[i].x * 0.01, corners[i].y * 0.01};
    } else {
        corners[0] = {0, cy - h, cz + h}, corners[1] = {0, cy + h, cz + h};
        corners[2] = {0, cy + h, cz - h}, corners[3] = {0, cy - h, cz - h};
        for (int i = 0; i < 4; ++i) uv[i] = {corners[i].y * 0.01, corners[i].z * 0.01};
    }
    TVXMeshSource* positions = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticVertex, 0);
    TVXMeshSource* normals = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticNormal, 0);
    TVXMeshSource* texcoords = TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticTexcoord, 0);
    // A source missing from the mesh is skipped, and the others are still written.
    for (int i = 0; i < 4; ++i) {
        if (positions) TVXMeshSourceSetValueAtIndexAsVector3(positions, &corners[i], i);
        if (texcoords) TVXMeshSourceSetValueAtIndexAsVector2(texcoords, &uv[i], i);
        if (normals) TVXMeshSourceSetValueAtIndexAsVector3(normals, &up, i);
    }
    // The positions changed in place, so bounds computed from the former corners no longer fit the
    // quad.
    TVXMeshResetBoundingVolumes(mesh);
}

float TVXFloorGetReflectivity(TVXFloor* floor) {
    if (!TVX_CHECK_ARGUMENT(floor)) return 0;
    return floor->reflectivity;
}

// Going from 0.25 to 0.5 posts nothing, while 0.5 to 0 posts once. The field is stored before the
// notice goes out, so an observer that reads the floor gets the new value.
void TVXFloorSetReflectivity(TVXFloor* floor, float value) {
    if (!TVX_CHECK_ARGUMENT(floor)) return;
    const bool reflected = floor->reflectivity != 0;
    floor->reflectivity = value;
    if (reflected != (value != 0))
        TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(),
                                              kTVXNotificationEngineContextInvalidatePasses, floor->sceneID, nullptr,
                                              true);
}

// Defines the getter and setter of one setting. These setters store the value as given, with no
// range check and no notice, since none of these four decides whether the floor reflects. A null
// floor reads as 0.
#define TVX_FLOOR_ACCESSORS(Name, field)                     \
    float TVXFloorGet##Name(TVXFloor* floor) {               \
        if (!TVX_CHECK_ARGUMENT(floor)) return 0;            \
        return floor->field;                                 \
    }                                                        \
    void TVXFloorSet##Name(TVXFloor* floor, float value) {   \
        if (TVX_CHECK_ARGUMENT(floor)) floor->field = value; \
    }
TVX_FLOOR_ACCESSORS(ReflectionBlur, reflectionBlur)
TVX_FLOOR_ACCESSORS(ReflectionFallOffStart, reflectionFallOffStart)
TVX_FLOOR_ACCESSORS(ReflectionFallOffEnd, reflectionFallOffEnd)
TVX_FLOOR_ACCESSORS(ReflectionJittering, reflectionJittering)
#undef TVX_FLOOR_ACCESSORS
