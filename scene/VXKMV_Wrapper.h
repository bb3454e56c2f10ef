#pragma once
// The pattern every object-layer wrapper follows. A wrapper stands for exactly one engine entity,
// which it retains. A model wrapper is found again through the entity: the entity carries, under
// the engine's wrapper attribute, a box with a non-owning pointer back to it, so that asking twice
// for the wrapper of one entity answers one object while it lives and a fresh one (read back from
// the engine) after it died. The box is stored once, without notices, by the entity's first
// wrapper and stays: later wrappers write only its pointer, and a dying one clears it. Wrappers
// die on whichever thread drops them last, and an entity in no scene has no lock to take, so the
// entity's attributes are never rewritten by a wrapper's coming and going.
// Presentation wrappers share the entity, leave the attribute alone and read the engine each time.
//
// Setters of a model wrapper change its model values and post commands (VXKMV_Transaction); the
// engine changes when they are applied. Direct reads and writes of the entity take the lock of the
// wrapper's scene when it has one.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/TVXEntity.h"
#include "engine/core/TVXScene.h"
#include "engine/transactions/TVXTransaction.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/core/KsObject.h"

// The box under the wrapper attribute.
class VXKMV_WrapperBox : public KsObject {
    KS_DECLARE_CLASS(VXKMV_WrapperBox)
public:
    explicit VXKMV_WrapperBox(const KsObject* wrapper) : wrapper_(wrapper) {}
    const KsObject* wrapper() const { return wrapper_.load(std::memory_order_acquire); }
    // Written under the wrapper lock; read without it by TVXEntityGetWrapper.
    void setWrapper(const KsObject* wrapper) { wrapper_.store(wrapper, std::memory_order_release); }

private:
    std::atomic<const KsObject*> wrapper_;
};

// The wrapper the entity points at (borrowed), or null for a null entity or one without wrapper.
const KsObject* TVXEntityGetWrapper(RfTypeRef entity);

// The live wrapper of the entity with a new reference, or null: a wrapper whose last reference is
// being dropped on another thread counts as none. The box is read, and written by wrappers that
// are made or die, under one lock, so that a dying wrapper is never handed out.
Ref<KsObject> VXKMV_CopyWrapperObject(RfTypeRef entity);
template <class T>
Ref<T> VXKMV_CopyWrapper(RfTypeRef entity) {
    Ref<KsObject> w = VXKMV_CopyWrapperObject(entity);
    return Ref<T>(dynamic_cast<T*>(w.get()));
}

// Entity commands: 0 sets the engine name to the argument, 1 the identifier.
void TVXEntityCommandApplyFunc(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double duration);

// Holds a scene's lock while it lives; nothing for a null scene.
class VXKMV_SceneLocker {
public:
    explicit VXKMV_SceneLocker(TVXScene* scene) : scene_(scene) {
        if (scene_) TVXSceneLock(scene_);
    }
    ~VXKMV_SceneLocker() {
        if (scene_) TVXSceneUnlock(scene_);
    }
    VXKMV_SceneLocker(const VXKMV_SceneLocker&) = delete;
    VXKMV_SceneLocker& operator=(const VXKMV_SceneLocker&) = delete;

private:
    TVXScene* scene_;
};

// What every entity wrapper holds: the fields its state object shares with every class.
class VXKMV_EntityWrapper : public KsObject, public KsKeyValueCoding {
    KS_DECLARE_CLASS(VXKMV_EntityWrapper)
public:
    ~VXKMV_EntityWrapper() override;

    // The engine entity, not retained for the caller.
    RfTypeRef RfObject() const { return entity_.get(); }
    bool isPresentationInstance() const { return presentationInstance_; }

    TVXScene* sceneRef() const { return sceneRef_.get(); }
    // Retains the new scene; then the class's hook.
    virtual void setSceneRef(TVXScene* scene);

    std::optional<std::string> name() const;
    // Posts entity command 0 unless both names are null or equal.
    void setName(const std::optional<std::string>& name);
    std::optional<std::string> identifier() const;
    // Sets the engine identifier at once, under the scene lock.
    void setIdentifier(const std::optional<std::string>& identifier);

    // Copies name and identifier from the entity.
    void _syncEntityModel();

protected:
    // A model wrapper (the attribute points at it) or a presentation one of the entity.
    VXKMV_EntityWrapper(RfTypeRef entity, bool presentation);
    virtual void _sceneRefDidChange() {}
    // A model wrapper that stands for another engine entity from now on: the back reference
    // moves with it, so that the old entity keeps none to a wrapper that may die.
    void replaceEntity(RfTypeRef entity);
    // Logs the presentation-instance assertion with the message; answers whether it fired.
    bool reportPresentationSetter(const std::string& message) const;
    void post(uint64_t commandID, RfTypeRef arguments, const char* keyPath, bool canCollapse, TVXCommandApply apply);
    // With the key path as an engine string the caller keeps (no string is made per command).
    void postWithKeyPath(uint64_t commandID, RfTypeRef arguments, RfTypeRef keyPath, bool canCollapse,
                         TVXCommandApply apply);

private:
    Ref<KsObject> entity_;
    Ref<TVXScene> sceneRef_;
    bool presentationInstance_;
    std::optional<std::string> name_;
    std::optional<std::string> identifier_;
};

// The text of an engine string, or none.
std::optional<std::string> VXKMV_TextOf(RfTypeRef string);
