#include "patches/services/VXXMLStructure.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <map>
#include <mutex>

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

void addNodes(VXStructure* structure, const std::vector<xmlNode*>& nodes, unsigned depth);

KsValue memberFor(xmlNode* node, unsigned depth) {
    if (node->type != XML_ELEMENT_NODE) return KsValue(textOf(node));
    xmlNode* only = node->children;
    if (only && !only->next && only->type != XML_ELEMENT_NODE && !only->children && !isComment(only))
        return KsValue(textOf(only));
    if (!node->properties && !node->children) return KsValue(std::string());
    if (depth >= kVXXMLMaxDepth) return KsValue(textOf(node));
    Ref<VXStructure> s = VXStructure::make();
    for (xmlAttr* a = node->properties; a; a = a->next) {
        if (!a->name) continue;
        const std::string key = reinterpret_cast<const char*>(a->name);
        if (!s->memberForKey(key).isNull()) continue;
        xmlChar* value = xmlNodeListGetString(node->doc, a->children, 0);
        s->addMember(KsValue(std::string(value ? reinterpret_cast<const char*>(value) : "")), KsValue(key));
        xmlFree(value);
    }
    addNodes(s.get(), childrenOf(node), depth + 1);
    return KsValue(s);
}

void addNodes(VXStructure* structure, const std::vector<xmlNode*>& nodes, unsigned depth) {
    // First pass: which names occur more than once (unnamed nodes count under the empty name).
    std::map<std::string, int> occurrences;
    for (xmlNode* node : nodes)
        if (!isComment(node)) ++occurrences[nameOf(node).value_or(std::string())];
    // Second pass: the members.
    std::map<std::string, int> running;
    int unnamed = 0;
    for (xmlNode* node : nodes) {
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
        structure->addMember(memberFor(node, depth), KsValue(key));
    }
}

void ignoreMessage(void*, const char*, ...) {}

}  // namespace

void VXAddXMLElementsToStructure(VXStructure* structure, const std::vector<_xmlNode*>& nodes) {
    if (structure) addNodes(structure, nodes, 0);
}

Ref<VXStructure> VXStructureFromXMLData(const KsBytes& data, std::string* error) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    if (error) error->clear();
    if (data.empty() || data.size() > kVXXMLMaxDocumentSize) {
        if (error && !data.empty()) *error = "document too large";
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
    addNodes(structure.get(), childrenOf(root), 0);
    xmlFreeDoc(doc);
    return structure;
}
