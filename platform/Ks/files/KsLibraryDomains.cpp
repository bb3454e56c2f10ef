/*
 * Builds the ordered folder list anew on each call, from the environment or the defaults; the
 * subpath and user variants both derive from it.
 */
#include "platform/Ks/files/KsLibraryDomains.h"

#include <cstdlib>

#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsFileManager.h"

std::vector<std::string> KsLibraryDomains::folders() {
    std::vector<std::string> out;
    // A variable that is set but empty gives an empty list, not the defaults, and userFolder then
    // answers an empty string.
    if (const char* list = std::getenv("VEXILO_LIBRARY_DOMAINS")) {
        std::string s(list);
        size_t i = 0;
        while (i <= s.size()) {
            size_t j = s.find(':', i);
            if (j == std::string::npos) j = s.size();
            // "/a::~/b" yields "/a" and the expanded "~/b"; the empty middle entry is skipped.
            if (j > i) out.push_back(KsString::expandingTildeInPath(s.substr(i, j - i)));
            i = j + 1;
        }
        return out;
    }
    return {KsString::expandingTildeInPath("~/.local/share/vexilo"), "/usr/local/share/vexilo", "/usr/share/vexilo"};
}

std::vector<std::string> KsLibraryDomains::folders(const std::string& subpath) {
    std::vector<std::string> out;
    for (const std::string& f : folders()) out.push_back(KsString::appendingPathComponent(f, subpath));
    return out;
}

std::string KsLibraryDomains::userFolder() {
    std::vector<std::string> all = folders();
    return all.empty() ? std::string() : all.front();
}
