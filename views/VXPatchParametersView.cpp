/*
 * Builds and maintains one row, a label and an editor, for each visible input port of a patch.
 * setup creates the rows and registers key-value observers, and cleanup undoes both; a rebuild is
 * the two in that order. State notifications relabel or rebuild rows, layout changes in the parent
 * graph refresh enabling, and a null value for an observed key unbinds its editor. The building_
 * flag keeps notifications raised during setup from starting another rebuild.
 */
#include "views/VXPatchParametersView.h"

#include <algorithm>
#include <cmath>

#include "graph/GFGraph.h"
#include "graph/GFNode.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/plist/KsCoding.h"
#include "platform/Ks/runloop/KsNotificationCenter.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsControlDrawingPrivate.h"
#include "platform/KsApp/KsImageView.h"
#include "platform/KsApp/KsScrollView.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"
#include "views/VXCompositionParameterView.h"
#include "views/VXPortParameterEditors.h"

KS_DEFINE_CLASS(VXPatchParametersView, KsView, ksFactory<VXPatchParametersView>())
KS_DEFINE_CLASS(VXPatchParameterView, VXPatchParametersView, ksFactory<VXPatchParameterView>())
KS_REGISTER_CLASS(VXPatchParametersView)
KS_REGISTER_CLASS(VXPatchParameterView)

const char* const VXPatchParametersViewDidUpdateNotification = "VXPatchParametersViewDidUpdateNotification";

namespace {
// Enabling a control also sets an image view's editability; other views pass it to their subviews.
void setEnabledRecursively(KsView* view, bool on) {
    if (auto* control = dynamic_cast<KsControl*>(view)) {
        control->setEnabled(on);
        return;
    }
    for (const auto& sub : view->subviews()) setEnabledRecursively(sub.get(), on);
}

// Follows published ports inward to the first unpublished one. An unpublished port is returned
// itself; a chain that breaks off gives null.
VXPort* finalOriginal(VXPort* port) {
    VXPort* p = port;
    while (p && (p->_flags() & kVXPortFlagPublished)) {
        auto* original = dynamic_cast<VXPort*>(p->originalPort());
        if (!original) return nullptr;
        p = original;
    }
    return p;
}
}  // namespace

// 20 is the height setup computes for no rows: a 10 margin before and after.
VXPatchParametersView::VXPatchParametersView(DyRect frame) : KsView(frame), size_{frame.size.width, 20} {}

VXPatchParametersView::~VXPatchParametersView() {
    // The notification blocks capture this, so they must go before anything is torn down; cleanup
    // then removes the key-value observers and unbinds the editors.
    KsNotificationCenter::defaultCenter().removeObserver(this);
    observedWindow_ = nullptr;
    cleanup();
    unbindAll();
}

// Two fifths of the width, rounded, up to 150: a width of 300 gives 120 and 500 gives 150.
double VXPatchParametersView::labelWidthForWidth(double width) {
    return std::min(150.0, static_cast<double>(std::round(static_cast<float>(0.4 * width))));
}

void VXPatchParametersView::setPatch(VXPatch* patch) {
    if (patch == patch_.get()) return;
    // The old rows are unbound while the old patch is still held. setup also runs for a null
    // patch, which brings the view to its empty size and posts the update notification.
    stopObservingPatch();
    cleanup();
    patch_ = Ref<VXPatch>(patch);
    setup();
    if (patch_) startObservingPatch();
}

void VXPatchParametersView::startObservingPatch() {
    auto& center = KsNotificationCenter::defaultCenter();
    // The patch's own state change rebuilds the rows. The second registration takes state changes
    // from other objects too, and stateUpdated sorts out which concern this view; it ignores the
    // patch itself, so the patch is not handled twice.
    center.addObserver(this, std::string(GFStateDidChangeNotification), patch_.get(),
                       [this](const KsNotification&) { rebuild(); });
    center.addObserver(this, std::string(GFStateDidChangeNotification), nullptr,
                       [this](const KsNotification& n) { stateUpdated(n.object()); });
    // Connections to the patch's inputs are made in the graph around it, so that graph's layout
    // changes decide which editors are enabled.
    if (GFGraph* parent = patch_->graph())
        center.addObserver(this, std::string(GFGraphLayoutDidChangeNotification), parent,
                           [this](const KsNotification&) { updateEnabling(); });
}

void VXPatchParametersView::stopObservingPatch() {
    auto& center = KsNotificationCenter::defaultCenter();
    // Removal by name drops both state registrations at once. The window observer does not depend
    // on the patch and stays.
    center.removeObserver(this, std::string(GFStateDidChangeNotification));
    center.removeObserver(this, std::string(GFGraphLayoutDidChangeNotification));
}

void VXPatchParametersView::setInputsVisibilityMask(uint64_t mask) {
    if (mask == mask_) return;
    mask_ = mask;
    rebuild();
}

void VXPatchParametersView::setAutoresize(bool on) {
    if (on == autosize_) return;
    autosize_ = on;
    if (on && !KsApplication::isRunningInDesignTool()) {
        DyRect f = frame();
        // In an unflipped superview the origin is the bottom edge, so it moves to keep the top in
        // place: y 100 and height 80 shrunk to 50 gives y 130, with the top still at 180.
        if (superview() && !superview()->isFlipped()) f.origin.y += f.size.height - size_.height;
        f.size = size_;
        setFrame(f);
        setNeedsDisplay(true);
    }
}

bool VXPatchParametersView::hasRowForKey(const std::string& key) const {
    return std::any_of(rows_.begin(), rows_.end(), [&](const Row& r) { return r.key == key; });
}

KsTextField* VXPatchParametersView::labelAtRow(size_t row) const {
    return row < rows_.size() ? rows_[row].label.get() : nullptr;
}

KsView* VXPatchParametersView::editorAtRow(size_t row) const {
    return row < rows_.size() ? rows_[row].editor.get() : nullptr;
}

VXPort* VXPatchParametersView::portAtRow(size_t row) const {
    return row < rows_.size() ? rows_[row].port.get() : nullptr;
}

// Three independent tests must pass: system or ordinary, published (asked of published ports
// alone), and objects or values. A published ordinary value port therefore needs three mask bits.
// A port of another node raises.
bool VXPatchParametersView::isInputPortVisible(VXPort* port) {
    if (!port || !patch_ || port->node() != patch_.get())
        KsException::raise(KsGenericException, "Argument \"%s\" does not verify \"%s\"", "port",
                           "_patch && ([port node] == _patch)");
    uint64_t flags = port->_flags();
    if (!(mask_ & ((flags & kVXPortFlagSystem) ? kVXInputsShowSystem : kVXInputsShowOrdinary))) return false;
    if ((flags & kVXPortFlagPublished) && !(mask_ & kVXInputsShowPublished)) return false;
    if (!(mask_ & ((flags & kVXPortFlagObject) ? kVXInputsShowObjects : kVXInputsShowValues))) return false;
    return true;
}

void VXPatchParametersView::rebuild() {
    // Rebuilding in the middle of setup would clear rows_ while it is being filled.
    if (building_) return;
    cleanup();
    setup();
}

// Lays rows out from y = 10, registering an observer before making each editor, and finishes with
// the key loop, the size, enabling and the update notification.
void VXPatchParametersView::setup() {
    building_ = true;
    double width = bounds().size.width;
    double labelWidth = labelWidthForWidth(width);
    double y = 10;
    KsControl* first = nullptr;
    KsControl* previous = nullptr;
    auto link = [&](KsControl* control) {
        if (previous) previous->setNextKeyView(control);
        if (!first) first = control;
        previous = control;
    };
    // The ports are collected before editors are made, so the row loop does not walk the patch's
    // own port list while setup code runs.
    std::vector<VXPort*> shown;
    if (patch_)
        for (GFPort* p : patch_->inputPorts())
            if (auto* port = dynamic_cast<VXPort*>(p); port && isInputPortVisible(port)) shown.push_back(port);
    for (VXPort* port : shown) {
        std::string key = port->key().value_or(std::string());
        VXPort* edited = port;
        Ref<KsObject> observed(patch_.get());
        std::string observedKey = key;
        // A published port is edited at its final original, and that port's node is observed. If
        // the original has no node or key, the row falls back to the published port itself.
        VXPort* original = (port->_flags() & kVXPortFlagPublished) ? finalOriginal(port) : nullptr;
        Ref<KsView> editor;
        if (original && original->node() && original->key()) {
            edited = original;
            observed = Ref<KsObject>(original->node());
            observedKey = *original->key();
            dynamic_cast<KsKeyValueCoding*>(observed.get())
                ->addObserver(this, observedKey, KsKeyValueObservingOptionOld | KsKeyValueObservingOptionNew, nullptr);
            // The published port's user info (its name, its menu) applies while the editor is made.
            KsDictionary saved = original->userInfo();
            // The published port's entries override the original's while the editor is made. The
            // original's own info goes back right after, and an empty dictionary goes back as none
            // at all.
            KsDictionary merged = saved;
            if (const KsDictionary* extra = port->_userInfo())
                for (const auto& [k, v] : *extra) merged.set(k, v);
            original->setUserInfo(merged);
            editor = VXPortSetupParameterView(original);
            original->setUserInfo(saved.empty() ? std::optional<KsDictionary>() : std::optional<KsDictionary>(saved));
        } else {
            patch_->addObserver(this, key, KsKeyValueObservingOptionOld | KsKeyValueObservingOptionNew, nullptr);
            editor = VXPortSetupParameterView(port);
        }
        if (!editor) {
            // No row will record this observer, so cleanup could not remove it later; it has to go
            // here.
            dynamic_cast<KsKeyValueCoding*>(observed.get())->removeObserver(this, observedKey);
            continue;
        }
        DyRect f = editor->frame();
        // At width 300 the label column is 120: the label ends at x = 120, and an editor whose own
        // x is 0 starts at 128. A width-sizable one becomes 150 wide. The offsets are added to the
        // editor's frame, so an inset it came with is kept.
        f.origin.x += labelWidth + 8;
        f.origin.y += y - 2;
        if (editor->autoresizingMask() & KsViewWidthSizable) f.size.width = width - labelWidth - 30;
        editor->setFrame(f);
        addSubview(editor.get());

        auto label = KsTextField::make(DyRect{{10, y}, {labelWidth - 10, 14}});
        label->setControlSize(KsSmallControlSize);
        label->setFontSize(KsSystemFontSizeForControlSize(KsSmallControlSize));
        label->setLineBreakMode(KsLineBreakMode::TruncatingMiddle);
        // The label takes its name from the patch's port even when the editor works on an inner
        // original.
        label->setStringValue(VXDisplayNameForPort(port));
        label->setEditable(false);
        label->setSelectable(false);
        label->setBezeled(false);
        label->setDrawsBackground(false);
        label->setAlignment(KsTextAlignment::Right);
        addSubview(label.get());

        // observed and observedKey must be the very pair the observer was registered with, since
        // cleanup removes it by them. key is the patch's own key, which can differ from
        // observedKey for a published port.
        rows_.push_back(Row{observed, observedKey, Ref<VXPort>(edited), editor, label, key});
        y += f.size.height + 5;
        // A composite editor contributes its direct subviews that are controls; deeper ones do not
        // join the key loop.
        if (auto* control = dynamic_cast<KsControl*>(editor.get()))
            link(control);
        else
            for (const auto& sub : editor->subviews())
                if (auto* c = dynamic_cast<KsControl*>(sub.get())) link(c);
    }
    // Closes the loop: the last control leads back to the first. A single control leads to itself.
    if (previous) previous->setNextKeyView(first);
    size_ = DySize{width, y + 10};
    // Lowered before the notification below, so that an observer of it can cause a rebuild.
    building_ = false;
    updateEnabling();
    if (autosize_) {
        DyRect f = frame();
        if (superview() && !superview()->isFlipped()) f.origin.y += f.size.height - size_.height;
        f.size = size_;
        setFrame(f);
    }
    setNeedsDisplay(true);
    KsNotificationCenter::defaultCenter().post(VXPatchParametersViewDidUpdateNotification, this);
}

void VXPatchParametersView::cleanup() {
    // The rows are moved out first, so code called back during unbinding finds rows_ empty. The
    // local copies keep the ports, nodes and editors alive until unbinding is done.
    std::vector<Row> rows = std::move(rows_);
    rows_.clear();
    for (Row& row : rows) {
        if (auto* kvc = dynamic_cast<KsKeyValueCoding*>(row.observed.get())) kvc->removeObserver(this, row.observedKey);
        // The editor is null when observeValueForKeyPath has already unbound it; it must not be
        // reset twice.
        if (row.editor) VXPortResetParameterView(row.port.get(), row.editor.get());
    }
    // Works on a copy, because removing a view changes the list being walked.
    std::vector<Ref<KsView>> subviews = this->subviews();
    for (auto& v : subviews) v->removeFromSuperviewWithoutNeedingDisplay();
}

void VXPatchParametersView::updateEnabling() {
    if (!patch_) return;
    for (Row& row : rows_) {
        if (!row.editor) continue;
        // Looked up by the patch's key because row.port may be an inner original, whose
        // connections say nothing about the patch's input. A port that is gone, proxied or
        // connected gets a disabled editor.
        auto* port = dynamic_cast<VXPort*>(patch_->portForKey(row.key));
        bool enabled = port && port->isInput() && !port->proxyPort() && !port->_connectedPort();
        setEnabledRecursively(row.editor.get(), enabled);
    }
}

void VXPatchParametersView::stateUpdated(KsObject* sender) {
    if (!patch_ || building_) return;
    if (auto* port = dynamic_cast<VXPort*>(sender)) {
        // A port of this patch just needs its label refreshed; the row and its binding stay.
        if (port->node() != patch_.get()) return;
        std::optional<std::string> key = port->key();
        for (Row& row : rows_)
            if (key && row.key == *key) row.label->setStringValue(VXDisplayNameForPort(port));
        return;
    }
    auto* node = dynamic_cast<GFNode*>(sender);
    // Another node matters if it owns the original of a published input, since that row was built
    // from it. One rebuild renews all rows, so the search stops there.
    if (!node || node == patch_.get()) return;
    for (GFPort* p : patch_->inputPorts()) {
        auto* port = dynamic_cast<VXPort*>(p);
        if (!port || !(port->_flags() & kVXPortFlagPublished)) continue;
        VXPort* original = finalOriginal(port);
        if (original && original->node() == node) {
            rebuild();
            return;
        }
    }
}

void VXPatchParametersView::observeValueForKeyPath(const std::string& keyPath, KsObject* object,
                                                   const KsKeyValueChange& change, void*) {
    // Ordinary value changes end here; a null new value is the sign of a removed port.
    if (!change.newValue || !change.newValue->isNull()) return;
    // The port of that key has gone: unbind its editor now; the rebuild that follows drops the row.
    KsObject* removed = change.oldValue ? change.oldValue->getIfObject() : nullptr;
    for (Row& row : rows_) {
        if (row.observed.get() != object || row.observedKey != keyPath) continue;
        // When the old value names the removed port, a row with the same object and key but
        // another port is passed over.
        if (removed && row.port.get() != removed) continue;
        if (row.editor) VXPortResetParameterView(row.port.get(), row.editor.get());
        // Clearing the editor tells cleanup, updateEnabling and resizing to skip this one; the
        // label stays until the rebuild.
        row.editor = nullptr;
        return;
    }
    // Reached when no row matches, meaning rows and observers are out of step.
    KsException::raise(KsInternalInconsistencyException, "Inconsistent state");
}

void VXPatchParametersView::resizeSubviewsWithOldSize(DySize oldSize) {
    double width = bounds().size.width;
    double labelWidth = labelWidthForWidth(width);
    double oldLabelWidth = labelWidthForWidth(oldSize.width);
    for (Row& row : rows_) {
        DyRect lf = row.label->frame();
        lf.size.width = labelWidth - 10;
        row.label->setFrame(lf);
        if (!row.editor) continue;
        DyRect ef = row.editor->frame();
        // Shifted by the change in label width, not placed anew, so the editor's own inset
        // survives. From width 300 to 500 the label column goes from 120 to 150, the editor moves
        // 30 right and a sizable one becomes 320 wide.
        ef.origin.x += labelWidth - oldLabelWidth;
        if (row.editor->autoresizingMask() & KsViewWidthSizable) ef.size.width = width - labelWidth - 30;
        row.editor->setFrame(ef);
    }
}

void VXPatchParametersView::viewDidMoveToWindow() {
    // Told for this view and for views it is inside of, whichever moved.
    KsWindow* window = this->window();
    // Being told again about the same window must not register a second observer. On a real change
    // the old window's observer goes before the new one is added.
    if (window == observedWindow_) return;
    auto& center = KsNotificationCenter::defaultCenter();
    if (observedWindow_) center.removeObserver(this, std::string(KsWindowFirstResponderDidChangeNotification));
    observedWindow_ = window;
    if (window)
        center.addObserver(this, std::string(KsWindowFirstResponderDidChangeNotification), window,
                           [this](const KsNotification& n) {
                               const KsValue* now = n.userInfo().find("new");
                               firstResponderChanged(now ? now->getIfObject() : nullptr);
                           });
}

void VXPatchParametersView::firstResponderChanged(KsObject* responder) {
    auto* view = dynamic_cast<KsView*>(responder);
    // The window reports focus changes anywhere in it; those outside this view must not scroll it.
    if (!view || !view->isDescendantOf(this)) return;
    if (KsScrollView* scroll = KsEnclosingScrollView(this)) scroll->scrollRectToVisible(view->bounds(), view);
}

void VXPatchParametersView::drawRect(DyRect dirty) {
    // Draws a grey background in the design tool and nothing otherwise.
    if (KsApplication::isRunningInDesignTool()) ksdraw::fillRect(dirty, {2.0 / 3, 2.0 / 3, 2.0 / 3, 1});
}

std::string VXPatchParametersView::valueClassForBinding(const std::string& binding) const {
    return binding == "patch" ? "VXPatch" : std::string();
}

void VXPatchParametersView::setValueForBinding(const KsValue& value, const std::string& binding) {
    // A value that holds no patch clears the view; other binding names are ignored.
    if (binding == "patch") setPatch(value.getIfObject<VXPatch>());
}

void VXPatchParametersView::encodeWithCoder(KsCoder& coder) const {
    if (!coder.allowsKeyedCoding())
        KsException::raise(KsInvalidArchiveOperationException, "Only supports KsKeyedArchiver coders");
    // The patch is not archived, so a decoded view starts without rows until one is set.
    DyRect f = frame();
    coder.encodeRect(f.origin.x, f.origin.y, f.size.width, f.size.height, "frame");
    coder.encodeInt64(static_cast<int64_t>(mask_), "inputsVisibilityMask");
    coder.encodeBool(autosize_, "autoResize");
}

Ref<KsObject> VXPatchParametersView::initWithCoder(KsCoder& coder) {
    if (!coder.allowsKeyedCoding())
        KsException::raise(KsInvalidArchiveOperationException, "Only supports KsKeyedUnarchiver decoders");
    KsBoxed f = coder.decodeRectForKey("frame");
    // encodeRect wrote x, y, width and height in this order.
    setFrame(DyRect{{f.v[0], f.v[1]}, {f.v[2], f.v[3]}});
    setAutoresizesSubviews(true);
    // Mask and autosizing are assigned directly, as their setters would rebuild or resize the view
    // during decoding.
    mask_ = static_cast<uint64_t>(coder.decodeInt64ForKey("inputsVisibilityMask"));
    autosize_ = coder.decodeBoolForKey("autoResize");
    // The empty height again, until setup measures real rows.
    size_ = DySize{f.v[2], 20};
    return Ref<KsObject>(this);
}
