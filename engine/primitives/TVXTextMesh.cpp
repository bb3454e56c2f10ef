#include "engine/primitives/TVXTextMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
    // then only the diagonal from its inner corner keeps both triangles facing out. Where it folds
    // over (its inner edge turned round), a half that would face inward is turned round to face
    // out: it covers the fold, and the band still meets its neighbours along all four sides.
    void quad(std::vector<uint32_t>* indices, uint32_t a, uint32_t b, uint32_t c, uint32_t d) const {
        const bool abc = facesOut(a, b, c), acd = facesOut(a, c, d);
        if (abc && acd) {
            indices->insert(indices->end(), {a, b, c, a, c, d});
            return;
        }
        const bool abd = facesOut(a, b, d), bcd = facesOut(b, c, d);
        if (abd && bcd) {
            indices->insert(indices->end(), {a, b, d, b, c, d});
            return;
        }
        const auto half = [&](bool out, uint32_t p, uint32_t q, uint32_t r) {
            if (out)
                indices->insert(indices->end(), {p, q, r});
            else
                indices->insert(indices->end(), {p, r, q});
        };
        if (abc || acd || !(abd || bcd)) {
            half(abc, a, b, c);
            half(acd, a, c, d);
        } else {
            half(abd, a, b, d);
            half(bcd, b, c, d);
        }
    }
    void element(std::vector<uint32_t> indices) {
        TVXMeshPieceElement e;
        e.bytesPerIndex = 4;
        e.count = uint32_t(indices.size() / 3);
        e.indices = std::move(indices);
        piece.elements.push_back(std::move(e));
    }
};

// Where two stages of the inset meet, or the last one meets the cap, the triangles on either side
// end on loops that should be one: the later stage's loops start where the earlier one's ended. But
// a split puts a vertex of the later loops in the middle of an edge of the earlier ones (a
// T-junction), a merge moves a vertex onto its neighbour after the earlier stage has ended there,
// and a sliver the cut left is dropped: the two sides then leave slits and specks between them,
// open to the inside of the solid. The seam gathers the edges of both sides that lie on the loops
// (the cap's outline at the last one), takes corners at one place as one, lets each edge meet its
// partner, and fills each run of edges left over (the outline of a slit or speck, in the seam's
// plane) with a fan of triangles of their own, facing the cap's way.
// Below this apart, in units of the glyph's outline, two corners of a seam are one.
constexpr float kSeamRounding = 1e-5f;

struct Seam {
    struct Corner {
        float x, y, z;
    };
    struct HalfEdge {
        Corner from, to;  // as the triangles beside the seam run along it
        uint64_t hash;    // of its two places whichever way it runs; 0 for an edge without length
        int32_t way;      // 1 when `from` has the lower place key, else −1
    };
    std::vector<HalfEdge> edges;
    uint64_t parity = 0;  // of the edges' hashes
    // Scratch, kept between seams so that its storage is reused.
    struct Slot {
        uint64_t hash;
        uint32_t edge;
        int32_t count, balance;
    };
    struct Link {
        uint32_t from, to;
    };
    std::vector<Slot> table;
    std::vector<std::pair<uint64_t, uint32_t>> places;  // key, 2 × link + end
    std::vector<Corner> corners;
    std::vector<Link> left;
    std::vector<uint32_t> firstOut, firstIn, arriving, cycle, polygon, alias;
    std::vector<int32_t> onCycle;
    std::vector<uint8_t> used;

    static uint64_t keyOf(const Corner& c) {
        uint32_t x, y;
        std::memcpy(&x, &c.x, 4);
        std::memcpy(&y, &c.y, 4);
        return uint64_t(x) << 32 | y;
    }

    void add(const float* from, const float* to) {
        HalfEdge& e = edges.emplace_back(HalfEdge{{from[0], from[1], from[2]}, {to[0], to[1], to[2]}, 0, 1});
        const uint64_t a = keyOf(e.from), c = keyOf(e.to);
        if (a == c) return;
        uint64_t h = std::min(a, c) * 0x9E3779B97F4A7C15ull ^ (std::max(a, c) + 0x632BE59BD9B4E019ull);
        h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ull;
        e.hash = (h ^ (h >> 29)) | 1;
        e.way = a < c ? 1 : -1;
        parity ^= e.hash;
    }
    void add(const LineBuilder& b, uint32_t from, uint32_t to) {
        add(&b.piece.positions[3 * size_t(from)], &b.piece.positions[3 * size_t(to)]);
    }
    void clear() {
        edges.clear();
        parity = 0;
    }

    // Fills what the edges leave open, into `triangles`; empties the edges.
    void close(LineBuilder* b, std::vector<uint32_t>* triangles, double side);
};

void Seam::close(LineBuilder* b, std::vector<uint32_t>* triangles, double side) {
    // Partners cancel in the parity: a seam whose edges all have theirs needs nothing more.
    if (parity == 0) {
        clear();
        return;
    }
    // Each edge meets a partner; an odd one out has none, and the fill runs along it the other way
    // from the edges running low → high (or high → low when they are the more). A fold's half
    // turned round runs its edge the same way as its neighbour's, and is still its partner.
    size_t capacity = 64;
    while (capacity < 2 * edges.size()) capacity *= 2;
    table.assign(capacity, Slot{0, 0, 0, 0});
    for (uint32_t i = 0; i < uint32_t(edges.size()); ++i) {
        const HalfEdge& e = edges[i];
        if (e.hash == 0) continue;
        size_t at = size_t(e.hash >> 7) & (capacity - 1);
        while (table[at].hash != 0 && table[at].hash != e.hash) at = (at + 1) & (capacity - 1);
        Slot& slot = table[at];
        slot.hash = e.hash;
        slot.edge = i;
        ++slot.count;
        slot.balance += e.way;
    }
    // The edges left, by the places of their ends (numbered in the order of their keys).
    left.clear();
    places.clear();
    corners.clear();
    for (const Slot& slot : table) {
        if (slot.count % 2 == 0) continue;
        const HalfEdge& e = edges[slot.edge];
        const bool fromLow = e.way > 0;
        const Corner &low = fromLow ? e.from : e.to, &high = fromLow ? e.to : e.from;
        const uint32_t link = uint32_t(left.size());
        // The fill runs high → low along edges left running low → high.
        const bool highFirst = slot.balance > 0;
        left.push_back({0, 0});
        places.push_back({keyOf(highFirst ? high : low), 2 * link});
        places.push_back({keyOf(highFirst ? low : high), 2 * link + 1});
        corners.push_back(highFirst ? high : low);
        corners.push_back(highFirst ? low : high);
    }
    clear();
    if (left.empty()) return;
    std::vector<Corner> ends;
    ends.swap(corners);
    std::sort(places.begin(), places.end());
    for (size_t i = 0; i < places.size(); ++i) {
        if (i == 0 || places[i].first != places[i - 1].first) corners.push_back(ends[places[i].second]);
        const uint32_t id = uint32_t(corners.size() - 1);
        Link& l = left[places[i].second / 2];
        (places[i].second % 2 ? l.to : l.from) = id;
    }
    // Corners a rounding apart (the same vertex reached by two ways of computing it) are one place:
    // the edges between them go, and edges that now share their places meet as partners do.
    if (corners.size() <= 512) {
        alias.resize(corners.size());
        for (uint32_t i = 0; i < uint32_t(corners.size()); ++i) {
            alias[i] = i;
            for (uint32_t j = 0; j < i; ++j)
                if (alias[j] == j && std::fabs(corners[i].x - corners[j].x) <= kSeamRounding &&
                    std::fabs(corners[i].y - corners[j].y) <= kSeamRounding) {
                    alias[i] = j;
                    break;
                }
        }
        size_t kept = 0;
        for (const Link& l : left)
            if (alias[l.from] != alias[l.to]) left[kept++] = {alias[l.from], alias[l.to]};
        left.resize(kept);
        std::sort(left.begin(), left.end(), [](const Link& x, const Link& y) {
            const auto key = [](const Link& l) { return std::pair(std::min(l.from, l.to), std::max(l.from, l.to)); };
            return key(x) < key(y);
        });
        kept = 0;
        for (size_t i = 0; i < left.size();) {
            size_t j = i;
            int32_t balance = 0;
            const uint32_t low = std::min(left[i].from, left[i].to), high = std::max(left[i].from, left[i].to);
            for (; j < left.size() && std::min(left[j].from, left[j].to) == low &&
                   std::max(left[j].from, left[j].to) == high;
                 ++j)
                balance += left[j].from < left[j].to ? 1 : -1;
            if ((j - i) % 2) left[kept++] = balance > 0 ? Link{low, high} : Link{high, low};
            i = j;
        }
        left.resize(kept);
        if (left.empty()) return;
    }
    // The outline's edges by the place they leave, walked into cycles.
    std::sort(left.begin(), left.end(), [](const Link& x, const Link& y) { return x.from < y.from; });
    firstOut.assign(corners.size() + 1, 0);
    for (const Link& e : left) ++firstOut[e.from + 1];
    for (size_t k = 1; k < firstOut.size(); ++k) firstOut[k] += firstOut[k - 1];
    // And by the place they reach: where a fold's half turned round runs an edge the other way, the
    // walk goes on against one.
    firstIn.assign(corners.size() + 1, 0);
    for (const Link& e : left) ++firstIn[e.to + 1];
    for (size_t k = 1; k < firstIn.size(); ++k) firstIn[k] += firstIn[k - 1];
    arriving.resize(left.size());
    for (uint32_t k = 0, n = uint32_t(left.size()); k < n; ++k) arriving[firstIn[left[k].to]++] = k;
    for (size_t k = firstIn.size() - 1; k > 0; --k) firstIn[k] = firstIn[k - 1];
    firstIn[0] = 0;
    used.assign(left.size(), 0);
    // The next edge from a place and the place it leads to.
    const auto nextOut = [&](uint32_t place, uint32_t* to) -> int64_t {
        for (uint32_t k = firstOut[place]; k < firstOut[place + 1]; ++k)
            if (!used[k]) return *to = left[k].to, k;
        for (uint32_t k = firstIn[place]; k < firstIn[place + 1]; ++k)
            if (!used[arriving[k]]) return *to = left[arriving[k]].from, arriving[k];
        return -1;
    };
    const auto triangle = [&](const Corner& p0, const Corner& p1, const Corner& p2) {
        const Corner p[3] = {p0, p1, p2};
        const double u[3] = {double(p[1].x) - p[0].x, double(p[1].y) - p[0].y, double(p[1].z) - p[0].z};
        const double v[3] = {double(p[2].x) - p[0].x, double(p[2].y) - p[0].y, double(p[2].z) - p[0].z};
        TVXPackedFloat3 n =
            TVXFloat3MakeNormalized(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
        // The gaps lie under the loops of the stage after (or the cap), open towards the cap: each
        // triangle faces as the cap of its side does, whichever way its outline ran.
        const bool turn = n.z * side < 0;
        if (turn) n = {-n.x, -n.y, -n.z};
        if (n.x == 0 && n.y == 0 && n.z == 0) n.z = float(side);
        for (const int k : {0, turn ? 2 : 1, turn ? 1 : 2})
            triangles->push_back(b->add(p[k].x, p[k].y, p[k].z, n.x, n.y, n.z));
    };
    // A walk that comes back to a place it passed closes a cycle there, filled at once, so that each
    // fill covers one simple outline: ear by ear in the seam's plane, the thinnest ear first. The
    // holes are slits along the seam (a T-junction's, or one between two runs of a ridge a merge
    // moved apart), long and bent or pinched to a point, where a fan from one corner, or any wide
    // ear, would reach out of them across the glyph.
    const auto fill = [&](size_t from) {
        polygon.assign(cycle.begin() + int64_t(from), cycle.end());
        const auto area = [&](uint32_t o, uint32_t p, uint32_t q) {
            const Corner &a = corners[o], &c = corners[p], &d = corners[q];
            return std::fabs((double(c.x) - a.x) * (double(d.y) - a.y) - (double(c.y) - a.y) * (double(d.x) - a.x));
        };
        while (polygon.size() > 3) {
            const size_t n = polygon.size();
            size_t ear = 0;
            double least = INFINITY;
            for (size_t k = 0; k < n; ++k) {
                const double a = area(polygon[(k + n - 1) % n], polygon[k], polygon[(k + 1) % n]);
                if (a < least) least = a, ear = k;
            }
            triangle(corners[polygon[(ear + n - 1) % n]], corners[polygon[ear]], corners[polygon[(ear + 1) % n]]);
            polygon.erase(polygon.begin() + int64_t(ear));
        }
        if (polygon.size() == 3) triangle(corners[polygon[0]], corners[polygon[1]], corners[polygon[2]]);
    };
    onCycle.assign(corners.size(), -1);
    for (size_t start = 0; start < left.size(); ++start) {
        if (used[start]) continue;
        used[start] = 1;
        cycle.assign(1, left[start].from);
        onCycle[left[start].from] = 0;
        for (uint32_t at = left[start].to;;) {
            if (onCycle[at] >= 0) {
                const size_t from = size_t(onCycle[at]);
                fill(from);
                for (size_t k = from; k < cycle.size(); ++k) onCycle[cycle[k]] = -1;
                cycle.resize(from);
                if (cycle.empty()) break;
            }
            onCycle[at] = int32_t(cycle.size());
            cycle.push_back(at);
            uint32_t to = 0;
            const int64_t k = nextOut(at, &to);
            // A run that does not come back is no hole of the seam (it goes on elsewhere): left as
            // it is.
            if (k < 0) {
                for (const uint32_t c : cycle) onCycle[c] = -1;
                break;
            }
            used[size_t(k)] = 1;
            at = to;
        }
    }
}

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
// and their triangles, and closes the seams between its stages and the one at the cap, whose
// outline is `cap` (the loops the cap fills, as the glyph holds them).
int64_t chamferStrip(LineBuilder* b, std::vector<uint32_t>* strip, const TVXSkeletonInset& inset,
                     const std::vector<Ring>& rings, double side, double X, double Y,
                     const std::vector<TVXPath>* cap = nullptr, std::vector<Seam>* seams = nullptr) {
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
    // Seam i lies between moving stages i − 1 and i; seam 0 (where the walls end) needs none, the
    // last one is at the cap.
    if (b && seams) {
        if (seams->size() < moving.size() + 1) seams->resize(moving.size() + 1);
        for (Seam& seam : *seams) seam.clear();
    }
    int64_t count = 0;
    for (size_t si = 0; si < moving.size(); ++si) {
        const TVXSkeletonStage* stage = moving[si];
        const double s0 = stage->startTime, s1 = stage->endTime;
        std::vector<StageLoop> loops;
        for (const std::vector<TVXSkeletonTrack>& loop : stage->loops) loops.push_back(stageLoopOf(loop));
        for (size_t r = 1; r < rings.size(); ++r) {
            const Ring &p = rings[r - 1], &c = rings[r];
            const bool level = p.time == c.time;
            if (level ? levelStage(p.time) != stage
                      : !(std::max(std::min(p.time, c.time), s0) < std::min(std::max(p.time, c.time), s1)))
                continue;
            // The seam each end of the band lies on, if any.
            Seam* onSeam[2] = {};
            for (int end = 0; end < 2 && b && seams && !level; ++end) {
                const double time = std::clamp((end == 0 ? p : c).time, s0, s1);
                if (time == s1)
                    onSeam[end] = &(*seams)[si + 1];
                else if (time == s0 && si > 0)
                    onSeam[end] = &(*seams)[si];
            }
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
                        // At the stage's end exactly where the next stage starts.
                        const TVXPoint2 at = along == 1 ? t.to
                                                        : TVXPoint2{t.from.x + along * (t.to.x - t.from.x),
                                                                    t.from.y + along * (t.to.y - t.from.y)};
                        b->add(at.x + X, at.y + Y, side * z, n.x, n.y, n.z);
                    }
                }
                for (const auto& [k, m] : columns.edges) {
                    const uint32_t pk = first[0] + k, ck = first[1] + k, pm = first[0] + m, cm = first[1] + m;
                    // The back strip is the front one mirrored in z, so its turn is the other.
                    if (side > 0) {
                        b->quad(strip, pk, ck, cm, pm);
                        if (onSeam[0]) onSeam[0]->add(*b, pm, pk);
                        if (onSeam[1]) onSeam[1]->add(*b, ck, cm);
                    } else {
                        b->quad(strip, pk, pm, cm, ck);
                        if (onSeam[0]) onSeam[0]->add(*b, pk, pm);
                        if (onSeam[1]) onSeam[1]->add(*b, cm, ck);
                    }
                }
            }
        }
    }
    if (b && seams && !moving.empty()) {
        // The cap's loops run as the outline's paths do; its triangles run along them the other way
        // on the front, and so the strips' rings the same way.
        Seam& top = (*seams)[moving.size()];
        const float z = float(side * rings.front().z);
        for (const TVXPath& loop : cap ? *cap : std::vector<TVXPath>{})
            for (size_t i = 0, n = loop.points.size(); i < n; ++i) {
                const TVXPoint2 &p = loop.points[i].offsetPosition, &q = loop.points[(i + 1) % n].offsetPosition;
                const float from[3] = {float(p.x + X), float(p.y + Y), z}, to[3] = {float(q.x + X), float(q.y + Y), z};
                if (side > 0)
                    top.add(to, from);
                else
                    top.add(from, to);
            }
        for (size_t i = 1; i <= moving.size(); ++i) (*seams)[i].close(b, strip, side);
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
    if (depth == 0) {
        b->element(std::move(front));
        return;
    }

    std::vector<uint32_t> back;
    back.reserve(triangles.size());
    for (const TVXPathPoint* p : triangles)
        back.push_back(b->add(p->offsetPosition.x + X, p->offsetPosition.y + Y, -half, 0, 0, -1));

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
    std::vector<uint32_t> strips[2];
    if (hasChamfer(g)) {
        std::vector<Seam> seams;
        for (int s = 0; s < 2; ++s) {
            const double side = s == 0 ? 1 : -1;
            for (size_t c = 0; c < shape->components.size() && c < shape->insets.size(); ++c) {
                const std::vector<Ring> rings = ringsOf(profile, segments, half, insetDepth(g, c));
                chamferStrip(b, &strips[s], shape->insets[c], rings, side, X, Y,
                             c < shape->insetPaths.size() ? &shape->insetPaths[c] : nullptr, &seams);
            }
        }
    }
    std::reverse(back.begin(), back.end());
    b->element(std::move(front));
    b->element(std::move(back));
    b->element(std::move(walls));
    if (!hasChamfer(g)) return;
    b->element(std::move(strips[0]));
    b->element(std::move(strips[1]));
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
    // Room for the seams' fills too (a few per glyph), so that the arrays are not moved.
    const size_t room = size_t(expected + expected / 8 + 64 * TVXTextLineGetGlyphCount(line));
    b.piece.positions.reserve(3 * room);
    b.piece.normals.reserve(3 * room);
    b.piece.texcoords.reserve(2 * room);
    for (int64_t i = 0; i < TVXTextLineGetGlyphCount(line); ++i) {
        const DyPoint at = TVXTextLineGetPositionForGlyphAtIndex(line, i);
        addGlyph(&b, TVXTextLineGetGlyphAtIndex(line, i), at.x + offsetX, offsetY, profile, segments, depth);
    }
    const int64_t count = b.piece.vertexCount();
    if (count == 0) return false;
    // The seams' fills come on top of the vertices counted.
    if (count > kTVXTextMeshMaxVertices) {
        logOverLimit(count);
        return false;
    }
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
