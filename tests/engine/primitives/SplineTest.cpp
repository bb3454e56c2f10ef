/*
 * Builds splines through the engine's C-style functions and checks how they evaluate, resize, copy
 * and clear. A helper turns a vertex list into a spline, and evaluated points are compared with
 * values worked out by hand. The refusal checks count messages in the engine log, so the log
 * object must exist before the calls it observes.
 */
#include <vector>

#include <gtest/gtest.h>

#include "engine/primitives/TVXSpline.h"
#include "platform/Rf/RfValue.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

// The count is set first because an index at or past it is refused, which would leave the vertices
// unset.
Ref<TVXSpline> splineOf(const std::vector<TVXVector3>& vertices) {
    Ref<TVXSpline> s = TVXSplineCreate();
    TVXSplineSetControlVertexCount(s.get(), uint32_t(vertices.size()));
    uint32_t i = 0;
    for (const TVXVector3& v : vertices) TVXSplineSetControlVertexAtIndex(s.get(), i++, &v);
    return s;
}

}  // namespace

// Expected points are Bernstein sums of degree one less than the vertex count. Four vertices at
// 0.5 weigh 1/8, 3/8, 3/8 and 1/8, so x = 3 * 3/8 + 3 * 1/8 = 1.5 and y = 3 * 3/8 + 3 * 3/8 =
// 2.25.
TEST(Splines, EvaluateTheBezierCurveOfAllControlVertices) {
    struct Case {
        std::vector<TVXVector3> vertices;
        double t;
        TVXVector3 expected;
    } cases[] = {
        {{{3, 4, 5}}, 0.7, {3, 4, 5}},
        {{{0, 0, 0}, {2, 4, 6}}, 0.25, {0.5, 1, 1.5}},
        {{{0, 0, 0}, {1, 2, 0}, {2, 0, 0}}, 0.5, {1, 1, 0}},
        {{{0, 0, 0}, {1, 2, 0}, {2, 0, 0}}, 0, {0, 0, 0}},
        {{{0, 0, 0}, {1, 2, 0}, {2, 0, 0}}, 1, {2, 0, 0}},
        {{{0, 0, 0}, {0, 3, 0}, {3, 3, 0}, {3, 0, 0}}, 0.5, {1.5, 2.25, 0}},
        {{{0, 0, 0}, {2, 0, 0}}, 2, {4, 0, 0}},  // t is not clamped
    };
    for (const Case& c : cases) {
        Ref<TVXSpline> s = splineOf(c.vertices);
        TVXVector3 p{};
        ASSERT_TRUE(TVXSplineEvaluate(s.get(), &p, c.t));
        EXPECT_DOUBLE_EQ(p.x, c.expected.x) << c.t;
        EXPECT_DOUBLE_EQ(p.y, c.expected.y) << c.t;
        EXPECT_DOUBLE_EQ(p.z, c.expected.z) << c.t;
        // The evaluation works on a copy: the control vertices stay.
        EXPECT_EQ(TVXSplineGetControlVertexAtIndex(s.get(), 0)->x, c.vertices.begin()->x);
    }
    Ref<TVXSpline> empty = TVXSplineCreate();
    TVXVector3 p{};
    EXPECT_FALSE(TVXSplineEvaluate(empty.get(), &p, 0.5));
    // A null result pointer is accepted. The temporary spline lives until the full expression
    // ends, so the raw pointer stays valid during the call.
    EXPECT_TRUE(TVXSplineEvaluate(splineOf({{1, 1, 1}}).get(), nullptr, 0.5));
}

TEST(Splines, TheCountSizesTheVerticesAndOutOfRangeIndicesAreRefused) {
    vxtest::EngineLog log;
    Ref<TVXSpline> s = splineOf({{1, 0, 0}, {2, 0, 0}});
    TVXVector3 p{};
    // Evaluating before the resize would expose state kept from the two-vertex curve when the
    // four-vertex one is evaluated.
    ASSERT_TRUE(TVXSplineEvaluate(s.get(), &p, 1));
    // Growing keeps the vertices and adds new ones at the origin; the evaluation follows the count.
    TVXSplineSetControlVertexCount(s.get(), 4);
    EXPECT_EQ(TVXSplineGetControlVertexAtIndex(s.get(), 1)->x, 2);
    EXPECT_EQ(TVXSplineGetControlVertexAtIndex(s.get(), 3)->x, 0);
    const TVXVector3 far{8, 0, 0};
    TVXSplineSetControlVertexAtIndex(s.get(), 3, &far);
    ASSERT_TRUE(TVXSplineEvaluate(s.get(), &p, 1));
    // At t = 1 the curve ends on its last vertex; a stale count of two would give 2.
    EXPECT_EQ(p.x, 8);
    TVXSplineSetControlVertexCount(s.get(), 1);
    EXPECT_EQ(log.countContaining("vertex out of bounds"), 0u);
    EXPECT_EQ(TVXSplineGetControlVertexAtIndex(s.get(), 1), nullptr);
    TVXSplineSetControlVertexAtIndex(s.get(), 5, &far);
    // The refused read at 1 and the refused write at 5 each log the condition; the write adds its
    // own message.
    EXPECT_EQ(log.countContaining("index < spline->_vertexCount"), 2u);
    EXPECT_EQ(log.countContaining("TVXSplineSetControlVertexAtIndex: vertex out of bounds"), 1u);
    ASSERT_TRUE(TVXSplineEvaluate(s.get(), &p, 0.5));
    EXPECT_EQ(p.x, 1);
}

TEST(Splines, CopiesTakeTheCurveButNotTheNameAndClearingKeepsTheType) {
    Ref<TVXSpline> s = splineOf({{1, 2, 3}, {4, 5, 6}});
    TVXSplineSetName(s.get(), RfStringCreateWithText("path").get());
    TVXSplineSetIsClosed(s.get(), true);
    TVXSplineSetSplineType(s.get(), 7);
    Ref<TVXSpline> copy = TVXSplineCreateCopy(s.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(TVXSplineGetName(copy.get()), nullptr);
    EXPECT_TRUE(TVXSplineGetIsClosed(copy.get()));
    EXPECT_EQ(TVXSplineGetSplineType(copy.get()), 7u);
    ASSERT_EQ(TVXSplineGetControlVertexCount(copy.get()), 2u);
    EXPECT_NE(TVXSplineGetControlVertexes(copy.get()), TVXSplineGetControlVertexes(s.get()));
    EXPECT_EQ(TVXSplineGetControlVertexAtIndex(copy.get(), 1)->z, 6);
    TVXSplineClear(s.get());
    EXPECT_EQ(TVXSplineGetControlVertexCount(s.get()), 0u);
    EXPECT_FALSE(TVXSplineGetIsClosed(s.get()));
    EXPECT_EQ(TVXSplineGetSplineType(s.get()), 7u);
    EXPECT_NE(TVXSplineGetName(s.get()), nullptr);
    TVXVector3 p{};
    EXPECT_FALSE(TVXSplineEvaluate(s.get(), &p, 0));
    Ref<RfString> description = RfCopyDescription(s.get());
    const std::string* text = RfStringGetText(description.get());
    ASSERT_TRUE(text);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that ignores the varying address.
    EXPECT_EQ(text->rfind("<TVXSpline 0x", 0), 0u) << *text;
}
