#pragma once
// The base of every rendering context. A host starts a root patch on a context, drives its frames
// through it (the evaluation, which pulls the root and answers when the next frame is needed, then
// the rendering, which replays the root), pauses, resumes and stops it. The context posts the
// start, stop and render notifications, marks both phases with tracing probes, keeps the
// statistics of the run and delivers render-state messages to the patches of a render state. Its
// render-state hooks are empty; the drawing contexts give them their work. It sits in the runtime
// because the engine drives it; the drawing contexts derive from it in render/ (see render/VXRender.h).

#include <string>
#include <vector>

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "runtime/VXIteration.h"

class VXPatch;
class VXRenderState;

VX_EXPORT extern const char* const VXPatchDidStartRenderingNotification;
VX_EXPORT extern const char* const VXPatchDidStopRenderingNotification;
VX_EXPORT extern const char* const VXPatchDidRenderNotification;

// The class of the per-context extension object (none until a host hook installs one).
VX_EXPORT extern KsClass* VXContextExtensionClass;

class VX_EXPORT VXContext : public KsObject {
    KS_DECLARE_CLASS(VXContext)
public:
    // `initWithOptions:` (null: no options).
    explicit VXContext(const KsDictionary* options = nullptr);

    // The class of the render states made for root patches and patches that use a local
    // context; must derive from VXRenderState.
    virtual KsClass* renderStateClass() const;

    const KsDictionary& options() const { return options_; }
    KsDictionary& userInfo() { return userInfo_; }
    VXIterationManager* iterationManager() const { return iterationManager_; }

    // Runs of root patches. Every entry raises "This is not a top-level patch" for a null patch or
    // one with a parent.
    virtual bool startRenderingPatch(VXPatch* patch, const KsDictionary* options);
    virtual void stopRenderingPatch(VXPatch* patch);
    virtual void pauseRenderingPatch(VXPatch* patch);
    virtual void resumeRenderingPatch(VXPatch* patch);
    // The evaluation: answers the time of the next frame needed (+inf when nothing will change).
    virtual double nextExecutionTimeForPatch(VXPatch* patch, double time, const KsDictionary& arguments);
    // The rendering: evaluates first unless this frame was evaluated, then replays the root.
    virtual bool renderPatch(VXPatch* patch, double time, const KsDictionary& arguments);
    virtual bool prerenderPatch(VXPatch* patch, double time, DySize imageSizeHint, const KsDictionary& arguments);
    virtual void _drawDirtyRectForPatch(VXPatch* patch);
    // The started root patches.
    std::vector<Ref<VXPatch>> renderingPatches() const;

    // Local-context hooks (`beginLocalContext` / `endLocalContext` of patches).
    virtual bool willPushRenderState(VXRenderState* state);
    virtual void didPushRenderState(VXRenderState* state);
    virtual void willPopRenderState(VXRenderState* state);
    virtual void didPopRenderState(VXRenderState* state);

    // Delivers a message to every patch that shares `state` and to the direct subpatches that
    // have a render state of their own.
    void sendRenderState(VXRenderState* state, const std::string& message, const KsDictionary* attributes);

    std::string description() const override;

    // What the rendering manager needs of a drawing surface. A context without one covers
    // everything and has no scissor test; the drawing contexts answer their own.
    virtual DyRect fullBounds() const { return DyRectInfinite(); }
    virtual bool scissorTest() const { return false; }
    // The region the scissor test keeps consumers in.
    virtual DyRect dirtyRegion() const { return DyRectInfinite(); }

    // Whether the root carries the evaluated mark of the current frame.
    bool _isEvaluated(const VXPatch* patch) const;
    // The switch read once from "VXExecutionDebuggingPrintRenderTree".
    static bool printsRenderTree();

protected:
    ~VXContext() override;

public:
    // The host hook's extension object, or null.
    KsObject* _proExtension() const { return proExtension_.get(); }

private:
    bool isStarted(const VXPatch* patch) const;
    void setEvaluated(VXPatch* patch);
    void removeEvaluated(const VXPatch* patch);
    void checkPatch(const VXPatch* patch, const char* selector) const;
    void checkTime(double time, const char* selector) const;

    VXIterationManager* iterationManager_;
    // Evaluated marks and started patches are held weakly: a patch that goes away while marked or
    // started drops out of both, and a new patch at its address is never taken for it.
    mutable std::vector<WeakRef<VXPatch>> evaluated_;
    mutable std::vector<WeakRef<VXPatch>> renderingPatches_;
    KsDictionary options_;
    KsDictionary userInfo_;
    Ref<KsObject> proExtension_;
};
