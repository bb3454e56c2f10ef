#include "graph/VXMD5.h"

#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "graph/GFException.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsUTF8.h"

const VXMD5 kVXNullMD5 = {};

bool operator==(const VXMD5& a, const VXMD5& b) { return memcmp(a.bytes, b.bytes, 16) == 0; }

namespace {

const EVP_MD* md5Algorithm() {
    // Fetched once: an implicit fetch on every digest costs a provider look-up.
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched ? fetched : EVP_md5();
    }();
    return md;
}

VXMD5 hashed(const void* bytes, size_t length) {
    // One context per thread, reset for each digest: a fresh context costs an allocation and a
    // provider set-up on every call.
    struct Context {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(ctx); }
    };
    thread_local Context context;
    VXMD5 out = {};
    unsigned int size = 0;
    EVP_MD_CTX* ctx = context.ctx;
    if (!ctx || EVP_DigestInit_ex2(ctx, md5Algorithm(), nullptr) != 1 || EVP_DigestUpdate(ctx, bytes, length) != 1 ||
        EVP_DigestFinal_ex(ctx, out.bytes, &size) != 1 || size != 16)
        GFException(KsInternalInconsistencyException, "Inconsistent state");
    return out;
}

void appendRaw(KsBytes& out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

void appendLength(KsBytes& out, uint64_t n) { appendRaw(out, &n, 8); }

void appendString(KsBytes& out, const std::string& s) {
    appendLength(out, s.size());
    appendRaw(out, s.data(), s.size());
}

// A deterministic serialisation of any value: a kind tag, then its contents; containers recurse.
void serialise(const KsValue& v, KsBytes& out) {
    out.push_back(static_cast<uint8_t>(v.type()));
    switch (v.type()) {
        case KsValueType::Null: break;
        case KsValueType::Boolean: out.push_back(v.boolValue() ? 1 : 0); break;
        case KsValueType::Number: {
            out.push_back(static_cast<uint8_t>(v.numberType()));
            if (v.isRealNumber()) {
                double d = v.rawDouble();
                appendRaw(out, &d, 8);
            } else {
                int64_t i = v.rawInt();
                appendRaw(out, &i, 8);
            }
            break;
        }
        case KsValueType::String: appendString(out, *v.getIfString()); break;
        case KsValueType::Data: {
            const KsBytes& d = *v.getIfData();
            appendLength(out, d.size());
            appendRaw(out, d.data(), d.size());
            break;
        }
        case KsValueType::Date: {
            double s = v.getIfDate()->seconds;
            appendRaw(out, &s, 8);
            break;
        }
        case KsValueType::Array: {
            const KsArray& a = *v.getIfArray();
            appendLength(out, a.size());
            for (const KsValue& e : a) serialise(e, out);
            break;
        }
        case KsValueType::Dictionary: {
            const KsDictionary& d = *v.getIfDictionary();
            appendLength(out, d.size());
            for (const auto& [key, value] : d) {
                appendString(out, key);
                serialise(value, out);
            }
            break;
        }
        case KsValueType::Boxed: {
            const KsBoxed& b = *v.getIfBoxed();
            out.push_back(static_cast<uint8_t>(b.type));
            if (b.type == KsBoxedType::Pointer) {
                uint64_t p = reinterpret_cast<uintptr_t>(b.pointer);
                appendRaw(out, &p, 8);
            } else {
                appendRaw(out, b.v, sizeof b.v);
            }
            break;
        }
        case KsValueType::Object: {
            // Objects outside the value kinds serialise as what they show of themselves.
            const KsObject* o = v.getIfObject();
            appendString(out, o ? o->className() : std::string());
            appendString(out, o ? o->description() : std::string());
            break;
        }
    }
}

VXMD5 numberDigest(const KsValue& v) {
    VXMD5 out = {};
    if (v.isBool()) {
        out.bytes[0] = v.boolValue() ? 1 : 0;
        return out;
    }
    if (v.isRealNumber()) {
        double d = v.rawDouble();
        memcpy(out.bytes, &d, 8);
        return out;
    }
    size_t width = 8;
    switch (v.numberType()) {
        case KsNumberType::SInt8:
        case KsNumberType::UInt8: width = 1; break;
        case KsNumberType::SInt16:
        case KsNumberType::UInt16: width = 2; break;
        case KsNumberType::SInt32:
        case KsNumberType::UInt32: width = 4; break;
        default: width = 8; break;
    }
    int64_t raw = v.rawInt();
    memcpy(out.bytes, &raw, width);  // little-endian: the low bytes are the value in its own width
    return out;
}

}  // namespace

VXMD5 VXMD5WithBytes(const void* bytes, size_t length) {
    if (!bytes) GFException(KsInvalidArgumentException, "Argument \"%s\" cannot be NULL", "bytes");
    if (length <= 16) {
        VXMD5 out = {};
        memcpy(out.bytes, bytes, length);
        return out;
    }
    return hashed(bytes, length);
}

VXMD5 VXMD5WithString(std::string_view string) {
    if (string.empty()) return kVXNullMD5;
    // Up to 128 units on the stack; longer strings use the heap.
    uint16_t stackUnits[128];
    size_t count = 0;
    std::vector<uint16_t> heap;
    uint16_t* units = stackUnits;
    if (string.size() > 128) {
        heap.resize(string.size());  // a UTF-8 byte never yields more than one unit
        units = heap.data();
    }
    // The string's UTF-16 form as KsString makes it, malformed bytes included.
    detail::utf8::forEachUTF16Unit(string, [&](char16_t u) { units[count++] = static_cast<uint16_t>(u); });
    return VXMD5WithBytes(units, count * 2);
}

VXMD5 VXMD5WithPointer(const void* pointer) {
    if (!pointer) GFException(KsInvalidArgumentException, "Argument \"%s\" cannot be NULL", "pointer");
    VXMD5 out = {};
    uint64_t value = reinterpret_cast<uintptr_t>(pointer);
    memcpy(out.bytes, &value, 8);
    return out;
}

VXMD5 VXMD5WithColorSpace(const DyColorSpace* colorSpace) {
    if (!colorSpace) return kVXNullMD5;
    switch (colorSpace->kind()) {
        case DyColorSpace::Kind::DeviceGray: return VXMD5WithPointer(reinterpret_cast<const void*>(uintptr_t(4)));
        case DyColorSpace::Kind::DeviceRGB: return VXMD5WithPointer(reinterpret_cast<const void*>(uintptr_t(5)));
        case DyColorSpace::Kind::DeviceCMYK: return VXMD5WithPointer(reinterpret_cast<const void*>(uintptr_t(6)));
        case DyColorSpace::Kind::Profile: break;
    }
    VXMD5 out;
    if (!DyColorSpaceGetMD5Digest(colorSpace, out.bytes))
        GFException(KsInternalInconsistencyException, "DyColorSpaceGetMD5Digest() failed");
    return out;
}

VXMD5 VXMD5WithObject(const KsObject* object) {
    if (!object) return kVXNullMD5;
    if (const auto* space = ksCast<DyColorSpace>(object)) return VXMD5WithColorSpace(space);
    if (const auto* value = ksCast<KsValueObject>(object)) return VXMD5WithObject(value->value());
    KsBytes run;
    serialise(KsValue(Ref<KsObject>(const_cast<KsObject*>(object))), run);
    return VXMD5WithBytes(run.data(), run.size());
}

VXMD5 VXMD5WithObject(const KsValue& object) {
    switch (object.type()) {
        case KsValueType::Null: return kVXNullMD5;
        case KsValueType::Boolean:
        case KsValueType::Number: return numberDigest(object);
        case KsValueType::String: return VXMD5WithString(*object.getIfString());
        case KsValueType::Object: return VXMD5WithObject(object.getIfObject());
        default: {
            KsBytes run;
            serialise(object, run);
            return VXMD5WithBytes(run.data(), run.size());
        }
    }
}

VXMD5 VXMD5WithIntegers(size_t count, const int64_t* integers) {
    if (count == 0) return kVXNullMD5;
    if (count <= 2) {
        VXMD5 out = {};
        memcpy(out.bytes, integers, count * 8);
        return out;
    }
    return VXMD5WithBytes(integers, count * 8);
}

VXMD5 VXMD5WithDoubles(size_t count, const double* numbers) {
    if (count == 0) return kVXNullMD5;
    if (count <= 2) {
        VXMD5 out = {};
        memcpy(out.bytes, numbers, count * 8);
        return out;
    }
    return VXMD5WithBytes(numbers, count * 8);
}

VXMD5 VXMD5WithOptions(const KsDictionary* options) {
    if (!options || options->empty()) return kVXNullMD5;
    std::vector<VXMD5> run;
    run.reserve(options->size() * 2);
    for (const auto& [key, value] : *options) {
        run.push_back(VXMD5WithString(key));
        run.push_back(VXMD5WithObject(value));
    }
    return VXMD5WithBytes(run.data(), run.size() * sizeof(VXMD5));
}

std::optional<std::string> VXMD5ToString(const VXMD5* digest) {
    if (!digest) return std::nullopt;
    static const char hex[] = "0123456789ABCDEF";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = hex[digest->bytes[i] >> 4];
        out[2 * i + 1] = hex[digest->bytes[i] & 15];
    }
    return out;
}

VXMD5 VXMD5FromString(std::string_view string) {
    if (string.size() != 32) return kVXNullMD5;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    VXMD5 out = {};
    for (int i = 0; i < 16; ++i) {
        int hi = nibble(string[2 * i]), lo = nibble(string[2 * i + 1]);
        if (hi < 0 || lo < 0) return kVXNullMD5;
        out.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

std::string VXMD5ListToString(const VXMD5* digests, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += " | ";
        out += KsFormat("%i: %@", static_cast<long long>(i), *VXMD5ToString(&digests[i]));
    }
    return out;
}

KsBytes VXMD5ToData(VXMD5 digest) { return KsBytes(digest.bytes, digest.bytes + 16); }

VXMD5 VXMD5FromData(const KsBytes& data) {
    if (data.size() != 16) GFException(KsInvalidArgumentException, "Argument \"%s\" is invalid", "data");
    VXMD5 out;
    memcpy(out.bytes, data.data(), 16);
    return out;
}
