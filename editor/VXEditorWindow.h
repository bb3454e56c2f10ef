#pragma once
// The editor host's document windows: one window per composition with a menu bar (File, Edit,
// Graph, View), the path bar, the patch library, the patch editor, the composition playing in a
// playback view with its published inputs beside it, the log of the composition's messages and,
// under the playback view, a strip chart of its frame times.
// Saving writes the file atomically; the title shows the file's name and an edited mark; closing
// an edited window asks first. The builder runs headless too, so tests drive it with events.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/VXLogView.h"
#include "editor/VXPatchBrowserView.h"
#include "editor/VXPatchEditorView.h"
#include "editor/VXPatchManagerView.h"
#include "editor/VXPatchPathView.h"
#include "editor/VXPatchProfileView.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsMenuBar.h"
#include "platform/KsApp/KsTextView.h"
#include "platform/KsApp/KsWindow.h"

class VXView;
class VXCompositionParameterView;

struct VXEditorWindowOptions {
    DySize size{1180, 720};
    // Whether the playback view starts playing the composition as the window opens.
    bool play = true;
};

// Key-value coding: "rootPatch" (read only), what the log pane is bound to.
// The top-level entries of a composition that its root patch does not write itself.
KsDictionary VXEditorFileAttributes(const KsDictionary& composition);

class VXEditorDocument : public KsResponder, public KsKeyValueCoding {
    KS_DECLARE_CLASS(VXEditorDocument)
public:
    static constexpr double kLibraryWidth = 220, kPlayerWidth = 320, kPlayerHeight = 240, kLogHeight = 90,
                            kPathHeight = 24, kSearchHeight = 26;
    // Seconds the mouse rests before a tooltip shows.
    static constexpr double kTooltipDelay = 0.5;

    // A window on an empty composition.
    static Ref<VXEditorDocument> makeUntitled(const VXEditorWindowOptions& options = {});
    // A window on the composition of `path`; null with `error` set when the file is no composition.
    // A composition that loads with errors opens, its errors listed in the log.
    static Ref<VXEditorDocument> makeWithFile(const std::string& path, const VXEditorWindowOptions& options = {},
                                              std::string* error = nullptr);
    // The documents whose windows are open, in opening order.
    static std::vector<VXEditorDocument*> openDocuments();
    // Called after the last document window closed (the host quits there).
    static void setLastDocumentClosedHandler(std::function<void()> handler);

    KsWindow* window() const { return window_.get(); }
    KsMenuBar* menuBar() const { return menuBar_.get(); }
    VXPatchEditorView* editorView() const { return editor_.get(); }
    VXPatchManagerView* managerView() const { return library_.get(); }
    // The library's search field: its text, sent with Return, filters the library.
    KsTextField* searchField() const { return search_.get(); }
    VXPatchPathView* pathView() const { return path_.get(); }
    VXView* playerView() const { return player_.get(); }
    VXCompositionParameterView* parameterView() const { return parameters_.get(); }
    // The log pane: the messages of the patches inside the root patch while it plays, and the
    // document's own (loading errors, failed saves), each on a time-stamped line.
    VXLogView* logView() const { return log_.get(); }
    // The profile pane: one sample of the root patch's frame counters per rendered frame.
    VXPatchProfileView* profileView() const { return profile_.get(); }
    VXPatch* rootPatch() const { return root_.get(); }

    // Empty for an untitled document.
    const std::string& path() const { return file_; }
    bool isEdited() const { return edited_; }
    // The file's name (or "Untitled"), an edited mark, and the host's name.
    std::string windowTitle() const;

    // Writes the composition to `path` atomically and makes it the document's file; false (the
    // file as it was, `error` set and logged) when it cannot be written.
    bool saveToPath(const std::string& path, std::string* error = nullptr);
    // Saves to the document's file, or asks for one (as Save As does) when untitled.
    bool save();
    // Asks for a ".vxc" path in the save panel and saves there.
    bool saveAs();
    // Closes the window; an edited document asks first (Save, Don't Save, Cancel). False when it
    // stays open.
    bool tryClose();
    // Asks every edited document, then closes them all; false when one stays open.
    static bool tryCloseAll();

    // The entries of the file that its root patch does not write (name, description, protocols,
    // copyright, ...): a save writes them again as they were.
    const KsDictionary& fileAttributes() const { return fileAttributes_; }

    const std::vector<std::string>& logMessages() const { return messages_; }
    void appendLog(const std::string& message);

    bool performAction(const std::string& selector, KsObject* sender) override;
    // The enabling of a menu item of the window's menus.
    bool validateMenuItem(const KsMenuItem* item) const;

protected:
    ~VXEditorDocument() override;

private:
    VXEditorDocument(Ref<VXPatch> root, std::string path, const VXEditorWindowOptions& options);
    void buildWindow(const VXEditorWindowOptions& options);
    void buildMenus();
    Ref<KsMenu> makeFileMenu();
    Ref<KsMenu> makeEditMenu();
    Ref<KsMenu> makeGraphMenu();
    Ref<KsMenu> makeViewMenu();
    // The seam of the log pane: makes the view the window's messages are listed in, bound to the
    // document's root patch.
    Ref<KsView> makeLogPane(DyRect frame);
    void setEdited(bool on);
    void windowWillClose();
    void openPanel();

    Ref<VXPatch> root_;
    std::string file_;
    bool edited_ = false;
    Ref<KsWindow> window_;
    Ref<KsMenuBar> menuBar_;
    Ref<VXPatchEditorView> editor_;
    Ref<VXPatchManagerView> library_;
    Ref<KsTextField> search_;
    Ref<VXPatchPathView> path_;
    Ref<VXView> player_;
    Ref<VXCompositionParameterView> parameters_;
    Ref<VXLogView> log_;
    Ref<VXPatchProfileView> profile_;
    Ref<KsObject> contentObserver_;
    Ref<KsObject> closeObserver_;
    std::vector<std::string> messages_;
    VXEditorWindowOptions options_;
    // The file's own top-level entries beside the patch's, written again on each save.
    KsDictionary fileAttributes_;
};
