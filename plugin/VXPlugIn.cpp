// The plug-in base class: class answers, settings with undo and secure decoding, the port
// operations behind the host patch, and the execution context.
#include "plugin/VXPlugIn.h"

#include <algorithm>
#include <atomic>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "platform/Ks/core/KsUndoManager.h"
#include "platform/Ks/plist/KsCoding.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/KsApp/KsViewController.h"
#include "plugin/VXPlugInPatch.h"
#include "plugin/detail/VXPlugInTextureReturn.h"
#include "render/VXGraphicsContext.h"
#include "render/VXOpenGLContext.h"
#include "render/VXZGLContext.h"
#include "runtime/VXPort.h"
#include "runtime/VXRuntimeEventKeys.h"
#include "runtime/VXScalarPorts.h"

const char* const VXPlugInAttributeNameKey = "name";
const char* const VXPlugInAttributeDescriptionKey = "description";
const char* const VXPlugInAttributeCopyrightKey = "copyright";
const char* const VXPlugInAttributeCategoriesKey = "categories";
const char* const VXPlugInAttributeExamplesKey = "examples";
const char* const VXPlugInAttributeOrvanePrivateKey = "orvanePrivate";
const char* const VXPlugInExecutionArgumentEventKey = "VXRuntimeEventKey";
const char* const VXPlugInExecutionArgumentMouseLocationKey = "VXRuntimeMouseLocationKey";
const char* const VXPortAttributeDefaultValueKey = "VXPortAttributeDefaultValueKey";

namespace {

// Keeps the addresses of the name constants, so their text is read at lookup and not while this
// table is being initialised.
struct PixelFormatName {
    const char* const* name;
    VXPixelFormat* (*format)();
};
const PixelFormatName kPixelFormatNames[] = {
    {&VXPlugInPixelFormatARGB8, &VXPixelFormat::pixelFormatARGB8},
    {&VXPlugInPixelFormatBGRA8, &VXPixelFormat::pixelFormatBGRA8},
    {&VXPlugInPixelFormatRGBAf, &VXPixelFormat::pixelFormatRGBAf},
    {&VXPlugInPixelFormatI8, &VXPixelFormat::pixelFormatI8},
    {&VXPlugInPixelFormatIf, &VXPixelFormat::pixelFormatIf},
};

// Being noreturn, this can also end functions that answer a value, such as portClassFromType().
[[noreturn]] void inconsistent(const KsObject* receiver, const char* selector) {
    GFThrowException(receiver, selector, KsGenericException, "Inconsistent state");
}

// Null for a null port and for one that is no VXPort, so callers can pass in the answer of
// portForKey() untested.
VXPort* asPort(GFPort* port) { return dynamic_cast<VXPort*>(port); }

// Two references to one object are the same without asking ==; everything else is left to ==.
bool sameValue(const KsValue& a, const KsValue& b) {
    if (a.isObject() && b.isObject() && a.getIfObject() == b.getIfObject()) return true;
    return a == b;
}

// Whether the value is a property list (the kinds a composition file holds).
bool isPropertyListScalar(const KsValue& v) { return v.isString() || v.isNumeric() || v.isDate(); }

}  // namespace

// An unknown name answers null, which checkedFormat() turns into an exception for the plug-in.
VXPixelFormat* VXPlugInPixelFormatFromName(const std::string& name) {
    for (const PixelFormatName& entry : kPixelFormatNames)
        if (name == *entry.name) return entry.format();
    return nullptr;
}

// Formats are compared by address, so this relies on each factory answering the same object at
// every call. A null or unlisted format gives an empty name.
std::string VXPlugInNameFromPixelFormat(const VXPixelFormat* format) {
    if (!format) return {};
    for (const PixelFormatName& entry : kPixelFormatNames)
        if (entry.format() == format) return *entry.name;
    return {};
}

// ---- class records ----

KS_DEFINE_CLASS_EXTENSION(VXPlugInClassRecord)

VXPlugInClassRecord* VXPlugInClassRecord::inheritedFrom(const KsClass* superclass) {
    auto* record = new VXPlugInClassRecord();  // class records live as long as the process
    // A subclass starts from a copy of its superclass's record, so it need only state what
    // differs. A superclass without a record leaves the defaults.
    if (const VXPlugInClassRecord* inherited = of(superclass)) {
        *record = *inherited;
        // These two lists name what a class declares itself, so the superclass's entries must not
        // be carried over.
        record->ownInterfaces.clear();
        record->ownProperties.clear();
    }
    return record;
}

KsClass* VXPlugInClassDefine(const char* name, KsClass* superclass, KsClass::Factory factory,
                             const VXPlugInClassRecord* record) {
    return KsClass::define(name, superclass, std::move(factory), 0, {KsClass::extensionEntry(record)});
}

// The class is defined once, on the first call. Its factory throws, because only subclasses, which
// bring their own factory to VXPlugInClassDefine(), can be instantiated.
KsClass* VXPlugIn::staticClass() {
    static KsClass* record = VXPlugInClassDefine(
        "VXPlugIn", KsObject::staticClass(),
        []() -> Ref<KsObject> {
            GFThrowException(VXPlugIn::staticClass(), "alloc", KsGenericException,
                             "\"%@\" is an abstract class that cannot be instantiated", std::string("VXPlugIn"));
        },
        new VXPlugInClassRecord());
    return record;
}
KS_REGISTER_CLASS(VXPlugIn)

void VXPlugIn::describePlugIn(VXPlugInClassBuilder&) {}

// The constructor takes its patch from this slot, so whoever creates a plug-in has to fill it
// beforehand on the same thread. A plug-in constructed while the slot is null has no patch, which
// is why the methods below test for one.
VXPlugInPatch*& VXPlugIn::_patchBeingCreated() {
    static thread_local VXPlugInPatch* patch = nullptr;
    return patch;
}

VXPlugIn::VXPlugIn() : patch_(_patchBeingCreated()) {}
VXPlugIn::~VXPlugIn() = default;

// A class whose record has no attributes function is named after itself in angle brackets: a class
// Blur answers "<Blur>". A null class answers "<(null)>".
KsDictionary VXPlugIn::attributes(const KsClass* cls) {
    const VXPlugInClassRecord* record = VXPlugInClassRecord::of(cls);
    if (record && record->attributes) return record->attributes();
    KsDictionary a;
    a.set(VXPlugInAttributeNameKey, KsValue("<" + (cls ? cls->name() : std::string("(null)")) + ">"));
    return a;
}

std::optional<KsDictionary> VXPlugIn::attributesForPropertyPortWithKey(const KsClass* cls, const std::string& key) {
    const VXPlugInClassRecord* record = VXPlugInClassRecord::of(cls);
    return record && record->attributesForPropertyPortWithKey ? record->attributesForPropertyPortWithKey(key)
                                                              : std::nullopt;
}

std::optional<std::vector<std::string>> VXPlugIn::sortedPropertyPortKeys(const KsClass* cls) {
    const VXPlugInClassRecord* record = VXPlugInClassRecord::of(cls);
    return record ? record->sortedPropertyPortKeys : std::nullopt;
}

// A class without a record counts as a processor here and, in timeMode(), as having no time mode.
int64_t VXPlugIn::executionMode(const KsClass* cls) {
    const VXPlugInClassRecord* record = VXPlugInClassRecord::of(cls);
    return record ? record->executionMode : kVXPlugInExecutionModeProcessor;
}

int64_t VXPlugIn::timeMode(const KsClass* cls) {
    const VXPlugInClassRecord* record = VXPlugInClassRecord::of(cls);
    return record ? record->timeMode : kVXPlugInTimeModeNone;
}

std::optional<std::vector<std::string>> VXPlugIn::plugInKeys(const KsClass* cls) {
    const VXPlugInClassRecord* record = VXPlugInClassRecord::of(cls);
    return record ? record->plugInKeys : std::nullopt;
}

// ---- instance operations ----

bool VXPlugIn::startExecution(VXPlugInContext*) { return true; }
void VXPlugIn::enableExecution(VXPlugInContext*) {}
// Unless overridden, a plug-in runs at the time it is asked about.
double VXPlugIn::executionTimeForContext(VXPlugInContext*, double time, const KsDictionary&) { return time; }
bool VXPlugIn::execute(VXPlugInContext*, double, const KsDictionary&) { return true; }
void VXPlugIn::disableExecution(VXPlugInContext*) {}
void VXPlugIn::stopExecution(VXPlugInContext*) {}

// The old name forwards to executionTimeForContext(), so callers of either get the subclass's
// override.
double VXPlugIn::nextRecommendedExecutionTime(VXPlugInContext* context, double time, const KsDictionary& arguments) {
    NotifyDeprecatedAPI("-[VXPlugIn nextRecommendedExecutionTime:forTime:withArguments:]");
    return executionTimeForContext(context, time, arguments);
}

std::string VXPlugIn::description() const { return KsFormat("<%s %p>", className().c_str(), this); }

// ---- settings ----

namespace {
// Decides which keys are settings. A class that answers no list has none, and its keys then take
// the plain key-value route in the setters below.
bool listsKey(const KsClass* cls, const std::string& key) {
    std::optional<std::vector<std::string>> keys = VXPlugIn::plugInKeys(cls);
    return keys && std::find(keys->begin(), keys->end(), key) != keys->end();
}
}  // namespace

Ref<KsViewController> VXPlugIn::createViewController() { return nullptr; }

// Changes a setting in a fixed order: validate, compare with the old value, store, tell observers,
// register the undo, then tell the patch. A refused or unchanged value ends the call early, so it
// leaves no undo step and does not mark the patch as updated.
void VXPlugIn::setValueForKey(const KsValue& value, const std::string& key) {
    if (!listsKey(ksClass(), key)) {
        KsKeyValueCoding::setValueForKey(value, key);
        return;
    }
    // Validation works on a copy that it may alter; what it leaves there is what gets compared and
    // stored.
    KsValue checked = value;
    std::string error;
    if (!validateValueForKey(checked, key, &error)) {
        if (GFLogErrors()) GFLog("<ERROR> %@: Validation for Plug-In key \"%@\" failed: %@", this, key, error);
        return;
    }
    // The old value has to be read before the store, as both the comparison and the undo need it.
    KsValue old = valueForKey(key);
    if (sameValue(old, checked)) return;
    // Observers of a setting hear of its change (an entry of the class's table may tell them itself).
    const KsPropertyAccessor* entry = KsPropertyTable::find(ksClass(), key);
    // A table entry that has a setter and notifies by itself would otherwise make observers hear
    // of one change twice.
    bool announces = !(entry && entry->set && entry->notifiesObservers);
    if (announces) willChangeValueForKey(key);
    KsKeyValueCoding::setValueForKey(checked, key);
    if (announces) didChangeValueForKey(key);
    // Undo and the update notice belong to the patch; without one the value is merely stored.
    if (!patch_) return;
    if (KsUndoManager* undo = patch_->undoManager()) {
        // The reference keeps the plug-in alive as long as the undo step exists. Undoing goes
        // through setValueForKey() again, so it is validated, observed and registers the reverse
        // change in turn.
        Ref<VXPlugIn> self(this);
        undo->registerUndo(this, [self, old, key] { self->setValueForKey(old, key); });
    }
    patch_->stateUpdated();
}

KsValue VXPlugIn::valueForKey(const std::string& key) const { return KsKeyValueCoding::valueForKey(key); }

// Settings for which the class offers no accessor live in `settings_`. One that has not been set
// reads as null instead of raising the undefined-key error.
KsValue VXPlugIn::valueForUndefinedKey(const std::string& key) const {
    if (listsKey(ksClass(), key)) return settings_.get(key).value_or(KsValue());
    return KsKeyValueCoding::valueForUndefinedKey(key);
}

void VXPlugIn::setValueForUndefinedKey(const KsValue& value, const std::string& key) {
    if (!listsKey(ksClass(), key)) {
        KsKeyValueCoding::setValueForUndefinedKey(value, key);
        return;
    }
    // Null is stored by removing the entry, and valueForUndefinedKey() answers null for a missing
    // one, so the two agree.
    if (value.isNull())
        settings_.remove(key);
    else
        settings_.set(key, value);
}

// Null for a setting that cannot hold it becomes 0. The base setter is called directly, so the 0
// does not pass through this class's validation and registers no undo step of its own.
void VXPlugIn::setNilValueForKey(const std::string& key) {
    if (!listsKey(ksClass(), key)) {
        KsKeyValueCoding::setNilValueForKey(key);
        return;
    }
    KsKeyValueCoding::setValueForKey(KsValue(int64_t(0)), key);
}

// Gives a value a composition file can hold: null, strings, numbers, dates and pure property lists
// stay as they are, and other objects are archived into data.
KsValue VXPlugIn::serializedValueForKey(const std::string& key) const {
    KsValue value = valueForKey(key);
    if (value.isNull() || isPropertyListScalar(value)) return value;
    // A container may hold objects that are no property list, so its contents are tested too; if
    // they fail, the whole container is archived.
    if ((value.isArray() || value.isDictionary()) && value.isPropertyList()) return value;
    if (value.isData()) return value;
    std::optional<KsBytes> archive;
    try {
        archive = KsKeyedArchiver::archivedDataWithRootObject(value);
    } catch (const KsException&) {
        // An exception from the archiver and an empty answer are treated alike, as an inconsistent
        // state reported under this method's name.
        archive.reset();
    }
    if (!archive) inconsistent(this, "serializedValueForKey:");
    return KsValue::data(std::move(*archive));
}

// Data is decoded as an archive; other kinds are taken as they stand. Both end in
// setValueForKey(), so a loaded value is validated like one the user sets and registers an undo
// step when the plug-in has a patch.
void VXPlugIn::setSerializedValue(const KsValue& value, const std::string& key) {
    if (const KsBytes* data = value.getIfData()) {
        // Saved settings come from composition files: only property lists and the classes the
        // plug-in declares for the key may come out of them.
        std::vector<const KsClass*> allowed;
        if (const VXPlugInClassRecord* record = VXPlugInClassRecord::of(ksClass())) {
            // A key without an entry leaves `allowed` empty, so an archive that needs a class of
            // its own has to have that class declared in settingClasses.
            auto found = record->settingClasses.find(key);
            if (found != record->settingClasses.end()) allowed = found->second;
        }
        Ref<KsError> error;
        std::optional<KsValue> decoded = KsKeyedUnarchiver::unarchiveObjectWithData(*data, allowed, &error);
        if (!decoded) {
            GFLog("<ERROR> %@: Could not decode the saved value of Plug-In key \"%@\": %@", this, key,
                  error ? error->localizedDescription() : std::string("unknown error"));
            // The setting is asked to go to null, so a value from before the load does not pass
            // for the saved one.
            setValueForKey(KsValue(), key);
            return;
        }
        setValueForKey(*decoded, key);
        return;
    }
    setValueForKey(value, key);
}

// ---- ports ----

KsValue VXPlugIn::valueForInputKey(const std::string& key) const {
    // Port values can be reached by key only from execution level 2 up, while ports are added and
    // removed only at level 0 (see checkPortEditing()), so the two cannot mix. Below level 2 the
    // answer is null.
    if (!patch_ || patch_->_executionLevel() < 2) return KsValue();
    return patch_->_valueForInputPort(asPort(patch_->portForKey(key)));
}

bool VXPlugIn::didValueForInputKeyChange(const std::string& key) const {
    if (!patch_ || patch_->_executionLevel() < 2) return false;
    VXPort* port = asPort(patch_->portForKey(key));
    // A key without a port counts as unchanged.
    return port && port->wasUpdated();
}

bool VXPlugIn::setValueForOutputKey(const KsValue& value, const std::string& key) {
    // False tells the caller that nothing was written, as the patch is not at a level that accepts
    // output.
    if (!patch_ || patch_->_executionLevel() < 2) return false;
    return patch_->_setValueForOutputPort(value, asPort(patch_->portForKey(key)));
}

namespace {
// Classes are looked up by name at the time of the call. A structure gets the dictionary port; the
// array variant cannot be asked for here, though the structure accessors accept it. An unknown
// type throws under the caller's selector.
KsClass* portClassFromType(const KsObject* receiver, const char* selector, const std::string& type) {
    struct Entry {
        const char* const* name;
        const char* className;
    };
    static const Entry kTypes[] = {
        {&VXPortTypeBoolean, "VXBooleanPort"},
        {&VXPortTypeIndex, "VXIndexPort"},
        {&VXPortTypeNumber, "VXNumberPort"},
        {&VXPortTypeString, "VXStringPort"},
        {&VXPortTypeColor, "VXColorPort"},
        {&VXPortTypeImage, "VXImagePort"},
        {&VXPortTypeStructure, "VXStructureDictionaryPort"},
    };
    for (const Entry& e : kTypes)
        if (type == *e.name) return KsClass::named(e.className);
    inconsistent(receiver, selector);
}

// Throws unless the plug-in has a patch at execution level 0, and only then looks at the key.
// Callers may use `patch_` and the key without further tests once this returns.
void checkPortEditing(const VXPlugIn* plugIn, const char* selector, const std::optional<std::string>& key) {
    if (!plugIn->patch() || plugIn->patch()->_executionLevel() != 0) inconsistent(plugIn, selector);
    if (!key) GFThrowException(plugIn, selector, KsGenericException, "Argument \"%s\" cannot be null", "key");
}
}  // namespace

void VXPlugIn::addInputPortWithType(const std::string& type, const std::optional<std::string>& key,
                                    const std::optional<KsDictionary>& attributes) {
    const char* selector = "addInputPortWithType:forKey:withAttributes:";
    checkPortEditing(this, selector, key);
    patch_->_addInputPortWithClass(portClassFromType(this, selector, type), key, attributes);
}

void VXPlugIn::addOutputPortWithType(const std::string& type, const std::optional<std::string>& key,
                                     const std::optional<KsDictionary>& attributes) {
    const char* selector = "addOutputPortWithType:forKey:withAttributes:";
    checkPortEditing(this, selector, key);
    patch_->_addOutputPortWithClass(portClassFromType(this, selector, type), key, attributes);
}

void VXPlugIn::removeInputPortForKey(const std::string& key) {
    checkPortEditing(this, "removeInputPortForKey:", key);
    // The cached value is dropped first, while the port still exists to be looked up by. An
    // unknown key skips this step.
    if (VXPort* port = asPort(patch_->portForKey(key))) patch_->_dropCachedValue(port);
    patch_->deleteInputForKey(key);
}

void VXPlugIn::removeOutputPortForKey(const std::string& key) {
    checkPortEditing(this, "removeOutputPortForKey:", key);
    patch_->deleteOutputForKey(key);
}

// ---- supplied accessors ----

namespace {
enum class Reader { Double, Bool, Index, Color, Object, Image, String };

// The accessor's port class must be one the reader or writer type serves; the first use of each
// name on a class decides, and a mismatch is a programming error of the plug-in.
void checkAccessor(const VXPlugIn* plugIn, const char* name, bool input, const std::vector<const char*>& classes) {
    std::string accessor(name);
    std::string key;
    if (input) {
        // The bare prefix is refused too, since it names no property. An input accessor is its own
        // key: "inputRadius" reads the port "inputRadius".
        if (accessor.size() <= 5 || accessor.compare(0, 5, "input") != 0) inconsistent(plugIn, name);
        key = accessor;
    } else {
        if (accessor.size() <= 9 || accessor.compare(0, 9, "setOutput") != 0) inconsistent(plugIn, name);
        // Skips the nine letters of "setOutput": "setOutputLevel" becomes "output" + "Level", the
        // key "outputLevel".
        key = "output" + accessor.substr(9);
    }
    KsClass* cls = plugIn->ksClass();
    const auto& list = input ? VXPlugIn::inputPropertiesForClass(cls) : VXPlugIn::outputPropertiesForClass(cls);
    // Class names are compared exactly, so a port of a derived class is not accepted. A key that
    // is not among the declared properties throws as well.
    for (const auto& [k, portClass] : list) {
        if (k != key) continue;
        for (const char* c : classes)
            if (portClass->name() == c) return;
        inconsistent(plugIn, name);
    }
    inconsistent(plugIn, name);
}

// Finds the port behind a generated accessor. Without a patch the check still runs, so a wrong
// accessor throws, but the answer is null: the number, boolean and index accessors then fall back
// to 0 or do nothing, while the others throw through nullPort().
VXPort* accessorPort(const VXPlugIn* plugIn, const char* name, bool input, const std::vector<const char*>& classes) {
    // Checked once per accessor and patch: the port the patch resolved it to is kept.
    if (VXPlugInPatch* patch = plugIn->patch())
        if (VXPort* port = patch->_resolvedPortForSelector(name)) return port;
    checkAccessor(plugIn, name, input, classes);
    return plugIn->patch() ? plugIn->patch()->_portFromSelector(name) : nullptr;
}

[[noreturn]] void nullPort(const VXPlugIn* plugIn, const char* selector) {
    GFThrowException(plugIn, selector, KsGenericException, "Argument \"%s\" cannot be null", "port");
}
}  // namespace

// Numbers, booleans and indexes are read straight from the port's typed value, not through the
// patch's _valueForInputPort() as objects are. No port gives 0.
double VXPlugIn::_readDoubleProperty(const char* reader) const {
    auto* port = dynamic_cast<VXNumberPort*>(accessorPort(this, reader, true, {"VXNumberPort"}));
    return port ? port->doubleValue() : 0;
}

bool VXPlugIn::_readBoolProperty(const char* reader) const {
    auto* port = dynamic_cast<VXBooleanPort*>(accessorPort(this, reader, true, {"VXBooleanPort"}));
    return port && port->booleanValue();
}

uint64_t VXPlugIn::_readIndexProperty(const char* reader) const {
    auto* port = dynamic_cast<VXIndexPort*>(accessorPort(this, reader, true, {"VXIndexPort"}));
    return port ? port->indexValue() : 0;
}

Ref<DyColor> VXPlugIn::_readColorProperty(const char* reader) const {
    VXPort* port = accessorPort(this, reader, true, {"VXColorPort"});
    // This test also protects `patch_` below, because accessorPort() answers a port only when
    // there is a patch.
    if (!port) nullPort(this, "_valueForInputPort:");
    return Ref<DyColor>(patch_->_valueForInputPort(port).getIfObject<DyColor>());
}

std::string VXPlugIn::_readStringProperty(const char* reader) const {
    VXPort* port = accessorPort(this, reader, true, {"VXStringPort"});
    if (!port) nullPort(this, "_valueForInputPort:");
    KsValue value = patch_->_valueForInputPort(port);
    const std::string* s = value.getIfString();
    // A port that holds no string, null included, reads as an empty one.
    return s ? *s : std::string();
}

KsValue VXPlugIn::_readObjectProperty(const char* reader) const {
    // Structures come as dictionary or array ports, and the value is passed on as it is, so the
    // plug-in has to be ready for both.
    VXPort* port = accessorPort(this, reader, true, {"VXStructureDictionaryPort", "VXStructureArrayPort"});
    if (!port) nullPort(this, "_valueForInputPort:");
    return patch_->_valueForInputPort(port);
}

VXPlugInInputImageSource* VXPlugIn::_readImageProperty(const char* reader) const {
    VXPort* port = accessorPort(this, reader, true, {"VXImagePort"});
    if (!port) nullPort(this, "_valueForInputPort:");
    // Null when the port holds no object, or one that does not offer the input image interface.
    return dynamic_cast<VXPlugInInputImageSource*>(patch_->_valueForInputPort(port).getIfObject());
}

// Without a port the value is dropped silently, as in the boolean and index writers;
// _writeObjectProperty() throws instead.
void VXPlugIn::_writeDoubleProperty(const char* writer, double value) {
    if (auto* port = dynamic_cast<VXNumberPort*>(accessorPort(this, writer, false, {"VXNumberPort"})))
        port->setDoubleValue(value);
}

void VXPlugIn::_writeBoolProperty(const char* writer, bool value) {
    if (auto* port = dynamic_cast<VXBooleanPort*>(accessorPort(this, writer, false, {"VXBooleanPort"})))
        port->setBooleanValue(value);
}

void VXPlugIn::_writeIndexProperty(const char* writer, uint64_t value) {
    if (auto* port = dynamic_cast<VXIndexPort*>(accessorPort(this, writer, false, {"VXIndexPort"})))
        port->setIndexValue(value);
}

void VXPlugIn::_writeObjectProperty(const char* writer, const KsValue& value) {
    // One writer serves all object-valued outputs, so it accepts five port classes where the typed
    // writers accept one.
    VXPort* port = accessorPort(
        this, writer, false,
        {"VXColorPort", "VXStringPort", "VXStructureDictionaryPort", "VXStructureArrayPort", "VXImagePort"});
    if (!port) nullPort(this, "_setValue:forOutputPort:");
    patch_->_setValueForOutputPort(value, port);
}

// ---- the execution context ----

namespace {
VXContext* renderingContextOf(const VXPlugIn* plugIn) {
    return plugIn->patch() ? plugIn->patch()->renderingContext() : nullptr;
}
// Keys that begin with a dot, such as ".options", are kept from plug-ins: they read as missing,
// writes to them are ignored, and userInfo() leaves them out.
bool isPrivateKey(const std::string& key) { return !key.empty() && key[0] == '.'; }
}  // namespace

// Climbs from the patch through the graphs around it. The nearest node whose ".options" is a
// dictionary decides: if that holds no URL the answer is null, and graphs further out are not
// asked.
Ref<KsURL> VXPlugIn::compositionURL() const {
    for (const GFNode* node = patch_; node; node = node->graph()) {
        std::optional<KsValue> options = node->_getUserInfo(".options");
        const KsDictionary* d = options ? options->getIfDictionary() : nullptr;
        if (!d) continue;
        const KsValue* value = d->find("compositionURL");
        if (!value) return nullptr;
        // The option may be a URL object or its text; another kind of value gives null.
        if (KsURL* url = value->getIfObject<KsURL>()) return Ref<KsURL>(url);
        if (const std::string* text = value->getIfString()) return KsURL::URLWithString(*text);
        return nullptr;
    }
    return nullptr;
}

void VXPlugIn::_logPlugInMessage(const std::string& message) const {
    if (patch_)
        patch_->_logMessage(message);
    else
        GFLog("%@", message);
}

KsValue VXPlugIn::userInfoValueForKey(const std::string& key) const {
    VXContext* context = renderingContextOf(this);
    if (!context || isPrivateKey(key)) return KsValue();
    return context->userInfo().get(key).value_or(KsValue());
}

void VXPlugIn::setUserInfoValueForKey(const KsValue& value, const std::string& key) {
    VXContext* context = renderingContextOf(this);
    if (!context || isPrivateKey(key)) return;
    // Null removes the entry, so the key also disappears from userInfo().
    if (value.isNull())
        context->userInfo().remove(key);
    else
        context->userInfo().set(key, value);
}

// Answers a filtered copy, so changing it does not change the context; setUserInfoValueForKey()
// does that.
KsDictionary VXPlugIn::userInfo() const {
    VXContext* context = renderingContextOf(this);
    KsDictionary visible;
    if (!context) return visible;
    for (const auto& [key, value] : context->userInfo())
        if (!isPrivateKey(key)) visible.set(key, value);
    return visible;
}

DyColorSpace* VXPlugIn::colorSpace() const {
    auto* graphics = ksCast<VXGraphicsContext>(renderingContextOf(this));
    return graphics ? graphics->colorSpace() : nullptr;
}

// Null at each missing link: no patch, no rendering context, one that is not OpenGL, or one
// without a GL context yet.
ZGLContextObj VXPlugIn::ZGLContext() const {
    auto* gl = ksCast<VXOpenGLContext>(renderingContextOf(this));
    return gl && gl->openGLContext() ? gl->openGLContext()->ZGLContext() : nullptr;
}

// Without a graphics context the rectangle is the default one, so callers should not divide by its
// size untested.
DyRect VXPlugIn::bounds() const {
    auto* graphics = ksCast<VXGraphicsContext>(renderingContextOf(this));
    return graphics ? graphics->bounds() : DyRect{};
}

namespace {
// Carries the plug-in's callback and context through the single `info` pointer of the pixel
// buffer. The buffer's release call frees it; if making the buffer throws, the maker has to.
struct BufferRelease {
    VXPlugInBufferReleaseCallback callback;
    void* context;
};

void releasePlugInBuffer(void* backing, void* info) {
    auto* record = static_cast<BufferRelease*>(info);
    // The record is still needed for the callback, so it is deleted after it. This may run only
    // once per record.
    record->callback(backing, record->context);
    delete record;
}

VXPixelFormat* checkedFormat(const VXPlugIn* plugIn, const char* selector, const std::string& name,
                             DyColorSpace* colorSpace) {
    VXPixelFormat* format = VXPlugInPixelFormatFromName(name);
    // An unknown format name and a colour space that does not fit the format throw the same
    // message.
    if (!format || !format->isValidColorSpace(colorSpace))
        GFThrowException(plugIn, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "pixelFormat",
                         "[pixelFormat isValidColorSpace:colorSpace]");
    return format;
}

void markColorMatching(VXImage* image, bool shouldColorMatch) {
    // The mark is set only to switch matching off; an image without it is left to the default.
    if (image && !shouldColorMatch) image->setMetadata(KsValue(true), "disableColorMatching", true);
}
}  // namespace

// Wrong arguments throw, and unusable sizes or memory answer null, both before the record exists.
// The callback thus belongs to a buffer that has been offered the memory, and the plug-in has to
// keep the memory valid until it is called.
Ref<VXImage> VXPlugIn::outputImageProviderFromBufferWithPixelFormat(const std::string& pixelFormat, size_t pixelsWide,
                                                                    size_t pixelsHigh, const void* baseAddress,
                                                                    size_t rowBytes,
                                                                    VXPlugInBufferReleaseCallback releaseCallback,
                                                                    void* releaseContext, DyColorSpace* colorSpace,
                                                                    bool shouldColorMatch) {
    const char* selector =
        "outputImageProviderFromBufferWithPixelFormat:pixelsWide:pixelsHigh:baseAddress:bytesPerRow:releaseCallback:"
        "releaseContext:colorSpace:shouldColorMatch:";
    VXPixelFormat* format = checkedFormat(this, selector, pixelFormat, colorSpace);
    if (reinterpret_cast<uintptr_t>(baseAddress) % 16)
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "baseAddress",
                         "baseAddress % 16 == 0");
    // Rows are padded to 16 bytes: 101 pixels of 4 bytes take 404, so the plug-in passes 416 = 26
    // × 16.
    if (rowBytes % 16)
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" does not verify \"%s\"", "rowBytes",
                         "rowBytes % 16 == 0");
    if (!releaseCallback)
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "callback");
    // Memory the buffer cannot take stays the plug-in's, with no callback.
    if (!pixelsWide || !pixelsHigh || !baseAddress || rowBytes < format->packedBytesPerRowForWidth(pixelsWide))
        return nullptr;
    auto* record = new BufferRelease{releaseCallback, releaseContext};
    Ref<VXImagePixelBuffer> buffer;
    try {
        buffer = VXImagePixelBuffer::makeWithFormatBaseAddress(format, const_cast<void*>(baseAddress),
                                                               releasePlugInBuffer, record, rowBytes, pixelsWide,
                                                               pixelsHigh, false, colorSpace, nullptr);
    } catch (const KsException&) {
        // An exception means the memory was not taken over, so the record is freed here without
        // calling back.
        delete record;
        return nullptr;
    }
    // A buffer refused after the checks above has handed the memory back already.
    if (!buffer) return nullptr;
    Ref<VXImage> image = VXImage::makeWithImageBuffer(buffer.get(), nullptr);
    markColorMatching(image.get(), shouldColorMatch);
    return image;
}

// Wraps a texture the plug-in made, which must be a rectangle texture, as that is the target the
// buffer is given. It needs the GL context the image manager answers for the calling thread.
Ref<VXImage> VXPlugIn::outputImageProviderFromTextureWithPixelFormat(const std::string& pixelFormat, size_t pixelsWide,
                                                                     size_t pixelsHigh, uint32_t name, bool flipped,
                                                                     VXPlugInTextureReleaseCallback releaseCallback,
                                                                     void* releaseContext, DyColorSpace* colorSpace,
                                                                     bool shouldColorMatch) {
    const char* selector =
        "outputImageProviderFromTextureWithPixelFormat:pixelsWide:pixelsHigh:name:flipped:releaseCallback:"
        "releaseContext:colorSpace:shouldColorMatch:";
    VXPixelFormat* format = checkedFormat(this, selector, pixelFormat, colorSpace);
    if (!name) GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "name");
    if (!releaseCallback)
        GFThrowException(this, selector, KsGenericException, "Argument \"%s\" cannot be null", "callback");
    auto* graphics = ksCast<VXGraphicsContext>(renderingContextOf(this));
    VXImageManager* manager = graphics ? graphics->imageManager() : nullptr;
    VXZGLContext* context = nullptr;
    // No graphics context, no manager and an exception from the manager all end the same way: no
    // context, and a null image below.
    try {
        context = manager ? manager->openGLContextForCurrentThread() : nullptr;
    } catch (const KsException&) {
        context = nullptr;
    }
    // Tested before the record is made, so there is nothing to free and no callback comes.
    if (!context || !pixelsWide || !pixelsHigh) return nullptr;
    // The callback gets the GL context to release the texture in, along with the texture's name.
    // The reference keeps that context alive until the record goes, since the texture cannot be
    // returned without it.
    auto* record = new detail::VXPlugInTextureReturn{[releaseCallback, releaseContext, name](ZGLContextObj platform) {
                                                         releaseCallback(platform, name, releaseContext);
                                                     },
                                                     Ref<VXZGLContext>(context)};
    Ref<VXImageTextureBuffer> texture = VXImageTextureBuffer::makeWithTextureName(
        name, detail::VXPlugInTextureBufferReleased, record, context, format, GL_TEXTURE_RECTANGLE, pixelsWide,
        pixelsHigh, 0, flipped, colorSpace, nullptr);
    if (!texture) {
        // Not adopted: the texture stays the plug-in's and no callback comes.
        delete record;
        return nullptr;
    }
    Ref<VXImage> image = VXImage::makeWithImageBuffer(texture.get(), nullptr);
    markColorMatching(image.get(), shouldColorMatch);
    return image;
}
