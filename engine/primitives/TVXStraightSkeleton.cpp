#include "engine/primitives/TVXStraightSkeleton.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float kSkeletonInfinity = std::numeric_limits<float>::infinity();
constexpr float kSkeletonMinimumArea = 0.0001f;
constexpr float kSkeletonLateEvent = 0.001f;

struct SkeletonVec {
    float x, y;
};

SkeletonVec skeletonFloat(TVXPoint2 p) { return {float(p.x), float(p.y)}; }

bool skeletonSamePoint(TVXPoint2 a, TVXPoint2 b) { return a.x == b.x && a.y == b.y; }

double skeletonDistance(TVXPoint2 a, TVXPoint2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Each stage that goes on merges vertices or moves the wavefront by a measurable step; the bound
// only keeps rounding in inputs of absurd size from chaining stages without end.
int64_t skeletonStageBound(const TVXOffset& offset) {
    int64_t spokes = 0;
    for (const auto& list : offset.spokeLists) spokes += list->count();
    return 4 * spokes + 16;
}

}  // namespace

float TVXSkeletonBoundaryArea(const std::vector<TVXSkeletonVertex>& elements) {
    const size_t n = elements.size();
    float sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const TVXSkeletonVertex &a = elements[i], &b = elements[(i + 1) % n];
        sum = float(double(sum) + (a.x * b.y - a.y * b.x));
    }
    return 0.5f * sum;
}

float TVXSkeletonAngle(TVXPoint2 a, TVXPoint2 vertex, TVXPoint2 b) {
    const SkeletonVec u{float(a.x - vertex.x), float(a.y - vertex.y)}, v{float(b.x - vertex.x), float(b.y - vertex.y)};
    const float lu = std::sqrt(u.x * u.x + u.y * u.y), lv = std::sqrt(v.x * v.x + v.y * v.y);
    if (lu == 0 || lv == 0) return 0;
    const float cosine = std::clamp((u.x * v.x + u.y * v.y) / (lu * lv), -1.0f, 1.0f);
    return std::acos(cosine);
}

TVXSpoke TVXSpokeCreate(TVXPathPoint* source, TVXSpokeList* list, int64_t index, TVXPoint2 origin, TVXPoint2 previous,
                        TVXPoint2 next) {
    TVXSpoke spoke;
    spoke.origin = origin;
    spoke.source = source;
    spoke.list = list;
    spoke.index = index;
    const double l1 = skeletonDistance(origin, previous), l2 = skeletonDistance(next, origin);
    const TVXPoint2 d1{(origin.x - previous.x) / l1, (origin.y - previous.y) / l1};
    const TVXPoint2 d2{(next.x - origin.x) / l2, (next.y - origin.y) / l2};
    TVXPoint2 s{d1.x + d2.x, d1.y + d2.y};
    const double ls = std::hypot(s.x, s.y);
    if (ls != 0) s = {s.x / ls, s.y / ls};
    if (std::hypot(s.x, s.y) < kTVXSkeletonTolerance) {
        // The two edges run back on themselves: the vertex stays where it is.
        spoke.direction = d2;
        spoke.speed = 0;
        spoke.reflex = 0;
        return spoke;
    }
    spoke.reflex = (origin.x - previous.x) * (next.y - origin.y) - (origin.y - previous.y) * (next.x - origin.x) < 0;
    const float v = std::sin(TVXSkeletonAngle(previous, origin, next) / 2);
    spoke.speed = std::fabs(v) >= kTVXSkeletonTolerance ? 1 / v : 0;
    spoke.direction = {-s.y, s.x};
    return spoke;
}

TVXPoint2 TVXSpokeExtremityAtTime(const TVXSpoke& spoke, float time) {
    const float distance = spoke.speed * time;
    return {spoke.origin.x + spoke.direction.x * distance, spoke.origin.y + spoke.direction.y * distance};
}

bool TVXSpokeEqualToSpoke(const TVXSpoke& a, const TVXSpoke& b) { return a.list == b.list && a.index == b.index; }

void TVXOffsetInitSpokes(std::vector<std::unique_ptr<TVXSpokeList>>* spokeLists,
                         const std::vector<TVXSkeletonVertex>& elements) {
    // Repeated neighbours would leave a spoke without an edge direction.
    std::vector<TVXSkeletonVertex> loop;
    for (const TVXSkeletonVertex& e : elements) {
        if (!std::isfinite(e.x) || !std::isfinite(e.y)) return;
        if (loop.empty() || !skeletonSamePoint({e.x, e.y}, {loop.back().x, loop.back().y})) {
            loop.push_back(e);
        } else {
            // The edge to the repeat has no length: the one leaving the repeat leaves the vertex.
            loop.back().edgeFrom = e.edgeFrom;
            loop.back().edgeTo = e.edgeTo;
        }
    }
    while (loop.size() > 1 && skeletonSamePoint({loop.front().x, loop.front().y}, {loop.back().x, loop.back().y}))
        loop.pop_back();
    if (loop.size() < 3 || std::fabs(TVXSkeletonBoundaryArea(loop)) < kSkeletonMinimumArea) return;
    auto list = std::make_unique<TVXSpokeList>();
    const size_t n = loop.size();
    list->spokes.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const TVXSkeletonVertex &p = loop[(i + n - 1) % n], &o = loop[i], &q = loop[(i + 1) % n];
        TVXSpoke spoke = TVXSpokeCreate(o.source, list.get(), int64_t(i), {o.x, o.y}, {p.x, p.y}, {q.x, q.y});
        if (!std::isfinite(spoke.direction.x) || !std::isfinite(spoke.direction.y)) return;
        spoke.edgeFrom = o.edgeFrom;
        spoke.edgeTo = o.edgeTo;
        list->spokes.push_back(spoke);
    }
    spokeLists->push_back(std::move(list));
}

TVXOffset TVXOffsetCreate(TVXFace face, float startTime) {
    TVXOffset offset;
    offset.face = std::move(face);
    offset.startTime = startTime;
    for (const TVXBoundary& boundary : offset.face.boundaries)
        TVXOffsetInitSpokes(&offset.spokeLists, boundary.elements);
    return offset;
}

void TVXOffsetDestroy(TVXOffset* offset) {
    offset->spokeLists.clear();
    offset->face.boundaries.clear();
    offset->loopOfList.clear();
    offset->endPositions.clear();
    offset->endMoves.clear();
}

TVXSkeletonEvent TVXSkeletonIntersectionForSpokeAndSpoke(TVXSpoke* spoke, TVXSpoke* next) {
    TVXSkeletonEvent event;
    const SkeletonVec d1 = skeletonFloat(spoke->direction), d2 = skeletonFloat(next->direction);
    const float cross = d1.x * d2.y - d1.y * d2.x;
    if (cross == 0) return event;
    const SkeletonVec delta{float(spoke->origin.x - next->origin.x), float(spoke->origin.y - next->origin.y)};
    const float t1 = (d2.x * delta.y - d2.y * delta.x) / cross;
    const float t2 = (d1.x * delta.y - d1.y * delta.x) / cross;
    if (!(t1 >= 0 && t2 >= 0)) return event;
    event.type = TVXStraightSkeletonEventEdge;
    event.time = std::max(t1 / spoke->speed, t2 / next->speed);
    // Both ends stay on the edge's line, so the edge closes when the rate at which they near each
    // other along it has used up its length. Where the spokes run nearly parallel, their rays'
    // crossing is badly conditioned and can put the event after the edge has turned round.
    const double ex = next->origin.x - spoke->origin.x, ey = next->origin.y - spoke->origin.y;
    const double length = std::hypot(ex, ey);
    const double rate = length > 0 ? ((spoke->direction.x * spoke->speed - next->direction.x * next->speed) * ex +
                                      (spoke->direction.y * spoke->speed - next->direction.y * next->speed) * ey) /
                                         length
                                   : 0;
    if (length == 0)
        event.time = 0;
    else if (rate > 0 && std::isfinite(length / rate))
        event.time = std::min(event.time, float(length / rate));
    const double along = double(event.time) * spoke->speed;
    event.point = {spoke->origin.x + along * spoke->direction.x, spoke->origin.y + along * spoke->direction.y};
    event.spoke = spoke;
    event.other = next;
    return event;
}

TVXSkeletonEvent TVXSkeletonIntersectionForSpokeAndEdge(TVXSpoke* spoke, TVXSpoke* start, TVXSpoke* end) {
    TVXSkeletonEvent event;
    const SkeletonVec e{float(start->origin.x), float(start->origin.y)}, f{float(end->origin.x), float(end->origin.y)};
    const SkeletonVec o = skeletonFloat(spoke->origin);
    const float length = std::sqrt((f.x - e.x) * (f.x - e.x) + (f.y - e.y) * (f.y - e.y));
    if (length == 0) return event;
    const SkeletonVec u{(f.x - e.x) / length, (f.y - e.y) / length}, d{o.x - e.x, o.y - e.y};
    const SkeletonVec vs{float(spoke->direction.x) * spoke->speed, float(spoke->direction.y) * spoke->speed};
    const SkeletonVec w{float(start->direction.x) * start->speed - vs.x,
                        float(start->direction.y) * start->speed - vs.y};
    // d = t·w + s·u, eliminating s along the larger component of u.
    float t, s;
    const bool vertical = std::fabs(u.x) <= kTVXSkeletonTolerance;
    if (vertical) {
        if (std::fabs(u.y) <= kTVXSkeletonTolerance) return event;
        const float w2 = w.x - u.x * w.y / u.y;
        if (std::fabs(w2) <= kTVXSkeletonTolerance) return event;
        t = (d.x - d.y * u.x / u.y) / w2;
        s = (d.y - w.y * t) / u.y;
    } else {
        const float w2 = w.y - u.y * w.x / u.x;
        if (std::fabs(w2) <= kTVXSkeletonTolerance) return event;
        t = (d.y - d.x * u.y / u.x) / w2;
        s = (d.x - w.x * t) / u.x;
    }
    // Events of one moment are carried out one per stage: the next stage finds the others at time
    // 0, where rounding can put them a hair in the past; missed, the vertex would run through the
    // edge.
    if (!(t >= -kSkeletonLateEvent && s >= 0)) return event;
    t = std::max(t, 0.0f);
    // The hit must also lie before the edge's end, measured back from it.
    const float sEnd = vertical ? ((o.y - f.y) - (float(end->direction.y) * end->speed - vs.y) * t) / -u.y
                                : ((o.x - f.x) - (float(end->direction.x) * end->speed - vs.x) * t) / -u.x;
    if (!(sEnd >= 0)) return event;
    event.type = TVXStraightSkeletonEventSplit;
    event.time = t;
    event.point = {o.x + t * vs.x, o.y + t * vs.y};
    event.spoke = spoke;
    event.other = start;
    return event;
}

float TVXSkeletonNextEvents(const TVXOffset& offset, TVXSpoke* spoke, TVXSkeletonEvent* edge, TVXSkeletonEvent* split) {
    *split = TVXSkeletonEvent{};
    TVXSpokeList* own = spoke->list;
    TVXSpoke* next = &own->spokes[size_t((spoke->index + 1) % own->count())];
    *edge = TVXSkeletonIntersectionForSpokeAndSpoke(spoke, next);
    float best = edge->type == TVXStraightSkeletonEventEdge ? edge->time : kSkeletonInfinity;
    if (!spoke->reflex) return best;
    for (const auto& list : offset.spokeLists) {
        const int64_t n = list->count();
        for (int64_t k = 0; k < n; ++k) {
            TVXSpoke *start = &list->spokes[size_t(k)], *end = &list->spokes[size_t((k + 1) % n)];
            if (TVXSpokeEqualToSpoke(*start, *spoke) || TVXSpokeEqualToSpoke(*end, *spoke)) continue;
            // After a split or join the vertex and its copy start at one place: the copy's edges
            // meet the vertex where they start, which is no event (taking it would join the loops
            // back together, and the next stage would cut them again).
            if (skeletonDistance(start->origin, spoke->origin) < kTVXSkeletonTolerance ||
                skeletonDistance(end->origin, spoke->origin) < kTVXSkeletonTolerance)
                continue;
            const TVXSkeletonEvent candidate = TVXSkeletonIntersectionForSpokeAndEdge(spoke, start, end);
            if (candidate.type == TVXStraightSkeletonEventSplit && candidate.time < best - kTVXSkeletonTolerance) {
                *split = candidate;
                best = candidate.time;
            }
        }
    }
    return best;
}

namespace {

// The loop of one spoke list at `time`, merging vertices closer than the merge distance. Every
// vertex gets a slot among the offset's end positions, shared by the spokes merged into it.
TVXBoundary skeletonBoundaryAtEnd(TVXOffset* offset, TVXSpokeList* list, int64_t listIndex, float time, double depth) {
    TVXBoundary boundary;
    const int64_t n = list->count();
    for (int64_t i = 0; i < n; ++i) {
        TVXSpoke& spoke = list->spokes[size_t(i)];
        const TVXPoint2 end = TVXSpokeExtremityAtTime(spoke, time);
        if (spoke.source) {
            spoke.source->offsetPosition = end;
            spoke.source->offsetDepth = depth;
        }
        spoke.endPoint = end;
        spoke.boundaryOfVerticesIndex = listIndex;
        if (!boundary.elements.empty()) {
            TVXSkeletonVertex& last = boundary.elements.back();
            if (skeletonDistance(end, {last.x, last.y}) < kTVXSkeletonMergeDistance) {
                // The edges between them collapsed: the merged vertex goes on along this spoke's edge.
                spoke.vertexIndex = boundary.count() - 1;
                spoke.slot = last.slot;
                last.edgeFrom = spoke.edgeFrom;
                last.edgeTo = spoke.edgeTo;
                continue;
            }
            const TVXSkeletonVertex& first = boundary.elements.front();
            if (i == n - 1 && skeletonDistance(end, {first.x, first.y}) < kTVXSkeletonMergeDistance) {
                spoke.vertexIndex = 0;
                spoke.slot = first.slot;
                continue;
            }
        }
        spoke.vertexIndex = boundary.count();
        spoke.slot = int64_t(offset->endPositions.size());
        offset->endMoves.push_back(spoke.slot);
        offset->endPositions.push_back(end);
        boundary.elements.push_back({end.x, end.y, spoke.source, spoke.edgeFrom, spoke.edgeTo, spoke.slot});
    }
    return boundary;
}

}  // namespace

TVXFace TVXSkeletonNewFaceAtEnd(TVXOffset* offset, float time) {
    TVXFace face;
    offset->loopOfList.assign(offset->spokeLists.size(), -1);
    offset->endPositions.clear();
    offset->endMoves.clear();
    const double depth = double(offset->startTime + time);
    for (size_t i = 0; i < offset->spokeLists.size(); ++i) {
        TVXBoundary loop = skeletonBoundaryAtEnd(offset, offset->spokeLists[i].get(), int64_t(i), time, depth);
        if (loop.count() < 3) continue;
        offset->loopOfList[i] = face.count();
        face.boundaries.push_back(std::move(loop));
    }
    return face;
}

TVXSkeletonSplitKind TVXSkeletonSplitJoinFace(const TVXOffset& offset, const TVXFace& face,
                                              const TVXSkeletonEvent& split) {
    if (split.type != TVXStraightSkeletonEventSplit) return TVXSkeletonSplitNone;
    const TVXSpoke &spoke = *split.spoke, &start = *split.other;
    const auto loopOf = [&](const TVXSpoke& s) -> int64_t {
        const int64_t list = s.boundaryOfVerticesIndex;
        return list >= 0 && size_t(list) < offset.loopOfList.size() ? offset.loopOfList[size_t(list)] : -1;
    };
    const int64_t a = loopOf(spoke), b = loopOf(start);
    // A loop that collapsed below 3 vertices has left the wavefront: nothing of it splits or joins.
    if (a < 0 || b < 0 || spoke.vertexIndex < 0 || start.vertexIndex < 0) return TVXSkeletonSplitDegenerate;
    if (a != b) return TVXSkeletonSplitJoin;
    const int64_t n = face.boundaries[size_t(a)].count(), d = spoke.vertexIndex, f = start.vertexIndex;
    if (d == f || d == (f + 1) % n) return TVXSkeletonSplitDegenerate;
    return TVXSkeletonSplitSplit;
}

namespace {

// Records that the vertex `from` was merged into `into`.
void skeletonMoveSlot(std::vector<int64_t>* moves, const TVXSkeletonVertex& from, const TVXSkeletonVertex& into) {
    if (moves && from.slot >= 0 && into.slot >= 0 && size_t(from.slot) < moves->size() && from.slot != into.slot)
        (*moves)[size_t(from.slot)] = into.slot;
}

// Appends a vertex unless it lies closer than the merge distance to the last one appended, which
// then goes on along the dropped vertex's edge.
void skeletonAppendMerged(std::vector<TVXSkeletonVertex>* loop, const TVXSkeletonVertex& v,
                          std::vector<int64_t>* moves) {
    if (!loop->empty() && skeletonDistance({v.x, v.y}, {loop->back().x, loop->back().y}) < kTVXSkeletonMergeDistance) {
        skeletonMoveSlot(moves, v, loop->back());
        loop->back().edgeFrom = v.edgeFrom;
        loop->back().edgeTo = v.edgeTo;
        return;
    }
    loop->push_back(v);
}

// Closes the loop over the merge distance, then drops every vertex at which the loop turns straight
// back: where a vertex meets an edge it runs along, the two sides enclose nothing, and a spoke there
// would have no bisector.
void skeletonCloseMerged(std::vector<TVXSkeletonVertex>* loop, std::vector<int64_t>* moves) {
    while (loop->size() > 1 && skeletonDistance({loop->back().x, loop->back().y}, {loop->front().x, loop->front().y}) <
                                   kTVXSkeletonMergeDistance) {
        skeletonMoveSlot(moves, loop->back(), loop->front());
        loop->pop_back();
    }
    for (bool dropped = true; dropped && loop->size() >= 3;) {
        dropped = false;
        for (size_t i = 0; i < loop->size() && loop->size() >= 3; ++i) {
            const size_t n = loop->size();
            TVXSkeletonVertex &p = (*loop)[(i + n - 1) % n], &o = (*loop)[i], &q = (*loop)[(i + 1) % n];
            const double ux = o.x - p.x, uy = o.y - p.y, vx = q.x - o.x, vy = q.y - o.y;
            const double cross = ux * vy - uy * vx, dot = ux * vx + uy * vy;
            if (dot < 0 && std::fabs(cross) <= 1e-4 * std::hypot(ux, uy) * std::hypot(vx, vy)) {
                // The tip goes to the neighbour between it and the other one, so that neither edge
                // of the tip turns round; the edge left runs the way of the longer one.
                const bool towardsQ = std::hypot(vx, vy) < std::hypot(ux, uy);
                skeletonMoveSlot(moves, o, towardsQ ? q : p);
                if (!towardsQ) {
                    p.edgeFrom = o.edgeFrom;
                    p.edgeTo = o.edgeTo;
                }
                loop->erase(loop->begin() + int64_t(i));
                dropped = true;
                break;
            }
        }
    }
}

}  // namespace

TVXFace TVXSkeletonFaceAfterSplit(const TVXOffset& offset, TVXFace face, const TVXSkeletonEvent& split,
                                  TVXSkeletonSplitKind kind, std::vector<int64_t>* moves) {
    if (kind != TVXSkeletonSplitSplit && kind != TVXSkeletonSplitJoin) return face;
    const auto loopOf = [&](const TVXSpoke& s) { return offset.loopOfList[size_t(s.boundaryOfVerticesIndex)]; };
    const size_t a = size_t(loopOf(*split.spoke)), b = size_t(loopOf(*split.other));
    const std::vector<TVXSkeletonVertex> hit = face.boundaries[b].elements;
    const std::vector<TVXSkeletonVertex> own = face.boundaries[a].elements;
    const int64_t na = int64_t(own.size()), nb = int64_t(hit.size());
    const int64_t d = split.spoke->vertexIndex, f = split.other->vertexIndex;
    // The vertex goes on along the hit edge, its copy (at the same place, for the other side) along
    // the vertex's own edge; the path point follows the first.
    TVXSkeletonVertex vertex = own[size_t(d)];
    TVXSkeletonVertex copy = vertex;
    copy.source = nullptr;
    copy.slot = -1;
    vertex.edgeFrom = hit[size_t(f)].edgeFrom;
    vertex.edgeTo = hit[size_t(f)].edgeTo;
    if (kind == TVXSkeletonSplitSplit) {
        // d, f + 1 … d − 1 and its copy, d + 1 … f: the hit edge f → f + 1 is cut at the vertex.
        std::vector<TVXSkeletonVertex> first{vertex}, second{copy};
        for (int64_t j = (f + 1) % na; j != d; j = (j + 1) % na) skeletonAppendMerged(&first, own[size_t(j)], moves);
        for (int64_t j = (d + 1) % na; j != (f + 1) % na; j = (j + 1) % na)
            skeletonAppendMerged(&second, own[size_t(j)], moves);
        skeletonCloseMerged(&first, moves);
        skeletonCloseMerged(&second, moves);
        // A loop with the filled area inside is cut into two such loops; a piece that came out
        // turned over is a sliver of rounding at the cut, and holds nothing.
        if (TVXSkeletonBoundaryArea(own) > 0) {
            if (TVXSkeletonBoundaryArea(first) <= 0) first.clear();
            if (TVXSkeletonBoundaryArea(second) <= 0) second.clear();
        }
        face.boundaries[a].elements = std::move(first);
        face.boundaries.push_back({std::move(second)});
    } else {
        // d, the hit loop from f + 1 round to f, the copy, then the own loop from d + 1 to d − 1.
        std::vector<TVXSkeletonVertex> joined{vertex};
        for (int64_t k = 1; k <= nb; ++k) skeletonAppendMerged(&joined, hit[size_t((f + k) % nb)], moves);
        skeletonAppendMerged(&joined, copy, moves);
        for (int64_t k = 1; k < na; ++k) skeletonAppendMerged(&joined, own[size_t((d + k) % na)], moves);
        skeletonCloseMerged(&joined, moves);
        face.boundaries[a].elements = std::move(joined);
        face.boundaries.erase(face.boundaries.begin() + int64_t(b));
    }
    return face;
}

namespace {

// The end position of a slot after the merges of its stage's cut or join.
TVXPoint2 skeletonSlotEnd(const TVXOffset& offset, int64_t slot) {
    const int64_t n = int64_t(offset.endMoves.size());
    if (slot < 0 || slot >= n) return {kTVXSkeletonUnsetCoordinate, kTVXSkeletonUnsetCoordinate};
    // Every move points at a vertex still in the face when it was made, so the chain ends.
    for (int64_t step = 0; step < n && offset.endMoves[size_t(slot)] != slot; ++step)
        slot = offset.endMoves[size_t(slot)];
    return offset.endPositions[size_t(slot)];
}

void skeletonRecordStage(const TVXOffset& offset, TVXSkeletonInset* inset) {
    TVXSkeletonStage stage;
    stage.startTime = double(offset.startTime);
    stage.endTime = double(offset.startTime) + double(offset.endTime);
    for (const auto& list : offset.spokeLists) {
        std::vector<TVXSkeletonTrack>& loop = stage.loops.emplace_back();
        loop.reserve(size_t(list->count()));
        for (const TVXSpoke& spoke : list->spokes) {
            TVXPoint2 end = skeletonSlotEnd(offset, spoke.slot);
            if (end.x == kTVXSkeletonUnsetCoordinate) end = spoke.endPoint;
            loop.push_back({spoke.origin, end, spoke.edgeFrom, spoke.edgeTo});
        }
    }
    inset->depth = stage.endTime;
    inset->stages.push_back(std::move(stage));
}

void skeletonRecordLoops(const TVXFace& face, TVXSkeletonInset* inset) {
    inset->loops.clear();
    for (const TVXBoundary& boundary : face.boundaries) {
        // A loop too thin to move has closed up.
        if (boundary.count() < 3 || std::fabs(TVXSkeletonBoundaryArea(boundary.elements)) < kSkeletonMinimumArea)
            continue;
        std::vector<TVXPoint2>& loop = inset->loops.emplace_back();
        for (const TVXSkeletonVertex& v : boundary.elements) loop.push_back({v.x, v.y});
    }
}

}  // namespace

namespace {

bool skeletonInside(TVXPoint2 p, const std::vector<TVXSkeletonVertex>& loop) {
    bool inside = false;
    for (size_t i = 0, n = loop.size(), j = n - 1; i < n; j = i++) {
        const TVXSkeletonVertex &a = loop[i], &b = loop[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

// A hole of the wavefront lies inside one of its outer loops; a loop that runs as a hole outside
// them all came out of a cut or join turned over, and would grow without end.
void skeletonDropStrayHoles(TVXFace* face) {
    std::vector<bool> outer;
    for (const TVXBoundary& b : face->boundaries) outer.push_back(TVXSkeletonBoundaryArea(b.elements) > 0);
    std::vector<TVXBoundary> kept;
    for (size_t i = 0; i < face->boundaries.size(); ++i) {
        const TVXBoundary& b = face->boundaries[i];
        bool keep = outer[i];
        if (!keep && !b.elements.empty()) {
            // A vertex from the middle of the loop: a hole touches an outer loop only where it met it.
            const TVXSkeletonVertex& v = b.elements[b.elements.size() / 2];
            for (size_t j = 0; j < face->boundaries.size() && !keep; ++j)
                keep = outer[j] && skeletonInside({v.x, v.y}, face->boundaries[j].elements);
        }
        if (keep) kept.push_back(b);
    }
    face->boundaries = std::move(kept);
}

}  // namespace

int64_t TVXOffsetBuild(float remaining, TVXOffset* offset, std::vector<TVXSkeletonArc>* arcs, TVXSkeletonInset* inset) {
    const int64_t bound = skeletonStageBound(*offset);
    TVXOffset current = std::move(*offset);
    int64_t stages = 0;
    for (bool more = true; more;) {
        more = false;
        ++stages;
        float best = kSkeletonInfinity;
        std::vector<TVXSkeletonEvent> edges, splits;
        for (const auto& list : current.spokeLists)
            for (TVXSpoke& spoke : list->spokes) {
                TVXSkeletonEvent edge, split;
                const float t = TVXSkeletonNextEvents(current, &spoke, &edge, &split);
                if (t < best - kTVXSkeletonTolerance) {
                    edges.clear();
                    splits.clear();
                    best = t;
                }
                if (std::fabs(t - best) < kTVXSkeletonTolerance) {
                    if (edge.type == TVXStraightSkeletonEventEdge) edges.push_back(edge);
                    if (split.type == TVXStraightSkeletonEventSplit) splits.push_back(split);
                }
            }
        // An immediate event goes on only when it is a split or join to carry out: several can fall
        // at one time, and each stage carries out the first of them.
        const bool immediate = std::fabs(best) < kTVXSkeletonTolerance;
        if (best != kSkeletonInfinity && (!immediate || !splits.empty())) {
            current.endTime = immediate ? 0 : best;
            TVXFace face;
            TVXSkeletonSplitKind kind = TVXSkeletonSplitNone;
            if (best <= remaining) {
                face = TVXSkeletonNewFaceAtEnd(&current, current.endTime);
                if (!splits.empty() && face.count() > 0) kind = TVXSkeletonSplitJoinFace(current, face, splits.front());
            } else {
                current.endTime = remaining;
                face = TVXSkeletonNewFaceAtEnd(&current, remaining);
            }
            const bool topology = kind == TVXSkeletonSplitSplit || kind == TVXSkeletonSplitJoin;
            if (topology)
                face = TVXSkeletonFaceAfterSplit(current, std::move(face), splits.front(), kind, &current.endMoves);
            skeletonDropStrayHoles(&face);
            if (inset) {
                skeletonRecordStage(current, inset);
                skeletonRecordLoops(face, inset);
            }
            const float left = remaining - current.endTime;
            if (face.count() > 0 && (!immediate || topology) && left > kTVXSkeletonTolerance && stages < bound) {
                if (arcs)
                    for (const auto& list : current.spokeLists)
                        for (const TVXSpoke& spoke : list->spokes) arcs->push_back({spoke.origin, spoke.endPoint});
                TVXOffset next = TVXOffsetCreate(std::move(face), current.startTime + current.endTime);
                TVXOffsetDestroy(&current);
                current = std::move(next);
                remaining = left;
                more = true;
                continue;
            }
        } else if (inset) {
            // The stage never moved: the wavefront stays where it started.
            skeletonRecordLoops(current.face, inset);
        }
        if (arcs)
            for (const auto& list : current.spokeLists)
                for (const TVXSpoke& spoke : list->spokes) arcs->push_back({spoke.origin, spoke.endPoint});
    }
    *offset = std::move(current);
    return stages;
}

namespace {

void skeletonRun(TVXGlyphComponent component, double chamfer, std::vector<TVXSkeletonArc>* arcs,
                 TVXSkeletonInset* inset) {
    // Reversed, the clockwise outer path runs counter-clockwise and the holes clockwise: the filled
    // area lies on the left of every loop, where the spokes point.
    TVXFace face;
    for (int64_t p = 0; p < component.pathCount; ++p) {
        TVXPath& path = component.paths[p];
        TVXBoundary boundary;
        for (auto point = path.points.rbegin(); point != path.points.rend(); ++point) {
            const TVXPathPoint* next = point + 1 != path.points.rend() ? &*(point + 1) : &path.points.back();
            boundary.elements.push_back({point->position.x, point->position.y, &*point, &*point, next});
        }
        face.boundaries.push_back(std::move(boundary));
    }
    // A chamfer that is not a number insets nothing rather than moving every point to NaN.
    const float distance = std::isnan(chamfer) ? 0.0f : float(chamfer);
    TVXOffset top = TVXOffsetCreate(face, 0);
    if (inset) skeletonRecordLoops(face, inset);
    TVXOffsetBuild(distance, &top, arcs, inset);
    TVXOffsetDestroy(&top);
    // A repeated point got no spoke of its own: it takes the offset of the point it repeats.
    for (int64_t p = 0; p < component.pathCount; ++p) {
        std::vector<TVXPathPoint>& points = component.paths[p].points;
        const auto copy = [](const TVXPathPoint& from, TVXPathPoint* to) {
            to->offsetPosition = from.offsetPosition;
            to->offsetDepth = from.offsetDepth;
        };
        const auto same = [](const TVXPathPoint& a, const TVXPathPoint& b) {
            return skeletonSamePoint(a.position, b.position);
        };
        // Loop order is the reverse of the path's.
        const size_t n = points.size();
        for (size_t j = n - 1; j-- > 0;)
            if (same(points[j], points[j + 1])) copy(points[j + 1], &points[j]);
        for (size_t j = 0; j + 1 < n && same(points[j], points[n - 1]); ++j) copy(points[n - 1], &points[j]);
    }
}

}  // namespace

void TVXSkeletonize(TVXGlyphComponent component, double chamfer) { skeletonRun(component, chamfer, nullptr, nullptr); }

std::vector<TVXSkeletonArc> TVXSkeletonizationCreateArcs(TVXGlyphComponent component, double chamfer) {
    std::vector<TVXSkeletonArc> arcs;
    skeletonRun(component, chamfer, &arcs, nullptr);
    return arcs;
}

TVXSkeletonInset TVXSkeletonizationCreateInset(TVXGlyphComponent component, double chamfer) {
    TVXSkeletonInset inset;
    skeletonRun(component, chamfer, nullptr, &inset);
    return inset;
}
