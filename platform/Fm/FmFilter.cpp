/*
 * Keeps a process-wide table of filter descriptions by name and makes filter objects that hold
 * input values and build an image from them. A lookup first fills the table with our own filters,
 * then loads the catalogue if the name is still unknown, and hands the description's pointer to
 * the new filter. The filter keeps that pointer for life, so a description is never freed once
 * registered. Each filter copies the attributes that its compatibility version has, fills in
 * defaults and guards its values with its own lock; the output builder reads them back through the
 * typed getters.
 */
#include "platform/Fm/FmFilter.h"

#include "platform/Fm/FmCatalogue.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/Ks/core/KsFormat.h"

KS_DEFINE_CLASS(FmFilter, KsObject, nullptr)

namespace {

struct Registry {
    // Recursive because ownRegistry holds it while the built-in filters are registered, and
    // registerFilter locks it again on the same thread; a plain mutex would deadlock there.
    std::recursive_mutex lock;
    std::map<std::string, std::unique_ptr<FmFilterDescription>> filters;
    bool builtInsDone = false;
    std::vector<std::unique_ptr<FmFilterDescription>> retired;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// The registry with our own filters in it; the catalogue is not loaded.
Registry& ownRegistry() {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    if (!r.builtInsDone) {
        // Set before the registration runs, so a lookup made from inside it finds the flag up and
        // does not start a second round.
        r.builtInsDone = true;
        detail::FmRegisterBuiltInFilters();
    }
    return r;
}

// The registry with the catalogue too. Ours are registered first: a catalogue filter of the same
// name does not replace one of ours. The catalogue loads outside the registry's lock (it
// registers through it from its own set-up).
Registry& readyRegistry() {
    Registry& r = ownRegistry();
    FmCatalogueLoad();
    return r;
}

// Entries that are not strings are skipped, and a filter without a category array has no
// categories, so it is listed only when no category is asked for.
std::vector<std::string> categoriesOf(const FmFilterDescription& d) {
    std::vector<std::string> out;
    if (const KsArray* a = d.attributes.findArray(kFmAttributeFilterCategories))
        for (const KsValue& v : *a)
            if (const std::string* s = v.getIfString()) out.push_back(*s);
    return out;
}

}  // namespace

namespace detail {

// Null bounds and defaults, a null type and an empty description leave their key out altogether,
// so a reader tells "no limit" from a limit by the key's absence. The class and display name are
// always written.
KsDictionary FmInputAttributes(const std::string& cls, const char* type, const KsValue& def, const KsValue& min,
                               const KsValue& max, const KsValue& sliderMin, const KsValue& sliderMax,
                               const std::string& displayName, const std::string& description) {
    KsDictionary::Map m;
    m[kFmAttributeClass] = cls;
    if (type) m[kFmAttributeType] = type;
    if (!def.isNull()) m[kFmAttributeDefault] = def;
    if (!min.isNull()) m[kFmAttributeMin] = min;
    if (!max.isNull()) m[kFmAttributeMax] = max;
    if (!sliderMin.isNull()) m[kFmAttributeSliderMin] = sliderMin;
    if (!sliderMax.isNull()) m[kFmAttributeSliderMax] = sliderMax;
    m[kFmAttributeDisplayName] = displayName;
    if (!description.empty()) m[kFmAttributeDescription] = description;
    return KsDictionary(std::move(m));
}

}  // namespace detail

bool FmFilter::registerFilter(FmFilterDescription description) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    auto it = r.filters.find(description.name);
    // Only one pairing replaces an entry: the old one from the catalogue and the new one not. A
    // second catalogue filter, or a second one of ours, under a taken name returns false and
    // leaves the first in place.
    if (it != r.filters.end() && !(it->second->fromCatalogue && !description.fromCatalogue)) return false;
    std::string name = description.name;
    // Filters made earlier keep a pointer to their description: replaced ones stay allocated.
    if (it != r.filters.end()) r.retired.push_back(std::move(it->second));
    r.filters[name] = std::make_unique<FmFilterDescription>(std::move(description));
    return true;
}

namespace {

// The description of a filter by name: ours without loading the catalogue, any other once the
// catalogue is loaded.
const FmFilterDescription* findDescription(const std::string& name) {
    for (bool withCatalogue : {false, true}) {
        Registry& r = withCatalogue ? readyRegistry() : ownRegistry();
        std::lock_guard<std::recursive_mutex> guard(r.lock);
        auto it = r.filters.find(name);
        // The pointer outlives the lock: a replaced entry is moved to `retired` rather than freed.
        if (it != r.filters.end()) return it->second.get();
    }
    return nullptr;
}

}  // namespace

Ref<FmFilter> FmFilter::filterWithName(const std::string& name) {
    const FmFilterDescription* d = findDescription(name);
    return d ? makeRef<FmFilter>(d, d->version) : nullptr;
}

Ref<FmFilter> FmFilter::filterWithNameCompatibilityVersion(const std::string& name, int version) {
    const FmFilterDescription* d = findDescription(name);
    // With a newest version of 2, a request for 5 gives 2 and one for -1 gives 0.
    return d ? makeRef<FmFilter>(d, std::clamp(version, 0, d->version)) : nullptr;
}

std::vector<std::string> FmFilter::filterNamesInCategories(const std::vector<std::string>& wanted) {
    return filterNamesInCategories(wanted, true);
}

std::vector<std::string> FmFilter::filterNamesInCategories(const std::vector<std::string>& wanted, bool withCatalogue) {
    Registry& r = withCatalogue ? readyRegistry() : ownRegistry();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    std::vector<std::string> out;
    for (const auto& [name, d] : r.filters) {
        std::vector<std::string> cats = categoriesOf(*d);
        bool isPrivate = std::find(cats.begin(), cats.end(), kFmCategoryPrivate) != cats.end();
        bool all = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& c) {
            return std::find(cats.begin(), cats.end(), c) != cats.end();
        });
        if (!all) continue;
        // The private category lists only when asked for.
        if (isPrivate && std::find(wanted.begin(), wanted.end(), kFmCategoryPrivate) == wanted.end()) continue;
        out.push_back(name);
    }
    return out;
}

std::vector<std::string> FmFilter::filterNamesInCategory(const std::string& category) {
    return filterNamesInCategories({category});
}

std::vector<std::string> FmFilter::allCategories() {
    Registry& r = readyRegistry();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    std::set<std::string> all;
    for (const auto& [name, d] : r.filters)
        for (const std::string& c : categoriesOf(*d)) all.insert(c);
    return {all.begin(), all.end()};
}

const char* FmFilter::privateCategory() { return kFmCategoryPrivate; }

// A key that came in version 2 is dropped from a filter made at version 1: its attributes go and
// it never enters keys_, so setValue ignores it. Defaults are filled last because setDefaults
// walks keys_.
FmFilter::FmFilter(const FmFilterDescription* description, int version)
    : description_(description), version_(version), attributes_(description->attributes) {
    for (const std::string& key : description_->keys) {
        auto since = description_->keySince.find(key);
        if (since != description_->keySince.end() && version_ < since->second)
            attributes_.remove(key);
        else
            keys_.push_back(key);
    }
    setDefaults();
}

FmFilter::~FmFilter() = default;

// Only inputs with a default are overwritten; image inputs and those without one keep what they
// hold.
void FmFilter::setDefaults() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::string& key : keys_) {
        const KsDictionary* a = attributes_.findDict(key);
        if (!a) continue;
        const std::string* cls = a->findString(kFmAttributeClass);
        if (cls && *cls == "FmImage") continue;
        if (const KsValue* d = a->find(kFmAttributeDefault)) values_.set(key, *d);
    }
}

void FmFilter::setValue(const KsValue& value, const std::string& key) {
    if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (value.isNull())
        values_.remove(key);
    else
        values_.set(key, value);
}

const KsValue* FmFilter::value(const std::string& key) const {
    std::lock_guard<std::mutex> guard(lock_);
    return values_.find(key);
}

KsValue FmFilter::valueForKey(const std::string& key) const {
    if (key == "outputImage") {
        Ref<FmImage> out = outputImage();
        return out ? KsValue(out) : KsValue();
    }
    const KsValue* v = value(key);
    return v ? *v : KsValue();
}

Ref<FmImage> FmFilter::outputImage() const {
    if (!description_->output) return nullptr;
    // Called without lock_ held, as the builder reads its inputs through value(), which takes that
    // non-recursive lock.
    return description_->output(*this);
}

FmImage* FmFilter::imageValue(const std::string& key) const {
    const KsValue* v = value(key);
    return v ? v->getIfObject<FmImage>() : nullptr;
}

// A missing or non-numeric value falls back to the attribute default, then to 0, so an input whose
// value was removed with null still reads as its default here, though value() finds nothing.
double FmFilter::numberValue(const std::string& key) const {
    const KsValue* v = value(key);
    if (v)
        if (auto d = v->getIfDouble()) return *d;
    if (const KsDictionary* a = attributes_.findDict(key))
        if (auto d = a->findDouble(kFmAttributeDefault)) return *d;
    return 0;
}

const FmVector* FmFilter::vectorValue(const std::string& key) const {
    const KsValue* v = value(key);
    return v ? v->getIfObject<FmVector>() : nullptr;
}

const FmColor* FmFilter::colorValue(const std::string& key) const {
    const KsValue* v = value(key);
    return v ? v->getIfObject<FmColor>() : nullptr;
}

std::string FmFilter::description() const {
    return KsFormat("<FmFilter %p: %s v%d>", static_cast<const void*>(this), name().c_str(), version_);
}
