#include "sceneio/collada/TVXIOColladaDocument.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <mutex>
#include <system_error>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include <dae.h>
#include <dae/daeAtomicType.h>
#include <dae/daeErrorHandler.h>
#include <dae/daeMetaAttribute.h>
#include <dae/daeMetaElement.h>
#include <dom/domCOLLADA.h>
#include <libxml/parser.h>
#include <modules/stdErrPlugin.h>

#include "engine/foundation/TVXUtilities.h"
#include "platform/Ks/core/KsString.h"
#include "sceneio/core/TVXIOLog.h"

using namespace ColladaDOM141;

namespace {

// Resolves a URI to an element of a document the model has already loaded, never loading one.
class LoadedDocumentResolver : public daeURIResolver {
public:
    explicit LoadedDocumentResolver(DAE& dae) : daeURIResolver(dae) {}
    daeElement* resolveElement(const daeURI& uri) override {
        daeDocument* document = uri.getReferencedDocument();
        if (!document) return nullptr;
        if (!uri.id().empty())
            if (daeElement* found = dae->getDatabase()->idLookup(uri.id(), document)) return found;
        // Exporters write ids with spaces and XML special characters as they are; the parser keeps
        // them escaped (%20, %22) or drops the fragment: the id is matched unescaped.
        const std::string& original = uri.originalStr();
        const size_t hash = original.find('#');
        if (hash == std::string::npos) return nullptr;
        const std::string id = TVXIOCOLLADAUnescapedID(original.substr(hash + 1));
        if (id.empty()) return nullptr;
        if (id != uri.id())
            if (daeElement* found = dae->getDatabase()->idLookup(id, document)) return found;
        const std::string stored = TVXIOCOLLADAStoredID(id);
        return stored.empty() || stored == id ? nullptr : dae->getDatabase()->idLookup(stored, document);
    }
    daeString getName() override { return "LoadedDocumentResolver"; }
};

// The document model's own messages go to the import log.
class ImportLogErrorHandler : public daeErrorHandler {
public:
    void handleError(daeString message) override { TVXIO_LOG_WARNING("COLLADA DOM: %s", message ? message : ""); }
    void handleWarning(daeString message) override { TVXIO_LOG_DEBUG("COLLADA DOM: %s", message ? message : ""); }
};

// Number lists (float arrays, index lists) are most of a large document. The model reads them one
// token at a time through sscanf; these types read the common text (XML white space between plain
// numbers) with from_chars, which gives the same correctly rounded values, and hand any other text
// (signs, infinities, overflow, other separators) to the model's own reading, so its results and
// refusals stay as they were.
bool isListSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <class T>
bool readPlainNumberList(const char* text, daeArray& array) {
    if (!text) return false;
    const char* const end = text + std::strlen(text);
    size_t count = 0;
    for (const char* p = text; p < end;) {
        while (p < end && isListSpace(*p)) ++p;
        if (p == end) break;
        ++count;
        while (p < end && !isListSpace(*p)) ++p;
    }
    auto& values = static_cast<daeTArray<T>&>(array);
    values.clear();
    values.setCount(count);
    size_t i = 0;
    for (const char* p = text; p < end;) {
        while (p < end && isListSpace(*p)) ++p;
        if (p == end) break;
        const char* token = p;
        while (p < end && !isListSpace(*p)) ++p;
        if (*token == '+') return false;
        T value{};
        const std::from_chars_result result = std::from_chars(token, p, value);
        if (result.ec != std::errc() || result.ptr != p) return false;
        values[i++] = value;
    }
    return true;
}

template <class Base, class T>
class PlainNumberListType : public Base {
public:
    explicit PlainNumberListType(DAE& dae) : Base(dae) {}
    daeBool stringToArray(daeChar* text, daeArray& array) override {
        if (readPlainNumberList<T>(text, array)) return true;
        return Base::stringToArray(text, array);
    }
};

// Points the list attributes of the model's elements of the three number types at the faster types,
// which the model's type list then owns.
void useFasterNumberLists(DAE& dae) {
    daeAtomicType* doubles = new PlainNumberListType<daeDoubleType, daeDouble>(dae);
    daeAtomicType* longs = new PlainNumberListType<daeLongType, daeLong>(dae);
    daeAtomicType* unsignedLongs = new PlainNumberListType<daeULongType, daeULong>(dae);
    dae.getAtomicTypes().append(doubles);
    dae.getAtomicTypes().append(longs);
    dae.getAtomicTypes().append(unsignedLongs);
    auto retype = [&](daeMetaAttribute* attribute) {
        daeAtomicType* held = attribute && attribute->isArrayAttribute() ? attribute->getType() : nullptr;
        if (!held) return;
        const std::type_info& type = typeid(*held);
        if (type == typeid(daeDoubleType)) attribute->setType(doubles);
        if (type == typeid(daeLongType)) attribute->setType(longs);
        if (type == typeid(daeULongType)) attribute->setType(unsignedLongs);
    };
    daeMetaElementRefArray& metas = dae.getAllMetas();
    for (size_t m = 0; m < metas.getCount(); ++m) {
        daeMetaElement* meta = metas[m];
        if (!meta) continue;
        retype(meta->getValueAttribute());
        daeMetaAttributeRefArray& attributes = meta->getMetaAttributes();
        for (size_t a = 0; a < attributes.getCount(); ++a) retype(attributes[a]);
    }
}

void fail(Ref<KsError>* error) {
    if (error) *error = TVXSceneSourceCreateMalformedDocumentError(true);
}

// Whether libxml2 reads `text` as well-formed XML. The document model's reader does not stop at
// every fatal error of the text reader, and loops on some of them (mismatched end tags), so that
// text it is handed must be well-formed first. Nothing is loaded from outside.
// The parser runs with no handlers at all: it checks the whole text and builds no tree, which the
// document model is about to build its own way.
bool isWellFormed(std::string_view text, const std::string& uri) {
    if (text.size() > static_cast<size_t>(INT_MAX)) return false;
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser || !parser->sax) {
        if (parser) xmlFreeParserCtxt(parser);
        return false;
    }
    std::memset(parser->sax, 0, sizeof(xmlSAXHandler));
    parser->sax->initialized = XML_SAX2_MAGIC;
    xmlDocPtr document = xmlCtxtReadMemory(parser, text.data(), static_cast<int>(text.size()), uri.c_str(), nullptr,
                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    if (document) xmlFreeDoc(document);
    const bool wellFormed = parser->wellFormed != 0;
    xmlFreeParserCtxt(parser);
    return wellFormed;
}

// What a look over the text finds before any parser reads it. The document model reads elements
// recursively, one stack frame per level, places each child among all its siblings so far, and
// walks every element of an id for each reference to it, and copies the name of an element it has
// no schema entry for into a fixed buffer; libxml2 checks each attribute of an element against
// every other one of it. So nesting, attributes, children, repeated ids and element names are
// bounded here, counted as written. Text the count misreads is not well-formed, and the
// well-formedness pass refuses it.
enum class Fault {
    kNone,
    kTooDeep,
    kTooManyAttributes,
    kTooManyNamespaces,
    kTooManyChildren,
    kRepeatedID,
    kNameTooLong
};
struct Shape {
    Fault fault = Fault::kNone;
    std::string_view id;  // the repeated id
};

bool isNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; }

Shape shapeOf(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    auto skipPast = [&](const char* from, std::string_view close) {
        const char* at = std::search(from, end, close.begin(), close.end());
        return at == end ? end : at + close.size();
    };
    // Each open element's namespace declarations and children so far; the declarations in scope.
    struct Open {
        size_t namespaces = 0, children = 0;
    };
    std::vector<Open> open;
    size_t inScope = 0;
    std::unordered_map<std::string_view, size_t> ids;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (!p) break;
        const std::string_view rest(p, size_t(end - p));
        if (rest.starts_with("<!--")) {
            p = skipPast(p + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            p = skipPast(p + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            p = skipPast(p + 2, "?>");
        } else if (rest.starts_with("</")) {
            if (!open.empty()) {
                inScope -= open.back().namespaces;
                open.pop_back();
            }
            p = skipPast(p + 2, ">");
        } else if (rest.size() > 1 && isNameStart(static_cast<unsigned char>(rest[1]))) {
            // A start tag: its attributes are the '=' outside quoted values; those named xmlns or
            // xmlns:prefix declare namespaces.
            if (open.size() >= kTVXIOCOLLADAMaxElementDepth) return {Fault::kTooDeep, {}};
            if (!open.empty() && ++open.back().children > kTVXIOCOLLADAMaxChildren)
                return {Fault::kTooManyChildren, {}};
            const size_t nameLength = std::min(rest.find_first_of(" \t\r\n/>", 1), rest.size()) - 1;
            if (nameLength > kTVXIOCOLLADAMaxElementName) return {Fault::kNameTooLong, {}};
            size_t attributes = 0, namespaces = 0;
            const char *name = nullptr, *idValue = nullptr;
            bool isID = false;
            char quote = 0, last = 0;
            for (++p; p < end; ++p) {
                const char c = *p;
                if (quote) {
                    if (c != quote) continue;
                    quote = 0;
                    if (idValue) {
                        const std::string_view id(idValue, size_t(p - idValue));
                        if (++ids[id] > kTVXIOCOLLADAMaxIDRepeats) return {Fault::kRepeatedID, id};
                        idValue = nullptr;
                    }
                    continue;
                }
                if (c == '"' || c == '\'') {
                    quote = c;
                    if (isID) idValue = p + 1;
                    isID = false;
                } else if (c == '=') {
                    ++attributes;
                    if (name) {
                        std::string_view written(name, size_t(p - name));
                        while (!written.empty() && isListSpace(written.back())) written.remove_suffix(1);
                        if (written == "xmlns" || written.starts_with("xmlns:")) ++namespaces;
                        isID = written == "id";
                    }
                    name = nullptr;
                } else if (c == '>') {
                    break;
                } else if (isListSpace(c)) {
                } else if (isListSpace(last) && !name) {
                    name = p;
                }
                last = c;
            }
            if (attributes > kTVXIOCOLLADAMaxAttributes) return {Fault::kTooManyAttributes, {}};
            const bool empty = p < end && last == '/';
            if (p < end) ++p;
            if (std::max(empty ? inScope : inScope + namespaces, namespaces) > kTVXIOCOLLADAMaxAttributes)
                return {Fault::kTooManyNamespaces, {}};
            if (!empty) {
                open.push_back({namespaces, 0});
                inScope += namespaces;
            }
        } else {
            // A declaration, or a stray '<' the well-formedness pass refuses.
            p = skipPast(p + 1, ">");
        }
    }
    return {};
}

ImportLogErrorHandler& importLogErrorHandler() {
    static ImportLogErrorHandler handler;
    return handler;
}

void setUpDocumentModel() {
    static std::once_flag once;
    std::call_once(once, [] {
        daeURIResolver::setAutoLoadExternalDocuments(false);
        daeErrorHandler::setErrorHandler(&importLogErrorHandler());
    });
}

}  // namespace

void TVXIOCOLLADASetDocumentModelVerbose(bool verbose) {
    setUpDocumentModel();
    static stdErrPlugin standardError;
    daeErrorHandler::setErrorHandler(verbose ? static_cast<daeErrorHandler*>(&standardError)
                                             : &importLogErrorHandler());
}

bool TVXIOCOLLADAReadUTF16(std::string* text) {
    const std::string& t = *text;
    if (t.size() < 2) return false;
    const bool little = uint8_t(t[0]) == 0xFF && uint8_t(t[1]) == 0xFE;
    const bool big = uint8_t(t[0]) == 0xFE && uint8_t(t[1]) == 0xFF;
    if (!little && !big) return false;
    std::string out;
    out.reserve(t.size() / 2);
    const auto unit = [&](size_t at) {
        const uint32_t a = uint8_t(t[at]), b = uint8_t(t[at + 1]);
        return little ? a | b << 8 : a << 8 | b;
    };
    for (size_t i = 2; i + 1 < t.size(); i += 2) {
        uint32_t code = unit(i);
        if (code >= 0xD800 && code < 0xDC00 && i + 3 < t.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A zero or a lone surrogate is kept as a replacement: the first pass refuses zeros.
        if (code == 0 || (code >= 0xD800 && code < 0xE000)) code = 0xFFFD;
        KsString::appendCodePoint(out, code);
    }
    // The declaration names the encoding the text is now in.
    if (out.compare(0, 5, "<?xml") == 0) {
        const size_t close = out.find("?>");
        const size_t encoding = out.find("encoding", 0);
        if (close != std::string::npos && encoding != std::string::npos && encoding < close) {
            const size_t quote = out.find_first_of("\"'", encoding);
            const size_t end = quote == std::string::npos ? quote : out.find(out[quote], quote + 1);
            if (end != std::string::npos && end < close) out.replace(quote + 1, end - quote - 1, "UTF-8");
        }
    }
    text->swap(out);
    return true;
}

bool TVXIOCOLLADAReadCommaDecimals(std::string* text) {
    // The unit sits in the document's first asset, near its start.
    const size_t unit = text->find("<unit", 0);
    if (unit == std::string::npos || unit > 65536) return false;
    const size_t close = text->find('>', unit);
    const size_t meter = text->find("meter", unit);
    if (close == std::string::npos || meter == std::string::npos || meter > close) return false;
    const size_t quote = text->find_first_of("\"'", meter);
    if (quote == std::string::npos || quote > close) return false;
    const size_t end = text->find((*text)[quote], quote + 1);
    if (end == std::string::npos || end > close) return false;
    const std::string value = text->substr(quote + 1, end - quote - 1);
    const size_t comma = value.find(',');
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (comma == std::string::npos || comma == 0 || comma + 1 >= value.size() || !digit(value[comma - 1]) ||
        !digit(value[comma + 1]) || value.find('.') != std::string::npos)
        return false;
    // Commas between digits outside markup names, comments and processing instructions.
    std::string& t = *text;
    bool inTag = false;
    char inQuote = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (!inTag) {
            if (c == '<') {
                if (t.compare(i, 4, "<!--") == 0 || t.compare(i, 2, "<?") == 0 || t.compare(i, 9, "<![CDATA[") == 0) {
                    const char* stop = t.compare(i, 4, "<!--") == 0 ? "-->" : t.compare(i, 2, "<?") == 0 ? "?>" : "]]>";
                    const size_t at = t.find(stop, i);
                    if (at == std::string::npos) break;
                    i = at;
                    continue;
                }
                inTag = true;
            } else if (c == ',' && i > 0 && i + 1 < t.size() && digit(t[i - 1]) && digit(t[i + 1])) {
                t[i] = '.';
            }
        } else if (inQuote) {
            if (c == inQuote)
                inQuote = 0;
            else if (c == ',' && digit(t[i - 1]) && i + 1 < t.size() && digit(t[i + 1]))
                t[i] = '.';
        } else if (c == '"' || c == '\'') {
            inQuote = c;
        } else if (c == '>') {
            inTag = false;
        }
    }
    TVXIO_LOG_WARNING(
        "The document writes its numbers with decimal commas (unit meter=\"%s\"): they are read as "
        "decimal points",
        value.c_str());
    return true;
}

bool TVXIOCOLLADAEscapeFragmentReferences(std::string* text) {
    std::string& t = *text;
    std::string out;
    size_t copied = 0;
    const auto plain = [](unsigned char c) {
        return std::isalnum(c) || std::strchr("-._~!$'()*+,;=:@/?%", c) != nullptr;
    };
    for (size_t at = t.find("=\"#"); at != std::string::npos; at = t.find("=\"#", at + 3)) {
        const size_t begin = at + 3;
        const size_t end = t.find('"', begin);
        if (end == std::string::npos) break;
        std::string escaped;
        bool changed = false;
        for (size_t i = begin; i < end; ++i) {
            unsigned char c = static_cast<unsigned char>(t[i]);
            if (c == '&') {
                // A character reference of the markup stands for the character itself.
                static const std::pair<const char*, char> kEntities[] = {
                    {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
                for (const auto& [name, value] : kEntities)
                    if (t.compare(i, std::strlen(name), name) == 0) {
                        c = static_cast<unsigned char>(value);
                        i += std::strlen(name) - 1;
                        break;
                    }
            }
            if (plain(c) && c != '&') {
                escaped.push_back(char(c));
            } else {
                static const char* const kHex = "0123456789ABCDEF";
                escaped += {'%', kHex[c >> 4], kHex[c & 15]};
                changed = true;
            }
        }
        if (!changed) continue;
        out.append(t, copied, begin - copied);
        out += escaped;
        copied = end;
        at = end - 3;
    }
    if (copied == 0) return false;
    out.append(t, copied, std::string::npos);
    t.swap(out);
    return true;
}

std::string TVXIOCOLLADAStoredID(const std::string& id) {
    const size_t start = id.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return std::string();
    return id.substr(start, id.find_first_of(" \t\r\n", start) - start);
}

std::string TVXIOCOLLADAUnescapedID(const std::string& id) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string out;
    out.reserve(id.size());
    for (size_t i = 0; i < id.size(); ++i) {
        if (id[i] == '%' && i + 2 < id.size() && hex(id[i + 1]) >= 0 && hex(id[i + 2]) >= 0) {
            out.push_back(char(hex(id[i + 1]) * 16 + hex(id[i + 2])));
            i += 2;
        } else {
            out.push_back(id[i]);
        }
    }
    return out;
}

namespace {

// Models made earlier and given back, emptied: making one registers the library's whole element
// table, which costs more than reading a small document.
constexpr size_t kKeptDocumentModels = 8;
std::mutex& keptModelsLock() {
    static std::mutex lock;
    return lock;
}
std::vector<DAE*>& keptModels() {
    static std::vector<DAE*>* kept = new std::vector<DAE*>();
    return *kept;
}

}  // namespace

void TVXIOCOLLADADocumentModelReturn::operator()(DAE* dae) const {
    if (!dae) return;
    // A model whose documents do not all close is not used again.
    if (dae->clear() == DAE_OK && dae->getDocCount() == 0) {
        std::lock_guard<std::mutex> hold(keptModelsLock());
        if (keptModels().size() < kKeptDocumentModels) {
            keptModels().push_back(dae);
            return;
        }
    }
    delete dae;
}

TVXIOCOLLADADocumentModel TVXIOCOLLADACreateDocumentModel() {
    setUpDocumentModel();
    {
        std::lock_guard<std::mutex> hold(keptModelsLock());
        if (!keptModels().empty()) {
            DAE* kept = keptModels().back();
            keptModels().pop_back();
            return TVXIOCOLLADADocumentModel(kept);
        }
    }
    TVXIOCOLLADADocumentModel dae(new DAE(nullptr, nullptr, "1.4.1"));
    daeURIResolverList& resolvers = dae->getURIResolvers();
    for (size_t i = 0; i < resolvers.list().getCount(); ++i) delete resolvers.list()[i];
    resolvers.list().clear();
    resolvers.list().append(new LoadedDocumentResolver(*dae));
    useFasterNumberLists(*dae);
    return dae;
}

bool TVXIOCOLLADATextHasDocumentType(std::string_view text, size_t* line) {
    size_t i = 0;
    size_t lineNumber = 1;
    auto skipTo = [&](std::string_view end) {
        size_t at = text.find(end, i);
        size_t stop = at == std::string_view::npos ? text.size() : at + end.size();
        for (size_t k = i; k < stop; ++k)
            if (text[k] == '\n') ++lineNumber;
        i = stop;
    };
    if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            ++lineNumber;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (text.compare(i, 2, "<?") == 0) {
            skipTo("?>");
        } else if (text.compare(i, 4, "<!--") == 0) {
            skipTo("-->");
        } else if (text.compare(i, 9, "<!DOCTYPE") == 0) {
            if (line) *line = lineNumber;
            return true;
        } else {
            return false;  // the root element (or text that is no XML): the prolog is over
        }
    }
    return false;
}

domCOLLADA* TVXIOCOLLADAOpenFromMemory(DAE* dae, const std::string& uri, std::string_view text, Ref<KsError>* error) {
    // The model reads a terminated string.
    return TVXIOCOLLADAOpenFromMemory(dae, uri, std::string(text), error);
}

domCOLLADA* TVXIOCOLLADAOpenFromMemory(DAE* dae, const std::string& uri, const std::string& text, Ref<KsError>* error) {
    if (!dae) {
        fail(error);
        return nullptr;
    }
    if (std::memchr(text.data(), '\0', text.size())) {
        TVXIO_LOG_ERROR("Refusing a COLLADA document that holds a zero byte (%s)", uri);
        fail(error);
        return nullptr;
    }
    if (TVXIOCOLLADATextHasDocumentType(text)) {
        TVXIO_LOG_ERROR("Refusing a COLLADA document with a document type declaration (%s)", uri);
        fail(error);
        return nullptr;
    }
    const Shape shape = shapeOf(text);
    switch (shape.fault) {
        case Fault::kNone: break;
        case Fault::kTooDeep:
            TVXIO_LOG_ERROR("Refusing a COLLADA document whose elements are nested more than %zu deep (%s)",
                            kTVXIOCOLLADAMaxElementDepth, uri);
            break;
        case Fault::kTooManyAttributes:
            TVXIO_LOG_ERROR("Refusing a COLLADA document with an element of more than %zu attributes (%s)",
                            kTVXIOCOLLADAMaxAttributes, uri);
            break;
        case Fault::kTooManyNamespaces:
            TVXIO_LOG_ERROR("Refusing a COLLADA document with more than %zu namespace declarations in scope (%s)",
                            kTVXIOCOLLADAMaxAttributes, uri);
            break;
        case Fault::kTooManyChildren:
            TVXIO_LOG_ERROR("Refusing a COLLADA document with an element of more than %zu child elements (%s)",
                            kTVXIOCOLLADAMaxChildren, uri);
            break;
        case Fault::kNameTooLong:
            TVXIO_LOG_ERROR("Refusing a COLLADA document with an element name of more than %zu characters (%s)",
                            kTVXIOCOLLADAMaxElementName, uri);
            break;
        case Fault::kRepeatedID:
            TVXIO_LOG_ERROR("Refusing a COLLADA document that gives the id \"%s\" to more than %zu elements (%s)",
                            std::string(shape.id.substr(0, 64)), kTVXIOCOLLADAMaxIDRepeats, uri);
            break;
    }
    if (shape.fault != Fault::kNone) {
        fail(error);
        return nullptr;
    }
    if (!isWellFormed(text, uri)) {
        TVXIO_LOG_ERROR("Could not parse the COLLADA document %s", uri);
        fail(error);
        return nullptr;
    }
    domCOLLADA* root = dae->openFromMemory141(uri, text.c_str());
    if (!root) {
        TVXIO_LOG_ERROR("Could not parse the COLLADA document %s", uri);
        fail(error);
    }
    return root;
}
