#pragma once
// The engine's colour: RGBA of four 32-bit floats, without identity, passed by pointer; an output
// may be the same colour as an input. No range is enforced. Its property-list form is an array of
// four 32-bit float numbers.

#include <cstddef>

#include "engine/foundation/TVXProtocols.h"

struct TVXColor4 {
    float r, g, b, a;
};

void VXTVX_Color4Make(TVXColor4* out, float r, float g, float b, float a);
inline float TVXColor4Red(const TVXColor4* c) { return c->r; }
inline float TVXColor4Green(const TVXColor4* c) { return c->g; }
inline float TVXColor4Blue(const TVXColor4* c) { return c->b; }
inline float TVXColor4Alpha(const TVXColor4* c) { return c->a; }
inline void TVXColor4Copy(const TVXColor4* source, TVXColor4* destination) { *destination = *source; }
// Exact equality of the four components (a NaN makes it false).
inline bool TVXColor4IsEqualToColor4(const TVXColor4* a, const TVXColor4* b) {
    return a->r == b->r && a->g == b->g && a->b == b->b && a->a == b->a;
}
// r, g and b exactly 0 (or 1), and, unless alpha is ignored, a as well.
inline bool TVXColor4IsBlack(const TVXColor4* c, bool ignoreAlpha) {
    return c->r == 0 && c->g == 0 && c->b == 0 && (ignoreAlpha || c->a == 0);
}
inline bool TVXColor4IsWhite(const TVXColor4* c, bool ignoreAlpha) {
    return c->r == 1 && c->g == 1 && c->b == 1 && (ignoreAlpha || c->a == 1);
}
inline void TVXColor4Add(const TVXColor4* a, const TVXColor4* b, TVXColor4* out) {
    *out = {a->r + b->r, a->g + b->g, a->b + b->b, a->a + b->a};
}
inline void TVXColor4Sub(const TVXColor4* a, const TVXColor4* b, TVXColor4* out) {
    *out = {a->r - b->r, a->g - b->g, a->b - b->b, a->a - b->a};
}
inline void TVXColor4Mult(const TVXColor4* a, const TVXColor4* b, TVXColor4* out) {
    *out = {a->r * b->r, a->g * b->g, a->b * b->b, a->a * b->a};
}
// All four components, alpha too.
inline void TVXColor4MultFloat(const TVXColor4* c, TVXColor4* out, float factor) {
    *out = {c->r * factor, c->g * factor, c->b * factor, c->a * factor};
}
inline void TVXColor4Neg(TVXColor4* c) { *c = {-c->r, -c->g, -c->b, -c->a}; }
// a + t·(b − a), t not clamped.
inline void TVXColor4Lerp(const TVXColor4* a, const TVXColor4* b, TVXColor4* out, float t) {
    *out = {a->r + t * (b->r - a->r), a->g + t * (b->g - a->g), a->b + t * (b->b - a->b), a->a + t * (b->a - a->a)};
}
// Differences, squares and their sum in 32-bit floats, the square root in double.
double TVXColor4Distance(const TVXColor4* a, const TVXColor4* b);

// Reads up to four numbers into r, g, b, a in order: an array of fewer changes only the leading
// components, a value that is no array leaves the colour unchanged (true). A null colour or
// property list fails ("Color deserialize: no color or no deserialized data"), as does an array
// holding what is no number ("Color deserialize: could not read the float array"); a failure
// changes nothing and stores the malformed-document error when `error` is given and empty.
bool TVXColor4InitWithPropertyList(TVXColor4* color, const KsValue* propertyList, const KsDictionary* options,
                                   Ref<KsError>* error);
// Four 32-bit float numbers; null for a null colour.
KsValue TVXColor4CopyPropertyList(const TVXColor4* color, TVXLibraryRef library, const KsDictionary* options);
