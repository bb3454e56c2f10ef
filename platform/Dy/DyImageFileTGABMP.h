#pragma once
// TGA and BMP files, the texture formats of many 3-D model files. The headers are read here, and
// the declared size checked against the layer's limits before anything is allocated; the pixels are
// decoded by the system's image loaders (gdk-pixbuf's "tga" and "bmp" modules, and only those).

#include <cstddef>

#include "platform/Dy/DyImageSource.h"

namespace dy_tga_bmp {

// Whether the bytes begin with a plausible TGA header (the format has no signature: every field
// must hold a value the format defines) or a BMP file header.
bool looksLikeTGA(const KsBytes& data);
bool looksLikeBMP(const KsBytes& data);

// The declared size and alpha of a TGA (`type` kDyImageTypeTGA) or BMP file; false, with an error,
// for a header that is cut short, declares no pixels or more than the limits allow.
bool probe(const KsBytes& data, const char* type, DyImageProperties* properties, Ref<KsError>* error);

// The pixels as straight RGBA8 rows from the top, w × h of them, and whether any is not opaque;
// false, with an error, for a file that does not decode whole or decodes to another size than its
// header declares.
bool decode(const KsBytes& data, const char* type, KsBytes* pixels, size_t* w, size_t* h, bool* alpha,
            Ref<KsError>* error);

}  // namespace dy_tga_bmp
