#pragma once
// The scene the view and layer tests draw: a constant red square of side 2, centred at
// (0, squareY, 0), seen by the camera "eye" at (0, 0, eyeZ) with that vertical field of view.

#include "platform/Ks/core/KsKeyValueCoding.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_Material.h"
#include "scene/VXKMV_Scene.h"
#include "tests/scene/SceneTestSupport.h"

namespace vxtest {

struct RedSquareScene {
    Ref<VXKMV_Scene> scene = VXKMV_Scene::scene();
    Ref<VXKMV_Node> quad = named("quad");
    Ref<VXKMV_Node> eye = named("eye");

    explicit RedSquareScene(double squareY = 1, double eyeZ = 2, double yFov = 90) {
        Ref<VXKMV_Geometry> g = boxGeometry(2, 2, 0.01);
        Ref<VXKMV_Material> m = VXKMV_Material::material();
        m->setLightingModelName(std::string("constant"));
        m->emission()->setColor(DyColor::makeRGB(1, 0, 0, 1).get());
        m->diffuse()->setColor(DyColor::makeRGB(1, 0, 0, 1).get());
        g->setMaterials({m});
        quad->setGeometry(g.get());
        quad->setPosition({0, squareY, 0});
        Ref<VXKMV_Camera> c = VXKMV_Camera::camera();
        c->setYFov(yFov);
        eye->setCamera(c.get());
        eye->setPosition({0, 0, eyeZ});
        scene->rootNode()->addChildNode(quad.get());
        scene->rootNode()->addChildNode(eye.get());
        VXKMV_Transaction::flush();
    }
};

// A model holding one value under "file".
class FileModel : public KsObject, public KsKeyValueCoding {
    KS_DECLARE_CLASS(FileModel)
public:
    KsValue file;
    KsValue valueForKey(const std::string& key) const override {
        return key == "file" ? file : KsKeyValueCoding::valueForKey(key);
    }
    void setValueForKey(const KsValue& value, const std::string& key) override {
        if (key != "file") return KsKeyValueCoding::setValueForKey(value, key);
        willChangeValueForKey(key);
        file = value;
        didChangeValueForKey(key);
    }
};

}  // namespace vxtest
