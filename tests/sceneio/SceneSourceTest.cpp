/*
 * Drives scene loading from end to end: COLLADA text goes into a source as data or as a file, a
 * scene is requested from it, and the tests then inspect the status, the error and the library the
 * load filled. The library is read after the scene is created, because that step fills it or swaps
 * in the caller's. Further tests exercise the library by itself, covering its numbers, IDs and
 * memory count, and the consistency check, which reports without a scene being requested.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshSource.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/core/TVXIOOptions.h"
#include "sceneio/core/TVXIOSceneLibrary.h"
#include "sceneio/core/TVXIOSceneSource.h"
#include "tests/sceneio/support/SceneIOTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace scenesource {

// One empty visual scene and the instance that selects it, enough for a source to report and
// create a scene. Tests append it to whatever geometry or images they need.
const std::string kScene =
    "<library_visual_scenes><visual_scene id=\"vs\"/></library_visual_scenes>"
    "<scene><instance_visual_scene url=\"#vs\"/></scene>";

Ref<RfData> dataOf(const std::string& text) {
    return RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<RfIndex>(text.size()));
}

Ref<RfDictionary> dictionary() {
    return RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                     &kRfTypeDictionaryValueCallBacks);
}

void setBool(RfDictionary* d, const char* key, bool value) {
    d->set(RfStringCreateWithText(key).get(), RfBooleanGetShared(value));
}

// Keeps the last report only, since each call overwrites the one before. A status of 0 therefore
// means that the handler was never called, or that 0 was reported last.
struct LastReport {
    int status = 0;
    int64_t code = 0;
    std::string reason;
    TVXIOStatusReporter reporter() {
        TVXIOStatusReporter r;
        // The reporter points back at this object, so the object must stay in place and outlive
        // every load that uses the reporter.
        r.info = this;
        // The handler captures nothing and reaches its state through info. The error may be null,
        // and then the code and reason are cleared so that no earlier failure lingers.
        r.handler = [](float, int status, KsError* error, bool*, void* info) {
            auto* self = static_cast<LastReport*>(info);
            self->status = status;
            self->code = error ? error->code() : 0;
            self->reason = error ? error->localizedRecoverySuggestion() : "";
        };
        return r;
    }
};

int64_t countOf(TVXLibraryRef library, RfTypeID kind) {
    RfIndex count = 0;
    RfTypeRef* entries = TVXLibraryCopyEntriesWithKind(library, kind, &count);
    // The entry list is a copy owned by the caller and has to be freed here; only the count is
    // kept.
    TVXFree(entries);
    return count;
}

}  // namespace scenesource

using namespace scenesource;

TEST(SceneSource, DataLoadsAsCOLLADAIntoTheSourcesLibrary) {
    const std::string text =
        vxtest::library(vxtest::geometry("g", 3, vxtest::triangles(vxtest::vertexInput("g-v", 0), "0 1 2", 1)), kScene);
    Ref<TVXSceneSource> source = TVXSceneSourceCreateWithData(dataOf(text).get(), nullptr);
    // The scene count is available before any scene has been created.
    EXPECT_EQ(TVXSceneSourceGetSceneCount(source.get()), 1);
    Ref<TVXScene> scene = TVXSceneSourceCreateSceneAtIndex(source.get(), 0, nullptr, nullptr);
    ASSERT_TRUE(scene);
    // A finished load leaves the source at status 16, the same value a status handler receives
    // last.
    EXPECT_EQ(TVXSceneSourceGetStatus(source.get()), 16);
    TVXLibraryRef library = TVXSceneSourceGetLibrary(source.get());
    ASSERT_TRUE(library);
    EXPECT_EQ(countOf(library, VXTVX_GeometryGetTypeID()), 1);
    // The normals no input names are not read.
    EXPECT_EQ(countOf(library, TVXMeshSourceGetTypeID()), 1);
    EXPECT_TRUE(TVXLibraryGetEntryWithDocumentID(library, RfStringCreateWithText("g").get()));
    EXPECT_TRUE(TVXSceneSourceCopyPropertiesAtIndex(source.get(), 0, nullptr));
    // The document has one scene, so index 1 is past the end and gives null.
    EXPECT_FALSE(TVXSceneSourceCopyPropertiesAtIndex(source.get(), 1, nullptr));

    // The caller's library when one is given.
    Ref<TVXLibrary> own = TVXLibraryCreate();
    Ref<RfDictionary> options = dictionary();
    options->set(RfStringCreateWithText(kTVXIOSceneSourceUseSeparateLibrary).get(), own.get());
    // The same source loads a second time. Its library is then the one given in the options, and
    // the geometry lands there too.
    ASSERT_TRUE(TVXSceneSourceCreateSceneAtIndex(source.get(), 0, options.get(), nullptr));
    EXPECT_EQ(TVXSceneSourceGetLibrary(source.get()), own.get());
    EXPECT_EQ(countOf(own.get(), VXTVX_GeometryGetTypeID()), 1);
}

TEST(SceneSource, TheRealtimeViewerSetIsAddedWithoutReplacingTheCallersKeys) {
    Ref<TVXSceneSource> source = TVXSceneSourceCreateWithData(dataOf(vxtest::colladaDocument(kScene)).get(), nullptr);
    for (bool trigger : {false, true}) {
        SCOPED_TRACE(trigger);
        Ref<RfDictionary> options = dictionary();
        // The key is present in both rounds and only its value differs, so the set must depend on
        // the value and not on the key being there.
        setBool(options.get(), kTVXIOSceneSourceTriggerOptionsForRealtimeViewer, trigger);
        // The realtime set would turn this option on, so the caller's false makes a real conflict
        // of keys.
        setBool(options.get(), kTVXIOSceneSourceFlattenScene, false);
        Ref<TVXScene> scene = TVXSceneSourceCreateSceneAtIndex(source.get(), 0, options.get(), nullptr);
        ASSERT_TRUE(scene);
        // The created scene carries the trigger as an attribute only when it was true, which shows
        // from outside that the option took effect.
        EXPECT_EQ(TVXSceneHasAttribute(scene.get(), kTVXIOSceneSourceTriggerOptionsForRealtimeViewer), trigger);
        // The caller's dictionary is not changed.
        EXPECT_FALSE(options->getString(kTVXIOSceneSourceCreateCameraIfAbsent));
    }
    Ref<RfDictionary> set = TVXIOCreateOptionsForRealtimeViewer();
    EXPECT_EQ(set->count(), 6u);
    EXPECT_TRUE(RfBooleanGetValue(static_cast<RfTypeRef>(set->getString(kTVXIOSceneSourceFlattenScene))));
}

TEST(SceneSource, FilesOfUnknownOrOtherTypesAreRefusedWithTheirReason) {
    vxtest::TempDir dir;
    // The content is a valid document, so the refusal can only come from the file's name.
    vxtest::writeFile((dir.path() / "notes.txt").string(), vxtest::colladaDocument(kScene));
    // The upper case extension checks that the type is recognised without regard to case.
    vxtest::writeFile((dir.path() / "scene.DAE").string(), vxtest::colladaDocument(kScene));
    struct Case {
        const char* file;
        bool loads;
        std::string reason;
    };
    const Case cases[] = {
        {"missing.dae", false, "Unable to determine the type of the file you are trying to load"},
        {"notes.txt", false, "Please make sure the file you are trying to load is a COLLADA file"},
        {"scene.DAE", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Ref<TVXSceneSource> source =
            TVXSceneSourceCreateWithURL(KsURL::fileURLWithPath((dir.path() / c.file).string()).get(), nullptr);
        LastReport last;
        TVXIOStatusReporter reporter = last.reporter();
        Ref<TVXScene> scene = TVXSceneSourceCreateSceneAtIndex(source.get(), 0, nullptr, &reporter);
        EXPECT_EQ(bool(scene), c.loads);
        // The last status is 16 for a finished load and -1 for a refused one.
        EXPECT_EQ(last.status, c.loads ? 16 : -1);
        if (!c.loads) {
            // Both refusals share the code -6, so only the reason text tells an undetermined type
            // from a known but wrong one.
            EXPECT_EQ(last.code, -6);
            EXPECT_EQ(last.reason, c.reason);
            // A refused load still leaves the source with a library, so callers can ask for it
            // after a failure.
            EXPECT_TRUE(TVXSceneSourceGetLibrary(source.get()));
        }
    }
    // A source given neither data nor a URL has nothing to load and returns no scene.
    Ref<TVXSceneSource> empty = TVXSceneSourceCreate();
    EXPECT_FALSE(TVXSceneSourceCreateSceneAtIndex(empty.get(), 0, nullptr, nullptr));
}

TEST(SceneSource, DataWithoutAURLFindsItsImagesOnlyInTheAssetFolders) {
    vxtest::TempDir dir;
    // The text is not a valid image, so the load has to succeed without looking at the pixels.
    vxtest::writeFile((dir.path() / "stone.png").string(), "not decoded at load");
    const std::string text = vxtest::colladaDocument(
        "<library_images><image id=\"i\"><init_from>stone.png</init_from></image>"
        "<image id=\"device\"><init_from>null</init_from></image></library_images>" +
        kScene);
    // Data has no location of its own, so the relative name stone.png has no base without folders.
    // The same document then yields no image entry, and one when the folder is listed.
    for (bool folders : {false, true}) {
        SCOPED_TRACE(folders);
        Ref<RfDictionary> options = dictionary();
        if (folders) {
            Ref<RfArray> list = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks);
            RfArrayAppendValue(list.get(), KsURL::fileURLWithPath(dir.str(), true).get());
            options->set(RfStringCreateWithText(kTVXIOSceneSourceAssetDirectoryURLs).get(), list.get());
        }
        Ref<TVXSceneSource> source = TVXSceneSourceCreateWithData(dataOf(text).get(), nullptr);
        // An image that cannot be found does not fail the load; the scene is created in both
        // rounds.
        ASSERT_TRUE(TVXSceneSourceCreateSceneAtIndex(source.get(), 0, options.get(), nullptr));
        TVXLibraryRef library = TVXSceneSourceGetLibrary(source.get());
        EXPECT_EQ(countOf(library, TVXImageGetTypeID()), folders ? 1 : 0);
        auto* image = const_cast<TVXImage*>(
            static_cast<const TVXImage*>(TVXLibraryGetEntryWithDocumentID(library, RfStringCreateWithText("i").get())));
        // Without folders the lookup gives null, so the URL may only be read in the other round.
        if (folders) {
            ASSERT_TRUE(image);
            EXPECT_EQ(TVXImageGetURL(image)->path(), (dir.path() / "stone.png").string());
        }
        // No file called "null" exists in the folder, so this image stays out of the library in
        // both rounds.
        EXPECT_FALSE(TVXLibraryGetEntryWithDocumentID(library, RfStringCreateWithText("device").get()));
    }
}

TEST(SceneLibrary, EntriesAreReplacedClearedAndCounted) {
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<TVXEffect> a = TVXEffectCreate(), b = TVXEffectCreate();
    TVXEffectSetName(a.get(), RfStringCreateWithText("shiny").get());
    // The entry gets a number besides its two IDs, and that number is the key for replacing and
    // fetching it below.
    const int64_t n = TVXLibraryAddEntryWithUniqueID(library.get(), RfStringCreateWithText("u").get(), "doc", a.get());
    EXPECT_EQ(TVXLibraryGetEffectNamed(library.get(), RfStringCreateWithText("shiny").get()), a.get());
    EXPECT_FALSE(TVXLibraryGetEffectNamed(library.get(), RfStringCreateWithText("dull").get()));
    std::vector<Ref<KsObject>> ids = TVXLibraryCopyIDsWithKind(library.get(), TVXEffectGetTypeID());
    ASSERT_EQ(ids.size(), 1u);
    // The IDs returned are document IDs: "doc" comes back and not the unique ID "u".
    EXPECT_EQ(*RfStringGetText(ids[0].get()), "doc");
    // Replacing keeps the number and changes what it stands for. Afterwards n leads to b, and a is
    // no longer an entry, which the library reports as number 0.
    TVXLibraryReplaceEntry(library.get(), TVXEffectGetTypeID(), n, b.get());
    EXPECT_EQ(TVXLibraryGetEntry(library.get(), TVXEffectGetTypeID(), n), b.get());
    EXPECT_EQ(TVXLibraryGetEntryID(library.get(), b.get()), n);
    EXPECT_EQ(TVXLibraryGetEntryID(library.get(), a.get()), 0);
    Ref<RfArray> kinds = TVXLibraryCopyKinds(library.get());
    // Both effects have the same type, so the swap adds no second kind.
    EXPECT_EQ(RfArrayGetCount(kinds.get()), 1);
    TVXLibraryRemoveAllEntries(library.get());
    // Clearing has to empty the lookup by number and the one by unique ID alike; a leftover in
    // either would still lead to a removed entry.
    EXPECT_FALSE(TVXLibraryGetEntry(library.get(), TVXEffectGetTypeID(), n));
    EXPECT_FALSE(TVXLibraryGetEntryWithUniqueID(library.get(), RfStringCreateWithText("u").get()));
    // Two calls return the same library, so its content is shared by everyone who asks for it.
    EXPECT_EQ(TVXLibraryGetSharedInstance(), TVXLibraryGetSharedInstance());
}

TEST(SceneLibrary, AMeshSharedByGeometriesCountsOnce) {
    const std::string text =
        vxtest::library(vxtest::geometry("g", 3, vxtest::triangles(vxtest::vertexInput("g-v", 0), "0 1 2", 1)), kScene);
    Ref<TVXSceneSource> source = TVXSceneSourceCreateWithData(dataOf(text).get(), nullptr);
    ASSERT_TRUE(TVXSceneSourceCreateSceneAtIndex(source.get(), 0, nullptr, nullptr));
    TVXLibraryRef library = TVXSceneSourceGetLibrary(source.get());
    // Three positions of four floats and three one-byte indices.
    const uint64_t one = 3 * 4 * 4 + 3;
    // The sum is 3 x 4 x 4 bytes of positions plus 3 bytes of indices, 51 in all.
    EXPECT_EQ(TVXLibraryGetMemoryUsageForKind(library, VXTVX_GeometryGetTypeID()), one);
    auto* geometry = const_cast<TVXGeometry*>(
        static_cast<const TVXGeometry*>(TVXLibraryGetEntryWithDocumentID(library, RfStringCreateWithText("g").get())));
    // The copy is a new geometry over the same mesh. With both in the library the total has to
    // remain 51, where adding up each geometry separately would give 102.
    Ref<TVXGeometry> copy = VXTVX_GeometryCreateCopy(geometry);
    TVXLibraryAddEntry(library, copy.get());
    EXPECT_EQ(TVXLibraryGetMemoryUsageForKind(library, VXTVX_GeometryGetTypeID()), one);
}

TEST(SceneSource, ALibraryIsFilledFromAFileWithoutChangingTheCallersOptions) {
    vxtest::TempDir dir;
    const std::string path = (dir.path() / "lib.dae").string();
    vxtest::writeFile(
        path, vxtest::library(vxtest::geometry("g", 3, vxtest::triangles(vxtest::vertexInput("g-v", 0), "0 1 2", 1)),
                              kScene));
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<RfDictionary> options = dictionary();
    // The dictionary is passed in empty and must still be empty afterwards, so the import cannot
    // store its own settings in it.
    EXPECT_TRUE(TVXIOImportLibraryWithURL(KsURL::fileURLWithPath(path).get(), library.get(), options.get()));
    EXPECT_EQ(countOf(library.get(), VXTVX_GeometryGetTypeID()), 1);
    EXPECT_EQ(options->count(), 0u);
    // A missing file is reported through the return value alone, and null options are accepted.
    EXPECT_FALSE(TVXIOImportLibraryWithURL(KsURL::fileURLWithPath(path + ".missing").get(), library.get(), nullptr));
}

TEST(SceneSource, TheConsistencyCheckAloneReportsOnCOLLADAFilesOnly) {
    vxtest::TempDir dir;
    // Schema-valid scenes: the broken document fails for its count alone (two triangles, three indices).
    const std::string scene =
        "<library_visual_scenes><visual_scene id=\"vs\"><node id=\"n\"/></visual_scene>"
        "</library_visual_scenes><scene><instance_visual_scene url=\"#vs\"/></scene>";
    // A count of two triangles calls for six indices and the list holds three, while the positions
    // and the scene are the same as in the valid file.
    const std::string broken =
        vxtest::library(vxtest::geometry("g", 3, vxtest::triangles(vxtest::vertexInput("g-v", 0), "0 1 2", 2)), scene);
    vxtest::writeFile((dir.path() / "broken.dae").string(), broken);
    // The same broken text under another extension: it must draw no report, which shows that the
    // check goes by the file type before it looks at the content.
    vxtest::writeFile((dir.path() / "broken.txt").string(), broken);
    vxtest::writeFile(
        (dir.path() / "fine.dae").string(),
        vxtest::library(vxtest::geometry("g", 3, vxtest::triangles(vxtest::vertexInput("g-v", 0), "0 1 2", 1)), scene));
    struct Case {
        const char* file;
        int status;  // the last status reported, 0 for none
    };
    // Status 8 is the last report for a consistent file and -1 for a broken one. The text file and
    // the missing file never reach the handler, so the initial 0 remains.
    for (const Case& c : {Case{"broken.dae", -1}, Case{"broken.txt", 0}, Case{"fine.dae", 8}, Case{"gone.dae", 0}}) {
        SCOPED_TRACE(c.file);
        Ref<TVXSceneSource> source =
            TVXSceneSourceCreateWithURL(KsURL::fileURLWithPath((dir.path() / c.file).string()).get(), nullptr);
        LastReport last;
        TVXIOStatusReporter reporter = last.reporter();
        TVXSceneSourcePerformConsistencyCheck(source.get(), &reporter);
        EXPECT_EQ(last.status, c.status);
        if (c.status == -1) {
            // An inconsistent document has its own code, -5, apart from the -6 given when a file's
            // type is refused.
            EXPECT_EQ(last.code, -5);
        }
    }
}
