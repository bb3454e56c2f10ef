/*
 * Keeps a mesh together with an ordered list of materials, each paired by index with a bind info,
 * and posts a change notification when the mesh or the lists are edited. The two arrays are
 * parallel: the editing functions change both at the same index before they post, so observers
 * find them in step. Creation registers protocol tables through which generic code saves, loads,
 * measures, inspects and searches a geometry without knowing its type. Loading takes two steps,
 * the entity's own attributes first and the mesh and materials afterwards, since those are stored
 * as library IDs. A faceted mesh, in which no two triangles share a vertex, is built on demand
 * from the current mesh and kept until another mesh is set.
 */
#include "engine/core/TVXGeometry.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/Rf/RfMutableData.h"

namespace {

using u128 = unsigned __int128;

// Call it after an edit is complete, since observers may read the geometry in response.
void postDidChange(TVXGeometry* g) {
    TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(), kTVXNotificationGeometryDidChange,
                                          g, nullptr, true);
}

}  // namespace

// The will-die notification goes out first, while the mesh, materials and bind infos are still in
// place for observers to read. Each field is nulled after its release so that no dangling pointer
// stays behind, and the entity part goes last because the geometry is built on top of it.
void TVXGeometryRfFinalize(RfTypeRef object) {
    auto* g = TVXSelf<TVXGeometry>(object);
    TVXPostWillDieNotification(kTVXNotificationGeometryWillDie, object);
    TVXRelease(g->sceneID);
    g->sceneID = nullptr;
    TVXRelease(g->materials);
    g->materials = nullptr;
    TVXRelease(g->bindInfos);
    g->bindInfos = nullptr;
    TVXRelease(g->mesh);
    g->mesh = nullptr;
    TVXRelease(g->facetedMesh);
    g->facetedMesh = nullptr;
    TVXEntityRfFinalize(object);
}

namespace {

void geometryFinalize(RfTypeRef object) { TVXGeometryRfFinalize(object); }
Ref<RfString> geometryDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXGeometry>"); }
Ref<RfString> geometryDebugDescription(RfTypeRef object) { return geometryDescription(object, nullptr); }

const TVXTypeRecord kGeometryClass = {0,       "TVXGeometry",       nullptr,
                                      nullptr, geometryFinalize,    nullptr,
                                      nullptr, geometryDescription, geometryDebugDescription};

TVXGeometry* self(RfTypeRef object) { return TVXSelf<TVXGeometry>(object); }

// The faceted mesh shows the mesh it was made from: any other mesh makes it stale.
void setMesh(TVXGeometry* g, TVXMesh* mesh, bool notify) {
    // Setting the mesh that is already there changes nothing, so the faceted mesh is kept and no
    // notification is posted.
    if (!TVX_CHECK_ARGUMENT(g) || g->mesh == mesh) return;
    // Retained before the old mesh is released, in case the old mesh holds the last other
    // reference to the new one.
    TVXRetain(mesh);
    TVXRelease(g->mesh);
    g->mesh = mesh;
    TVXRelease(g->facetedMesh);
    g->facetedMesh = nullptr;
    // The boxes of the nodes that show it, and of their ancestors, may have changed: recorded as a
    // change of no tree in particular, since the geometry does not know its nodes.
    _TVXNodeRecordChange(nullptr, kTVXNodeChangeStructure);
    // The silent variant skips only this post; the faceted mesh is dropped and the node change
    // recorded either way.
    if (notify) postDidChange(g);
}

// Gives a null bind info a fresh default one, so that the bind info array gets an entry for each
// material and the indexes of the two arrays keep matching.
Ref<TVXEffectCommonProfileBindInfo> orDefault(TVXEffectCommonProfileBindInfo* bindInfo) {
    return bindInfo ? Ref<TVXEffectCommonProfileBindInfo>(bindInfo) : TVXEffectCommonProfileBindInfoCreate();
}

// The flag belongs to the calling function, so each deprecated function warns once per process,
// however often it is called.
void warnDeprecated(std::once_flag& once, const char* name, const char* replacement) {
    std::call_once(once, [&] { TVX_LOG_WARNING("%s is deprecated please use %s instead\n", name, replacement); });
}

// ---- Protocols ----

bool initWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                          Ref<KsError>* error) {
    // Reads only the entity's attributes. The mesh and materials are references by ID and wait for
    // finalizeDeserialization, which looks them up in the library.
    TVXEntityInitWithPropertyList(object, propertyList, options, error);
    return true;
}

// Writes the mesh and materials as library IDs and the bind infos inline. The IDs are those of the
// entries fillLibrary adds, so the library has to be filled first. The faceted mesh is left out,
// as it can be rebuilt from the mesh.
KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    TVXGeometry* g = self(object);
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    if (g->mesh) d.set("geometryID", KsValue(TVXLibraryGetEntryID(library, g->mesh), KsNumberType::SInt64));
    KsArray materials, bindInfos;
    for (RfIndex i = 0, n = RfArrayGetCount(g->materials); i < n; ++i) {
        // Material IDs are written as decimal text, 7 as "7", while the mesh ID above is a number.
        materials.push_back(
            KsValue(std::to_string(int32_t(TVXLibraryGetEntryID(library, RfArrayGetObjectAtIndex(g->materials, i))))));
        // One bind info per material, in the same order: the reader pairs the two lists by
        // position.
        bindInfos.push_back(TVXCopyPropertyList(RfArrayGetObjectAtIndex(g->bindInfos, i), library, options, error));
    }
    d.set("materialsID", std::move(materials));
    d.set("bindInfos", std::move(bindInfos));
    return form;
}

// Second loading step: turns the stored IDs back into objects. A failure stops at once and leaves
// attached whatever was resolved before it, so after false the geometry may hold its mesh and the
// first few materials.
bool finalizeDeserialization(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList,
                             Ref<KsError>* error) {
    TVXGeometry* g = self(object);
    // Logs, marks the document as malformed and yields false, so that each check can fail in a
    // single return statement.
    auto fail = [&](const char* message) {
        TVX_LOG_ERROR("%s", message);
        TVXSetMalformedDocumentError(error);
        return false;
    };
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    if (!d) return true;
    // A missing mesh ID is accepted and leaves the geometry without a mesh; one that is present
    // but not a number, or names no mesh, fails the load.
    if (const KsValue* id = d->find("geometryID")) {
        int64_t number = 0;
        if (!id->isNumber() || !RfNumberValueGetValue(*id, kRfNumberSInt64Type, &number))
            return fail("Geometry deserialization: cannot find the mesh ID");
        // IDs in the document are those of the saved library and may differ in this one, hence the
        // remapping. A remapped ID of 0 counts as not found.
        const int64_t remapped = TVXLibraryGetRemappedID(library, number, TVXMeshGetTypeID());
        auto* mesh =
            remapped ? TVXObjectCast<TVXMesh>(TVXLibraryGetEntry(library, TVXMeshGetTypeID(), remapped)) : nullptr;
        if (!mesh) return fail("Geometry deserialization: cannot find the specified mesh");
        VXTVX_GeometrySetMesh(g, mesh);
    }
    const KsArray* materials = d->findArray("materialsID");
    if (!materials) return true;
    const KsArray* bindInfos = d->findArray("bindInfos");
    for (size_t i = 0; i < materials->size(); ++i) {
        const int64_t number = (*materials)[i].integerValue();
        // An ID of 0 is skipped, not an error, so later materials move up. The bind info is still
        // looked up by document position: IDs 5, 0, 9 give two materials, and the second takes
        // bind info 2, not 1.
        if (number == 0) continue;
        const int64_t remapped = TVXLibraryGetRemappedID(library, number, TVXMaterialGetTypeID());
        auto* material = remapped
                             ? TVXObjectCast<TVXMaterial>(TVXLibraryGetEntry(library, TVXMaterialGetTypeID(), remapped))
                             : nullptr;
        if (!material) return fail("Geometry deserialization: cannot find the specified material");
        Ref<TVXEffectCommonProfileBindInfo> bindInfo = TVXEffectCommonProfileBindInfoCreate();
        // Without a bind info list each material gets a default one. Once there is a list, a
        // missing or unreadable entry fails the load instead of falling back to the default.
        if (bindInfos) {
            const KsValue* entry = bindInfos->at(i);
            if (!entry || !TVXInitWithPropertyList(bindInfo.get(), entry, nullptr, error))
                return fail("Geometry deserialization: cannot deserialize the bind information");
        }
        TVXGeometryAppendMaterialWithBindInfo(g, material, bindInfo.get());
    }
    return true;
}

// Adds each object the geometry refers to, then lets that object add its own references. Bind
// infos are not added, since copyPropertyList writes them inline.
void fillLibrary(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options) {
    TVXGeometry* g = self(object);
    for (RfIndex i = 0, n = RfArrayGetCount(g->materials); i < n; ++i) {
        RfTypeRef material = RfArrayGetObjectAtIndex(g->materials, i);
        TVXLibraryAddEntry(library, material);
        TVXFillLibraryForSerialization(material, library, options);
    }
    if (g->mesh) {
        TVXLibraryAddEntry(library, g->mesh);
        TVXFillLibraryForSerialization(g->mesh, library, options);
    }
}

// A geometry has no extent of its own: the answer is the mesh's, and false without a mesh, in
// which case the outputs are not written.
bool getBoundingBox(RfTypeRef object, bool recursive, TVXVector3* minimum, TVXVector3* maximum) {
    TVXGeometry* g = self(object);
    return g->mesh && TVXGetBoundingBox(g->mesh, recursive, minimum, maximum);
}
bool getBoundingSphere(RfTypeRef object, bool recursive, TVXSphere* sphere) {
    TVXGeometry* g = self(object);
    return g->mesh && TVXGetBoundingSphere(g->mesh, recursive, sphere);
}

// The name is described by its present value, the other fields by their address inside the
// geometry, so those descriptions show later changes and must not be used after the geometry is
// gone.
KsValue instanceVariables(RfTypeRef object) {
    TVXGeometry* g = self(object);
    KsArray list;
    list.push_back(TVXInstanceVariableDescriptionMake("name", kTVXBaseTypePointer, TVXEntityGetName(object),
                                                      kTVXTypeSemanticObject));
    list.push_back(
        TVXInstanceVariableDescriptionMake("mesh", kTVXBaseTypePointer, &g->mesh, kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("facetedMesh", kTVXBaseTypePointer, &g->facetedMesh,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("materials", kTVXBaseTypePointer, &g->materials,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("bindInfos", kTVXBaseTypePointer, &g->bindInfos,
                                                      kTVXTypeSemanticObjectReference));
    return list;
}

TVXSceneIDRef getSceneID(RfTypeRef object) { return self(object)->sceneID; }
// Stores the scene ID on the geometry alone; it is not passed on to the mesh or the materials. The
// new ID is retained before the old one is released.
void setSceneID(RfTypeRef object, TVXSceneIDRef sceneID) {
    TVXGeometry* g = self(object);
    if (g->sceneID == sceneID) return;
    TVXRetain(sceneID);
    TVXRelease(g->sceneID);
    g->sceneID = sceneID;
}
void sceneDidChange(RfTypeRef) {}

// Depth-first search: the geometry itself, then its materials in order, then the mesh. The first
// match wins, so an ID found under a material hides the same one in the mesh.
RfTypeRef searchByID(RfTypeRef object, RfTypeRef identifier) {
    TVXGeometry* g = self(object);
    if (TVXEqual(TVXEntityGetID(object), identifier)) return object;
    for (RfIndex i = 0, n = RfArrayGetCount(g->materials); i < n; ++i)
        if (RfTypeRef found = TVXSearchByID(RfArrayGetObjectAtIndex(g->materials, i), identifier)) return found;
    return g->mesh ? TVXSearchByID(g->mesh, identifier) : nullptr;
}

// The tables have static storage because registration is given their addresses, for use as long as
// the type exists.
const TVXSerializableTable kSerializable = {initWithPropertyList, copyPropertyList, finalizeDeserialization,
                                            fillLibrary};
const TVXBoundingVolumesTable kBoundingVolumes = {getBoundingBox, getBoundingSphere};
const TVXIntrospectableTable kIntrospectable = {instanceVariables};
const TVXSceneLinkTable kSceneLink = {getSceneID, setSceneID, sceneDidChange};
const TVXSearchByIDTable kSearchByID = {searchByID};

// ---- The faceted mesh ----

struct FacetedVertex {
    // Index of the vertex in the original mesh from which the other attributes are copied.
    uint32_t origin;
    // The normal of the whole triangle, the same for its three corners; meaningful only when
    // hasNormal is set.
    float normal[4];
    bool hasNormal;
};

// Packs the indexes without gaps in native byte order: 0, 1, 2 at width 2 take 6 bytes. Width 2
// needs indexes up to 65535, which buildFacetedMesh ensures by its choice of width.
Ref<RfData> indexData(const std::vector<uint32_t>& indices, uint32_t width) {
    KsBytes bytes(indices.size() * width);
    for (size_t k = 0; k < indices.size(); ++k) {
        if (width == 2) {
            const uint16_t v = uint16_t(indices[k]);
            std::memcpy(&bytes[2 * k], &v, 2);
        } else {
            std::memcpy(&bytes[4 * k], &indices[k], 4);
        }
    }
    return RfDataCreateWithBytes(std::move(bytes));
}

// Makes a mesh in which each triangle owns its three vertices, so that a normal can be constant
// across a triangle. Two triangles sharing an edge use 4 vertices in the mesh and 6 here. The
// first pass over the elements lists the new vertices with their origins and writes the indexes;
// the second goes source by source and fills in the values. The geometry must have a mesh and no
// faceted mesh yet, since the field is overwritten at the end without a release.
TVXMesh* buildFacetedMesh(TVXGeometry* g) {
    TVXMesh* mesh = g->mesh;
    uint64_t total = 0;
    // Counted beforehand because the index width must be known before the first element is
    // written, and the same width serves all elements.
    for (RfIndex i = 0, n = TVXMeshGetElementsCount(mesh); i < n; ++i) {
        TVXMeshElement* e = VXTVX_MeshGetElementAtIndex(mesh, i);
        if (e->type == kTVXMeshElementTypeTriangles || e->type == kTVXMeshElementTypeTriangleStrip)
            total += 3 * uint64_t(e->primitiveCount);
    }
    // Nothing to facet, or more vertices than a 32-bit index can number. Nothing is kept on
    // failure, so the next request tries again.
    if (TVXMeshGetElementsCount(mesh) == 0 || total == 0 || total > UINT32_MAX) return nullptr;
    Ref<TVXMesh> faceted = VXTVX_MeshCreate();
    // 65536 vertices have 65535 as their highest index, which still fits in two bytes; one vertex
    // more needs four.
    const uint32_t width = total <= 65536 ? 2 : 4;
    std::vector<FacetedVertex> vertices;
    vertices.reserve(size_t(total));
    for (RfIndex i = 0, n = TVXMeshGetElementsCount(mesh); i < n; ++i) {
        TVXMeshElement* e = VXTVX_MeshGetElementAtIndex(mesh, i);
        Ref<TVXMeshElement> made = VXTVX_MeshElementCreate();
        if (e->type != kTVXMeshElementTypeTriangles && e->type != kTVXMeshElementTypeTriangleStrip) {
            // Empty, so that the elements keep their positions.
            made->type = kTVXMeshElementTypeLines;
            VXTVX_MeshElementSetIndexes(made.get(), RfDataCreate(nullptr, nullptr, 0).get(), width);
            TVXMeshAppendElement(faceted.get(), made.get());
            continue;
        }
        TVXMeshSource* normals = TVXMeshGetElementPrimitiveNormalsAtIndex(mesh, i);
        const int64_t c = VXTVX_MeshSourceGetComponentsCountPerValue(normals);
        std::vector<uint32_t> indices;
        indices.reserve(size_t(e->primitiveCount) * 3);
        TVXPrimitiveIndexesEnumerator* walk = TVXPrimitiveIndexesCreateEnumeratorForMeshElement(e);
        uint32_t corners[3] = {0, 0, 0};
        // Strips come out of the enumerator as separate triangles too, which is why the element
        // made is always a plain triangle list. q counts the primitives and picks the normal of
        // the same number.
        for (int64_t q = 0; walk && TVXPrimitiveIndexesEnumeratorNextPrimitiveIndexes(walk, corners); ++q) {
            FacetedVertex v = {0, {0, 0, 0, 0}, false};
            if (normals) {
                const float* p =
                    static_cast<const float*>(TVXSourceAccessorGetValuePtrAtIndex(normals->source.accessor, q));
                if (p) {
                    std::memcpy(v.normal, p, size_t(c) * sizeof(float));
                    v.hasNormal = true;
                }
            }
            // The three corners share the normal and differ only in origin. An index is simply the
            // position of the new vertex, and numbering runs on across elements: after an element
            // of 2 triangles (0 to 5) the next starts at 6.
            for (uint32_t corner : corners) {
                v.origin = corner;
                indices.push_back(uint32_t(vertices.size()));
                vertices.push_back(v);
            }
        }
        TVXPrimitiveIndexesDeleteEnumerator(walk);
        made->type = kTVXMeshElementTypeTriangles;
        made->primitiveCount = e->primitiveCount;
        made->doubleSided = e->doubleSided;
        VXTVX_MeshElementSetIndexes(made.get(), indexData(indices, width).get(), width);
        TVXMeshAppendElement(faceted.get(), made.get());
    }

    // Every source of the mesh, interleaved in one buffer of new vertices.
    Ref<RfArray> sources = TVXMeshCopyAllSources(mesh);
    const RfIndex n = RfArrayGetCount(sources.get());
    std::vector<uint64_t> offsets(static_cast<size_t>(n)), lengths(static_cast<size_t>(n));
    // Bytes per new vertex. Each source gets a slot as wide as its stride or its value length,
    // whichever is larger. Sources with strides and lengths of 12 and 8 lie at offsets 0 and 12 in
    // a record of 20, so the second source's value for vertex 2 is at 2 × 20 + 12 = 52.
    uint64_t record = 0;
    for (RfIndex i = 0; i < n; ++i) {
        TVXSourceAccessor* a = TVXObjectCast<TVXMeshSource>(RfArrayGetObjectAtIndex(sources.get(), i))->source.accessor;
        lengths[size_t(i)] = a ? TVXSourceAccessorGetPlatformValueLength(a) : 0;
        offsets[size_t(i)] = record;
        record += a ? std::max(a->stride, lengths[size_t(i)]) : 0;
    }
    // Multiplied in 128 bits, since the product of record size and vertex count could wrap in 64
    // and slip under the limit of about 128 GiB.
    if (u128(record) * vertices.size() > u128(INT32_MAX) * 64) return nullptr;
    Ref<RfMutableData> buffer = RfDataCreateMutable(nullptr, 0);
    RfDataSetLength(buffer.get(), RfIndex(record * vertices.size()));
    uint8_t* out = RfDataGetMutableBytePtr(buffer.get());
    Ref<TVXMeshSource> primary;
    for (RfIndex i = 0; i < n; ++i) {
        auto* original = TVXObjectCast<TVXMeshSource>(RfArrayGetObjectAtIndex(sources.get(), i));
        TVXSourceAccessor* a = original->source.accessor;
        // A source without an accessor took no room in the record above and is left out here as
        // well.
        if (!a) continue;
        Ref<TVXSourceAccessor> accessor = TVXSourceAccessorCreate(TVXBaseType(a->componentType), a->componentsPerValue,
                                                                  int64_t(vertices.size()), record, offsets[size_t(i)]);
        Ref<TVXMeshSource> made;
        // The first source with an accessor owns the buffer and becomes the primary source. The
        // others own no data and reach the same bytes through an accessor pointing at it, so it
        // has to be created before them.
        if (!primary) {
            made = VXTVX_MeshSourceCreateWithData(accessor.get(), buffer.get(), original->semantic);
            primary = made;
        } else {
            accessor->source = primary.get();
            made = VXTVX_MeshSourceCreateWithAccessor(accessor.get(), original->semantic);
        }
        // The input set is carried over so that several sources with the same semantic stay
        // distinct.
        TVXMeshSetSourceWithInputSet(faceted.get(), made.get(), TVXMeshGetInputSetForSource(mesh, original));
        // Normals are the triangle's, in the source's own floating-point type; anything else is
        // the origin vertex's value.
        const bool triangleNormal = original->semantic == kTVXMeshSourceSemanticNormal &&
                                    (a->componentType == kTVXBaseTypeFloat || a->componentType == kTVXBaseTypeDouble);
        for (size_t v = 0; out && v < vertices.size(); ++v) {
            uint8_t* to = out + v * record + offsets[size_t(i)];
            // A vertex whose triangle had no normal value falls through to the copy below and
            // keeps the normal of its origin vertex.
            if (triangleNormal && vertices[v].hasNormal) {
                // Limited to the four components a FacetedVertex can hold. The normals were
                // gathered as floats, so a double source gets them widened.
                for (int64_t k = 0; k < std::min<int64_t>(a->componentsPerValue, 4); ++k) {
                    if (a->componentType == kTVXBaseTypeFloat) {
                        std::memcpy(to + 4 * k, &vertices[v].normal[k], 4);
                    } else {
                        const double d = vertices[v].normal[k];
                        std::memcpy(to + 8 * k, &d, 8);
                    }
                }
                continue;
            }
            if (const void* from = TVXSourceAccessorGetValuePtrAtIndex(a, vertices[v].origin))
                std::memcpy(to, from, size_t(lengths[size_t(i)]));
        }
    }
    // The geometry takes over the reference, which setMesh or the finalizer releases. Set only at
    // the very end, so that an early return never leaves a half-built mesh behind.
    g->facetedMesh = faceted.leak();
    return g->facetedMesh;
}

// Protocols are registered once, at the first successful creation and before that geometry is
// handed out, so no caller gets a geometry whose type lacks its tables.
Ref<TVXGeometry> makeGeometry() {
    Ref<TVXGeometry> g = TVXTypeCreateInstance<TVXGeometryBody>(VXTVX_GeometryGetTypeID());
    if (!g) return nullptr;
    static std::once_flag protocols;
    std::call_once(protocols, [] {
        const RfTypeID type = VXTVX_GeometryGetTypeID();
        TVXRegisterSerializableProtocol(type, &kSerializable);
        TVXRegisterBoundingVolumesProtocol(type, &kBoundingVolumes);
        TVXRegisterIntrospectableProtocol(type, &kIntrospectable);
        TVXRegisterSceneLinkProtocol(type, &kSceneLink);
        TVXRegisterSearchByIDProtocol(type, &kSearchByID);
    });
    TVXGeometryInit(g.get());
    return g;
}

}  // namespace

// The static slot keeps the type ID between calls, so repeated calls yield the same type; it is
// atomic because several threads may ask first.
RfTypeID VXTVX_GeometryGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kGeometryClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

Ref<TVXGeometry> VXTVX_GeometryCreate() { return makeGeometry(); }

// Gives the geometry two empty arrays and no validation callback; the mesh is not touched. The
// arrays held before are released, so the memory must be zeroed or already initialised.
void TVXGeometryInit(TVXGeometry* geometry) {
    if (!TVX_CHECK_ARGUMENT(geometry)) return;
    TVXRelease(geometry->materials);
    TVXRelease(geometry->bindInfos);
    geometry->materials = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks).leak();
    geometry->bindInfos = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks).leak();
    geometry->validate = nullptr;
}

Ref<TVXGeometry> VXTVX_GeometryCreateCopy(TVXGeometry* geometry) {
    if (!TVX_CHECK_ARGUMENT(geometry)) return nullptr;
    Ref<TVXGeometry> copy = VXTVX_GeometryCreate();
    if (copy) TVXGeometryCopy(geometry, copy.get());
    return copy;
}

// The copy shares the mesh and the entries of the lists but gets arrays of its own, so adding or
// removing a material in one does not show in the other, while editing a shared material shows in
// both. The faceted mesh is not taken over; the copy builds its own when asked.
void TVXGeometryCopy(TVXGeometry* from, TVXGeometry* to) {
    if (!TVX_CHECK_ARGUMENT(from) || !TVX_CHECK_ARGUMENT(to) || from == to) return;
    VXTVX_GeometrySetMesh(to, from->mesh);
    RfArray* materials = RfArrayCreateMutableCopy(nullptr, 0, from->materials).leak();
    RfArray* bindInfos = RfArrayCreateMutableCopy(nullptr, 0, from->bindInfos).leak();
    TVXRelease(to->materials);
    TVXRelease(to->bindInfos);
    to->materials = materials;
    to->bindInfos = bindInfos;
    to->validate = from->validate;
    TVXEntityCopyTo(from, to);
}

TVXMesh* VXTVX_GeometryGetMesh(TVXGeometry* geometry) {
    if (!TVX_CHECK_ARGUMENT(geometry)) return nullptr;
    // Runs before the field is read, so the callback can still put another mesh in place. It must
    // not call this getter while it is installed, or the two would recurse; the bounding, search
    // and saving functions read the field directly and do not trigger it.
    if (geometry->validate) geometry->validate(geometry);
    return geometry->mesh;
}

void VXTVX_GeometrySetMesh(TVXGeometry* geometry, TVXMesh* mesh) { setMesh(geometry, mesh, true); }
// Same as VXTVX_GeometrySetMesh without the notification.
void VXTVX_GeometrySetMesh_(TVXGeometry* geometry, TVXMesh* mesh) { setMesh(geometry, mesh, false); }

void TVXGeometrySetName(TVXGeometry* geometry, RfTypeRef name) {
    if (TVX_CHECK_ARGUMENT(geometry)) TVXEntitySetName(geometry, name);
}
RfTypeRef VXTVX_GeometryGetName(TVXGeometry* geometry) {
    return TVX_CHECK_ARGUMENT(geometry) ? TVXEntityGetName(geometry) : nullptr;
}
void TVXGeometrySetValidationCallBack(TVXGeometry* geometry, TVXGeometryValidationCallBack callback) {
    if (TVX_CHECK_ARGUMENT(geometry)) geometry->validate = callback;
}

int64_t VXTVX_GeometryGetMaterialsAndBindInfoCount(TVXGeometry* geometry) {
    return TVX_CHECK_ARGUMENT(geometry) ? RfArrayGetCount(geometry->materials) : 0;
}

// Indexes past the end wrap round, so a few materials can serve many elements: with 3 materials,
// index 4 gives material 1. The empty list is dealt with first because the remainder by zero is
// undefined, and a negative index is refused because its remainder would be negative.
TVXMaterial* VXTVX_GeometryGetMaterialAtIndex(TVXGeometry* geometry, int64_t index) {
    const int64_t count = VXTVX_GeometryGetMaterialsAndBindInfoCount(geometry);
    if (count == 0 || !TVX_ASSERT(index >= 0, "%s", "negative material index")) return nullptr;
    return TVXObjectCast<TVXMaterial>(RfArrayGetObjectAtIndex(geometry->materials, RfIndex(index % count)));
}

// Does not wrap as the material getter does. To pair the two, reduce the index first: with 3
// materials, element 4 uses bind info 1.
TVXEffectCommonProfileBindInfo* TVXGeometryGetBindInfoAtIndex(TVXGeometry* geometry, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(geometry) || index < 0) return nullptr;
    return TVXObjectCast<TVXEffectCommonProfileBindInfo>(RfArrayGetObjectAtIndex(geometry->bindInfos, RfIndex(index)));
}

// Compares by identity, not by content, and gives the first position of a material that was added
// more than once; -1 when there is none.
int64_t TVXGeometryGetIndexOfMaterial(TVXGeometry* geometry, TVXMaterial* material) {
    if (!TVX_CHECK_ARGUMENT(geometry)) return -1;
    for (RfIndex i = 0, n = RfArrayGetCount(geometry->materials); i < n; ++i)
        if (RfArrayGetObjectAtIndex(geometry->materials, i) == static_cast<RfTypeRef>(material)) return i;
    return -1;
}

// The same material may be appended repeatedly, each time with its own entry. A null bind info
// becomes a default one; a null material is refused, so both arrays grow or neither does.
void TVXGeometryAppendMaterialWithBindInfo(TVXGeometry* geometry, TVXMaterial* material,
                                           TVXEffectCommonProfileBindInfo* bindInfo) {
    if (!TVX_CHECK_ARGUMENT(geometry) || !TVX_CHECK_ARGUMENT(material)) return;
    RfArrayAppendValue(geometry->materials, material);
    RfArrayAppendValue(geometry->bindInfos, orDefault(bindInfo).get());
    postDidChange(geometry);
}

void TVXGeometryAppendMaterial(TVXGeometry* geometry, TVXMaterial* material) {
    TVXGeometryAppendMaterialWithBindInfo(geometry, material, nullptr);
}

void TVXGeometryInsertMaterialWithBindInfoAtIndex(TVXGeometry* geometry, TVXMaterial* material,
                                                  TVXEffectCommonProfileBindInfo* bindInfo, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(geometry) || !TVX_CHECK_ARGUMENT(material)) return;
    // An index equal to the count is allowed and appends; anything beyond is ignored without a
    // notification.
    if (index < 0 || index > RfArrayGetCount(geometry->materials)) return;
    RfArrayInsertValueAtIndex(geometry->materials, RfIndex(index), material);
    RfArrayInsertValueAtIndex(geometry->bindInfos, RfIndex(index), orDefault(bindInfo).get());
    postDidChange(geometry);
}

void TVXGeometryReplaceMaterialAndBindInfoAtIndex(TVXGeometry* geometry, TVXMaterial* material,
                                                  TVXEffectCommonProfileBindInfo* bindInfo, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(geometry) || !TVX_CHECK_ARGUMENT(material)) return;
    // Unlike insertion, the index must name an existing entry, so the count itself is out of
    // range.
    if (index < 0 || index >= RfArrayGetCount(geometry->materials)) return;
    RfArraySetValueAtIndex(geometry->materials, RfIndex(index), material);
    RfArraySetValueAtIndex(geometry->bindInfos, RfIndex(index), orDefault(bindInfo).get());
    postDidChange(geometry);
}

// Also resets the bind info at that index to a default one, because null is passed on.
void VXTVX_GeometryReplaceMaterialAtIndex(TVXGeometry* geometry, TVXMaterial* material, int64_t index) {
    TVXGeometryReplaceMaterialAndBindInfoAtIndex(geometry, material, nullptr, index);
}

// Removes the pair, so later materials and their bind infos move down together: removing 1 from
// three entries turns entry 2 into entry 1.
void TVXGeometryRemoveMaterialAndBindInfoAtIndex(TVXGeometry* geometry, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(geometry) || index < 0 || index >= RfArrayGetCount(geometry->materials)) return;
    RfArrayRemoveValueAtIndex(geometry->materials, RfIndex(index));
    RfArrayRemoveValueAtIndex(geometry->bindInfos, RfIndex(index));
    postDidChange(geometry);
}

// Posts even when the lists were already empty.
void TVXGeometryRemoveAllMaterialsAndBindInfo(TVXGeometry* geometry) {
    if (!TVX_CHECK_ARGUMENT(geometry)) return;
    RfArrayRemoveAllValues(geometry->materials);
    RfArrayRemoveAllValues(geometry->bindInfos);
    postDidChange(geometry);
}

void TVXGeometryRemoveMaterialAtIndex(TVXGeometry* geometry, int64_t index) {
    static std::once_flag once;
    warnDeprecated(once, "TVXGeometryRemoveMaterialAtIndex", "TVXGeometryRemoveMaterialAndBindInfoAtIndex");
    TVXGeometryRemoveMaterialAndBindInfoAtIndex(geometry, index);
}

void TVXGeometryRemoveAllMaterials(TVXGeometry* geometry) {
    static std::once_flag once;
    warnDeprecated(once, "TVXGeometryRemoveAllMaterials", "TVXGeometryRemoveAllMaterialsAndBindInfo");
    TVXGeometryRemoveAllMaterialsAndBindInfo(geometry);
}

void TVXGeometryInsertMaterialAtIndex(TVXGeometry* geometry, TVXMaterial* material, int64_t index) {
    static std::once_flag once;
    warnDeprecated(once, "TVXGeometryInsertMaterialAtIndex", "TVXGeometryInsertMaterialWithBindInfoAtIndex");
    TVXGeometryInsertMaterialWithBindInfoAtIndex(geometry, material, nullptr, index);
}

int64_t TVXGeometryGetMaterialsCount(TVXGeometry* geometry) {
    static std::once_flag once;
    warnDeprecated(once, "TVXGeometryGetMaterialsCount", "VXTVX_GeometryGetMaterialsAndBindInfoCount");
    return VXTVX_GeometryGetMaterialsAndBindInfoCount(geometry);
}

// Builds the faceted mesh at the first request and returns the kept one afterwards. The geometry
// owns the result: retain it to use it beyond the next change of mesh. Null when there is no mesh,
// no triangle, or too much data.
TVXMesh* TVXGeometryFacetedMesh(TVXGeometry* geometry) {
    if (!TVX_CHECK_ARGUMENT(geometry) || !TVX_ASSERT_TEXT("geometry->_mesh", geometry->mesh, "%s", "no mesh"))
        return nullptr;
    if (geometry->facetedMesh) return geometry->facetedMesh;
    return buildFacetedMesh(geometry);
}
