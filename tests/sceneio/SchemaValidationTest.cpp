/*
 * Checks schema validation of COLLADA documents against xmllint as the reference, and the rules
 * that turn known exporter errors into logged warnings. Text built by `document` goes through
 * `schemaErrorLines`, which runs the checker and returns the line of each recorded error, while
 * `xmllintErrorLines` gets the same list from the external tool. The table from `toleratedCases`
 * serves two tests: in strict mode its errors must match the reference, in lenient mode they must
 * vanish and leave the listed warnings. Strictness and logging are process-wide user defaults, so
 * the guard objects `Strict` and `Warnings` must be alive while a check runs. The last test skips
 * validation and hands hand-made libxml2 errors straight to the error callback.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include "platform/Ks/files/KsUserDefaults.h"

#include "sceneio/conditioners/Coherencytest.h"
#include "sceneio/conditioners/detail/SchemaValidation.h"
#include "sceneio/core/TVXIOLog.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"
#include "tests/support/TestSupport.h"

using vxtest::ColladaFixture;

namespace {

std::string document(const std::string& body) {
    // Line 3 holds the asset, line 4 the body.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
           "<asset><created>2024-01-01T00:00:00Z</created><modified>2024-01-01T00:00:00Z</modified></asset>\n" +
           body + "\n</COLLADA>\n";
}

// A plain scene with one node, put beside a faulty fragment so that the rest of the document adds
// no errors of its own.
const std::string kScene =
    "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"/></visual_scene></library_visual_scenes>";
// The schema requires both elements in an asset, so the cases with a nested asset include them to
// keep the fault under test the only one there.
const std::string kTimes = "<created>2024-01-01T00:00:00Z</created><modified>2024-01-01T00:00:00Z</modified>";

// The line numbers of the schema errors the test records.
std::vector<int64_t> schemaErrorLines(const std::string& text, std::vector<std::string>* reasons = nullptr) {
    // The fixture has to outlive the checker, which is given its document model and a pointer and
    // length into its text.
    ColladaFixture f(text);
    EXPECT_NE(f.root(), nullptr);
    Coherencytest test(f.dae(), f.text().data(), f.text().size());
    // The returned count is not needed here, as the recorded errors are read one by one below.
    test.CHECK_schema();
    std::vector<int64_t> lines;
    for (const Ref<KsError>& e : test.errors()) {
        EXPECT_EQ(e->code(), 1005);
        EXPECT_EQ(e->domain(), "VXKMV_KitErrorDomain");
        // An error without a line number gives -1. No real line has that number, so the comparison
        // in the calling test fails instead of passing over the gap.
        const KsValue* line = e->userInfo().find("VXKMV_ConsistencyLineNumberErrorKey");
        lines.push_back(line ? line->getIfInt().value_or(-1) : -1);
        // Reasons are appended in the same order as the lines, so index i in both lists belongs to
        // the same error.
        if (reasons) reasons->push_back(e->localizedFailureReason());
    }
    return lines;
}

// The lines of the validity errors `xmllint --schema` reports, or nullopt when it cannot run.
std::optional<std::vector<int64_t>> xmllintErrorLines(const std::string& text) {
    // Nullopt means that the tool is not installed, while an empty vector means that no validity
    // errors were found in its output. Callers must keep the two apart.
    if (vxtest::runCommand("command -v xmllint > /dev/null") != 0) return std::nullopt;
    // Owns the directory for both input files, so it must stay in scope until the command has
    // finished.
    vxtest::TempDir dir;
    const std::string file = dir.str() + "/document.dae";
    const std::string catalog = dir.str() + "/catalog.xml";
    vxtest::writeFile(file, text);
    // `--nonet` forbids fetching the imported xml.xsd, so the catalog maps its public address to
    // the copy in the resources directory. The start string is the complete address, so nothing is
    // left over to append and the prefix becomes the full local path.
    vxtest::writeFile(catalog,
                      "<?xml version=\"1.0\"?>\n<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">"
                      "<rewriteURI uriStartString=\"http://www.w3.org/2001/03/xml.xsd\" rewritePrefix=\"" +
                          std::string(VX_TEST_SOURCE_DIR) + "/resources/xml.xsd\"/></catalog>\n");
    std::string output;
    // The exit status is ignored because it is non-zero for an invalid document, which is the
    // usual case here. xmllint writes its validity errors to the error stream, hence the
    // redirection into the captured output.
    vxtest::runCommand("XML_CATALOG_FILES=" + catalog + " xmllint --nonet --noout --schema " + VX_TEST_SOURCE_DIR +
                           "/resources/COLLADASchema.xsd " + file + " 2>&1",
                       &output);
    std::vector<int64_t> lines;
    // Matches the part after the file name: in "document.dae:5: element node: Schemas validity
    // error" the group captures 5. Other output, such as the closing summary, does not match.
    const std::regex error(":([0-9]+): element [^:]*: Schemas validity error");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), error); it != std::sregex_iterator(); ++it)
        lines.push_back(std::stoll((*it)[1]));
    return lines;
}

// Sets the strict mode default for one scope. The destructor removes the value instead of
// restoring an earlier one, so two of these must not be nested. Being a guard, it also cleans up
// when an ASSERT or a skip leaves the test early.
struct Strict {
    explicit Strict(bool on) { KsUserDefaults::standard().setValue("UseIOStrictMode", KsValue(on)); }
    ~Strict() { KsUserDefaults::standard().removeValue("UseIOStrictMode"); }
};

// Turns on the warnings for one scope. In both directions the default changes first and the reset
// comes second; a reset made earlier could pick up the old value.
struct Warnings {
    Warnings() {
        KsUserDefaults::standard().setValue("TVXIOEnableLogging", KsValue(true));
        TVXIOResetLogSwitchesForTesting();
    }
    ~Warnings() {
        KsUserDefaults::standard().removeValue("TVXIOEnableLogging");
        TVXIOResetLogSwitchesForTesting();
    }
};

// Documents whose errors the tolerance rules drop, with the warning each writes.
struct Tolerated {
    // Used only in failure messages, to tell which case broke.
    const char* name;
    std::string body;
    // The complete list in logged order, one entry per dropped error, so repeated texts count.
    // Where a text ends in a newline, that newline is part of the comparison.
    std::vector<std::string> warnings;
};

// A case added here must satisfy both tests that use the table: xmllint has to report it, and a
// tolerance rule has to cover each of its errors.
std::vector<Tolerated> toleratedCases() {
    // Opens an effect down to <phong>, so a case only supplies the slots, and `effectEnd` closes
    // the same elements. The annotation case writes its own opening because its <newparam> has to
    // stand before the <technique>.
    const char* effect = "<library_effects><effect id=\"e\"><profile_COMMON><technique sid=\"t\"><phong>";
    const char* effectEnd = "</phong></technique></profile_COMMON></effect></library_effects>";
    // The number of warnings follows the number of errors, not of elements. Two empty libraries
    // give the same text twice, even though one is library_effects. The empty id, the empty name
    // and the two sids give four. The single layer attribute gives two, as it fails once as an
    // item and once as a list.
    return {
        {"empty libraries and animations",
         "<library_images>\n</library_images><library_effects/><library_animations><animation/></library_animations>" +
             kScene,
         {"Ignoring error concerning empty library_images elements",
          "Ignoring error concerning empty library_images elements",
          "Ignoring error concerning empty animation elements"}},
        {"two textures in one slot",
         std::string(effect) +
             "<diffuse><texture texture=\"a\" texcoord=\"b\"/>\n<texture texture=\"a\" texcoord=\"b\"/>"
             "</diffuse>" +
             effectEnd + kScene,
         {"Ignoring error concerning multiple texture elements"}},
        {"emission after diffuse",
         std::string(effect) + "<diffuse><color>0 0 0 1</color></diffuse><emission><color>0 0 0 1</color></emission>" +
             effectEnd + kScene,
         {"Ignoring error concerning slots exported in the wrong order"}},
        {"anything inside an extra",
         "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"/><extra><technique profile=\"x\"/><bogus/>"
         "</extra></visual_scene></library_visual_scenes>",
         {"Ignoring error from an extra or physics element"}},
        {"extra before a child node",
         "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><extra><technique profile=\"x\"/></extra><node "
         "id=\"m\"/></node></visual_scene></library_visual_scenes>",
         {"Ignoring error concerning <extra> and <node> exported in the wrong order"}},
        {"names and IDs that are no NCNames, also with a slash",
         "<library_visual_scenes><visual_scene id=\"\" name=\"\"><node id=\"n\" sid=\"a b\"/><node id=\"m\" "
         "sid=\"a/b\"/></visual_scene></library_visual_scenes>",
         {"Ignoring an invalid names or IDs exported by exporters\n",
          "Ignoring an invalid names or IDs exported by exporters\n",
          "Ignoring an invalid names or IDs exported by exporters\n",
          "Ignoring an invalid names or IDs exported by exporters\n"}},
        {"texture coordinates that are no NCName",
         std::string(effect) + "<diffuse><texture texture=\"a\" texcoord=\"b c\"/></diffuse>" + effectEnd + kScene,
         {"Ignoring error XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1 on a texture element as it is a bit too harsh with "
          "texcoords\n"}},
        {"a source_data that is no URI",
         "<library_visual_scenes><asset><contributor><source_data>a b%zz</source_data></contributor>" + kTimes +
             "</asset><visual_scene id=\"s\"><node id=\"n\"/></visual_scene></library_visual_scenes>",
         {"Ignoring error XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1 on a source_data element\n"}},
        {"a layer that is no name, as an item and as a list",
         "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\" layer=\"1a\"/></visual_scene>"
         "</library_visual_scenes>",
         {"Ignoring error XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1 on a node element (Illusoft exports wrong layer "
          "attributes)\n",
          "Ignoring error XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1 on a node element (Illusoft exports wrong layer "
          "attributes)\n"}},
        {"an image file name that is no URI",
         "<library_images><image id=\"i\"><init_from>a b%zz</init_from></image></library_images>" + kScene,
         {"Ignoring an invalid URL exported by older exporters in an init_from element\n"}},
        {"an empty technique_common",
         "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"a\" count=\"0\">"
         "</float_array><technique_common/></source><vertices id=\"v\"><input semantic=\"POSITION\" "
         "source=\"#p\"/></vertices></mesh></geometry></library_geometries>" +
             kScene,
         {"Ignoring error concerning empty technique_common elements"}},
        {"an annotation where none is allowed",
         "<library_effects><effect id=\"e\"><profile_COMMON><newparam sid=\"x\"><annotate name=\"a\"/><float>1"
         "</float></newparam><technique sid=\"t\"><phong><diffuse><color>0 0 0 1</color></diffuse>" +
             std::string(effectEnd) + kScene,
         {"Ignoring error concerning <annotate> elements"}},
        {"a title before the subject, and a canvas aspect",
         "<library_visual_scenes><asset>" + kTimes +
             "<title>t</title><subject>s</subject></asset><visual_scene id=\"s\"><node id=\"n\"><asset>" + kTimes +
             "<canvas_aspect>1</canvas_aspect></asset></node></visual_scene></library_visual_scenes>",
         {"Ignoring error concerning <subject> and <title> exported in the wrong order",
          "Ignoring error concerning non-existent canvas_aspect element"}},
        {"an invalid URL fragment",
         "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><instance_node url=\"#a%zz\"/></node>"
         "</visual_scene></library_visual_scenes>",
         {"Ignoring an invalid URL attribute error"}},
    };
}

}  // namespace

// With the tolerance rules off, both validators must give the same lines in the same order,
// including repeated lines when one element has several errors.
TEST(SchemaValidation, AgreesWithTheReferenceValidator) {
    Strict strict(true);
    // Covers a plain scene, an unknown element, wrong or missing attributes inside a mesh, errors
    // spread over several lines and a malformed URI. No expected lines are written down, since the
    // reference supplies them.
    const std::string cases[] = {
        document(kScene),
        document("<unknown/>" + kScene),
        document("<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"a\" count=\"x\">1"
                 "</float_array></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
                 "<triangles><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/></triangles></mesh></geometry>"
                 "</library_geometries>\n" +
                 kScene),
        document(kScene + "\n<library_images/>\n<scene><instance_visual_scene/></scene>"),
        document("<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><instance_node url=\"a%zz\"/>"
                 "</node></visual_scene></library_visual_scenes>"),
    };
    bool ran = false;
    for (const std::string& text : cases) {
        std::optional<std::vector<int64_t>> reference = xmllintErrorLines(text);
        // A skip returns from the whole test, so the table below is not compared either.
        if (!reference) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
        ran = true;
        EXPECT_EQ(schemaErrorLines(text), *reference) << text;
    }
    for (const Tolerated& c : toleratedCases()) {
        std::optional<std::vector<int64_t>> reference = xmllintErrorLines(document(c.body));
        // Stops the test before an empty optional would be dereferenced in the next lines.
        ASSERT_TRUE(reference);
        // Guards the table itself: a document that xmllint accepts would pass the lenient test
        // without exercising a tolerance rule.
        EXPECT_FALSE(reference->empty()) << c.name << ": the reference reports it";
        EXPECT_EQ(schemaErrorLines(document(c.body)), *reference) << c.name << ": strict mode tolerates nothing";
    }
    EXPECT_TRUE(ran);
}

// The lenient counterpart of the strict comparison: the same documents must record no error at
// all, and each dropped error must leave its warning.
TEST(SchemaValidation, ToleranceRulesTurnHarmlessErrorsIntoWarnings) {
    Strict strict(false);
    Warnings on;
    for (const Tolerated& c : toleratedCases()) {
        // A new capture for each case keeps the warnings of one document out of the next
        // comparison.
        vxtest::SystemLog log;
        EXPECT_EQ(schemaErrorLines(document(c.body)), std::vector<int64_t>{}) << c.name;
        std::vector<std::string> warnings;
        // Only lines that start with this prefix count, so other log output does not disturb the
        // comparison. "Kemova IO: warning, " is 20 characters long, so the cut leaves the text
        // from "Ignoring" on, as the table spells it.
        for (const std::string& line : log.lines())
            if (line.rfind("Kemova IO: warning, Ignoring", 0) == 0) warnings.push_back(line.substr(20));
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
}

TEST(SchemaValidation, ErrorsTheRulesDoNotCoverStay) {
    Strict strict(false);
    std::vector<std::string> reasons;
    // An element a library does not allow, and an invalid URL that is no fragment.
    EXPECT_EQ(schemaErrorLines(document("<library_images>\n<node id=\"x\"/></library_images>\n<library_visual_scenes>"
                                        "<visual_scene id=\"s\"><node id=\"n\"><instance_node url=\"a%zz\"/></node>"
                                        "</visual_scene></library_visual_scenes>"),
                               &reasons),
              (std::vector<int64_t>{5, 6}));
    // The reasons are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_NE(reasons[0].find("'{http://www.collada.org/2005/11/COLLADASchema}node': This element is not expected."),
              std::string::npos)
        << reasons[0];
    EXPECT_NE(reasons[1].find("'a%zz' is not a valid value of the atomic type 'xs:anyURI'"), std::string::npos);
}

TEST(SchemaValidation, TextWithADocumentTypeIsNeverParsedForValidation) {
    // The document model may hold a document opened elsewhere; its text still carries the DTD.
    const std::string plain = document(kScene);
    std::string withDTD = plain;
    withDTD.insert(withDTD.find("<COLLADA"), "<!DOCTYPE COLLADA [ <!ENTITY x SYSTEM \"file:///etc/hostname\"> ]>\n");
    // The model is built from the plain text while the checker gets the changed one. The mismatch
    // is deliberate: the refusal has to come from the text passed in, not from the loaded model.
    ColladaFixture f(plain);
    Coherencytest test(f.dae(), withDTD.data(), withDTD.size());
    // One error is both returned and recorded, so a refused text counts as a failed check and not
    // as a pass.
    EXPECT_EQ(test.CHECK_schema(), 1u);
    ASSERT_EQ(test.errors().size(), 1u);
    EXPECT_EQ(test.errors()[0]->localizedFailureReason(), "Document type declarations are not accepted");
    EXPECT_EQ(test.errors()[0]->userInfo().find("VXKMV_ConsistencyLineNumberErrorKey")->getIfInt(), 2);
}

TEST(SchemaValidation, UnreadableTextPassesThisGroupWithALoggedError) {
    ColladaFixture f(document(kScene));
    // Neither element is closed, so the text is not well-formed and there is no tree to validate.
    const std::string broken = "<COLLADA><unclosed>";
    Coherencytest test(f.dae(), broken.data(), broken.size());
    // Capturing starts after the fixture is loaded, so only messages from the check can appear.
    // The whole list is compared, and a second message would fail the test.
    vxtest::SystemLog log;
    // Text that cannot be parsed adds nothing to the error count, unlike a document type
    // declaration, which is recorded as an error.
    EXPECT_EQ(test.CHECK_schema(), 0u);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "Kemova IO: error, Failed to parse the XML document (base URL: file:/vexilo-test/fixture.dae)"});
}

// Calls the callback directly because a report without a node is hard to get from a real
// validation. Rules that look at the element must then record the error, while rules that go by
// message and value still apply.
TEST(SchemaValidation, ReportsWithoutANodeMatchOnlyTheRulesThatNeedNone) {
    // A small tree for the reports that name a node.
    const std::string text = "<COLLADA><library_images><image><init_from/></image></library_images></COLLADA>";
    // The error reports point into this tree, so it must live until the loop is done and is freed
    // at the end.
    xmlDocPtr tree = xmlReadMemory(text.data(), static_cast<int>(text.size()), "t.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(tree, nullptr);
    // Steps from the root through library_images and image to init_from. This works only because
    // the text has no whitespace between tags, which would otherwise show up as text nodes and be
    // the first children.
    xmlNode* initFrom = xmlDocGetRootElement(tree)->children->children->children;
    ASSERT_STREQ(reinterpret_cast<const char*>(initFrom->name), "init_from");
    // The first two cases share this message and the value, so the node alone decides between a
    // recorded error and a warning.
    const char* uriMessage = "Element 'init_from': 'a b' is not a valid value of the atomic type 'xs:anyURI'.\n";
    struct Case {
        const char* name;
        int code;
        xmlErrorLevel level;
        const char* message;
        // Passed as `str1` of the error, the place where the callback gets the offending value.
        const char* value;
        xmlNode* node;
        const char* warning;  // null: recorded as an error
        // Last and with a default, so only the strict cases need to spell it out.
        bool strict = false;
    } cases[] = {
        {"an image URI without its node", XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1, XML_ERR_ERROR, uriMessage, "a b",
         nullptr, nullptr},
        {"an image URI on its node", XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1, XML_ERR_ERROR, uriMessage, "a b", initFrom,
         "Ignoring an invalid URL exported by older exporters in an init_from element\n"},
        {"element content without a node", XML_SCHEMAV_ELEMENT_CONTENT, XML_ERR_ERROR, "Missing child element(s).",
         nullptr, nullptr, nullptr},
        {"an NCName, which needs no node", XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1, XML_ERR_ERROR,
         "attribute 'sid': 'a b' is not a valid value of the atomic type 'xs:NCName'.", "a b", nullptr,
         "Ignoring an invalid names or IDs exported by exporters\n"},
        {"a URL fragment, which needs no node", XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1, XML_ERR_ERROR,
         "attribute 'url': '#a b' is not a valid value of the atomic type 'xs:anyURI'.", "#a b", nullptr,
         "Ignoring an invalid URL attribute error"},
        {"a message without text or value", XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1, XML_ERR_ERROR, nullptr, nullptr,
         nullptr, nullptr},
        {"an NCName in strict mode", XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1, XML_ERR_ERROR,
         "attribute 'sid': 'a b' is not a valid value of the atomic type 'xs:NCName'.", "a b", nullptr, nullptr, true},
        {"a warning-level report in strict mode", XML_SCHEMAV_CVC_DATATYPE_VALID_1_2_1, XML_ERR_WARNING, "w", nullptr,
         nullptr, "Schema validation warning: msg=w (:7) (code 1824)", true},
    };
    Warnings on;
    for (const Case& c : cases) {
        // The fixture and checker are made anew for each case, because errors add up in the
        // checker and the expected counts are 0 or 1.
        ColladaFixture f(document(kScene));
        Coherencytest test(f.dae(), f.text().data(), f.text().size());
        XMLSchemaValidationContext context;
        context.test = &test;
        context.strict = c.strict;
        // Zero-initialised, so fields that are not set below stay null. With no file name, the
        // location in the expected warning reads "(:7)".
        xmlError error{};
        error.domain = XML_FROM_SCHEMASV;
        error.code = c.code;
        error.level = c.level;
        // The struct has plain char pointers, so the cast is needed. The texts are string literals
        // and must not be written to.
        error.message = const_cast<char*>(c.message);
        error.str1 = const_cast<char*>(c.value);
        // An arbitrary line that must come back unchanged, in the recorded error's user info or in
        // the text of the warning-level report.
        error.line = 7;
        error.node = c.node;
        vxtest::SystemLog log;
        XMLSchemaValidityErrorFunc(&context, &error);
        // A report ends up in one of two places: either it is logged and leaves both counters at
        // zero, or it raises the context's count and is recorded in the checker. A warning-level
        // report is only logged, even in strict mode.
        if (c.warning) {
            EXPECT_EQ(context.errors, 0u) << c.name;
            EXPECT_TRUE(test.errors().empty()) << c.name;
            EXPECT_TRUE(log.contains(std::string("Kemova IO: warning, ") + c.warning)) << c.name;
        } else {
            EXPECT_EQ(context.errors, 1u) << c.name;
            ASSERT_EQ(test.errors().size(), 1u) << c.name;
            EXPECT_EQ(test.errors()[0]->code(), 1005);
            // A report without a message must give an empty reason and not be dropped.
            EXPECT_EQ(test.errors()[0]->localizedFailureReason(), c.message ? c.message : "") << c.name;
            EXPECT_EQ(test.errors()[0]->userInfo().find("VXKMV_ConsistencyLineNumberErrorKey")->getIfInt(), 7);
        }
    }
    xmlFreeDoc(tree);
}
