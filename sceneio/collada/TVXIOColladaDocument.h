#pragma once
// Opening COLLADA 1.4.1 text in the document model without reaching outside it: URIs resolve only
// inside the documents already loaded (nothing is fetched or read from disk on the way), raw binary
// sources are not read, and text with a document type declaration (where entities and external
// subsets live; COLLADA documents have none) or with a zero byte is refused.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Ks/core/KsError.h"

class DAE;
namespace ColladaDOM141 {
class domCOLLADA;
}

// Text nested deeper than this many elements, with an element of more attributes (or more
// namespace declarations in scope at once) than this, with an element of more child elements than
// this, that gives one id to more elements than this, or with an element name (prefix included)
// longer than this is refused before it is parsed.
inline constexpr size_t kTVXIOCOLLADAMaxElementDepth = 256;
inline constexpr size_t kTVXIOCOLLADAMaxAttributes = 4096;
inline constexpr size_t kTVXIOCOLLADAMaxChildren = 65536;
inline constexpr size_t kTVXIOCOLLADAMaxIDRepeats = 64;
// The document model copies the name of an element it has no schema entry for into a buffer of
// 128 bytes.
inline constexpr size_t kTVXIOCOLLADAMaxElementName = 127;

// Exporters write references to ids with spaces and XML special characters as they are
// (source="#&quot;&lt;box&gt;&quot;"), which the document model's URI parser refuses: those
// references (attribute values from "#") get percent escapes for every character a URI cannot hold
// as it is. Answers whether it changed the text.
bool TVXIOCOLLADAEscapeFragmentReferences(std::string* text);

// A URI fragment with its percent escapes (%20, %22) decoded, as ids are matched.
std::string TVXIOCOLLADAUnescapedID(const std::string& id);
// What the document model keeps of an id attribute: ids are single tokens to it, and one written
// with spaces ("Array Test 001") is kept up to its first space.
std::string TVXIOCOLLADAStoredID(const std::string& id);

// Text in UTF-16 with its byte order mark, as some exporters write, becomes UTF-8 (its declaration
// saying so); other text is left as it is. Answers whether it changed the text.
bool TVXIOCOLLADAReadUTF16(std::string* text);

// Text written under a locale whose decimal mark is a comma (its unit reads meter="0,01") has
// every number so: such text gets points for the commas between two digits in its character data
// and attribute values, so that it reads as its exporter meant. Other text is left as it is;
// answers whether it changed the text.
bool TVXIOCOLLADAReadCommaDecimals(std::string* text);

// Gives a document model back when its holder is done with it: its documents are closed and the
// model kept for the next one asked for (a few at most), so that the process registers the
// document library's element table only a few times.
struct TVXIOCOLLADADocumentModelReturn {
    void operator()(DAE* dae) const;
};
using TVXIOCOLLADADocumentModel = std::unique_ptr<DAE, TVXIOCOLLADADocumentModelReturn>;

// A document model for COLLADA 1.4.1 with the resolvers above, holding no document.
TVXIOCOLLADADocumentModel TVXIOCOLLADACreateDocumentModel();
// Where the document model's own messages go, for every model of the process until the next call:
// printed by its standard plug-in when verbose, the import log otherwise.
void TVXIOCOLLADASetDocumentModelVerbose(bool verbose);

// Parses `text` as the document at `uri` into the model. Null, with the malformed-document error
// of the COLLADA wording and an IO error in the log, when the text is refused or does not parse.
ColladaDOM141::domCOLLADA* TVXIOCOLLADAOpenFromMemory(DAE* dae, const std::string& uri, std::string_view text,
                                                      Ref<KsError>* error = nullptr);
// The same for text already held as a string, which the model then reads without a copy.
ColladaDOM141::domCOLLADA* TVXIOCOLLADAOpenFromMemory(DAE* dae, const std::string& uri, const std::string& text,
                                                      Ref<KsError>* error = nullptr);

// Whether the text's prolog holds a document type declaration; its line (from 1) in `*line`.
bool TVXIOCOLLADATextHasDocumentType(std::string_view text, size_t* line = nullptr);
