// vexilo-play: plays a composition in a window, or the one picked in the composition picker.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/VXToolArguments.h"
#include "views/VXViews.h"

namespace {

int usage(FILE* to, int status) {
    std::fprintf(
        to,
        "usage: vexilo-play FILE [--fullscreen] [--parameters] [--size WxH] [--set KEY=VALUE]...\n"
        "       vexilo-play --picker [FOLDER] [--fullscreen] [--parameters] [--size WxH] [--set KEY=VALUE]...\n"
        "  Plays the composition FILE in a window; closing the window quits.\n"
        "  --picker [FOLDER]  first pick a graphic animation among live previews of the compositions of\n"
        "                     FOLDER (by default the composition folders of the library domains): arrow\n"
        "                     keys and the page buttons move, Return or a double click plays the\n"
        "                     selected one, Escape quits; a folder without any exits with status 2\n"
        "  --fullscreen       play on the whole main screen (Escape returns to the window)\n"
        "  --parameters       show the published inputs beside the picture, to edit while it plays\n"
        "  --size WxH         the picture's size (640x480 by default)\n"
        "  --set KEY=VALUE    set a published input first: a number, true/false or text\n"
        "Windows open on the X display of DISPLAY (VEXILO_UI_BACKEND=x11, chosen when DISPLAY is set).\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    VXPlayWindowOptions options;
    // Holds the one plain argument: the composition to play or, with --picker, the folder to pick
    // from, until the picked composition replaces it.
    std::string file;
    bool picker = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return usage(stdout, 0);
        if (arg == "--picker") {
            // Only sets a flag; the folder is read as a plain argument, so other options may stand
            // between the two.
            picker = true;
        } else if (arg == "--fullscreen") {
            options.fullScreen = true;
        } else if (arg == "--parameters") {
            options.parameters = true;
        } else if (arg == "--size" || arg.rfind("--size=", 0) == 0) {
            const char* value = arg == "--size" ? (i + 1 < argc ? argv[++i] : "") : argv[i] + 7;
            if (!VXParseSizeArgument(value, &options.width, &options.height)) {
                std::fprintf(stderr, "vexilo-play: --size takes WxH (for example 800x600), not \"%s\"\n", value);
                return 2;
            }
        } else if (arg == "--set" || arg.rfind("--set=", 0) == 0) {
            // The 6 characters of "--set=" are cut off, so "--set=speed=2" leaves "speed=2". A
            // missing value becomes "", which has no '=' and is refused below.
            std::string value = arg == "--set" ? (i + 1 < argc ? argv[++i] : "") : arg.substr(6);
            size_t eq = value.find('=');
            // The first '=' splits, so "title=a=b" sets "title" to "a=b" and "title=" sets it to
            // empty text; "=5" has no key and is refused.
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "vexilo-play: --set takes KEY=VALUE\n");
                return 2;
            }
            // Inputs stay text here, in command-line order, and a repeated key is added again
            // rather than replaced.
            options.inputs.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "vexilo-play: unknown option \"%s\"\n", arg.c_str());
            return usage(stderr, 2);
        } else if (file.empty()) {
            file = arg;
        } else {
            // The wording depends on whether --picker came before this second plain argument.
            std::fprintf(stderr, picker ? "vexilo-play: --picker takes one folder\n"
                                        : "vexilo-play: one composition at a time\n");
            return 2;
        }
    }
    // With --picker an empty `file` is allowed and goes on as an empty folder.
    if (file.empty() && !picker) return usage(stderr, 2);
    const char* display = std::getenv("DISPLAY");
    if (display && *display) setenv("VEXILO_UI_BACKEND", "x11", 0);
    std::string error;
    if (picker) {
        VXPickerPanelOptions pickerOptions;
        pickerOptions.folder = file;
        // The folder must be copied into `pickerOptions` before this, because `file` now becomes
        // the place for the picked composition.
        file.clear();
        // 0 goes on to play the choice, and 3 ends quietly as a success without playing. 2 is
        // passed on as the exit status, and any other result becomes 1.
        switch (VXPickCompositionInPanel(pickerOptions, &file, &error)) {
            case 0: break;
            case 3: return 0;
            case 2: std::fprintf(stderr, "vexilo-play: %s\n", error.c_str()); return 2;
            default: std::fprintf(stderr, "vexilo-play: %s\n", error.c_str()); return 1;
        }
    }
    // Both ways of choosing meet here, so the size, the --set inputs and the other options apply
    // to a picked composition as well.
    if (VXPlayCompositionInWindow(file, options, &error) != 0) {
        std::fprintf(stderr, "vexilo-play: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
