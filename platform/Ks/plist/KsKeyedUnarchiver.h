#pragma once
// Decodes archives made by KsKeyedArchiver. Archives are outside input: only the allowed classes
// (and their subclasses, among the registered ones) are ever instantiated, and property-list
// kinds and boxed geometry always decode. A class outside the list, a malformed graph, arrays or
// dictionaries that contain themselves, or nesting deeper than 512 objects fails the whole decode:
// the failure is logged (through the failure logger, standard error without one) and every later
// decode answers null. A reference back to an object whose initWithCoder is still running answers
// that object (back links such as parents); holders keep such links as borrowed references. A
// holder that owns what it decodes asks with decodeOwnedObject: there such a reference, at any depth
// inside the decoded object, would make a cycle of owners and fails the decode.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/plist/KsCoding.h"

class KsArchiveReader;

class KsKeyedUnarchiver : public KsCoder {
    KS_DECLARE_CLASS(KsKeyedUnarchiver)
public:
    // Null with an error when the data is not a keyed archive.
    static Ref<KsKeyedUnarchiver> make(std::span<const uint8_t> data, Ref<KsError>* error = nullptr);
    // The object stored under "root", or nothing with an error when decoding failed.
    static std::optional<KsValue> unarchiveObjectWithData(std::span<const uint8_t> data,
                                                          const std::vector<const KsClass*>& allowed = {},
                                                          Ref<KsError>* error = nullptr);

    // The classes decodeObjectForKey allows at the top.
    void setAllowedClasses(std::vector<const KsClass*> classes);
    // Decodes objects stored under `name` (a legacy class name) as `cls`, here or everywhere.
    void setClass(const KsClass* cls, std::string name);
    static void setDefaultClass(const KsClass* cls, std::string name);
    // Receives one line per failed decode, process-wide; null restores standard error.
    static void setFailureLogger(std::function<void(const std::string&)> logger);

    bool failed() const;
    // The first failure, or null.
    Ref<KsError> error() const;
    // Lets a decoding class report entries it finds malformed; the decode then fails.
    void failWithMessage(std::string message);

    bool allowsKeyedCoding() const override { return true; }
    bool containsValueForKey(std::string_view key) override;
    KsValue decodeObjectForKey(std::string_view key) override;
    KsValue decodeObjectOfClasses(const std::vector<const KsClass*>& allowed, std::string_view key) override;
    bool decodeBoolForKey(std::string_view key) override;
    int32_t decodeInt32ForKey(std::string_view key) override;
    int64_t decodeInt64ForKey(std::string_view key) override;
    float decodeFloatForKey(std::string_view key) override;
    double decodeDoubleForKey(std::string_view key) override;
    KsBytes decodeBytesForKey(std::string_view key) override;
    KsBoxed decodePointForKey(std::string_view key) override;
    KsBoxed decodeSizeForKey(std::string_view key) override;
    KsBoxed decodeRectForKey(std::string_view key) override;
    KsValue decodeObject() override;
    // The next keyless object for a holder that keeps it as an owning reference.
    KsValue decodeOwnedObject();

    KsKeyedUnarchiver();

protected:
    ~KsKeyedUnarchiver() override;

private:
    KsBoxed decodeGeometry(std::string_view key, KsBoxedType type, size_t count);
    std::unique_ptr<KsArchiveReader> reader_;
};
