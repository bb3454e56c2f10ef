#pragma once
// How the graph editor names nodes and ports on screen, gives a published port a free key from a
// name typed by the user, looks up its interface texts, and cuts a search field's text into
// keywords matched against lists of strings.

#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsBase.h"

class GFGraph;
class GFNode;
class GFPort;

// The display name of a node is the graph layer's GFNameForNode (graph/GFNode.h); this is its
// last resort.
// The class name, followed by " (identifier)" when the node has a non-empty identifier.
std::string ClassNameForNode(const GFNode* node);
// The user-info "name", else the attribute "name", else the port's key.
std::string GFNameForPort(const GFPort* port);
// A port key free on `graph` made from `name` by the graph's class ("Input Image" gives
// "Input_Image", then "Input_Image_1", ...); nothing when the name gives no key.
std::optional<std::string> GFUniqueProxyPortKeyFromName(const GFGraph* graph, const std::string& name);
// The words of `string` between single spaces, empty ones and later case-insensitive repeats
// removed; nothing when none is left.
std::optional<std::vector<std::string>> GFKeywordsFromSearchString(const std::string& string);
// Whether every keyword occurs, ignoring case, in at least one of the strings.
bool GFFilterStringsWithKeywords(const std::vector<std::string>& strings, const std::vector<std::string>& keywords);
// The text of `key` in the library's "GFUserInterface" table, the key itself when the table lacks
// it; nothing when the library's bundle cannot be found.
std::optional<std::string> GFLocalizedStringUI(const std::string& key);
