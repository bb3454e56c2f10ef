#pragma once
// What hosts use of the views: playing a composition in a window of its own, with the toolkit's
// backend of the environment (VEXILO_UI_BACKEND: x11 draws through the X display of DISPLAY); the
// composition picker's controller and settings; the slideshow controller that feeds image-list
// compositions from a host's data source; picking a composition in the shared picker panel.

#include <string>
#include <utility>
#include <vector>

#include "platform/Ks/core/KsBase.h"
#include "views/VXCompositionPickerController.h"
#include "views/VXCompositionPickerInfos.h"
#include "views/VXSlideShowController.h"

struct VXPlayWindowOptions {
    // The window's content size; 0 takes 640 x 480.
    double width = 0;
    double height = 0;
    // Plays on the main screen in full-screen mode; Escape returns to the window.
    bool fullScreen = false;
    // Published inputs set before the first frame, each from its text (a number, true/false or text).
    std::vector<std::pair<std::string, std::string>> inputs;
    // The window title; empty takes "vexilo-play: " and the file's name.
    std::string title;
    // Shows the composition's published inputs beside the picture, editable while it plays.
    bool parameters = false;
};

// Opens a window that plays the composition at `path` in a playback view that forwards every
// event, and runs the application until the window is closed. Answers 0, or 1 with `error` set
// (no backend with windows, not a composition, an unknown input or a value it refuses).
VX_EXPORT int VXPlayCompositionInWindow(const std::string& path, const VXPlayWindowOptions& options,
                                        std::string* error);

struct VXPickerPanelOptions {
    // The folder whose compositions are shown; empty takes the repository's composition folders.
    std::string folder;
    // The panel's title; empty takes "vexilo-play: compositions".
    std::string title;
};

// Opens the shared composition picker panel over the graphic animations of the folder, previews
// playing, and runs the application until a composition is picked (Return, or a double click on
// its preview) or the panel is dismissed (Escape, or closing it). Answers 0 with `chosen` set to
// the picked file, 3 when dismissed, 2 with `error` set when the folder holds no graphic
// animation, or 1 with `error` set (no backend with windows, not a folder).
VX_EXPORT int VXPickCompositionInPanel(const VXPickerPanelOptions& options, std::string* chosen, std::string* error);
