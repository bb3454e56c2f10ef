/*
 * Wraps an engine material and its eight slots. VXKMV_Material holds the values of the whole
 * material and makes a VXKMV_MaterialProperty for a slot at first use; the slot points back to its
 * material without owning it and reaches the engine effect through it. Setters on both store the
 * model value and post a command, and the applyCommand of the class writes it to the effect's
 * common profile. Layers and procedural contents become shared image proxies, GL textures and GL
 * programs are handed on by notification, and a VXKMV_Program is turned into a GLSL profile on the
 * effect.
 */
#include "scene/VXKMV_Material.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/animation/TVXModelDescription.h"
#include "engine/core/TVXEntity.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/fx/TVXEffectProfiles.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/transactions/TVXTransaction.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/KsApp/KsImage.h"
#include "platform/Rf/RfPropertyList.h"
#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_ImageUtilities.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_LayerTextureSource.h"
#include "scene/VXKMV_TextureSources.h"
#include "scene/VXKMV_Transaction.h"
#include "scene/view/VXKMV_Layer.h"

KS_DEFINE_CLASS(VXKMV_MaterialProperty, KsObject, nullptr)
KS_DEFINE_CLASS(VXKMV_Material, VXKMV_EntityWrapper, nullptr)

const char* const VXKMV_LightingModelConstant = "VXKMV_LightingModelConstant";
const char* const VXKMV_LightingModelLambert = "VXKMV_LightingModelLambert";
const char* const VXKMV_LightingModelPhong = "VXKMV_LightingModelPhong";
const char* const VXKMV_LightingModelBlinn = "VXKMV_LightingModelBlinn";
const char* const VXKMV_LightingModelNone = "VXKMV_LightingModelNone";

namespace {

// Indexed by the engine's lighting model.
const char* const* const kModels[] = {&VXKMV_LightingModelConstant, &VXKMV_LightingModelLambert,
                                      &VXKMV_LightingModelPhong, &VXKMV_LightingModelBlinn, &VXKMV_LightingModelNone};
// Indexed by the slot type, 0 for emission to 7 for normal, which is also the slot number handed
// to the engine. The names go into animation key paths, so order and spelling must both match the
// engine.
const char* const kSlotNames[] = {"emission",   "ambient",     "diffuse",  "specular",
                                  "reflective", "transparent", "multiply", "normal"};

}  // namespace

KS_DEFINE_CLASS(VXKMV_MaterialAttachment, KsObject, nullptr)
const char* const VXKMV_TextureOffsetXKey = "offsetX";
// Keys of the attachment's options. A numeric entry shifts the attached texture; a missing or
// non-numeric one counts as 0.
const char* const VXKMV_TextureOffsetYKey = "offsetY";

// Compares by value, so that setAttachment can recognise a second attachment describing the same
// texture. Null or an object of another class is unequal.
bool VXKMV_MaterialAttachment::isEqual(const KsObject* other) const {
    auto* o = dynamic_cast<const VXKMV_MaterialAttachment*>(other);
    return o && o->glID == glID && o->target == target && o->context == context && o->width == width &&
           o->height == height && o->options == options;
}

Ref<VXKMV_MaterialAttachment> VXKMV_TextureContentWithGLInfo(ZGLContextObj context, uint32_t glID, uint32_t target,
                                                             const KsDictionary& options, double width, double height) {
    // Just records the description. The engine texture is made when the slot's attachment command
    // is applied, and only for a non-zero id and target and a positive width.
    Ref<VXKMV_MaterialAttachment> a = makeRef<VXKMV_MaterialAttachment>();
    a->glID = glID;
    a->target = target;
    a->context = context;
    a->width = width;
    a->height = height;
    a->options = options;
    return a;
}

namespace {

const char* const kPropertyMessage = "can't set a property on the presentation instance %@";
const char* const kNamedPropertyMessage = "can't set the property %@ on the presentation instance %@";

// Commands of the material itself. The slots have their own numbering, also from 0; the two are
// told apart by the applyCommand function they are posted with.
enum : uint64_t {
    kShininess = 0,
    kTransparencyMode = 1,
    kTransparency = 2,
    kLightingModel = 3,
    kPerPixel = 4,
    kDoubleSided = 5,
    kCullMode = 6,
    kShader = 7,
    kProgram = 8,
    kLockAmbient = 9,
    kWriteDepth = 10,
    kAvoidOverLighting = 11,
};
// The Boolean attributes in the order of the material's flags.
struct FlagAttribute {
    uint64_t command;
    // Posted with the flag's command; null where there is no key path to post.
    const char* keyPath;
};
// The row number is the index used by flag(), setFlag and flags_: 0 for per-pixel lighting, 3 for
// depth writing, 4 for over-lighting. _syncModel fills flags_ in the same order, so a new flag
// must be added in all these places.
const FlagAttribute kFlags[] = {{kPerPixel, "litPerPixel"},
                                {kDoubleSided, "doubleSided"},
                                {kLockAmbient, "lockAmbientWithDiffuse"},
                                {kWriteDepth, nullptr},
                                {kAvoidOverLighting, "avoidsOverLighting"}};

// Commands of one material slot, applied by VXKMV_MaterialProperty::applyCommand.
enum : uint64_t {
    kSlotColor = 0,
    kSlotFilters = 1,
    kSlotBorderColor = 2,
    kSlotAttachment = 3,
    kSlotImage = 4,
    kSlotLayer = 5,
    kSlotProceduralContents = 6,
    kSlotContentsTransform = 7,
    kSlotMappingChannel = 8,
};

// A model number above kTVXLightingModelNone has no name and gives an empty result, so kModels is
// never read past its end.
std::optional<std::string> modelName(uint32_t model) {
    return model <= kTVXLightingModelNone ? std::optional<std::string>(*kModels[model]) : std::nullopt;
}

// The reverse of modelName, except that it always answers a model: a null or unknown name gives
// Blinn.
uint32_t modelForName(const std::string* name) {
    for (uint32_t i = 0; name && i <= kTVXLightingModelNone; ++i)
        if (*name == *kModels[i]) return i;
    return kTVXLightingModelBlinn;
}

// Two nulls are the same colour; a null and a colour are not.
bool sameColor(const DyColor* a, const DyColor* b) { return a == b || (a && b && a->isEqual(b)); }

// Answers false for null bytes, which is how a missing or wrongly typed command argument arrives,
// and then leaves the output untouched.
bool toColor4(const void* bytes, TVXColor4* out) {
    if (!bytes) return false;
    std::memcpy(out, bytes, sizeof *out);
    return true;
}

// Engine images of objects that are not values in themselves: platform images, engine images.
Ref<TVXImage> imageOfObject(KsObject* object) {
    if (!object) return nullptr;
    // An engine image is used as it is, without the cache.
    if (RfGetTypeID(object) == TVXImageGetTypeID()) return Ref<TVXImage>(static_cast<TVXImage*>(object));
    if (auto* url = dynamic_cast<KsURL*>(object)) {
        // Only local files: a slot's contents never starts a download.
        if (url->scheme() == "file") return TVXImageCreateWithURL(url);
        // Any other scheme, such as http, is logged and gives no image.
        VXKMV_LOG_ERR("createTVXImageFromImage: only file URLs are read, not %@", url->scheme());
        return nullptr;
    }
    auto* image = dynamic_cast<KsImage*>(object);
    if (!image) return nullptr;
    {
        // The transaction lock guards the image cache. It is held for the lookup here and for the
        // insertion below, not for the conversion between them.
        VXKMV_Transaction::lock();
        RfTypeRef hit = VXKMV_CachedImageFromSource(object);
        // The reference is taken before the unlock, so the image stays alive even if the cache
        // drops it right afterwards.
        Ref<TVXImage> cached(static_cast<TVXImage*>(const_cast<KsObject*>(hit)));
        VXKMV_Transaction::unlock();
        if (cached) return cached;
    }
    // Drawing and converting run outside the lock, so transactions of other threads do not wait
    // for them. Two threads may therefore convert the same platform image at the same time.
    Ref<DyImage> drawn = VXKMV_DyImageFromKsImage(image);
    Ref<TVXImage> made = drawn ? TVXImageCreateWithDyImage(drawn.get()) : nullptr;
    // A failed conversion is not cached, so the next request tries again.
    if (made) {
        VXKMV_Transaction::lock();
        VXKMV_CacheImageWithSource(made.get(), object);
        VXKMV_Transaction::unlock();
    }
    return made;
}

}  // namespace

// Material properties.

VXKMV_MaterialProperty::VXKMV_MaterialProperty(VXKMV_Material* parent, int32_t type, bool presentation)
    : parent_(parent), type_(type), presentation_(presentation) {
    // Presentation slots keep no model values; their getters read the effect through the parent.
    if (!presentation) _syncModel();
}

// The layer observer's callback captures this object, so the registration must not outlive it.
VXKMV_MaterialProperty::~VXKMV_MaterialProperty() { KsNotificationCenter::defaultCenter().removeObserver(this); }

Ref<VXKMV_MaterialProperty> VXKMV_MaterialProperty::presentationMaterialProperty() const {
    // A new object at each call. The material does not keep it in its slot fields.
    return Ref<VXKMV_MaterialProperty>::adopt(new VXKMV_MaterialProperty(parent_, type_, true));
}

std::string VXKMV_MaterialProperty::slotName() const {
    if (type_ >= 0 && type_ < 8) return kSlotNames[type_];
    // Reached for a type outside 0 to 7; the placeholder name then goes into whatever path is
    // being built.
    VXKMV_LOG_ERR("slotName: slot not found");
    return "unknown";
}

// Called by the material's destructor. The slot may be held by others and live on, so it gives up
// its animations while the effect can still be reached, then forgets the parent.
void VXKMV_MaterialProperty::parentWillDie(VXKMV_Material* material) {
    if (material != parent_)
        VXKMV_RAISE_ASSERT("parent == _parent", "inconsistency in VXKMV_MaterialProperty::parentWillDie");
    // The effect outlives neither: the slot's animations leave it with the material.
    if (!presentation_ && everAnimated()) removeAllAnimationsBeforeDying(effectRef(), true);
    // From here on effectRef(), commonProfile() and sceneRef() answer null, and the getters of a
    // presentation slot give their defaults.
    parent_ = nullptr;
}

VXKMV_EntityWrapper* VXKMV_MaterialProperty::animatableWrapper() { return parent_; }

// The material resolves the path, since it owns the effect; a slot without a material has no
// targets.
Ref<TVXAnimationTarget> VXKMV_MaterialProperty::animationTargetForKey(const std::string& keyPath) {
    return parent_ ? parent_->targetForKey(keyPath, this) : nullptr;
}

const VXKMV_ScriptSelectorTable& VXKMV_MaterialProperty::scriptSelectors() {
    static const VXKMV_ScriptSelectorTable table = [] {
        VXKMV_ScriptSelectorTable t = VXKMV_AnimatableScriptSelectors();
        // A slot cannot be copied by itself, so the shared animatable selectors are offered
        // without "copy". The lambda runs once, when the static table is first needed.
        t.erase(std::remove_if(t.begin(), t.end(),
                               [](const VXKMV_ScriptSelector& row) { return std::string(row.selector) == "copy"; }),
                t.end());
        return t;
    }();
    return table;
}

std::string VXKMV_MaterialProperty::typeForProperty(const std::string& key) {
    return key == "contents" ? "KsObject" : "";
}

TVXEffect* VXKMV_MaterialProperty::effectRef() const { return parent_ ? parent_->effectRef() : nullptr; }

// Goes through the material's effectRef(), which makes an effect if the engine material has none
// yet.
TVXEffectCommonProfile* VXKMV_MaterialProperty::commonProfile() const {
    TVXEffect* e = effectRef();
    return e ? TVXEffectGetCommonProfile(e) : nullptr;
}

TVXScene* VXKMV_MaterialProperty::sceneRef() const { return parent_ ? parent_->sceneRef() : nullptr; }

// Null without a profile or for a type outside 0 to 7. With create false a slot that the engine
// lacks stays absent, so reading does not change the effect.
TVXEffectSlot* VXKMV_MaterialProperty::slot(bool create) const {
    TVXEffectCommonProfile* p = commonProfile();
    return p && type_ >= 0 && type_ < 8 ? TVXEffectCommonProfileGetEffectSlot_(p, uint32_t(type_), create) : nullptr;
}

// Posts a command with this slot as object and the effect as target. The key path is made of slot
// name and key: "color" on the diffuse slot becomes "diffuse.color". A null key posts no path.
void VXKMV_MaterialProperty::postCommand(uint64_t commandID, RfTypeRef arguments, const char* key) {
    Ref<RfString> path = key ? RfStringCreateWithText(slotName() + "." + key) : nullptr;
    VXKMV_Transaction::postCommand(sceneRef(), this, effectRef(), commandID, arguments, path.get(), true, applyCommand);
}

// Reads sampler, border colour, mapping channel and transform from the effect into the model
// fields. Colour and image are not read here; VXKMV_Material::property fills them in after
// construction.
void VXKMV_MaterialProperty::_syncModel() {
    VXKMV_SceneLocker hold(sceneRef());
    if (!commonProfile()) return;
    auto* s = static_cast<TVXTextureSampler*>(
        const_cast<KsObject*>(TVXEffectCommonProfileGetTextureSampler(commonProfile(), uint32_t(type_))));
    // A slot without a sampler takes the values of a freshly made default one. The reference keeps
    // that sampler alive until the reads are done.
    Ref<TVXTextureSampler> fallback = s ? nullptr : TVXTextureSamplerCreate();
    if (!s) s = fallback.get();
    // The five positions are fixed: min, mag and mip filter, then wrap S and wrap T. sampler() and
    // the kSlotFilters command use the same indices.
    samplerValues_[0] = int32_t(TVXTextureSamplerGetMinFilter(s));
    samplerValues_[1] = int32_t(TVXTextureSamplerGetMagFilter(s));
    samplerValues_[2] = int32_t(TVXTextureSamplerGetMipFilter(s));
    samplerValues_[3] = int32_t(TVXTextureSamplerGetWrapModeS(s));
    samplerValues_[4] = int32_t(TVXTextureSamplerGetWrapModeT(s));
    const TVXColor4* border = TVXTextureSamplerGetBorderColor(s);
    borderColor_ = border ? VXKMV_ColorWithTVXColor4(*border) : nullptr;
    mappingChannel_ = TVXEffectCommonProfileGetUVSet(commonProfile(), uint32_t(type_));
    auto* transforms =
        TVXObjectCast<TVXTransforms>(TVXEffectCommonProfileGetImageTransforms(commonProfile(), uint32_t(type_)));
    const TVXMatrix4x4* m = transforms ? TVXTransformsGetMatrix(transforms) : nullptr;
    // A slot without a transform in the effect counts as untransformed.
    contentsTransform_ = m ? *m : identityMatrix();
    // The effect's animations are not taken up: nothing tells which slot an engine animation
    // drives, and every slot would claim its siblings' animations (and re-add them in copies).
}

Ref<DyColor> VXKMV_MaterialProperty::color() const {
    if (!presentation_) return color_;
    VXKMV_SceneLocker hold(sceneRef());
    // Asks for the slot without creating it; a missing one gives a null colour.
    TVXEffectSlot* s = slot(false);
    return s ? VXKMV_ColorWithTVXColor4(s->color) : nullptr;
}

void VXKMV_MaterialProperty::setColor(DyColor* color) {
    if (presentation_)
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", kNamedPropertyMessage, static_cast<const KsObject*>(color),
                           static_cast<const KsObject*>(this));
    // Equal colours post nothing, even when they are different objects.
    if (sameColor(color, color_.get())) return;
    color_ = color;
    // A null colour, or one without an RGB form, posts a null argument: the model changes and the
    // engine slot keeps its colour.
    postCommand(kSlotColor, TVXValueFromColor(color).get(), "color");
}

Ref<DyColor> VXKMV_MaterialProperty::borderColor() const {
    if (!presentation_) return borderColor_;
    VXKMV_SceneLocker hold(sceneRef());
    TVXEffectCommonProfile* p = commonProfile();
    auto* s = p ? static_cast<TVXTextureSampler*>(
                      const_cast<KsObject*>(TVXEffectCommonProfileGetTextureSampler(p, uint32_t(type_))))
                : nullptr;
    // Null when the slot has no sampler, since the border colour belongs to the sampler.
    const TVXColor4* c = s ? TVXTextureSamplerGetBorderColor(s) : nullptr;
    return c ? VXKMV_ColorWithTVXColor4(*c) : nullptr;
}

void VXKMV_MaterialProperty::setBorderColor(DyColor* color) {
    if (presentation_)
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", kNamedPropertyMessage, static_cast<const KsObject*>(color),
                           static_cast<const KsObject*>(this));
    if (sameColor(color, borderColor_.get())) return;
    borderColor_ = color;
    // The command changes an existing sampler. If the slot has none yet, the colour waits in
    // borderColor_ until a filter or wrap change builds one from it.
    postCommand(kSlotBorderColor, TVXValueFromColor(color).get(), "borderColor");
}

// Indices 0 to 2 are the min, mag and mip filters, 3 and 4 the wrap modes S and T. The index is
// not checked for a model instance.
int32_t VXKMV_MaterialProperty::sampler(int which) const {
    if (!presentation_) return samplerValues_[which];
    VXKMV_SceneLocker hold(sceneRef());
    TVXEffectCommonProfile* p = commonProfile();
    auto* s = p ? static_cast<TVXTextureSampler*>(
                      const_cast<KsObject*>(TVXEffectCommonProfileGetTextureSampler(p, uint32_t(type_))))
                : nullptr;
    // Without a sampler the filters read as 0 and the wrap modes as 1.
    if (!s) return which < 3 ? 0 : 1;
    switch (which) {
        case 0: return int32_t(TVXTextureSamplerGetMinFilter(s));
        case 1: return int32_t(TVXTextureSamplerGetMagFilter(s));
        case 2: return int32_t(TVXTextureSamplerGetMipFilter(s));
        case 3: return int32_t(TVXTextureSamplerGetWrapModeS(s));
        default: return int32_t(TVXTextureSamplerGetWrapModeT(s));
    }
}

void VXKMV_MaterialProperty::setSampler(int which, int32_t value) {
    if (presentation_)
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", kPropertyMessage, static_cast<const KsObject*>(this));
    if (samplerValues_[which] == value) return;
    samplerValues_[which] = value;
    Ref<TVXValue> v = TVXValueCreate(kTVXBaseTypeInt, 1);
    TVXValueInitFrom(v.get(), &value);
    // The boxed value is not read when the command is applied: kSlotFilters rebuilds the whole
    // sampler from samplerValues_, which already holds the new value.
    postCommand(kSlotFilters, v.get(), nullptr);
}

TVXMatrix4x4 VXKMV_MaterialProperty::contentsTransform() const {
    if (!presentation_) return contentsTransform_;
    VXKMV_SceneLocker hold(sceneRef());
    TVXEffectCommonProfile* p = commonProfile();
    auto* t = p ? TVXObjectCast<TVXTransforms>(TVXEffectCommonProfileGetImageTransforms(p, uint32_t(type_))) : nullptr;
    const TVXMatrix4x4* m = t ? TVXTransformsGetMatrix(t) : nullptr;
    // No profile, no transform or no matrix all read as identity.
    return m ? *m : identityMatrix();
}

int64_t VXKMV_MaterialProperty::mappingChannel() const {
    if (!presentation_) return mappingChannel_;
    VXKMV_SceneLocker hold(sceneRef());
    TVXEffectCommonProfile* p = commonProfile();
    // -1 stands for no channel when the profile cannot be reached.
    return p ? TVXEffectCommonProfileGetUVSet(p, uint32_t(type_)) : -1;
}

// Posts at each call, without comparing; VXKMV_Material::copy therefore checks for a difference
// first.
void VXKMV_MaterialProperty::setMappingChannel(int64_t channel) {
    mappingChannel_ = channel;
    // The engine takes the channel as a 32-bit number, so the value must fit into one.
    const auto low = static_cast<int32_t>(channel);
    Ref<RfNumber> n = RfNumberCreate(nullptr, kRfNumberSInt32Type, &low);
    postCommand(kSlotMappingChannel, n.get(), nullptr);
}

// Turns whatever a slot accepts as an image into an engine image: text, encoded bytes, an array of
// faces, or a URL, platform or engine image object. Null input and failures give null.
Ref<TVXImage> VXKMV_MaterialProperty::createTVXImageFromImage(const KsValue& image) {
    if (image.isNull()) return nullptr;
    if (const std::string* text = image.getIfString()) {
        Ref<KsURL> url = KsURL::URLWithString(*text);
        if (!url || url->scheme().empty()) return TVXImageCreateWithPath(*text);
        return imageOfObject(url.get());
    }
    if (const KsBytes* bytes = image.getIfData()) {
        Ref<RfData> data = RfDataCreateWithBytes(*bytes);
        return TVXImageCreateWithData(data.get());
    }
    // An array makes a cube map, with each element converted by a recursive call.
    if (const KsArray* faces = image.getIfArray()) {
        Ref<TVXImage> cube = TVXImageCreateWithType(kTVXImageTypeCubeMap);
        // Faces are numbered from 1 by position, so six images become subImage-1 to subImage-6. A
        // face that fails is logged and left out, and the others keep their numbers: without the
        // third, the fourth is still subImage-4.
        for (size_t i = 0; i < faces->size(); ++i) {
            Ref<TVXImage> face = createTVXImageFromImage((*faces)[i]);
            if (face)
                TVXImageSetAttribute(cube.get(), KsFormat("%s-%d", "subImage", int(i + 1)).c_str(), face.get());
            else
                VXKMV_LOG_WARN("createTVXImageFromImage: invalid sub-image\n");
        }
        return cube;
    }
    // A value that is no object arrives here as null and gives no image.
    return imageOfObject(image.getIfObject());
}

KsValue VXKMV_MaterialProperty::image() const { return image_; }

void VXKMV_MaterialProperty::setImage(const KsValue& image) {
    // The same image again is ignored, with one exception. An engine image taken over from the
    // effect can be present while image_ is null, and setting null must then still remove it.
    if (image == image_ && (!image.isNull() || !tvxImage_)) return;
    image_ = image;
    // tvxImage_ is also written when the command is applied, so it is cleared under the
    // transaction lock.
    VXKMV_Transaction::lock();
    tvxImage_ = nullptr;
    VXKMV_Transaction::unlock();
    // Converted now, on the calling thread, so that the command carries a ready engine image. If
    // the conversion fails, image() still answers the value set while the engine slot gets no
    // image.
    Ref<TVXImage> e = createTVXImageFromImage(image);
    postCommand(kSlotImage, e.get(), nullptr);
}

// The first one present wins, in the order attachment, image, colour, layer. A layer is therefore
// seen here only while the colour is null, which setContents takes care of.
KsValue VXKMV_MaterialProperty::contents() const {
    if (attachment_) return KsValue(Ref<KsObject>(attachment_));
    if (!image_.isNull()) return image_;
    if (Ref<DyColor> c = color()) return KsValue(c);
    if (layer_) return KsValue(layer_);
    return KsValue();
}

// A slot shows one kind of contents at a time, chosen by the class of the value. The other kinds
// are cleared first and the new one is set last, so that its command is posted after those that
// clear.
void VXKMV_MaterialProperty::setContents(const KsValue& contents) {
    if (auto* c = dynamic_cast<DyColor*>(contents.getIfObject())) {
        // Clearing the layer posts a command that takes the image proxy off the slot.
        setLayer(nullptr);
        setImage(KsValue());
        setAttachment(nullptr);
        setColor(c);
        return;
    }
    if (auto* l = dynamic_cast<LyLayer*>(contents.getIfObject())) {
        setImage(KsValue());
        // With a colour left in the model, contents() would answer it instead of the layer.
        setColor(nullptr);
        setAttachment(nullptr);
        setLayer(l);
        return;
    }
    if (auto* a = dynamic_cast<VXKMV_MaterialAttachment*>(contents.getIfObject())) {
        setLayer(nullptr);
        setColor(nullptr);
        setImage(KsValue());
        setAttachment(a);
        return;
    }
    // Whatever is no colour, layer or attachment counts as an image. Null comes here too and so
    // empties the slot's model contents.
    setLayer(nullptr);
    setColor(nullptr);
    setAttachment(nullptr);
    setImage(contents);
}

void VXKMV_MaterialProperty::setLayer(LyLayer* layer) {
    if (layer == layer_.get()) return;
    // The old layer's renderers are dropped from the shared registry, in all contexts, before the
    // slot lets go of the layer.
    if (layer_) VXKMV_LyRendererRegistry::sharedRegistry()->removeLyRenderersForLayer(layer_.get());
    layer_ = layer;
    // The layer itself is the argument; _updateMaterialLayer connects it when the command is
    // applied.
    postCommand(kSlotLayer, layer, nullptr);
}

namespace {
// The image proxy every slot showing `object` shares: the cached one, or a new one connected to
// the source `makeSource` answers, cached for the object.
Ref<KsObject> sharedImageProxy(const KsObject* object, const std::function<Ref<VXKMV_ImageSource>()>& makeSource) {
    // The cache is keyed by the shown object, so a layer used in two slots has one proxy and one
    // source behind both.
    if (RfTypeRef cached = VXKMV_CachedImageProxyFromSource(object))
        return Ref<KsObject>(const_cast<KsObject*>(cached));
    Ref<TVXImageProxy> made = TVXImageProxyCreate();
    // Connected before it is cached, so that a later hit gets a proxy that already has its source.
    makeSource()->connectToProxy(made.get());
    VXKMV_CacheImageProxyWithSource(made.get(), object);
    return made;
}

// 3-D layers drawn as material contents draw inside the frame of the scene showing them.
void flagLayersRenderingIntoMaterial(LyLayer* layer, int depth) {
    // Stops below depth 256, which bounds the recursion in a very deep tree; the top layer has
    // depth 0.
    if (!layer || depth > 256) return;
    // Other layer classes are passed over, but their sublayers are still visited.
    if (auto* l = ksCast<VXKMV_Layer>(layer)) l->setRendersIntoMaterial(true);
    for (const Ref<LyLayer>& sublayer : layer->sublayers()) flagLayersRenderingIntoMaterial(sublayer.get(), depth + 1);
}
}  // namespace

// Applies a layer command: moves the change observer from the old layer to the new one and puts
// the layer's shared proxy on the slot, or removes the proxy for a null layer.
void VXKMV_MaterialProperty::_updateMaterialLayer(RfTypeRef argument) {
    auto* layer = dynamic_cast<LyLayer*>(const_cast<KsObject*>(argument));
    // A null cast result is acceptable only for a null argument.
    if (argument && !layer)
        VXKMV_RAISE_ASSERT("arg==NULL || [(id) arg isKindOfClass:[LyLayer class]]",
                           "_updateMaterialLayer: unexpected argument");
    TVXEffectCommonProfile* profile = commonProfile();
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    // Done before anything else, so that a replaced or removed layer no longer causes scene
    // updates.
    if (observedLayer_) {
        center.removeObserver(this, VXKMV_LayerTreeDidChangeNotification, observedLayer_.get());
        observedLayer_ = nullptr;
    }
    // Without a layer the slot must also lose its proxy, or it would go on showing the old one.
    if (!layer) {
        if (profile) TVXEffectCommonProfileSetImageProxy(profile, uint32_t(type_), nullptr);
        return;
    }
    flagLayersRenderingIntoMaterial(layer, 0);
    observedLayer_ = layer;
    // Observes this layer's tree alone. The registration is made even if the profile is missing,
    // and is undone by the next layer command or by the destructor.
    center.addObserver(this, VXKMV_LayerTreeDidChangeNotification, layer,
                       [this](const KsNotification&) { _layerDidChange(); });
    if (!profile) return;
    Ref<KsObject> proxy = sharedImageProxy(layer, [&] {
        Ref<VXKMV_LayerSource> source = makeRef<VXKMV_LayerSource>();
        source->setLayer(layer);
        return Ref<VXKMV_ImageSource>(source);
    });
    TVXEffectCommonProfileSetImageProxy(profile, uint32_t(type_), proxy.get());
}

// Passes a change in the layer tree on as an update of the scene, which lets observers of the
// scene react to it. A slot outside a scene has nobody to tell.
void VXKMV_MaterialProperty::_layerDidChange() {
    if (TVXScene* scene = sceneRef()) KsNotificationCenter::defaultCenter().post(kTVXSceneDidUpdateNotification, scene);
}

TVXMatrix4x4 VXKMV_MaterialProperty::identityMatrix() {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    return m;
}

void VXKMV_MaterialProperty::setAttachment(VXKMV_MaterialAttachment* attachment) {
    if (presentation_)
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", kNamedPropertyMessage,
                           static_cast<const KsObject*>(attachment), static_cast<const KsObject*>(this));
    // An attachment with equal fields keeps the old object and posts nothing, so the texture is
    // not attached a second time.
    if (attachment == attachment_.get() || (attachment && attachment_ && attachment->isEqual(attachment_.get())))
        return;
    attachment_ = attachment;
    postCommand(kSlotAttachment, attachment, nullptr);
}

// Applies an attachment command. The effect itself is not changed here; a notification carries the
// slot, the context and the texture to whoever attaches textures.
void VXKMV_MaterialProperty::_updateMaterialAttachment(RfTypeRef argument) {
    auto* a = dynamic_cast<const VXKMV_MaterialAttachment*>(argument);
    if (argument && !a)
        VXKMV_RAISE_ASSERT("arg == NULL || [(id) arg isKindOfClass:[VXKMV_MaterialAttachment class]]",
                           "_updateMaterialAttachment: unexpected argument");
    KsDictionary::Map info{{"VXKMV_MaterialPropertyKey", KsValue(Ref<KsObject>(this))}};
    // Added only for an attachment that names a context, so receivers must expect the key to be
    // absent.
    if (a && a->context) info.emplace("VXKMV_ContextKey", KsValue(Ref<KsObject>(a->context)));
    // An attachment needs an id, a target and a positive width to be usable. Null and unusable
    // ones lead to the detach notification.
    if (a && a->glID != 0 && a->target != 0 && a->width > 0) {
        Ref<TVXTexture> texture = VXTVX_TextureCreate();
        VXTVX_TextureSetID(texture.get(), a->glID, a->target);
        VXTVX_TextureSetSize(texture.get(), a->width, a->height);
        // Reads one offset from the options, rounded to float precision; a missing or non-numeric
        // entry gives 0.
        auto offset = [&](const char* key) {
            const KsValue* v = a->options.find(key);
            return v && v->isNumeric() ? double(float(v->doubleValue())) : 0.0;
        };
        TVXTextureSetOffset(texture.get(), offset(VXKMV_TextureOffsetXKey), offset(VXKMV_TextureOffsetYKey));
        info.emplace("VXKMV_TextureKey", KsValue(Ref<KsObject>(texture)));
        KsNotificationCenter::defaultCenter().post("VXKMV_AttachTextureNotification", nullptr, KsDictionary(info));
    } else {
        KsNotificationCenter::defaultCenter().post("VXKMV_DetachTextureNotification", nullptr, KsDictionary(info));
    }
}

void VXKMV_MaterialProperty::setContentsTransform(const TVXMatrix4x4& transform) {
    // A bytewise comparison: 0.0 and -0.0 count as different matrices, which costs at most one
    // extra command.
    if (std::memcmp(transform.m, contentsTransform_.m, sizeof transform.m) == 0) return;
    if (presentation_)
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", kPropertyMessage, static_cast<const KsObject*>(this));
    contentsTransform_ = transform;
    Ref<TVXValue> v = TVXValueCreate(kTVXBaseTypeMatrix4x4, 1);
    TVXValueInitFrom(v.get(), transform.m);
    // The path ends in "imageTransform", the engine's name for the contents transform;
    // targetForKey makes the same translation.
    postCommand(kSlotContentsTransform, v.get(), "imageTransform");
}

void VXKMV_MaterialProperty::setProceduralContents(KsObject* contents) {
    // Compared by identity, so a different object with equal state is posted as new contents.
    if (contents == proceduralContents_.get()) return;
    proceduralContents_ = contents;
    postCommand(kSlotProceduralContents, contents, nullptr);
}

// Shows the object through the same image proxy place of the slot that a layer uses, so the
// command applied last decides what is seen.
void VXKMV_MaterialProperty::_updateMaterialProceduralContents(KsObject* contents) {
    TVXEffectCommonProfile* profile = commonProfile();
    if (!profile) return;
    if (!contents) {
        TVXEffectCommonProfileSetImageProxy(profile, uint32_t(type_), nullptr);
        return;
    }
    // One proxy per contents object, shared by the slots that show it; the source is built only
    // when the cache has none.
    Ref<KsObject> proxy = sharedImageProxy(contents, [&] {
        Ref<VXKMV_DelegateSource> source = makeRef<VXKMV_DelegateSource>();
        source->setDelegate(contents);
        return Ref<VXKMV_ImageSource>(source);
    });
    TVXEffectCommonProfileSetImageProxy(profile, uint32_t(type_), proxy.get());
}

// Carries out a slot's command on the common profile. The profile is null once the material is
// gone, and the cases below allow for that.
void VXKMV_MaterialProperty::applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double) {
    auto* p = dynamic_cast<VXKMV_MaterialProperty*>(const_cast<KsObject*>(object));
    TVXEffectCommonProfile* profile = p ? p->commonProfile() : nullptr;
    if (!p) return;
    const auto type = uint32_t(p->type_);
    switch (commandID) {
        case kSlotColor: {
            TVXColor4 c;
            // A null or wrongly typed argument leaves the slot's colour as it was.
            if (profile && toColor4(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeColor4), &c))
                TVXEffectCommonProfileSetColor(profile, type, &c);
            break;
        }
        case kSlotFilters: {
            if (!profile) break;
            auto* old = static_cast<TVXTextureSampler*>(
                const_cast<KsObject*>(TVXEffectCommonProfileGetTextureSampler(profile, type)));
            // The third wrap mode is not part of samplerValues_, so it is taken from the sampler
            // being replaced; 2 is used when there is none.
            const uint32_t wrapP = old ? TVXTextureSamplerGetWrapModeP(old) : 2;
            // Read when the command is applied, not when it was posted. After several sampler
            // changes in a row, each command builds the sampler from the latest values.
            const int32_t* v = p->samplerValues_;
            Ref<TVXTextureSampler> s = TVXTextureSamplerCreateWithOptions(
                uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[3]), uint32_t(v[4]), wrapP);
            // A null border colour gives transparent black rather than four unset floats.
            TVXColor4 border{0, 0, 0, 0};
            if (p->borderColor_) {
                double rgba[4];
                p->borderColor_->getRGBA(rgba);
                border = {float(rgba[0]), float(rgba[1]), float(rgba[2]), float(rgba[3])};
            }
            TVXTextureSamplerSetBorderColor(s.get(), &border);
            // A new sampler replaces the old one, which other holders may go on using unchanged.
            TVXEffectCommonProfileSetTextureSampler(profile, type, s.get());
            break;
        }
        case kSlotBorderColor: {
            TVXColor4 c;
            auto* s = profile ? static_cast<TVXTextureSampler*>(
                                    const_cast<KsObject*>(TVXEffectCommonProfileGetTextureSampler(profile, type)))
                              : nullptr;
            // Unlike the filters command this alters the present sampler in place, and does
            // nothing if the slot has none.
            if (s && toColor4(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeColor4), &c))
                TVXTextureSamplerSetBorderColor(s, &c);
            break;
        }
        case kSlotImage: {
            if (!profile) break;
            Ref<TVXImage> image(static_cast<TVXImage*>(const_cast<KsObject*>(arguments)));
            // Keeps the engine image with the slot; a null argument clears both this reference and
            // the image in the effect.
            p->tvxImage_ = image;
            TVXEffectCommonProfileSetImage(profile, type, image.get());
            break;
        }
        case kSlotProceduralContents: p->_updateMaterialProceduralContents(const_cast<KsObject*>(arguments)); break;
        // Called without testing the profile, because the layer observer must be moved even when
        // there is no profile. The method tests for it itself.
        case kSlotLayer: p->_updateMaterialLayer(arguments); break;
        case kSlotAttachment:
            if (profile) p->_updateMaterialAttachment(arguments);
            break;
        case kSlotContentsTransform: {
            const auto* m = static_cast<const double*>(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeMatrix4x4));
            // A missing matrix leaves the present transform alone.
            if (!profile || !m) break;
            auto* t = static_cast<TVXTransforms*>(
                const_cast<KsObject*>(TVXEffectCommonProfileGetImageTransforms(profile, type)));
            Ref<TVXTransforms> made;
            // The transforms object is made at the first change and reused afterwards.
            if (!t) {
                made = TVXTransformsCreate();
                TVXEffectCommonProfileSetImageTransforms(profile, type, made.get());
                t = made.get();
            }
            TVXMatrix4x4 matrix;
            std::memcpy(matrix.m, m, sizeof matrix.m);
            TVXTransformsSetMatrix(t, &matrix);
            break;
        }
        case kSlotMappingChannel: {
            int32_t channel = -1;
            // The channel is set only if a number could be read from the argument.
            if (profile && arguments && RfNumberGetValue(arguments, kRfNumberSInt32Type, &channel))
                TVXEffectCommonProfileSetUVSet(profile, type, channel);
            break;
        }
        default:
            VXKMV_LOG_ERR("_TVXCommandApplyFunc(materialProperty) - unkwnon command ID %d send to object %@", commandID,
                          object);
            break;
    }
}

std::string VXKMV_MaterialProperty::description() const {
    KsValue c = contents();
    return KsFormat("<VXKMV_MaterialProperty %p contents = %@>", static_cast<const void*>(this), c);
}

const std::vector<std::string>& VXKMV_MaterialProperty::propertyKeys() {
    static const std::vector<std::string> keys = {
        "contents", "minificationFilter", "magnificationFilter", "mipFilter", "contentsTransform", "wrapS", "wrapT"};
    return keys;
}

// Answers a non-zero code for each key in propertyKeys; a key added there needs an entry here too,
// or it answers 0.
int VXKMV_MaterialProperty::baseTypeForProperty(const std::string& key) {
    if (key == "contents") return 5;
    if (key == "contentsTransform") return 11;
    for (const char* k : {"minificationFilter", "magnificationFilter", "mipFilter", "wrapS", "wrapT"})
        if (key == k) return 2;
    return 0;
}

// Materials.

VXKMV_Material::VXKMV_Material(TVXMaterial* material, bool presentation) : VXKMV_SimpleWrapper(material, presentation) {
    // Presentation instances read the effect in their getters and keep no model values.
    if (!presentation) _syncModel();
}

VXKMV_Material::~VXKMV_Material() {
    // The observer's callback captures this material, so it is removed before anything is torn
    // down.
    if (program_) _stopObservingProgram(program_.get());
    for (Ref<VXKMV_MaterialProperty>* f :
         {&ambient_, &diffuse_, &specular_, &emission_, &reflective_, &transparent_, &multiply_, &normal_})
        if (*f) (*f)->parentWillDie(this);
    // The material's own animations go after those of the slots.
    if (!isPresentationInstance() && everAnimated()) removeAllAnimationsBeforeDying(RfObject());
}

void VXKMV_Material::setSceneRef(TVXScene* scene) {
    // Without this test, setting the same scene would take the animations out and restart them.
    if (scene == sceneRef()) return;
    // The slots follow the material's scene: their animations leave the old scene's manager with
    // the material's own and are added again in the new one.
    std::vector<std::pair<VXKMV_MaterialProperty*, std::vector<std::pair<std::string, Ref<LyAnimation>>>>> slots;
    for (Ref<VXKMV_MaterialProperty>* f :
         {&ambient_, &diffuse_, &specular_, &emission_, &reflective_, &transparent_, &multiply_, &normal_}) {
        VXKMV_MaterialProperty* p = f->get();
        // Slots not made yet, and slots without animations, have nothing to move.
        if (!p || p->animationKeys().empty()) continue;
        slots.emplace_back(p, std::vector<std::pair<std::string, Ref<LyAnimation>>>{});
        for (const std::string& key : p->animationKeys())
            slots.back().second.emplace_back(key, p->animationForKey(key));
        // Must happen while sceneRef() still answers the old scene, since the slots find their
        // scene through the material.
        p->removeAllAnimations();
    }
    moveAnimationsAcrossScenes([&] { VXKMV_SimpleWrapper::setSceneRef(scene); });
    // The scene has changed by now, so the saved animations are added to the new one under their
    // old keys.
    for (auto& [p, animations] : slots)
        for (auto& [key, animation] : animations) p->addAnimation(animation.get(), key);
}

// The colour goes to the ambient and diffuse slots, through setColor.
Ref<VXKMV_Material> VXKMV_Material::materialWithColor(DyColor* color) {
    Ref<VXKMV_Material> m = material();
    m->setColor(color);
    return m;
}

// Sets the contents of the diffuse and ambient slots; any kind of value that a slot accepts will
// do.
Ref<VXKMV_Material> VXKMV_Material::materialWithContents(const KsValue& contents) {
    Ref<VXKMV_Material> m = material();
    m->setContents(contents);
    return m;
}

Ref<VXKMV_Material> VXKMV_Material::presentationMaterial() const {
    // The scene lock is held while the presentation instance is looked up or made.
    VXKMV_SceneLocker hold(sceneRef());
    return presentation();
}

// The effect is made on demand and installed on the engine material, so callers can count on one
// whenever there is a material. Reading through this method may therefore change the material;
// _GLSLProfile asks the engine directly to avoid that.
TVXEffect* VXKMV_Material::effectRef() const {
    TVXMaterial* m = materialRef();
    if (!m) return nullptr;
    if (TVXEffect* e = TVXMaterialGetEffect(m)) return e;
    Ref<TVXEffect> e = TVXEffectCreate();
    TVXMaterialSetEffect(m, e.get());
    return TVXMaterialGetEffect(m);
}

TVXEffectCommonProfile* VXKMV_Material::commonProfile() const {
    TVXEffect* e = effectRef();
    return e ? TVXEffectGetCommonProfile(e) : nullptr;
}

// Makes the slot at its first use and keeps it in the given field, so later calls return the same
// object.
VXKMV_MaterialProperty* VXKMV_Material::property(Ref<VXKMV_MaterialProperty>& field, int32_t type) {
    if (field) return field.get();
    VXKMV_SceneLocker hold(sceneRef());
    TVXEffectCommonProfile* p = commonProfile();
    if (!p) {
        VXKMV_RAISE_ASSERT("unreachable code", "_setupMaterialProperty -- should not reach");
        return nullptr;
    }
    // The slot takes over the material's kind: a presentation material hands out presentation
    // slots.
    field = Ref<VXKMV_MaterialProperty>::adopt(new VXKMV_MaterialProperty(this, type, isPresentationInstance()));
    if (!isPresentationInstance()) {
        TVXEffectSlot* s = TVXEffectCommonProfileGetEffectSlot_(p, uint32_t(type), false);
        // The slot's constructor reads neither colour nor image, so both are filled in here from
        // the effect. Where the engine has no such slot, an opaque mid grey of 0.5 is used.
        field->_setColor(VXKMV_ColorWithTVXColor4(s ? s->color : TVXColor4{0.5f, 0.5f, 0.5f, 1}).get());
        field->_setTVXImageRef(
            static_cast<TVXImage*>(const_cast<KsObject*>(TVXEffectCommonProfileGetImage(p, uint32_t(type)))));
    }
    return field.get();
}

// Makes the slots that do not exist yet. copy() pairs two of these lists by position, so the order
// must be the same for any material.
std::vector<Ref<VXKMV_MaterialProperty>> VXKMV_Material::properties() {
    return {ambient(), diffuse(), specular(), emission(), transparent(), reflective(), multiply(), normal()};
}

// Fills the model fields from the effect, takes over a GLSL program found there, then syncs entity
// values and animations.
void VXKMV_Material::_syncModel() {
    {
        // Covers the profile reads alone and is released before the program and the animations are
        // dealt with.
        VXKMV_SceneLocker hold(sceneRef());
        if (TVXEffectCommonProfile* p = commonProfile()) {
            shininess_ = TVXEffectCommonProfileGetFloatProperty(p, kTVXEffectPropertyShininess);
            transparency_ = TVXEffectCommonProfileGetFloatProperty(p, kTVXEffectPropertyTransparency);
            // Modes other than 1 are read as 0, the same rule as in transparencyMode() and in
            // applyCommand.
            transparencyMode_ = TVXEffectCommonProfileGetTransparencyMode(p) == 1 ? 1 : 0;
            lightingModel_ = modelName(TVXEffectCommonProfileGetLightingModel(p));
            cullMode_ = int32_t(TVXEffectCommonProfileGetCullMode(p));
            // The indices follow the rows of kFlags.
            flags_[0] = TVXEffectCommonProfileIsPerPixelLit(p);
            flags_[1] = TVXEffectCommonProfileIsDoubleSided(p);
            flags_[2] = TVXEffectCommonProfileGetEnableLockAmbientWithDiffuse(p);
            flags_[3] = TVXEffectCommonProfileGetEnableWriteInDepthBuffer(p);
            flags_[4] = TVXEffectCommonProfileGetAvoidsOverLighting(p);
        }
    }
    // A GLSL program already on the effect becomes the material's program.
    if (TVXFXGLSLProgram* installed = _programFromPassAtIndex(0)) {
        // Gives no text for a stage without a shader, which leaves that source of the program
        // unset.
        auto sourceOf = [&](uint32_t stage) -> std::optional<std::string> {
            TVXFXShader* shader = TVXFXGLSLProgramGetShader(installed, stage);
            const std::string* text = shader ? RfStringGetText(TVXFXShaderGetSource(shader)) : nullptr;
            return text ? std::optional<std::string>(*text) : std::nullopt;
        };
        Ref<VXKMV_Program> program = VXKMV_Program::program();
        program->setVertexShader(sourceOf(kTVXFXShaderStageVertex));
        program->setFragmentShader(sourceOf(kTVXFXShaderStageFragment));
        if (const std::string* name = RfStringGetText(TVXEntityGetName(installed))) program->setName(*name);
        // Besides keeping the program this starts observing it, so later changes to it reach the
        // effect.
        setProgram(program.get());
    }
    _syncEntityModel();
    _syncAnimations();
}

// Boxes one value for applyCommand, which looks for exactly this type under the command and
// ignores the argument otherwise.
void VXKMV_Material::postValue(uint64_t commandID, TVXBaseType type, const void* bytes, const char* keyPath) {
    Ref<TVXValue> v = TVXValueCreate(type, 1);
    TVXValueInitFrom(v.get(), bytes);
    post(commandID, v.get(), keyPath, true, applyCommand);
}

double VXKMV_Material::shininess() const {
    if (!isPresentationInstance()) return shininess_;
    VXKMV_SceneLocker hold(sceneRef());
    TVXEffectCommonProfile* p = commonProfile();
    return p ? TVXEffectCommonProfileGetFloatProperty(p, kTVXEffectPropertyShininess) : 0;
}

void VXKMV_Material::setShininess(double value) {
    reportPresentationSetter(KsFormat(kPropertyMessage, static_cast<const KsObject*>(this)));
    // The stored float is widened for the comparison. A value such as 0.1 has no exact float form,
    // so setting it again is posted again, while 0.25 is not.
    if (double(shininess_) == value) return;
    shininess_ = float(value);
    postValue(kShininess, kTVXBaseTypeFloat, &shininess_, "shininess");
}

double VXKMV_Material::transparency() const {
    if (!isPresentationInstance()) return transparency_;
    VXKMV_SceneLocker hold(sceneRef());
    TVXEffectCommonProfile* p = commonProfile();
    return p ? TVXEffectCommonProfileGetFloatProperty(p, kTVXEffectPropertyTransparency) : 0;
}

void VXKMV_Material::setTransparency(double value) {
    reportPresentationSetter(KsFormat(kPropertyMessage, static_cast<const KsObject*>(this)));
    if (double(transparency_) == value) return;
    transparency_ = float(value);
    postValue(kTransparency, kTVXBaseTypeFloat, &transparency_, "transparency");
}

int32_t VXKMV_Material::transparencyMode() const {
    if (!isPresentationInstance()) return transparencyMode_;
    VXKMV_SceneLocker hold(sceneRef());
    TVXEffectCommonProfile* p = commonProfile();
    // No profile reads as mode 0.
    return p && TVXEffectCommonProfileGetTransparencyMode(p) == 1 ? 1 : 0;
}

void VXKMV_Material::setTransparencyMode(int32_t mode) {
    reportPresentationSetter(KsFormat(kPropertyMessage, static_cast<const KsObject*>(this)));
    if (transparencyMode_ == mode) return;
    transparencyMode_ = mode;
    postValue(kTransparencyMode, kTVXBaseTypeInt, &mode, nullptr);
}

int32_t VXKMV_Material::cullMode() const {
    if (!isPresentationInstance()) return cullMode_;
    VXKMV_SceneLocker hold(sceneRef());
    TVXEffectCommonProfile* p = commonProfile();
    // 0 is answered when there is no profile to ask.
    return p ? int32_t(TVXEffectCommonProfileGetCullMode(p)) : 0;
}

void VXKMV_Material::setCullMode(int32_t mode) {
    reportPresentationSetter(KsFormat(kPropertyMessage, static_cast<const KsObject*>(this)));
    if (cullMode_ == mode) return;
    cullMode_ = mode;
    postValue(kCullMode, kTVXBaseTypeInt, &mode, "cullMode");
}

std::optional<std::string> VXKMV_Material::lightingModelName() const {
    if (!isPresentationInstance()) return lightingModel_;
    VXKMV_SceneLocker hold(sceneRef());
    TVXEffectCommonProfile* p = commonProfile();
    return p ? modelName(TVXEffectCommonProfileGetLightingModel(p)) : std::nullopt;
}

void VXKMV_Material::setLightingModelName(const std::optional<std::string>& name) {
    if (isPresentationInstance())
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", kNamedPropertyMessage, name.value_or("(null)"),
                           static_cast<const KsObject*>(this));
    if (name == lightingModel_) return;
    // The model keeps the name as given. The engine cannot hold "no name": applyCommand maps a
    // null or unknown name to Blinn.
    lightingModel_ = name;
    Ref<RfString> argument = name ? RfStringCreateWithText(*name) : nullptr;
    post(kLightingModel, argument.get(), nullptr, true, applyCommand);
}

bool VXKMV_Material::flag(int which) const {
    if (!isPresentationInstance()) return flags_[which];
    VXKMV_SceneLocker hold(sceneRef());
    TVXEffectCommonProfile* p = commonProfile();
    // Without a profile depth writing, flag 3, reads as on and the others as off.
    if (!p) return which == 3;
    switch (which) {
        case 0: return TVXEffectCommonProfileIsPerPixelLit(p);
        case 1: return TVXEffectCommonProfileIsDoubleSided(p);
        case 2: return TVXEffectCommonProfileGetEnableLockAmbientWithDiffuse(p);
        case 3: return TVXEffectCommonProfileGetEnableWriteInDepthBuffer(p);
        default: return TVXEffectCommonProfileGetAvoidsOverLighting(p);
    }
}

void VXKMV_Material::setFlag(int which, bool on) {
    reportPresentationSetter(KsFormat(kPropertyMessage, static_cast<const KsObject*>(this)));
    if (flags_[which] == on) return;
    flags_[which] = on;
    uint8_t byte = on ? 1 : 0;
    // Command and key path come from the row with the flag's index, which is why kFlags and flags_
    // must keep the same order.
    postValue(kFlags[which].command, kTVXBaseTypeBool, &byte, kFlags[which].keyPath);
}

// The colour of a material means that of its ambient and diffuse slots together. This sets just
// their colours, and leaves an image or layer in them.
void VXKMV_Material::setColor(DyColor* color) {
    ambient()->setColor(color);
    diffuse()->setColor(color);
}

void VXKMV_Material::setContents(const KsValue& contents) {
    // The same value goes to both slots; a layer given here ends up behind one shared image proxy.
    diffuse()->setContents(contents);
    ambient()->setContents(contents);
}

void VXKMV_Material::applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double) {
    const auto* m = dynamic_cast<const VXKMV_Material*>(object);
    if (!m) return;
    // Makes an effect if the engine material has none, so a first command finds a profile to write
    // to.
    TVXEffect* effect = m->effectRef();
    if (!effect) {
        VXKMV_RAISE_ASSERT("fx", "null argument");
        return;
    }
    TVXEffectCommonProfile* p = TVXEffectGetCommonProfile(effect);
    if (!p) return;
    // Each of these answers null when the argument is missing or of another type; the cases then
    // leave the engine value unchanged.
    auto floatArg = [&]() { return static_cast<const float*>(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeFloat)); };
    auto intArg = [&]() { return static_cast<const int32_t*>(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeInt)); };
    auto boolArg = [&]() { return static_cast<const uint8_t*>(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeBool)); };
    switch (commandID) {
        case kShininess:
        case kTransparency:
            if (const float* f = floatArg())
                TVXEffectCommonProfileSetFloatProperty(
                    p, commandID == kShininess ? kTVXEffectPropertyShininess : kTVXEffectPropertyTransparency, *f);
            break;
        case kTransparencyMode:
            if (const int32_t* i = intArg()) TVXEffectCommonProfileSetTransparencyMode(p, *i == 1 ? 1 : 0);
            break;
        case kLightingModel:
            // Written even for a null argument, which sets Blinn.
            TVXEffectCommonProfileSetLightingModel(p, modelForName(arguments ? RfStringGetText(arguments) : nullptr));
            break;
        case kCullMode:
            if (const int32_t* i = intArg()) TVXEffectCommonProfileSetCullMode(p, uint32_t(*i));
            break;
        case kPerPixel:
        case kDoubleSided:
        case kLockAmbient:
        case kWriteDepth:
        case kAvoidOverLighting: {
            const uint8_t* b = boolArg();
            // One test serves the five flags; after it, exactly one of the comparisons below
            // matches.
            if (!b) break;
            const bool on = *b != 0;
            if (commandID == kPerPixel) TVXEffectCommonProfileSetPerPixelLit(p, on);
            if (commandID == kDoubleSided) TVXEffectCommonProfileSetDoubleSided(p, on);
            if (commandID == kLockAmbient) TVXEffectCommonProfileSetEnableLockAmbientWithDiffuse(p, on);
            if (commandID == kWriteDepth) TVXEffectCommonProfileSetEnableWriteInDepthBuffer(p, on);
            if (commandID == kAvoidOverLighting) TVXEffectCommonProfileSetAvoidsOverLighting(p, on);
            break;
        }
        case kProgram:
            // A null argument stays null through the cast and makes _updateProgram remove the GLSL
            // profile.
            const_cast<VXKMV_Material*>(m)->_updateProgram(
                dynamic_cast<VXKMV_Program*>(const_cast<KsObject*>(arguments)));
            break;
        case kShader:
            const_cast<VXKMV_Material*>(m)->_applyShader(dynamic_cast<RfDictionary*>(const_cast<KsObject*>(arguments)));
            break;
        default:
            VXKMV_LOG_ERR("_TVXCommandApplyFunc(material) - unkwnon command ID %d send to object %@", commandID,
                          object);
            break;
    }
}

// Builds a new model material through the ordinary setters. Colours, images, layers, shader and
// program are shared with the original, not duplicated.
Ref<VXKMV_Material> VXKMV_Material::copy() const {
    // properties() is not const because it makes missing slots, so copying may add slots to the
    // original.
    auto* self = const_cast<VXKMV_Material*>(this);
    Ref<VXKMV_Material> c = material();
    VXKMV_Transaction::begin();
    // Actions stay disabled until the commit, so that the batch applies the values without
    // triggering them.
    VXKMV_Transaction::setDisableActions(true);
    c->setName(name());
    c->setShininess(shininess());
    c->setTransparency(transparency());
    c->setTransparencyMode(transparencyMode());
    c->setLightingModelName(lightingModelName());
    c->setCullMode(cullMode());
    // Both are shared: a later change to the program reaches the copy too, because setProgram
    // makes the copy observe it.
    c->setShader(shader_.get());
    c->setProgram(program_.get());
    for (int i = 0; i < 5; ++i) c->setFlag(i, flag(i));
    // Both lists come in the fixed order of properties(), so equal positions are equal slots.
    std::vector<Ref<VXKMV_MaterialProperty>> mine = self->properties(), theirs = c->properties();
    for (size_t i = 0; i < mine.size(); ++i) {
        VXKMV_MaterialProperty* from = mine[i].get();
        VXKMV_MaterialProperty* to = theirs[i].get();
        if (!from || !to) continue;
        to->setColor(from->color().get());
        to->setImage(from->image());
        to->setMinificationFilter(from->minificationFilter());
        to->setMagnificationFilter(from->magnificationFilter());
        to->setMipFilter(from->mipFilter());
        to->setWrapS(from->wrapS());
        to->setWrapT(from->wrapT());
        to->setBorderColor(from->borderColor().get());
        // Attachment and layer are passed on only where the original has one; the new slot starts
        // without either.
        if (from->layer()) to->setLayer(from->layer());
        if (from->attachment()) to->setAttachment(from->attachment().get());
        to->setContentsTransform(from->contentsTransform());
        to->setProceduralContents(from->proceduralContents().get());
        // setMappingChannel does not compare, so the test here spares a command where nothing
        // differs.
        if (from->mappingChannel() != to->mappingChannel()) to->setMappingChannel(from->mappingChannel());
        // The slots' animations are copied slot by slot; the material's own follow after the loop.
        for (const std::string& key : from->animationKeys()) to->addAnimation(from->animationForKey(key).get(), key);
    }
    for (const std::string& key : animationKeys()) c->addAnimation(animationForKey(key).get(), key);
    VXKMV_Transaction::commit();
    return c;
}

std::string VXKMV_Material::description() const {
    std::optional<std::string> n = name();
    const void* self = static_cast<const void*>(this);
    return n ? KsFormat("<VXKMV_Material %p \"%@\">", self, *n) : KsFormat("<unnamed VXKMV_Material %p>", self);
}

namespace {
// The target of a key path of the effect, or null.
Ref<TVXAnimationTarget> effectTarget(TVXScene* scene, TVXEffect* effect, const std::string& keyPath) {
    Ref<TVXModelDescription> d;
    {
        // Held for the lookup of the path, not while the target is made.
        VXKMV_SceneLocker hold(scene);
        d = TVXRfTypeCopyModelInfoAtPath(effect, keyPath.c_str(), false);
    }
    // A path without an address cannot be animated. Nothing is logged here, because the caller may
    // still have another path to try.
    return d && TVXModelDescriptionGetAddress(d.get()) ? TVXAnimationTargetCreateWithModelDescription(d.get())
                                                       : nullptr;
}
}  // namespace

// Resolves a key path in four steps: the empty path is the material itself, a slot prefix goes to
// that slot, the rest is looked up in the effect, and finally the short forms "color", "contents"
// and "content" mean the diffuse slot.
Ref<TVXAnimationTarget> VXKMV_Material::targetForKey(const std::string& keyPath) {
    if (keyPath.empty()) return VXKMV_AnimationTargetWithValue(this);
    using Slot = VXKMV_MaterialProperty* (VXKMV_Material::*)();
    // The prefixes include the dot, so "diffuse.color" goes to the slot while a bare "diffuse"
    // does not.
    static const std::pair<const char*, Slot> kSlots[] = {
        {"diffuse.", &VXKMV_Material::diffuse},         {"ambient.", &VXKMV_Material::ambient},
        {"specular.", &VXKMV_Material::specular},       {"emission.", &VXKMV_Material::emission},
        {"transparent.", &VXKMV_Material::transparent}, {"reflective.", &VXKMV_Material::reflective},
        {"multiply.", &VXKMV_Material::multiply},       {"normal.", &VXKMV_Material::normal}};
    // Cuts the prefix off and lets the slot continue: "diffuse.color" loses eight characters, and
    // the slot asks for "color", which becomes "commonProfile.diffuse.color" in the overload
    // below.
    for (const auto& [prefix, slot] : kSlots)
        if (keyPath.rfind(prefix, 0) == 0)
            return (this->*slot)()->animationTargetForKey(keyPath.substr(std::strlen(prefix)));
    // Tried before the short forms, so a path the effect knows by itself takes precedence.
    if (Ref<TVXAnimationTarget> t = effectTarget(sceneRef(), effectRef(), keyPath)) return t;
    // The recursive call has a slot prefix, so it ends in the loop above and cannot come back
    // here.
    if (keyPath == "color") return targetForKey("diffuse.color");
    if (keyPath == "contents" || keyPath == "content") return targetForKey("diffuse.content");
    VXKMV_LOG_ERR("Material : %@ is not an animatable path", keyPath);
    return nullptr;
}

// The form the slots use: translates a key of the slot into a path of the effect. Without a slot
// it is the plain lookup.
Ref<TVXAnimationTarget> VXKMV_Material::targetForKey(const std::string& key, const VXKMV_MaterialProperty* property) {
    if (!property) return targetForKey(key);
    std::string path = "commonProfile." + property->slotName();
    // The contents of a slot are animated through its colour. "contentsTransform" is renamed as
    // well: on the normal slot it gives "commonProfile.normal.imageTransform", while other keys
    // are appended unchanged.
    if (key == "color" || key == "contents" || key == "content")
        path += ".color";
    else if (key == "contentsTransform")
        path += ".imageTransform";
    else
        path += "." + key;
    if (Ref<TVXAnimationTarget> t = effectTarget(sceneRef(), effectRef(), path)) return t;
    VXKMV_LOG_ERR("Material / property : %@ is not an animatable path (key = %@)", key, path);
    return nullptr;
}

const VXKMV_ScriptSelectorTable& VXKMV_Material::scriptSelectors() {
    static const VXKMV_ScriptSelectorTable table = VXKMV_AnimatableScriptSelectors();
    return table;
}

// Class names for the keys whose base type is 5; number and flag keys give an empty string.
std::string VXKMV_Material::typeForProperty(const std::string& key) {
    for (const char* slot : kSlotNames)
        if (key == slot) return "VXKMV_MaterialProperty";
    if (key == "name" || key == "lightingModelName") return "KsString";
    if (key == "program") return "VXKMV_Program";
    if (key == "contents") return "KsObject";
    if (key == "presentationMaterial") return "VXKMV_Material";
    return "";
}

const std::vector<std::string>& VXKMV_Material::propertyKeys() {
    static const std::vector<std::string> keys = {"name",
                                                  "diffuse",
                                                  "ambient",
                                                  "specular",
                                                  "emission",
                                                  "transparent",
                                                  "reflective",
                                                  "multiply",
                                                  "normal",
                                                  "shininess",
                                                  "transparency",
                                                  "transparencyMode",
                                                  "litPerPixel",
                                                  "doubleSided",
                                                  "cullMode",
                                                  "program",
                                                  "lightingModelName",
                                                  "contents",
                                                  "locksAmbientWithDiffuse",
                                                  "presentationMaterial",
                                                  "avoidsOverLighting",
                                                  "writesToDepthBuffer"};
    return keys;
}

// Each key of propertyKeys has an entry here, and a new one needs its own, since an unlisted key
// answers 0.
int VXKMV_Material::baseTypeForProperty(const std::string& key) {
    for (const char* k : {"diffuse", "ambient", "specular", "emission", "transparent", "reflective", "multiply",
                          "normal", "lightingModelName", "contents", "name", "presentationMaterial", "program"})
        if (key == k) return 5;
    if (key == "shininess" || key == "transparency") return 7;
    for (const char* k :
         {"litPerPixel", "doubleSided", "locksAmbientWithDiffuse", "avoidsOverLighting", "writesToDepthBuffer"})
        if (key == k) return 3;
    if (key == "cullMode" || key == "transparencyMode") return 2;
    return 0;
}

// --- custom programs -------------------------------------------------------------------------------

namespace {

// Technique identifier used when the GLSL profile names no main technique.
const char* const kMaterialShaderTechnique = "VXKMV_MaterialShader";

// The user info of the engine's callbacks is the program that _updateProgramDelegate registered;
// anything else gives null.
VXKMV_Program* programOf(RfTypeRef userInfo) { return dynamic_cast<VXKMV_Program*>(const_cast<KsObject*>(userInfo)); }

template <class Interface>
Interface* delegateOf(VXKMV_Program* program, Ref<KsObject>* keep) {
    *keep = program ? program->delegate() : nullptr;
    // The caller's reference keeps the delegate alive for the length of the message. Null is
    // answered when there is no delegate or it lacks this interface, so callers test the result.
    return dynamic_cast<Interface*>(keep->get());
}

// Bind and unbind: the delegate's message, with the object that drives the engine context.
template <class Interface, auto message>
void sendSymbolMessage(TVXEngineContext* context, RfStringRef symbol, uint32_t programID, int64_t location,
                       RfTypeRef userInfo) {
    VXKMV_Program* p = programOf(userInfo);
    Ref<KsObject> keep;
    const std::string* s = RfStringGetText(symbol);
    // The delegate is asked for at the time of the call, so a delegate that has gone or changed
    // since registration is simply not messaged. An unreadable symbol sends nothing either.
    if (auto* d = delegateOf<Interface>(p, &keep); d && s)
        (d->*message)(p, *s, location, programID, context ? TVXEngineContextGetUserInfo(context) : nullptr);
}

void ProgramDelegateBindValueForSymbol(TVXEngineContext* context, RfStringRef symbol, uint32_t programID,
                                       int64_t location, RfTypeRef userInfo) {
    // A plain function, as the engine's callback table needs one; the work is shared with
    // unbinding through the template.
    sendSymbolMessage<VXKMV_ProgramBindDelegate, &VXKMV_ProgramBindDelegate::programBindValueForSymbol>(
        context, symbol, programID, location, userInfo);
}

void ProgramDelegateUnbindValueForSymbol(TVXEngineContext* context, RfStringRef symbol, uint32_t programID,
                                         int64_t location, RfTypeRef userInfo) {
    sendSymbolMessage<VXKMV_ProgramUnbindDelegate, &VXKMV_ProgramUnbindDelegate::programUnbindValueForSymbol>(
        context, symbol, programID, location, userInfo);
}

void ProgramDelegateHandleError(void*, KsError* error, RfTypeRef userInfo) {
    VXKMV_Program* p = programOf(userInfo);
    Ref<KsObject> keep;
    if (auto* d = delegateOf<VXKMV_ProgramErrorDelegate>(p, &keep)) {
        // The delegate gets the error under the scene domain with code 1; the engine error's user
        // info, which holds the details, is carried over.
        Ref<KsError> e = makeRef<KsError>(VXKMV_ErrorDomain, 1, error ? error->userInfo() : KsDictionary{});
        d->programHandleError(p, e.get());
    }
}

bool ProgramDelegateIsOpaque(RfTypeRef userInfo) {
    VXKMV_Program* p = programOf(userInfo);
    Ref<KsObject> keep;
    auto* d = delegateOf<VXKMV_ProgramOpacityDelegate>(p, &keep);
    // Without a delegate that answers, the program counts as opaque.
    return !d || d->programIsOpaque(p);
}

void postProfileDidChange(RfTypeRef profile) {
    TVXNotificationCenterPostNotification(TVXNotificationCenterGetSharedInstance(), kTVXNotificationProfileDidChange,
                                          profile, nullptr, true);
}

// The profile's technique under its main identifier, or under the material's own one.
TVXFXTechnique* techniqueOf(RfTypeRef profile, bool create) {
    // The profile's main identifier comes first, the material's own one is the fallback.
    Ref<RfString> id = TVXEffectProfileGetMainTechniqueID(profile);
    if (!id) id = RfStringCreateWithText(kMaterialShaderTechnique);
    TVXFXTechnique* t = TVXEffectProfileGetTechniqueWithID(profile, id.get());
    // With create false a missing technique is answered as null and the profile is not changed.
    if (t || !create) return t;
    Ref<TVXFXTechnique> made = TVXFXTechniqueCreate();
    TVXEffectProfileSetTechniqueWithID(profile, id.get(), made.get());
    return made.get();
}

}  // namespace

Ref<RfDictionary> VXKMV_ShaderContentWithGLInfo(ZGLContextObj context, uint32_t programID, RfDictionaryRef info) {
    // A given dictionary is copied, so the caller's one is not altered by the entries added here.
    Ref<RfDictionary> d =
        info ? RfDictionaryCreateMutableCopy(nullptr, 0, info)
             : RfDictionaryCreateMutable(nullptr, 0, &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks);
    // Stored as a long because _applyShader reads it back with the same number type.
    const long id = long(programID);
    d->set(RfStringCreateWithText("id").get(), RfNumberCreate(nullptr, kRfNumberLongType, &id).get());
    if (context)
        d->set(RfStringCreateWithText("VXKMV_ContextKey").get(), context);
    else
        RfDictionaryRemoveValue(d.get(), RfStringCreateWithText("VXKMV_ContextKey").get());
    return d;
}

void VXKMV_Material::setProgram(VXKMV_Program* program) {
    // Stopping first and starting again at the end leaves exactly one registration, also when the
    // same program is set twice; otherwise each change would be handled once per registration.
    if (program_) _stopObservingProgram(program_.get());
    reportPresentationSetter(
        KsFormat(kNamedPropertyMessage, static_cast<const KsObject*>(program), static_cast<const KsObject*>(this)));
    if (program != program_.get()) {
        // Stored before the command is posted, because applying it reads program_ for parameters
        // and delegate.
        program_ = program;
        post(kProgram, program, nullptr, true, applyCommand);
    }
    if (program) _startObservingProgram(program);
}

void VXKMV_Material::setShader(RfDictionary* shader) {
    reportPresentationSetter(
        KsFormat(kNamedPropertyMessage, static_cast<const KsObject*>(shader), static_cast<const KsObject*>(this)));
    // An equal dictionary counts as the same shader and is not posted again.
    if (shader == shader_.get() || (shader && shader_ && shader->isEqual(shader_.get()))) return;
    shader_ = shader;
    post(kShader, shader, nullptr, true, applyCommand);
}

void VXKMV_Material::_startObservingProgram(VXKMV_Program* program) {
    // Limited to this program's change notification; programs of other materials do not reach the
    // callback.
    KsNotificationCenter::defaultCenter().addObserver(this, std::string(VXKMV_ProgramDidChangeNotification), program,
                                                      [this](const KsNotification& n) { _programDidChange(n); });
}

void VXKMV_Material::_stopObservingProgram(VXKMV_Program* program) {
    // Without a name, whatever this material observes on the program is removed.
    KsNotificationCenter::defaultCenter().removeObserver(this, std::nullopt, program);
}

// The user info tells how much to redo: none means rebuild the program, a "parameter" symbol means
// update that symbol, and a true "shouldUpdateDelegate" means renew the callbacks.
void VXKMV_Material::_programDidChange(const KsNotification& notification) {
    const KsDictionary& info = notification.userInfo();
    if (info.empty()) {
        _updateProgram(program_.get());
        return;
    }
    if (const KsValue* symbol = info.find("parameter"); symbol && symbol->isString()) {
        // A single symbol leaves the shaders and the other parameters alone.
        _updateProgramWithSymbol(symbol->stringValue());
        return;
    }
    if (const KsValue* d = info.find("shouldUpdateDelegate"); d && d->isNumeric() && d->boolValue())
        _updateProgramDelegate();
}

// Looks without creating: it asks the engine material for its effect directly and requests the
// profile with a last argument of 0. A material without a custom program gives null.
RfTypeRef VXKMV_Material::_GLSLProfile() const {
    TVXEffect* e = materialRef() ? TVXMaterialGetEffect(materialRef()) : nullptr;
    return e ? TVXEffectGetProfile(e, 1, 0) : nullptr;
}

TVXFXGLSLProgram* VXKMV_Material::_programFromPassAtIndex(RfIndex index) const {
    RfTypeRef g = _GLSLProfile();
    Ref<RfString> id = g ? TVXEffectProfileGetMainTechniqueID(g) : nullptr;
    TVXFXTechnique* t = id ? TVXEffectProfileGetTechniqueWithID(g, id.get()) : nullptr;
    // Covers a missing profile, identifier or technique as well as an index beyond the passes.
    if (!t || TVXFXTechniqueGetPassCount(t) < 1 || index >= TVXFXTechniqueGetPassCount(t)) return nullptr;
    TVXFXPass* pass = TVXFXTechniqueGetPassAtIndex(t, index);
    // A pass may hold a program of another kind, which the cast turns into null.
    return pass ? TVXObjectCast<TVXFXGLSLProgram>(TVXFXPassGetProgram(pass)) : nullptr;
}

// Builds the GLSL profile of the effect from the program's two sources, or removes the profile for
// a null program. Technique, pass and shaders already there are reused, the engine program is made
// anew.
void VXKMV_Material::_updateProgram(VXKMV_Program* program) {
    if (!materialRef()) {
        VXKMV_RAISE_ASSERT("_material", "null argument");
        return;
    }
    TVXEffect* e = TVXMaterialGetEffect(materialRef());
    if (!e) return;
    TVXEffectCommonProfile* common = TVXEffectGetCommonProfile(e);
    RfTypeRef g = TVXEffectGetProfile(e, 1, 0);
    // Announced once before the change, with the GLSL profile if the effect has one and otherwise
    // with the common profile.
    postProfileDidChange(g ? g : common);
    if (!program) {
        // Without the GLSL profile the effect is left with its common profile, which is announced
        // next.
        if (g) TVXEffectRemoveProfile(e, 1);
        postProfileDidChange(common);
        return;
    }
    // Both sources are needed. With one missing, whatever program the effect already has stays in
    // place.
    if (!program->vertexShader() || !program->fragmentShader()) return;
    TVXFXGLSLProfileGetTypeID();  // gives effects their factory of GLSL profiles
    // The last argument of 1 asks for the profile to be made, which needs the factory from the
    // line before.
    g = TVXEffectGetProfile(e, 1, 1);
    if (!g) return;
    Ref<TVXFXGLSLProgram> n = TVXFXGLSLProgramCreate();
    TVXFXTechnique* t = techniqueOf(g, true);
    // The first pass is reused if there is one, so rebuilding does not add passes.
    TVXFXPass* pass = TVXFXTechniqueGetPassCount(t) > 0 ? TVXFXTechniqueGetPassAtIndex(t, 0) : nullptr;
    if (!pass) {
        Ref<TVXFXPass> made = TVXFXPassCreate();
        TVXFXTechniqueAppendPass(t, made.get());
        pass = made.get();
    }
    TVXFXPassSetDrawInstruction(pass, 1);
    // Read before the pass gets its new program, since the loop below takes the shaders from it.
    // Null at the first build.
    TVXFXGLSLProgram* old = TVXObjectCast<TVXFXGLSLProgram>(TVXFXPassGetProgram(pass));
    // Shader objects move into the new program, so that their bindings stay.
    for (auto [stage, source] : {std::pair{kTVXFXShaderStageVertex, &*program->vertexShader()},
                                 std::pair{kTVXFXShaderStageFragment, &*program->fragmentShader()}}) {
        // The old shader of the stage is carried over with its bindings and gets just new source
        // text; a missing one is created for the stage.
        Ref<TVXFXShader> shader = old ? TVXFXGLSLProgramGetShader(old, stage) : nullptr;
        if (!shader) shader = TVXFXShaderCreate(stage);
        TVXFXShaderSetSource(shader.get(), RfStringCreateWithText(*source).get());
        TVXFXGLSLProgramSetShader(n.get(), shader.get());
    }
    // The new program goes into the pass with both shaders already in place.
    TVXFXPassSetProgram(pass, TVXObjectCast<TVXFXProgram>(n.get()));
    postProfileDidChange(g);
    // Must follow the assignment to the pass: this call and the next find the program through
    // _programFromPassAtIndex(0).
    _updateParameters();
    _updateProgramDelegate();
}

// Makes one symbol of the program known to the engine: a binding on a shader and a parameter in
// the profile, carrying the semantic and options that the program gives for it. It can be called
// again for the same symbol.
void VXKMV_Material::_updateProgram(TVXFXGLSLProgram* n, const std::string& symbol) {
    RfTypeRef g = _GLSLProfile();
    TVXFXShader* v = n ? TVXFXGLSLProgramGetShader(n, kTVXFXShaderStageVertex) : nullptr;
    TVXFXShader* f = n ? TVXFXGLSLProgramGetShader(n, kTVXFXShaderStageFragment) : nullptr;
    // Needs the profile and both shaders, because the symbol may be used in either stage.
    if (!g || !v || !f) return;
    Ref<VXKMV_Parameter> q = program_ ? program_->parameterForSymbol(symbol) : nullptr;
    Ref<RfString> k = RfStringCreateWithText(symbol);
    // The binding is added once, to the vertex shader, and only if neither shader has one. Shaders
    // keep their bindings over a rebuild, so without this test they would pile up.
    if (!TVXFXShaderGetBindingWithSymbol(v, k.get()) && !TVXFXShaderGetBindingWithSymbol(f, k.get())) {
        Ref<TVXFXBinding> b = TVXFXBindingCreate();
        TVXFXBindingSetSymbol(b.get(), k.get());
        // Symbol and parameter reference are the same name, which ties the binding to the
        // parameter stored below under that name.
        TVXFXBindingSetParamRef(b.get(), k.get());
        TVXFXShaderAppendBinding(v, b.get());
    }
    TVXFXParameter* parameter = TVXEffectProfileGetParameterWithID(g, k.get());
    Ref<TVXFXParameter> made;
    // An existing parameter is updated in place instead of being replaced.
    if (!parameter) {
        made = TVXFXParameterCreate();
        TVXEffectProfileSetParameterWithID(g, k.get(), made.get());
        parameter = made.get();
    }
    const std::optional<std::string> semantic = q ? q->semantic() : std::nullopt;
    // Without a semantic, null is set, which takes back one set earlier.
    TVXFXParameterSetSemantic(parameter, semantic ? RfStringCreateWithText(*semantic).get() : nullptr);
    const std::optional<KsDictionary> options = q ? q->options() : std::nullopt;
    Ref<RfDictionary> rfOptions;
    if (options) {
        rfOptions =
            RfDictionaryCreateMutable(nullptr, 0, &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks);
        // An option value with no property list form is left out; the others are still passed.
        for (const auto& [key, value] : *options)
            if (Ref<KsObject> o = RfPropertyListCreateObject(value))
                rfOptions->set(RfStringCreateWithText(key).get(), o.get());
    }
    // Null when the program gives no options for the symbol, which replaces earlier ones.
    TVXFXParameterSetOptions(parameter, rfOptions.get());
}

void VXKMV_Material::_updateProgramWithSymbol(const std::string& symbol) {
    // Does nothing until the effect has a program; the symbol is then picked up by
    // _updateParameters when it is built.
    if (TVXFXGLSLProgram* n = _programFromPassAtIndex(0)) _updateProgram(n, symbol);
}

void VXKMV_Material::_updateParameters() {
    TVXFXGLSLProgram* n = _programFromPassAtIndex(0);
    // Called after a rebuild; both the engine program and the scene program are needed.
    if (!n || !program_) return;
    if (std::optional<std::vector<std::string>> symbols = program_->allSymbols())
        for (const std::string& s : *symbols) _updateProgram(n, s);
}

// Installs callbacks that match the interfaces of the program's delegate, or removes them if there
// is no delegate.
void VXKMV_Material::_updateProgramDelegate() {
    TVXFXGLSLProgram* n = _programFromPassAtIndex(0);
    if (!n) return;
    Ref<KsObject> d = program_ ? program_->delegate() : nullptr;
    if (!d) {
        TVXFXGLSLProgramSetDelegate(n, nullptr);
        return;
    }
    // Starts with null callbacks and fills in those the delegate implements. The set is fixed
    // here, so a delegate with other interfaces needs this method to run again.
    TVXFXGLSLProgramDelegateCallbacks callbacks{};
    if (dynamic_cast<VXKMV_ProgramBindDelegate*>(d.get()))
        callbacks.bindValueForSymbol = ProgramDelegateBindValueForSymbol;
    if (dynamic_cast<VXKMV_ProgramUnbindDelegate*>(d.get()))
        callbacks.unbindValueForSymbol = ProgramDelegateUnbindValueForSymbol;
    if (dynamic_cast<VXKMV_ProgramErrorDelegate*>(d.get())) callbacks.handleError = ProgramDelegateHandleError;
    if (dynamic_cast<VXKMV_ProgramOpacityDelegate*>(d.get())) callbacks.isOpaque = ProgramDelegateIsOpaque;
    // The program, not its delegate, is the user info: the callbacks ask it for the delegate when
    // they run.
    Ref<TVXFXGLSLProgramDelegate> delegate = TVXFXGLSLProgramDelegateCreate(program_.get(), &callbacks);
    TVXFXGLSLProgramSetDelegate(n, delegate.get());
}

// Applies a shader dictionary as made by VXKMV_ShaderContentWithGLInfo. The effect is not changed
// here; the GL program is announced by notification, like the texture of a slot's attachment.
void VXKMV_Material::_applyShader(RfDictionary* shader) {
    long id = 0;
    RfTypeRef context = nullptr;
    if (shader) {
        // A missing or unreadable id leaves 0, which means no program.
        if (auto n = static_cast<RfTypeRef>(RfDictionaryGetValue(shader, RfStringCreateWithText("id").get())))
            RfNumberGetValue(n, kRfNumberLongType, &id);
        context =
            static_cast<RfTypeRef>(RfDictionaryGetValue(shader, RfStringCreateWithText("VXKMV_ContextKey").get()));
    }
    KsDictionary::Map info;
    // Added only when the dictionary names a context; the material is always part of the
    // information.
    if (context) info.emplace("VXKMV_ContextKey", KsValue(Ref<KsObject>(const_cast<KsObject*>(context))));
    info.emplace("VXKMV_MaterialKey", KsValue(Ref<KsObject>(this)));
    // A non-zero id is wrapped in a program object and attached. A null dictionary or an id of 0
    // leads to the detach notification, which carries no shader.
    if (id != 0) {
        Ref<TVXFXGLSLProgramObject> object = TVXFXGLSLProgramObjectCreateWithProgramID(uint32_t(id));
        info.emplace("VXKMV_ShaderKey", KsValue(Ref<KsObject>(object)));
        KsNotificationCenter::defaultCenter().post("VXKMV_AttachShaderNotification", nullptr, KsDictionary(info));
    } else {
        KsNotificationCenter::defaultCenter().post("VXKMV_DetachShaderNotification", nullptr, KsDictionary(info));
    }
}
