/*
 * Turns free text into lower-case words and walks the search roots for files whose name or folder
 * contains every word. createFromFreeText checks the request and builds the query; run then passes
 * one Walk over all roots, so the entry count and the deadline cover them together. The matches
 * are sorted before their paths become the results, and a failed run leaves the results empty.
 */
#include "platform/Ds/DsQuery.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/Dy/DyImageSource.h"

namespace fs = std::filesystem;

namespace {

// std::tolower is undefined for negative values, which non-ASCII bytes would be where char is
// signed, hence the unsigned char parameter.
std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// words refers to the query's own list, so a Walk must not outlive its DsQuery.
struct Walk {
    const std::vector<std::string>& words;
    bool imagesOnly;
    std::chrono::steady_clock::time_point deadline;
    size_t seen = 0;
    bool capped = false;
    std::vector<std::pair<std::string, std::string>> found;  // display name, path

    bool matches(const fs::path& file) const {
        const std::string name = lowercase(file.filename().string());
        const std::string folder = lowercase(file.parent_path().string());
        // Words may match in different places: "rome cat" finds /p/Rome/cat.png. The folder text
        // is the whole parent path, the root included.
        for (const std::string& w : words)
            if (name.find(w) == std::string::npos && folder.find(w) == std::string::npos) return false;
        if (!imagesOnly) return true;
        std::string extension = file.extension().string();
        // extension() keeps the dot, so ".png" is looked up as "png", and a lone "." is refused.
        return extension.size() > 1 && DyImageTypeForExtension(extension.substr(1)) != nullptr;
    }

    // Answers whether the folder could be read.
    bool folder(const fs::path& path, unsigned depth) {
        std::error_code ec;
        fs::directory_iterator it(path, ec), end;
        if (ec) return false;
        for (; !ec && it != end && !capped; it.increment(ec)) {
            if (++seen > DsQuery::kMaxFiles || std::chrono::steady_clock::now() > deadline) {
                capped = true;
                break;
            }
            std::error_code kind;
            // is_directory follows the link, so a link to a file still reaches the test below.
            if (it->is_symlink(kind) && it->is_directory(kind)) continue;  // no loops through links
            if (it->is_directory(kind)) {
                // A root has depth 0, so folders at depth 8 are read but not their subfolders. The
                // ignored result lets an unreadable subfolder pass.
                if (depth < DsQuery::kMaxDepth) folder(it->path(), depth + 1);
                continue;
            }
            if (it->is_regular_file(kind) && matches(it->path()))
                found.emplace_back(it->path().filename().string(), it->path().string());
        }
        return true;
    }
};

}  // namespace

std::optional<DsQuery> DsQuery::createFromFreeText(const std::string& text, const std::string& contentType,
                                                   const std::string& sortKey) {
    if (sortKey != "displayName") return std::nullopt;
    if (!contentType.empty() && contentType != "public.image") return std::nullopt;
    DsQuery query;
    query.imagesOnly_ = !contentType.empty();
    std::istringstream in(lowercase(text));
    for (std::string word; in >> word;) query.words_.push_back(word);
    if (query.words_.empty()) return std::nullopt;
    return query;
}

std::vector<std::string> DsQuery::searchRoots() {
    std::vector<std::string> roots;
    if (const char* list = std::getenv("VEXILO_SEARCH_ROOTS"); list && *list) {
        std::string s(list);
        // Empty parts are dropped: "/a::/b" gives two roots.
        for (size_t start = 0; start <= s.size();) {
            size_t colon = s.find(':', start);
            if (colon == std::string::npos) colon = s.size();
            if (colon > start) roots.push_back(s.substr(start, colon - start));
            start = colon + 1;
        }
        return roots;
    }
    if (const char* pictures = std::getenv("XDG_PICTURES_DIR"); pictures && *pictures) {
        roots.emplace_back(pictures);
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        roots.push_back(std::string(home) + "/Pictures");
    }
    return roots;
}

bool DsQuery::run() {
    results_.clear();
    Walk walk{
        words_, imagesOnly_, std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(kMaxSeconds)),
        0,      false,       {}};
    bool readable = false;
    // The call stands before the ||, so that later roots are walked even after a readable one.
    for (const std::string& root : searchRoots()) readable = walk.folder(root, 0) || readable;
    if (!readable || walk.capped) return false;
    std::stable_sort(walk.found.begin(), walk.found.end(), [](const auto& a, const auto& b) {
        const std::string la = lowercase(a.first), lb = lowercase(b.first);
        // Names equal but for case are ordered by path, which keeps the order repeatable.
        return la != lb ? la < lb : a.second < b.second;
    });
    for (auto& entry : walk.found) results_.push_back(std::move(entry.second));
    return true;
}
