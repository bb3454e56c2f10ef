#include "engine/primitives/TVXTextMesh.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/primitives/TVXPrimitivePieces.h"

TVXPackedFloat3 TVXFloat3Make(double x, double y, double z) { return {float(x), float(y), float(z)}; }
TVXPackedFloat2 TVXFloat2Make(double x, double y) { return {float(x), float(y)}; }
TVXPackedFloat3 TVXFloat3Min(TVXPackedFloat3 a, TVXPackedFloat3 b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
TVXPackedFloat3 TVXFloat3Max(TVXPackedFloat3 a, TVXPackedFloat3 b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}
TVXPackedFloat3 TVXFloat3MakeNormalized(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0)) return {0, 0, 0};
    return TVXFloat3Make(x / length, y / length, z / length);
}

void TVXPlanarMappingXY(int64_t count, float* texcoords, const float* positions, DyRect rect) {
    if (!texcoords || !positions) return;
    const float width = float(rect.size.width), height = float(rect.size.height);
    for (int64_t i = 0; i < count; ++i) {
        texcoords[2 * i] = positions[3 * i] / width;
        texcoords[2 * i + 1] = 1 - positions[3 * i + 1] / height;
    }
}

void TVXCubicMapping(int64_t count, float* texcoords, const float* positions, const float* normals, TVXPackedFloat3 min,
                     TVXPackedFloat3 max) {
    if (!texcoords || !positions || !normals) return;
    const auto extent = [](float lo, float hi) {
        const float d = hi - lo;
        return d != 0 && std::isfinite(d) ? d : 1.0f;
    };
    const float dx = extent(min.x, max.x), dy = extent(min.y, max.y), dz = extent(min.z, max.z);
    for (int64_t i = 0; i < count; ++i) {
        const float* p = positions + 3 * i;
        const float* n = normals + 3 * i;
        const float ax = (p[0] - min.x) / dx, ay = (p[1] - min.y) / dy, az = (p[2] - min.z) / dz;
        const float nx = std::fabs(n[0]), ny = std::fabs(n[1]), nz = std::fabs(n[2]);
        float* t = texcoords + 2 * i;
        if (nx > ny && nx > nz) {
            t[0] = n[0] > 0 ? az : 1 - az;
            t[1] = 1 - ay;
        } else if (ny >= nx && ny > nz) {
            t[0] = n[1] > 0 ? ax : 1 - ax;
            t[1] = az;
        } else {
            t[0] = n[2] > 0 ? ax : 1 - ax;
            t[1] = 1 - ay;
        }
    }
}

namespace {

// One point of an outline walk: where it is, where its inset put it, and the 2-D normal it
// contributes (a corner gives two).
struct WalkPoint {
    const TVXPathPoint* point;
    TVXPoint2 normal;
};

// The points of a path from the last to the first, a corner first with its outNormal, then with
// its inNormal.
std::vector<WalkPoint> walkOf(const TVXPath& path) {
    std::vector<WalkPoint> walk;
    walk.reserve(size_t(std::max<int64_t>(path.vertexCount, path.count())));
    for (auto p = path.points.rbegin(); p != path.points.rend(); ++p) {
        if (p->isCorner) walk.push_back({&*p, p->outNormal});
        walk.push_back({&*p, p->inNormal});
    }
    return walk;
}

struct LineBuilder {
    TVXMeshPiece piece;
    TVXPackedFloat3 lo{1e6f, 1e6f, 1e6f}, hi{-1e6f, -1e6f, -1e6f};

    uint32_t add(double x, double y, double z, double nx, double ny, double nz) {
        const TVXPackedFloat3 p = TVXFloat3Make(x, y, z);
        const float position[3] = {p.x, p.y, p.z};
        const float normal[3] = {float(nx), float(ny), float(nz)};
        const float texcoord[2] = {0, 0};
        lo = TVXFloat3Min(lo, p);
        hi = TVXFloat3Max(hi, p);
        const uint32_t index = uint32_t(piece.vertexCount());
        piece.addVertex(position, normal, texcoord);
        return index;
    }
    void element(std::vector<uint32_t> indices) {
        TVXMeshPieceElement e;
        e.bytesPerIndex = 4;
        e.count = uint32_t(indices.size() / 3);
        e.indices = std::move(indices);
        piece.elements.push_back(std::move(e));
    }
};

bool hasChamfer(const TVXGlyph* g) { return g->chamfer != 0 && std::isfinite(g->chamfer); }

// The vertices a line needs, counted before anything is made.
int64_t vertexCountOf(TVXTextLine* line, int32_t segments, bool deep) {
    int64_t count = 0;
    for (int64_t i = 0; i < TVXTextLineGetGlyphCount(line); ++i) {
        const TVXGlyph* g = TVXTextLineGetGlyphAtIndex(line, i);
        count += TVXGlyphGetTriangleVertexCount(g) * (deep ? 2 : 1);
        const int64_t rings = (hasChamfer(g) ? segments + 1 : 0) + (deep ? 1 : 0);
        for (int64_t c = 0; c < TVXGlyphGetComponentCount(g); ++c)
            for (const TVXPath& path : TVXGlyphGetComponentAtIndex(g, c)->paths)
                count += 2 * std::max<int64_t>(path.vertexCount, 0) * rings;
        if (count > kTVXTextMeshMaxVertices) return count;
    }
    return count;
}

void addGlyph(LineBuilder* b, const TVXGlyph* g, double X, double Y, TVXChamferProfile profile, int32_t segments,
              double depth) {
    const double half = depth / 2;
    const TVXGlyphShape* shape = g->shape;
    if (!shape) return;
    const std::vector<TVXPathPoint*>& triangles = shape->triangleVertices;
    // A glyph that draws nothing (a space) adds no empty elements.
    if (triangles.empty() && shape->components.empty()) return;

    std::vector<uint32_t> front;
    front.reserve(triangles.size());
    for (const TVXPathPoint* p : triangles)
        front.push_back(b->add(p->offsetPosition.x + X, p->offsetPosition.y + Y, half, 0, 0, 1));
    b->element(std::move(front));
    if (depth == 0) return;

    std::vector<uint32_t> back;
    back.reserve(triangles.size());
    for (const TVXPathPoint* p : triangles)
        back.push_back(b->add(p->offsetPosition.x + X, p->offsetPosition.y + Y, -half, 0, 0, -1));
    std::reverse(back.begin(), back.end());
    b->element(std::move(back));

    std::vector<std::vector<WalkPoint>> walks;
    for (const TVXGlyphOutlineComponent& component : shape->components)
        for (const TVXPath& path : component.paths)
            if (!path.points.empty()) walks.push_back(walkOf(path));

    std::vector<uint32_t> walls;
    for (const std::vector<WalkPoint>& walk : walks) {
        const uint32_t first = uint32_t(b->piece.vertexCount());
        for (const WalkPoint& w : walk) {
            const double z = half - w.point->offsetDepth;
            b->add(w.point->position.x + X, w.point->position.y + Y, z, w.normal.x, w.normal.y, 0);
            b->add(w.point->position.x + X, w.point->position.y + Y, -z, w.normal.x, w.normal.y, 0);
        }
        const uint32_t n = uint32_t(walk.size());
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t p = first + 2 * k, q = first + 2 * ((k + 1) % n);
            walls.insert(walls.end(), {p, p + 1, q + 1, p, q + 1, q});
        }
    }
    b->element(std::move(walls));
    if (!hasChamfer(g)) return;

    for (int side = 0; side < 2; ++side) {
        const double s = side == 0 ? 1 : -1;
        std::vector<uint32_t> strip;
        for (const std::vector<WalkPoint>& walk : walks) {
            const uint32_t n = uint32_t(walk.size());
            uint32_t previous = 0;
            for (int32_t ring = 0; ring <= segments; ++ring) {
                double point[2], normal[2];
                profile(double(ring) / segments, point, normal);
                const double a = point[0], blend = point[1], c = normal[0], e = normal[1];
                const uint32_t current = uint32_t(b->piece.vertexCount());
                for (const WalkPoint& w : walk) {
                    const TVXPathPoint* p = w.point;
                    const double d = p->offsetDepth;
                    const double x = blend * p->position.x + (1 - blend) * p->offsetPosition.x + X;
                    const double y = blend * p->position.y + (1 - blend) * p->offsetPosition.y + Y;
                    b->add(x, y, s * ((half - d) + a * d), e * w.normal.x, e * w.normal.y, s * c);
                }
                if (ring > 0)
                    for (uint32_t k = 0; k < n; ++k) {
                        const uint32_t pk = previous + k, ck = current + k;
                        const uint32_t pn = previous + (k + 1) % n, cn = current + (k + 1) % n;
                        // The back strip is the front one mirrored in z, so its turn is the other.
                        if (side == 0)
                            strip.insert(strip.end(), {pk, ck, cn, pk, cn, pn});
                        else
                            strip.insert(strip.end(), {pk, cn, ck, pk, pn, cn});
                    }
                previous = current;
            }
        }
        b->element(std::move(strip));
    }
}

bool buildLine(uint32_t selector, TVXTextLine* line, TVXChamferProfile profile, int64_t chamferSegments, double depth,
               double offsetX, double offsetY, TVXMeshPiece* out) {
    if (selector > 1 || !line || !std::isfinite(depth)) return false;
    const int32_t segments = TVXPrimitiveClampSegments(chamferSegments);
    const bool deep = depth != 0;
    const int64_t expected = vertexCountOf(line, segments, deep);
    if (expected == 0 || expected > kTVXTextMeshMaxVertices) return false;
    if (!profile) profile = kChamferProfileRound;
    LineBuilder b;
    b.piece.positions.reserve(size_t(3 * expected));
    b.piece.normals.reserve(size_t(3 * expected));
    for (int64_t i = 0; i < TVXTextLineGetGlyphCount(line); ++i) {
        const DyPoint at = TVXTextLineGetPositionForGlyphAtIndex(line, i);
        addGlyph(&b, TVXTextLineGetGlyphAtIndex(line, i), at.x + offsetX, offsetY, profile, segments, depth);
    }
    const int64_t count = b.piece.vertexCount();
    if (count == 0) return false;
    b.piece.texcoords.assign(size_t(2 * count), 0);
    TVXCubicMapping(count, b.piece.texcoords.data(), b.piece.positions.data(), b.piece.normals.data(), b.lo, b.hi);
    *out = std::move(b.piece);
    return true;
}

}  // namespace

Ref<TVXMesh> VXTVX_MeshCreateOffsetTextLine(uint32_t selector, TVXTextLine* line, TVXChamferProfile profile,
                                            int64_t chamferSegments, double depth, double offsetX, double offsetY) {
    TVXMeshPiece piece;
    if (!buildLine(selector, line, profile, chamferSegments, depth, offsetX, offsetY, &piece)) return nullptr;
    return TVXMeshPieceCreateMesh(piece);
}

Ref<TVXMesh> VXTVX_MeshCreateTextLine(uint32_t selector, TVXTextLine* line, TVXChamferProfile profile,
                                      int64_t chamferSegments, double depth) {
    return VXTVX_MeshCreateOffsetTextLine(selector, line, profile, chamferSegments, depth, 0, 0);
}

Ref<TVXMesh> VXTVX_MeshCreateTextFrame(uint32_t selector, TVXTextFrame* frame, TVXChamferProfile profile,
                                       int64_t chamferSegments, double depth, double offsetX, double offsetY) {
    if (!frame) {
        TVX_LOG_ERROR("VXTVX_MeshCreateTextFrame: TVXTextFrameRef object is NULL, will create NULL mesh\n");
        return nullptr;
    }
    if (TVXTextFrameGetChamfer(frame) > depth / 2) TVXTextFrameSetChamfer(frame, depth / 2);
    std::vector<TVXMeshPiece> pieces;
    int64_t total = 0;
    for (int64_t i = 0; i < TVXTextFrameGetLineCount(frame); ++i) {
        TVXTextLine* line = TVXTextFrameGetLineAtIndex(frame, i);
        DyPoint origin = TVXTextFrameGetLineOrigin(frame, i);
        if (line->isNegative) {
            origin = DyPointMake(0, 0);
        } else {
            origin.x += offsetX;
            origin.y += offsetY;
        }
        TVXMeshPiece piece;
        if (!buildLine(selector, line, profile, chamferSegments, depth, origin.x, origin.y, &piece)) continue;
        total += piece.vertexCount();
        if (total > kTVXTextMeshMaxVertices) return nullptr;
        pieces.push_back(std::move(piece));
    }
    if (pieces.empty()) return nullptr;
    TVXMeshPiece merged = TVXMeshPiecesMerge(pieces);
    for (TVXMeshPieceElement& e : merged.elements) e.bytesPerIndex = 4;
    return TVXMeshPieceCreateMesh(merged);
}
