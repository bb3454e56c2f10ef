#pragma once
// How the engine reads the files a scene names: a file URL's bytes, an image source over a URL,
// and the URL a document's relative path names. Only file URLs are read, only regular files, at
// most the platform's read limit.

#include <string>

#include "engine/foundation/TVXRuntime.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/core/KsError.h"
#include "platform/Ks/url/KsURL.h"

// New data with the file's bytes, or null with an error of the POSIX domain when one is asked for.
Ref<RfData> TVXCreateDataWithContentOfURL(const KsURL* url, Ref<KsError>* error);
// An image source over the file, or null.
Ref<DyImageSource> TVXCreateImageSourceWithURL(const KsURL* url);
// The URL of `relativePath` below the folder URL, with its dot segments removed; null unless the
// folder is a file URL and the path, when something exists there, names a regular file (a link to
// one included). A leading "/" does not make the path absolute.
Ref<KsURL> TVXCreateURLForDocumentRelativePath(const KsURL* folder, const std::string& relativePath);
