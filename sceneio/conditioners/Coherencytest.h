#pragma once
// The coherency test of a loaded COLLADA 1.4.1 document: four groups of checks, each run only when
// the ones before found nothing (schema validation; counts; unique IDs and links; textures, skins
// and node cycles). Every problem becomes a detailed error (codes 1000 to 1005, with the element's
// type name and the ID of it or of its nearest ancestor, or the line for schema errors); runChecks
// answers them as one error of the malformed-document kind (domain "VXKMV_KitErrorDomain", code
// -5) whose "VXKMV_DetailedErrorsKey" lists them in the order found. Tolerated problems are
// warnings in the import log. The test changes the document in two places: identical duplicates
// of an ID are removed, and unresolvable optional inputs of a <vertices> are removed.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsFormat.h"

class DAE;
class daeElement;
class daeURI;
struct _xmlDoc;
namespace ColladaDOM141 {
class domNode;
class domGeometry;
class domSkin;
class domSource;
class domBind_material;
class domAccessor;
}  // namespace ColladaDOM141

extern const char* const VXKMV_DetailedErrorsKey;
extern const char* const VXKMV_ConsistencyElementTypeErrorKey;
extern const char* const VXKMV_ConsistencyElementIDErrorKey;
extern const char* const VXKMV_ConsistencyLineNumberErrorKey;
// The 3-D framework's bundle, whose resources hold the schemas ("COLLADASchema" and "xml", type
// "xsd"): the library's own.
extern const char* const kTVXPomarelBundleIdentifier;
// The published location of the XML namespace schema that the COLLADA schema imports; a catalog
// rule maps it to the local copy.
extern const char* const kTVXIOXMLNamespaceSchemaLocation;

enum : int64_t {
    kCoherencyUnresolved = 1000,
    kCoherencyCount = 1001,
    kCoherencySize = 1002,
    kCoherencyMissingChild = 1003,
    kCoherencyMissingAttribute = 1004,
    kCoherencySchema = 1005,
};

class Coherencytest {
public:
    // `data` (the document's text as loaded) is not owned and must outlive the test.
    Coherencytest(DAE* dae, const char* data, uint64_t length);

    // True when the document passed; otherwise, when `error` is given, the error above.
    bool runChecks(Ref<KsError>* error);
    // The same after a schema validation already made by this test (CHECK_xmlfile on the text,
    // which needs no document model and may run while the model reads the text), which found `n`
    // problems: the other groups run as in runChecks.
    bool runChecksAfterSchema(uint64_t n, Ref<KsError>* error);

    // The detailed errors found by the last checks.
    const std::vector<Ref<KsError>>& errors() const { return errors_; }

    // Schema validation.
    uint64_t CHECK_schema();
    uint64_t CHECK_xmlfile(const std::string& baseURL);
    uint64_t CHECK_validateDocument(_xmlDoc* document);
    // Counts.
    uint64_t CHECK_counts();
    uint64_t CHECK_Geometry(ColladaDOM141::domGeometry* geometry);
    uint64_t CHECK_Controller(daeElement* controller);
    uint64_t checkSkinGeometryCompatibility(ColladaDOM141::domSkin* skin, ColladaDOM141::domGeometry* geometry);
    uint64_t CHECK_InstanceGeometry(daeElement* instance);
    uint64_t CHECK_material_symbols(ColladaDOM141::domGeometry* geometry, daeElement* instance,
                                    ColladaDOM141::domBind_material* bindMaterial);
    uint64_t CHECK_Source(ColladaDOM141::domSource* source);
    // References.
    uint64_t CHECK_unique_id();
    uint64_t CHECK_links();
    uint64_t CHECK_instance_elements();
    uint64_t CHECK_texture();
    uint64_t CHECK_skin();
    uint64_t CHECK_Circular_Reference();
    void cacheRootNodes();

    // Formats the message (the English text localised through the host's main bundle first),
    // builds a detailed error for the element and appends it.
    template <class... Args>
    void addError(daeElement* element, int64_t code, const char* format, const Args&... args) {
        const KsFormatArg list[] = {KsFormatArg(0), KsFormatArg(args)...};
        addErrorArgs(element, code, format, true, list + 1, sizeof...(Args));
    }
    // The same without localising the format.
    void addErrorArgs(daeElement* element, int64_t code, const char* format, bool localize, const KsFormatArg* args,
                      size_t count);
    // 0 when the condition holds, else adds the error and answers 1.
    template <class... Args>
    uint64_t CHECK_error(daeElement* element, bool condition, int64_t code, const char* format, const Args&... args) {
        if (condition) return 0;
        addError(element, code, format, args...);
        return 1;
    }
    // When the condition is false, logs "[Coherency check] <description> <message>" as an IO
    // warning (when warnings are on); never an error.
    template <class... Args>
    void CHECK_warning(daeElement* element, bool condition, const char* format, const Args&... args) {
        if (condition || !format) return;
        const KsFormatArg list[] = {KsFormatArg(0), KsFormatArg(args)...};
        warnArgs(element, format, list + 1, sizeof...(Args));
    }
    // The errors the schema validation records come in through here.
    void appendError(Ref<KsError> error) { errors_.push_back(std::move(error)); }

    // "(type=T, ID=I)", "(type=T, no ID found, closest ancestor with ID = A)" or
    // "(type=T, no ID found)".
    static std::string elementStringDescription(const daeElement* element);
    // The user information of a detailed error: that of the malformed-document error.
    static KsDictionary detailedErrorUserInfo();

    // Shared checks, each answering the number of errors it added (0 or 1).
    uint64_t checkChildPresence(daeElement* parent, const daeElement* child, const char* childName);
    uint64_t checkAttributePresence(daeElement* element, const char* attribute);
    uint64_t checkResolvableURI(daeElement* element, const daeURI& uri, daeElement** resolved = nullptr);
    uint64_t checkResolvableIDREF(daeElement* element, const std::string& id);
    // For T "source" or "geometry".
    uint64_t checkURI(daeElement* element, const daeURI& uri, const char* expectedType,
                      daeElement** resolved = nullptr);
    uint64_t checkChildCount(daeElement* element, const char* name, uint64_t actual, uint64_t expected);
    uint64_t checkCountAttribute(daeElement* element, uint64_t count, uint64_t expected);
    template <class Inputs>
    uint64_t CHECK_inputs(daeElement* element, const Inputs& inputs, const char* semantic);
    uint64_t addOffsetTooLargeError(daeElement* element);

    // 1 + the largest input offset (1 for none), saturating.
    template <class Inputs>
    static uint64_t GetMaxOffsetFromInputs(const Inputs& inputs);
    // 3 for triangles, tristrips and trifans; 2 for lines and linestrips.
    static uint64_t primitivesPerElement(const daeElement* element);
    // The number of values of an accessor <param> type, ignoring case.
    static uint64_t GetSizeFromType(const std::string& type);

private:
    void warnArgs(daeElement* element, const char* format, const KsFormatArg* args, size_t count);
    uint64_t checkPrimitiveWithP(daeElement* element, uint64_t k);
    uint64_t checkPrimitiveWithPArray(daeElement* element, uint64_t k);
    uint64_t checkPArray(daeElement* element, const std::vector<daeElement*>& ps, uint64_t k, uint64_t s);
    uint64_t CHECK_Polygons(daeElement* polygons);
    uint64_t CHECK_Polylists(daeElement* polylist);
    uint64_t CHECK_node(ColladaDOM141::domNode* node, std::map<ColladaDOM141::domNode*, int>& visits);

    const char* data_;
    uint64_t length_;
    std::vector<Ref<KsError>> errors_;
    DAE* dae_;
    std::vector<ColladaDOM141::domNode*> rootNodes_;
    bool rootNodesCached_ = false;
};
