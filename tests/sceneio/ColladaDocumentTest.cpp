/*
 * Checks how COLLADA text is opened from memory: which texts are refused and with what error,
 * where the size limits lie, which references are resolved and how number lists are read. Each
 * case opens its text in a new document model through TVXIOCOLLADAOpenFromMemory. A refusal has to
 * show in four ways at once: no root, an error object, a message in the system log and no document
 * left in the model. The limit cases come mostly in pairs, one text at the bound that opens and
 * one just past it that does not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "sceneio/collada/TVXIOColladaDocument.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace ColladaDOM141;

namespace {

// The smallest scene the cases need, one empty node. They put it beside the part under test, so
// that part is what sets a text apart.
const std::string kScene =
    "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"/></visual_scene></library_visual_scenes>";

}  // namespace

// The error object is the same for every case, so only the log tells the reason. A document type
// and a zero byte have messages of their own; the other malformed texts share the parse message.
TEST(ColladaDocument, TextThatCouldReachOutsideIsRefusedWithTheMalformedDocumentError) {
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE COLLADA [\n<!ENTITY a \"aaaaaaaaaaaaaaaa\">\n";
    // Each entity from b to k refers sixteen times to the one before it. Entity a has 16
    // characters, b 256, and k would expand to 16 to the power of 11, about 17.6 million million
    // characters, from a text of a few kilobytes. The case can only finish if the text is refused
    // before expansion.
    for (char c = 'b'; c <= 'k'; ++c) {
        bomb += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 16; ++i) bomb += std::string("&") + char(c - 1) + ";";
        bomb += "\">\n";
    }
    // The prologue is written by hand here, so a fixed number of characters is cut off the front
    // of the helper's text. The number depends on how that text begins and has to follow if the
    // helper changes.
    bomb += "]>\n" + vxtest::colladaDocument(kScene + "<asset><title>&k;</title></asset>").substr(39);
    const std::string external =
        "<?xml version=\"1.0\"?>\n<!-- a comment -->\n<!DOCTYPE COLLADA [ <!ENTITY x SYSTEM "
        "\"file:///etc/hostname\"> ]>\n" +
        vxtest::colladaDocument(kScene).substr(39);
    std::string zero = vxtest::colladaDocument(kScene);
    // The insert overload with a count is needed because a zero byte cannot be passed as a C
    // string. The std::string keeps its full length, so the text after the zero is still there.
    zero.insert(zero.find("</COLLADA>"), 1, '\0');
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"an entity bomb", bomb,
         "Kemova IO: error, Refusing a COLLADA document with a document type declaration (file:///t/a.dae)"},
        {"an external entity", external,
         "Kemova IO: error, Refusing a COLLADA document with a document type declaration (file:///t/a.dae)"},
        {"a zero byte", zero, "Kemova IO: error, Refusing a COLLADA document that holds a zero byte (file:///t/a.dae)"},
        {"no XML", "COLLADA", "Kemova IO: error, Could not parse the COLLADA document file:///t/a.dae"},
        {"an undefined entity", vxtest::colladaDocument("<asset><title>&nope;</title></asset>" + kScene),
         "Kemova IO: error, Could not parse the COLLADA document file:///t/a.dae"},
        {"a repeated attribute", vxtest::colladaDocument("<asset id=\"a\" id=\"b\"/>" + kScene),
         "Kemova IO: error, Could not parse the COLLADA document file:///t/a.dae"},
        {"a second root", vxtest::colladaDocument(kScene) + "<COLLADA/>",
         "Kemova IO: error, Could not parse the COLLADA document file:///t/a.dae"},
        {"an unclosed root", vxtest::colladaDocument(kScene).substr(0, vxtest::colladaDocument(kScene).size() - 12),
         "Kemova IO: error, Could not parse the COLLADA document file:///t/a.dae"},
        // The document model's reader never returns from this one.
        {"mismatched end tags",
         vxtest::colladaDocument("<library_geometries><geometry id=\"g\"><mesh><source id=\"s\"><technique_concom>m"
                                 "<acessor count=\"1\"></accessor></technique_common></source></mesh></geometry>"
                                 "</library_geometries>" +
                                 kScene),
         "Kemova IO: error, Could not parse the COLLADA document file:///t/a.dae"},
    };
    for (const Case& c : cases) {
        // A new log for each case keeps a message from an earlier case from satisfying a later
        // one; several cases expect the very same text.
        vxtest::SystemLog log;
        TVXIOCOLLADADocumentModel dae = TVXIOCOLLADACreateDocumentModel();
        Ref<KsError> error;
        EXPECT_EQ(TVXIOCOLLADAOpenFromMemory(dae.get(), "file:///t/a.dae", c.text, &error), nullptr) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->domain(), "VXKMV_KitErrorDomain");
        EXPECT_EQ(error->code(), -5);
        EXPECT_EQ(error->localizedRecoverySuggestion(),
                  "The document does not appear to be a valid COLLADA file. Please check that is has not been "
                  "corrupted.");
        EXPECT_TRUE(log.contains(c.message)) << c.name;
        // A refused text must not leave a half-read document behind in the model.
        EXPECT_EQ(dae->getDocCount(), 0) << c.name;
    }
    size_t line = 0;
    EXPECT_TRUE(TVXIOCOLLADATextHasDocumentType(external, &line));
    EXPECT_EQ(line, 3u);
    // A DOCTYPE written inside a comment is not a declaration, so a plain search for the word
    // would be wrong here.
    EXPECT_FALSE(TVXIOCOLLADATextHasDocumentType(vxtest::colladaDocument("<!-- <!DOCTYPE x> -->" + kScene)));
}

namespace {

std::string repeat(const std::string& piece, size_t n) {
    std::string out;
    // Reserving the full size first matters for the large cases, which join up to 200000 pieces.
    out.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// `levels` nodes inside one another in the visual scene, the innermost holding `inner`.
std::string nestedNodes(size_t levels, const std::string& inner = "") {
    // The nodes sit below the root, library_visual_scenes and visual_scene, so `levels` nodes
    // reach a depth of levels + 3. The argument depth - 3 therefore lands exactly on the bound,
    // and whatever `inner` nests adds further levels.
    return vxtest::colladaDocument("<library_visual_scenes><visual_scene id=\"s\">" + repeat("<node>", levels) + inner +
                                   repeat("</node>", levels) + "</visual_scene></library_visual_scenes>");
}

// The running number makes the names differ, as in " a0="v" a1="v"". Repeated names would make the
// text malformed and have it refused for another reason. With the prefix "xmlns:n" the same
// function writes namespace declarations.
std::string attributes(size_t n, const std::string& prefix) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += " " + prefix + std::to_string(i) + "=\"v\"";
    return out;
}

}  // namespace

// The model reads nesting recursively and libxml2 checks every attribute of an element against
// every other one: text nested too deep or with too many attributes is refused, with its own
// line, before either reads it; text at the bounds opens. The root and the two scene levels take
// three of the levels.
TEST(ColladaDocument, TextNestedTooDeepOrOfTooManyAttributesIsRefusedBeforeItIsParsed) {
    // Text sizes and expected messages are built from the limits themselves, so a changed limit
    // moves the cases at the bound along with it.
    const size_t depth = kTVXIOCOLLADAMaxElementDepth;
    const size_t most = kTVXIOCOLLADAMaxAttributes;
    const std::string deep = "Kemova IO: error, Refusing a COLLADA document whose elements are nested more than " +
                             std::to_string(depth) + " deep (file:///t/a.dae)";
    const std::string wide = "Kemova IO: error, Refusing a COLLADA document with an element of more than " +
                             std::to_string(most) + " attributes (file:///t/a.dae)";
    const std::string spaces = "Kemova IO: error, Refusing a COLLADA document with more than " + std::to_string(most) +
                               " namespace declarations in scope (file:///t/a.dae)";
    // The message names the limit that was broken, so a text refused by a different check than the
    // intended one fails its case.
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // empty: the text opens
    };
    // The 60000 siblings below one node must open, so the limit on child elements cannot fall
    // under that number. In the markup case the attribute value holds "/>" inside its quotes,
    // which must not end the tag. The piled-up declarations come to 200 times 30, or 6000, with no
    // element over 30: they count together while their elements are open. Written as siblings, at
    // most 30 are in scope at a time.
    const Case cases[] = {
        {"30000 nested nodes", nestedNodes(30000), deep},
        {"100000 nested techniques in an extra",
         nestedNodes(
             1, "<extra>" + repeat("<technique profile=\"p\">", 100000) + repeat("</technique>", 100000) + "</extra>"),
         deep},
        {"one level too deep", nestedNodes(depth - 2), deep},
        {"nodes at the depth bound", nestedNodes(depth - 3), ""},
        {"empty elements and end tags do not nest", nestedNodes(depth - 4, repeat("<node/><node></node>", 30000)), ""},
        {"an empty element one level too deep", nestedNodes(depth - 3, "<node/>"), deep},
        {"markup in comments, CDATA, instructions and values does not nest",
         nestedNodes(depth - 4, "<!-- " + repeat("<node>", 300) + " --><?p " + repeat("<node>", 300) +
                                    " ?><node name=\"" + repeat("&lt;node>", 300) + "/>\"/>"),
         ""},
        {"one element of 200000 attributes", nestedNodes(1, "<extra" + attributes(200000, "a") + "/>"), wide},
        {"one attribute too many", nestedNodes(1, "<extra" + attributes(most + 1, "a") + "/>"), wide},
        {"attributes at the bound", nestedNodes(1, "<extra" + attributes(most, "a") + "/>"), ""},
        {"quoted '=' is no attribute",
         nestedNodes(1, "<extra" + attributes(most, "a") + " a='" + repeat("=", 10000) + "'/>"), wide},
        {"100000 namespace declarations", nestedNodes(1, "<extra" + attributes(100000, "xmlns:n") + "/>"), wide},
        {"namespace declarations piled up in nested elements",
         nestedNodes(1, repeat("<extra" + attributes(30, "xmlns:n") + ">", 200) + repeat("</extra>", 200)), spaces},
        {"namespace declarations of siblings are not in scope together",
         nestedNodes(1, repeat("<extra" + attributes(30, "xmlns:n") + "></extra>", 200)), ""},
    };
    const std::string children = "Kemova IO: error, Refusing a COLLADA document with an element of more than " +
                                 std::to_string(kTVXIOCOLLADAMaxChildren) + " child elements (file:///t/a.dae)";
    const std::string ids = "Kemova IO: error, Refusing a COLLADA document that gives the id \"n\" to more than " +
                            std::to_string(kTVXIOCOLLADAMaxIDRepeats) + " elements (file:///t/a.dae)";
    // The document model copies an element name it has no schema entry for into 128 bytes.
    const std::string named = "Kemova IO: error, Refusing a COLLADA document with an element name of more than " +
                              std::to_string(kTVXIOCOLLADAMaxElementName) + " characters (file:///t/a.dae)";
    // The prefix and its colon count towards the length: two characters for "p:" and the rest n
    // make exactly the limit. One more n, as in the first case below, is too many.
    const std::string longest = "p:" + std::string(kTVXIOCOLLADAMaxElementName - 2, 'n');
    // The ids are counted by value over the whole document. A sid or a name with the value "n"
    // does not count as an id, and ten nodes with the id 'm' are still within the limit, so that
    // limit cannot be below ten.
    const Case more[] = {
        {"an element name one character too long",
         nestedNodes(1, "<extra><technique profile=\"p\" xmlns:p=\"urn:p\"><" + longest + "n/></technique></extra>"),
         named},
        {"an element name of 4000 characters with attributes",
         nestedNodes(1, "<extra><" + std::string(4000, 'n') + " a=\"1\">x</" + std::string(4000, 'n') + "></extra>"),
         named},
        {"an element name as long as it may be",
         nestedNodes(1, "<extra><technique profile=\"p\" xmlns:p=\"urn:p\"><" + longest + "/></technique></extra>"),
         ""},
        {"one child element too many", nestedNodes(1, repeat("<node/>", kTVXIOCOLLADAMaxChildren + 1)), children},
        {"200000 geometry instances in one node", nestedNodes(1, repeat("<instance_geometry url=\"#g\"/>", 200000)),
         children},
        {"an id given once too often", nestedNodes(1, repeat("<node id=\"n\"/>", kTVXIOCOLLADAMaxIDRepeats + 1)), ids},
        {"an id given as often as it may be", nestedNodes(1, repeat("<node id=\"n\"/>", kTVXIOCOLLADAMaxIDRepeats)),
         ""},
        {"ids of other names and in other attributes",
         nestedNodes(1, repeat("<node sid=\"n\" name=\"n\"/>", 1000) + repeat("<node id='m'/>", 10)), ""},
    };
    // Both tables go through one loop, so the later cases meet the same checks as the first.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(more), std::end(more));
    for (const Case& c : all) {
        vxtest::SystemLog log;
        TVXIOCOLLADADocumentModel dae = TVXIOCOLLADACreateDocumentModel();
        Ref<KsError> error;
        domCOLLADA* root = TVXIOCOLLADAOpenFromMemory(dae.get(), "file:///t/a.dae", c.text, &error);
        // For a text that must open, the root is the whole check; the expectations about error and
        // log below apply to refusals.
        if (c.message.empty()) {
            EXPECT_NE(root, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(root, nullptr) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->code(), -5) << c.name;
        EXPECT_TRUE(log.contains(c.message)) << c.name;
        EXPECT_EQ(dae->getDocCount(), 0) << c.name;
    }
}

TEST(ColladaDocument, ReferencesToOtherDocumentsAndRawFilesAreNeverFollowed) {
    // Both files really exist beside the document, so a reference that stays unresolved was not
    // followed, rather than failing for want of a file.
    vxtest::TempDir dir;
    const std::string other =
        vxtest::library(vxtest::geometry("g", 3, vxtest::triangles(vxtest::vertexInput("g-v", 0), "0 1 2", 1)));
    vxtest::writeFile(dir.str() + "/other.dae", other);
    // 64 bytes are more than the three floats the accessor asks for, so the raw file's size gives
    // no reason for the reference to fail.
    vxtest::writeFile(dir.str() + "/data.raw", std::string(64, '\1'));
    // The float array is empty while its accessor points into data.raw, and the node instances one
    // geometry from other.dae and one from this document. The pair tells refused outside
    // references apart from references that do not work at all.
    const std::string text = vxtest::library(
        vxtest::colladaGeometry("h",
                                "<source id=\"h-pos\"><float_array id=\"h-a\" count=\"0\"></float_array>"
                                "<technique_common><accessor source=\"data.raw#h-a\" count=\"1\" stride=\"3\">"
                                "<param type=\"float3\"/></accessor></technique_common></source><vertices "
                                "id=\"h-v\"><input semantic=\"POSITION\" source=\"#h-pos\"/></vertices>"),
        "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><instance_geometry url=\"other.dae#g\"/>"
        "<instance_geometry url=\"#h\"/></node></visual_scene></library_visual_scenes>");
    TVXIOCOLLADADocumentModel dae = TVXIOCOLLADACreateDocumentModel();
    // main.dae is never written; only its URI matters. It places the text in the temporary
    // directory, so the relative names other.dae and data.raw would lead to the files there.
    domCOLLADA* root = TVXIOCOLLADAOpenFromMemory(dae.get(), "file://" + dir.str() + "/main.dae", text);
    ASSERT_NE(root, nullptr);
    std::vector<domInstance_geometry*> instances = dae->getDatabase()->typeLookup<domInstance_geometry>();
    ASSERT_EQ(instances.size(), 2u);
    // The instances are expected in document order: the outside one first, the inner one second.
    EXPECT_EQ(instances[0]->getUrl().getElement(), nullptr);
    EXPECT_NE(instances[1]->getUrl().getElement(), nullptr) << "references inside the document resolve";
    // Counted after the two getElement calls, because resolving a reference is the moment at which
    // another document could be pulled in.
    EXPECT_EQ(dae->getDocCount(), 1) << "nothing was loaded on the way";
    std::vector<domAccessor*> accessors = dae->getDatabase()->typeLookup<domAccessor>();
    ASSERT_EQ(accessors.size(), 1u);
    EXPECT_EQ(accessors[0]->getSource().getElement(), nullptr);
    // The array still holds no values, so nothing was read into it from the raw file either.
    EXPECT_EQ(dae->getDatabase()->typeLookup<domFloat_array>().at(0)->getValue().getCount(), 0u);
}

// Number lists read exactly as the document model reads them on its own, whatever their text.
TEST(ColladaDocument, NumberListsReadAsTheDocumentModelReadsThem) {
    // Each row gives one text to the three list types, which differ in range: "extremes" holds the
    // ends of the signed and unsigned 64-bit integers and doubles near the limits of their range,
    // and "out of range" goes past them. No expected values are written down, since the model's
    // own reading is the measure.
    const struct {
        const char* name;
        const char* floats;
        const char* ints;
        const char* indices;
    } cases[] = {
        {"plain numbers", "1 2.5 -3e2 0.1 -0 123456.789e-3", "-5 7 0", "0 1 2 3"},
        {"every white space", "\t1\n2\r\n3   4 ", "\n-1\t2 ", "  5\n6\t"},
        {"nothing", "", "", ""},
        {"extremes", "1e-310 1.7976931348623157e308 4.9e-324", "-9223372036854775808 9223372036854775807",
         "18446744073709551615 0"},
        {"out of range", "1e400 -1e400 1e-400", "9223372036854775808", "18446744073709551616 1"},
        {"signs", "+1 -2 +.5", "+3 -4", "+3 4"},
        {"words", "NaN INF -INF inf", "12a 3", "1.5 2"},
        {"other separators", "1,5 2;3", "1,2", "-1 2"},
        {"no numbers", "abc 1", "x", "y 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count attributes stay at 1 whatever the row holds, so most lists are longer or
        // shorter than announced. The float array is the first source and the int array the
        // second, the order in which they are fetched below.
        const std::string text = vxtest::colladaDocument(
            std::string("<library_geometries><geometry id=\"g\"><mesh><source id=\"f\"><float_array id=\"fa\" "
                        "count=\"1\">") +
            c.floats + "</float_array></source><source id=\"i\"><int_array id=\"ia\" count=\"1\">" + c.ints +
            "</int_array></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#f\"/></vertices>"
            "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>" +
            c.indices + "</p></triangles></mesh></geometry></library_geometries>" + kScene);
        // The reference reading: the same text goes straight to a bare DAE. Both models stay in
        // scope until the end of the loop body, since the lists compared below are references into
        // their documents.
        DAE plain(nullptr, nullptr, "1.4.1");
        domCOLLADA* expected = plain.openFromMemory141("file:///t/plain.dae", text.c_str());
        TVXIOCOLLADADocumentModel dae = TVXIOCOLLADACreateDocumentModel();
        domCOLLADA* read = TVXIOCOLLADAOpenFromMemory(dae.get(), "file:///t/a.dae", text);
        ASSERT_TRUE(expected && read);
        auto meshOf = [](domCOLLADA* root) {
            return root->getLibrary_geometries_array()[0]->getGeometry_array()[0]->getMesh();
        };
        domMesh *want = meshOf(expected), *got = meshOf(read);
        const domListOfFloats& wantFloats = want->getSource_array()[0]->getFloat_array()->getValue();
        const domListOfFloats& gotFloats = got->getSource_array()[0]->getFloat_array()->getValue();
        // Equal counts are asserted first, because the loop indexes both lists by the length of
        // the expected one.
        ASSERT_EQ(gotFloats.getCount(), wantFloats.getCount());
        for (size_t k = 0; k < wantFloats.getCount(); ++k) {
            // A NaN is unequal even to itself and its bits may vary, so only its being a NaN is
            // compared. All other values must match bit for bit, which also tells -0 from 0, a
            // difference that == would miss.
            if (std::isnan(wantFloats[k]))
                EXPECT_TRUE(std::isnan(gotFloats[k])) << k;
            else
                EXPECT_EQ(std::memcmp(&gotFloats[k], &wantFloats[k], sizeof(domFloat)), 0)
                    << k << ": " << gotFloats[k] << " for " << wantFloats[k];
        }
        const domListOfInts& wantInts = want->getSource_array()[1]->getInt_array()->getValue();
        const domListOfInts& gotInts = got->getSource_array()[1]->getInt_array()->getValue();
        ASSERT_EQ(gotInts.getCount(), wantInts.getCount());
        for (size_t k = 0; k < wantInts.getCount(); ++k) EXPECT_EQ(gotInts[k], wantInts[k]) << k;
        // The indices are read as unsigned numbers, so a text such as "-1 2" tests how a sign is
        // treated there, again only against what the model makes of it.
        const domListOfUInts& wantIndices = want->getTriangles_array()[0]->getP()->getValue();
        const domListOfUInts& gotIndices = got->getTriangles_array()[0]->getP()->getValue();
        ASSERT_EQ(gotIndices.getCount(), wantIndices.getCount());
        for (size_t k = 0; k < wantIndices.getCount(); ++k) EXPECT_EQ(gotIndices[k], wantIndices[k]) << k;
    }
}
