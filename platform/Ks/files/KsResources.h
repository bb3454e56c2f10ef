#pragma once
// The files the library carries, compiled in from resources/ so that it works without being
// installed. Each is found by its path relative to that folder ("Bundle.plist",
// "Compositions/meshProvider.vxc").

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Ks/core/KsBase.h"

struct KsResourceEntry {
    const char* path;
    const unsigned char* bytes;  // followed by a NUL byte not counted in size
    size_t size;
};

class KsResources {
public:
    // The resource at `relativePath`, or null. Paths with "." or ".." components, a leading "/" or
    // empty components name nothing.
    static const KsResourceEntry* find(std::string_view relativePath);
    static std::string_view contents(const KsResourceEntry& entry) {
        return {reinterpret_cast<const char*>(entry.bytes), entry.size};
    }
    // Every resource path, sorted by byte order.
    static std::vector<std::string> paths();
    // Paths of the resources directly inside `folder` ("" for the top level), sorted.
    static std::vector<std::string> pathsIn(std::string_view folder);
};
