/*
 * Keeps a model copy of a camera's projection and lens values and carries changes to the engine
 * camera as commands. On a model instance, getters answer the copy, while setters compare with it,
 * store the new value and post a command that applyCommand later writes into the engine object.
 * Presentation instances skip the copy and read the engine under the scene lock. _syncModel runs
 * the other way, refilling the copy from the engine, and copy() rebuilds a camera through the same
 * setters.
 */
#include <cmath>

#include "engine/animation/TVXModelDescription.h"
#include "engine/core/TVXValue.h"
#include "engine/math/TVXMatrix4x4.h"
#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Transaction.h"

KS_DEFINE_CLASS(VXKMV_Camera, VXKMV_EntityWrapper, nullptr)

namespace {

// The first eight IDs are also indexes into the path table of keyPathString, so both must keep the
// same order. The orthographic flag has to stay last: applyCommand takes any higher ID as unknown.
enum : uint64_t {
    kXFov = 0,
    kYFov = 1,
    kXMag = 2,
    kYMag = 3,
    kZNear = 4,
    kZFar = 5,
    kFocalDistance = 6,
    kAperture = 7,
    kOrthographic = 8,
};

// The engine paths of the animatable values, made once.
RfTypeRef keyPathString(uint64_t commandID) {
    // The array is never freed, so the raw pointers handed out stay valid until the process ends.
    static const Ref<RfString>* paths = [] {
        const char* texts[] = {"xFov", "yFov", "xMag", "yMag", "zNear", "zFar", "focalDistance", "aperture"};
        auto* made = new Ref<RfString>[8];
        for (int i = 0; i < 8; ++i) made[i] = RfStringCreateWithText(texts[i]);
        return made;
    }();
    return commandID < 8 ? paths[commandID].get() : nullptr;
}

const char* const kPresentationMessage = "can't set a property on the presentation instance %@";

}  // namespace

// A presentation instance leaves the fields at their defaults, since its getters do not use them.
VXKMV_Camera::VXKMV_Camera(TVXCamera* camera, bool presentation) : VXKMV_SimpleWrapper(camera, presentation) {
    if (!presentation) _syncModel();
}

void VXKMV_Camera::_syncModel() {
    if (!cameraRef()) return;
    {
        // One hold spans all nine reads, so the copy cannot mix values from before and after
        // another lock holder's change. The inner block releases it before the entity and
        // animation syncs.
        VXKMV_SceneLocker hold(sceneRef());
        TVXProjectionInfos* p = TVXCameraGetProjectionInfosPtr(cameraRef());
        xFov_ = TVXProjectionInfosGetXFov(p);
        yFov_ = TVXProjectionInfosGetYFov(p);
        xMag_ = TVXProjectionInfosGetXMag(p);
        yMag_ = TVXProjectionInfosGetYMag(p);
        zFar_ = TVXProjectionInfosGetZFar(p);
        zNear_ = TVXProjectionInfosGetZNear(p);
        aperture_ = TVXCameraGetAperture(cameraRef());
        focalDistance_ = TVXCameraGetFocalDepth(cameraRef());
        ortho_ = TVXProjectionInfosGetOrtho(p);
    }
    _syncEntityModel();
    _syncAnimations();
}

// The value must be a single double, because applyCommand drops these commands when the argument
// has another type.
void VXKMV_Camera::postDouble(uint64_t commandID, double value) {
    Ref<TVXValue> v = TVXValueCreate(kTVXBaseTypeDouble, 1);
    TVXValueInitFrom(v.get(), &value);
    postWithKeyPath(commandID, v.get(), keyPathString(commandID), true, applyCommand);
}

// The engineRead argument is pasted into a lambda, so it has to call the camera c. The setter
// stores the field before posting, so a model getter answers the new value at once. With xFov_ at
// 60, setXFov(60) posts nothing, while setXFov(45) stores 45 and posts command 0.
#define VXKMV_CAMERA_DOUBLE(getter, setter, field, command, engineRead)                               \
    double VXKMV_Camera::getter() const {                                                             \
        if (!isPresentationInstance()) return field;                                                  \
        return readEngine([](TVXCamera* c) { return static_cast<double>(engineRead); });              \
    }                                                                                                 \
    void VXKMV_Camera::setter(double value) {                                                         \
        reportPresentationSetter(KsFormat(kPresentationMessage, static_cast<const KsObject*>(this))); \
        if (value == field) return;                                                                   \
        field = value;                                                                                \
        postDouble(command, value);                                                                   \
    }

// zNear is written out by hand below because its setter also refuses 0, and the orthographic flag
// because it is a bool.
VXKMV_CAMERA_DOUBLE(xFov, setXFov, xFov_, kXFov, TVXProjectionInfosGetXFov(TVXCameraGetProjectionInfosPtr(c)))
VXKMV_CAMERA_DOUBLE(yFov, setYFov, yFov_, kYFov, TVXProjectionInfosGetYFov(TVXCameraGetProjectionInfosPtr(c)))
VXKMV_CAMERA_DOUBLE(xMag, setXMag, xMag_, kXMag, TVXProjectionInfosGetXMag(TVXCameraGetProjectionInfosPtr(c)))
VXKMV_CAMERA_DOUBLE(yMag, setYMag, yMag_, kYMag, TVXProjectionInfosGetYMag(TVXCameraGetProjectionInfosPtr(c)))
VXKMV_CAMERA_DOUBLE(zFar, setZFar, zFar_, kZFar, TVXProjectionInfosGetZFar(TVXCameraGetProjectionInfosPtr(c)))
VXKMV_CAMERA_DOUBLE(focalDistance, setFocalDistance, focalDistance_, kFocalDistance, TVXCameraGetFocalDepth(c))
VXKMV_CAMERA_DOUBLE(aperture, setAperture, aperture_, kAperture, TVXCameraGetAperture(c))
#undef VXKMV_CAMERA_DOUBLE

double VXKMV_Camera::zNear() const {
    if (!isPresentationInstance()) return zNear_;
    return readEngine([](TVXCamera* c) { return TVXProjectionInfosGetZNear(TVXCameraGetProjectionInfosPtr(c)); });
}

void VXKMV_Camera::setZNear(double value) {
    // Tested before anything else, so a refused 0 leaves both the model value and the engine as
    // they were, for orthographic cameras too.
    if (value == 0) {
        VXKMV_LOG_ERR("0 is not a valid zNear value");
        return;
    }
    reportPresentationSetter(KsFormat(kPresentationMessage, static_cast<const KsObject*>(this)));
    if (value == zNear_) return;
    zNear_ = value;
    postDouble(kZNear, value);
}

bool VXKMV_Camera::usesOrthographicProjection() const {
    if (!isPresentationInstance()) return ortho_;
    return readEngine([](TVXCamera* c) { return TVXProjectionInfosGetOrtho(TVXCameraGetProjectionInfosPtr(c)); });
}

void VXKMV_Camera::setUsesOrthographicProjection(bool flag) {
    reportPresentationSetter(KsFormat(kPresentationMessage, static_cast<const KsObject*>(this)));
    if (flag == ortho_) return;
    ortho_ = flag;
    // Sent as one byte because applyCommand reads the argument as uint8_t.
    uint8_t byte = flag ? 1 : 0;
    Ref<TVXValue> v = TVXValueCreate(kTVXBaseTypeBool, 1);
    TVXValueInitFrom(v.get(), &byte);
    post(kOrthographic, v.get(), nullptr, true, applyCommand);
}

TVXMatrix4x4 VXKMV_Camera::projectionTransform() const {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    if (isPresentationInstance()) {
        if (!cameraRef()) return m;
        VXKMV_SceneLocker hold(sceneRef());
        const TVXVector4 viewport{-1, 1, -1, 1};
        const TVXMatrix4x4* engine =
            TVXProjectionInfosGetMatrix(TVXCameraGetProjectionInfosPtr(cameraRef()), &viewport);
        // Without an engine matrix the identity made above is returned.
        if (engine) m = *engine;
        return m;
    }
    if (ortho_) {
        // Built in a separate matrix so that a failed call still returns the identity. The
        // magnifications are half extents: an xMag_ of 5 spans -5 to 5, ten units wide.
        TVXMatrix4x4 ortho;
        if (TVXMatrix4x4MakeOrtho(&ortho, -xMag_, xMag_, -yMag_, yMag_, zNear_, zFar_)) m = ortho;
        return m;
    }
    // The default replaces the vertical angle only when both are 0: (0, 0) becomes (0, 60),
    // whereas (0, 45) and (50, 0) are passed on unchanged.
    double y = xFov_ == 0 && yFov_ == 0 ? 60 : yFov_;
    TVXMatrix4x4MakePerspective(&m, xFov_, y, zNear_, zFar_);
    return m;
}

// The wrapper serves only to find the engine camera; its model fields are neither read nor
// changed, as the setter has already updated them.
void VXKMV_Camera::applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double) {
    const auto* wrapper = dynamic_cast<const VXKMV_Camera*>(object);
    TVXCamera* c = wrapper ? wrapper->cameraRef() : nullptr;
    if (!c) return;
    TVXProjectionInfos* p = TVXCameraGetProjectionInfosPtr(c);
    // Handled first because it is the one command with a bool argument; the rest share the double
    // read below.
    if (commandID == kOrthographic) {
        if (const auto* b = static_cast<const uint8_t*>(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeBool)))
            TVXProjectionInfosSetOrtho(p, *b != 0);
        return;
    }
    // Checked before the argument is read, so an unknown ID is logged whatever value came with it.
    if (commandID > kOrthographic) {
        VXKMV_LOG_ERR("_TVXCommandApplyFunc(camera) - unkwnon command ID %d send to object %@", commandID, object);
        return;
    }
    const auto* d = static_cast<const double*>(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeDouble));
    if (!d) return;
    switch (commandID) {
        case kXFov: TVXProjectionInfosSetXFov(p, *d); break;
        case kYFov: TVXProjectionInfosSetYFov(p, *d); break;
        case kXMag: TVXProjectionInfosSetXMag(p, *d); break;
        case kYMag: TVXProjectionInfosSetYMag(p, *d); break;
        case kZNear: TVXProjectionInfosSetZNear(p, *d); break;
        case kZFar: TVXProjectionInfosSetZFar(p, *d); break;
        // Depth and aperture are narrowed to float: for 0.1 the model keeps the double, while the
        // engine is given about 0.100000001.
        case kFocalDistance: TVXCameraSetFocalDepth(c, static_cast<float>(*d)); break;
        case kAperture: TVXCameraSetAperture(c, static_cast<float>(*d)); break;
        default: break;
    }
}

Ref<VXKMV_Camera> VXKMV_Camera::copy() const {
    // Always a model wrapper on a new engine camera. The values are read through the getters, so
    // copying a presentation instance takes what the engine holds at that moment.
    Ref<VXKMV_Camera> c = camera();
    // Actions are disabled so that the setters below do not start implicit animations. Every path
    // from here must reach the commit.
    VXKMV_Transaction::begin();
    VXKMV_Transaction::setDisableActions(true);
    c->setName(name());
    c->setIdentifier(identifier());
    c->setFocalDistance(focalDistance());
    c->setAperture(aperture());
    c->setName(name());
    c->setXFov(xFov());
    c->setYFov(yFov());
    c->setZNear(zNear());
    c->setZFar(zFar());
    c->setXMag(xMag());
    c->setYMag(yMag());
    c->setUsesOrthographicProjection(usesOrthographicProjection());
    for (const std::string& key : animationKeys()) c->addAnimation(animationForKey(key).get(), key);
    VXKMV_Transaction::commit();
    return c;
}

std::string VXKMV_Camera::description() const {
    std::optional<std::string> n = name();
    const void* self = static_cast<const void*>(this);
    return n ? KsFormat("<VXKMV_Camera %p \"%@\">", self, *n) : KsFormat("<unnamed VXKMV_Camera %p>", self);
}

Ref<TVXAnimationTarget> VXKMV_Camera::targetForKey(const std::string& keyPath) {
    if (keyPath.empty()) return VXKMV_AnimationTargetWithValue(this);
    Ref<TVXModelDescription> d;
    {
        // The lock covers only the lookup; the Ref keeps the description alive after it is
        // released.
        VXKMV_SceneLocker hold(sceneRef());
        d = TVXRfTypeCopyModelInfoAtPath(cameraRef(), keyPath.c_str(), true);
    }
    // A path that resolves but has no address gives nothing to animate, so it is logged and
    // answers null like an unknown one.
    if (d && TVXModelDescriptionGetAddress(d.get())) return TVXAnimationTargetCreateWithModelDescription(d.get());
    VXKMV_LOG_ERR("Camera : %@ is not an animatable path", keyPath);
    return nullptr;
}

// A key added here also needs a branch in baseTypeForProperty, which otherwise answers 0, and in
// typeForProperty if its value is an object.
const std::vector<std::string>& VXKMV_Camera::propertyKeys() {
    static const std::vector<std::string> keys = {"name",
                                                  "xFov",
                                                  "yFov",
                                                  "zNear",
                                                  "zFar",
                                                  "xMag",
                                                  "yMag",
                                                  "usesOrthographicProjection",
                                                  "projectionTransform",
                                                  "focalDistance",
                                                  "aperture",
                                                  "presentationCamera"};
    return keys;
}

int VXKMV_Camera::baseTypeForProperty(const std::string& key) {
    if (key == "name" || key == "presentationCamera") return 5;
    if (key == "projectionTransform") return 11;
    // The bool flag shares the code of the doubles.
    for (const char* k :
         {"xFov", "yFov", "zNear", "zFar", "xMag", "yMag", "focalDistance", "aperture", "usesOrthographicProjection"})
        if (key == k) return 6;
    return 0;
}

VXKMV_Camera::~VXKMV_Camera() {
    // Done here because the base parts, and with them RfObject(), are still alive while this body
    // runs. Presentation instances leave the animations alone.
    if (!isPresentationInstance() && everAnimated()) removeAllAnimationsBeforeDying(RfObject());
}

void VXKMV_Camera::setSceneRef(TVXScene* scene) {
    if (scene == sceneRef()) return;
    // The scene change is passed in as a callback, letting the helper work on both sides of it.
    // The base class must be named: a plain setSceneRef call would dispatch back to this override
    // without end.
    moveAnimationsAcrossScenes([&] { VXKMV_SimpleWrapper::setSceneRef(scene); });
}

const VXKMV_ScriptSelectorTable& VXKMV_Camera::scriptSelectors() {
    // The camera adds no selectors of its own to the animatable ones.
    static const VXKMV_ScriptSelectorTable table = VXKMV_AnimatableScriptSelectors();
    return table;
}

// Must name a class for exactly the keys to which baseTypeForProperty answers 5.
std::string VXKMV_Camera::typeForProperty(const std::string& key) {
    if (key == "name") return "KsString";
    if (key == "presentationCamera") return "VXKMV_Camera";
    return "";
}
