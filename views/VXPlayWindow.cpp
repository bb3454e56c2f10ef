/*
 * Opens a composition in a window of its own and runs the application until that window closes.
 * The view loads the file first, then takes the caller's input values, and joins the window with
 * an optional column of parameter editors beside it. Rendering must be running before the event
 * loop is entered. The function returns 0 after a normal close and 1 with a message for a failure
 * on the way.
 */
#include <algorithm>

#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXComposition.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"
#include "views/VXCompositionParameterView.h"
#include "views/VXView.h"
#include "views/VXViews.h"

int VXPlayCompositionInWindow(const std::string& path, const VXPlayWindowOptions& options, std::string* error) {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return 1;
    };
    std::string why;
    KsApplication* app = KsApplication::sharedWithWindows(&why);
    if (!app) return fail(why);
    Ref<VXComposition> composition = VXComposition::compositionWithFile(path);
    if (!composition || !composition->attributes()) return fail("\"" + path + "\" is not a composition");

    // A width or height of zero or less falls back to 640 or 480. The size is that of the picture,
    // and the column's width is added to it.
    double width = options.width > 0 ? options.width : 640, height = options.height > 0 ? options.height : 480;
    // The inputs' column, right of the picture.
    const double columnWidth = options.parameters ? 260 : 0;
    KsScreen* screen = KsScreen::mainScreen();
    DyRect area = screen ? screen->frame() : DyRectMake(0, 0, width + columnWidth, height);
    // Centres picture and column together. On a 1440 by 900 screen, the default size with the
    // column is 900 by 480, so the offsets are 270 and 210.
    DyRect frame =
        DyRectMake(area.origin.x + std::max(0.0, (area.size.width - width - columnWidth) / 2),
                   area.origin.y + std::max(0.0, (area.size.height - height) / 2), width + columnWidth, height);
    Ref<KsWindow> window = KsWindow::make(frame, KsTitledWindowMask | KsClosableWindowMask | KsResizableWindowMask);
    // Keeps what follows the last slash, or the whole path when it has none.
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    window->setTitle(options.title.empty() ? "vexilo-play: " + name : options.title);
    Ref<VXView> view = VXView::make(DyRectMake(0, 0, width, height));
    view->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    view->setEventForwardingMask(KsAnyEventMask);
    // The picture keeps the window's ratio, also on a screen of another shape.
    view->setAspectRatio(DySize{width, height});
    if (!view->loadComposition(composition.get())) return fail("\"" + path + "\" is not a composition");
    // An unknown key, a text the port cannot parse or a value it refuses ends the call before the
    // window is shown.
    for (const auto& [key, text] : options.inputs) {
        VXPort* port = nullptr;
        for (GFPort* p : view->patch()->inputPorts())
            if (p->key() == key) port = static_cast<VXPort*>(p);
        if (!port) return fail("the composition has no input \"" + key + "\"");
        std::optional<KsValue> value = port->valueFromText(text);
        if (!value || !port->setValue(*value))
            return fail("the input \"" + key + "\" refuses the value \"" + text + "\"");
    }
    window->contentView()->addSubview(view.get());
    Ref<VXCompositionParameterView> parameters;
    if (options.parameters) {
        // With the column present the picture keeps its width and the column takes up the
        // horizontal growth, so the two stay side by side.
        view->setAutoresizingMask(KsViewHeightSizable | KsViewMaxXMargin);
        parameters = VXCompositionParameterView::make(DyRectMake(width, 0, columnWidth, height));
        parameters->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
        parameters->setCompositionRenderer(view.get());
        window->contentView()->addSubview(parameters.get());
    }
    // Closing the window is what makes run return below.
    Ref<KsObject> closing = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(KsWindowWillCloseNotification), window.get(), [app](const KsNotification&) { app->stop(); });
    window->makeKeyAndOrderFront();
    window->makeFirstResponder(view.get());
    // Loading may already have started the rendering, in which case it is not started again.
    if (!view->isRendering() && !view->startRendering()) {
        KsNotificationCenter::defaultCenter().removeObserver(closing.get());
        return fail("the composition cannot start rendering");
    }
    if (options.fullScreen && screen) {
        KsDictionary fullScreenOptions{{"view.fullscreen.hidecursor", KsValue(true)}};
        view->setFullScreen(screen, &fullScreenOptions);
    }
    app->run();
    KsNotificationCenter::defaultCenter().removeObserver(closing.get());
    // The editors let go of the view as their renderer before its rendering stops.
    if (parameters) parameters->setCompositionRenderer(nullptr);
    view->stopRendering();
    return 0;
}
