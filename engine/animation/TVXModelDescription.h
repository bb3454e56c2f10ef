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

struct TVXModelDescriptionBody {
    RfTypeRef owner;  // not retained
    void* address;
    uint32_t baseType;
    uint32_t typeSemantic;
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
Ref<TVXAnimationTarget> TVXAnimationTargetCreateWithModelDescription(TVXModelDescription* description);
