/*
 * Supplies the default bodies of the coder interface: each encode and decode message raises
 * through unsupported unless a subclass overrides it. A coder therefore overrides just the
 * messages it can carry. KsArchiver, for example, overrides only the keyless encodeObject, so a
 * keyed message sent to it through a KsCoder reference ends up here and raises.
 */
#include "platform/Ks/plist/KsCoding.h"

#include "platform/Ks/core/KsException.h"

KS_DEFINE_CLASS_FLAGS(KsCoder, KsObject, nullptr, KsClass::kAbstract)

void KsCoder::unsupported(const char* selector) const {
    // The selector is plain text from the caller, not derived from the method, so a method added
    // here must pass its own name for the message to be right.
    KsException::raise(KsInvalidArchiveOperationException, "-[%s %s]: not supported by this coder", className().c_str(),
                       selector);
}

// The keyed and keyless encodeObject are overloads of one name. A subclass that declares only one
// hides the other for calls made on the subclass type, while calls through KsCoder still reach
// both.
void KsCoder::encodeObject(const KsValue&, std::string_view) { unsupported("encodeObject:forKey:"); }
void KsCoder::encodeConditionalObject(const KsValue&, std::string_view) {
    unsupported("encodeConditionalObject:forKey:");
}
void KsCoder::encodeBool(bool, std::string_view) { unsupported("encodeBool:forKey:"); }
void KsCoder::encodeInt32(int32_t, std::string_view) { unsupported("encodeInt32:forKey:"); }
void KsCoder::encodeInt64(int64_t, std::string_view) { unsupported("encodeInt64:forKey:"); }
void KsCoder::encodeFloat(float, std::string_view) { unsupported("encodeFloat:forKey:"); }
void KsCoder::encodeDouble(double, std::string_view) { unsupported("encodeDouble:forKey:"); }
void KsCoder::encodeBytes(const void*, size_t, std::string_view) { unsupported("encodeBytes:length:forKey:"); }
void KsCoder::encodePoint(double, double, std::string_view) { unsupported("encodePoint:forKey:"); }
void KsCoder::encodeSize(double, double, std::string_view) { unsupported("encodeSize:forKey:"); }
void KsCoder::encodeRect(double, double, double, double, std::string_view) { unsupported("encodeRect:forKey:"); }
void KsCoder::encodeObject(const KsValue&) { unsupported("encodeObject:"); }

// The methods that return a value need no return statement because unsupported is [[noreturn]]. If
// it could come back, they would run off their end, which is undefined behaviour.
bool KsCoder::containsValueForKey(std::string_view) { unsupported("containsValueForKey:"); }
KsValue KsCoder::decodeObjectForKey(std::string_view) { unsupported("decodeObjectForKey:"); }
KsValue KsCoder::decodeObjectOfClasses(const std::vector<const KsClass*>&, std::string_view) {
    unsupported("decodeObjectOfClasses:forKey:");
}
bool KsCoder::decodeBoolForKey(std::string_view) { unsupported("decodeBoolForKey:"); }
int32_t KsCoder::decodeInt32ForKey(std::string_view) { unsupported("decodeInt32ForKey:"); }
int64_t KsCoder::decodeInt64ForKey(std::string_view) { unsupported("decodeInt64ForKey:"); }
float KsCoder::decodeFloatForKey(std::string_view) { unsupported("decodeFloatForKey:"); }
double KsCoder::decodeDoubleForKey(std::string_view) { unsupported("decodeDoubleForKey:"); }
KsBytes KsCoder::decodeBytesForKey(std::string_view) { unsupported("decodeBytesForKey:returnedLength:"); }
KsBoxed KsCoder::decodePointForKey(std::string_view) { unsupported("decodePointForKey:"); }
KsBoxed KsCoder::decodeSizeForKey(std::string_view) { unsupported("decodeSizeForKey:"); }
KsBoxed KsCoder::decodeRectForKey(std::string_view) { unsupported("decodeRectForKey:"); }
KsValue KsCoder::decodeObject() { unsupported("decodeObject"); }
