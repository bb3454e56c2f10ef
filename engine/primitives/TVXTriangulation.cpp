/*
 * Builds a constrained triangulation of one glyph component's outlines and returns the triangles
 * inside them. TVXTriangulate starts from one huge enclosing triangle, inserts the path points one
 * by one with circumcircle flips after each, forces every outline segment in as a flagged edge,
 * and lastly keeps triangles by their parity across flagged edges. The steps share one
 * TVXTriangulation, whose status holds the first failure and makes later insertions and the
 * cleaning do nothing. Edge j of a triangle runs from vertices[j] to vertices[(j + 1) % 3], with
 * neighbors[j] across it and constrain[j] as its flag. Triangles point at each other inside one
 * vector, so it must not reallocate while links are in use.
 */
#include "engine/primitives/TVXTriangulation.h"

#include <cmath>
#include <map>

namespace {

// Only the address matters. It marks an edge whose neighbour is still to be linked, while null
// means that nothing lies across; real() rejects both.
TVXTriangulationTriangle undefinedNeighbor{};

constexpr double kDuplicateTolerance = 0.00001;

using Tri = TVXTriangulationTriangle;
using Point = TVXPathPoint;

TVXPoint2 pos(const Point* p) { return p->position; }

bool failed(const TVXTriangulation* t) { return t->status != kTVXTriangulationOK; }
// Keeps the first status, so the caller sees the original cause and not a failure that followed
// from it.
void fail(TVXTriangulation* t, int32_t status) {
    if (!failed(t)) t->status = status;
}

// The values arrive as arguments before anything is written, so callers may pass fields of the
// very triangle being overwritten. visited and parity are left alone.
void setTriangle(Tri* t, Point* a, Point* b, Point* c, Tri* n0, Tri* n1, Tri* n2, uint8_t c0, uint8_t c1, uint8_t c2) {
    t->vertices[0] = a, t->vertices[1] = b, t->vertices[2] = c;
    t->neighbors[0] = n0, t->neighbors[1] = n1, t->neighbors[2] = n2;
    t->constrain[0] = c0, t->constrain[1] = c1, t->constrain[2] = c2;
}

bool real(const Tri* t) { return t && t != UNDEFINED_NEIGHBOR; }

int linkIndex(const Tri* t, const Tri* u) {
    for (int j = 0; j < 3; ++j)
        if (t->neighbors[j] == u) return j;
    return -1;
}

// Points the neighbour's link that held `from` at `to`; false when it holds none.
bool relink(Tri* neighbor, const Tri* from, Tri* to) {
    // With no triangle across there is no back link to mend, which counts as success.
    if (!real(neighbor)) return true;
    const int k = linkIndex(neighbor, from);
    if (k < 0) return false;
    neighbor->neighbors[k] = to;
    return true;
}

bool hasVertex(const Tri* t, const Point* v) {
    return t->vertices[0] == v || t->vertices[1] == v || t->vertices[2] == v;
}
int vertexIndex(const Tri* t, const Point* v) {
    for (int j = 0; j < 3; ++j)
        if (t->vertices[j] == v) return j;
    return -1;
}

// The insertion code puts the new point at vertices[0], so edge 1 is the one opposite it and the
// only one that needs the circle test. Without a neighbour there is nothing to flip with.
void pushFlip(TVXTriangulation* t, Tri* tri) {
    if (real(tri->neighbors[1])) t->flipStack.push_back(tri);
}

// Right of a → b, strictly: the walk leaves the triangle over that edge.
bool rightOf(TVXPoint2 p, TVXPoint2 a, TVXPoint2 b) { return (a.y - p.y) * (b.x - p.x) > (b.y - p.y) * (a.x - p.x); }
bool onLine(TVXPoint2 p, TVXPoint2 a, TVXPoint2 b) { return (a.y - p.y) * (b.x - p.x) == (b.y - p.y) * (a.x - p.x); }

// Walks from the newest triangle towards p, stepping over any edge that has p strictly on its
// right. After a step the inner loop goes on with the next edge index of the new triangle, so only
// a whole pass without a step proves that p is inside or on the border.
Tri* locate(TVXTriangulation* t, TVXPoint2 p) {
    if (t->count == 0) return nullptr;
    Tri* current = &t->triangles[size_t(t->count - 1)];
    for (int64_t pass = 0; pass < t->count && current; ++pass) {
        bool moved = false;
        for (int j = 0; j < 3 && current; ++j) {
            if (rightOf(p, pos(current->vertices[j]), pos(current->vertices[(j + 1) % 3]))) {
                current = real(current->neighbors[j]) ? current->neighbors[j] : nullptr;
                moved = true;
            }
        }
        if (!moved && current) return current;
    }
    // Reached when the walk ran off the mesh or used up its passes. A triangle contains p when the
    // three areas made with p add up to its own: for (0,0), (2,0), (0,2) and p = (0.5,0.5), 1 +
    // 0.5 + 0.5 = 2. The tolerance admits points that rounding puts just outside.
    for (int64_t i = 0; i < t->count; ++i) {
        Tri* c = &t->triangles[size_t(i)];
        const TVXPoint2 a = pos(c->vertices[0]), b = pos(c->vertices[1]), d = pos(c->vertices[2]);
        if (std::fabs(TVXTriangleArea(a, b, d) - TVXTriangleArea(p, b, d) - TVXTriangleArea(a, p, d) -
                      TVXTriangleArea(a, b, p)) < 0.001)
            return c;
    }
    return nullptr;
}

// Replaces a, b, c by three triangles around p, reusing tri for the a–b side. Each has p first and
// an old outer edge as edge 1, the layout pushFlip and ResolveSwaps depend on.
void splitInside(TVXTriangulation* t, Tri* tri, Point* p) {
    Tri* t1 = TVXTriangulationGetNewTriangle(t);
    Tri* t2 = TVXTriangulationGetNewTriangle(t);
    if (!t1 || !t2) return;
    Point *a = tri->vertices[0], *b = tri->vertices[1], *c = tri->vertices[2];
    Tri *nab = tri->neighbors[0], *nbc = tri->neighbors[1], *nca = tri->neighbors[2];
    const uint8_t cab = tri->constrain[0], cbc = tri->constrain[1], cca = tri->constrain[2];
    setTriangle(tri, p, a, b, t1, nab, t2, 0, cab, 0);
    setTriangle(t1, p, c, a, t2, nca, tri, 0, cca, 0);
    setTriangle(t2, p, b, c, tri, nbc, t1, 0, cbc, 0);
    // The neighbour across a–b already points at tri, which keeps that edge, so only the other two
    // need new back links.
    if (!relink(nbc, tri, t2) || !relink(nca, tri, t1)) return fail(t, kTVXTriangulationMissingBackLink);
    pushFlip(t, tri);
    pushFlip(t, t2);
    pushFlip(t, t1);
}

// Splits both triangles that share edge j, giving four around p. A–B is the shared edge, C the far
// corner of tri and D that of u. Splitting tri alone would leave p in the middle of an edge of u.
void splitOnEdge(TVXTriangulation* t, Tri* tri, Point* p, int j) {
    Tri* u = tri->neighbors[j];
    const int k = real(u) ? linkIndex(u, tri) : -1;
    if (k < 0) return fail(t, kTVXTriangulationMissingBackLink);
    Tri* n1 = TVXTriangulationGetNewTriangle(t);
    Tri* n2 = TVXTriangulationGetNewTriangle(t);
    if (!n1 || !n2) return;
    Point *A = tri->vertices[j], *B = tri->vertices[(j + 1) % 3], *C = tri->vertices[(j + 2) % 3];
    Point* D = u->vertices[(k + 2) % 3];
    // The flag of the split edge goes to both halves, p–A and p–B, so an outline segment stays
    // constrained when a point lands on it.
    const uint8_t s = u->constrain[k];
    Tri *tBC = tri->neighbors[(j + 1) % 3], *tCA = tri->neighbors[(j + 2) % 3];
    const uint8_t cBC = tri->constrain[(j + 1) % 3], cCA = tri->constrain[(j + 2) % 3];
    Tri *uAD = u->neighbors[(k + 1) % 3], *uDB = u->neighbors[(k + 2) % 3];
    const uint8_t cAD = u->constrain[(k + 1) % 3], cDB = u->constrain[(k + 2) % 3];
    setTriangle(tri, p, B, C, u, tBC, n1, s, cBC, 0);
    setTriangle(u, p, D, B, n2, uDB, tri, 0, cDB, s);
    setTriangle(n1, p, C, A, tri, tCA, n2, 0, cCA, s);
    setTriangle(n2, p, A, D, n1, uAD, u, s, cAD, 0);
    if (!relink(tCA, tri, n1) || !relink(uAD, u, n2)) return fail(t, kTVXTriangulationMissingBackLink);
    pushFlip(t, u);
    pushFlip(t, tri);
    pushFlip(t, n1);
    pushFlip(t, n2);
}

// Any triangle holding v will do, since AddEdge turns around the vertex from there.
Tri* containingVertex(TVXTriangulation* t, const Point* v) {
    for (int64_t i = t->count - 1; i >= 0; --i)
        if (hasVertex(&t->triangles[size_t(i)], v)) return &t->triangles[size_t(i)];
    return nullptr;
}

// The next triangle along a → b from `tri` (which holds a): true when `tri` holds b as well or
// a–b crosses its edge opposite a (`next` is null when no triangle lies across).
bool edgeCrossingSegment(Tri* tri, Point* a, Point* b, Tri** next) {
    *next = nullptr;
    if (hasVertex(tri, b)) {
        // The edge exists; its other side is the neighbour that has both ends, if any.
        for (int j = 0; j < 3; ++j)
            if (real(tri->neighbors[j]) && hasVertex(tri->neighbors[j], a) && hasVertex(tri->neighbors[j], b)) {
                *next = tri->neighbors[j];
                break;
            }
        return true;
    }
    for (int j = 0; j < 3; ++j) {
        Point *u = tri->vertices[j], *v = tri->vertices[(j + 1) % 3];
        // Edges that touch a would meet the segment at a itself, which says nothing about where it
        // leaves the triangle.
        if (u == a || v == a) continue;
        if (TVXSegmentIntersectsSegment(pos(a).x, pos(a).y, pos(b).x, pos(b).y, pos(u).x, pos(u).y, pos(v).x,
                                        pos(v).y)) {
            *next = real(tri->neighbors[j]) ? tri->neighbors[j] : nullptr;
            return true;
        }
    }
    return false;
}

// One step of a chain beside the new edge: outer lies beyond the chain edge that ends at vertex.
// It is noted during the walk, before the crossed triangles are overwritten.
struct SideEntry {
    Point* vertex;
    Tri* outer;
};

// The neighbour across the edge of `tri` whose ends are u and v (either way).
Tri* neighborAcross(const Tri* tri, const Point* u, const Point* v) {
    for (int j = 0; j < 3; ++j) {
        const Point *s = tri->vertices[j], *e = tri->vertices[(j + 1) % 3];
        if ((s == u && e == v) || (s == v && e == u)) return real(tri->neighbors[j]) ? tri->neighbors[j] : nullptr;
    }
    return nullptr;
}

// Links edge j of `tri` (from → to) with `other` both ways, taking the other's flag; false when the
// other has no reversed edge.
bool linkBoth(Tri* tri, int j, Tri* other) {
    if (!real(other)) {
        tri->neighbors[j] = nullptr;
        tri->constrain[j] = 0;
        return true;
    }
    // Two neighbours run along their shared edge in opposite directions, hence the swapped ends.
    const int k = TVXLinkFromTriangleWithEdge(other, tri->vertices[(j + 1) % 3], tri->vertices[j]);
    if (k < 0) return false;
    tri->neighbors[j] = other;
    tri->constrain[j] = other->constrain[k];
    other->neighbors[k] = tri;
    return true;
}

// Fills one side of a new edge a–b; answers the triangle holding a–b, or null. The side is the
// chain a, side[0], …, b (the last entry), each entry with the triangle outside the chain's edge
// that ends there. The polygon of the chain and a–b is split at the vertex c whose circle with a
// and b holds no other of its vertices, and the chains a…c and c…b are filled the same way until
// each is one edge: a fan from one end would fold over where the chain bends back.
Tri* triangulatePseudopolygon(const std::vector<SideEntry>& side, Point* a, Point* b, std::vector<Tri*>* recycled,
                              bool isAbove) {
    const size_t m = side.size();
    // With fewer than two entries no vertex lies between a and b, so there is no triangle to make.
    if (m < 2 || side.back().vertex != b) return nullptr;
    // chain(k)–chain(k + 1) is the chain's edge k, with side[k].outer beyond it.
    const auto chain = [&](size_t k) { return k == 0 ? a : side[k - 1].vertex; };
    // An above triangle runs s → e on its edge 0 and has c between e and s; a below one runs
    // e → s on its edge 2. The s–c edge is 2 above and 0 below, the c–e edge 1 on both.
    const int scEdge = isAbove ? 2 : 0;
    struct Part {
        size_t s, e;
        Tri* parent;
        int edge;
    };
    // A work stack in place of recursion. For side = {P, Q, b} the first part is 0..3; if Q is
    // chosen, Q–b links to side[2].outer and part 0..2 is pushed, which then takes P. That makes
    // two triangles, one fewer than the entries.
    std::vector<Part> parts{{0, m, nullptr, -1}};
    Tri* top = nullptr;
    while (!parts.empty()) {
        const Part part = parts.back();
        parts.pop_back();
        size_t kc = part.s + 1;
        for (size_t k = part.s + 2; k < part.e; ++k)
            if (TVXCircumcircleContainsPoint(pos(chain(part.s)), pos(chain(part.e)), pos(chain(kc)), pos(chain(k))))
                kc = k;
        if (recycled->empty()) return nullptr;
        Tri* t = recycled->back();
        recycled->pop_back();
        t->visited = 0;
        Point *s = chain(part.s), *e = chain(part.e), *c = chain(kc);
        // Only the first triangle has a–b itself as its closing edge, so only that one is flagged.
        // Its marker is replaced by AddEdge; the marker of any later triangle is replaced when it
        // is linked to its parent just below.
        const uint8_t closing = part.parent ? 0 : 1;
        if (isAbove)
            setTriangle(t, s, e, c, UNDEFINED_NEIGHBOR, nullptr, nullptr, closing, 0, 0);
        else
            setTriangle(t, s, c, e, nullptr, nullptr, UNDEFINED_NEIGHBOR, 0, 0, closing);
        if (!part.parent)
            top = t;
        else if (!linkBoth(part.parent, part.edge, t))
            return nullptr;
        if (kc == part.s + 1) {
            if (!linkBoth(t, scEdge, side[part.s].outer)) return nullptr;
        } else {
            parts.push_back({part.s, kc, t, scEdge});
        }
        if (kc + 1 == part.e) {
            if (!linkBoth(t, 1, side[kc].outer)) return nullptr;
        } else {
            parts.push_back({kc, part.e, t, 1});
        }
    }
    return top;
}

}  // namespace

TVXTriangulationTriangle* const UNDEFINED_NEIGHBOR = &undefinedNeighbor;

// True when p is strictly inside the circle through a, b and c, in either winding. For (0,0),
// (2,0), (0,2), d is 8, the centre is (1,1) and r² is 2. When d is exactly 0 the centre is
// infinite or not a number and the comparison is false, so collinear points never ask for a flip.
bool TVXCircumcircleContainsPoint(TVXPoint2 a, TVXPoint2 b, TVXPoint2 c, TVXPoint2 p) {
    const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
    const double cx = (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d;
    const double cy = -(a2 * (b.x - c.x) + b2 * (c.x - a.x) + c2 * (a.x - b.x)) / d;
    const auto sq = [](double x, double y) { return x * x + y * y; };
    // The radius is the product of the three side lengths over four times the area, and |d| is
    // that fourfold area.
    const double r =
        std::sqrt(sq(a.x - b.x, a.y - b.y) * sq(b.x - c.x, b.y - c.y) * sq(a.x - c.x, a.y - c.y)) / std::fabs(d);
    return r * r > sq(p.x - cx, p.y - cy);
}

// Strictly left of a → b, which is above it when a has the smaller x. A point on the line counts
// as not above.
bool TVXPointIsAboveSegment(TVXPoint2 v, TVXPoint2 a, TVXPoint2 b) {
    return (v.y - a.y) * (b.x - a.x) - (v.x - a.x) * (b.y - a.y) > 0;
}

double TVXTriangleArea(TVXPoint2 a, TVXPoint2 b, TVXPoint2 c) {
    return std::fabs(a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y)) / 2;
}

// The match is directed: an edge stored as v → u is not found. Callers looking for the far side of
// an edge pass its ends reversed.
int TVXLinkFromTriangleWithEdge(const TVXTriangulationTriangle* t, const TVXPathPoint* u, const TVXPathPoint* v) {
    if (!real(t)) return -1;
    for (int j = 0; j < 3; ++j)
        if (t->vertices[j] == u && t->vertices[(j + 1) % 3] == v) return j;
    return -1;
}

// One enclosing triangle plus two more per inserted point: 4 points need 9. Flips and forced edges
// reuse triangles, so this size suffices and the vector never has to grow, which would break every
// pointer into it.
void TVXTriangulationAllocate(TVXTriangulation* t, int64_t pointCount) {
    t->triangles.assign(size_t(2 * pointCount + 1), TVXTriangulationTriangle{});
    t->flipStack.clear();
    t->flipStack.reserve(16);
    t->count = 0;
    t->status = kTVXTriangulationOK;
    t->enclosing = nullptr;
}

TVXTriangulationTriangle* TVXTriangulationGetNewTriangle(TVXTriangulation* t) {
    if (t->count >= int64_t(t->triangles.size())) {
        fail(t, kTVXTriangulationOutOfTriangles);
        return nullptr;
    }
    Tri* tri = &t->triangles[size_t(t->count++)];
    *tri = TVXTriangulationTriangle{};
    return tri;
}

// Makes the enclosing triangle from the bounds of path 0, so that path must enclose the others.
// For a box from (0,0) to (10,10) the corners are (−1000,−1000), (1000,−1000) and (0,1000),
// counter-clockwise with y up, the winding the walk in locate relies on.
void TVXTriangulationInit(TVXTriangulation* t, const TVXGlyphComponent& component) {
    if (component.pathCount < 1 || !component.paths) return fail(t, kTVXTriangulationDegenerateOutline);
    const TVXPath& outer = component.paths[0];
    const double w = outer.maxX - outer.minX, h = outer.maxY - outer.minY;
    const TVXPoint2 corners[3] = {{outer.minX - 100 * w, outer.minY - 100 * h},
                                  {outer.minX + 100 * w, outer.minY - 100 * h},
                                  {outer.minX, outer.minY + 100 * h}};
    for (int i = 0; i < 3; ++i) {
        t->enclosingVertices[i] = TVXPathPoint{};
        t->enclosingVertices[i].position = t->enclosingVertices[i].offsetPosition = corners[i];
    }
    Tri* first = TVXTriangulationGetNewTriangle(t);
    if (!first) return;
    setTriangle(first, &t->enclosingVertices[0], &t->enclosingVertices[1], &t->enclosingVertices[2], nullptr, nullptr,
                nullptr, 0, 0, 0);
    t->enclosing = first;
    // Written as a negated >= so that a NaN extent fails as well.
    if (!(w >= kDuplicateTolerance) || !(h >= kDuplicateTolerance)) fail(t, kTVXTriangulationDegenerateOutline);
}

// Inserts one point, which must stay at its address because triangles store the pointer. The flips
// that follow run until no triangle around the point needs one.
void TVXTriangulationAddPoint(TVXTriangulation* t, TVXPathPoint* point) {
    if (failed(t)) return;
    Tri* tri = locate(t, pos(point));
    if (!tri) return fail(t, kTVXTriangulationPointNotLocated);
    int edge = -1;
    for (int j = 0; j < 3 && edge < 0; ++j)
        if (onLine(pos(point), pos(tri->vertices[j]), pos(tri->vertices[(j + 1) % 3]))) edge = j;
    if (edge >= 0 && real(tri->neighbors[edge]))
        splitOnEdge(t, tri, point, edge);
    else
        splitInside(t, tri, point);
    TVXTriangulationResolveSwaps(t, point);
}

// Restores the circle condition around a newly inserted point. Each popped triangle has the point
// first; if the corner across its edge 1 breaks the condition, the shared edge A–B is replaced by
// point–D. The two triangles then have new opposite edges and are pushed again.
void TVXTriangulationResolveSwaps(TVXTriangulation* t, TVXPathPoint* point) {
    // In exact arithmetic one insertion flips each triangle at most once; with rounding, points
    // nearly on a circle can flip the same pair back and forth, so the flips are bounded.
    int64_t flips = 0;
    // Counts every triangle popped, flipped or not: a mesh of 7 triangles allows 37.
    const int64_t mostFlips = 3 * t->count + 16;
    while (!failed(t) && !t->flipStack.empty()) {
        if (int64_t(t->flipStack.size()) > t->count) return fail(t, kTVXTriangulationFlipStackOverflow);
        if (++flips > mostFlips) return fail(t, kTVXTriangulationFlipsUnsettled);
        Tri* tri = t->flipStack.back();
        t->flipStack.pop_back();
        Tri* o = tri->neighbors[1];
        if (!real(o)) return fail(t, kTVXTriangulationFlipWithoutNeighbor);
        const int k = linkIndex(o, tri);
        if (k < 0) return fail(t, kTVXTriangulationMissingBackLink);
        Point *A = o->vertices[k], *B = o->vertices[(k + 1) % 3], *D = o->vertices[(k + 2) % 3];
        // A flagged edge is kept whatever the circle says, otherwise a later point could flip away
        // an outline segment already forced in. The test passes the far triangle's corners and
        // asks about the new point.
        if (tri->constrain[1] || !TVXCircumcircleContainsPoint(pos(A), pos(B), pos(D), pos(point))) continue;
        Tri *oBD = o->neighbors[(k + 1) % 3], *oDA = o->neighbors[(k + 2) % 3], *tAp = tri->neighbors[2];
        const uint8_t cBD = o->constrain[(k + 1) % 3], cDA = o->constrain[(k + 2) % 3], cAp = tri->constrain[2];
        setTriangle(tri, point, B, D, tri->neighbors[0], oBD, o, tri->constrain[0], cBD, 0);
        setTriangle(o, point, D, A, tri, oDA, tAp, 0, cDA, cAp);
        // The neighbours across point–B and D–A keep their triangles; the ones across B–D and
        // A–point have changed sides.
        if (!relink(oBD, o, tri) || !relink(tAp, tri, o)) return fail(t, kTVXTriangulationMissingBackLink);
        pushFlip(t, tri);
        pushFlip(t, o);
    }
    t->flipStack.clear();
}

// Makes p–q an edge of the mesh and flags it. If the edge exists, only the flags are set;
// otherwise the triangles it crosses are removed and the hole on each side of it is filled again
// from the same triangles. Both ends must already be inserted.
void TVXTriangulationAddEdge(TVXTriangulation* t, TVXPathPoint* p, TVXPathPoint* q) {
    if (failed(t) || p == q) return;
    Point *a = p, *b = q;
    // a becomes the left end, or the upper one on a vertical segment, so above and below keep one
    // meaning whichever way the path runs.
    if (pos(q).x < pos(p).x || (pos(q).x == pos(p).x && pos(q).y > pos(p).y)) a = q, b = p;
    Tri* tri = containingVertex(t, a);
    if (!tri) return fail(t, kTVXTriangulationStartNotFound);
    Tri* next = nullptr;
    int64_t steps = 0;
    // Turns around a, one triangle at a time over the edge that leaves a, until the segment's
    // direction falls inside the triangle. Running out of steps or neighbours is a failure.
    while (!edgeCrossingSegment(tri, a, b, &next)) {
        if (++steps > t->count) return fail(t, kTVXTriangulationTurnExhausted);
        const int j = vertexIndex(tri, a);
        if (j < 0 || !real(tri->neighbors[j])) return fail(t, kTVXTriangulationTurnExhausted);
        tri = tri->neighbors[j];
    }
    if (hasVertex(tri, b)) {
        const int j = TVXLinkFromTriangleWithEdge(tri, a, b) >= 0 ? TVXLinkFromTriangleWithEdge(tri, a, b)
                                                                  : TVXLinkFromTriangleWithEdge(tri, b, a);
        if (j < 0) return fail(t, kTVXTriangulationWalkBroken);
        // Both copies of the flag must agree, since flips and splits read it from one side only.
        tri->constrain[j] = 1;
        if (real(next)) {
            const int k = linkIndex(next, tri);
            if (k >= 0) next->constrain[k] = 1;
        }
        return;
    }
    std::vector<SideEntry> above, below;
    std::vector<Tri*> recycled;
    const int ia = vertexIndex(tri, a);
    Point *v1 = tri->vertices[(ia + 1) % 3], *v2 = tri->vertices[(ia + 2) % 3];
    Point *U = v1, *L = v2;
    if (!TVXPointIsAboveSegment(pos(v1), pos(a), pos(b))) U = v2, L = v1;
    above.push_back({U, neighborAcross(tri, a, U)});
    below.push_back({L, neighborAcross(tri, a, L)});
    Point* e = a;
    Tri* last = nullptr;
    // Follows the segment through the mesh. e is the corner of tri opposite the edge to cross, U
    // and L are the latest vertices above and below, and v is the new corner beyond that edge. v
    // joins the chain on its side and replaces U or L, and the one replaced becomes the next e.
    for (int64_t step = 0;; ++step) {
        if (step >= t->count - 1) return fail(t, kTVXTriangulationWalkExhausted);
        const int ie = vertexIndex(tri, e);
        if (ie < 0) return fail(t, kTVXTriangulationWalkBroken);
        Tri* u = tri->neighbors[(ie + 1) % 3];
        const int k = real(u) ? linkIndex(u, tri) : -1;
        if (k < 0) return fail(t, kTVXTriangulationWalkBroken);
        Point* v = u->vertices[(k + 2) % 3];
        recycled.push_back(tri);
        // b always takes the other branch, so it closes the below chain here and is added to the
        // above chain after the loop.
        if (v != b && TVXPointIsAboveSegment(pos(v), pos(a), pos(b))) {
            above.push_back({v, neighborAcross(u, U, v)});
            e = U;
            U = v;
        } else {
            below.push_back({v, neighborAcross(u, L, v)});
            e = L;
            L = v;
        }
        if (U == b || L == b) {
            last = u;
            break;
        }
        tri = u;
    }
    if (U == b)
        below.push_back({b, neighborAcross(last, L, b)});
    else
        above.push_back({b, neighborAcross(last, U, b)});
    recycled.push_back(last);
    Tri* top = triangulatePseudopolygon(above, a, b, &recycled, true);
    Tri* bottom = top ? triangulatePseudopolygon(below, a, b, &recycled, false) : nullptr;
    // The two fills must use up exactly the crossed triangles. With one edge crossed there are
    // two, one for each side; a leftover would still sit in the vector with stale links.
    if (!top || !bottom || !recycled.empty()) return fail(t, kTVXTriangulationPseudopolygonFailed);
    // The above triangle runs a → b on its edge 0, the below one b → a on its edge 2.
    top->neighbors[0] = bottom;
    // These two links replace the markers left on the closing edges, joining both halves along
    // a–b.
    bottom->neighbors[2] = top;
    top->constrain[0] = bottom->constrain[2] = 1;
}

// Spreads a parity from triangle 0, switching it at each flagged edge, and keeps triangles whose
// parity differs from the outside's. A hole lies behind two outlines, so it gets the outside's
// parity back and is dropped with it.
void TVXTriangulationClean(TVXTriangulation* t) {
    if (failed(t) || t->count == 0) return;
    uint8_t outside = 0;
    std::vector<std::pair<Tri*, uint8_t>> pending{{&t->triangles[0], 1}};
    t->triangles[0].visited = 1;
    while (!pending.empty()) {
        auto [tri, parity] = pending.back();
        pending.pop_back();
        tri->parity = parity;
        bool sawMissing = false;
        for (int j = 0; j < 3; ++j) {
            Tri* n = tri->neighbors[j];
            if (!real(n)) {
                // The starting parity of 1 is arbitrary, as triangle 0 may lie inside or outside.
                // A triangle at the rim of the mesh tells which value means outside, allowing for
                // a flag on the rim edge itself.
                if (!sawMissing) outside = tri->constrain[j] ? uint8_t(1 - parity) : parity;
                sawMissing = true;
                continue;
            }
            if (n->visited) continue;
            // Marked when pushed rather than when popped, so no triangle is queued twice.
            n->visited = 1;
            pending.push_back({n, tri->constrain[j] ? uint8_t(1 - parity) : parity});
        }
    }
    // A triangle on an enclosing vertex is outside whatever its parity: a self-crossing outline
    // can give it the inside's, and its vertex lives only as long as the triangulation.
    const auto enclosingCorner = [t](const Tri& tri) {
        for (const Point* v : tri.vertices)
            if (v >= t->enclosingVertices && v < t->enclosingVertices + 3) return true;
        return false;
    };
    // Compacts in place; kept never passes i, so nothing unread is overwritten. Neighbour pointers
    // are not renumbered as triangles move, so links are to be read before this step; vertices and
    // flags remain usable.
    int64_t kept = 0;
    for (int64_t i = 0; i < t->count; ++i) {
        const Tri& tri = t->triangles[size_t(i)];
        if (tri.visited && tri.parity != outside && !enclosingCorner(tri)) t->triangles[size_t(kept++)] = tri;
    }
    t->triangles.resize(size_t(kept));
    t->count = kept;
}

// Checks that every link is returned by the neighbour across the reversed edge with the same flag,
// that no marker is left, and that an edge without a neighbour is unflagged. It relies on links,
// so it applies to the mesh before cleaning.
bool TVXTriangulationCheckConsistency(const TVXTriangulation* t) {
    for (int64_t i = 0; i < t->count; ++i) {
        const Tri* tri = &t->triangles[size_t(i)];
        for (int j = 0; j < 3; ++j) {
            const Tri* n = tri->neighbors[j];
            if (n == tri || n == UNDEFINED_NEIGHBOR) return false;
            if (!n) {
                if (tri->constrain[j]) return false;
                continue;
            }
            const int k = TVXLinkFromTriangleWithEdge(n, tri->vertices[(j + 1) % 3], tri->vertices[j]);
            if (k < 0 || n->neighbors[k] != tri || n->constrain[k] != tri->constrain[j]) return false;
        }
    }
    return true;
}

// Runs the whole sequence for one component and returns an empty vector on any failure, with the
// reason in status if given. The triangles point at the component's own path points, so the
// component must outlive them and its point vectors must not change.
std::vector<TVXTriangulationTriangle> TVXTriangulate(const TVXGlyphComponent& component, int32_t* status) {
    int64_t points = 0;
    for (int64_t i = 0; component.paths && i < component.pathCount; ++i) points += component.paths[i].count();
    TVXTriangulation t;
    TVXTriangulationAllocate(&t, points);
    TVXTriangulationInit(&t, component);
    // A point within the tolerance of an earlier one of its path is not inserted: its edges use
    // that earlier point.
    for (int64_t i = component.pathCount - 1; i >= 0 && !failed(&t); --i) {
        TVXPath& path = component.paths[i];
        const size_t m = path.points.size();
        if (m == 0) continue;
        std::vector<Point*> used(m);
        used[0] = &path.points[0];
        TVXTriangulationAddPoint(&t, used[0]);
        for (size_t k = 1; k < m && !failed(&t); ++k) {
            Point* point = &path.points[k];
            used[k] = point;
            // Only points of the same path are compared. Taking used[e] rather than the point at e
            // leads a chain of near duplicates back to the one actually inserted.
            for (size_t e = 0; e < k; ++e)
                if (std::fabs(path.points[e].position.x - point->position.x) < kDuplicateTolerance &&
                    std::fabs(path.points[e].position.y - point->position.y) < kDuplicateTolerance) {
                    used[k] = used[e];
                    break;
                }
            if (used[k] == point) TVXTriangulationAddPoint(&t, point);
            // When both ends resolve to the same point, AddEdge returns at once, so a repeated
            // point adds no edge.
            TVXTriangulationAddEdge(&t, used[k - 1], used[k]);
        }
        // Closes the outline; without this segment the parity would leak through the gap. For a
        // path of one point it does nothing.
        TVXTriangulationAddEdge(&t, used[m - 1], used[0]);
    }
    TVXTriangulationClean(&t);
    if (status) *status = t.status;
    if (failed(&t)) return {};
    return std::move(t.triangles);
}
