#pragma once
// The library folders of the user, local and system domains, each holding the subfolders the
// library reads ("Compositions", "Graphics/Vexilo Patches", ...). VEXILO_LIBRARY_DOMAINS, a
// colon-separated list (user first), replaces the three folders.

#include <string>
#include <vector>

#include "platform/Ks/core/KsBase.h"

class VX_EXPORT KsLibraryDomains {
public:
    // The domain folders in search order: ~/.local/share/vexilo, /usr/local/share/vexilo,
    // /usr/share/vexilo (tilde expanded), or the environment's list with empty entries dropped.
    static std::vector<std::string> folders();
    // Each domain folder with `subpath` appended, in the same order.
    static std::vector<std::string> folders(const std::string& subpath);
    // The first (user) domain folder.
    static std::string userFolder();
};
