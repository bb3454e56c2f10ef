#pragma once
// Archiving images: an image is archived as one data object holding an image file (the file it
// was read from when it kept it, else PNG) and unarchived by reading that file again. Archives
// come from outside: the data goes through the image-file readers and their limits, nothing else.

#include <optional>

#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/plist/KsCoding.h"

class VXImage;

// The metadata key of the encoded file an image was read from.
extern const char* const kVXImageMetadataRawData;  // "rawData"

// The factory of the image class for unarchiving: it makes a decoder whose initWithCoder answers
// the new image (or null).
KsClass::Factory VXImageDecodingFactory();
// A keyed archive with the image as its root object; nothing when the image cannot be encoded.
std::optional<KsBytes> VXImageArchivedData(const VXImage* image);
// The image of a keyed archive; null for anything else (logged).
Ref<VXImage> VXImageUnarchive(const KsBytes& data);
