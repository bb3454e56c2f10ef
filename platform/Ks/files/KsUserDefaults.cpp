/*
 * Answers each key lookup by searching in-process values, the environment, a property-list file
 * and registered fallbacks, then converting what it finds to the type asked for. The typed getters
 * go through objectForKey, so they share its order of sources and differ only in conversion. The
 * two dictionaries that can change are guarded by lock_, while the file's contents and error text
 * are written once under fileOnce_ and afterwards read without a lock. Environment text is parsed
 * again whenever a lookup reaches it, so a changed variable shows at once unless an in-process
 * value hides it.
 */
#include "platform/Ks/files/KsUserDefaults.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <mutex>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"

namespace {

std::string_view trimASCII(std::string_view s) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// The number a whole text spells (an integer, else a finite real), or nothing.
std::optional<KsValue> wholeNumber(std::string_view text) {
    std::string_view s = trimASCII(text);
    if (s.empty()) return std::nullopt;
    // from_chars takes a minus sign but no plus, so a leading plus is dropped here.
    if (s[0] == '+') s.remove_prefix(1);
    if (s.empty() || !((s[0] >= '0' && s[0] <= '9') || s[0] == '-' || s[0] == '.')) return std::nullopt;
    int64_t i = 0;
    auto ri = std::from_chars(s.data(), s.data() + s.size(), i);
    // Both parses must use up the text, so "12abc" is no number. "3.5" stops the integer parse at
    // the point and comes out as a real, as does 9223372036854775808, which is one too large for
    // int64_t.
    if (ri.ec == std::errc() && ri.ptr == s.data() + s.size()) return KsValue(i, KsNumberType::SInt64);
    double d = 0;
    auto rd = std::from_chars(s.data(), s.data() + s.size(), d);
    if (rd.ec == std::errc() && rd.ptr == s.data() + s.size()) return KsValue(d);
    return std::nullopt;
}

std::optional<bool> booleanWord(std::string_view text) {
    std::string_view s = trimASCII(text);
    if (KsString::equalsCaseInsensitive(s, "YES") || KsString::equalsCaseInsensitive(s, "true")) return true;
    if (KsString::equalsCaseInsensitive(s, "NO") || KsString::equalsCaseInsensitive(s, "false")) return false;
    return std::nullopt;
}

std::optional<KsValue> environmentValue(std::string_view key) {
    // A name with '=' cannot be an environment variable, and a NUL would cut the name short at
    // c_str(), so that "A\0B" would find "A".
    if (key.empty() || key.find('=') != std::string_view::npos || key.find('\0') != std::string_view::npos)
        return std::nullopt;
    const char* text = getenv(std::string(key).c_str());
    if (!text) return std::nullopt;
    return KsUserDefaults::valueFromEnvironmentText(text);
}

// The number a value stands for: numbers and booleans, and strings holding a whole number.
std::optional<KsValue> numeric(const std::optional<KsValue>& v) {
    if (!v) return std::nullopt;
    if (v->isNumeric()) return v;
    if (const std::string* s = v->getIfString()) return wholeNumber(*s);
    return std::nullopt;
}

}  // namespace

KsUserDefaults& KsUserDefaults::standard() {
    static KsUserDefaults* defaults = new KsUserDefaults;  // never destroyed: read until exit
    return *defaults;
}

KsUserDefaults::KsUserDefaults() : KsUserDefaults(KsFileManager::configDirectory() + "/defaults.plist") {}

KsUserDefaults::KsUserDefaults(std::string filePath) : filePath_(std::move(filePath)) {}

const KsDictionary& KsUserDefaults::fileValues() const {
    std::call_once(fileOnce_, [this] {
        // A file that does not exist is no error and leaves the dictionary empty; other access
        // failures go on to readFile, which supplies the reason.
        if (filePath_.empty() || (access(filePath_.c_str(), F_OK) != 0 && errno == ENOENT)) return;
        KsReadOptions options;
        // 16 shifted left by 20 is 16,777,216 bytes, or 16 MiB.
        options.maxBytes = 16u << 20;
        std::string readError;
        std::optional<KsBytes> bytes = KsFileManager::readFile(filePath_, options, &readError);
        if (!bytes) {
            fileError_ = "cannot read " + filePath_ + ": " + readError;
            return;
        }
        Ref<KsError> error;
        std::optional<KsValue> plist = KsPropertyListSerialization::propertyListWithData(
            *bytes, KsPropertyListMutability::Immutable, nullptr, &error);
        if (!plist) {
            fileError_ = filePath_ + " is not a property list" + (error ? ": " + error->localizedDescription() : "");
        } else if (const KsDictionary* d = plist->getIfDictionary()) {
            file_ = *d;
        } else {
            fileError_ = filePath_ + " does not hold a dictionary";
        }
    });
    return file_;
}

std::string KsUserDefaults::fileError() const {
    fileValues();
    return fileError_;
}

KsValue KsUserDefaults::valueFromEnvironmentText(std::string_view text) {
    // Numbers are tried ahead of words, so "1" becomes an integer and not true. Text that is
    // neither keeps its surrounding spaces.
    if (std::optional<KsValue> n = wholeNumber(text)) return *n;
    if (std::optional<bool> b = booleanWord(text)) return KsValue(*b);
    return KsValue(std::string(text));
}

std::optional<KsValue> KsUserDefaults::objectForKey(std::string_view key) const {
    {
        // The lock is let go before the environment and file are consulted, so a slow first file
        // read does not hold up setValue.
        std::shared_lock<std::shared_mutex> guard(lock_);
        if (const KsValue* v = volatile_.find(key)) return *v;
    }
    if (std::optional<KsValue> env = environmentValue(key)) return env;
    if (const KsValue* v = fileValues().find(key)) return *v;
    std::shared_lock<std::shared_mutex> guard(lock_);
    return registered_.get(key);
}

bool KsUserDefaults::boolForKey(std::string_view key, bool defaultValue) const {
    std::optional<KsValue> v = objectForKey(key);
    if (!v) return defaultValue;
    if (v->isNumeric()) return v->boolValue();
    if (const std::string* s = v->getIfString()) {
        if (std::optional<bool> b = booleanWord(*s)) return *b;
        // The text "2.5" is a real and gives the default, while "2" gives true.
        if (std::optional<KsValue> n = wholeNumber(*s); n && n->isIntegerNumber()) return n->integerValue() != 0;
    }
    return defaultValue;
}

int64_t KsUserDefaults::integerForKey(std::string_view key, bool* valid) const {
    std::optional<KsValue> n = numeric(objectForKey(key));
    // Tells a stored 0 from a missing or non-numeric value, both of which return 0.
    if (valid) *valid = n.has_value();
    return n ? n->integerValue() : 0;
}

double KsUserDefaults::doubleForKey(std::string_view key, bool* valid) const {
    std::optional<KsValue> n = numeric(objectForKey(key));
    if (valid) *valid = n.has_value();
    return n ? n->doubleValue() : 0.0;
}

std::optional<std::string> KsUserDefaults::stringForKey(std::string_view key) const {
    std::optional<KsValue> v = objectForKey(key);
    if (!v) return std::nullopt;
    if (const std::string* s = v->getIfString()) return *s;
    // An environment value of "007" has become the integer 7 by now, so its leading zeros are
    // gone.
    if (v->isNumeric()) return v->stringValue();
    return std::nullopt;
}

void KsUserDefaults::registerDefaults(const KsDictionary& defaults) {
    std::unique_lock<std::shared_mutex> guard(lock_);
    for (const auto& [key, value] : defaults) registered_.set(key, value);
}

void KsUserDefaults::setValue(std::string key, KsValue value) {
    std::unique_lock<std::shared_mutex> guard(lock_);
    volatile_.set(std::move(key), std::move(value));
}

void KsUserDefaults::removeValue(std::string_view key) {
    // With the override gone, the next lookup falls through to the environment, file or registered
    // value.
    std::unique_lock<std::shared_mutex> guard(lock_);
    volatile_.remove(key);
}

void KsUserDefaults::removeAllValues() {
    std::unique_lock<std::shared_mutex> guard(lock_);
    volatile_.clear();
}
