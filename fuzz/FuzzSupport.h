#pragma once
// What several fuzz targets share: a quiet log and an input read as a property list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "graph/GFLog.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"

namespace vxfuzz {

// Leak suppressions for targets that lay out text: fontconfig, pango and their libraries keep
// process-wide caches that are never freed. A target returns them from its
// __lsan_default_suppressions.
inline constexpr const char* kTextLibraryLeaks =
    "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n"
    "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libharfbuzz.so\nleak:libfreetype.so\n";

// Drops the library's log lines: nearly every fuzz input makes some.
inline void silenceLog() {
    static const bool silenced = [] {
        GFSetLogMessageCallback([](const KsObject*, const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)silenced;
}

// The input as an immutable property list, or nothing when it is not one.
inline std::optional<KsValue> propertyList(const uint8_t* data, size_t size) {
    return KsPropertyListSerialization::propertyListWithData(std::span<const uint8_t>(data, size),
                                                             KsPropertyListMutability::Immutable);
}

}  // namespace vxfuzz
