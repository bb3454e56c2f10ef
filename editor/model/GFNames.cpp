/*
 * Turns graph objects and user text into names, keys, search keywords and interface strings. The
 * search pair works in sequence: GFKeywordsFromSearchString splits what was typed, and
 * GFFilterStringsWithKeywords tests an item's strings against the result, both ignoring case. Null
 * objects give an empty string or no value.
 */
#include "editor/model/GFNames.h"

#include <algorithm>
#include <cctype>

#include "graph/GFGraph.h"
#include "graph/GFNode.h"
#include "graph/GFPort.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/files/KsBundle.h"

namespace {

// The result points into the dictionary and is valid only while that lives unchanged.
const std::string* nameIn(const KsDictionary* dictionary) {
    const std::string* name = dictionary ? dictionary->findString("name") : nullptr;
    return name;
}

std::string lowered(std::string s) {
    // Taking unsigned char matters, as std::tolower is undefined for negative values. It works
    // byte by byte, so multibyte characters are not case folded as a whole.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

std::string ClassNameForNode(const GFNode* node) {
    if (!node) return "";
    const std::string className = node->className();
    const GFIdentifier& identifier = node->identifier();
    if (!identifier || identifier->empty()) return className;
    return KsFormat("%@ (%@)", className, *identifier);
}

// The user info name wins over the attributes name, and the port key comes last. A name that is
// present but empty is still returned.
std::string GFNameForPort(const GFPort* port) {
    if (!port) return "";
    if (const std::string* name = nameIn(port->_userInfo())) return *name;
    // Kept in a local because nameIn returns a pointer into it.
    std::optional<KsDictionary> attributes = port->attributes();
    if (const std::string* name = nameIn(attributes ? &*attributes : nullptr)) return *name;
    return port->key().value_or("");
}

// The key is only checked against the graph, not reserved, so two calls in a row can return the
// same one.
std::optional<std::string> GFUniqueProxyPortKeyFromName(const GFGraph* graph, const std::string& name) {
    if (!graph) return std::nullopt;
    const GFNodeClassRecord* record = graph->classRecord();
    std::optional<std::string> key = record ? record->_keyFromName(name) : GFNode::_keyFromName(name);
    if (!key) return std::nullopt;
    if (!graph->_isPortKeyInUse(*key)) return key;
    // Counts up from 1 to the first free suffix: with "a" and "a_1" in use the result is "a_2".
    for (int64_t i = 1;; ++i) {
        std::string candidate = KsFormat("%@_%i", *key, i);
        if (!graph->_isPortKeyInUse(candidate)) return candidate;
    }
}

std::optional<std::vector<std::string>> GFKeywordsFromSearchString(const std::string& string) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t space = string.find(' ', start);
        parts.push_back(string.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    // Going backwards keeps the unvisited indexes valid after an erase, and the first spelling
    // survives: "Red  red blue" gives "Red" and "blue". Only spaces separate words.
    for (size_t i = parts.size(); i-- > 0;) {
        bool drop = parts[i].empty();
        for (size_t k = 0; !drop && k < i; ++k) drop = lowered(parts[k]) == lowered(parts[i]);
        if (drop) parts.erase(parts.begin() + ptrdiff_t(i));
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

// Each keyword must occur somewhere, but not all in the same string: "blur" and "filter" match
// {"Image Blur", "Filter"}. An empty keyword list accepts everything.
bool GFFilterStringsWithKeywords(const std::vector<std::string>& strings, const std::vector<std::string>& keywords) {
    std::vector<std::string> haystack;
    haystack.reserve(strings.size());
    for (const std::string& s : strings) haystack.push_back(lowered(s));
    for (const std::string& keyword : keywords) {
        const std::string needle = lowered(keyword);
        if (std::none_of(haystack.begin(), haystack.end(),
                         [&](const std::string& s) { return s.find(needle) != std::string::npos; }))
            return false;
    }
    return true;
}

std::optional<std::string> GFLocalizedStringUI(const std::string& key) {
    // Looked up on the first call only, so a null result also holds for later calls.
    static KsBundle* bundle = KsBundle::bundleWithIdentifier(KsFrameworkBundleIdentifier);
    if (!bundle) return std::nullopt;
    return bundle->localizedStringForKey(key, "", "GFUserInterface");
}
