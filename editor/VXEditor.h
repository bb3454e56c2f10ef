#pragma once
// What hosts use of the editor: the editor application, one document window per composition on
// the toolkit's backend of the environment (VEXILO_UI_BACKEND: x11 draws through the X display of
// DISPLAY).

#include <string>
#include <vector>

#include "platform/Ks/core/KsBase.h"

struct VXEditorOptions {
    // The document windows' content size; 0 takes 1180 x 720.
    double width = 0;
    double height = 0;
};

// Opens a window for each composition of `paths` (an untitled one when there is none) and runs the
// application until the last window closes or Quit is chosen. Answers 0, or 1 with `error` set (no
// backend with windows, a file that is not a composition).
VX_EXPORT int VXRunEditor(const std::vector<std::string>& paths, const VXEditorOptions& options, std::string* error);
