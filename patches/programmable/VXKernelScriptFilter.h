#pragma once
// `VXFilter`: the filter object of an image kernel's script context. It applies kernels for the
// script, keeps its own global context (in the same context group) holding each kernel's
// region-of-interest function and information, and answers the region-of-interest callback
// that the framework calls while it renders, on any thread, under the kernel mutex.

#include <memory>
#include <string>

#include "platform/Es/EsContext.h"
#include "platform/Fm/FmKernel.h"

class VXKernelScriptHost;

class VXFilter : public std::enable_shared_from_this<VXFilter> {
public:
    // `initWithVXImageKernelPatch:`: the patch (not owned) and the group of its script context.
    VXFilter(std::weak_ptr<const VXKernelScriptHost> patch, std::shared_ptr<EsContextGroup> group);
    ~VXFilter();
    VXFilter(const VXFilter&) = delete;
    VXFilter& operator=(const VXFilter&) = delete;

    // `setROISelectorForKernel:jsROIFunction:` and `setROIInfoForKernel:jsROIInfo:`: the globals
    // "<kernel>_ROIFunction" and "<kernel>_ROIInfo" of the filter's own context.
    void setROIFunction(const std::string& kernelName, const EsValue& function);
    void setROIInfo(const std::string& kernelName, const EsValue& info);
    // Points the kernel's region-of-interest callback at roiHandler.
    void installROICallback(FmKernel& kernel);

    // `VXImageKernelJavaScriptROIHandler:destRect:userInfo:`: the stored function's rectangle, or
    // `destRect` when there is no user information or the function fails (its message goes to
    // `raised` when given).
    DyRect roiHandler(int samplerIndex, const DyRect& destRect, const KsValue& userInfo, std::string* raised = nullptr);
    // The same with a function and information given (the editing pass's trial call).
    DyRect callROIFunction(const EsValue& function, int samplerIndex, const DyRect& destRect, const EsValue& info,
                           std::string* raised);

    Ref<FmImage> applyKernel(const FmKernel& kernel, const std::vector<KsValue>& arguments,
                             const FmKernelApplyOptions& options, std::string* error) const;

    EsContext* context() const { return context_.get(); }

private:
    EsContext* ownContext();

    std::weak_ptr<const VXKernelScriptHost> patch_;
    std::shared_ptr<EsContextGroup> group_;
    std::shared_ptr<EsContext> context_;
};
