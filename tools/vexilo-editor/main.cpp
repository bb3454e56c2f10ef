// vexilo-editor: opens compositions in editor windows, to edit, play and save them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "editor/VXEditor.h"
#include "tools/VXToolArguments.h"

namespace {

// Hands `status` back so that `main` can print and leave in one `return`: help goes to stdout with
// 0, an unknown option to stderr with 2.
int usage(FILE* to, int status) {
    std::fprintf(to,
                 "usage: vexilo-editor [--size WxH] [FILE.vxc]...\n"
                 "  Opens each composition in a window of its own (an untitled one without FILE): the path of\n"
                 "  macros, the patch library (double-click a patch to add it), the graph of patches, the\n"
                 "  composition playing with its published inputs, and the log of its messages.\n"
                 "  Menus: File (New, Open..., Save, Save As..., Close, Quit), Edit (Undo, Redo, Cut, Copy,\n"
                 "  Paste, Duplicate, Delete, Select All), Graph (macros, notes, fitting) and View (zoom).\n"
                 "  Key equivalents use Control: Ctrl+S saves, Ctrl+Z undoes, Ctrl+Shift+Z redoes.\n"
                 "  Closing an edited window asks whether to save it; the last window closed quits.\n"
                 "  --size WxH   the windows' size (1180x720 by default)\n"
                 "Windows open on the X display of DISPLAY (VEXILO_UI_BACKEND=x11, chosen when DISPLAY is set).\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    VXEditorOptions options;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return usage(stdout, 0);
        if (arg == "--size" || arg.rfind("--size=", 0) == 0) {
            // "--size 800x600" takes the next argument and moves `i` past it, while
            // "--size=800x600" skips the 7 characters of "--size=". With nothing after it the
            // value is "", which the parser refuses for having no digits.
            const char* value = arg == "--size" ? (i + 1 < argc ? argv[++i] : "") : argv[i] + 7;
            if (!VXParseSizeArgument(value, &options.width, &options.height)) {
                std::fprintf(stderr, "vexilo-editor: --size takes WxH (for example 1024x640), not \"%s\"\n", value);
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            // A lone "-" ends up here too, so a file whose name begins with a dash has to be given
            // with a path, as in "./-a.vxc".
            std::fprintf(stderr, "vexilo-editor: unknown option \"%s\"\n", arg.c_str());
            return usage(stderr, 2);
        } else {
            files.push_back(arg);
        }
    }
    const char* display = std::getenv("DISPLAY");
    // The final 0 keeps a VEXILO_UI_BACKEND that the user has already set. An empty DISPLAY counts
    // as none. This has to come before the editor starts.
    if (display && *display) setenv("VEXILO_UI_BACKEND", "x11", 0);
    std::string error;
    // A failure here exits with 1, which keeps it apart from the 2 of a bad command line.
    if (VXRunEditor(files, options, &error) != 0) {
        std::fprintf(stderr, "vexilo-editor: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
