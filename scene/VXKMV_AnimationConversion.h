#pragma once
// Conversion between the layer compositor's animations (basic, keyframe and group animations) and
// the engine's (simple, keyframed animations and groups). Forward conversion is for a target of a
// given base type and semantic; a group resolves its members' key paths through the wrapper it
// animates. Backward conversion boxes the engine's values by their base type.
//
// Key times: the compositor's are fractions of the duration and the engine's are seconds, in
// both directions, so a round trip keeps them. Without key times the n values are spread evenly
// over the whole duration, key i at i / (n − 1), as the compositor itself plays them.

#include <functional>
#include <string>

#include "engine/animation/TVXAnimation.h"
#include "engine/animation/TVXAnimationGroup.h"
#include "engine/animation/TVXAnimationTarget.h"
#include "platform/Ly/LyAnimation.h"

// What a conversion needs of the wrapper whose value is animated: its engine object (the owner of
// the engine animations) and its key-path resolution.
struct VXKMV_AnimationContext {
    RfTypeRef owner = nullptr;
    std::function<Ref<TVXAnimationTarget>(const std::string&)> targetForKey;
};

// Null for an animation that does not convert (see the logs).
Ref<KsObject> LyAnimationToKMVAnimation(const LyAnimation* animation, TVXBaseType type, TVXTypeSemantic semantic,
                                        const VXKMV_AnimationContext& context);
Ref<TVXAnimationGroup> LyAnimationGroupToKMVAnimation(const LyAnimationGroup* group,
                                                      const VXKMV_AnimationContext& context);
void VXKMV_AnimationSetupWithLyAnimation(TVXAnimationRef animation, const LyAnimation* source,
                                         const VXKMV_AnimationContext& context);

Ref<LyAnimation> VXKMV_AnimationToLyAnimation(TVXAnimationRef animation);
Ref<LyAnimationGroup> VXKMV_AnimationGroupToLyAnimationGroup(TVXAnimationGroup* group);
void LyAnimationSetupWithKMVAnimation(LyAnimation* animation, TVXAnimationRef source);
