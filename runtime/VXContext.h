#pragma once
// What the patch runtime sees of a rendering context: the entry points a patch forwards its
// rendering requests to, and the render-state class of the context. The context hierarchy of the
// rendering folder implements them; patches receive the context in their lifecycle hooks.

#include "platform/Ks/KsGeometry.h"
#include "platform/Ks/KsObject.h"
#include "platform/Ks/KsValue.h"

class VXPatch;

class VX_EXPORT VXContext : public KsObject {
    KS_DECLARE_CLASS(VXContext)
public:
    ~VXContext() override;

    // The class of the render states made for patches that use a local context; must derive
    // from VXRenderState.
    virtual KsClass* renderStateClass() const;

    virtual bool startRenderingPatch(VXPatch* patch, const KsDictionary* options) = 0;
    virtual void stopRenderingPatch(VXPatch* patch) = 0;
    virtual void pauseRenderingPatch(VXPatch* patch) = 0;
    virtual void resumeRenderingPatch(VXPatch* patch) = 0;
    virtual bool renderPatch(VXPatch* patch, double time, const KsDictionary& arguments) = 0;
    virtual double nextExecutionTimeForPatch(VXPatch* patch, double time, const KsDictionary& arguments) = 0;
    virtual bool prerenderPatch(VXPatch* patch, double time, DySize imageSizeHint, const KsDictionary& arguments) = 0;

protected:
    VXContext();
};
