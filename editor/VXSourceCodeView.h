#pragma once
// The view of the OpenCL source text a composition shares among its OpenCL patches: coloured with
// the OpenCL keyword list, with the compile status and a pop-up of the source's functions. The
// shared text is edited through an OpenCL patch's own source view, so this one is read-only; it
// reloads whenever an OpenCL patch announces that the shared source changed.

#include <optional>
#include <string>
#include <vector>

#include "editor/VXSourceTextView.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsImageView.h"

class VXPatch;

class VXSourceCodeView : public VXSourceTextView {
    KS_DECLARE_CLASS(VXSourceCodeView)
public:
    explicit VXSourceCodeView(DyRect frame = DyRect{});
    static Ref<VXSourceCodeView> make(DyRect frame) { return makeRef<VXSourceCodeView>(frame); }

    // The composition whose shared source is shown (null: none).
    VXPatch* rootPatch() const { return rootPatch_.get(); }
    void setRootPatch(VXPatch* root);
    void detach() { setRootPatch(nullptr); }
    // Shows the composition's shared source again.
    void setSourceFromPatch();

    KsTextField* statusField() const { return statusField_.get(); }
    void setStatusField(KsTextField* field) { statusField_ = Ref<KsTextField>(field); }
    KsImageView* statusImage() const { return statusImage_.get(); }
    void setStatusImage(KsImageView* image) { statusImage_ = Ref<KsImageView>(image); }
    KsPopUpButton* functionList() const { return functionList_.get(); }
    void setFunctionList(KsPopUpButton* list) { functionList_ = Ref<KsPopUpButton>(list); }

    void _setCompileResult(const std::optional<KsDictionary>& status);
    // Empties the function pop-up and fills it with the titles in order.
    void _setFunctionListValue(const std::vector<std::string>& titles);
    // The line (0-based, as the OpenCL patch counts) of the function the pop-up selects, in the
    // composition's function list (functions, then kernels); 0 with no selection, no composition
    // or an index past the list.
    uint32_t lineOfSelectedFunction() const;

    // The base's decoding, then read only in the OpenCL colours with the find bar, as made in code.
    Ref<KsObject> initWithCoder(KsCoder& coder) override;

    // The OpenCL keyword table, read once from the OpenCL class's attribute file.
    static std::optional<VXSourceKeywordTable> openCLKeywords();

protected:
    ~VXSourceCodeView() override;

private:
    Ref<VXPatch> rootPatch_;
    Ref<KsTextField> statusField_;
    Ref<KsImageView> statusImage_;
    Ref<KsPopUpButton> functionList_;
};
