/*
 * Deforms a node's geometry by the pose of a list of joint nodes, on the CPU or through matrices
 * packed for a shader. A skinner holds a skin, a skeleton root and the joints;
 * TVXSkinnerUpdateCurrentMesh then turns the joints' world matrices into joint and normal
 * matrices, which the CPU deformation or TVXSkinnerGetJointMatricesForElement consumes, so it has
 * to run first after a pose changes. The flags meshCreated, meshReady and meshDirty decide when
 * the node's own copy of the base geometry is made again, and attribute changes of the skin reset
 * them. The rest saves and reloads the references by library entry number, describes the fields,
 * shows joints as boxes and moves a skinner to a cloned skeleton.
 */
#include "engine/utilities/TVXSkinner.h"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/foundation/TVXUtilities.h"
#include "engine/math/TVXVector.h"
#include "platform/Rf/RfMutableData.h"

// Private to the skinner: created with it and deleted by its finalizer. The references in `boxes`
// keep joints and boxes alive, so that leaving debug mode can still compare a joint's geometry
// with the box it was given.
struct TVXSkinnerState {
    // The copy of the base geometry that TVXSkinnerMakeCurrentMesh sets on the node; replaced
    // whenever meshCreated has gone back to 0.
    Ref<TVXGeometry> instance;
    // The joints that debug mode gave a box, with the box it gave them.
    std::vector<std::pair<Ref<TVXNode>, Ref<TVXGeometry>>> boxes;
};

namespace {

using Skinner = TVXSkinner;

// The observer is the skinner itself, registered by TVXSkinnerSetSkin. The callback does no work
// on the mesh, it only marks it, and the next update rebuilds it.
void skinChanged(TVXNotificationCenter*, RfTypeRef observer, const std::string&, RfTypeRef, const KsDictionary*) {
    TVXSkinnerSkinGeometryDidChange(TVXSelf<Skinner>(observer));
}

// Stops at INT16_MAX like the matrix arrays in TVXSkinnerSetJoints, so a joint without a matrix is
// not flagged either. A null array and entries that are not nodes are passed over.
void setJointFlags(RfArrayRef joints, bool flag) {
    for (RfIndex i = 0, n = joints ? std::min<RfIndex>(RfArrayGetCount(joints), INT16_MAX) : 0; i < n; ++i)
        if (auto* j = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(joints, i))) TVXNodeSetIsJoint(j, flag);
}

// Clearing the skin through its setter comes first because that also removes the notification
// observer; otherwise the centre would keep calling back into a dead skinner. The entity part is
// finalized last, after the skinner's own fields.
void skinnerFinalize(RfTypeRef object) {
    auto* s = TVXSelf<Skinner>(object);
    TVXSkinnerSetSkin(s, nullptr);
    delete[] s->packedRows;
    TVXRelease(s->joints);
    delete[] s->jointMatrices;
    delete[] s->normalMatrices;
    TVXRelease(s->skeleton);
    delete s->state;
    s->packedRows = nullptr;
    s->joints = nullptr;
    s->jointMatrices = s->normalMatrices = nullptr;
    s->skeleton = nullptr;
    s->state = nullptr;
    TVXEntityRfFinalize(object);
}
Ref<RfString> skinnerDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXSkinner>"); }
Ref<RfString> skinnerDebugDescription(RfTypeRef object) { return skinnerDescription(object, nullptr); }
const TVXTypeRecord kSkinnerClass = {
    0, "TVXSkinner", nullptr, nullptr, skinnerFinalize, nullptr, nullptr, skinnerDescription, skinnerDebugDescription};

TVXMatrix4x4 identity() {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    return m;
}

// A closed box of side `side` around the origin, for debug mode.
Ref<TVXGeometry> boxGeometry(float side) {
    const float h = side / 2;
    std::vector<float> corners;
    // The bits of the corner's number choose the signs: 4 for x, 2 for y, 1 for z. Corner 5 is 4 +
    // 1, hence (+h, −h, +h). The face table below relies on this numbering.
    for (int i = 0; i < 8; ++i)
        for (int axis : {4, 2, 1}) corners.push_back((i & axis) ? h : -h);
    // Two triangles per side, counter-clockwise seen from outside: 1, 5, 7 and 1, 7, 3 join the
    // four corners with bit 1 set, the side z = +h. Reordering the indexes of a triangle can turn
    // its face inwards.
    const uint16_t faces[36] = {1, 5, 7, 1, 7, 3, 0, 2, 6, 0, 6, 4, 4, 6, 7, 4, 7, 5,
                                0, 1, 3, 0, 3, 2, 2, 3, 7, 2, 7, 6, 0, 4, 5, 0, 5, 1};
    Ref<RfMutableData> p = RfDataCreateMutable(nullptr, 0);
    RfDataSetLength(p.get(), RfIndex(corners.size() * 4));
    std::memcpy(RfDataGetMutableBytePtr(p.get()), corners.data(), corners.size() * 4);
    Ref<RfMutableData> i = RfDataCreateMutable(nullptr, 0);
    RfDataSetLength(i.get(), RfIndex(sizeof faces));
    std::memcpy(RfDataGetMutableBytePtr(i.get()), faces, sizeof faces);
    Ref<TVXMesh> mesh = VXTVX_MeshCreate();
    VXTVX_MeshAddSource(mesh.get(),
                        VXTVX_MeshSourceCreate(p.get(), kTVXMeshSourceSemanticVertex, 8, 3, kRfNumberFloatType).get());
    Ref<TVXMeshElement> e = VXTVX_MeshElementCreate();
    TVXMeshElementSetType(e.get(), kTVXMeshElementTypeTriangles);
    // The 2 is the size of an index in bytes and has to agree with the uint16_t table; the 12
    // triangles below use its 36 entries.
    VXTVX_MeshElementSetIndexes(e.get(), i.get(), 2);
    TVXMeshElementSetCount(e.get(), 12);
    TVXMeshInsertElementAtIndex(mesh.get(), e.get(), 0);
    Ref<TVXGeometry> g = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(g.get(), mesh.get());
    return g;
}

// Each joint's box: the bind-shape positions of the vertices it influences, in the joint's bind
// space. A joint that influences nothing keeps the empty box (minimum above maximum).
void setJointBoxes(Skinner* s) {
    TVXSkin* skin = s->skin;
    const int16_t count = TVXSkinGetJointsCount(skin);
    TVXGeometry* base = TVXSkinGetBaseGeometry(skin);
    TVXMesh* mesh = base ? VXTVX_GeometryGetMesh(base) : nullptr;
    TVXMeshSource* positions = mesh ? TVXMeshGetVertexes(mesh) : nullptr;
    // Leaving here keeps whatever boxes the joints already have. The consistency test has to
    // precede the loops below, which trust the skin's range table.
    if (!positions || count <= 0 || !TVXSkinInfluencesAreConsistent(skin)) return;
    const TVXVector3 empty = {FLT_MAX, FLT_MAX, FLT_MAX}, inverted = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    // Starting with the minimum above the maximum makes the first point set both ends:
    // min(FLT_MAX, 2) and max(−FLT_MAX, 2) are both 2.
    std::vector<std::pair<TVXVector3, TVXVector3>> boxes(size_t(count), {empty, inverted});
    int64_t* ranges = nullptr;
    int16_t* joints = nullptr;
    float* weights = nullptr;
    TVXSkinGetVertexWeightsPointers(skin, &ranges, &joints, &weights);
    const TVXMatrix4x4* shape = TVXSkinGetDefaultShapeMatrix(skin);
    const TVXMatrix4x4* inverseBind = TVXSkinGetInverseBindMatricesPtr(skin);
    // Mesh and skin may disagree on the number of vertices; the smaller count keeps both the
    // positions and the ranges within bounds.
    const int64_t vertices = std::min(VXTVX_MeshSourceGetCount(positions), TVXSkinGetVertexCount(skin));
    for (int64_t v = 0; ranges && joints && v < vertices; ++v) {
        TVXVector3 p{}, shaped;
        TVXMeshSourceGetValueAtIndexAsVector3(positions, &p, v);
        TVXVector3MultMatrix4x4(&p, shape, &shaped);
        // The table holds one entry more than there are vertices, and vertex v owns the half-open
        // span between two neighbours. With ranges 0, 2, 3, vertex 0 has influences 0 and 1, and
        // vertex 1 has influence 2. Weights play no part: an influence of weight 0 widens the box
        // as well.
        for (int64_t i = ranges[v]; i < ranges[v + 1]; ++i) {
            const int16_t j = joints[i];
            if (j < 0 || j >= count) continue;
            TVXVector3 q;
            // The order matters: the default shape matrix first brings the vertex into the bind
            // shape, then the joint's inverse bind matrix takes it into that joint's space.
            TVXVector3MultMatrix4x4(&shaped, &inverseBind[j], &q);
            auto& [lo, hi] = boxes[size_t(j)];
            lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
            hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
        }
    }
    for (RfIndex i = 0, n = s->joints ? std::min<RfIndex>(RfArrayGetCount(s->joints), count) : 0; i < n; ++i)
        if (auto* node = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(s->joints, i)))
            TVXNodeSetBoundingBox(node, &boxes[size_t(i)].first, &boxes[size_t(i)].second);
}

// ---- Serializable ----

// An entry number of the library being written, or -1 (logged) for an object not in it.
int64_t entryNumber(TVXLibraryRef library, RfTypeRef object) {
    // Entry number 0 means absent, and a null object is treated the same way. A skinner lacking
    // its skin or skeleton can therefore not be written.
    const int64_t number = object ? TVXLibraryGetEntryID(library, object) : 0;
    if (number == 0) {
        TVX_LOG_ERROR("TVXSkinner serialization: lib entry not found");
        return -1;
    }
    // The bound belongs to the file format: entryAt reads each number back as a 32-bit integer,
    // including the skin's, which is stored as 64 bits.
    TVX_ASSERT(number < INT32_MAX, "libID < INT_MAX: %s", "Too many objects");
    return number;
}

// Checks only the form's shape. The references wait for skinnerFinishReading, which looks them up
// in the library.
bool skinnerInit(RfTypeRef, const KsValue* propertyList, const KsDictionary*, Ref<KsError>*) {
    return propertyList && propertyList->isDictionary();
}

// Relies on skinnerFill having entered the skin, joints and skeleton in the library. One object
// without an entry makes the whole result empty, since a form with a gap could not be resolved on
// reading.
KsValue skinnerCopy(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    auto* s = TVXSelf<Skinner>(object);
    const int64_t skeleton = entryNumber(library, s->skeleton);
    if (skeleton < 0) return {};
    KsArray joints;
    for (RfIndex i = 0, n = s->joints ? RfArrayGetCount(s->joints) : 0; i < n; ++i) {
        const int64_t joint = entryNumber(library, RfArrayGetObjectAtIndex(s->joints, i));
        if (joint < 0) return {};
        // The order of this list has to stay that of the joints array: a joint's position is the
        // index by which the skin's influences and inverse bind matrices refer to it.
        joints.push_back(KsValue(joint, KsNumberType::SInt32));
    }
    const int64_t skin = entryNumber(library, s->skin);
    if (skin < 0) return {};
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    d.set("skeletonID", KsValue(skeleton, KsNumberType::SInt32));
    d.set("joints", std::move(joints));
    d.set("skinID", KsValue(skin, KsNumberType::SInt64));
    return form;
}

// The library entry of the kind under the entry number the value holds, or null (logged).
RfTypeRef entryAt(TVXLibraryRef library, const KsValue* value, RfTypeID kind) {
    if (!value) {
        TVX_LOG_ERROR("TVXSkinner deserialization: lib entry not found");
        return nullptr;
    }
    int32_t number = 0;
    if (!value->isNumber() || !RfNumberValueGetValue(*value, kRfNumberSInt32Type, &number)) {
        TVX_LOG_ERROR("TVXSkinner deserialization: Could not get a valid number value");
        return nullptr;
    }
    // The stored number is that of the library as written, so it goes through the remapping before
    // the lookup by kind.
    return TVXLibraryGetEntry(library, kind, TVXLibraryGetRemappedID(library, number, kind));
}

bool failReading(const char* message, Ref<KsError>* error) {
    TVX_LOG_ERROR("Skinner deserialization: %s", message);
    TVXSetMalformedDocumentError(error);
    return false;
}

// Resolves skeleton, joints and skin completely before calling a setter, so a failure leaves the
// skinner as it was. Keep new lookups above the setters.
bool skinnerFinishReading(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList, Ref<KsError>* error) {
    auto* s = TVXSelf<Skinner>(object);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    if (!d) return failReading("cannot find the specified skeleton", error);
    auto* skeleton = TVXObjectCast<TVXNode>(entryAt(library, d->find("skeletonID"), TVXNodeGetTypeID()));
    if (!skeleton) return failReading("cannot find the specified skeleton", error);
    const KsValue* list = d->find("joints");
    // A missing list, or a value that is not an array, counts as no joints rather than as a
    // failure; a number in the list that leads to no node does fail the reading.
    const KsArray* numbers = list ? list->getIfArray() : nullptr;
    Ref<RfArray> joints = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    for (size_t i = 0, n = numbers ? numbers->size() : 0; i < n; ++i) {
        auto* joint = TVXObjectCast<TVXNode>(entryAt(library, &(*numbers)[i], TVXNodeGetTypeID()));
        if (!joint) return failReading("cannot find a joint", error);
        RfArrayAppendValue(joints.get(), joint);
    }
    auto* skin = TVXObjectCast<TVXSkin>(entryAt(library, d->find("skinID"), TVXSkinGetTypeID()));
    if (!skin) return failReading("cannot find the skin", error);
    TVXSkinnerSetSkeleton(s, skeleton);
    TVXSkinnerSetJoints(s, joints.get());
    TVXSkinnerSetSkin(s, skin);
    return true;
}

// Runs before skinnerCopy, which needs the entry numbers handed out here. The skin is also asked
// to add what it refers to itself, whereas joints and skeleton are merely entered.
void skinnerFill(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options) {
    auto* s = TVXSelf<Skinner>(object);
    if (s->skin) {
        TVXLibraryAddEntry(library, s->skin);
        TVXFillLibraryForSerialization(s->skin, library, options);
    }
    for (RfIndex i = 0, n = s->joints ? RfArrayGetCount(s->joints) : 0; i < n; ++i)
        TVXLibraryAddEntry(library, RfArrayGetObjectAtIndex(s->joints, i));
    if (s->skeleton) TVXLibraryAddEntry(library, s->skeleton);
}

const TVXSerializableTable kSkinnerSerializable = {skinnerInit, skinnerCopy, skinnerFinishReading, skinnerFill};

// The descriptions are built from addresses inside the skinner, and matrixCount bounds both matrix
// arrays, which have one matrix per joint in each.
KsValue skinnerInstanceVariables(RfTypeRef object) {
    auto* s = TVXSelf<Skinner>(object);
    KsArray list;
    list.push_back(TVXInstanceVariableDescriptionMake("attributes", kTVXBaseTypePointer, TVXEntityGetAttributes(object),
                                                      kTVXTypeSemanticObject));
    const std::pair<const char*, const void*> references[] = {
        {"skin", &s->skin}, {"skeleton", &s->skeleton}, {"joints", &s->joints}};
    for (const auto& [name, address] : references)
        list.push_back(
            TVXInstanceVariableDescriptionMake(name, kTVXBaseTypePointer, address, kTVXTypeSemanticObjectReference));
    const std::pair<const char*, const uint8_t*> flags[] = {{"meshCreated", &s->meshCreated},
                                                            {"meshReady", &s->meshReady},
                                                            {"meshDirty", &s->meshDirty},
                                                            {"debugMode", &s->debugMode},
                                                            {"forceSoftwareRendering", &s->forceSoftwareRendering}};
    for (const auto& [name, address] : flags)
        list.push_back(TVXInstanceVariableDescriptionMake(name, kTVXBaseTypeBool, address, kTVXTypeSemanticValue));
    char name[64];
    for (int64_t i = 0; i < s->matrixCount; ++i) {
        std::snprintf(name, sizeof name, "verticesJointsMatrices[%d]", int(i));
        list.push_back(TVXInstanceVariableDescriptionMake(name, kTVXBaseTypeMatrix4x4, &s->jointMatrices[i],
                                                          kTVXTypeSemanticValue));
        std::snprintf(name, sizeof name, "normalsJointsMatrices[%d]", int(i));
        list.push_back(TVXInstanceVariableDescriptionMake(name, kTVXBaseTypeMatrix4x4, &s->normalMatrices[i],
                                                          kTVXTypeSemanticValue));
    }
    // The rows exist once an element's joints were first packed.
    for (int64_t row = 0, rows = s->packedRows ? 3 * int64_t(TVXSkinMaxJointsInShader()) + 1 : 0; row < rows; ++row) {
        std::snprintf(name, sizeof name, "jointMatricesBuffer[%d]", int(row));
        list.push_back(TVXInstanceVariableDescriptionMake(name, kTVXBaseTypeVector4, &s->packedRows[4 * row],
                                                          kTVXTypeSemanticValue));
    }
    return list;
}

// Looks from the outside in: the skinner's own identifier, then the skin's, then whatever the
// skin's search finds. Without a skin only the skinner itself can match.
RfTypeRef skinnerSearchByID(RfTypeRef object, RfTypeRef identifier) {
    if (TVXEqual(TVXEntityGetID(object), identifier)) return object;
    auto* s = TVXSelf<Skinner>(object);
    if (!s->skin) return nullptr;
    // The skin is an entity of its own without a search of its own.
    if (TVXEqual(TVXEntityGetID(s->skin), identifier)) return s->skin;
    return TVXSearchByID(s->skin, identifier);
}

const TVXIntrospectableTable kSkinnerIntrospectable = {skinnerInstanceVariables};
const TVXSearchByIDTable kSkinnerSearchByID = {skinnerSearchByID};

}  // namespace

RfTypeID TVXSkinnerGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kSkinnerClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

Ref<TVXSkinner> TVXSkinnerCreate() {
    Ref<Skinner> s = TVXTypeCreateInstance<TVXSkinnerBody>(TVXSkinnerGetTypeID());
    if (!s) return nullptr;
    s->state = new TVXSkinnerState;
    static std::once_flag protocols;
    // The tables are registered per type, not per object, so the first skinner created does it for
    // all; call_once also covers two threads creating one at the same time.
    std::call_once(protocols, [] {
        const RfTypeID id = TVXSkinnerGetTypeID();
        TVXRegisterSerializableProtocol(id, &kSkinnerSerializable);
        TVXRegisterIntrospectableProtocol(id, &kSkinnerIntrospectable);
        TVXRegisterSearchByIDProtocol(id, &kSkinnerSearchByID);
    });
    return s;
}

Ref<TVXSkinner> TVXSkinnerCreateWith(TVXSkin* skin) {
    Ref<Skinner> s = TVXSkinnerCreate();
    if (s) TVXSkinnerSetSkin(s.get(), skin);
    return s;
}

// The copy shares skin, skeleton and joint nodes with the original but gets its own joints array
// and matrices. The latter start as identity, so it needs an update of its own before its matrices
// mean anything.
Ref<TVXSkinner> TVXSkinnerCreateCopy(TVXSkinner* skinner) {
    if (!TVX_CHECK_ARGUMENT(skinner)) return nullptr;
    Ref<Skinner> s = TVXSkinnerCreateWith(skinner->skin);
    if (!s) return nullptr;
    TVXSkinnerSetSkeleton(s.get(), skinner->skeleton);
    if (skinner->joints) TVXSkinnerSetJoints(s.get(), RfArrayCreateCopy(nullptr, skinner->joints).get());
    TVXEntityCopyTo(skinner, s.get());
    return s;
}

void TVXSkinnerSetSkin(TVXSkinner* s, TVXSkin* skin) {
    // Returning early for the same skin keeps the registration single: one observer is added per
    // skin taken and removed when that skin is given up.
    if (!TVX_CHECK_ARGUMENT(s) || s->skin == skin) return;
    TVXNotificationCenter* center = TVXNotificationCenterGetSharedInstance();
    if (s->skin) {
        // The observer is removed before the release, while the skin it is registered for is
        // certainly still alive.
        TVXNotificationCenterRemoveObserver(center, s, kTVXNotificationEntityAttributeDidChange, s->skin);
        TVXRelease(s->skin);
    }
    s->skin = TVXRetain(skin);
    if (skin)
        TVXNotificationCenterAddObserver(center, s, skinChanged, kTVXNotificationEntityAttributeDidChange, skin,
                                         RfNotificationSuspensionBehavior(0));
}
TVXSkin* TVXSkinnerGetSkin(TVXSkinner* s) { return TVX_CHECK_ARGUMENT(s) ? s->skin : nullptr; }
void TVXSkinnerSetSkeleton(TVXSkinner* s, TVXNode* skeleton) {
    if (!TVX_CHECK_ARGUMENT(s) || s->skeleton == skeleton) return;
    // Retained before the old one is released, because the old skeleton may hold the last
    // reference to the new one, for example to a node below it.
    TVXRetain(skeleton);
    TVXRelease(s->skeleton);
    s->skeleton = skeleton;
}
TVXNode* TVXSkinnerGetSkeleton(TVXSkinner* s) { return TVX_CHECK_ARGUMENT(s) ? s->skeleton : nullptr; }

void TVXSkinnerSetJoints(TVXSkinner* s, RfArrayRef joints) {
    if (!TVX_CHECK_ARGUMENT(s) || s->joints == joints) return;
    // The old joints lose the flag before the new ones get it. In the opposite order, a node
    // present in both arrays would end up unflagged.
    setJointFlags(s->joints, false);
    TVXRelease(s->joints);
    s->joints = const_cast<RfArray*>(joints);
    TVXRetain(s->joints);
    setJointFlags(joints, true);
    // The skin counts and indexes joints with int16_t, so matrices beyond INT16_MAX could not be
    // addressed.
    const int64_t n = joints ? std::min<RfIndex>(RfArrayGetCount(joints), INT16_MAX) : 0;
    delete[] s->jointMatrices;
    delete[] s->normalMatrices;
    // At least one matrix is allocated, so the pointers are not null even for an empty list;
    // matrixCount, which stays 0 then, tells how many are valid.
    s->jointMatrices = new TVXMatrix4x4[size_t(std::max<int64_t>(n, 1))];
    s->normalMatrices = new TVXMatrix4x4[size_t(std::max<int64_t>(n, 1))];
    // Identity holds the arrays in a defined state until TVXSkinnerUpdateCurrentMesh computes the
    // real matrices.
    for (int64_t i = 0; i < n; ++i) s->jointMatrices[i] = s->normalMatrices[i] = identity();
    s->matrixCount = n;
}
RfArrayRef TVXSkinnerGetJoints(TVXSkinner* s) { return TVX_CHECK_ARGUMENT(s) ? s->joints : nullptr; }

bool TVXSkinnerForcesSoftwareRendering(TVXSkinner* s) { return TVX_CHECK_ARGUMENT(s) && s->forceSoftwareRendering; }
void TVXSkinnerSetForcesSoftwareRendering(TVXSkinner* s, bool flag) {
    if (!TVX_CHECK_ARGUMENT(s) || bool(s->forceSoftwareRendering) == flag) return;
    s->forceSoftwareRendering = flag;
    // The two ways of rendering need different meshes: the CPU one writes into its sources, the
    // GPU one can share them. The dirty mark makes the next update swap the mesh.
    s->meshDirty = 1;
}
bool TVXSkinnerUsesSoftwareRendering(TVXSkinner* s) {
    // A skinner without a skin answers true, as does one whose skin the hardware cannot handle,
    // whatever the flag says.
    return TVX_CHECK_ARGUMENT(s) && (s->forceSoftwareRendering || !s->skin || !TVXSkinCanBeHardwareRendered(s->skin));
}
void TVXSkinnerSkinGeometryDidChange(TVXSkinner* s) {
    if (!TVX_CHECK_ARGUMENT(s)) return;
    // The two flags trigger different steps: meshDirty makes the next update call
    // TVXSkinnerMakeCurrentMesh, and meshCreated at 0 makes that call take a new copy of the base
    // geometry and recompute the joints' boxes.
    s->meshCreated = 0;
    s->meshDirty = 1;
}

// Works in two stages: a new instance geometry when meshCreated is 0, then a new mesh inside it
// when the CPU deforms or the mesh is dirty. An instance that is already there is kept in the
// second stage, along with the node's attribute.
void TVXSkinnerMakeCurrentMesh(TVXSkinner* s, TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(node) || !TVX_ASSERT(s->skin, "%s", "skin")) return;
    // Read before the attribute is replaced below, since the materials shown so far are taken from
    // it.
    TVXGeometry* current = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
    if (!s->meshCreated) {
        setJointBoxes(s);
        // Preparing the skin comes before the base is fetched and copied, so that the instance is
        // made from the prepared geometry.
        if (!s->forceSoftwareRendering) TVXSkinPrepareMeshForGPUIfNeeded(s->skin);
        TVXGeometry* base = TVXSkinGetBaseGeometry(s->skin);
        // meshCreated stays 0 here, so a later call tries again once the skin has a base geometry.
        if (!base) return;
        s->state->instance = VXTVX_GeometryCreateCopy(base);
        // The materials of what the node showed, matched to the pieces of a split mesh; a node
        // that showed nothing keeps the base's.
        if (current) TVXSkinInitializeInstanceGeometry(s->skin, s->state->instance.get(), current);
        TVXNodeSetAttribute(node, kTVXGeometryKey, s->state->instance.get());
        current = s->state->instance.get();
        s->meshCreated = 1;
    }
    // On the GPU the vertices stay in their bind pose, and the instance can go on using the mesh
    // it has. Only a dirty mark sends this case on to a fresh copy.
    if (!s->forceSoftwareRendering && TVXSkinCanBeHardwareRendered(s->skin) && !s->meshDirty) {
        s->meshReady = 1;
        return;
    }
    TVXGeometry* base = TVXSkinGetBaseGeometry(s->skin);
    if (current && base && VXTVX_GeometryGetMesh(base)) {
        // The CPU path writes into the mesh: it gets sources of its own, also when the base's are
        // mutable already (a shared mutable source would deform the base itself).
        const bool software = TVXSkinnerUsesSoftwareRendering(s);
        Ref<TVXMesh> mesh = software ? VXTVX_MeshCreateDeepCopy(VXTVX_GeometryGetMesh(base))
                                     : VXTVX_MeshCreateCopy(VXTVX_GeometryGetMesh(base));
        if (software) TVXMeshMakeSourcesMutable(mesh.get());
        VXTVX_GeometrySetMesh(current, mesh.get());
    }
    s->meshDirty = 0;
    s->meshReady = 1;
}

// Brings matrices and, on the CPU path, vertices up to the joints' current pose. The result tells
// whether the mesh was made again, not whether the pose was applied: it is also false after an
// ordinary successful update.
bool TVXSkinnerUpdateCurrentMesh(TVXSkinner* s, TVXNode* node) {
    if (!TVX_ASSERT(s, "%s", "skinner") || !TVX_ASSERT(s->skin, "%s", "skin") || !TVX_CHECK_ARGUMENT(node))
        return false;
    // The morph goes first because it influences the shape that skinning starts from; later, this
    // frame's deformation would use the previous morph.
    if (TVXMorph* morph = TVXSkinGetInfluencingMorph(s->skin)) TVXMorphUpdate(morph);
    // Matrices pair with the skin's joints by index, so the counts have to match exactly: 39
    // joints for a skin of 40 update nothing, and the last pose stays. The message appears once
    // per process, as this runs for each update.
    if (!s->joints || s->matrixCount == 0 || s->matrixCount != TVXSkinGetJointsCount(s->skin)) {
        static std::once_flag once;
        std::call_once(once, [] {
            TVX_LOG_ERROR(
                "We did not succeed in locating all the joints, so do not update the geometry as it might be worse if "
                "we use the wrong bones.");
        });
        return false;
    }
    bool made = false;
    if (!s->meshReady || s->meshDirty) {
        TVXSkinnerMakeCurrentMesh(s, node);
        made = true;
    }
    std::vector<TVXMatrix4x4> world(size_t(s->matrixCount));
    for (int64_t i = 0; i < s->matrixCount; ++i)
        TVXNodeComputeWorldMatrix(TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(s->joints, i)), &world[size_t(i)]);
    TVXMatrix4x4 nodeWorld;
    TVXNodeComputeWorldMatrix(node, &nodeWorld);
    // When the skin cannot compute the matrices, neither normals nor vertices are touched, but a
    // mesh made above is still reported.
    if (!TVXSkinComputeJointMatrices(s->skin, world.data(), &nodeWorld, s->jointMatrices)) return made;
    for (int64_t i = 0; i < s->matrixCount; ++i) {
        TVXMatrix4x4 inverse;
        // Normals need the inverse transpose to stay perpendicular under uneven scaling: a joint
        // stretching x by 2 scales a normal's x by 0.5. A matrix without an inverse, such as one
        // scaled to zero, falls back to identity.
        if (!TVXMatrix4x4Invert(&s->jointMatrices[i], &inverse)) inverse = identity();
        TVXMatrix4x4Transpose(&inverse, &s->normalMatrices[i]);
    }
    // The mesh written here is the deep copy that TVXSkinnerMakeCurrentMesh put on the node, which
    // is why that step has to come earlier.
    if (TVXSkinnerUsesSoftwareRendering(s)) {
        auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
        if (TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr)
            TVXSkinDeformMesh(s->skin, s->jointMatrices, s->matrixCount, mesh);
    }
    return made;
}

const TVXMatrix4x4* TVXSkinnerGetJointMatrices(TVXSkinner* s, int64_t* count) {
    // The pointer leads to the skinner's own array: the next update overwrites it and
    // TVXSkinnerSetJoints deletes it, so it should not be kept across either.
    if (count) *count = 0;
    if (!TVX_CHECK_ARGUMENT(s)) return nullptr;
    if (count) *count = s->matrixCount;
    return s->jointMatrices;
}

// Gathers the matrices that one element uses, in the order of its joint table, three rows of four
// floats per joint. The buffer belongs to the skinner and serves every element, so the rows have
// to be used before the next call.
const TVXFloat* TVXSkinnerGetJointMatricesForElement(TVXSkinner* s, TVXMeshElement* element, int64_t* rows) {
    if (rows) *rows = 0;
    if (!TVX_CHECK_ARGUMENT(s) || !s->skin) return nullptr;
    const int32_t J = TVXSkinMaxJointsInShader();
    // The extra row takes the surplus of the last matrix, as the loop below writes four rows per
    // joint but advances by three. With J = 2 there are 7 rows or 28 floats: joint 0 writes rows 0
    // to 3, joint 1 rows 3 to 6.
    if (!s->packedRows) s->packedRows = new TVXFloat[size_t(3 * J + 1) * 4]();
    int64_t count = 0;
    const uint32_t* table = TVXSkinJointsForElement(s->skin, element, &count);
    if (!table) return nullptr;
    // A table longer than the rows would overrun them; the skin checks its tables against J.
    count = std::min<int64_t>(count, J);
    for (int64_t k = 0; k < count; ++k) {
        // Guards the read from jointMatrices when the table names a joint the skinner has no
        // matrix for; the joint's three rows still count in the result.
        if (int64_t(table[k]) >= s->matrixCount) continue;
        // Row 3k receives m[0], m[4], m[8] and m[12]. The fourth row written falls on the first
        // row of the next joint, which overwrites it, so k has to run upwards.
        const TVXMatrix4x4& m = s->jointMatrices[table[k]];
        // Transposed: rows 3k..3k+2 hold the matrix's first three columns.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) s->packedRows[size_t(3 * k + r) * 4 + size_t(c)] = m.m[4 * c + r];
    }
    if (rows) *rows = 3 * count;
    return s->packedRows;
}

void TVXSkinnerSetDebugMode(TVXSkinner* s, TVXNode* node, bool flag) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(node)) return;
    if (flag) {
        TVXNodeSetAlpha(node, 0.5f);
        TVXSphere sphere{};
        TVXGetBoundingSphere(node, true, &sphere);
        // A box is a twentieth of the radius of the node's bounding sphere: 0.5 for a radius of
        // 10. The sphere starts zeroed, and a side of 0 is replaced by 0.05 below, so the box
        // never collapses to a point.
        const float side = float(sphere.radius / 20);
        for (RfIndex i = 0, n = s->joints ? RfArrayGetCount(s->joints) : 0; i < n; ++i) {
            auto* joint = TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(s->joints, i));
            if (!joint) continue;
            TVXNodeSetHidden(joint, false);
            // Joints with a geometry keep it and are not recorded. This also makes switching on
            // twice harmless, as the second pass finds the boxes of the first.
            if (TVXNodeGetAttribute(joint, kTVXGeometryKey)) continue;
            Ref<TVXGeometry> box = boxGeometry(side > 0 ? side : 0.05f);
            TVXNodeSetAttribute(joint, kTVXGeometryKey, box.get());
            s->state->boxes.emplace_back(Ref<TVXNode>(joint), box);
        }
    } else {
        TVXNodeSetAlpha(node, 1);
        // Only the boxes debug mode added go: a joint's own geometry stays.
        for (auto& [joint, box] : s->state->boxes)
            if (TVXNodeGetAttribute(joint.get(), kTVXGeometryKey) == static_cast<RfTypeRef>(box.get()))
                TVXNodeSetAttribute(joint.get(), kTVXGeometryKey, nullptr);
        s->state->boxes.clear();
    }
    s->debugMode = flag;
}
bool TVXSkinnerGetDebugMode(TVXSkinner* s) { return TVX_CHECK_ARGUMENT(s) && s->debugMode; }

namespace {

// Walks both trees in step; where `a` is a joint, `b` takes its index in the copy. The joints are
// looked up in s->joints, which stays unchanged meanwhile, so replaced entries do not disturb the
// search.
bool findJointsInClone(TVXSkinner* s, RfArray* copy, TVXNode* a, TVXNode* b) {
    const RfIndex n = RfArrayGetCount(s->joints);
    const RfIndex at = RfArrayGetFirstIndexOfValue(s->joints, 0, n, a);
    if (at >= 0) RfArraySetValueAtIndex(copy, at, b);
    RfArrayRef ca = TVXNodeGetChildNodes(a), cb = TVXNodeGetChildNodes(b);
    const RfIndex na = ca ? RfArrayGetCount(ca) : 0, nb = cb ? RfArrayGetCount(cb) : 0;
    // Only the shape is compared, by the number of children at each node, not names. A node with
    // no child list and one with an empty list also count as different.
    if (bool(ca) != bool(cb) || na != nb) {
        TVX_LOG_ERROR("Cannot update the joints, the two skeletons are not symmetrical");
        return false;
    }
    for (RfIndex i = 0; i < na; ++i)
        if (!findJointsInClone(s, copy, TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(ca, i)),
                               TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(cb, i))))
            return false;
    return true;
}

}  // namespace

// For a skeleton A with child B and joints [B, A], a clone A2 with child B2 gives [B2, A2]. The
// work happens on a copy of the array, so a mismatch deep in the tree leaves the skinner as it
// was.
bool TVXSkinnerTransposeSkeleton(TVXSkinner* s, TVXNode* cloneRoot) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(cloneRoot) || !s->skeleton || !s->joints) return false;
    Ref<RfArray> copy = RfArrayCreateMutableCopy(nullptr, 0, s->joints);
    if (!findJointsInClone(s, copy.get(), s->skeleton, cloneRoot)) return false;
    TVXSkinnerSetJoints(s, copy.get());
    TVXSkinnerSetSkeleton(s, cloneRoot);
    return true;
}

// Needs no matching tree shapes, just a name on each joint and a node of that name under the root.
// Matches are appended in the old order, which keeps the skin's joint indexes valid, and nothing
// is set until all are found.
bool TVXSkinnerTransposeSkeletonUsingNodeNames(TVXSkinner* s, TVXNode* root) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(root)) return false;
    Ref<RfArray> found = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    for (RfIndex i = 0, n = s->joints ? RfArrayGetCount(s->joints) : 0; i < n; ++i) {
        RfTypeRef name = TVXNodeGetName(TVXObjectCast<TVXNode>(RfArrayGetObjectAtIndex(s->joints, i)));
        if (!name) {
            TVX_LOG_ERROR("Cannot update the joints using node names: unammed joint found");
            return false;
        }
        TVXNode* match = TVXNodeGetNodeWithName(root, name);
        if (!match) {
            TVX_LOG_ERROR("Cannot update the joints using node names: can't find node");
            return false;
        }
        RfArrayAppendValue(found.get(), match);
    }
    // As with the other setter calls, new matrices start as identity here, so an update has to
    // follow before they are used.
    TVXSkinnerSetJoints(s, found.get());
    TVXSkinnerSetSkeleton(s, root);
    return true;
}
