/*
 * Fills the generic node list with the registry's patches and adds the notion of a category to it.
 * Search, cell text and sort order each read a patch's categories through categoriesOfNode, while
 * other columns and keys fall through to the base class.
 */
#include "editor/VXPatchManagerView.h"

#include "graph/VXLocalization.h"
#include "platform/Ks/core/KsString.h"
#include "runtime/VXPatchRegistry.h"

KS_DEFINE_CLASS(VXPatchManagerView, GFNodeManagerView, nullptr)

VXPatchManagerView::VXPatchManagerView(DyRect frame) : GFNodeManagerView(frame) {
    // The registry, and with it the patch classes, exist before the first row is asked for.
    VXPatchRegistry::patchManager();
    _removeAllColumns();
    setNodeNamespace(std::string(VXPatchRegistryNamespace));
    _addColumn("category", VXLocalizedStringUI("ManagerView_Category"), true);
    _addColumn("name", VXLocalizedStringUI("ManagerView_Name"), true);
    _sortByIdentifiers({"category", "name"});
    // Comes after the sort, so that row 0 is taken from the sorted list.
    _selectRow(0);
}

VXPatchManagerView::~VXPatchManagerView() = default;

// Entries that are not strings are skipped. The list points into the local attributes, hence the
// strings are copied out before returning.
std::vector<std::string> VXPatchManagerView::categoriesOfNode(const std::string& name) {
    std::vector<std::string> out;
    std::optional<KsDictionary> attributes = attributesOf(name);
    if (const KsArray* list = attributes ? attributes->findArray("categories") : nullptr)
        for (const KsValue& v : *list)
            if (const std::string* s = v.getIfString()) out.push_back(*s);
    return out;
}

std::vector<std::string> VXPatchManagerView::_filterStringsForNode(const std::string& name) {
    std::vector<std::string> strings = GFNodeManagerView::_filterStringsForNode(name);
    for (std::string& c : categoriesOfNode(name)) strings.push_back(std::move(c));
    return strings;
}

KsValue VXPatchManagerView::_cellContentForNode(const std::string& name, const std::string& column) {
    if (column != "category") return GFNodeManagerView::_cellContentForNode(name, column);
    std::vector<std::string> categories = categoriesOfNode(name);
    return KsValue(categories.empty() ? std::string("<n/a>") : categories.front());
}

int VXPatchManagerView::_compareNode(const std::string& a, const std::string& b, const std::string& key,
                                     bool ascending) {
    if (key != "category") return GFNodeManagerView::_compareNode(a, b, key, ascending);
    // Uses the empty text, not the "<n/a>" of the cell, so patches without categories come first
    // in ascending order.
    auto first = [this](const std::string& name) {
        std::vector<std::string> c = categoriesOfNode(name);
        return c.empty() ? std::string() : c.front();
    };
    int r = KsString::compareCaseInsensitive(first(a), first(b));
    // Reduced to -1, 0 or 1 before the sign is flipped; ties stay 0 in both directions.
    r = r < 0 ? -1 : r > 0 ? 1 : 0;
    return ascending ? r : -r;
}
