#pragma once
// Parametric geometries: geometries whose mesh is built on demand from a small block of typed
// parameters (the sizes and segment counts of a plane, box, pyramid, sphere, cylinder, cone, tube,
// capsule or torus). A change of a parameter drops the mesh; the next request rebuilds it. Meshes
// of equal parameters are shared through one process-wide cache keyed by the kind and the bytes of
// its parameters, with a count of the geometries holding each: every geometry that takes a cached
// mesh (by validation or as a copy) counts once, and gives its count back when it drops the mesh
// or dies, so an entry lives exactly as long as a geometry shows it. Objects whose identity is part
// of a key stay retained by the entry, so a freed object's address cannot name another's mesh.
//
// Bounding volumes come from the parameters alone and follow the meshes: the round shapes run their
// height along y, the pyramid from its base at y = 0 to its apex at y = height. The vertex
// transformation moves the mesh, not the bounding volumes.
//
// Keys are compared by identity: a key with the same characters but another address matches no
// parameter. Created, changed and validated on the thread that owns the scene; the cache itself is
// locked, as meshes of several scenes share it.

#include <cstdint>
#include <string>

#include "engine/core/TVXGeometry.h"
#include "engine/math/TVXMathTypes.h"
#include "engine/primitives/TVXText.h"

extern const char* const kTVXPrimitiveWidth;                  // "width"
extern const char* const kTVXPrimitiveHeight;                 // "height"
extern const char* const kTVXPrimitiveLength;                 // "length"
extern const char* const kTVXPrimitiveChamferRadius;          // "chamfer radius"
extern const char* const kTVXPrimitiveRadius;                 // "radius"
extern const char* const kTVXPrimitiveTopRadius;              // "top radius"
extern const char* const kTVXPrimitiveBottomRadius;           // "bottom radius"
extern const char* const kTVXPrimitiveInnerRadius;            // "inner radius"
extern const char* const kTVXPrimitiveOuterRadius;            // "outer radius"
extern const char* const kTVXPrimitiveRingRadius;             // "ring radius"
extern const char* const kTVXPrimitivePipeRadius;             // "pipe radius"
extern const char* const kTVXPrimitiveRadialSpan;             // "kPrimitiveRadialSpan"
extern const char* const kTVXPrimitiveWidthSegments;          // "kPrimitiveWidthSegments"
extern const char* const kTVXPrimitiveHeightSegments;         // "kPrimitiveHeightSegments"
extern const char* const kTVXPrimitiveLengthSegments;         // "kPrimitiveLengthSegments"
extern const char* const kTVXPrimitiveChamferSegments;        // "kPrimitiveChamferSegments"
extern const char* const kTVXPrimitiveSphereSegments;         // "kPrimitiveSphereSegments"
extern const char* const kTVXPrimitiveRotationSegments;       // "kPrimitiveRotationSegments"
extern const char* const kTVXPrimitiveCapSegments;            // "kPrimitiveCapSegments"
extern const char* const kTVXPrimitiveRingSegments;           // "kPrimitiveRingSegments"
extern const char* const kTVXPrimitivePipeSegments;           // "kPrimitivePipeSegments"
extern const char* const kTVXPrimitiveType;                   // "kPrimitiveType"
extern const char* const kTVXPrimitiveSphereType;             // "kPrimitiveSphereType"
extern const char* const kTVXPrimitiveFlatness;               // "flatness"
extern const char* const kTVXPrimitiveExtrusionDepth;         // "extrusionDepth"
extern const char* const kTVXPrimitiveChamferProfile;         // "kTVXPrimitiveChamferProfile"
extern const char* const kTVXPrimitiveString;                 // "kPrimitiveString"
extern const char* const kTVXPrimitiveWrapped;                // "kTVXPrimitiveWrapped"
extern const char* const kTVXPrimitiveContainerFrame;         // "kTVXPrimitiveContainerFrame"
extern const char* const kTVXPrimitiveFont;                   // "kPrimitiveFont"
extern const char* const kTVXPrimitiveAlignmentMode;          // "kTVXPrimitiveAlignmentMode"
extern const char* const kTVXPrimitiveTruncationMode;         // "kTVXPrimitiveTruncationMode"
extern const char* const kTVXPrimitiveNegationInfo;           // "kTVXPrimitiveNegationInfo"
extern const char* const kTVXPrimitiveGenerateSmoothedEdges;  // "kPrimitiveGenerateSmoothedEdges"
extern const char* const kTVXPrimitiveVertexTransformation;   // "kPrimitiveVertexTransformation"
extern const char* const kTVXPrimitiveGeosphereBase;          // "kPrimitiveGeosphereBase"

// The cross-section of a chamfered edge: for t in [0, 1], a 2-D point and a 2-D normal.
using TVXChamferProfile = void (*)(double t, double point[2], double normal[2]);
void kChamferProfileRound(double t, double point[2], double normal[2]);
void kChamferProfileInnerRound(double t, double point[2], double normal[2]);
void kChamferProfileStraight(double t, double point[2], double normal[2]);

// Object references are retained by the geometry that holds the block; strings (sphere type,
// alignment and truncation modes) are string objects of the characters given to the setter.
struct TVXGeometryParameters {
    float width, height, length, chamferRadius, radius, topRadius, bottomRadius, innerRadius, outerRadius, ringRadius,
        pipeRadius, radialSpan;
    int32_t widthSegments, heightSegments, lengthSegments, chamferSegments, sphereSegments, rotationSegments,
        capSegments, ringSegments, pipeSegments, primitiveType;
    RfTypeRef sphereType;
    TVXMatrix4x4 transform;
    float flatness, extrusionDepth;
    RfTypeRef textFrame;
    double textOffset[2];
    TVXChamferProfile chamferProfile;
    RfTypeRef string;
    int32_t wrapped;
    RfTypeRef containerFrame, font, alignmentMode, truncationMode, negationInfo;
};

enum TVXParametricGeometryType : int32_t {
    kTVXParametricGeometryPlane = 0,
    kTVXParametricGeometryBox = 1,
    kTVXParametricGeometryPyramid = 2,
    kTVXParametricGeometrySphere = 3,
    kTVXParametricGeometryCylinder = 4,
    kTVXParametricGeometryCone = 5,
    kTVXParametricGeometryTube = 6,
    kTVXParametricGeometryCapsule = 7,
    kTVXParametricGeometryTorus = 8,
    kTVXParametricGeometryText = 9,
};

// A parametric geometry is a geometry instance (an instance of the geometry's own body) of a
// registered subtype of the geometry type, so the geometry functions and the object model's cast
// take it as it is; its parameters live beside it, in a part made with it and freed with it.
using TVXParametricGeometry = TVXGeometry;

struct TVXParametricGeometryCallBacks {
    // A new mesh, or null when the kind's builder refuses the parameters.
    Ref<TVXMesh> (*createMesh)(const TVXGeometryParameters* parameters);
    bool (*getBoundingBox)(TVXParametricGeometry* geometry, TVXVector3* minimum, TVXVector3* maximum);
    bool (*getBoundingSphere)(TVXParametricGeometry* geometry, TVXSphere* sphere);
    void (*setUpDefaults)(TVXParametricGeometry* geometry);
    // Appends the kind's cache key: the kind, the primitive type, the transformation, its own fields.
    void (*hashParameters)(const TVXGeometryParameters* parameters, std::string* key);
};

extern const TVXParametricGeometryCallBacks kTVXPlaneCallBacks;
extern const TVXParametricGeometryCallBacks kTVXBoxCallBacks;
extern const TVXParametricGeometryCallBacks kTVXPyramidCallBacks;
extern const TVXParametricGeometryCallBacks kTVXSphereCallBacks;
extern const TVXParametricGeometryCallBacks kTVXCylinderCallBacks;
extern const TVXParametricGeometryCallBacks kTVXConeCallBacks;
extern const TVXParametricGeometryCallBacks kTVXTubeCallBacks;
extern const TVXParametricGeometryCallBacks kTVXCapsuleCallBacks;
extern const TVXParametricGeometryCallBacks kTVXTorusCallBacks;
// Extruded text: the mesh of the text frame set with TVXParametricGeometrySetTextFrame, lines
// moved by the text offset; no mesh without a frame (the string, font, container, wrapping,
// alignment, truncation and negation parameters are kept and keyed, not laid out).
extern const TVXParametricGeometryCallBacks kTVXTextCallBacks;

struct TVXParametricGeometryPart {
    TVXGeometryParameters parameters;
    TVXParametricGeometryCallBacks callbacks;
    TVXMesh* countedMesh;  // the cached mesh this geometry holds a count of, or null; not retained
};

RfTypeID TVXParametricGeometryGetTypeID();
// True for an instance of the parametric type (null: false).
bool TVXIsParametricGeometry(RfTypeRef object);
// The part of a parametric geometry, valid while it lives; null for null or any other geometry.
TVXParametricGeometryPart* TVXParametricGeometryGetPart(TVXGeometry* geometry);
TVXGeometryParameters* TVXParametricGeometryGetParameters(TVXGeometry* geometry);
// The geometry itself, for callers written against the geometry functions.
inline TVXGeometry* TVXParametricGeometryAsGeometry(TVXParametricGeometry* geometry) { return geometry; }
// With one white material; a null block takes the kind's defaults.
Ref<TVXParametricGeometry> TVXParametricGeometryCreate(const TVXGeometryParameters* parameters,
                                                       const TVXParametricGeometryCallBacks* callbacks);
// The same parameters, materials, mesh and attributes; null (with the null-argument report) for null.
Ref<TVXParametricGeometry> TVXParametricGeometryCreateCopy(TVXParametricGeometry* geometry);
void TVXParametricGeometryCopy(TVXParametricGeometry* source, TVXParametricGeometry* destination);

// Each setter answers true when it changed the stored value (dropping the mesh first), false when
// the value was equal, the key is not one of its family or the geometry is not a parametric one
// (nothing changes then); getters answer 0 or null for those.
double TVXParametricGeometryGetFloatValue(TVXParametricGeometry* geometry, const char* key);
bool TVXParametricGeometrySetFloatValue(TVXParametricGeometry* geometry, const char* key, double value);
int64_t TVXParametricGeometryGetIntValue(TVXParametricGeometry* geometry, const char* key);
bool TVXParametricGeometrySetIntValue(TVXParametricGeometry* geometry, const char* key, int64_t value);
// Sphere type, alignment mode, truncation mode; a null string changes nothing.
const char* TVXParametricGeometryGetStringValue(TVXParametricGeometry* geometry, const char* key);
bool TVXParametricGeometrySetStringValue(TVXParametricGeometry* geometry, const char* key, const char* value);
const TVXMatrix4x4* TVXParametricGeometryGetTransformValue(TVXParametricGeometry* geometry);
bool TVXParametricGeometrySetTransformValue(TVXParametricGeometry* geometry, const TVXMatrix4x4* matrix);
// String, font, negation info, container frame.
RfTypeRef TVXParametricGeometryGetRfTypePointerValue(TVXParametricGeometry* geometry, const char* key);
bool TVXParametricGeometrySetRfTypePointerValue(TVXParametricGeometry* geometry, const char* key, RfTypeRef value);
// The chamfer profile.
TVXChamferProfile TVXParametricGeometryGetPointerValue(TVXParametricGeometry* geometry, const char* key);
bool TVXParametricGeometrySetPointerValue(TVXParametricGeometry* geometry, const char* key, TVXChamferProfile value);

// The text frame (retained) and the text offset of the text kind; true when changed.
bool TVXParametricGeometrySetTextFrame(TVXParametricGeometry* geometry, TVXTextFrame* frame);
TVXTextFrame* TVXParametricGeometryGetTextFrame(TVXParametricGeometry* geometry);
bool TVXParametricGeometrySetTextOffset(TVXParametricGeometry* geometry, double x, double y);

// Drops the mesh, giving back its count in the cache.
void TVXParametricGeometryInvalidate(TVXParametricGeometry* geometry);
// The validation callback: takes the cached mesh of equal parameters, or builds and caches one.
void TVXParametricGeometryValidate(TVXGeometry* geometry);

// The cache entry of a key: its count, 0 when there is none.
int64_t TVXParametricGeometryCacheCountForParameters(const TVXGeometryParameters* parameters,
                                                     const TVXParametricGeometryCallBacks* callbacks);

// Bounding volumes from plain numbers; false for a null output.
bool TVXPlaneGetBoundingBoxForPlaneParameters(TVXVector3* minimum, TVXVector3* maximum, double w, double h);
bool TVXBoxGetBoundingBoxForBoxParameters(TVXVector3* minimum, TVXVector3* maximum, double w, double h, double l);
bool TVXPyramidGetBoundingBoxForPyramidParameters(TVXVector3* minimum, TVXVector3* maximum, double w, double h,
                                                  double l);
bool TVXSphereGetBoundingBoxForSphereParameters(TVXVector3* minimum, TVXVector3* maximum, double r);
bool TVXCylinderGetBoundingBoxForCylinderParameters(TVXVector3* minimum, TVXVector3* maximum, double r, double h);
bool TVXConeGetBoundingBoxForConeParameters(TVXVector3* minimum, TVXVector3* maximum, double top, double bottom,
                                            double h);
bool TVXTubeGetBoundingBoxForTubeParameters(TVXVector3* minimum, TVXVector3* maximum, double outer, double h);
bool TVXCapsuleGetBoundingBoxForCapsuleParameters(TVXVector3* minimum, TVXVector3* maximum, double r, double h);
bool TVXTorusGetBoundingBoxForTorusParameters(TVXVector3* minimum, TVXVector3* maximum, double ring, double pipe);
// The text frame's rectangle, −|depth|/2 .. |depth|/2 in z; a null or foreign frame gives the zero
// rectangle.
bool TVXTextGetBoundingBoxForTextParameters(TVXVector3* minimum, TVXVector3* maximum, RfTypeRef textFrame,
                                            double depth);
bool TVXTextGetBoundingSphereForTextParameters(TVXSphere* sphere, RfTypeRef textFrame, double depth);
bool TVXPlaneGetBoundingSphereForPlaneParameters(TVXSphere* sphere, double w, double h);
bool TVXBoxGetBoundingSphereForBoxParameters(TVXSphere* sphere, double w, double h, double l);
bool TVXPyramidGetBoundingSphereForPyramidParameters(TVXSphere* sphere, double w, double h, double l);
bool TVXSphereGetBoundingSphereForSphereParameters(TVXSphere* sphere, double r);
bool TVXCylinderGetBoundingSphereForCylinderParameters(TVXSphere* sphere, double r, double h);
bool TVXConeGetBoundingSphereForConeParameters(TVXSphere* sphere, double top, double bottom, double h);
bool TVXTubeGetBoundingSphereForTubeParameters(TVXSphere* sphere, double outer, double h);
bool TVXCapsuleGetBoundingSphereForCapsuleParameters(TVXSphere* sphere, double r, double h);
bool TVXTorusGetBoundingSphereForTorusParameters(TVXSphere* sphere, double ring, double pipe);
