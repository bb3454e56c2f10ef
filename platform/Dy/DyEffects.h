#pragma once
// Effects of the 2-D drawing layer over a context: shadows under what is drawn, transparency
// layers, linear gradients and axial shadings, pattern colours, and PDF contexts that draw pages
// into a file.

#include <functional>
#include <string>
#include <vector>

#include "platform/Dy/DyColor.h"
#include "platform/Dy/DyContext.h"

// Shadows. The offset is in the context's base space (y up); the blur is the radius of the
// approximated Gaussian in base units. The shadow belongs to the graphics state. Fills and strokes
// of paths and rectangles cast it. A null colour or one with alpha 0 switches it off.
void DyContextSetShadow(DyContext* context, DySize offset, double blur);  // black at alpha 1/3
void DyContextSetShadowWithColor(DyContext* context, DySize offset, double blur, const DyColor* color);

// Transparency layers: what is drawn between begin and end is composed on its own and then drawn
// into the context at once with the alpha in effect at the begin, so that overlapping shapes do not
// show through each other. The graphics state is saved at the begin (alpha 1 and no shadow inside)
// and restored at the end. Ending without a begin does nothing.
void DyContextBeginTransparencyLayer(DyContext* context, const KsDictionary* auxiliaryInfo);
void DyContextEndTransparencyLayer(DyContext* context);

// Gradients: colours at locations from 0 to 1, interpolated linearly in the space's components.
class DyGradient : public KsObject {
    KS_DECLARE_CLASS(DyGradient)
public:
    struct Stop {
        double location;
        double rgba[4];
    };
    std::vector<Stop> stops;
};

enum DyGradientDrawingOptions : uint32_t {
    kDyGradientDrawsBeforeStartLocation = 1,
    kDyGradientDrawsAfterEndLocation = 2,
};

// `components` holds one colour (the space's components and alpha) per location; null locations
// space the colours evenly. Null for a null space, no colour, or non-finite values.
Ref<DyGradient> DyGradientCreateWithColorComponents(DyColorSpace* space, const double* components,
                                                    const double* locations, size_t count);
// Fills the clip with the gradient along the axis from `start` to `end` (user space); beyond the
// ends nothing is drawn unless the options extend it.
void DyContextDrawLinearGradient(DyContext* context, const DyGradient* gradient, DyPoint start, DyPoint end,
                                 uint32_t options);

// Axial shadings: a colour function of t in [0, 1] along an axis. Its answers are clamped to
// [0, 1] (alpha included) and sampled finely enough to look continuous.
class DyShading : public KsObject {
    KS_DECLARE_CLASS(DyShading)
public:
    using Function = std::function<void(double t, double rgba[4])>;
    DyPoint start, end;
    Function function;
    bool extendStart = false, extendEnd = false;
};
Ref<DyShading> DyShadingCreateAxial(DyPoint start, DyPoint end, DyShading::Function function, bool extendStart,
                                    bool extendEnd);
void DyContextDrawShading(DyContext* context, const DyShading* shading);
// The number of samples an axial shading is drawn with.
inline constexpr size_t kDyShadingSamples = 256;

// Pattern colours: fills (paths and rectangles) tile the image at its pixel size in base space,
// starting at `phase`. Setting any fill colour ends the pattern; a null image ends it too.
void DyContextSetFillPatternImage(DyContext* context, const DyImage* image, DySize phase);

// PDF contexts: pages of the media box's size (in points) written to `path`. User space has its
// origin at the media box's bottom left, y up, one unit a point. Null when the file cannot be
// created or the box has no area.
Ref<DyContext> DyPDFContextCreateWithPath(const std::string& path, DyRect mediaBox);
void DyPDFContextBeginPage(DyContext* context);
void DyPDFContextEndPage(DyContext* context);
// Finishes the file; later drawing does nothing. Also done when the context goes away.
void DyPDFContextClose(DyContext* context);
bool DyContextIsPDFContext(const DyContext* context);
