#pragma once
// A patch base whose work runs as sources of one run loop shared by all its instances: URL
// connections, device notifications, timers. The first instance's setup starts the shared
// thread, the last instance's cleanup stops it; a setup after that starts a new one. Subclasses
// that override setup or cleanup call the base version.

#include <functional>

#include "platform/Ks/runloop/KsRunLoop.h"
#include "runtime/VXPatch.h"

class VXRunLoopPatch : public VXPatch {
    VX_PATCH_CLASS(VXRunLoopPatch, VXPatch)
    static void describeClass(VXPatchClassBuilder& c) { c.allowsSubpatches(true); }

public:
    using RunLoopSelector = std::function<void(const KsValue& argument)>;

    // Registers the patch as a client of the shared thread, starting the thread for the first.
    bool setup(VXContext* context) override;
    // Unregisters the patch; the last client stops the shared loop (without waiting for its thread).
    void cleanup(VXContext* context) override;

    // The shared loop; raises "Inconsistent state" when no shared thread runs.
    KsRunLoop& runLoop();
    // Makes the shared thread run `selector` with `argument` (the patch is kept alive until it
    // has). With `waitForCompletion`, returns once it ran, and answers false when the shared
    // thread stopped before it could run. On the shared thread itself it runs at once.
    bool performSelectorOnRunloop(RunLoopSelector selector, const KsValue& argument, bool waitForCompletion);

    // Whether a shared thread runs now, and how many threads have been started so far.
    static bool sharedThreadRunning();
    static uint64_t sharedThreadsStarted();

protected:
    VXRunLoopPatch();
    ~VXRunLoopPatch() override;
};
