#pragma once
// The save panel: asks for the path of a file to write, in a folder, with a proposed name and the
// extension of its type. Like the open panel, its modal run asks the installed chooser; without
// one, a backend that shows windows shows the toolkit's panel (a path field, Cancel and Save) and
// headless the run is cancelled.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsObject.h"
#include "platform/KsApp/KsOpenPanel.h"

class KsSavePanel : public KsObject {
    KS_DECLARE_CLASS(KsSavePanel)
public:
    KsSavePanel() = default;
    static Ref<KsSavePanel> savePanel() { return makeRef<KsSavePanel>(); }

    // Extensions without the dot; the first is added to a chosen name that has none of them.
    const std::vector<std::string>& allowedFileTypes() const { return types_; }
    void setAllowedFileTypes(std::vector<std::string> types) { types_ = std::move(types); }
    const std::string& directory() const { return directory_; }
    void setDirectory(std::string path) { directory_ = std::move(path); }
    const std::string& nameFieldStringValue() const { return name_; }
    void setNameFieldStringValue(std::string name) { name_ = std::move(name); }
    bool canCreateDirectories() const { return createDirectories_; }
    void setCanCreateDirectories(bool on) { createDirectories_ = on; }
    bool canSelectHiddenExtension() const { return hiddenExtension_; }
    void setCanSelectHiddenExtension(bool on) { hiddenExtension_ = on; }
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

    // The chooser answers the path, or nothing to cancel.
    using Chooser = std::function<std::optional<std::string>(KsSavePanel* panel)>;
    static void setChooser(Chooser chooser);
    // KsModalResponseOK with filename() set, or Cancel (also for an empty path or a folder).
    int64_t runModal();
    const std::string& filename() const { return chosen_; }
    // `path` with the first allowed extension added when it has none of them.
    std::string pathWithAllowedExtension(const std::string& path) const;
    // The path the panel proposes: the folder (the working directory when none) and the name.
    std::string proposedPath() const;
    // The toolkit's save dialog, run modally: a panel titled as the panel is, with a path field
    // holding the proposed path, Save and Cancel. Return saves to the field's path, Escape cancels.
    std::optional<std::string> runSaveDialog();

protected:
    ~KsSavePanel() override;

private:
    std::vector<std::string> types_;
    std::string directory_;
    std::string name_;
    std::string title_ = "Save";
    bool createDirectories_ = true;
    bool hiddenExtension_ = false;
    std::string chosen_;
};
