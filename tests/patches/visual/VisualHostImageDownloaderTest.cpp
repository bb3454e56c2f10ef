#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "VisualHostSupport.h"
#include "graph/GFLog.h"
#include "image/VXCache.h"
#include "patches/visual/VXImageDownloader.h"
#include "platform/Ks/url/KsURL.h"
#include "runtime/VXCompositionFile.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/patches/services/ServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TestSupport.h"

using vxhost::encode;
using vxhost::RGBA;
using vxtest::LogCapture;
using vxtest::LoopbackHTTPServer;
using vxtest::renderUntil;

namespace {

std::string png(size_t width, RGBA color = {10, 20, 30, 255}) { return vxhost::asString(encode({{width, 1, color}})); }

struct DownloaderRig {
    explicit DownloaderRig(ValueRig* shared = nullptr) : rig(shared ? shared : &own) {
        loader = rig->add<VXImageDownloader>();
        // Consumers pull the provider every frame.
        rig->probe(loader->outputImage);
        rig->probe(loader->outputSignal);
        rig->probe(loader->outputProgress);
    }
    ValueRig own;
    ValueRig* rig;
    VXImageDownloader* loader = nullptr;
    double t = 0;
    // Renders until an image arrives with the signal (or `seconds` pass).
    bool delivered(double seconds = 10) {
        return renderUntil(
            *rig, t, [&] { return loader->outputSignal->booleanValue(); }, seconds);
    }
    // Renders until the download has ended and its result is in; answers whether an image came.
    bool deliveredOnceSettled() { return vxtest::signalledOnceSettled(*rig, t, *loader, *loader->outputSignal); }
    int frames(int n) {
        int signals = 0;
        for (int i = 0; i < n; ++i) {
            rig->frame(t);
            t += 1.0 / 60;
            signals += loader->outputSignal->booleanValue();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return signals;
    }
    double width() const {
        VXImage* image = loader->outputImage->imageValue();
        return image ? image->bounds().size.width : -1;
    }
};

// Debug lines on for the scope.
struct DebugLevel {
    DebugLevel() {
        GFLogResetForTesting();
        GFLogSetDefaultForTesting("GFDebuggingLevel", KsValue(1));
        (void)GFDebuggingLevel();
    }
    ~DebugLevel() {
        GFLogSetDefaultForTesting("GFDebuggingLevel", std::nullopt);
        GFLogResetForTesting();
    }
};

}  // namespace

TEST(VisualHostImageDownloader, FetchesInTheBackgroundOrDuringTheFrameWithSignalAndProgress) {
    LoopbackHTTPServer server;
    server.set("/a.png", LoopbackHTTPServer::ok({png(3)}, true));
    for (bool synchronous : {false, true}) {
        DownloaderRig r;
        r.loader->setSynchronousMode(synchronous);
        r.loader->inputURL->setStringValue(server.url("/a.png"));
        ASSERT_TRUE(r.delivered()) << synchronous;
        EXPECT_EQ(r.width(), 3) << synchronous;
        EXPECT_EQ(r.loader->outputProgress->doubleValue(), 1);
        VXImage* image = r.loader->outputImage->imageValue();
        std::optional<KsValue> size = image->metadataForKey("dataSize");
        ASSERT_TRUE(size);
        EXPECT_EQ(size->integerValue(), int64_t(png(3).size()));
        EXPECT_EQ(r.frames(5), 0) << "the signal lasts one frame";
        EXPECT_EQ(r.width(), 3) << "the image stays";
    }
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(VisualHostImageDownloader, FailuresGiveNoImageAndZeroProgress) {
    LoopbackHTTPServer server;
    server.set("/good.png", LoopbackHTTPServer::ok({png(2)}, true));
    server.set("/garbage.png", LoopbackHTTPServer::ok({"not an image at all"}, true));
    for (bool synchronous : {false, true}) {
        for (const char* path : {"/garbage.png", "/missing.png"}) {
            LogCapture log;
            DownloaderRig r;
            r.loader->setSynchronousMode(synchronous);
            r.loader->inputURL->setStringValue(server.url("/good.png"));
            ASSERT_TRUE(r.delivered());
            r.loader->inputURL->setStringValue(server.url(path));
            EXPECT_FALSE(r.deliveredOnceSettled()) << path;
            EXPECT_FALSE(r.loader->outputImage->imageValue()) << path;
            EXPECT_EQ(r.loader->outputProgress->doubleValue(), 0) << path;
            if (std::string(path) == "/garbage.png") {
                EXPECT_TRUE(log.containsText("Image creation failed for URL \"" + server.url(path) + "\""))
                    << testing::PrintToString(log.lines());
            }
        }
    }
}

TEST(VisualHostImageDownloader, AnOversizedBodyStopsAtTheLimitWithAnError) {
    LoopbackHTTPServer server;
    const std::string big = vxhost::asString(vxhost::noisePNG(40, 20));  // about 3 KiB
    ASSERT_GT(big.size(), 2000u);
    server.set("/big.png", LoopbackHTTPServer::ok({big}, true));
    server.set("/unannounced.png", LoopbackHTTPServer::ok({big.substr(0, 700), big.substr(700)}, false));
    for (bool synchronous : {false, true}) {
        for (const char* path : {"/big.png", "/unannounced.png"}) {
            LogCapture log;
            DownloaderRig r;
            r.loader->setSynchronousMode(synchronous);
            r.loader->setMaximumDownloadBytes(512);
            r.loader->inputURL->setStringValue(server.url(path));
            EXPECT_FALSE(r.deliveredOnceSettled()) << path;
            EXPECT_FALSE(r.loader->outputImage->imageValue());
            EXPECT_EQ(r.loader->outputProgress->doubleValue(), 0);
            EXPECT_FALSE(r.loader->isDownloading());
            EXPECT_TRUE(log.containsText("Failed downloading")) << testing::PrintToString(log.lines());
            // The same body under a large enough limit arrives.
            r.loader->setMaximumDownloadBytes(1 << 20);
            r.loader->inputURL->setStringValue(server.url(path) + "?again");
            server.set(std::string(path) + "?again", LoopbackHTTPServer::ok({big}, true));
            EXPECT_TRUE(r.delivered()) << path;
        }
    }
}

TEST(VisualHostImageDownloader, ASlowAnswerNeverHoldsTheFrames) {
    LoopbackHTTPServer server;
    const std::string body = vxhost::asString(vxhost::noisePNG(300, 10));
    std::vector<std::string> pieces;
    for (size_t at = 0; at < body.size(); at += body.size() / 4 + 1)
        pieces.push_back(body.substr(at, body.size() / 4 + 1));
    server.set("/slow.png", LoopbackHTTPServer::ok(pieces, true, 150));
    DownloaderRig r;
    r.loader->inputURL->setStringValue(server.url("/slow.png"));
    bool sawPart = false;
    int framesBefore = 0;
    ASSERT_TRUE(renderUntil(
        *r.rig, r.t,
        [&] {
            const double p = r.loader->outputProgress->doubleValue();
            sawPart = sawPart || (p > 0 && p < 1);
            framesBefore += !r.loader->outputSignal->booleanValue();
            return r.loader->outputSignal->booleanValue();
        },
        10));
    EXPECT_TRUE(sawPart) << "progress moves between 0 and 1";
    EXPECT_GT(framesBefore, 10) << "frames went on during the download";
    EXPECT_EQ(r.width(), 300);
}

TEST(VisualHostImageDownloader, TheSignalInputReDownloadsOnlyWhileTheCacheIsOff) {
    LoopbackHTTPServer server;
    server.set("/a.png", LoopbackHTTPServer::ok({png(2)}, true));
    DownloaderRig r;
    ASSERT_TRUE(r.loader->signalPort());
    r.loader->inputURL->setStringValue(server.url("/a.png"));
    ASSERT_TRUE(r.delivered());
    r.loader->signalPort()->setBooleanValue(true);
    ASSERT_TRUE(r.delivered());
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(r.frames(5), 0) << "a signal that stays true downloads once";
    EXPECT_EQ(server.requests().size(), 2u);

    Ref<VXImageDownloader> cached = GFNode::make<VXImageDownloader>();
    cached->setMaximumCacheSize(1 << 20);
    EXPECT_FALSE(cached->signalPort());
    EXPECT_FALSE(cached->portForKey("inputSignal"));
    cached->setMaximumCacheSize(0);
    EXPECT_TRUE(cached->portForKey("inputSignal"));
}

TEST(VisualHostImageDownloader, DownloadersOfOneContextShareTheirCacheByWholeURL) {
    LoopbackHTTPServer server;
    server.set("/img.png?v=1", LoopbackHTTPServer::ok({png(4)}, true));
    server.set("/img.png?v=2", LoopbackHTTPServer::ok({png(5)}, true));
    ValueRig shared;
    DownloaderRig first(&shared), second(&shared);
    for (DownloaderRig* r : {&first, &second}) r->loader->setMaximumCacheSize(1 << 20);
    first.loader->inputURL->setStringValue(server.url("/img.png?v=1"));
    ASSERT_TRUE(first.delivered());
    const KsArray* caches = shared.context->userInfo().findArray(VXImageDownloader::kCachesKey);
    ASSERT_TRUE(caches);
    EXPECT_EQ(caches->size(), 2u);

    // The same URL comes from the first downloader's cache.
    second.loader->inputURL->setStringValue(server.url("/img.png?v=1"));
    second.t = first.t;
    ASSERT_TRUE(second.delivered());
    EXPECT_EQ(second.width(), 4);
    EXPECT_EQ(server.requests().size(), 1u);

    // Another query, and another host with the same path, are other resources.
    second.loader->inputURL->setStringValue(server.url("/img.png?v=2"));
    ASSERT_TRUE(second.delivered());
    EXPECT_EQ(second.width(), 5);
    const std::string otherHost = "http://localhost:" + std::to_string(server.port()) + "/img.png?v=1";
    second.loader->inputURL->setStringValue(otherHost);
    ASSERT_TRUE(second.delivered());
    EXPECT_EQ(server.requests().size(), 3u);

    struct Case {
        const char* a;
        const char* b;
        bool same;
    } keys[] = {
        {"http://h.example/p.png", "HTTP://H.EXAMPLE:80/p.png", true},
        {"http://h.example/p.png", "http://user:pw@h.example/p.png", true},
        {"http://h.example/a/../p.png", "http://h.example/p.png", true},
        {"http://one.example/p.png", "http://two.example/p.png", false},
        {"http://h.example/p.png?x=1", "http://h.example/p.png?x=2", false},
        {"http://h.example/p.png", "https://h.example/p.png", false},
        {"http://h.example:8080/p.png", "http://h.example/p.png", false},
    };
    for (const Case& c : keys) {
        VXMD5 a = VXImageDownloader::cacheKeyForURL(KsURL::URLWithString(c.a).get());
        VXMD5 b = VXImageDownloader::cacheKeyForURL(KsURL::URLWithString(c.b).get());
        EXPECT_EQ(a == b, c.same) << c.a << " / " << c.b;
    }

    // Cleanup takes each cache off the context's list.
    shared.context->stopRenderingPatch(shared.root.get());
    EXPECT_FALSE(shared.context->userInfo().find(VXImageDownloader::kCachesKey));
}

TEST(VisualHostImageDownloader, UserInformationStaysOutOfLogsAndMetadata) {
    LoopbackHTTPServer server;
    server.set("/a.png", LoopbackHTTPServer::ok({png(2)}, true));
    server.set("/b.png", LoopbackHTTPServer::ok({png(3)}, true));
    DebugLevel debug;
    LogCapture log;
    ValueRig shared;
    DownloaderRig r(&shared), s(&shared);
    r.loader->setMaximumCacheSize(1 << 20);
    s.loader->setMaximumCacheSize(1 << 20);
    const std::string secretURL = "http://alice:hunter2@127.0.0.1:" + std::to_string(server.port());
    r.loader->inputURL->setStringValue(secretURL + "/a.png");
    ASSERT_TRUE(r.delivered());
    r.loader->setSynchronousMode(true);
    r.loader->inputURL->setStringValue(secretURL + "/b.png");
    ASSERT_TRUE(r.delivered());
    s.loader->inputURL->setStringValue(secretURL + "/b.png");
    s.t = r.t;
    ASSERT_TRUE(s.delivered());
    EXPECT_TRUE(log.containsText("Downloading image")) << testing::PrintToString(log.lines());
    EXPECT_TRUE(log.containsText("Retrieving image")) << testing::PrintToString(log.lines());
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    for (DownloaderRig* d : {&r, &s}) {
        std::optional<KsValue> url = d->loader->outputImage->imageValue()->metadataForKey("dataURL");
        ASSERT_TRUE(url);
        auto* u = url->getIfObject<KsURL>();
        ASSERT_TRUE(u);
        EXPECT_EQ(u->absoluteString(), server.url("/b.png"));
    }
}

TEST(VisualHostImageDownloader, SafeModeReadsOnlyTheWebAndFilesBesideTheComposition) {
    vxtest::TempDir dir, elsewhere;
    vxtest::writeFile(dir.str() + "/beside.png", png(2));
    vxtest::writeFile(elsewhere.str() + "/private.png", png(3));
    const KsDictionary safe{{"enableSafeMode", true},
                            {VXCompositionURLOption, KsValue(KsURL::fileURLWithPath(dir.str() + "/c.vxc"))}};
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {{"beside.png", true}, {dir.str() + "/beside.png", true}, {elsewhere.str() + "/private.png", false}};
    for (const Case& c : cases) {
        DownloaderRig r;
        r.rig->root->userInfo().set(".options", safe);
        r.loader->inputURL->setStringValue(c.url);
        EXPECT_EQ(c.allowed ? r.delivered() : r.deliveredOnceSettled(), c.allowed) << c.url;
        EXPECT_EQ(bool(r.loader->outputImage->imageValue()), c.allowed) << c.url;
    }
}

TEST(VisualHostImageDownloader, SavesModeAndCacheThroughAFile) {
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    Ref<VXImageDownloader> d = GFNode::make<VXImageDownloader>();
    ASSERT_TRUE(root->addSubpatch(d.get()));
    d->setSynchronousMode(true);
    d->setMaximumCacheSize(123456);
    d->setColorCorrection(false);
    Ref<VXPatch> loaded = vxtest::throughFile(root.get());
    ASSERT_TRUE(loaded);
    auto* back = ksCast<VXImageDownloader>(loaded->subpatches().at(0));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->synchronousMode());
    EXPECT_EQ(back->maximumCacheSize(), 123456u);
    EXPECT_FALSE(back->colorCorrection());
    EXPECT_FALSE(back->portForKey("inputSignal"));
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(loaded.get())), vxtest::asXML(VXPatchToComposition(root.get())));

    struct Case {
        KsDictionary state;
        uint64_t size;
        bool correction;
    } cases[] = {
        {{{"useCache", true}}, VXImageDownloader::kDefaultCacheSize, true},
        {{{"useCache", false}, {"colorCorrection", false}}, 0, false},
        {{{"useCache", true}, {"maxCacheSize", int64_t(99)}}, 99, true},
        // Numbers no byte count holds saturate or turn the cache off.
        {{{"maxCacheSize", 1e30}}, UINT64_MAX, true},
        {{{"maxCacheSize", -5.0}}, 0, true},
        {{{"maxCacheSize", std::nan("")}}, 0, true},
    };
    for (const Case& c : cases) {
        Ref<VXImageDownloader> restored = GFNode::make<VXImageDownloader>();
        ASSERT_TRUE(restored->setState(c.state));
        EXPECT_EQ(restored->maximumCacheSize(), c.size);
        EXPECT_EQ(restored->colorCorrection(), c.correction);
        EXPECT_EQ(bool(restored->portForKey("inputSignal")), c.size == 0);
    }
}

// Downloaded images count on the composition's account of decoded images, with those of its
// image loaders: an image beyond it gives no image and no signal, and an output emptied gives
// its share back.
TEST(VisualHostImageDownloader, DownloadedImagesKeepWithinTheCompositionsImageLimit) {
    struct Limit {
        Limit() { VXImageLoader::setCompositionImageBytesForTesting(40); }
        ~Limit() { VXImageLoader::setCompositionImageBytesForTesting(0); }
    } limit;  // one image of 6 x 1 pixels beside a loader's 4 x 1, not two
    LoopbackHTTPServer server;
    server.set("/six.png", LoopbackHTTPServer::ok({png(6)}, true));
    for (bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous);
        LogCapture log;
        ValueRig shared;
        auto* imageLoader = shared.add<VXImageLoader>();
        imageLoader->setImageData(encode({{4, 1, {1, 2, 3, 255}}}));
        DownloaderRig first(&shared), second(&shared);
        for (DownloaderRig* r : {&first, &second}) r->loader->setSynchronousMode(synchronous);
        first.loader->inputURL->setStringValue(server.url("/six.png"));
        ASSERT_TRUE(first.delivered());
        EXPECT_EQ(first.width(), 6);

        second.t = first.t;
        second.loader->inputURL->setStringValue(server.url("/six.png"));
        EXPECT_FALSE(second.deliveredOnceSettled());
        EXPECT_EQ(second.width(), -1);
        EXPECT_EQ(log.countContaining("the images of this composition would decode to more than"), 1u);

        // The first output emptied, the second downloader's image fits.
        first.loader->inputURL->setStringValue("");
        first.t = second.t;
        first.frames(1);
        EXPECT_EQ(first.width(), -1);
        second.t = first.t;
        server.set("/six.png?again", LoopbackHTTPServer::ok({png(6)}, true));
        second.loader->inputURL->setStringValue(server.url("/six.png?again"));
        ASSERT_TRUE(second.delivered());
        EXPECT_EQ(second.width(), 6);
        shared.context->stopRenderingPatch(shared.root.get());
    }
}
