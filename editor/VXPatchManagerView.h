#pragma once
// The patch library: the patches of the patch registry in two sortable columns, category and name,
// sorted by category and then by name. A patch's categories come from the "categories" array of
// its attributes; the first one is shown, and the search matches every one of them.

#include <optional>
#include <string>
#include <vector>

#include "editor/GFNodeManagerView.h"

class VXPatchManagerView : public GFNodeManagerView {
    KS_DECLARE_CLASS(VXPatchManagerView)
public:
    explicit VXPatchManagerView(DyRect frame = DyRect{});
    static Ref<VXPatchManagerView> make(DyRect frame) { return makeRef<VXPatchManagerView>(frame); }

    // The patch's categories in registration order (empty when it has none).
    std::vector<std::string> categoriesOfNode(const std::string& name);

    std::vector<std::string> _filterStringsForNode(const std::string& name) override;
    // "category": the first category, or "<n/a>".
    KsValue _cellContentForNode(const std::string& name, const std::string& column) override;
    // "category": the first categories compared without case, a patch without categories counting
    // as the empty text on either side, so that the order is the same whichever side is asked.
    int _compareNode(const std::string& a, const std::string& b, const std::string& key, bool ascending) override;

protected:
    ~VXPatchManagerView() override;
};
