#include "render/VXRenderPrivate.h"

#include <openssl/evp.h>

#include <cstdio>

namespace vx_detail {

std::recursive_mutex& globalLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;  // lives for the process
    return *lock;
}

VXMD5 digestOfBytes(const void* bytes, size_t length) {
    VXMD5 d{};
    if (length <= 16) {
        if (length) std::memcpy(d.bytes, bytes, length);
        return d;
    }
    unsigned int size = 16;
    EVP_Digest(bytes, length, d.bytes, &size, EVP_md5(), nullptr);
    return d;
}

std::string digestListToString(const VXMD5* list, size_t count) {
    std::string s = "{";
    for (size_t i = 0; i < count; ++i) {
        if (i) s += ", ";
        char hex[33];
        for (int b = 0; b < 16; ++b) std::snprintf(hex + 2 * b, 3, "%02x", list[i].bytes[b]);
        s += hex;
    }
    return s + "}";
}

}  // namespace vx_detail
