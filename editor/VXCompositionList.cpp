#include "editor/VXCompositionList.h"

#include <algorithm>
#include <mutex>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "graph/VXLocalization.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsSavePanel.h"
#include "platform/KsApp/KsScrollView.h"
#include "runtime/VXCompositionEditing.h"
#include "runtime/VXCompositionFile.h"

KS_DEFINE_CLASS(VXCompositionEditor, KsResponder, nullptr)

namespace {

struct Entry {
    const VXPatch* raw;
    WeakRef<VXPatch> patch;
};

// The class-level state. The list is guarded by the registry's lock; the panel and the table are
// touched on the main thread only.
struct ListState {
    std::vector<Entry> entries;
    Ref<KsPanel> panel;
    Ref<KsTableView> table;
    bool setUp = false;
};

ListState& state() {
    static auto* s = new ListState();
    return *s;
}

std::vector<Ref<VXCompositionEditor>>& editors() {
    static auto* list = new std::vector<Ref<VXCompositionEditor>>();
    return *list;
}

struct RegistryLock {
    RegistryLock() { GFNodeManager::lock(); }
    ~RegistryLock() { GFNodeManager::unlock(); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

void requireNonNull(const VXPatch* patch, const char* selector) {
    if (!patch)
        GFThrowException(VXCompositionEditor::staticClass(), selector, KsGenericException,
                         "Argument \"%s\" cannot be null", "patch");
}

// A user-info entry of the patch or of its enclosing graphs.
const KsValue* lookUp(const VXPatch* patch, const char* key) {
    for (const GFNode* n = patch; n; n = n->graph())
        if (const KsDictionary* info = n->_userInfo())
            if (const KsValue* v = info->find(key)) return v;
    return nullptr;
}

std::string compositionURLPath(const VXPatch* patch) {
    const KsValue* options = lookUp(patch, ".options");
    const KsDictionary* d = options ? options->getIfDictionary() : nullptr;
    const std::string* text = d ? d->findString(VXCompositionURLOption) : nullptr;
    Ref<KsURL> url = text ? KsURL::URLWithString(*text) : nullptr;
    return url ? url->path() : std::string();
}

std::string lastComponent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void reloadSoon() {
    KsRunLoop::performOnMainThread(
        [] {
            if (state().table) state().table->reloadData();
        },
        false);
}

Ref<VXPatch> patchAt(int64_t row) {
    const std::vector<Entry>& list = state().entries;
    if (row < 0 || row >= int64_t(list.size())) return nullptr;
    return list[size_t(row)].patch.lock();
}

// The table's data source: the class-level list.
class ListSource : public KsTableViewDataSource {
public:
    int64_t numberOfRowsInTableView(KsTableView*) override { return VXCompositionEditor::numberOfRows(); }
    KsValue objectValueForTableColumn(KsTableView*, const std::string&, int64_t row) override {
        return KsValue(VXCompositionEditor::rowText(row));
    }
    // The row's text in its colour, its start cut when it does not fit.
    KsControl* dataCellForRow(KsTableView*, const std::string&, int64_t row) override {
        if (!cell_) {
            cell_ = KsTextField::make(DyRect{});
            cell_->setEditable(false);
            cell_->setBordered(false);
            cell_->setBezeled(false);
            cell_->setDrawsBackground(false);
            cell_->setFontSize(KsSystemFontSizeForControlSize(KsSmallControlSize));
            cell_->setLineBreakMode(KsLineBreakMode::TruncatingHead);
        }
        cell_->setTextColor(VXCompositionEditor::rowColor(row));
        return cell_.get();
    }

private:
    Ref<KsTextField> cell_;
};

ListSource& source() {
    static auto* s = new ListSource();
    return *s;
}

void installHooks() {
    VXCompositionEditingHooks hooks;
    hooks.didLoadPatch = [](VXPatch* patch) {
        if (!EditCompositions()) return;
        VXCompositionEditor::setup();
        VXCompositionEditor::addPatch(patch);
    };
    hooks.willDestroyPatch = [](VXPatch* patch) {
        if (state().setUp) VXCompositionEditor::removePatch(patch);
    };
    hooks.didUpdatePatchRendering = [](VXPatch* patch) {
        if (state().setUp) VXCompositionEditor::didUpdatePatchRendering(patch);
    };
    VXSetCompositionEditingHooks(hooks);
}

}  // namespace

KS_REGISTER_INSTALLER(installHooks)

std::string VXCompositionEditorNameOfPatch(const VXPatch* patch, bool fullPath) {
    if (!patch) return "<n/a>";
    const KsValue* location = lookUp(patch, VXCompositionLocationKey);
    if (const std::string* path = location ? location->getIfString() : nullptr; path && !path->empty())
        return fullPath ? *path : lastComponent(*path);
    std::string url = compositionURLPath(patch);
    if (!url.empty()) return fullPath ? url : lastComponent(url);
    return patch->description();
}

void VXCompositionEditor::setup() {
    RegistryLock lock;
    ListState& s = state();
    if (s.setUp) return;
    s.setUp = true;
    // The panel needs the application machinery, which a process of the library alone may lack.
    KsApplication* app = KsApplication::shared();
    if (!app) GFThrowException(staticClass(), "setup", KsGenericException, "Object creation failed");
    Ref<KsPanel> panel = makeRef<KsPanel>(DyRect{{100, 200}, {600, 150}},
                                          KsTitledWindowMask | KsResizableWindowMask | KsUtilityWindowMask);
    panel->setTitle(VXLocalizedStringUI("CompositionList_Title"));
    panel->setMinSize(DySize{180, 60});
    panel->setFrameAutosaveName("VXCompositionList");
    panel->setFloatingPanel(true);
    panel->setHidesOnDeactivate(false);
    panel->setReleasedWhenClosed(false);
    Ref<KsScrollView> scroll = KsScrollView::make(panel->contentView()->bounds());
    scroll->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    scroll->setHasVerticalScroller(true);
    scroll->setAutohidesScrollers(false);
    Ref<KsTableView> table = KsTableView::make(DyRect{{0, 0}, {600 - 16, 150}});
    table->setRowHeight(14);
    table->setUsesAlternatingRowBackgroundColors(true);
    table->addTableColumn(KsTableColumn{"", "", 600 - 16, false});
    table->setDataSource(&source());
    table->setDoubleAction([] {
        KsEvent* e = KsApplication::shared()->currentEvent();
        doubleClick(e && (e->modifierFlags() & KsAlternateKeyMask));
    });
    scroll->setDocumentView(table.get());
    panel->contentView()->addSubview(scroll.get());
    s.panel = panel;
    s.table = table;
    // The panel can no more be closed than the process can forget its compositions.
    panel->setShouldCloseHandler([](KsWindow*) { return false; });
    KsRunLoop::performOnMainThread(
        [] {
            if (state().panel) state().panel->orderFront();
        },
        false);
}

bool VXCompositionEditor::isSetUp() {
    RegistryLock lock;
    return state().setUp;
}

void VXCompositionEditor::addPatch(VXPatch* patch) {
    requireNonNull(patch, "addPatch:");
    {
        RegistryLock lock;
        state().entries.push_back(Entry{patch, WeakRef<VXPatch>(patch)});
    }
    reloadSoon();
}

void VXCompositionEditor::removePatch(VXPatch* patch) {
    requireNonNull(patch, "removePatch:");
    bool found = false;
    {
        RegistryLock lock;
        std::vector<Entry>& list = state().entries;
        for (size_t i = list.size(); i-- > 0;)
            if (list[i].raw == patch) {
                list.erase(list.begin() + std::ptrdiff_t(i));
                found = true;
                break;
            }
    }
    // Called as patches go away: an unlisted one is only worth a line in the log.
    if (!found) GFLog("VXCompositionEditor: removePatch: the patch %p is not listed", static_cast<const void*>(patch));
    reloadSoon();
}

void VXCompositionEditor::didUpdatePatchRendering(VXPatch* patch) {
    requireNonNull(patch, "didUpdatePatchRendering:");
    reloadSoon();
}

int64_t VXCompositionEditor::numberOfRows() {
    RegistryLock lock;
    return int64_t(state().entries.size());
}

std::string VXCompositionEditor::rowText(int64_t row) {
    RegistryLock lock;
    Ref<VXPatch> p = patchAt(row);
    return p ? VXCompositionEditorNameOfPatch(p.get(), true) : std::string("<n/a>");
}

KsRGBA VXCompositionEditor::rowColor(int64_t row) {
    RegistryLock lock;
    Ref<VXPatch> p = patchAt(row);
    if (!p || !p->isRendering()) return kStoppedColor;
    return p->isPausedRendering() ? kPausedColor : kRenderingColor;
}

KsPanel* VXCompositionEditor::panel() { return state().panel.get(); }
KsTableView* VXCompositionEditor::table() { return state().table.get(); }

std::vector<Ref<VXPatch>> VXCompositionEditor::listedPatches() {
    RegistryLock lock;
    std::vector<Ref<VXPatch>> out;
    for (const Entry& e : state().entries)
        if (Ref<VXPatch> p = e.patch.lock()) out.push_back(p);
    return out;
}

void VXCompositionEditor::doubleClick(bool optionKey) {
    Ref<VXPatch> toSave;
    {
        RegistryLock lock;
        int64_t row = state().table ? state().table->selectedRow() : -1;
        Ref<VXPatch> p = patchAt(row);
        if (!p) {
            KsApplication::shared()->beep();
            return;
        }
        // Opening a live editor needs no further right: the list exists only because the user
        // turned "VXEditCompositions" on.
        if (optionKey)
            toSave = p;
        else
            makeWithPatch(p.get());
    }
    if (!toSave) return;
    Ref<KsSavePanel> panel = KsSavePanel::savePanel();
    panel->setAllowedFileTypes({"vxc"});
    panel->setCanCreateDirectories(true);
    panel->setCanSelectHiddenExtension(true);
    std::string name = VXCompositionEditorNameOfPatch(toSave.get(), false);
    if (name != toSave->description()) {
        size_t dot = name.find_last_of('.');
        panel->setNameFieldStringValue(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
    }
    if (panel->runModal() != KsModalResponseOK) return;
    std::optional<KsDictionary> composition = VXPatchToComposition(toSave.get());
    if (!composition || !VXCompositionToFile(&*composition, panel->filename())) KsApplication::shared()->beep();
}

Ref<VXCompositionEditor> VXCompositionEditor::makeWithPatch(VXPatch* patch) {
    requireNonNull(patch, "initWithPatch:");
    Ref<VXCompositionEditor> e(new VXCompositionEditor());
    const double w = 900, h = 560, library = 220;
    e->window_ =
        KsWindow::make(DyRect{{120, 120}, {w, h}}, KsTitledWindowMask | KsClosableWindowMask | KsResizableWindowMask);
    e->window_->setReleasedWhenClosed(false);
    e->managerView_ = VXPatchManagerView::make(DyRect{{0, 0}, {library, h}});
    e->managerView_->setAutoresizingMask(KsViewHeightSizable | KsViewMaxXMargin);
    e->editorView_ = VXPatchEditorView::make(DyRect{{library, 0}, {w - library, h}});
    e->editorView_->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    e->window_->contentView()->addSubview(e->managerView_.get());
    e->window_->contentView()->addSubview(e->editorView_.get());
    e->editorView_->setPatchManager(e->managerView_.get());
    e->editorView_->setPatch(patch);
    e->window_->setTitle(KsFormat("%@ - %@", VXLocalizedStringUI("CompositionEditor_Title"),
                                  VXCompositionEditorNameOfPatch(patch, false)));
    VXCompositionEditor* raw = e.get();
    e->closeObserver_ = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(KsWindowWillCloseNotification), e->window_.get(),
        [raw](const KsNotification&) { raw->windowWillClose(); });
    editors().push_back(e);
    e->window_->makeKeyAndOrderFront();
    e->window_->makeFirstResponder(e->editorView_->graphView());
    return e;
}

std::vector<VXCompositionEditor*> VXCompositionEditor::openEditors() {
    std::vector<VXCompositionEditor*> out;
    for (const Ref<VXCompositionEditor>& e : editors()) out.push_back(e.get());
    return out;
}

void VXCompositionEditor::windowWillClose() {
    Ref<VXCompositionEditor> keep(this);
    KsNotificationCenter::defaultCenter().removeObserver(closeObserver_.get());
    editorView_->setPatch(nullptr);
    auto& list = editors();
    list.erase(
        std::remove_if(list.begin(), list.end(), [this](const Ref<VXCompositionEditor>& e) { return e.get() == this; }),
        list.end());
}

VXCompositionEditor::~VXCompositionEditor() = default;
