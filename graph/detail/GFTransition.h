#pragma once
// Stand-ins for the property-list facilities that another branch is building; removed when they land.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "platform/Ks/KsNotificationCenter.h"
#include "platform/Ks/KsNotificationQueue.h"
#include "platform/Ks/KsUndoManager.h"
#include "platform/Ks/KsValue.h"

// Sequential archive of a property-list dictionary (platform/Ks/KsArchiver.h).
namespace gf_transition {
inline std::map<uint64_t, KsDictionary>& archives() {
    static std::map<uint64_t, KsDictionary> a;
    return a;
}
}  // namespace gf_transition
inline KsBytes GFArchiveDictionary(const KsDictionary& d) {
    static uint64_t next = 1;
    uint64_t id = next++;
    gf_transition::archives()[id] = d;
    KsBytes b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(id >> (8 * i));
    return b;
}
inline std::optional<KsDictionary> GFUnarchiveDictionary(const KsBytes& b) {
    if (b.size() != 8) return std::nullopt;
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id |= static_cast<uint64_t>(b[i]) << (8 * i);
    auto it = gf_transition::archives().find(id);
    if (it == gf_transition::archives().end()) return std::nullopt;
    return it->second;
}


// Class attribute file "<name>.xml" from the library's resources: needs the property-list reader.
inline std::optional<KsDictionary> GFLoadClassAttributeResource(const std::string&) { return std::nullopt; }
