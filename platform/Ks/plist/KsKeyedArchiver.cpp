/*
 * Implements the keyed coder by turning each typed encode message into a KsValue and handing it to
 * one KsArchiveWriter. Objects go through the writer's reference-making calls, while numbers,
 * bytes and geometry go through encodeScalar. The form chosen for each scalar is a contract with
 * KsKeyedUnarchiver, whose decode methods check for the same form. Nothing is produced until
 * encodedData finishes the writer.
 */
#include "platform/Ks/plist/KsKeyedArchiver.h"

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsArchiveEnginePrivate.h"

KS_DEFINE_CLASS(KsKeyedArchiver, KsCoder, ksFactory<KsKeyedArchiver>())

KsKeyedArchiver::KsKeyedArchiver() : writer_(std::make_unique<KsArchiveWriter>(*this, "KsKeyedArchiver", true)) {}
KsKeyedArchiver::~KsKeyedArchiver() = default;

std::optional<KsBytes> KsKeyedArchiver::archivedDataWithRootObject(const KsValue& root, Ref<KsError>* error) {
    Ref<KsKeyedArchiver> archiver = makeRef<KsKeyedArchiver>();
    // KsKeyedUnarchiver::unarchiveObjectWithData looks up this same key, so the two must change
    // together.
    archiver->encodeObject(root, "root");
    return archiver->encodedData(error);
}

void KsKeyedArchiver::setClassName(std::string name, const KsClass* cls) {
    writer_->setClassName(std::move(name), cls);
}

void KsKeyedArchiver::setDefaultClassName(std::string name, const KsClass* cls) {
    KsArchiveWriter::setGlobalClassName(std::move(name), cls);
}

std::optional<KsBytes> KsKeyedArchiver::encodedData(Ref<KsError>* error) { return writer_->finish(error); }

void KsKeyedArchiver::encodeObject(const KsValue& object, std::string_view key) { writer_->encodeObject(object, key); }
void KsKeyedArchiver::encodeConditionalObject(const KsValue& object, std::string_view key) {
    writer_->encodeConditionalObject(object, key);
}
void KsKeyedArchiver::encodeBool(bool value, std::string_view key) { writer_->encodeScalar(key, KsValue(value)); }
void KsKeyedArchiver::encodeInt32(int32_t value, std::string_view key) {
    // Widened only to fit the constructor; the SInt32 tag keeps the number's kind apart from that
    // of encodeInt64.
    writer_->encodeScalar(key, KsValue(int64_t(value), KsNumberType::SInt32));
}
void KsKeyedArchiver::encodeInt64(int64_t value, std::string_view key) {
    writer_->encodeScalar(key, KsValue(value, KsNumberType::SInt64));
}
void KsKeyedArchiver::encodeFloat(float value, std::string_view key) { writer_->encodeScalar(key, KsValue(value)); }
void KsKeyedArchiver::encodeDouble(double value, std::string_view key) { writer_->encodeScalar(key, KsValue(value)); }
void KsKeyedArchiver::encodeBytes(const void* bytes, size_t length, std::string_view key) {
    // Null is accepted with length 0 and stores empty data. Null with any other length raises
    // before anything is stored.
    if (!bytes && length) KsException::raise(KsInvalidArgumentException, "Argument \"%s\" cannot be NULL", "bytes");
    writer_->encodeScalar(key, KsValue::data(bytes, length));
}
void KsKeyedArchiver::encodePoint(double x, double y, std::string_view key) {
    // A point is stored as a plain array of two numbers, so (3, 4) becomes [3.0, 4.0]. A size has
    // the same form, and nothing in the entry says which of the two it was.
    writer_->encodeScalar(key, KsValue(KsArray{KsValue(x), KsValue(y)}));
}
void KsKeyedArchiver::encodeSize(double width, double height, std::string_view key) {
    writer_->encodeScalar(key, KsValue(KsArray{KsValue(width), KsValue(height)}));
}
void KsKeyedArchiver::encodeRect(double x, double y, double width, double height, std::string_view key) {
    // The order x, y, width, height is the order in which decodeGeometry fills KsBoxed::v.
    writer_->encodeScalar(key, KsValue(KsArray{KsValue(x), KsValue(y), KsValue(width), KsValue(height)}));
}
void KsKeyedArchiver::encodeObject(const KsValue& object) { writer_->encodeKeyless(object); }
