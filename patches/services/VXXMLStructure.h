#pragma once
// XML documents as structures. Each node of a list becomes one member: elements that hold only
// text become the text, other elements structures of their attributes and children, other nodes
// (text, CDATA) their text; comments are skipped. A member is keyed by its node's name; a name
// that occurs more than once in the list is numbered ("item:0", "item:1", ...), nodes without a
// name take a running number of their own ("0", "1", ...).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsValue.h"
#include "runtime/VXStructure.h"

struct _xmlNode;

// Nesting below this many element levels is not turned into structures: an element there becomes
// its text.
inline constexpr unsigned kVXXMLMaxDepth = 256;

// Documents larger than this are not parsed.
inline constexpr size_t kVXXMLMaxDocumentSize = size_t(64) << 20;

// A document that would hold more members (elements, attributes and runs of text) than a structure
// can be read with, or one element with more attributes than this, is not parsed: the parser's
// own tree of it would take gigabytes, and its check of repeated attributes minutes.
inline constexpr size_t kVXXMLMaxMembers = VXStructure::kMaxWalkMembers;
inline constexpr size_t kVXXMLMaxAttributes = 4096;

// Adds one member per node of `nodes` to `structure`, as described above, at most
// kVXXMLMaxMembers in all (text counting one member per kilobyte); false when the nodes hold more
// and the structure was left short.
bool VXAddXMLElementsToStructure(VXStructure* structure, const std::vector<_xmlNode*>& nodes);

// Parses `data` as an XML document, repairing malformed markup where it can, without fetching
// anything from the network, without loading DTDs and without substituting entities, and answers
// the structure of the root element's children; nothing for a document that cannot be parsed
// or is larger than kVXXMLMaxDocumentSize, kVXXMLMaxMembers or kVXXMLMaxAttributes,
// with the parser's message in `error` (empty when it gave none).
Ref<VXStructure> VXStructureFromXMLData(const KsBytes& data, std::string* error);
