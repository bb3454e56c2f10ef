/*
 * Keeps a mesh as one list of vertex data sources for each semantic plus a list of elements that
 * index into them, and handles its copying, serialization, editing and bounds. Sources can share
 * one buffer: a primary source owns the data and others read it through their accessors, so
 * copying, replacing, removing and deserializing all have to keep those links whole. Boxes and
 * spheres are computed on first request and kept until TVXMeshResetBoundingVolumes drops them,
 * while element boxes hang on one validity flag that element edits clear. Reading a document takes
 * two steps, initWithPropertyList and then finalizeDeserialization, because sources are resolved
 * through the library.
 */
#include "engine/core/TVXMesh.h"

#include <cfloat>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXNode.h"
#include "engine/foundation/TVXUtilities.h"
#include "engine/math/TVXVector.h"
#include "platform/Rf/RfMutableData.h"

// Both copyPropertyList and finalizeDeserialization use this key, so changing it makes documents
// that are already written lose their elements on reading.
const char* const kTVXMeshElementsKey = "geometryElements";

namespace {

using u128 = unsigned __int128;

// Indexed by semantic number, in step with the sources array, so the order here must follow the
// order of the semantics.
constexpr const char* kSlotNames[kTVXMeshSourceSemanticCount] = {"vertex",     "normal", "color",  "texCoord",
                                                                 "texTangent", "joints", "weight", "edgeAA"};

// A null pointer is what marks a volume as not computed, so both are cleared after freeing and the
// getters compute them again on the next request.
void freeCaches(TVXMesh* m) {
    TVXFree(m->boundingSphere);
    m->boundingSphere = nullptr;
    TVXFree(m->boundingBox);
    m->boundingBox = nullptr;
}

// Releases what the mesh owns and leaves the entity part for last, since that part belongs to the
// base the mesh is built on.
void meshFinalize(RfTypeRef object) {
    auto* m = TVXSelf<TVXMesh>(object);
    TVXRelease(m->elements);
    m->elements = nullptr;
    freeCaches(m);
    TVXRelease(m->baseSourceLocators);
    m->baseSourceLocators = nullptr;
    for (RfArray*& list : m->sources) {
        TVXRelease(list);
        list = nullptr;
    }
    // Only cleared, not released: primarySource is a borrowed pointer to a source that one of the
    // lists holds.
    m->primarySource = nullptr;
    TVXRelease(m->edgeAntialiasingCache);
    m->edgeAntialiasingCache = nullptr;
    delete m->edgeAntialiasingSettings;
    m->edgeAntialiasingSettings = nullptr;
    TVXEntityRfFinalize(object);
}
Ref<RfString> meshDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXMesh>"); }
Ref<RfString> meshDebugDescription(RfTypeRef object) { return meshDescription(object, nullptr); }

const TVXTypeRecord kMeshClass = {
    0, "TVXMesh", nullptr, nullptr, meshFinalize, nullptr, nullptr, meshDescription, meshDebugDescription};

TVXMesh* self(RfTypeRef object) { return TVXSelf<TVXMesh>(object); }

TVXMeshSource* sourceAt(RfArrayRef list, RfIndex i) {
    return TVXObjectCast<TVXMeshSource>(RfArrayGetObjectAtIndex(list, i));
}

// Visits slots in semantic order and, within a slot, in input set order. A slot that has had no
// source is a null list and counts as 0. The count is read once for each slot, so the callback
// must not add or remove sources.
template <class F>
void forEachSource(TVXMesh* m, F&& f) {
    for (uint32_t s = 0; s < kTVXMeshSourceSemanticCount; ++s)
        for (RfIndex i = 0, n = RfArrayGetCount(m->sources[s]); i < n; ++i) f(sourceAt(m->sources[s], i), s, i);
}

// Compares by identity. The walk cannot stop early, so the flag keeps an earlier hit.
bool containsSource(TVXMesh* m, RfTypeRef source) {
    bool found = false;
    forEachSource(m, [&](TVXMeshSource* s, uint32_t, RfIndex) { found = found || s == source; });
    return found;
}

// Another source of the mesh reads this one's data: it must stay while they do.
bool isReadByOthers(TVXMesh* m, TVXMeshSource* source) {
    // A primary source reads its own data, so it is left out of the test; otherwise no primary
    // source could ever be replaced or removed.
    bool read = false;
    forEachSource(m, [&](TVXMeshSource* s, uint32_t, RfIndex) {
        read = read || (s != source && s->source.accessor && s->source.accessor->source == source);
    });
    return read;
}

// One flag covers the boxes of all elements, so a change to a single element makes
// TVXUpdateMeshElementsBBoxIfNeeded compute every box again.
void invalidateElementBoxes(TVXMesh* m) { m->elementBoxesValid = 0; }

// The copies of sources read the copies of the sources their originals read (or the same
// source, when that one was not copied).
void repointCopies(const std::map<RfTypeRef, TVXMeshSource*>& copies) {
    // If B reads A and both were copied, the copy of B is pointed at the copy of A. If only B was
    // copied, its copy reads A itself. The map must be complete before this runs, because a reader
    // can come before the source it reads.
    for (const auto& [original, copy] : copies) {
        TVXSourceAccessor* from = TVXGenericSourceGetAccessor(original);
        TVXSourceAccessor* to = copy->source.accessor;
        // A source that reads itself is skipped, so only links between two different sources are
        // rewritten here.
        if (!from || !to || !from->source || from->source == original) continue;
        auto it = copies.find(from->source);
        to->source = it != copies.end() ? it->second : from->source;
    }
}

// Positions as 3-vectors: a position of two components gets z = 0.
bool position(TVXMeshSource* vertices, int64_t index, TVXVector3* out) {
    // Three or more components go through the 3-vector reader and two get the flat z. A single
    // component, or a value that cannot be read, gives false, and the callers then leave that
    // vertex out of their bounds.
    const int64_t c = VXTVX_MeshSourceGetComponentsCountPerValue(vertices);
    if (c >= 3) return TVXMeshSourceGetValueAtIndexAsVector3(vertices, out, index);
    TVXVector2 v;
    if (c != 2 || !TVXMeshSourceGetValueAtIndexAsVector2(vertices, &v, index)) return false;
    *out = {v.x, v.y, 0};
    return true;
}

// Grows the box to take in p. Callers start from an inverted box, minimum at FLT_MAX and maximum
// at -FLT_MAX, so the first point sets both corners.
void merge(TVXVector3* minimum, TVXVector3* maximum, const TVXVector3& p) {
    minimum->x = std::min(minimum->x, p.x), minimum->y = std::min(minimum->y, p.y),
    minimum->z = std::min(minimum->z, p.z);
    maximum->x = std::max(maximum->x, p.x), maximum->y = std::max(maximum->y, p.y),
    maximum->z = std::max(maximum->z, p.z);
}

// ---- Protocols ----

bool getBoundingBox(RfTypeRef object, bool, TVXVector3* minimum, TVXVector3* maximum) {
    TVXMesh* m = self(object);
    if (!m->boundingBox) {
        auto* box = static_cast<TVXMeshBoundingBox*>(TVXMalloc(sizeof(TVXMeshBoundingBox)));
        if (!box) return false;
        if (!VXTVX_MeshComputeBoundingBox(m, &box->minimum, &box->maximum)) *box = {{0, 0, 0}, {0, 0, 0}};
        m->boundingBox = box;
    }
    if (minimum) *minimum = m->boundingBox->minimum;
    if (maximum) *maximum = m->boundingBox->maximum;
    return true;
}

// The sphere is computed into a local first, so a failure leaves the cache null and the next
// request tries again.
bool getBoundingSphere(RfTypeRef object, bool, TVXSphere* sphere) {
    TVXMesh* m = self(object);
    if (!m->boundingSphere) {
        TVXSphere computed;
        if (!TVXMeshComputeBoundingSphere(m, &computed)) return false;
        auto* cached = static_cast<TVXSphere*>(TVXMalloc(sizeof(TVXSphere)));
        if (!cached) return false;
        *cached = computed;
        m->boundingSphere = cached;
    }
    if (sphere) *sphere = *m->boundingSphere;
    return true;
}

// The descriptions carry the addresses of the mesh's own fields, not copies of their values, so
// they are only usable while the mesh is alive.
KsValue instanceVariables(RfTypeRef object) {
    TVXMesh* m = self(object);
    KsArray list;
    for (uint32_t s = 0; s < kTVXMeshSourceSemanticCount; ++s)
        list.push_back(TVXInstanceVariableDescriptionMake(kSlotNames[s], kTVXBaseTypePointer, &m->sources[s],
                                                          kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("boundingSphere", kTVXBaseTypePointer, &m->boundingSphere,
                                                      kTVXTypeSemanticValue));
    list.push_back(
        TVXInstanceVariableDescriptionMake("boundingBox", kTVXBaseTypePointer, &m->boundingBox, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("meshElements", kTVXBaseTypePointer, &m->elements,
                                                      kTVXTypeSemanticObjectReference));
    list.push_back(TVXInstanceVariableDescriptionMake("meshElementsBBoxAreValid", kTVXBaseTypeBool,
                                                      &m->elementBoxesValid, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("primarySource", kTVXBaseTypePointer, &m->primarySource,
                                                      kTVXTypeSemanticObjectReference));
    return list;
}

// Answers the mesh itself, without a new reference, when its ID equals the identifier.
RfTypeRef searchByID(RfTypeRef object, RfTypeRef identifier) {
    return TVXEqual(TVXEntityGetID(object), identifier) ? object : nullptr;
}

// copyPropertyList writes sources as library entry numbers, so each source is entered here,
// followed by whatever it needs in the library itself.
void fillLibrary(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options) {
    forEachSource(self(object), [&](TVXMeshSource* s, uint32_t, RfIndex) {
        TVXLibraryAddEntry(library, s);
        TVXFillLibraryForSerialization(s, library, options);
    });
}

// Writes all source numbers under "sources" and the shared data once for each primary source. With
// a primary vertex source 1 and normals 2 that read it, "sources" is [1, 2] and
// "primarySourcesInfo" has the one key "1", holding the data and subIDs [1, 2].
KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    TVXMesh* m = self(object);
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    struct Group {
        int64_t primaryID;
        Ref<RfArray> accessors;
        KsArray ids;
    };
    // A vector keeps the groups in the order in which their primary sources were first met.
    std::vector<std::pair<RfTypeRef, Group>> groups;
    // Finds or starts the group of a primary source. The reference points into the vector, so it
    // is good only until the next call that adds a group.
    auto groupOf = [&](TVXMeshSource* primary) -> Group& {
        for (auto& [p, g] : groups)
            if (p == primary) return g;
        Group g{TVXLibraryGetEntryID(library, primary), RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks), {}};
        // The primary source's own accessor and number go in first. The accessors and ids lists
        // grow together from here on, and entry i of one must belong to entry i of the other,
        // because the reader rebuilds the data from subIDs in this order.
        RfArrayAppendValue(g.accessors.get(), primary->source.accessor);
        g.ids.push_back(KsValue(g.primaryID, KsNumberType::SInt32));
        groups.emplace_back(primary, std::move(g));
        return groups.back().second;
    };
    KsArray ids;
    forEachSource(m, [&](TVXMeshSource* s, uint32_t, RfIndex) {
        const int64_t id = TVXLibraryGetEntryID(library, s);
        TVX_ASSERT_TEXT("sourceID <= INT_MAX", id <= INT32_MAX, "%s", "Too many objects in the library");
        ids.push_back(KsValue(id, KsNumberType::SInt32));
        // A source without an accessor is still listed under "sources" but belongs to no data
        // group.
        if (!s->source.accessor) return;
        if (TVXGenericSourceIsPrimary(s)) {
            // Starts the group if no reader of this source came earlier. If one did, the primary
            // source is already its first member and is not added again.
            groupOf(s);
            return;
        }
        auto* primary = TVXObjectCast<TVXMeshSource>(s->source.accessor->source);
        if (!TVX_ASSERT_TEXT("TVXGenericSourceIsPrimary(primarySource)", primary && TVXGenericSourceIsPrimary(primary),
                             "%s", "This source should be a primary one"))
            return;
        Group& g = groupOf(primary);
        RfArrayAppendValue(g.accessors.get(), s->source.accessor);
        g.ids.push_back(KsValue(id, KsNumberType::SInt32));
    });
    d.set("sources", ids);
    KsDictionary infos;
    for (auto& [primary, g] : groups) {
        // All accessors of the group are handed over together, so values that several sources keep
        // in one buffer are written as a single block.
        Ref<RfData> data = TVXGenericSourceCreateSerializedDataWithAccessors(primary, g.accessors.get());
        KsDictionary info;
        if (data) info.set("data", static_cast<const KsValueObject*>(data.get())->value());
        info.set("subIDs", g.ids);
        infos.set(std::to_string(g.primaryID), std::move(info));
    }
    d.set("primarySourcesInfo", std::move(infos));
    KsArray elements;
    for (RfIndex i = 0, n = RfArrayGetCount(m->elements); i < n; ++i)
        elements.push_back(TVXCopyPropertyList(RfArrayGetObjectAtIndex(m->elements, i), library, options, error));
    d.set(kTVXMeshElementsKey, std::move(elements));
    // The list holds plain integers stored in its pointer slots, not objects, so each value is
    // cast back to a number instead of being serialized as an object.
    if (m->baseSourceLocators) {
        KsArray locators;
        for (RfIndex i = 0, n = RfArrayGetCount(m->baseSourceLocators); i < n; ++i)
            locators.push_back(
                KsValue(int64_t(reinterpret_cast<intptr_t>(RfArrayGetValueAtIndex(m->baseSourceLocators, i))),
                        KsNumberType::SInt64));
        d.set("baseSourceLocators", std::move(locators));
    }
    return form;
}

// Reads only the entity part and the locators. The sources and elements wait for
// finalizeDeserialization, which is given the library needed to turn source numbers into sources.
bool initWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                          Ref<KsError>* error) {
    TVXMesh* m = self(object);
    TVXEntityInitWithPropertyList(object, propertyList, options, error);
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    const KsArray* locators = form ? form->findArray("baseSourceLocators") : nullptr;
    if (!locators) return true;
    // Made without callbacks because its values are integers cast to pointers; with the object
    // callbacks the list would try to retain them as objects.
    Ref<RfArray> read = RfArrayCreateMutable(nullptr, RfIndex(locators->size()), nullptr);
    for (const KsValue& v : *locators) {
        int64_t n = 0;
        if (!v.isNumber() || !RfNumberValueGetValue(v, kRfNumberSInt64Type, &n)) {
            TVX_LOG_ERROR("Could not deserialize a source locator in %@", *propertyList);
            TVXSetMalformedDocumentError(error);
            return false;
        }
        RfArrayAppendValue(read.get(), reinterpret_cast<const void*>(intptr_t(n)));
    }
    // The mesh takes its own reference to the list, so it outlives the local one.
    TVXMeshSetBaseSourceLocators(m, read.get());
    return true;
}

// Numbers in a document are translated to the numbers the library uses now. A translation of 0
// means the number is unknown and gives null, which callers report as a malformed document.
TVXMeshSource* librarySource(TVXLibraryRef library, int64_t number) {
    const RfTypeID kind = TVXMeshSourceGetTypeID();
    const int64_t remapped = TVXLibraryGetRemappedID(library, number, kind);
    return remapped ? TVXObjectCast<TVXMeshSource>(TVXLibraryGetEntry(library, kind, remapped)) : nullptr;
}

// The number of vertices indices may name: the first vertex source's count, else the smallest
// count of the sources.
int64_t vertexCount(TVXMesh* m) {
    // Without a vertex source, a mesh with 8 normals and 6 colours gives 6, the highest count for
    // which every source still has a value.
    if (TVXMeshSource* v = TVXMeshGetVertexes(m)) return VXTVX_MeshSourceGetCount(v);
    // -1 stands for no source seen yet, so that a source with a true count of 0 is not mistaken
    // for the start value. A mesh with no sources ends at 0, and then no index is valid.
    int64_t n = -1;
    forEachSource(m, [&](TVXMeshSource* s, uint32_t, RfIndex) {
        const int64_t c = VXTVX_MeshSourceGetCount(s);
        n = n < 0 ? c : std::min(n, c);
    });
    return std::max<int64_t>(n, 0);
}

// What a document may not do: sources whose values lie outside their data or that read a source
// the mesh does not hold (which would not outlive the reading), elements whose indices are
// missing or name vertices that do not exist.
bool documentIsConsistent(TVXMesh* m) {
    // Runs over the finished mesh: the sources need their rebuilt data and all sources must be in
    // their slots before a reference to another one can be judged.
    bool ok = true;
    forEachSource(m, [&](TVXMeshSource* s, uint32_t semantic, RfIndex) {
        if (!ok) return;
        TVXSourceAccessor* a = s->source.accessor;
        // The semantic is compared with the slot because later lookups go from a source's semantic
        // to the list that should hold it. A reference to the source itself is fine; a reference
        // to another one must lead to a source this mesh keeps alive.
        if (!a || s->semantic != semantic || !TVXMeshSourceDataIsConsistent(s) ||
            (a->source && a->source != static_cast<RfTypeRef>(s) && !containsSource(m, a->source))) {
            TVX_LOG_ERROR("Mesh deserialization: a source does not fit its data");
            ok = false;
        }
    });
    if (!ok) return false;
    const int64_t vertices = vertexCount(m);
    for (RfIndex i = 0, n = RfArrayGetCount(m->elements); i < n; ++i) {
        auto* e = TVXObjectCast<TVXMeshElement>(RfArrayGetObjectAtIndex(m->elements, i));
        // With 4 vertices a highest index of 3 passes and 4 fails. When an element reports no
        // highest index, the comparison is skipped and only its own index check counts.
        uint32_t maximum = 0;
        if (!e || !TVXMeshElementIndexesAreConsistent(e) ||
            (TVXMeshElementGetMaximumIndex(e, &maximum) && int64_t(maximum) >= vertices)) {
            TVX_LOG_ERROR("Mesh deserialization: an element indexes past the vertices");
            return false;
        }
    }
    return true;
}

// Works in a fixed order: add the sources, rebuild the data of each primary source, append the
// elements, then check the whole. On failure it answers false and leaves the mesh with what was
// added so far, so the caller must not go on using it as a complete mesh.
bool finalizeDeserialization(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList,
                             Ref<KsError>* error) {
    TVXMesh* m = self(object);
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    const KsArray* sources = form ? form->findArray("sources") : nullptr;
    if (!sources) {
        TVX_LOG_ERROR("Mesh deserialization: cannot find the sources in %@", propertyList ? *propertyList : KsValue());
        TVXSetMalformedDocumentError(error);
        return false;
    }
    bool status = true;
    for (const KsValue& entry : *sources) {
        // A number names a source held in the library. Anything else is taken as the property list
        // of a source written in place, which is created here.
        if (entry.isNumber()) {
            int64_t number = 0;
            RfNumberValueGetValue(entry, kRfNumberSInt64Type, &number);
            TVXMeshSource* s = librarySource(library, number);
            if (!s) {
                TVX_LOG_ERROR("Mesh deserialization: cannot find the specified source");
                TVXSetMalformedDocumentError(error);
                return false;
            }
            VXTVX_MeshAddSource(m, s);
        } else {
            Ref<TVXMeshSource> s = VXTVX_MeshSourceCreate_();
            status = s && TVXInitWithPropertyList(s.get(), &entry, nullptr, error);
            if (status) VXTVX_MeshAddSource(m, s.get());
        }
    }
    if (const KsDictionary* infos = form->findDict("primarySourcesInfo")) {
        // A bad group marks the reading as failed but does not stop the loop, so problems in the
        // other groups are reported too; the failure is acted on after the loop.
        for (const auto& [key, value] : *infos) {
            TVXMeshSource* primary = librarySource(library, KsValue(key).integerValue());
            const KsDictionary* info = value.getIfDictionary();
            if (!primary || !info) {
                TVX_LOG_ERROR("Cannot find the specified primary source");
                TVXSetMalformedDocumentError(error);
                status = false;
                continue;
            }
            Ref<RfArray> accessors = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
            bool group = true;
            const KsArray* subIDs = info->findArray("subIDs");
            // The order of subIDs is the order in which the writer packed the values, so the
            // accessors must be collected in that order. One missing or foreign source spoils the
            // whole group, as the layout of the rest depends on it.
            for (size_t i = 0; subIDs && i < subIDs->size(); ++i) {
                int64_t number = 0;
                TVXMeshSource* s =
                    (*subIDs)[i].isNumber() && RfNumberValueGetValue((*subIDs)[i], kRfNumberSInt64Type, &number)
                        ? librarySource(library, number)
                        : nullptr;
                if (!s) {
                    TVX_LOG_ERROR("Cannot find the specified source");
                    TVXSetMalformedDocumentError(error);
                    group = false;
                    break;
                }
                if (!TVX_ASSERT_TEXT(
                        "TVXSourceAccessorGetSource(accessor) == primarySource",
                        s->source.accessor && s->source.accessor->source == static_cast<RfTypeRef>(primary), "%s",
                        "This accessor doesn't point back to the primary source")) {
                    group = false;
                    break;
                }
                RfArrayAppendValue(accessors.get(), s->source.accessor);
            }
            const KsValue* data = info->find("data");
            // Missing or mistyped data is passed on as null, and the deserializer's result decides
            // whether the group fails.
            Ref<RfData> stored = data && data->isData() ? makeRef<RfData>(*data) : nullptr;
            Ref<RfMutableData> rebuilt =
                group ? TVXGenericSourceCreateDeserializedDataWithAccessors(primary, stored.get(), accessors.get())
                      : nullptr;
            if (!rebuilt) {
                TVXSetMalformedDocumentError(error);
                status = false;
                continue;
            }
            // The accessors describe the stored layout until the data has been rebuilt, so they
            // may be converted only after TVXGenericSourceCreateDeserializedDataWithAccessors has
            // used them.
            TVXGenericSourceSetData(primary, rebuilt.get());
            // The rebuilt records hold the group's values packed in order: the accessors follow.
            TVXSourceAccessorsConvertToCurrentPlatform(accessors.get());
            for (RfIndex i = 0, n = RfArrayGetCount(accessors.get()); i < n; ++i)
                TVXObjectCast<TVXSourceAccessor>(RfArrayGetObjectAtIndex(accessors.get(), i))->padding = 0;
            // VXTVX_MeshAddSource may have set this already; the first group read only fills it
            // when it did not.
            if (!m->primarySource) m->primarySource = primary;
        }
        if (!status) {
            TVX_LOG_ERROR("Mesh deserialization: cannot deserialize a source");
            return false;
        }
    }
    if (!status) return false;
    if (const KsArray* elements = form->findArray(kTVXMeshElementsKey)) {
        for (const KsValue& entry : *elements) {
            Ref<TVXMeshElement> e = VXTVX_MeshElementCreate();
            if (!e || !TVXInitWithPropertyList(e.get(), &entry, nullptr, error)) {
                TVX_LOG_ERROR("Mesh deserialization: cannot init a mesh element");
                TVXSetMalformedDocumentError(error);
                return false;
            }
            TVXMeshAppendElement(m, e.get());
        }
    }
    // Comes last because it compares the elements' indices with the vertices.
    if (!documentIsConsistent(m)) {
        TVXSetMalformedDocumentError(error);
        return false;
    }
    return true;
}

const TVXSerializableTable kSerializable = {initWithPropertyList, copyPropertyList, finalizeDeserialization,
                                            fillLibrary};
const TVXBoundingVolumesTable kBoundingVolumes = {getBoundingBox, getBoundingSphere};
const TVXIntrospectableTable kIntrospectable = {instanceVariables};
const TVXSearchByIDTable kSearchByID = {searchByID};

// The protocol tables are registered once, when the first mesh is made, and not with the type
// itself. The call_once keeps this to one registration even if several threads make their first
// mesh together.
Ref<TVXMesh> makeMesh() {
    Ref<TVXMesh> m = TVXTypeCreateInstance<TVXMeshBody>(TVXMeshGetTypeID());
    if (!m) return nullptr;
    static std::once_flag protocols;
    std::call_once(protocols, [] {
        const RfTypeID type = TVXMeshGetTypeID();
        TVXRegisterSerializableProtocol(type, &kSerializable);
        TVXRegisterBoundingVolumesProtocol(type, &kBoundingVolumes);
        TVXRegisterIntrospectableProtocol(type, &kIntrospectable);
        TVXRegisterSearchByIDProtocol(type, &kSearchByID);
    });
    // The element list exists for the whole life of a mesh, empty or not, and the element methods
    // append to it without testing for null. The source lists are instead made when a slot gets
    // its first source.
    m->elements = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks).leak();
    return m;
}

// Gives each filled slot of the target a new list, holding the same sources or, when copies is
// given, their copies. The target must be a fresh mesh, since its slots are overwritten without a
// release. With a map, every source must be in it, because at() throws for a missing key.
void setSources(TVXMesh* to, TVXMesh* from, const std::map<RfTypeRef, TVXMeshSource*>* copies) {
    for (uint32_t s = 0; s < kTVXMeshSourceSemanticCount; ++s) {
        if (!from->sources[s]) continue;
        Ref<RfArray> list = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
        for (RfIndex i = 0, n = RfArrayGetCount(from->sources[s]); i < n; ++i) {
            TVXMeshSource* source = sourceAt(from->sources[s], i);
            RfArrayAppendValue(list.get(), copies ? copies->at(source) : source);
        }
        to->sources[s] = list.leak();
    }
}

}  // namespace

RfTypeID TVXMeshGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kMeshClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

Ref<TVXMesh> VXTVX_MeshCreate() { return makeMesh(); }

// The lists are new but the sources and elements in them are shared, so adding or removing in one
// mesh does not touch the other, while editing a source or an element shows in both.
Ref<TVXMesh> VXTVX_MeshCreateCopy(TVXMesh* mesh) {
    if (!TVX_CHECK_ARGUMENT(mesh)) return nullptr;
    Ref<TVXMesh> copy = makeMesh();
    if (!copy) return nullptr;
    setSources(copy.get(), mesh, nullptr);
    TVXMeshSetMeshElements(copy.get(), mesh->elements);
    TVXMeshSetBaseSourceLocators(copy.get(), mesh->baseSourceLocators);
    TVXEntityCopyTo(mesh, copy.get());
    return copy;
}

// Copies sources and elements as well. It takes three passes over the sources: copy each, point
// the copies at one another, then fill the lists.
Ref<TVXMesh> VXTVX_MeshCreateDeepCopy(TVXMesh* mesh) {
    if (!TVX_CHECK_ARGUMENT(mesh)) return nullptr;
    Ref<TVXMesh> copy = makeMesh();
    if (!copy) return nullptr;
    std::map<RfTypeRef, TVXMeshSource*> copies;
    // The map holds bare pointers, so these references keep the copies alive until the new lists
    // take them.
    std::vector<Ref<TVXMeshSource>> made;
    forEachSource(mesh, [&](TVXMeshSource* s, uint32_t, RfIndex) {
        // A source listed more than once is copied once, so the new mesh shares it in the same
        // places.
        if (copies.count(s)) return;
        made.push_back(VXTVX_MeshSourceCreateCopy(s));
        copies[s] = made.back().get();
    });
    repointCopies(copies);
    setSources(copy.get(), mesh, &copies);
    for (RfIndex i = 0, n = RfArrayGetCount(mesh->elements); i < n; ++i) {
        Ref<TVXMeshElement> e =
            VXTVX_MeshElementCreateDeepCopy(TVXObjectCast<TVXMeshElement>(RfArrayGetObjectAtIndex(mesh->elements, i)));
        if (e) RfArrayAppendValue(copy->elements, e.get());
    }
    TVXMeshSetBaseSourceLocators(copy.get(), mesh->baseSourceLocators);
    TVXEntityCopyTo(mesh, copy.get());
    return copy;
}

// Answers the input set the source received, which is its place in the list of its semantic: the
// third colour source gets 2. There is no test for duplicates, so adding a source twice gives it
// two input sets. A failure gives -1.
int64_t VXTVX_MeshAddSource(TVXMesh* mesh, TVXMeshSource* source) {
    if (!TVX_CHECK_ARGUMENT(mesh) || !TVX_CHECK_ARGUMENT(source)) return -1;
    const uint32_t semantic = source->semantic;
    if (!TVX_ASSERT(semantic < kTVXMeshSourceSemanticCount, "%s", "unknown semantic")) return -1;
    if (semantic == kTVXMeshSourceSemanticVertex) TVXMeshResetBoundingVolumes(mesh);
    if (!mesh->sources[semantic])
        mesh->sources[semantic] = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks).leak();
    RfArrayAppendValue(mesh->sources[semantic], source);
    // The primary source added last wins; a non-primary one leaves the pointer as it was.
    if (TVXGenericSourceIsPrimary(source)) mesh->primarySource = source;
    return RfArrayGetCount(mesh->sources[semantic]) - 1;
}

// Replaces the source at an input set or appends one just past the end. With 2 sources in the
// slot, sets 0 and 1 replace, 2 appends, and 3 is refused because it would leave a gap.
bool TVXMeshSetSourceWithInputSet(TVXMesh* mesh, TVXMeshSource* source, int64_t inputSet) {
    if (!TVX_CHECK_ARGUMENT(mesh) || !TVX_CHECK_ARGUMENT(source)) return false;
    const uint32_t semantic = source->semantic;
    if (semantic >= kTVXMeshSourceSemanticCount || inputSet < 0) return false;
    RfArray*& list = mesh->sources[semantic];
    if (!list) {
        if (inputSet != 0) return false;
        list = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks).leak();
    }
    const RfIndex count = RfArrayGetCount(list);
    if (inputSet > count) return false;
    if (inputSet < count) {
        // Replacing drops the list's reference to the old source, and sources that still read its
        // data would be left pointing at it. Setting the same source again is allowed.
        TVXMeshSource* old = sourceAt(list, RfIndex(inputSet));
        if (old != source && !TVX_ASSERT(!isReadByOthers(mesh, old), "%s",
                                         "a source that other sources of the mesh read cannot be replaced"))
            return false;
        // The pointer is borrowed, so it is cleared before the list lets go of the source it
        // names.
        if (old == mesh->primarySource && old != source) mesh->primarySource = nullptr;
    }
    if (semantic == kTVXMeshSourceSemanticVertex) TVXMeshResetBoundingVolumes(mesh);
    RfArraySetValueAtIndex(list, RfIndex(inputSet), source);
    if (TVXGenericSourceIsPrimary(source)) mesh->primarySource = source;
    return true;
}

// Searches only the list of the source's current semantic, by identity, and answers the first
// match. A null argument, an unknown semantic or a source the mesh does not hold gives -1.
int64_t TVXMeshGetInputSetForSource(TVXMesh* mesh, TVXMeshSource* source) {
    if (!TVX_CHECK_ARGUMENT(mesh) || !TVX_CHECK_ARGUMENT(source) || source->semantic >= kTVXMeshSourceSemanticCount)
        return -1;
    RfArrayRef list = mesh->sources[source->semantic];
    for (RfIndex i = 0, n = RfArrayGetCount(list); i < n; ++i)
        if (sourceAt(list, i) == source) return i;
    return -1;
}

// The lookup the other source getters and the locators go through. Bad semantics and input sets
// out of range give null, and so does a slot never filled. The mesh keeps ownership of the result.
TVXMeshSource* TVXMeshGetSourceWithSemanticAtIndex(TVXMesh* mesh, uint32_t semantic, int64_t inputSet) {
    if (!TVX_CHECK_ARGUMENT(mesh) || semantic >= kTVXMeshSourceSemanticCount || inputSet < 0) return nullptr;
    RfArrayRef list = mesh->sources[semantic];
    return inputSet < RfArrayGetCount(list) ? sourceAt(list, RfIndex(inputSet)) : nullptr;
}

TVXMeshSource* VXTVX_MeshGetSourceWithSemanticAndInputSet(TVXMesh* mesh, uint32_t semantic, int64_t inputSet) {
    return TVXMeshGetSourceWithSemanticAtIndex(mesh, semantic, inputSet);
}

// The sources behind the removed one move down by one: with three texture sources, removing set 0
// turns sets 1 and 2 into 0 and 1. Source locators made before that may therefore name a different
// source.
void VXTVX_MeshRemoveSourceWithSemanticAndInputSet(TVXMesh* mesh, uint32_t semantic, int64_t inputSet) {
    TVXMeshSource* source = TVXMeshGetSourceWithSemanticAtIndex(mesh, semantic, inputSet);
    if (!source) return;
    // The sources reading it would be left with the address of a dead buffer.
    if (!TVX_ASSERT(!isReadByOthers(mesh, source), "%s",
                    "a source that other sources of the mesh read cannot be removed"))
        return;
    // Cleared while the source is still held by its list; TVXMeshGetPrimarySource looks for
    // another one when next asked.
    if (mesh->primarySource == source) mesh->primarySource = nullptr;
    if (semantic == kTVXMeshSourceSemanticVertex) TVXMeshResetBoundingVolumes(mesh);
    RfArrayRemoveValueAtIndex(mesh->sources[semantic], RfIndex(inputSet));
}

void VXTVX_MeshRemoveSource(TVXMesh* mesh, TVXMeshSource* source) {
    // Also covers null arguments, which give -1, so the source is not touched below unless it was
    // found in this mesh.
    const int64_t inputSet = TVXMeshGetInputSetForSource(mesh, source);
    if (inputSet >= 0) VXTVX_MeshRemoveSourceWithSemanticAndInputSet(mesh, source->semantic, inputSet);
}

// Answers the mesh's own list, not a copy, and null for a slot that has had no source; the count
// of that is 0.
RfArrayRef TVXMeshGetSourcesForSemantic(TVXMesh* mesh, uint32_t semantic) {
    if (!TVX_CHECK_ARGUMENT(mesh) || semantic >= kTVXMeshSourceSemanticCount) return nullptr;
    return mesh->sources[semantic];
}

int64_t TVXMeshGetSourcesCountForSemantic(TVXMesh* mesh, uint32_t semantic) {
    return RfArrayGetCount(TVXMeshGetSourcesForSemantic(mesh, semantic));
}

bool VXTVX_MeshContainsSourcesWithSemantic(TVXMesh* mesh, uint32_t semantic) {
    return TVXMeshGetSourcesCountForSemantic(mesh, semantic) > 0;
}

// Only the first vertex source counts: the bounding volumes and element boxes use no other.
TVXMeshSource* TVXMeshGetVertexes(TVXMesh* mesh) {
    return TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticVertex, 0);
}
TVXMeshSource* TVXMeshGetNormals(TVXMesh* mesh) {
    return TVXMeshGetSourceWithSemanticAtIndex(mesh, kTVXMeshSourceSemanticNormal, 0);
}

// The result is a new list in slot order. A null mesh gives an empty list, not null.
Ref<RfArray> TVXMeshCopyAllSources(TVXMesh* mesh) {
    Ref<RfArray> all = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    if (TVX_CHECK_ARGUMENT(mesh))
        forEachSource(mesh, [&](TVXMeshSource* s, uint32_t, RfIndex) { RfArrayAppendValue(all.get(), s); });
    return all;
}

// Swaps each immutable source for a mutable copy; sources that are already mutable keep their
// identity. Pointers callers hold to the immutable ones no longer name sources of this mesh
// afterwards.
void TVXMeshMakeSourcesMutable(TVXMesh* mesh) {
    if (!TVX_CHECK_ARGUMENT(mesh)) return;
    std::map<RfTypeRef, TVXMeshSource*> copies;
    std::vector<Ref<TVXMeshSource>> made;
    forEachSource(mesh, [&](TVXMeshSource* s, uint32_t, RfIndex) {
        if (TVXMeshSourceIsMutable(s) || copies.count(s)) return;
        made.push_back(VXTVX_MeshSourceCreateMutableCopy(s));
        copies[s] = made.back().get();
    });
    repointCopies(copies);
    // Replaced wholesale: one at a time, a source would still be read by the others' originals.
    for (uint32_t semantic = 0; semantic < kTVXMeshSourceSemanticCount; ++semantic)
        for (RfIndex i = 0, n = RfArrayGetCount(mesh->sources[semantic]); i < n; ++i)
            if (auto it = copies.find(sourceAt(mesh->sources[semantic], i)); it != copies.end())
                RfArraySetValueAtIndex(mesh->sources[semantic], i, it->second);
    // primarySource may still name an original that the lists have just released, so it is dropped
    // here and found again on request.
    if (!copies.empty()) {
        mesh->primarySource = nullptr;
        TVXMeshResetBoundingVolumes(mesh);
    }
}

void TVXMeshMakeSourcesImmutable(TVXMesh* mesh) {
    if (TVX_CHECK_ARGUMENT(mesh))
        forEachSource(mesh, [](TVXMeshSource* s, uint32_t, RfIndex) { TVXMeshSourceMakeImmutable(s); });
}

// Searches in slot order when nothing is cached and keeps the first primary source it finds. The
// result is borrowed; a mesh without one gives null and is searched again each time.
TVXMeshSource* TVXMeshGetPrimarySource(TVXMesh* mesh) {
    if (!TVX_CHECK_ARGUMENT(mesh)) return nullptr;
    if (!mesh->primarySource)
        forEachSource(mesh, [&](TVXMeshSource* s, uint32_t, RfIndex) {
            if (!mesh->primarySource && TVXGenericSourceIsPrimary(s)) mesh->primarySource = s;
        });
    return mesh->primarySource;
}

// The lowest bit is set for any mesh, even one without vertices. Normals and colours without
// texture coordinates give 1 + 2 + 8 = 11. A null mesh is accepted here and gives 0.
uint32_t TVXMeshComputeClientStateMask(TVXMesh* mesh) {
    if (!mesh) return 0;
    uint32_t mask = 1;
    if (VXTVX_MeshContainsSourcesWithSemantic(mesh, kTVXMeshSourceSemanticNormal)) mask |= 2;
    if (VXTVX_MeshContainsSourcesWithSemantic(mesh, kTVXMeshSourceSemanticTexcoord)) mask |= 4;
    if (VXTVX_MeshContainsSourcesWithSemantic(mesh, kTVXMeshSourceSemanticColor)) mask |= 8;
    return mask;
}

// Packs semantic and input set into one number: semantic 3 with input set 2 gives 3 * 256 + 2 =
// 770. A source outside the mesh gives -1.
int64_t TVXMeshMakeSourceLocatorForSource(TVXMesh* mesh, TVXMeshSource* source) {
    const int64_t inputSet = TVXMeshGetInputSetForSource(mesh, source);
    if (inputSet < 0) return -1;
    // The input set has to fit in the low 256 values: set 256 of semantic 3 would come out as
    // 1024, the same number as set 0 of semantic 4.
    TVX_ASSERT_TEXT("inputSet < 255", inputSet < 255, "%s", "Input set too large");
    return int64_t(source->semantic) * 256 + inputSet;
}

// Takes the number apart again: 770 gives semantic 770 / 256 = 3 and input set 770 % 256 = 2.
// Negative locators, such as the -1 for no source, give null, as do those whose slot or input set
// is not filled.
TVXMeshSource* TVXMeshGetSourceForSourceLocator(TVXMesh* mesh, int64_t locator) {
    if (locator < 0) return nullptr;
    return TVXMeshGetSourceWithSemanticAtIndex(mesh, uint32_t((locator / 256) % 256), locator % 256);
}

RfArrayRef TVXMeshGetBaseSourceLocators(TVXMesh* mesh) {
    return TVX_CHECK_ARGUMENT(mesh) ? mesh->baseSourceLocators : nullptr;
}

// The list is shared with the caller, not copied, so later changes to it show in the mesh. Null
// drops the current list.
void TVXMeshSetBaseSourceLocators(TVXMesh* mesh, RfArrayRef locators) {
    if (!TVX_CHECK_ARGUMENT(mesh) || mesh->baseSourceLocators == locators) return;
    TVXRetain(locators);
    TVXRelease(mesh->baseSourceLocators);
    mesh->baseSourceLocators = const_cast<RfArray*>(locators);
}

void TVXMeshAppendElement(TVXMesh* mesh, TVXMeshElement* element) {
    if (!TVX_CHECK_ARGUMENT(mesh) || !TVX_CHECK_ARGUMENT(element)) return;
    RfArrayAppendValue(mesh->elements, element);
    invalidateElementBoxes(mesh);
}

// The caller keeps index between 0 and the element count; the count itself adds at the end.
void TVXMeshInsertElementAtIndex(TVXMesh* mesh, TVXMeshElement* element, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(mesh) || !TVX_CHECK_ARGUMENT(element)) return;
    RfArrayInsertValueAtIndex(mesh->elements, RfIndex(index), element);
    invalidateElementBoxes(mesh);
}

void VXTVX_MeshReplaceElementAtIndex(TVXMesh* mesh, TVXMeshElement* element, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(mesh) || !TVX_CHECK_ARGUMENT(element)) return;
    if (index < 0 || index >= RfArrayGetCount(mesh->elements)) return;
    RfArraySetValueAtIndex(mesh->elements, RfIndex(index), element);
    invalidateElementBoxes(mesh);
}

// Later elements move down by one, so indices held by callers must be looked up again. An index
// out of range changes nothing.
void TVXMeshRemoveElementAtIndex(TVXMesh* mesh, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(mesh) || index < 0 || index >= RfArrayGetCount(mesh->elements)) return;
    RfArrayRemoveValueAtIndex(mesh->elements, RfIndex(index));
    invalidateElementBoxes(mesh);
}

void TVXMeshRemoveElement(TVXMesh* mesh, TVXMeshElement* element) {
    const int64_t index = TVXMeshGetIndexOfElement(mesh, element);
    if (index >= 0) TVXMeshRemoveElementAtIndex(mesh, index);
}

void TVXMeshRemoveAllElements(TVXMesh* mesh) {
    if (!TVX_CHECK_ARGUMENT(mesh)) return;
    RfArrayRemoveAllValues(mesh->elements);
    invalidateElementBoxes(mesh);
}

// Takes a copy of the list, so the caller's list and the mesh's can change separately while
// sharing the elements. Null becomes an empty list, which keeps the rule that a mesh always has
// one.
void TVXMeshSetMeshElements(TVXMesh* mesh, RfArrayRef elements) {
    if (!TVX_CHECK_ARGUMENT(mesh) || elements == mesh->elements) return;
    RfArray* old = mesh->elements;
    mesh->elements = elements ? RfArrayCreateMutableCopy(nullptr, 0, elements).leak()
                              : RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks).leak();
    // Released only after the new list exists, so elements found in both lists are never without
    // an owner.
    TVXRelease(old);
    invalidateElementBoxes(mesh);
}

RfArrayRef TVXMeshGetMeshElements(TVXMesh* mesh) { return TVX_CHECK_ARGUMENT(mesh) ? mesh->elements : nullptr; }

int64_t TVXMeshGetElementsCount(TVXMesh* mesh) {
    return TVX_CHECK_ARGUMENT(mesh) ? RfArrayGetCount(mesh->elements) : 0;
}

TVXMeshElement* VXTVX_MeshGetElementAtIndex(TVXMesh* mesh, int64_t index) {
    if (!TVX_CHECK_ARGUMENT(mesh) || index < 0) return nullptr;
    return TVXObjectCast<TVXMeshElement>(RfArrayGetObjectAtIndex(mesh->elements, RfIndex(index)));
}

// Compares by identity, so an equal but separate element is not found; -1 means absent.
int64_t TVXMeshGetIndexOfElement(TVXMesh* mesh, TVXMeshElement* element) {
    if (!TVX_CHECK_ARGUMENT(mesh) || !TVX_CHECK_ARGUMENT(element)) return -1;
    for (RfIndex i = 0, n = RfArrayGetCount(mesh->elements); i < n; ++i)
        if (RfArrayGetObjectAtIndex(mesh->elements, i) == static_cast<RfTypeRef>(element)) return i;
    return -1;
}

// Computes the boxes of all elements in one go, taking in only the vertices each element indexes.
// They are stored on the elements themselves, so meshes that share elements share these fields
// too.
void TVXUpdateMeshElementsBBoxIfNeeded(TVXMesh* mesh) {
    if (!TVX_CHECK_ARGUMENT(mesh) || mesh->elementBoxesValid) return;
    TVXMeshSource* vertices = TVXMeshGetVertexes(mesh);
    for (RfIndex i = 0, n = RfArrayGetCount(mesh->elements); i < n; ++i) {
        auto* e = TVXObjectCast<TVXMeshElement>(RfArrayGetObjectAtIndex(mesh->elements, i));
        if (!e) continue;
        // An inverted box that any point replaces. It stays this way, with minimum above maximum,
        // for an element without indices or a mesh without vertices, which lets a reader recognize
        // an empty box.
        e->boundingBoxMin = {FLT_MAX, FLT_MAX, FLT_MAX};
        e->boundingBoxMax = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
        const uint64_t count = VXTVX_MeshElementGetIndexCount(e);
        for (uint64_t k = 0; vertices && k < count; ++k) {
            TVXVector3 p;
            if (position(vertices, TVXMeshElementGetIndexAtPosition(e, k), &p))
                merge(&e->boundingBoxMin, &e->boundingBoxMax, p);
        }
    }
    mesh->elementBoxesValid = 1;
}

bool TVXMeshGetElementBBoxAtIndex(TVXMesh* mesh, int64_t index, TVXVector3* minimum, TVXVector3* maximum) {
    TVXMeshElement* e = VXTVX_MeshGetElementAtIndex(mesh, index);
    if (!e) return false;
    TVXUpdateMeshElementsBBoxIfNeeded(mesh);
    if (minimum) *minimum = e->boundingBoxMin;
    if (maximum) *maximum = e->boundingBoxMax;
    return true;
}

// Gives each primitive the mean of the normals at its three corners and stores the result on the
// element. Later calls answer the stored source without comparing it with the mesh's current
// normals. Normals of other than 3 or 4 components give null.
TVXMeshSource* TVXMeshGetElementPrimitiveNormalsAtIndex(TVXMesh* mesh, int64_t index) {
    TVXMeshElement* e = VXTVX_MeshGetElementAtIndex(mesh, index);
    if (!e) return nullptr;
    if (e->primitiveNormals) return e->primitiveNormals;
    TVXMeshSource* normals = TVXMeshGetNormals(mesh);
    const int64_t c = VXTVX_MeshSourceGetComponentsCountPerValue(normals);
    if (!normals || (c != 3 && c != 4)) return nullptr;
    std::vector<float> values(size_t(e->primitiveCount) * size_t(c));
    for (uint32_t p = 0; p < e->primitiveCount; ++p) {
        // A corner whose normal cannot be read adds zero, so the remaining corners set the
        // direction.
        TVXVector4 sum = {0, 0, 0, 0};
        for (int v = 0; v < 3; ++v) {
            const uint32_t i = VXTVX_MeshElementGetIndex(e, p, v);
            TVXVector4 n = {0, 0, 0, 0};
            if (c == 3) {
                TVXVector3 n3;
                if (TVXMeshSourceGetValueAtIndexAsVector3(normals, &n3, i)) n = {n3.x, n3.y, n3.z, 0};
            } else {
                TVXMeshSourceGetValueAtIndexAsVector4(normals, &n, i);
            }
            sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z, sum.w + n.w};
        }
        float* out = &values[size_t(p) * size_t(c)];
        if (c == 3) {
            // Corner normals (1,0,0), (0,1,0) and (0,0,1) average to a third on each axis, and
            // normalizing makes that about 0.577 each. The 4-component form below keeps the plain
            // mean of all four components without normalizing.
            TVXVector3 mean = {sum.x / 3, sum.y / 3, sum.z / 3};
            TVXVector3Normalize(&mean);
            out[0] = float(mean.x), out[1] = float(mean.y), out[2] = float(mean.z);
        } else {
            out[0] = float(sum.x / 3), out[1] = float(sum.y / 3), out[2] = float(sum.z / 3), out[3] = float(sum.w / 3);
        }
    }
    Ref<RfData> data =
        RfDataCreate(nullptr, reinterpret_cast<const uint8_t*>(values.data()), RfIndex(values.size() * sizeof(float)));
    Ref<TVXMeshSource> result =
        VXTVX_MeshSourceCreate(data.get(), kTVXMeshSourceSemanticNormal, e->primitiveCount, c, kRfNumberFloatType);
    // The element's reference is what keeps the source alive once the local one is gone, so the
    // result is borrowed from the element.
    TVXMeshElementSetPrimitiveNormals(e, result.get());
    return result.get();
}

// Turns triangle elements into lines or points in place; no other change of type is made. The
// first element decides whether anything happens at all, and elements that are not triangles are
// passed over.
void TVXMeshSetElementType(TVXMesh* mesh, uint32_t type) {
    if (!TVX_CHECK_ARGUMENT(mesh) || (type != kTVXMeshElementTypeLines && type != kTVXMeshElementTypePoints)) return;
    TVXMeshElement* first = VXTVX_MeshGetElementAtIndex(mesh, 0);
    if (!first || first->type != kTVXMeshElementTypeTriangles) return;
    for (RfIndex i = 0, n = RfArrayGetCount(mesh->elements); i < n; ++i) {
        auto* e = TVXObjectCast<TVXMeshElement>(RfArrayGetObjectAtIndex(mesh->elements, i));
        if (!e || e->type != kTVXMeshElementTypeTriangles) continue;
        // The indices are rearranged but keep their values, so they still fit the old width. A
        // width other than 1 or 2 is written as 4 bytes.
        const uint32_t width = e->bytesPerIndex == 1 || e->bytesPerIndex == 2 ? e->bytesPerIndex : 4;
        const uint64_t triangles = e->primitiveCount;
        std::vector<uint32_t> out;
        out.reserve(size_t(triangles) * (type == kTVXMeshElementTypeLines ? 6 : 3));
        for (uint64_t t = 0; t < triangles; ++t) {
            // A triangle (a, b, c) becomes the lines ab, bc and ca, or three points. Two triangles
            // thus give 12 indices for lines and 6 for points. An edge shared by two triangles
            // appears twice.
            const uint32_t a = TVXMeshElementGetIndexAtPosition(e, 3 * t),
                           b = TVXMeshElementGetIndexAtPosition(e, 3 * t + 1),
                           c = TVXMeshElementGetIndexAtPosition(e, 3 * t + 2);
            if (type == kTVXMeshElementTypeLines)
                out.insert(out.end(), {a, b, b, c, c, a});
            else
                out.insert(out.end(), {a, b, c});
        }
        KsBytes bytes(out.size() * width);
        for (size_t k = 0; k < out.size(); ++k) {
            if (width == 1)
                bytes[k] = uint8_t(out[k]);
            else if (width == 2) {
                const uint16_t v = uint16_t(out[k]);
                // Copied bytewise because a byte buffer gives no promise of alignment for wider
                // integers.
                std::memcpy(&bytes[2 * k], &v, 2);
            } else {
                std::memcpy(&bytes[4 * k], &out[k], 4);
            }
        }
        Ref<RfData> data = RfDataCreateWithBytes(std::move(bytes));
        // The old indices are read to the end before this swap. The extra reference belongs to the
        // element, as the local one ends with this pass of the loop.
        TVXRetain(data.get());
        TVXRelease(e->indexes);
        e->indexes = data.get();
        e->type = type;
        // The same for both types: a triangle yields three lines or three points, so 2 triangles
        // become 6 primitives.
        e->primitiveCount = uint32_t(3 * triangles);
    }
    invalidateElementBoxes(mesh);
}

// Walks all positions of the first vertex source, whether or not an element uses them, and caches
// nothing itself. With no vertices it answers false and leaves the outputs untouched.
bool VXTVX_MeshComputeBoundingBox(TVXMesh* mesh, TVXVector3* minimum, TVXVector3* maximum) {
    TVXMeshSource* vertices = mesh ? TVXMeshGetVertexes(mesh) : nullptr;
    // A mesh without vertices is no fault: it just has no box.
    const int64_t count = vertices ? VXTVX_MeshSourceGetCount(vertices) : 0;
    if (count <= 0) return false;
    TVXVector3 lo = {FLT_MAX, FLT_MAX, FLT_MAX}, hi = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int64_t i = 0; i < count; ++i) {
        TVXVector3 p;
        if (position(vertices, i, &p)) merge(&lo, &hi, p);
    }
    if (minimum) *minimum = lo;
    if (maximum) *maximum = hi;
    return true;
}

// Centres the sphere on the box and reaches out to the farthest vertex, which encloses all points
// but need not be the smallest such sphere. For (0,0,0), (4,0,0) and (4,2,0) the centre is (2,1,0)
// and the radius the square root of 5, about 2.236.
bool TVXMeshComputeBoundingSphere(TVXMesh* mesh, TVXSphere* sphere) {
    TVXVector3 lo, hi;
    if (!VXTVX_MeshComputeBoundingBox(mesh, &lo, &hi)) return false;
    const TVXVector3 center = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    TVXMeshSource* vertices = TVXMeshGetVertexes(mesh);
    float radius = 0;
    for (int64_t i = 0, n = VXTVX_MeshSourceGetCount(vertices); i < n; ++i) {
        TVXVector3 p;
        if (!position(vertices, i, &p)) continue;
        const float dx = float(p.x - center.x), dy = float(p.y - center.y), dz = float(p.z - center.z);
        radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    if (sphere) *sphere = {radius, center};
    return true;
}

// The cached volumes are not compared with the vertices when read, so a change of positions shows
// only after this call. Nothing is computed here; the next request does that.
void TVXMeshResetBoundingVolumes(TVXMesh* mesh) {
    if (!TVX_CHECK_ARGUMENT(mesh)) return;
    freeCaches(mesh);
    invalidateElementBoxes(mesh);
    // The boxes of the nodes that show the mesh, wherever they are.
    _TVXNodeRecordChange(nullptr, kTVXNodeChangeBox);
}
