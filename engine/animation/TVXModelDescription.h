#pragma once
// Model descriptions and key-path resolution: a dotted key path such as transform.position.x or
// rotation.quaternion, applied to an engine object, names the object that owns the driven value,
// the value's address, its base type and its type semantic. Animation targets are made from the
// description, and every write through one is sized from that base type.
//
// Owner kinds resolved here: nodes (transform, its matrix, position, scale and rotation, alpha,
// hidden, camera, light, geometry), cameras, lights, floors, parametric geometries, transforms,
// rotations (matrix, Euler angles, quaternion, axis-angle and its components), morphers (weights
// by index, bounds-checked) and generic sources. A first component "/id" names the object of that
// identifier below the given one.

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
// A target of the description's owner, address, base type and semantic; null when nothing is
// addressed.
Ref<TVXAnimationTarget> TVXAnimationTargetCreateWithModelDescription(TVXModelDescription* description);
