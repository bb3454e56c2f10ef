#pragma once
// The pass form of the GLSL engine: a fragment body, its image inputs, its uniforms and the rule
// that says which part of each input a destination rectangle needs.
//
// A body defines `vec4 fmMain()` and may use, from the prelude: `fmDestCoord()` (the pixel centre
// in image coordinates), `fmSample0(p)` .. `fmSample3(p)` (premultiplied, transparent outside the
// rendered input), `fmSampleAtDest0()` .. `fmSampleAtDest3()` (the same at `fmDestCoord()`, read
// at an interpolated coordinate, which is much cheaper on llvmpipe), `fmClampSample0(p)` ..
// (nearest edge pixel of the input's extent), `fmU[i]` (the node's uniforms) and `fmExtent0` ..
// (the inputs' extents: x, y, width, height).

#include <functional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsGeometry.h"

// A pass reads at most this many inputs (fmSrc0 .. fmSrc7, fmSrcRect…, fmExtent…) and has this
// many uniform floats in fmU.
inline constexpr int kFmPassMaxInputs = 8;
inline constexpr int kFmPassUniforms = 64;

struct FmPassSpec {
    std::string name;
    std::string body;
    int inputs = 0;
    // The rectangle of input `index` that destination `rect` needs; the destination itself when
    // not given.
    std::function<DyRect(int index, const DyRect& rect, const std::vector<float>& uniforms)> roi;
    // Passes whose result is a second pass of the same body run twice (separable filters): the
    // uniform that says which direction, or -1.
    int directionUniform = -1;
};

// The fragment shader the engine compiles for a pass body.
std::string FmPassFragmentSource(const std::string& body);

// Whole-pixel rectangle holding `r` (outward), with huge or infinite values kept finite.
DyRect FmIntegralRect(const DyRect& r);

class FmColor;
class DyColorSpace;
// A colour's components in the linear working space, not premultiplied.
void FmLinearColor(const FmColor* color, float out[4]);
