/*
 * Joins strings into a text by a format, or takes a text apart by the same format, depending on
 * the identifier given at creation. setFormat splits the format at its placeholders and adds or
 * removes argument ports to match, so pieces and ports must change together. One direction writes
 * pieces and arguments alternately; the other searches for the pieces in order and hands the text
 * between them to the arguments. State handling swaps the input and output lists by the same mode.
 */
#include "patches/values/strings/VXStringFormat.h"

#include "patches/values/strings/VXCanonicalText.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsString.h"

VX_REGISTER_PATCH_CLASS(VXStringFormat)

namespace {

constexpr const char* kFormatKey = "format";
constexpr const char* kPlaceholder = "%@";

// An entry of the class attribute dictionary, as the patch's attributes or its attribute file
// give it.
std::optional<KsDictionary> entry(const VXPatch* patch, const char* key) {
    // The patch's own attributes are searched before the attribute file, and the first dictionary
    // under the key wins. The loop runs over temporary copies, so the result is returned by value.
    for (const std::optional<KsDictionary>& attributes : {patch->attributes(), patch->xmlAttributes()})
        if (attributes)
            if (const KsDictionary* d = attributes->findDict(key)) return *d;
    return std::nullopt;
}

// Only ever the placeholder number goes into the attribute texts, through the checked formatter.
std::string numbered(const KsDictionary& attributes, const char* key, int number) {
    const std::string* text = attributes.findString(key);
    return text ? KsFormat(*text, number) : std::string();
}

}  // namespace

void VXStringFormat::defineProperties() {
    static const bool defined = [] {
        KsPropertyAccessor format;
        format.get = [](const KsObject& o) { return KsValue(static_cast<const VXStringFormat&>(o).format()); };
        format.set = [](KsObject& o, const KsValue& v) {
            // A value that is not a string clears the format, which setFormat treats as an empty
            // text.
            const std::string* s = v.getIfString();
            static_cast<VXStringFormat&>(o).setFormat(s ? std::optional<std::string>(*s) : std::nullopt);
        };
        KsProperties<VXStringFormat>(VXStringFormat::staticClass()).add(kFormatKey, format);
        return true;
    }();
    (void)defined;
}

bool VXStringFormat::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    // The mode must be known before setFormat runs, because it decides whether arguments become
    // inputs or outputs. Other identifiers fail before the base is initialised.
    if (identifier == std::optional<std::string>("printer"))
        mode_ = 0;
    else if (identifier == std::optional<std::string>("scanner"))
        mode_ = 1;
    else
        return false;
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // Splits into "", " " and "!", and so asks for two argument ports.
    setFormat(std::string("%@ %@!"));
    if (mode_ == 0) {
        stringPort_ = ksCast<VXStringPort>(
            createOutputWithPortClass(VXStringPort::staticClass(), "outputString", entry(this, "_outputString")));
        // Creating ports can stop early, so the count is tested before the default texts are set.
        if (argumentPorts_.size() == 2) {
            argumentPorts_[0]->setStringValue("Hello");
            argumentPorts_[1]->setStringValue("World");
        }
    } else {
        stringPort_ = ksCast<VXStringPort>(
            createInputWithPortClass(VXStringPort::staticClass(), "inputString", entry(this, "_inputString")));
        if (stringPort_) stringPort_->setStringValue("Hello World!");
    }
    return stringPort_ != nullptr;
}

void VXStringFormat::setFormat(const std::optional<std::string>& format) {
    std::string text = format.value_or(std::string());
    // hasFormat_ lets the first call through even when its text equals what format_ already holds.
    if (hasFormat_ && text == format_) return;
    hasFormat_ = true;
    format_ = text;
    components_ = KsString::split(format_, kPlaceholder);
    pauseNotifications();
    // The destructor resumes notifications on each way out, including an exception, and after the
    // name below is set.
    struct Resume {
        VXStringFormat* patch;
        ~Resume() { patch->resumeNotifications(); }
    } resume{this};

    // One placeholder lies between two neighbouring pieces. This relies on split giving at least
    // one piece even for an empty format; otherwise the subtraction would wrap around.
    size_t wanted = components_.size() - 1;
    if (wanted == argumentPorts_.size()) {
        stateUpdated();
    } else {
        while (argumentPorts_.size() > wanted) {
            // Ports go from the end, so the remaining ones keep their numbers and values. The key
            // is built before pop_back because it uses the old size: with three ports it is
            // "argument_3".
            std::string key = KsFormat("argument_%i", static_cast<int>(argumentPorts_.size()));
            // The pointer leaves the list before its port is deleted, so the list does not hold a
            // deleted port.
            argumentPorts_.pop_back();
            if (mode_ == 0)
                deleteInputForKey(key);
            else
                deleteOutputForKey(key);
        }
        std::optional<KsDictionary> strings = entry(this, "_stringAttributes");
        while (argumentPorts_.size() < wanted) {
            // Port numbers start at 1, while the list index starts at 0.
            int number = static_cast<int>(argumentPorts_.size() + 1);
            std::optional<KsDictionary> portAttributes;
            if (strings) {
                KsDictionary d;
                d.set("name", numbered(*strings, "stringName", number));
                d.set("description", numbered(*strings, "stringDescription", number));
                portAttributes = d;
            }
            std::string key = KsFormat("argument_%i", number);
            VXPort* port = mode_ == 0 ? createInputWithPortClass(VXStringPort::staticClass(), key, portAttributes)
                                      : createOutputWithPortClass(VXStringPort::staticClass(), key, portAttributes);
            auto* stringPort = ksCast<VXStringPort>(port);
            // Stopping here leaves fewer ports than placeholders; execute counts ports, not
            // pieces, so its indexes stay in range.
            if (!stringPort) break;
            argumentPorts_.push_back(stringPort);
        }
    }

    // The name shows placeholders by number: "%@ %@!" becomes "@1 @2!".
    std::string name = components_[0];
    for (size_t i = 1; i < components_.size(); ++i) name += KsFormat("@%i", static_cast<int>(i)) + components_[i];
    setCustomizedName(name);
}

bool VXStringFormat::execute(VXContext*, double, const KsDictionary&) {
    if (!stringPort_) return false;
    const size_t k = argumentPorts_.size();
    if (mode_ == 0) {
        if (k == 0) {
            stringPort_->setStringValue(format_);
            return true;
        }
        std::string out = components_[0];
        // There is at least one more piece than ports, so i + 1 is valid. "Hello" and "World" with
        // the initial format give "Hello World!".
        for (size_t i = 0; i < k; ++i) out += argumentPorts_[i]->stringValue() + components_[i + 1];
        stringPort_->setStringValue(out);
        return true;
    }

    // Arguments are cleared first, so those that a failed or partial match does not reach are
    // empty rather than left from an earlier text.
    for (VXStringPort* port : argumentPorts_) port->setStringValue(std::string());
    const std::string& s = stringPort_->stringValue();
    const size_t n = KsString::length(s);
    if (n == 0) return true;
    const std::string& prefix = components_[0];
    size_t cursor = 0;
    if (!prefix.empty()) {
        // The text must begin with the piece before the first placeholder, case included;
        // otherwise the arguments stay empty. The cursor counts units of the text itself, which
        // may differ from the prefix's own length.
        std::optional<size_t> matched = detail::VXCanonicalPrefixLength(s, prefix, false);
        if (!matched) return true;
        cursor = *matched;
    }
    for (size_t i = 0; i < k; ++i) {
        const std::string& separator = components_[i + 1];
        // With nothing to search for, as at the end of a format or between adjacent placeholders,
        // the argument takes the whole rest. In "%@%@" the first takes the text and the second
        // finds nothing left.
        if (separator.empty()) {
            argumentPorts_[i]->setStringValue(KsString::substringFrom(s, cursor));
            cursor = n;
            continue;
        }
        // In "Hello World!" the space at 5 ends the first argument and moves the cursor to 6; the
        // "!" at 11 then ends "World".
        KsRange found = cursor <= n ? detail::VXCanonicalFind(s, separator, false, cursor) : KsRange{};
        // A missing separator ends the scan; arguments found before it keep their text, and the
        // execution still succeeds.
        if (!found.found()) break;
        argumentPorts_[i]->setStringValue(KsString::substring(s, cursor, found.location - cursor));
        cursor = found.end();
    }
    return true;
}

std::vector<GFPort*> VXStringFormat::wholeStringPorts() const {
    std::vector<GFPort*> ports;
    if (stringPort_) ports.push_back(stringPort_);
    return ports;
}

std::vector<GFPort*> VXStringFormat::argumentPortList() const {
    return std::vector<GFPort*>(argumentPorts_.begin(), argumentPorts_.end());
}

std::optional<KsDictionary> VXStringFormat::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    // When joining, the arguments are the inputs and the whole text is the output; when scanning
    // it is the reverse.
    std::vector<GFPort*> inputs = mode_ == 0 ? argumentPortList() : wholeStringPorts();
    std::vector<GFPort*> outputs = mode_ == 0 ? wholeStringPorts() : argumentPortList();
    // If either group of ports cannot be saved, no state is returned rather than a partial one.
    if (!saveCustomInputPortStates(inputs, *state) || !saveCustomOutputPortStates(outputs, *state)) return std::nullopt;
    return state;
}

bool VXStringFormat::setState(const KsDictionary& state) {
    // The format first: it makes the argument ports whose values follow.
    bool ok = VXPatch::setState(state);
    // The lists are read after the base call because a new format may have added or deleted ports.
    std::vector<GFPort*> inputs = mode_ == 0 ? argumentPortList() : wholeStringPorts();
    std::vector<GFPort*> outputs = mode_ == 0 ? wholeStringPorts() : argumentPortList();
    // Both groups are restored before the results are combined, so a failure in the inputs does
    // not skip the outputs.
    bool inputsOk = restoreCustomInputPortStates(inputs, state);
    bool outputsOk = restoreCustomOutputPortStates(outputs, state);
    return ok && inputsOk && outputsOk;
}
