/*
 * Keeps a read-only, coloured copy of a composition's shared OpenCL source in step with the
 * patches. A new root patch or a source-update notification leads to setSourceFromPatch(), which
 * fetches the whole text again, and the base view recolours it. The function pop-up stores no line
 * numbers, so a selection is resolved by parsing the current source.
 */
#include "editor/VXSourceCodeView.h"

#include <mutex>

#include "editor/VXProgrammablePatchView.h"
#include "patches/programmable/VXOpenCL.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"

KS_DEFINE_CLASS(VXSourceCodeView, VXSourceTextView, ksFactory<VXSourceCodeView>())

std::optional<VXSourceKeywordTable> VXSourceCodeView::openCLKeywords() {
    static std::once_flag once;
    static std::optional<VXSourceKeywordTable> table;
    // Runs once per process. If a step fails, the table stays empty and later calls do not try
    // again. `list` points into `plist`, so it must be converted before the lambda ends.
    std::call_once(once, [] {
        std::optional<KsBytes> data = KsBundle::frameworkBundle()->dataForResource("VXOpenCL", "xml");
        if (!data) return;
        std::optional<KsValue> plist = KsPropertyListSerialization::propertyListWithData(
            std::span<const uint8_t>(data->data(), data->size()), KsPropertyListMutability::Immutable);
        const KsDictionary* attributes = plist ? plist->getIfDictionary() : nullptr;
        const KsDictionary* keywords = attributes ? attributes->findDict("_sourceKeywords") : nullptr;
        const KsValue* list = keywords ? keywords->find("sourceCode") : nullptr;
        if (list) table = VXProgrammablePatchView::_keywordsAndColorsFromXML(*list);
    });
    return table;
}

VXSourceCodeView::VXSourceCodeView(DyRect frame) : VXSourceTextView(frame) {
    setEditable(false);
    setSelectable(true);
    setUndoManager(nullptr);
    setKeywordColors(openCLKeywords());
    setUsesFindBar(true);
    setIncrementalSearchingEnabled(true);
    // The callback captures a bare `this`, so the destructor has to remove the observer.
    KsNotificationCenter::defaultCenter().addObserver(this, std::string(VXOpenCL::kSourceCodeDidUpdateNotification),
                                                      nullptr, [this](const KsNotification&) { setSourceFromPatch(); });
}

VXSourceCodeView::~VXSourceCodeView() { KsNotificationCenter::defaultCenter().removeObserver(this); }

void VXSourceCodeView::setRootPatch(VXPatch* root) {
    if (root == rootPatch_.get()) return;
    rootPatch_ = Ref<VXPatch>(root);
    setSourceFromPatch();
}

void VXSourceCodeView::setSourceFromPatch() {
    setSource(rootPatch_ ? VXOpenCL::sourceForComposition(rootPatch_.get()) : std::string());
}

void VXSourceCodeView::_setCompileResult(const std::optional<KsDictionary>& status) {
    VXProgrammablePatchView::showCompileStatus(this, statusField_.get(), statusImage_.get(), status);
}

void VXSourceCodeView::_setFunctionListValue(const std::vector<std::string>& titles) {
    if (!functionList_) return;
    functionList_->removeAllItems();
    functionList_->addItemsWithTitles(titles);
}

uint32_t VXSourceCodeView::lineOfSelectedFunction() const {
    if (!functionList_ || !rootPatch_) return 0;
    int64_t index = functionList_->indexOfSelectedItem();
    if (index < 0) return 0;
    std::vector<VXOpenCL::FunctionEntry> functions, kernels;
    // Parses the text afresh, so the index matches only while the pop-up was filled from the same
    // source in the same order. With two functions, index 3 is the second kernel.
    VXOpenCL::parseFunctionsAndKernels(VXOpenCL::sourceForComposition(rootPatch_.get()), &functions, &kernels);
    functions.insert(functions.end(), kernels.begin(), kernels.end());
    return static_cast<size_t>(index) < functions.size() ? functions[static_cast<size_t>(index)].line : 0;
}
