// The schema validation of the coherency test: the document's text is parsed again with libxml2
// (no network, no entity substitution, no DTD loading) and validated against the COLLADA 1.4.1
// schema of the framework's resources, whose import of the XML namespace schema a catalog rule
// maps to the local copy. A fixed table of tolerance rules turns the harmless errors of common
// exporters into warnings, unless "UseIOStrictMode" is on.
#include <climits>
#include <cstring>
#include <mutex>

#include <dae.h>
#include <libxml/catalog.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include "engine/foundation/TVXUtilities.h"
#include "platform/Ks/files/KsBundle.h"
#include "sceneio/collada/TVXIOColladaDocument.h"
#include "sceneio/conditioners/Coherencytest.h"
#include "sceneio/conditioners/detail/SchemaValidation.h"
#include "sceneio/core/TVXIOLog.h"

namespace {

// Logged by each setup failure in CHECK_validateDocument.
const char* const kCannotValidate = "Cannot perform validation, validation context could not be created";

// False for a null node or one without a name, so the rules can pass a parent or sibling without
// testing it first.
bool named(const xmlNode* node, const char* name) {
    return node && node->name && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

bool hasElementChild(const xmlNode* node) {
    // Text and comments do not count, so a library element that holds only line breaks is still
    // regarded as empty.
    for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return true;
    return false;
}

// A null text contains nothing, which lets the rules search optional strings of the error
// directly.
bool contains(const char* text, const char* part) { return text && std::strstr(text, part); }

// The warning of the first tolerance rule that matches the error, or null.
const char* toleranceRule(const xmlError* error) {
    // The order of the rules decides which warning is logged, as the first match returns. The
    // error may come without a node, message or extra string; the helpers treat each of these as
    // no match, so such an error is tolerated only by a rule that does not need the missing part.
    const int code = error->code;
    const xmlNode* element = static_cast<const xmlNode*>(error->node);
    const xmlNode* parent = element ? element->parent : nullptr;
    const char* message = error->message;
    const char* value = error->str1;
    const bool datatype = code == XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1;
    const bool content = code == XML_SCHEMAV_ELEMENT_CONTENT;
    if (datatype && named(element, "texture"))
        return "Ignoring error XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1 on a texture element as it is a bit too harsh "
               "with texcoords\n";
    if (datatype && named(element, "source_data"))
        return "Ignoring error XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1 on a source_data element\n";
    // Both codes are accepted here: 1_2_1 concerns atomic values and 1_2_2 lists.
    if ((datatype || code == XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_2) && named(element, "node") &&
        contains(message, "layer"))
        return "Ignoring error XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1 on a node element (Illusoft exports wrong layer "
               "attributes)\n";
    if (datatype && named(element, "init_from"))
        return "Ignoring an invalid URL exported by older exporters in an init_from element\n";
    if (datatype && (contains(message, "xs:ID") || contains(message, "xs:NCName")))
        return "Ignoring an invalid names or IDs exported by exporters\n";
    // Tolerated only while the library has no child element. A content error in a filled library
    // goes on to the later rules.
    if (content &&
        (named(element, "library_images") || named(element, "library_effects") ||
         named(element, "library_materials")) &&
        !hasElementChild(element))
        return "Ignoring error concerning empty library_images elements";
    if (content && named(element, "technique_common") && !hasElementChild(element))
        return "Ignoring error concerning empty technique_common elements";
    if (content && named(element, "animation") && !hasElementChild(element))
        return "Ignoring error concerning empty animation elements";
    // Whitespace between two elements is a sibling node of its own, which libxml2 names "text".
    // For two textures on separate lines the previous node is that text, and the one before it is
    // the first texture.
    if (content && named(element, "texture") && element->prev &&
        (named(element->prev, "texture") || (named(element->prev, "text") && named(element->prev->prev, "texture"))))
        return "Ignoring error concerning multiple texture elements";
    if (content && named(element, "emission") &&
        (named(parent, "phong") || named(parent, "lambert") || named(parent, "blinn")))
        return "Ignoring error concerning slots exported in the wrong order";
    // Unlike its neighbours, this rule asks for no error code: whatever is reported in these
    // subtrees is tolerated. XMLNodeHasAncestor also matches the node itself, so errors on the
    // extra element are included.
    if (named(element, "instance_physics_scene") || XMLNodeHasAncestor(element, "extra") ||
        XMLNodeHasAncestor(element, "library_physics_models") || XMLNodeHasAncestor(element, "library_physics_scenes"))
        return "Ignoring error from an extra or physics element";
    if (content && named(element, "annotate")) return "Ignoring error concerning <annotate> elements";
    if (datatype && contains(message, "'sid'") &&
        contains(message, "is not a valid value of the atomic type 'xs:NCName'") && !contains(value, "/"))
        return "Ignoring an invalid SID attribute error";
    // Limited to references that begin with a hash sign: "#a b" qualifies, "a b" does not.
    if (datatype && contains(message, "'url'") &&
        contains(message, "is not a valid value of the atomic type 'xs:anyURI'") && value && value[0] == '#')
        return "Ignoring an invalid URL attribute error";
    if (datatype && named(element, "visual_scene") && value && !*value &&
        (contains(message, "'id'") || contains(message, "'name'")))
        return "Ignoring an empty ID or name attribute on visual_scene error";
    if (content && named(element, "node") && contains(message, "node") && contains(message, "extra"))
        return "Ignoring error concerning <extra> and <node> exported in the wrong order";
    // The parent is tested too, so that an element named subject elsewhere is not excused by this
    // rule.
    if (content && named(element, "subject") && named(parent, "asset"))
        return "Ignoring error concerning <subject> and <title> exported in the wrong order";
    if (content && named(element, "canvas_aspect") && named(parent, "asset"))
        return "Ignoring error concerning non-existent canvas_aspect element";
    // Null leaves the error to XMLSchemaValidityErrorFunc, which records and counts it.
    return nullptr;
}

// Adds the reason and the line to the common error details and hands the error to the test. It
// does not count anything; each caller must raise or return its own count to match.
void recordSchemaError(Coherencytest* test, const std::string& message, int64_t line) {
    KsDictionary info = Coherencytest::detailedErrorUserInfo();
    info.set(KsLocalizedFailureReasonErrorKey, KsValue(message));
    info.set(VXKMV_ConsistencyLineNumberErrorKey, KsValue(line));
    test->appendError(makeRef<KsError>(kTVXKemovaErrorDomain, kCoherencySchema, std::move(info)));
}

// Parser and schema-parser messages go to the import's debug log, not to standard error.
void quietErrors(void*, xmlErrorPtr error) {
    if (error && error->message) TVXIO_LOG_DEBUG("libxml2: %s", error->message);
}

// Makes the catalog map the namespace schema's published location to the local copy; true when it
// then resolves there. The rule is added again whenever it is gone: the document model tears
// libxml2's global state (catalogs included) down each time one of its models is destroyed.
bool installNamespaceCatalog(const std::string& localPath) {
    static std::mutex lock;
    // The catalog is global to the process, so testing for the rule and adding it must be one
    // step; otherwise two threads could both find it absent and add it twice.
    std::lock_guard<std::mutex> hold(lock);
    auto resolvesLocally = [&] {
        // The returned string belongs to the caller and is null when there is no result. It is
        // compared before it is freed.
        xmlChar* resolved = xmlCatalogResolveURI(BAD_CAST kTVXIOXMLNamespaceSchemaLocation);
        const bool local = resolved && localPath == reinterpret_cast<const char*>(resolved);
        xmlFree(resolved);
        return local;
    };
    // Needed on each call because the catalogs may have been torn down since the last one; when
    // they are still set up it does nothing.
    xmlInitializeCatalog();
    if (resolvesLocally()) return true;
    // A rewriteURI rule replaces a matching prefix. With the whole location as the prefix, the
    // location itself turns into exactly the local path.
    if (xmlCatalogAdd(BAD_CAST "rewriteURI", BAD_CAST kTVXIOXMLNamespaceSchemaLocation, BAD_CAST localPath.c_str()) !=
        0)
        return false;
    // Adding the rule does not prove that it takes effect, as another catalog entry could win, so
    // the outcome is resolved once more.
    return resolvesLocally();
}

}  // namespace

bool XMLNodeHasAncestor(const xmlNode* node, const char* name) {
    // Starts at the node itself, so a node with the given name is its own match. A null node gives
    // false.
    for (const xmlNode* n = node; n; n = n->parent)
        if (named(n, name)) return true;
    return false;
}

// Called by libxml2 for each finding while CHECK_validateDocument runs the validation; the context
// carries the test, the mode and the error count between the two.
void XMLSchemaValidityErrorFunc(void* context, xmlErrorPtr error) {
    XMLSchemaValidationContext* validation = static_cast<XMLSchemaValidationContext*>(context);
    if (!validation || !validation->test || !error) return;
    if (error->level != XML_ERR_ERROR) {
        TVXIO_LOG_WARNING("Schema validation warning: msg=%s (%s:%d) (code %d)", error->message ? error->message : "",
                          error->file ? error->file : "", error->line, error->code);
        return;
    }
    // Strict mode bypasses the tolerance rules altogether, so each error is recorded.
    if (!validation->strict) {
        if (const char* warning = toleranceRule(error)) {
            TVXIO_LOG_WARNING("%s", warning);
            return;
        }
    }
    // Recording and counting go together, so that the number returned by CHECK_validateDocument
    // agrees with the errors added to the test.
    recordSchemaError(validation->test, error->message ? error->message : "", error->line);
    validation->errors += 1;
}

uint64_t Coherencytest::CHECK_schema() {
    if (!dae_) return 0;
    uint64_t n = 0;
    daeDatabase* database = dae_->getDatabase();
    for (daeUInt d = 0; d < database->getDocumentCount(); ++d) {
        daeDocument* document = database->getDocument(d);
        // A document without a URI is still checked, with an empty base.
        const std::string base = document && document->getDocumentURI() ? document->getDocumentURI()->str() : "";
        n += CHECK_xmlfile(base);
    }
    return n;
}

uint64_t Coherencytest::CHECK_xmlfile(const std::string& baseURL) {
    // Missing data becomes an empty text with length 0, so that no null pointer reaches the scan
    // or the parser.
    const std::string_view text(data_ ? data_ : "", data_ ? length_ : 0);
    size_t line = 0;
    // Comes before the parser call, so that libxml2 does not get to process a text with such a
    // declaration.
    if (TVXIOCOLLADATextHasDocumentType(text, &line)) {
        // Entities and external subsets are never read; the document cannot be validated as given.
        recordSchemaError(this, "Document type declarations are not accepted", static_cast<int64_t>(line));
        return 1;
    }
    if (length_ > static_cast<uint64_t>(INT_MAX)) {
        recordSchemaError(this, "The document is too large to be validated", 0);
        return 1;
    }
    // The structured error handler is libxml2 state shared with other users of the library, so
    // both the function and its context are saved and put back after the parse.
    xmlStructuredErrorFunc previous = xmlStructuredError;
    void* previousContext = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(nullptr, quietErrors);
    // XML_PARSE_HUGE lifts the parser's built-in size limits, which the long number arrays of a
    // large mesh can exceed.
    xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), baseURL.c_str(), nullptr,
                                       XML_PARSE_HUGE | XML_PARSE_NONET);
    // Restored before the result is examined, so that the failure path leaves the previous handler
    // in place as well.
    xmlSetStructuredErrorFunc(previousContext, previous);
    if (!document) {
        TVXIO_LOG_ERROR("Failed to parse the XML document (base URL: %s)", baseURL);
        return 0;
    }
    // The parsed document stays owned by this method; the validation only borrows it, and it is
    // freed once the count is known.
    const uint64_t n = CHECK_validateDocument(document);
    xmlFreeDoc(document);
    return n;
}

// Returns the number of errors that were not tolerated, or 1 when the validation could not be set
// up, so that a skipped validation does not look like a document without errors.
uint64_t Coherencytest::CHECK_validateDocument(xmlDocPtr document) {
    KsBundle* bundle = KsBundle::bundleWithIdentifier(kTVXPomarelBundleIdentifier);
    if (!bundle) {
        TVXIO_LOG_WARNING("could not find bundle %@, fall back to main bundle", KsValue(kTVXPomarelBundleIdentifier));
        bundle = KsBundle::mainBundle();
    }
    if (!bundle) {
        TVXIO_LOG_WARNING(kCannotValidate);
        return 1;
    }
    std::optional<std::string> schema = bundle->pathForResource("COLLADASchema", "xsd");
    std::optional<std::string> namespaceSchema = bundle->pathForResource("xml", "xsd");
    // Without the local namespace schema the import would be fetched: validation is not set up.
    if (!schema || !namespaceSchema || !installNamespaceCatalog(*namespaceSchema)) {
        TVXIO_LOG_WARNING(kCannotValidate);
        return 1;
    }
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(schema->c_str());
    xmlSchemaPtr parsed = nullptr;
    if (parser) {
        xmlSchemaSetParserStructuredErrors(parser, quietErrors, nullptr);
        parsed = xmlSchemaParse(parser);
        // The parser context is needed only to build the schema, which lives on without it, so it
        // is freed whether or not parsing succeeded.
        xmlSchemaFreeParserCtxt(parser);
    }
    xmlSchemaValidCtxtPtr validation = parsed ? xmlSchemaNewValidCtxt(parsed) : nullptr;
    // Covers a failure at any of the three steps above. The schema exists only if the last one
    // failed, hence the test before freeing it.
    if (!validation) {
        if (parsed) xmlSchemaFree(parsed);
        TVXIO_LOG_WARNING(kCannotValidate);
        return 1;
    }
    XMLSchemaValidationContext context;
    context.test = this;
    // Read once for each run, so a change of the preference does not switch modes in the middle of
    // a document.
    context.strict = TVXIOAppPreferencesBooleanValueForKey("UseIOStrictMode", false);
    xmlSchemaSetValidStructuredErrors(validation, XMLSchemaValidityErrorFunc, &context);
    // The outcome is taken from the callback's counter and not from the return value, which knows
    // nothing of the tolerance rules: with five errors of which three are tolerated, the method
    // returns 2.
    xmlSchemaValidateDoc(validation, document);
    // The validation context refers to the schema and is therefore freed first.
    xmlSchemaFreeValidCtxt(validation);
    xmlSchemaFree(parsed);
    return context.errors;
}
