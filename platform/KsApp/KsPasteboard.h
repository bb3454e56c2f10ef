#pragma once
// In-process pasteboards: the general one, the drag one and named ones, each holding data per type
// declared with an owner; the change count grows with each declaration.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsBytes.h"
#include "platform/Ks/core/KsObject.h"

extern const char* const KsPasteboardTypeTIFF;    // "public.tiff"
extern const char* const KsPasteboardTypePDF;     // "public.pdf"
extern const char* const KsPasteboardTypeString;  // "public.utf8-plain-text"
extern const char* const KsPasteboardTypeURL;     // "public.url"
// Paths of files, one after another, each ended by a NUL byte.
extern const char* const KsFilenamesPboardType;  // "KsFilenamesPboardType"

// The pasteboard that drags carry their data on.
extern const char* const KsDragPasteboardName;  // "KsDragPboard"

class KsPasteboard : public KsObject {
    KS_DECLARE_CLASS(KsPasteboard)
public:
    static KsPasteboard* generalPasteboard();
    // The pasteboard of that name, made on first use ("GFInternalPboard" and the like).
    static KsPasteboard* pasteboardWithName(const std::string& name);

    const std::string& name() const { return name_; }
    // Replaces the contents with the types (empty data each) and the owner; answers the new count.
    int64_t declareTypes(std::vector<std::string> types, KsObject* owner);
    // False for a type that was not declared.
    bool setData(KsBytes data, const std::string& type);
    bool setString(const std::string& text, const std::string& type);
    const std::vector<std::string>& types() const { return types_; }
    const KsBytes* dataForType(const std::string& type) const;
    // File names in KsFilenamesPboardType's form; false when the type was not declared.
    bool setFileNames(const std::vector<std::string>& paths);
    std::vector<std::string> fileNames() const;
    std::optional<std::string> stringForType(const std::string& type) const;
    int64_t changeCount() const { return changeCount_; }
    KsObject* owner() const { return owner_.get(); }

    explicit KsPasteboard(std::string name) : name_(std::move(name)) {}

protected:
    ~KsPasteboard() override;

private:
    std::string name_;
    std::vector<std::string> types_;
    std::map<std::string, KsBytes> data_;
    Ref<KsObject> owner_;
    int64_t changeCount_ = 0;
};
