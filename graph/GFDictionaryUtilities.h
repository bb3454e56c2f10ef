#pragma once
// Helpers on dictionaries shared by the state and composition code.

#include <string>

#include "platform/Ks/core/KsValue.h"

// Merges `other` into `receiver`: `other` wins every conflict; while `maxDepth` is not 0, values
// that are dictionaries on both sides are merged one level down.
void GFDictionaryMergeEntries(KsDictionary& receiver, const KsDictionary& other, unsigned maxDepth);
// A copy without the private entries (keys beginning with ".").
KsDictionary GFDictionaryStripDotEntries(const KsDictionary& dictionary);
// Stores the null marker under the key: present, with no value.
void GFDictionarySetNullForKey(KsDictionary& dictionary, const std::string& key);
