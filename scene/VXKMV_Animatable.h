#pragma once
// The animation method set of the animatable wrappers (camera, light, node, geometry, morpher):
// the compositor's animations kept under keys, additions and removals carried to the engine's
// animation manager (the scene's, else the shared one) by animation commands, pause and resume at
// once, the animations a wrapper finds on its engine object, and the moving of animations when
// the wrapper changes scene. Start and stop reach the animation's delegate on the main thread;
// did-apply reaches it on the rendering thread, and only a delegate that asks for those events
// and takes them (both interfaces below) is given them.
//
// Animation commands: 0 add, 1 remove, 2 remove all, 3 remove all of a dying wrapper, 4 removal
// at completion, 5 the add of an engine group.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/animation/TVXAnimation.h"
#include "engine/animation/TVXAnimationTarget.h"
#include "platform/Ly/LyAnimation.h"
#include "scene/VXKMV_Wrapper.h"

// What a delegate implements to be told of every application of its animation.
class VXKMV_AnimationEventsRequest {
public:
    virtual ~VXKMV_AnimationEventsRequest() = default;
    virtual bool wantsAnimationEventsForAnimation(LyAnimation* animation) = 0;
};
class VXKMV_AnimationApplyObserver {
public:
    virtual ~VXKMV_AnimationApplyObserver() = default;
    virtual void animationDidApplyAtTime(LyAnimation* animation, double time) = 0;
};

class VXKMV_Animatable {
public:
    virtual ~VXKMV_Animatable() = default;

    // A null animation is logged and ignored; without a key one is made from the wrapper's
    // address and a counter of its class. The caller's object is kept; the engine gets a copy.
    void addAnimation(LyAnimation* animation, const std::optional<std::string>& key);
    void addAnimation(LyAnimation* animation) { addAnimation(animation, std::nullopt); }
    void removeAnimationForKey(const std::optional<std::string>& key);
    void removeAllAnimations();
    std::vector<std::string> animationKeys() const;
    // A copy of the animation kept under the key, or null.
    Ref<LyAnimation> animationForKey(const std::optional<std::string>& key) const;
    void pauseAnimationForKey(const std::string& key) { _pauseAnimation(true, key); }
    void resumeAnimationForKey(const std::string& key) { _pauseAnimation(false, key); }
    void _pauseAnimation(bool pause, const std::string& key);
    // The scene's manager, else the engine's shared one.
    RfTypeRef animationManager() const;
    // The removal of an animation that completed.
    void __removeAnimationForKey(const std::string& key);
    // The engine's animations of the engine object, under their engine keys.
    void _syncAnimations();

    // The target the wrapper's key path names, or null (logged by the wrapper).
    virtual Ref<TVXAnimationTarget> animationTargetForKey(const std::string& keyPath) = 0;
    virtual VXKMV_EntityWrapper* animatableWrapper() = 0;
    const VXKMV_EntityWrapper* animatableWrapper() const {
        return const_cast<VXKMV_Animatable*>(this)->animatableWrapper();
    }
    // The object commands go to and keys are made for, the engine object the animations live on,
    // and its scene: the wrapper's own unless the class animates another engine object.
    virtual KsObject* animatableObject() { return animatableWrapper(); }
    virtual RfTypeRef animatableEngineObject() const { return animatableWrapper()->RfObject(); }
    virtual TVXScene* animatableSceneRef() const { return animatableWrapper()->sceneRef(); }

    static void applyAnimationCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double duration);

protected:
    // For teardown: removes the engine object's animations from the manager, muted; with `onlyOwn`
    // only those under this object's keys (the engine object is shared).
    void removeAllAnimationsBeforeDying(RfTypeRef engineObject, bool onlyOwn = false);
    // A scene change: the animations are taken off, `swap` changes the scene, they are read back
    // and added again under their keys. Groups found on the engine object (a loaded file's) move
    // as engine groups with the targets their channels drove: those channels name their targets
    // from the scene's root and its library, which no key path of the wrapper can say.
    template <class F>
    void moveAnimationsAcrossScenes(F&& swap) {
        std::vector<std::pair<std::string, Ref<LyAnimation>>> moved;
        std::vector<std::pair<std::string, Ref<KsObject>>> engineGroups;
        for (const std::string& key : animationKeys()) {
            if (Ref<KsObject> group = engineGroupForKey(key))
                engineGroups.emplace_back(key, std::move(group));
            else
                moved.emplace_back(key, animationForKey(key));
        }
        if (!moved.empty() || !engineGroups.empty()) removeAllAnimations();
        swap();
        _syncAnimations();
        for (auto& [key, animation] : moved) addAnimation(animation.get(), key);
        for (auto& [key, group] : engineGroups) addEngineGroup(group.get(), key);
    }
    bool everAnimated() const { return everAnimated_; }

private:
    // The engine group under a key that came from the engine object, or null.
    Ref<KsObject> engineGroupForKey(const std::string& key) const;
    // Adds the engine group to the manager of the wrapper's scene.
    void addEngineGroup(KsObject* group, const std::string& key);

    std::map<std::string, Ref<LyAnimation>> animations_;
    // The keys whose animations were read from the engine object, not added through the wrapper.
    std::set<std::string> fromEngine_;
    bool everAnimated_ = false;
};

// Converts the copy for the wrapper and adds it to the manager under the key; null (logged) when
// it cannot. The engine animation carries the caller's animation as its client.
Ref<KsObject> VXKMV_AddAnimation(LyAnimation* copy, LyAnimation* client, VXKMV_Animatable* wrapper,
                                 const std::string& key, RfTypeRef manager);
// The engine callbacks of converted animations.
void VXKMV_AnimationDidStart(TVXAnimationRef animation);
void VXKMV_AnimationDidStop(TVXAnimationRef animation, bool finished, TVXAnimationManagerRef manager, RfTypeRef key);
void VXKMV_AnimationDidApply(TVXAnimationRef animation, TVXFloat time);
