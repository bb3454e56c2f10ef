/*
 * Checks how mesh values are built, copied with replacements, bounded and asked for their streams,
 * without drawing anything. A mesh comes either from pairs of a value and a component code or from
 * an engine geometry, and VXMeshCreateByReplacing derives a new mesh from an existing one. Dirty
 * bits record which components were replaced, updated bits which ones the geometry was already
 * asked for. Several tests share one small plane, so their expected boxes follow from its corners
 * at x = -1 and 1, y = -2 and 2. The last test passes meshes through a typed input port.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/primitives/TVXBuiltInMeshes.h"
#include "image/VXImage.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "patches/mesh/VXMeshValues.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXStructure.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"
#include "tests/patches/mesh/MeshTestSupport.h"

namespace {

// Each number becomes a member with a null key, so {1, 2, 3} gives an ordered list of three
// unnamed members, and the stream is built from that list.
Ref<VXStream> streamOf(std::initializer_list<double> numbers) {
    Ref<VXStructure> s = VXStructure::make();
    for (double n : numbers) s->addMember(KsValue(n), KsValue());
    return VXStream::streamWithStructure(s.get());
}

using meshtest::smallImage;

// A 2 x 4 plane centred on the origin in the x-y plane.
Ref<TVXGeometry> planeGeometry() {
    Ref<TVXGeometry> geometry = VXTVX_GeometryCreate();
    VXTVX_GeometrySetMesh(geometry.get(), VXTVX_MeshCreatePlane(kTVXMeshElementTypeTriangles, 2, 4, 1, 1).get());
    return geometry;
}

// A refusal shows as a null reference, not as an exception, so callers have to test the result
// before they use it.
TEST(MeshValues, InitialisersRefuseBadModesCodesAndMissingValues) {
    EXPECT_FALSE(VXMesh::makeWithMode(13));
    EXPECT_FALSE(VXMesh::makeWithMode(-1));
    EXPECT_TRUE(VXMesh::makeWithMode(VXMeshModeEngineGeometry));
    Ref<VXStream> vertices = streamOf({0, 0, 0});
    EXPECT_FALSE(VXMeshCreate(VXMeshModeTriangles, {}));
    // One pair with a null value makes the whole creation fail; the pair is not skipped.
    EXPECT_FALSE(VXMeshCreate(VXMeshModeTriangles, {{KsValue(), VXMeshComponentVertices}}));
    // The stream is a usable one here, so the component code alone causes the refusal: 26 lies
    // above the accepted range and -1 below it.
    EXPECT_FALSE(VXMeshCreate(VXMeshModeTriangles, {{KsValue(vertices), 26}}));
    EXPECT_FALSE(VXMeshCreate(VXMeshModeTriangles, {{KsValue(vertices), -1}}));
    EXPECT_FALSE(VXMeshCreate(13, {{KsValue(vertices), VXMeshComponentVertices}}));
    EXPECT_FALSE(VXMeshCreateByReplacing(nullptr, {}));
    Ref<VXMesh> mesh = VXMeshCreate(VXMeshModeTriangles, {{KsValue(vertices), VXMeshComponentVertices}});
    ASSERT_TRUE(mesh);
    // Replacing checks codes as creating does. A bad code yields no mesh at all, not a plain copy
    // of the source.
    EXPECT_FALSE(VXMeshCreateByReplacing(mesh.get(), {{KsValue(vertices), 26}}));
}

TEST(MeshValues, PairsFillComponentsTexturesAndSizes) {
    Ref<VXStream> vertices = streamOf({1, 2, 3});
    Ref<VXStructure> colors = VXStructure::make();
    colors->addMember(KsValue(0.5), KsValue());
    Ref<VXImage> image = smallImage();
    ASSERT_TRUE(image);
    // Components, textures and sizes travel in one list of pairs. A texture's code is its slot
    // added to VXMeshComponentTexture0, so + 15 fills slot 15. Sizes arrive as doubles and end as
    // unsigned whole numbers: 7.9 is cut to 7, and -3.0 becomes 0 instead of wrapping round to a
    // huge value.
    Ref<VXMesh> mesh = VXMeshCreate(VXMeshModeVolume, {{KsValue(vertices), VXMeshComponentVertices},
                                                       {KsValue(colors), VXMeshComponentColors},
                                                       {KsValue(image), VXMeshComponentTexture0 + 15},
                                                       {KsValue(7.9), VXMeshComponentVolumeWidth},
                                                       {KsValue(-3.0), VXMeshComponentVolumeHeight},
                                                       {KsValue(5.0), VXMeshComponentVolumeDepth}});
    ASSERT_TRUE(mesh);
    // The comparison is by address: a value that is already a stream is stored as the same object,
    // without conversion.
    EXPECT_EQ(mesh->component(VXMeshComponentVertices).getIfObject(), vertices.get());
    // A structure travels as a stream made from it.
    auto* colorStream = mesh->component(VXMeshComponentColors).getIfObject<VXStream>();
    ASSERT_TRUE(colorStream);
    EXPECT_EQ(mesh->texture(15), image.get());
    EXPECT_FALSE(mesh->texture(0));
    EXPECT_EQ(mesh->volumeWidth(), 7u);
    EXPECT_EQ(mesh->volumeHeight(), 0u);
    EXPECT_EQ(mesh->volumeDepth(), 5u);
    // Not an engine-geometry mesh: nothing is marked replaced.
    EXPECT_EQ(mesh->dirtyBits(), 0u);

    Ref<VXMesh> sprites = VXMeshCreate(VXMeshModePointSprites, {{KsValue(vertices), VXMeshComponentVertices},
                                                                {KsValue(2.5), VXMeshComponentPointSize}});
    EXPECT_FLOAT_EQ(sprites->pointSize(), 2.5f);
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test that leaves the address after 0x open.
    EXPECT_EQ(sprites->description().rfind("<VXMesh = 0x", 0), 0u);
}

TEST(MeshValues, ReplacingVerticesDropsTransformationAndBoxOtherComponentsKeepThem) {
    Ref<TVXGeometry> geometry = planeGeometry();
    Ref<VXMesh> mesh = VXMesh::makeWithGeometry(geometry.get());
    ASSERT_TRUE(mesh);
    // The matrix is stored column by column, so the translation sits in elements 12 to 14. It
    // moves the plane by 10 along x, which takes its x range from -1..1 to 9..11.
    const double translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
    mesh->setTransformation(translate);
    mesh->setFlipCulling(true);
    ASSERT_TRUE(mesh->boundingBox());
    EXPECT_DOUBLE_EQ(mesh->boundingBox()->min[0], 9);

    // New colours move no point, so the transformation, the box, the culling flag and the source
    // geometry all carry over to the copy.
    Ref<VXMesh> recoloured = VXMeshCreateByReplacing(mesh.get(), {{KsValue(streamOf({1})), VXMeshComponentColors}});
    ASSERT_TRUE(recoloured);
    ASSERT_TRUE(recoloured->transformation());
    EXPECT_EQ((*recoloured->transformation())[12], 10);
    // The addresses differ because the copy has a matrix of its own; changing the transformation
    // of one mesh must not move the other.
    EXPECT_NE(&*recoloured->transformation(), &*mesh->transformation());
    ASSERT_TRUE(recoloured->boundingBox());
    EXPECT_DOUBLE_EQ(recoloured->boundingBox()->max[0], 11);
    EXPECT_TRUE(recoloured->flipCulling());
    EXPECT_EQ(recoloured->sourceGeometry(), geometry.get());

    // The old box and matrix described the old points. Once the vertices are replaced they would
    // be wrong, so neither is carried over.
    Ref<VXMesh> moved = VXMeshCreateByReplacing(mesh.get(), {{KsValue(streamOf({0, 0, 0})), VXMeshComponentVertices}});
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->transformation());
    EXPECT_FALSE(moved->boundingBox());
    // The no-box state survives a later transformation.
    moved->setTransformation(translate);
    EXPECT_FALSE(moved->boundingBox());
}

TEST(MeshValues, DirtyBitsMarkOnlyRealReplacementsOfEngineMeshes) {
    // The temporary reference to the geometry ends with this statement, so the test relies on the
    // mesh to keep what it needs of it.
    Ref<VXMesh> mesh = VXMesh::makeWithGeometry(planeGeometry().get());
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->dirtyBits(), 0u);
    Ref<VXStream> normals = streamOf({0, 0, 1});
    Ref<VXImage> image = smallImage();
    Ref<VXMesh> a = VXMeshCreateByReplacing(
        mesh.get(), {{KsValue(normals), VXMeshComponentNormals}, {KsValue(image), VXMeshComponentTexture0 + 2}});
    // Each replaced component has one bit. The normals and texture slot 2 together set bits 2 and
    // 7, which is 4 + 128 = 132.
    EXPECT_EQ(a->dirtyBits(), (uint64_t(1) << 2) | (uint64_t(1) << 7));
    // The same objects again change nothing.
    Ref<VXMesh> b = VXMeshCreateByReplacing(
        a.get(), {{KsValue(normals), VXMeshComponentNormals}, {KsValue(image), VXMeshComponentTexture0 + 2}});
    // Replacement is judged by object identity: giving the mesh what it already holds sets no
    // further bit, and the bits of the source are inherited.
    EXPECT_EQ(b->dirtyBits(), a->dirtyBits());
    Ref<VXMesh> plain = VXMeshCreate(VXMeshModeTriangles, {{KsValue(normals), VXMeshComponentVertices}});
    // A mesh built from pairs has no engine geometry to differ from, so even a real replacement
    // leaves its bits at 0.
    EXPECT_EQ(VXMeshCreateByReplacing(plain.get(), {{KsValue(streamOf({1})), VXMeshComponentColors}})->dirtyBits(), 0u);
}

// The box of a transformed mesh bounds every corner: a quarter turn about z swaps the plane's
// extents, which the two extreme corners alone would not show.
TEST(MeshValues, BoundingBoxOfARotatedMeshCoversAllCorners) {
    struct Case {
        const char* name;
        double angle;  // about z, radians
        double minX, maxX, minY, maxY;
    };
    // The corner (1, 2) lies sqrt(5) from the origin at about 63.4 degrees. Turned to 45 degrees
    // off an axis it reaches 2.236 * cos(18.4 degrees), about 2.121, along that axis.
    const double h = std::sqrt(5.0) * std::cos(std::atan2(2.0, 1.0) - M_PI / 4);  // 3/sqrt(2)
    // The eighth turn needs all the corners: (1, 2) goes to about (-0.71, 2.12) and (1, -2) to
    // (2.12, -0.71). The largest x therefore comes from a corner that is neither the minimum nor
    // the maximum of the untransformed box.
    const Case cases[] = {
        {"none", 0, -1, 1, -2, 2},
        {"quarter turn", M_PI / 2, -2, 2, -1, 1},
        {"eighth turn", M_PI / 4, -h, h, -h, h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXMesh> mesh = VXMesh::makeWithGeometry(planeGeometry().get());
        const double s = std::sin(c.angle), k = std::cos(c.angle);
        // Column by column again, this gives x' = k*x - s*y and y' = s*x + k*y, a counterclockwise
        // turn. A quarter turn sends (1, 2) to (-2, 1).
        const double rotate[16] = {k, s, 0, 0, -s, k, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        mesh->setTransformation(rotate);
        std::optional<VXMeshBoundingBox> box = mesh->boundingBox();
        ASSERT_TRUE(box);
        EXPECT_NEAR(box->min[0], c.minX, 1e-5);
        EXPECT_NEAR(box->max[0], c.maxX, 1e-5);
        EXPECT_NEAR(box->min[1], c.minY, 1e-5);
        EXPECT_NEAR(box->max[1], c.maxY, 1e-5);
        // A new transformation is taken into account on the next request.
        mesh->setTransformation(nullptr);
        // A null matrix removes the transformation, so the largest y is the plane's own 2 again in
        // every case. A box kept from the rotated state would fail the two turned cases.
        EXPECT_NEAR(mesh->boundingBox()->max[1], 2, 1e-5);
    }
    // With no geometry and no vertices there is nothing to bound, and the result is an empty
    // optional instead of a box of zeros.
    EXPECT_FALSE(VXMesh::makeWithMode(VXMeshModeTriangles)->boundingBox());
}

TEST(MeshValues, PointSpritesGetATwoDimensionalTexture) {
    Ref<VXImage> rectangle = smallImage();
    // The second entry, "carried", has nothing to do with the target. It is there to show that the
    // changed image keeps the rest of its metadata.
    rectangle->setMetadata(KsValue(34037), "textureTarget", true);
    rectangle->setMetadata(KsValue(1), "carried", true);
    Ref<VXStream> vertices = streamOf({0, 0, 0});
    Ref<VXMesh> sprites = VXMeshCreate(VXMeshModePointSprites, {{KsValue(vertices), VXMeshComponentVertices},
                                                                {KsValue(rectangle), VXMeshComponentTexture0}});
    auto* texture = ksCast<VXImage>(sprites->texture(0));
    ASSERT_TRUE(texture);
    // The mesh holds another image with the new target, and the caller's image keeps 34037. Other
    // meshes may share that image, as the points mesh below does.
    EXPECT_NE(texture, rectangle.get());
    EXPECT_EQ(texture->metadataForKey("textureTarget")->doubleValue(), 3553);
    EXPECT_EQ(*texture->metadataForKey("carried"), KsValue(1));
    EXPECT_EQ(rectangle->metadataForKey("textureTarget")->doubleValue(), 34037);
    // Other modes keep the texture as it is.
    Ref<VXMesh> points = VXMeshCreate(VXMeshModePoints, {{KsValue(vertices), VXMeshComponentVertices},
                                                         {KsValue(rectangle), VXMeshComponentTexture0}});
    EXPECT_EQ(points->texture(0), rectangle.get());
    // A 2-D texture is kept on point sprites too.
    Ref<VXMesh> again = VXMeshCreateByReplacing(sprites.get(), {});
    // The target is already 3553, so the same image passes through, and repeated copying does not
    // pile up new images.
    EXPECT_EQ(again->texture(0), texture);
}

TEST(MeshValues, EngineGeometryComponentsAreAskedForOnce) {
    Ref<VXStreamManager> manager = VXStreamManager::copySharedManager();
    Ref<VXMesh> mesh = VXMesh::makeWithGeometry(planeGeometry().get());
    ASSERT_TRUE(mesh);
    // The plane has no colours: none, and the answer is kept.
    EXPECT_TRUE(VXMeshStreamOfType(mesh.get(), VXMeshComponentColors, manager.get()).isNull());
    // "No colours" is an answer too. Its updated bit is set, so the geometry need not be asked
    // again, although the stored component is null.
    EXPECT_TRUE(mesh->updatedBits() & (uint64_t(1) << VXMeshComponentColors));
    const KsValue first = VXMeshStreamOfType(mesh.get(), VXMeshComponentVertices, manager.get());
    EXPECT_TRUE(mesh->isComponentSettled(VXMeshComponentVertices));
    // The same address on the second call shows that the stream was kept and not built anew from
    // the geometry.
    EXPECT_EQ(VXMeshStreamOfType(mesh.get(), VXMeshComponentVertices, manager.get()).getIfObject(),
              first.getIfObject());
    EXPECT_TRUE(VXMeshStreamOfType(mesh.get(), VXMeshComponentTexture0, manager.get()).isNull());
    // A replaced component is returned as it was given.
    Ref<VXStream> normals = streamOf({0, 0, 1});
    Ref<VXMesh> replaced = VXMeshCreateByReplacing(mesh.get(), {{KsValue(normals), VXMeshComponentNormals}});
    // The replacement wins over the geometry's own normals, and the caller gets back the very
    // stream it put in.
    EXPECT_EQ(VXMeshStreamOfType(replaced.get(), VXMeshComponentNormals, manager.get()).getIfObject(), normals.get());
    // A new source geometry forgets what was made from the old one.
    Ref<VXMesh> regeometried =
        VXMeshCreateByReplacing(mesh.get(), {{KsValue(planeGeometry()), VXMeshComponentSourceGeometry}});
    // Vertices and colours were settled on the source mesh. They belong to its geometry, so none
    // of these bits may reach a mesh with another one.
    EXPECT_EQ(regeometried->updatedBits(), 0u);
}

TEST(MeshValues, MeshPortTakesMeshesAndNothingElse) {
    // The port is created through a plain patch, by class. The static cast holds because the class
    // asked for is the one cast to.
    Ref<VXPatch> host = GFNode::make<VXPatch>();
    auto* port =
        static_cast<VXMeshPort*>(host->createInputWithPortClass(VXMeshPort::staticClass(), "mesh", std::nullopt));
    Ref<VXMesh> mesh = VXMesh::makeWithMode(VXMeshModeTriangles);
    EXPECT_TRUE(port->setValue(KsValue(mesh)));
    EXPECT_EQ(port->meshValue(), mesh.get());
    // A refused value returns false and leaves the previous mesh in place, so a wrong connection
    // does not clear the port.
    EXPECT_FALSE(port->setValue(KsValue(smallImage())));
    EXPECT_EQ(port->meshValue(), mesh.get());
    // Null is an accepted value, unlike an image, and it empties the port.
    EXPECT_TRUE(port->setValue(KsValue()));
    EXPECT_FALSE(port->meshValue());
    // The two setters report a wrong type differently: setValue returns false, setMeshValue
    // throws.
    EXPECT_THROW(port->setMeshValue(KsValue(smallImage())), std::exception);
}

}  // namespace
