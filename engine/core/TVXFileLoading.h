#pragma once
// How the engine reads the files a scene names: a file URL's bytes, an image source over a URL,
// and the URL a document's relative path names. Only file URLs are read, only regular files, at
// most the platform's read limit.

#include <string>

#include "engine/foundation/TVXRuntime.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/url/KsURL.h"

// A host's hook for the files it supplies itself: `wants` says whether it supplies a URL's content
// and `content` answers it (null for none; the engine then has no content for that URL). Nothing in
// the system installs one. The pair and the user info are kept as one record under a lock.
struct TVXFileDecryptionCallbacks {
    bool (*wants)(const KsURL* url, void* userInfo);
    Ref<RfData> (*content)(const KsURL* url, void* userInfo);
};
// Null clears the hook.
void TVXSetFileDecryptionCallbacks(const TVXFileDecryptionCallbacks* callbacks, void* userInfo);
// The stored callbacks (both null when none) and, when asked for, the user info.
TVXFileDecryptionCallbacks TVXGetFileDecryptionCallbacks(void** userInfo = nullptr);

// New data with the file's bytes, or null with an error of the POSIX domain when one is asked for;
// the hook's content for a URL it supplies.
Ref<RfData> TVXCreateDataWithContentOfURL(const KsURL* url, Ref<KsError>* error);
// An image source over the file (over the hook's content for a URL it supplies), or null.
Ref<DyImageSource> TVXCreateImageSourceWithURL(const KsURL* url);
// The URL of `relativePath` below the folder URL, with its dot segments removed; null unless the
// folder is a file URL and the path, when something exists there, names a regular file (a link to
// one included). A leading "/" does not make the path absolute.
Ref<KsURL> TVXCreateURLForDocumentRelativePath(const KsURL* folder, const std::string& relativePath);
// Whether the path names the folder or something inside it, by canonical paths (links and dot
// segments resolved) compared by whole components; false when either does not exist.
bool TVXPathIsInsideFolder(const std::string& path, const std::string& folder);
// The URL for a path a stored scene holds for one of its files, read with the reading options:
// in safe mode ("kSceneSourceUseSafeMode" true) only an existing regular file inside the folder,
// compared by canonical paths and whole components, so that ".." and links cannot reach outside.
Ref<KsURL> TVXCreateURLForStoredFilePath(const KsURL* folder, const std::string& relativePath,
                                         const KsDictionary* options);
