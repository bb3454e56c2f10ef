/*
 * Keeps a process-wide table of named boards, each storing bytes keyed by type. A writer calls
 * declareTypes first, which empties the board and fixes the types it accepts; setData then fills
 * them, and the string and file-name helpers convert to and from bytes over that same store.
 * Reading a type that has no data yet gives null, nullopt or an empty list.
 */
#include "platform/KsApp/KsPasteboard.h"

#include <algorithm>
#include <mutex>

KS_DEFINE_CLASS(KsPasteboard, KsObject, nullptr)

const char* const KsPasteboardTypeTIFF = "public.tiff";
const char* const KsPasteboardTypePDF = "public.pdf";
const char* const KsDragPasteboardName = "KsDragPboard";
const char* const KsPasteboardTypeString = "public.utf8-plain-text";
const char* const KsPasteboardTypeURL = "public.url";
const char* const KsFilenamesPboardType = "KsFilenamesPboardType";

namespace {
std::mutex gPasteboardsMutex;
std::map<std::string, Ref<KsPasteboard>>& pasteboards() {
    // Allocated once and never deleted, and no entry is erased, so the raw pointers handed out
    // below stay valid until the process ends.
    static auto* all = new std::map<std::string, Ref<KsPasteboard>>();
    return *all;
}
}  // namespace

KsPasteboard::~KsPasteboard() = default;

KsPasteboard* KsPasteboard::generalPasteboard() { return pasteboardWithName("KsGeneralPboard"); }

KsPasteboard* KsPasteboard::pasteboardWithName(const std::string& name) {
    std::lock_guard<std::mutex> lock(gPasteboardsMutex);
    // Indexing inserts an empty Ref for a new name; filling it under the same lock gives two first
    // callers the same board.
    Ref<KsPasteboard>& board = pasteboards()[name];
    if (!board) board = makeRef<KsPasteboard>(name);
    return board.get();
}

int64_t KsPasteboard::declareTypes(std::vector<std::string> types, KsObject* owner) {
    types_ = std::move(types);
    // dataForType looks only in data_, so bytes left here would stay readable under types no
    // longer declared.
    data_.clear();
    owner_ = Ref<KsObject>(owner);
    return ++changeCount_;
}

bool KsPasteboard::setData(KsBytes data, const std::string& type) {
    if (std::find(types_.begin(), types_.end(), type) == types_.end()) return false;
    data_[type] = std::move(data);
    return true;
}

bool KsPasteboard::setString(const std::string& text, const std::string& type) {
    return setData(KsBytes(text.begin(), text.end()), type);
}

const KsBytes* KsPasteboard::dataForType(const std::string& type) const {
    auto it = data_.find(type);
    return it == data_.end() ? nullptr : &it->second;
}

std::optional<std::string> KsPasteboard::stringForType(const std::string& type) const {
    const KsBytes* data = dataForType(type);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

bool KsPasteboard::setFileNames(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& p : paths) {
        joined += p;
        joined += '\0';
    }
    return setData(KsBytes(joined.begin(), joined.end()), KsFilenamesPboardType);
}

std::vector<std::string> KsPasteboard::fileNames() const {
    std::vector<std::string> paths;
    const KsBytes* data = dataForType(KsFilenamesPboardType);
    if (!data) return paths;
    std::string all(reinterpret_cast<const char*>(data->data()), data->size());
    size_t start = 0;
    // Only a NUL completes a path, and empty ones are dropped: "/a", NUL, NUL, "/b", NUL gives two
    // paths, and bytes after the last NUL are ignored.
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == '\0') {
            if (i > start) paths.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    return paths;
}
