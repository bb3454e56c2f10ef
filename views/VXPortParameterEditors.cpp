/*
 * Builds and takes down the editor controls for a port's value. A registry maps port classes to
 * pairs of setup and reset functions, and a lookup climbs the class chain to the nearest entry.
 * Setup creates the controls and binds them to the key path of the port's value on its node, and
 * reset must undo the same bindings by the same names. Published ports are first followed to the
 * port they stand for, in both directions. The naming and menu helpers at the end serve index
 * editors and labels, and prefer user info over attributes.
 */
#include "views/VXPortParameterEditors.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "graph/GFLog.h"
#include "graph/GFNode.h"
#include "image/VXExporter_KsImage.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePort.h"
#include "platform/Fm/FmBase.h"
#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsColorPanel.h"
#include "platform/KsApp/KsControl.h"
#include "runtime/VXPatch.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXScalarPorts.h"
#include "views/VXNumericalFormatter.h"
#include "views/VXParameterControls.h"

namespace {
// Guards the registry. Lookup and registration both take it before they touch the map, the
// built-in entries included.
std::mutex gEditorsMutex;
std::map<const KsClass*, VXPortParameterEditor>& editors() {
    // Allocated once and never freed, so the map stays usable while other static objects are being
    // destroyed at exit.
    static auto* all = new std::map<const KsClass*, VXPortParameterEditor>();
    return *all;
}

const double kSmallFont = KsSystemFontSizeForControlSize(KsSmallControlSize);

// Binds `binding` of `control` to the port's value on its patch.
void bindToPort(KsBindable* control, const std::string& binding, VXPort* port, const KsBindingOptions& options) {
    // The node is the observed object and the port's key starts the path, so an input with the key
    // "Speed" is bound to "Speed.value". Without a key, or with a node that lacks key-value
    // coding, the control stays unbound.
    auto* patch = dynamic_cast<KsKeyValueCoding*>(port->node());
    std::optional<std::string> key = port->key();
    if (!patch || !key) return;
    control->bind(binding, patch, *key + ".value", options);
}

// A view that is not bindable is passed over, which lets the reset functions hand in whatever view
// they find.
void unbindIfControl(KsView* view, const std::string& binding) {
    if (auto* b = dynamic_cast<KsBindable*>(view)) b->unbind(binding);
}

Ref<KsTextField> numberField(DyRect frame, Ref<VXNumericalFormatter> formatter) {
    auto field = KsTextField::make(frame);
    field->setWraps(false);
    field->setFontSize(kSmallFont);
    field->setControlSize(KsSmallControlSize);
    field->setFormatter(std::move(formatter));
    return field;
}

Ref<KsSlider> linearSlider(double min, double max) {
    auto slider = KsSlider::make(DyRect{{0, 0}, {40, 15}});
    slider->setControlSize(KsSmallControlSize);
    slider->setMinValue(min);
    slider->setMaxValue(max);
    return slider;
}

// The container of a two-control editor: the main control stretches, the auxiliary one keeps to
// the right edge.
Ref<KsView> container(DyRect frame, KsControl* main, KsControl* aux) {
    // The tags are how resetContainer finds the two controls again, so a custom layout built with
    // this function must keep them. A null auxiliary control is allowed, as for the pop-up menu.
    auto view = KsView::make(frame);
    view->setAutoresizingMask(KsViewWidthSizable);
    main->setTag(kVXParameterMainControlTag);
    main->setAutoresizingMask(KsViewWidthSizable);
    view->addSubview(main);
    if (aux) {
        aux->setTag(kVXParameterAuxiliaryControlTag);
        aux->setAutoresizingMask(KsViewMinXMargin);
        view->addSubview(aux);
    }
    return view;
}

// The fallback covers missing attributes as well as a key without a number.
double attributeDouble(const GFPort* port, const char* key, double fallback) {
    std::optional<KsDictionary> attributes = port->attributes();
    if (!attributes) return fallback;
    std::optional<double> v = attributes->findDouble(key);
    return v ? *v : fallback;
}

Ref<KsView> setupBoolean(VXPort* port) {
    auto box = KsButton::make(DyRect{{0, 0}, {20, 16}});
    box->setButtonType(KsButtonType::Switch);
    box->setControlSize(KsSmallControlSize);
    box->setFontSize(kSmallFont);
    box->sizeToFit();
    bindToPort(box.get(), "value", port, VXParameterDefaultBindingOptions());
    return box;
}

Ref<KsView> setupString(VXPort* port) {
    auto field = KsTextField::make(DyRect{{0, 0}, {100, 19}});
    field->setWraps(false);
    field->setFontSize(kSmallFont);
    field->setAutoresizingMask(KsViewWidthSizable);
    bindToPort(field.get(), "value", port, VXParameterDefaultBindingOptions());
    return field;
}

Ref<KsView> setupColor(VXPort* port) {
    auto well = KsColorWell::make(DyRect{{0, 0}, {50, 20}});
    bindToPort(well.get(), "value", port, VXParameterDefaultBindingOptions());
    return well;
}

// An image port's value in desktop form, drawn by the shared software image manager, and back: an
// image that keeps its file's bytes gives the port those bytes, others their TIFF form.
class ImagePortValueTransformer : public KsValueTransformer {
public:
    explicit ImagePortValueTransformer(VXPort* port) : port_(port) {}
    KsValue transformedValue(const KsValue& value) const override {
        auto* image = value.getIfObject<VXImage>();
        // An empty port, or a value of another kind, gives an empty value and so no picture. A
        // failed conversion does the same but is logged.
        if (!image) return KsValue();
        Ref<KsImage> desktop = VXImageCreateKsImage(image, VXImageManager::sharedSoftwareImageManager(), nullptr);
        if (!desktop) {
            GFLog("%@: Failed creating KsImage", port_.lock().get());
            return KsValue();
        }
        return KsValue(desktop);
    }
    KsValue reverseTransformedValue(const KsValue& value) const override {
        // The kept bytes are tried first, so such an image is not encoded again. An image whose
        // TIFF form comes out empty gives an empty value.
        if (auto* data = value.getIfObject<VXDataImage>()) return KsValue::data(data->imageData());
        if (auto* image = value.getIfObject<KsImage>()) {
            KsBytes tiff = image->TIFFRepresentation();
            return tiff.empty() ? KsValue() : KsValue::data(std::move(tiff));
        }
        return KsValue();
    }

private:
    // Held weakly, so the transformer does not keep the port alive. It is used just for the log
    // message.
    WeakRef<VXPort> port_;
};

Ref<KsView> setupImage(VXPort* port) {
    auto view = VXImageView::make(DyRect{{0, 0}, {70, 70}});
    view->setEditable(true);
    view->setImageFrameStyle(KsImageFrameStyle::Groove);
    // A copy is needed here: the defaults are shared, and a transformer set on them would apply to
    // other ports' bindings too.
    KsBindingOptions options = VXParameterDefaultBindingOptions();
    options.valueTransformer = makeRef<ImagePortValueTransformer>(port);
    bindToPort(view.get(), "value", port, options);
    return view;
}

// Fits the editors that are a single control, where the binding sits on the editor itself.
void resetSingle(VXPort*, KsView* editor) { unbindIfControl(editor, "value"); }

// Picks one of two layouts by the range. When both ends are known it is a slider with a field,
// otherwise a field with a circular slider. The cast relies on the registry, which enters this
// function for VXNumberPort and reaches it through that class or one derived from it.
Ref<KsView> setupNumber(VXPort* p) {
    auto* port = static_cast<VXNumberPort*>(p);
    // The slider attributes override the port's own limits, and NaN stands for no limit. A minimum
    // of 0 with a NaN maximum gives the field a lower bound of 0 and the circular slider, since a
    // linear one needs both ends.
    double min = attributeDouble(port, kFmAttributeSliderMin, port->minDoubleValue());
    double max = attributeDouble(port, kFmAttributeSliderMax, port->maxDoubleValue());
    const KsBindingOptions& options = VXParameterDefaultBindingOptions();
    auto formatter = VXNumericalFormatter::make();
    formatter->setAllowsFloats(true);
    if (!std::isnan(min)) formatter->setMinimum(min);
    if (!std::isnan(max)) formatter->setMaximum(max);
    if (!std::isnan(min) && !std::isnan(max)) {
        auto slider = linearSlider(min, max);
        auto field = numberField(DyRect{{50, 0}, {50, 19}}, formatter);
        Ref<KsView> editor = container(DyRect{{0, -4}, {100, 22}}, slider.get(), field.get());
        bindToPort(slider.get(), "value", port, options);
        bindToPort(field.get(), "value", port, options);
        return editor;
    }
    auto field = numberField(DyRect{{0, 0}, {76, 19}}, formatter);
    auto knob = VXCircularSlider::make(DyRect{{82, 0}, {18, 20}}, 1);
    Ref<KsView> editor = container(DyRect{{0, -4}, {100, 22}}, field.get(), knob.get());
    bindToPort(field.get(), "value", port, options);
    // The circular slider is bound through "realValue", not "value", and resetContainer has to use
    // the same name.
    bindToPort(knob.get(), "realValue", port, options);
    return editor;
}

// Chooses between three layouts: a pop-up menu when the port has menu items, a slider with a field
// when the maximum is usable, and a field with a circular slider otherwise.
Ref<KsView> setupIndex(VXPort* p) {
    auto* port = static_cast<VXIndexPort*>(p);
    uint64_t maxIndex = port->maxIndexValue();
    uint64_t minIndex = port->minIndexValue();
    std::vector<std::string> items = VXMenuItemsForPort(port);
    const KsBindingOptions& options = VXParameterDefaultBindingOptions();
    if (!items.empty()) {
        auto popup = KsPopUpButton::make(DyRect{{-2, -2}, {104, 22}});
        popup->setControlSize(KsSmallControlSize);
        popup->setFontSize(kSmallFont);
        bool separators = false;
        for (const std::string& entry : VXIndexMenuEntries(items, maxIndex)) {
            if (entry == "-") {
                popup->menu()->addItem(KsMenuItem::separatorItem());
                separators = true;
            } else {
                popup->menu()->addItem(makeRef<KsMenuItem>(entry));
            }
        }
        popup->selectItemAtIndex(0);
        Ref<KsView> editor = container(DyRect{{0, -4}, {100, 23}}, popup.get(), nullptr);
        KsBindingOptions popupOptions = options;
        // Separators take up menu rows but no port index, so the two numberings drift apart. With
        // the items A, - and B, index 1 is B but sits in row 2. Without separators row and index
        // agree and no transformer is needed.
        if (separators) popupOptions.valueTransformer = VXIndexMenuValueTransformer::transformerWithItems(items);
        bindToPort(popup.get(), "selectedIndex", port, popupOptions);
        return editor;
    }
    auto formatter = VXNumericalFormatter::make();
    formatter->setAllowsFloats(false);
    formatter->setMinimum(static_cast<double>(minIndex));
    // A maximum of 0 or 4294967295 gets no linear slider. The second value also leaves the field
    // without an upper bound, while 0 is still set as its maximum below.
    if (maxIndex != 0 && maxIndex != 4294967295ull) {
        formatter->setMaximum(static_cast<double>(maxIndex));
        auto slider = linearSlider(static_cast<double>(minIndex), static_cast<double>(maxIndex));
        auto field = numberField(DyRect{{50, 0}, {50, 19}}, formatter);
        Ref<KsView> editor = container(DyRect{{0, -4}, {100, 23}}, slider.get(), field.get());
        bindToPort(slider.get(), "value", port, options);
        bindToPort(field.get(), "value", port, options);
        return editor;
    }
    if (maxIndex != 4294967295ull) formatter->setMaximum(static_cast<double>(maxIndex));
    auto field = numberField(DyRect{{0, 1}, {76, 19}}, formatter);
    auto knob = VXCircularSlider::make(DyRect{{82, 1}, {18, 20}}, 8);
    Ref<KsView> editor = container(DyRect{{0, -4}, {100, 23}}, field.get(), knob.get());
    bindToPort(field.get(), "value", port, options);
    bindToPort(knob.get(), "realValue", port, options);
    return editor;
}

// Has to mirror the binding names used at setup: "selectedIndex" for a pop-up menu, "realValue"
// for a circular slider and "value" for the rest. The control's type decides, so a new kind of
// control with another binding name needs a case here.
void resetContainer(VXPort*, KsView* editor) {
    KsView* main = VXParameterControlWithTag(editor, kVXParameterMainControlTag);
    KsView* aux = VXParameterControlWithTag(editor, kVXParameterAuxiliaryControlTag);
    if (main) unbindIfControl(main, dynamic_cast<KsPopUpButton*>(main) ? "selectedIndex" : "value");
    if (aux) unbindIfControl(aux, dynamic_cast<VXCircularSlider*>(aux) ? "realValue" : "value");
}

void registerBuiltInEditors() {
    // Called with the registry's mutex held. Both lookup and registration come through here first,
    // so the built-in entries are in place before a custom one is stored and cannot overwrite it
    // later.
    static std::once_flag once;
    std::call_once(once, [] {
        auto& all = editors();
        all.emplace(VXBooleanPort::staticClass(), VXPortParameterEditor{&setupBoolean, &resetSingle});
        all.emplace(VXStringPort::staticClass(), VXPortParameterEditor{&setupString, &resetSingle});
        all.emplace(VXColorPort::staticClass(), VXPortParameterEditor{&setupColor, &resetSingle});
        all.emplace(VXImagePort::staticClass(), VXPortParameterEditor{&setupImage, &resetSingle});
        all.emplace(VXNumberPort::staticClass(), VXPortParameterEditor{&setupNumber, &resetContainer});
        all.emplace(VXIndexPort::staticClass(), VXPortParameterEditor{&setupIndex, &resetContainer});
    });
}

const VXPortParameterEditor* editorFor(const VXPort* port) {
    std::lock_guard<std::mutex> lock(gEditorsMutex);
    registerBuiltInEditors();
    // Starts at the port's own class, so an entry for a derived class wins over its base's. The
    // pointer returned outlives the lock, which works because a map does not move its elements on
    // insertion.
    for (const KsClass* c = port->ksClass(); c; c = c->superclass()) {
        auto it = editors().find(c);
        if (it != editors().end()) return &it->second;
    }
    return nullptr;
}

// The port a published port finally publishes (the port itself when it is not published).
VXPort* editedPort(VXPort* port) {
    // A published port may publish another published port, so the chain is followed to its end. If
    // an original is missing or not a VXPort, the last port reached is used.
    while (port && (port->_flags() & kVXPortFlagPublished)) {
        auto* original = dynamic_cast<VXPort*>(port->originalPort());
        if (!original) break;
        port = original;
    }
    return port;
}
}  // namespace

const KsBindingOptions& VXParameterDefaultBindingOptions() {
    // Built on first use and kept for the life of the process. Callers that need other settings
    // copy the options before changing them.
    static const KsBindingOptions* options = [] {
        auto* o = new KsBindingOptions();
        o->conditionallySetsEnabled = false;
        o->raisesForNotApplicableKeys = false;
        return o;
    }();
    return *options;
}

void VXRegisterPortParameterEditor(KsClass* portClass, VXPortParameterEditor editor) {
    // An existing entry for the class is replaced, and classes derived from it without an entry of
    // their own pick up the new editor as well. Editors already on screen are not rebuilt.
    std::lock_guard<std::mutex> lock(gEditorsMutex);
    registerBuiltInEditors();
    editors()[portClass] = editor;
}

Ref<KsView> VXPortSetupParameterView(VXPort* port) {
    // The controls are bound to the port finally published, on that port's own node. The result is
    // null when there is no port, no entry for its class or no setup function.
    port = editedPort(port);
    if (!port) return nullptr;
    const VXPortParameterEditor* editor = editorFor(port);
    return editor && editor->setup ? editor->setup(port) : nullptr;
}

void VXPortResetParameterView(VXPort* port, KsView* view) {
    // Follows the published chain as the setup does, so the same entry's reset function gets the
    // view. Unlike setup, a null port or a missing function raises an exception here.
    port = editedPort(port);
    const VXPortParameterEditor* editor = port ? editorFor(port) : nullptr;
    if (!editor || !editor->reset) KsException::raise(KsInternalInconsistencyException, "Function not implemented");
    editor->reset(port, view);
}

// The name is sought in the user info, then in the attributes, and last comes the port's key. A
// null port or one without a key gives an empty string.
std::string VXDisplayNameForPort(const GFPort* port) {
    if (!port) return {};
    if (const KsDictionary* info = port->_userInfo())
        if (const std::string* name = info->findString("name")) return *name;
    if (std::optional<KsDictionary> attributes = port->attributes())
        if (const std::string* name = attributes->findString("name")) return *name;
    return port->key().value_or(std::string());
}

std::vector<std::string> VXMenuItemsForPort(const GFPort* port) {
    std::vector<std::string> items;
    auto collect = [&](const KsDictionary* d) {
        if (!d) return false;
        const KsValue* menu = d->find("menu");
        const KsArray* array = menu ? menu->getIfArray() : nullptr;
        if (!array) return false;
        // An array counts as found even when it is empty, so an empty menu in the user info hides
        // the one in the attributes.
        for (const KsValue& v : *array) items.push_back(v.stringValue());
        return true;
    };
    if (!port) return items;
    if (collect(port->_userInfo())) return items;
    std::optional<KsDictionary> attributes = port->attributes();
    if (attributes) collect(&*attributes);
    return items;
}

// Lists one entry for each index from 0 to the maximum, with separators put in between. The items
// A, - and B with a maximum of 2 give A, -, B and (2), the last being a placeholder for an index
// without an item.
std::vector<std::string> VXIndexMenuEntries(const std::vector<std::string>& items, uint64_t maxIndex) {
    std::vector<std::string> entries;
    // Caps the menu at index 1024, so that a port with a huge maximum does not produce an endless
    // list.
    uint64_t last = std::min<uint64_t>(maxIndex, 1024);
    size_t s = 0;
    for (uint64_t i = 0; i <= last;) {
        // The count of separators passed so far shifts the index to its place in the items. A
        // separator raises that count and leaves the index alone, so the same index is tried again
        // on the next item.
        size_t at = s + static_cast<size_t>(i);
        if (at < items.size() && items[at] == "-") {
            entries.push_back("-");
            ++s;
            continue;
        }
        entries.push_back(at < items.size() ? items[at] : "(" + std::to_string(i) + ")");
        ++i;
    }
    return entries;
}

KsView* VXParameterControlWithTag(KsView* editor, int64_t tag) {
    if (!editor) return nullptr;
    // Looks at the direct subviews and returns the first control with the tag. Controls nested
    // deeper are not found.
    for (const auto& v : editor->subviews())
        if (auto* c = dynamic_cast<KsControl*>(v.get()); c && c->tag() == tag) return c;
    return nullptr;
}
