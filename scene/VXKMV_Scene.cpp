/*
 * Wraps one engine scene as an object that scripts and animations can address by key. Times and
 * speed live in the engine scene and are reached under its lock, while the root node's wrapper and
 * the user attributes are kept here. The root wrapper is made on demand and cached, and most
 * lookups start from it: a key is tried as a fixed property or path form first, then as the name
 * of a node in the tree.
 */
#include "scene/VXKMV_Scene.h"

#include <atomic>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXAnimationTarget.h"
#include "platform/Ks/url/KsURL.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_SceneSource.h"

const char* const kSceneStartTimeAttributeKey = "kSceneStartTimeAttributeKey";
const char* const kSceneEndTimeAttributeKey = "kSceneEndTimeAttributeKey";
const char* const kSceneFrameRateAttributeKey = "kSceneFrameRateAttributeKey";

KS_DEFINE_CLASS(VXKMV_Scene, VXKMV_EntityWrapper, nullptr)

VXKMV_Scene::VXKMV_Scene(TVXScene* scene) : VXKMV_EntityWrapper(scene, false) {
    setSceneRef(scene);
    _syncEntityModel();
    // Done at once so that an engine scene without a root is given an empty one before anyone uses
    // the wrapper.
    rootNodeOnDemand();
}

VXKMV_Scene::~VXKMV_Scene() {
    // The node tree is told first, while the engine scene it is handed can still be reached.
    if (rootNode_) rootNode_->sceneWillDie(sceneRef());
    if (sceneRef()) TVXSceneWillDie(sceneRef());
}

Ref<VXKMV_Scene> VXKMV_Scene::scene() {
    // Scenes made here play animations: their engine scene gets an animation manager.
    TVXAnimationManagerInstallSceneFactory();
    // The factory must be installed before TVXSceneCreate runs. The temporary reference keeps the
    // new engine scene alive until the wrapper is built.
    return makeWithSceneRef(TVXSceneCreate().get());
}

// Accepts a string or a URL object. A load that fails is logged and ends, like an argument of
// another kind, in a new scene, so a script does not have to handle a load error.
Ref<VXKMV_Scene> VXKMV_Scene::sceneForScript(const KsValue& argument) {
    Ref<KsURL> url;
    if (const std::string* text = argument.getIfString()) {
        url = KsURL::URLWithString(*text);
        if (!url || url->scheme().empty()) url = KsURL::fileURLWithPath(*text);
    } else if (auto* given = argument.getIfObject<KsURL>()) {
        url = Ref<KsURL>(given);
    }
    if (url) {
        Ref<VXKMV_SceneSource> source = VXKMV_SceneSource::sceneSourceWithURL(url.get(), nullptr);
        Ref<KsError> error;
        if (Ref<VXKMV_Scene> loaded = source ? source->sceneWithOptions(nullptr, &error) : nullptr) return loaded;
        VXKMV_LOG_WARN("failed to load scene at %@", url->absoluteString());
    }
    return scene();
}

Ref<VXKMV_Scene> VXKMV_Scene::sceneWithSceneRef(TVXScene* scene) {
    if (!scene) return nullptr;
    // An existing wrapper is reused, so that one engine scene does not end up with two wrappers
    // holding separate attributes and root caches.
    if (Ref<VXKMV_Scene> w = VXKMV_CopyWrapper<VXKMV_Scene>(scene)) return w;
    return makeWithSceneRef(scene);
}

// Does not look for an existing wrapper; callers either have a brand-new engine scene or have
// looked already. The reference that new creates is adopted, not added to.
Ref<VXKMV_Scene> VXKMV_Scene::makeWithSceneRef(TVXScene* scene) {
    return scene ? Ref<VXKMV_Scene>::adopt(new VXKMV_Scene(scene)) : nullptr;
}

Ref<VXKMV_Node> VXKMV_Scene::rootNodeOnDemand() const {
    if (rootNode_ || !sceneRef()) return rootNode_;
    auto* self = const_cast<VXKMV_Scene*>(this);
    // Held over both the look-up and the installation of a root. setRootNode takes the same lock
    // again inside this one, so the lock has to allow nesting.
    VXKMV_SceneLocker hold(sceneRef());
    if (TVXNode* root = VXTVX_SceneGetRootNode(sceneRef())) {
        rootNode_ = VXKMV_Node::nodeWithNodeRef(root);
        if (rootNode_) rootNode_->setScene(self);
    } else {
        self->setRootNode(VXKMV_Node::node().get());
    }
    return rootNode_;
}

Ref<VXKMV_Node> VXKMV_Scene::rootNode() { return rootNodeOnDemand(); }

// Setting the current node again does nothing. Null clears the root on both sides, after which
// rootNodeOnDemand asks the engine again and installs an empty node if it reports none.
void VXKMV_Scene::setRootNode(VXKMV_Node* node) {
    if (node == rootNode_.get()) return;
    rootNode_ = node;
    if (node) node->setScene(this);
    VXKMV_SceneLocker hold(sceneRef());
    if (sceneRef()) TVXSceneSetRootNode(sceneRef(), node ? node->nodeRef() : nullptr);
}

Ref<VXKMV_Node> VXKMV_Scene::root() {
    static std::atomic<bool> told{false};
    // The atomic exchange lets one caller through, so the message appears once per process even
    // when several threads call.
    if (!told.exchange(true)) VXKMV_LOG_ERR("[VXKMV_Scene root] is deprecated, use rootNode instead");
    return rootNode();
}

// Without an engine scene this getter and the three like it below answer 0, and their setters drop
// the value.
double VXKMV_Scene::startTime() const {
    VXKMV_SceneLocker hold(sceneRef());
    return sceneRef() ? TVXSceneGetStartTime(sceneRef()) : 0;
}
void VXKMV_Scene::setStartTime(double time) {
    VXKMV_SceneLocker hold(sceneRef());
    if (sceneRef()) TVXSceneSetStartTime(sceneRef(), time);
}
double VXKMV_Scene::endTime() const {
    VXKMV_SceneLocker hold(sceneRef());
    return sceneRef() ? TVXSceneGetEndTime(sceneRef()) : 0;
}
void VXKMV_Scene::setEndTime(double time) {
    VXKMV_SceneLocker hold(sceneRef());
    if (sceneRef()) TVXSceneSetEndTime(sceneRef(), time);
}
double VXKMV_Scene::frameRate() const {
    VXKMV_SceneLocker hold(sceneRef());
    return sceneRef() ? TVXSceneGetFrameRate(sceneRef()) : 0;
}
void VXKMV_Scene::setFrameRate(double rate) {
    VXKMV_SceneLocker hold(sceneRef());
    if (sceneRef()) TVXSceneSetFrameRate(sceneRef(), rate);
}
double VXKMV_Scene::playbackSpeed() const {
    VXKMV_SceneLocker hold(sceneRef());
    return sceneRef() ? TVXSceneGetPlaybackSpeed(sceneRef()) : 0;
}
void VXKMV_Scene::setPlaybackSpeed(double speed) {
    VXKMV_SceneLocker hold(sceneRef());
    if (sceneRef()) TVXSceneSetPlaybackSpeed(sceneRef(), speed);
}

// The three time keys are forwarded to the engine scene and never enter the map, so attribute and
// property cannot disagree. For other keys a null value means removal.
void VXKMV_Scene::setAttribute(const KsValue& value, const std::string& key) {
    if (key == kSceneStartTimeAttributeKey) return setStartTime(value.doubleValue());
    if (key == kSceneEndTimeAttributeKey) return setEndTime(value.doubleValue());
    if (key == kSceneFrameRateAttributeKey) return setFrameRate(value.doubleValue());
    if (value.isNull()) {
        if (!userAttributes_) return;
        userAttributes_->erase(key);
        // The map exists only while it has entries: setting one key and then setting it to null
        // leaves userAttributes_ null again.
        if (userAttributes_->empty()) userAttributes_.reset();
        return;
    }
    if (!userAttributes_) userAttributes_ = std::make_unique<std::map<std::string, KsValue>>();
    (*userAttributes_)[key] = value;
}

// An unknown key gives a null value, but the time keys give a number even when nobody has set
// them.
KsValue VXKMV_Scene::attributeForKey(const std::string& key) const {
    if (key == kSceneStartTimeAttributeKey) return KsValue(startTime());
    if (key == kSceneEndTimeAttributeKey) return KsValue(endTime());
    if (key == kSceneFrameRateAttributeKey) return KsValue(frameRate());
    if (!userAttributes_) return KsValue();
    auto it = userAttributes_->find(key);
    return it == userAttributes_->end() ? KsValue() : it->second;
}

void VXKMV_Scene::setLibrary(RfTypeRef library) { library_ = const_cast<KsObject*>(library); }

// Each call needs a matching unlock on the same wrapper; both do nothing without an engine scene.
void VXKMV_Scene::lock() const {
    if (sceneRef()) TVXSceneLock(sceneRef());
}
void VXKMV_Scene::unlock() const {
    if (sceneRef()) TVXSceneUnlock(sceneRef());
}

std::string VXKMV_Scene::description() const {
    return KsFormat("<VXKMV_Scene %p, rootNode = %@>", static_cast<const void*>(this), rootNode_);
}

Ref<TVXAnimationTarget> VXKMV_Scene::targetForKey(const std::string& keyPath) {
    const size_t dot = keyPath.find('.');
    // Without a dot, substr takes the whole path. "root.position.x" splits into "root" and
    // "position.x", and the root resolves the rest; plain "root" passes it an empty path, as the
    // named-node case at the end does.
    const std::string first = keyPath.substr(0, dot);
    if (first == "root") {
        Ref<VXKMV_Node> root = rootNode();
        return root ? root->targetForKey(dot == std::string::npos ? "" : keyPath.substr(dot + 1)) : nullptr;
    }
    if (keyPath.rfind("nodeNamed(", 0) == 0 || keyPath.rfind("children[", 0) == 0) {
        Ref<VXKMV_Node> root = rootNode();
        return root ? root->targetForKey(keyPath) : nullptr;
    }
    // Anything else is a node's name as a whole, dots included, searched through the tree; no
    // match gives no target.
    Ref<VXKMV_Node> node = rootNode_ ? rootNode_->childNodeWithName(keyPath, true) : nullptr;
    return node ? node->targetForKey("") : nullptr;
}

// The fixed keys win over node names: a node called "startTime" is not found by its bare name
// here, though the "nodeNamed(" form still goes to the root.
KsValue VXKMV_Scene::valueForKey(const std::string& key) const {
    if (key == "rootNode") {
        Ref<VXKMV_Node> root = rootNodeOnDemand();
        return root ? KsValue(root) : KsValue();
    }
    if (key == "startTime") return KsValue(startTime());
    if (key == "endTime") return KsValue(endTime());
    if (key == "frameRate") return KsValue(frameRate());
    return valueForUndefinedKey(key);
}

KsValue VXKMV_Scene::valueForUndefinedKey(const std::string& key) const {
    Ref<VXKMV_Node> root = rootNodeOnDemand();
    // This form ends here even when the root finds nothing; only bare names go on to the default
    // handling below.
    if (key.rfind("nodeNamed(", 0) == 0) return root ? root->valueForKey(key) : KsValue();
    if (root)
        if (Ref<VXKMV_Node> node = root->childNodeWithName(key, true)) return KsValue(node);
    return KsKeyValueCoding::valueForUndefinedKey(key);
}

// A key added here also needs its case in valueForKey and baseTypeForProperty, or it falls to the
// node-name search and to type 0.
const std::vector<std::string>& VXKMV_Scene::propertyKeys() {
    static const std::vector<std::string> keys = {"rootNode", "startTime", "endTime", "frameRate"};
    return keys;
}

int VXKMV_Scene::baseTypeForProperty(const std::string& key) {
    if (key == "rootNode") return 5;
    for (const char* k : {"startTime", "endTime", "frameRate"})
        if (key == k) return 6;
    return 0;
}
