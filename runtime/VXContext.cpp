#include "runtime/VXContext.h"

#include "runtime/VXPatchRenderingInfo.h"
#include "runtime/VXRenderState.h"

KS_DEFINE_CLASS_FLAGS(VXContext, KsObject, nullptr, KsClass::kAbstract)
KS_DEFINE_CLASS(VXRenderState, KsObject, ksFactory<VXRenderState>())
KS_DEFINE_CLASS(VXPatchRenderingInfo, KsObject, nullptr)

VXContext::VXContext() = default;
VXContext::~VXContext() = default;
KsClass* VXContext::renderStateClass() const { return VXRenderState::staticClass(); }

VXRenderState::VXRenderState() = default;
VXRenderState::~VXRenderState() = default;
bool VXRenderState::initWithContext(VXContext* context, VXPatch* patch) {
    context_ = context;
    patch_ = patch;
    return context != nullptr;
}

VXPatchRenderingInfo::VXPatchRenderingInfo(VXContext* context) : context_(context) {}
VXPatchRenderingInfo::~VXPatchRenderingInfo() = default;
