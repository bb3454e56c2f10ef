/*
 * Runs the XML download patch against a loopback server and local files, and checks the structure,
 * signal and progress it puts out. DownloaderRig owns the graph and the clock; its helpers render
 * frame after frame, because a background download reaches the outputs during a later frame. Tests
 * that expect a document wait for the signal, while those that expect none wait for the download
 * to end. The server is created before the rig, so it is still there when the rig is destroyed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServiceTestSupport.h"
#include "patches/services/VXXMLDownloader.h"
#include "platform/Ks/url/KsURL.h"
#include "runtime/VXCompositionFile.h"
#include "tests/patches/PatchTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TestSupport.h"

using vxtest::LogCapture;
using vxtest::LoopbackHTTPServer;
using vxtest::memberKeys;
using vxtest::renderUntil;

namespace {

using Names = std::vector<std::string>;

// The three items share an element name and the title does not, which covers both kinds of key:
// repeated names become "item:0" to "item:2", and a single one stays "title".
const char* const kFeed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Local News</title>"
    "<item><title>One</title></item><item><title>Two</title></item><item><title>Three</title></item>"
    "</channel></rss>";

// Declaration order matters: xml is initialised from rig, and both exist before the constructor's
// body adds options and probes.
struct DownloaderRig {
    explicit DownloaderRig(KsDictionary options = {}) {
        // Without options no ".options" entry is made at all, which is how the tests outside safe
        // mode run.
        if (!options.empty()) rig.root->userInfo().set(".options", options);
        rig.probe(xml->outputStructure);
        rig.probe(xml->outputSignal);
        rig.probe(xml->outputProgress);
    }
    ValueRig rig;
    VXXMLDownloader* xml = rig.add<VXXMLDownloader>();
    double t = 0;
    int signals = 0;
    // Renders until a document is delivered (or `seconds` pass); counts the signal frames.
    bool delivered(double seconds = 10) {
        return renderUntil(
            rig, t,
            [&] {
                signals += xml->outputSignal->booleanValue();
                return xml->outputSignal->booleanValue();
            },
            seconds);
    }
    // Renders until the download has ended and its result is in; answers whether a document came.
    bool deliveredOnceSettled() { return vxtest::signalledOnceSettled(rig, t, *xml, *xml->outputSignal); }
    // Renders `n` frames; answers how many had the signal set.
    int frames(int n) {
        // Unlike delivered(), this does not stop at a signal, so it can show that none came or
        // that one did not repeat.
        int count = 0;
        for (int i = 0; i < n; ++i) {
            rig.frame(t);
            t += 1.0 / 60;
            count += xml->outputSignal->booleanValue();
            // The pause gives a background download time to finish between frames; without it, n
            // frames could pass before an unwanted result had a chance to show.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return count;
    }
    // Null until a document has been delivered, and still null after a failed download.
    VXStructure* structure() const { return xml->outputStructure->structureValue(); }
};

// Gives null for a null structure, and for a member that is not itself a structure, so lookups can
// be chained. The result is a plain pointer that holds no reference, used while the parent
// structure is still on the output.
VXStructure* sub(const VXStructure* s, const std::string& key) {
    return s ? ksCast<VXStructure>(s->memberForKey(key).object().get()) : nullptr;
}

}  // namespace

// The root element has no level of its own: "channel" is looked up directly in the output, not
// under "rss". Both modes must give the same result.
TEST(ServiceXMLDownloader, AServedFeedBecomesAStructureWithAOneFrameSignal) {
    for (bool synchronous : {false, true}) {
        LoopbackHTTPServer server;
        server.set("/feed.xml", LoopbackHTTPServer::ok({kFeed}, true));
        DownloaderRig r;
        r.xml->setSynchronousMode(synchronous);
        r.xml->inputURL->setStringValue(server.url("/feed.xml"));
        ASSERT_TRUE(r.delivered()) << "synchronous " << synchronous;
        VXStructure* channel = sub(r.structure(), "channel");
        ASSERT_TRUE(channel);
        EXPECT_EQ(memberKeys(channel), (Names{"title", "item:0", "item:1", "item:2"}));
        EXPECT_EQ(channel->memberForKey("title").stringValue(), "Local News");
        EXPECT_EQ(sub(channel, "item:2")->memberForKey("title").stringValue(), "Three");
        EXPECT_EQ(r.xml->outputProgress->doubleValue(), 1);
        EXPECT_EQ(r.frames(5), 0) << "the signal lasts one frame";
        EXPECT_TRUE(r.structure()) << "the document stays on the output";
    }
}

TEST(ServiceXMLDownloader, DownloadsOnARisingEdgeOrANewURL) {
    LoopbackHTTPServer server;
    server.set("/a.xml", LoopbackHTTPServer::ok({"<r><a>1</a></r>"}, true));
    server.set("/b.xml", LoopbackHTTPServer::ok({"<r><b>2</b></r>"}, true));
    DownloaderRig r;
    // A new patch already has a default URL and a true signal, so the test's own URL is set before
    // the first frame.
    r.xml->inputURL->setStringValue(server.url("/a.xml"));
    ASSERT_TRUE(r.delivered());
    EXPECT_EQ(r.frames(10), 0) << "a signal that stays true downloads once";
    EXPECT_EQ(server.requests().size(), 1u);
    r.xml->inputSignal->setBooleanValue(false);
    // The false value has to be seen by a rendered frame; setting false and then true between two
    // frames would leave no edge to notice.
    r.frames(2);
    r.xml->inputSignal->setBooleanValue(true);
    ASSERT_TRUE(r.delivered());
    // The URL is unchanged, so the second request shows that an edge downloads afresh and does not
    // reuse the earlier document.
    EXPECT_EQ(server.requests().size(), 2u);
    // A new URL downloads even with the signal false.
    r.xml->inputSignal->setBooleanValue(false);
    r.frames(2);
    r.xml->inputURL->setStringValue(server.url("/b.xml"));
    ASSERT_TRUE(r.delivered());
    // The new document replaces the old structure; member "a" is gone, not merged.
    EXPECT_EQ(memberKeys(r.structure()), Names{"b"});
    // Three downloads in total, which also shows that the frames with a false signal and an
    // unchanged URL requested nothing.
    EXPECT_EQ(server.requests(), (Names{"/a.xml", "/a.xml", "/b.xml"}));
}

TEST(ServiceXMLDownloader, MalformedDocumentsParseAndUnparsableOnesGiveNothing) {
    LoopbackHTTPServer server;
    // The second item and the root are never closed, yet both items are expected in the result.
    server.set("/broken.xml", LoopbackHTTPServer::ok({"<rss><channel><item>a</item><item>b</channel>"}, true));
    server.set("/garbage.xml", LoopbackHTTPServer::ok({"this is not a document"}, true));
    {
        DownloaderRig r;
        r.xml->inputURL->setStringValue(server.url("/broken.xml"));
        ASSERT_TRUE(r.delivered());
        EXPECT_EQ(memberKeys(sub(r.structure(), "channel")), (Names{"item:0", "item:1"}));
    }
    for (const char* path : {"/garbage.xml", "/missing.xml"}) {
        LogCapture log;
        DownloaderRig r;
        r.xml->inputURL->setStringValue(server.url(path));
        EXPECT_FALSE(r.deliveredOnceSettled()) << path;
        EXPECT_FALSE(r.structure()) << path;
        EXPECT_EQ(r.xml->outputProgress->doubleValue(), 0) << path;
        // The parsing message is checked only for the path that serves text; nothing was set for
        // the other one.
        if (std::string(path) == "/garbage.xml") {
            EXPECT_TRUE(log.containsText("XML parsing for URL \"" + server.url(path) + "\" failed with error: "))
                << testing::PrintToString(log.lines());
        }
    }
}

TEST(ServiceXMLDownloader, SafeModeReadsOnlyTheWebAndTheCompositionsFolder) {
    vxtest::TempDir dir;
    vxtest::writeFile(dir.str() + "/beside.xml", "<r><ok>1</ok></r>");
    vxtest::TempDir elsewhere;
    vxtest::writeFile(elsewhere.str() + "/secret.xml", "<r><secret>1</secret></r>");
    LoopbackHTTPServer server;
    server.set("/feed.xml", LoopbackHTTPServer::ok({"<r><web>1</web></r>"}, true));
    // The relative URL "beside.xml" is resolved against the folder of this composition URL, and
    // the composition file itself need not exist.
    const KsDictionary safe{{"enableSafeMode", true},
                            {VXCompositionURLOption, KsValue(KsURL::fileURLWithPath(dir.str() + "/c.vxc"))}};
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {
        {"beside.xml", true},
        {dir.str() + "/beside.xml", true},
        {server.url("/feed.xml"), true},
        {elsewhere.str() + "/secret.xml", false},
        {dir.str() + "/../" + elsewhere.path().filename().string() + "/secret.xml", false},
        {"file://" + elsewhere.str() + "/secret.xml", false},
        {"ftp://127.0.0.1/feed.xml", false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        DownloaderRig r(safe);
        r.xml->inputURL->setStringValue(c.url);
        // A refused URL never sets the signal, so delivered() would use up its ten seconds;
        // waiting for the download to end answers at once.
        EXPECT_EQ(c.allowed ? r.delivered() : r.deliveredOnceSettled(), c.allowed) << c.url;
        // Several frames are rendered for a refused URL, so a count of exactly 1 also shows that
        // the message is not repeated on each frame.
        EXPECT_EQ(log.countContaining("Access denied to URL: \""), c.allowed ? 0u : 1u) << c.url;
    }
    // Outside safe mode any file can be read.
    DownloaderRig open;
    open.xml->inputURL->setStringValue(elsewhere.str() + "/secret.xml");
    EXPECT_TRUE(open.delivered());
}

TEST(ServiceXMLDownloader, StateRoundTripsThroughAFile) {
    Ref<VXXMLDownloader> xml = GFNode::make<VXXMLDownloader>();
    EXPECT_EQ(xml->inputURL->stringValue(), VXXMLDownloader::kDefaultURL);
    EXPECT_TRUE(xml->inputSignal->booleanValue());
    xml->setSynchronousMode(true);
    Ref<VXPatch> loaded = vxtest::throughFile(xml.get());
    auto* back = ksCast<VXXMLDownloader>(loaded.get());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->synchronousMode());
    // The comparison is between two reloaded patches, so a value dropped on the second save would
    // show up as a difference in the XML.
    Ref<VXPatch> again = vxtest::throughFile(back);
    EXPECT_EQ(vxtest::asXML(VXPatchToComposition(again.get())), vxtest::asXML(VXPatchToComposition(back)));
}
