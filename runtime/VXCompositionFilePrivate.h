#pragma once
// Reading composition files with the read's own options, for the library's callers that need more
// than VXCompositionFromFile.

#include <optional>
#include <string>

#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/files/KsFileManager.h"

class VXPatch;

namespace detail {

// VXRestorePatchInputParameters, which also says which inputs refused their saved values ("the
// input \"amount\" refuses its saved value"), or empty.
bool restorePatchInputParameters(VXPatch* patch, const KsDictionary& values, std::string* refused);

// VXCompositionFromFile with `options` for the read and without the extension test. When the read
// itself fails and `refused` is given, the reason goes there instead of the log.
std::optional<KsDictionary> compositionFromFile(const std::string& path, const KsReadOptions& options,
                                                std::string* refused);

}  // namespace detail
