/*
 * Ties each engine entity to the wrapper object that stands for it. The entity stores a box
 * holding a plain pointer to its wrapper, and one process-wide lock guards that pointer while
 * wrappers are made, replaced, destroyed or looked up. Name and identifier are also kept in the
 * wrapper: a new name travels to the engine as a queued command, while an identifier is written
 * directly. Presentation instances stay out of the box and read from the entity under the scene
 * lock.
 */
#include "scene/VXKMV_Wrapper.h"

#include <mutex>

#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Transaction.h"

KS_DEFINE_CLASS(VXKMV_WrapperBox, KsObject, nullptr)
KS_DEFINE_CLASS(VXKMV_EntityWrapper, KsObject, nullptr)

namespace {
std::mutex& wrapperLock() {
    // Allocated and never freed, so wrappers destroyed while the process exits still find a
    // working lock.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// The box is the dictionary's, which retains it; a wrapper writes its pointer.
VXKMV_WrapperBox* boxOf(RfTypeRef entity) {
    return const_cast<VXKMV_WrapperBox*>(ksCast<VXKMV_WrapperBox>(TVXEntityGetAttribute(entity, kTVXWrapperKey)));
}

// Points the entity's box at `wrapper`, storing a box when the entity has none. Under the lock.
void attach(RfTypeRef entity, const KsObject* wrapper) {
    // An existing box is reused, so the wrapper made last takes the entity over. If A and then B
    // wrap one entity, the box points at B, and destroying A later leaves it so.
    if (VXKMV_WrapperBox* box = boxOf(entity)) return box->setWrapper(wrapper);
    Ref<VXKMV_WrapperBox> box = makeRef<VXKMV_WrapperBox>(wrapper);
    TVXEntitySetAttribute(entity, kTVXWrapperKey, box.get(), false);
}

// Clears the entity's box when it points at `wrapper` (a wrapper made since keeps it). Under the lock.
void detach(RfTypeRef entity, const KsObject* wrapper) {
    if (VXKMV_WrapperBox* box = boxOf(entity); box && box->wrapper() == wrapper) box->setWrapper(nullptr);
}
}  // namespace

Ref<KsObject> VXKMV_CopyWrapperObject(RfTypeRef entity) {
    std::lock_guard<std::mutex> hold(wrapperLock());
    const KsObject* w = TVXEntityGetWrapper(entity);
    // A wrapper whose last reference is gone may still be in the box, its destructor waiting for
    // this lock. Its memory is still valid then, but tryRetain fails and the caller gets null
    // rather than a dying object.
    if (!w || !w->tryRetain()) return nullptr;
    return Ref<KsObject>::adopt(const_cast<KsObject*>(w));
}

// Returns a borrowed pointer and takes no lock. It must not take the wrapper lock, because
// VXKMV_CopyWrapperObject calls it while holding that mutex, which is not recursive.
const KsObject* TVXEntityGetWrapper(RfTypeRef entity) {
    if (!entity) return nullptr;
    const auto* box = ksCast<VXKMV_WrapperBox>(TVXEntityGetAttribute(entity, kTVXWrapperKey));
    return box ? box->wrapper() : nullptr;
}

void TVXEntityCommandApplyFunc(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double) {
    const auto* wrapper = dynamic_cast<const VXKMV_EntityWrapper*>(object);
    // The entity is looked up when the command runs, not when it was posted. Command 0 sets the
    // name and 1 the identifier; other numbers do nothing.
    if (!wrapper || !wrapper->RfObject()) return;
    if (commandID == 0) TVXEntitySetName(wrapper->RfObject(), arguments);
    if (commandID == 1) TVXEntitySetID(wrapper->RfObject(), arguments);
}

std::optional<std::string> VXKMV_TextOf(RfTypeRef string) {
    const std::string* text = string ? RfStringGetText(string) : nullptr;
    // An empty string stays a present, empty text; only a missing string or text becomes nullopt.
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

VXKMV_EntityWrapper::VXKMV_EntityWrapper(RfTypeRef entity, bool presentation)
    : entity_(const_cast<KsObject*>(entity)), presentationInstance_(presentation) {
    // A presentation instance is not entered in the box, so looking up the entity's wrapper keeps
    // finding the model one.
    if (entity && !presentation) {
        std::lock_guard<std::mutex> hold(wrapperLock());
        attach(entity, this);
    }
}

VXKMV_EntityWrapper::~VXKMV_EntityWrapper() {
    if (entity_ && !presentationInstance_) {
        // The scene lock comes before the wrapper lock, as in replaceEntity. Code that needs both
        // must keep this order, or two threads could each wait for the other.
        VXKMV_SceneLocker holdScene(sceneRef_.get());
        std::lock_guard<std::mutex> hold(wrapperLock());
        detach(entity_.get(), this);
    }
}

void VXKMV_EntityWrapper::replaceEntity(RfTypeRef entity) {
    if (entity == entity_.get()) return;
    VXKMV_SceneLocker holdScene(sceneRef_.get());
    std::lock_guard<std::mutex> hold(wrapperLock());
    if (!presentationInstance_) {
        // The old entity is released while entity_ still names it, so a later lookup through it no
        // longer reaches this wrapper.
        if (entity_) detach(entity_.get(), this);
        if (entity) attach(entity, this);
    }
    entity_ = const_cast<KsObject*>(entity);
}

void VXKMV_EntityWrapper::setSceneRef(TVXScene* scene) {
    if (sceneRef_.get() == scene) return;
    // The member changes before the hook runs, so _sceneRefDidChange already sees the new scene.
    sceneRef_ = scene;
    _sceneRefDidChange();
}

std::optional<std::string> VXKMV_EntityWrapper::name() const {
    // The model answers from its own copy, so a name just set is visible before its command has
    // reached the engine.
    if (!presentationInstance_) return name_;
    VXKMV_SceneLocker hold(sceneRef_.get());
    return VXKMV_TextOf(TVXEntityGetName(entity_.get()));
}

void VXKMV_EntityWrapper::setName(const std::optional<std::string>& name) {
    if (presentationInstance_)
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", "can't set the property %@ on the presentation instance %@",
                           name ? *name : std::string("(null)"), this);
    // Setting the same name twice posts one command. No name and an empty name count as different.
    if (name == name_) return;
    name_ = name;
    Ref<RfString> argument = name ? RfStringCreateWithText(*name) : nullptr;
    post(0, argument.get(), nullptr, true, TVXEntityCommandApplyFunc);
}

std::optional<std::string> VXKMV_EntityWrapper::identifier() const {
    if (!presentationInstance_) return identifier_;
    VXKMV_SceneLocker hold(sceneRef_.get());
    return VXKMV_TextOf(TVXEntityGetID(entity_.get()));
}

void VXKMV_EntityWrapper::setIdentifier(const std::optional<std::string>& identifier) {
    // Nothing is queued here: the engine has the new identifier when the call returns, which is
    // why the scene is locked for the whole change.
    VXKMV_SceneLocker hold(sceneRef_.get());
    identifier_ = identifier;
    if (!entity_) return;
    Ref<RfString> value = identifier ? RfStringCreateWithText(*identifier) : nullptr;
    TVXEntitySetID(entity_.get(), value.get());
}

void VXKMV_EntityWrapper::_syncEntityModel() {
    if (!entity_) return;
    // Overwrites the wrapper's copies with the engine's values, so a name still waiting in the
    // queue is not seen here.
    name_ = VXKMV_TextOf(TVXEntityGetName(entity_.get()));
    identifier_ = VXKMV_TextOf(TVXEntityGetID(entity_.get()));
}

bool VXKMV_EntityWrapper::reportPresentationSetter(const std::string& message) const {
    // False lets the calling setter go on; true tells it that the change was refused and that it
    // should stop.
    if (!presentationInstance_) return false;
    VXKMV_RAISE_ASSERT("_presentationInstance == 0", "%@", message);
    return true;
}

void VXKMV_EntityWrapper::post(uint64_t commandID, RfTypeRef arguments, const char* keyPath, bool canCollapse,
                               TVXCommandApply apply) {
    VXKMV_Transaction::postCommandWithContext(sceneRef_.get(), this, commandID, arguments, keyPath, canCollapse, apply);
}

void VXKMV_EntityWrapper::postWithKeyPath(uint64_t commandID, RfTypeRef arguments, RfTypeRef keyPath, bool canCollapse,
                                          TVXCommandApply apply) {
    VXKMV_Transaction::postCommand(sceneRef_.get(), this, entity_.get(), commandID, arguments, keyPath, canCollapse,
                                   apply);
}
