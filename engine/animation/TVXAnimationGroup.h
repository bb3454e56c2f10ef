#pragma once
// Animation groups: an animation whose content is channels (an animation and the key path of the
// value it drives, with the target the path resolved to) and sub-groups. The group's timing
// applies to everything inside it: added to a manager, it becomes a tree of plays in which every
// member is timed by its group's content time. Paths are resolved at each add, on the object the
// group is added on; a channel keeps only a target set on it.

#include "engine/animation/TVXAnimation.h"
#include "engine/animation/TVXAnimationTarget.h"

struct TVXAnimationGroupBody {
    TVXAnimationBody animation;
    RfArray* subGroups;  // of TVXAnimationGroup, retained
    RfArray* channels;   // of TVXAnimationChannel, retained
};
using TVXAnimationGroup = RfInstanceOf<TVXAnimationGroupBody>;

struct TVXAnimationChannelBody {
    RfTypeRef animation;         // retained
    RfTypeRef targetPath;        // retained string
    TVXAnimationTarget* target;  // retained: set by its maker; paths resolve at each add instead
    RfTypeRef sid;               // retained string
};
using TVXAnimationChannel = RfInstanceOf<TVXAnimationChannelBody>;

RfTypeID TVXAnimationGroupGetTypeID();
Ref<TVXAnimationGroup> TVXAnimationGroupCreate();
// From here on libraries read and write animation groups and name keyframed animations. Done when
// the group type is first used; readers of documents call it before they read a library.
void TVXAnimationGroupInstallLibraryKinds();
void TVXAnimationGroupAppendAnimationChannel(TVXAnimationGroup* group, TVXAnimationChannel* channel);
void TVXAnimationGroupAppendAnimationChannels(TVXAnimationGroup* group, RfArrayRef channels);
void TVXAnimationGroupInsertAnimationChannelAtIndex(TVXAnimationGroup* group, TVXAnimationChannel* channel,
                                                    RfIndex index);
void TVXAnimationGroupReplaceAnimationChannelAtIndex(TVXAnimationGroup* group, RfIndex index,
                                                     TVXAnimationChannel* channel);
void TVXAnimationGroupRemoveAnimationChannelAtIndex(TVXAnimationGroup* group, RfIndex index);
void TVXAnimationGroupRemoveAnimationChannel(TVXAnimationGroup* group, TVXAnimationChannel* channel);
void TVXAnimationGroupRemoveAllAnimationChannels(TVXAnimationGroup* group);
RfIndex TVXAnimationGroupGetIndexOfAnimationChannel(TVXAnimationGroup* group, TVXAnimationChannel* channel);
RfIndex TVXAnimationGroupGetAnimationChannelsCount(TVXAnimationGroup* group);
TVXAnimationChannel* TVXAnimationGroupGetAnimationChannelAtIndex(TVXAnimationGroup* group, RfIndex index);
RfArrayRef TVXAnimationGroupGetAnimationChannels(TVXAnimationGroup* group);
// Sub-groups follow the channels' rules; a group that holds this one, at any depth, is refused
// with a log line.
void TVXAnimationGroupAppendSubGroup(TVXAnimationGroup* group, TVXAnimationGroup* subGroup);
void TVXAnimationGroupAppendSubGroups(TVXAnimationGroup* group, RfArrayRef subGroups);
void TVXAnimationGroupInsertSubGroupAtIndex(TVXAnimationGroup* group, TVXAnimationGroup* subGroup, RfIndex index);
void TVXAnimationGroupReplaceSubGroupAtIndex(TVXAnimationGroup* group, RfIndex index, TVXAnimationGroup* subGroup);
void TVXAnimationGroupRemoveSubGroupAtIndex(TVXAnimationGroup* group, RfIndex index);
void TVXAnimationGroupRemoveSubGroup(TVXAnimationGroup* group, TVXAnimationGroup* subGroup);
void TVXAnimationGroupRemoveAllSubGroups(TVXAnimationGroup* group);
RfIndex TVXAnimationGroupGetIndexOfSubGroup(TVXAnimationGroup* group, TVXAnimationGroup* subGroup);
RfIndex TVXAnimationGroupGetSubGroupsCount(TVXAnimationGroup* group);
TVXAnimationGroup* TVXAnimationGroupGetSubGroupAtIndex(TVXAnimationGroup* group, RfIndex index);
RfArrayRef TVXAnimationGroupGetSubGroups(TVXAnimationGroup* group);
// The group itself, a sub-group (depth first) or a channel's animation of that name, or null.
RfTypeRef TVXAnimationGroupGetAnimationWithName(TVXAnimationGroup* group, RfTypeRef name);
// Copies of the channels, the sub-groups shared.
void TVXAnimationGroupCopy(TVXAnimationRef source, TVXAnimationRef destination);

RfTypeID TVXAnimationChannelGetTypeID();
Ref<TVXAnimationChannel> TVXAnimationChannelCreate();
// The same path and a copy of the animation; the copy resolves its path again.
Ref<TVXAnimationChannel> TVXAnimationChannelCreateCopy(TVXAnimationChannel* channel);
void TVXAnimationChannelSetAnimation(TVXAnimationChannel* channel, RfTypeRef animation);
RfTypeRef TVXAnimationChannelGetAnimation(TVXAnimationChannel* channel);
void TVXAnimationChannelSetTargetPath(TVXAnimationChannel* channel, RfTypeRef path);
RfTypeRef TVXAnimationChannelGetTargetPath(TVXAnimationChannel* channel);
void TVXAnimationChannelSetTarget(TVXAnimationChannel* channel, TVXAnimationTarget* target);
TVXAnimationTarget* TVXAnimationChannelGetTarget(TVXAnimationChannel* channel);
void TVXAnimationChannelSetSID(TVXAnimationChannel* channel, RfTypeRef sid);
RfTypeRef TVXAnimationChannelGetSID(TVXAnimationChannel* channel);
