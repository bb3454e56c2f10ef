/*
 * Shows the inputs of a renderer's root patch as rows and reports their changes to the delegate.
 * Setting a renderer finds its patch and hands it to applyPatch, which replaces both the rows and
 * the key-value observations on the ports' nodes; a playback view's patch notification takes the
 * same path again. Observed changes come back through observeValueForKeyPath, which filters them
 * before it calls the delegate. The row view, in turn, asks its owner for the renderer's
 * attributes and for the delegate's word on a row.
 */
#include "views/VXCompositionParameterView.h"

#include "graph/GFNode.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "runtime/VXCompositionTree.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"
#include "views/VXCompositionLayer.h"
#include "views/VXPatchParametersView.h"
#include "views/VXView.h"

KS_DEFINE_CLASS(VXCompositionParameterView, KsView, [] {
    return Ref<KsObject>(makeRef<VXCompositionParameterView>(VXCompositionParameterView::DecodingTag{}));
})
KS_REGISTER_CLASS(VXCompositionParameterView)

VXCompositionParameterViewDelegate::~VXCompositionParameterViewDelegate() = default;

namespace {
// The context of this class's observations of input values.
int gValueContext;
}  // namespace

VXCompositionParameterView::VXCompositionParameterView(DyRect frame) : KsView(frame) { finishInitialization(); }

VXCompositionParameterView::VXCompositionParameterView(DecodingTag) {}

void VXCompositionParameterView::finishInitialization() {
    DyRect b = bounds();
    scroll_ = KsScrollView::make(b);
    scroll_->setAutoresizingMask(KsViewWidthSizable | KsViewHeightSizable);
    scroll_->setBorderType(KsNoBorder);
    scroll_->setBackgroundColor({0.9, 0.9, 0.9, 1});
    scroll_->setDrawsBackground(true);
    scroll_->setHasVerticalScroller(true);
    scroll_->setAutohidesScrollers(true);
    scroll_->setScrollerControlSize(KsSmallControlSize);
    inner_ = makeRef<VXPatchParameterView>(DyRect{{0, 0}, {b.size.width, 0}});
    inner_->setCompositionParameterView(this);
    inner_->setInputsVisibilityMask(kVXInputsShowAllButSystem);
    inner_->setAutoresize(true);
    inner_->setAutoresizingMask(KsViewWidthSizable);
    scroll_->setDocumentView(inner_.get());
    addSubview(scroll_.get());
}

VXCompositionParameterView::~VXCompositionParameterView() {
    // The notification block captures a bare this pointer, so its registration must end before the
    // view is gone.
    KsNotificationCenter::defaultCenter().removeObserver(this);
    // A view made for decoding but never decoded has no inner view, and applyPatch would call
    // through the null reference.
    if (!inner_) return;
    applyPatch(nullptr);
    // Someone else may still hold the inner view, so its link back to this view is cut.
    inner_->setCompositionParameterView(nullptr);
}

void VXCompositionParameterView::encodeWithCoder(KsCoder& coder) const {
    if (!coder.allowsKeyedCoding())
        KsException::raise(KsInvalidArchiveOperationException, "Only supports KsKeyedArchiver coders");
    DyRect f = frame();
    coder.encodeRect(f.origin.x, f.origin.y, f.size.width, f.size.height, "frame");
    coder.encodeConditionalObject(dynamic_cast<KsCoding*>(renderer_.get()) ? KsValue(renderer_) : KsValue(),
                                  "renderer");
    coder.encodeBool(drawsBackground(), "drawsBackground");
    KsRGBA c = backgroundColor();
    coder.encodeObject(KsValue(KsArray{KsValue(c.r), KsValue(c.g), KsValue(c.b), KsValue(c.a)}), "backgroundColor");
    coder.encodeInt64(static_cast<int64_t>(borderType()), "borderType");
}

Ref<KsObject> VXCompositionParameterView::initWithCoder(KsCoder& coder) {
    if (!coder.allowsKeyedCoding())
        KsException::raise(KsInvalidArchiveOperationException, "Only supports KsKeyedUnarchiver decoders");
    KsBoxed f = coder.decodeRectForKey("frame");
    setFrame(DyRect{{f.v[0], f.v[1]}, {f.v[2], f.v[3]}});
    renderer_ = coder.decodeObjectOfClasses({VXView::staticClass()}, "renderer").object();
    bool draws = coder.decodeBoolForKey("drawsBackground");
    KsValue color = coder.decodeObjectForKey("backgroundColor");
    uint64_t border = static_cast<uint64_t>(coder.decodeInt64ForKey("borderType"));
    // The order matters: the subviews take their size from the frame set above, and the appearance
    // setters below write to scroll_, which exists only after this call.
    finishInitialization();
    setDrawsBackground(draws);
    // Without exactly four components the grey that finishInitialization set stays.
    if (const KsArray* c = color.getIfArray(); c && c->size() == 4)
        setBackgroundColor(
            KsRGBA{(*c)[0].doubleValue(), (*c)[1].doubleValue(), (*c)[2].doubleValue(), (*c)[3].doubleValue()});
    setBorderType(border);
    return Ref<KsObject>(this);
}

VXPatch* VXCompositionParameterView::rendererPatch() const {
    if (auto* view = dynamic_cast<VXView*>(renderer_.get())) return view->patch();
    if (auto* layer = dynamic_cast<VXCompositionLayer*>(renderer_.get())) return layer->patch();
    return nullptr;
}

std::optional<KsDictionary> VXCompositionParameterView::attributesForKey(const std::string& key) const {
    std::optional<KsDictionary> all;
    if (auto* view = dynamic_cast<VXView*>(renderer_.get())) all = view->attributes();
    if (auto* layer = dynamic_cast<VXCompositionLayer*>(renderer_.get())) all = layer->attributes();
    if (!all) return std::nullopt;
    const KsValue* entry = all->find(key);
    const KsDictionary* d = entry ? entry->getIfDictionary() : nullptr;
    return d ? std::optional<KsDictionary>(*d) : std::nullopt;
}

void VXCompositionParameterView::setCompositionRenderer(KsObject* renderer) {
    if (renderer == renderer_.get()) return;
    auto& center = KsNotificationCenter::defaultCenter();
    // Only playback views are registered for, so only an old playback view is unregistered, and
    // that before renderer_ lets go of it.
    if (dynamic_cast<VXView*>(renderer_.get()))
        center.removeObserver(this, std::string(VXViewDidSetPatchNotification), renderer_.get());
    renderer_ = Ref<KsObject>(renderer);
    if (dynamic_cast<VXView*>(renderer))
        center.addObserver(this, std::string(VXViewDidSetPatchNotification), renderer,
                           [this](const KsNotification&) { applyPatch(rendererPatch()); });
    applyPatch(rendererPatch());
}

void VXCompositionParameterView::applyPatch(VXPatch* patch) {
    // observed_ holds a reference to each node, so the old observations can be taken off even when
    // the old patch has already released its nodes.
    for (auto& [node, path] : observed_)
        if (auto* kvc = dynamic_cast<KsKeyValueCoding*>(node.get())) kvc->removeObserver(this, path);
    observed_.clear();
    inner_->setPatch(patch);
    if (!patch) return;
    for (GFPort* p : patch->inputPorts()) {
        auto* port = dynamic_cast<VXPort*>(p);
        // System ports are passed over in line with the visibility mask of the rows, and a port
        // without a key has no path to observe.
        if (!port || (port->_flags() & kVXPortFlagSystem) || !port->key()) continue;
        auto* node = dynamic_cast<KsKeyValueCoding*>(port->node());
        if (!node) continue;
        // The node is observed, not the port: the key "speed" becomes the path "speed.value".
        std::string path = *port->key() + ".value";
        node->addObserver(this, path, static_cast<KsKeyValueObservingOptions>(0), &gValueContext);
        observed_.emplace_back(Ref<KsObject>(port->node()), path);
    }
}

void VXCompositionParameterView::observeValueForKeyPath(const std::string& keyPath, KsObject*,
                                                        const KsKeyValueChange& change, void* context) {
    if (context != &gValueContext || change.isPrior || !delegate_) return;
    if (keyPath.size() < 6) return;
    // Cuts off ".value", which has 6 characters: "speed.value" has 11, and the first 5 are the
    // key.
    std::string key = keyPath.substr(0, keyPath.size() - 6);
    // A delegate that changes a parameter inside its callback is not called again from within it;
    // such a nested change is dropped, not queued.
    if (notifying_ || !inner_->hasRowForKey(key)) return;
    notifying_ = true;
    try {
        delegate_->compositionParameterViewDidChangeParameter(this, key);
    } catch (...) {
        // If the flag stayed set after an exception, no later change would be reported.
        notifying_ = false;
        throw;
    }
    notifying_ = false;
}

bool VXCompositionParameterView::hasParameters() const { return inner_->visibleInputs() > 0; }

KsRGBA VXCompositionParameterView::backgroundColor() const { return scroll_->backgroundColor(); }

void VXCompositionParameterView::setBackgroundColor(KsRGBA color) {
    scroll_->setBackgroundColor(color);
    setNeedsDisplay(true);
}

bool VXCompositionParameterView::drawsBackground() const { return scroll_->drawsBackground(); }

void VXCompositionParameterView::setDrawsBackground(bool on) {
    scroll_->setDrawsBackground(on);
    setNeedsDisplay(true);
}

uint64_t VXCompositionParameterView::borderType() const { return scroll_->borderType(); }

void VXCompositionParameterView::setBorderType(uint64_t type) {
    scroll_->setBorderType(type);
    setNeedsDisplay(true);
}

// The rows of the composition view

VXPatchParameterView::~VXPatchParameterView() = default;

bool VXPatchParameterView::isInputPortVisible(VXPort* port) {
    // The base class decides first, so the delegate can hide a row but cannot bring back one that
    // the mask leaves out.
    if (!VXPatchParametersView::isInputPortVisible(port)) return false;
    if (!owner_ || !owner_->delegate()) return true;
    std::string key = port->key().value_or(std::string());
    std::optional<KsDictionary> attributes = owner_->attributesForKey(key);
    // The dictionary is a local copy, so the pointer is good only during the call, and a delegate
    // must copy what it wants to keep.
    return owner_->delegate()->compositionParameterViewShouldDisplayParameter(owner_, key,
                                                                              attributes ? &*attributes : nullptr);
}

// Puts the renderer's own name and menu items for this input into the port's userInfo. An
// attribute that the renderer lacks leaves the port's entry as it was.
void VXPatchParameterView::localizePortInfo(VXPort* port) {
    if (!owner_ || !port) return;
    std::optional<KsDictionary> attributes = owner_->attributesForKey(port->key().value_or(std::string()));
    if (!attributes) return;
    if (const KsValue* name = attributes->find(VXPortAttributeNameKey)) port->userInfo().set("name", *name);
    if (const KsValue* menu = attributes->find(VXPortAttributeMenuItemsKey)) port->userInfo().set("menu", *menu);
}
