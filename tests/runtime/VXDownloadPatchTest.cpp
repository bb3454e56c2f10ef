#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "EngineTestSupport.h"
#include "platform/Ks/core/KsClassObject.h"
#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/url/KsURL.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXDownloadPatch.h"
#include "runtime/VXResourceURLValidator.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TestSupport.h"

// Downloads text; as a processor it publishes the length of what it received once a download
// ended, which needs the patch to run again although its inputs stayed the same.
class TTextDownloader : public VXDownloadPatch {
    VX_PATCH_CLASS(TTextDownloader, VXDownloadPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.port("inputURL", &TTextDownloader::inputURL);
        c.port("outputLength", &TTextDownloader::outputLength);
    }
    KsValue createResourceWithDownloadedData(const KsBytes& data, const KsURL*) override {
        return KsValue(std::string(data.begin(), data.end()));
    }
    bool execute(VXContext*, double, const KsDictionary&) override {
        if (auto resource = getDownloadedResource())
            outputLength->setDoubleValue(resource->isNull() ? -1 : double(resource->getIfString()->size()));
        if (inputURL->wasUpdated())
            if (Ref<KsURL> url = safeURLFromString(inputURL->stringValue())) downloadResource(url.get());
        return true;
    }
    VXStringPort* inputURL = nullptr;
    VXNumberPort* outputLength = nullptr;
};
VX_REGISTER_PATCH_CLASS(TTextDownloader)

namespace {

using vxtest::LogCapture;
using vxtest::LoopbackHTTPServer;

using vxtest::eventually;

std::string urlText(const Ref<KsURL>& url) { return url ? url->absoluteString() : std::string("(null)"); }

// A download patch inside a root that carries the loader options.
struct Downloader {
    explicit Downloader(KsDictionary options = {}) {
        root = makePatch<VXPatch>();
        patch = makePatch<TTextDownloader>();
        EXPECT_TRUE(root->addSubpatch(patch.get()));
        if (!options.empty()) root->userInfo().set(".options", options);
    }
    ~Downloader() {
        if (setUp) patch->cleanup(nullptr);
    }
    void setup() { setUp = patch->setup(nullptr); }
    // Waits for the download to end and answers its resource.
    std::optional<KsValue> finish() {
        EXPECT_TRUE(eventually([&] { return !patch->isDownloading(); }));
        return patch->getDownloadedResource();
    }
    Ref<VXPatch> root;
    Ref<TTextDownloader> patch;
    bool setUp = false;
};

KsDictionary safeOptions(const std::string& compositionURL) {
    KsDictionary options{{"enableSafeMode", true},
                         {VXCompositionResourceURLDelegateOption, KsClassObject::valueOf(VXPatch::staticClass())}};
    if (!compositionURL.empty()) options.set(VXCompositionURLOption, KsValue(KsURL::URLWithString(compositionURL)));
    return options;
}

}  // namespace

TEST(PatchURL, StringsBecomeFileURLsBesideTheComposition) {
    Downloader loaded(KsDictionary{{VXCompositionURLOption, KsValue(KsURL::fileURLWithPath("/data/show/c.vxc"))}});
    Downloader bare;
    const std::string home = KsURL::fileURLWithPath(KsFileManager::homeDirectory())->absoluteString();
    struct Case {
        TTextDownloader* patch;
        std::string text, url;
    } cases[] = {
        {loaded.patch.get(), "~/pictures/a.png", home + (home.back() == '/' ? "" : "/") + "pictures/a.png"},
        {loaded.patch.get(), "/abs/b c.png", "file:///abs/b%20c.png"},
        {loaded.patch.get(), "pic one.png", "file:///data/show/pic%20one.png"},
        {loaded.patch.get(), "../up.png", "file:///data/up.png"},
        {loaded.patch.get(), "http://host/x.png", "http://host/x.png"},
        {loaded.patch.get(), "", "(null)"},
        {loaded.patch.get(), "http://bad host/", "(null)"},
        {bare.patch.get(), "pic.png", "(null)"},
        {bare.patch.get(), "/abs/b.png", "file:///abs/b.png"},
    };
    for (const Case& c : cases) EXPECT_EQ(urlText(c.patch->safeURLFromString(c.text)), c.url) << c.text;
}

TEST(PatchURL, SafeModeAllowsOnlyTheCompositionsOrigin) {
    Downloader web(safeOptions("http://Media.Example.com:8080/shows/c.vxc"));
    Downloader defaultPort(safeOptions("http://example.com/c.vxc"));
    Downloader file(safeOptions("file:///data/c.vxc"));
    Downloader none(safeOptions(""));
    struct Case {
        TTextDownloader* patch;
        std::string text;
        bool allowed;
    } cases[] = {
        {web.patch.get(), "http://media.example.com:8080/a.png", true},
        {web.patch.get(), "HTTP://MEDIA.EXAMPLE.COM:8080/a.png", true},
        {web.patch.get(), "a.png", true},
        {web.patch.get(), "http://media.example.com/a.png", false},
        {web.patch.get(), "http://media.example.com:8081/a.png", false},
        {web.patch.get(), "https://media.example.com:8080/a.png", false},
        {web.patch.get(), "http://other.example.com:8080/a.png", false},
        {web.patch.get(), "/etc/passwd", false},
        {defaultPort.patch.get(), "http://example.com:80/a.png", true},
        {defaultPort.patch.get(), "http://example.com:8080/a.png", false},
        {file.patch.get(), "file:///data/a.png", false},
        {file.patch.get(), "b.png", false},
        {none.patch.get(), "http://example.com/a.png", false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Ref<KsURL> url = c.patch->safeURLFromString(c.text);
        EXPECT_EQ(url != nullptr, c.allowed) << c.text;
        EXPECT_EQ(log.countContaining("Access denied to URL: \""), c.allowed ? 0u : 1u) << c.text;
    }
}

TEST(PatchURL, RefusedURLsAreLoggedWithoutTheirSecrets) {
    Downloader web(safeOptions("http://example.com/c.vxc"));
    LogCapture log;
    EXPECT_FALSE(web.patch->safeURLFromString("http://user:secret@other.com/feed?token=abc&x=1"));
    EXPECT_TRUE(log.containsText("Access denied to URL: \"http://other.com/feed?token=*&x=*\"")) << log.lines()[0];
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("secret"), std::string::npos);
        EXPECT_EQ(line.find("abc"), std::string::npos);
    }
}

TEST(PatchURL, AHostsValidatorDecides) {
    struct Mirror : KsObject, VXResourceURLValidator {
        Ref<KsURL> validateResourceURL(const KsURL* url, const KsDictionary&) override {
            if (url->host() == "blocked.example") return nullptr;
            return KsURL::URLWithString("http://mirror.example" + url->percentEncodedPath());
        }
    };
    Downloader hosted(
        KsDictionary{{VXCompositionResourceURLDelegateOption, KsValue(Ref<KsObject>(makeRef<Mirror>()))}});
    EXPECT_EQ(urlText(hosted.patch->safeURLFromString("http://origin.example/a.png")), "http://mirror.example/a.png");
    LogCapture log;
    EXPECT_EQ(hosted.patch->safeURLFromString("http://blocked.example/a.png"), nullptr);
    EXPECT_EQ(log.countContaining("Access denied to URL: \"http://blocked.example/a.png\""), 1u);
}

TEST(DownloadPatchThreads, SynchronousReadsFailOnErrorsAndRefusedRedirections) {
    LoopbackHTTPServer server;
    server.set("/hello", LoopbackHTTPServer::ok({"hello"}, true));
    server.set("/moved", LoopbackHTTPServer::redirect("/hello"));
    vxtest::TempDir dir;
    const std::string path = dir.str() + "/f.txt";
    ASSERT_TRUE(KsFileManager::writeAtomically(path, KsBytes{'a', 'b'}));
    Downloader open, safe(safeOptions(server.url("/c.vxc")));
    struct Case {
        TTextDownloader* patch;
        std::string url;
        std::optional<std::string> data;
        bool error;
    } cases[] = {
        {open.patch.get(), server.url("/hello"), "hello", false},
        {open.patch.get(), server.url("/moved"), "hello", false},
        {open.patch.get(), server.url("/missing"), std::nullopt, true},
        {open.patch.get(), "file://" + path, "ab", false},
        {open.patch.get(), "file://" + dir.str() + "/none", std::nullopt, true},
        {safe.patch.get(), server.url("/hello"), "hello", false},
        {safe.patch.get(), server.url("/moved"), std::nullopt, true},
    };
    for (const Case& c : cases) {
        Ref<KsError> error;
        Ref<KsURL> url = KsURL::URLWithString(c.url);
        std::optional<KsBytes> data = c.patch->dataWithContentsOfURL(url.get(), &error);
        EXPECT_EQ(data ? std::optional<std::string>(std::string(data->begin(), data->end())) : std::nullopt, c.data)
            << c.url;
        EXPECT_EQ(error != nullptr, c.error) << c.url;
    }
}

// A server that keeps the connection alive with a byte now and then cannot hold the thread of a
// synchronous read past the patch layer's own limit.
TEST(DownloadPatchThreads, SynchronousReadsStopAtTheirTimeLimit) {
    LoopbackHTTPServer server;
    server.set("/drip", LoopbackHTTPServer::ok(std::vector<std::string>(40, "x"), true, 250));
    struct Limit {
        Limit() { VXPatch::setSynchronousLoadTimeLimitForTesting(1.0); }
        ~Limit() { VXPatch::setSynchronousLoadTimeLimitForTesting(0); }
    } limit;
    Downloader d;
    Ref<KsURL> url = KsURL::URLWithString(server.url("/drip"));
    Ref<KsError> error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(d.patch->dataWithContentsOfURL(url.get(), &error));
    EXPECT_TRUE(error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST(DownloadPatchThreads, ProgressRisesToOneOnlyWhenALengthIsAnnounced) {
    LoopbackHTTPServer server;
    const std::vector<std::string> pieces{std::string(4000, 'a'), std::string(4000, 'b'), std::string(4000, 'c')};
    server.set("/length", LoopbackHTTPServer::ok(pieces, true, 60));
    server.set("/nolength", LoopbackHTTPServer::ok(pieces, false, 60));
    for (bool announced : {true, false}) {
        Downloader d;
        d.setup();
        Ref<KsURL> url = KsURL::URLWithString(server.url(announced ? "/length" : "/nolength"));
        ASSERT_TRUE(d.patch->downloadResource(url.get()));
        EXPECT_FALSE(d.patch->downloadResource(url.get()));  // one at a time; the first goes on
        float last = 0;
        bool between = false;
        while (d.patch->isDownloading()) {
            const float p = d.patch->downloadProgress();
            EXPECT_GE(p, last);
            EXPECT_LE(p, 1.0f);
            between = between || (p > 0 && p < 1);
            last = p;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(d.patch->downloadProgress(), announced ? 1.0f : 0.0f);
        EXPECT_EQ(between, announced);
        std::optional<KsValue> resource = d.patch->getDownloadedResource();
        ASSERT_TRUE(resource && resource->getIfString());
        EXPECT_EQ(*resource->getIfString(), pieces[0] + pieces[1] + pieces[2]);
        EXPECT_EQ(d.patch->getDownloadedResource(), std::nullopt);
    }
}

TEST(DownloadPatchThreads, FailedAndRefusedDownloadsLeaveTheNullMarkerOnce) {
    LoopbackHTTPServer server;
    server.set("/hello", LoopbackHTTPServer::ok({"hello"}, true));
    server.set("/moved", LoopbackHTTPServer::redirect("/hello"));
    server.set("/to-file", LoopbackHTTPServer::redirect("file:///etc/passwd"));
    struct Case {
        bool safe;
        std::string path, logged;
    } cases[] = {
        {false, "/missing?key=k1", "Failed downloading url \"" + server.url("/missing?key=*") + "\" with error: "},
        // Outside safe mode redirections are followed, but only to http and https.
        {false, "/to-file", "Failed downloading url \"" + server.url("/to-file") + "\" with error: "},
        {true, "/moved", "Redirections not allowed in safe mode from url \"" + server.url("/moved") + "\""},
    };
    for (const Case& c : cases) {
        Downloader d(c.safe ? safeOptions(server.url("/c.vxc")) : KsDictionary());
        d.setup();
        LogCapture log;
        Ref<KsURL> url = d.patch->safeURLFromString(server.url(c.path));
        ASSERT_TRUE(url);
        ASSERT_TRUE(d.patch->downloadResource(url.get()));
        std::optional<KsValue> resource = d.finish();
        ASSERT_TRUE(resource.has_value()) << c.path;
        EXPECT_TRUE(resource->isNull());
        EXPECT_EQ(d.patch->getDownloadedResource(), std::nullopt);
        EXPECT_EQ(log.countContaining(c.logged), 1u) << (log.lines().empty() ? "" : log.lines()[0]);
        EXPECT_EQ(log.countContaining("k1"), 0u);
    }
    // Refused by the policy: logged, and nothing reaches the server.
    Downloader d(safeOptions(server.url("/c.vxc")));
    const size_t asked = server.requests().size();
    EXPECT_EQ(d.patch->safeURLFromString("http://localhost:" + std::to_string(server.port()) + "/hello"), nullptr);
    EXPECT_EQ(server.requests().size(), asked);
    EXPECT_THROW(d.patch->downloadResource(nullptr), KsException);
}

TEST(DownloadPatchThreads, CancellingDropsTheDownloadAndCleanupReturns) {
    LoopbackHTTPServer server;
    server.set("/slow", LoopbackHTTPServer::ok({"a", "b", "c", "d", "e", "f"}, true, 200));
    server.set("/hello", LoopbackHTTPServer::ok({"hello"}, true));
    Downloader d;
    d.setup();
    Ref<KsURL> slow = KsURL::URLWithString(server.url("/slow"));
    ASSERT_TRUE(d.patch->downloadResource(slow.get()));
    ASSERT_TRUE(eventually([&] { return d.patch->downloadProgress() > 0; }));
    d.patch->cancelDownload();
    EXPECT_FALSE(d.patch->isDownloading());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(d.patch->getDownloadedResource(), std::nullopt);
    // A download seen over has its resource waiting, however soon it is asked for.
    Ref<KsURL> hello = KsURL::URLWithString(server.url("/hello"));
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(d.patch->downloadResource(hello.get()));
        // Read as soon as the download shows over (a wait with pauses would hide the window).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (d.patch->isDownloading() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_FALSE(d.patch->isDownloading()) << i;
        ASSERT_EQ(d.patch->getDownloadedResource(), std::optional<KsValue>(KsValue("hello"))) << i;
    }
    // A clean-up in the middle of a download cancels it and lets the shared thread go.
    ASSERT_TRUE(d.patch->downloadResource(slow.get()));
    d.patch->cleanup(nullptr);
    d.setUp = false;
    EXPECT_FALSE(d.patch->isDownloading());
    EXPECT_FALSE(VXRunLoopPatch::sharedThreadRunning());
}

TEST(DownloadPatchThreads, AFinishedDownloadRunsTheProcessorAtALaterFrame) {
    LoopbackHTTPServer server;
    server.set("/hello", LoopbackHTTPServer::ok({"hello, world"}, true, 0));
    Ref<VXContext> context = makeRef<VXContext>();
    Ref<VXPatch> root = makePatch<VXPatch>();
    Ref<TTextDownloader> patch = makePatch<TTextDownloader>();
    Ref<ESink> sink = makePatch<ESink>();
    ASSERT_TRUE(root->addSubpatch(patch.get()));
    ASSERT_TRUE(root->addSubpatch(sink.get()));
    ASSERT_TRUE(root->createConnectionFromPort(patch->outputLength, sink->inputValue));
    patch->inputURL->setStringValue(server.url("/hello"));
    takeEngineTrace();
    ASSERT_TRUE(context->startRenderingPatch(root.get(), nullptr));
    bool published = false;
    double t = 0;
    for (int frame = 0; frame < 5000 && !published; ++frame, t += 0.01) {
        root->nextExecutionTime(t, KsDictionary());
        ASSERT_TRUE(root->render(t, KsDictionary()));
        for (const auto& line : takeEngineTrace()) published = published || line == "sink=12@0";
        if (!published) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(published);
    context->stopRenderingPatch(root.get());
    EXPECT_FALSE(VXRunLoopPatch::sharedThreadRunning());
}
