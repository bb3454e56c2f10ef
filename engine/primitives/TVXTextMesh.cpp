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
    // Whether the triangle faces the way its vertex normals point (a triangle without area does).
    bool facesOut(uint32_t a, uint32_t b, uint32_t c) const {
        const float *p = &piece.positions[3 * size_t(a)], *q = &piece.positions[3 * size_t(b)],
                    *r = &piece.positions[3 * size_t(c)];
        const double u[3] = {double(q[0]) - p[0], double(q[1]) - p[1], double(q[2]) - p[2]};
        const double v[3] = {double(r[0]) - p[0], double(r[1]) - p[1], double(r[2]) - p[2]};
        const double face[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        if (std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]) < 1e-9) return true;
        double sum = 0;
        for (const uint32_t i : {a, b, c})
            for (int k = 0; k < 3; ++k) sum += face[k] * double(piece.normals[3 * size_t(i) + size_t(k)]);
        return sum > 0;
    }
    // The quad a, b, c, d (counter-clockwise seen from where its normals point) as two triangles. A
    // band of the wavefront is a flat trapezoid, which either diagonal cuts well. Rounding, and the
    // merging of close vertices at the end of a stage a few thousandths deep, can bend a thin one:
    // then only the diagonal from its inner corner keeps both triangles facing out; where it folds
    // over (its inner edge turned round), the half that would face inward is left out, a hairline
    // gap instead of a triangle turned over. Answers the triangles left out.
    int quad(std::vector<uint32_t>* indices, uint32_t a, uint32_t b, uint32_t c, uint32_t d) const {
        const bool abc = facesOut(a, b, c), acd = facesOut(a, c, d);
        if (abc && acd) {
            indices->insert(indices->end(), {a, b, c, a, c, d});
            return 0;
        }
        const bool abd = facesOut(a, b, d), bcd = facesOut(b, c, d);
        if (abd && bcd) {
            indices->insert(indices->end(), {a, b, d, b, c, d});
            return 0;
        }
        if (abc || acd) {
            indices->insert(indices->end(),
                            abc ? std::initializer_list<uint32_t>{a, b, c} : std::initializer_list<uint32_t>{a, c, d});
            return 1;
        }
        if (abd || bcd) {
            indices->insert(indices->end(),
                            abd ? std::initializer_list<uint32_t>{a, b, d} : std::initializer_list<uint32_t>{b, c, d});
            return 1;
        }
        return 2;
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

// The distance the component's inset reached: the walls stop there, below the caps.
double insetDepth(const TVXGlyph* g, size_t component) {
    if (!hasChamfer(g) || !g->shape || component >= g->shape->insets.size()) return 0;
    const double depth = g->shape->insets[component].depth;
    return std::isfinite(depth) && depth > 0 ? depth : 0;
}

// One ring of the chamfer profile: the inset distance it stands at, its height and its normal.
struct Ring {
    double time, z, normalUp, normalOut;
};

// Where the walls end and the strips begin: the inset's depth below the cap, but not past the
// middle (an inset deeper than half the text, or one a rounding deeper, would turn the walls
// inside out).
double wallTop(double half, double depth) { return std::max(half - depth, 0.0); }

std::vector<Ring> ringsOf(TVXChamferProfile profile, int32_t segments, double half, double depth) {
    std::vector<Ring> rings;
    const double bottom = wallTop(half, depth);
    for (int32_t r = 0; r <= segments; ++r) {
        double point[2], normal[2];
        profile(double(r) / segments, point, normal);
        rings.push_back({(1 - point[1]) * depth, bottom + point[0] * (half - bottom), normal[0], normal[1]});
    }
    return rings;
}

// A vertex column of one stage's loop: the track it follows and its 2-D normal. Each inset edge
// runs from its start column to its end column; neighbouring edges share a column where their
// normals agree (a smooth outline point), and have one each at a crease.
struct Column {
    size_t track;
    TVXPoint2 normal;
};
struct StageLoop {
    std::vector<Column> columns;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
};

TVXPoint2 edgeNormal(const std::vector<TVXSkeletonTrack>& loop, size_t i, bool atStart) {
    const TVXSkeletonTrack &t = loop[i], &u = loop[(i + 1) % loop.size()];
    if (atStart && t.edgeFrom) return t.edgeFrom->inNormal;
    if (!atStart && t.edgeTo) return t.edgeTo->isCorner ? t.edgeTo->outNormal : t.edgeTo->inNormal;
    // Without path points, the edge's own normal: to the right of a loop with the filled area on
    // its left.
    double dx = u.from.x - t.from.x, dy = u.from.y - t.from.y;
    if (dx == 0 && dy == 0) dx = u.to.x - t.to.x, dy = u.to.y - t.to.y;
    const double length = std::hypot(dx, dy);
    return length > 0 ? TVXPoint2{dy / length, -dx / length} : TVXPoint2{0, 0};
}

StageLoop stageLoopOf(const std::vector<TVXSkeletonTrack>& loop) {
    StageLoop out;
    const size_t n = loop.size();
    if (n < 2) return out;
    std::vector<uint32_t> startColumn(n), endColumn(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t previous = (i + n - 1) % n;
        const TVXPoint2 in = edgeNormal(loop, previous, false), start = edgeNormal(loop, i, true);
        const bool crease = in.x != start.x || in.y != start.y;
        if (crease) {
            endColumn[previous] = uint32_t(out.columns.size());
            out.columns.push_back({i, in});
        }
        startColumn[i] = uint32_t(out.columns.size());
        out.columns.push_back({i, start});
        if (!crease) endColumn[previous] = startColumn[i];
    }
    for (size_t i = 0; i < n; ++i) out.edges.push_back({startColumn[i], endColumn[i]});
    return out;
}

// The chamfer strip of one side (1 front, −1 back) of a component: the surface the inset's
// wavefront sweeps, every stage's loops between the rings of the profile (and the stage's own start
// and end, where the wavefront changes). Answers the vertices it takes; with a builder, makes them
// and their triangles.
int64_t chamferStrip(LineBuilder* b, std::vector<uint32_t>* strip, const TVXSkeletonInset& inset,
                     const std::vector<Ring>& rings, double side, double X, double Y) {
    // The stages that move; a ring pair at one inset distance (a step straight down the profile)
    // belongs to the first of them that reaches it, or the last.
    std::vector<const TVXSkeletonStage*> moving;
    for (const TVXSkeletonStage& stage : inset.stages)
        if (stage.endTime > stage.startTime) moving.push_back(&stage);
    const auto levelStage = [&](double time) {
        for (const TVXSkeletonStage* stage : moving)
            if (time <= stage->endTime) return stage;
        return moving.empty() ? nullptr : moving.back();
    };
    int64_t count = 0;
    for (const TVXSkeletonStage* stage : moving) {
        const double s0 = stage->startTime, s1 = stage->endTime;
        std::vector<StageLoop> loops;
        for (const std::vector<TVXSkeletonTrack>& loop : stage->loops) loops.push_back(stageLoopOf(loop));
        for (size_t r = 1; r < rings.size(); ++r) {
            const Ring &p = rings[r - 1], &c = rings[r];
            const bool level = p.time == c.time;
            if (level ? levelStage(p.time) != stage
                      : !(std::max(std::min(p.time, c.time), s0) < std::min(std::max(p.time, c.time), s1)))
                continue;
            const std::vector<std::vector<TVXSkeletonTrack>>& stageTracks = stage->loops;
            for (size_t l = 0; l < loops.size(); ++l) {
                const StageLoop& columns = loops[l];
                const std::vector<TVXSkeletonTrack>& tracks = stageTracks[l];
                count += 2 * int64_t(columns.columns.size());
                if (!b) continue;
                uint32_t first[2] = {};
                for (int end = 0; end < 2; ++end) {
                    const Ring& ring = end == 0 ? p : c;
                    const double time = std::clamp(ring.time, s0, s1);
                    const double f = level ? end : (time - p.time) / (c.time - p.time);
                    const double z = p.z + f * (c.z - p.z), up = p.normalUp + f * (c.normalUp - p.normalUp),
                                 out = p.normalOut + f * (c.normalOut - p.normalOut);
                    const double along = (time - s0) / (s1 - s0);
                    first[end] = uint32_t(b->piece.vertexCount());
                    for (const Column& column : columns.columns) {
                        const TVXSkeletonTrack& t = tracks[column.track];
                        const TVXPackedFloat3 n =
                            TVXFloat3MakeNormalized(out * column.normal.x, out * column.normal.y, side * up);
                        b->add(t.from.x + along * (t.to.x - t.from.x) + X, t.from.y + along * (t.to.y - t.from.y) + Y,
                               side * z, n.x, n.y, n.z);
                    }
                }
                for (const auto& [k, m] : columns.edges) {
                    const uint32_t pk = first[0] + k, ck = first[1] + k, pm = first[0] + m, cm = first[1] + m;
                    // The back strip is the front one mirrored in z, so its turn is the other.
                    if (side > 0)
                        b->quad(strip, pk, ck, cm, pm);
                    else
                        b->quad(strip, pk, pm, cm, ck);
                }
            }
        }
    }
    return count;
}

// The vertices a line needs, counted before anything is made.
int64_t vertexCountOf(TVXTextLine* line, TVXChamferProfile profile, int32_t segments, double depth) {
    const bool deep = depth != 0;
    int64_t count = 0;
    for (int64_t i = 0; i < TVXTextLineGetGlyphCount(line); ++i) {
        const TVXGlyph* g = TVXTextLineGetGlyphAtIndex(line, i);
        count += TVXGlyphGetTriangleVertexCount(g) * (deep ? 2 : 1);
        for (int64_t c = 0; c < TVXGlyphGetComponentCount(g); ++c) {
            if (!deep) continue;
            for (const TVXPath& path : TVXGlyphGetComponentAtIndex(g, c)->paths)
                count += 2 * std::max<int64_t>(path.vertexCount, 0);
            if (!hasChamfer(g) || size_t(c) >= g->shape->insets.size()) continue;
            const std::vector<Ring> rings = ringsOf(profile, segments, depth / 2, insetDepth(g, size_t(c)));
            count += 2 * chamferStrip(nullptr, nullptr, g->shape->insets[size_t(c)], rings, 1, 0, 0);
        }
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

    std::vector<uint32_t> walls;
    for (size_t c = 0; c < shape->components.size(); ++c) {
        const double z = wallTop(half, insetDepth(g, c));
        for (const TVXPath& path : shape->components[c].paths) {
            if (path.points.empty()) continue;
            const std::vector<WalkPoint> walk = walkOf(path);
            const uint32_t first = uint32_t(b->piece.vertexCount());
            for (const WalkPoint& w : walk) {
                b->add(w.point->position.x + X, w.point->position.y + Y, z, w.normal.x, w.normal.y, 0);
                b->add(w.point->position.x + X, w.point->position.y + Y, -z, w.normal.x, w.normal.y, 0);
            }
            const uint32_t n = uint32_t(walk.size());
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t p = first + 2 * k, q = first + 2 * ((k + 1) % n);
                walls.insert(walls.end(), {p, p + 1, q + 1, p, q + 1, q});
            }
        }
    }
    b->element(std::move(walls));
    if (!hasChamfer(g)) return;

    for (const double side : {1.0, -1.0}) {
        std::vector<uint32_t> strip;
        for (size_t c = 0; c < shape->components.size() && c < shape->insets.size(); ++c) {
            const std::vector<Ring> rings = ringsOf(profile, segments, half, insetDepth(g, c));
            chamferStrip(b, &strip, shape->insets[c], rings, side, X, Y);
        }
        b->element(std::move(strip));
    }
}

void logOverLimit(int64_t vertices) {
    TVX_LOG_ERROR(
        "text mesh not built: it needs more than %ld vertices, over the limit of %ld (fewer glyphs, "
        "chamfer segments or a coarser flatness make it fit)",
        long(vertices), long(kTVXTextMeshMaxVertices));
}

bool buildLine(uint32_t selector, TVXTextLine* line, TVXChamferProfile profile, int64_t chamferSegments, double depth,
               double offsetX, double offsetY, TVXMeshPiece* out) {
    if (selector > 1 || !line || !std::isfinite(depth)) return false;
    // The solid lies symmetric about z = 0, so a negative depth makes the same one; taken as it
    // is, it would put the front cap behind the back one and turn the walls inside out.
    depth = std::fabs(depth);
    const int32_t segments = TVXPrimitiveClampSegments(chamferSegments);
    if (!profile) profile = kChamferProfileRound;
    const int64_t expected = vertexCountOf(line, profile, segments, depth);
    if (expected > kTVXTextMeshMaxVertices) {
        logOverLimit(expected);
        return false;
    }
    if (expected == 0) return false;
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
    if (TVXTextFrameGetChamfer(frame) > std::fabs(depth) / 2) TVXTextFrameSetChamfer(frame, std::fabs(depth) / 2);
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
        if (total > kTVXTextMeshMaxVertices) {
            logOverLimit(total);
            return nullptr;
        }
        pieces.push_back(std::move(piece));
    }
    if (pieces.empty()) return nullptr;
    TVXMeshPiece merged = TVXMeshPiecesMerge(pieces);
    for (TVXMeshPieceElement& e : merged.elements) e.bytesPerIndex = 4;
    return TVXMeshPieceCreateMesh(merged);
}
