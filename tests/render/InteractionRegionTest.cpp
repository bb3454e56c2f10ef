// Hit-test regions: the hull, the point test, equality, hash and descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>
#include <vector>

#include "runtime/VXDod.h"

namespace {

// These tests build hit-test regions point by point and check the hull, the point test, equality,
// hash and description. Building the hull rewrites a region's stored points in place and sets its
// convex flag; the point test and the comparison do this on demand, so calls that look like plain
// reads can change the storage. The helpers keep the order of the points, because the expected
// hulls are compared as sequences.
Ref<VXTypeInstance> regionOf(std::initializer_list<std::pair<double, double>> points) {
    Ref<VXTypeInstance> d = VXDodCreate();
    for (auto [x, y] : points) VXDodAddPoint(x, y, d.get());
    return d;
}

// Reads the storage directly, so it gives the points as added before the hull is built and the
// hull's corners afterwards.
std::vector<std::pair<double, double>> pointsOf(VXTypeInstance* d) {
    const VXDodStorage* s = d->body<VXDodStorage>();
    std::vector<std::pair<double, double>> out;
    for (uint64_t i = 0; i < s->count; ++i) out.emplace_back(s->points[i].x, s->points[i].y);
    return out;
}

TEST(HitTestRegion, HullStartsAtTheLastLeftmostPointAndDropsCollinearOnes) {
    using P = std::vector<std::pair<double, double>>;
    // In the first case three points share the smallest x; (0, 2) was added last and starts the
    // hull, which runs counter-clockwise through (0, 0) to (1, 1), while (0, 1) lies on an edge
    // and is dropped. The second case drops a duplicate, the third an inner point.
    struct Case {
        Ref<VXTypeInstance> region;
        P hull;
    } cases[] = {
        {regionOf({{0, 0}, {0, 1}, {0, 2}, {1, 1}}), P{{0, 2}, {0, 0}, {1, 1}}},
        {regionOf({{-1, 0}, {1, 0}, {1, 0}}), P{{-1, 0}, {1, 0}}},
        {regionOf({{1, 1}, {-1, -1}, {1, -1}, {-1, 1}, {0, 0}}), P{{-1, 1}, {-1, -1}, {1, -1}, {1, 1}}},
        {regionOf({{3, 3}, {3, 3}}), P{}},  // all points coincide: no hull
    };
    for (Case& c : cases) {
        VXDodMakeConvex(c.region.get());
        EXPECT_EQ(pointsOf(c.region.get()), c.hull);
        // The flag is set even when the hull comes out empty: it tells that the hull was built,
        // not that there is one.
        EXPECT_EQ(c.region->body<VXDodStorage>()->convex, 1u);
    }
}

TEST(HitTestRegion, PointsStrictlyInsideTheHullAreHit) {
    // One square in three orders. The last two cross themselves if joined as given, so the answers
    // are right only if the hull is tested and not the points in the order added.
    const std::vector<std::vector<std::pair<double, double>>> orders = {{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}},
                                                                        {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}},
                                                                        {{-1, 1}, {1, -1}, {-1, -1}, {1, 1}}};
    // A point on an edge, such as (1, 0), or on a corner, such as (-1, -1), counts as outside, and
    // so does one with a NaN coordinate.
    struct Probe {
        double x, y;
        bool inside;
    } probes[] = {{0, 0, true}, {0.99, 0.5, true}, {1, 0, false}, {2, 0, false}, {-1, -1, false}, {NAN, 0, false}};
    for (const auto& order : orders) {
        Ref<VXTypeInstance> square = VXDodCreate();
        for (auto [x, y] : order) VXDodAddPoint(x, y, square.get());
        for (const Probe& p : probes) {
            EXPECT_EQ(VXDodContainsPoint(square.get(), p.x, p.y), p.inside) << p.x << ", " << p.y;
            EXPECT_EQ(square->body<VXDodStorage>()->convex, 1u);  // built once, kept
        }
    }
    // The origin lies on the segment between the two points, but a segment has no inside.
    EXPECT_FALSE(VXDodContainsPoint(regionOf({{-1, 0}, {1, 0}, {1, 0}}).get(), 0, 0));  // two points: nothing
    EXPECT_FALSE(VXDodContainsPoint(regionOf({{2, 2}, {2, 2}}).get(), 2, 2));
    EXPECT_FALSE(VXDodContainsPoint(VXDodCreateNull().get(), 0, 0));
    // The infinite region holds even NaN, which a finite one refuses.
    EXPECT_TRUE(VXDodContainsPoint(VXDodCreateInfinite().get(), NAN, NAN));
    EXPECT_FALSE(VXDodContainsPoint(VXDodCreate().get(), 0, 0));
    // Both calls give the same object, so the null region is shared and must not be altered.
    EXPECT_EQ(VXDodCreateNull().get(), VXDodCreateNull().get());
}

TEST(HitTestRegion, EqualRegionsHashAlikeWhetherOrNotTheirHullIsBuilt) {
    Ref<VXTypeInstance> a = regionOf({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}});
    Ref<VXTypeInstance> b = regionOf({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}});
    // Taken before b's hull is built, to show that building it leaves the hash as it was.
    const size_t before = b->hash();
    VXDodMakeConvex(a.get());
    EXPECT_TRUE(a->isEqual(b.get()));  // the comparison builds b's hull
    EXPECT_EQ(b->body<VXDodStorage>()->convex, 1u);
    EXPECT_EQ(a->hash(), before);
    EXPECT_EQ(a->hash(), b->hash());
    std::unordered_set<size_t> seen{a->hash()};
    // This region lacks the inner point (1, 1) but has the same hull, so its hash must be the
    // same.
    EXPECT_TRUE(seen.count(regionOf({{0, 0}, {2, 0}, {2, 2}, {0, 2}})->hash()));

    EXPECT_FALSE(regionOf({{0, 0}, {1, 0}, {0, 1}})->isEqual(regionOf({{1, 0}, {0, 0}, {0, 1}}).get()));
    EXPECT_FALSE(VXDodCreateNull()->isEqual(VXDodCreateInfinite().get()));
    // A region without points and the null region both contain nothing, yet they are not equal.
    EXPECT_FALSE(regionOf({})->isEqual(VXDodCreateNull().get()));
}

TEST(HitTestRegion, Descriptions) {
    Ref<VXTypeInstance> null = VXDodCreateNull();
    const std::string n = null->description();
    EXPECT_EQ(n.rfind("<VXDod = ", 0), 0u);
    // Only the start and the end are compared, 8 characters here and 12 for the infinite region;
    // what stands between them is left open.
    EXPECT_EQ(n.substr(n.size() - 8), "| null >");
    const std::string i = VXDodCreateInfinite()->description();
    EXPECT_EQ(i.substr(i.size() - 12), "| infinite >");
    Ref<VXTypeInstance> three = regionOf({{0, 0}, {1, 0}, {0, 1.5}});
    const std::string t = three->description();
    // The points appear in the order added and convex is 0, so describing a region does not build
    // its hull.
    EXPECT_NE(t.find("| count = 3 | points = (0.000000, 0.000000) (1.000000, 0.000000) (0.000000, 1.500000) | "
                     "convex = 0 >"),
              std::string::npos)
        << t;
}

}  // namespace
