/*
 * Merges and filters dictionaries; the merge changes its receiver in place, while the filters
 * build a new dictionary and leave their input as it was.
 */
#include "graph/GFDictionaryUtilities.h"

void GFDictionaryMergeEntries(KsDictionary& receiver, const KsDictionary& other, unsigned maxDepth) {
    for (const auto& [key, value] : other) {
        const KsValue* mine = receiver.find(key);
        // With maxDepth 1, merging {a: {y: 2}} into {a: {x: 1}} gives {a: {x: 1, y: 2}}; with 0
        // the value under a becomes {y: 2}.
        if (maxDepth != 0 && mine && mine->isDictionary() && value.isDictionary()) {
            KsDictionary merged = *mine->getIfDictionary();
            GFDictionaryMergeEntries(merged, *value.getIfDictionary(), maxDepth - 1);
            receiver.set(key, KsValue(std::move(merged)));
        } else {
            receiver.set(key, value);
        }
    }
}

KsDictionary GFDictionaryStripDotEntries(const KsDictionary& dictionary) {
    KsDictionary out;
    for (const auto& [key, value] : dictionary)
        if (key.empty() || key[0] != '.') out.set(key, value);
    return out;
}

KsDictionary GFUserInfoToStore(const KsDictionary& userInfo) {
    KsDictionary out = GFDictionaryStripDotEntries(userInfo);
    // An entry that was edited no longer equals the file's value and is kept: if the file gave 1,
    // a 1 is dropped and a 2 is stored.
    if (const KsDictionary* given = userInfo.findDict(GFUserInfoFileAttributesKey))
        for (const auto& [key, value] : *given)
            if (const KsValue* kept = out.find(key); kept && *kept == value) out.remove(key);
    return out;
}

void GFDictionarySetNullForKey(KsDictionary& dictionary, const std::string& key) {
    dictionary.set(key, KsValue::null());
}
