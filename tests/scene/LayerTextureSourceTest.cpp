// Layer trees shown on 3-D surfaces: the texture of a material slot is drawn from a layer tree
// by a layer renderer of the drawing context, again only when the tree changed, and the renderers
// of a layer go with it. A slot given a layer as its contents does all of this by itself.

#include <gtest/gtest.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXGPUResources.h"
#include "engine/transactions/TVXTransaction.h"
#include "platform/Dy/DyColor.h"
#include "platform/Dy/DyImage.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ly/LyTransaction.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_LayerTextureSource.h"
#include "scene/VXKMV_Material.h"
#include "scene/VXKMV_Renderer.h"
#include "scene/view/VXKMV_Layer.h"
#include "tests/scene/SceneTestSupport.h"

using namespace vxtest;

namespace {

// A square filling the picture seen from z 2 with a 90° field, its colour from a layer.
struct LayerQuad {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    Ref<VXKMV_Node> quad = named("quad");
    Ref<VXKMV_Material> material = VXKMV_Material::material();
    Ref<LyLayer> layer = LyLayer::layer();
    Ref<VXKMV_LayerSource> source = makeRef<VXKMV_LayerSource>();
    Ref<TVXImageProxy> proxy = TVXImageProxyCreate();

    // The camera sits 2 units from the origin with a 90° vertical field, so it sees 2 * 2 * tan
    // 45° = 4 units of height at z 0. The 4 by 4 box just covers that, and the square pictures of
    // the tests give the same width. No light is added, hence the constant lighting model.
    LayerQuad() {
        Ref<VXKMV_Geometry> g = boxGeometry(4, 4, 0.01);
        material->setLightingModelName(std::string("constant"));
        material->emission()->setColor(DyColor::makeRGB(1, 1, 1, 1).get());
        material->diffuse()->setColor(DyColor::makeRGB(1, 1, 1, 1).get());
        g->setMaterials({material});
        quad->setGeometry(g.get());
        Ref<VXKMV_Node> eye = named("eye");
        Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
        c->setYFov(90);
        eye->setCamera(c.get());
        eye->setPosition({0, 0, 2});
        scene->rootNode()->addChildNode(quad.get());
        scene->rootNode()->addChildNode(eye.get());
        // The tree gets its colour and size before the source is connected to the proxy.
        setColor(0, 1, 0);
        layer->setFrame(DyRect{{0, 0}, {32, 16}});
        source->setLayer(layer.get());
        source->connectToProxy(proxy.get());
        // Applies the queued colours first. The loop below writes the proxies straight into the
        // engine profile, and none of this constructor's commands may still be waiting to run
        // after that.
        VXKMV_Transaction::flush();
        for (uint32_t slot : {VXKMV_MaterialProperty::kEmission, VXKMV_MaterialProperty::kDiffuse})
            TVXEffectCommonProfileSetImageProxy(material->commonProfile(), slot, proxy.get());
    }
    // Changes the layer in a transaction of its own with actions disabled, so the next snapshot
    // shows the full colour and not a step of an animation towards it.
    void setColor(double r, double g, double b) {
        LyTransaction::begin();
        LyTransaction::setDisableActions(true);
        layer->setBackgroundColor(DyColor::makeRGB(r, g, b, 1));
        LyTransaction::commit();
    }
};

// The fields follow the order of the bytes in memory, since centre() fills them from four bytes in
// a row.
struct BGRA {
    uint8_t b, g, r, a;
};
// Steps by bytesPerRow and not by width * 4, since rows may be padded. In a 16 by 16 image this
// reads row 8 at byte 32. The image must exist and have 4 bytes per pixel.
BGRA centre(const DyImage& image) {
    const uint8_t* p = image.pixels().data() + (image.height() / 2) * image.bytesPerRow() + (image.width() / 2) * 4;
    return {p[0], p[1], p[2], p[3]};
}

KsDictionary fixedPipeline() { return KsDictionary{{VXKMV_RendererForceFixedPipelineKey, KsValue(true)}}; }

class LayerTextureSource : public SceneTest {};

// Drawing is counted on the texture source itself: renderings() must grow only after a change of
// the layer, while dirtyChecks() grows with unchanged frames too.
TEST_F(LayerTextureSource, ALayerTreeIsDrawnIntoTheSlotsTextureOnlyWhenItChanged) {
    LayerQuad q;
    KsDictionary options = fixedPipeline();
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::makeOffscreen(16, 16, &options);
    // Without a context no frame can be drawn, so the test is skipped and does not fail.
    if (!r->context()) GTEST_SKIP() << "no OpenGL context";
    r->setScene(q.scene.get());
    size_t notifications = 0;
    // The address of the counter names the observer, and the same address removes it at the end.
    // The callback writes to this local, so it must not stay registered after the test returns.
    KsNotificationCenter::defaultCenter().addObserver(&notifications, std::string(VXKMV_LayerTreeDidChangeNotification),
                                                      q.layer.get(), [&](const KsNotification&) { ++notifications; });

    Ref<DyImage> image = r->copySnapshotWithSize(16, 16);
    ASSERT_TRUE(image);
    BGRA p = centre(*image);
    // The limits of 250 and 5 leave a little room for rounding on the way from layer to texture to
    // picture.
    EXPECT_GE(p.g, 250) << "green from the layer";
    EXPECT_LE(p.r, 5);
    // The registry is shared, so the test keeps this count and later compares with it instead of
    // expecting a fixed number.
    const size_t renderers = VXKMV_LyRendererRegistry::sharedRegistry()->rendererCount();
    EXPECT_GE(renderers, 1u);
    VXKMV_TextureLayerSource* t = q.source->lastTextureSource();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->renderings(), 1u);

    // Unchanged: later frames only check the tree's dirty rectangle.
    const uint64_t checks = t->dirtyChecks();
    r->setCurrentTime(0.5);
    r->copySnapshotWithSize(16, 16);
    EXPECT_EQ(t->renderings(), 1u);
    EXPECT_GT(t->dirtyChecks(), checks);

    // The layer changes: the next frame draws it again.
    q.setColor(0, 0, 1);
    r->setCurrentTime(1);
    image = r->copySnapshotWithSize(16, 16);
    p = centre(*image);
    EXPECT_GE(p.b, 250) << "blue after the change";
    EXPECT_LE(p.g, 5);
    EXPECT_EQ(t->renderings(), 2u);
    EXPECT_GE(notifications, 1u);

    // A layer that was replaced takes its renderers with it.
    VXKMV_LyRendererRegistry::sharedRegistry()->removeLyRenderersForLayer(q.layer.get());
    // Exactly one renderer goes, although two slots show the layer: they share one proxy and so
    // one drawing of the tree.
    EXPECT_EQ(VXKMV_LyRendererRegistry::sharedRegistry()->rendererCount(), renderers - 1);
    KsNotificationCenter::defaultCenter().removeObserver(&notifications);
}

// Here no source or proxy is made by hand. Setting the contents and flushing must build them, and
// replacing the contents must take them down again.
TEST_F(LayerTextureSource, ASlotGivenALayerAsContentsShowsItAndSharesItsTexture) {
    LayerQuad q;  // its hand-made proxy is replaced below
    KsDictionary options = fixedPipeline();
    Ref<VXKMV_Renderer> r = VXKMV_Renderer::makeOffscreen(16, 16, &options);
    if (!r->context()) GTEST_SKIP() << "no OpenGL context";
    Ref<LyLayer> shown = LyLayer::layer();
    shown->setFrame(DyRect{{0, 0}, {32, 16}});
    LyTransaction::begin();
    LyTransaction::setDisableActions(true);
    shown->setBackgroundColor(DyColor::makeRGB(1, 0, 0, 1));
    LyTransaction::commit();
    // This sublayer lets the test see that the whole tree is visited, not just the layer given to
    // the slot.
    Ref<VXKMV_Layer> inner = VXKMV_Layer::make();
    shown->addSublayer(inner.get());
    q.material->emission()->setContents(KsValue(Ref<KsObject>(shown)));
    q.material->diffuse()->setContents(KsValue(Ref<KsObject>(shown)));
    VXKMV_Transaction::flush();
    EXPECT_EQ(q.material->emission()->layer(), shown.get());
    EXPECT_EQ(q.material->emission()->contents().getIfObject(), shown.get());
    EXPECT_TRUE(q.material->emission()->image().isNull());
    EXPECT_TRUE(inner->rendersIntoMaterial()) << "3-D layers in the tree draw inside the frame";
    TVXEffectCommonProfile* profile = q.material->commonProfile();
    // Read from the engine profile, so it is there only after the flush above.
    RfTypeRef proxy = TVXEffectCommonProfileGetImageProxy(profile, VXKMV_MaterialProperty::kEmission);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(TVXEffectCommonProfileGetImageProxy(profile, VXKMV_MaterialProperty::kDiffuse), proxy)
        << "one proxy per layer";

    r->setScene(q.scene.get());
    size_t updates = 0;
    KsNotificationCenter::defaultCenter().addObserver(&updates, std::string(kTVXSceneDidUpdateNotification),
                                                      q.scene->sceneRef(), [&](const KsNotification&) { ++updates; });
    Ref<DyImage> image = r->copySnapshotWithSize(16, 16);
    ASSERT_TRUE(image);
    BGRA p = centre(*image);
    EXPECT_GE(p.r, 250) << "red from the layer";
    EXPECT_LE(p.g, 5);

    // Only the layer is touched here: no contents are set again and no scene transaction is
    // flushed. The new colour must reach the picture through the slot's own watching of the tree.
    LyTransaction::begin();
    LyTransaction::setDisableActions(true);
    shown->setBackgroundColor(DyColor::makeRGB(0, 0, 1, 1));
    LyTransaction::commit();
    r->setCurrentTime(1);
    image = r->copySnapshotWithSize(16, 16);
    p = centre(*image);
    EXPECT_GE(p.b, 250) << "blue after the change";
    EXPECT_LE(p.r, 5);
    EXPECT_GE(updates, 1u) << "a change of the tree tells the scene's viewers";

    // A colour replaces the layer: the slot has no proxy and the layer's renderers are gone.
    const size_t renderers = VXKMV_LyRendererRegistry::sharedRegistry()->rendererCount();
    // Both slots have to let go of the layer, as either one alone would still show it and need its
    // renderer.
    for (VXKMV_MaterialProperty* slot : {q.material->emission(), q.material->diffuse()})
        slot->setContents(KsValue(DyColor::makeRGB(0, 1, 0, 1)));
    VXKMV_Transaction::flush();
    EXPECT_EQ(q.material->emission()->layer(), nullptr);
    EXPECT_EQ(TVXEffectCommonProfileGetImageProxy(profile, VXKMV_MaterialProperty::kEmission), nullptr);
    EXPECT_LT(VXKMV_LyRendererRegistry::sharedRegistry()->rendererCount(), renderers);
    r->setCurrentTime(2);
    image = r->copySnapshotWithSize(16, 16);
    p = centre(*image);
    EXPECT_GE(p.g, 250) << "the colour";
    KsNotificationCenter::defaultCenter().removeObserver(&updates);
}

}  // namespace
