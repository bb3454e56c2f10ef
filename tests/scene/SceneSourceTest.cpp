/*
 * Loads small COLLADA fixtures through VXKMV_SceneSource and checks what comes back: scenes,
 * entries looked up by identifier and class, animations, and translated errors. Making a source
 * does not load its document. The first request for a scene or an entry does, and progress or
 * failure then arrives through a status handler or an error out-parameter. The helpers at the top
 * build option dictionaries and in-memory data, and Reports records handler calls so that a test
 * can tell a repeated load from a reused scene. Later tests go down to the engine's animation
 * managers to confirm that both layers agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/core/TVXLibrary.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/KsApp/KsImage.h"
#include "platform/Ly/LyAnimation.h"
#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_SceneSource.h"
#include "sceneio/core/TVXIONativeScene.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TestSupport.h"

namespace {

Ref<RfDictionary> options() {
    return RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                     &kRfTypeDictionaryValueCallBacks);
}

// The key string is a temporary released at the end of the statement, so the entry lives on only
// through what the dictionary itself holds.
void setBool(RfDictionary* d, const char* key, bool value) {
    d->set(RfStringCreateWithText(key).get(), RfBooleanGetShared(value));
}

// The value is stored as a 64-bit float whatever the option means, so a byte count such as 100
// goes in as 100.0 as well.
void setNumber(RfDictionary* d, const char* key, double value) {
    d->set(RfStringCreateWithText(key).get(), RfNumberCreate(kRfAllocatorDefault, kRfNumberFloat64Type, &value).get());
}

// The length comes from the string's size, not from a terminating zero, so embedded zero bytes
// would be kept.
Ref<RfData> dataOf(const std::string& text) {
    return RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<RfIndex>(text.size()));
}

Ref<KsURL> twoMeshes() { return KsURL::fileURLWithPath(vxtest::fixturePath("collada/two_meshes.dae")); }

// Tallies what a load tells its status handler. The counts add up over every load that is given
// the same object, so a test that reuses one has to compare against an earlier count.
struct Reports {
    int calls = 0;
    int failures = 0;
    // Holds the error of the latest failing call. The Ref keeps it alive after the callback has
    // returned.
    Ref<KsError> error;
    // The returned handler captures this, so the Reports object must outlive every load that uses
    // it. The last argument, the bool pointer, is left untouched.
    VXKMV_SceneSourceStatusHandler handler() {
        return [this](float, int32_t status, KsError* e, bool*) {
            ++calls;
            // A call with any other status adds to calls but leaves failures and error as they
            // were.
            if (status == -1) {
                ++failures;
                error = Ref<KsError>(e);
            }
        };
    }
};

using SceneSourceTest = vxtest::SceneTest;

}  // namespace

// Reuse is detected in two ways: the handler stays silent and the same wrapper pointer comes back.
// A new load shows the opposite, with further handler calls and a different engine object.
TEST_F(SceneSourceTest, ADocumentLoadsOnceForEqualOptionsAndAgainForOthers) {
    Ref<VXKMV_SceneSource> source = VXKMV_SceneSource::sceneSourceWithURL(twoMeshes().get(), nullptr);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->countOfScenes(), 1);
    EXPECT_EQ(source->description(), KsFormat("<VXKMV_SceneSource %p url=%@>", static_cast<const void*>(source.get()),
                                              twoMeshes()->absoluteString()));

    Reports first;
    Ref<VXKMV_Scene> scene = source->sceneWithOptions(nullptr, first.handler());
    ASSERT_TRUE(scene);
    // Shows that a real load does call the handler. Without this, the zero count expected for the
    // repeated request below would prove nothing.
    EXPECT_GT(first.calls, 0);
    EXPECT_EQ(source->sourceStatus(), 16);
    // Stops the test when the count is wrong, because the next line indexes the first child.
    ASSERT_EQ(scene->rootNode()->childNodes().size(), 1u);
    EXPECT_EQ(scene->rootNode()->childNodes()[0]->identifier().value_or(""), "a");

    // No options twice, then two equal dictionaries: the engine is not asked again.
    Reports again;
    EXPECT_EQ(source->sceneWithOptions(nullptr, again.handler()).get(), scene.get());
    EXPECT_EQ(again.calls, 0);
    // Two separate objects with equal contents, so a match between them has to come from comparing
    // values and not pointers.
    Ref<RfDictionary> a = options(), b = options();
    setBool(a.get(), "kSceneSourceFlattenScene", false);
    setBool(b.get(), "kSceneSourceFlattenScene", false);
    Ref<VXKMV_Scene> withA = source->sceneWithOptions(a.get(), again.handler());
    ASSERT_TRUE(withA);
    EXPECT_GT(again.calls, 0);
    // RfObject is compared instead of the wrapper, which shows that the scenes differ in the
    // engine too and are not two wrappers around one engine scene.
    EXPECT_NE(withA->RfObject(), scene->RfObject());
    // again has already counted the load for a, so the check for b is that this total does not
    // move.
    const int calls = again.calls;
    EXPECT_EQ(source->sceneWithOptions(b.get(), again.handler()).get(), withA.get());
    EXPECT_EQ(again.calls, calls);

    // A caller changing its dictionary after a load gets a new load.
    setBool(b.get(), "kSceneSourceFlattenScene", true);
    // b is the same object that was passed in the previous call. A source that compared it with a
    // kept reference to b would find it equal to itself and hand back the old scene.
    Ref<VXKMV_Scene> changed = source->sceneWithOptions(b.get(), again.handler());
    EXPECT_GT(again.calls, calls);
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->RfObject(), withA->RfObject());
}

TEST_F(SceneSourceTest, ASourceOverDataNamesItsDataAndTypes) {
    // These bytes are never loaded here. The source is created and described without any check
    // that they hold a scene.
    Ref<RfData> data = dataOf("<x/>");
    Ref<VXKMV_SceneSource> source = VXKMV_SceneSource::sceneSourceWithData(data.get(), nullptr);
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->url());
    // The source returns the very data object it was given, not a copy.
    EXPECT_EQ(source->data(), data.get());
    EXPECT_EQ(source->description(), KsFormat("<VXKMV_SceneSource %p data=%@>", static_cast<const void*>(source.get()),
                                              *RfStringGetText(RfCopyDescription(data.get()).get())));
    EXPECT_EQ(VXKMV_SceneSource::sceneTypes(),
              (std::vector<std::string>{"org.khronos.collada.digital-asset-exchange"}));
    EXPECT_EQ(VXKMV_SceneSource::sceneFileTypes(), (std::vector<std::string>{"dae"}));
    // A null document gives a null source, for data and for a URL alike.
    EXPECT_FALSE(VXKMV_SceneSource::sceneSourceWithData(nullptr, nullptr));
    EXPECT_FALSE(VXKMV_SceneSource::sceneSourceWithURL(nullptr, nullptr));
}

TEST_F(SceneSourceTest, EntriesAnswerByDocumentIdentifierAndClass) {
    Ref<VXKMV_SceneSource> source = VXKMV_SceneSource::sceneSourceWithURL(twoMeshes().get(), nullptr);
    ASSERT_TRUE(source);
    // Asked before any load: the source loads first.
    Ref<KsObject> node = source->entryWithIdentifier("a", VXKMV_Node::staticClass());
    // Casting a null entry gives null, so the assertion below covers both a missing entry and one
    // of the wrong type. The pointer is borrowed, and node keeps the object alive.
    auto* asNode = dynamic_cast<VXKMV_Node*>(node.get());
    ASSERT_TRUE(asNode);
    EXPECT_EQ(asNode->identifier().value_or(""), "a");
    ASSERT_EQ(asNode->childNodes().size(), 1u);
    EXPECT_EQ(asNode->childNodes()[0]->identifier().value_or(""), "b");
    // An entry node belongs to a loaded scene and is not a detached copy.
    EXPECT_TRUE(asNode->sceneRef());
    // entryWithID is used here and entryWithIdentifier above. Both spellings must find entries of
    // the loaded document.
    EXPECT_TRUE(dynamic_cast<VXKMV_Geometry*>(source->entryWithID("quad", VXKMV_Geometry::staticClass()).get()));

    // One lookup that must return nothing. A null logged means that the refusal must also be
    // silent.
    struct Case {
        const char* identifier;
        const KsClass* kind;
        const char* logged;
    };
    // The first six rows ask for an identifier that exists, but with the wrong class, and each
    // must log its own message. The last two ask for a class the source does not serve and for an
    // unknown identifier, and both stay silent.
    const Case refused[] = {
        {"a", VXKMV_Geometry::staticClass(), "object with uid a exists but is not a geometry"},
        {"quad", VXKMV_Node::staticClass(), "object with uid quad exists but is not a node"},
        {"a", VXKMV_Camera::staticClass(), "object with uid a exists but is not a camera"},
        {"a", VXKMV_Light::staticClass(), "object with uid a exists but is not a light"},
        {"a", KsImage::staticClass(), "object with uid a exists but is not an image"},
        {"a", LyAnimation::staticClass(), "object with uid a exists but is not an animation"},
        {"a", KsError::staticClass(), nullptr},
        {"nothing", VXKMV_Node::staticClass(), nullptr},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.identifier);
        // The count covers messages from earlier rows too, so a silent row has to leave it
        // unchanged rather than at zero.
        const size_t before = logged("exists but is not");
        EXPECT_FALSE(source->entryWithIdentifier(c.identifier, c.kind));
        if (c.logged) {
            EXPECT_EQ(logged(c.logged), 1u);
        } else {
            EXPECT_EQ(logged("exists but is not"), before);
        }
    }

    std::optional<std::vector<std::string>> geometries =
        source->identifiersOfEntriesWithClass(VXKMV_Geometry::staticClass());
    ASSERT_TRUE(geometries);
    // Sorting keeps the comparison independent of the order in which the source lists its entries.
    std::sort(geometries->begin(), geometries->end());
    EXPECT_EQ(*geometries, (std::vector<std::string>{"quad", "tri"}));
    std::optional<std::vector<std::string>> nodes = source->IDsOfEntriesWithClass(VXKMV_Node::staticClass());
    ASSERT_TRUE(nodes);
    EXPECT_NE(std::find(nodes->begin(), nodes->end(), "b"), nodes->end());
    // A known class without entries gives a list that is present but empty. An unknown class, as
    // in the KsError check below, gives no list at all and logs a message.
    ASSERT_TRUE(source->identifiersOfEntriesWithClass(VXKMV_Camera::staticClass()));
    EXPECT_TRUE(source->identifiersOfEntriesWithClass(VXKMV_Camera::staticClass())->empty());
    EXPECT_FALSE(source->identifiersOfEntriesWithClass(KsError::staticClass()));
    EXPECT_EQ(logged("entrieswithClass: class KsError is not a known TVX class"), 1u);

    // The memory of the geometries' sources: two meshes of positions (and the quad's normals).
    Ref<KsObject> memory = source->propertyForKey(kSceneSourceGeometryMemoryKey);
    int64_t bytes = 0;
    // The null check comes first, so the number is read only when the property exists.
    ASSERT_TRUE(memory && RfNumberGetValue(memory.get(), kRfNumberSInt64Type, &bytes));
    EXPECT_GT(bytes, 0);
    Ref<KsObject> texture = source->propertyForKey(kSceneSourceTextureMemoryKey);
    ASSERT_TRUE(texture && RfNumberGetValue(texture.get(), kRfNumberSInt64Type, &bytes));
    // bytes still held the positive geometry figure before this read, so zero here means that the
    // texture query really wrote a value.
    EXPECT_EQ(bytes, 0);
}

// Animations are served under their document identifiers in the same way as nodes and geometries,
// and they are converted to LyAnimation on the way out.
TEST_F(SceneSourceTest, AnimationEntriesBecomeCompositorAnimations) {
    Ref<VXKMV_SceneSource> source = VXKMV_SceneSource::sceneSourceWithURL(
        KsURL::fileURLWithPath(vxtest::fixturePath("collada/animated_nodes.dae")).get(), nullptr);
    ASSERT_TRUE(source);
    std::optional<std::vector<std::string>> ids = source->identifiersOfEntriesWithClass(LyAnimation::staticClass());
    ASSERT_TRUE(ids);
    for (const char* id : {"lift", "turn"}) {
        SCOPED_TRACE(id);
        Ref<KsObject> entry = source->entryWithIdentifier(id, LyAnimation::staticClass());
        // The pointer is borrowed from entry, which must stay in scope while the animation is
        // used.
        auto* animation = dynamic_cast<LyAnimation*>(entry.get());
        ASSERT_NE(animation, nullptr);
        EXPECT_GT(animation->duration(), 0);
    }
    EXPECT_FALSE(source->entryWithIdentifier("lift", VXKMV_Node::staticClass()));
    EXPECT_EQ(logged("object with uid lift exists but is not a node"), 1u);
}

// Makes a round trip: the COLLADA scene is written in the engine's own format and then read back
// through the same factory call. Nothing but the URL tells the source which format it has been
// given.
TEST_F(SceneSourceTest, TheEnginesOwnSceneFileLoadsThroughTheSameEntry) {
    Ref<VXKMV_SceneSource> collada = VXKMV_SceneSource::sceneSourceWithURL(twoMeshes().get(), nullptr);
    // The empty handler is spelled out with its type to select the handler overload, since a bare
    // null could also stand for the error pointer. It shows as well that a load works with nobody
    // listening.
    Ref<VXKMV_Scene> scene = collada->sceneWithOptions(nullptr, VXKMV_SceneSourceStatusHandler());
    ASSERT_TRUE(scene);
    vxtest::TempDir dir;
    Ref<KsURL> url = KsURL::fileURLWithPath(dir.str() + "/two.tvx");
    Ref<KsError> error;
    // RfObject returns a const pointer while the writer takes a mutable scene, hence the
    // const_cast.
    ASSERT_TRUE(TVXIOWriteSceneToURL(url.get(), static_cast<TVXScene*>(const_cast<KsObject*>(scene->RfObject())),
                                     nullptr, &error));

    Ref<VXKMV_SceneSource> native = VXKMV_SceneSource::sceneSourceWithURL(url.get(), nullptr);
    ASSERT_TRUE(native);
    Ref<VXKMV_Scene> read = native->sceneWithOptions(nullptr, &error);
    ASSERT_TRUE(read) << (error ? error->localizedDescription() : "");
    ASSERT_EQ(read->rootNode()->childNodes().size(), 1u);
    Ref<VXKMV_Node> a = read->rootNode()->childNodes()[0];
    ASSERT_EQ(a->childNodes().size(), 1u);
    // The mesh hangs on the grandchild, node b below node a, so both the hierarchy and the
    // geometry have to survive the trip.
    EXPECT_TRUE(a->childNodes()[0]->geometry());
}

// Each source is asked twice, first with a handler and then with an error pointer. The second
// request comes after a failed load with the same options, so a failure must be reported again and
// not turn into an empty result without an error.
TEST_F(SceneSourceTest, EveryFailedLoadCarriesAnError) {
    vxtest::TempDir dir;
    const std::string missing = dir.str() + "/missing.dae";
    // The inner element is never closed, so the text is not well-formed XML. missing.dae is
    // deliberately never written.
    vxtest::writeFile(dir.str() + "/broken.dae", "<COLLADA><unclosed></COLLADA>");
    struct Case {
        const char* name;
        Ref<VXKMV_SceneSource> source;
    };
    // All of these sources can be created, even the one whose file does not exist, because the
    // failure appears only when a scene is requested.
    const Case cases[] = {
        {"missing file", VXKMV_SceneSource::sceneSourceWithURL(KsURL::fileURLWithPath(missing).get(), nullptr)},
        {"broken file",
         VXKMV_SceneSource::sceneSourceWithURL(KsURL::fileURLWithPath(dir.str() + "/broken.dae").get(), nullptr)},
        {"broken data", VXKMV_SceneSource::sceneSourceWithData(dataOf("<COLLADA><unclosed></COLLADA>").get(), nullptr)},
        {"no document at all", VXKMV_SceneSource::sceneSourceWithData(dataOf("not a scene").get(), nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.source);
        Reports reports;
        EXPECT_FALSE(c.source->sceneWithOptions(nullptr, reports.handler()));
        EXPECT_GT(reports.failures, 0);
        EXPECT_TRUE(reports.error) << "a status of -1 came without an error";
        Ref<KsError> error;
        EXPECT_FALSE(c.source->sceneWithOptions(nullptr, &error));
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->localizedDescription().empty());
    }
}

// Calls the static translation directly with hand-made errors, so no document is opened and the
// path need not exist.
TEST_F(SceneSourceTest, EngineErrorsAreTranslatedForTheCaller) {
    Ref<KsURL> url = KsURL::fileURLWithPath("/scenes/ship.dae");
    KsDictionary details;
    details.set(kSceneSourceDetailedErrorsKey, KsValue(std::string("line 3: no mesh")));
    details.set(KsLocalizedRecoverySuggestionErrorKey, KsValue(std::string("Check the exporter.")));

    // These three engine codes all collapse into code 259 of KsErrorDomain. The message is built
    // from the last path component, so /scenes/ship.dae appears as ship.dae.
    for (int64_t code : {-5, -6, 1}) {
        SCOPED_TRACE(code);
        Ref<KsError> engine = makeRef<KsError>(kTVXKemovaErrorDomain, code, details);
        Ref<KsError> withURL = VXKMV_SceneSource::translateLoadError(engine.get(), url.get());
        EXPECT_EQ(withURL->domain(), KsErrorDomain);
        EXPECT_EQ(withURL->code(), 259);
        EXPECT_EQ(withURL->localizedDescription(), "The COLLADA file _ship.dae_ could not be opened.");
        // The recovery suggestion and the detailed errors are carried over from the engine error,
        // while domain, code and description are replaced.
        EXPECT_EQ(withURL->localizedRecoverySuggestion(), "Check the exporter.");
        EXPECT_TRUE(withURL->userInfo().contains(KsURLErrorKey));
        EXPECT_EQ(*withURL->userInfo().findString(kSceneSourceDetailedErrorsKey), "line 3: no mesh");
        // Without a URL the message speaks of data instead of a file, and no URL key is added to
        // the user info.
        Ref<KsError> withoutURL = VXKMV_SceneSource::translateLoadError(engine.get(), nullptr);
        EXPECT_EQ(withoutURL->localizedDescription(), "The COLLADA data could not be opened.");
        EXPECT_FALSE(withoutURL->userInfo().contains(KsURLErrorKey));
    }

    // A POSIX error keeps its code and gains the URL; without a URL it still reaches the caller.
    Ref<KsError> posix = KsError::make(KsPOSIXErrorDomain, 2, "No such file");
    // The result depends on the URL. With one, the error stays in the POSIX domain; without one,
    // it moves to the engine's domain with the same code, here 2.
    Ref<KsError> posixURL = VXKMV_SceneSource::translateLoadError(posix.get(), url.get());
    EXPECT_EQ(posixURL->domain(), KsPOSIXErrorDomain);
    EXPECT_EQ(posixURL->code(), 2);
    EXPECT_TRUE(posixURL->userInfo().contains(KsURLErrorKey));
    Ref<KsError> posixBare = VXKMV_SceneSource::translateLoadError(posix.get(), nullptr);
    ASSERT_TRUE(posixBare);
    EXPECT_EQ(posixBare->domain(), kTVXKemovaErrorDomain);
    EXPECT_EQ(posixBare->code(), 2);

    // Other engine codes and other domains pass with their code; no error at all becomes one.
    Ref<KsError> other = KsError::make(kTVXKemovaErrorDomain, -2, "stopped");
    EXPECT_EQ(VXKMV_SceneSource::translateLoadError(other.get(), url.get())->code(), -2);
    Ref<KsError> foreign = KsError::make("SomeDomain", 7, "x");
    // Comparing pointers shows that an error from an unrelated domain is returned as the same
    // object, even though a URL was supplied.
    EXPECT_EQ(VXKMV_SceneSource::translateLoadError(foreign.get(), url.get()).get(), foreign.get());
    // A failure that left no error behind still produces one, so the caller does not get a null
    // error.
    Ref<KsError> none = VXKMV_SceneSource::translateLoadError(nullptr, nullptr);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->domain(), kTVXKemovaErrorDomain);
}

TEST_F(SceneSourceTest, NetworkDocumentsAreFetchedOnlyWhenAllowedAndNeverInSafeMode) {
    const std::string document = vxtest::readFile(vxtest::fixturePath("collada/two_meshes.dae"));
    vxtest::LoopbackHTTPServer server;
    server.set("/two.dae", vxtest::LoopbackHTTPServer::ok({document}, true));
    // The same document is cut after its first 10 bytes and sent in two pieces.
    server.set("/slow.dae", vxtest::LoopbackHTTPServer::ok({document.substr(0, 10), document.substr(10)}, true, 5000));
    Ref<KsURL> url = KsURL::URLWithString(server.url("/two.dae"));

    struct Case {
        const char* name;
        bool allow;
        bool safe;
        bool loads;
    };
    // Permission alone is not enough: of the four combinations, only leave to use the network with
    // safe mode off loads the scene.
    const Case cases[] = {
        {"not asked for", false, false, false},
        {"safe mode", true, true, false},
        {"safe mode without leave", false, true, false},
        {"allowed", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<RfDictionary> o = options();
        // The permissions go to the source when it is created, and the later scene request passes
        // no options. Options given at creation therefore govern the fetch.
        setBool(o.get(), kSceneSourceAllowNetworkAssets, c.allow);
        setBool(o.get(), kSceneSourceUseSafeMode, c.safe);
        // The server's request list grows over the whole loop, so each case measures only what it
        // adds.
        const size_t asked = server.requests().size();
        Ref<VXKMV_SceneSource> source = VXKMV_SceneSource::sceneSourceWithURL(url.get(), o.get());
        ASSERT_TRUE(source);
        Reports reports;
        Ref<VXKMV_Scene> scene = source->sceneWithOptions(nullptr, reports.handler());
        EXPECT_EQ(bool(scene), c.loads);
        // The allowed case adds exactly one request and the refused ones add none. A refusal
        // therefore happens before anything reaches the server, and not after a download that is
        // thrown away.
        EXPECT_EQ(server.requests().size(), asked + (c.allow && !c.safe ? 1u : 0u));
        if (!c.loads) {
            // A refused fetch is reported through the handler with code 256 and the URL attached,
            // not merely as a null scene.
            ASSERT_TRUE(reports.error);
            EXPECT_EQ(reports.error->domain(), KsErrorDomain);
            EXPECT_EQ(reports.error->code(), 256);
            EXPECT_TRUE(reports.error->userInfo().contains(KsURLErrorKey));
        }
    }

    // A server slower than the fetch's limits: the load's wait ends and reports code 256.
    Ref<RfDictionary> o = options();
    setBool(o.get(), kSceneSourceAllowNetworkAssets, true);
    setNumber(o.get(), kSceneSourceDownloadTimeoutKey, 0.5);
    setNumber(o.get(), kSceneSourceDownloadTimeLimitKey, 1.0);
    Ref<VXKMV_SceneSource> slow =
        VXKMV_SceneSource::sceneSourceWithURL(KsURL::URLWithString(server.url("/slow.dae")).get(), o.get());
    Ref<KsError> error;
    EXPECT_FALSE(slow->sceneWithOptions(nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 256);

    // A document over the size cap is refused the same way.
    Ref<RfDictionary> capped = options();
    setBool(capped.get(), kSceneSourceAllowNetworkAssets, true);
    // The URL is the one that loaded in the allowed case above, so the limit of 100 is what makes
    // this load fail.
    setNumber(capped.get(), kSceneSourceDownloadMaximumBytesKey, 100);
    Ref<VXKMV_SceneSource> big = VXKMV_SceneSource::sceneSourceWithURL(url.get(), capped.get());
    EXPECT_FALSE(big->sceneWithOptions(nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 256);
    // Stopped only after the last load that may still need an answer from it.
    server.stop();
}

// Compares the node's view of its animations with the engine manager's, then moves an animated
// node into another scene and plays it there.
TEST_F(SceneSourceTest, ALoadedFilesAnimationsAppearUnderTheirEngineKeysAndSurviveAMove) {
    Ref<VXKMV_SceneSource> source = VXKMV_SceneSource::sceneSourceWithURL(
        KsURL::fileURLWithPath(vxtest::fixturePath("collada/animated_nodes.dae")).get(), nullptr);
    Ref<KsError> error;
    Ref<VXKMV_Scene> scene = source->sceneWithOptions(nullptr, &error);
    ASSERT_TRUE(scene) << (error ? error->localizedDescription() : "");
    // Each scene has its own animation manager, so this one answers only for the loaded scene. It
    // is asked again after the move.
    auto* manager = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(scene->sceneRef()));
    ASSERT_TRUE(manager);
    for (const char* name : {"arm", "hand"}) {
        SCOPED_TRACE(name);
        Ref<VXKMV_Node> n = scene->rootNode()->childNodeWithName(name);
        ASSERT_TRUE(n);
        RfDictionaryRef engine = TVXAnimationManagerGetAnimationsForObject(manager, n->nodeRef());
        ASSERT_TRUE(engine);
        const std::vector<std::string> keys = n->animationKeys();
        // Equal counts together with a successful engine lookup of every key show that neither
        // side has an animation the other lacks.
        ASSERT_EQ(keys.size(), size_t(RfDictionaryGetCount(engine)));
        for (const std::string& key : keys)
            EXPECT_TRUE(TVXAnimationManagerGetAnimationForKey(manager, n->nodeRef(), key.c_str())) << key;
    }

    // The arm's lift (times 0, 1 and 2 s, a group of one channel) moves with the arm to another
    // scene, its key times unchanged through both conversions.
    Ref<VXKMV_Node> arm = scene->rootNode()->childNodeWithName("arm");
    // at() throws when there are no keys, so the test fails cleanly instead of reading past the
    // end.
    const std::string key = arm->animationKeys().at(0);
    // Unwraps a group with a single channel and gives null for any other shape. The caller does
    // the asserting, because fatal gtest assertions cannot be used in a function that returns a
    // value. The returned Ref keeps the channel alive after the group is gone.
    auto keyframesOf = [&](Ref<LyAnimation> a) -> Ref<LyKeyframeAnimation> {
        auto* group = ksCast<LyAnimationGroup>(a.get());
        if (!group || group->animations().size() != 1) return nullptr;
        EXPECT_EQ(group->duration(), 2);
        return Ref<LyKeyframeAnimation>(ksCast<LyKeyframeAnimation>(group->animations()[0].get()));
    };
    Ref<LyKeyframeAnimation> before = keyframesOf(arm->animationForKey(key));
    ASSERT_TRUE(before);
    // Key times are fractions of the group's duration of 2 s: 0/2, 1/2 and 2/2 give 0, 0.5 and 1.
    EXPECT_EQ(before->keyTimes(), (std::vector<double>{0, 0.5, 1}));
    Ref<VXKMV_Scene> other = VXKMV_Scene::scene();
    // The local Ref keeps the node alive while it has no parent.
    arm->removeFromParentNode();
    other->rootNode()->addChildNode(arm.get());
    // The checks below read the engine's managers directly, so pending changes to the scene graph
    // are flushed first.
    VXKMV_Transaction::flush();
    auto* moved = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(other->sceneRef()));
    ASSERT_TRUE(TVXAnimationManagerGetAnimationForKey(moved, arm->nodeRef(), key.c_str()));
    // The old manager must have let go of the animation. If both kept it, the move would have
    // copied it.
    EXPECT_FALSE(TVXAnimationManagerGetAnimationForKey(manager, arm->nodeRef(), key.c_str()));
    Ref<LyKeyframeAnimation> after = keyframesOf(arm->animationForKey(key));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->keyTimes(), before->keyTimes());
    EXPECT_EQ(after->values().size(), 3u);

    // And it still lifts the arm there: 1, 2, 1 at 0, 1 and 2 s.
    TVXAnimationManagerSetSystemClockFixed(moved, true);
    // Fetched only to confirm that the engine has a playback node for the moved animation before
    // time is advanced.
    TVXAnimationNode* play = TVXAnimationManagerGetAnimationNodeForKey(moved, arm->nodeRef(), key.c_str());
    ASSERT_TRUE(play);
    // Both clocks step forward by the same second, from 0 and 100 to 1 and 101. At 1 s of 2 s the
    // animation is at key time 0.5, whose value is 2.
    for (double t : {0.0, 1.0}) {
        TVXAnimationManagerSetSceneTime(moved, t);
        TVXAnimationManagerSetSystemTime(moved, 100 + t);
        // Holds the scene's lock while the manager applies its animations, and releases it at the
        // end of each pass.
        VXKMV_SceneLocker hold(other->sceneRef());
        TVXAnimationManagerApply(moved);
    }
    // The animated height is read from the presentation node, not from the arm itself. The
    // tolerance allows for floating-point rounding.
    EXPECT_NEAR(arm->presentationNode()->position().y, 2, 1e-5);
}

// Scripts make a scene from a URL or a path; what does not load gives an empty scene.
TEST_F(SceneSourceTest, ScriptsMakeScenesFromURLsAndPaths) {
    // children tells the two outcomes apart: the fixture has one node below the root, and an empty
    // scene has none.
    struct Case {
        const char* name;
        KsValue argument;
        size_t children;
    };
    // Text is accepted both as a plain path and as a file URL. A missing file, a number and an
    // empty value all take the empty-scene route.
    const Case cases[] = {
        {"a URL", KsValue(Ref<KsObject>(twoMeshes())), 1},
        {"a path", KsValue(twoMeshes()->path()), 1},
        {"a file URL's text", KsValue(twoMeshes()->absoluteString()), 1},
        {"a missing file", KsValue(std::string("/nowhere/missing.dae")), 0},
        {"a number", KsValue(3.0), 0},
        {"nothing", KsValue(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<VXKMV_Scene> scene = VXKMV_Scene::sceneForScript(c.argument);
        // Scripts get a usable scene with a root node in every case, so a failed load shows only
        // in the child count.
        ASSERT_TRUE(scene);
        ASSERT_TRUE(scene->rootNode());
        EXPECT_EQ(scene->rootNode()->childNodes().size(), c.children);
    }
}
