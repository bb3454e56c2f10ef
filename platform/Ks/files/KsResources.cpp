/*
 * Looks resources up in a compiled-in table through one sorted list of pointers to its entries.
 * find searches that list by halves, while the two listing calls walk it and so return their paths
 * already sorted.
 */
#include "platform/Ks/files/KsResources.h"

#include <algorithm>

extern const KsResourceEntry kKsResourceTable[];
extern const size_t kKsResourceTableCount;

namespace {

const std::vector<const KsResourceEntry*>& sortedEntries() {
    // Built on first use, once even with several threads, and never changed afterwards.
    static const std::vector<const KsResourceEntry*> sorted = [] {
        std::vector<const KsResourceEntry*> v;
        for (size_t i = 0; i < kKsResourceTableCount; ++i) v.push_back(&kKsResourceTable[i]);
        // find must compare in this same byte order, or its search would miss entries.
        std::sort(v.begin(), v.end(),
                  [](auto* a, auto* b) { return std::string_view(a->path) < std::string_view(b->path); });
        return v;
    }();
    return sorted;
}

bool isPlainRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view c = path.substr(i, j - i);
        // Rejects "a//b", "./a" and "a/../b" outright; nothing is normalised.
        if (c.empty() || c == "." || c == "..") return false;
        i = j + 1;
    }
    return true;
}

}  // namespace

const KsResourceEntry* KsResources::find(std::string_view relativePath) {
    if (!isPlainRelativePath(relativePath)) return nullptr;
    const auto& v = sortedEntries();
    auto it = std::lower_bound(v.begin(), v.end(), relativePath, [](const KsResourceEntry* e, std::string_view p) {
        return std::string_view(e->path) < p;
    });
    // lower_bound gives the first path not less than the one asked for, so equality still has to
    // be tested.
    return it != v.end() && std::string_view((*it)->path) == relativePath ? *it : nullptr;
}

std::vector<std::string> KsResources::paths() {
    std::vector<std::string> out;
    for (auto* e : sortedEntries()) out.emplace_back(e->path);
    return out;
}

std::vector<std::string> KsResources::pathsIn(std::string_view folder) {
    // The added slash keeps "Compositions2/x" out of "Compositions".
    std::string prefix = folder.empty() ? std::string() : std::string(folder) + "/";
    std::vector<std::string> out;
    for (auto* e : sortedEntries()) {
        std::string_view p(e->path);
        if (p.substr(0, prefix.size()) != prefix) continue;
        // A further slash means the entry lies in a subfolder.
        if (p.substr(prefix.size()).find('/') != std::string_view::npos) continue;
        out.emplace_back(p);
    }
    return out;
}
