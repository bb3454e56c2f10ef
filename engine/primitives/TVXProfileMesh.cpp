/*
 * Samples a profile function over a grid of u and v sections and turns the grid into triangles,
 * lines or points. The piece builder does the sampling and indexing. The mesh call wraps its
 * result, and the geometry call wraps that mesh in turn, so a refusal by the builder comes back as
 * null from both. The remaining functions set Euler rotations on transforms and turn a flat piece
 * to the angle where a partial revolution is cut.
 */
#include "engine/primitives/TVXProfileMesh.h"

#include <numbers>
#include <vector>

#include "engine/core/TVXRotation.h"

namespace {

// One direction of the grid. Neighbouring sections don't share a sample: each has its own first
// and last one, so a profile can give two normals or texcoords at the same position.
struct Sections {
    std::vector<int32_t> segments;
    int64_t samples = 0;  // the sum of segments + 1
};

// A null array or a count of zero gives no sections and zero samples, which leads to a piece
// without vertices rather than a refusal.
Sections sectionsOf(const int32_t* counts, int32_t n) {
    Sections s;
    for (int32_t i = 0; counts && i < n; ++i) {
        // The vertex loops and the index loops both read the clamped counts, so they agree on the
        // size of the grid.
        s.segments.push_back(TVXPrimitiveClampSegments(int64_t(counts[i])));
        // Segments {2, 3} give 3 + 4 = 7 samples, not 6, because the seam is sampled twice.
        s.samples += s.segments.back() + 1;
    }
    return s;
}

}  // namespace

bool TVXPrimitiveProfilePiece(TVXProfileFunction profile, uint32_t type, const int32_t* uSegments,
                              int32_t uSectionCount, bool closeStart, bool closeEnd, const int32_t* vSegments,
                              int32_t vSectionCount, float p0, float p1, float p2, float p3, float p4, float span,
                              TVXMeshPiece* piece, int64_t maxVertices) {
    const Sections us = sectionsOf(uSegments, uSectionCount), vs = sectionsOf(vSegments, vSectionCount);
    // Tested before the piece is cleared or memory reserved, so a refused call leaves the caller's
    // piece as it was.
    if (!profile || us.samples * vs.samples > maxVertices) return false;
    *piece = {};
    const size_t vertices = size_t(us.samples * vs.samples);
    piece->positions.reserve(3 * vertices);
    piece->normals.reserve(3 * vertices);
    piece->texcoords.reserve(2 * vertices);
    // Vertices are written row by row, with v outermost and u running fastest. The index
    // arithmetic below depends on this order.
    for (size_t vsec = 0; vsec < vs.segments.size(); ++vsec)
        for (int32_t j = 0; j <= vs.segments[vsec]; ++j) {
            // The span scales v only: with span 0.5 and 4 segments, v runs 0, 0.125, 0.25, 0.375,
            // 0.5. It restarts at 0 in each section, while u always covers 0 to 1.
            const float v = float(j) * span / float(vs.segments[vsec]);
            for (size_t usec = 0; usec < us.segments.size(); ++usec)
                for (int32_t k = 0; k <= us.segments[usec]; ++k) {
                    const float u = float(k) / float(us.segments[usec]);
                    float p[3] = {}, n[3] = {}, t[2] = {};
                    profile(p, kTVXMeshSourceSemanticVertex, int32_t(usec), int32_t(vsec), p0, p1, p2, p3, p4, u, v);
                    profile(n, kTVXMeshSourceSemanticNormal, int32_t(usec), int32_t(vsec), p0, p1, p2, p3, p4, u, v);
                    profile(t, kTVXMeshSourceSemanticTexcoord, int32_t(usec), int32_t(vsec), p0, p1, p2, p3, p4, u, v);
                    piece->addVertex(p, n, t);
                }
        }
    TVXMeshPieceElement e;
    e.type = type;
    e.bytesPerIndex = TVXMeshIndexWidth(int64_t(vertices));
    const uint32_t nU = uint32_t(us.samples);
    // The first row of the current v section, counted in samples. Stepping by segments + 1 means
    // no cell joins the last row of one section to the first row of the next.
    uint32_t rowBase = 0;
    for (size_t vsec = 0; vsec < vs.segments.size(); ++vsec) {
        for (int32_t j = 0; j < vs.segments[vsec]; ++j) {
            uint32_t colBase = 0;
            for (size_t usec = 0; usec < us.segments.size(); ++usec) {
                const int32_t last = us.segments[usec] - 1;
                for (int32_t k = 0; k <= last; ++k) {
                    // With 5 samples per row, rowBase 3, j 1 and k 2, r0 is 20 and r1 is 25, so
                    // the cell's corners are 22, 23, 27 and 28.
                    const uint32_t r0 = (rowBase + uint32_t(j)) * nU, r1 = r0 + nU, c = colBase + uint32_t(k);
                    const uint32_t i00 = r0 + c, i01 = r0 + c + 1, i10 = r1 + c, i11 = r1 + c + 1;
                    // At a closed start i00 and i10 fall on one point, at a closed end i01 and i11
                    // do. One of the cell's two triangles then has no area and is left out. A
                    // single column closed at both ends counts as the start pole.
                    const bool startPole = closeStart && usec == 0 && k == 0;
                    const bool endPole = !startPole && closeEnd && usec + 1 == us.segments.size() && k == last;
                    std::vector<uint32_t>& out = e.indices;
                    if (type == kTVXMeshElementTypeTriangles) {
                        if (startPole)
                            out.insert(out.end(), {i00, i11, i01});
                        else if (endPole)
                            out.insert(out.end(), {i00, i10, i11});
                        else
                            out.insert(out.end(), {i00, i11, i01, i00, i10, i11});
                    } else if (type == kTVXMeshElementTypeLines) {
                        if (startPole) {
                            out.insert(out.end(), {i00, i11, i00, i01});
                        } else {
                            // A cell draws its edge at k and its edge on row j + 1; the
                            // neighbouring cells supply the other two. Only the very first row and
                            // the last column have no such neighbour, so they add theirs below.
                            out.insert(out.end(), {i00, i10, i10, i11});
                            if (!endPole) {
                                if (vsec == 0 && j == 0) out.insert(out.end(), {i00, i01});
                                if (usec + 1 == us.segments.size() && k == last) out.insert(out.end(), {i11, i01});
                            }
                        }
                    } else if (type == kTVXMeshElementTypePoints) {
                        if (endPole)
                            out.insert(out.end(), {i00, i11});
                        else
                            out.insert(out.end(), {i00, i01});
                    }
                }
                colBase += uint32_t(us.segments[usec] + 1);
            }
        }
        rowBase += uint32_t(vs.segments[vsec] + 1);
    }
    // The count is in primitives, not indices. Four u segments closed at both ends give 1 + 2 + 2
    // + 1 = 6 triangles per row, so two rows hold 36 indices and count 12.
    const uint32_t perPrimitive = type == kTVXMeshElementTypeTriangles ? 3 : type == kTVXMeshElementTypeLines ? 2 : 1;
    e.count = uint32_t(e.indices.size() / perPrimitive);
    piece->elements.push_back(std::move(e));
    return true;
}

Ref<TVXMesh> VXTVX_MeshCreateFromProfile(TVXProfileFunction profile, uint32_t type, const int32_t* uSegments,
                                         int32_t uSectionCount, bool closeStart, bool closeEnd,
                                         const int32_t* vSegments, int32_t vSectionCount, float p0, float p1, float p2,
                                         float p3, float p4, float span) {
    TVXMeshPiece piece;
    if (!TVXPrimitiveProfilePiece(profile, type, uSegments, uSectionCount, closeStart, closeEnd, vSegments,
                                  vSectionCount, p0, p1, p2, p3, p4, span, &piece))
        return {};
    return TVXMeshPieceCreateMesh(piece);
}

Ref<TVXGeometry> VXTVX_GeometryCreateSurfaceFromProfile(TVXProfileFunction profile, uint32_t type,
                                                        const int32_t* uSegments, int32_t uSectionCount,
                                                        bool closeStart, bool closeEnd, const int32_t* vSegments,
                                                        int32_t vSectionCount, float p0, float p1, float p2, float p3,
                                                        float p4, float span) {
    Ref<TVXMesh> mesh = VXTVX_MeshCreateFromProfile(profile, type, uSegments, uSectionCount, closeStart, closeEnd,
                                                    vSegments, vSectionCount, p0, p1, p2, p3, p4, span);
    if (!mesh) return {};
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), mesh.get());
    return geometry;
}

// The angles are passed on unchanged, and the rotation is set without being combined here with one
// the transforms may already hold.
void TVXTransformAddRotationEuler(TVXTransforms* transforms, double x, double y, double z) {
    if (!transforms) return;
    Ref<TVXRotation> rotation = TVXRotationCreate();
    const TVXVector3 angles{x, y, z};
    TVXRotationMakeWithEuler(rotation.get(), &angles);
    TVXTransformsSetRotation(transforms, rotation.get());
}

Ref<TVXTransforms> TVXTransformCreateRotationEuler(double x, double y, double z) {
    Ref<TVXTransforms> transforms = TVXTransformsCreate();
    TVXTransformAddRotationEuler(transforms.get(), x, y, z);
    return transforms;
}

// The span is the fraction of a full turn that is kept: 0.75 gives a second angle of a quarter
// turn, and 1 gives zero. The third angle is a constant half turn.
void TVXPrimitivePieceRadialSpanSide(TVXMeshPiece* piece, double span) {
    TVXPrimitivePieceRotate(piece, 0, (1 - span) * 2 * std::numbers::pi, std::numbers::pi);
}

// Rotates a piece extracted from the mesh and builds a new mesh from it; null when the extraction
// fails.
Ref<TVXMesh> CreateRadialSpanSide(TVXMesh* mesh, double span) {
    TVXMeshPiece piece;
    if (!TVXMeshPieceFromMesh(mesh, &piece)) return {};
    TVXPrimitivePieceRadialSpanSide(&piece, span);
    return TVXMeshPieceCreateMesh(piece);
}
