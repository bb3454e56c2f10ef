/*
 * Opens a floating profile panel for an image manager and closes it when the manager goes away.
 * Two hooks, installed during static initialization, drive this: one opens a panel for a new
 * manager and records it under the manager's address, the other takes the record out and closes
 * the panel. The hooks may run on any thread; the map is guarded by a lock, and window work is
 * passed to the main thread. The lock is not held while a panel is opened or closed.
 */
#include "editor/panels/VXImageManagerProfilePanel.h"

#include <map>
#include <mutex>
#include "editor/VXImageManagerAgeProfileView.h"
#include "editor/VXImageManagerProfileView.h"
#include "editor/VXProfileConfigurationView.h"
#include "graph/VXMD5.h"
#include "image/VXCache.h"
#include "image/VXImageManagerProfileHooks.h"

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"
#include "platform/KsApp/KsSplitView.h"

namespace {
constexpr DyRect kContentRect{{600, 100}, {500, 400}};
constexpr DySize kMinimumSize{200, 200};
// The histogram's height in the panel: above the 62.5 its drawing needs.
constexpr double kHistogramHeight = 90;
// The width is capped, while the height limit is large enough to act as none.
constexpr double kMaximumContentWidth = 1024, kUnlimited = 1e7;

std::string optionsDigest(const VXImageManager* manager) {
    const KsDictionary& options = manager->options();
    // Built from the options and not the address, so managers with equal options share their saved
    // window frame and configuration. Those without options all use the null digest.
    const VXMD5 digest = options.empty() ? kVXNullMD5 : VXMD5WithOptions(&options);
    return VXMD5ToString(&digest).value_or(std::string());
}

KsSplitView* splitViewOf(KsPanel* panel) {
    KsView* content = panel ? panel->contentView() : nullptr;
    // Relies on open() adding the split view as the content view's first subview. With another
    // view in front of it the result is null, and close() would leave the counters attached to the
    // manager.
    if (!content || content->subviews().empty()) return nullptr;
    return dynamic_cast<KsSplitView*>(content->subviews().front().get());
}
// The panels opened by the user default, by manager. A manager made off the main thread gets its
// panel on the main thread; one gone by then gets none. Both outlive the static managers, which may
// go away while the process exits.
std::mutex& panelsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// Keyed by address, so an entry must go when its manager does: a later manager may be given the
// same address.
std::map<const VXImageManager*, Ref<KsPanel>>& panels() {
    static auto* map = new std::map<const VXImageManager*, Ref<KsPanel>>;
    return *map;
}

void openForNewManager(VXImageManager* manager) {
    // A weak reference, so that a block waiting for the main thread does not keep the manager
    // alive.
    WeakRef<VXImageManager> weak(manager);
    auto openNow = [weak] {
        Ref<VXImageManager> m = weak.lock();
        if (!m) return;
        Ref<KsPanel> panel = VXImageManagerProfilePanel::open(m.get());
        // Declared after the strong reference and so destroyed before it. If that reference is the
        // last one, the manager goes away with the lock already released, and the closing hook can
        // take it without a deadlock.
        std::lock_guard<std::mutex> hold(panelsLock());
        panels()[m.get()] = panel;
    };
    if (KsThread::isMainThread())
        openNow();
    else
        KsRunLoop::main().perform(openNow);
}

void closeForGoneManager(const VXImageManager* manager) {
    // Lives outside the locked block, so the panel is moved out under the lock but closed and
    // released after it. The manager pointer serves only as a key here and is not dereferenced.
    Ref<KsPanel> panel;
    {
        std::lock_guard<std::mutex> hold(panelsLock());
        auto found = panels().find(manager);
        if (found == panels().end()) return;
        panel = std::move(found->second);
        panels().erase(found);
    }
    if (KsThread::isMainThread()) return VXImageManagerProfilePanel::close(panel.get());
    // The block holds its own reference, which keeps the panel alive until the main thread runs
    // it.
    KsRunLoop::main().perform([panel] { VXImageManagerProfilePanel::close(panel.get()); });
}

// The constant exists so that its initializer runs and installs the hooks; its value carries
// nothing.
const bool gHooksInstalled = [] {
    VXSetImageManagerProfileHooks(VXImageManagerProfileHooks{&openForNewManager, &closeForGoneManager});
    return true;
}();
}  // namespace

Ref<KsPanel> VXImageManagerProfilePanel::panelOfManager(const VXImageManager* manager) {
    std::lock_guard<std::mutex> hold(panelsLock());
    // Finds only panels recorded by the opening hook; one opened by calling open() directly is not
    // in the map.
    auto found = panels().find(manager);
    return found == panels().end() ? nullptr : found->second;
}

std::string VXImageManagerProfilePanel::title(const VXImageManager* manager) {
    const VXCache* cache = manager->imageCache();
    return KsFormat("Vexilo Image Manager (%p) - %@", static_cast<const void*>(manager),
                    cache ? cache->className() : std::string("(null)"));
}

std::string VXImageManagerProfilePanel::windowAutosaveName(const VXImageManager* manager) {
    return optionsDigest(manager) + "-Window";
}

std::string VXImageManagerProfilePanel::configurationAutosaveName(const VXImageManager* manager) {
    return optionsDigest(manager) + "-Configuration";
}

Ref<KsPanel> VXImageManagerProfilePanel::open(VXImageManager* manager) {
    if (!manager) return nullptr;
    Ref<KsPanel> panel = makeRef<KsPanel>(
        kContentRect, KsTitledWindowMask | KsClosableWindowMask | KsResizableWindowMask | KsUtilityWindowMask);
    panel->setFloatingPanel(true);
    panel->setReleasedWhenClosed(true);
    panel->setMinSize(kMinimumSize);
    panel->setMaxSize(DySize{kMaximumContentWidth, kUnlimited});
    panel->setTitle(title(manager));
    // The saved frame is looked up by this name, so changing how the name is made loses the
    // positions stored before.
    panel->setFrameAutosaveName(windowAutosaveName(manager));

    Ref<KsSplitView> split = KsSplitView::make(DyRect{{0, 0}, kContentRect.size});
    split->setVertical(false);
    split->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    // The age histogram draws nothing under 62.5 points high: it gets room above that.
    Ref<VXImageManagerProfileView> counters = VXImageManagerProfileView::make(
        DyRect{{0, 150 + kHistogramHeight}, {500, kContentRect.size.height - 150 - kHistogramHeight}});
    Ref<VXImageManagerAgeProfileView> ages =
        VXImageManagerAgeProfileView::make(DyRect{{0, 150}, {500, kHistogramHeight}});
    // The three views stack to the content height of 400: configuration from 0 to 150, ages from
    // 150 to 240, counters from 240 to 400.
    Ref<VXProfileConfigurationView> configuration = VXProfileConfigurationView::make(DyRect{{0, 0}, {500, 150}});
    counters->setImageManager(manager);
    ages->setImageManager(manager);
    configuration->setAutosaveName(configurationAutosaveName(manager));
    // The configuration view acts on the two views above it, so it is given both.
    configuration->setProfileView(counters.get());
    configuration->setAgeProfileView(ages.get());
    split->addSubview(counters.get());
    split->addSubview(ages.get());
    split->addSubview(configuration.get());
    panel->contentView()->addSubview(split.get());
    panel->orderFront();
    return panel;
}

void VXImageManagerProfilePanel::close(KsPanel* panel) {
    if (!panel) return;
    // Both profile views drop their manager before the panel closes, so that neither goes on using
    // one that is going away.
    if (KsSplitView* split = splitViewOf(panel))
        for (const Ref<KsView>& view : split->subviews()) {
            if (auto* counters = dynamic_cast<VXImageManagerProfileView*>(view.get()))
                counters->setImageManager(nullptr);
            if (auto* ages = dynamic_cast<VXImageManagerAgeProfileView*>(view.get())) ages->setImageManager(nullptr);
        }
    panel->close();
}
