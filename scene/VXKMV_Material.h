#pragma once
// Materials and their eight slots. A material wraps one engine material and works on the common
// profile of its effect; each slot (a material property) has no engine object of its own and
// changes one slot of that profile. Images given to a slot become engine images, made once per
// source object and kept in the object layer's image cache.

#include <optional>
#include <string>
#include <vector>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXMaterial.h"
#include "engine/fx/TVXFXGLSLProgram.h"
#include "platform/Dy/DyColor.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ly/LyLayer.h"
#include "platform/ZGL/ZGL.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_Program.h"
#include "scene/VXKMV_ScriptSelectors.h"

class VXKMV_Material;

extern const char* const VXKMV_LightingModelConstant;
extern const char* const VXKMV_LightingModelLambert;
extern const char* const VXKMV_LightingModelPhong;
extern const char* const VXKMV_LightingModelBlinn;
extern const char* const VXKMV_LightingModelNone;

extern const char* const VXKMV_TextureOffsetXKey;  // "offsetX"
extern const char* const VXKMV_TextureOffsetYKey;  // "offsetY"

// A GL texture that already exists in some context, shown by a slot: the renderers of contexts that
// share objects with `context` bind it.
class VXKMV_MaterialAttachment : public KsObject {
    KS_DECLARE_CLASS(VXKMV_MaterialAttachment)
public:
    uint32_t glID = 0;
    uint32_t target = 0;
    ZGLContextObj context = nullptr;  // not retained
    double width = 0, height = 0;
    KsDictionary options;  // "offsetX", "offsetY"
    bool isEqual(const KsObject* other) const override;
};
Ref<VXKMV_MaterialAttachment> VXKMV_TextureContentWithGLInfo(ZGLContextObj context, uint32_t glID, uint32_t target,
                                                             const KsDictionary& options, double width, double height);

// A slot is animatable: its animations live on the material's effect, under the slot's own keys,
// and its key paths ("color", "contentsTransform", …) name values of its slot.
class VXKMV_MaterialProperty : public KsObject, public VXKMV_Animatable {
    KS_DECLARE_CLASS(VXKMV_MaterialProperty)
public:
    // Slot indices of the engine's common profile.
    enum Type : int32_t {
        kEmission = 0,
        kAmbient = 1,
        kDiffuse = 2,
        kSpecular = 3,
        kReflective = 4,
        kTransparent = 5,
        kMultiply = 6,
        kNormal = 7,
    };
    VXKMV_MaterialProperty(VXKMV_Material* parent, int32_t type, bool presentation);
    ~VXKMV_MaterialProperty() override;

    // Not retained: the material owns its properties.
    VXKMV_Material* parent() const { return parent_; }
    int32_t propertyType() const { return type_; }
    bool isPresentationInstance() const { return presentation_; }
    Ref<VXKMV_MaterialProperty> presentationMaterialProperty() const;
    // "emission" … "normal"; another type logs an error and answers "unknown".
    std::string slotName() const;
    void parentWillDie(VXKMV_Material* material);
    TVXEffect* effectRef() const;
    TVXEffectCommonProfile* commonProfile() const;
    TVXScene* sceneRef() const;

    Ref<DyColor> color() const;
    void setColor(DyColor* color);
    // The model colour alone, without a command.
    void _setColor(DyColor* color) { color_ = color; }

    // A path (text without scheme), URL text or URL, bytes of an encoded image, a platform image,
    // an engine image, or an array of six of these for a cube map. What cannot be read gives no
    // engine image, and the slot's image is cleared.
    KsValue image() const;
    void setImage(const KsValue& image);
    void _setTVXImageRef(TVXImage* image) { tvxImage_ = image; }
    TVXImage* getTVXImageRef() const { return tvxImage_.get(); }

    // A colour becomes the slot colour and clears the image; anything else becomes the image and
    // clears the colour.
    KsValue contents() const;
    void setContents(const KsValue& contents);
    // An object that draws the slot's texture with OpenGL (a VXKMV_ProceduralContents), beside the
    // contents; the slot's image proxy is shared by every slot showing the same object (command 6).
    Ref<KsObject> proceduralContents() const { return proceduralContents_; }
    Ref<VXKMV_MaterialAttachment> attachment() const { return attachment_; }
    void setAttachment(VXKMV_MaterialAttachment* attachment);
    void _updateMaterialAttachment(RfTypeRef attachment);
    // Applied to the slot's texture coordinates (command 7, animatable as "<slot>.imageTransform").
    // A presentation slot answers the engine's image transform (identity without one).
    TVXMatrix4x4 contentsTransform() const;
    void setContentsTransform(const TVXMatrix4x4& transform);
    void setProceduralContents(KsObject* contents);
    void _updateMaterialProceduralContents(KsObject* contents);
    // A layer tree drawn into the slot's texture at each frame it changed (command 5); every slot
    // showing the same layer shares its image proxy. The 3-D layers in the tree draw without the
    // transaction lock, which the frame drawing the material holds already.
    LyLayer* layer() const { return layer_.get(); }
    void setLayer(LyLayer* layer);
    void _updateMaterialLayer(RfTypeRef layer);
    // The layer tree changed: the scenes showing it draw again.
    void _layerDidChange();

    int32_t minificationFilter() const { return sampler(0); }
    int32_t magnificationFilter() const { return sampler(1); }
    int32_t mipFilter() const { return sampler(2); }
    int32_t wrapS() const { return sampler(3); }
    int32_t wrapT() const { return sampler(4); }
    void setMinificationFilter(int32_t value) { setSampler(0, value); }
    void setMagnificationFilter(int32_t value) { setSampler(1, value); }
    void setMipFilter(int32_t value) { setSampler(2, value); }
    void setWrapS(int32_t value) { setSampler(3, value); }
    void setWrapT(int32_t value) { setSampler(4, value); }
    Ref<DyColor> borderColor() const;
    void setBorderColor(DyColor* color);
    int64_t mappingChannel() const;
    // Posts every time, even with the channel it has.
    void setMappingChannel(int64_t channel);

    void _syncModel();
    std::string description() const override;

    Ref<TVXAnimationTarget> animationTargetForKey(const std::string& keyPath) override;
    VXKMV_EntityWrapper* animatableWrapper() override;
    KsObject* animatableObject() override { return this; }
    RfTypeRef animatableEngineObject() const override { return effectRef(); }
    TVXScene* animatableSceneRef() const override { return sceneRef(); }
    VXKMV_DECLARE_SCRIPT_SELECTORS

    // The engine image of an image object (owned by the caller), or null.
    static Ref<TVXImage> createTVXImageFromImage(const KsValue& image);
    static void applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double duration);
    static const std::vector<std::string>& propertyKeys();
    static int baseTypeForProperty(const std::string& key);
    // "KsObject" for "contents", empty otherwise.
    static std::string typeForProperty(const std::string& key);

private:
    int32_t sampler(int which) const;
    void setSampler(int which, int32_t value);
    void postCommand(uint64_t commandID, RfTypeRef arguments, const char* key);
    TVXEffectSlot* slot(bool create) const;

    VXKMV_Material* parent_;
    int32_t type_;
    bool presentation_;
    Ref<TVXImage> tvxImage_;
    Ref<DyColor> color_;
    Ref<DyColor> borderColor_;
    KsValue image_;
    Ref<KsObject> proceduralContents_;
    Ref<LyLayer> layer_;
    // The layer whose changes the slot follows (the one applied last).
    Ref<LyLayer> observedLayer_;
    Ref<VXKMV_MaterialAttachment> attachment_;
    TVXMatrix4x4 contentsTransform_ = identityMatrix();
    static TVXMatrix4x4 identityMatrix();
    int64_t mappingChannel_ = -1;
    int32_t samplerValues_[5] = {2, 2, 0, 1, 1};
};

// The attached-program dictionary: a mutable copy of `info` with "id" (the GL program, a long) and
// "VXKMV_ContextKey" (the context) set.
Ref<RfDictionary> VXKMV_ShaderContentWithGLInfo(ZGLContextObj context, uint32_t programID, RfDictionaryRef info);

class VXKMV_Material : public VXKMV_SimpleWrapper<VXKMV_Material, TVXMaterial>, public VXKMV_Animatable {
    KS_DECLARE_CLASS(VXKMV_Material)
public:
    ~VXKMV_Material() override;
    void setSceneRef(TVXScene* scene) override;
    Ref<TVXAnimationTarget> animationTargetForKey(const std::string& keyPath) override { return targetForKey(keyPath); }
    VXKMV_EntityWrapper* animatableWrapper() override { return this; }

    static Ref<VXKMV_Material> material() { return makeWithRef(VXTVX_MaterialCreate().get()); }
    static Ref<VXKMV_Material> materialWithMaterialRef(TVXMaterial* material) { return withRef(material); }
    static Ref<VXKMV_Material> materialWithColor(DyColor* color);
    static Ref<VXKMV_Material> materialWithContents(const KsValue& contents);
    Ref<VXKMV_Material> presentationMaterial() const;
    TVXMaterial* materialRef() const { return ref(); }
    // Made and set on the material when absent.
    TVXEffect* effectRef() const;
    TVXEffectCommonProfile* commonProfile() const;

    VXKMV_MaterialProperty* ambient() { return property(ambient_, VXKMV_MaterialProperty::kAmbient); }
    VXKMV_MaterialProperty* diffuse() { return property(diffuse_, VXKMV_MaterialProperty::kDiffuse); }
    VXKMV_MaterialProperty* specular() { return property(specular_, VXKMV_MaterialProperty::kSpecular); }
    VXKMV_MaterialProperty* emission() { return property(emission_, VXKMV_MaterialProperty::kEmission); }
    VXKMV_MaterialProperty* reflective() { return property(reflective_, VXKMV_MaterialProperty::kReflective); }
    VXKMV_MaterialProperty* transparent() { return property(transparent_, VXKMV_MaterialProperty::kTransparent); }
    VXKMV_MaterialProperty* multiply() { return property(multiply_, VXKMV_MaterialProperty::kMultiply); }
    VXKMV_MaterialProperty* normal() { return property(normal_, VXKMV_MaterialProperty::kNormal); }
    // Ambient, diffuse, specular, emission, transparent, reflective, multiply, normal.
    std::vector<Ref<VXKMV_MaterialProperty>> properties();

    double shininess() const;
    void setShininess(double value);
    double transparency() const;
    void setTransparency(double value);
    int32_t transparencyMode() const;
    void setTransparencyMode(int32_t mode);
    std::optional<std::string> lightingModelName() const;
    void setLightingModelName(const std::optional<std::string>& name);
    bool isLitPerPixel() const { return flag(0); }
    void setLitPerPixel(bool on) { setFlag(0, on); }
    bool isDoubleSided() const { return flag(1); }
    void setDoubleSided(bool on) { setFlag(1, on); }
    bool locksAmbientWithDiffuse() const { return flag(2); }
    void setLocksAmbientWithDiffuse(bool on) { setFlag(2, on); }
    bool writesToDepthBuffer() const { return flag(3); }
    void setWritesToDepthBuffer(bool on) { setFlag(3, on); }
    bool avoidsOverLighting() const { return flag(4); }
    void setAvoidsOverLighting(bool on) { setFlag(4, on); }
    int32_t cullMode() const;
    void setCullMode(int32_t mode);

    // Ambient then diffuse; `color` reads ambient.
    void setColor(DyColor* color);
    Ref<DyColor> color() { return ambient()->color(); }
    // Diffuse then ambient; `contents` reads diffuse.
    void setContents(const KsValue& contents);
    KsValue contents() { return diffuse()->contents(); }

    // The caller's GLSL program in place of the lighting profile (command 8), observed until another
    // is set; a program lacking a shader source leaves the installed one as it was.
    Ref<VXKMV_Program> program() const { return program_; }
    void setProgram(VXKMV_Program* program);
    // A GL program the caller linked itself ("id", "VXKMV_ContextKey"), which the renderers of
    // contexts sharing objects with that context attach (command 7); an "id" of 0 detaches it.
    Ref<RfDictionary> shader() const { return shader_; }
    void setShader(RfDictionary* shader);
    // The effect's GLSL profile, or null.
    RfTypeRef _GLSLProfile() const;
    // The program of pass `index` of the profile's main technique, or null.
    TVXFXGLSLProgram* _programFromPassAtIndex(RfIndex index) const;
    void _updateProgram(VXKMV_Program* program);
    void _updateProgramWithSymbol(const std::string& symbol);
    void _updateProgram(TVXFXGLSLProgram* program, const std::string& symbol);
    void _updateParameters();
    void _updateProgramDelegate();
    void _applyShader(RfDictionary* shader);

    void _syncModel();
    Ref<VXKMV_Material> copy() const;
    std::string description() const override;
    // A key path of the effect; "<slot>.<key>" goes to the slot's own targets, and "color",
    // "contents" and "content" stand for the diffuse colour.
    Ref<TVXAnimationTarget> targetForKey(const std::string& keyPath);
    // A slot's key on the effect: "color", "contents" and "content" name its colour,
    // "contentsTransform" its image transform, any other key what follows the slot's name.
    Ref<TVXAnimationTarget> targetForKey(const std::string& key, const VXKMV_MaterialProperty* property);
    static void applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double duration);
    static const std::vector<std::string>& propertyKeys();
    static int baseTypeForProperty(const std::string& key);
    // The class name of a property's values, empty when the table has none.
    static std::string typeForProperty(const std::string& key);
    VXKMV_DECLARE_SCRIPT_SELECTORS

private:
    friend class VXKMV_SimpleWrapper<VXKMV_Material, TVXMaterial>;
    VXKMV_Material(TVXMaterial* material, bool presentation);
    VXKMV_MaterialProperty* property(Ref<VXKMV_MaterialProperty>& field, int32_t type);
    bool flag(int which) const;
    void setFlag(int which, bool on);
    void postValue(uint64_t commandID, TVXBaseType type, const void* bytes, const char* keyPath);
    void _startObservingProgram(VXKMV_Program* program);
    void _stopObservingProgram(VXKMV_Program* program);
    void _programDidChange(const KsNotification& notification);

    Ref<VXKMV_Program> program_;
    Ref<RfDictionary> shader_;

    Ref<VXKMV_MaterialProperty> ambient_, diffuse_, specular_, emission_, reflective_, transparent_, multiply_, normal_;
    float shininess_ = 1, transparency_ = 1;
    int32_t transparencyMode_ = 0, cullMode_ = 0;
    std::optional<std::string> lightingModel_;
    // Per-pixel lighting, double-sided, lock ambient with diffuse, write to depth, avoid over-lighting.
    bool flags_[5] = {true, false, false, true, false};
};
