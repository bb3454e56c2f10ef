// The toolkit's own file dialog: a panel with the folder's path (editable: a typed folder opens,
// a typed file is chosen), the folder's subfolders and allowed files, an Up button, Cancel and
// Open. Hidden files are not listed. A panel that allows several files lets Shift and Ctrl with a
// click (and Shift with the arrows) select several rows, which Open or Return choose together.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsOpenPanel.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/KsApp/KsScrollView.h"
#include "platform/KsApp/KsTableView.h"
#include "platform/KsApp/KsWindow.h"

namespace fs = std::filesystem;

namespace {

constexpr double kWidth = 460, kHeight = 340, kRowHeight = 18;

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Absolute and without "." or ".." parts or a trailing slash ("/" stays).
std::string normalised(const std::string& path, const std::string& base) {
    std::string p = path;
    if (p == "~" || p.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        p = std::string(home && *home ? home : "/") + p.substr(1);
    }
    fs::path full = !p.empty() && p[0] == '/' ? fs::path(p) : fs::path(base) / p;
    std::string out = full.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out.empty() ? std::string("/") : out;
}

class FileDialog;

// The listing: one column of names, folders first; a double click or Return opens the row, a typed
// character goes on in the path field.
class FileList : public KsTableView {
public:
    FileList(DyRect frame, FileDialog* dialog) : KsTableView(frame), dialog_(dialog) {}
    void mouseDown(KsEvent* event) override;
    void keyDown(KsEvent* event) override;

protected:
    ~FileList() override = default;

private:
    FileDialog* dialog_;
};

class FileDialog : public KsPanel, public KsTableViewDataSource {
public:
    explicit FileDialog(KsOpenPanel* panel)
        : KsPanel(DyRect{{0, 0}, {kWidth, kHeight}}, KsTitledWindowMask | KsClosableWindowMask), panel_(panel) {
        setTitle("Open");
        setHidesOnDeactivate(false);
        KsView* content = contentView();
        path_ = KsTextField::make(DyRect{{10, kHeight - 34}, {kWidth - 100, 22}});
        path_->setTarget(this);
        path_->setAction("pathEntered:");
        content->addSubview(path_.get());
        up_ = button("Up", "goUp:", DyRect{{kWidth - 80, kHeight - 36}, {70, 26}});
        scroll_ = KsScrollView::make(DyRect{{10, 52}, {kWidth - 20, kHeight - 96}});
        scroll_->setBorderType(KsLineBorder);
        scroll_->setHasVerticalScroller(true);
        scroll_->setAutohidesScrollers(true);
        scroll_->setVerticalLineScroll(kRowHeight);
        list_ = makeRef<FileList>(DyRect{{0, 0}, {kWidth - 22, kRowHeight}}, this);
        list_->setRowHeight(kRowHeight);
        list_->addTableColumn(KsTableColumn{"name", "Name", kWidth - 22, false});
        list_->setDataSource(this);
        list_->setAllowsMultipleSelection(panel->allowsMultipleSelection());
        scroll_->setDocumentView(list_.get());
        content->addSubview(scroll_.get());
        cancel_ = button("Cancel", "cancel:", DyRect{{kWidth - 190, 12}, {84, 28}});
        open_ = button("Open", "open:", DyRect{{kWidth - 94, 12}, {84, 28}});
        path_->setNextKeyView(list_.get());
        list_->setNextKeyView(path_.get());

        // A relative starting folder is taken from the working directory, as the path field takes
        // a typed one from the folder shown.
        std::error_code error;
        std::string cwd = fs::current_path(error).string();
        if (error || cwd.empty()) cwd = "/";
        std::string start = panel->directory().empty() ? cwd : panel->directory();
        if (!show(normalised(start, cwd))) show("/");
        KsScreen* screen = KsScreen::mainScreen();
        if (screen) {
            DyRect area = screen->visibleFrame();
            setFrameOrigin(DyPoint{std::round(area.origin.x + (area.size.width - kWidth) / 2),
                                   std::round(area.origin.y + (area.size.height - kHeight) / 2)});
        }
    }

    std::optional<std::vector<std::string>> run() {
        Ref<FileDialog> self(this);
        KsApplication* app = KsApplication::shared();
        // The window the keyboard was in gets it back when the panel goes.
        Ref<KsWindow> previous(app->keyWindow());
        makeFirstResponder(list_.get());
        int64_t response = app->runModalForWindow(this);
        close();
        if (previous && !previous->isClosed() && previous->isVisible()) previous->makeKeyWindow();
        if (response != KsModalResponseOK) return std::nullopt;
        return chosen_;
    }

    // Lists `folder`; false (listing nothing new) when it cannot be read.
    bool show(const std::string& folder) {
        std::error_code error;
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        if (error) return false;
        std::vector<Entry> folders, files;
        for (; !error && it != fs::directory_iterator(); it.increment(error)) {
            std::string name = it->path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            std::error_code e;
            if (it->is_directory(e)) {
                folders.push_back(Entry{name, true});
            } else if (panel_->canChooseFiles() && panel_->allowsPath(name)) {
                files.push_back(Entry{name, false});
            }
        }
        auto byName = [](const Entry& a, const Entry& b) {
            std::string la = lowered(a.name), lb = lowered(b.name);
            return la != lb ? la < lb : a.name < b.name;
        };
        std::sort(folders.begin(), folders.end(), byName);
        std::sort(files.begin(), files.end(), byName);
        entries_ = std::move(folders);
        entries_.insert(entries_.end(), files.begin(), files.end());
        folder_ = folder;
        path_->setStringValue(folder == "/" ? folder : folder + "/");
        DySize visible = scroll_->contentView()->bounds().size;
        list_->setFrameSize(DySize{visible.width, std::max(visible.height, kRowHeight * double(entries_.size()))});
        list_->reloadData();
        list_->selectRow(-1);
        scroll_->contentView()->scrollToPoint(DyPoint{0, 0});
        scroll_->reflectScrolledClipView();
        scroll_->tile();
        return true;
    }

    void selectRow(int64_t row, bool extend = false) {
        if (entries_.empty()) return;
        row = std::clamp<int64_t>(row, 0, int64_t(entries_.size()) - 1);
        if (extend && list_->allowsMultipleSelection())
            list_->selectRowIndexes({row}, true);
        else
            list_->selectRow(row);
        scroll_->scrollRectToVisible(list_->frameOfCell(0, row), list_.get());
    }

    // Opens a folder row, chooses a file row (a folder too, when folders can be chosen and
    // `chooseFolders`).
    void activate(int64_t row, bool chooseFolders) {
        if (row < 0 || row >= int64_t(entries_.size())) return;
        const Entry& entry = entries_[size_t(row)];
        std::string path = normalised(entry.name, folder_);
        if (entry.directory && !(chooseFolders && panel_->canChooseDirectories())) {
            if (!show(path)) KsApplication::shared()->beep();
            return;
        }
        finish({path});
    }

    // Open or Return: one row opens or is chosen as above; several rows choose their files (and
    // folders, when the panel chooses folders) together, or beep when none can be chosen.
    void activateSelection(bool chooseFolders) {
        std::vector<int64_t> rows = list_->selectedRowIndexes();
        if (rows.size() <= 1) return activate(list_->selectedRow(), chooseFolders);
        std::vector<std::string> paths;
        for (int64_t row : rows) {
            const Entry& entry = entries_[size_t(row)];
            if (!entry.directory || panel_->canChooseDirectories()) paths.push_back(normalised(entry.name, folder_));
        }
        if (paths.empty()) return KsApplication::shared()->beep();
        finish(std::move(paths));
    }

    // A name typed over the listing goes on after the folder's path; a path from the root or home
    // replaces it.
    void typeIntoPath(KsEvent* event) {
        makeFirstResponder(path_.get());
        char16_t first = event->characters()[0];
        if (first != u'/' && first != u'~') path_->setEditedText(path_->stringValue());
        path_->keyDown(event);
    }

    bool performAction(const std::string& selector, KsObject* sender) override {
        if (selector == "cancel:" || selector == "cancelOperation:") {
            KsApplication::shared()->stopModalWithCode(KsModalResponseCancel);
            return true;
        }
        if (selector == "goUp:") {
            show(normalised("..", folder_));
            return true;
        }
        if (selector == "open:") {
            if (list_->selectedRow() >= 0)
                activateSelection(true);
            else
                pathEntered(path_->isEditing() ? path_->editedText() : path_->stringValue());
            return true;
        }
        if (selector == "pathEntered:") {
            pathEntered(path_->stringValue());
            return true;
        }
        return KsPanel::performAction(selector, sender);
    }

    // Escape cancels whatever has the keyboard (a button after a click, too).
    void keyDown(KsEvent* event) override {
        if (event->keyCode() == KsKeyCodeEscape) {
            performAction("cancel:", this);
            return;
        }
        KsPanel::keyDown(event);
    }

    int64_t numberOfRowsInTableView(KsTableView*) override { return int64_t(entries_.size()); }
    KsValue objectValueForTableColumn(KsTableView*, const std::string&, int64_t row) override {
        if (row < 0 || row >= int64_t(entries_.size())) return KsValue();
        const Entry& entry = entries_[size_t(row)];
        return KsValue(entry.directory ? entry.name + "/" : entry.name);
    }

protected:
    ~FileDialog() override = default;

private:
    struct Entry {
        std::string name;
        bool directory;
    };

    Ref<KsButton> button(const char* title, const char* action, DyRect frame) {
        Ref<KsButton> b = KsButton::make(frame);
        b->setTitle(title);
        b->setTarget(this);
        b->setAction(action);
        contentView()->addSubview(b.get());
        return b;
    }

    // A typed folder opens; a typed file is chosen when the panel allows it; anything else beeps.
    void pathEntered(const std::string& text) {
        std::string path = normalised(text, folder_);
        std::error_code error;
        fs::file_status status = fs::status(path, error);
        if (!error && fs::is_directory(status)) {
            if (show(path)) return;
        } else if (!error && fs::is_regular_file(status) && panel_->canChooseFiles() && panel_->allowsPath(path)) {
            return finish({path});
        }
        KsApplication::shared()->beep();
    }

    void finish(std::vector<std::string> paths) {
        chosen_ = std::move(paths);
        KsApplication::shared()->stopModalWithCode(KsModalResponseOK);
    }

    KsOpenPanel* panel_;
    std::string folder_;
    std::vector<Entry> entries_;
    std::vector<std::string> chosen_;
    Ref<KsTextField> path_;
    Ref<KsScrollView> scroll_;
    Ref<FileList> list_;
    Ref<KsButton> up_, cancel_, open_;
};

void FileList::mouseDown(KsEvent* event) {
    KsTableView::mouseDown(event);
    if (event->clickCount() == 2 && selectedRow() >= 0) dialog_->activate(selectedRow(), false);
}

void FileList::keyDown(KsEvent* event) {
    switch (event->keyCode()) {
        case KsKeyCodeDownArrow:
            return dialog_->selectRow(selectedRow() + 1, (event->modifierFlags() & KsShiftKeyMask) != 0);
        case KsKeyCodeUpArrow:
            return dialog_->selectRow(selectedRow() < 0 ? 0 : selectedRow() - 1,
                                      (event->modifierFlags() & KsShiftKeyMask) != 0);
        case KsKeyCodeReturn:
        case 76:  // the keypad's Enter
            if (selectedRow() >= 0) dialog_->activateSelection(false);
            return;
        case KsKeyCodeEscape: dialog_->performAction("cancel:", this); return;
        default: break;
    }
    const std::u16string& text = event->characters();
    if (!(event->modifierFlags() & (KsCommandKeyMask | KsControlKeyMask)) && !text.empty() && text[0] >= 0x20 &&
        text[0] != 0x7F && (text[0] < 0xF700 || text[0] > 0xF8FF))
        return dialog_->typeIntoPath(event);
    KsTableView::keyDown(event);
}

}  // namespace

std::optional<std::vector<std::string>> KsOpenPanel::runFileDialog() {
    Ref<FileDialog> dialog = makeRef<FileDialog>(this);
    return dialog->run();
}
