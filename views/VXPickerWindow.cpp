/*
 * Lets the user pick a graphic animation composition in the shared picker panel and hands back its
 * file path. The candidates come from a folder the caller names or, without one, from the shared
 * repository, and an empty list ends the call before a panel is shown. The function then drives
 * its own event loop, where a state variable moves from picking to chosen or dismissed through
 * keys, double clicks and the panel's closing notice. Termination signals set a flag that the loop
 * polls, so the panel is closed before the signal is raised again.
 */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <system_error>

#include <algorithm>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "views/VXCompositionPickerLayers.h"
#include "views/VXCompositionPickerView.h"
#include "views/VXViews.h"

namespace {

namespace fs = std::filesystem;

// The compositions of a folder the host names that follow `protocol`, each loaded as the repository
// loads the files of its folders, in the repository's display order. Unreadable files and others
// are left out.
VXCompositionRepository::Compositions compositionsInFolder(const fs::path& folder, const std::string& protocol) {
    VXCompositionRepository::Compositions found;
    // A folder that cannot be listed gives the same empty result as one without matches, and the
    // caller reports both with status 2.
    std::optional<std::vector<std::string>> names =
        KsFileManager::contentsOfDirectory(folder.string(), KsDirectoryOrder::ByName);
    if (!names) return found;
    for (const std::string& name : *names) {
        if (!VXFileIsComposition(name)) continue;
        Ref<VXComposition> c =
            VXCompositionRepository::compositionWithCompositionFile((folder / name).string(), false, std::nullopt);
        std::optional<KsArray> protocols = c ? c->protocols() : std::nullopt;
        if (protocols && std::find(protocols->begin(), protocols->end(), KsValue(protocol)) != protocols->end())
            found.push_back(c);
    }
    VXCompositionRepository::SortDescriptors order = VXCompositionRepository::defaultSortDescriptors();
    // The first descriptor that tells two compositions apart decides. When all of them tie, the
    // stable sort keeps the order by file name from the directory listing.
    std::stable_sort(found.begin(), found.end(), [&](const Ref<VXComposition>& x, const Ref<VXComposition>& y) {
        for (const Ref<VXCompositionSortDescriptor>& d : order)
            if (int r = d->compare(x.get(), y.get())) return r < 0;
        return false;
    });
    return found;
}

// This is written inside a signal handler, hence the type that the language lets a handler store
// to. Zero means that no signal has arrived.
volatile std::sig_atomic_t gStopSignal = 0;

// While the picker runs, a termination signal ends it the ordinary way, closing its panel; the
// signal is raised again, with the host's own handling, once the picker is gone.
class StopSignals {
public:
    // The flag is cleared before the handlers go in, since a number left from an earlier run would
    // end the next picker at once. The host's handlers are saved by index, in the order of
    // kSignals.
    StopSignals() {
        gStopSignal = 0;
        struct sigaction action {};
        action.sa_handler = [](int signal) { gStopSignal = signal; };
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &action, &saved_[i]);
    }
    // The host's handlers must be back before raise: with the picker's own handler still
    // installed, the signal would merely set the flag again.
    ~StopSignals() {
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
        if (gStopSignal) raise(gStopSignal);
    }
    // A copy would restore the handlers and raise the signal a second time.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    static bool stopped() { return gStopSignal != 0; }

private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
    struct sigaction saved_[kCount] {};
};

bool isReturn(char16_t c) { return c == u'\r' || c == u'\n' || c == 0x03; }

}  // namespace

// Returns 0 with the path in *chosen, 1 when there is no windowed application or the folder is not
// one, 2 when nothing can be listed, and 3 when the user dismisses the panel or a signal stops the
// loop. The error pointer may be null, but chosen is written without a test.
int VXPickCompositionInPanel(const VXPickerPanelOptions& options, std::string* chosen, std::string* error) {
    auto fail = [&](int status, std::string message) {
        if (error) *error = std::move(message);
        return status;
    };
    std::string why;
    KsApplication* app = KsApplication::sharedWithWindows(&why);
    if (!app) return fail(1, why);

    // Being a local of the whole function, this is destroyed on return, after the panel has been
    // closed below. If the host's handling ends the process, the caller never sees the status.
    StopSignals signals;
    const std::string protocol = VXCompositionProtocolGraphicAnimation;
    VXCompositionRepository::Compositions listed;
    if (!options.folder.empty()) {
        std::error_code ec;
        // canonical fails for a path that does not exist, and the error code overload reports that
        // without throwing.
        fs::path folder = fs::canonical(options.folder, ec);
        if (ec || !fs::is_directory(folder, ec)) return fail(1, "\"" + options.folder + "\" is not a folder");
        listed = compositionsInFolder(folder, protocol);
        if (listed.empty())
            return fail(2, "no graphic animation compositions in \"" + options.folder +
                               "\" (a composition lists them in its \"protocols\" with the published inputs they ask)");
    } else {
        VXCompositionRepository* repository = VXCompositionRepository::sharedCompositionRepository();
        VXCompositionRepository::SortDescriptors order = VXCompositionRepository::defaultSortDescriptors();
        listed = repository->compositionsWithProtocols(KsArray{protocol}, std::nullopt, &order);
        if (listed.empty()) {
            std::string where;
            for (const std::string& f : repository->folders()) where += (where.empty() ? "" : ", ") + f;
            return fail(2, "no graphic animation compositions in the composition folders (" + where +
                               ") (a composition lists them in its \"protocols\" with the published inputs they ask)");
        }
    }

    VXCompositionPickerPanel* panel = VXCompositionPickerPanel::sharedCompositionPickerPanel();
    panel->setTitle(options.title.empty() ? std::string("vexilo-play: compositions") : options.title);
    if (KsScreen* screen = KsScreen::mainScreen()) {
        const DyRect area = screen->frame(), frame = panel->frame();
        // Centres the panel, and the clamp at 0 keeps a panel larger than the screen at the area's
        // origin. With an area 1000 wide, a panel of 600 gets an offset of 200 and one of 1200
        // gets 0.
        panel->setFrameOrigin(DyPoint{area.origin.x + std::max(0.0, (area.size.width - frame.size.width) / 2),
                                      area.origin.y + std::max(0.0, (area.size.height - frame.size.height) / 2)});
    }
    VXCompositionPickerView* view = panel->compositionPickerView();
    VXCompositionPickerController* controller = view->controller();
    view->setAllowsIdentitySelection(false);
    view->setShowsCompositionNames(true);
    view->setCompositions(listed);
    // The list is not empty here, so index 0 exists, and Return has something to pick from the
    // start.
    if (!view->selectedComposition()) controller->setSelectedCompositionIndex(0);

    enum { kPicking, kChosen, kDismissed } state = kPicking;
    // The handler refers to the local state, so it has to be removed before the function returns.
    // It leaves a choice already made untouched.
    Ref<KsObject> closing = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(KsWindowWillCloseNotification), panel, [&state](const KsNotification&) {
            if (state == kPicking) state = kDismissed;
        });
    auto choose = [&] {
        // While the picker scrolls or has no selection the request is dropped and the loop goes
        // on. The same happens for a composition without a file path.
        if (controller->isScrolling() || !view->selectedComposition()) return;
        if (std::optional<std::string> path = view->selectedComposition()->filePath()) {
            *chosen = *path;
            state = kChosen;
        }
    };
    panel->makeKeyAndOrderFront();
    panel->makeFirstResponder(view);
    view->startAnimation();
    while (state == kPicking && !StopSignals::stopped()) {
        // The deadline of 0.02 seconds lets the loop come round without input, to test the signal
        // flag, run pending work and redraw.
        Ref<KsEvent> event =
            app->nextEventMatchingMask(KsAnyEventMask, KsClock::absoluteTime() + 0.02, KsDefaultRunLoopMode, true);
        if (event && event->type() == KsKeyDown && event->window() == panel && !event->characters().empty()) {
            const char16_t key = event->characters().front();
            // Escape and Return are taken here and skip sendEvent, so the view does not handle
            // them as well.
            if (key == 0x1B) {
                state = kDismissed;
                continue;
            }
            if (isReturn(key)) {
                choose();
                continue;
            }
        }
        // The event is delivered before the double click test, because choose reads the selection
        // that the view makes from the clicks.
        if (event) app->sendEvent(event.get());
        // A double click on a preview picks what its first click selected.
        if (event && event->type() == KsLeftMouseDown && event->clickCount() == 2 && event->window() == panel &&
            panel->contentView()->hitTest(event->locationInWindow()) == view) {
            const DyPoint p = view->convertPointFromView(event->locationInWindow(), nullptr);
            // The hit layer may lie inside a cell, so the walk climbs its superlayers until it
            // meets a cell. A double click outside the cells reaches the end of the chain and
            // picks nothing.
            for (LyLayer* l = controller->layerAtLocation(p); l; l = l->superlayer())
                if (dynamic_cast<VXCompositionPickerGridCellLayer*>(l)) {
                    choose();
                    break;
                }
        }
        // This loop replaces the application's own, so it also has to run pending run loop work
        // and redraw the windows that need it.
        KsRunLoop::main().runUntilIdle();
        for (KsWindow* window : app->orderedWindows())
            if (window->viewsNeedDisplay()) window->displayIfNeeded();
    }
    KsNotificationCenter::defaultCenter().removeObserver(closing.get());
    view->stopAnimation();
    if (panel->isVisible()) panel->close();
    // A signal leaves the state at picking, which also yields 3.
    return state == kChosen ? 0 : 3;
}
