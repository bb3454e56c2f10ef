#pragma once
// The open panel: one file (or several) of given extensions, from a starting folder. Its modal run
// asks the chooser the application installed; without one, a backend that shows windows runs the
// toolkit's file dialog and headless the run is cancelled, so nothing waits for a person.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/url/KsURL.h"

enum : int64_t {
    KsModalResponseCancel = 0,
    KsModalResponseOK = 1,
};

class KsOpenPanel : public KsObject {
    KS_DECLARE_CLASS(KsOpenPanel)
public:
    static Ref<KsOpenPanel> openPanel() { return makeRef<KsOpenPanel>(); }

    // Extensions without the dot, compared without case; empty allows every file.
    const std::vector<std::string>& allowedFileTypes() const { return types_; }
    void setAllowedFileTypes(std::vector<std::string> types) { types_ = std::move(types); }
    bool allowsMultipleSelection() const { return multiple_; }
    void setAllowsMultipleSelection(bool on) { multiple_ = on; }
    bool canChooseDirectories() const { return directories_; }
    void setCanChooseDirectories(bool on) { directories_ = on; }
    bool canChooseFiles() const { return files_; }
    void setCanChooseFiles(bool on) { files_ = on; }
    const std::string& directory() const { return directory_; }
    void setDirectory(std::string path) { directory_ = std::move(path); }

    // The chooser answers the chosen paths, or nothing to cancel.
    using Chooser = std::function<std::optional<std::vector<std::string>>(KsOpenPanel* panel)>;
    static void setChooser(Chooser chooser);
    // KsModalResponseOK with the paths kept (only those the panel allows: folders when it chooses
    // folders, files of the allowed types when it chooses files), or Cancel.
    int64_t runModal();
    const std::vector<std::string>& filenames() const { return chosen_; }
    // The same as file URLs.
    std::vector<Ref<KsURL>> URLs() const;
    // Whether the panel lets `path` be chosen (its extension among the allowed ones).
    bool allowsPath(const std::string& path) const;
    // The toolkit's file dialog, run modally: a panel titled "Open" listing the starting folder
    // (the working directory when none is set) with its subfolders and the files allowed, an Up
    // button, a path field (a typed folder opens, a typed file is chosen; typing over the listing
    // goes on in it), Cancel and Open. A double click or Return opens a folder or chooses a file;
    // Escape or closing the panel cancels. With multiple selection Shift and Ctrl with a click, or
    // Shift with the arrows, select several rows, which Open and Return choose together. Answers
    // the chosen paths, or nothing when cancelled.
    std::optional<std::vector<std::string>> runFileDialog();

    KsOpenPanel() = default;

protected:
    ~KsOpenPanel() override;

private:
    std::vector<std::string> types_;
    bool multiple_ = false;
    bool directories_ = false;
    bool files_ = true;
    std::string directory_;
    std::vector<std::string> chosen_;
};
