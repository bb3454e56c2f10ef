#include "patches/common/VXServiceURLPolicy.h"

#include <cctype>

#include "platform/Ks/url/KsURL.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXPatch.h"

namespace {

std::string lowercase(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

Ref<KsURL> VXServiceDocumentURL(VXPatch* patch, const std::string& text) {
    Ref<KsURL> url = patch->safeURLFromString(text);
    if (!url || !patch->inSafeMode()) return url;
    KsDictionary options = patch->resourceOptions();
    if (options.find(VXCompositionResourceURLDelegateOption)) return url;  // the host's validator decided
    const std::string scheme = lowercase(url->scheme());
    bool allowed = scheme == "http" || scheme == "https";
    if (url->isFileURL()) {
        // Only files inside the folder of the composition itself.
        const KsValue* option = options.find(VXCompositionURLOption);
        auto* composition = option ? dynamic_cast<KsURL*>(option->getIfObject()) : nullptr;
        if (composition && composition->isFileURL()) {
            std::string folder = KsURL::removeDotSegments(composition->path());
            folder = folder.substr(0, folder.rfind('/') + 1);
            const std::string path = KsURL::removeDotSegments(url->path());
            allowed = !folder.empty() && path.compare(0, folder.size(), folder) == 0;
        }
    }
    if (!allowed) {
        patch->logMessage("Access denied to URL: \"%@\"", url->loggableString());
        return nullptr;
    }
    return url;
}
