/*
 * Gives sequential archiving its two coder faces over the shared engine. KsArchiver forwards to a
 * KsArchiveWriter and KsUnarchiver to a KsArchiveReader, each built with *this as the coder it
 * works for. Objects carry no keys, so decodeObject calls must follow the order of the
 * encodeObject calls.
 */
#include "platform/Ks/plist/KsArchiver.h"

#include "platform/Ks/plist/KsArchiveEnginePrivate.h"

KS_DEFINE_CLASS(KsArchiver, KsCoder, ksFactory<KsArchiver>())
KS_DEFINE_CLASS(KsUnarchiver, KsCoder, nullptr)

KsArchiver::KsArchiver() : writer_(std::make_unique<KsArchiveWriter>(*this, "KsArchiver", false)) {}
// Defined here because destroying the unique_ptr needs the complete KsArchiveWriter, which the
// header only declares.
KsArchiver::~KsArchiver() = default;

std::optional<KsBytes> KsArchiver::archivedDataWithRootObject(const KsValue& root, Ref<KsError>* error) {
    Ref<KsArchiver> archiver = makeRef<KsArchiver>();
    archiver->encodeObject(root);
    return archiver->encodedData(error);
}

std::optional<KsBytes> KsArchiver::encodedData(Ref<KsError>* error) { return writer_->finish(error); }

void KsArchiver::encodeObject(const KsValue& object) { writer_->encodeKeyless(object); }

// The name is the archiver's, the same one KsArchiver gives its writer, because open accepts only
// archives of that kind.
KsUnarchiver::KsUnarchiver() : reader_(std::make_unique<KsArchiveReader>(*this, "KsArchiver")) {}
KsUnarchiver::~KsUnarchiver() = default;

Ref<KsUnarchiver> KsUnarchiver::make(std::span<const uint8_t> data, const std::vector<const KsClass*>& allowed,
                                     Ref<KsError>* error) {
    Ref<KsUnarchiver> u = makeRef<KsUnarchiver>();
    if (!u->reader_->open(data, error)) return nullptr;
    u->reader_->setAllowedClasses(allowed);
    return u;
}

std::optional<KsValue> KsUnarchiver::unarchiveObjectWithData(std::span<const uint8_t> data,
                                                             const std::vector<const KsClass*>& allowed,
                                                             Ref<KsError>* error) {
    Ref<KsUnarchiver> u = make(data, allowed, error);
    if (!u) return std::nullopt;
    KsValue v = u->decodeObject();
    // An encoded null and a failed decode both come back as a null value, so failed() is what
    // tells them apart.
    if (u->failed()) {
        if (error) *error = u->error();
        return std::nullopt;
    }
    return v;
}

bool KsUnarchiver::failed() const { return reader_->failed(); }
Ref<KsError> KsUnarchiver::error() const { return reader_->error(); }
KsValue KsUnarchiver::decodeObject() { return reader_->decodeKeyless(); }
