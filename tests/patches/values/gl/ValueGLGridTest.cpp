/*
 * Checks the grid patch from its vertex strip up to its pixels. `vertices` repacks what
 * `VXGrid::makeVertices` returns, and the tests compare it with a list written by hand, with
 * formulas and with the vertices that reach GL. The drawing tests take the grid through both of
 * its paths, vertex by vertex for small grids and one array draw for larger ones, and expect the
 * same picture, an unchanged client state and a stored array that follows the inputs.
 * `ValueGLGrid` makes each of them need a working GL context first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ValueGLTestSupport.h"
#include "patches/values/gl/VXGrid.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXSprite.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/visual/VisualTestSupport.h"

namespace {

using vxtest::GridVertex;
using vxtest::VisualScene;

class ValueGLGrid : public ::testing::Test {
protected:
    void SetUp() override { VX_ASSERT_GL_AVAILABLE(); }
};

// Each vertex takes four floats: texture s and t, then x and y. A null array, as for a grid
// without cells, gives an empty list.
std::vector<GridVertex> vertices(uint64_t wr, uint64_t hr, float w, float h) {
    std::unique_ptr<float[]> a = VXGrid::makeVertices(wr, hr, w, h);
    std::vector<GridVertex> out;
    for (size_t i = 0; a && i < VXGrid::vertexCount(wr, hr); ++i)
        out.push_back({a[4 * i], a[4 * i + 1], a[4 * i + 2], a[4 * i + 3]});
    return out;
}

// A row of wr cells has wr + 1 columns with two vertices each, so here 2 × 3 per row and 12 in
// all. The bottom row sends the upper vertex of a column first, the top row the lower one. At the
// turn four vertices share the column s = 1, so the triangles joining the rows have no area and
// the strip need not be broken.
TEST_F(ValueGLGrid, TheStripSnakesAcrossTheRowsWithTexturesPinnedToTheCorners) {
    // Two by two cells: the bottom row left to right, the top row back right to left.
    const std::vector<GridVertex> want = {
        {0, 0.5f, -1, 0},   {0, 0, -1, -0.5f},  {0.5f, 0.5f, 0, 0}, {0.5f, 0, 0, -0.5f},
        {1, 0.5f, 1, 0},    {1, 0, 1, -0.5f},   {1, 0.5f, 1, 0},    {1, 1, 1, 0.5f},
        {0.5f, 0.5f, 0, 0}, {0.5f, 1, 0, 0.5f}, {0, 0.5f, -1, 0},   {0, 1, -1, 0.5f},
    };
    // Exact comparison works because every coordinate in the list is a multiple of one half, which
    // a float holds exactly.
    EXPECT_EQ(vertices(2, 2, 2, 1), want);

    struct Case {
        uint64_t wr, hr;
        float w, h;
    };
    // The sizes include a single cell, uneven cell counts, and 256 cells, the most the resolution
    // port accepts.
    for (const Case& c : {Case{1, 1, 1, 1}, Case{3, 5, 2, 0.5f}, Case{11, 10, 1, 1}, Case{256, 3, 4, 3}}) {
        const std::vector<GridVertex> v = vertices(c.wr, c.hr, c.w, c.h);
        ASSERT_EQ(v.size(), c.hr * (2 * c.wr + 2));
        for (const GridVertex& p : v) {
            // Texture (0, 0) lies at (-w/2, -h/2) and (1, 1) at (w/2, h/2) in every row.
            EXPECT_FLOAT_EQ(p[2], (p[0] - 0.5f) * c.w);
            // With h = 1 the row line t = 0.5 lies at y = 0 and t = 1 at y = 0.5.
            EXPECT_FLOAT_EQ(p[3], (2 * p[1] - 1) * c.h / 2);
            EXPECT_TRUE(p[0] >= 0 && p[0] <= 1 && p[1] >= 0 && p[1] <= 1);
        }
        // Rows join where the last vertex of one and the first of the next share a column.
        for (uint64_t r = 1; r < c.hr; ++r) EXPECT_EQ(v[r * (2 * c.wr + 2) - 1][0], v[r * (2 * c.wr + 2)][0]);
    }
    EXPECT_TRUE(vertices(0, 4, 1, 1).empty());
    EXPECT_TRUE(vertices(4, 0, 1, 1).empty());
}

// The grid's pixels against a reference made from its geometry: a pixel whose centre lies inside
// the transformed rectangle is white, outside black; pixels within a pixel of an edge are left out.
TEST_F(ValueGLGrid, RendersItsRectangleInImmediateModeAndFromTheArrayAlike) {
    constexpr int kSize = 48;
    for (uint64_t cells : {10u, 11u}) {
        VisualScene scene(kSize, kSize);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        auto* grid = scene.add<VXGrid>();
        grid->inputWidthResolution->setIndexValue(cells);
        grid->inputWidth->setDoubleValue(1.2);
        grid->inputHeight->setDoubleValue(0.6);
        grid->inputRZ->setDoubleValue(30);
        grid->inputX->setDoubleValue(0.2);
        grid->inputY->setDoubleValue(-0.1);
        ASSERT_TRUE(scene.render());
        // The height resolution stays at 10, so 10 × 10 cells go out vertex by vertex and keep no
        // array, while 11 × 10 cells use one. The two rounds thus cover both paths.
        EXPECT_EQ(grid->gridArray() != nullptr, cells == 11);
        // The angle is the negative of the grid's 30 degrees because the loop turns pixels back
        // into the grid's own axes. `pixel` is the width of a pixel in composition units, 2 / 48.
        const double a = -30 * M_PI / 180, pixel = 2.0 / kSize;
        int white = 0, mismatches = 0;
        for (int py = 0; py < kSize; ++py)
            for (int px = 0; px < kSize; ++px) {
                // Takes the pixel's centre to composition coordinates and subtracts the grid's
                // position (0.2, -0.1). Rows count from the top, hence the flipped y, and
                // subtracting -0.1 gives the + 0.1.
                const double X = (px + 0.5) * pixel - 1 - 0.2, Y = 1 - (py + 0.5) * pixel + 0.1;
                const double x = X * std::cos(a) - Y * std::sin(a), y = X * std::sin(a) + Y * std::cos(a);
                // Half the width is 0.6 and half the height 0.3. The smaller margin is positive
                // inside the rectangle and negative outside; at x = 0.5, y = 0 it is min(0.1, 0.3)
                // = 0.1.
                const double inside = std::min(0.6 - std::abs(x), 0.3 - std::abs(y));
                if (std::abs(inside) < pixel) continue;
                const vxtest::RGBA got = scene.pixel(px, py);
                const vxtest::RGBA want = inside > 0 ? vxtest::RGBA{255, 255, 255, 255} : vxtest::RGBA{0, 0, 0, 255};
                // Counts the pixels expected to be white, not those found, so the limit below
                // shows that the reference covers a real area. The rectangle less its one-pixel
                // border is about 1.117 × 0.517 units, or some 330 pixels of 48 × 48.
                white += inside > 0;
                if (!vxtest::near(got, want)) ++mismatches;
            }
        EXPECT_GT(white, 300) << cells;
        EXPECT_EQ(mismatches, 0) << cells;
    }
}

TEST_F(ValueGLGrid, SmallGridsGoOutVertexByVertexAndLargerOnesInOneArrayDraw) {
    struct Case {
        uint64_t wr, hr;
        size_t immediate, array;
    };
    // 10 × 10 cells make 10 rows of 22 vertices, 220 in all, and 11 × 10 make 10 rows of 24, so
    // 240. With no cells in one direction neither path may draw, not even an empty batch.
    for (const Case& c : {Case{10, 10, 220, 0}, Case{11, 10, 0, 240}, Case{0, 10, 0, 0}, Case{20, 0, 0, 0}}) {
        VisualScene scene(16, 16);
        auto* grid = scene.add<VXGrid>();
        grid->inputWidthResolution->setIndexValue(c.wr);
        grid->inputHeightResolution->setIndexValue(c.hr);
        ASSERT_TRUE(scene.renderer());
        // Set up after the renderer, since the recorder works on the context that belongs to it.
        vxtest::GLDrawRecorder calls(scene.platform());
        ASSERT_TRUE(scene.render());
        EXPECT_EQ(calls.immediate.size(), c.immediate) << c.wr << "x" << c.hr;
        // One begin for the whole grid means that its rows go out as one strip.
        EXPECT_EQ(calls.begins, c.immediate ? 1 : 0);
        EXPECT_EQ(calls.arrays.size(), c.array);
        EXPECT_EQ(calls.drawArraysCalls, c.array ? 1 : 0);
        // Both paths send the same strip.
        const std::vector<GridVertex> want = vertices(c.wr, c.hr, 1, 1);
        // For the grids without cells both sides are empty.
        EXPECT_EQ(c.immediate ? calls.immediate : calls.arrays, want);
    }
}

TEST_F(ValueGLGrid, TheArrayDrawLeavesTheClientArraysAsItFoundThem) {
    // The contents are never meant to be drawn; the two addresses `other` and `other + 1` merely
    // tell the pointers apart. Being static, the array outlives the contexts that hold its
    // address.
    static const float other[8] = {};
    for (bool prepared : {false, true}) {
        VisualScene scene(16, 16);
        auto* grid = scene.add<VXGrid>();
        grid->inputWidthResolution->setIndexValue(12);
        ASSERT_TRUE(scene.renderer());
        ZGLContextObj c = scene.platform();
        ZGLLockContext(c);
        if (prepared) {
            // Arrays already on, other pointers, and another client unit active.
            glEnableClientState(GL_VERTEX_ARRAY);
            glVertexPointer(3, GL_FLOAT, 12, other);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(4, GL_FLOAT, 0, other + 1);
            // With unit 1 active, texture coordinate calls made without choosing a unit would land
            // there, and a patch that selects unit 0 has to put unit 1 back.
            glClientActiveTexture(GL_TEXTURE1);
        }
        ZGLUnlockContext(c);
        // GL answers these queries for the active client unit, so unit 0 is selected for reading
        // and the former unit is put back; otherwise the reading itself would change the state
        // under test. The values go into one vector of doubles so that a single comparison covers
        // them.
        auto texCoordState = [c] {
            ZGLLockContext(c);
            GLint unit = 0;
            glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &unit);
            glClientActiveTexture(GL_TEXTURE0);
            void* pointer = nullptr;
            GLint size = 0, type = 0, stride = 0;
            glGetPointerv(GL_TEXTURE_COORD_ARRAY_POINTER, &pointer);
            glGetIntegerv(GL_TEXTURE_COORD_ARRAY_SIZE, &size);
            glGetIntegerv(GL_TEXTURE_COORD_ARRAY_TYPE, &type);
            glGetIntegerv(GL_TEXTURE_COORD_ARRAY_STRIDE, &stride);
            const bool enabled = glIsEnabled(GL_TEXTURE_COORD_ARRAY);
            glClientActiveTexture(GLenum(unit));
            ZGLUnlockContext(c);
            return std::vector<double>{double(reinterpret_cast<uintptr_t>(pointer)), double(size), double(type),
                                       double(stride), double(enabled)};
        };
        const std::vector<double> coordinates = texCoordState();
        // Both records of the state are taken after the preparation and before the frame, so they
        // hold what the grid has to leave behind.
        vxtest::GLStateSnapshot before(c);
        vxtest::GLDrawRecorder calls(c);
        ASSERT_TRUE(scene.render());
        // 12 × 10 cells make 10 rows of 2 × 12 + 2 = 26 vertices, which also proves that the array
        // path ran.
        EXPECT_EQ(calls.arrays.size(), 10u * 26) << prepared;
        EXPECT_EQ(before.differencesFrom(vxtest::GLStateSnapshot(c)), "") << prepared;
        EXPECT_EQ(texCoordState(), coordinates) << prepared;
    }
}

TEST_F(ValueGLGrid, TheArrayIsRebuiltForANewSizeAndKeptForANewPlace) {
    constexpr int kSize = 32;
    VisualScene scene(kSize, kSize);
    scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
    auto* grid = scene.add<VXGrid>();
    grid->inputWidthResolution->setIndexValue(20);
    grid->inputHeightResolution->setIndexValue(20);
    ASSERT_TRUE(scene.render());
    const float* first = grid->gridArray();
    ASSERT_TRUE(first);
    // The centre of pixel (10, 16) lies at about (-0.34, -0.03), inside a grid of width 1 that
    // reaches from -0.5 to 0.5.
    EXPECT_TRUE(vxtest::near(scene.pixel(10, 16), {255, 255, 255, 255}));

    grid->inputY->setDoubleValue(0.25);
    grid->inputRX->setDoubleValue(10);
    ASSERT_TRUE(scene.render());
    // Position and rotation go into the matrix and not into the vertices, so the same array must
    // still be in use.
    EXPECT_EQ(grid->gridArray(), first) << "only the transformation changed";

    // Brings the grid back to its first place, so that the pixels checked below differ through the
    // width alone.
    grid->inputY->setDoubleValue(0);
    grid->inputRX->setDoubleValue(0);
    grid->inputWidth->setDoubleValue(0.25);
    ASSERT_TRUE(scene.render());
    // A width of 0.25 reaches only to ±0.125, so x = -0.34 is now outside while pixel 16, at x =
    // 0.03, is still covered.
    EXPECT_TRUE(vxtest::near(scene.pixel(10, 16), {0, 0, 0, 255})) << "the narrower grid is drawn at once";
    EXPECT_TRUE(vxtest::near(scene.pixel(16, 16), {255, 255, 255, 255}));
    ASSERT_TRUE(grid->gridArray());
    // The contents are checked instead of the address, because a new array may be given the memory
    // of the old one. Index 2 is the first vertex's x: (0 - 0.5) × 0.25 = -0.125.
    EXPECT_FLOAT_EQ(grid->gridArray()[2], -0.125f);

    grid->inputWidth->setDoubleValue(0);
    ASSERT_TRUE(scene.render());
    EXPECT_TRUE(vxtest::near(scene.pixel(16, 16), {0, 0, 0, 255})) << "a grid of width 0 covers nothing";
}

// A sprite away from the centre, drawn after the grid, is where it is placed (its visibility test
// once placed it twice, so that it was dropped as lying outside the view).
TEST_F(ValueGLGrid, ASpriteDrawnAfterTheGridLandsWhereItIsPlaced) {
    // 10 cells take the vertex by vertex path and 24 the array path, as either could leave
    // something behind for the sprite.
    for (uint64_t cells : {10u, 24u}) {
        VisualScene scene(160, 120);
        scene.add<VXClear>()->inputColor->setRGBA(0, 0, 0, 1);
        scene.add<VXGrid>()->inputWidthResolution->setIndexValue(cells);
        auto* sprite = scene.add<VXSprite>();
        sprite->inputX->setDoubleValue(0.85);
        sprite->inputY->setDoubleValue(0.6);
        sprite->inputWidth->setDoubleValue(0.2);
        sprite->inputHeight->setDoubleValue(0.2);
        ASSERT_TRUE(scene.render());
        // On this 160 × 120 view y runs from -0.75 to 0.75. Pixel (148, 12) lies near (0.856,
        // 0.594), within the sprite's 0.75 to 0.95 by 0.5 to 0.7. Pixel (120, 12), near x = 0.506,
        // lies between grid and sprite.
        EXPECT_TRUE(vxtest::near(scene.pixel(148, 12), {255, 255, 255, 255})) << cells;
        EXPECT_TRUE(vxtest::near(scene.pixel(120, 12), {0, 0, 0, 255})) << cells;
        // A strip of n vertices counts as n - 2 triangles and the sprite as 2. For 24 cells that
        // is 10 × 50 - 2 + 2 = 500.
        EXPECT_EQ(scene.primitivesOfFrame(0), int(VXGrid::vertexCount(cells, 10)) - 2 + 2)
            << "the strip and the sprite";
    }
}

TEST_F(ValueGLGrid, SavesAndRestoresItsInputsThroughAFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXGrid> grid = GFNode::make<VXGrid>();
    ASSERT_TRUE(root->addSubpatch(grid.get()));
    grid->inputWidthResolution->setIndexValue(64);
    grid->inputHeight->setDoubleValue(2.5);
    grid->inputCulling->setIndexValue(2);
    grid->inputRY->setDoubleValue(-45);
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded && loaded->subpatches().size() == 1);
    auto* back = ksCast<VXGrid>(loaded->subpatches()[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->inputWidthResolution->indexValue(), 64u);
    // Inputs that were not set before saving must return with their defaults, here 10 and, for the
    // blending, 1.
    EXPECT_EQ(back->inputHeightResolution->indexValue(), 10u);
    EXPECT_EQ(back->inputHeight->doubleValue(), 2.5);
    EXPECT_EQ(back->inputCulling->indexValue(), 2u);
    EXPECT_EQ(back->inputRY->doubleValue(), -45);
    EXPECT_EQ(back->inputBlending->indexValue(), 1u);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(root.get())));
    // The resolution ports stop at 256 cells.
    grid->inputWidthResolution->setIndexValue(1000);
    EXPECT_EQ(grid->inputWidthResolution->indexValue(), 256u);
}

}  // namespace
