/*
 * Runs a save request and turns the answer into a checked file path. runModal takes a path from
 * the installed chooser or from runSaveDialog, refuses empty paths and folders, adds an extension
 * and creates the parent folder where permitted, and only then stores the result. One chooser
 * serves the whole process, guarded by a mutex.
 */
#include "platform/KsApp/KsSavePanel.h"

#include <filesystem>
#include <mutex>

#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsDialogPanelPrivate.h"

KS_DEFINE_CLASS(KsSavePanel, KsObject, nullptr)

namespace fs = std::filesystem;

namespace {
std::mutex gChooserMutex;
KsSavePanel::Chooser& chooser() {
    // Allocated once and never deleted, so it stays usable during static destruction. Callers hold
    // gChooserMutex while they use the reference.
    static auto* c = new KsSavePanel::Chooser();
    return *c;
}
}  // namespace

KsSavePanel::~KsSavePanel() = default;

void KsSavePanel::setChooser(Chooser c) {
    std::lock_guard<std::mutex> lock(gChooserMutex);
    chooser() = std::move(c);
}

std::string KsSavePanel::pathWithAllowedExtension(const std::string& path) const {
    if (types_.empty() || path.empty()) return path;
    // The open panel is made just for its type check and is never run. If it refuses "a" for the
    // types {"png", "jpg"}, the result is "a.png".
    Ref<KsOpenPanel> check = KsOpenPanel::openPanel();
    check->setAllowedFileTypes(types_);
    return check->allowsPath(path) ? path : path + "." + types_.front();
}

std::string KsSavePanel::proposedPath() const {
    std::error_code error;
    std::string folder = directory_.empty() ? fs::current_path(error).string() : directory_;
    // An absolute name replaces the folder, as the path operator defines.
    return (fs::path(folder) / name_).string();
}

int64_t KsSavePanel::runModal() {
    // Cleared first, so a cancelled run does not leave an earlier choice in filename().
    chosen_.clear();
    Chooser c;
    {
        // Copied under the lock and called outside it, so a chooser can call setChooser without
        // deadlock.
        std::lock_guard<std::mutex> lock(gChooserMutex);
        c = chooser();
    }
    if (!c && KsApplication::shared()->isHeadless()) return KsModalResponseCancel;
    std::optional<std::string> path = c ? c(this) : runSaveDialog();
    if (!path || path->empty()) return KsModalResponseCancel;
    std::error_code error;
    if (fs::is_directory(*path, error)) return KsModalResponseCancel;
    std::string full = pathWithAllowedExtension(*path);
    // The added extension may name an existing folder, so the test is repeated.
    if (fs::is_directory(full, error)) return KsModalResponseCancel;
    fs::path parent = fs::path(full).parent_path();
    if (!parent.empty() && !fs::is_directory(parent, error)) {
        if (!createDirectories_ || !fs::create_directories(parent, error)) return KsModalResponseCancel;
    }
    chosen_ = full;
    return KsModalResponseOK;
}

std::optional<std::string> KsSavePanel::runSaveDialog() {
    Ref<KsDialogPanel> panel = makeRef<KsDialogPanel>(title_, DySize{460, 110});
    panel->addLabel("Save as:", DyRect{{14, 66}, {80, 22}}, 12);
    Ref<KsTextField> field = KsTextField::make(DyRect{{94, 66}, {352, 22}});
    field->setStringValue(proposedPath());
    panel->contentView()->addSubview(field.get());
    panel->addButton("Save", KsModalResponseOK);
    panel->addButton("Cancel", KsModalResponseCancel);
    panel->setDefaultResponse(KsModalResponseOK);
    panel->setCancelResponse(KsModalResponseCancel);
    if (panel->run(field.get()) != KsModalResponseOK) return std::nullopt;
    return field->isEditing() ? field->editedText() : field->stringValue();
}
