#pragma once
// The save panel: one path to write, proposed as a name in a starting folder. Its modal run asks
// the chooser the application installed; without one, a backend that shows windows runs a small
// dialog of the toolkit (the path to edit, Cancel and Save) and headless the run is cancelled, so
// nothing waits for a person.

#include <functional>
#include <optional>
#include <string>

#include "platform/Ks/core/KsObject.h"
#include "platform/KsApp/KsOpenPanel.h"

class KsSavePanel : public KsObject {
    KS_DECLARE_CLASS(KsSavePanel)
public:
    static Ref<KsSavePanel> savePanel() { return makeRef<KsSavePanel>(); }

    // The folder the name is proposed in; the working directory when empty.
    const std::string& directory() const { return directory_; }
    void setDirectory(std::string path) { directory_ = std::move(path); }
    const std::string& nameFieldStringValue() const { return name_; }
    void setNameFieldStringValue(std::string name) { name_ = std::move(name); }
    // The proposed path: the folder and the name.
    std::string proposedPath() const;

    // The chooser answers the path to write, or nothing to cancel.
    using Chooser = std::function<std::optional<std::string>(KsSavePanel* panel)>;
    static void setChooser(Chooser chooser);
    // KsModalResponseOK with the path kept (a path that names a folder is refused), or Cancel.
    int64_t runModal();
    const std::string& filename() const { return chosen_; }
    // The toolkit's dialog, run modally: a panel titled "Save" with the proposed path to edit
    // (selected as a whole), Cancel and Save; Return saves, Escape or closing cancels. Answers the
    // path, or nothing when cancelled.
    std::optional<std::string> runSaveDialog();

    KsSavePanel() = default;

protected:
    ~KsSavePanel() override;

private:
    std::string directory_;
    std::string name_;
    std::string chosen_;
};
