#pragma once
// Model descriptions and key-path resolution: a dotted key path such as transform.position.x or
// rotation.quaternion, applied to an engine object, names the object that owns the driven value,
// the value's address, its base type and its type semantic. Animation targets are made from the
// description, and every write through one is sized from that base type.
//
// Owner kinds resolved here: nodes (transform, its matrix, position, scale, pivot and rotation,
// alpha, hidden, camera, light, geometry, kernel), cameras, lights, floors, parametric geometries,
// effects and materials (their common profile's values and property slots: colour, image
// reference, texture-coordinate transforms, sampler border colour), transforms, rotations (matrix, Euler angles,
// quaternion, axis-angle and its components), morphers (weights by index, bounds-checked) and generic sources. A first
// component "/id" names the object of that identifier below the given one.

#include <cstdint>

#include "engine/animation/TVXAnimationTarget.h"
#include "engine/core/TVXLibrary.h"
#include "engine/foundation/TVXRuntime.h"

// The components of key paths, by the owner that takes them (a name means the same wherever it is
// accepted). "position" is a synonym of the translation; vector, colour and matrix components
// ("x", "(0)", "r", "m00", ...) have no constants.
// Node
extern const char* const kTVXModelPathTransform;
extern const char* const kTVXModelPathAlpha;
extern const char* const kTVXModelPathHidden;
extern const char* const kTVXModelPathAttributes;
extern const char* const kTVXModelPathCamera;
extern const char* const kTVXModelPathLight;
extern const char* const kTVXModelPathGeometry;
extern const char* const kTVXModelPathKernel;
// Transforms
extern const char* const kTVXModelPathMatrix;
extern const char* const kTVXModelPathTranslation;
extern const char* const kTVXModelPathRotation;
extern const char* const kTVXModelPathScale;
extern const char* const kTVXModelPathPivot;
// Rotation forms
extern const char* const kTVXModelPathEuler;
extern const char* const kTVXModelPathAxisAngle;
extern const char* const kTVXModelPathQuaternion;
// Camera
extern const char* const kTVXModelPathFocalDepth;
extern const char* const kTVXModelPathAperture;
extern const char* const kTVXModelPathFOVX;
extern const char* const kTVXModelPathFOVY;
extern const char* const kTVXModelPathMAGX;
extern const char* const kTVXModelPathMAGY;
extern const char* const kTVXModelPathZNear;
extern const char* const kTVXModelPathZFar;
// Light
extern const char* const kTVXModelPathColor;
extern const char* const kTVXModelPathShadowColor;
extern const char* const kTVXModelPathShadowSoftenFactor;
extern const char* const kTVXModelPathAttenuationStart;
extern const char* const kTVXModelPathAttenuationEnd;
extern const char* const kTVXModelPathAttenuationFalloffExponent;
extern const char* const kTVXModelPathSpotInnerAngle;
extern const char* const kTVXModelPathSpotOuterAngle;
extern const char* const kTVXModelPathSpotFalloffExponent;
// Floor
extern const char* const kTVXModelPathFloorReflectivity;
extern const char* const kTVXModelPathFloorReflectionBlur;
extern const char* const kTVXModelPathFloorReflectionJittering;
extern const char* const kTVXModelPathFloorReflectionFallOffStart;
extern const char* const kTVXModelPathFloorReflectionFallOffEnd;
// Effect and its common profile
extern const char* const kTVXModelPathCommonProfile;
extern const char* const kTVXModelPathDiffuse;
extern const char* const kTVXModelPathAmbient;
extern const char* const kTVXModelPathSpecular;
extern const char* const kTVXModelPathEmission;
extern const char* const kTVXModelPathReflective;
extern const char* const kTVXModelPathNormal;
extern const char* const kTVXModelPathTransparent;
extern const char* const kTVXModelPathFilter;
extern const char* const kTVXModelPathShininess;
extern const char* const kTVXModelPathTransparency;
extern const char* const kTVXModelPathDoubleSided;
extern const char* const kTVXModelPathPerPixelLit;
extern const char* const kTVXModelPathCullMode;
extern const char* const kTVXModelPathLockAmbientDiffuse;
extern const char* const kTVXModelPathAvoidsOverlighting;
// Effect property
extern const char* const kTVXModelPathTexture;
extern const char* const kTVXModelPathImage;
extern const char* const kTVXModelPathImageTransform;
extern const char* const kTVXModelPathBorderColor;
// Morpher
extern const char* const kTVXModelPathWeight;
// Parametric geometry, 32-bit float values
extern const char* const kTVXModelPathWidth;
extern const char* const kTVXModelPathHeight;
extern const char* const kTVXModelPathLength;
extern const char* const kTVXModelPathChamferRadius;
extern const char* const kTVXModelPathRadius;
extern const char* const kTVXModelPathCapRadius;
extern const char* const kTVXModelPathTopRadius;
extern const char* const kTVXModelPathBottomRadius;
extern const char* const kTVXModelPathInnerRadius;
extern const char* const kTVXModelPathOuterRadius;
extern const char* const kTVXModelPathRingRadius;
extern const char* const kTVXModelPathPipeRadius;
extern const char* const kTVXModelPathRadialSpan;
extern const char* const kTVXModelPathExtrusionDepth;
extern const char* const kTVXModelPathFlatness;
// Parametric geometry, 32-bit integer values
extern const char* const kTVXModelPathWidthSegmentCount;
extern const char* const kTVXModelPathHeightSegmentCount;
extern const char* const kTVXModelPathLengthSegmentCount;
extern const char* const kTVXModelPathChamferSegmentCount;
extern const char* const kTVXModelPathSegmentCount;
extern const char* const kTVXModelPathRadialSegmentCount;
extern const char* const kTVXModelPathCapSegmentCount;
extern const char* const kTVXModelPathRingSegmentCount;
extern const char* const kTVXModelPathPipeSegmentCount;

struct TVXModelDescriptionBody {
    RfTypeRef owner;  // not retained
    void* address;
    uint32_t baseType;
    uint32_t typeSemantic;
    RfTypeRef pathRoot;  // retained: the object the path was resolved on, or null
    RfTypeRef path;      // retained string: the key path as given, or null
};
using TVXModelDescription = RfInstanceOf<TVXModelDescriptionBody>;

RfTypeID TVXModelDescriptionGetTypeID();
Ref<TVXModelDescription> TVXModelDescriptionCreate();
RfTypeRef TVXModelDescriptionGetOwner(TVXModelDescription* description);
void* TVXModelDescriptionGetAddress(TVXModelDescription* description);
TVXBaseType TVXModelDescriptionGetBaseType(TVXModelDescription* description);
TVXTypeSemantic TVXModelDescriptionGetTypeSemantic(TVXModelDescription* description);
size_t TVXModelDescriptionGetSizeOf(TVXModelDescription* description);

// The components of the path, split at ".", without empty ones.
Ref<RfArray> TVXCreatePathComponentsFromString(const char* path);
// The same split: key paths are dotted whatever separator the caller names, so that a path
// means one thing to every reader.
Ref<RfArray> TVXCreatePathComponentsFromStringAndSeparator(const char* path, const char* separator);
// The object the first component names when it is "/id" (the flag tells whether it was one, also
// when nothing is found), or null. With a library, its entry of that unique identifier comes first,
// then its entry of that document identifier, then the object of that identifier below the root.
RfTypeRef TVXModelDescriptionResolveRootComponentInPath(RfArrayRef components, RfTypeRef root, TVXLibraryRef library,
                                                        bool* named);
// A new description (owner set, nothing addressed when the path names nothing), or null for a
// null object. The library, when given, resolves a leading "/id" first. With `log`, components
// that are not recognised are logged.
Ref<TVXModelDescription> TVXRfTypeCopyModelInfoAtSplittedPath(RfTypeRef object, RfArrayRef components,
                                                              TVXLibraryRef library, bool log);
Ref<TVXModelDescription> TVXRfTypeCopyModelInfoAtPath(RfTypeRef object, const char* path, bool log);
// The entity whose key paths reach the object: the object itself when it is an entity; otherwise
// null, with the log line naming its type.
RfTypeRef TVXModelPathResolverFindRootEntityForRfType(RfTypeRef object, TVXLibraryRef library);

// What "kernel.<parameter>" needs of the OpenCL profile a node keeps under kTVXOpenCLProfileKey.
// The profile belongs to the effects layer above, which installs these: the profile's parameter of
// an identifier (or null), and a parameter's value object (a typed value for single values).
struct TVXModelPathKernelCallBacks {
    RfTypeRef (*getParameterWithID)(RfTypeRef profile, RfTypeRef identifier);
    RfTypeRef (*getParameterValue)(RfTypeRef parameter);
};
// Null removes them; without them no parameter is found.
void TVXModelPathSetKernelCallBacks(const TVXModelPathKernelCallBacks* callBacks);
// A target of the description's owner, address, base type and semantic; null when nothing is
// addressed.
// The target keeps the object and key path the description was resolved from, so that a scene
// written with its animations names what each plays on.
Ref<TVXAnimationTarget> TVXAnimationTargetCreateWithModelDescription(TVXModelDescription* description);
