/*
 * Keeps animations under keys for an animatable object and mirrors every change to the engine's
 * animation manager. Adding and removing first update the local map, then post a command;
 * applyAnimationCommand later carries it out on the manager, where VXKMV_AddAnimation converts the
 * posted copy into an engine animation. The engine reports back through the did-start, did-stop
 * and did-apply callbacks, which find the caller's animation as the client of the engine one. A
 * finished animation leaves its key through the same command path. A locked table, shared by the
 * process, lets the did-stop callback find an owner that is not the engine object's own wrapper.
 */
#include "scene/VXKMV_Animatable.h"

#include <mutex>
#include <tuple>

#include "engine/animation/TVXAnimationGroup.h"
#include "engine/animation/TVXAnimationManager.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"
#include "platform/Sys/SysLog.h"
#include "scene/VXKMV_AnimationConversion.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Transaction.h"

namespace {

// Each id fixes the layout of the command's arguments, which applyAnimationCommand reads by index.
// Add takes manager, copy, client, key; both single removals take manager, key; the engine group
// takes manager, group, key; the dying removal takes engine object, manager, then optional keys.
// Remove all passes the bare manager with no array around it. Change a layout at the poster and
// the reader together.
enum : uint64_t {
    kAdd = 0,
    kRemove = 1,
    kRemoveAll = 2,
    kRemoveAllOfDying = 3,
    kRemoveAtCompletion = 4,
    kAddEngineGroup = 5
};

// A checked cast: null or an object of another type gives null, so callers test the result before
// using the manager.
TVXAnimationManager* managerOf(RfTypeRef object) {
    return object && RfGetTypeID(object) == TVXAnimationManagerGetTypeID()
               ? static_cast<TVXAnimationManager*>(const_cast<KsObject*>(object))
               : nullptr;
}

// Callers pass strings whose only Ref ends with the calling statement, so the array must hold its
// own reference to each element until the command has run.
Ref<RfArray> arrayOf(std::initializer_list<RfTypeRef> objects) {
    Ref<RfArray> a = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    for (RfTypeRef o : objects) RfArrayAppendValue(a.get(), o);
    return a;
}

// Keys made per class: the class's own counter.
int32_t nextKeyNumber(const std::string& className) {
    // The lock and the map are created once and never deleted, so they stay usable while other
    // statics are being destroyed at exit.
    static std::mutex* lock = new std::mutex;
    static auto* counters = new std::map<std::string, int32_t>;
    std::lock_guard<std::mutex> hold(*lock);
    // A class seen for the first time starts at 0 and the increment follows the read, so its keys
    // get 0, 1, 2 and so on across all its objects.
    return (*counters)[className]++;
}

// On the main thread fn runs before this returns; from another thread it is handed to the main run
// loop, so fn must own whatever it captures.
void onMainThread(std::function<void()> fn) {
    if (KsThread::isMainThread())
        fn();
    else
        KsRunLoop::performOnMainThread(std::move(fn), false);
}

// The animatable objects that animate an engine object not wrapped by themselves (a material
// property animates its material's effect), by engine object and key, for the removal of the
// animations that complete.
struct SharedOwnerEntry {
    // The engine object is held as a bare pointer and serves as an identity only: the entry does
    // not keep it alive, and ordering goes by address, then key.
    RfTypeRef engine;
    std::string key;
    bool operator<(const SharedOwnerEntry& o) const { return std::tie(engine, key) < std::tie(o.engine, o.key); }
};
// Hold this lock around every use of sharedOwners(), as the callbacks and the commands may come
// from different threads.
std::mutex& sharedOwnersLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// The owners are weak, so an entry here never prolongs the life of an animatable object.
std::map<SharedOwnerEntry, WeakRef<KsObject>>& sharedOwners() {
    static auto* owners = new std::map<SharedOwnerEntry, WeakRef<KsObject>>;
    return *owners;
}
// The object animating the engine object under the key, taken out of the table.
Ref<KsObject> takeSharedOwner(RfTypeRef engine, const std::string& key) {
    std::lock_guard<std::mutex> hold(sharedOwnersLock());
    auto found = sharedOwners().find({engine, key});
    if (found == sharedOwners().end()) return nullptr;
    // This may be null when the owner has died since; the entry is erased either way, and the
    // caller falls back to the engine object's wrapper.
    Ref<KsObject> owner = found->second.lock();
    sharedOwners().erase(found);
    return owner;
}

void rememberSharedOwner(KsObject* animatable, RfTypeRef engine, const std::string& key) {
    // An engine object's own wrapper needs no entry, because VXKMV_AnimationDidStop can reach it
    // from the engine object itself.
    if (animatable == TVXEntityGetWrapper(engine)) return;
    std::lock_guard<std::mutex> hold(sharedOwnersLock());
    sharedOwners()[{engine, key}] = WeakRef<KsObject>(animatable);
}

LyAnimation* clientOf(TVXAnimationRef animation) {
    return ksCast<LyAnimation>(const_cast<KsObject*>(TVXAnimationGetClientAnimation(animation)));
}

}  // namespace

// Records the caller's object at once, so animationKeys and animationForKey see it before the
// command is applied, while the engine side works from the copy.
void VXKMV_Animatable::addAnimation(LyAnimation* animation, const std::optional<std::string>& key) {
    KsObject* w = animatableObject();
    if (!animation) {
        VXKMV_LOG_ERR("attempt to add a null animation on %@", static_cast<const KsObject*>(w));
        return;
    }
    // The default duration below is written to the copy alone; the caller's object still reads 0
    // afterwards.
    Ref<LyAnimation> copy = animation->copy();
    // The transaction's duration is read now, while the caller's transaction is the current one.
    // With actions disabled the 0 stays and rebaseTiming settles it when the command runs.
    if (copy->duration() == 0 && !VXKMV_Transaction::disableActions())
        copy->setDuration(VXKMV_Transaction::animationDuration());
    // A made key joins the object's address and the class counter, such as 0x1000-0 and then
    // 0x1000-1, so repeated adds without a key do not replace one another.
    const std::string k = key ? *key : KsFormat("%p-%d", static_cast<const void*>(w), nextKeyNumber(w->className()));
    animations_[k] = animation;
    // The key now belongs to the caller's animation, so a scene change must move it as a
    // compositor animation and not look for an engine group under it.
    fromEngine_.erase(k);
    everAnimated_ = true;
    Ref<RfString> keyString = RfStringCreateWithText(k);
    Ref<RfArray> args = arrayOf({animationManager(), copy.get(), animation, keyString.get()});
    VXKMV_Transaction::postCommandWithContext(animatableSceneRef(), w, kAdd, args.get(), nullptr, false,
                                              applyAnimationCommand);
}

void VXKMV_Animatable::removeAnimationForKey(const std::optional<std::string>& key) {
    if (!key) return;
    animations_.erase(*key);
    fromEngine_.erase(*key);
    Ref<RfArray> args = arrayOf({animationManager(), RfStringCreateWithText(*key).get()});
    VXKMV_Transaction::postCommandWithContext(animatableSceneRef(), animatableObject(), kRemove, args.get(), nullptr,
                                              false, applyAnimationCommand);
}

// Differs from removeAnimationForKey in the command id alone, which makes the manager use its exec
// removal instead of the removal by key.
void VXKMV_Animatable::__removeAnimationForKey(const std::string& key) {
    animations_.erase(key);
    fromEngine_.erase(key);
    Ref<RfArray> args = arrayOf({animationManager(), RfStringCreateWithText(key).get()});
    VXKMV_Transaction::postCommandWithContext(animatableSceneRef(), animatableObject(), kRemoveAtCompletion, args.get(),
                                              nullptr, false, applyAnimationCommand);
}

void VXKMV_Animatable::removeAllAnimations() {
    // An engine object shared with others loses only the animations under this object's keys.
    if (animatableObject() != TVXEntityGetWrapper(animatableEngineObject())) {
        // animationKeys returns a separate list, so erasing from the map inside the loop does not
        // disturb the iteration.
        for (const std::string& key : animationKeys()) removeAnimationForKey(key);
        return;
    }
    animations_.clear();
    fromEngine_.clear();
    // The manager itself is the argument here, which is why applyAnimationCommand handles this id
    // before it requires an array.
    VXKMV_Transaction::postCommandWithContext(animatableSceneRef(), animatableObject(), kRemoveAll, animationManager(),
                                              nullptr, false, applyAnimationCommand);
}

std::vector<std::string> VXKMV_Animatable::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& entry : animations_) keys.push_back(entry.first);
    return keys;
}

Ref<LyAnimation> VXKMV_Animatable::animationForKey(const std::optional<std::string>& key) const {
    if (!key) return nullptr;
    auto found = animations_.find(*key);
    // A copy is handed out so that changing the result does not alter the animation kept under the
    // key.
    return found == animations_.end() ? nullptr : found->second->copy();
}

void VXKMV_Animatable::_pauseAnimation(bool pause, const std::string& key) {
    // Pausing posts no command: it acts on the manager directly, so the scene lock has to be held
    // for the call.
    VXKMV_SceneLocker hold(animatableSceneRef());
    if (TVXAnimationManager* m = managerOf(animationManager()); m && animatableEngineObject())
        TVXAnimationManagerPauseAnimationForKey(m, animatableEngineObject(), key.c_str(), pause);
}

// The posting methods read this when they post and send the result along, so a removal posted
// before a scene change still reaches the old scene's manager.
RfTypeRef VXKMV_Animatable::animationManager() const {
    TVXScene* scene = animatableSceneRef();
    return scene ? TVXSceneGetAnimationManager(scene) : TVXAnimationManagerGetSharedInstance();
}

// Rebuilds the local map from what the engine holds. Both containers are emptied first, so without
// a manager, an engine object or animations the result is empty, and entries unknown to the engine
// are dropped.
void VXKMV_Animatable::_syncAnimations() {
    animations_.clear();
    fromEngine_.clear();
    RfTypeRef engine = animatableEngineObject();
    TVXAnimationManager* m = managerOf(animationManager());
    if (!m || !engine) return;
    RfDictionaryRef found = TVXAnimationManagerGetAnimationsForObject(m, engine);
    const RfIndex n = found ? RfDictionaryGetCount(found) : 0;
    if (n == 0) return;
    std::vector<const void*> keys(static_cast<size_t>(n)), nodes(static_cast<size_t>(n));
    // The two vectors run in parallel: nodes[i] belongs to keys[i].
    RfDictionaryGetKeysAndValues(found, keys.data(), nodes.data());
    for (RfIndex i = 0; i < n; ++i) {
        const std::string* key = RfStringGetText(static_cast<RfTypeRef>(keys[size_t(i)]));
        auto* node = static_cast<TVXAnimationNode*>(const_cast<void*>(nodes[size_t(i)]));
        if (!key || !node) continue;
        // An animation that cannot be converted is skipped, and its key then appears neither in
        // the map nor in fromEngine_.
        if (Ref<LyAnimation> a = VXKMV_AnimationToLyAnimation(TVXAnimationNodeGetAnimation(node))) {
            animations_[*key] = a;
            fromEngine_.insert(*key);
            everAnimated_ = true;
        }
    }
}

namespace {
// Sets on the group's channels the targets its play resolved: the play's members follow the
// channels that have an animation, then the sub-groups, in order.
void takeResolvedTargets(TVXAnimationGroup* group, TVXAnimationNode* play) {
    // A cursor over the play's children, advanced only for channels that have an animation. With
    // three channels, the second one empty, and one sub-group, children 0 and 1 go to channels 0
    // and 2, and child 2 goes to the sub-group.
    RfIndex member = 0;
    const RfIndex members = play ? TVXAnimationNodeGetChildCount(play) : 0;
    for (RfIndex i = 0, n = TVXAnimationGroupGetAnimationChannelsCount(group); i < n; ++i) {
        TVXAnimationChannel* channel = TVXAnimationGroupGetAnimationChannelAtIndex(group, i);
        if (!channel || !TVXAnimationChannelGetAnimation(channel) || member >= members) continue;
        TVXAnimationStack* stack = TVXAnimationNodeGetStack(TVXAnimationNodeGetChildAtIndex(play, member++));
        // A member without a resolved target leaves the channel's own target as it was.
        if (stack && stack->target) TVXAnimationChannelSetTarget(channel, stack->target);
    }
    // Continues with the same cursor, so this loop must follow the channel loop; the bound on
    // members stops it when the play has fewer children than the group has parts.
    for (RfIndex i = 0, n = TVXAnimationGroupGetSubGroupsCount(group); i < n && member < members; ++i)
        takeResolvedTargets(TVXAnimationGroupGetSubGroupAtIndex(group, i),
                            TVXAnimationNodeGetChildAtIndex(play, member++));
}
}  // namespace

Ref<KsObject> VXKMV_Animatable::engineGroupForKey(const std::string& key) const {
    // Keys added through the wrapper give null, which tells moveAnimationsAcrossScenes to move
    // them as compositor animations.
    if (!fromEngine_.count(key)) return nullptr;
    TVXAnimationManager* m = managerOf(animationManager());
    RfTypeRef engine = animatableEngineObject();
    TVXAnimationNode* play = m && engine ? TVXAnimationManagerGetAnimationNodeForKey(m, engine, key.c_str()) : nullptr;
    RfTypeRef found = play ? TVXAnimationNodeGetAnimation(play) : nullptr;
    if (!found || RfGetTypeID(found) != TVXAnimationGroupGetTypeID()) return nullptr;
    // A copy whose channels keep the values they drove: the engine object keeps them in any scene.
    Ref<RfInstance> copy = TVXAnimationCreateCopy(found);
    auto* group = TVXObjectCast<TVXAnimationGroup>(copy.get());
    if (!group) return nullptr;
    // The targets come from the running play but are written to the copy, so the group that is
    // still playing is not changed.
    takeResolvedTargets(group, play);
    return Ref<KsObject>(group);
}

void VXKMV_Animatable::addEngineGroup(KsObject* group, const std::string& key) {
    // The converted form only serves lookups by key; the command below carries the engine group
    // itself, and is posted even when the conversion gives nothing.
    if (Ref<LyAnimation> a = VXKMV_AnimationToLyAnimation(group)) {
        animations_[key] = a;
        fromEngine_.insert(key);
    }
    Ref<RfArray> args = arrayOf({animationManager(), group, RfStringCreateWithText(key).get()});
    VXKMV_Transaction::postCommandWithContext(animatableSceneRef(), animatableObject(), kAddEngineGroup, args.get(),
                                              nullptr, false, applyAnimationCommand);
}

void VXKMV_Animatable::removeAllAnimationsBeforeDying(RfTypeRef engineObject, bool onlyOwn) {
    RfTypeRef manager = animationManager();
    if (!engineObject || !manager) return;
    // The command is posted without an object because the wrapper is going away, so everything
    // needed to apply it travels in this array.
    Ref<RfArray> args = arrayOf({engineObject, manager});
    if (onlyOwn)
        for (const std::string& key : animationKeys())
            RfArrayAppendValue(args.get(), RfStringCreateWithText(key).get());
    VXKMV_Transaction::begin();
    VXKMV_Transaction::setDisableActions(true);
    TVXTransactionSetMuteMode(true);
    VXKMV_Transaction::postCommandWithContext(animatableSceneRef(), nullptr, kRemoveAllOfDying, args.get(), nullptr,
                                              false, applyAnimationCommand);
    VXKMV_Transaction::commit();
}

void VXKMV_Animatable::applyAnimationCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double) {
    RfArrayRef args = RfArrayCast(arguments);
    // Handled before the object is looked at, since this command is posted with a null object.
    if (commandID == kRemoveAllOfDying) {
        RfTypeRef engine = args ? RfArrayGetObjectAtIndex(args, 0) : nullptr;
        TVXAnimationManager* m = managerOf(args ? RfArrayGetObjectAtIndex(args, 1) : nullptr);
        if (!engine || !m) return;
        if (RfArrayGetCount(args) == 2) TVXAnimationManagerRemoveAnimationsForObject(m, engine);
        // Keys begin at index 2, after the engine object and the manager.
        for (RfIndex i = 2; i < RfArrayGetCount(args); ++i)
            if (const std::string* key = RfStringGetText(RfArrayGetObjectAtIndex(args, i)))
                TVXAnimationManagerRemoveAnimationForKey(m, engine, key->c_str());
        return;
    }
    auto* animatable = dynamic_cast<VXKMV_Animatable*>(const_cast<KsObject*>(object));
    if (!animatable) return;
    // The engine object is read when the command is applied, unlike the manager, which was fixed
    // when it was posted.
    RfTypeRef engine = animatable->animatableEngineObject();
    if (commandID == kRemoveAll) {
        if (TVXAnimationManager* m = managerOf(arguments); m && engine)
            TVXAnimationManagerRemoveAnimationsForObject(m, engine);
        return;
    }
    if (!args) return;
    TVXAnimationManager* m = managerOf(RfArrayGetObjectAtIndex(args, 0));
    if (commandID == kAddEngineGroup) {
        RfTypeRef group = RfArrayGetObjectAtIndex(args, 1);
        const std::string* key = RfStringGetText(RfArrayGetObjectAtIndex(args, 2));
        if (m && group && key && engine) TVXAnimationManagerAddAnimationGroupForKey(m, group, engine, key->c_str());
        return;
    }
    if (commandID == kAdd) {
        auto* copy = ksCast<LyAnimation>(const_cast<KsObject*>(RfArrayGetObjectAtIndex(args, 1)));
        auto* client = ksCast<LyAnimation>(const_cast<KsObject*>(RfArrayGetObjectAtIndex(args, 2)));
        const std::string* key = RfStringGetText(RfArrayGetObjectAtIndex(args, 3));
        // The animation already under the key goes first, before the conversion is tried, so it is
        // gone even when the new one cannot be converted.
        if (key && m && engine) TVXAnimationManagerExecRemoveAnimation(m, engine, key->c_str());
        if (!VXKMV_AddAnimation(copy, client, animatable, key ? *key : std::string(), m))
            VXKMV_LOG("failed to add an animation to %@ key=%@", object, key ? *key : std::string("(null)"));
        return;
    }
    const std::string* key = RfStringGetText(RfArrayGetObjectAtIndex(args, 1));
    if (!m || !engine || !key) return;
    if (commandID == kRemove) TVXAnimationManagerRemoveAnimationForKey(m, engine, key->c_str());
    if (commandID == kRemoveAtCompletion) TVXAnimationManagerExecRemoveAnimation(m, engine, key->c_str());
}

namespace {
// Settles the timing of a converted animation before it is added. A duration of 0 becomes the
// transaction's, or 0.25 when that is 0 too.
void rebaseTiming(TVXAnimationRef e) {
    if (TVXAnimationGetDuration(e) == 0) {
        double d = VXKMV_Transaction::animationDuration();
        TVXAnimationSetDuration(e, d != 0 ? d : 0.25);
    }
    // A begin time on the absolute clock becomes an offset from the transaction's time: 12.5 at an
    // atomic time of 10 becomes 2.5. Zero means none was set and stays 0; scene-based times are
    // left alone.
    if (!TVXAnimationGetIsSceneTimeBased(e) && TVXAnimationGetBeginTime(e) != 0)
        TVXAnimationSetBeginTime(e, TVXAnimationGetBeginTime(e) - TVXTransactionGetAtomicTime());
}
}  // namespace

// A group is converted as a whole and its members resolve their key paths through the context; a
// property animation needs its target first, as the target's type and semantic steer the
// conversion. Without an engine object the result is returned but added to no manager.
Ref<KsObject> VXKMV_AddAnimation(LyAnimation* copy, LyAnimation* client, VXKMV_Animatable* wrapper,
                                 const std::string& key, RfTypeRef managerObject) {
    const KsObject* w = wrapper->animatableObject();
    TVXAnimationManager* manager = managerOf(managerObject);
    if (!manager) {
        VXKMV_LOG_ERR("VXKMV_AddAnimation: no animationManager");
        return nullptr;
    }
    if (!copy) {
        VXKMV_LOG_ERR("can't add a NULL animation to %@", w);
        return nullptr;
    }
    RfTypeRef engine = wrapper->animatableEngineObject();
    VXKMV_AnimationContext context{engine,
                                   [wrapper](const std::string& path) { return wrapper->animationTargetForKey(path); }};
    if (auto* group = ksCast<LyAnimationGroup>(copy)) {
        Ref<TVXAnimationGroup> e = LyAnimationGroupToKMVAnimation(group, context);
        if (!e) return nullptr;
        rebaseTiming(e.get());
        // The client is the caller's object, not the copy, so delegates are called with the
        // animation they know.
        TVXAnimationSetClientAnimation(e.get(), client);
        if (engine) {
            TVXAnimationManagerAddAnimationGroupForKey(manager, e.get(), engine, key.c_str());
            // Recorded after the old animation under this key was removed, because a stop reported
            // for that one takes the entry out of the table.
            rememberSharedOwner(wrapper->animatableObject(), engine, key);
        }
        return e;
    }
    auto* property = ksCast<LyPropertyAnimation>(copy);
    if (!property) {
        VXKMV_LOG_ERR("can't add an abstract animation to %@", w);
        return nullptr;
    }
    const std::string path = property->keyPath();
    if (path.empty()) {
        SysLog(KsLogLevel::Notice, "can'add an animation with no path");
        return nullptr;
    }
    Ref<TVXAnimationTarget> target = wrapper->animationTargetForKey(path);
    if (!target) {
        VXKMV_LOG_ERR("%@ is not an animatable path (from %@)", path, w);
        return nullptr;
    }
    Ref<KsObject> e = LyAnimationToKMVAnimation(copy, TVXAnimationTargetGetBaseType(target.get()),
                                                TVXAnimationTargetGetTypeSemantic(target.get()), context);
    if (!e) {
        VXKMV_LOG_ERR("Error while converting a LyAnimation to a VXKMV_Animation");
        return nullptr;
    }
    rebaseTiming(e.get());
    TVXAnimationSetClientAnimation(e.get(), client);
    if (client) {
        // Every application is reported only to a delegate that asks for it and takes it.
        auto* asks = dynamic_cast<VXKMV_AnimationEventsRequest*>(client->delegate());
        auto* takes = dynamic_cast<VXKMV_AnimationApplyObserver*>(client->delegate());
        // The delegate is asked once, when the animation is added; a later change of its answer
        // does not switch the callback on or off.
        if (asks && takes && asks->wantsAnimationEventsForAnimation(client))
            TVXAnimationGetAnimationCallbacks(e.get())->didApply = VXKMV_AnimationDidApply;
    }
    if (engine) {
        TVXAnimationManagerAddAnimationForKey(manager, e.get(), target.get(), engine, key.c_str());
        rememberSharedOwner(wrapper->animatableObject(), engine, key);
    }
    return e;
}

void VXKMV_AnimationDidStart(TVXAnimationRef animation) {
    Ref<LyAnimation> client(clientOf(animation));
    if (!client || !client->delegate()) return;
    // The capture keeps the client alive until the main thread runs this, and the delegate is read
    // again there because it may have been cleared in between.
    onMainThread([client] {
        if (LyAnimationDelegate* d = client->delegate()) d->animationDidStart(client.get());
    });
}

void VXKMV_AnimationDidStop(TVXAnimationRef animation, bool finished, TVXAnimationManagerRef manager, RfTypeRef key) {
    Ref<LyAnimation> client(clientOf(animation));
    const std::string* k = key ? RfStringGetText(key) : nullptr;
    TVXAnimationManager* m = managerOf(manager);
    // Only an animation that ran to its end, and that its key still holds, leaves the key: one
    // taken off (another took its key, the wrapper moved to another scene) must not take the
    // animation that replaces it along.
    RfTypeRef engine = TVXAnimationGetOwner(animation);
    // Compares identity, not just presence: another animation now under the same key makes this
    // false.
    const bool stillHeld = k && m && TVXAnimationManagerGetAnimationForKey(m, engine, k->c_str()) == animation;
    Ref<KsObject> sharing = k ? takeSharedOwner(engine, *k) : nullptr;
    if (TVXAnimationGetRemoveOnCompletion(animation) && finished && stillHeld) {
        // The recorded owner comes first, since the engine object's wrapper would be the wrong
        // object for a shared engine object; the wrapper is the fallback.
        Ref<KsObject> owner = sharing ? sharing : VXKMV_CopyWrapperObject(engine);
        if (auto* animatable = dynamic_cast<VXKMV_Animatable*>(owner.get())) {
            VXKMV_Transaction::begin();
            VXKMV_Transaction::setDisableActions(true);
            animatable->__removeAnimationForKey(*k);
            VXKMV_Transaction::commit();
        }
    }
    if (!client || !client->delegate()) return;
    // Queued after the key has been given up, so a delegate that adds a new animation under the
    // same key from here does not lose it to this removal.
    onMainThread([client, finished] {
        if (LyAnimationDelegate* d = client->delegate()) d->animationDidStop(client.get(), finished);
    });
}

// Calls the observer directly on the calling thread, without the hop to the main thread that start
// and stop make, so an observer must be ready to run there.
void VXKMV_AnimationDidApply(TVXAnimationRef animation, TVXFloat time) {
    LyAnimation* client = clientOf(animation);
    if (auto* observer = client ? dynamic_cast<VXKMV_AnimationApplyObserver*>(client->delegate()) : nullptr)
        observer->animationDidApplyAtTime(client, time);
}
