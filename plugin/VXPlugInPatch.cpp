/*
 * Runs one plug-in instance as a patch, passing on its life cycle, port values and saved state.
 * initWithIdentifier makes ports from the declared properties and then creates the instance. On
 * each execute, cached values of updated inputs are dropped before the plug-in runs; it reads
 * through _valueForInputPort and writes through _setValueForOutputPort, which convert between port
 * values and objects. executionLevel_ is 1 while the plug-in is started, enabled, disabled or
 * stopped, 2 while it executes or is asked for its next time, and 0 after each call.
 * _portFromSelector gives ports only at level 2.
 */
#include "plugin/VXPlugInPatch.h"

#include <algorithm>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImagePort.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "plugin/VXPlugIn.h"
#include "plugin/VXPlugInInputImage.h"
#include "plugin/VXPlugInOutputImage.h"
#include "plugin/detail/VXPlugInRegistryPrivate.h"
#include "plugin/detail/VXPlugInTextureReturn.h"
#include "render/VXOpenGLContext.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"

VX_REGISTER_PATCH_CLASS(VXPlugInPatch)

namespace {

// Port flag of the ports made from declared properties.
constexpr uint64_t kPropertyPortFlag = 0x1;

// Being noreturn, it can end a switch default in a function that must return a value.
[[noreturn]] void inconsistent(const GFReceiver& receiver, const char* selector) {
    GFThrowException(receiver, selector, KsGenericException, "Inconsistent state");
}

// Null both without an identifier and when no class can be had for it. The callers choose their
// own fallback.
KsClass* plugInClassOf(const GFIdentifier& identifier) {
    return identifier ? VXPlugIn::classForPlugInIdentifier(*identifier) : nullptr;
}

// Compares the class name itself, so an object of a subclass does not match, unlike with a cast.
// Null matches nothing.
bool isExactly(const KsObject* object, const char* className) {
    return object && object->ksClass()->name() == className;
}

// Runs a plug-in call at an execution level and puts the level back to 0 afterwards, also when
// the plug-in raises.
class LevelScope {
public:
    LevelScope(uint32_t& level, uint32_t value) : level_(level) { level_ = value; }
    ~LevelScope() { level_ = 0; }
    LevelScope(const LevelScope&) = delete;
    LevelScope& operator=(const LevelScope&) = delete;

private:
    uint32_t& level_;
};

void returnPendingTextures(VXContext* context) {
    // Textures go back only through an OpenGL context; with another kind of context nothing is
    // done.
    if (auto* gl = ksCast<VXOpenGLContext>(context)) detail::VXPlugInReturnPendingTextures(gl->openGLContext());
}

}  // namespace

void VXPlugInPatch::describeClass(VXPatchClassBuilder& c) {
    c.inspectorClass("VXPlugInInspector");
    // One patch class serves all plug-ins, so the modes are looked up by identifier and not fixed
    // for the class.
    c.executionMode([](const GFIdentifier& id) -> int32_t { return plugInExecutionModeWithIdentifier(id); });
    c.timeMode([](const GFIdentifier& id) -> int32_t { return plugInTimeModeWithIdentifier(id); });
    // Ports come from the plug-in's declared properties instead, in initWithIdentifier.
    c.createsIvarPorts(false);
    c.attributes([](KsClass* cls, const GFIdentifier& id) -> std::optional<KsDictionary> {
        // Without an identifier there is no plug-in to describe, so the general node attributes
        // answer.
        if (!id) return GFNode::attributesWithIdentifier(cls, id);
        return plugInAttributesWithIdentifier(id);
    });
    // Plug-ins run outside code: never in safe mode.
    c.safe(false);
}

VXPlugInPatch::VXPlugInPatch() = default;
VXPlugInPatch::~VXPlugInPatch() {
    if (plugIn_) {
        // Undo actions aimed at the instance would otherwise remain after its patch is gone.
        if (KsUndoManager* undo = undoManager()) undo->removeAllActionsWithTarget(plugIn_.get());
        // The instance is reference counted and may outlive the patch, so its pointer back must be
        // cleared.
        plugIn_->_setPatch(nullptr);
    }
}

KsDictionary VXPlugInPatch::plugInAttributesWithIdentifier(const GFIdentifier& identifier) {
    KsClass* cls = plugInClassOf(identifier);
    KsDictionary attributes = cls ? VXPlugIn::attributes(cls) : KsDictionary();
    // The fixed category comes first and the plug-in's own follow: a plug-in listing "Blur" ends
    // up with "- PlugIn", "Blur". A value that is not an array adds nothing.
    KsArray categories{KsValue("- PlugIn")};
    if (const KsValue* own = attributes.find(VXPlugInAttributeCategoriesKey))
        if (const KsArray* list = own->getIfArray())
            for (const KsValue& v : *list) categories.push_back(v);
    attributes.set(VXPlugInAttributeCategoriesKey, KsValue(categories));
    std::string resources;
    if (identifier)
        if (Ref<KsBundle> bundle = VXPlugInBundleForIdentifier(*identifier)) resources = bundle->resourcePath();
    KsArray examples;
    if (const KsValue* own = attributes.find(VXPlugInAttributeExamplesKey))
        if (const KsArray* list = own->getIfArray())
            for (const KsValue& v : *list) {
                const std::string* path = v.getIfString();
                if (!path) {
                    // An example that is not a string is passed on unchanged.
                    examples.push_back(v);
                    continue;
                }
                std::string expanded = KsString::expandingTildeInPath(*path);
                // Only relative paths are placed in the bundle: with resources at "/P/Res", "a/b"
                // becomes "/P/Res/a/b", while "/a/b" stays as it is. The tilde is expanded first,
                // so that a home path counts as absolute.
                if (expanded.empty() || expanded[0] != '/')
                    expanded = KsString::appendingPathComponent(resources, expanded);
                examples.push_back(KsValue(expanded));
            }
    attributes.set(VXPlugInAttributeExamplesKey, KsValue(examples));
    return attributes;
}

int32_t VXPlugInPatch::plugInExecutionModeWithIdentifier(const GFIdentifier& identifier) {
    KsClass* cls = plugInClassOf(identifier);
    // A class that cannot be had makes no patch (creation answers null), so its mode is moot.
    if (!cls) return kVXExecutionModeProcessor;
    switch (VXPlugIn::executionMode(cls)) {
        case kVXPlugInExecutionModeProvider: return kVXExecutionModeProvider;
        case kVXPlugInExecutionModeProcessor: return kVXExecutionModeProcessor;
        case kVXPlugInExecutionModeConsumer: return kVXExecutionModeConsumer;
        // A mode outside the three known ones raises rather than falling back to a default.
        default: inconsistent(staticClass(), "executionModeWithIdentifier:");
    }
}

int32_t VXPlugInPatch::plugInTimeModeWithIdentifier(const GFIdentifier& identifier) {
    KsClass* cls = plugInClassOf(identifier);
    if (!cls) return kVXTimeModeNone;
    switch (VXPlugIn::timeMode(cls)) {
        case kVXPlugInTimeModeNone:
        // Idle has no time mode of its own on the patch: it reports none here, and
        // initWithIdentifier sets the idle timebase instead.
        case kVXPlugInTimeModeIdle: return kVXTimeModeNone;
        case kVXPlugInTimeModeTimeBase: return kVXTimeModeTimebase;
        default: inconsistent(staticClass(), "timeModeWithIdentifier:");
    }
}

bool VXPlugInPatch::initWithIdentifier(const GFIdentifier& identifier) {
    // The registry logs why a class cannot be had.
    KsClass* cls = plugInClassOf(identifier);
    // Checked before the base class is initialised, so no ports are made for a plug-in that cannot
    // be had.
    if (!cls) return false;
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    const auto& inputs = VXPlugIn::inputPropertiesForClass(cls);
    const auto& outputs = VXPlugIn::outputPropertiesForClass(cls);
    hasPropertyPorts_ = !inputs.empty() || !outputs.empty();
    // The property ports are made before the instance, so they already exist while its constructor
    // runs.
    for (const auto& [key, portClass] : inputs) {
        VXPort* port = _addInputPortWithClass(portClass, key, VXPlugIn::attributesForPropertyPortWithKey(cls, key));
        // The flag marks ports that property accessors may use. _portFromSelector raises for a
        // port without it.
        if (port) port->_setFlags(kPropertyPortFlag);
    }
    for (const auto& [key, portClass] : outputs) {
        VXPort* port = _addOutputPortWithClass(portClass, key, VXPlugIn::attributesForPropertyPortWithKey(cls, key));
        if (port) port->_setFlags(kPropertyPortFlag);
    }
    inputValueCache_.clear();
    if (VXPlugIn::timeMode(cls) == kVXPlugInTimeModeIdle) updateTimebase(kVXTimebaseIdle);

    // A reference to the shared slot, through which code running during createInstance can find
    // this patch before _setPatch has been called.
    VXPlugInPatch*& creating = VXPlugIn::_patchBeingCreated();
    // Saved and put back so that creations may nest: if a plug-in's constructor creates another
    // plug-in patch, the outer one is current again afterwards. The catch block restores it on a
    // raise too.
    VXPlugInPatch* previous = creating;
    creating = this;
    Ref<KsObject> made;
    try {
        made = cls->createInstance();
    } catch (...) {
        creating = previous;
        throw;
    }
    creating = previous;
    plugIn_ = ksCast<VXPlugIn>(made);
    // An instance that is not a VXPlugIn fails the initialisation.
    if (!plugIn_) return false;
    plugIn_->_setPatch(this);
    return true;
}

// ---- ports ----

VXPort* VXPlugInPatch::_addInputPortWithClass(KsClass* portClass, const std::optional<std::string>& key,
                                              const std::optional<KsDictionary>& attributes) {
    const KsDictionary a = attributes.value_or(KsDictionary());
    KsDictionary portAttributes;
    if (const KsValue* name = a.find(VXPortAttributeNameKey)) portAttributes.set("name", *name);
    bool isIndex = portClass && portClass->name() == "VXIndexPort";
    bool isNumber = portClass && portClass->name() == "VXNumberPort";
    // A menu is honoured only on index ports and must come with a maximum value; without one the
    // call raises before any port is made.
    if (isIndex && a.contains(VXPortAttributeMenuItemsKey)) {
        if (!a.contains(VXPortAttributeMaximumValueKey))
            inconsistent(this, "_addInputPortWithClass:forKey:attributes:");
        portAttributes.set("menu", *a.find(VXPortAttributeMenuItemsKey));
    }
    VXPort* port = createInputWithPortClass(portClass, key, portAttributes);
    if (!port) return nullptr;
    auto number = [&](const char* k) -> std::optional<double> {
        const KsValue* v = a.find(k);
        return v ? v->getIfDouble() : std::nullopt;
    };
    // The range applies only if both the class name and the port's actual type agree. Other ports
    // ignore the minimum and maximum.
    if (auto* index = isIndex ? dynamic_cast<VXIndexPort*>(port) : nullptr) {
        // Negative limits become 0 before the cast, since converting a negative double to an
        // unsigned integer is undefined. So -3 gives 0, and 4.7 gives 4.
        if (auto max = number(VXPortAttributeMaximumValueKey)) index->setMaxIndexValue(uint64_t(std::max(0.0, *max)));
        if (auto min = number(VXPortAttributeMinimumValueKey)) index->setMinIndexValue(uint64_t(std::max(0.0, *min)));
    } else if (auto* n = isNumber ? dynamic_cast<VXNumberPort*>(port) : nullptr) {
        if (auto min = number(VXPortAttributeMinimumValueKey)) n->setMinDoubleValue(*min);
        if (auto max = number(VXPortAttributeMaximumValueKey)) n->setMaxDoubleValue(*max);
    }
    // Applied after the limits, so they are already in force when the default is set.
    if (const KsValue* value = a.find(VXPortAttributeDefaultValueKey)) {
        // Object ports take no default: one given is logged as failed without being tried. Either
        // way the port itself is kept.
        bool objectPort = (port->_flags() & kVXPortFlagObject) != 0;
        if (objectPort || !port->setValue(*value))
            logMessage("Failed setting default value for input port with key \"%@\"", key.value_or(std::string()));
    }
    return port;
}

VXPort* VXPlugInPatch::_addOutputPortWithClass(KsClass* portClass, const std::optional<std::string>& key,
                                               const std::optional<KsDictionary>& attributes) {
    // A consumer may not have output ports. The mode is also read from the plug-in class through
    // the identifier, and either answer is enough to raise.
    if (isConsumer() || plugInExecutionModeWithIdentifier(identifier()) == kVXExecutionModeConsumer)
        inconsistent(this, "_addOutputPortWithClass:forKey:attributes:");
    const KsDictionary a = attributes.value_or(KsDictionary());
    KsDictionary portAttributes;
    if (const KsValue* name = a.find(VXPortAttributeNameKey)) portAttributes.set("name", *name);
    VXPort* port = createOutputWithPortClass(portClass, key, portAttributes);
    if (!port) return nullptr;
    auto number = [&](const char* k) -> std::optional<double> {
        const KsValue* v = a.find(k);
        return v ? v->getIfDouble() : std::nullopt;
    };
    // Of the limits, an index output uses just the maximum; a number output uses both. A default
    // value is not read for outputs.
    if (portClass->name() == "VXIndexPort") {
        if (auto max = number(VXPortAttributeMaximumValueKey))
            static_cast<VXIndexPort*>(port)->setMaxIndexValue(uint64_t(std::max(0.0, *max)));
    } else if (portClass->name() == "VXNumberPort") {
        auto* n = static_cast<VXNumberPort*>(port);
        if (auto min = number(VXPortAttributeMinimumValueKey)) n->setMinDoubleValue(*min);
        if (auto max = number(VXPortAttributeMaximumValueKey)) n->setMaxDoubleValue(*max);
    }
    return port;
}

KsValue VXPlugInPatch::_valueForInputPort(VXPort* port) {
    if (!port)
        GFThrowException(this, "_valueForInputPort:", KsGenericException, "Argument \"%s\" cannot be null", "port");
    KsClass* base = port->baseClass();
    // Strings need no conversion, so they bypass the cache and are read from the port each time.
    if (base == VXStringPort::staticClass()) return port->value();
    auto cached = inputValueCache_.find(port);
    // The plug-in gets the same object until the port is updated. For an image this preserves the
    // conversions kept inside its VXPlugInInputImage.
    if (cached != inputValueCache_.end()) return cached->second;
    KsValue value;
    // A conversion that yields nothing is logged and hands the plug-in null; it is not cached,
    // so that the next read tries again.
    auto failed = [&]() {
        logMessage("%@: Object creation failed for input port \"%@\"", this, port->key().value_or(std::string()));
        return KsValue();
    };
    if (base == VXColorPort::staticClass()) {
        auto* color = static_cast<VXColorPort*>(port);
        Ref<DyColor> made = DyColor::makeRGB(color->redComponent(), color->greenComponent(), color->blueComponent(),
                                             color->alphaComponent());
        if (!made) return failed();
        value = KsValue(made);
    } else if (base == VXStructurePort::staticClass()) {
        VXStructure* structure = static_cast<VXStructurePort*>(port)->structureValue();
        // Without a structure the value stays null, which is not a failure: it is cached and
        // nothing is logged.
        if (structure) {
            // The exact port class decides the form the plug-in receives. A structure port of any
            // other class counts as a failed conversion.
            if (isExactly(port, "VXStructureDictionaryPort"))
                value = KsValue(structure->dictionaryRepresentation());
            else if (isExactly(port, "VXStructureArrayPort"))
                value = KsValue(structure->arrayRepresentation());
            else
                return failed();
        }
    } else if (base == VXImagePort::staticClass()) {
        VXImage* image = static_cast<VXImagePort*>(port)->imageValue();
        // A missing or infinite image reads as null without a log entry, and that null is cached
        // like a value.
        if (image && !image->isInfinite()) {
            Ref<VXPlugInInputImage> input = VXPlugInInputImage::make(image, renderingContext());
            if (!input) return failed();
            value = KsValue(Ref<KsObject>(input.get()));
        }
    } else {
        value = port->value();
        if (value.isNull()) return failed();
    }
    // Keyed by the port's address. execute removes the entries of updated ports; setup and cleanup
    // remove them all.
    inputValueCache_[port] = value;
    return value;
}

bool VXPlugInPatch::_setValueForOutputPort(const KsValue& value, VXPort* port) {
    if (!port)
        GFThrowException(this, "_setValue:forOutputPort:", KsGenericException, "Argument \"%s\" cannot be null",
                         "port");
    // Null goes straight to the port, ahead of the type checks below, which would refuse it.
    if (value.isNull()) return port->setValue(value);
    KsClass* base = port->baseClass();
    if (base == VXStringPort::staticClass()) {
        const std::string* s = value.getIfString();
        // No conversion is tried: a number sent to a string port is refused with false.
        if (!s) return false;
        static_cast<VXStringPort*>(port)->setStringValue(*s);
        return true;
    }
    if (base == VXColorPort::staticClass()) {
        DyColor* color = value.getIfObject<DyColor>();
        if (!color) return false;
        double rgba[4];
        color->getRGBA(rgba);
        static_cast<VXColorPort*>(port)->setRGBA(rgba[0], rgba[1], rgba[2], rgba[3]);
        return true;
    }
    if (base == VXStructurePort::staticClass()) {
        Ref<VXStructure> structure;
        // A dictionary port takes a dictionary or an array, an array port only an array. Any other
        // combination leaves the structure null and is refused below.
        if (isExactly(port, "VXStructureDictionaryPort")) {
            if (const KsDictionary* d = value.getIfDictionary())
                structure = VXStructure::makeWithDictionary(*d);
            else if (const KsArray* a = value.getIfArray())
                structure = VXStructure::makeWithArray(*a);
        } else if (isExactly(port, "VXStructureArrayPort")) {
            if (const KsArray* a = value.getIfArray()) structure = VXStructure::makeWithArray(*a);
        }
        if (!structure) return false;
        static_cast<VXStructurePort*>(port)->setStructureValue(KsValue(structure));
        return true;
    }
    if (base == VXImagePort::staticClass()) {
        auto* imagePort = static_cast<VXImagePort*>(port);
        // A finished image is passed through as it is; only other objects have to be output image
        // providers.
        if (VXImage* image = value.getIfObject<VXImage>()) {
            imagePort->setImageValue(value);
            (void)image;
            return true;
        }
        auto* source = dynamic_cast<VXPlugInOutputImageProvider*>(value.getIfObject());
        if (!source) return false;
        // An object with no area or no colour space cannot become a provider: the plug-in hears
        // false, the composition keeps playing.
        Ref<VXPlugOutputImage> provider = VXPlugOutputImage::make(value.getIfObject());
        if (!provider) {
            logMessage("%@: Cannot make an image of %@ (it needs bounds with an area and a colour space)", this,
                       value.getIfObject());
            return false;
        }
        Ref<VXImage> image = provider->createImageWithOptions(nullptr);
        if (!image) return false;
        // Colour matching is turned off through the image's metadata, because consumers see the
        // image and not the plug-in's object.
        if (!source->shouldColorMatch()) image->setMetadata(KsValue(true), "disableColorMatching", true);
        imagePort->setImageValue(KsValue(image));
        return true;
    }
    // Every remaining kind of port accepts numeric values only.
    if (!value.isNumeric()) return false;
    if (!port->setValue(value)) {
        logMessage("%@: Output port \"%@\" refused the value %@", this, port->key().value_or(std::string()), value);
        return false;
    }
    return true;
}

VXPort* VXPlugInPatch::_portFromSelector(const char* accessor) {
    // Below level 2 an accessor gets null instead of a port, so properties are not tied to ports
    // while the plug-in starts, stops, or is enabled or disabled.
    if (executionLevel_ < 2) return nullptr;
    std::string name(accessor);
    // Remembered by accessor name, so the prefix tests and the key lookup run once per accessor.
    auto found = propertyPorts_.find(name);
    if (found != propertyPorts_.end()) return found->second;
    GFPort* port = nullptr;
    // At least one character must follow the prefix. The getter's name is itself the key:
    // "inputSpeed" finds port "inputSpeed".
    if (name.size() >= 6 && name.compare(0, 5, "input") == 0) {
        port = portForKey(name);
    } else if (name.size() >= 10 && name.compare(0, 9, "setOutput") == 0) {
        // A setter's name is turned into a key: for "setOutputLevel", substr(9) leaves "Level",
        // giving "outputLevel".
        port = portForKey("output" + name.substr(9));
    }
    auto* vx = dynamic_cast<VXPort*>(port);
    // Covers an unknown accessor, a missing port and a port not made from a property alike. The
    // raise comes before the map is written, so failures are not remembered.
    if (!vx || !(vx->_flags() & kPropertyPortFlag)) inconsistent(this, "_portFromSelector:");
    propertyPorts_[name] = vx;
    return vx;
}

// ---- life cycle ----

bool VXPlugInPatch::setup(VXContext* context) {
    if (!plugIn_) return false;
    // A consumer needs an OpenGL context; without one it is refused before the plug-in hears of
    // the start.
    if (isConsumer() && !ksCast<VXOpenGLContext>(context)) return false;
    // Input images are made with a rendering context, so values from an earlier run must not carry
    // over into this one.
    inputValueCache_.clear();
    returnPendingTextures(context);
    LevelScope level(executionLevel_, 1);
    return plugIn_->startExecution(plugIn_.get());
}

void VXPlugInPatch::enable(VXContext*) {
    if (!plugIn_) return;
    LevelScope level(executionLevel_, 1);
    plugIn_->enableExecution(plugIn_.get());
}

double VXPlugInPatch::nextExecutionTime(VXContext*, double time, const KsDictionary& arguments) {
    // Without an instance the given time is returned unchanged.
    if (!plugIn_) return time;
    // Level 2, as in execute, because the plug-in may need its inputs to work out the time.
    LevelScope level(executionLevel_, 2);
    return plugIn_->executionTimeForContext(plugIn_.get(), time, arguments);
}

bool VXPlugInPatch::execute(VXContext* context, double time, const KsDictionary& arguments) {
    if (!plugIn_) return false;
    enumerateInputPortsWithOptions(0, [this](GFPort* p, size_t, bool*) {
        auto* port = dynamic_cast<VXPort*>(p);
        // Only updated ports lose their value. An unchanged image input keeps its object, and with
        // it the buffers already converted.
        if (port && port->wasUpdated()) inputValueCache_.erase(port);
    });
    // Done before the plug-in runs, so that it has its earlier textures back when it makes new
    // ones.
    returnPendingTextures(context);
    LevelScope level(executionLevel_, 2);
    return plugIn_->execute(plugIn_.get(), time, arguments);
}

void VXPlugInPatch::disable(VXContext*) {
    if (!plugIn_) return;
    LevelScope level(executionLevel_, 1);
    plugIn_->disableExecution(plugIn_.get());
}

void VXPlugInPatch::cleanup(VXContext* context) {
    if (!plugIn_) return;
    {
        // The inner block puts the level back to 0 before the cache is cleared and the textures
        // are returned.
        LevelScope level(executionLevel_, 1);
        plugIn_->stopExecution(plugIn_.get());
    }
    // Cleared only after stopExecution, during which the plug-in may still be using objects it got
    // from its inputs. Returning textures last also covers those given up while stopping.
    inputValueCache_.clear();
    returnPendingTextures(context);
}

void VXPlugInPatch::receiveMessage(const KsValue&, const std::string& name, const KsDictionary*) {
    // A change of rendering quality makes the present output outdated, so the patch asks to run
    // again. Other messages are ignored.
    if (name == "graphicsContext.qualityDidChange") setNeedsExecution();
}

void VXPlugInPatch::setUndoManager(KsUndoManager* manager) {
    // Must happen before the base class switches managers, while undoManager still answers the old
    // one. Setting the same manager again keeps the recorded actions.
    if (manager != undoManager() && plugIn_)
        if (KsUndoManager* current = undoManager()) current->removeAllActionsWithTarget(plugIn_.get());
    VXPatch::setUndoManager(manager);
}

// ---- state ----

std::optional<KsDictionary> VXPlugInPatch::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    KsClass* cls = plugIn_ ? plugIn_->ksClass() : nullptr;
    if (std::optional<std::vector<std::string>> keys = VXPlugIn::plugInKeys(cls)) {
        KsDictionary settings;
        for (const std::string& key : *keys) {
            KsValue value = plugIn_->serializedValueForKey(key);
            // Null settings are left out. setState passes null for a missing key, so they still
            // come back as null.
            if (!value.isNull()) settings.set(key, value);
        }
        if (!settings.empty()) state->set("plugInState", KsValue(settings));
    }
    std::optional<KsDictionary> inputs = _stateForPorts(_portsFromList(_inputPorts(), 0, kVXPortFlagSystem));
    std::optional<KsDictionary> outputs = _stateForPorts(_portsFromList(_outputPorts(), 0, kVXPortFlagSystem));
    // If the state of either port list cannot be had, there is no state at all rather than a
    // partial one.
    if (!inputs || !outputs) return std::nullopt;
    state->set("customInputPortStates", KsValue(*inputs));
    state->set("customOutputPortStates", KsValue(*outputs));
    return state;
}

bool VXPlugInPatch::setState(const KsDictionary& state) {
    // A failure here is remembered but does not stop the rest: settings and ports are still
    // restored, and the result is true only if every part succeeded.
    bool ok = VXPatch::setState(state);
    KsClass* cls = plugIn_ ? plugIn_->ksClass() : nullptr;
    if (std::optional<std::vector<std::string>> keys = VXPlugIn::plugInKeys(cls)) {
        const KsDictionary* saved = state.findDict("plugInState");
        for (const std::string& key : *keys) {
            const KsValue* value = saved ? saved->find(key) : nullptr;
            // A key absent from the saved state is set to null, not skipped, so a setting does not
            // silently keep its value from before the load.
            plugIn_->setSerializedValue(value ? *value : KsValue(), key);
        }
    }
    // Settings first: ports a plug-in makes when a setting changes exist by now.
    bool inputs = true, outputs = true;
    if (const KsDictionary* s = savedDictionary(state, "customInputPortStates", &inputs))
        inputs = const_cast<VXPlugInPatch*>(this)->_setStateForPorts(
            *s, _portsFromList(_inputPorts(), 0, kVXPortFlagSystem));
    if (const KsDictionary* s = savedDictionary(state, "customOutputPortStates", &outputs))
        outputs = _setStateForPorts(*s, _portsFromList(_outputPorts(), 0, kVXPortFlagSystem));
    return ok && inputs && outputs;
}

std::string VXPlugInPatch::description() const {
    // Can be called without an instance too, as when creation failed; the plug-in then shows as
    // "(null)".
    return KsFormat("<%s = %p | Plug-In = %@>", className().c_str(), this,
                    plugIn_ ? plugIn_->description() : std::string("(null)"));
}
