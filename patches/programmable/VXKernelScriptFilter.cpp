/*
 * Stores the region-of-interest functions of a script's kernels in a separate script context and
 * calls them when rendering asks which part of an input is needed. The setters and roiHandler
 * build the same global names from the kernel's name, which is how a callback finds its function.
 * Rectangles cross into the script as four-component vectors and come back the same way; on
 * failure the requested rectangle is returned.
 */
#include "patches/programmable/VXKernelScriptFilter.h"

#include "patches/programmable/VXKernelScriptObjects.h"

VXFilter::VXFilter(std::weak_ptr<const VXKernelScriptHost> patch, std::shared_ptr<EsContextGroup> group)
    : patch_(std::move(patch)), group_(std::move(group)) {}

VXFilter::~VXFilter() {
    // Resetting here, not in the implicit member destruction after the body, keeps the release
    // under the mutex. The context goes before its group.
    std::lock_guard<std::recursive_mutex> lock(VXKernelScriptMutex());
    context_.reset();
    group_.reset();
}

// The caller must hold the mutex, since the test and the creation are not guarded here. The answer
// is null without a group or when creation fails; a failed creation is tried again at the next
// call.
EsContext* VXFilter::ownContext() {
    if (!context_ && group_) {
        context_ = EsContext::create(group_);
        if (context_) {
            // The flags keep scripts from replacing, deleting or listing this property.
            context_->globalObject().defineProperty("__patch",
                                                    VXKernelScriptObjects::makePatchHolder(*context_, patch_),
                                                    kEsPropertyReadOnly | kEsPropertyDontEnum | kEsPropertyDontDelete);
        }
    }
    return context_.get();
}

void VXFilter::setROIFunction(const std::string& kernelName, const EsValue& function) {
    std::lock_guard<std::recursive_mutex> lock(VXKernelScriptMutex());
    if (EsContext* c = ownContext()) {
        c->globalObject().set(kernelName + "_ROIFunction", function);
    }
}

void VXFilter::setROIInfo(const std::string& kernelName, const EsValue& info) {
    std::lock_guard<std::recursive_mutex> lock(VXKernelScriptMutex());
    if (EsContext* c = ownContext()) {
        c->globalObject().set(kernelName + "_ROIInfo", info);
    }
}

void VXFilter::installROICallback(FmKernel& kernel) {
    // The kernel may outlive the filter, so the callback holds it weakly and answers destRect once
    // it is gone. The filter must already be owned by a shared_ptr, or weak_from_this gives an
    // empty pointer.
    std::weak_ptr<VXFilter> weak = weak_from_this();
    kernel.setROICallback([weak](int samplerIndex, const DyRect& destRect, const KsValue& userInfo) {
        std::shared_ptr<VXFilter> filter = weak.lock();
        return filter ? filter->roiHandler(samplerIndex, destRect, userInfo) : destRect;
    });
}

DyRect VXFilter::roiHandler(int samplerIndex, const DyRect& destRect, const KsValue& userInfo, std::string* raised) {
    const std::string* kernelName = userInfo.getIfString();
    if (kernelName == nullptr) {
        return destRect;
    }
    std::lock_guard<std::recursive_mutex> lock(VXKernelScriptMutex());
    EsContext* c = ownContext();
    if (c == nullptr) {
        return destRect;
    }
    EsObject global = c->globalObject();
    // For a kernel named "blur" this reads "blur_ROIFunction". A missing function is not handled
    // here but by the test in callROIFunction.
    EsValue function = global.get(*kernelName + "_ROIFunction");
    EsValue info = global.get(*kernelName + "_ROIInfo");
    return callROIFunction(function, samplerIndex, destRect, info, raised);
}

DyRect VXFilter::callROIFunction(const EsValue& function, int samplerIndex, const DyRect& destRect, const EsValue& info,
                                 std::string* raised) {
    // roiHandler already holds this mutex when it calls; that works because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(VXKernelScriptMutex());
    EsContext* c = ownContext();
    auto fail = [&](const char* message) {
        // Only failures write to raised, so a caller reusing the string must clear it first.
        if (raised != nullptr) {
            *raised = message;
        }
        return destRect;
    };
    if (c == nullptr || !function.objectValue() || !function.objectValue().isFunction()) {
        return fail("Error executing ROI function");
    }
    // Order is x, y, width, height, not two corners: origin (10, 20) with size 300 by 200 becomes
    // (10, 20, 300, 200).
    EsValue dest = VXKernelScriptObjects::makeVec(
        *c, {destRect.origin.x, destRect.origin.y, destRect.size.width, destRect.size.height});
    EsValue exception;
    EsValue answer = c->call(function.objectValue(), c->globalObject().value(),
                             {EsValue::number(samplerIndex), dest, info}, &exception);
    if (!exception.isUndefined()) {
        return fail("Error executing ROI function");
    }
    auto vec =
        answer.objectValue() ? answer.objectValue().native<VXScriptVector>(VXKernelScriptObjects::vecClass()) : nullptr;
    if (!vec) {
        return fail("ROIHandler must return a Vector");
    }
    // A two-component vector, for instance, has no width and height to read below.
    if (vec->count < 4) {
        return fail("ROIHandler returned a vector of size < 4");
    }
    return DyRect{{vec->v[0], vec->v[1]}, {vec->v[2], vec->v[3]}};
}

Ref<FmImage> VXFilter::applyKernel(const FmKernel& kernel, const std::vector<KsValue>& arguments,
                                   const FmKernelApplyOptions& options, std::string* error) const {
    return kernel.apply(arguments, options, error);
}
