#pragma once
// Helpers shared by the value patch tests.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "runtime/VXCompositionFile.h"
#include "tests/support/TestSupport.h"

namespace vxtest {

// Writes the patch as a composition file, reads it back and answers the loaded patch.
inline Ref<VXPatch> throughFile(const VXPatch* patch) {
    TempDir dir;
    std::optional<KsDictionary> composition = VXPatchToComposition(patch);
    EXPECT_TRUE(composition);
    if (!composition) return {};
    std::string path = dir.str() + "/saved.vxc";
    EXPECT_TRUE(VXCompositionToFile(&*composition, path));
    std::optional<KsDictionary> loaded = VXCompositionFromFile(path);
    EXPECT_TRUE(loaded);
    if (!loaded) return {};
    bool ok = false;
    Ref<VXPatch> result = VXPatchFromComposition(&*loaded, &ok);
    EXPECT_TRUE(ok);
    return result;
}

// The composition as XML text, so that a difference shows where it is.
inline std::string asXML(const std::optional<KsDictionary>& composition) {
    if (!composition) return "(none)";
    std::optional<KsBytes> data =
        KsPropertyListSerialization::dataWithPropertyList(KsValue(*composition), KsPropertyListFormat::XML);
    return data ? std::string(data->begin(), data->end()) : "(unwritable)";
}

}  // namespace vxtest
