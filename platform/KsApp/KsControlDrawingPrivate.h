#pragma once
// Internal: the plain drawing the controls share, with cairo and pango into the current view's
// context. Rectangles are in the view's coordinates; text reads upright in flipped and unflipped
// views alike.

#include <string>

#include "platform/Dy/DyContext.h"
#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsWindow.h"

namespace ksdraw {
void fillRect(DyRect rect, KsRGBA color);
void strokeRect(DyRect rect, KsRGBA color, double width = 1);
void fillEllipse(DyRect rect, KsRGBA color);
void strokeEllipse(DyRect rect, KsRGBA color, double width = 1);
void line(DyPoint a, DyPoint b, KsRGBA color, double width = 1);
// One line of text (or wrapped lines) in `rect`, vertically centred.
void text(const std::string& text, DyRect rect, double fontSize, KsTextAlignment alignment, KsLineBreakMode mode,
          KsRGBA color, bool wraps = false);
// The width and height one line of text takes.
DySize textSize(const std::string& text, double fontSize);
}  // namespace ksdraw
