#pragma once
// A macro that draws its subpatches several times in one frame, copy i under the full
// transformation scaled by an eased progress that runs from 0 for the first copy to 1 for the last,
// so that the copies spread along a path, a ring or a spiral.
#include "patches/common/VXInterpolationPort.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXReplicator : public VXPatch {
    VX_PATCH_CLASS(VXReplicator, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(true);
        c.executionMode(kVXExecutionModeConsumer);
        c.optimizedExecution(true);
        c.safe();
        c.port("inputCopies", &VXReplicator::inputCopies);
        c.port("inputInterpolation", &VXReplicator::inputInterpolation);
        c.port("inputScale", &VXReplicator::inputScale);
        c.port("inputOrientationX", &VXReplicator::inputOrientationX);
        c.port("inputOrientationY", &VXReplicator::inputOrientationY);
        c.port("inputOrientationZ", &VXReplicator::inputOrientationZ);
        c.port("inputOriginX", &VXReplicator::inputOriginX);
        c.port("inputOriginY", &VXReplicator::inputOriginY);
        c.port("inputOriginZ", &VXReplicator::inputOriginZ);
        c.port("inputRotationX", &VXReplicator::inputRotationX);
        c.port("inputRotationY", &VXReplicator::inputRotationY);
        c.port("inputRotationZ", &VXReplicator::inputRotationZ);
        c.port("inputTranslationX", &VXReplicator::inputTranslationX);
        c.port("inputTranslationY", &VXReplicator::inputTranslationY);
        c.port("inputTranslationZ", &VXReplicator::inputTranslationZ);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXIndexPort* inputCopies = nullptr;
    VXInterpolationPort* inputInterpolation = nullptr;
    VXNumberPort* inputScale = nullptr;
    VXNumberPort* inputOrientationX = nullptr;
    VXNumberPort* inputOrientationY = nullptr;
    VXNumberPort* inputOrientationZ = nullptr;
    VXNumberPort* inputOriginX = nullptr;
    VXNumberPort* inputOriginY = nullptr;
    VXNumberPort* inputOriginZ = nullptr;
    VXNumberPort* inputRotationX = nullptr;
    VXNumberPort* inputRotationY = nullptr;
    VXNumberPort* inputRotationZ = nullptr;
    VXNumberPort* inputTranslationX = nullptr;
    VXNumberPort* inputTranslationY = nullptr;
    VXNumberPort* inputTranslationZ = nullptr;
};
