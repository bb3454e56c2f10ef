#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <system_error>

#include "platform/Ks/core/KsClock.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsScreen.h"
#include "platform/KsApp/KsWindow.h"
#include "runtime/VXCompositionRepository.h"
#include "views/VXCompositionPickerLayers.h"
#include "views/VXCompositionPickerView.h"
#include "views/VXViews.h"

namespace {

namespace fs = std::filesystem;

// The repository scans the "Compositions" folder of each library domain: a folder of the host's
// own is reached through a private domain whose "Compositions" entry links to it, kept for as long
// as the previews load from it.
class FolderDomain {
public:
    explicit FolderDomain(const fs::path& folder) {
        std::string pattern = (fs::temp_directory_path() / "vexilo-picker-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        domain_ = pattern;
        std::error_code error;
        fs::create_directory_symlink(folder, domain_ / "Compositions", error);
        if (error) remove();
    }
    ~FolderDomain() { remove(); }
    FolderDomain(const FolderDomain&) = delete;
    FolderDomain& operator=(const FolderDomain&) = delete;
    bool ok() const { return !domain_.empty(); }
    // A repository over the folder alone: the domains are this one while it is made.
    Ref<VXCompositionRepository> makeRepository() const {
        const char* before = std::getenv("VEXILO_LIBRARY_DOMAINS");
        const std::string saved = before ? before : "";
        setenv("VEXILO_LIBRARY_DOMAINS", domain_.c_str(), 1);
        Ref<VXCompositionRepository> repository =
            VXCompositionRepository::makeForTesting(KsDictionary{{"noAutoUpdate", true}});
        if (before)
            setenv("VEXILO_LIBRARY_DOMAINS", saved.c_str(), 1);
        else
            unsetenv("VEXILO_LIBRARY_DOMAINS");
        return repository;
    }

private:
    void remove() {
        if (domain_.empty()) return;
        std::error_code error;
        fs::remove(domain_ / "Compositions", error);
        fs::remove(domain_, error);
        domain_.clear();
    }
    fs::path domain_;
};

volatile std::sig_atomic_t gStopSignal = 0;

// While the picker runs, a termination signal ends it the ordinary way, so that the private domain
// is removed; the signal is raised again, with the host's own handling, once the picker is gone.
class StopSignals {
public:
    StopSignals() {
        gStopSignal = 0;
        struct sigaction action {};
        action.sa_handler = [](int signal) { gStopSignal = signal; };
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &action, &saved_[i]);
    }
    ~StopSignals() {
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
        if (gStopSignal) raise(gStopSignal);
    }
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

int VXPickCompositionInPanel(const VXPickerPanelOptions& options, std::string* chosen, std::string* error) {
    auto fail = [&](int status, std::string message) {
        if (error) *error = std::move(message);
        return status;
    };
    std::string why;
    KsApplication* app = KsApplication::sharedWithWindows(&why);
    if (!app) return fail(1, why);

    // Declared first: the signal comes back after the domain is gone.
    StopSignals signals;
    std::unique_ptr<FolderDomain> domain;
    fs::path folder;
    Ref<VXCompositionRepository> repository;
    if (!options.folder.empty()) {
        std::error_code ec;
        folder = fs::canonical(options.folder, ec);
        if (ec || !fs::is_directory(folder, ec)) return fail(1, "\"" + options.folder + "\" is not a folder");
        domain = std::make_unique<FolderDomain>(folder);
        if (!domain->ok()) return fail(1, "cannot list \"" + options.folder + "\": no temporary folder can be made");
        repository = domain->makeRepository();
    } else {
        repository = Ref(VXCompositionRepository::sharedCompositionRepository());
    }
    const std::string protocol = VXCompositionProtocolGraphicAnimation;
    if (repository->compositionsWithProtocols(KsArray{protocol}, std::nullopt).empty()) {
        std::string where;
        if (!options.folder.empty()) {
            where = "\"" + options.folder + "\"";
        } else {
            for (const std::string& f : repository->folders()) where += (where.empty() ? "" : ", ") + f;
            where = "the composition folders (" + where + ")";
        }
        return fail(2, "no graphic animation compositions in " + where +
                           " (a composition lists them in its \"protocols\" with the published inputs they ask)");
    }

    VXCompositionPickerPanel* panel = VXCompositionPickerPanel::sharedCompositionPickerPanel();
    panel->setTitle(options.title.empty() ? std::string("vexilo-play: compositions") : options.title);
    if (KsScreen* screen = KsScreen::mainScreen()) {
        const DyRect area = screen->frame(), frame = panel->frame();
        panel->setFrameOrigin(DyPoint{area.origin.x + std::max(0.0, (area.size.width - frame.size.width) / 2),
                                      area.origin.y + std::max(0.0, (area.size.height - frame.size.height) / 2)});
    }
    VXCompositionPickerView* view = panel->compositionPickerView();
    VXCompositionPickerController* controller = view->controller();
    controller->setCompositionRepository(repository.get());
    view->setAllowsIdentitySelection(false);
    view->setShowsCompositionNames(true);
    view->setCompositionsFromRepositoryWithProtocol(protocol);
    if (!view->selectedComposition()) controller->setSelectedCompositionIndex(0);

    enum { kPicking, kChosen, kDismissed } state = kPicking;
    Ref<KsObject> closing = KsNotificationCenter::defaultCenter().addObserverForName(
        std::string(KsWindowWillCloseNotification), panel, [&state](const KsNotification&) {
            if (state == kPicking) state = kDismissed;
        });
    auto choose = [&] {
        if (controller->isScrolling() || !view->selectedComposition()) return;
        if (std::optional<std::string> path = view->selectedComposition()->filePath()) {
            // The file as the host named its folder, not through the private domain.
            *chosen = domain ? (folder / fs::path(*path).filename()).string() : *path;
            state = kChosen;
        }
    };
    panel->makeKeyAndOrderFront();
    panel->makeFirstResponder(view);
    view->startAnimation();
    while (state == kPicking && !StopSignals::stopped()) {
        Ref<KsEvent> event =
            app->nextEventMatchingMask(KsAnyEventMask, KsClock::absoluteTime() + 0.02, KsDefaultRunLoopMode, true);
        if (event && event->type() == KsKeyDown && event->window() == panel && !event->characters().empty()) {
            const char16_t key = event->characters().front();
            if (key == 0x1B) {
                state = kDismissed;
                continue;
            }
            if (isReturn(key)) {
                choose();
                continue;
            }
        }
        if (event) app->sendEvent(event.get());
        // A double click on a preview picks what its first click selected.
        if (event && event->type() == KsLeftMouseDown && event->clickCount() == 2 && event->window() == panel &&
            panel->contentView()->hitTest(event->locationInWindow()) == view) {
            const DyPoint p = view->convertPointFromView(event->locationInWindow(), nullptr);
            for (LyLayer* l = controller->layerAtLocation(p); l; l = l->superlayer())
                if (dynamic_cast<VXCompositionPickerGridCellLayer*>(l)) {
                    choose();
                    break;
                }
        }
        KsRunLoop::main().runUntilIdle();
        for (KsWindow* window : app->orderedWindows())
            if (window->viewsNeedDisplay()) window->displayIfNeeded();
    }
    KsNotificationCenter::defaultCenter().removeObserver(closing.get());
    view->stopAnimation();
    if (panel->isVisible()) panel->close();
    controller->setCompositionRepository(nullptr);
    return state == kChosen ? 0 : 3;
}
