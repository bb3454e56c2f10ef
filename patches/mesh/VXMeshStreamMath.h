#pragma once
// The private patches of the library's own mesh compositions: per-element arithmetic on vertex,
// normal and colour streams (an affine map of vertices, a uniform scale and move, a 3x3 map of
// normals, a colour multiplication). Each keeps the element size of its input and answers
// failure for an input it cannot read as numbers. The compositions publish their inputs under
// the short keys named below ("x1" for "inputX1", "elementSize", "scale", "tX", "color").
#include <string>

#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

// "affineTransformationVertices": each point (x, y, z, 1) mapped by the rows (x1 y1 z1 w1),
// (x2 y2 z2 w2), (x3 y3 z3 w3).
class VXMeshAffineVertices : public VXPatch {
    VX_PATCH_CLASS(VXMeshAffineVertices, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c);
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    VXStructurePort* inputVertices = nullptr;
    VXIndexPort* elementSize = nullptr;
    VXNumberPort *x1 = nullptr, *y1 = nullptr, *z1 = nullptr, *w1 = nullptr;
    VXNumberPort *x2 = nullptr, *y2 = nullptr, *z2 = nullptr, *w2 = nullptr;
    VXNumberPort *x3 = nullptr, *y3 = nullptr, *z3 = nullptr, *w3 = nullptr;
    VXStructurePort* outputVertices = nullptr;
};

// "fastAffineTransformationVertices": each point scaled by "scale" and moved by (tX, tY, tZ).
class VXMeshScaledVertices : public VXPatch {
    VX_PATCH_CLASS(VXMeshScaledVertices, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c);
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    VXStructurePort* inputVertices = nullptr;
    VXIndexPort* elementSize = nullptr;
    VXNumberPort *scale = nullptr, *tX = nullptr, *tY = nullptr, *tZ = nullptr;
    VXStructurePort* outputVertices = nullptr;
};

// "affineTransformationNormals": each normal mapped by the rows (x1 y1 z1), (x2 y2 z2), (x3 y3 z3).
class VXMeshAffineNormals : public VXPatch {
    VX_PATCH_CLASS(VXMeshAffineNormals, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c);
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    VXStructurePort* inputNormals = nullptr;
    VXIndexPort* elementSize = nullptr;
    VXNumberPort *x1 = nullptr, *y1 = nullptr, *z1 = nullptr;
    VXNumberPort *x2 = nullptr, *y2 = nullptr, *z2 = nullptr;
    VXNumberPort *x3 = nullptr, *y3 = nullptr, *z3 = nullptr;
    VXStructurePort* outputNormals = nullptr;
};

// "colorMultiply": each colour multiplied component by component by "color".
class VXMeshColorMultiply : public VXPatch {
    VX_PATCH_CLASS(VXMeshColorMultiply, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c);
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    VXStructurePort* inputColors = nullptr;
    VXColorPort* color = nullptr;
    VXStructurePort* outputColors = nullptr;
};

// The started root patch of the library's mesh composition `identifier` ("colorMultiply",
// "affineTransformationVertices", "fastAffineTransformationVertices",
// "affineTransformationNormals") on `context`, or null (logged). The four classes above are
// registered as private patches first, so that the compositions find them by name.
Ref<VXPatch> VXMeshHelperPatch(VXContext* context, const std::string& identifier);

namespace detail {
// Runs of the colour multiplication since the process started.
uint64_t VXMeshColorMultiplyRuns();
}  // namespace detail
