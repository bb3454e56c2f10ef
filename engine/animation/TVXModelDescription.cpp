/*
 * Turns a dotted path such as "transform.position.x" into the place in a live object that it
 * names: the owning object, a raw address, a base type and a semantic. The path is split into
 * components, an optional leading "/identifier" picks another starting object, and
 * Resolver::object chooses a method by the object's type. Those methods pass the path along with
 * the index of the next component and overwrite one shared description as they go down, so the
 * last write is the answer. A null address with no base type means that nothing can be animated
 * there. A resolved description can then be made into an animation target.
 */
#include "engine/animation/TVXModelDescription.h"

#include <atomic>
#include <string>
#include <vector>

#include "engine/core/TVXCamera.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXFloor.h"
#include "engine/core/TVXGenericSource.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXRotation.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/core/TVXTransforms.h"
#include "engine/core/TVXValue.h"
#include "engine/primitives/TVXParametricGeometry.h"

// Path components are compared with these texts exactly, including case. Some texts differ from
// their constant's name: kTVXModelPathFocalDepth is "focalDistance", kTVXModelPathFilter is
// "multiply" and kTVXModelPathAvoidsOverlighting is "avoidsOverLighting". Changing a text changes
// which paths resolve.
const char* const kTVXModelPathTransform = "transform";
const char* const kTVXModelPathAlpha = "alpha";
const char* const kTVXModelPathHidden = "hidden";
const char* const kTVXModelPathAttributes = "attributes";
const char* const kTVXModelPathCamera = "camera";
const char* const kTVXModelPathLight = "light";
const char* const kTVXModelPathGeometry = "geometry";
const char* const kTVXModelPathKernel = "kernel";
const char* const kTVXModelPathMatrix = "matrix";
const char* const kTVXModelPathTranslation = "translation";
const char* const kTVXModelPathRotation = "rotation";
const char* const kTVXModelPathScale = "scale";
const char* const kTVXModelPathPivot = "pivot";
const char* const kTVXModelPathEuler = "euler";
const char* const kTVXModelPathAxisAngle = "axisAngle";
const char* const kTVXModelPathQuaternion = "quaternion";
const char* const kTVXModelPathFocalDepth = "focalDistance";
const char* const kTVXModelPathAperture = "aperture";
const char* const kTVXModelPathFOVX = "xFov";
const char* const kTVXModelPathFOVY = "yFov";
const char* const kTVXModelPathMAGX = "xMag";
const char* const kTVXModelPathMAGY = "yMag";
const char* const kTVXModelPathZNear = "zNear";
const char* const kTVXModelPathZFar = "zFar";
const char* const kTVXModelPathColor = "color";
const char* const kTVXModelPathShadowColor = "shadowColor";
const char* const kTVXModelPathShadowSoftenFactor = "shadowSoftenFactor";
const char* const kTVXModelPathAttenuationStart = "attenuationStart";
const char* const kTVXModelPathAttenuationEnd = "attenuationEnd";
const char* const kTVXModelPathAttenuationFalloffExponent = "attenuationFalloffExponent";
const char* const kTVXModelPathSpotInnerAngle = "spotInnerAngle";
const char* const kTVXModelPathSpotOuterAngle = "spotOuterAngle";
const char* const kTVXModelPathSpotFalloffExponent = "spotFalloffExponent";
const char* const kTVXModelPathFloorReflectivity = "reflectivity";
const char* const kTVXModelPathFloorReflectionBlur = "reflectionBlur";
const char* const kTVXModelPathFloorReflectionJittering = "reflectionJittering";
const char* const kTVXModelPathFloorReflectionFallOffStart = "reflectionFalloffStart";
const char* const kTVXModelPathFloorReflectionFallOffEnd = "reflectionFalloffEnd";
const char* const kTVXModelPathCommonProfile = "commonProfile";
const char* const kTVXModelPathDiffuse = "diffuse";
const char* const kTVXModelPathAmbient = "ambient";
const char* const kTVXModelPathSpecular = "specular";
const char* const kTVXModelPathEmission = "emission";
const char* const kTVXModelPathReflective = "reflective";
const char* const kTVXModelPathNormal = "normal";
const char* const kTVXModelPathTransparent = "transparent";
const char* const kTVXModelPathFilter = "multiply";
const char* const kTVXModelPathShininess = "shininess";
const char* const kTVXModelPathTransparency = "transparency";
const char* const kTVXModelPathDoubleSided = "doubleSided";
const char* const kTVXModelPathPerPixelLit = "litPerPixel";
const char* const kTVXModelPathCullMode = "cullMode";
const char* const kTVXModelPathLockAmbientDiffuse = "lockAmbientWithDiffuse";
const char* const kTVXModelPathAvoidsOverlighting = "avoidsOverLighting";
const char* const kTVXModelPathTexture = "texture";
const char* const kTVXModelPathImage = "image";
const char* const kTVXModelPathImageTransform = "imageTransform";
const char* const kTVXModelPathBorderColor = "borderColor";
const char* const kTVXModelPathWeight = "weight";
const char* const kTVXModelPathWidth = "width";
const char* const kTVXModelPathHeight = "height";
const char* const kTVXModelPathLength = "length";
const char* const kTVXModelPathChamferRadius = "chamferRadius";
const char* const kTVXModelPathRadius = "radius";
const char* const kTVXModelPathCapRadius = "capRadius";
const char* const kTVXModelPathTopRadius = "topRadius";
const char* const kTVXModelPathBottomRadius = "bottomRadius";
const char* const kTVXModelPathInnerRadius = "innerRadius";
const char* const kTVXModelPathOuterRadius = "outerRadius";
const char* const kTVXModelPathRingRadius = "ringRadius";
const char* const kTVXModelPathPipeRadius = "pipeRadius";
const char* const kTVXModelPathRadialSpan = "radialSpan";
const char* const kTVXModelPathExtrusionDepth = "extrusionDepth";
const char* const kTVXModelPathFlatness = "flatness";
const char* const kTVXModelPathWidthSegmentCount = "widthSegmentCount";
const char* const kTVXModelPathHeightSegmentCount = "heightSegmentCount";
const char* const kTVXModelPathLengthSegmentCount = "lengthSegmentCount";
const char* const kTVXModelPathChamferSegmentCount = "chamferSegmentCount";
const char* const kTVXModelPathSegmentCount = "segmentCount";
const char* const kTVXModelPathRadialSegmentCount = "radialSegmentCount";
const char* const kTVXModelPathCapSegmentCount = "capSegmentCount";
const char* const kTVXModelPathRingSegmentCount = "ringSegmentCount";
const char* const kTVXModelPathPipeSegmentCount = "pipeSegmentCount";

namespace {

Ref<RfString> description(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXModelDescription>"); }
Ref<RfString> debugDescription(RfTypeRef object) { return description(object, nullptr); }
// Only pathRoot and path are owned by a description. The owner is stored by Resolver::set without
// a retain, so it must not be released here, and both owner and address are good only while
// something else keeps the object alive.
void descriptionFinalize(RfTypeRef object) {
    auto* d = TVXSelf<TVXModelDescription>(object);
    TVXRelease(d->pathRoot);
    TVXRelease(d->path);
    d->pathRoot = d->path = nullptr;
}
const TVXTypeRecord kDescriptionClass = {
    0, "TVXModelDescription", nullptr, nullptr, descriptionFinalize, nullptr, nullptr, description, debugDescription};

using Path = std::vector<std::string>;

// Null until TVXModelPathSetKernelCallBacks is called. The release store there pairs with the
// acquire load in Resolver::kernel, so a thread that sees the pointer also sees the table's
// contents as they were filled in before the call.
std::atomic<const TVXModelPathKernelCallBacks*> kernelCallBacks{nullptr};

// Walks a path through the object graph. In its methods p is the whole path and i the index of the
// next component to read; i may equal p.size(), which means the path ended at the current object
// or field.
struct Resolver {
    TVXModelDescriptionBody* out;
    bool log;

    // Replaces all four fields together, so nothing of a wider match survives a narrower one. For
    // "quaternion.x" the first call records a Vector4 with the quaternion semantic, and the
    // second, made by vector, records one scalar with the plain value semantic.
    void set(RfTypeRef owner, void* address, TVXBaseType type, TVXTypeSemantic semantic = kTVXTypeSemanticValue) {
        out->owner = owner;
        out->address = address;
        out->baseType = type;
        out->typeSemantic = uint32_t(semantic);
    }
    // Only logs; it does not touch the description, so callers clear the address themselves.
    // Passing true for always reports the component even when the caller asked for a quiet lookup.
    void unknown(const char* where, const std::string& component, bool always) {
        if (log || always) TVX_LOG_ERROR("%s unknown path %@", where, component);
    }

    // A component of a 3- or 4-vector of engine scalars.
    void vector(RfTypeRef owner, TVXFloat* v, int size, const Path& p, size_t i, const char* where) {
        // A path that ends here keeps what the caller has just set, which is the whole vector. The
        // same early return serves matrix and color.
        if (i >= p.size()) return;
        static const char* const names[4][2] = {{"x", "(0)"}, {"y", "(1)"}, {"z", "(2)"}, {"w", "(3)"}};
        // The size bounds the accepted names, so "w" or "(3)" is unknown on a 3-vector. Stepping
        // with v + k relies on the components lying next to each other in memory, as callers pass
        // the address of x.
        for (int k = 0; k < size; ++k)
            if (p[i] == names[k][0] || p[i] == names[k][1]) return set(owner, v + k, kTVXBaseTypeTVXFloat);
        set(owner, nullptr, kTVXBaseTypeNone);
        unknown(where, p[i], true);
    }

    void matrix(RfTypeRef owner, TVXMatrix4x4* m, const Path& p, size_t i) {
        if (i >= p.size()) return;
        const std::string& c = p[i];
        // Accepts m followed by two digits from 0 to 3, the first counting in steps of four: "m12"
        // gives index 4 * 1 + 2 = 6. Counting from one does not work, so "m41" is reported as
        // unknown. The digit checks also keep the index within 0 to 15.
        if (c.size() == 3 && c[0] == 'm' && c[1] >= '0' && c[1] <= '3' && c[2] >= '0' && c[2] <= '3')
            return set(owner, &m->m[4 * (c[1] - '0') + (c[2] - '0')], kTVXBaseTypeTVXFloat);
        set(owner, nullptr, kTVXBaseTypeNone);
        unknown("_TVXModelPathResolveMatrix", c, true);
    }

    // A rotation is held in several forms, and the component selects which one is addressed. A
    // null rotation clears the owner as well, while a path that stops at the rotation keeps it as
    // owner but gives no address.
    void rotation(TVXRotation* r, const Path& p, size_t i) {
        if (!r) return set(nullptr, nullptr, kTVXBaseTypeNone);
        if (i >= p.size()) return set(r, r, kTVXBaseTypeNone);
        const std::string& c = p[i];
        if (c == kTVXModelPathMatrix) {
            set(r, &r->matrix, kTVXBaseTypeMatrix4x4);
            return matrix(r, &r->matrix, p, i + 1);
        }
        if (c == kTVXModelPathEuler) {
            set(r, &r->euler, kTVXBaseTypeVector3);
            // The vector methods get the address of the first scalar and run after the whole field
            // has been set, so "euler" alone yields a Vector3 and "euler.y" narrows it to the
            // second scalar.
            return vector(r, &r->euler.x, 3, p, i + 1, "_TVXModelPathResolveVector3");
        }
        if (c == kTVXModelPathQuaternion) {
            set(r, &r->quaternion, kTVXBaseTypeVector4, kTVXTypeSemanticQuaternion);
            return vector(r, &r->quaternion.x, 4, p, i + 1, "_TVXModelPathResolveVector4");
        }
        if (c == kTVXModelPathAxisAngle) {
            set(r, &r->axisAngle, kTVXBaseTypeVector4, kTVXTypeSemanticAxisAngle);
            return vector(r, &r->axisAngle.x, 4, p, i + 1, "_TVXModelPathResolveVector4");
        }
        // Single letters straight after the rotation address the axisAngle field, not euler:
        // "rotation.y" is the same place as "rotation.axisAngle.y", and "rotation.w" is its fourth
        // scalar.
        if (c == "x" || c == "y" || c == "z" || c == "w")
            return set(r, &r->axisAngle.x + (c == "x" ? 0 : c == "y" ? 1 : c == "z" ? 2 : 3), kTVXBaseTypeTVXFloat);
        set(r, nullptr, kTVXBaseTypeNone);
        unknown("_TVXModelPathResolveRotation", c, true);
    }

    // A path that ends at the transforms addresses the whole transformMatrix. The owner recorded
    // from here on is the transforms object, or its rotation, and not the node that led here.
    void transforms(TVXTransforms* t, const Path& p, size_t i) {
        if (i >= p.size()) return set(t, &t->transformMatrix, kTVXBaseTypeMatrix4x4);
        const std::string& c = p[i];
        if (c == kTVXModelPathMatrix) {
            set(t, &t->transformMatrix, kTVXBaseTypeMatrix4x4);
            return matrix(t, &t->transformMatrix, p, i + 1);
        }
        // The index is passed on unchanged because this component is itself the matrix element:
        // "transform.m30" equals "transform.matrix.m30". The longer word "matrix" has already been
        // handled above.
        if (c.size() == 3 && c[0] == 'm') return matrix(t, &t->transformMatrix, p, i);
        if (c == kTVXModelPathTranslation || c == "position") {
            set(t, &t->position, kTVXBaseTypeVector3);
            return vector(t, &t->position.x, 3, p, i + 1, "_TVXModelPathResolveVector3");
        }
        if (c == kTVXModelPathScale) {
            set(t, &t->scale, kTVXBaseTypeVector3);
            return vector(t, &t->scale.x, 3, p, i + 1, "_TVXModelPathResolveVector3");
        }
        if (c == kTVXModelPathRotation) return rotation(t->rotation, p, i + 1);
        if (c == kTVXModelPathPivot) {
            // Looking up a pivot path can change the object: a transforms without a pivot is given
            // a new one, so that there is a matrix to address. The field is then read again
            // instead of trusting that the pivot was set.
            if (!t->pivot) TVXTransformsSetPivot(t, TVXTransformsCreate().get());
            // Without memory for a pivot there is nothing to address.
            if (!t->pivot) return set(t, nullptr, kTVXBaseTypeNone);
            set(t, &t->pivot->transformMatrix, kTVXBaseTypeMatrix4x4);
            return matrix(t, &t->pivot->transformMatrix, p, i + 1);
        }
        set(t, nullptr, kTVXBaseTypeNone);
        unknown("_TVXModelPathResolveTransform", c, false);
    }

    void color(RfTypeRef owner, TVXColor4* c, const Path& p, size_t i) {
        set(owner, c, kTVXBaseTypeColor4);
        // Without a further component the whole colour stays addressed. One of r, g, b or a
        // narrows it to a single float; the indexed forms that vector accepts, such as "(0)", are
        // not names here.
        if (i >= p.size()) return;
        static const char* const names[4] = {"r", "g", "b", "a"};
        float* components[4] = {&c->r, &c->g, &c->b, &c->a};
        for (int k = 0; k < 4; ++k)
            if (p[i] == names[k]) return set(owner, components[k], kTVXBaseTypeFloat);
        set(owner, nullptr, kTVXBaseTypeNone);
        unknown("_TVXModelPathResolveColor4", p[i], true);
    }

    // The description is cleared to the camera with no address before any name is compared, so a
    // short path or an unknown name needs no further cleanup. The light, floor, parametric, node,
    // slot and profile methods start the same way.
    void camera(TVXCamera* c, const Path& p, size_t i) {
        set(c, nullptr, kTVXBaseTypeNone);
        if (i >= p.size()) return;
        const std::string& n = p[i];
        if (n == kTVXModelPathFocalDepth) return set(c, &c->focalDepth, kTVXBaseTypeFloat);
        if (n == kTVXModelPathAperture) return set(c, &c->aperture, kTVXBaseTypeFloat);
        // The projection parameters are engine scalars, addressed with their exact width.
        static_assert(sizeof(TVXFloat) == sizeof(double));
        TVXProjectionInfos& pi = c->projection;
        const std::pair<const char*, TVXFloat*> projection[] = {
            {kTVXModelPathFOVX, &pi.xFov}, {kTVXModelPathFOVY, &pi.yFov},   {kTVXModelPathMAGX, &pi.xMag},
            {kTVXModelPathMAGY, &pi.yMag}, {kTVXModelPathZNear, &pi.zNear}, {kTVXModelPathZFar, &pi.zFar}};
        // The recorded type must match the width of the field, because whoever uses the address
        // has only that type to go by. These fields are recorded as doubles, while focalDepth and
        // aperture above are floats.
        for (const auto& [name, field] : projection)
            if (n == name) return set(c, field, kTVXBaseTypeDouble);
        unknown("_TVXModelPathResolveCamera", n, false);
    }

    // Fields come from three places: colours, which can be narrowed further by color, single
    // members with their own width, and the parameters array, where each name maps to a fixed
    // index and a float.
    void light(TVXLight* l, const Path& p, size_t i) {
        set(l, nullptr, kTVXBaseTypeNone);
        if (i >= p.size()) return;
        const std::string& n = p[i];
        if (n == kTVXModelPathColor) return color(l, &l->color, p, i + 1);
        if (n == kTVXModelPathShadowColor) return color(l, &l->shadowColor, p, i + 1);
        if (n == kTVXModelPathZNear) return set(l, &l->zNear, kTVXBaseTypeDouble);
        if (n == kTVXModelPathZFar) return set(l, &l->zFar, kTVXBaseTypeDouble);
        if (n == kTVXModelPathShadowSoftenFactor) return set(l, &l->shadowSoftenFactor, kTVXBaseTypeFloat);
        const std::pair<const char*, int32_t> parameters[] = {
            {kTVXModelPathAttenuationStart, kTVXLightAttenuationStart},
            {kTVXModelPathAttenuationEnd, kTVXLightAttenuationEnd},
            {kTVXModelPathAttenuationFalloffExponent, kTVXLightAttenuationFalloffExponent},
            {kTVXModelPathSpotInnerAngle, kTVXLightSpotInnerAngle},
            {kTVXModelPathSpotOuterAngle, kTVXLightSpotOuterAngle},
            {kTVXModelPathSpotFalloffExponent, kTVXLightSpotFalloffExponent}};
        // Names are accepted whatever kind of light this is, so a spot angle gets an address on
        // any TVXLight.
        for (const auto& [name, index] : parameters)
            if (n == name) return set(l, &l->parameters[index], kTVXBaseTypeFloat);
        unknown("_TVXModelPathResolveLight", n, false);
    }

    void floor(TVXFloor* f, const Path& p, size_t i) {
        set(f, nullptr, kTVXBaseTypeNone);
        if (i >= p.size()) return;
        const std::pair<const char*, float*> values[] = {
            {kTVXModelPathFloorReflectivity, &f->reflectivity},
            {kTVXModelPathFloorReflectionBlur, &f->reflectionBlur},
            {kTVXModelPathFloorReflectionJittering, &f->reflectionJittering},
            {kTVXModelPathFloorReflectionFallOffStart, &f->reflectionFallOffStart},
            {kTVXModelPathFloorReflectionFallOffEnd, &f->reflectionFallOffEnd}};
        // Each entry ties a name to a float member of this floor, so supporting another float
        // takes one more line in the table. A component after the matched name is not read.
        for (const auto& [name, field] : values)
            if (p[i] == name) return set(f, field, kTVXBaseTypeFloat);
        unknown("_TVXModelPathFloorReflectivity", p[i], false);
    }

    void parametric(TVXParametricGeometry* g, const Path& p, size_t i) {
        set(g, nullptr, kTVXBaseTypeNone);
        if (i >= p.size()) return;
        // One parameter block serves the different shapes, and a name is accepted without asking
        // which shape g is. "radius" and "capRadius" lead to the same member, so animating either
        // one moves the same value.
        TVXGeometryParameters& q = *TVXParametricGeometryGetParameters(g);
        const std::pair<const char*, float*> floats[] = {{kTVXModelPathWidth, &q.width},
                                                         {kTVXModelPathHeight, &q.height},
                                                         {kTVXModelPathLength, &q.length},
                                                         {kTVXModelPathChamferRadius, &q.chamferRadius},
                                                         {kTVXModelPathRadius, &q.radius},
                                                         {kTVXModelPathCapRadius, &q.radius},
                                                         {kTVXModelPathTopRadius, &q.topRadius},
                                                         {kTVXModelPathBottomRadius, &q.bottomRadius},
                                                         {kTVXModelPathInnerRadius, &q.innerRadius},
                                                         {kTVXModelPathOuterRadius, &q.outerRadius},
                                                         {kTVXModelPathRingRadius, &q.ringRadius},
                                                         {kTVXModelPathPipeRadius, &q.pipeRadius},
                                                         {kTVXModelPathRadialSpan, &q.radialSpan},
                                                         {kTVXModelPathExtrusionDepth, &q.extrusionDepth},
                                                         {kTVXModelPathFlatness, &q.flatness}};
        // Segment counts are recorded as Int and kept apart from the float table so that each
        // address carries its true type. Some names differ from their member: "segmentCount" is
        // sphereSegments and "radialSegmentCount" is rotationSegments.
        const std::pair<const char*, int32_t*> integers[] = {{kTVXModelPathWidthSegmentCount, &q.widthSegments},
                                                             {kTVXModelPathHeightSegmentCount, &q.heightSegments},
                                                             {kTVXModelPathLengthSegmentCount, &q.lengthSegments},
                                                             {kTVXModelPathChamferSegmentCount, &q.chamferSegments},
                                                             {kTVXModelPathSegmentCount, &q.sphereSegments},
                                                             {kTVXModelPathRadialSegmentCount, &q.rotationSegments},
                                                             {kTVXModelPathCapSegmentCount, &q.capSegments},
                                                             {kTVXModelPathRingSegmentCount, &q.ringSegments},
                                                             {kTVXModelPathPipeSegmentCount, &q.pipeSegments}};
        for (const auto& [name, field] : floats)
            if (p[i] == name) return set(g, field, kTVXBaseTypeFloat);
        for (const auto& [name, field] : integers)
            if (p[i] == name) return set(g, field, kTVXBaseTypeInt);
        unknown("_TVXModelPathResolveParametricGeometry", p[i], false);
    }

    // A node's attribute of the given type, or null.
    static RfTypeRef attribute(TVXNode* n, const char* key, RfTypeID type) {
        // The type is checked because the attribute is cast right afterwards and one key can hold
        // different kinds: the geometry key is tried below both as a parametric geometry and as a
        // floor.
        RfTypeRef a = TVXNodeGetAttribute(n, key);
        return a && RfGetTypeID(a) == type ? a : nullptr;
    }

    // Handles the node's own values and passes attributes on to their methods. The owner follows
    // the path: it is the node for "alpha" and "hidden", and the attached camera, light or
    // geometry once the path enters one.
    void node(TVXNode* n, const Path& p, size_t i) {
        set(n, nullptr, kTVXBaseTypeNone);
        if (i >= p.size()) return;
        const std::string& c = p[i];
        // A node without transforms keeps the state set at the top, with the node as owner and no
        // address. The void() branch is there because both sides of the conditional must have the
        // same type.
        if (c == kTVXModelPathTransform) return n->transforms ? transforms(n->transforms, p, i + 1) : void();
        // These names work without the "transform" prefix. The index is not advanced, so
        // transforms reads the same component again: "position.x" and "transform.position.x" reach
        // one scalar. A pivot has no such short form and needs the prefix.
        if (c == kTVXModelPathMatrix || c == kTVXModelPathTranslation || c == "position" ||
            c == kTVXModelPathRotation || c == kTVXModelPathScale)
            return n->transforms ? transforms(n->transforms, p, i) : void();
        if (c == kTVXModelPathAlpha) return set(n, &n->opacity, kTVXBaseTypeFloat);
        if (c == kTVXModelPathHidden) return set(n, &n->hidden, kTVXBaseTypeBool);
        // The attributes have no address as a whole, so this ends quietly with the node as owner,
        // and later components are not read.
        if (c == kTVXModelPathAttributes) return;
        if (c == kTVXModelPathKernel) return kernel(n, p, i + 1);
        if (c == kTVXModelPathCamera) {
            RfTypeRef a = attribute(n, kTVXCameraKey, TVXCameraGetTypeID());
            // A missing camera clears the owner too, unlike an unknown name inside an existing
            // camera, where the camera stays as owner. The light below behaves the same way.
            return a ? camera(TVXSelf<TVXCamera>(a), p, i + 1) : set(nullptr, nullptr, kTVXBaseTypeNone);
        }
        if (c == kTVXModelPathLight) {
            RfTypeRef a = attribute(n, kTVXLightKey, TVXLightGetTypeID());
            return a ? light(TVXSelf<TVXLight>(a), p, i + 1) : set(nullptr, nullptr, kTVXBaseTypeNone);
        }
        if (c == kTVXModelPathGeometry) {
            // Only geometries with animatable values of their own; a mesh addresses nothing.
            if (RfTypeRef g = attribute(n, kTVXGeometryKey, TVXParametricGeometryGetTypeID()))
                return parametric(TVXSelf<TVXParametricGeometry>(g), p, i + 1);
            if (RfTypeRef g = attribute(n, kTVXGeometryKey, TVXFloorGetTypeID()))
                return floor(TVXSelf<TVXFloor>(g), p, i + 1);
            // Reached when the geometry is absent or of another kind. Nothing is logged, and the
            // node stays as owner with no address.
            return;
        }
        unknown("_TVXModelPathResolveNode", c, false);
    }

    // A property slot: its colour, image reference, texture-coordinate transforms or sampler.
    void slot(TVXEffectSlot* e, const Path& p, size_t i) {
        set(e, nullptr, kTVXBaseTypeNone);
        // A slot has no address of its own; the path has to go on to a colour, a texture image, an
        // image transform or a border colour.
        if (i >= p.size()) return;
        const std::string& c = p[i];
        if (c == kTVXModelPathColor) return color(e, &e->color, p, i + 1);
        if (c == kTVXModelPathTexture) {
            if (i + 1 >= p.size()) return;
            // The address is that of the slot's image field, not of the image, and the semantic
            // marks the pointer stored there as an object reference.
            if (p[i + 1] == kTVXModelPathImage)
                return set(e, &e->image, kTVXBaseTypePointer, kTVXTypeSemanticObjectReference);
            return unknown("_TVXModelPathResolveCommonProfileTexture", p[i + 1], false);
        }
        if (c == kTVXModelPathImageTransform) {
            // As with the pivot, the lookup itself can change the slot: transforms are created
            // when it has none, or when the object it holds is of another type. The cast is
            // repeated afterwards because the setting may not have taken effect.
            if (!TVXObjectCast<TVXTransforms>(e->transforms))
                TVXEffectSlotSetImageTransform(e, TVXTransformsCreate().get());
            auto* t = TVXObjectCast<TVXTransforms>(e->transforms);
            return t ? transforms(t, p, i + 1) : set(e, nullptr, kTVXBaseTypeNone);
        }
        if (c == kTVXModelPathBorderColor) {
            // A sampler, unlike the image transform, is not created on demand. Without one the
            // owner is cleared, and with one the owner is the sampler and no longer the slot.
            auto* sampler = TVXObjectCast<TVXTextureSampler>(e->sampler);
            return sampler ? color(sampler, &sampler->borderColor, p, i + 1) : set(nullptr, nullptr, kTVXBaseTypeNone);
        }
        unknown("_TVXModelPathResolveCommonProfileProperty", c, false);
    }

    void profile(TVXEffectCommonProfile* q, const Path& p, size_t i) {
        set(q, nullptr, kTVXBaseTypeNone);
        if (i >= p.size()) return;
        const std::string& c = p[i];
        // These names select a slot and pass the rest of the path to it, so "diffuse.color.r" ends
        // at one float inside the diffuse slot. The names after the loop are values of the profile
        // itself.
        const std::pair<const char*, uint32_t> slots[] = {{kTVXModelPathDiffuse, kTVXEffectPropertyDiffuse},
                                                          {kTVXModelPathAmbient, kTVXEffectPropertyAmbient},
                                                          {kTVXModelPathSpecular, kTVXEffectPropertySpecular},
                                                          {kTVXModelPathEmission, kTVXEffectPropertyEmission},
                                                          {kTVXModelPathReflective, kTVXEffectPropertyReflective},
                                                          {kTVXModelPathNormal, kTVXEffectPropertyNormal},
                                                          {kTVXModelPathTransparent, kTVXEffectPropertyTransparent},
                                                          {kTVXModelPathFilter, kTVXEffectPropertyFilter}};
        for (const auto& [name, property] : slots)
            if (c == name) {
                // When no slot comes back, the profile stays as owner with no address. Otherwise
                // slot takes over and records the slot as owner.
                TVXEffectSlot* e = TVXEffectCommonProfileGetEffectSlot_(q, property, true);
                return e ? slot(e, p, i + 1) : void();
            }
        if (c == kTVXModelPathShininess) return set(q, &q->shininess, kTVXBaseTypeFloat);
        if (c == kTVXModelPathTransparency) return set(q, &q->transparency, kTVXBaseTypeFloat);
        if (c == kTVXModelPathCullMode) return set(q, &q->cullMode, kTVXBaseTypeInt);
        // These switches are single bytes recorded as Bool, unlike cullMode above, which is an
        // Int. A wrong type here would make a writer touch the neighbouring bytes.
        const std::pair<const char*, uint8_t*> flags[] = {{kTVXModelPathDoubleSided, &q->doubleSided},
                                                          {kTVXModelPathPerPixelLit, &q->perPixelLit},
                                                          {kTVXModelPathLockAmbientDiffuse, &q->lockAmbientWithDiffuse},
                                                          {kTVXModelPathAvoidsOverlighting, &q->avoidsOverLighting}};
        for (const auto& [name, field] : flags)
            if (c == name) return set(q, field, kTVXBaseTypeBool);
        unknown("_TVXModelPathResolveCommonProfile", c, false);
    }

    // The "commonProfile" component is optional, so "commonProfile.diffuse.color" and
    // "diffuse.color" give the same result. A null effect, or one without a common profile, yields
    // neither owner nor address.
    void effect(TVXEffect* e, const Path& p, size_t i) {
        TVXEffectCommonProfile* q = e ? TVXEffectGetCommonProfile(e) : nullptr;
        if (!q) return set(nullptr, nullptr, kTVXBaseTypeNone);
        if (i < p.size() && p[i] == kTVXModelPathCommonProfile) ++i;
        profile(q, p, i);
    }

    // A parameter of the node's OpenCL profile, addressed when its value is a typed value.
    void kernel(TVXNode* n, const Path& p, size_t i) {
        // The profile becomes the owner even before a parameter is found, and is null when the
        // node has none. Only the component after "kernel" is read, as the parameter's identifier;
        // later components are ignored.
        RfTypeRef profile = TVXNodeGetAttribute(n, kTVXOpenCLProfileKey);
        set(profile, nullptr, kTVXBaseTypeNone);
        if (!profile || i >= p.size()) return;
        const TVXModelPathKernelCallBacks* hooks = kernelCallBacks.load(std::memory_order_acquire);
        Ref<RfString> identifier = RfStringCreateWithText(p[i]);
        RfTypeRef parameter =
            hooks && hooks->getParameterWithID ? hooks->getParameterWithID(profile, identifier.get()) : nullptr;
        // This also covers the case where no callbacks are set, so every identifier is unknown
        // until they are. From here on hooks is known to be non-null, because the parameter came
        // from it.
        if (!parameter) {
            if (log) TVX_LOG_ERROR("_TVXModelPathResolveKernel unknown parameter %@", p[i]);
            return;
        }
        RfTypeRef value = hooks->getParameterValue ? hooks->getParameterValue(parameter) : nullptr;
        if (!value || RfGetTypeID(value) != TVXValueGetTypeID()) {
            if (log) TVX_LOG_ERROR("_TVXModelPathResolveKernel can only animate single values");
            return;
        }
        // The address points into the value's bytes while the owner is the profile, so the address
        // lasts only as long as the profile's parameter keeps this value.
        TVXValue* typed = TVXSelf<TVXValue>(value);
        if (void* bytes = TVXValueGetBytes(typed)) set(profile, bytes, TVXValueGetType(typed));
    }

    // A value of a generic source by index: "i", "(i)" or "[i]", inside the source's values only.
    void source(RfTypeRef s, const Path& p, size_t i) {
        set(s, nullptr, kTVXBaseTypeNone);
        if (i >= p.size()) return;
        std::string c = p[i];
        // One matching pair of brackets is removed: "(12)" and "[12]" both become "12", while
        // "(12]" is left as it is and fails the digit test. An empty pair leaves an empty text,
        // which is refused next.
        if (c.size() >= 2 && ((c.front() == '(' && c.back() == ')') || (c.front() == '[' && c.back() == ']')))
            c = c.substr(1, c.size() - 2);
        // Digits only, so signs and spaces are refused and the index cannot be negative. The limit
        // of 18 digits keeps std::stoll from throwing, since the largest such number,
        // 999999999999999999, fits in 64 bits.
        if (c.empty() || c.size() > 18 || c.find_first_not_of("0123456789") != std::string::npos) return;
        const int64_t index = std::stoll(c);
        TVXSourceAccessor* a = TVXGenericSourceGetAccessor(s);
        if (!a || index >= a->count) return;
        void* value = TVXSourceAccessorGetMutableValuePtrInData(a, TVXGenericSourceGetData(s), index);
        if (value) set(s, value, TVXBaseType(a->componentType));
    }

    // Entry point of the walk: the object's exact type decides which method reads the path from
    // index i. A new kind of animatable object needs a branch here, and a branch in node as well
    // if it is reached through a node attribute.
    void object(RfTypeRef o, const Path& p, size_t i) {
        const RfTypeID type = RfGetTypeID(o);
        if (type == TVXNodeGetTypeID()) return node(TVXSelf<TVXNode>(o), p, i);
        if (type == TVXTransformsGetTypeID()) return transforms(TVXSelf<TVXTransforms>(o), p, i);
        if (type == TVXRotationGetTypeID()) return rotation(TVXSelf<TVXRotation>(o), p, i);
        if (type == TVXMorpherGetTypeID()) {
            auto* m = TVXSelf<TVXMorpher>(o);
            set(m, nullptr, kTVXBaseTypeNone);
            if (i >= p.size()) return;
            if (p[i] == kTVXModelPathWeight) {
                // The weights are a generic source, so "weight.(2)" addresses the third one. Plain
                // "weight" gives the source as owner without an address, and a morpher without
                // weights stays as owner itself.
                if (m->morph && m->morph->weights) source(m->morph->weights, p, i + 1);
                return;
            }
            return unknown("_TVXModelPathResolveMorpher", p[i], false);
        }
        if (type == TVXCameraGetTypeID()) return camera(TVXSelf<TVXCamera>(o), p, i);
        if (type == TVXEffectGetTypeID()) return effect(TVXSelf<TVXEffect>(o), p, i);
        // A material has no branch of its own: its effect is resolved in its place, so the owner
        // becomes the effect's profile or something inside it.
        if (type == TVXMaterialGetTypeID()) return effect(TVXMaterialGetEffect(TVXSelf<TVXMaterial>(o)), p, i);
        if (type == TVXLightGetTypeID()) return light(TVXSelf<TVXLight>(o), p, i);
        if (type == TVXFloorGetTypeID()) return floor(TVXSelf<TVXFloor>(o), p, i);
        if (type == TVXParametricGeometryGetTypeID()) return parametric(TVXSelf<TVXParametricGeometry>(o), p, i);
        if (TVXTypeIsGenericSource(o)) return source(o, p, i);
        set(o, nullptr, kTVXBaseTypeNone);
        // Logged even when the caller asked for a quiet lookup, because the object's type has no
        // resolver at all, whatever the path says.
        TVX_LOG_ERROR("TVXRfTypeCopyModelInfoAtSplittedPath: target kind %d not implemented", int(type));
    }
};

}  // namespace

RfTypeID TVXModelDescriptionGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kDescriptionClass);
}
Ref<TVXModelDescription> TVXModelDescriptionCreate() {
    return TVXTypeCreateInstance<TVXModelDescriptionBody>(TVXModelDescriptionGetTypeID());
}
// The getters answer a neutral value for a null description: null, no type, the plain semantic or
// a size of 0. A non-null description can still have a null address, so callers need to check that
// separately.
RfTypeRef TVXModelDescriptionGetOwner(TVXModelDescription* d) { return TVX_CHECK_ARGUMENT(d) ? d->owner : nullptr; }
void* TVXModelDescriptionGetAddress(TVXModelDescription* d) { return TVX_CHECK_ARGUMENT(d) ? d->address : nullptr; }
TVXBaseType TVXModelDescriptionGetBaseType(TVXModelDescription* d) {
    return TVX_CHECK_ARGUMENT(d) ? TVXBaseType(d->baseType) : kTVXBaseTypeNone;
}
TVXTypeSemantic TVXModelDescriptionGetTypeSemantic(TVXModelDescription* d) {
    return TVX_CHECK_ARGUMENT(d) ? TVXTypeSemantic(d->typeSemantic) : kTVXTypeSemanticValue;
}
size_t TVXModelDescriptionGetSizeOf(TVXModelDescription* d) {
    return TVX_CHECK_ARGUMENT(d) && d->baseType ? TVXSizeOfBaseType(TVXBaseType(d->baseType)) : 0;
}

// Splits at dots and drops empty parts, so "a..b." gives "a" and "b". A null path gives an empty
// array, not null. An identifier that contains a dot is split as well, so a string path cannot
// name it as one component.
Ref<RfArray> TVXCreatePathComponentsFromString(const char* path) {
    Ref<RfArray> components = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    if (!path) return components;
    std::string text(path);
    size_t start = 0;
    // The comparison allows start to equal the length, which happens after a trailing dot: substr
    // is valid there and gives an empty part, which is dropped.
    while (start <= text.size()) {
        const size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!part.empty()) RfArrayAppendValue(components.get(), RfStringCreateWithText(part).get());
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return components;
}

Ref<RfArray> TVXCreatePathComponentsFromStringAndSeparator(const char* path, const char*) {
    return TVXCreatePathComponentsFromString(path);
}

// Looks for a starting object named by a first component such as "/box". The out value named
// separates two null results: false when there is no such component, true when there is one but no
// object was found. A lone "/" does not count as a name.
RfTypeRef TVXModelDescriptionResolveRootComponentInPath(RfArrayRef components, RfTypeRef root, TVXLibraryRef library,
                                                        bool* named) {
    if (named) *named = false;
    const std::string* first = components && RfArrayGetCount(components) > 0
                                   ? RfStringGetText(RfArrayGetObjectAtIndex(components, 0))
                                   : nullptr;
    if (!first || first->size() < 2 || (*first)[0] != '/') return nullptr;
    if (named) *named = true;
    Ref<RfString> identifier = RfStringCreateWithText(first->substr(1));
    // The library is asked first, by unique identifier and then by document identifier. The search
    // below root runs only when both fail or when there is no library, so a library entry wins
    // over an object of the same name under root.
    if (library) {
        if (RfTypeRef entry = TVXLibraryGetEntryWithUniqueID(library, identifier.get())) return entry;
        if (RfTypeRef entry = TVXLibraryGetEntryWithDocumentID(library, identifier.get())) return entry;
    }
    return root ? TVXSearchByID(root, identifier.get()) : nullptr;
}

// Works on components that are already split and leaves pathRoot and path unset. A null result
// means a null object or a failed allocation; a path that does not resolve still gives a
// description, with a null address.
Ref<TVXModelDescription> TVXRfTypeCopyModelInfoAtSplittedPath(RfTypeRef object, RfArrayRef components,
                                                              TVXLibraryRef library, bool log) {
    if (!object) return nullptr;
    Ref<TVXModelDescription> d = TVXModelDescriptionCreate();
    if (!d) return nullptr;
    Path path;
    for (RfIndex i = 0, n = components ? RfArrayGetCount(components) : 0; i < n; ++i)
        if (const std::string* text = RfStringGetText(RfArrayGetObjectAtIndex(components, i))) path.push_back(*text);
    bool named = false;
    RfTypeRef found = TVXModelDescriptionResolveRootComponentInPath(components, object, library, &named);
    size_t first = 0;
    // The named component is skipped even when nothing was found for it, and the rest is then
    // resolved against the object passed in. With "/box.position.x" and no such box, "position.x"
    // is looked up on that object.
    if (named) {
        first = 1;
        if (found) object = found;
    }
    Resolver r{d.get(), log};
    r.set(object, nullptr, kTVXBaseTypeNone);
    r.object(object, path, first);
    return d;
}

// No library is passed on, so a leading "/identifier" is found only by searching below object.
Ref<TVXModelDescription> TVXRfTypeCopyModelInfoAtPath(RfTypeRef object, const char* path, bool log) {
    Ref<RfArray> components = TVXCreatePathComponentsFromString(path);
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtSplittedPath(object, components.get(), nullptr, log);
    if (d && path) {
        // Both references belong to the description from here on: the retain and the leak are
        // balanced by the two releases in descriptionFinalize. The object stored is the one passed
        // in and not the one resolved, so it is the object the stored path starts from.
        d->pathRoot = TVXRetain(object);
        d->path = RfStringCreateWithText(path).leak();
    }
    return d;
}

// A target is made only from a fully resolved description, with an owner, an address and a base
// type; otherwise the answer is null. The key path is added only for descriptions made from a path
// string, as the component version records none.
Ref<TVXAnimationTarget> TVXAnimationTargetCreateWithModelDescription(TVXModelDescription* d) {
    if (!TVX_CHECK_ARGUMENT(d) || !d->address || !d->owner || d->baseType == kTVXBaseTypeNone) return nullptr;
    Ref<TVXAnimationTarget> t =
        TVXAnimationTargetCreate(d->owner, d->address, TVXBaseType(d->baseType), TVXTypeSemantic(d->typeSemantic));
    if (t && d->pathRoot && d->path) TVXAnimationTargetSetKeyPath(t.get(), d->pathRoot, d->path);
    return t;
}

// An entity counts as its own root, so this does not climb to a parent. Null is answered quietly,
// while an object that is not an entity is logged and also gives null.
RfTypeRef TVXModelPathResolverFindRootEntityForRfType(RfTypeRef object, TVXLibraryRef) {
    if (!object) return nullptr;
    if (RfTypeIsTVXEntity(object)) return object;
    TVX_LOG_ERROR("TVXModelPathResolverFindRootEntityForRfType: RfType %d not implemented", int(RfGetTypeID(object)));
    return nullptr;
}

// Stores the pointer and does not copy the table, so the table must stay alive while paths can be
// resolved. Passing null turns kernel lookups off again.
void TVXModelPathSetKernelCallBacks(const TVXModelPathKernelCallBacks* callBacks) {
    kernelCallBacks.store(callBacks, std::memory_order_release);
}
