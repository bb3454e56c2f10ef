#include "editor/VXEditorWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editor/VXEditor.h"
#include "editor/VXPatchView.h"
#include "editor/model/VXAlert.h"
#include "graph/GFLog.h"
#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsAlert.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsOpenPanel.h"
#include "platform/KsApp/KsSavePanel.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/KsApp/KsScrollView.h"
#include "runtime/VXCompositionFile.h"
#include "views/VXCompositionParameterView.h"
#include "views/VXView.h"

namespace {
KsClass* defineDocumentClass() {
    KsClass* cls = KsClass::define("VXEditorDocument", KsResponder::staticClass(), nullptr);
    KsProperties<VXEditorDocument>(cls).add("rootPatch", [](const VXEditorDocument& d) {
        return d.rootPatch() ? KsValue(Ref<KsObject>(d.rootPatch())) : KsValue();
    });
    return cls;
}
}  // namespace

KsClass* VXEditorDocument::staticClass() {
    static KsClass* record = defineDocumentClass();
    return record;
}

namespace {

std::vector<Ref<VXEditorDocument>>& documents() {
    static auto* list = new std::vector<Ref<VXEditorDocument>>();
    return *list;
}

std::function<void()>& lastClosedHandler() {
    static auto* handler = new std::function<void()>();
    return *handler;
}

std::string fileName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The messages logged on this thread while a composition loads, for its log; they go on to the
// callback that was installed before (or to standard error).
thread_local std::vector<std::string>* tLoadMessages = nullptr;

struct LoadCapture {
    GFLogMessageCallback previous = nullptr;
    void* reference = nullptr;
    std::vector<std::string> messages;
    LoadCapture() {
        GFGetLogMessageCallback(&previous, &reference);
        tLoadMessages = &messages;
        GFSetLogMessageCallback(&LoadCapture::capture, this);
    }
    ~LoadCapture() {
        GFSetLogMessageCallback(previous, reference);
        tLoadMessages = nullptr;
    }
    static void capture(const KsObject* sender, const std::string& message, void* ref) {
        auto* self = static_cast<LoadCapture*>(ref);
        if (tLoadMessages == &self->messages) self->messages.push_back(message);
        if (self->previous)
            self->previous(sender, message, self->reference);
        else
            std::fprintf(stderr, "%s\n", message.c_str());
    }
};

// The keys the root patch writes itself, which a save takes from the patch as it is now.
bool isPatchKey(const std::string& key) {
    return key == VXCompositionRootPatchKey || key == VXCompositionVirtualPatchesKey ||
           key == VXCompositionFrameworkVersionKey || key == VXCompositionInputParametersKey ||
           key == VXCompositionPortAttributesKey || (!key.empty() && key[0] == '.');
}

Ref<KsMenuItem> item(const std::string& title, const std::string& action, const std::string& key, KsObject* target) {
    Ref<KsMenuItem> i = makeRef<KsMenuItem>(title, action, key);
    i->setTarget(target);
    return i;
}

}  // namespace

KsDictionary VXEditorFileAttributes(const KsDictionary& composition) {
    KsDictionary out;
    for (const auto& [key, value] : composition)
        if (!isPatchKey(key)) out.set(key, value);
    return out;
}

VXEditorDocument::VXEditorDocument(Ref<VXPatch> root, std::string path, const VXEditorWindowOptions& options)
    : root_(std::move(root)), file_(std::move(path)), options_(options) {}

VXEditorDocument::~VXEditorDocument() = default;

std::vector<VXEditorDocument*> VXEditorDocument::openDocuments() {
    std::vector<VXEditorDocument*> out;
    for (const Ref<VXEditorDocument>& d : documents()) out.push_back(d.get());
    return out;
}

void VXEditorDocument::setLastDocumentClosedHandler(std::function<void()> handler) {
    lastClosedHandler() = std::move(handler);
}

Ref<VXEditorDocument> VXEditorDocument::makeUntitled(const VXEditorWindowOptions& options) {
    Ref<VXEditorDocument> d(new VXEditorDocument(GFNode::make<VXPatch>(), {}, options));
    d->buildWindow(options);
    return d;
}

Ref<VXEditorDocument> VXEditorDocument::makeWithFile(const std::string& path, const VXEditorWindowOptions& options,
                                                     std::string* error) {
    // The patches load their attributes, so that the editor shows their names.
    VXPatchPathView::initializeForThread();
    // Only the loading's messages are kept here: once the window is up, the patches' messages
    // reach its log pane themselves.
    std::vector<std::string> loadMessages;
    bool success = true;
    Ref<VXPatch> root;
    std::optional<KsDictionary> composition;
    {
        LoadCapture capture;
        composition = VXCompositionFromFile(path);
        if (composition) {
            // The load's messages name the file (for the load only: the file keeps no path).
            composition->set(VXCompositionPathKey, path);
            // Attributes are loaded whatever the file holds, so that a file saved here (with its
            // root's port attributes) shows the same names when it opens again.
            KsDictionary loadOptions{{VXCompositionURLOption, KsValue(KsURL::fileURLWithPath(path)->absoluteString())},
                                     {VXCompositionShouldLoadAttributesOption, KsValue(true)}};
            root = VXPatchFromCompositionWithOptions(&*composition, &loadOptions, &success);
            composition->remove(VXCompositionPathKey);
        }
        loadMessages = std::move(capture.messages);
    }
    if (!root) {
        if (error) *error = "\"" + path + "\" is not a composition";
        return nullptr;
    }
    Ref<VXEditorDocument> d(new VXEditorDocument(root, path, options));
    d->fileAttributes_ = VXEditorFileAttributes(*composition);
    d->buildWindow(options);
    for (const std::string& m : loadMessages) d->appendLog(m);
    if (!success) d->appendLog("The composition loaded with errors: what could not be restored is missing.");
    return d;
}

void VXEditorDocument::buildWindow(const VXEditorWindowOptions& options) {
    const double w = std::max(options.size.width, kLibraryWidth + kPlayerWidth + 200);
    const double h = std::max(options.size.height, kPlayerHeight + kLogHeight + kPathHeight + KsMenuBar::kHeight + 100);
    // Centred on the main screen; each further window of the process steps down and right.
    KsScreen* screen = KsScreen::mainScreen();
    DyRect area = screen ? screen->frame() : DyRect{{0, 0}, {w, h}};
    const double step = 24 * double(documents().size());
    DyPoint origin{std::floor(area.origin.x + std::max(0.0, (area.size.width - w) / 2)) + step,
                   std::floor(area.origin.y + std::max(0.0, (area.size.height - h) / 2)) - step};
    window_ = KsWindow::make(DyRect{origin, {w, h}}, KsTitledWindowMask | KsClosableWindowMask | KsResizableWindowMask);
    window_->setReleasedWhenClosed(false);
    KsView* content = window_->contentView();
    const double top = h - KsMenuBar::kHeight;
    menuBar_ = KsMenuBar::make(DyRect{{0, top}, {w, KsMenuBar::kHeight}});
    menuBar_->setAutoresizingMask(KsViewWidthSizable | KsViewMinYMargin);
    content->addSubview(menuBar_.get());

    path_ = VXPatchPathView::make(DyRect{{0, top - kPathHeight}, {w - kPlayerWidth, kPathHeight}});
    path_->setAutoresizingMask(KsViewWidthSizable | KsViewMinYMargin);
    content->addSubview(path_.get());

    const double middle = top - kPathHeight - kLogHeight;
    // The library's search: Return filters the list by names and categories.
    search_ =
        KsTextField::make(DyRect{{2, top - kPathHeight - kSearchHeight + 2}, {kLibraryWidth - 4, kSearchHeight - 4}});
    search_->setAutoresizingMask(KsViewMinYMargin);
    search_->setTarget(this);
    search_->setAction("filterLibrary:");
    content->addSubview(search_.get());
    library_ = VXPatchManagerView::make(DyRect{{0, kLogHeight}, {kLibraryWidth, middle - kSearchHeight}});
    library_->setAutoresizingMask(KsViewHeightSizable | KsViewMaxXMargin);
    content->addSubview(library_.get());

    editor_ = VXPatchEditorView::make(DyRect{{kLibraryWidth, kLogHeight}, {w - kLibraryWidth - kPlayerWidth, middle}});
    editor_->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    content->addSubview(editor_.get());
    editor_->setPatchManager(library_.get());
    // Resting on a patch or a port shows its tooltip (and a port's value preview).
    editor_->setTooltipDelay(kTooltipDelay);
    // A composition saved without a view of its own opens centred on its patches.
    const bool hasView = root_->userInfo().contains("scrolling");
    editor_->setPatch(root_.get());
    if (!hasView && !root_->nodes().empty()) {
        GFGraphView* view = editor_->graphView();
        DyRect all = DyRectNull();
        for (GFNode* node : root_->nodes()) all = DyRectUnion(all, view->boundsForNode(node));
        if (!DyRectIsEmpty(all)) editor_->setEditorCenter(DyPoint{DyRectGetMidX(all), DyRectGetMidY(all)});
    }
    path_->setPatchEditor(editor_.get());
    path_->setRootPatch(root_.get());

    const double column = w - kPlayerWidth;
    player_ = VXView::make(DyRect{{column, top - kPlayerHeight}, {kPlayerWidth, kPlayerHeight}});
    player_->setAutoresizingMask(KsViewMinXMargin | KsViewMinYMargin);
    player_->setEventForwardingMask(KsAnyEventMask);
    content->addSubview(player_.get());
    player_->setPatch(root_.get());
    parameters_ = VXCompositionParameterView::make(
        DyRect{{column, kLogHeight}, {kPlayerWidth, top - kPlayerHeight - kLogHeight}});
    parameters_->setAutoresizingMask(KsViewMinXMargin | KsViewHeightSizable);
    content->addSubview(parameters_.get());
    parameters_->setCompositionRenderer(player_.get());

    Ref<KsView> logPane = makeLogPane(DyRect{{0, 0}, {column, kLogHeight}});
    logPane->setAutoresizingMask(KsViewWidthSizable | KsViewMaxYMargin);
    content->addSubview(logPane.get());
    // The frame times of the composition as it plays, under its published inputs; a double click
    // clears the chart.
    profile_ = VXPatchProfileView::make(DyRect{{column, 0}, {kPlayerWidth, kLogHeight}});
    profile_->setAutoresizingMask(KsViewMinXMargin | KsViewMaxYMargin);
    content->addSubview(profile_.get());
    profile_->setPatch(root_.get());

    buildMenus();
    window_->setTitle(windowTitle());
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    contentObserver_ = center.addObserverForName(std::string(GFGraphEditorViewContentDidChangeNotification),
                                                 editor_.get(), [this](const KsNotification&) { setEdited(true); });
    closeObserver_ = center.addObserverForName(std::string(KsWindowWillCloseNotification), window_.get(),
                                               [this](const KsNotification&) { windowWillClose(); });
    window_->setShouldCloseHandler([this](KsWindow*) {
        tryClose();
        return false;  // tryClose closes the window itself when it may
    });
    documents().push_back(Ref<VXEditorDocument>(this));
    window_->makeKeyAndOrderFront();
    window_->makeFirstResponder(editor_->graphView());
    if (options.play && !player_->isRendering()) player_->startRendering();
}

Ref<KsView> VXEditorDocument::makeLogPane(DyRect frame) {
    log_ = VXLogView::make(frame);
    log_->scrollView()->setBorderType(KsLineBorder);
    log_->bind("rootPatch", this, "rootPatch");
    return log_;
}

void VXEditorDocument::appendLog(const std::string& message) {
    messages_.push_back(message);
    // The document's own messages are listed as the root patch's.
    if (log_) log_->_appendLog(VXLogView::formatLine(KsClock::absoluteTime(), root_.get(), message));
}

std::string VXEditorDocument::windowTitle() const {
    std::string name = file_.empty() ? std::string("Untitled") : fileName(file_);
    return name + (edited_ ? " (edited)" : "") + " - vexilo-editor";
}

void VXEditorDocument::setEdited(bool on) {
    if (edited_ == on) return;
    edited_ = on;
    if (window_) window_->setTitle(windowTitle());
}

bool VXEditorDocument::saveToPath(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& message) {
        appendLog(message);
        if (error) *error = message;
        return false;
    };
    if (!VXFileIsComposition(path)) return fail("\"" + path + "\" does not name a composition file (.vxc or .xml)");
    std::optional<KsDictionary> composition = VXPatchToComposition(root_.get());
    if (!composition) return fail("The composition cannot be saved: its patches gave no state.");
    // What the file said of itself (name, description, protocols, ...) is written again.
    for (const auto& [key, value] : fileAttributes_)
        if (!composition->contains(key)) composition->set(key, value);
    if (!VXCompositionToFile(&*composition, path))
        return fail("The composition cannot be written to \"" + path + "\".");
    file_ = path;
    edited_ = true;  // so that the title is written again
    setEdited(false);
    return true;
}

bool VXEditorDocument::save() {
    if (file_.empty()) return saveAs();
    return saveToPath(file_);
}

bool VXEditorDocument::saveAs() {
    Ref<KsSavePanel> panel = KsSavePanel::savePanel();
    panel->setTitle("Save As");
    panel->setAllowedFileTypes({"vxc"});
    panel->setCanCreateDirectories(true);
    panel->setCanSelectHiddenExtension(true);
    if (!file_.empty()) {
        size_t slash = file_.find_last_of('/');
        if (slash != std::string::npos) panel->setDirectory(file_.substr(0, slash));
        std::string name = fileName(file_);
        panel->setNameFieldStringValue(name.substr(0, name.find_last_of('.')) + ".vxc");
    } else {
        panel->setNameFieldStringValue("Untitled.vxc");
    }
    if (panel->runModal() != KsModalResponseOK) return false;
    return saveToPath(panel->filename());
}

bool VXEditorDocument::tryClose() {
    if (!window_ || window_->isClosed()) return true;
    if (edited_) {
        Ref<KsAlert> alert = KsAlert::alert();
        alert->setMessageText("Save the changes to \"" + (file_.empty() ? std::string("Untitled") : fileName(file_)) +
                              "\" before closing?");
        alert->setInformativeText("Your changes are lost unless you save them.");
        alert->addButtonWithTitle("Save");
        alert->addButtonWithTitle("Don't Save");
        alert->addButtonWithTitle("Cancel");
        int64_t answer = alert->runModal();
        if (answer == KsAlertThirdButtonReturn) return false;
        if (answer == KsAlertFirstButtonReturn && !save()) return false;
    }
    window_->close();
    return true;
}

bool VXEditorDocument::tryCloseAll() {
    for (VXEditorDocument* d : openDocuments()) {
        Ref<VXEditorDocument> keep(d);
        if (!d->tryClose()) return false;
    }
    return true;
}

void VXEditorDocument::windowWillClose() {
    Ref<VXEditorDocument> keep(this);
    KsNotificationCenter& center = KsNotificationCenter::defaultCenter();
    center.removeObserver(contentObserver_.get());
    center.removeObserver(closeObserver_.get());
    window_->setShouldCloseHandler(nullptr);
    parameters_->setCompositionRenderer(nullptr);
    player_->stopRendering();
    player_->setPatch(nullptr);
    profile_->setPatch(nullptr);
    editor_->setVisualDebugging(false);
    // The binding holds the document; the window's views may outlive it.
    log_->unbindAll();
    auto& list = documents();
    list.erase(
        std::remove_if(list.begin(), list.end(), [this](const Ref<VXEditorDocument>& d) { return d.get() == this; }),
        list.end());
    if (list.empty() && lastClosedHandler()) lastClosedHandler()();
}

void VXEditorDocument::openPanel() {
    Ref<KsOpenPanel> panel = KsOpenPanel::openPanel();
    panel->setAllowedFileTypes({"vxc"});
    // Several files open at once, each in a window of its own.
    panel->setAllowsMultipleSelection(true);
    if (!file_.empty() && file_.find('/') != std::string::npos)
        panel->setDirectory(file_.substr(0, file_.find_last_of('/')));
    if (panel->runModal() != KsModalResponseOK) return;
    for (const std::string& path : panel->filenames()) {
        std::string error;
        if (!makeWithFile(path, options_, &error)) {
            appendLog(error);
            KsApplication::shared()->beep();
        }
    }
}

bool VXEditorDocument::performAction(const std::string& selector, KsObject* sender) {
    if (selector == "newDocument:") {
        makeUntitled(options_);
    } else if (selector == "openDocument:") {
        openPanel();
    } else if (selector == "saveDocument:") {
        save();
    } else if (selector == "saveDocumentAs:") {
        saveAs();
    } else if (selector == "performClose:") {
        tryClose();
    } else if (selector == "terminate:") {
        tryCloseAll();
    } else if (selector == "zoomIn:") {
        editor_->setZoomFactor(editor_->zoomFactor() * 1.25f);
    } else if (selector == "zoomOut:") {
        editor_->setZoomFactor(editor_->zoomFactor() / 1.25f);
    } else if (selector == "zoomToFit:") {
        editor_->zoomToFitAll();
    } else if (selector == "filterLibrary:") {
        library_->setFilterString(search_->stringValue());
    } else if (selector == "showInspector:") {
        editor_->showInspector(sender);
    } else {
        return KsResponder::performAction(selector, sender);
    }
    return true;
}

bool VXEditorDocument::validateMenuItem(const KsMenuItem* i) const {
    const std::string& action = i->action();
    if (action == "undo:" || action == "redo:") {
        KsUndoManager* undo = root_ ? root_->undoManager() : nullptr;
        return undo && (action == "undo:" ? undo->canUndo() : undo->canRedo());
    }
    if (action == "copy:" || action == "cut:" || action == "paste:" || action == "duplicate:" || action == "delete:" ||
        action == "selectAll:")
        return editor_->graphView()->validateMenuItem(i);
    return true;
}

Ref<KsMenu> VXEditorDocument::makeFileMenu() {
    Ref<KsMenu> m = makeRef<KsMenu>("File");
    m->addItem(item("New", "newDocument:", "n", this));
    m->addItem(item("Open...", "openDocument:", "o", this));
    m->addItem(KsMenuItem::separatorItem());
    m->addItem(item("Save", "saveDocument:", "s", this));
    m->addItem(item("Save As...", "saveDocumentAs:", "S", this));
    m->addItem(KsMenuItem::separatorItem());
    m->addItem(item("Close", "performClose:", "w", this));
    m->addItem(item("Quit", "terminate:", "q", this));
    return m;
}

Ref<KsMenu> VXEditorDocument::makeEditMenu() {
    Ref<KsMenu> m = makeRef<KsMenu>("Edit");
    GFGraphView* view = editor_->graphView();
    const struct {
        const char* title;
        const char* action;
        const char* key;
    } entries[] = {{"Undo", "undo:", "z"},           {"Redo", "redo:", "Z"},
                   {nullptr, nullptr, nullptr},      {"Cut", "cut:", "x"},
                   {"Copy", "copy:", "c"},           {"Paste", "paste:", "v"},
                   {"Duplicate", "duplicate:", "d"}, {"Delete", "delete:", ""},
                   {nullptr, nullptr, nullptr},      {"Select All", "selectAll:", "a"}};
    for (const auto& e : entries) {
        if (!e.title) {
            m->addItem(KsMenuItem::separatorItem());
            continue;
        }
        Ref<KsMenuItem> i = item(e.title, e.action, e.key, view);
        i->setEnabled(validateMenuItem(i.get()));
        m->addItem(i);
    }
    return m;
}

Ref<KsMenu> VXEditorDocument::makeGraphMenu() {
    Ref<KsMenu> m = makeRef<KsMenu>("Graph");
    GFGraphView* view = editor_->graphView();
    Ref<KsMenu> canvas = view->menuForGraph();
    if (!canvas) return m;
    while (canvas->numberOfItems() > 0) {
        Ref<KsMenuItem> i(canvas->itemAtIndex(0));
        canvas->removeItemAtIndex(0);
        if (!i->isSeparatorItem() && !i->target()) i->setTarget(view);
        m->addItem(i);
    }
    return m;
}

Ref<KsMenu> VXEditorDocument::makeViewMenu() {
    Ref<KsMenu> m = makeRef<KsMenu>("View");
    m->addItem(item("Zoom In", "zoomIn:", "=", this));
    m->addItem(item("Zoom Out", "zoomOut:", "-", this));
    m->addItem(item("Zoom to Fit", "zoomToFit:", "0", this));
    m->addItem(KsMenuItem::separatorItem());
    m->addItem(item("Show Inspector", "showInspector:", "i", this));
    return m;
}

void VXEditorDocument::buildMenus() {
    menuBar_->addMenu("File", [this] { return makeFileMenu(); });
    menuBar_->addMenu("Edit", [this] { return makeEditMenu(); });
    menuBar_->addMenu("Graph", [this] { return makeGraphMenu(); });
    menuBar_->addMenu("View", [this] { return makeViewMenu(); });
}

int VXRunEditor(const std::vector<std::string>& paths, const VXEditorOptions& options, std::string* error) {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return 1;
    };
    std::string why;
    KsApplication* app = KsApplication::sharedWithWindows(&why);
    if (!app) return fail(why);
    VXSetBeepFunction([] { KsApplication::shared()->beep(); });
    VXEditorWindowOptions windowOptions;
    if (options.width > 0 && options.height > 0) windowOptions.size = DySize{options.width, options.height};
    std::vector<Ref<VXEditorDocument>> opened;
    for (const std::string& path : paths) {
        std::string message;
        Ref<VXEditorDocument> d = VXEditorDocument::makeWithFile(path, windowOptions, &message);
        if (!d) {
            VXEditorDocument::tryCloseAll();
            return fail(message);
        }
        opened.push_back(d);
    }
    if (paths.empty()) opened.push_back(VXEditorDocument::makeUntitled(windowOptions));
    VXEditorDocument::setLastDocumentClosedHandler([app] { app->stop(); });
    app->run();
    VXEditorDocument::setLastDocumentClosedHandler(nullptr);
    VXEditorDocument::tryCloseAll();
    return 0;
}
