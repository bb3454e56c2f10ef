/*
 * Builds, compares and converts the engine's RGBA colour. Reading and writing both pass through a
 * plain array of four floats in the order r, g, b, a, so what the writer puts out the reader takes
 * back.
 */
#include "engine/core/TVXColor.h"

#include <cmath>

#include "engine/foundation/TVXSerialization.h"
#include "engine/foundation/TVXUtilities.h"

void VXTVX_Color4Make(TVXColor4* out, float r, float g, float b, float a) { *out = {r, g, b, a}; }

double TVXColor4Distance(const TVXColor4* a, const TVXColor4* b) {
    const float dr = a->r - b->r, dg = a->g - b->g, db = a->b - b->b, da = a->a - b->a;
    const float sum = dr * dr + dg * dg + db * db + da * da;
    return std::sqrt(static_cast<double>(sum));
}

bool TVXColor4InitWithPropertyList(TVXColor4* color, const KsValue* propertyList, const KsDictionary*,
                                   Ref<KsError>* error) {
    if (!color || !propertyList) {
        TVX_LOG_ERROR("Color deserialize: no color or no deserialized data");
        TVXSetMalformedDocumentError(error);
        return false;
    }
    // Seeding the array with the present components is what lets a short array leave the rest
    // alone: [0.5] read into (1, 1, 1, 1) gives (0.5, 1, 1, 1).
    float components[4] = {color->r, color->g, color->b, color->a};
    if (!TVXInitFloatArrayWithPropertyList(propertyList, components, 4, error)) {
        TVX_LOG_ERROR("Color deserialize: could not read the float array");
        return false;
    }
    *color = {components[0], components[1], components[2], components[3]};
    return true;
}

KsValue TVXColor4CopyPropertyList(const TVXColor4* color, TVXLibraryRef, const KsDictionary*) {
    if (!color) return {};
    const float components[4] = {color->r, color->g, color->b, color->a};
    return TVXCreatePropertyListFromFloatBuffer(components, 4);
}
