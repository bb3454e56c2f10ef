/*
 * Runs a panel with two tabs for an OpenCL patch: the source with pop-ups of kernels and
 * functions, and the settings. It observes the patch's kernelNames from setupViewForPatch() until
 * resetView() or the destructor, and refills the pop-ups through _updateUI() on the main thread,
 * whichever thread reports the change. Showing the settings fixes the window's size, and going
 * back restores the saved size and limits. The patch's settingsVisible key records which tab is
 * meant to be showing, and the tab delegate compares itself with it.
 */
#include "editor/panels/VXOpenCLUI.h"

#include <algorithm>

#include "editor/panels/VXKeyControlsView.h"
#include "editor/panels/VXSourcePanels.h"
#include "patches/programmable/VXOpenCL.h"
#include "platform/Ks/files/KsUserDefaults.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"
#include "platform/KsApp/KsWindow.h"

KS_DEFINE_CLASS(VXOpenCLUI, VXSettingsPanel, ksFactory<VXOpenCLUI>())
KS_REGISTER_CLASS(VXOpenCLUI)

VXOpenCLUI::VXOpenCLUI() { loadPanelInterface(); }

VXOpenCLUI::~VXOpenCLUI() {
    // Serves a panel destroyed without resetView(), which sets observed_ to null, so that the
    // observer is not removed twice.
    if (observed_) observed_->removeObserver(this, "kernelNames");
}

namespace {
using namespace vxpanel;
using K = VXKeyControlKind;

void buildOpenCL(VXOpenCLUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(350, 435);
    v->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    o.tabView = KsTabView::make(DyRect{{0, 0}, {350, 435}});
    o.tabView->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    o.tabView->setDelegate(&o);
    v->addSubview(o.tabView.get());

    Ref<KsView> source = container(350, 413);
    o.kernelNames = popUp(source.get(), DyRect{{10, 385}, {160, 22}}, {});
    o.functionNames = popUp(source.get(), DyRect{{180, 385}, {160, 22}}, {});
    // The actions named here and below must match the selectors compared in performPanelAction().
    o.connect(o.kernelNames.get(), "selectKernel:");
    o.connect(o.functionNames.get(), "moveToLine:");
    o.sourceView = sourcePane(source.get(), DyRect{{0, 0}, {350, 380}});
    o.sourceScrollView = Ref<KsScrollView>(KsEnclosingScrollView(o.sourceView.get()));

    Ref<KsView> settings = container(350, 413);
    o.settingsView = makeRef<VXKeyControlsView>(
        &o, std::vector<VXKeyControlRow>{{"useBestDevice", "Use the best device", K::Check},
                                         {"deviceIndex", "Device", K::Integer},
                                         {"useLocalKernel", "Run on the CPU", K::Check},
                                         {"automaticOutputDimensions", "Automatic output size", K::Check},
                                         {"automaticThreadDimensions", "Automatic work sizes", K::Check},
                                         {"customPixelFormat", "Image formats as inputs", K::Check}});
    // Puts the rows at the top of the tab: six rows are 10 * 2 + 28 * 6 = 188 high, so y is 413 -
    // 188 = 225, just above the information field, which ends at 210.
    o.settingsView->setFrameOrigin(DyPoint{0, 413 - o.settingsView->frame().size.height});
    settings->addSubview(o.settingsView.get());
    o.infoField = label(settings.get(), DyRect{{10, 40}, {330, 170}}, "");
    o.infoField->setWraps(true);
    o.sampleButton = pushButton(settings.get(), DyRect{{10, 8}, {120, 24}}, "Sample Kernel");
    o.connect(o.sampleButton.get(), "sampleKernel:");

    o.tabView->addTabViewItem(KsTabViewItem{"source", "Source", source});
    o.tabView->addTabViewItem(KsTabViewItem{"settings", "Settings", settings});
    o.setView(v.get());
    contents.add(v);
}

void registerInterfaces() { KsInterfaceRegistry::registerInterfaceFor<VXOpenCLUI>("VXOpenCLUI", &buildOpenCL); }

VXOpenCL* openCL(VXInspector* panel) { return dynamic_cast<VXOpenCL*>(panel->patch()); }

// The context of the list observations.
int gListsContext;
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

void VXOpenCLUI::didLoadNib() {
    // Read when the interface loads and then kept in _private, which also decides the height of
    // the settings window and whether _updateUI() fills the information field.
    _private = KsUserDefaults::standard().boolForKey("VXShowPrivatePatchSettings");
    infoField->setHidden(!_private);
    sampleButton->setHidden(!_private);
}

void VXOpenCLUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    bindSource(sourceView.get(), openCL(this), 0);
    settingsView->refresh();
    // observed_ keeps a repeated setup from registering twice, and its reference holds on to the
    // patch so that the observer can still be removed from it later.
    if (auto* p = openCL(this); p && !observed_) {
        observed_ = Ref<VXPatch>(p);
        p->addObserver(this, "kernelNames", static_cast<KsKeyValueObservingOptions>(0), &gListsContext);
    }
    // The observation asks for no initial notice, so the first filling has to be done here.
    _updateUI();
}

void VXOpenCLUI::observeValueForKeyPath(const std::string& keyPath, KsObject* object, const KsKeyValueChange& change,
                                        void* context) {
    // The address of gListsContext marks this class's own observation; a notice with any other
    // context belongs to the base class.
    if (context != &gListsContext) return VXSettingsPanel::observeValueForKeyPath(keyPath, object, change, context);
    // A prior notice comes before the change, when the patch would still answer the old names.
    if (change.isPrior) return;
    if (KsThread::isMainThread()) return _updateUI();
    // The views are updated on the main thread only. The captured reference keeps the panel alive
    // until the run loop gets to the block.
    Ref<VXOpenCLUI> self(this);
    KsRunLoop::main().perform([self] { self->_updateUI(); });
}

void VXOpenCLUI::resetView() {
    if (observed_) observed_->removeObserver(this, "kernelNames");
    observed_ = nullptr;
    // The flag is cleared through patch(), so this must come before the base reset.
    if (VXPatch* p = patch()) p->setValueForStateKey(KsValue(false), "settingsVisible");
    sourceView->detach();
    VXSettingsPanel::resetView();
}

void VXOpenCLUI::_updateUI() {
    auto* p = openCL(this);
    if (!p) return;
    const std::vector<std::string> kernels = p->kernelNames();
    // The selected kernel is limited to the list: with three kernels and a selected kernel of 5,
    // index 2 is chosen. The empty list is tested first because size() - 1 would wrap around to a
    // huge number.
    fillPopUp(kernelNames.get(), kernels);
    // With no kernels nothing is selected.
    kernelNames->selectItemAtIndex(
        kernels.empty() ? -1 : static_cast<int64_t>(std::min<uint64_t>(kernels.size() - 1, p->selectedKernel())));
    fillPopUp(functionNames.get(), p->functionNames());
    // These strings are asked for only when the field that shows them is visible.
    if (_private)
        infoField->setStringValue(p->computeDeviceString() + "\n" + p->globalWorkSizeString() + "\n" +
                                  p->localWorkSizeString() + "\n" + p->sampleString());
}

bool VXOpenCLUI::settingsVisible() const {
    VXPatch* p = patch();
    return p && p->valueForStateKey("settingsVisible").boolValue();
}

void VXOpenCLUI::setSettingsVisible(bool flag) {
    // Stored before the tab is selected: if the selection calls didSelectTabViewItem(), the flag
    // already agrees with the tab and that call returns without coming back here.
    if (VXPatch* p = patch()) p->setValueForStateKey(KsValue(flag), "settingsVisible");
    tabView->selectTabViewItemAtIndex(flag ? 1 : 0);
    KsWindow* window = view() ? view()->window() : nullptr;
    if (flag) {
        // Expects the window to be at its ordinary size, since this is what leaving the settings
        // restores. Without a window the saved values are empty.
        _savedFrame = window ? window->frame() : DyRect{};
        _savedMaxSize = window ? window->maxSize() : DySize{};
        _savedMinSize = window ? window->minSize() : DySize{};
        const double height = _private ? kPrivateSettingsHeight : kSettingsHeight;
        // Keeps the top edge in place, with y growing upwards: a window at y = 100 that is 600
        // high has its top at 700, so a height of 400 would put it at y = 300.
        DyRect frame{{_savedFrame.origin.x, _savedFrame.origin.y + _savedFrame.size.height - height},
                     {kSettingsWidth, height}};
        if (window) {
            window->setFrame(frame, true);
            // Equal upper and lower limits hold the window at this size while the settings are
            // showing.
            window->setMaxSize(frame.size);
            window->setMinSize(frame.size);
        }
        if (auto* cl = openCL(this); _private && cl && cl->isRendering()) cl->setNeedsExecution();
        settingsView->refresh();
    } else if (window) {
        // Only the size comes from the saved frame. The position is taken from the current one, so
        // a window moved while the settings were showing stays where it was put, with its top edge
        // unchanged.
        DyRect current = window->frame();
        DyRect frame{{current.origin.x, current.origin.y + current.size.height - _savedFrame.size.height},
                     _savedFrame.size};
        // The limits first: the fixed size would hold the restored frame back.
        window->setMaxSize(_savedMaxSize);
        window->setMinSize(_savedMinSize);
        window->setFrame(frame, true);
    }
}

void VXOpenCLUI::didSelectTabViewItem(KsTabView*, int64_t index) {
    // Goes on only when the tab and the stored flag differ, as after a click; a selection made by
    // setSettingsVisible() ends here.
    if (index == 1 && settingsVisible()) return;
    if (index == 0 && !settingsVisible()) return;
    setSettingsVisible(index == 1);
}

bool VXOpenCLUI::performPanelAction(const std::string& selector, KsObject*) {
    auto* p = openCL(this);
    if (selector == "moveToLine:") {
        if (!p) return true;
        const int64_t index = functionNames->indexOfSelectedItem();
        // With no function selected the line is 0, which scrolls to the top.
        const uint32_t line = index < 0 ? 0 : p->lineOfFunction(static_cast<uint64_t>(index));
        // One scroll step is one line of the text as laid out, so that the function's line lands
        // three lines below the top.
        const double lineHeight = sourceView->rectForIndex(0).size.height;
        // A height of 0 would make every target 0, so the scroll view then keeps the step it had.
        if (lineHeight > 0) sourceScrollView->setVerticalLineScroll(lineHeight);
        const double y = double(line > 3 ? line - 3 : 0) * sourceScrollView->verticalLineScroll();
        sourceScrollView->contentView()->scrollToPoint(DyPoint{0, y});
        sourceScrollView->reflectScrolledClipView();
        return true;
    }
    if (selector == "selectKernel:") {
        // An index of -1, for no selection, must not reach the cast, which would turn it into a
        // huge kernel number.
        if (p && kernelNames->indexOfSelectedItem() >= 0)
            p->setSelectedKernel(static_cast<uint64_t>(kernelNames->indexOfSelectedItem()));
        _updateUI();
        return true;
    }
    if (selector == "sampleKernel:") {
        // A sample is requested only while the patch is rendering; otherwise the click does
        // nothing but still counts as handled.
        if (p && p->isRendering()) p->setSampleKernel(true);
        return true;
    }
    return false;
}
