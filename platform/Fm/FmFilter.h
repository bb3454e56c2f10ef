#pragma once
// Filters made by name. A filter has an attribute dictionary (its display name, categories and,
// per input key, the class, type, default, range, display name and description), takes its
// inputs by key and answers its result for the key "outputImage". Our own filters are GLSL passes;
// the rest of the catalogue comes from the CPU operations library (FmCatalogue.h).

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Fm/FmImage.h"

class FmFilter;

// How a filter class is described and builds its output.
struct FmFilterDescription {
    std::string name;
    KsDictionary attributes;        // the whole attribute dictionary
    std::vector<std::string> keys;  // input keys in order
    int version = 1;                // the newest compatibility version
    // Inputs that older compatibility versions lack: key -> the first version that has it.
    std::map<std::string, int> keySince;
    bool fromCatalogue = false;  // a filter of ours with the same name replaces it
    bool safe = true;            // a pure image operation (safe-mode scripts reach only these)
    // The output for the filter's current values; null when an input is missing or unusable.
    std::function<Ref<FmImage>(const FmFilter& filter)> output;
};

class FmFilter : public KsObject {
    KS_DECLARE_CLASS(FmFilter)
public:
    // Nothing to load: every filter is built in. Kept for callers that ask.
    static void loadAllPlugIns() {}
    // Null for an unknown name.
    static Ref<FmFilter> filterWithName(const std::string& name);
    static Ref<FmFilter> filterWithNameCompatibilityVersion(const std::string& name, int version);
    // The names of the filters in all the categories given (none: every listed filter), sorted.
    static std::vector<std::string> filterNamesInCategories(const std::vector<std::string>& categories);
    // The same among our own filters only (false) or with the catalogue's (true), which this
    // loads on first use; lookups by name load it only for names that are not ours.
    static std::vector<std::string> filterNamesInCategories(const std::vector<std::string>& categories,
                                                            bool withCatalogue);
    static std::vector<std::string> filterNamesInCategory(const std::string& category);
    // Every category that some filter has, sorted.
    static std::vector<std::string> allCategories();
    static const char* privateCategory();
    // Adds a filter class (the catalogue registers its operations through this); an existing
    // name is kept, unless a filter of ours replaces a catalogue one. Whether it was added.
    static bool registerFilter(FmFilterDescription description);

    const std::string& name() const { return description_->name; }
    int compatibilityVersion() const { return version_; }
    // The attributes and input keys of the filter's compatibility version.
    const KsDictionary& attributes() const { return attributes_; }
    const std::vector<std::string>& inputKeys() const { return keys_; }
    // Whether the filter is a pure image operation; all built-in ones are: none reads files,
    // devices or the network.
    bool isSafe() const { return description_->safe; }

    // Unknown keys are ignored; null removes a value.
    void setValue(const KsValue& value, const std::string& key);
    // "outputImage" builds the result; input keys answer their values.
    KsValue valueForKey(const std::string& key) const;
    void setDefaults();
    Ref<FmImage> outputImage() const;

    // Typed reads of the current values, for output builders.
    FmImage* imageValue(const std::string& key) const;
    double numberValue(const std::string& key) const;
    const FmVector* vectorValue(const std::string& key) const;
    const FmColor* colorValue(const std::string& key) const;
    const KsValue* value(const std::string& key) const;

    std::string description() const override;
    FmFilter(const FmFilterDescription* description, int version);

protected:
    ~FmFilter() override;

private:
    const FmFilterDescription* description_;
    int version_;
    std::vector<std::string> keys_;
    KsDictionary attributes_;
    mutable std::mutex lock_;
    KsDictionary values_;
};

namespace detail {
// Registers our own GLSL filters (done on first use of the registry).
void FmRegisterBuiltInFilters();
// Builds an input attribute dictionary.
KsDictionary FmInputAttributes(const std::string& cls, const char* type, const KsValue& def, const KsValue& min,
                               const KsValue& max, const KsValue& sliderMin, const KsValue& sliderMax,
                               const std::string& displayName, const std::string& description);
}  // namespace detail
