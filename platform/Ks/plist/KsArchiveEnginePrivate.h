#pragma once
// The machinery shared by the keyed and the sequential archivers. Internal to the library.
//
// An archive is a binary property list:
//   "$archiver"  the archiver's name ("KsKeyedArchiver" or "KsArchiver")
//   "$version"   100000
//   "$top"       the top-level entries (keyed, or "$0", "$1", ... for a run of keyless ones)
//   "$objects"   every encoded object in first-encode order; index 0 is the string "$null"
// Objects refer to each other by UID (their index). Strings, data, dates, booleans and numbers
// are stored as they are (numbers whose kind a binary round trip would change as a "KsNumber"
// record); arrays, dictionaries, boxed geometry and coded objects are dictionaries whose "$class"
// refers to a class record { "$classname": name, "$classes": [name, superclass names...] }. Keys
// an object encodes that begin with "$" are stored with one more "$" in front.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/plist/KsCoding.h"
#include "platform/Ks/plist/KsPropertyListUID.h"

class KsArchiveWriter {
public:
    KsArchiveWriter(KsCoder& face, const char* archiverName, bool keyed);

    void setClassName(std::string name, const KsClass* cls) { classNames_[cls] = std::move(name); }
    static void setGlobalClassName(std::string name, const KsClass* cls);

    void encodeObject(const KsValue& object, std::string_view key);
    void encodeConditionalObject(const KsValue& object, std::string_view key);
    void encodeKeyless(const KsValue& object);
    void encodeScalar(std::string_view key, KsValue value);

    // Completes the archive; answers nothing with an error when encoding failed. Later calls
    // answer the same.
    std::optional<KsBytes> finish(Ref<KsError>* error);

private:
    struct Frame {
        KsDictionary::Map entries;
        uint64_t keyless = 0;
    };

    std::optional<KsBytes> complete(Ref<KsError>* error);
    uint64_t reference(const KsValue& v);
    uint64_t encodeCoded(KsObject* object);
    uint64_t classRecord(const std::string& name, const std::vector<std::string>& chain);
    uint64_t builtInRecord(const char* name);
    std::string nameOf(const KsClass* cls) const;
    uint64_t push(KsValue v);
    void put(std::string_view key, KsValue v);
    void failWith(std::string message);

    KsCoder& face_;
    const char* archiverName_;
    [[maybe_unused]] bool keyed_;
    bool finished_ = false;
    std::vector<KsValue> objects_;
    std::unordered_map<const KsObject*, uint64_t> objectIndex_;
    std::map<std::string, uint64_t> classIndex_;
    std::vector<Ref<KsObject>> retained_;  // keeps identities stable while encoding
    std::vector<std::pair<const KsObject*, Ref<KsUID>>> conditionals_;
    std::vector<Frame> frames_;
    std::map<const KsClass*, std::string> classNames_;
    int depth_ = 0;
    std::string failure_;
    std::optional<KsBytes> result_;
    Ref<KsError> resultError_;
};

class KsArchiveReader {
public:
    using Logger = std::function<void(const std::string&)>;

    KsArchiveReader(KsCoder& face, const char* archiverName);

    // Reads the container; false with an error when it is not an archive of this kind.
    bool open(std::span<const uint8_t> data, Ref<KsError>* error);

    void setAllowedClasses(std::vector<const KsClass*> classes);
    void setClass(const KsClass* cls, std::string name) { classes_[std::move(name)] = cls; }
    static void setGlobalClass(const KsClass* cls, std::string name);
    static void setLogger(Logger logger);

    bool containsValueForKey(std::string_view key) const;
    const KsValue* entry(std::string_view key) const;
    KsValue decodeObjectForKey(std::string_view key, const std::vector<const KsClass*>* extra);
    // `owned`: the caller owns the object, so a reference inside it back to an object whose
    // decoding began earlier and is still running (the caller or what contains it) fails.
    KsValue decodeKeyless(bool owned = false);

    bool failed() const { return !failure_.empty(); }
    Ref<KsError> error() const;
    // Records a failure (the first one is kept and logged); later decodes answer null.
    void fail(std::string message);

private:
    struct Frame {
        const KsDictionary* entries;
        uint64_t keyless = 0;
        std::vector<const KsClass*> allowed;
    };

    KsValue decodeReference(const KsValue& ref, const std::vector<const KsClass*>& allowed);
    KsValue decodeIndex(uint64_t index, const std::vector<const KsClass*>& allowed);
    KsValue decodeRecord(uint64_t index, const KsDictionary& record, const std::vector<const KsClass*>& allowed);
    bool allows(const KsObject* object, const std::vector<const KsClass*>& allowed) const;
    const KsClass* resolve(const std::string& name) const;

    KsCoder& face_;
    const char* archiverName_;
    KsValue root_;
    const KsArray* objects_ = nullptr;
    std::vector<KsValue> memo_;
    std::vector<uint8_t> state_;
    std::vector<uint64_t> started_;  // the order in which objects began decoding
    uint64_t serial_ = 0;
    uint64_t ownedFrom_ = 0;  // objects begun up to this one may not be referred back to; 0: any may
    std::vector<Frame> frames_;
    std::vector<const KsClass*> allowed_;
    std::map<std::string, const KsClass*> classes_;
    int depth_ = 0;
    std::string failure_;
};
