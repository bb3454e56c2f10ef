#pragma once
// Sequential archives: an ordered stream of objects without keys, in the same container as keyed
// archives (see KsArchiveEnginePrivate.h), read back in the order written. Property-list values, boxed
// geometry and their containers restore exactly, number kinds included. Objects whose classes
// adopt KsCoding are sent encodeWithCoder / initWithCoder with a coder that answers false to
// allowsKeyedCoding.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/plist/KsCoding.h"

class KsArchiveWriter;
class KsArchiveReader;

class KsArchiver : public KsCoder {
    KS_DECLARE_CLASS(KsArchiver)
public:
    KsArchiver();

    static std::optional<KsBytes> archivedDataWithRootObject(const KsValue& root, Ref<KsError>* error = nullptr);
    std::optional<KsBytes> encodedData(Ref<KsError>* error = nullptr);

    void encodeObject(const KsValue& object) override;

protected:
    ~KsArchiver() override;

private:
    std::unique_ptr<KsArchiveWriter> writer_;
};

class KsUnarchiver : public KsCoder {
    KS_DECLARE_CLASS(KsUnarchiver)
public:
    KsUnarchiver();

    // Null with an error when the data is not a sequential archive.
    static Ref<KsUnarchiver> make(std::span<const uint8_t> data, const std::vector<const KsClass*>& allowed = {},
                                  Ref<KsError>* error = nullptr);
    // The first object of the stream, or nothing with an error.
    static std::optional<KsValue> unarchiveObjectWithData(std::span<const uint8_t> data,
                                                          const std::vector<const KsClass*>& allowed = {},
                                                          Ref<KsError>* error = nullptr);

    bool failed() const;
    Ref<KsError> error() const;

    KsValue decodeObject() override;

protected:
    ~KsUnarchiver() override;

private:
    std::unique_ptr<KsArchiveReader> reader_;
};
