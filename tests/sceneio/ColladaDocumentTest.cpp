#include <gtest/gtest.h>

#include "sceneio/collada/TVXIOColladaDocument.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace ColladaDOM141;

namespace {

const std::string kScene =
    "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"/></visual_scene></library_visual_scenes>";

}  // namespace

TEST(ColladaDocument, TextThatCouldReachOutsideIsRefusedWithTheMalformedDocumentError) {
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE COLLADA [\n<!ENTITY a \"aaaaaaaaaaaaaaaa\">\n";
    for (char c = 'b'; c <= 'k'; ++c) {
        bomb += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 16; ++i) bomb += std::string("&") + char(c - 1) + ";";
        bomb += "\">\n";
    }
    bomb += "]>\n" + vxtest::colladaDocument(kScene + "<asset><title>&k;</title></asset>").substr(39);
    const std::string external =
        "<?xml version=\"1.0\"?>\n<!-- a comment -->\n<!DOCTYPE COLLADA [ <!ENTITY x SYSTEM "
        "\"file:///etc/hostname\"> ]>\n" +
        vxtest::colladaDocument(kScene).substr(39);
    std::string zero = vxtest::colladaDocument(kScene);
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
        vxtest::SystemLog log;
        std::unique_ptr<DAE> dae = TVXIOCOLLADACreateDocumentModel();
        Ref<KsError> error;
        EXPECT_EQ(TVXIOCOLLADAOpenFromMemory(dae.get(), "file:///t/a.dae", c.text, &error), nullptr) << c.name;
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->domain(), "VXKMV_KitErrorDomain");
        EXPECT_EQ(error->code(), -5);
        EXPECT_EQ(error->localizedRecoverySuggestion(),
                  "The document does not appear to be a valid COLLADA file. Please check that is has not been "
                  "corrupted.");
        EXPECT_TRUE(log.contains(c.message)) << c.name;
        EXPECT_EQ(dae->getDocCount(), 0) << c.name;
    }
    size_t line = 0;
    EXPECT_TRUE(TVXIOCOLLADATextHasDocumentType(external, &line));
    EXPECT_EQ(line, 3u);
    EXPECT_FALSE(TVXIOCOLLADATextHasDocumentType(vxtest::colladaDocument("<!-- <!DOCTYPE x> -->" + kScene)));
}

TEST(ColladaDocument, ReferencesToOtherDocumentsAndRawFilesAreNeverFollowed) {
    vxtest::TempDir dir;
    const std::string other =
        vxtest::library(vxtest::geometry("g", 3, vxtest::triangles(vxtest::vertexInput("g-v", 0), "0 1 2", 1)));
    vxtest::writeFile(dir.str() + "/other.dae", other);
    vxtest::writeFile(dir.str() + "/data.raw", std::string(64, '\1'));
    const std::string text = vxtest::library(
        vxtest::colladaGeometry("h",
                                "<source id=\"h-pos\"><float_array id=\"h-a\" count=\"0\"></float_array>"
                                "<technique_common><accessor source=\"data.raw#h-a\" count=\"1\" stride=\"3\">"
                                "<param type=\"float3\"/></accessor></technique_common></source><vertices "
                                "id=\"h-v\"><input semantic=\"POSITION\" source=\"#h-pos\"/></vertices>"),
        "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><instance_geometry url=\"other.dae#g\"/>"
        "<instance_geometry url=\"#h\"/></node></visual_scene></library_visual_scenes>");
    std::unique_ptr<DAE> dae = TVXIOCOLLADACreateDocumentModel();
    domCOLLADA* root = TVXIOCOLLADAOpenFromMemory(dae.get(), "file://" + dir.str() + "/main.dae", text);
    ASSERT_NE(root, nullptr);
    std::vector<domInstance_geometry*> instances = dae->getDatabase()->typeLookup<domInstance_geometry>();
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(instances[0]->getUrl().getElement(), nullptr);
    EXPECT_NE(instances[1]->getUrl().getElement(), nullptr) << "references inside the document resolve";
    EXPECT_EQ(dae->getDocCount(), 1) << "nothing was loaded on the way";
    std::vector<domAccessor*> accessors = dae->getDatabase()->typeLookup<domAccessor>();
    ASSERT_EQ(accessors.size(), 1u);
    EXPECT_EQ(accessors[0]->getSource().getElement(), nullptr);
    EXPECT_EQ(dae->getDatabase()->typeLookup<domFloat_array>().at(0)->getValue().getCount(), 0u);
}
