#pragma once
// Archives a graph of objects by key into a binary property list (see KsArchiveEnginePrivate.h for the
// layout). Objects are numbered in the order they are first encoded and dictionaries keep their
// keys sorted, so equal values archive to equal bytes.

#include <memory>
#include <optional>
#include <string>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/plist/KsCoding.h"

class KsArchiveWriter;

class KsKeyedArchiver : public KsCoder {
    KS_DECLARE_CLASS(KsKeyedArchiver)
public:
    KsKeyedArchiver();

    // The archive of `root` under the key "root". An object that does not adopt KsCoding raises
    // KsInvalidArgumentException; a graph nested too deeply answers nothing with an error.
    static std::optional<KsBytes> archivedDataWithRootObject(const KsValue& root, Ref<KsError>* error = nullptr);

    // Stores objects of `cls` under another class name, for this archiver or for every one.
    void setClassName(std::string name, const KsClass* cls);
    static void setDefaultClassName(std::string name, const KsClass* cls);

    // Finishes encoding and answers the archive.
    std::optional<KsBytes> encodedData(Ref<KsError>* error = nullptr);

    bool allowsKeyedCoding() const override { return true; }
    void encodeObject(const KsValue& object, std::string_view key) override;
    void encodeConditionalObject(const KsValue& object, std::string_view key) override;
    void encodeBool(bool value, std::string_view key) override;
    void encodeInt32(int32_t value, std::string_view key) override;
    void encodeInt64(int64_t value, std::string_view key) override;
    void encodeFloat(float value, std::string_view key) override;
    void encodeDouble(double value, std::string_view key) override;
    void encodeBytes(const void* bytes, size_t length, std::string_view key) override;
    void encodePoint(double x, double y, std::string_view key) override;
    void encodeSize(double width, double height, std::string_view key) override;
    void encodeRect(double x, double y, double width, double height, std::string_view key) override;
    void encodeObject(const KsValue& object) override;

protected:
    ~KsKeyedArchiver() override;

private:
    std::unique_ptr<KsArchiveWriter> writer_;
};
