/*
 * Implements animation groups, and the channels that tie an animation to a target path, as
 * reference-counted objects with retained fields. A group owns two lists; the editing functions go
 * through a few shared helpers that check members and bounds, and an extra test on sub-groups
 * keeps a group out of its own tree. Property lists pass through two serializable tables: reading
 * a group builds channels and nested groups recursively, and writing walks the same lists.
 * Creating the first instance registers the matching table, and asking for the group type also
 * tells the library which animation kinds exist.
 */
#include "engine/animation/TVXAnimationGroup.h"

#include <mutex>

#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/core/TVXLibrary.h"
#include "engine/foundation/TVXUtilities.h"

namespace {

using Group = TVXAnimationGroup;
using Channel = TVXAnimationChannel;

// Swaps a retained field. The new value is retained before the old one is released, because the
// old object may hold the only other reference to the new one. Setting a field to what it already
// holds returns early and leaves the counts alone.
template <class T>
void replace(T** field, T* value) {
    if (*field == value) return;
    TVXRetain(value);
    TVXRelease(*field);
    *field = value;
}

// Undoes TVXAnimationGroupCreate in reverse: the lists go first and the common animation part
// last. The pointers are cleared in between, so nothing that runs in the common finalizer can
// reach a released list.
void groupFinalize(RfTypeRef object) {
    auto* g = TVXSelf<Group>(object);
    TVXRelease(g->subGroups);
    TVXRelease(g->channels);
    g->subGroups = g->channels = nullptr;
    TVXAnimationRfFinalize(object);
}
Ref<RfString> groupDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXAnimationGroup>"); }
Ref<RfString> groupDebugDescription(RfTypeRef object) { return groupDescription(object, nullptr); }
// The entries are positional and must stay in the order in which TVXTypeRecord declares its
// fields.
const TVXTypeRecord kGroupClass = {
    0, "TVXAnimationGroup", nullptr, nullptr, groupFinalize, nullptr, nullptr, groupDescription, groupDebugDescription};

// This overload takes only the object and drops the four references of a dying channel. The
// four-argument overload further down belongs to serialization; the type of the table slot selects
// between the two.
void channelFinalize(RfTypeRef object) {
    auto* c = TVXSelf<Channel>(object);
    TVXRelease(c->animation);
    TVXRelease(c->targetPath);
    TVXRelease(c->target);
    TVXRelease(c->sid);
}
Ref<RfString> channelDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXAnimationChannel>"); }
Ref<RfString> channelDebugDescription(RfTypeRef object) { return channelDescription(object, nullptr); }
const TVXTypeRecord kChannelClass = {0,       "TVXAnimationChannel", nullptr,
                                     nullptr, channelFinalize,       nullptr,
                                     nullptr, channelDescription,    channelDebugDescription};

// Gate of the public group functions: null, or an object whose type is not exactly the group type,
// raises an assert and yields null. Callers turn that null into a no-op or into their empty answer
// (0, -1 or null), so the check must come before the first access to the body.
Group* group(TVXAnimationRef object) {
    if (!object || RfGetTypeID(object) != TVXAnimationGroupGetTypeID()) {
        TVXRaiseAssert("group", __FILE__, __func__, __LINE__, "null argument");
        return nullptr;
    }
    return TVXSelf<Group>(object);
}

// Extends the form written by the common animation code with the two lists. The nested groups go
// under "subAnimations", the key that groupInit reads; the two names must change together.
KsValue groupCopyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options,
                              Ref<KsError>* error) {
    auto* g = TVXSelf<Group>(object);
    KsValue form = TVXAnimationCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    KsArray channels, subGroups;
    for (RfIndex i = 0, n = RfArrayGetCount(g->channels); i < n; ++i)
        channels.push_back(TVXCopyPropertyList(RfArrayGetObjectAtIndex(g->channels, i), library, options, error));
    for (RfIndex i = 0, n = RfArrayGetCount(g->subGroups); i < n; ++i)
        subGroups.push_back(TVXCopyPropertyList(RfArrayGetObjectAtIndex(g->subGroups, i), library, options, error));
    // An empty list writes no key at all. groupInit treats a missing key as an empty list, so a
    // group without channels reads back the same.
    if (!channels.empty()) d.set("channels", std::move(channels));
    if (!subGroups.empty()) d.set("subAnimations", std::move(subGroups));
    return form;
}

// Fills a group that TVXAnimationGroupCreate has already given its lists; entries are appended to
// what is there. The common animation part is read first, and its failure stops the read before a
// channel or sub-group is made.
bool groupInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options, Ref<KsError>* error) {
    auto* g = TVXSelf<Group>(object);
    if (!TVXAnimationInitWithPropertyList(object, propertyList, options, error)) {
        TVX_LOG_ERROR("Animation group deserialization: could not deserialize the animation");
        return false;
    }
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    if (const KsArray* channels = d ? d->findArray("channels") : nullptr)
        for (const KsValue& entry : *channels) {
            Ref<Channel> c = TVXAnimationChannelCreate();
            // One unreadable channel fails the whole group. Channels read before it stay in the
            // list, so a caller that gets false has a partly filled group.
            if (!TVXInitWithPropertyList(c.get(), &entry, options, error)) {
                TVX_LOG_ERROR("Could not deserialize an animation channel");
                return false;
            }
            RfArrayAppendValue(g->channels, c.get());
        }
    if (const KsArray* subGroups = d ? d->findArray("subAnimations") : nullptr)
        for (const KsValue& entry : *subGroups) {
            // No cycle test is needed here: the sub-group has just been created and is filled from
            // its own entry, so it cannot hold the group being read.
            Ref<Group> sub = TVXAnimationGroupCreate();
            TVXInitWithPropertyList(sub.get(), &entry, options, error);
            RfArrayAppendValue(g->subGroups, sub.get());
        }
    return true;
}

const TVXSerializableTable kGroupSerializable = {groupInit, groupCopyPropertyList, TVXAnimationFinalizeDeserialization,
                                                 TVXAnimationFillLibraryForSerialization};

// Writes only the path and the animation. A target or sid set on the channel is not written, so
// after a round trip the target has to be found from the path again.
KsValue channelCopyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options,
                                Ref<KsError>* error) {
    auto* c = TVXSelf<Channel>(object);
    KsDictionary d;
    if (const std::string* path = RfStringGetText(c->targetPath)) d.set("targetPath", KsValue(*path));
    if (c->animation) {
        KsValue animation = TVXCopyPropertyList(c->animation, library, options, error);
        if (!animation.isNull()) d.set("animation", std::move(animation));
    }
    return d;
}

// Requires both a string under "targetPath" and an entry under "animation". The path is stored
// before the animation is looked at, so a channel that fails later keeps its path; groupInit drops
// such a channel.
bool channelInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options, Ref<KsError>* error) {
    auto* c = TVXSelf<Channel>(object);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    const KsValue* path = d ? d->find("targetPath") : nullptr;
    // Logs the offending property list and reports a malformed document, but leaves an error that
    // is already set in place, so the first cause is the one the caller sees.
    auto fail = [&](const char* message) {
        TVX_LOG_ERROR(message, propertyList ? *propertyList : KsValue());
        if (error && !*error) *error = TVXSceneSourceCreateMalformedDocumentError(false);
        return false;
    };
    // A null or non-dictionary property list also ends here, because path is null then. That is
    // what makes the direct use of d further down valid.
    if (!path || !path->getIfString()) return fail("Could not deserialize an animation: targetPath not found in %@");
    TVXAnimationChannelSetTargetPath(c, RfStringCreateWithText(*path->getIfString()).get());
    const KsValue* animation = d->find("animation");
    if (!animation) return fail("Could not deserialize an animation: animation not found in %@");
    Ref<TVXKeyframedAnimation> k = TVXKeyframedAnimationCreate();
    // Only keyframed animations are read into a channel. When the nested read fails, setting the
    // error is left to that read; here the failure is just logged and passed on.
    if (!TVXInitWithPropertyList(k.get(), animation, options, error)) {
        TVX_LOG_ERROR("Could not deserialize an animation");
        return false;
    }
    TVXAnimationChannelSetAnimation(c, k.get());
    return true;
}

bool channelFinalize(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
void channelFill(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}
const TVXSerializableTable kChannelSerializable = {channelInit, channelCopyPropertyList, channelFinalize, channelFill};

// Arrays made with these callbacks retain their members. Both lists of a group depend on that,
// since the editing functions append plain pointers without retaining them.
Ref<RfArray> objectArray() { return RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks); }

}  // namespace

RfTypeID TVXAnimationGroupGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    const RfTypeID type = TVXTypeRegister(&slot, &kGroupClass, kTVXTypeHasEntityPart);
    // The static initializer runs the installation once, on the first request for the type. The
    // installer stores the address of this function without calling it, so the initialization does
    // not re-enter itself.
    static const bool installed = (TVXAnimationGroupInstallLibraryKinds(), true);
    (void)installed;
    return type;
}

// Hands the library functions instead of type IDs or instances, so installing neither registers a
// type nor creates an object; that happens when the library calls them. The table is static
// because only its address is passed on.
void TVXAnimationGroupInstallLibraryKinds() {
    static const TVXLibraryAnimationKinds kinds = {TVXAnimationGroupGetTypeID,
                                                   [] { return Ref<KsObject>(TVXAnimationGroupCreate()); },
                                                   TVXKeyframedAnimationGetTypeID, TVXSimpleAnimationGetTypeID,
                                                   [] { return Ref<KsObject>(TVXSimpleAnimationCreate()); }};
    TVXLibrarySetAnimationKinds(&kinds);
}

Ref<TVXAnimationGroup> TVXAnimationGroupCreate() {
    Ref<Group> g = TVXTypeCreateInstance<TVXAnimationGroupBody>(TVXAnimationGroupGetTypeID());
    if (!g) return nullptr;
    static std::once_flag protocols;
    // Registration needs the type ID, which the instance creation above has already obtained.
    // Doing it here means that a group exists only after its type can be read and written.
    std::call_once(protocols,
                   [] { TVXRegisterSerializableProtocol(TVXAnimationGroupGetTypeID(), &kGroupSerializable); });
    TVXAnimationCommonInit(g.get());
    // Both lists exist from creation on and are emptied, not dropped, by the remove-all functions.
    // The other functions count on this and ask for the array count without a null test.
    g->subGroups = objectArray().leak();
    g->channels = objectArray().leak();
    return g;
}

namespace {

// The channel and sub-group lists share their rules: null members are refused, indices outside
// the list change nothing, and the index of a missing member is -1.
RfIndex indexIn(RfArray* list, RfTypeRef member) {
    return list ? RfArrayGetFirstIndexOfValue(list, 0, RfArrayGetCount(list), member) : -1;
}
// Here an index equal to the count is allowed and appends: a list of 3 takes 0 to 3. replaceIn
// needs an existing member and takes only 0 to 2.
void insertIn(RfArray* list, RfIndex index, RfTypeRef member) {
    if (TVX_CHECK_ARGUMENT(member) && index >= 0 && index <= RfArrayGetCount(list))
        RfArrayInsertValueAtIndex(list, index, member);
}
void replaceIn(RfArray* list, RfIndex index, RfTypeRef member) {
    if (TVX_CHECK_ARGUMENT(member) && index >= 0 && index < RfArrayGetCount(list))
        RfArraySetValueAtIndex(list, index, member);
}
// The lower bound matters for removal by member: indexIn gives -1 for a member that is not in the
// list, and the call then changes nothing.
void removeFrom(RfArray* list, RfIndex index) {
    if (index >= 0 && index < RfArrayGetCount(list)) RfArrayRemoveValueAtIndex(list, index);
}

// Whether `inside` is `g` or holds it among its sub-groups at any depth: a group played inside
// itself would never end its tree.
bool holds(Group* inside, Group* g) {
    // Appending A to C when A holds B and B holds C asks holds(A, C): A is not C, nor is B, but
    // the walk reaches C and answers true, so the append is refused. Appending a group to itself
    // is caught here on the first comparison.
    if (inside == g) return true;
    for (RfIndex i = 0, n = RfArrayGetCount(inside->subGroups); i < n; ++i)
        if (auto* sub = TVXObjectCast<Group>(RfArrayGetObjectAtIndex(inside->subGroups, i)); sub && holds(sub, g))
            return true;
    return false;
}
// The null check has to come first because holds reads the sub-group's list. The arguments to
// holds are swapped on purpose: the question is whether the new member already contains the group
// that would receive it.
bool acceptsSubGroup(Group* g, Group* sub) {
    if (!TVX_CHECK_ARGUMENT(sub)) return false;
    if (!holds(sub, g)) return true;
    TVX_LOG_ERROR("TVXAnimationGroup: a group cannot be its own sub-group, at any depth");
    return false;
}

}  // namespace

void TVXAnimationGroupAppendAnimationChannel(TVXAnimationGroup* g, TVXAnimationChannel* c) {
    if (group(g)) insertIn(g->channels, RfArrayGetCount(g->channels), c);
}
// Entries that are not channels are skipped without a log line, and the others keep their order.
void TVXAnimationGroupAppendAnimationChannels(TVXAnimationGroup* g, RfArrayRef channels) {
    if (!group(g) || !TVX_CHECK_ARGUMENT(channels)) return;
    // The count is read once. A caller may pass the group's own list, which grows during the loop;
    // with 2 channels the loop appends those 2 again and ends.
    for (RfIndex i = 0, n = RfArrayGetCount(channels); i < n; ++i)
        if (auto* c = TVXObjectCast<Channel>(RfArrayGetObjectAtIndex(channels, i))) RfArrayAppendValue(g->channels, c);
}
void TVXAnimationGroupInsertAnimationChannelAtIndex(TVXAnimationGroup* g, TVXAnimationChannel* c, RfIndex index) {
    if (group(g)) insertIn(g->channels, index, c);
}
void TVXAnimationGroupReplaceAnimationChannelAtIndex(TVXAnimationGroup* g, RfIndex index, TVXAnimationChannel* c) {
    if (group(g)) replaceIn(g->channels, index, c);
}
void TVXAnimationGroupRemoveAnimationChannelAtIndex(TVXAnimationGroup* g, RfIndex index) {
    if (group(g)) removeFrom(g->channels, index);
}
// If the channel was added more than once, only its first occurrence goes.
void TVXAnimationGroupRemoveAnimationChannel(TVXAnimationGroup* g, TVXAnimationChannel* c) {
    if (group(g)) removeFrom(g->channels, indexIn(g->channels, c));
}
void TVXAnimationGroupRemoveAllAnimationChannels(TVXAnimationGroup* g) {
    if (group(g)) RfArrayRemoveAllValues(g->channels);
}
RfIndex TVXAnimationGroupGetIndexOfAnimationChannel(TVXAnimationGroup* g, TVXAnimationChannel* c) {
    return group(g) ? indexIn(g->channels, c) : -1;
}
RfIndex TVXAnimationGroupGetAnimationChannelsCount(TVXAnimationGroup* g) {
    return group(g) ? RfArrayGetCount(g->channels) : 0;
}
TVXAnimationChannel* TVXAnimationGroupGetAnimationChannelAtIndex(TVXAnimationGroup* g, RfIndex index) {
    return group(g) ? TVXObjectCast<Channel>(RfArrayGetObjectAtIndex(g->channels, index)) : nullptr;
}
// Returns the group's own list, not a copy. Later edits show through it, and it must be retained
// by a caller that needs it beyond the life of the group.
RfArrayRef TVXAnimationGroupGetAnimationChannels(TVXAnimationGroup* g) { return group(g) ? g->channels : nullptr; }

void TVXAnimationGroupAppendSubGroup(TVXAnimationGroup* g, TVXAnimationGroup* sub) {
    if (group(g) && acceptsSubGroup(g, sub)) RfArrayAppendValue(g->subGroups, sub);
}
void TVXAnimationGroupAppendSubGroups(TVXAnimationGroup* g, RfArrayRef subGroups) {
    if (!group(g) || !TVX_CHECK_ARGUMENT(subGroups)) return;
    // Each entry is tested and appended on its own, so a refused sub-group does not stop the ones
    // after it.
    for (RfIndex i = 0, n = RfArrayGetCount(subGroups); i < n; ++i)
        if (auto* sub = TVXObjectCast<Group>(RfArrayGetObjectAtIndex(subGroups, i)); sub && acceptsSubGroup(g, sub))
            RfArrayAppendValue(g->subGroups, sub);
}
void TVXAnimationGroupInsertSubGroupAtIndex(TVXAnimationGroup* g, TVXAnimationGroup* sub, RfIndex index) {
    if (group(g) && acceptsSubGroup(g, sub)) insertIn(g->subGroups, index, sub);
}
void TVXAnimationGroupReplaceSubGroupAtIndex(TVXAnimationGroup* g, RfIndex index, TVXAnimationGroup* sub) {
    if (group(g) && acceptsSubGroup(g, sub)) replaceIn(g->subGroups, index, sub);
}
void TVXAnimationGroupRemoveSubGroupAtIndex(TVXAnimationGroup* g, RfIndex index) {
    if (group(g)) removeFrom(g->subGroups, index);
}
void TVXAnimationGroupRemoveSubGroup(TVXAnimationGroup* g, TVXAnimationGroup* sub) {
    if (group(g)) removeFrom(g->subGroups, indexIn(g->subGroups, sub));
}
void TVXAnimationGroupRemoveAllSubGroups(TVXAnimationGroup* g) {
    if (group(g)) RfArrayRemoveAllValues(g->subGroups);
}
RfIndex TVXAnimationGroupGetIndexOfSubGroup(TVXAnimationGroup* g, TVXAnimationGroup* sub) {
    return group(g) ? indexIn(g->subGroups, sub) : -1;
}
RfIndex TVXAnimationGroupGetSubGroupsCount(TVXAnimationGroup* g) {
    return group(g) ? RfArrayGetCount(g->subGroups) : 0;
}
TVXAnimationGroup* TVXAnimationGroupGetSubGroupAtIndex(TVXAnimationGroup* g, RfIndex index) {
    return group(g) ? TVXObjectCast<Group>(RfArrayGetObjectAtIndex(g->subGroups, index)) : nullptr;
}
RfArrayRef TVXAnimationGroupGetSubGroups(TVXAnimationGroup* g) { return group(g) ? g->subGroups : nullptr; }

// Returns an unretained reference. The group's own name is tested first, then the sub-groups with
// everything in them, and its own channels last.
RfTypeRef TVXAnimationGroupGetAnimationWithName(TVXAnimationGroup* g, RfTypeRef name) {
    if (!group(g) || !name) return nullptr;
    if (TVXEqual(TVXAnimationGetName(g), name)) return g;
    // Searching here first decides between duplicates: if a channel of this group and a channel of
    // a sub-group both play "walk", the one in the sub-group is returned.
    for (RfIndex i = 0, n = RfArrayGetCount(g->subGroups); i < n; ++i)
        if (RfTypeRef found = TVXAnimationGroupGetAnimationWithName(TVXAnimationGroupGetSubGroupAtIndex(g, i), name))
            return found;
    for (RfIndex i = 0, n = RfArrayGetCount(g->channels); i < n; ++i) {
        RfTypeRef a = TVXAnimationGroupGetAnimationChannelAtIndex(g, i)->animation;
        if (a && TVXEqual(TVXAnimationGetName(a), name)) return a;
    }
    return nullptr;
}

// Replaces only the two lists of the destination; name, timing and the rest of the common
// animation part are not touched here. Channels are copied because the manager marks a channel's
// animation as scene or system timed when a group is added.
void TVXAnimationGroupCopy(TVXAnimationRef source, TVXAnimationRef destination) {
    Group* s = group(source);
    Group* d = group(destination);
    if (!s || !d) return;
    RfArrayRemoveAllValues(d->channels);
    RfArrayRemoveAllValues(d->subGroups);
    for (RfIndex i = 0, n = RfArrayGetCount(s->channels); i < n; ++i)
        RfArrayAppendValue(d->channels,
                           TVXAnimationChannelCreateCopy(TVXAnimationGroupGetAnimationChannelAtIndex(s, i)).get());
    for (RfIndex i = 0, n = RfArrayGetCount(s->subGroups); i < n; ++i)
        RfArrayAppendValue(d->subGroups, RfArrayGetObjectAtIndex(s->subGroups, i));
}

RfTypeID TVXAnimationChannelGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kChannelClass);
}
// Returns an empty channel with its fields unset. buildGroupTree in the manager passes over a
// channel until it has an animation.
Ref<TVXAnimationChannel> TVXAnimationChannelCreate() {
    Ref<Channel> c = TVXTypeCreateInstance<TVXAnimationChannelBody>(TVXAnimationChannelGetTypeID());
    static std::once_flag protocols;
    std::call_once(protocols,
                   [] { TVXRegisterSerializableProtocol(TVXAnimationChannelGetTypeID(), &kChannelSerializable); });
    return c;
}
// The target and the sid are left behind, so a copy of a channel with a fixed target is played
// through its path.
Ref<TVXAnimationChannel> TVXAnimationChannelCreateCopy(TVXAnimationChannel* channel) {
    if (!TVX_CHECK_ARGUMENT(channel)) return nullptr;
    Ref<Channel> c = TVXAnimationChannelCreate();
    TVXAnimationChannelSetTargetPath(c.get(), channel->targetPath);
    if (channel->animation) TVXAnimationChannelSetAnimation(c.get(), TVXAnimationCreateCopy(channel->animation).get());
    return c;
}
// Unlike the other setters this one also refuses null: an animation can be exchanged but not taken
// away again.
void TVXAnimationChannelSetAnimation(TVXAnimationChannel* c, RfTypeRef animation) {
    if (TVX_CHECK_ARGUMENT(c) && TVX_CHECK_ARGUMENT(animation)) replace(&c->animation, animation);
}
RfTypeRef TVXAnimationChannelGetAnimation(TVXAnimationChannel* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->animation : nullptr;
}
void TVXAnimationChannelSetTargetPath(TVXAnimationChannel* c, RfTypeRef path) {
    if (TVX_CHECK_ARGUMENT(c)) replace(&c->targetPath, path);
}
RfTypeRef TVXAnimationChannelGetTargetPath(TVXAnimationChannel* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->targetPath : nullptr;
}
// A target set here takes precedence when a group is added: the manager then uses it whatever the
// path says, and on whichever object the group is added.
void TVXAnimationChannelSetTarget(TVXAnimationChannel* c, TVXAnimationTarget* target) {
    if (TVX_CHECK_ARGUMENT(c)) replace(&c->target, target);
}
TVXAnimationTarget* TVXAnimationChannelGetTarget(TVXAnimationChannel* c) {
    return TVX_CHECK_ARGUMENT(c) ? c->target : nullptr;
}
void TVXAnimationChannelSetSID(TVXAnimationChannel* c, RfTypeRef sid) {
    if (TVX_CHECK_ARGUMENT(c)) replace(&c->sid, sid);
}
RfTypeRef TVXAnimationChannelGetSID(TVXAnimationChannel* c) { return TVX_CHECK_ARGUMENT(c) ? c->sid : nullptr; }
