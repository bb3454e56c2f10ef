#pragma once
// Helpers on dictionaries shared by the state and composition code.

#include <string>

#include "platform/Ks/core/KsValue.h"

// Merges `other` into `receiver`: `other` wins every conflict; while `maxDepth` is not 0, values
// that are dictionaries on both sides are merged one level down.
void GFDictionaryMergeEntries(KsDictionary& receiver, const KsDictionary& other, unsigned maxDepth);
// A copy without the private entries (keys beginning with ".").
KsDictionary GFDictionaryStripDotEntries(const KsDictionary& dictionary);
// The private entry of a port's user info that holds the attributes a composition file gave it
// when it was loaded: entries shown to hosts, not the user's own.
inline constexpr const char* GFUserInfoFileAttributesKey = ".fileAttributes";
// The user info as a state stores it: without the private entries, and without the entries that
// still hold what the file's attributes gave them (the file keeps those with its attributes).
KsDictionary GFUserInfoToStore(const KsDictionary& userInfo);
// Stores the null marker under the key: present, with no value.
void GFDictionarySetNullForKey(KsDictionary& dictionary, const std::string& key);
