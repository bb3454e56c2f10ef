/*
 * Runs a modal choice of files or folders and keeps the accepted paths for URLs to return. The
 * paths come from a process-wide chooser callback when one is set, otherwise from the file dialog,
 * and both pass through the same filtering in runModal.
 */
#include "platform/KsApp/KsOpenPanel.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

#include "platform/KsApp/KsApplication.h"

KS_DEFINE_CLASS(KsOpenPanel, KsObject, nullptr)

namespace fs = std::filesystem;

namespace {
std::mutex gChooserMutex;
KsOpenPanel::Chooser& chooser() {
    // Allocated once and never destroyed, so it stays usable during static destruction. Access
    // goes through gChooserMutex.
    static auto* c = new KsOpenPanel::Chooser();
    return *c;
}

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
}  // namespace

KsOpenPanel::~KsOpenPanel() = default;

void KsOpenPanel::setChooser(Chooser c) {
    std::lock_guard<std::mutex> lock(gChooserMutex);
    chooser() = std::move(c);
}

bool KsOpenPanel::allowsPath(const std::string& path) const {
    if (types_.empty()) return true;
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder name: "/a.b/file" has no extension and is
    // refused, while "x.tar.gz" is matched as "gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = lowered(path.substr(dot + 1));
    return std::any_of(types_.begin(), types_.end(), [&](const std::string& t) { return lowered(t) == ext; });
}

std::vector<Ref<KsURL>> KsOpenPanel::URLs() const {
    std::vector<Ref<KsURL>> urls;
    std::error_code error;
    // The error_code overload reports a path that has since vanished as not a directory instead of
    // throwing.
    for (const std::string& path : chosen_) urls.push_back(KsURL::fileURLWithPath(path, fs::is_directory(path, error)));
    return urls;
}

int64_t KsOpenPanel::runModal() {
    chosen_.clear();
    Chooser c;
    {
        // The callback is copied under the lock and called after it is released, so a chooser may
        // itself call setChooser without deadlock.
        std::lock_guard<std::mutex> lock(gChooserMutex);
        c = chooser();
    }
    if (!c && KsApplication::shared()->isHeadless()) return KsModalResponseCancel;
    std::optional<std::vector<std::string>> paths = c ? c(this) : runFileDialog();
    if (!paths) return KsModalResponseCancel;
    std::error_code error;
    for (const auto& p : *paths) {
        bool folder = fs::is_directory(p, error);
        // Folders depend on directories_ alone; the type list applies only to files.
        if (folder ? directories_ : files_ && allowsPath(p)) chosen_.push_back(p);
    }
    // Cut after filtering, so a refused first pick does not use up the single place.
    if (!multiple_ && chosen_.size() > 1) chosen_.resize(1);
    return chosen_.empty() ? KsModalResponseCancel : KsModalResponseOK;
}
