#pragma once
// What the execution engine asks of the rendering manager of a macro patch: take the subpatches it
// evaluates, answer when it must run again, replay its queue at render time. The runtime knows the
// manager only through this interface; the rendering layer implements it and installs the factory
// that makes one for every macro (VXPatch::setRenderingManagerFactory). Without a factory, macros
// run their subpatches directly.

#include <cstdint>
#include <string>

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class VXContext;
class VXPatch;

class VX_EXPORT VXPatchScheduler : public KsObject {
    KS_DECLARE_CLASS(VXPatchScheduler)
public:
    ~VXPatchScheduler() override;

    // Takes `patch`, evaluated at `time` in `context`: providers and processors run now, consumers
    // are recorded for the replay.
    virtual bool addPatch(VXPatch* patch, VXContext* context, double time, const KsDictionary& arguments,
                          double nextExecutionTime) = 0;
    // The earliest time a recorded subpatch must run again.
    virtual double nextExecutionTime(double time, const KsDictionary& arguments) = 0;
    // Replays the recorded consumers.
    virtual bool renderAtTime(double time, const KsDictionary& arguments) = 0;
    // Ends the frame of the root.
    virtual void _nextFrame() = 0;
    // Whether the queue may be emptied before the next evaluation, and empties it.
    virtual bool _canReset() const = 0;
    virtual void _reset() = 0;
    // The area the last evaluation changed.
    virtual const DyRect& dirtyRect() const = 0;
    // A dump of the queue for debugging.
    virtual std::string _renderTree() = 0;

    // Set by a scheduler whose addPatch takes a processor or provider without a time base, own
    // subpatches or iteration variables by running it when due (its time not before its next
    // execution time) and recording nothing for it: the engine then does so itself.
    bool runsUntimedPatchesWhenDue = false;

    // Kept by the execution engine for the macro.
    double _previousExecutionTime = 0;
    KsDictionary _previousArguments;
    uint64_t _subpatchesCount = 0;
};
