/*
 * Runs the checks over a loaded document in gated groups and turns what they find into one error.
 * The checks report through addError or CHECK_error, which append a detailed error to errors_, and
 * answer how many they added. The sums of those answers, not the size of errors_, decide whether
 * the next group runs and whether the document passes, so a check that adds an error and answers 0
 * would let a bad document through. The small helpers below word the messages and are shared by
 * the groups.
 */
#include "sceneio/conditioners/Coherencytest.h"

#include <algorithm>
#include <cctype>

#include <dae.h>
#include <dom/domCOLLADA.h>

#include "engine/foundation/TVXUtilities.h"
#include "platform/Ks/files/KsBundle.h"
#include "sceneio/conditioners/detail/CoherencytestTemplates.h"
#include "sceneio/conditioners/detail/ColladaAccess.h"
#include "sceneio/core/TVXIOLog.h"

using namespace ColladaDOM141;

// A const pointer at namespace scope has internal linkage by default; the extern declarations in
// the included header are what make these names visible to other translation units.
const char* const VXKMV_DetailedErrorsKey = "VXKMV_DetailedErrorsKey";
const char* const VXKMV_ConsistencyElementTypeErrorKey = "VXKMV_ConsistencyElementTypeErrorKey";
const char* const VXKMV_ConsistencyElementIDErrorKey = "VXKMV_ConsistencyElementIDErrorKey";
const char* const VXKMV_ConsistencyLineNumberErrorKey = "VXKMV_ConsistencyLineNumberErrorKey";
const char* const kTVXPomarelBundleIdentifier = "org.vexilo.framework";
const char* const kTVXIOXMLNamespaceSchemaLocation = "http://www.w3.org/2001/03/xml.xsd";

namespace {

// The English text serves as the lookup key, and is used as it stands when there is no main
// bundle.
std::string localized(const char* text) {
    KsBundle* bundle = KsBundle::mainBundle();
    return bundle ? bundle->localizedStringForKey(text, text) : std::string(text);
}

// The element or its nearest ancestor with an ID, or null.
const daeElement* withID(const daeElement* element) {
    // An ID can be null or empty, and both count as none. The cast is there because
    // getParentElement is not const; nothing is changed.
    for (const daeElement* e = element; e; e = const_cast<daeElement*>(e)->getParentElement()) {
        daeString id = e->getID();
        if (id && *id) return e;
    }
    return nullptr;
}

}  // namespace

Coherencytest::Coherencytest(DAE* dae, const char* data, uint64_t length) : data_(data), length_(length), dae_(dae) {}

KsDictionary Coherencytest::detailedErrorUserInfo() {
    return TVXSceneSourceCreateMalformedDocumentError(true)->userInfo();
}

bool Coherencytest::runChecks(Ref<KsError>* error) {
    // Must come before CHECK_schema, whose findings belong to this run. runChecksAfterSchema does
    // not clear, so errors recorded by an earlier CHECK_xmlfile survive into its answer.
    errors_.clear();
    return runChecksAfterSchema(CHECK_schema(), error);
}

// `n` is both the running count and the gate: once a group leaves it above 0, the later groups are
// skipped, so they can rely on what the earlier ones established.
bool Coherencytest::runChecksAfterSchema(uint64_t n, Ref<KsError>* error) {
    if (n == 0) n = CHECK_counts();
    if (n == 0) {
        n = CHECK_unique_id();
        // Added rather than gated, so that one run reports duplicate IDs and broken links
        // together.
        n += CHECK_links();
    }
    if (n == 0) {
        n = CHECK_texture();
        n += CHECK_skin();
        n += CHECK_Circular_Reference();
    }
    // A caller that passes no `error` still gets false and can read errors().
    if (n > 0 && error) {
        Ref<KsError> malformed = TVXSceneSourceCreateMalformedDocumentError(true);
        // The information is copied, extended with the list and put into a new error that keeps
        // the domain and code of the malformed-document error.
        KsDictionary info = malformed->userInfo();
        KsArray list;
        for (const Ref<KsError>& e : errors_) list.push_back(KsValue(e));
        info.set(VXKMV_DetailedErrorsKey, KsValue(std::move(list)));
        *error = makeRef<KsError>(malformed->domain(), malformed->code(), std::move(info));
    }
    return n == 0;
}

// A null element is allowed: the error then carries neither a type name nor an ID. The ID key is
// also left out when no ancestor has one.
void Coherencytest::addErrorArgs(daeElement* element, int64_t code, const char* format, bool localize,
                                 const KsFormatArg* args, size_t count) {
    KsDictionary info = detailedErrorUserInfo();
    if (element) {
        info.set(VXKMV_ConsistencyElementTypeErrorKey, KsValue(std::string(element->getTypeName())));
        if (const daeElement* owner = withID(element))
            info.set(VXKMV_ConsistencyElementIDErrorKey, KsValue(std::string(owner->getID())));
    }
    // The format is localised before the arguments go in, because the table is keyed by the
    // constant text with its placeholders.
    const std::string text = localize ? localized(format) : std::string(format);
    info.set(KsLocalizedFailureReasonErrorKey, KsValue(KsFormatArgs(text, args, count)));
    errors_.push_back(makeRef<KsError>(kTVXKemovaErrorDomain, code, std::move(info)));
}

void Coherencytest::warnArgs(daeElement* element, const char* format, const KsFormatArg* args, size_t count) {
    // Leaves before any formatting, so a tolerated problem costs little when warnings are off.
    if (!TVXIOShouldLogWarn()) return;
    const std::string message = KsFormatArgs(localized(format), args, count);
    TVXIOLogWarn(__FILE__, __LINE__, __func__, "[Coherency check] %s %s", elementStringDescription(element), message);
}

std::string Coherencytest::elementStringDescription(const daeElement* element) {
    if (!element) return "(null)";
    std::string text = std::string("(type=") + element->getTypeName();
    daeString id = element->getID();
    if (id && *id) return text + ", ID=" + id + ")";
    const daeElement* parent = const_cast<daeElement*>(element)->getParentElement();
    // The element itself is known to have no ID here, so the search starts at its parent; withID
    // accepts a null parent and answers null.
    if (const daeElement* owner = withID(parent))
        return text + ", no ID found, closest ancestor with ID = " + owner->getID() + ")";
    return text + ", no ID found)";
}

uint64_t Coherencytest::checkChildPresence(daeElement* parent, const daeElement* child, const char* childName) {
    return CHECK_error(parent, child != nullptr, kCoherencyMissingChild, "This <%s> does not have a <%s> descendant",
                       parent ? parent->getTypeName() : "", childName);
}

uint64_t Coherencytest::checkAttributePresence(daeElement* element, const char* attribute) {
    return CHECK_error(element, element && element->isAttributeSet(attribute), kCoherencyMissingAttribute,
                       "This <%s> does not have a <%s> attribute", element ? element->getTypeName() : "", attribute);
}

// `resolved` is written on failure too, as null, so the caller's pointer is never left stale.
uint64_t Coherencytest::checkResolvableURI(daeElement* element, const daeURI& uri, daeElement** resolved) {
    daeElement* target = detail::colladaResolve(uri);
    if (resolved) *resolved = target;
    return CHECK_error(element, target != nullptr, kCoherencyUnresolved, "Unable to resolve the URI %s",
                       uri.originalStr());
}

uint64_t Coherencytest::checkResolvableIDREF(daeElement* element, const std::string& id) {
    daeDocument* document = element ? element->getDocument() : nullptr;
    daeElement* target = nullptr;
    // The lookup is limited to the element's own document. An empty ID skips it and is reported as
    // unresolved.
    if (dae_ && !id.empty()) target = dae_->getDatabase()->idLookup(id, document);
    return CHECK_error(element, target != nullptr, kCoherencyUnresolved, "Unable to find an element with the ID \"%s\"",
                       id);
}

// Stricter than checkResolvableURI: the target's type name must also match exactly. A wrong type
// shares the code of an unresolved URI, and `resolved` then still holds the wrongly typed element,
// so callers must look at the answer before using it.
uint64_t Coherencytest::checkURI(daeElement* element, const daeURI& uri, const char* expectedType,
                                 daeElement** resolved) {
    daeElement* target = detail::colladaResolve(uri);
    if (resolved) *resolved = target;
    if (!target) {
        addError(element, kCoherencyUnresolved, "Unable to resolve the URI %s", uri.originalStr());
        return 1;
    }
    return CHECK_error(element, std::string(target->getTypeName()) == expectedType, kCoherencyUnresolved,
                       "The URI %s should point to a <%s> but points to a <%s>", uri.originalStr(), expectedType,
                       target->getTypeName());
}

// `actual` is what was found and `expected` what the rest of the document calls for; the message
// prints them in that order.
uint64_t Coherencytest::checkChildCount(daeElement* element, const char* name, uint64_t actual, uint64_t expected) {
    return CHECK_error(element, actual == expected, kCoherencyCount,
                       "The number of elements in the <%s> tag (%d) should be %d.", name, actual, expected);
}

uint64_t Coherencytest::checkCountAttribute(daeElement* element, uint64_t count, uint64_t expected) {
    return CHECK_error(element, count == expected, kCoherencyCount,
                       "The \"count\" attribute of the <%s> tag (%d) should be %d.",
                       element ? element->getTypeName() : "", count, expected);
}

uint64_t Coherencytest::addOffsetTooLargeError(daeElement* element) {
    addError(element, kCoherencySize, "Offset too large");
    return 1;
}

// Corners of the smallest primitive of each kind. Kinds without a fixed number, such as polygons,
// and a null element give 0.
uint64_t Coherencytest::primitivesPerElement(const daeElement* element) {
    const int id = element ? element->typeID() : -1;
    if (id == domTriangles::ID() || id == domTristrips::ID() || id == domTrifans::ID()) return 3;
    if (id == domLines::ID() || id == domLinestrips::ID()) return 2;
    return 0;
}

// Matrices count all their cells, so "Float4x4" gives 16. Scalars, names and unknown types all
// count as one value.
uint64_t Coherencytest::GetSizeFromType(const std::string& type) {
    std::string t = type;
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII text.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    if (t == "bool2" || t == "int2" || t == "float2") return 2;
    if (t == "bool3" || t == "int3" || t == "float3") return 3;
    if (t == "bool4" || t == "int4" || t == "float4" || t == "float2x2") return 4;
    if (t == "float3x3") return 9;
    if (t == "float4x4") return 16;
    return 1;
}
