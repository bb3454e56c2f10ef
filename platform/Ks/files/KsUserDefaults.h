#pragma once
// User defaults: one store for every key, answered from the first source that has the key:
//   1. values set in code (`setValue`; volatile, for tests and in-process overrides),
//   2. the environment variable named exactly as the key ("GFDebuggingLevel=3"), read as an
//      integer, a real, YES/NO/true/false, or else a string,
//   3. the defaults file, a property-list dictionary ($XDG_CONFIG_HOME/vexilo/defaults.plist,
//      else ~/.config/vexilo/defaults.plist), read once on first use,
//   4. the registered defaults.
// Thread-safe. Callers that read a key once per process cache the answer themselves.

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsValue.h"

class VX_EXPORT KsUserDefaults {
public:
    // The process-wide store.
    static KsUserDefaults& standard();

    // A store over the configuration folder's defaults file.
    KsUserDefaults();
    // A store over the defaults file at `filePath` (none when empty).
    explicit KsUserDefaults(std::string filePath);
    KsUserDefaults(const KsUserDefaults&) = delete;
    KsUserDefaults& operator=(const KsUserDefaults&) = delete;

    std::optional<KsValue> objectForKey(std::string_view key) const;
    // A boolean; else a number (non-zero is true); else a string "YES"/"NO"/"true"/"false" (any
    // case) or an integer text; else `defaultValue`.
    bool boolForKey(std::string_view key, bool defaultValue = false) const;
    // Numbers and booleans, and strings that hold a whole number; 0 and `*valid` false otherwise.
    int64_t integerForKey(std::string_view key, bool* valid = nullptr) const;
    double doubleForKey(std::string_view key, bool* valid = nullptr) const;
    // Strings, and numbers as their text.
    std::optional<std::string> stringForKey(std::string_view key) const;

    // Adds to the registered defaults (a later registration of a key replaces the earlier one).
    void registerDefaults(const KsDictionary& defaults);
    // The volatile values above every other source.
    void setValue(std::string key, KsValue value);
    void removeValue(std::string_view key);
    void removeAllValues();

    const std::string& filePath() const { return filePath_; }
    // Why the defaults file is not used (unreadable, not a property list, not a dictionary);
    // empty when it was read or does not exist. Reads the file if that has not happened yet.
    std::string fileError() const;

    // How an environment variable's text is read.
    static KsValue valueFromEnvironmentText(std::string_view text);

private:
    const KsDictionary& fileValues() const;

    std::string filePath_;
    mutable std::once_flag fileOnce_;
    mutable KsDictionary file_;
    mutable std::string fileError_;
    mutable std::shared_mutex lock_;
    KsDictionary registered_;
    KsDictionary volatile_;
};
