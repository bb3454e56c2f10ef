/*
 * Runs URL loads against a loopback server with prepared answers and checks which delegate calls
 * come, in what order, and with what body or error. A Load ties together a callback queue, a
 * recording delegate and a connection; start() begins the load, and its delegate calls run as the
 * test works off the queue. The recorder's done flag ends that wait, set by a finish, a failure or
 * a cancel. Other tests deliver through a run loop or use the synchronous call, which returns the
 * body or an error directly.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/Ks/url/KsURLConnection.h"
#include "tests/support/LoopbackHTTPServer.h"

namespace {

// The answers the tests below ask the loopback server for.
struct TestServer : vxtest::LoopbackHTTPServer {
    // The truncated answer announces 1000 bytes and sends 11 before closing, which has to count as
    // a lost connection. The flag given to ok decides whether a length is announced: /hello
    // reports 12, /unknown-length reports none.
    TestServer() {
        set("/hello", ok({"hello, world"}, true));
        set("/slow-hello", Answer{ok({"hello, world"}, true).pieces, 0, 100});
        set("/redirect", redirect("/hello"));
        set("/redirect-ftp", redirect("ftp://127.0.0.1/file"));
        set("/loop", redirect("/loop"));
        set("/truncated", Answer{{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nonly a part"}});
        set("/unknown-length", ok({"until the end"}, false));
        // One byte every half second for ten seconds: enough for any pause limit.
        set("/drip", ok(std::vector<std::string>(20, "x"), true, 500));
        set("/endless", Answer{ok({std::string(1024, 'x')}, false).pieces, 5, 0, true});
    }
};

// Records every delegate call in order; can refuse redirections and cancel on the first data.
class Recorder : public KsURLConnectionDelegate {
public:
    std::optional<KsURLRequest> willSendRequest(KsURLConnection*, const KsURLRequest& request,
                                                const KsURLResponse& redirect) override {
        events.push_back("redirect " + std::to_string(redirect.statusCode()));
        // An empty answer refuses the redirection, and the redirect response itself then becomes
        // the result of the load. Returning the request unchanged follows it.
        if (refuseRedirects) return std::nullopt;
        return request;
    }
    void didReceiveResponse(KsURLConnection*, const KsURLResponse& r) override {
        events.push_back("response " + std::to_string(r.statusCode()));
        // Copied, so the tests can inspect the response after the load is over.
        response = r;
    }
    void didReceiveData(KsURLConnection* c, const KsBytes& d) override {
        // How a body is split into calls depends on the network, so a run of data calls is logged
        // as one event. The bytes themselves are all appended.
        if (events.empty() || events.back() != "data") events.push_back("data");
        data.append(d.begin(), d.end());
        if (cancelOnData) {
            // After a cancel neither finish nor fail arrives, so done has to be set here or run()
            // would wait out its ten seconds.
            c->cancel();
            done = true;
        }
    }
    void didFinishLoading(KsURLConnection*) override {
        events.push_back("finish");
        done = true;
    }
    void didFailWithError(KsURLConnection*, KsError* e) override {
        events.push_back("fail");
        // Holds a reference of its own, because the tests look at the error after this call has
        // returned.
        error = Ref<KsError>(e);
        done = true;
    }
    // Runs the queue until the load ends (or 10 s pass, which fails the test).
    void run(KsURLCallbackQueue& queue) {
        // Works in slices of a tenth of a second so that done and the deadline are looked at
        // between them. A load that hangs becomes a failed expectation instead of a stuck test.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < deadline) queue.runOne(0.1);
        EXPECT_TRUE(done) << "the load did not end";
    }

    bool refuseRedirects = false;
    bool cancelOnData = false;
    // Set once and not reset here, so a recorder serves a single load.
    bool done = false;
    std::vector<std::string> events;
    std::optional<KsURLResponse> response;
    Ref<KsError> error;
    std::string data;
};

// The connection is given plain pointers to the queue and the recorder. It is declared last and so
// its reference is dropped first, while both still exist.
struct Load {
    KsURLCallbackQueue queue;
    Recorder recorder;
    Ref<KsURLConnection> connection;
    explicit Load(const std::string& url, bool refuseRedirects = false) {
        recorder.refuseRedirects = refuseRedirects;
        connection = makeRef<KsURLConnection>(KsURLRequest(url, KsURLRequestCachePolicy::ReloadIgnoringLocalCacheData),
                                              &recorder);
        // Scheduled before start(), so that the first delegate call already has the queue to go
        // to.
        connection->scheduleIn(&queue);
    }
    void run() {
        connection->start();
        recorder.run(queue);
    }
};

}  // namespace

TEST(KsURLConnectionThreads, AGetDeliversResponseDataAndFinishInOrder) {
    TestServer server;
    Load load(server.url("/hello"));
    load.run();
    EXPECT_EQ(load.recorder.events, (std::vector<std::string>{"response 200", "data", "finish"}));
    EXPECT_EQ(load.recorder.data, "hello, world");
    EXPECT_EQ(load.recorder.response->expectedContentLength(), 12);
    EXPECT_EQ(load.recorder.response->mimeType(), "text/plain");
    // The header is looked up by its name in lower case.
    EXPECT_EQ(*load.recorder.response->allHeaderFields().findString("connection"), "close");

    Load unknown(server.url("/unknown-length"));
    unknown.run();
    EXPECT_EQ(unknown.recorder.response->expectedContentLength(), KsURLResponse::kUnknownLength);
    // The constant for an unknown length is -1: converted to an unsigned type it becomes the
    // largest 64-bit value.
    EXPECT_EQ(uint64_t(unknown.recorder.response->expectedContentLength()), UINT64_MAX);
    EXPECT_EQ(unknown.recorder.data, "until the end");
}

TEST(KsURLConnectionThreads, RedirectionsAreShownToTheDelegateWhichMayRefuseThem) {
    TestServer server;
    Load follow(server.url("/redirect"));
    follow.run();
    EXPECT_EQ(follow.recorder.events, (std::vector<std::string>{"redirect 302", "response 200", "data", "finish"}));
    EXPECT_EQ(follow.recorder.data, "hello, world");
    // After a followed redirection the connection's current request is the target, no longer the
    // URL it was made with.
    EXPECT_EQ(follow.connection->currentRequest().url(), server.url("/hello"));

    Load refuse(server.url("/redirect"), true);
    refuse.run();
    // A refused redirection is not a failure. The 302 arrives as an ordinary response, with its
    // own body "moved", and the load finishes.
    EXPECT_EQ(refuse.recorder.events, (std::vector<std::string>{"redirect 302", "response 302", "data", "finish"}));
    EXPECT_EQ(refuse.recorder.data, "moved");
}

TEST(KsURLConnectionThreads, FailuresArriveAsErrorsNeverAsHangs) {
    TestServer server;
    // An empty event list means the sequence is not compared, as for the loop, where it depends on
    // how many redirections are allowed. A status of 0 stands for an error without a status code,
    // through value_or(0).
    struct Case {
        std::string path;
        std::vector<std::string> events;
        int64_t code;
        int status;
    } cases[] = {
        {"/missing", {"response 404", "fail"}, KsURLErrorBadServerResponse, 404},
        {"/truncated", {"response 200", "data", "fail"}, KsURLErrorNetworkConnectionLost, 0},
        {"/redirect-ftp", {"fail"}, KsURLErrorUnsupportedURL, 0},
        {"/loop", {}, KsURLErrorHTTPTooManyRedirects, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Load load(server.url(c.path));
        load.run();
        ASSERT_TRUE(load.recorder.error);
        const KsError* e = load.recorder.error.get();
        EXPECT_EQ(e->code(), c.code) << e->localizedDescription();
        EXPECT_EQ(e->userInfo().findInt(KsURLErrorStatusCodeKey).value_or(0), c.status);
        EXPECT_EQ(e->domain(), "KsURLErrorDomain");
        // The error names the URL the load was started with, not the target of a redirection: for
        // /redirect-ftp it is the http address and not the ftp one.
        EXPECT_EQ(*e->userInfo().findString(KsURLErrorKey), KsURL::loggableString(server.url(c.path)));
        EXPECT_NE(e->localizedDescription().find(KsURL::loggableString(server.url(c.path))), std::string::npos);
        EXPECT_EQ(load.recorder.events.back(), "fail");
        // The ftp case expects "fail" alone, so an unsupported target is turned down before the
        // delegate is asked about the redirection.
        if (!c.events.empty()) {
            EXPECT_EQ(load.recorder.events, c.events);
        }
    }
    Load file("file:///etc/passwd");
    file.run();
    ASSERT_TRUE(file.recorder.error);
    EXPECT_EQ(file.recorder.error->code(), KsURLErrorUnsupportedURL);
}

TEST(KsURLConnectionThreads, CancelStopsDelivery) {
    TestServer server;
    Load load(server.url("/endless"));
    load.recorder.cancelOnData = true;
    load.run();
    // Noted once the cancel has taken place. Draining the queue afterwards must not add a byte to
    // it, and the event list must end with the data that led to the cancel.
    size_t bytes = load.recorder.data.size();
    // Whatever the worker had queued before the cancel is dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    load.queue.drain();
    EXPECT_EQ(load.recorder.data.size(), bytes);
    EXPECT_EQ(load.recorder.events, (std::vector<std::string>{"response 200", "data"}));
    EXPECT_TRUE(load.connection->isCancelled());
    // The endless answer has no end of its own, so the server is stopped explicitly.
    server.stop();
}

TEST(KsURLConnectionThreads, ADelegateMayLoadSynchronouslyWhileItsOwnLoadGoesOn) {
    // The endless load keeps sending while its delegate waits for a second load: the second
    // must not wait for the first one's delegate call to end.
    TestServer server;
    // Starts a second load from inside the first one's response call and blocks there until it is
    // complete. The test thread is then not working off the queue, so the inner load has to get
    // along without it.
    struct Nested : Recorder {
        std::string url;
        std::optional<KsBytes> body;
        Ref<KsError> nestedError;
        void didReceiveResponse(KsURLConnection* c, const KsURLResponse& r) override {
            Recorder::didReceiveResponse(c, r);
            body = KsURLConnection::sendSynchronousRequest(KsURLRequest(url), nullptr, &nestedError);
            // The outer load would go on for ever. It is cancelled after the inner result is
            // stored, and done is set by hand because a cancel brings no closing call.
            c->cancel();
            done = true;
        }
    };
    KsURLCallbackQueue queue;
    Nested nested;
    nested.url = server.url("/slow-hello");
    auto connection = makeRef<KsURLConnection>(KsURLRequest(server.url("/endless")), &nested);
    connection->scheduleIn(&queue);
    connection->start();
    nested.run(queue);
    ASSERT_TRUE(nested.body) << (nested.nestedError ? nested.nestedError->localizedDescription() : "");
    EXPECT_EQ(std::string(nested.body->begin(), nested.body->end()), "hello, world");
    server.stop();
}

TEST(KsURLConnectionThreads, CallsRunOnTheRunLoopTheConnectionIsScheduledOn) {
    TestServer server;
    // Notes the thread of the response and of the finish, the first and last calls after the
    // redirection, and passes both on to the recorder.
    struct ThreadRecorder : Recorder {
        std::vector<std::thread::id> threads;
        void didReceiveResponse(KsURLConnection* c, const KsURLResponse& r) override {
            threads.push_back(std::this_thread::get_id());
            Recorder::didReceiveResponse(c, r);
        }
        void didFinishLoading(KsURLConnection* c) override {
            threads.push_back(std::this_thread::get_id());
            Recorder::didFinishLoading(c);
        }
    } recorder;
    const std::string mode = "KsURLConnectionTestMode";
    KsRunLoop& loop = KsRunLoop::current();
    auto connection = makeRef<KsURLConnection>(KsURLRequest(server.url("/redirect")), &recorder);
    // Scheduled in a mode used by nothing else here, so the test can tell delivery in that mode
    // from delivery in the default one.
    connection->scheduleInRunLoop(loop, {mode});
    connection->start();
    // Another mode does not deliver; the connection's own mode waits for it and delivers.
    loop.runMode(KsDefaultRunLoopMode, detail::absoluteTimeNow() + 0.05);
    EXPECT_TRUE(recorder.events.empty());
    // The runs below return after one handled source, which lets the loop check done between them.
    // The common deadline bounds the whole wait to ten seconds, however many runs it takes.
    double deadline = detail::absoluteTimeNow() + 10;
    while (!recorder.done && detail::absoluteTimeNow() < deadline) loop.runMode(mode, deadline, true);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"redirect 302", "response 200", "data", "finish"}));
    // Two entries, one for the response and one for the finish, both equal to the thread that runs
    // the loop.
    EXPECT_EQ(recorder.threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
    // Once the load is over the mode has nothing left to wait for.
    EXPECT_EQ(loop.runMode(mode, detail::absoluteTimeNow() + 5), KsRunLoopRunResult::Finished);
}

TEST(KsURLConnectionThreads, SynchronousRequestsAnswerTheBodyOrTheError) {
    TestServer server;
    KsURLResponse response;
    Ref<KsError> error;
    auto body = KsURLConnection::sendSynchronousRequest(KsURLRequest(server.url("/redirect")), &response, &error);
    ASSERT_TRUE(body);
    EXPECT_EQ(std::string(body->begin(), body->end()), "hello, world");
    EXPECT_EQ(response.statusCode(), 200);

    // The last argument turns off following redirections. The 302 then counts as a successful
    // answer with a body, just as when a delegate refuses it.
    body = KsURLConnection::sendSynchronousRequest(KsURLRequest(server.url("/redirect")), &response, &error, false);
    ASSERT_TRUE(body);
    EXPECT_EQ(response.statusCode(), 302);

    // A 404 gives no body but an error, and the response is still filled in. The status can thus
    // be read from either.
    EXPECT_FALSE(KsURLConnection::sendSynchronousRequest(KsURLRequest(server.url("/missing")), &response, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->userInfo().findInt(KsURLErrorStatusCodeKey), 404);
    EXPECT_EQ(response.statusCode(), 404);

    // The error's texts carry the URL without its secrets.
    std::string secret = server.url("/missing?token=s3cret#frag");
    secret.insert(secret.find("//") + 2, "user:pa55@");
    EXPECT_FALSE(KsURLConnection::sendSynchronousRequest(KsURLRequest(secret), nullptr, &error));
    ASSERT_TRUE(error);
    // Both texts must lose the password and the value of the query item, yet keep the path and the
    // item's name, so that a log line still tells which request failed.
    for (const std::string& text : {error->localizedDescription(), *error->userInfo().findString(KsURLErrorKey)}) {
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_EQ(text.find("pa55"), std::string::npos) << text;
        EXPECT_NE(text.find("/missing?token="), std::string::npos) << text;
    }

    KsURLRequest capped(server.url("/hello"));
    // The body has 12 bytes and the cap is 4. The load fails as a whole; the first four bytes are
    // not handed out as a short body.
    capped.setMaxBytes(4);
    EXPECT_FALSE(KsURLConnection::sendSynchronousRequest(capped, nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), KsURLErrorDataLengthExceedsMaximum);
}

TEST(KsURLConnectionThreads, ALoadEndsAtItsTimeLimitHoweverTheServerTrickles) {
    TestServer server;
    KsURLRequest request(server.url("/drip"));
    EXPECT_EQ(request.loadTimeLimit(), KsURLRequest::kDefaultLoadTimeLimit);
    // Bytes come every half second, so a limit on the pause between them would not be reached. The
    // limit on the whole load has to end it, after about one second and a few bytes.
    request.setLoadTimeLimit(1.0);
    auto started = std::chrono::steady_clock::now();
    Ref<KsError> error;
    KsURLResponse response;
    std::optional<KsBytes> body = KsURLConnection::sendSynchronousRequest(request, &response, &error);
    EXPECT_FALSE(body);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), KsURLErrorTimedOut) << error->localizedDescription();
    // Well before the server's ten seconds are over.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    server.stop();
}

TEST(KsURLRequest, KeepsItsURLAsGiven) {
    KsURLRequest r("http://h/");
    EXPECT_EQ(r.timeoutInterval(), 60.0);
    // The request itself keeps the user, password and query, since the load needs them. Their
    // removal belongs to the texts made for errors, not to url().
    EXPECT_EQ(KsURLRequest("http://user:pw@127.0.0.1:1/?k=v").url(), "http://user:pw@127.0.0.1:1/?k=v");
}
