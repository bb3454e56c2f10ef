#pragma once
// The render state a patch executes in: its own when its class uses a local context, else the
// one handed down by its parent. The rendering folder's render states derive from it.

#include "platform/Ks/core/KsObject.h"

class VXContext;
class VXPatch;

class VX_EXPORT VXRenderState : public KsObject {
    KS_DECLARE_CLASS(VXRenderState)
public:
    VXRenderState();

    // `initWithContext:patch:`; false when the state cannot be made.
    virtual bool initWithContext(VXContext* context, VXPatch* patch);
    VXContext* context() const { return context_; }
    VXPatch* patch() const { return patch_; }

protected:
    ~VXRenderState() override;

private:
    VXContext* context_ = nullptr;
    VXPatch* patch_ = nullptr;
};
