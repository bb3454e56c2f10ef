#pragma once
// The floating panel that profiles one image manager: its cache counters as a strip chart, the ages
// of its cached resources below, and the configuration view that picks what both show, in one split
// view. The panel's frame and configuration are kept in the user defaults under names made from
// the digest of the manager's options, so that managers made alike share them.

#include <string>

#include "image/VXImageManager.h"
#include "platform/KsApp/KsWindow.h"

class VXImageManagerProfilePanel {
public:
    // Makes and shows the profile panel of `manager` (null: none is made).
    static Ref<KsPanel> open(VXImageManager* manager);
    // Lets the panel's views go of their manager and closes it; nothing for null.
    static void close(KsPanel* panel);

    // "Vexilo Image Manager (<address>) - <cache class>".
    static std::string title(const VXImageManager* manager);
    // The user-default names of the frame ("<digest>-Window") and of the configuration
    // ("<digest>-Configuration"), the digest being that of the manager's options.
    static std::string windowAutosaveName(const VXImageManager* manager);
    static std::string configurationAutosaveName(const VXImageManager* manager);

    // The panel opened for `manager` because the user default "VXPerformanceWindows" was set when
    // it was made (on the main thread: at once, else on the main run loop's next turn); null when
    // there is none. The panel closes when its manager goes away.
    static Ref<KsPanel> panelOfManager(const VXImageManager* manager);
};
