/*
 * Loads small COLLADA texts built in memory through TVXIO_COLLADA_LoadScene and checks the scene,
 * the status reports, the library entries and the document properties that come out. A Recorder
 * supplies the reporter callback and keeps the reports in call order, so a test can compare them
 * once the load has returned. Two tests go round the loader and call the date parser and the debug
 * log directly. Verbose mode lasts from one load to the next, so the steps of the last test depend
 * on their order.
 */
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXScene.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaImport.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"

namespace colladaload {

// One call of the status handler. The error is reduced to its code and recovery suggestion, so a
// report keeps no pointer to it; code 0 with an empty reason stands for a call without an error.
struct Report {
    float progress;
    int status;
    int64_t code;
    std::string reason;
};

// The reporter carries the address of this object in info, so the recorder must stay in place and
// outlive every load that uses the reporter.
struct Recorder {
    std::vector<Report> reports;
    // 0 means that no stop is requested, so a status of 0 cannot be chosen as the stopping point.
    int stopAtStatus = 0;
    TVXIOStatusReporter reporter() {
        TVXIOStatusReporter r;
        // The lambda captures nothing and gets back to its recorder through info alone.
        r.handler = [](float progress, int status, KsError* error, bool* stop, void* info) {
            auto* self = static_cast<Recorder*>(info);
            self->reports.push_back(
                {progress, status, error ? error->code() : 0, error ? error->localizedRecoverySuggestion() : ""});
            // The report is stored before the stop is requested, so the status that ends a load is
            // itself the last entry in reports.
            if (self->stopAtStatus && status == self->stopAtStatus) *stop = true;
        };
        r.info = this;
        return r;
    }
};

// Takes the length from the string rather than from a terminator. Callers may pass
// dataOf(...).get() straight to the loader, because the temporary Ref lives until the whole call
// expression has ended.
Ref<RfData> dataOf(const std::string& text) {
    return RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<RfIndex>(text.size()));
}

// Serves both ways: as the options given to a load and as the dictionary that a load fills with
// document properties.
Ref<RfDictionary> mutableDictionary() {
    return RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                     &kRfTypeDictionaryValueCallBacks);
}

// The smallest body here that loads: a visual scene without nodes, and a scene element that refers
// to it by url. Without that reference the load fails with code -5, as the failure table shows.
const std::string kEmptyScene =
    "<library_visual_scenes><visual_scene id=\"vs\"/></library_visual_scenes>"
    "<scene><instance_visual_scene url=\"#vs\"/></scene>";

}  // namespace colladaload

using namespace colladaload;

TEST(ColladaLoad, StatusesArriveInOrderAndTheSceneIsAnswered) {
    Recorder recorder;
    TVXIOStatusReporter reporter = recorder.reporter();
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<TVXScene> scene = TVXIO_COLLADA_LoadScene(nullptr, dataOf(vxtest::colladaDocument(kEmptyScene)).get(),
                                                  library.get(), nullptr, &reporter, nullptr);
    ASSERT_TRUE(scene);
    EXPECT_TRUE(VXTVX_SceneGetRootNode(scene.get()));
    // Comparing the whole list pins the number of reports as well as their order. Status 12 comes
    // twice, at 0.5 and at 0.7, so the status alone would not tell the two apart.
    std::vector<std::pair<float, int>> got;
    for (const Report& r : recorder.reports) got.emplace_back(r.progress, r.status);
    EXPECT_EQ(got, (std::vector<std::pair<float, int>>{{0.0f, 4}, {0.5f, 12}, {0.7f, 12}, {1.0f, 16}}));
}

// Each row must end in a report of status -1. The progress shows how far the load got: 0 when
// there is no data or the text does not parse, 1 when the document was read but its content is
// refused. Three rows share code -5, so only the reason separates a missing scene from bad meshes.
TEST(ColladaLoad, FailuresCarryTheirCodesAndReasons) {
    struct Case {
        const char* name;
        bool withData;
        std::string text;
        float progress;
        int64_t code;
        std::string reason;
    };
    // In the last row a morph ties geometry b, indexed 2 0 1, to target t, indexed 0 1 2, and
    // their vertex counts differ too (3 and 4). The row has no scene either, yet the reason
    // expected is the one about meshes.
    const std::vector<Case> cases = {
        {"nothing to load", false, "", 0.0f, -2, "No data or file to load from"},
        {"not XML", true, "<COLLADA", 0.0f, -1,
         "An error occurred while parsing the COLLADA file. Please check that it has not been corrupted."},
        {"no scene", true, vxtest::colladaDocument(""), 1.0f, -5,
         "The document does not have a scene. Please check that it has not been corrupted."},
        {"scene naming no visual scene", true,
         vxtest::colladaDocument("<scene><instance_visual_scene url=\"#missing\"/></scene>"), 1.0f, -5,
         "The document does not have a scene. Please check that it has not been corrupted."},
        {"meshes that cannot be deindexed", true,
         vxtest::library(vxtest::geometry("b", 3, vxtest::triangles(vxtest::vertexInput("b-v", 0), "2 0 1", 1)) +
                             vxtest::geometry("t", 4, vxtest::triangles(vxtest::vertexInput("t-v", 0), "0 1 2", 1)),
                         "<library_controllers><controller id=\"m\"><morph source=\"#b\"><source id=\"tg\">"
                         "<IDREF_array id=\"tg-array\" count=\"1\">t</IDREF_array><technique_common><accessor "
                         "source=\"#tg-array\" count=\"1\"><param type=\"IDREF\"/></accessor></technique_common>"
                         "</source><targets><input semantic=\"MORPH_TARGET\" source=\"#tg\"/></targets></morph>"
                         "</controller></library_controllers>"),
         1.0f, -5, "The meshes in the document appear to be corrupted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        TVXIOStatusReporter reporter = recorder.reporter();
        Ref<TVXLibrary> library = TVXLibraryCreate();
        // The first row passes a null data pointer, which is a different case from data of length
        // zero.
        Ref<RfData> data = c.withData ? dataOf(c.text) : nullptr;
        EXPECT_FALSE(TVXIO_COLLADA_LoadScene(nullptr, data.get(), library.get(), nullptr, &reporter, nullptr));
        // back() on an empty vector is undefined, so a load that reported nothing has to end the
        // test here.
        ASSERT_FALSE(recorder.reports.empty());
        const Report& last = recorder.reports.back();
        EXPECT_EQ(last.status, -1);
        EXPECT_EQ(last.progress, c.progress);
        EXPECT_EQ(last.code, c.code);
        EXPECT_EQ(last.reason, c.reason);
    }
}

// Status 12 first arrives with the second report, after status 4. The stop is honoured there: the
// load answers no scene, and neither the second 12, nor the final 16, nor an error of status -1
// follows.
TEST(ColladaLoad, AStopRequestEndsTheLoadWithoutFurtherReports) {
    Recorder recorder;
    recorder.stopAtStatus = 12;
    TVXIOStatusReporter reporter = recorder.reporter();
    Ref<TVXLibrary> library = TVXLibraryCreate();
    EXPECT_FALSE(TVXIO_COLLADA_LoadScene(nullptr, dataOf(vxtest::colladaDocument(kEmptyScene)).get(), library.get(),
                                         nullptr, &reporter, nullptr));
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_EQ(recorder.reports.back().status, 12);
}

TEST(ColladaLoad, TheConsistencyCheckRunsOnlyWhenAsked) {
    // A triangle list naming a fourth vertex of three.
    const std::string broken = vxtest::library(
        vxtest::geometry("g", 3, vxtest::triangles(vxtest::vertexInput("g-v", 0), "0 1 3", 1)), kEmptyScene);
    // Without the check only the absence of status 8 is asserted, and the outcome of loading the
    // broken list is left open. With it the load must fail with code -5.
    for (bool check : {false, true}) {
        SCOPED_TRACE(check);
        Recorder recorder;
        TVXIOStatusReporter reporter = recorder.reporter();
        Ref<RfDictionary> options = mutableDictionary();
        // The option is written in both rounds, so the first one tests an explicit false and not a
        // missing key.
        options->set(RfStringCreateWithText(kTVXIOSceneSourceCheckConsistency).get(), RfBooleanGetShared(check));
        Ref<TVXLibrary> library = TVXLibraryCreate();
        Ref<TVXScene> scene =
            TVXIO_COLLADA_LoadScene(nullptr, dataOf(broken).get(), library.get(), options.get(), &reporter, nullptr);
        bool sawCheck = false;
        // Status 8 marks the consistency check and may stand anywhere in the list, so the whole
        // list is searched.
        for (const Report& r : recorder.reports) sawCheck |= r.status == 8;
        EXPECT_EQ(sawCheck, check);
        if (check) {
            EXPECT_FALSE(scene);
            EXPECT_EQ(recorder.reports.back().status, -1);
            EXPECT_EQ(recorder.reports.back().code, -5);
        }
    }
}

// The loader writes into the dictionary passed as its last argument. The asset has two
// contributors, of which only the first names a tool, and two dates, one in GMT and one with an
// offset.
TEST(ColladaLoad, DocumentPropertiesComeFromTheAsset) {
    const std::string text =
        "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
        "<asset><contributor><author>Ann</author><authoring_tool>Tool 2.0</authoring_tool></contributor>"
        "<contributor><author>Bob</author></contributor>"
        "<created>2001-01-01T00:01:00Z</created><modified>2001-01-01T01:00:00+01:00</modified>"
        "<unit name=\"inch\" meter=\"0.0254\"/><up_axis>Z_UP</up_axis></asset>" +
        kEmptyScene + "</COLLADA>";
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<RfDictionary> properties = mutableDictionary();
    Ref<TVXScene> scene =
        TVXIO_COLLADA_LoadScene(nullptr, dataOf(text).get(), library.get(), nullptr, nullptr, properties.get());
    ASSERT_TRUE(scene);
    auto property = [&](const char* key) { return static_cast<RfTypeRef>(properties->getString(key)); };
    // Z_UP has to arrive twice: as text in the properties and as a vector on the scene itself.
    EXPECT_EQ(*RfStringGetText(property(kTVXIOSceneSourceAssetUpAxis)), "0.0 0.0 1.0");
    TVXVector3 up{};
    TVXSceneGetUpAxis(scene.get(), &up);
    EXPECT_EQ(up.z, 1);
    auto* unit = static_cast<RfDictionaryRef>(property(kTVXIOSceneSourceAssetUnit));
    ASSERT_TRUE(unit);
    EXPECT_EQ(*RfStringGetText(static_cast<RfTypeRef>(unit->getString(kTVXIOSceneSourceAssetUnitName))), "inch");
    float meter = 0;
    // The number type must match the variable behind the pointer, here a 32-bit float.
    RfNumberGetValue(static_cast<RfTypeRef>(unit->getString(kTVXIOSceneSourceAssetUnitMeter)), kRfNumberFloat32Type,
                     &meter);
    EXPECT_FLOAT_EQ(meter, 0.0254f);
    auto* contributors = static_cast<RfArrayRef>(property(kTVXIOSceneSourceAssetContributors));
    ASSERT_EQ(RfArrayGetCount(contributors), 2);
    auto* second = static_cast<RfDictionaryRef>(RfArrayGetValueAtIndex(contributors, 1));
    EXPECT_EQ(*RfStringGetText(static_cast<RfTypeRef>(second->getString(kTVXIOSceneSourceAssetAuthor))), "Bob");
    // An element that the contributor lacks leaves its key out, rather than storing an empty
    // string or the tool of the contributor before.
    EXPECT_FALSE(second->getString(kTVXIOSceneSourceAssetAuthoringTool));
    EXPECT_DOUBLE_EQ(RfDateGetAbsoluteTime(property(kTVXIOSceneSourceAssetCreated)), 60.0);
    // 01:00 at +01:00 is midnight GMT.
    EXPECT_DOUBLE_EQ(RfDateGetAbsoluteTime(property(kTVXIOSceneSourceAssetModified)), 0.0);
}

// A time without a zone counts as GMT, and the form without separators is read as well. An offset
// is subtracted: 02:00 at -02:30 is 04:30 GMT, which is 4.5 * 3600 = 16200 seconds. A malformed
// zone refuses the whole text instead of being dropped.
TEST(ColladaLoad, DatesOfTheISOFormsAndRefusals) {
    struct Case {
        const char* text;
        bool ok;
        double seconds;  // since 2001-01-01 GMT
    };
    const Case cases[] = {
        {"2001-01-01T00:00:10", true, 10},      {"20010101T000010", true, 10},
        {"2001-01-01T00:00:10.5Z", true, 10.5}, {"2001-01-01T02:00:00-02:30", true, 4.5 * 3600},
        {"2001-01-01T00:00:00+x", false, 0},    {"yesterday", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double seconds = -1;
        EXPECT_EQ(TVXIOCreateDateWithISO8601String(c.text, &seconds), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(seconds, c.seconds);
        }
    }
}

// The document always says 0.25, and a version that counts as old must give 1 - 0.25 = 0.75. For
// the first tool 7.0.1 and 7.1 are old and 8.0 is not; for the second 0.3.100 is old and 2.49 is
// not. The last row has a version too large for 32 bits, which must not wrap round into an old
// one.
TEST(ColladaLoad, OldVersionsOfTwoAuthoringToolsReadTransparencyInverted) {
    struct Case {
        const char* tool;
        float transparency;
    };
    const Case cases[] = {
        {"SketchUp 7.0.1", 0.75f},       {"Google SketchUp 7.1", 0.75f}, {"SketchUp 8.0", 0.25f},
        {"Blender 0.3.100", 0.75f},      {"Blender 2.49", 0.25f},        {"Other 1.0", 0.25f},
        {"SketchUp 99999999999", 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const std::string text =
            "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
            "version=\"1.4.1\"><asset><contributor><authoring_tool>" +
            std::string(c.tool) +
            "</authoring_tool></contributor></asset><library_effects><effect id=\"e\"><profile_COMMON>"
            "<technique sid=\"t\"><lambert><transparency><float>0.25</float></transparency></lambert></technique>"
            "</profile_COMMON></effect></library_effects>" +
            kEmptyScene + "</COLLADA>";
        Ref<TVXLibrary> library = TVXLibraryCreate();
        ASSERT_TRUE(TVXIO_COLLADA_LoadScene(nullptr, dataOf(text).get(), library.get(), nullptr, nullptr, nullptr));
        // The library answers a const entry, while reading the common profile needs a mutable
        // effect.
        auto* effect = const_cast<TVXEffect*>(static_cast<const TVXEffect*>(
            TVXLibraryGetEntryWithDocumentID(library.get(), RfStringCreateWithText("e").get())));
        ASSERT_TRUE(effect);
        EXPECT_FLOAT_EQ(TVXEffectCommonProfileGetFloatProperty(TVXEffectGetCommonProfile(effect), 10), c.transparency);
    }
}

TEST(ColladaLoad, TheLoadKeepsABoundedLog) {
    TVXIOColladaImportContext context;
    // Writes 50 messages more than the log keeps. The first ones stay and the later ones are
    // dropped, with one closing notice in their place, hence the limit plus one below.
    for (size_t i = 0; i < kTVXIOColladaKeptLogEntries + 50; ++i) TVXIO_COLLADA_DEBUG(&context, "message %zu", i);
    ASSERT_EQ(context.log.size(), kTVXIOColladaKeptLogEntries + 1);
    EXPECT_EQ(context.log.front().text, "message 0");
    EXPECT_EQ(context.log.back().text, "further messages of the load are not kept");
}

TEST(ColladaLoad, VerboseModePrintsTheDocumentModelsMessagesUntilTheNextChoice) {
    // An element the document model does not know makes it write a message.
    const std::string text = vxtest::colladaDocument(
        "<library_visual_scenes><visual_scene id=\"vs\"><unknown_element_x/></visual_scene></library_visual_scenes>"
        "<scene><instance_visual_scene url=\"#vs\"/></scene>");
    // Steps two and four pass no options and check that the choice of the step before still holds.
    // Reordering the table or running a step alone changes what is expected.
    struct Step {
        const char* name;
        int verbose;  // -1: no options at all, the choice before stays
        bool printed;
    };
    const Step steps[] = {{"verbose", 1, true},
                          {"no options after verbose", -1, true},
                          {"not verbose", 0, false},
                          {"no options after quiet", -1, false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Ref<RfDictionary> options = mutableDictionary();
        // For -1 this stores false, but the dictionary is then not passed to the load at all.
        options->set(RfStringCreateWithText(kTVXIOSceneSourceVerboseMode).get(), RfBooleanGetShared(step.verbose == 1));
        Ref<TVXLibrary> library = TVXLibraryCreate();
        // The document model's plug-in prints warnings on standard output and errors on standard error.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Ref<TVXScene> scene = TVXIO_COLLADA_LoadScene(nullptr, dataOf(text).get(), library.get(),
                                                      step.verbose < 0 ? nullptr : options.get(), nullptr, nullptr);
        // Both streams are joined, so the search below does not depend on which of them carries
        // the message.
        std::string written = testing::internal::GetCapturedStderr();
        written += testing::internal::GetCapturedStdout();
        // The unknown element is no more than a warning: the scene must load in all four steps.
        EXPECT_TRUE(scene);
        EXPECT_EQ(written.find("unknown_element_x") != std::string::npos, step.printed) << written;
    }
}
