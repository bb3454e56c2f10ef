/*
 * Previews the scene found at a loader patch's path. Setup and later changes of the path port both
 * lead to _runPreview, which loads in the background and hands the result to finishPreview on the
 * main thread. A generation number, raised by each load and each reset, lets finishPreview drop
 * results that are no longer wanted.
 */
#include "editor/panels/VXTrivoxLoaderUI.h"

#include "patches/mesh/VXTrivoxLoader.h"
#include "platform/Dy/DyContext.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "platform/Ks/runloop/KsThread.h"
#include "platform/Ks/url/KsURL.h"
#include "runtime/VXPort.h"
#include "scene/VXKMV_Scene.h"
#include "scene/VXKMV_SceneSource.h"
#include "scene/view/VXKMV_View.h"

KS_DEFINE_CLASS(VXPreviewProgressIndicator, KsView, nullptr)
VX_DEFINE_SETTINGS_PANEL(VXTrivoxLoaderUI, VXSettingsPanel)

VXPreviewProgressIndicator::~VXPreviewProgressIndicator() = default;

namespace {
using namespace vxpanel;

// The observation context of the patch's path: the path control, as for any observer of it.
char gPathContext;

void buildTrivoxLoader(VXTrivoxLoaderUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 250);
    o.previewView = VXKMV_View::make(DyRect{{10, 40}, {280, 200}});
    o.previewView->setAutoenablesDefaultLighting(true);
    v->addSubview(o.previewView.get());
    o.pathControl = KsPathControl::make(DyRect{{10, 10}, {200, 22}});
    v->addSubview(o.pathControl.get());
    o.progressIndicator = makeRef<VXPreviewProgressIndicator>(DyRect{{274, 12}, {16, 16}});
    v->addSubview(o.progressIndicator.get());
    o.setView(v.get());
    contents.add(v);
}

void registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<VXTrivoxLoaderUI>("VXTrivoxLoaderUI", &buildTrivoxLoader);
}
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

void VXPreviewProgressIndicator::startAnimation() {
    // A second load may start while the first still runs, so a repeated start changes nothing.
    // Starts are not counted: one stop ends the animation.
    if (animating_) return;
    animating_ = true;
    setNeedsDisplay(true);
}

void VXPreviewProgressIndicator::stopAnimation() {
    if (!animating_) return;
    animating_ = false;
    setNeedsDisplay(true);
}

void VXPreviewProgressIndicator::drawRect(DyRect) {
    DyContext* c = currentContext();
    if (!c || !animating_) return;
    const DyRect b = bounds();
    DyContextSaveGState(c);
    // The clip trims the last stripe. In a 16 point wide bar the stripes start at 2, 8 and 14, and
    // the last would reach 17.
    DyContextClipToRect(c, b);
    DyContextSetRGBFillColor(c, 0.55, 0.7, 0.95, 1);
    DyContextFillRect(c, b);
    DyContextSetRGBFillColor(c, 0.3, 0.45, 0.85, 1);
    // Stripes across the bar.
    for (double x = 2; x < b.size.width; x += 6) DyContextFillRect(c, DyRect{{x, 0}, {3, b.size.height}});
    DyContextRestoreGState(c);
    DyContextSetRGBStrokeColor(c, 0.4, 0.4, 0.4, 1);
    DyContextSetLineWidth(c, 1);
    DyContextStrokeRect(c, DyRectInset(b, 0.5, 0.5));
}

void VXTrivoxLoaderUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    _runPreview(patch);
    auto* loader = dynamic_cast<VXTrivoxLoader*>(patch);
    // The weak reference also records that an observer is in place, so a second setup without a
    // reset does not add another while the port lives.
    if (loader && loader->inputPath && !observedPort_.lock()) {
        observedPort_ = WeakRef<VXPort>(loader->inputPath);
        loader->inputPath->addObserver(this, "value", KsKeyValueObservingOptionNew, &gPathContext);
    }
}

void VXTrivoxLoaderUI::resetView() {
    // The port may have gone before the panel resets; then there is no observer left to remove.
    if (Ref<VXPort> port = observedPort_.lock()) port->removeObserver(this, "value");
    observedPort_ = WeakRef<VXPort>();
    // A preview still loading finds no patch when it ends.
    ++generation_;
    pending_ = 0;
    progressIndicator->stopAnimation();
    previewView->setScene(nullptr);
    VXSettingsPanel::resetView();
}

void VXTrivoxLoaderUI::observeValueForKeyPath(const std::string& keyPath, KsObject* object,
                                              const KsKeyValueChange& change, void* context) {
    // The context is matched by address, so the value of gPathContext plays no part.
    if (context != &gPathContext) return VXSettingsPanel::observeValueForKeyPath(keyPath, object, change, context);
    if (change.isPrior) return;
    auto* port = dynamic_cast<VXPort*>(object);
    // Holding the patch keeps it alive until the block queued below has run.
    Ref<VXPatch> owner(port ? port->parentPatch() : nullptr);
    if (!owner) return;
    if (KsThread::isMainThread()) return _runPreview(owner.get());
    Ref<VXTrivoxLoaderUI> self(this);
    KsDispatchQueue::main().async([self, owner] {
        // By the time this block runs, the panel may have been reset or given another patch, so
        // the owner is compared again.
        if (self->patch() == owner.get()) self->_runPreview(owner.get());
    });
}

// The early returns must stay ahead of startAnimation, since a load that never starts would never
// reach finishPreview to stop it.
void VXTrivoxLoaderUI::_runPreview(VXPatch* patch) {
    auto* loader = dynamic_cast<VXTrivoxLoader*>(patch);
    if (!loader || !loader->inputPath) return;
    const std::string text = loader->inputPath->stringValue();
    Ref<KsURL> url = text.empty() ? nullptr : loader->safeURLFromString(text);
    if (!url) return;
    progressIndicator->startAnimation();
    // Shown without "." and ".." steps, as the file is found.
    Ref<KsURL> shown = url->standardizedURL();
    pathControl->setURL((shown ? shown : url)->absoluteString());
    const uint64_t generation = ++generation_;
    ++pending_;
    // The blocks own the panel and the patch, so both outlive the load even if the panel is reset
    // meanwhile.
    Ref<VXTrivoxLoaderUI> self(this);
    Ref<VXPatch> keep(patch);
    KsDispatchQueue::global(KsDispatchQueuePriority::Background).async([self, keep, url, generation] {
        Ref<KsError> error;
        Ref<VXKMV_SceneSource> source = VXKMV_SceneSource::sceneSourceWithURL(url.get(), nullptr);
        Ref<VXKMV_Scene> scene = source ? source->sceneWithOptions(nullptr, &error) : nullptr;
        std::string failure;
        // An error takes precedence over any scene returned with it, and a missing scene without
        // an error still gets a message, so no failed load ends silently.
        if (error)
            failure = error->localizedDescription();
        else if (!scene)
            failure = "no scene at " + url->absoluteString();
        // Shown on the main thread, where the panel lives; the block holds what it needs.
        KsDispatchQueue::main().async([self, keep, scene, failure, generation] {
            self->finishPreview(generation, keep.get(), scene.get(), failure);
        });
    });
}

// A failure is logged before the generation check, so an outdated load still reports its error
// although its result is not shown. The patch must not be null when there is an error text.
void VXTrivoxLoaderUI::finishPreview(uint64_t generation, VXPatch* patch, KsObject* scene, const std::string& error) {
    if (!error.empty()) patch->logMessage("Scene preview failed with error: %@", error);
    if (generation != generation_) return;
    // Set to zero rather than counted down, because older loads no longer matter. If loads 4 and 5
    // are running and 4 ends first, it returns above; when 5 ends, it settles both.
    pending_ = 0;
    // A failed load arrives with a null scene, which removes the previous one from the view.
    previewView->setScene(dynamic_cast<VXKMV_Scene*>(scene));
    progressIndicator->stopAnimation();
    DyRect frame = pathControl->frame();
    frame.size.width = kPathWidth;
    pathControl->setFrame(frame);
}
