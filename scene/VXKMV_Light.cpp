/*
 * Wraps an engine light for the scene API. A model instance answers from its own fields, which
 * _syncModel fills from the engine and the setters change; a presentation instance reads the
 * engine light under the scene lock. A setter compares with the stored value, stores the new one
 * and posts a command, and applyCommand later writes the argument to the engine light. The float
 * attributes share one table of keys, slots and commands, so named accessors, keyed access and
 * copying go through the same path. Animations follow the light through scene changes and are
 * removed when a model instance dies.
 */
#include <cstring>

#include "engine/animation/TVXModelDescription.h"
#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_ImageUtilities.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Transaction.h"

KS_DEFINE_CLASS(VXKMV_Light, VXKMV_EntityWrapper, nullptr)

namespace {

// Indexed by the engine's light type code, from 0 for ambient to 4 for rim. _syncModel and type()
// read it by code and applyCommand searches it by name, so the order must stay that of the engine.
const char* const kTypes[] = {"ambient", "directional", "omni", "spot", "rim"};

// Command numbers that the setters post and applyCommand switches on. The six from
// kAttenuationStart to kSpotFalloff must stay consecutive, because applyCommand subtracts
// kAttenuationStart from them to index an array.
enum : uint64_t {
    kType = 0,
    kColor = 1,
    kShadowColor = 2,
    kAttenuationStart = 3,
    kAttenuationEnd = 4,
    kAttenuationFalloff = 5,
    kSpotOuter = 6,
    kSpotInner = 7,
    kSpotFalloff = 8,
    kFresnelExponent = 9,
    kFresnelBias = 10,
    kFresnelDirection = 11,
    kSoftenFactor = 12,
    kZNear = 13,
    kZFar = 14,
    kCastsShadow = 15,
};

// The float attributes: key, attenuation slot (-1 for the Fresnel exponent), command, key path.
struct FloatAttribute {
    // The name under which setAttribute and attributeForKey find the row.
    const char* key;
    // Index into attenuations_ and the engine's float attenuations; a negative value selects the
    // Fresnel exponent, which has a field and engine calls of its own.
    int slot;
    uint64_t command;
    // Posted with the command; null where the attribute is posted without a key path.
    const char* keyPath;
};
// The first six rows stand in slot order, row number equal to slot, because the accessors made by
// VXKMV_LIGHT_ATTRIBUTE use their slot number as row index. The inner angle has slot 3 and the
// outer one slot 4, while their commands are numbered the other way round.
const FloatAttribute kFloatAttributes[] = {
    {"VXKMV_LightAttenuationStartKey", 0, kAttenuationStart, "attenuationStart"},
    {"VXKMV_LightAttenuationEndKey", 1, kAttenuationEnd, "attenuationEnd"},
    {"VXKMV_LightAttenuationFalloffExponentKey", 2, kAttenuationFalloff, "attenuationFalloffExponent"},
    {"VXKMV_LightSpotInnerAngleKey", 3, kSpotInner, "spotInnerAngle"},
    {"VXKMV_LightSpotOuterAngleKey", 4, kSpotOuter, "spotOuterAngle"},
    {"VXKMV_LightSpotFalloffExponentKey", 5, kSpotFalloff, "spotFalloffExponent"},
    {"VXKMV_LightFresnelExponent", -1, kFresnelExponent, nullptr},
};
const char* const kFresnelBiasKey = "VXKMV_LightFresnelBias";
const char* const kFresnelDirectionKey = "VXKMV_LightFresnelDirection";
const char* const kNearKey = "VXKMV_LightShadowNearClippingKey";
const char* const kFarKey = "VXKMV_LightShadowFarClippingKey";

const char* const kPropertyMessage = "can't set a property on the presentation instance %@";
const char* const kNamedPropertyMessage = "can't set the property %@ on the presentation instance %@";

// True for two nulls through the pointer comparison; one null and one colour are different.
bool sameColor(const DyColor* a, const DyColor* b) { return a == b || (a && b && a->isEqual(b)); }

}  // namespace

// A colour of any space with an RGB form (RGB, grey, CMYK, calibrated or ICC-based) in device RGB;
// none for the others (indexed, pattern, Lab…), which would otherwise give their raw components
// as red, green and blue: a command without an engine value leaves the engine colour alone.
Ref<TVXValue> TVXValueFromColor(const DyColor* color) {
    // No colour gives no value, so the command is posted with a null argument and the engine
    // colour stays as it is.
    if (!color) return nullptr;
    TVXColor4 c{};
    if (!VXKMV_ColorGetRGBA(color, &c.r, &c.g, &c.b, &c.a)) return nullptr;
    Ref<TVXValue> v = TVXValueCreate(kTVXBaseTypeColor4, 1);
    if (v) TVXValueInitFrom(v.get(), &c);
    return v;
}

Ref<DyColor> VXKMV_ColorWithTVXColor4(const TVXColor4& c) { return DyColor::makeRGB(c.r, c.g, c.b, c.a); }

// A presentation instance skips the sync, since its getters read the engine light at each call.
VXKMV_Light::VXKMV_Light(TVXLight* light, bool presentation) : VXKMV_SimpleWrapper(light, presentation) {
    if (!presentation) _syncModel();
}

// The scene lock is held while the presentation instance is looked up or made.
Ref<VXKMV_Light> VXKMV_Light::presentationLight() const {
    VXKMV_SceneLocker hold(sceneRef());
    return presentation();
}

// Fills the model fields from the engine light without posting commands. A wrapper without a light
// keeps its initial field values.
void VXKMV_Light::_syncModel() {
    TVXLight* l = lightRef();
    if (!l) return;
    {
        // The lock covers the engine reads alone; the block ends before the entity and animation
        // syncs run.
        VXKMV_SceneLocker hold(sceneRef());
        int32_t code = TVXLightGetType(l);
        // A code outside 0 to 4 has no name and gives an empty type instead of reading past
        // kTypes.
        type_ = code >= 0 && code <= 4 ? std::optional<std::string>(kTypes[code]) : std::nullopt;
        // The engine may answer no colour, which becomes a null model colour.
        color_ = TVXLightGetColor(l) ? VXKMV_ColorWithTVXColor4(*TVXLightGetColor(l)) : nullptr;
        shadowColor_ = TVXLightGetShadowColor(l) ? VXKMV_ColorWithTVXColor4(*TVXLightGetShadowColor(l)) : nullptr;
        castsShadow_ = TVXLightGetCastShadow(l);
        softenFactor_ = TVXLightGetShadowSoftenFactor(l);
        fresnelExponent_ = TVXLightGetFresnelExponent(l);
        TVXLightGetFresnelDirection(&fresnelDirection_, l);
        TVXLightGetFresnelBias(&fresnelBias_, l);
        zNear_ = TVXLightGetZNear(l);
        zFar_ = TVXLightGetZFar(l);
        for (int i = 0; i < 6; ++i) attenuations_[i] = TVXLightGetFloatAttenuation(l, i);
    }
    _syncEntityModel();
    _syncAnimations();
}

// Boxes one value and posts it for applyCommand. The type must be the one applyCommand asks for
// under this command, since an argument that yields no bytes of that type is ignored there: zNear
// travels as a double, the soften factor as a float.
void VXKMV_Light::postValue(uint64_t commandID, TVXBaseType type, const void* bytes, const char* keyPath) {
    Ref<TVXValue> v = TVXValueCreate(type, 1);
    TVXValueInitFrom(v.get(), bytes);
    post(commandID, v.get(), keyPath, true, applyCommand);
}

std::optional<std::string> VXKMV_Light::type() const {
    if (!isPresentationInstance()) return type_;
    VXKMV_SceneLocker hold(sceneRef());
    // A missing light counts as code -1 and so falls into the nameless case below.
    int32_t code = lightRef() ? TVXLightGetType(lightRef()) : -1;
    return code >= 0 && code <= 4 ? std::optional<std::string>(kTypes[code]) : std::nullopt;
}

void VXKMV_Light::setType(const std::optional<std::string>& type) {
    if (isPresentationInstance())
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", kNamedPropertyMessage, type.value_or("(null)"),
                           static_cast<const KsObject*>(this));
    // Setting the current type again posts nothing.
    if (type == type_) return;
    type_ = type;
    // A null argument, like a name that is not in kTypes, matches no entry in applyCommand: the
    // model keeps what was set and the engine light keeps its type.
    Ref<RfString> argument = type ? RfStringCreateWithText(*type) : nullptr;
    post(kType, argument.get(), nullptr, true, applyCommand);
}

// The model colour is the object given to setColor; a presentation instance makes a new colour
// from the engine's components at each call.
Ref<DyColor> VXKMV_Light::color() const {
    if (!isPresentationInstance()) return color_;
    VXKMV_SceneLocker hold(sceneRef());
    const TVXColor4* c = lightRef() ? TVXLightGetColor(lightRef()) : nullptr;
    return c ? VXKMV_ColorWithTVXColor4(*c) : nullptr;
}

Ref<DyColor> VXKMV_Light::shadowColor() const {
    if (!isPresentationInstance()) return shadowColor_;
    VXKMV_SceneLocker hold(sceneRef());
    const TVXColor4* c = lightRef() ? TVXLightGetShadowColor(lightRef()) : nullptr;
    return c ? VXKMV_ColorWithTVXColor4(*c) : nullptr;
}

void VXKMV_Light::setColor(DyColor* color) {
    if (isPresentationInstance())
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", kNamedPropertyMessage, static_cast<const KsObject*>(color),
                           static_cast<const KsObject*>(this));
    if (sameColor(color, color_.get())) return;
    color_ = color;
    // The model keeps the colour object itself, while the engine gets its RGBA form.
    post(kColor, TVXValueFromColor(color).get(), "color", true, applyCommand);
}

void VXKMV_Light::setShadowColor(DyColor* color) {
    if (isPresentationInstance())
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", kNamedPropertyMessage, static_cast<const KsObject*>(color),
                           static_cast<const KsObject*>(this));
    if (sameColor(color, shadowColor_.get())) return;
    shadowColor_ = color;
    post(kShadowColor, TVXValueFromColor(color).get(), "shadowColor", true, applyCommand);
}

bool VXKMV_Light::castsShadow() const {
    if (!isPresentationInstance()) return castsShadow_;
    VXKMV_SceneLocker hold(sceneRef());
    return lightRef() && TVXLightGetCastShadow(lightRef());
}

void VXKMV_Light::setCastsShadow(bool flag) {
    reportPresentationSetter(KsFormat(kPropertyMessage, static_cast<const KsObject*>(this)));
    if (flag == castsShadow_) return;
    castsShadow_ = flag;
    // applyCommand reads the flag as one uint8_t, so it is widened to a byte before it is boxed.
    uint8_t byte = flag ? 1 : 0;
    postValue(kCastsShadow, kTVXBaseTypeBool, &byte, nullptr);
}

// The shadow radius is the engine's shadow soften factor under another name.
double VXKMV_Light::shadowRadius() const {
    if (!isPresentationInstance()) return softenFactor_;
    VXKMV_SceneLocker hold(sceneRef());
    return lightRef() ? TVXLightGetShadowSoftenFactor(lightRef()) : 0;
}

void VXKMV_Light::setShadowRadius(double radius) {
    reportPresentationSetter(KsFormat(kPropertyMessage, static_cast<const KsObject*>(this)));
    // Compared in double against the stored float. 0.5 is exact in both, so setting it twice posts
    // once; 0.1 differs from its float form, so setting it again posts again.
    if (radius == static_cast<double>(softenFactor_)) return;
    softenFactor_ = static_cast<float>(radius);
    postValue(kSoftenFactor, kTVXBaseTypeFloat, &softenFactor_, "shadowSoftenFactor");
}

double VXKMV_Light::zNear() const {
    if (!isPresentationInstance()) return zNear_;
    VXKMV_SceneLocker hold(sceneRef());
    return lightRef() ? TVXLightGetZNear(lightRef()) : 0;
}

void VXKMV_Light::setZNear(double value) {
    reportPresentationSetter(KsFormat(kPropertyMessage, static_cast<const KsObject*>(this)));
    if (value == zNear_) return;
    zNear_ = value;
    // Posted as a double, which is the type the kZNear and kZFar commands read.
    postValue(kZNear, kTVXBaseTypeDouble, &value, "zNear");
}

double VXKMV_Light::zFar() const {
    if (!isPresentationInstance()) return zFar_;
    VXKMV_SceneLocker hold(sceneRef());
    return lightRef() ? TVXLightGetZFar(lightRef()) : 0;
}

void VXKMV_Light::setZFar(double value) {
    reportPresentationSetter(KsFormat(kPropertyMessage, static_cast<const KsObject*>(this)));
    if (value == zFar_) return;
    zFar_ = value;
    postValue(kZFar, kTVXBaseTypeDouble, &value, "zFar");
}

// Defines a getter and setter pair over the keyed access. The slot number picks the table row
// here, so it relies on the first six rows being in slot order; values are narrowed to float on
// the way in.
#define VXKMV_LIGHT_ATTRIBUTE(getter, setter, slot)                                                          \
    double VXKMV_Light::getter() const { return attributeForKey(kFloatAttributes[slot].key).doubleValue(); } \
    void VXKMV_Light::setter(double value) {                                                                 \
        setAttribute(KsValue(static_cast<float>(value)), kFloatAttributes[slot].key);                        \
    }
VXKMV_LIGHT_ATTRIBUTE(attenuationStart, setAttenuationStart, 0)
VXKMV_LIGHT_ATTRIBUTE(attenuationEnd, setAttenuationEnd, 1)
VXKMV_LIGHT_ATTRIBUTE(attenuationFalloffExponent, setAttenuationFalloffExponent, 2)
VXKMV_LIGHT_ATTRIBUTE(spotInnerAngle, setSpotInnerAngle, 3)
VXKMV_LIGHT_ATTRIBUTE(spotOuterAngle, setSpotOuterAngle, 4)
VXKMV_LIGHT_ATTRIBUTE(spotFalloffExponent, setSpotFalloffExponent, 5)
#undef VXKMV_LIGHT_ATTRIBUTE

void VXKMV_Light::setFloatAttribute(int slot, float value, uint64_t commandID, const char* keyPath) {
    reportPresentationSetter(KsFormat(kPropertyMessage, static_cast<const KsObject*>(this)));
    // A reference to the field behind the slot, so that the comparison and the store below serve
    // the Fresnel exponent and the attenuations alike.
    float& stored = slot < 0 ? fresnelExponent_ : attenuations_[slot];
    if (value == stored) return;
    stored = value;
    postValue(commandID, kTVXBaseTypeFloat, &value, keyPath);
}

// Finds the key in the float table first, then among the two Fresnel vectors, then among the
// clipping planes. An unknown key is ignored.
void VXKMV_Light::setAttribute(const KsValue& value, const std::string& key) {
    for (const FloatAttribute& a : kFloatAttributes)
        if (key == a.key) return setFloatAttribute(a.slot, value.floatValue(), a.command, a.keyPath);
    const bool bias = key == kFresnelBiasKey;
    if (bias || key == kFresnelDirectionKey) {
        TVXVector3 v{0, 0, 0};
        VXKMV_ValueGetTVXVector3(value, &v);
        // Both vector attributes share the code below; the reference selects the field and the
        // same flag selects the command.
        TVXVector3& stored = bias ? fresnelBias_ : fresnelDirection_;
        if (VXKMV_Vector3EqualToVector3(v, stored)) return;
        reportPresentationSetter(KsFormat(kPropertyMessage, static_cast<const KsObject*>(this)));
        stored = v;
        postValue(bias ? kFresnelBias : kFresnelDirection, kTVXBaseTypeVector3, &v, nullptr);
        return;
    }
    // Keyed clipping distances pass through float, so a 0.1 set by key is stored as the double
    // nearest to 0.1f.
    if (key == kNearKey) return setZNear(value.floatValue());
    if (key == kFarKey) return setZFar(value.floatValue());
}

// Reads a model field or, for a presentation instance with a light, the engine value. An unknown
// key gives an empty value.
KsValue VXKMV_Light::attributeForKey(const std::string& key) const {
    const bool presentation = isPresentationInstance();
    // Model instances touch no engine state here, so the locker gets a null scene for them.
    VXKMV_SceneLocker hold(presentation ? sceneRef() : nullptr);
    TVXLight* l = lightRef();
    for (const FloatAttribute& a : kFloatAttributes) {
        if (key != a.key) continue;
        // A presentation instance without a light falls back to the fields too.
        if (!presentation || !l) return KsValue(a.slot < 0 ? fresnelExponent_ : attenuations_[a.slot]);
        return KsValue(a.slot < 0 ? TVXLightGetFresnelExponent(l) : TVXLightGetFloatAttenuation(l, a.slot));
    }
    if (key == kFresnelBiasKey || key == kFresnelDirectionKey) {
        const bool bias = key == kFresnelBiasKey;
        TVXVector3 v = bias ? fresnelBias_ : fresnelDirection_;
        if (presentation && l) {
            if (bias)
                TVXLightGetFresnelBias(&v, l);
            else
                TVXLightGetFresnelDirection(&v, l);
        }
        return VXKMV_ValueWithTVXVector3(v);
    }
    // zNear() and zFar() choose between model and engine by themselves.
    if (key == kNearKey) return KsValue(static_cast<float>(zNear()));
    if (key == kFarKey) return KsValue(static_cast<float>(zFar()));
    return KsValue();
}

// Carries out a posted command on the engine light. A null object, one of another class or a
// wrapper without a light is dropped silently, and so is an argument of the wrong type.
void VXKMV_Light::applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double) {
    const auto* wrapper = dynamic_cast<const VXKMV_Light*>(object);
    TVXLight* l = wrapper ? wrapper->lightRef() : nullptr;
    if (!l) return;
    auto floatArg = [&]() { return static_cast<const float*>(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeFloat)); };
    auto vectorArg = [&]() {
        return static_cast<const TVXVector3*>(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeVector3));
    };
    switch (commandID) {
        case kType: {
            const std::string* text = arguments ? RfStringGetText(arguments) : nullptr;
            // A null text skips the loop, which leaves the engine type unchanged.
            for (int i = 0; text && i < 5; ++i)
                if (*text == kTypes[i]) TVXLightSetType(l, i);
            break;
        }
        case kColor:
        case kShadowColor:
            if (const auto* c = static_cast<const TVXColor4*>(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeColor4))) {
                if (commandID == kColor)
                    TVXLightSetColor(l, c);
                else
                    TVXLightSetShadowColor(l, c);
            }
            break;
        case kAttenuationStart:
        case kAttenuationEnd:
        case kAttenuationFalloff:
        case kSpotOuter:
        case kSpotInner:
        case kSpotFalloff:
            if (const float* f = floatArg()) {
                // Turns the command's distance from kAttenuationStart into the engine slot.
                // kSpotOuter is 6, so index 3 gives slot 4; kSpotInner is 7, so index 4 gives slot
                // 3. These pairs must agree with kFloatAttributes.
                static const int slots[] = {0, 1, 2, 4, 3, 5};
                TVXLightSetFloatAttenuation(l, slots[commandID - kAttenuationStart], *f);
            }
            break;
        case kFresnelExponent:
            if (const float* f = floatArg()) TVXLightSetFresnelExponent(l, *f);
            break;
        case kFresnelBias:
            if (const TVXVector3* v = vectorArg()) TVXLightSetFresnelBias(l, v);
            break;
        case kFresnelDirection:
            if (const TVXVector3* v = vectorArg()) TVXLightSetFresnelDirection(l, v);
            break;
        case kSoftenFactor:
            if (const float* f = floatArg()) TVXLightSetShadowSoftenFactor(l, *f);
            break;
        case kZNear:
        case kZFar:
            if (const auto* d = static_cast<const double*>(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeDouble))) {
                if (commandID == kZNear)
                    TVXLightSetZNear(l, *d);
                else
                    TVXLightSetZFar(l, *d);
            }
            break;
        case kCastsShadow:
            if (const auto* b = static_cast<const uint8_t*>(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeBool)))
                TVXLightSetCastShadow(l, *b != 0);
            break;
        default:
            VXKMV_LOG_ERR("_TVXCommandApplyFunc(light) - unkwnon command ID %d send to object %@", commandID, object);
            break;
    }
}

// Builds a new model light through the ordinary setters, each comparing with the new light's own
// values, so that just the differing ones are posted. Copying a presentation instance takes the
// values the engine has at that moment.
Ref<VXKMV_Light> VXKMV_Light::copy() const {
    Ref<VXKMV_Light> c = light();
    VXKMV_Transaction::begin();
    // Actions are disabled for the whole batch, up to the commit.
    VXKMV_Transaction::setDisableActions(true);
    c->setName(name());
    c->setIdentifier(identifier());
    c->setColor(color().get());
    c->setShadowColor(shadowColor().get());
    c->setShadowRadius(shadowRadius());
    c->setCastsShadow(castsShadow());
    c->setName(name());
    c->setType(type());
    c->setZNear(zNear());
    c->setZFar(zFar());
    // The table covers the six attenuations and the Fresnel exponent; the two vectors are outside
    // it and follow separately.
    for (const FloatAttribute& a : kFloatAttributes) c->setAttribute(attributeForKey(a.key), a.key);
    c->setAttribute(attributeForKey(kFresnelBiasKey), kFresnelBiasKey);
    c->setAttribute(attributeForKey(kFresnelDirectionKey), kFresnelDirectionKey);
    for (const std::string& key : animationKeys()) c->addAnimation(animationForKey(key).get(), key);
    VXKMV_Transaction::commit();
    return c;
}

std::string VXKMV_Light::description() const {
    std::optional<std::string> n = name();
    const void* self = static_cast<const void*>(this);
    // The text is left without its closing bracket, so that the colour can still be appended.
    std::string text = n ? KsFormat("<VXKMV_Light %p \"%@\"", self, *n) : KsFormat("<unnamed VXKMV_Light %p", self);
    if (Ref<DyColor> c = color()) text += KsFormat(", color = %@", static_cast<const KsObject*>(c.get()));
    return text + ">";
}

Ref<TVXAnimationTarget> VXKMV_Light::targetForKey(const std::string& keyPath) {
    // The empty path addresses the wrapper itself.
    if (keyPath.empty()) return VXKMV_AnimationTargetWithValue(this);
    Ref<TVXModelDescription> d;
    {
        // Held while the path is resolved in the engine light, and released before the target is
        // made.
        VXKMV_SceneLocker hold(sceneRef());
        d = TVXRfTypeCopyModelInfoAtPath(lightRef(), keyPath.c_str(), false);
    }
    // A path may resolve to a description without an address; there is nothing to animate then,
    // and it is reported like an unknown path.
    if (d && TVXModelDescriptionGetAddress(d.get())) return TVXAnimationTargetCreateWithModelDescription(d.get());
    VXKMV_LOG_ERR("Light : %@ is not an animatable path", keyPath);
    return nullptr;
}

const std::vector<std::string>& VXKMV_Light::propertyKeys() {
    static const std::vector<std::string> keys = {"type",
                                                  "color",
                                                  "name",
                                                  "castsShadow",
                                                  "shadowColor",
                                                  "shadowRadius",
                                                  "presentationLight",
                                                  "attenuationStart",
                                                  "attenuationEnd",
                                                  "attenuationFalloffExponent",
                                                  "spotInnerAngle",
                                                  "spotOuterAngle",
                                                  "fresnelExponent",
                                                  "zNear",
                                                  "zFar"};
    return keys;
}

// A key listed in propertyKeys needs an entry here as well, otherwise it answers 0 like an unknown
// one.
int VXKMV_Light::baseTypeForProperty(const std::string& key) {
    for (const char* k : {"type", "color", "name", "shadowColor", "presentationLight"})
        if (key == k) return 5;
    if (key == "castsShadow") return 3;
    for (const char* k : {"attenuationStart", "attenuationEnd", "attenuationFalloffExponent", "spotInnerAngle",
                          "spotOuterAngle", "shadowRadius", "fresnelExponent", "zNear", "zFar"})
        if (key == k) return 7;
    return 0;
}

VXKMV_Light::~VXKMV_Light() {
    // Presentation instances own no animations to remove, and a light that was never animated
    // skips the work.
    if (!isPresentationInstance() && everAnimated()) removeAllAnimationsBeforeDying(RfObject());
}

void VXKMV_Light::setSceneRef(TVXScene* scene) {
    if (scene == sceneRef()) return;
    // The base class changes the scene inside the callback, between taking the animations out of
    // the old scene and adding them to the new one.
    moveAnimationsAcrossScenes([&] { VXKMV_SimpleWrapper::setSceneRef(scene); });
}

const VXKMV_ScriptSelectorTable& VXKMV_Light::scriptSelectors() {
    static const VXKMV_ScriptSelectorTable table = VXKMV_AnimatableScriptSelectors();
    return table;
}

// Class names for the keys whose base type is 5; the others give an empty string.
std::string VXKMV_Light::typeForProperty(const std::string& key) {
    if (key == "color" || key == "shadowColor") return "DyColor";
    if (key == "name" || key == "type") return "KsString";
    if (key == "presentationLight") return "VXKMV_Light";
    return "";
}
