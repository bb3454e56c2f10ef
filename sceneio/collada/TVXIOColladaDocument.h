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
// this, or that gives one id to more elements than this is refused before it is parsed.
inline constexpr size_t kTVXIOCOLLADAMaxElementDepth = 256;
inline constexpr size_t kTVXIOCOLLADAMaxAttributes = 4096;
inline constexpr size_t kTVXIOCOLLADAMaxChildren = 65536;
inline constexpr size_t kTVXIOCOLLADAMaxIDRepeats = 64;

// A new document model for COLLADA 1.4.1 with the resolvers above.
std::unique_ptr<DAE> TVXIOCOLLADACreateDocumentModel();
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
