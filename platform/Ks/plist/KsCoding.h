#pragma once
// Object archiving: the coder interface that archivers and unarchivers present, and the interface
// of classes whose objects can be archived.
//
// A class adopts KsCoding and registers a KsClass record with a factory; decoding makes an
// instance through the factory and sends it initWithCoder. Keyed coders (KsKeyedArchiver,
// KsKeyedUnarchiver) answer true to allowsKeyedCoding; the sequential ones (KsArchiver,
// KsUnarchiver) carry only keyless consecutive objects. A keyed message sent to a coder that does
// not support it raises KsInvalidArchiveOperationException.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class VX_EXPORT KsCoder : public KsObject {
    KS_DECLARE_CLASS(KsCoder)
public:
    virtual bool allowsKeyedCoding() const { return false; }

    // ---- encoding ----
    // Objects: property-list values, boxed geometry, and objects whose class adopts KsCoding. The
    // same object encoded twice is stored once. A null value decodes as null.
    virtual void encodeObject(const KsValue& object, std::string_view key);
    // Stored only when something else in the archive encodes the object unconditionally;
    // otherwise it decodes as null.
    virtual void encodeConditionalObject(const KsValue& object, std::string_view key);
    virtual void encodeBool(bool value, std::string_view key);
    virtual void encodeInt32(int32_t value, std::string_view key);
    virtual void encodeInt64(int64_t value, std::string_view key);
    virtual void encodeFloat(float value, std::string_view key);
    virtual void encodeDouble(double value, std::string_view key);
    virtual void encodeBytes(const void* bytes, size_t length, std::string_view key);
    virtual void encodePoint(double x, double y, std::string_view key);
    virtual void encodeSize(double width, double height, std::string_view key);
    virtual void encodeRect(double x, double y, double width, double height, std::string_view key);
    // The next of a run of consecutive objects without keys.
    virtual void encodeObject(const KsValue& object);

    // ---- decoding ----
    virtual bool containsValueForKey(std::string_view key);
    // Decodes with the classes allowed for the object being decoded (the unarchiver's own list at
    // the top). Plist kinds and boxed geometry are always allowed.
    virtual KsValue decodeObjectForKey(std::string_view key);
    // Decodes allowing these classes (and their subclasses) besides those already allowed.
    virtual KsValue decodeObjectOfClasses(const std::vector<const KsClass*>& allowed, std::string_view key);
    // Scalars answer 0, false or empty when the key is missing or holds another kind.
    virtual bool decodeBoolForKey(std::string_view key);
    virtual int32_t decodeInt32ForKey(std::string_view key);
    virtual int64_t decodeInt64ForKey(std::string_view key);
    virtual float decodeFloatForKey(std::string_view key);
    virtual double decodeDoubleForKey(std::string_view key);
    virtual KsBytes decodeBytesForKey(std::string_view key);
    virtual KsBoxed decodePointForKey(std::string_view key);
    virtual KsBoxed decodeSizeForKey(std::string_view key);
    virtual KsBoxed decodeRectForKey(std::string_view key);
    // The next keyless object, in the order they were encoded.
    virtual KsValue decodeObject();

protected:
    [[noreturn]] void unsupported(const char* selector) const;
};

class VX_EXPORT KsCoding {
public:
    virtual ~KsCoding() = default;
    virtual void encodeWithCoder(KsCoder& coder) const = 0;
    // Sent to a new instance made by the class's factory. Answers the decoded object: usually the
    // receiver, possibly a replacement, or null when decoding it failed.
    virtual Ref<KsObject> initWithCoder(KsCoder& coder) = 0;
};
