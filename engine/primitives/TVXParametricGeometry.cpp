/*
 * Creates geometries defined by a block of parameters, and makes and shares their meshes. Five
 * callbacks per shape build the mesh, compute its box and sphere, set defaults and write a cache
 * key; block, callbacks and counted mesh sit in a side table found by the geometry. A setter looks
 * up its field, drops the current mesh and then stores the value. TVXParametricGeometryValidate
 * later takes a mesh from the shared cache or builds one. The mesh must be dropped before the
 * parameters change, because its cache count is found through them.
 */
#include "engine/primitives/TVXParametricGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXMaterialProperties.h"
#include "engine/core/TVXNode.h"
#include "engine/foundation/TVXProtocols.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/primitives/TVXBuiltInMeshes.h"
#include "engine/primitives/TVXPrimitiveShapes.h"
#include "engine/primitives/TVXTextMesh.h"

// The look-ups below compare keys by address, so callers must pass these constants; equal
// characters alone do not match.
const char* const kTVXPrimitiveWidth = "width";
const char* const kTVXPrimitiveHeight = "height";
const char* const kTVXPrimitiveLength = "length";
const char* const kTVXPrimitiveChamferRadius = "chamfer radius";
const char* const kTVXPrimitiveRadius = "radius";
const char* const kTVXPrimitiveTopRadius = "top radius";
const char* const kTVXPrimitiveBottomRadius = "bottom radius";
const char* const kTVXPrimitiveInnerRadius = "inner radius";
const char* const kTVXPrimitiveOuterRadius = "outer radius";
const char* const kTVXPrimitiveRingRadius = "ring radius";
const char* const kTVXPrimitivePipeRadius = "pipe radius";
const char* const kTVXPrimitiveRadialSpan = "kPrimitiveRadialSpan";
const char* const kTVXPrimitiveWidthSegments = "kPrimitiveWidthSegments";
const char* const kTVXPrimitiveHeightSegments = "kPrimitiveHeightSegments";
const char* const kTVXPrimitiveLengthSegments = "kPrimitiveLengthSegments";
const char* const kTVXPrimitiveChamferSegments = "kPrimitiveChamferSegments";
const char* const kTVXPrimitiveSphereSegments = "kPrimitiveSphereSegments";
const char* const kTVXPrimitiveRotationSegments = "kPrimitiveRotationSegments";
const char* const kTVXPrimitiveCapSegments = "kPrimitiveCapSegments";
const char* const kTVXPrimitiveRingSegments = "kPrimitiveRingSegments";
const char* const kTVXPrimitivePipeSegments = "kPrimitivePipeSegments";
const char* const kTVXPrimitiveType = "kPrimitiveType";
const char* const kTVXPrimitiveSphereType = "kPrimitiveSphereType";
const char* const kTVXPrimitiveFlatness = "flatness";
const char* const kTVXPrimitiveExtrusionDepth = "extrusionDepth";
const char* const kTVXPrimitiveChamferProfile = "kTVXPrimitiveChamferProfile";
const char* const kTVXPrimitiveString = "kPrimitiveString";
const char* const kTVXPrimitiveWrapped = "kTVXPrimitiveWrapped";
const char* const kTVXPrimitiveContainerFrame = "kTVXPrimitiveContainerFrame";
const char* const kTVXPrimitiveFont = "kPrimitiveFont";
const char* const kTVXPrimitiveAlignmentMode = "kTVXPrimitiveAlignmentMode";
const char* const kTVXPrimitiveTruncationMode = "kTVXPrimitiveTruncationMode";
const char* const kTVXPrimitiveNegationInfo = "kTVXPrimitiveNegationInfo";
const char* const kTVXPrimitiveGenerateSmoothedEdges = "kPrimitiveGenerateSmoothedEdges";
const char* const kTVXPrimitiveVertexTransformation = "kPrimitiveVertexTransformation";
const char* const kTVXPrimitiveGeosphereBase = "kPrimitiveGeosphereBase";
const char* const kTVXPrimitiveAlignmentNatural = "natural";
const char* const kTVXPrimitiveTruncationNone = "none";

// A quarter circle from (1, 0) at t = 0 to (0, 1) at t = 1. On a unit circle the point is its own
// normal. The angle is taken in float, so at t = 1 the first coordinate is close to zero, not
// exactly zero.
void kChamferProfileRound(double t, double point[2], double normal[2]) {
    const float a = float(t) * std::numbers::pi_v<float> / 2;
    point[0] = normal[0] = double(std::cos(a));
    point[1] = normal[1] = double(std::sin(a));
}

// A quarter circle about (1, 1), bending inwards between the same two ends as the round profile:
// the angle falls from 3π/2 to π, and t = 0.5 gives about (0.29, 0.29).
void kChamferProfileInnerRound(double t, double point[2], double normal[2]) {
    const float a = 3 * std::numbers::pi_v<float> / 2 - float(t) * std::numbers::pi_v<float> / 2;
    point[0] = double(1 + std::cos(a));
    point[1] = double(1 + std::sin(a));
    normal[0] = -point[0];
    normal[1] = -point[1];
}

// The straight line between the same ends; its normal is constant, both components being about
// 0.707.
void kChamferProfileStraight(double t, double point[2], double normal[2]) {
    point[0] = 1 - t;
    point[1] = t;
    normal[0] = normal[1] = std::sqrt(0.5);
}

namespace {

using P = TVXGeometryParameters;

// ---- Keys and fields ----

struct FloatField {
    const char* const* key;
    float P::*field;
};
// A row here makes a float parameter reachable by key. Without one the getter answers 0 and the
// setter false. A new field must also be written by the key callback of the shapes whose mesh uses
// it.
const FloatField kFloatFields[] = {
    {&kTVXPrimitiveWidth, &P::width},
    {&kTVXPrimitiveHeight, &P::height},
    {&kTVXPrimitiveLength, &P::length},
    {&kTVXPrimitiveChamferRadius, &P::chamferRadius},
    {&kTVXPrimitiveRadius, &P::radius},
    {&kTVXPrimitiveTopRadius, &P::topRadius},
    {&kTVXPrimitiveBottomRadius, &P::bottomRadius},
    {&kTVXPrimitiveInnerRadius, &P::innerRadius},
    {&kTVXPrimitiveOuterRadius, &P::outerRadius},
    {&kTVXPrimitiveRingRadius, &P::ringRadius},
    {&kTVXPrimitivePipeRadius, &P::pipeRadius},
    {&kTVXPrimitiveRadialSpan, &P::radialSpan},
    {&kTVXPrimitiveFlatness, &P::flatness},
    {&kTVXPrimitiveExtrusionDepth, &P::extrusionDepth},
};

struct IntField {
    const char* const* key;
    int32_t P::*field;
};
const IntField kIntFields[] = {
    {&kTVXPrimitiveWidthSegments, &P::widthSegments},
    {&kTVXPrimitiveHeightSegments, &P::heightSegments},
    {&kTVXPrimitiveLengthSegments, &P::lengthSegments},
    {&kTVXPrimitiveChamferSegments, &P::chamferSegments},
    {&kTVXPrimitiveSphereSegments, &P::sphereSegments},
    {&kTVXPrimitiveRotationSegments, &P::rotationSegments},
    {&kTVXPrimitiveCapSegments, &P::capSegments},
    {&kTVXPrimitiveRingSegments, &P::ringSegments},
    {&kTVXPrimitivePipeSegments, &P::pipeSegments},
    {&kTVXPrimitiveType, &P::primitiveType},
    {&kTVXPrimitiveWrapped, &P::wrapped},
};

struct ObjectField {
    const char* const* key;
    RfTypeRef P::*field;
};
// These fields hold string objects but are read and set as characters, so two equal strings count
// as the same value. The fields in the next table are compared by address instead.
const ObjectField kStringFields[] = {
    {&kTVXPrimitiveSphereType, &P::sphereType},
    {&kTVXPrimitiveAlignmentMode, &P::alignmentMode},
    {&kTVXPrimitiveTruncationMode, &P::truncationMode},
};
const ObjectField kObjectFields[] = {
    {&kTVXPrimitiveString, &P::string},
    {&kTVXPrimitiveFont, &P::font},
    {&kTVXPrimitiveNegationInfo, &P::negationInfo},
    {&kTVXPrimitiveContainerFrame, &P::containerFrame},
};
// Every object reference of the block, retained by its holder.
RfTypeRef P::*const kRetainedFields[] = {&P::sphereType, &P::textFrame,     &P::string,         &P::containerFrame,
                                         &P::font,       &P::alignmentMode, &P::truncationMode, &P::negationInfo};

// Compares pointers, not characters; null when no row matches.
template <class Table>
auto find(const Table& table, const char* key) -> decltype(&table[0]) {
    for (const auto& entry : table)
        if (*entry.key == key) return &entry;
    return nullptr;
}

using Part = TVXParametricGeometryPart;

// The part of every live parametric geometry, by the geometry: made by the type's init callback,
// freed by its finalizer. Locked, as geometries of several scenes are made and freed at once; a
// part stays where it is while its geometry lives, so its address is handed out.
std::mutex& partsLock() {
    static std::mutex lock;
    return lock;
}
// Allocated once and not destroyed, so a geometry freed while static objects are being torn down
// can still find its part.
std::unordered_map<RfTypeRef, std::unique_ptr<Part>>& parts() {
    static auto* table = new std::unordered_map<RfTypeRef, std::unique_ptr<Part>>();
    return *table;
}

// Answers null for null, for an object of another type and for a geometry without a part. The lock
// covers the look-up alone: the caller must keep the geometry alive while it uses the part.
Part* partOf(TVXGeometry* g) {
    if (!TVXIsParametricGeometry(g)) return nullptr;
    std::lock_guard<std::mutex> lock(partsLock());
    auto found = parts().find(g);
    return found == parts().end() ? nullptr : found->second.get();
}

// The parameters the bounding-volume callbacks read; zeros for a geometry without them.
const P& params(TVXParametricGeometry* g) {
    static const P none{};
    const Part* q = partOf(g);
    return q ? q->parameters : none;
}

// A parameter block copied by assignment shares its references without owning them; this takes
// ownership for the copy, and releaseObjects gives it back.
void retainObjects(P* p) {
    for (RfTypeRef P::*field : kRetainedFields) TVXRetain(p->*field);
}
void releaseObjects(P* p) {
    for (RfTypeRef P::*field : kRetainedFields) {
        TVXRelease(p->*field);
        p->*field = nullptr;
    }
}

// ---- The cache ----

struct CacheEntry {
    Ref<TVXMesh> mesh;
    // How many geometries hold a count of this mesh; the entry goes when it returns to zero.
    int64_t count = 0;
    // Keeping them alive stops a freed address from being reused by a new object, which would then
    // match an old key.
    std::vector<Ref<KsObject>> keyObjects;  // the objects whose addresses the key holds
};

std::mutex& cacheLock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, CacheEntry>& cache() {
    static auto* entries = new std::map<std::string, CacheEntry>();
    return *entries;
}

std::string keyOf(const Part* q) {
    std::string key;
    if (q->callbacks.hashParameters) q->callbacks.hashParameters(&q->parameters, &key);
    return key;
}

// Appends raw bytes, so keys match for identical bits: 0 and −0 give different keys. Use it for
// values without padding, whose bytes would be indeterminate.
template <class T>
void put(std::string* key, const T& value) {
    key->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The kind keeps apart shapes whose numbers happen to be equal. The transform belongs in the key
// because the mesh is built with it already applied.
void putHead(std::string* key, int32_t kind, const P* p) {
    put(key, kind);
    put(key, p->primitiveType);
    for (double v : p->transform.m) put(key, v);
}

// The length comes first so that neighbouring texts cannot run together: "ab" then "c" differs
// from "a" then "bc". A null string and an empty one write the same key.
void putText(std::string* key, RfTypeRef string) {
    const std::string* text = string ? RfStringGetText(string) : nullptr;
    const uint64_t length = text ? text->size() : 0;
    put(key, length);
    if (text) key->append(*text);
}

// Gives back the geometry's count of its cached mesh.
void releaseCount(Part* q) {
    // The key is rebuilt from the parameters, so this must run while they are still those the mesh
    // was made from. After a change the look-up would miss and the count would stay in the cache.
    if (!q->countedMesh) return;
    const std::string key = keyOf(q);
    {
        std::lock_guard<std::mutex> lock(cacheLock());
        auto found = cache().find(key);
        // The mesh is compared too, so a different mesh under the same key loses no count. The
        // last count removes the entry and with it the cache's hold on the mesh and the key
        // objects.
        if (found != cache().end() && found->second.mesh.get() == q->countedMesh && --found->second.count <= 0)
            cache().erase(found);
    }
    q->countedMesh = nullptr;
}

// Takes a count of the cached mesh the geometry now holds, when the cache holds it under its key.
void takeCount(TVXParametricGeometry* g, Part* q) {
    TVXMesh* mesh = g->mesh;
    if (!mesh || q->countedMesh == mesh) return;
    const std::string key = keyOf(q);
    std::lock_guard<std::mutex> lock(cacheLock());
    auto found = cache().find(key);
    // A mesh set from elsewhere is not in the cache under this key and stays uncounted.
    if (found == cache().end() || found->second.mesh.get() != mesh) return;
    ++found->second.count;
    q->countedMesh = mesh;
}

// ---- Type ----

const RfRuntimeClass* plainGeometryClass() { return RfRuntimeGetClassWithTypeID(VXTVX_GeometryGetTypeID()); }

// Runs the plain geometry's initialiser first, then adds a part with an identity transform.
// makeInstance relies on the part being there as soon as the object exists.
void parametricInit(RfTypeRef object) {
    if (const RfRuntimeClass* c = plainGeometryClass(); c && c->init) c->init(object);
    auto part = std::make_unique<Part>();
    TVXMatrix4x4MakeIdentity(&part->parameters.transform);
    std::lock_guard<std::mutex> lock(partsLock());
    parts()[object] = std::move(part);
}
// The part leaves the table under the lock, but its references are given back after the lock is
// released: freeing one of them may run further finalizers, and one thread cannot lock this mutex
// twice.
void parametricFinalize(RfTypeRef object) {
    std::unique_ptr<Part> q;
    {
        std::lock_guard<std::mutex> lock(partsLock());
        auto found = parts().find(object);
        if (found != parts().end()) {
            q = std::move(found->second);
            parts().erase(found);
        }
    }
    if (q) {
        releaseCount(q.get());
        releaseObjects(&q->parameters);
    }
    if (const RfRuntimeClass* c = plainGeometryClass(); c && c->finalize) c->finalize(object);
}
// Equality and the hash below both defer to the plain geometry and fall back on identity. They
// must change together, as equal objects need equal hashes.
bool parametricEqual(RfTypeRef a, RfTypeRef b) {
    const RfRuntimeClass* c = plainGeometryClass();
    return c && c->equal ? c->equal(a, b) : a == b;
}
RfHashCode parametricHash(RfTypeRef object) {
    const RfRuntimeClass* c = plainGeometryClass();
    return c && c->hash ? c->hash(object) : RfHashCode(reinterpret_cast<uintptr_t>(object));
}
Ref<RfString> parametricDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXParametricGeometry>");
}
Ref<RfString> parametricDebugDescription(RfTypeRef object) { return parametricDescription(object, nullptr); }

const TVXTypeRecord kParametricGeometryContextClass = {0,
                                                       "TVXParametricGeometry",
                                                       parametricInit,
                                                       nullptr,
                                                       parametricFinalize,
                                                       parametricEqual,
                                                       parametricHash,
                                                       parametricDescription,
                                                       parametricDebugDescription};

// The bounds come from the parameters, so asking for them does not call createMesh. False when the
// part or its callback is absent.
bool protocolBox(RfTypeRef object, bool, TVXVector3* minimum, TVXVector3* maximum) {
    auto* g = TVXSelf<TVXParametricGeometry>(object);
    const Part* q = partOf(g);
    return q && q->callbacks.getBoundingBox && q->callbacks.getBoundingBox(g, minimum, maximum);
}
bool protocolSphere(RfTypeRef object, bool, TVXSphere* sphere) {
    auto* g = TVXSelf<TVXParametricGeometry>(object);
    const Part* q = partOf(g);
    return q && q->callbacks.getBoundingSphere && q->callbacks.getBoundingSphere(g, sphere);
}
const TVXBoundingVolumesTable kBoundingVolumes = {protocolBox, protocolSphere};

// Animations write plain numbers only: a write that would reach outside the number fields (over an
// object reference or past the block) is dropped.
bool insideNumbers(const P* p, const void* destination, size_t length) {
    // The write is treated as a byte range. Its length is tested against the block size before it
    // is added to the address, so a huge length cannot wrap round.
    const auto* begin = reinterpret_cast<const char*>(p);
    const auto* at = static_cast<const char*>(destination);
    if (at < begin || length > sizeof(P) || at + length > begin + sizeof(P)) return false;
    for (RfTypeRef P::*field : kRetainedFields) {
        const auto* f = reinterpret_cast<const char*>(&(p->*field));
        // Two half-open ranges overlap when each starts before the other ends; ranges that merely
        // touch do not count.
        if (at < f + sizeof(RfTypeRef) && f < at + length) return false;
    }
    // The chamfer profile is a function pointer, which a write of plain numbers must not reach
    // either.
    const auto* profile = reinterpret_cast<const char*>(&p->chamferProfile);
    return !(at < profile + sizeof p->chamferProfile && profile < at + length);
}
// The destination points into the parameter block itself. The old mesh is dropped before the bytes
// change, since its cache key is built from them.
void animatableSetValue(RfTypeRef object, void* destination, const void* source, size_t length) {
    auto* g = TVXSelf<TVXParametricGeometry>(object);
    const Part* q = partOf(g);
    if (!q || !source || !insideNumbers(&q->parameters, destination, length)) return;
    TVXParametricGeometryInvalidate(g);
    std::memmove(destination, source, length);
}
void animatablePrepareValue(RfTypeRef, void*) {}
const TVXAnimatableTable kAnimatable = {animatableSetValue, animatablePrepareValue};

// Runs once per process, when the first instance is made. The serializable table is borrowed from
// the plain geometry's type, so it has to be registered there first.
void registerProtocols() {
    static std::once_flag once;
    std::call_once(once, [] {
        const RfTypeID type = TVXParametricGeometryGetTypeID();
        // The plain geometry registers its tables with its first instance.
        VXTVX_GeometryCreate();
        if (const void* serializable = RfRuntimeGetTypeSlot(VXTVX_GeometryGetTypeID(), kTVXProtocolSerializable))
            TVXRegisterSerializableProtocol(type, static_cast<const TVXSerializableTable*>(serializable));
        TVXRegisterBoundingVolumesProtocol(type, &kBoundingVolumes);
        TVXRegisterAnimatableProtocol(type, &kAnimatable);
    });
}

// The order of steps matters: the part must exist before parameters are set, and the callbacks
// must be in place before setUpDefaults, which is one of them. Given parameters are copied and
// retained, and setUpDefaults is then not run; with neither, the block keeps an identity transform
// and primitive type 0.
Ref<TVXParametricGeometry> makeInstance(const P* parameters, const TVXParametricGeometryCallBacks* callbacks,
                                        bool withMaterial) {
    Ref<TVXParametricGeometry> g = TVXTypeCreateInstance<TVXGeometryBody>(TVXParametricGeometryGetTypeID());
    Part* q = partOf(g.get());
    if (!q) return nullptr;
    registerProtocols();
    TVXGeometryInit(g.get());
    // False when the contents of another geometry are copied over this one right after.
    if (withMaterial) {
        Ref<TVXMaterial> material = VXTVX_MaterialCreate();
        const TVXColor4 white = {1, 1, 1, 1};
        TVXMaterialSetColor(material.get(), kTVXEffectPropertyDiffuse, &white);
        TVXGeometryAppendMaterial(g.get(), material.get());
    }
    // This is how a read of the mesh comes to build it when none is set.
    TVXGeometrySetValidationCallBack(g.get(), TVXParametricGeometryValidate);
    q->callbacks = callbacks ? *callbacks : TVXParametricGeometryCallBacks{};
    TVXParametricGeometrySetIntValue(g.get(), kTVXPrimitiveType, 0);
    TVXMatrix4x4MakeIdentity(&q->parameters.transform);
    if (parameters) {
        q->parameters = *parameters;
        retainObjects(&q->parameters);
    } else if (q->callbacks.setUpDefaults) {
        q->callbacks.setUpDefaults(g.get());
    }
    return g;
}

// ---- Kinds ----

Ref<TVXMesh> transformed(Ref<TVXMesh> mesh, const P* p) {
    // An identity transform avoids taking the mesh apart and rebuilding it. A mesh that cannot be
    // turned into a piece is returned untransformed.
    if (!mesh || TVXMatrix4x4IsIdentity(&p->transform)) return mesh;
    TVXMeshPiece piece;
    if (!TVXMeshPieceFromMesh(mesh.get(), &piece)) return mesh;
    TVXMeshPieceTransform(&piece, &p->transform);
    return TVXMeshPieceCreateMesh(piece);
}

// Falls back on kTVXPrimitiveTypeSphere when no string is set. Otherwise the pointer belongs to
// the string object and lasts no longer than it.
const char* sphereTypeText(const P* p) {
    const std::string* text = p->sphereType ? RfStringGetText(p->sphereType) : nullptr;
    return text ? text->c_str() : kTVXPrimitiveTypeSphere;
}

void setFloats(TVXParametricGeometry* g, std::initializer_list<std::pair<const char*, double>> values) {
    for (const auto& [key, value] : values) TVXParametricGeometrySetFloatValue(g, key, value);
}
void setInts(TVXParametricGeometry* g, std::initializer_list<std::pair<const char*, int64_t>> values) {
    for (const auto& [key, value] : values) TVXParametricGeometrySetIntValue(g, key, value);
}

// Writes both corners or neither.
bool boxOf(TVXVector3* minimum, TVXVector3* maximum, TVXVector3 lo, TVXVector3 hi) {
    if (!minimum || !maximum) return false;
    *minimum = lo;
    *maximum = hi;
    return true;
}
bool sphereOf(TVXSphere* sphere, double radius, TVXVector3 centre = {0, 0, 0}) {
    if (!sphere) return false;
    sphere->radius = radius;
    sphere->center = centre;
    return true;
}
double f(float v) { return double(v); }

// Plane.
Ref<TVXMesh> planeMesh(const P* p) {
    return transformed(
        VXTVX_MeshCreatePlane(uint32_t(p->primitiveType), p->width, p->height, p->widthSegments, p->heightSegments), p);
}
bool planeBox(TVXParametricGeometry* g, TVXVector3* mn, TVXVector3* mx) {
    return TVXPlaneGetBoundingBoxForPlaneParameters(mn, mx, f(params(g).width), f(params(g).height));
}
bool planeSphere(TVXParametricGeometry* g, TVXSphere* s) {
    return TVXPlaneGetBoundingSphereForPlaneParameters(s, f(params(g).width), f(params(g).height));
}
// A unit square without subdivision.
void planeDefaults(TVXParametricGeometry* g) {
    setFloats(g, {{kTVXPrimitiveWidth, 1}, {kTVXPrimitiveHeight, 1}});
    setInts(g, {{kTVXPrimitiveWidthSegments, 1}, {kTVXPrimitiveHeightSegments, 1}});
}
// Holds what planeMesh reads, with the transform and primitive type added by putHead. A parameter
// left out of a key would let two different shapes share one mesh; the key functions of the other
// kinds follow the same rule.
void planeKey(const P* p, std::string* k) {
    putHead(k, kTVXParametricGeometryPlane, p);
    put(k, p->width), put(k, p->height), put(k, p->widthSegments), put(k, p->heightSegments);
}

// Box.
Ref<TVXMesh> boxMesh(const P* p) {
    return transformed(
        VXTVX_MeshCreateChamferBox(uint32_t(p->primitiveType), p->widthSegments, p->heightSegments, p->lengthSegments,
                                   p->chamferSegments, p->width, p->height, p->length, p->chamferRadius),
        p);
}
bool boxBox(TVXParametricGeometry* g, TVXVector3* mn, TVXVector3* mx) {
    return TVXBoxGetBoundingBoxForBoxParameters(mn, mx, f(params(g).width), f(params(g).height), f(params(g).length));
}
bool boxSphere(TVXParametricGeometry* g, TVXSphere* s) {
    return TVXBoxGetBoundingSphereForBoxParameters(s, f(params(g).width), f(params(g).height), f(params(g).length));
}
// A unit cube with sharp edges: the chamfer has 10 segments ready but a radius of 0.
void boxDefaults(TVXParametricGeometry* g) {
    setFloats(
        g,
        {{kTVXPrimitiveWidth, 1}, {kTVXPrimitiveHeight, 1}, {kTVXPrimitiveLength, 1}, {kTVXPrimitiveChamferRadius, 0}});
    setInts(g, {{kTVXPrimitiveWidthSegments, 1},
                {kTVXPrimitiveHeightSegments, 1},
                {kTVXPrimitiveLengthSegments, 1},
                {kTVXPrimitiveChamferSegments, 10}});
}
void boxKey(const P* p, std::string* k) {
    putHead(k, kTVXParametricGeometryBox, p);
    put(k, p->width), put(k, p->height), put(k, p->length), put(k, p->chamferRadius);
    put(k, p->widthSegments), put(k, p->heightSegments), put(k, p->lengthSegments), put(k, p->chamferSegments);
}

// Pyramid.
Ref<TVXMesh> pyramidMesh(const P* p) {
    return transformed(VXTVX_MeshCreatePyramid(uint32_t(p->primitiveType), p->width, p->height, p->length,
                                               p->widthSegments, p->heightSegments, p->lengthSegments),
                       p);
}
// The pyramid stands on y = 0, so its box runs from 0 to the height instead of being centred like
// that of the box.
bool pyramidBox(TVXParametricGeometry* g, TVXVector3* mn, TVXVector3* mx) {
    return TVXPyramidGetBoundingBoxForPyramidParameters(mn, mx, f(params(g).width), f(params(g).height),
                                                        f(params(g).length));
}
bool pyramidSphere(TVXParametricGeometry* g, TVXSphere* s) {
    return TVXPyramidGetBoundingSphereForPyramidParameters(s, f(params(g).width), f(params(g).height),
                                                           f(params(g).length));
}
void pyramidDefaults(TVXParametricGeometry* g) {
    setFloats(g, {{kTVXPrimitiveWidth, 1}, {kTVXPrimitiveHeight, 1}, {kTVXPrimitiveLength, 1}});
    setInts(g, {{kTVXPrimitiveWidthSegments, 1}, {kTVXPrimitiveHeightSegments, 1}, {kTVXPrimitiveLengthSegments, 1}});
}
void pyramidKey(const P* p, std::string* k) {
    putHead(k, kTVXParametricGeometryPyramid, p);
    put(k, p->width), put(k, p->height), put(k, p->length);
    put(k, p->widthSegments), put(k, p->heightSegments), put(k, p->lengthSegments);
}

// Sphere.
Ref<TVXMesh> sphereMesh(const P* p) {
    return transformed(VXTVX_MeshCreateSphere(uint32_t(p->primitiveType), p->sphereSegments, sphereTypeText(p),
                                              p->radius, p->radialSpan),
                       p);
}
bool sphereBox(TVXParametricGeometry* g, TVXVector3* mn, TVXVector3* mx) {
    return TVXSphereGetBoundingBoxForSphereParameters(mn, mx, f(params(g).radius));
}
bool sphereSphere(TVXParametricGeometry* g, TVXSphere* s) {
    return TVXSphereGetBoundingSphereForSphereParameters(s, f(params(g).radius));
}
// Radius 0.5 makes the sphere one unit across, the size of the default box.
void sphereDefaults(TVXParametricGeometry* g) {
    TVXParametricGeometrySetStringValue(g, kTVXPrimitiveSphereType, kTVXPrimitiveTypeSphere);
    setFloats(g, {{kTVXPrimitiveRadius, 0.5}, {kTVXPrimitiveRadialSpan, 1}});
    setInts(g, {{kTVXPrimitiveSphereSegments, 48}});
}
// The sphere type goes in as characters, so geometries with separately made but equal type strings
// share a mesh.
void sphereKey(const P* p, std::string* k) {
    putHead(k, kTVXParametricGeometrySphere, p);
    put(k, p->radius), put(k, p->sphereSegments), put(k, p->radialSpan);
    putText(k, p->sphereType);
}

// Cylinder.
Ref<TVXMesh> cylinderMesh(const P* p) {
    return transformed(VXTVX_MeshCreateCylinder(uint32_t(p->primitiveType), p->rotationSegments, p->heightSegments,
                                                p->radius, p->height, p->radialSpan),
                       p);
}
// The radial span is not passed on, so changing it leaves the bounds as they are.
bool cylinderBox(TVXParametricGeometry* g, TVXVector3* mn, TVXVector3* mx) {
    return TVXCylinderGetBoundingBoxForCylinderParameters(mn, mx, f(params(g).radius), f(params(g).height));
}
bool cylinderSphere(TVXParametricGeometry* g, TVXSphere* s) {
    return TVXCylinderGetBoundingSphereForCylinderParameters(s, f(params(g).radius), f(params(g).height));
}
void cylinderDefaults(TVXParametricGeometry* g) {
    setFloats(g, {{kTVXPrimitiveRadius, 0.5}, {kTVXPrimitiveHeight, 1}, {kTVXPrimitiveRadialSpan, 1}});
    setInts(g, {{kTVXPrimitiveRotationSegments, 48}, {kTVXPrimitiveHeightSegments, 1}});
}
void cylinderKey(const P* p, std::string* k) {
    putHead(k, kTVXParametricGeometryCylinder, p);
    put(k, p->radius), put(k, p->height), put(k, p->rotationSegments), put(k, p->heightSegments);
    put(k, p->radialSpan);
}

// Cone.
Ref<TVXMesh> coneMesh(const P* p) {
    return transformed(VXTVX_MeshCreateCone(uint32_t(p->primitiveType), p->rotationSegments, p->heightSegments,
                                            p->topRadius, p->bottomRadius, p->height),
                       p);
}
// The wider end decides the radius, whichever it is: the defaults, 0 on top and 0.5 below with
// height 1, give a box from −0.5 to 0.5 on the three axes.
bool coneBox(TVXParametricGeometry* g, TVXVector3* mn, TVXVector3* mx) {
    return TVXConeGetBoundingBoxForConeParameters(mn, mx, f(params(g).topRadius), f(params(g).bottomRadius),
                                                  f(params(g).height));
}
bool coneSphere(TVXParametricGeometry* g, TVXSphere* s) {
    return TVXConeGetBoundingSphereForConeParameters(s, f(params(g).topRadius), f(params(g).bottomRadius),
                                                     f(params(g).height));
}
void coneDefaults(TVXParametricGeometry* g) {
    setFloats(g, {{kTVXPrimitiveTopRadius, 0}, {kTVXPrimitiveBottomRadius, 0.5}, {kTVXPrimitiveHeight, 1}});
    setInts(g, {{kTVXPrimitiveRotationSegments, 48}, {kTVXPrimitiveHeightSegments, 1}});
}
void coneKey(const P* p, std::string* k) {
    putHead(k, kTVXParametricGeometryCone, p);
    put(k, p->topRadius), put(k, p->bottomRadius), put(k, p->height);
    put(k, p->rotationSegments), put(k, p->heightSegments);
}

// Tube.
Ref<TVXMesh> tubeMesh(const P* p) {
    return transformed(VXTVX_MeshCreateTube(uint32_t(p->primitiveType), p->rotationSegments, p->heightSegments,
                                            p->innerRadius, p->outerRadius, p->height, p->radialSpan),
                       p);
}
// The inner radius does not affect the outside, so it is not passed.
bool tubeBox(TVXParametricGeometry* g, TVXVector3* mn, TVXVector3* mx) {
    return TVXTubeGetBoundingBoxForTubeParameters(mn, mx, f(params(g).outerRadius), f(params(g).height));
}
bool tubeSphere(TVXParametricGeometry* g, TVXSphere* s) {
    return TVXTubeGetBoundingSphereForTubeParameters(s, f(params(g).outerRadius), f(params(g).height));
}
void tubeDefaults(TVXParametricGeometry* g) {
    setFloats(g, {{kTVXPrimitiveInnerRadius, 0.25},
                  {kTVXPrimitiveOuterRadius, 0.5},
                  {kTVXPrimitiveHeight, 1},
                  {kTVXPrimitiveRadialSpan, 1}});
    setInts(g, {{kTVXPrimitiveRotationSegments, 48}, {kTVXPrimitiveHeightSegments, 1}});
}
void tubeKey(const P* p, std::string* k) {
    putHead(k, kTVXParametricGeometryTube, p);
    put(k, p->innerRadius), put(k, p->outerRadius), put(k, p->height);
    put(k, p->rotationSegments), put(k, p->heightSegments), put(k, p->radialSpan);
}

// Capsule.
Ref<TVXMesh> capsuleMesh(const P* p) {
    return transformed(VXTVX_MeshCreateCapsule(uint32_t(p->primitiveType), p->rotationSegments, p->heightSegments,
                                               p->capSegments, p->radius, p->height),
                       p);
}
// The height includes the caps: the defaults, radius 0.5 and height 2, give y from −1 to 1, and x
// and z from −0.5 to 0.5.
bool capsuleBox(TVXParametricGeometry* g, TVXVector3* mn, TVXVector3* mx) {
    return TVXCapsuleGetBoundingBoxForCapsuleParameters(mn, mx, f(params(g).radius), f(params(g).height));
}
bool capsuleSphere(TVXParametricGeometry* g, TVXSphere* s) {
    return TVXCapsuleGetBoundingSphereForCapsuleParameters(s, f(params(g).radius), f(params(g).height));
}
void capsuleDefaults(TVXParametricGeometry* g) {
    setFloats(g, {{kTVXPrimitiveRadius, 0.5}, {kTVXPrimitiveHeight, 2}});
    setInts(g, {{kTVXPrimitiveRotationSegments, 48}, {kTVXPrimitiveCapSegments, 24}, {kTVXPrimitiveHeightSegments, 1}});
}
void capsuleKey(const P* p, std::string* k) {
    putHead(k, kTVXParametricGeometryCapsule, p);
    put(k, p->radius), put(k, p->height);
    put(k, p->rotationSegments), put(k, p->capSegments), put(k, p->heightSegments);
}

// Torus.
Ref<TVXMesh> torusMesh(const P* p) {
    return transformed(VXTVX_MeshCreateTorus(uint32_t(p->primitiveType), p->ringSegments, p->pipeSegments,
                                             p->ringRadius, p->pipeRadius, p->radialSpan),
                       p);
}
// The ring lies in the x-z plane. The defaults, ring 0.5 and pipe 0.25, give ±0.75 in x and z and
// ±0.25 in y.
bool torusBox(TVXParametricGeometry* g, TVXVector3* mn, TVXVector3* mx) {
    return TVXTorusGetBoundingBoxForTorusParameters(mn, mx, f(params(g).ringRadius), f(params(g).pipeRadius));
}
bool torusSphere(TVXParametricGeometry* g, TVXSphere* s) {
    return TVXTorusGetBoundingSphereForTorusParameters(s, f(params(g).ringRadius), f(params(g).pipeRadius));
}
void torusDefaults(TVXParametricGeometry* g) {
    setFloats(g, {{kTVXPrimitiveRingRadius, 0.5}, {kTVXPrimitivePipeRadius, 0.25}, {kTVXPrimitiveRadialSpan, 1}});
    setInts(g, {{kTVXPrimitiveRingSegments, 48}, {kTVXPrimitivePipeSegments, 24}});
}
void torusKey(const P* p, std::string* k) {
    putHead(k, kTVXParametricGeometryTorus, p);
    put(k, p->ringRadius), put(k, p->pipeRadius), put(k, p->ringSegments), put(k, p->pipeSegments);
    put(k, p->radialSpan);
}

// Text: the mesh of the text frame set on the geometry; none without one.
TVXTextFrame* textFrameOf(const P* p) {
    // The field is a general object reference, so its type is checked before the cast.
    if (!p->textFrame || RfGetTypeID(p->textFrame) != TVXTextFrameGetTypeID()) return nullptr;
    return TVXSelf<TVXTextFrame>(p->textFrame);
}
// The chamfer radius and the flatness are copied to the text frame first, because the builder
// receives the frame and is not given these two numbers itself. The frame is written to when a
// value differs. The mesh is asked for with primitive type 0, whatever the block holds.
Ref<TVXMesh> textMesh(const P* p) {
    TVXTextFrame* frame = textFrameOf(p);
    if (!frame) return nullptr;
    if (TVXTextFrameGetChamfer(frame) != double(p->chamferRadius)) TVXTextFrameSetChamfer(frame, p->chamferRadius);
    if (TVXTextFrameGetFlatness(frame) != double(p->flatness)) TVXTextFrameSetFlatness(frame, p->flatness);
    return transformed(VXTVX_MeshCreateTextFrame(0, frame, p->chamferProfile, p->chamferSegments, p->extrusionDepth,
                                                 p->textOffset[0], p->textOffset[1]),
                       p);
}
bool textBox(TVXParametricGeometry* g, TVXVector3* mn, TVXVector3* mx) {
    const P& p = params(g);
    // This function is not given the text offset, so it has to be added here, exactly once.
    if (!TVXTextGetBoundingBoxForTextParameters(mn, mx, p.textFrame, f(p.extrusionDepth))) return false;
    // Where the mesh puts the lines: moved by the text offset too.
    mn->x += p.textOffset[0], mx->x += p.textOffset[0];
    mn->y += p.textOffset[1], mx->y += p.textOffset[1];
    return true;
}
bool textSphere(TVXParametricGeometry* g, TVXSphere* s) {
    const P& p = params(g);
    if (!TVXTextGetBoundingSphereForTextParameters(s, p.textFrame, f(p.extrusionDepth))) return false;
    // Moving the centre is enough, as an offset leaves the radius unchanged.
    s->center.x += p.textOffset[0];
    s->center.y += p.textOffset[1];
    return true;
}
// Flat text with natural alignment and no truncation. No text frame is set here, so there is no
// mesh until TVXParametricGeometrySetTextFrame supplies one.
void textDefaults(TVXParametricGeometry* g) {
    TVXParametricGeometrySetPointerValue(g, kTVXPrimitiveChamferProfile, kChamferProfileRound);
    setInts(g, {{kTVXPrimitiveChamferSegments, 10}, {kTVXPrimitiveWrapped, 0}});
    setFloats(g, {{kTVXPrimitiveFlatness, 0.6}, {kTVXPrimitiveChamferRadius, 0}, {kTVXPrimitiveExtrusionDepth, 0}});
    TVXParametricGeometrySetStringValue(g, kTVXPrimitiveAlignmentMode, kTVXPrimitiveAlignmentNatural);
    TVXParametricGeometrySetStringValue(g, kTVXPrimitiveTruncationMode, kTVXPrimitiveTruncationNone);
}
// Writes the address, so the key tells which object is used and not what it contains. This works
// because the cache entry retains the objects written this way.
void putIdentity(std::string* key, RfTypeRef object) { put(key, reinterpret_cast<uintptr_t>(object)); }
// Strings are written by content and other objects by identity. The string and the font are part
// of the key although textMesh does not read them directly.
void textKey(const P* p, std::string* k) {
    putHead(k, kTVXParametricGeometryText, p);
    putIdentity(k, p->font);
    putText(k, p->string);
    put(k, p->textOffset[0]), put(k, p->textOffset[1]);
    putIdentity(k, p->textFrame), putIdentity(k, p->negationInfo), putIdentity(k, p->containerFrame);
    put(k, reinterpret_cast<uintptr_t>(p->chamferProfile));
    put(k, p->chamferSegments), put(k, p->wrapped);
    put(k, p->flatness), put(k, p->chamferRadius), put(k, p->extrusionDepth);
    putText(k, p->alignmentMode), putText(k, p->truncationMode);
}

}  // namespace

// The entries are positional: mesh, bounding box, bounding sphere, defaults, key. A new kind needs
// a table like these and a value of its own to pass to putHead.
const TVXParametricGeometryCallBacks kTVXPlaneCallBacks = {planeMesh, planeBox, planeSphere, planeDefaults, planeKey};
const TVXParametricGeometryCallBacks kTVXBoxCallBacks = {boxMesh, boxBox, boxSphere, boxDefaults, boxKey};
const TVXParametricGeometryCallBacks kTVXPyramidCallBacks = {pyramidMesh, pyramidBox, pyramidSphere, pyramidDefaults,
                                                             pyramidKey};
const TVXParametricGeometryCallBacks kTVXSphereCallBacks = {sphereMesh, sphereBox, sphereSphere, sphereDefaults,
                                                            sphereKey};
const TVXParametricGeometryCallBacks kTVXCylinderCallBacks = {cylinderMesh, cylinderBox, cylinderSphere,
                                                              cylinderDefaults, cylinderKey};
const TVXParametricGeometryCallBacks kTVXConeCallBacks = {coneMesh, coneBox, coneSphere, coneDefaults, coneKey};
const TVXParametricGeometryCallBacks kTVXTubeCallBacks = {tubeMesh, tubeBox, tubeSphere, tubeDefaults, tubeKey};
const TVXParametricGeometryCallBacks kTVXCapsuleCallBacks = {capsuleMesh, capsuleBox, capsuleSphere, capsuleDefaults,
                                                             capsuleKey};
const TVXParametricGeometryCallBacks kTVXTorusCallBacks = {torusMesh, torusBox, torusSphere, torusDefaults, torusKey};
const TVXParametricGeometryCallBacks kTVXTextCallBacks = {textMesh, textBox, textSphere, textDefaults, textKey};

RfTypeID TVXParametricGeometryGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kParametricGeometryContextClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity,
                           VXTVX_GeometryGetTypeID());
}

bool TVXIsParametricGeometry(RfTypeRef object) {
    return object && TVXTypeIsKindOf(RfGetTypeID(object), TVXParametricGeometryGetTypeID());
}

TVXParametricGeometryPart* TVXParametricGeometryGetPart(TVXGeometry* geometry) { return partOf(geometry); }

// Hands out the live block. Writing through it bypasses the setters, so call
// TVXParametricGeometryInvalidate before the write, while the old key can still be computed, and
// retain objects stored this way.
TVXGeometryParameters* TVXParametricGeometryGetParameters(TVXGeometry* geometry) {
    Part* q = partOf(geometry);
    return q ? &q->parameters : nullptr;
}

// The new geometry starts with a white diffuse material. The parameter block is copied and its
// objects are retained, so the caller keeps its own references.
Ref<TVXParametricGeometry> TVXParametricGeometryCreate(const TVXGeometryParameters* parameters,
                                                       const TVXParametricGeometryCallBacks* callbacks) {
    return makeInstance(parameters, callbacks, true);
}

// The instance first takes the parameters and callbacks, then TVXParametricGeometryCopy runs over
// it. Taking the parameters twice is balanced, since the second copy releases what the first
// retained.
Ref<TVXParametricGeometry> TVXParametricGeometryCreateCopy(TVXParametricGeometry* input) {
    if (!TVX_CHECK_ARGUMENT(input)) return nullptr;
    const Part* q = partOf(input);
    if (!q) return nullptr;
    Ref<TVXParametricGeometry> copy = makeInstance(&q->parameters, &q->callbacks, false);
    if (copy) TVXParametricGeometryCopy(input, copy.get());
    return copy;
}

void TVXParametricGeometryCopy(TVXParametricGeometry* source, TVXParametricGeometry* destination) {
    if (!TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(destination) || source == destination) return;
    Part* from = partOf(source);
    Part* to = partOf(destination);
    if (!from || !to) return;
    // Gives back the destination's cached mesh while its old parameters can still produce the key.
    TVXParametricGeometryInvalidate(destination);
    // A source that cannot make meshes leaves the destination's callbacks in place.
    if (from->callbacks.createMesh) to->callbacks = from->callbacks;
    P copied = from->parameters;
    // The assignments copy bare references, so the destination's own share of them is taken here.
    retainObjects(&copied);
    releaseObjects(&to->parameters);
    // Must precede takeCount below, which computes the key from these parameters.
    to->parameters = copied;
    TVXGeometryCopy(source, destination);
    // The copy shows the source's cached mesh, so it holds a count of its own.
    if (from->countedMesh && from->countedMesh == destination->mesh) takeCount(destination, to);
}

double TVXParametricGeometryGetFloatValue(TVXParametricGeometry* g, const char* key) {
    const Part* q = partOf(g);
    const FloatField* field = q ? find(kFloatFields, key) : nullptr;
    return field ? double(q->parameters.*(field->field)) : 0;
}

// Answers true when the parameter was written; an unknown key or an equal value leaves the mesh
// alone. The mesh is dropped before the write because its cache count is found through the old
// parameters; the other setters keep the same order.
bool TVXParametricGeometrySetFloatValue(TVXParametricGeometry* g, const char* key, double value) {
    Part* q = partOf(g);
    const FloatField* field = q ? find(kFloatFields, key) : nullptr;
    if (!field || double(q->parameters.*(field->field)) == value) return false;
    TVXParametricGeometryInvalidate(g);
    q->parameters.*(field->field) = float(value);
    return true;
}

int64_t TVXParametricGeometryGetIntValue(TVXParametricGeometry* g, const char* key) {
    const Part* q = partOf(g);
    const IntField* field = q ? find(kIntFields, key) : nullptr;
    return field ? q->parameters.*(field->field) : 0;
}

bool TVXParametricGeometrySetIntValue(TVXParametricGeometry* g, const char* key, int64_t value) {
    Part* q = partOf(g);
    const IntField* field = q ? find(kIntFields, key) : nullptr;
    // Clamped before the comparison, so 3000000000 is stored as 2147483647 and setting it again
    // changes nothing.
    const int32_t stored = int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    if (!field || q->parameters.*(field->field) == stored) return false;
    TVXParametricGeometryInvalidate(g);
    q->parameters.*(field->field) = stored;
    return true;
}

// The characters belong to the stored string and may become invalid when the key is set to another
// text or the geometry is freed. Null for an unknown key or an unset string.
const char* TVXParametricGeometryGetStringValue(TVXParametricGeometry* g, const char* key) {
    const Part* q = partOf(g);
    const ObjectField* field = q ? find(kStringFields, key) : nullptr;
    const std::string* text =
        field && q->parameters.*(field->field) ? RfStringGetText(q->parameters.*(field->field)) : nullptr;
    return text ? text->c_str() : nullptr;
}

// Compares characters, so an equal text keeps the stored string and the mesh. Null is refused,
// which means a string can be replaced but not cleared here.
bool TVXParametricGeometrySetStringValue(TVXParametricGeometry* g, const char* key, const char* value) {
    Part* q = partOf(g);
    const ObjectField* field = q ? find(kStringFields, key) : nullptr;
    if (!field || !value) return false;
    RfTypeRef& stored = q->parameters.*(field->field);
    const std::string* text = stored ? RfStringGetText(stored) : nullptr;
    if (text && *text == value) return false;
    TVXParametricGeometryInvalidate(g);
    TVXRelease(stored);
    stored = RfStringCreateWithText(value).leak();
    return true;
}

const TVXMatrix4x4* TVXParametricGeometryGetTransformValue(TVXParametricGeometry* g) {
    const Part* q = partOf(g);
    return q ? &q->parameters.transform : nullptr;
}

// An equal matrix is not a change. The transform is part of the key of each kind here, so a new
// one leads to another cache entry.
bool TVXParametricGeometrySetTransformValue(TVXParametricGeometry* g, const TVXMatrix4x4* matrix) {
    Part* q = partOf(g);
    if (!q || !matrix || TVXMatrix4x4IsEqualToMatrix4x4(&q->parameters.transform, matrix)) return false;
    TVXParametricGeometryInvalidate(g);
    q->parameters.transform = *matrix;
    return true;
}

// The reference is borrowed: retain it to keep it beyond the next change of the field.
RfTypeRef TVXParametricGeometryGetRfTypePointerValue(TVXParametricGeometry* g, const char* key) {
    const Part* q = partOf(g);
    const ObjectField* field = q ? find(kObjectFields, key) : nullptr;
    return field ? q->parameters.*(field->field) : nullptr;
}

bool TVXParametricGeometrySetRfTypePointerValue(TVXParametricGeometry* g, const char* key, RfTypeRef value) {
    Part* q = partOf(g);
    const ObjectField* field = q ? find(kObjectFields, key) : nullptr;
    if (!field || q->parameters.*(field->field) == value) return false;
    TVXParametricGeometryInvalidate(g);
    // The new object is retained before the old one is released, because the old one may hold the
    // last other reference to it.
    TVXRetain(value);
    TVXRelease(q->parameters.*(field->field));
    q->parameters.*(field->field) = value;
    return true;
}

// The chamfer profile is the one key of this kind; others read as null.
TVXChamferProfile TVXParametricGeometryGetPointerValue(TVXParametricGeometry* g, const char* key) {
    const Part* q = key == kTVXPrimitiveChamferProfile ? partOf(g) : nullptr;
    return q ? q->parameters.chamferProfile : nullptr;
}

bool TVXParametricGeometrySetPointerValue(TVXParametricGeometry* g, const char* key, TVXChamferProfile value) {
    Part* q = key == kTVXPrimitiveChamferProfile ? partOf(g) : nullptr;
    if (!q || q->parameters.chamferProfile == value) return false;
    TVXParametricGeometryInvalidate(g);
    q->parameters.chamferProfile = value;
    return true;
}

void TVXParametricGeometryInvalidate(TVXParametricGeometry* g) {
    // New parameters give a new box, whether or not a mesh was made.
    _TVXNodeRecordChange(nullptr, kTVXNodeChangeStructure);
    // Without a mesh there is no count to give back. releaseCount needs the parameters as they
    // were when the mesh was made, so callers must change them after this function returns, not
    // before.
    Part* q = g && g->mesh ? partOf(g) : nullptr;
    if (!q) return;
    releaseCount(q);
    VXTVX_GeometrySetMesh(g, nullptr);
}

// Shows the cached mesh for the current parameters, building it on a miss. Of two geometries with
// equal keys, the first builds the mesh and the second finds the entry, whose count goes from 1 to
// 2.
void TVXParametricGeometryValidate(TVXGeometry* g) {
    // Called on every read of the mesh: a geometry that shows one is done before any look-up.
    if (!g || g->mesh) return;
    Part* q = partOf(g);
    if (!q || !q->callbacks.createMesh) return;
    const std::string key = keyOf(q);
    Ref<TVXMesh> mesh;
    {
        std::lock_guard<std::mutex> lock(cacheLock());
        auto found = cache().find(key);
        if (found != cache().end()) {
            // Counted while the lock is held, so another thread cannot drop the entry between the
            // look-up and the count.
            ++found->second.count;
            mesh = found->second.mesh;
        }
    }
    if (!mesh) {
        // Built with the lock released, so a slow mesh does not hold up other geometries; the
        // price is that two threads may build the same one. On failure nothing is stored and the
        // next read tries again.
        mesh = q->callbacks.createMesh(&q->parameters);
        if (!mesh) return;
        CacheEntry entry{mesh, 1, {}};
        // The entry retains the objects of the block, which covers the addresses written by
        // putIdentity.
        for (RfTypeRef P::*field : kRetainedFields)
            if (RfTypeRef object = q->parameters.*field) entry.keyObjects.emplace_back(const_cast<KsObject*>(object));
        std::lock_guard<std::mutex> lock(cacheLock());
        // emplace leaves an existing entry alone, which is how a mesh stored in the meantime is
        // noticed.
        auto [at, inserted] = cache().emplace(key, std::move(entry));
        if (!inserted) {
            // Another thread built the same parameters meanwhile: share its mesh.
            ++at->second.count;
            mesh = at->second.mesh;
        }
    }
    // Records which mesh was counted, so that releaseCount can give back exactly this count later.
    q->countedMesh = mesh.get();
    VXTVX_GeometrySetMesh_(g, mesh.get());
}

// Looks without changing a count. The answer is 0 when the cache has no such entry, and also when
// the parameters or the key callback are absent.
int64_t TVXParametricGeometryCacheCountForParameters(const TVXGeometryParameters* parameters,
                                                     const TVXParametricGeometryCallBacks* callbacks) {
    if (!parameters || !callbacks || !callbacks->hashParameters) return 0;
    std::string key;
    callbacks->hashParameters(parameters, &key);
    std::lock_guard<std::mutex> lock(cacheLock());
    auto found = cache().find(key);
    return found == cache().end() ? 0 : found->second.count;
}

// A plane has no thickness, so z is 0 at both corners.
bool TVXPlaneGetBoundingBoxForPlaneParameters(TVXVector3* mn, TVXVector3* mx, double w, double h) {
    return boxOf(mn, mx, {-w / 2, -h / 2, 0}, {w / 2, h / 2, 0});
}
bool TVXBoxGetBoundingBoxForBoxParameters(TVXVector3* mn, TVXVector3* mx, double w, double h, double l) {
    return boxOf(mn, mx, {-w / 2, -h / 2, -l / 2}, {w / 2, h / 2, l / 2});
}
// x and z are centred while y starts at the base: width 2, height 3 and length 4 give (−1, 0, −2)
// to (1, 3, 2).
bool TVXPyramidGetBoundingBoxForPyramidParameters(TVXVector3* mn, TVXVector3* mx, double w, double h, double l) {
    return boxOf(mn, mx, {-w / 2, 0, -l / 2}, {w / 2, h, l / 2});
}
bool TVXSphereGetBoundingBoxForSphereParameters(TVXVector3* mn, TVXVector3* mx, double r) {
    return boxOf(mn, mx, {-r, -r, -r}, {r, r, r});
}
bool TVXCylinderGetBoundingBoxForCylinderParameters(TVXVector3* mn, TVXVector3* mx, double r, double h) {
    return boxOf(mn, mx, {-r, -h / 2, -r}, {r, h / 2, r});
}
bool TVXConeGetBoundingBoxForConeParameters(TVXVector3* mn, TVXVector3* mx, double top, double bottom, double h) {
    const double r = std::max(top, bottom);
    return boxOf(mn, mx, {-r, -h / 2, -r}, {r, h / 2, r});
}
bool TVXTubeGetBoundingBoxForTubeParameters(TVXVector3* mn, TVXVector3* mx, double outer, double h) {
    return boxOf(mn, mx, {-outer, -h / 2, -outer}, {outer, h / 2, outer});
}
bool TVXCapsuleGetBoundingBoxForCapsuleParameters(TVXVector3* mn, TVXVector3* mx, double r, double h) {
    return boxOf(mn, mx, {-r, -h / 2, -r}, {r, h / 2, r});
}
bool TVXTorusGetBoundingBoxForTorusParameters(TVXVector3* mn, TVXVector3* mx, double ring, double pipe) {
    const double s = ring + pipe;
    return boxOf(mn, mx, {-s, -pipe, -s}, {s, pipe, s});
}
// Half the diagonal: 3 by 4 gives 2.5.
bool TVXPlaneGetBoundingSphereForPlaneParameters(TVXSphere* sphere, double w, double h) {
    return sphereOf(sphere, std::sqrt(w * w + h * h) / 2);
}
bool TVXBoxGetBoundingSphereForBoxParameters(TVXSphere* sphere, double w, double h, double l) {
    return sphereOf(sphere, std::sqrt(w * w + h * h + l * l) / 2);
}
// The centre sits at half the height, the middle of the pyramid's box, so half the diagonal of
// that box reaches its corners.
bool TVXPyramidGetBoundingSphereForPyramidParameters(TVXSphere* sphere, double w, double h, double l) {
    return sphereOf(sphere, std::sqrt(w * w + h * h + l * l) / 2, {0, h / 2, 0});
}
bool TVXSphereGetBoundingSphereForSphereParameters(TVXSphere* sphere, double r) { return sphereOf(sphere, r); }
// The farthest points are the rims, r from the axis and h / 2 from the middle: r = 3 and h = 8
// give 5.
bool TVXCylinderGetBoundingSphereForCylinderParameters(TVXSphere* sphere, double r, double h) {
    return sphereOf(sphere, std::sqrt(r * r + h * h / 4));
}
// The cylinder's formula with the wider radius. The centre stays at half height even if the cone
// comes to a point, so the sphere is not necessarily the smallest one.
bool TVXConeGetBoundingSphereForConeParameters(TVXSphere* sphere, double top, double bottom, double h) {
    const double m = std::max(top, bottom);
    return sphereOf(sphere, std::sqrt(m * m + h * h / 4));
}
bool TVXTubeGetBoundingSphereForTubeParameters(TVXSphere* sphere, double outer, double h) {
    return sphereOf(sphere, std::sqrt(outer * outer + h * h / 4));
}
// The radius is ignored: the caps end at h / 2, and with a height of at least twice the radius the
// rest of the surface lies no farther from the centre.
bool TVXCapsuleGetBoundingSphereForCapsuleParameters(TVXSphere* sphere, double, double h) {
    return sphereOf(sphere, h / 2);
}
bool TVXTorusGetBoundingSphereForTorusParameters(TVXSphere* sphere, double ring, double pipe) {
    return sphereOf(sphere, ring + pipe);
}

// The frame is compared by address and retained for as long as the geometry holds it.
bool TVXParametricGeometrySetTextFrame(TVXParametricGeometry* g, TVXTextFrame* frame) {
    Part* q = partOf(g);
    if (!q || q->parameters.textFrame == frame) return false;
    TVXParametricGeometryInvalidate(g);
    TVXRetain(frame);
    TVXRelease(q->parameters.textFrame);
    q->parameters.textFrame = frame;
    return true;
}

TVXTextFrame* TVXParametricGeometryGetTextFrame(TVXParametricGeometry* g) {
    const Part* q = partOf(g);
    return q ? textFrameOf(&q->parameters) : nullptr;
}

// Both coordinates are set together, so one change drops the mesh once. The offset is part of the
// text key and is also added to the text bounds.
bool TVXParametricGeometrySetTextOffset(TVXParametricGeometry* g, double x, double y) {
    Part* q = partOf(g);
    if (!q || (q->parameters.textOffset[0] == x && q->parameters.textOffset[1] == y)) return false;
    TVXParametricGeometryInvalidate(g);
    q->parameters.textOffset[0] = x;
    q->parameters.textOffset[1] = y;
    return true;
}

bool TVXTextGetBoundingBoxForTextParameters(TVXVector3* mn, TVXVector3* mx, RfTypeRef textFrame, double depth) {
    if (!mn || !mx) return false;
    const TVXTextFrame* frame =
        textFrame && RfGetTypeID(textFrame) == TVXTextFrameGetTypeID() ? TVXSelf<TVXTextFrame>(textFrame) : nullptr;
    const DyRect r = TVXTextFrameGetBBox(frame);
    // As the mesh, which a negative depth extrudes as far.
    const double half = std::fabs(depth) / 2;
    // A depth of −4 gives z from −2 to 2, the same as a depth of 4.
    return boxOf(mn, mx, {r.origin.x, r.origin.y, -half},
                 {r.origin.x + r.size.width, r.origin.y + r.size.height, half});
}

// Half the diagonal of the text's box, about the box's centre. The box goes into locals so that a
// failure leaves the sphere untouched.
bool TVXTextGetBoundingSphereForTextParameters(TVXSphere* sphere, RfTypeRef textFrame, double depth) {
    TVXVector3 mn{}, mx{};
    if (!sphere || !TVXTextGetBoundingBoxForTextParameters(&mn, &mx, textFrame, depth)) return false;
    const TVXVector3 centre{(mn.x + mx.x) / 2, (mn.y + mx.y) / 2, (mn.z + mx.z) / 2};
    return sphereOf(sphere, std::hypot(mx.x - centre.x, mx.y - centre.y, mx.z - centre.z), centre);
}
