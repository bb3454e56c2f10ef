#pragma once
// Domains of definition: where a rendering patch draws. A domain is the shared null domain
// (nowhere), the shared infinite domain (everywhere), or a set of points whose bounding rectangle
// is cached. Domains are instances of the runtime type "VXDod".

#include <cstdint>

#include "platform/Ks/core/KsGeometry.h"
#include "runtime/VXType.h"

using VXDodRef = VXTypeInstance*;

// The fields of a point domain.
struct VXDodStorage {
    DyPoint* points;
    DyRect bounds;
    uint64_t count;
    uint64_t capacity;
    uint64_t convex;
};

VXTypeID VXDodGetTypeID();
// A new point domain without points, or null.
Ref<VXTypeInstance> VXDodCreate();
// The shared infinite and null domains, made once.
Ref<VXTypeInstance> VXDodCreateInfinite();
Ref<VXTypeInstance> VXDodCreateNull();
// The shared domains live as long as the process: their addresses are kept without a reference.
// Inline, as consumers ask once per iteration.
inline bool VXDodIsInfinite(const VXTypeInstance* dod) {
    static const VXTypeInstance* const infinite = VXDodCreateInfinite().get();
    return dod && dod == infinite;
}
inline bool VXDodIsNull(const VXTypeInstance* dod) {
    static const VXTypeInstance* const null = VXDodCreateNull().get();
    return dod && dod == null;
}
// Appends a point to a point domain (a NaN coordinate is ignored) and forgets the cached bounds.
void VXDodAddPoint(double x, double y, VXTypeInstance* dod);
uint64_t VXDodGetPointCount(const VXTypeInstance* dod);
// The infinite rectangle for the infinite domain; the null rectangle for null, the null domain or
// a domain without points; otherwise the (cached) bounds of the points.
DyRect VXDodGetBoundingRect(VXTypeInstance* dod);
// Replaces the points of a point domain by their convex hull (counter-clockwise for y up, from
// the last of the leftmost points, collinear points dropped) and sets its convex flag. Points that
// all coincide leave no points.
void VXDodMakeConvex(VXTypeInstance* dod);
// Whether the point lies strictly inside the convex hull of the domain's points (the boundary is
// outside); builds the hull first. The infinite domain contains every point, NaN included.
bool VXDodContainsPoint(VXTypeInstance* dod, double x, double y);
