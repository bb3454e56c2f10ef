#pragma once
// Helpers shared by the rendering layer and the cache: the process-wide lock, host time and the
// 16-byte digest, in one place until their own homes exist in the graph layer.

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/Ks/KsClock.h"

#if __has_include("graph/VXMD5.h")
#include "graph/VXMD5.h"
#else
// A 16-byte digest, compared byte by byte.
struct VXMD5 {
    uint8_t bytes[16];
};
#endif

namespace vx_detail {

// The process-wide recursive lock that guards lazily made shared objects.
std::recursive_mutex& globalLock();

inline double hostTime() { return KsClock::hostTime(); }

inline bool digestEqual(const VXMD5& a, const VXMD5& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }
// The digest of a byte string: inputs of 16 bytes or less are their own digest, zero-padded;
// longer ones are hashed with MD5.
VXMD5 digestOfBytes(const void* bytes, size_t length);
inline VXMD5 nullDigest() { return VXMD5{}; }
// "{hex, hex}" for a list of digests, "{}" for none.
std::string digestListToString(const VXMD5* list, size_t count);

}  // namespace vx_detail
