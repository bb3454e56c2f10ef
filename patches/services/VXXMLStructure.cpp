#include "patches/services/VXXMLStructure.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <mutex>
#include <string_view>

namespace {

// The text of a node: its own for text and CDATA, for others the text of its text and CDATA
// descendants in document order. Entity references are not expanded (the parser keeps them as
// references), so a document cannot grow through its entities here. Walks without recursion.
std::string textOf(xmlNode* node) {
    auto own = [](const xmlNode* n) -> const char* {
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
            return reinterpret_cast<const char*>(n->content);
        return nullptr;
    };
    if (const char* t = own(node)) return t;
    if (node->type != XML_ELEMENT_NODE) {
        if (node->type == XML_ENTITY_REF_NODE || !node->content) return std::string();
        return reinterpret_cast<const char*>(node->content);
    }
    std::string text;
    xmlNode* n = node->children;
    while (n) {
        if (const char* t = own(n)) text += t;
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n && !n->next && n != node) n = n->parent;
        if (!n || n == node) break;
        n = n->next;
    }
    return text;
}

bool isComment(const xmlNode* node) { return node->type == XML_COMMENT_NODE; }

// The name a node is keyed by; nothing for text, CDATA and other unnamed nodes.
std::optional<std::string> nameOf(const xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE || !node->name) return std::nullopt;
    std::string name = reinterpret_cast<const char*>(node->name);
    if (node->ns && node->ns->prefix) name = std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":" + name;
    return name;
}

std::vector<xmlNode*> childrenOf(xmlNode* node) {
    std::vector<xmlNode*> children;
    for (xmlNode* c = node->children; c; c = c->next) children.push_back(c);
    return children;
}

// What one conversion may still add: members, and text at one member per kilobyte.
struct Budget {
    size_t members = kVXXMLMaxMembers;
    bool exceeded = false;
    bool take(size_t textBytes = 0) {
        const size_t n = 1 + textBytes / 1024;
        if (exceeded || n > members) return !(exceeded = true);
        members -= n;
        return true;
    }
};

void addNodes(VXStructure* structure, const std::vector<xmlNode*>& nodes, unsigned depth, Budget& budget);

KsValue text(std::string t, Budget& budget) { return budget.take(t.size()) ? KsValue(std::move(t)) : KsValue(); }

KsValue memberFor(xmlNode* node, unsigned depth, Budget& budget) {
    if (node->type != XML_ELEMENT_NODE) return text(textOf(node), budget);
    xmlNode* only = node->children;
    if (only && !only->next && only->type != XML_ELEMENT_NODE && !only->children && !isComment(only))
        return text(textOf(only), budget);
    if (!node->properties && !node->children) return text(std::string(), budget);
    if (depth >= kVXXMLMaxDepth) return text(textOf(node), budget);
    if (!budget.take()) return KsValue();
    Ref<VXStructure> s = VXStructure::make();
    for (xmlAttr* a = node->properties; a && !budget.exceeded; a = a->next) {
        if (!a->name) continue;
        const std::string key = reinterpret_cast<const char*>(a->name);
        if (!s->memberForKey(key).isNull()) continue;
        // The value's own text, as for elements: the parser's string of it would escape markup again.
        std::string value;
        for (xmlNode* c = a->children; c; c = c->next) value += textOf(c);
        KsValue member = text(std::move(value), budget);
        if (!member.isNull()) s->addMember(member, KsValue(key));
    }
    addNodes(s.get(), childrenOf(node), depth + 1, budget);
    return budget.exceeded ? KsValue() : KsValue(s);
}

void addNodes(VXStructure* structure, const std::vector<xmlNode*>& nodes, unsigned depth, Budget& budget) {
    // First pass: which names occur more than once (unnamed nodes count under the empty name).
    std::map<std::string, int> occurrences;
    for (xmlNode* node : nodes)
        if (!isComment(node)) ++occurrences[nameOf(node).value_or(std::string())];
    // Second pass: the members.
    std::map<std::string, int> running;
    int unnamed = 0;
    for (xmlNode* node : nodes) {
        if (budget.exceeded) return;
        if (isComment(node)) continue;
        std::optional<std::string> name = nameOf(node);
        std::string key;
        if (!name) {
            key = std::to_string(unnamed++);
        } else if (occurrences[*name] > 1) {
            key = *name + ":" + std::to_string(running[*name]++);
        } else {
            key = *name;
        }
        if (!structure->memberForKey(key).isNull()) continue;
        KsValue member = memberFor(node, depth, budget);
        if (!budget.exceeded) structure->addMember(member, KsValue(key));
    }
}

void ignoreMessage(void*, const char*, ...) {}

bool nameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; }

// A look over the markup before the parser builds anything: the number of members the document
// can make (start tags, attributes and runs of text) and the most attributes of one tag, counted
// as written. Comments, CDATA, processing instructions and declarations count as one member each.
struct MarkupCount {
    size_t members = 0, attributes = 0;
};
MarkupCount countMarkup(const KsBytes& data) {
    MarkupCount count;
    const char* p = reinterpret_cast<const char*>(data.data());
    const char* const end = p + data.size();
    auto skipPast = [&](const char* from, std::string_view close) {
        const char* at = std::search(from, end, close.begin(), close.end());
        return at == end ? end : at + close.size();
    };
    bool inText = false;
    while (p < end) {
        const char c = *p;
        if (c != '<') {
            if (!inText && !std::isspace(static_cast<unsigned char>(c))) {
                inText = true;
                ++count.members;
            }
            ++p;
            continue;
        }
        inText = false;
        const std::string_view rest(p, size_t(end - p));
        if (rest.starts_with("<!--")) {
            p = skipPast(p + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            p = skipPast(p + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            p = skipPast(p + 2, "?>");
        } else if (rest.size() > 1 && nameStart(static_cast<unsigned char>(rest[1]))) {
            // A start tag: its attributes are the '=' outside quoted values.
            size_t attributes = 0;
            char quote = 0;
            for (++p; p < end; ++p) {
                if (quote) {
                    if (*p == quote) quote = 0;
                } else if (*p == '"' || *p == '\'') {
                    quote = *p;
                } else if (*p == '=') {
                    ++attributes;
                } else if (*p == '>') {
                    ++p;
                    break;
                }
            }
            count.members += 1 + attributes;
            count.attributes = std::max(count.attributes, attributes);
            continue;
        } else {
            // An end tag or a declaration.
            p = skipPast(p + 1, ">");
        }
        ++count.members;
    }
    return count;
}

}  // namespace

bool VXAddXMLElementsToStructure(VXStructure* structure, const std::vector<_xmlNode*>& nodes) {
    if (!structure) return true;
    Budget budget;
    addNodes(structure, nodes, 0, budget);
    return !budget.exceeded;
}

Ref<VXStructure> VXStructureFromXMLData(const KsBytes& data, std::string* error) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    if (error) error->clear();
    if (data.empty() || data.size() > kVXXMLMaxDocumentSize) {
        if (error && !data.empty()) *error = "document too large";
        return {};
    }
    const MarkupCount markup = countMarkup(data);
    if (markup.members > kVXXMLMaxMembers || markup.attributes > kVXXMLMaxAttributes) {
        if (error)
            *error = markup.attributes > kVXXMLMaxAttributes
                         ? "an element has more than " + std::to_string(kVXXMLMaxAttributes) + " attributes"
                         : "document has more than " + std::to_string(kVXXMLMaxMembers) + " members";
        return {};
    }
    // The generic handler of this thread would print the encoding layer's messages.
    xmlSetGenericErrorFunc(nullptr, ignoreMessage);
    xmlResetLastError();
    // Recovery repairs markup; no network, no DTD loading, no entity substitution, default limits.
    const int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                        XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA;
    xmlDoc* doc = xmlReadMemory(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), nullptr,
                                nullptr, options);
    xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!root) {
        if (error) {
            const xmlError* e = xmlGetLastError();
            *error = e && e->message ? e->message : "";
            while (!error->empty() && (error->back() == '\n' || error->back() == ' ')) error->pop_back();
        }
        if (doc) xmlFreeDoc(doc);
        return {};
    }
    Ref<VXStructure> structure = VXStructure::make();
    Budget budget;
    addNodes(structure.get(), childrenOf(root), 0, budget);
    xmlFreeDoc(doc);
    if (budget.exceeded) {
        if (error) *error = "document has more than " + std::to_string(kVXXMLMaxMembers) + " members";
        return {};
    }
    return structure;
}
