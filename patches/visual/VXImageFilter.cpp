/*
 * Wraps each Filtrum filter as a patch, with input ports made from the filter's own description of
 * its inputs. Registration gives the registry one node per filter name. Initialisation then
 * creates the filter, and buildPorts records which ports feed which filter input in parameters_.
 * On execution sendParameter converts changed port values to the filter's units and sets them on
 * filter_, after which the filter's output image is wrapped and put on outputImage. The filter
 * keeps values between executions, so sendAll_ and rerun_ record when unchanged ports must be sent
 * again.
 */
#include "patches/visual/VXImageFilter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFPlugInRegistration.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXProvider_Filtrum.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsFormat.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXStructure.h"

KS_DEFINE_CLASS(VXScaledNumberPort, VXNumberPort, ksFactory<VXScaledNumberPort>())

// The class carries its registration with the patch registry, which asks for it by class name.
KsClass* VXImageFilter::staticClass() {
    // Built once, on the first call. The registration is static because the class record is given
    // its address, which must stay valid after the lambda returns.
    static KsClass* record = [] {
        static const GFPlugInRegistrationFor<VXImageFilter> registration;
        return GFPlugInRegistrationAttach(
            detail::vxDefinePatchClass<VXImageFilter>("VXImageFilter", VX_PATCH_CLASS_IS_BUILT_IN), &registration);
    }();
    return record;
}
KS_REGISTER_CLASS(VXImageFilter)

namespace {

// Stands for "no bound" in port ranges. Comparisons with NaN are false, so tests written as a > b,
// or its negation, let a missing bound pass without a separate check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint32_t kTexture2D = 0x0DE1;
const char* const kSupportedClasses[] = {"KsNumber",          "FmVector", "FmColor",     "FmImage",
                                         "KsAffineTransform", "KsArray",  "KsDictionary"};
// The order is a contract: buildPorts creates the ports in it, gives indices 2 and 3 the default
// 1, and sendParameter reads the seven values back by position.
const char* const kTransformParts[7] = {"%@_OriginX", "%@_OriginY",    "%@_ScaleX",    "%@_ScaleY",
                                        "%@_Rotate",  "%@_TranslateX", "%@_TranslateY"};

// A missing type matches nothing, so callers can pass the result of findString directly.
bool isType(const std::string* type, const char* constant) { return type && *type == constant; }

// An absent key and a value that is not numeric both give nullopt, so callers treat either as "not
// specified".
std::optional<double> number(const KsDictionary& a, const char* key) {
    const KsValue* v = a.find(key);
    if (!v || !v->isNumeric()) return std::nullopt;
    return v->doubleValue();
}

// "kind" and "units" of a port by the attribute type of its filter input.
std::optional<std::pair<int64_t, int64_t>> kindAndUnits(const std::string* type) {
    // A type that is not in the table gives nullopt, and portAttributes then leaves out both
    // "kind" and "units" instead of writing zeros.
    static const std::pair<const char*, std::pair<int64_t, int64_t>> table[] = {
        {kFmAttributeTypeTime, {1, 0}},     {kFmAttributeTypeScalar, {2, 0}},   {kFmAttributeTypeDistance, {3, 2}},
        {kFmAttributeTypeAngle, {4, 3}},    {kFmAttributeTypePosition, {5, 2}}, {kFmAttributeTypeOffset, {6, 2}},
        {kFmAttributeTypeRectangle, {7, 2}}};
    for (const auto& [t, ku] : table)
        if (isType(type, t)) return ku;
    return std::nullopt;
}

// The class attributes: the whole attribute file of the class.
KsDictionary classAttributes() {
    return GFNode::xmlAttributesWithIdentifier(VXImageFilter::staticClass(), std::nullopt).value_or(KsDictionary());
}

// A port's attributes: its display name (formatted per component when there are several) and
// the kind and units of its type.
KsDictionary portAttributes(const KsDictionary& classAttrs, const std::string& key, const KsDictionary& a, size_t i,
                            size_t n) {
    // `n` is the number of components and `i` the index of this one; n = 0 means one port for the
    // whole input, whose name is then not formatted. Without a display name, the first five
    // characters of the key are cut off: "inputRadius" gives "Radius", and a key of five
    // characters or fewer gives an empty name.
    const std::string* type = a.findString(kFmAttributeType);
    std::string name;
    if (const std::string* display = a.findString(kFmAttributeDisplayName); display && !display->empty())
        name = *display;
    else
        name = key.size() > 5 ? key.substr(5) : std::string();
    if (n != 0) {
        // The format list is chosen by component count and type together: four components use the
        // rectangle names only if the input is typed as a rectangle, and otherwise the vector
        // names. If the list is missing or too short, the plain name stays, the same for every
        // component.
        const char* formats = "_inputVector";
        if (n == 3 && isType(type, kFmAttributeTypeOpaqueColor))
            formats = "_inputOpaqueColor";
        else if (n == 4 && isType(type, kFmAttributeTypeRectangle))
            formats = "_inputRectangle";
        else if (n == 7)
            formats = "_inputTransform";
        if (const KsArray* list = classAttrs.findArray(formats))
            if (i < list->size())
                if (const std::string* format = (*list)[i].getIfString()) name = KsFormat(*format, name);
    }
    KsDictionary result{{"name", name}};
    if (auto ku = kindAndUnits(type)) {
        result.set("kind", ku->first);
        result.set("units", ku->second);
    }
    return result;
}

// Allocated and never freed, so it still works while other statics are being destroyed. It is
// recursive so that a nested request on the same thread can take it again without a deadlock.
std::recursive_mutex& attributesLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

}  // namespace

// ---- VXScaledNumberPort ----

void VXScaledNumberPort::showSliderRange(double low, double high) {
    // From the first call on, attributes() reports this range instead of the one the port was
    // created with. Only the reported slider changes; the limits on the value are set separately.
    sliderShown_ = true;
    shownLow_ = low;
    shownHigh_ = high;
}

// Answers the base attributes unchanged until showSliderRange has been called. After that, a NaN
// bound removes its key, so a bound from creation does not linger when the range now shown has
// none.
std::optional<KsDictionary> VXScaledNumberPort::attributes() const {
    std::optional<KsDictionary> a = VXNumberPort::attributes();
    if (!sliderShown_) return a;
    KsDictionary d = a.value_or(KsDictionary());
    for (auto [key, v] : {std::pair{kFmAttributeSliderMin, shownLow_}, std::pair{kFmAttributeSliderMax, shownHigh_}}) {
        if (std::isnan(v))
            d.remove(key);
        else
            d.set(key, v);
    }
    return d;
}

// ---- class ----

void VXImageFilter::describeClass(VXPatchClassBuilder& c) {
    // Only the output is declared for the class. The inputs differ from filter to filter, so
    // buildPorts creates them on each instance. The values of the two state keys come from
    // serializedValueForStateKey and go back through its setter.
    c.inspectorNibName("VXImageFilterUI");
    c.executionMode(kVXExecutionModeProcessor);
    c.timeMode(kVXTimeModeNone);
    c.safe();
    c.stateVersion(2);
    c.stateKeys({"hasBypass", "normalizeCoordinates"});
    c.attributes(&VXImageFilter::attributesWithIdentifier);
    c.port("outputImage", &VXImageFilter::outputImage);
}

// True if the filter exists and all its inputs have a class from kSupportedClasses; an input
// without a class counts as unsupported. This decides whether a patch is registered as private,
// not whether it can be created: buildPorts gives an unlisted class a virtual port.
bool VXImageFilter::isFmFilterCompatible(const std::string& filterName) {
    Ref<FmFilter> filter = FmFilter::filterWithName(filterName);
    if (!filter) return false;
    for (const std::string& key : filter->inputKeys()) {
        const KsDictionary* a = filter->attributes().findDict(key);
        const std::string* cls = a ? a->findString(kFmAttributeClass) : nullptr;
        bool supported = false;
        for (const char* s : kSupportedClasses) supported = supported || (cls && *cls == s);
        if (!supported) {
            GFDebug("Filtrum filter \"%@\" input \"%@\" is of an unsupported class \"%@\"", filterName, key,
                    cls ? KsValue(*cls) : KsValue());
            return false;
        }
    }
    return true;
}

void VXImageFilter::registerNodesWithManager(GFNodeManager* manager) {
    auto* registry = ksCast<VXNodeManager>(manager);
    if (!registry) return;
    // A name the registry refuses is logged and skipped; the other filters still get their patch.
    // `skip` holds the names registered already.
    auto registerFilters = [registry](bool withCatalogue, const std::set<std::string>& skip) {
        std::set<std::string> done;
        auto add = [&](const std::string& name, bool isPrivate) {
            // A name goes into `done` before it is registered, so a refused one is not tried again
            // in this pass. A name found by both loops below keeps the privacy it got from the
            // first.
            if (skip.count(name) || !done.insert(name).second) return;
            try {
                registry->registerNodeWithClassIsPrivate(staticClass(), name, isPrivate);
            } catch (const KsException& e) {
                GFLog("%@: Failed registering the image filter patch \"%@\": %@", registry, name,
                      std::string(e.reason()));
            }
        };
        // An incompatible filter is still registered, but as private. The two names excluded here
        // are excluded from this listing only; the loop over the private category does not test
        // for them.
        for (const std::string& name : FmFilter::filterNamesInCategories({}, withCatalogue))
            if (name != "FmCrop" && name != "FmAffineTransform") add(name, !isFmFilterCompatible(name));
        for (const std::string& name : FmFilter::filterNamesInCategories({FmFilter::privateCategory()}, withCatalogue))
            add(name, true);
        return done;
    };
    // Our own filters now; the catalogue's when a name of this class that is not ours is looked
    // up, or the patches are listed: setting up the catalogue is most of a start otherwise.
    std::set<std::string> own = registerFilters(false, {});
    // The registry builds a full node name for the identifier "Fm", and cutting those two
    // characters off leaves the part shared by the node names of this class. The lookup test below
    // compares names with that part.
    const std::string prefix = registry->nodeNameWithClassName(staticClass()->name(), std::string("Fm"));
    const std::string classPrefix = prefix.substr(0, prefix.size() - 2);
    // The second callback holds its own copy of `own`, since it runs after this function has
    // returned. Passing it as `skip` keeps the filters registered above from being registered
    // twice.
    registry->registerNodesOnFirstUse(
        [classPrefix](const std::string& name) { return name.compare(0, classPrefix.size(), classPrefix) == 0; },
        [registerFilters, own] { registerFilters(true, own); });
}

// Merges two sources: the filter's entry in the class attribute file comes first, and the filter's
// own attributes fill the gaps. Without an identifier the plain class attributes are answered.
// Results are cached by identifier under the lock, so the merge runs once per filter.
std::optional<KsDictionary> VXImageFilter::attributesWithIdentifier(KsClass* cls, const GFIdentifier& identifier) {
    if (!identifier) return GFNode::attributesWithIdentifier(cls, identifier);
    std::lock_guard<std::recursive_mutex> guard(attributesLock());
    static auto* cache = new std::map<std::string, std::optional<KsDictionary>>;
    if (auto it = cache->find(*identifier); it != cache->end()) return it->second;
    Ref<FmFilter> filter = FmFilter::filterWithName(*identifier);
    // A failed lookup is cached as well, so later requests for this name answer nullopt without
    // asking for the filter again.
    if (!filter) {
        (*cache)[*identifier] = std::nullopt;
        return std::nullopt;
    }
    const KsDictionary X = classAttributes();
    const KsDictionary* F = X.findDict(*identifier);
    const KsDictionary& fa = filter->attributes();
    KsDictionary result = GFNode::attributesWithIdentifier(cls, std::nullopt).value_or(KsDictionary());
    // The name falls back in steps, from the attribute file to the filter's display name to the
    // identifier. An empty string counts as missing at each step, so "name" is not left empty
    // unless the identifier is.
    const std::string* name = F ? F->findString("name") : nullptr;
    if (!name || name->empty()) name = fa.findString(kFmAttributeFilterDisplayName);
    result.set("name", name && !name->empty() ? *name : *identifier);
    std::string description;
    if (const std::string* d = F ? F->findString("description") : nullptr)
        description = *d;
    else if (const std::string* d = fa.findString(kFmAttributeDescription))
        description = *d;
    if (!description.empty()) result.set("description", description);
    // The shared notes are appended to whatever description was found, the crop note before the
    // coordinate note. FmCrop gets the coordinate note alone. A filter without a description ends
    // up with just the notes.
    if (const std::string* coordinates = X.findString("_filterCoordinates"); coordinates && !coordinates->empty()) {
        std::string text = result.findString("description") ? *result.findString("description") : std::string();
        if (*identifier != "FmCrop")
            if (const std::string* crop = X.findString("_filterCrop")) text += *crop;
        result.set("description", text + *coordinates);
    }
    // Aliases may be a list or a single string. Either is copied as it stands, and an empty one is
    // left out.
    if (const KsValue* aliases = F ? F->find("aliasNames") : nullptr) {
        const KsArray* list = aliases->getIfArray();
        if ((list && !list->empty()) || (aliases->isString() && !aliases->getIfString()->empty()))
            result.set("aliasNames", *aliases);
    }
    if (const KsArray* examples = F ? F->findArray("examples") : nullptr; examples && !examples->empty())
        result.set("examples", *examples);
    // Categories in the attribute file replace the filter's own completely. Otherwise the filter's
    // categories are translated in their order, with the private one moved to the front:
    // transition followed by private gives "- Private", "Image/Transition". Categories without a
    // translation are dropped, and if nothing remains the filter goes under "Image/Filter".
    if (const KsArray* categories = F ? F->findArray("categories") : nullptr; categories && !categories->empty()) {
        result.set("categories", *categories);
    } else {
        KsArray built;
        if (const KsArray* own = fa.findArray(kFmAttributeFilterCategories))
            for (const KsValue& v : *own) {
                const std::string* c = v.getIfString();
                if (!c) continue;
                if (*c == kFmCategoryTransition)
                    built.push_back("Image/Transition");
                else if (*c == kFmCategoryGenerator)
                    built.push_back("Image/Generator");
                else if (*c == kFmCategoryGradient)
                    built.push_back("Image/Gradient");
                else if (*c == kFmCategoryCompositeOperation)
                    built.push_back("Image/Composite Operation");
                else if (*c == kFmCategoryPrivate)
                    built.insert(0, KsValue("- Private"));
            }
        if (built.empty()) built.push_back("Image/Filter");
        result.set("categories", built);
    }
    (*cache)[*identifier] = result;
    return result;
}

// ---- instance ----

bool VXImageFilter::initWithIdentifier(const GFIdentifier& identifier) {
    // The filter must exist before buildPorts, which reads its input keys and attributes. These
    // two filters are pinned to compatibility version 1, because setState may have to swap them
    // for version 0 when it loads an older state.
    if (!identifier) return false;
    if (*identifier == "FmLinearGradient" || *identifier == "FmLineScreen")
        filter_ = FmFilter::filterWithNameCompatibilityVersion(*identifier, 1);
    else
        filter_ = FmFilter::filterWithName(*identifier);
    if (!filter_) return false;
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // A new patch counts as version 1, and state() writes that number out. A state without the
    // number is read by setState as version 0.
    filterVersion_ = 1;
    buildPorts();
    return true;
}

std::string VXImageFilter::_baseKey() const {
    const GFIdentifier& id = identifier();
    if (!id) return VXPatch::_baseKey();
    // rfind with position 0 only tests the start of the string, so "FmBoxBlur" gives "BoxBlur" and
    // an "Fm" further inside a name is kept.
    return id->rfind("Fm", 0) == 0 ? id->substr(2) : *id;
}

// Creates the ports for each filter input and records them in parameters_ in the order of the
// filter's keys. The class of the input picks the kind of port. Its type picks the number of
// components and the scaling mode, which sendParameter later uses to turn the port value back into
// filter units.
void VXImageFilter::buildPorts() {
    const KsDictionary X = classAttributes();
    const KsDictionary& fa = filter_->attributes();
    for (const std::string& key : filter_->inputKeys()) {
        const KsDictionary* found = fa.findDict(key);
        const std::string* cls = found ? found->findString(kFmAttributeClass) : nullptr;
        // An input without a declared class gets no port and no entry in parameters_, so the
        // filter keeps its own value for it.
        if (!cls) continue;
        const KsDictionary& A = *found;
        const std::string* type = A.findString(kFmAttributeType);
        const KsValue* def = A.find(kFmAttributeDefault);
        // isArray says that several ports together make up one filter value. It stays false for a
        // single port, even one that carries a whole structure.
        Parameter p{key, {}, false};
        auto make = [&](KsClass* portClass, const std::string& portKey, KsDictionary attributes) {
            return createInputWithPortClass(portClass, portKey, attributes);
        };
        // A number port with the filter's range; `n` and `i` place a vector component.
        auto scaled = [&](const std::string& portKey, int32_t mode, size_t i, size_t n) {
            KsDictionary attributes = portAttributes(X, key, A, i, n);
            auto* port = static_cast<VXScaledNumberPort*>(make(VXScaledNumberPort::staticClass(), portKey, attributes));
            if (port) port->scalingMode = mode;
            return port;
        };
        if (*cls == "KsNumber") {
            if (isType(type, kFmAttributeTypeBoolean)) {
                auto* port = static_cast<VXBooleanPort*>(
                    make(VXBooleanPort::staticClass(), key, portAttributes(X, key, A, 0, 0)));
                if (port && def && def->isNumeric()) port->setBooleanValue(def->doubleValue() != 0);
                if (port) p.ports.push_back(port);
            } else {
                const bool angle = isType(type, kFmAttributeTypeAngle);
                // Angles are radians in the filter and degrees on the port, so slider range,
                // limits and default are all multiplied on the way in: a maximum of π shows as
                // 180. sendParameter applies the inverse factor.
                const double toPort = angle ? 180 / M_PI : 1;
                KsDictionary attributes = portAttributes(X, key, A, 0, 0);
                const std::optional<double> smin = number(A, kFmAttributeSliderMin),
                                            smax = number(A, kFmAttributeSliderMax);
                if (smin) attributes.set(kFmAttributeSliderMin, *smin * toPort);
                if (smax) attributes.set(kFmAttributeSliderMax, *smax * toPort);
                auto* port = static_cast<VXScaledNumberPort*>(make(VXScaledNumberPort::staticClass(), key, attributes));
                if (port) {
                    port->scalingMode = angle                                    ? VXScaledNumberPort::kAngle
                                        : isType(type, kFmAttributeTypeDistance) ? VXScaledNumberPort::kDistance
                                                                                 : VXScaledNumberPort::kNone;
                    // These fields, like minimum and maximum below, keep the filter's units, while
                    // the port's own limits are in port units. setNormalizeCoordinates needs the
                    // originals to restore the range after it has been replaced.
                    port->sliderMinimum = smin.value_or(kNaN);
                    port->sliderMaximum = smax.value_or(kNaN);
                    if (std::optional<double> m = number(A, kFmAttributeMin)) {
                        port->minimum = *m;
                        port->setMinDoubleValue(*m * toPort);
                    }
                    // A maximum below the minimum is ignored: with a minimum of 5, a maximum of 3
                    // is dropped. The negated comparison lets the maximum through when the minimum
                    // is NaN.
                    if (std::optional<double> m = number(A, kFmAttributeMax); m && !(port->minimum > *m)) {
                        port->maximum = *m;
                        port->setMaxDoubleValue(*m * toPort);
                    }
                    if (def && def->isNumeric()) port->setDoubleValue(def->doubleValue() * toPort);
                    p.ports.push_back(port);
                }
            }
        } else if (*cls == "FmVector" || *cls == "KsAffineTransform") {
            const FmVector* vector = def ? def->getIfObject<FmVector>() : nullptr;
            // A default of five or more components marks a vector too long for separate number
            // ports, so one structure port carries all of it. Shorter vectors, and those without a
            // default, are split into two to four ports by their type.
            if (*cls == "FmVector" && vector && vector->count() >= 5) {
                if (VXPort* port = make(VXStructureFmVectorPort::staticClass(), key, portAttributes(X, key, A, 0, 0)))
                    p.ports.push_back(port);
            } else if (*cls == "FmVector") {
                const bool opaque = isType(type, kFmAttributeTypeOpaqueColor);
                size_t n = 4;
                if (isType(type, kFmAttributeTypePosition) || isType(type, kFmAttributeTypeOffset))
                    n = 2;
                else if (isType(type, kFmAttributeTypePosition3) || opaque)
                    n = 3;
                for (size_t i = 0; i < n; ++i) {
                    // Colour components are not scaled. A three-part position takes modes 2, 3 and
                    // 4 in turn. Otherwise even components take mode 2 and odd ones mode 3, so in
                    // a rectangle x and width share one mode, and y and height the other.
                    const int32_t mode = opaque ? 0 : n == 3 ? int32_t(i + 2) : (i % 2 == 0 ? 2 : 3);
                    // The letter becomes part of the port key, which for a centre would read
                    // "inputCenter_X" and "inputCenter_Y".
                    const char letter = "XYZW"[i];
                    VXScaledNumberPort* port = scaled(key + "_" + letter, mode, i, n);
                    if (!port) continue;
                    if (vector) port->setDoubleValue(vector->valueAtIndex(i));
                    p.ports.push_back(port);
                }
                p.isArray = true;
            } else {
                // Plain number ports, not scaled ones: sendParameter tells a transform from a
                // vector by the count of seven together with this port class. Coordinates of a
                // transform are therefore never multiplied by the image size.
                for (size_t i = 0; i < 7; ++i) {
                    auto* port =
                        static_cast<VXNumberPort*>(make(VXNumberPort::staticClass(), KsFormat(kTransformParts[i], key),
                                                        portAttributes(X, key, A, i, 7)));
                    if (!port) continue;
                    // Indices 2 and 3 are the two scale factors. They start at 1 so that an
                    // untouched transform does not collapse the image to a point.
                    if (i == 2 || i == 3) port->setDoubleValue(1);
                    p.ports.push_back(port);
                }
                p.isArray = true;
            }
        } else if (*cls == "FmColor") {
            auto* port =
                static_cast<VXColorPort*>(make(VXColorPort::staticClass(), key, portAttributes(X, key, A, 0, 0)));
            if (port)
                if (const FmColor* c = def ? def->getIfObject<FmColor>() : nullptr)
                    port->setRGBA(c->red(), c->green(), c->blue(), c->alpha());
            if (port) p.ports.push_back(port);
        } else if (*cls == "FmImage") {
            VXPort* port = make(VXImagePort::staticClass(), key, portAttributes(X, key, A, 0, 0));
            if (port) {
                port->_setFlags(kVXPortFlagRenderingUse);
                p.ports.push_back(port);
            }
        } else {
            // The last choice is a virtual port, which hands its raw value to the filter without
            // conversion, so an input of an unlisted class can still be set.
            KsClass* portClass = *cls == "KsArray"        ? VXStructureArrayPort::staticClass()
                                 : *cls == "KsDictionary" ? VXStructureDictionaryPort::staticClass()
                                                          : VXVirtualPort::staticClass();
            if (VXPort* port = make(portClass, key, portAttributes(X, key, A, 0, 0))) p.ports.push_back(port);
        }
        // An entry has at least one port, which lets sendParameter read ports[0] without a check.
        if (!p.ports.empty()) parameters_.push_back(std::move(p));
    }
    // imagePort_ supplies the size for normalized coordinates and the metadata for the result. It
    // stays null for a filter without a single image port named inputImage, and its users test for
    // that.
    imagePort_ = nullptr;
    for (const Parameter& p : parameters_)
        if (p.key == "inputImage" && !p.isArray && p.ports.size() == 1) imagePort_ = ksCast<VXImagePort>(p.ports[0]);
}

// Answers a copy of the port list, empty for a key that the filter does not have or that got no
// port.
std::vector<VXPort*> VXImageFilter::portsForInputKey(const std::string& key) const {
    for (const Parameter& p : parameters_)
        if (p.key == key) return p.ports;
    return {};
}

// The bypass port is created and deleted on demand and is not part of parameters_, so its value is
// never sent to the filter; execute reads it directly.
void VXImageFilter::setHasBypass(bool on) {
    if (on == hasBypass()) return;
    if (on) {
        const KsDictionary X = classAttributes();
        std::optional<KsDictionary> attributes;
        if (const KsDictionary* d = X.findDict("_bypassAttributes")) attributes = *d;
        bypass_ = static_cast<VXBooleanPort*>(
            createInputWithPortClass(VXBooleanPort::staticClass(), std::string("bypass"), attributes, nullptr, 0));
    } else {
        // The pointer is cleared before the port is deleted, so bypass_ never refers to a port
        // that is gone.
        bypass_ = nullptr;
        deleteInputForKey("bypass");
    }
    stateUpdated();
}

// Switches distances and positions between pixels and fractions of the input image. Only the
// ranges of single ports are changed here; vector components keep theirs. The port values
// themselves stay as they are, and the multiplication takes place in sendParameter.
void VXImageFilter::setNormalizeCoordinates(bool on) {
    normalize_ = on;
    for (const Parameter& p : parameters_) {
        if (p.isArray || p.ports.size() != 1) continue;
        auto* port = ksCast<VXScaledNumberPort>(p.ports[0]);
        if (!port || port->scalingMode < VXScaledNumberPort::kHorizontal) continue;
        // In this mode the port's limits, which are in pixels, no longer fit its value, so they
        // are lifted and sendParameter clamps after scaling instead. The factor for a distance is
        // half the image diagonal, so the slider's upper end of 2 means the whole diagonal.
        if (on) {
            port->setMinDoubleValue(kNaN);
            port->setMaxDoubleValue(kNaN);
            port->showSliderRange(0, 2);
        } else {
            // Both limits are cleared first, so that the stored ones go in with no earlier limit
            // still in place. The maximum is again left out if it lies below the minimum.
            port->setMinDoubleValue(kNaN);
            port->setMaxDoubleValue(kNaN);
            port->setMinDoubleValue(port->minimum);
            if (!(port->minimum > port->maximum)) port->setMaxDoubleValue(port->maximum);
            port->showSliderRange(port->sliderMinimum, port->sliderMaximum);
        }
    }
    // The ports have not changed, so wasUpdated would not cause them to be sent. rerun_ makes the
    // next execution convert and send the values that depend on the setting.
    if (isRendering()) rerun_ = true;
    stateUpdated();
}

std::optional<KsValue> VXImageFilter::serializedValueForStateKey(const std::string& key) const {
    if (key == "hasBypass") return KsValue(hasBypass());
    if (key == "normalizeCoordinates") return KsValue(normalize_);
    return VXPatch::serializedValueForStateKey(key);
}

void VXImageFilter::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == "hasBypass" || key == "normalizeCoordinates") {
        // A missing value or one that is not numeric leaves the setting alone instead of switching
        // it off.
        if (!value || !value->isNumeric()) return;
        const bool on = value->doubleValue() != 0;
        // setHasBypass ignores an unchanged value by itself. setNormalizeCoordinates does not, so
        // the comparison is made here and the ranges are not reset for nothing.
        if (key == "hasBypass")
            setHasBypass(on);
        else if (on != normalize_)
            setNormalizeCoordinates(on);
        return;
    }
    VXPatch::setSerializedValueForStateKey(value, key);
}

std::optional<KsDictionary> VXImageFilter::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    state->set("filterVersion", KsValue(filterVersion_, KsNumberType::UInt64));
    // The input ports are created per instance, so their values are saved explicitly. If that
    // fails, no state is answered at all, not a partial one.
    if (!saveCustomInputPortStates(customInputPorts(), *state)) return std::nullopt;
    // Constant values, which setState does not read back.
    state->set("filteringMode", "Bilinear");
    state->set("wrappingMode", "Bilinear");
    return state;
}

// The order matters: the base class comes first, then the filter version, which may remove ports,
// and the port values last, so that they are restored onto the final set of ports. A failure in
// the base class or in the port values does not stop the rest, but makes the result false.
bool VXImageFilter::setState(const KsDictionary& state) {
    bool ok = VXPatch::setState(state);
    const KsValue* version = state.find("filterVersion");
    // A missing, non-numeric or negative version is read as 0.
    filterVersion_ = version && version->isNumeric() ? uint64_t(std::max(0.0, version->doubleValue())) : 0;
    const GFIdentifier& id = identifier();
    if (filterVersion_ == 0 && id && (*id == "FmLinearGradient" || *id == "FmLineScreen")) {
        Ref<FmFilter> old = FmFilter::filterWithNameCompatibilityVersion(*id, 0);
        if (!old) return false;
        filter_ = old;
        // The replacement filter holds none of the values sent to the previous one, so the next
        // execution must send all of them, changed or not.
        sendAll_ = true;
        // Inputs that the older filter lacks lose their ports: a file of the older form never set them.
        const std::vector<std::string>& keys = filter_->inputKeys();
        // erase answers the following entry, so the loop advances by itself only when an entry is
        // kept. The ports are deleted before their entry goes, because the entry is what lists
        // them.
        for (auto p = parameters_.begin(); p != parameters_.end();) {
            if (std::find(keys.begin(), keys.end(), p->key) != keys.end()) {
                ++p;
                continue;
            }
            for (VXPort* port : p->ports)
                if (std::optional<std::string> key = keyForPort(port)) deleteInputPortForKey(*key);
            p = parameters_.erase(p);
        }
    }
    const bool ports = restoreCustomInputPortStates(customInputPorts(), state);
    if (const KsValue* t = state.find("target")) {
        const std::string* name = t->getIfString();
        // Any other target gives 0, and execute then attaches no texture target to the image.
        textureTarget_ = name && *name == "GL_TEXTURE_2D" ? kTexture2D : 0;
    }
    if (const KsValue* levels = state.find("mipmapLevels"); levels && levels->isNumeric())
        mipmapLevels_ = uint64_t(std::max(0.0, levels->doubleValue()));
    return ok && ports;
}

// Nothing is allocated here. The patch only declines contexts that are not graphics contexts.
bool VXImageFilter::setup(VXContext* context) { return ksCast<VXGraphicsContext>(context) != nullptr; }

// Setting each input to nothing drops the filter's hold on images and other values between runs.
// Because the filter is then empty, sendAll_ makes the next execution fill it again even if no
// port has changed.
void VXImageFilter::cleanup(VXContext*) {
    for (const Parameter& p : parameters_) filter_->setValue(KsValue(), p.key);
    sendAll_ = true;
}

void VXImageFilter::receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) {
    if (name == "graphicsContext.colorspaceDidChange") {
        // Colours are built in the context's colour space, so they must be made again although
        // their ports have not changed. rerun_ covers them, while images are not sent again for
        // it. The message still goes on to the base class.
        setNeedsExecution();
        rerun_ = true;
    }
    VXPatch::receiveMessage(message, name, attributes);
}

bool VXImageFilter::sendParameter(VXContext* context, const Parameter& p, bool forced, bool sendAll, double W, double H,
                                  double D) {
    // Two levels of resending are in play. `sendAll` covers every input, for a filter that has
    // lost its values. `forced` covers only scaled numbers, vectors and colours, whose converted
    // value depends on the image size, the normalize setting or the colour space.
    auto updated = [sendAll](const VXPort* port) { return sendAll || port->wasUpdated(); };
    if (p.isArray && p.ports.size() == 7 && !ksCast<VXScaledNumberPort>(p.ports[0])) {
        bool any = false;
        for (VXPort* port : p.ports) any = any || updated(port);
        if (!any) return true;
        // One changed component rebuilds the whole transform, since the filter takes it as a
        // single value. `forced` is not consulted because nothing here depends on the image size.
        float v[7];
        for (size_t i = 0; i < 7; ++i) v[i] = float(static_cast<VXNumberPort*>(p.ports[i])->doubleValue());
        const float ox = v[0], oy = v[1], sx = v[2], sy = v[3], r = v[4], tx = v[5], ty = v[6];
        // p ↦ R(r)·S(sx, sy)·(p − o) + o + t, built from the point's side.
        DyAffineTransform t{1, 0, 0, 1, 0, 0};
        // Each step is applied after those already in t, and identity steps are skipped. With
        // origin (10, 0) and scale 2, the point (12, 0) moves to (2, 0), is scaled to (4, 0) and
        // moves back to (14, 0), while the origin itself stays in place.
        if (ox != 0 || oy != 0) t = DyAffineTransform{1, 0, 0, 1, -double(ox), -double(oy)};
        if (sx != 1 || sy != 1) t = FmAffineConcat(t, DyAffineTransform{sx, 0, 0, sy, 0, 0});
        if (r != 0) {
            const double a = double(r) * M_PI / 180, c = std::cos(a), s = std::sin(a);
            t = FmAffineConcat(t, DyAffineTransform{c, s, -s, c, 0, 0});
        }
        t = FmAffineConcat(t, DyAffineTransform{1, 0, 0, 1, double(tx) + ox, double(ty) + oy});
        filter_->setValue(VXAffineTransformValue(VXAffineTransform{t.a, t.b, t.c, t.d, t.tx, t.ty}), p.key);
        return true;
    }
    if (p.isArray) {
        bool any = forced;
        for (VXPort* port : p.ports) any = any || updated(port);
        if (!any) return true;
        // The vector is sent whole, including the components that have not changed. Without
        // normalization W and H are 1 and the values pass through. For a 400 by 300 image, a
        // position of (0.5, 0.5) becomes (200, 150).
        std::vector<double> values;
        for (VXPort* port : p.ports) {
            auto* n = static_cast<VXScaledNumberPort*>(port);
            double v = n->doubleValue();
            if (n->scalingMode == VXScaledNumberPort::kHorizontal) v *= W;
            if (n->scalingMode == VXScaledNumberPort::kVertical) v *= H;
            values.push_back(v);
        }
        filter_->setValue(KsValue(FmVector::make(std::move(values))), p.key);
        return true;
    }
    VXPort* port = p.ports[0];
    if (auto* boolean = ksCast<VXBooleanPort>(port)) {
        if (updated(port)) filter_->setValue(KsValue(boolean->booleanValue()), p.key);
    } else if (auto* n = ksCast<VXScaledNumberPort>(port)) {
        if (!(forced || updated(port))) return true;
        double v = n->doubleValue();
        if (n->scalingMode == VXScaledNumberPort::kDistance) {
            v *= D;
            // Stands in for the port limits that setNormalizeCoordinates lifted, now in the
            // filter's units. With D = 250 and a maximum of 100, a port value of 2 becomes 500 and
            // is cut to 100. A NaN limit has no effect.
            if (normalize_) {
                if (n->minimum > v) v = n->minimum;
                if (v > n->maximum) v = n->maximum;
            }
        } else if (n->scalingMode == VXScaledNumberPort::kAngle) {
            v *= M_PI / 180;
        }
        filter_->setValue(KsValue(v), p.key);
    } else if (auto* color = ksCast<VXColorPort>(port)) {
        if (!(forced || updated(port))) return true;
        auto* graphics = ksCast<VXGraphicsContext>(context);
        filter_->setValue(KsValue(FmColor::make(color->redComponent(), color->greenComponent(), color->blueComponent(),
                                                color->alphaComponent(), graphics ? graphics->colorSpace() : nullptr)),
                          p.key);
    } else if (auto* image = ksCast<VXImagePort>(port)) {
        if (updated(port)) {
            VXImage* value = image->imageValue();
            Ref<FmImage> fm;
            // No image on the port is sent as the empty image, which the check below recognises as
            // missing. Otherwise an existing Filtrum representation is preferred, and a new one is
            // created with the context's image manager only if there is none.
            if (!value) {
                fm = FmImage::emptyImage();
            } else {
                fm = VXImageFmImageRepresentation(value);
                auto* graphics = ksCast<VXGraphicsContext>(context);
                if (!fm && graphics && graphics->imageManager()) {
                    const std::optional<KsDictionary>& defaults = graphics->imageManagerDefaultOptions();
                    KsValue r = VXImageCreateRepresentation(value, "FmImage", graphics->imageManager(),
                                                            defaults ? &*defaults : nullptr);
                    fm = Ref<FmImage>(r.getIfObject<FmImage>());
                }
            }
            filter_->setValue(fm ? KsValue(fm) : KsValue(), p.key);
        }
        // Asks the filter, not the port, and does so even if the port has not changed: execute
        // clears missingImage_ each time, so an input that is still empty must be noticed again.
        FmImage* held = filter_->imageValue(p.key);
        if (!held || held->kind() == FmImage::Kind::Empty) missingImage_ = true;
    } else if (auto* structure = ksCast<VXStructurePort>(port)) {
        if (!updated(port)) return true;
        VXStructure* s = structure->structureValue();
        if (ksCast<VXStructureFmVectorPort>(port)) {
            std::vector<double> values;
            for (size_t i = 0; s && i < s->count(); ++i) {
                KsValue m = s->memberAtIndex(i);
                // A member that is not numeric becomes 0, so the later components keep their
                // positions.
                values.push_back(m.isNumeric() ? m.doubleValue() : 0);
            }
            filter_->setValue(s ? KsValue(FmVector::make(std::move(values))) : KsValue(), p.key);
        } else if (ksCast<VXStructureArrayPort>(port)) {
            filter_->setValue(s ? KsValue(s->arrayRepresentation()) : KsValue(), p.key);
        } else {
            filter_->setValue(s ? KsValue(s->dictionaryRepresentation()) : KsValue(), p.key);
        }
    } else if (auto* raw = ksCast<VXVirtualPort>(port)) {
        if (updated(port)) filter_->setValue(raw->rawValue(), p.key);
    } else {
        // Reached only if a port is of none of the classes handled above, which would mean that
        // buildPorts and this function no longer agree.
        GFThrowException(this, "execute:time:arguments:", KsInternalInconsistencyException, "Inconsistent state");
    }
    return true;
}

// Sends the changed inputs, then passes the source through, clears the output or wraps the
// filter's result. Having nothing to show counts as success with an empty output; false is kept
// for an abort or for a filter or image that could not produce a result.
bool VXImageFilter::execute(VXContext* context, double, const KsDictionary&) {
    bool forced = false;
    if (rerun_) {
        forced = true;
        rerun_ = false;
    } else if (normalize_ && imagePort_) {
        // A new input image may have another size, and normalized values are multiples of that
        // size, so they must be sent again although their own ports have not changed.
        forced = imagePort_->wasUpdated();
    }
    // The flag is copied and cleared before sending, so the full resend happens once. The copy
    // also counts as `forced` below.
    const bool sendAll = sendAll_;
    sendAll_ = false;
    // Factors of 1 leave values as they are. They remain if normalization is off, if there is no
    // image, or if the image is infinite and has no usable size. A 400 by 300 image gives W = 400,
    // H = 300 and D = 250, half its diagonal.
    double W = 1, H = 1, D = 1;
    if (normalize_ && imagePort_)
        if (VXImage* image = imagePort_->imageValue(); image && !image->isInfinite()) {
            const DyRect b = image->bounds();
            W = b.size.width, H = b.size.height, D = std::sqrt(W * W + H * H) / 2;
        }
    missingImage_ = false;
    for (const Parameter& p : parameters_) sendParameter(context, p, forced || sendAll, sendAll, W, H, D);
    if (shouldAbortExecution()) return false;
    // This comes after the parameters were sent, so values changed during bypass are already in
    // the filter when bypass ends. A patch without a single inputImage port outputs nothing.
    if (bypass_ && bypass_->booleanValue()) {
        std::vector<VXPort*> in = portsForInputKey("inputImage");
        auto* port = in.size() == 1 ? ksCast<VXImagePort>(in[0]) : nullptr;
        VXImage* image = port ? port->imageValue() : nullptr;
        outputImage->setImageValue(image ? KsValue(Ref<KsObject>(image)) : KsValue());
        return true;
    }
    // An image input is missing, so the filter is not asked for a result, and an earlier image
    // does not stay on the output.
    if (missingImage_) {
        outputImage->setImageValue(KsValue());
        return true;
    }
    Ref<FmImage> out = filter_->outputImage();
    if (!out) return false;
    const DyRect e = out->extent();
    // A result without any area is treated as no image, not as a failure.
    if (DyRectIsNull(e) || DyRectIsEmpty(e)) {
        outputImage->setImageValue(KsValue());
        return true;
    }
    Ref<VXImage> image = VXImageCreateWithFmImage(out.get(), nullptr);
    if (!image) return false;
    if (imagePort_)
        if (VXImage* source = imagePort_->imageValue()) source->forwardMetadataToObject(image.get());
    // The metadata is forwarded first and then adjusted: this flag of the source must not carry
    // over to the filtered result, and the texture settings from the state are added last. A
    // setting of 0 adds nothing.
    image->removeMetadataForKey("disableColorMatching");
    if (textureTarget_) image->setMetadata(KsValue(int64_t(textureTarget_)), "textureTarget", true);
    if (mipmapLevels_) image->setMetadata(KsValue(int64_t(mipmapLevels_)), "textureLevels", true);
    outputImage->setImageValue(KsValue(Ref<KsObject>(image)));
    return true;
}
