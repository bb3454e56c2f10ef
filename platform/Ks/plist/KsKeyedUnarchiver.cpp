/*
 * Implements the keyed decoding coder over one KsArchiveReader. Object messages go to the reader,
 * which follows references and applies the allowed classes. Scalar messages fetch the raw entry
 * and convert it here, answering a zero or empty value when its kind does not fit. Failures
 * collect in the reader rather than being returned by each decode, so a caller must check failed()
 * before relying on a result.
 */
#include "platform/Ks/plist/KsKeyedUnarchiver.h"

#include <cmath>
#include <limits>

#include "platform/Ks/plist/KsArchiveEnginePrivate.h"

KS_DEFINE_CLASS(KsKeyedUnarchiver, KsCoder, nullptr)

KsKeyedUnarchiver::KsKeyedUnarchiver() : reader_(std::make_unique<KsArchiveReader>(*this, "KsKeyedArchiver")) {}
KsKeyedUnarchiver::~KsKeyedUnarchiver() = default;

Ref<KsKeyedUnarchiver> KsKeyedUnarchiver::make(std::span<const uint8_t> data, Ref<KsError>* error) {
    Ref<KsKeyedUnarchiver> u = makeRef<KsKeyedUnarchiver>();
    // A failed open drops the new unarchiver, so callers of make never receive one without a
    // readable container.
    if (!u->reader_->open(data, error)) return nullptr;
    return u;
}

std::optional<KsValue> KsKeyedUnarchiver::unarchiveObjectWithData(std::span<const uint8_t> data,
                                                                  const std::vector<const KsClass*>& allowed,
                                                                  Ref<KsError>* error) {
    Ref<KsKeyedUnarchiver> u = make(data, error);
    if (!u) return std::nullopt;
    u->setAllowedClasses(allowed);
    // Recorded as a failure so that a missing root is not mistaken for a null one. The decode
    // below then answers null and the failed() check returns the error, whereas a root encoded as
    // null is returned as an optional holding null.
    if (!u->containsValueForKey("root")) u->failWithMessage("the archive has no root object");
    KsValue root = u->decodeObjectForKey("root");
    if (u->failed()) {
        if (error) *error = u->error();
        return std::nullopt;
    }
    return root;
}

void KsKeyedUnarchiver::setAllowedClasses(std::vector<const KsClass*> classes) {
    reader_->setAllowedClasses(std::move(classes));
}
void KsKeyedUnarchiver::setClass(const KsClass* cls, std::string name) { reader_->setClass(cls, std::move(name)); }
void KsKeyedUnarchiver::setDefaultClass(const KsClass* cls, std::string name) {
    KsArchiveReader::setGlobalClass(cls, std::move(name));
}
void KsKeyedUnarchiver::setFailureLogger(std::function<void(const std::string&)> logger) {
    KsArchiveReader::setLogger(std::move(logger));
}

bool KsKeyedUnarchiver::failed() const { return reader_->failed(); }
Ref<KsError> KsKeyedUnarchiver::error() const { return reader_->error(); }
void KsKeyedUnarchiver::failWithMessage(std::string message) { reader_->fail(std::move(message)); }

bool KsKeyedUnarchiver::containsValueForKey(std::string_view key) { return reader_->containsValueForKey(key); }
KsValue KsKeyedUnarchiver::decodeObjectForKey(std::string_view key) {
    // The null pointer means no classes beyond those already allowed; decodeObjectOfClasses passes
    // its own list instead.
    return reader_->decodeObjectForKey(key, nullptr);
}
KsValue KsKeyedUnarchiver::decodeObjectOfClasses(const std::vector<const KsClass*>& allowed, std::string_view key) {
    return reader_->decodeObjectForKey(key, &allowed);
}

bool KsKeyedUnarchiver::decodeBoolForKey(std::string_view key) {
    // The kind is checked before converting, so a string or an array under the key answers false,
    // just as a missing key does.
    const KsValue* v = reader_->entry(key);
    return v && v->isNumeric() && v->boolValue();
}

int64_t KsKeyedUnarchiver::decodeInt64ForKey(std::string_view key) {
    const KsValue* v = reader_->entry(key);
    return v && v->isNumeric() ? *v->getIfInt() : 0;
}

int32_t KsKeyedUnarchiver::decodeInt32ForKey(std::string_view key) {
    // Reads at full width and then clamps, because a plain cast would wrap. A stored 3000000000
    // answers 2147483647 and -3000000000 answers -2147483648.
    int64_t i = decodeInt64ForKey(key);
    if (i > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (i < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(i);
}

double KsKeyedUnarchiver::decodeDoubleForKey(std::string_view key) {
    const KsValue* v = reader_->entry(key);
    return v && v->isNumeric() ? v->doubleValue() : 0.0;
}

// Going through double loses nothing for an entry written by encodeFloat, since every float is
// exact as a double. One written by encodeDouble is rounded to the nearest float.
float KsKeyedUnarchiver::decodeFloatForKey(std::string_view key) { return static_cast<float>(decodeDoubleForKey(key)); }

KsBytes KsKeyedUnarchiver::decodeBytesForKey(std::string_view key) {
    const KsValue* v = reader_->entry(key);
    // Missing entries, entries of another kind and stored empty data all answer empty bytes;
    // containsValueForKey can tell whether the key is there.
    const KsBytes* b = v ? v->getIfData() : nullptr;
    return b ? *b : KsBytes();
}

// Reads back the plain arrays that encodePoint, encodeSize and encodeRect store. The type comes
// from the caller, not from the archive, so a stored size also decodes as a point. `count` must
// not exceed the room in KsBoxed::v.
KsBoxed KsKeyedUnarchiver::decodeGeometry(std::string_view key, KsBoxedType type, size_t count) {
    KsBoxed b;
    b.type = type;
    const KsValue* v = reader_->entry(key);
    const KsArray* a = v ? v->getIfArray() : nullptr;
    // The length must match exactly: a rect's four numbers asked for as a point are ignored, not
    // cut to two. Within a matching array, an element that is not a number becomes 0.0 on its own,
    // so [5.0, "x"] gives 5.0 and 0.0.
    if (a && a->size() == count)
        for (size_t i = 0; i < count; ++i) b.v[i] = (*a)[i].isNumber() ? (*a)[i].doubleValue() : 0.0;
    return b;
}

KsBoxed KsKeyedUnarchiver::decodePointForKey(std::string_view key) {
    return decodeGeometry(key, KsBoxedType::Point, 2);
}
KsBoxed KsKeyedUnarchiver::decodeSizeForKey(std::string_view key) { return decodeGeometry(key, KsBoxedType::Size, 2); }
KsBoxed KsKeyedUnarchiver::decodeRectForKey(std::string_view key) { return decodeGeometry(key, KsBoxedType::Rect, 4); }
KsValue KsKeyedUnarchiver::decodeObject() { return reader_->decodeKeyless(); }
// Takes the next object from the same keyless run as decodeObject, so calls to the two can be
// mixed but must keep the encoding order.
KsValue KsKeyedUnarchiver::decodeOwnedObject() { return reader_->decodeKeyless(true); }
