/*
 * Checks regions, which are sets of whole pixels kept as rectangles, against a slow but simple
 * model that lists each pixel. Random regions are built together with their models, each operation
 * is applied to both sides, and one function compares the kind, rectangles, bounds and point
 * tests. Further tests use fixed values for snapping, shortcuts that return an existing object,
 * enumeration, masks, extreme numbers and filter shapes. The model copies one special rule of the
 * regions: two rectangles unite into their bounding rectangle, not into their exact union.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXRegion.h"
#include "platform/Fm/FmBase.h"
#include "platform/Ks/core/KsException.h"
#include "tests/support/Exceptions.h"

namespace {

using Pixel = std::pair<int, int>;
using PixelSet = std::set<Pixel>;

// A region as a set of pixels, with the kind the region should report.
struct Model {
    // Follows from the pixels: Rect when they fill their bounding box, Complex when they leave a
    // gap in it. normalised() keeps the two in agreement.
    enum Kind { Empty, Rect, Complex } kind = Empty;
    PixelSet pixels;
};

// Rounds outward to whole pixels, but forgives an overhang of up to 1/256. From 0.3 to 2.3 becomes
// 0 to 3, while an edge at 2.998 counts as 3 because 2.998 + 0.0039 passes 3. A negative size is
// turned around first.
DyRect snapped(const DyRect& r) {
    DyRect s = DyRectStandardize(r);
    double x0 = std::floor(s.origin.x + 1.0 / 256), y0 = std::floor(s.origin.y + 1.0 / 256);
    double x1 = std::ceil(s.origin.x + s.size.width - 1.0 / 256),
           y1 = std::ceil(s.origin.y + s.size.height - 1.0 / 256);
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

// Expects whole-number coordinates, because int() cuts toward zero instead of rounding down. The
// right and top edges are exclusive, so a rectangle of zero width yields no pixels.
PixelSet pixelsOf(const DyRect& r) {
    PixelSet out;
    for (int y = int(r.origin.y); y < int(r.origin.y + r.size.height); ++y)
        for (int x = int(r.origin.x); x < int(r.origin.x + r.size.width); ++x) out.insert({x, y});
    return out;
}

DyRect bboxOf(const PixelSet& s) {
    // The starting values lie beyond any pixel, so the first one replaces them. They must not
    // reach the subtraction when the set is empty, hence the test in the return. The upper limits
    // are exclusive, so one pixel at (2, 5) gives a 1 × 1 box.
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (auto [x, y] : s) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
    return s.empty() ? DyRectMake(0, 0, 0, 0) : DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

// The operations below go through here so that the kind is derived anew: cutting a rectangle may
// leave a smaller rectangle, a shape with a gap or nothing. Three pixels of a 2 × 2 square, for
// example, are Complex.
Model normalised(PixelSet s) {
    Model m;
    m.pixels = std::move(s);
    if (m.pixels.empty())
        m.kind = Model::Empty;
    else if (pixelsOf(bboxOf(m.pixels)) == m.pixels)
        m.kind = Model::Rect;
    else
        m.kind = Model::Complex;
    return m;
}

Model modelOfRect(const DyRect& r) {
    // This must come before snapping. snapped() would turn a width of -2 into a rectangle of width
    // 2, while regionWithRect() treats it as empty.
    if (r.size.width <= 0 || r.size.height <= 0) return {};
    return normalised(pixelsOf(snapped(r)));
}

Model modelUnion(const Model& a, const Model& b) {
    // The empty cases go first so that an empty operand leaves the other one unchanged.
    if (a.kind == Model::Empty) return b;
    if (b.kind == Model::Empty) return a;
    PixelSet s = a.pixels;
    s.insert(b.pixels.begin(), b.pixels.end());
    // Two rectangles unite into their bounding rectangle.
    if (a.kind == Model::Rect && b.kind == Model::Rect) s = pixelsOf(bboxOf(s));
    return normalised(s);
}

Model modelIntersect(const Model& a, const Model& b) {
    PixelSet s;
    for (const Pixel& p : a.pixels)
        if (b.pixels.count(p)) s.insert(p);
    return normalised(s);
}

Model modelSubtract(const Model& a, const Model& b) {
    PixelSet s;
    for (const Pixel& p : a.pixels)
        if (!b.pixels.count(p)) s.insert(p);
    return normalised(s);
}

// The function gives the pixels that one source pixel covers after the change. The set drops
// duplicates, so images of neighbouring pixels may overlap.
Model modelMap(const Model& a, const std::function<std::vector<Pixel>(Pixel)>& f) {
    PixelSet s;
    for (const Pixel& p : a.pixels)
        for (const Pixel& q : f(p)) s.insert(q);
    return normalised(s);
}

// Pixels whose box of ±ex, ±ey lies in the set (ex, ey ≥ 0), or that the box around a pixel of the
// set reaches (negative amounts).
Model modelInset(const Model& a, int ex, int ey) {
    // Both amounts must point the same way, or one may be zero. With -1 and 1, one of the loops
    // would not run and the result would be empty.
    if (ex < 0 || ey < 0)
        return modelMap(a, [&](Pixel p) {
            std::vector<Pixel> out;
            // Amounts of -2 and -1 spread each pixel over 5 × 3 = 15 pixels.
            for (int dy = ey; dy <= -ey; ++dy)
                for (int dx = ex; dx <= -ex; ++dx) out.push_back({p.first + dx, p.second + dy});
            return out;
        });
    PixelSet s;
    for (const Pixel& p : a.pixels) {
        bool all = true;
        // The loops stop at the first pixel missing from the box. An inset of 1 and 1 reduces a 3
        // × 3 square to its centre.
        for (int dy = -ey; dy <= ey && all; ++dy)
            for (int dx = -ex; dx <= ex && all; ++dx) all = a.pixels.count({p.first + dx, p.second + dy}) > 0;
        if (all) s.insert(p);
    }
    return normalised(s);
}

void expectMatches(const VXRegion* r, const Model& m, const std::string& what) {
    SCOPED_TRACE(what + ": " + r->description() + "\n" + r->listRects());
    // The kind is asserted first, since a mismatch here makes the detailed checks below pointless.
    // A failure leaves just this function, and the caller carries on with its next comparison.
    ASSERT_EQ(r->isEmpty(), m.kind == Model::Empty);
    ASSERT_EQ(r->isRectangular(), m.kind == Model::Rect);
    EXPECT_FALSE(r->isInfinite());
    PixelSet covered;
    size_t total = 0;
    for (const DyRect& rect : r->rects()) {
        PixelSet p = pixelsOf(rect);
        // Pixels are counted once per rectangle and also gathered in a set. If two rectangles
        // shared a pixel, the sum would be larger than the set.
        total += p.size();
        covered.insert(p.begin(), p.end());
    }
    EXPECT_EQ(total, covered.size()) << "rectangles overlap";
    EXPECT_EQ(covered, m.pixels);
    EXPECT_EQ(r->bounds(), bboxOf(m.pixels));
    for (int y = -3; y < 34; ++y)
        for (int x = -3; x < 34; ++x)
            ASSERT_EQ(r->containsPoint(DyPointMake(x + 0.5, y + 0.5)), m.pixels.count({x, y}) > 0) << x << "," << y;
}

// Both members describe the same shape, so an operation on one has to be repeated on the other.
struct Pair {
    Ref<VXRegion> region;
    Model model;
};

DyRect randomRect(std::mt19937& rng, bool fractional) {
    // The right and top edges reach 22 + 8 = 30 at most before fractions are added, so two random
    // rectangles often overlap.
    std::uniform_int_distribution<int> pos(0, 22), size(1, 8);
    DyRect r = DyRectMake(pos(rng), pos(rng), size(rng), size(rng));
    if (fractional) {
        // A shift below half a pixel keeps even the smallest size positive: 1 - 0.4 = 0.6.
        std::uniform_real_distribution<double> f(-0.4, 0.4);
        r.origin.x += f(rng), r.origin.y += f(rng), r.size.width += f(rng), r.size.height += f(rng);
    }
    return r;
}

// A random region made by a few set operations, with its model.
Pair randomRegion(std::mt19937& rng) {
    // About one region in four starts from fractional edges, which brings snapping into the
    // comparison. The later rectangles have whole coordinates.
    DyRect first = randomRect(rng, rng() % 4 == 0);
    Pair p{VXRegion::regionWithRect(first), modelOfRect(first)};
    // Between 0 and 4 steps, so plain rectangles occur as well as shapes with several holes.
    int steps = int(rng() % 5);
    for (int i = 0; i < steps; ++i) {
        DyRect r = randomRect(rng, false);
        Model mr = modelOfRect(r);
        switch (rng() % 3) {
            case 0: p = {p.region->unionWithRect(r), modelUnion(p.model, mr)}; break;
            case 1: p = {p.region->subtractRect(r), modelSubtract(p.model, mr)}; break;
            default: {
                DyRect hole = randomRect(rng, false);
                // A rectangle with a piece cut out may be Complex, or empty if the hole covers it,
                // so this step unites general regions and not just rectangles.
                Pair q = {VXRegion::regionWithRect(r)->subtractRect(hole), modelSubtract(mr, modelOfRect(hole))};
                p = {p.region->unionWithRegion(q.region.get()), modelUnion(p.model, q.model)};
            }
        }
    }
    return p;
}

}  // namespace

TEST(VXRegion, SetOperationsMatchAPixelModelOnRandomRectangles) {
    // The fixed seed makes a run repeatable, so the round number printed with a failure can be
    // used to find it again.
    std::mt19937 rng(20261227);
    int complexRounds = 0;
    for (int round = 0; round < 300; ++round) {
        Pair a = randomRegion(rng), b = randomRegion(rng);
        complexRounds += a.model.kind == Model::Complex;
        expectMatches(a.region.get(), a.model, "a");
        expectMatches(a.region->unionWithRegion(b.region.get()).get(), modelUnion(a.model, b.model), "a | b");
        expectMatches(a.region->intersectWithRegion(b.region.get()).get(), modelIntersect(a.model, b.model), "a & b");
        expectMatches(a.region->subtractRegion(b.region.get()).get(), modelSubtract(a.model, b.model), "a - b");
        DyRect r = randomRect(rng, false);
        expectMatches(a.region->intersectWithRect(r).get(), modelIntersect(a.model, modelOfRect(r)), "a & rect");

        // Starts from "contained and not touching" and lets each pixel of b disprove one of the
        // two. If no pixel is missing from a, b is a subset; one shared pixel is enough to meet.
        bool subset = true, meets = false;
        for (const Pixel& p : b.model.pixels) {
            if (a.model.pixels.count(p))
                meets = true;
            else
                subset = false;
        }
        // Empty regions are left out because they do not follow set logic here: the empty set is a
        // subset of any set, yet containsRegion() answers false for it in the shortcut test below.
        if (!b.model.pixels.empty() && !a.model.pixels.empty()) {
            EXPECT_EQ(a.region->containsRegion(b.region.get()), subset) << round;
            EXPECT_EQ(a.region->intersectsRegion(b.region.get()), meets) << round;
        }
        PixelSet rp = pixelsOf(r);
        // The same walk for a plain rectangle. Its size is at least 1 × 1, so it has pixels to
        // walk over.
        bool rectIn = true, rectMeets = false;
        for (const Pixel& p : rp) {
            if (a.model.pixels.count(p))
                rectMeets = true;
            else
                rectIn = false;
        }
        EXPECT_EQ(a.region->containsRect(r), rectIn && !a.model.pixels.empty()) << round;
        EXPECT_EQ(a.region->intersectsRect(r), rectMeets) << round;

        // The changes of shape are compared pixel by pixel for Complex regions. For plain
        // rectangles, offsets and rotations have fixed examples in the shortcut test.
        if (a.model.kind == Model::Complex) {
            auto shift = [](int dx, int dy) {
                // The inner function copies dx and dy, because it is called after the outer one
                // has returned.
                return [=](Pixel p) { return std::vector<Pixel>{{p.first + dx, p.second + dy}}; };
            };
            expectMatches(a.region->offsetByX(3, -2).get(), modelMap(a.model, shift(3, -2)), "offset");
            // A half-pixel move covers both whole-pixel neighbours.
            expectMatches(a.region->offsetByX(0.5, 0).get(),
                          modelUnion(modelMap(a.model, shift(0, 0)), modelMap(a.model, shift(1, 0))), "half offset");
            expectMatches(a.region->insetByX(1, 0).get(), modelInset(a.model, 1, 0), "inset x");
            expectMatches(a.region->insetByX(1, 1).get(), modelInset(a.model, 1, 1), "inset");
            expectMatches(a.region->insetByX(-2, -1).get(), modelInset(a.model, -2, -1), "outset");
            expectMatches(a.region->scaleByX(2, 2).get(),
                          modelMap(a.model,
                                   [](Pixel p) {
                                       // A pixel at x spans x to x + 1, which becomes 2x to 2x +
                                       // 2, so it covers columns 2x and 2x + 1, and likewise for
                                       // rows.
                                       return std::vector<Pixel>{{2 * p.first, 2 * p.second},
                                                                 {2 * p.first + 1, 2 * p.second},
                                                                 {2 * p.first, 2 * p.second + 1},
                                                                 {2 * p.first + 1, 2 * p.second + 1}};
                                   }),
                          "scale");
            // Maps x to 30 - x. The pixel from x to x + 1 lands between 29 - x and 30 - x, so its
            // new column is 29 - x and not 30 - x.
            VXAffineTransform flip{-1, 0, 0, 1, 30, 0};
            expectMatches(a.region->transformWith(&flip).get(),
                          modelMap(a.model,
                                   [](Pixel p) {
                                       return std::vector<Pixel>{{29 - p.first, p.second}};
                                   }),
                          "flip");
            // A quarter turn: x becomes -y and y becomes x. The pixel from y to y + 1 lands
            // between -y - 1 and -y, which explains the -1 in the expected column.
            VXAffineTransform quarter{0, 1, -1, 0, 0, 0};
            expectMatches(a.region->transformWith(&quarter).get(),
                          modelMap(a.model,
                                   [](Pixel p) {
                                       return std::vector<Pixel>{{-p.second - 1, p.first}};
                                   }),
                          "turn");
        }
    }
    // Without this, a change to the generator could leave the Complex branch above nearly unused
    // while the test still passed.
    EXPECT_GT(complexRounds, 30) << "the generator must make complex regions";
}

TEST(VXRegion, RectanglesSnapOutwardAndEmptinessIsTestedFirst) {
    struct Case {
        DyRect rect;
        // Chooses the constructor. regionWithDyRect() turns a negative size around, so (5, 0, -2,
        // 1) becomes (3, 0, 2, 1), while regionWithRect() makes it empty.
        bool viaDyRect;
        DyRect bounds;  // zero rectangle: the empty singleton
    } cases[] = {
        {DyRectMake(0.3, 0, 2, 1), true, DyRectMake(0, 0, 3, 1)},
        {DyRectMake(0.001, 0.001, 9.998, 9.998), true, DyRectMake(0, 0, 10, 10)},
        {DyRectMake(5, 0, -2, 1), true, DyRectMake(3, 0, 2, 1)},
        {DyRectMake(0, 0, 0.001, 1), true, DyRectMake(0, 0, 0, 1)},
        {DyRectMake(5, 0, -2, 1), false, DyRectMake(0, 0, 0, 0)},
        {DyRectMake(0, 0, 0, 5), false, DyRectMake(0, 0, 0, 0)},
        {DyRectMake(0, 0, 0, 5), true, DyRectMake(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        Ref<VXRegion> r = c.viaDyRect ? VXRegion::regionWithDyRect(c.rect) : VXRegion::regionWithRect(c.rect);
        EXPECT_EQ(r->bounds(), c.bounds) << KsStringFromRect(c.rect);
        // Height alone decides here because of the 0.001 wide case: its size is positive, so it is
        // not empty, and then snapping leaves it with width 0 and height 1.
        EXPECT_EQ(r->isEmpty(), c.bounds.size.height == 0) << KsStringFromRect(c.rect);
        if (r->isEmpty()) {
            // Compares pointers: an empty result is the shared empty region itself, not another
            // region without pixels.
            EXPECT_EQ(r.get(), VXRegion::emptyRegion().get());
        }
    }
    EXPECT_EQ(VXRegion::regionWithDyRect(DyRectInfinite()).get(), VXRegion::infiniteRegion().get());
    EXPECT_EQ(VXRegion::regionWithDyRect(DyRectNull()).get(), VXRegion::emptyRegion().get());
    // An infinite region has no finite bounds, so bounds() throws, whereas dyRect() can express
    // both infinite and null rectangles.
    EXPECT_THROW(VXRegion::infiniteRegion()->bounds(), KsException);
    EXPECT_TRUE(DyRectIsInfinite(VXRegion::infiniteRegion()->dyRect()));
    EXPECT_TRUE(DyRectIsNull(VXRegion::emptyRegion()->dyRect()));
}

TEST(VXRegion, OperationsFollowTheirFastPaths) {
    Ref<VXRegion> unit = VXRegion::regionWithRect(DyRectMake(0, 0, 1, 1));
    Ref<VXRegion> inf = VXRegion::infiniteRegion(), empty = VXRegion::emptyRegion();
    Ref<VXRegion> square = VXRegion::regionWithRect(DyRectMake(0, 0, 10, 20));
    EXPECT_EQ(unit->unionWithRect(DyRectMake(10, 10, 1, 1))->bounds(), DyRectMake(0, 0, 11, 11));
    EXPECT_TRUE(unit->unionWithRect(DyRectMake(10, 10, 1, 1))->isRectangular());
    EXPECT_EQ(inf->intersectWithRect(DyRectMake(0, 0, 4, 4))->bounds(), DyRectMake(0, 0, 4, 4));
    EXPECT_EQ(empty->intersectWithRect(DyRectMake(0, 0, 4, 4)).get(), empty.get());
    // These answers differ from set logic: the infinite region does not contain itself, and no
    // region here contains the empty one.
    EXPECT_FALSE(inf->containsRegion(inf.get()));
    EXPECT_FALSE(square->containsRegion(empty.get()));
    EXPECT_FALSE(inf->containsRect(DyRectMake(0, 0, 0, 4)));
    EXPECT_TRUE(inf->intersectsRegion(square.get()));
    EXPECT_FALSE(empty->intersectsRegion(inf.get()));
    EXPECT_EQ(square->offsetByX(0.5, 0)->bounds(), DyRectMake(0, 0, 11, 20));
    // A change that does nothing returns the same object. The same holds below for whole turns and
    // for a null or identity transformation.
    EXPECT_EQ(square->offsetByX(0, 0).get(), square.get());
    EXPECT_EQ(square->rotateByDegrees(360).get(), square.get());
    EXPECT_EQ(square->rotateByDegrees(-720).get(), square.get());
    // A quarter turn maps (x, y) to (-y, x), so the 10 × 20 rectangle covers x from -20 to 0 and y
    // from 0 to 10.
    EXPECT_EQ(square->rotateByDegrees(90)->bounds(), DyRectMake(-20, 0, 20, 10));
    Ref<VXRegion> turned = VXRegion::regionWithRect(DyRectMake(0, 0, 100, 100))->rotateByDegrees(45);
    EXPECT_TRUE(turned->isRectangular());
    // The corners at (100, 0) and (0, 100) turn to x = ±70.7, and the far corner rises to y =
    // 141.4. Snapped outward, that is -71 to 71 and 0 to 142.
    EXPECT_EQ(turned->bounds(), DyRectMake(-71, 0, 142, 142));
    EXPECT_EQ(square->transformWith(nullptr).get(), square.get());
    VXAffineTransform identity;
    EXPECT_EQ(square->transformWith(&identity).get(), square.get());
    EXPECT_EQ(square->subtractRegion(inf.get()).get(), empty.get());
    EXPECT_EQ(empty->unionWithRegion(square.get()).get(), square.get());
    EXPECT_EQ(square->intersectWithRegion(inf.get()).get(), square.get());
    EXPECT_THROW(square->unionWithRegion(nullptr), KsException);
    EXPECT_THROW(square->enumerateRects(nullptr, nullptr), KsException);

    // Large regions are cut into tiles of at least 100 units, so a turn stays close to the shape.
    Ref<VXRegion> big = VXRegion::regionWithRect(DyRectMake(0, 0, 2000, 100))->rotateByDegrees(30);
    EXPECT_FALSE(big->isRectangular());
    // The point lies 1000 units along the lower edge and 40 above it. The turned strip is 100 /
    // cos 30°, about 115, units high there, so the point is inside.
    EXPECT_TRUE(big->containsPoint(DyPointMake(1000 * std::cos(M_PI / 6), 1000 * std::sin(M_PI / 6) + 40)));
    // At 400 above the edge the point has left the strip but is still within the bounding box of
    // the turned shape, so a single rounded-out rectangle would wrongly contain it.
    EXPECT_FALSE(big->containsPoint(DyPointMake(1000 * std::cos(M_PI / 6), 1000 * std::sin(M_PI / 6) + 400)));
}

TEST(VXRegion, EnumerationAndTexts) {
    DyRect r;
    // Enumeration starts with a null cursor, and each returned cursor is passed back to go on
    // until null comes. Empty and infinite regions both end at once, so a caller must tell them
    // apart by other means.
    EXPECT_EQ(VXRegion::emptyRegion()->enumerateRects(nullptr, &r), nullptr);
    EXPECT_EQ(VXRegion::infiniteRegion()->enumerateRects(nullptr, &r), nullptr);
    Ref<VXRegion> one = VXRegion::regionWithRect(DyRectMake(1, 2, 3, 4));
    void* c = one->enumerateRects(nullptr, &r);
    // For a plain rectangle the region itself serves as the cursor, and passing it back ends the
    // walk.
    EXPECT_EQ(c, one.get());
    EXPECT_EQ(r, DyRectMake(1, 2, 3, 4));
    EXPECT_EQ(one->enumerateRects(c, &r), nullptr);
    EXPECT_EQ(VXRegion::infiniteRegion()->listRects(), "<infinite>");
    EXPECT_EQ(VXRegion::emptyRegion()->listRects(), "<empty>");
    // Two rectangles unite into their bounding rectangle.
    Ref<VXRegion> two = one->unionWithRegion(VXRegion::regionWithRect(DyRectMake(10, 2, 1, 1)).get());
    // Cutting off one end leaves a rectangle, while cutting out the middle below leaves two
    // pieces, and so a region with a list.
    Ref<VXRegion> pair = VXRegion::regionWithRect(DyRectMake(0, 0, 2, 1))->subtractRect(DyRectMake(1, 0, 1, 1));
    EXPECT_TRUE(pair->isRectangular());
    Ref<VXRegion> complex = VXRegion::regionWithRect(DyRectMake(0, 0, 3, 1))->subtractRect(DyRectMake(1, 0, 1, 1));
    EXPECT_EQ(complex->listRects(), "<0: " + KsStringFromRect(DyRectMake(0, 0, 1, 1)) +
                                        ">\n<1: " + KsStringFromRect(DyRectMake(2, 0, 1, 1)) + ">");
    // The %p format expects a void pointer, and the text contains the region's own address.
    const void* p = complex.get();
    EXPECT_EQ(complex->description(),
              KsFormat("<VXRegion = %p | bounds = %@>", p, KsStringFromRect(DyRectMake(0, 0, 3, 1))));
    p = one.get();
    EXPECT_EQ(one->description(),
              KsFormat("<VXRegion = %p | rectangle = %@>", p, KsStringFromRect(DyRectMake(1, 2, 3, 4))));
    // x runs from 1 to 11 and y from 2 to 6, so the rectangle also covers pixels that belong to
    // neither operand.
    EXPECT_EQ(two->rects(), (std::vector<DyRect>{DyRectMake(1, 2, 10, 4)}));
}

TEST(VXRegion, MaskBufferHasFullIntensityInsideTheRegion) {
    // Two rectangles: (0,0)-(2,1) and (3,2)-(4,3), bounds 4 x 3.
    Ref<VXRegion> region = VXRegion::regionWithRect(DyRectMake(0, 0, 4, 3))
                               ->subtractRect(DyRectMake(2, 0, 2, 2))
                               ->subtractRect(DyRectMake(0, 1, 3, 2));
    ASSERT_EQ(region->rects().size(), 2u);
    Ref<VXImagePixelBuffer> mask = region->pixelBufferRepresentation();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->pixelFormat(), VXPixelFormat::pixelFormatI8());
    ASSERT_EQ(mask->pixelsWide(), 4u);
    ASSERT_EQ(mask->pixelsHigh(), 3u);
    EXPECT_FALSE(mask->isFlipped());
    // The top row first.
    const char* expected[] = {"...#", "....", "##.."};
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(static_cast<uint8_t*>(mask->baseAddress())[row * mask->bytesPerRow() + x],
                      expected[row][x] == '#' ? 255 : 0)
                << row << "," << x;
    EXPECT_EQ(VXRegion::infiniteRegion()->pixelBufferRepresentation(), nullptr);
    // A region of zero width asks for no buffer.
    Ref<VXRegion> thin = VXRegion::regionWithDyRect(DyRectMake(0, 0, 0.001, 1));
    // The region counts as not empty although its snapped width is 0, so the missing buffer below
    // follows from the width and not from emptiness.
    EXPECT_FALSE(thin->isEmpty());
    EXPECT_EQ(thin->pixelBufferRepresentation(), nullptr);
}

TEST(VXRegion, BadAmountsNeverBreakComplexRegions) {
    // The hole makes the region Complex, so the amounts below act on a list of rectangles and not
    // on a single one.
    Ref<VXRegion> c = VXRegion::regionWithRect(DyRectMake(0, 0, 30, 30))->subtractRect(DyRectMake(10, 10, 5, 5));
    ASSERT_FALSE(c->isRectangular());
    for (double v : {double(NAN), 1e300, -1e300, double(INFINITY)}) {
        SCOPED_TRACE(v);
        for (Ref<VXRegion> r : {c->offsetByX(v, 1), c->insetByX(v, 0), c->insetByX(0, -v), c->scaleByX(v, 2),
                                c->rotateByDegrees(v), c->unionWithRect(DyRectMake(v, 0, 5, 5))}) {
            ASSERT_TRUE(r);
            // The sum is finite only if both the origin and the width are, so one test catches
            // not-a-number and infinity in either.
            for (const DyRect& rect : r->rects()) EXPECT_TRUE(std::isfinite(rect.origin.x + rect.size.width));
        }
        VXAffineTransform t{v, 0, 0.5, 1, 0, 0};
        // For the matrix, just the existence of a result is required, not its shape.
        EXPECT_TRUE(c->transformWith(&t));
    }
    // Not-a-number counts as no change.
    EXPECT_EQ(c->offsetByX(NAN, 1)->rects(), c->offsetByX(0, 1)->rects());
    EXPECT_EQ(c->insetByX(NAN, 1)->rects(), c->insetByX(0, 1)->rects());
    // Far-out coordinates are clamped, not wrapped.
    Ref<VXRegion> far = c->offsetByX(3e9, 0);
    EXPECT_GE(far->bounds().origin.x, 0);
}

// Filter shapes and regions convert both ways: each kind of region gives a shape that converts back
// to the same pixels, and shapes of overlapping, fractional or no rectangles give their union.
TEST(VXRegion, FilterShapesConvertBothWays) {
    Ref<VXRegion> complex = VXRegion::regionWithRect(DyRectMake(0, 0, 6, 4))->subtractRect(DyRectMake(2, 1, 2, 2));
    ASSERT_FALSE(complex->isRectangular());
    struct Case {
        const char* name;
        Ref<VXRegion> region;
        bool infinite;
        std::vector<DyRect> shapeRects;  // the shape's rectangles, when finite
    } cases[] = {
        {"empty", VXRegion::emptyRegion(), false, {}},
        {"infinite", VXRegion::infiniteRegion(), true, {}},
        {"rectangle", VXRegion::regionWithRect(DyRectMake(-3, 2, 5, 7)), false, {DyRectMake(-3, 2, 5, 7)}},
        {"complex", complex, false, complex->rects()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<FmFilterShape> shape = c.region->fmFilterShape();
        ASSERT_TRUE(shape);
        EXPECT_EQ(shape->isInfinite(), c.infinite);
        if (!c.infinite) {
            // The rectangles must match in order as well as in value, as this compares two lists.
            EXPECT_EQ(*shape->region(), c.shapeRects);
        }
        Ref<VXRegion> back = VXRegion::regionWithFmFilterShape(shape.get());
        EXPECT_EQ(back->isInfinite(), c.region->isInfinite());
        EXPECT_EQ(back->isEmpty(), c.region->isEmpty());
        if (!c.region->isInfinite()) {
            // Infinite regions are left out, since they have no finite rectangles to compare.
            EXPECT_EQ(back->rects(), c.region->rects());
        }
    }
    EXPECT_EQ(VXRegion::regionWithFmFilterShape(FmFilterShape::infinite().get()), VXRegion::infiniteRegion());
    EXPECT_EQ(VXRegion::regionWithFmFilterShape(FmFilterShape::makeWithRects({}).get()), VXRegion::emptyRegion());
    // Overlapping and fractional rectangles: their union, snapped outward, not their bounding box.
    Ref<VXRegion> ell = VXRegion::regionWithFmFilterShape(
        FmFilterShape::makeWithRects({DyRectMake(0, 0, 4, 1), DyRectMake(0, 0, 1, 3.5), DyRectMake(0.5, 0, 1, 1)})
            .get());
    EXPECT_FALSE(ell->isRectangular());
    EXPECT_EQ(ell->bounds(), DyRectMake(0, 0, 4, 4));
    // The first point is inside just because 3.5 was rounded up to 4. The second lies in the 4 × 4
    // bounding box but outside both arms, so it would be contained if the box had been used.
    EXPECT_TRUE(ell->containsPoint(DyPointMake(0.5, 3.5)));
    EXPECT_FALSE(ell->containsPoint(DyPointMake(2.5, 2.5)));
    EXPECT_TRUE(
        VXRegion::regionWithFmFilterShape(FmFilterShape::makeWithRect(DyRectMake(1, 1, 2, 2)).get())->isRectangular());
    // The text is compared as a whole, so rewording the message breaks this check.
    EXPECT_EQ(vxtest::reasonOf([] { VXRegion::regionWithFmFilterShape(nullptr); }),
              "+[VXRegion regionWithFmFilterShape:]: Argument \"shape\" cannot be null");
}
