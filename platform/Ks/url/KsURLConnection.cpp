/*
 * Loads http and https URLs with libcurl on one engine thread and reports to a delegate through a
 * scheduler, which decides where the delegate's calls run. submit builds a transfer for one
 * request and queues it at the engine; the transfer's libcurl callbacks turn headers and body into
 * deliver calls, and finish ends the load or, for an accepted redirection, leads to another
 * submit. Scheduler and delegate must be set before start. lock_, cancelled_ and the count of
 * running calls let cancel shut the delegate off. sendSynchronousRequest takes the same path with
 * a queue it runs itself.
 */
#include "platform/Ks/url/KsURLConnection.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/url/KsURL.h"

const char* const KsURLErrorDomain = "KsURLErrorDomain";
const char* const KsURLErrorStatusCodeKey = "KsURLErrorStatusCode";

KS_DEFINE_CLASS(KsURLConnection, KsObject, nullptr)

namespace {

constexpr int kMaxRedirects = 16;

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above ASCII can have; hence the
    // cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isHTTPURL(const std::string& url) {
    std::string l = lower(url.substr(0, 8));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

// The URL goes into the error in its loggable form, both in the description and under its key. A
// status of 0 means that none belongs to the error, and the key is left out.
Ref<KsError> makeError(int64_t code, const std::string& url, const std::string& reason, int status = 0) {
    std::string shown = KsURL::loggableString(url);
    KsDictionary info;
    info.set(KsLocalizedDescriptionKey, KsValue(KsFormat("Failed loading \"%s\": %s", shown.c_str(), reason.c_str())));
    info.set(KsURLErrorKey, KsValue(shown));
    if (status) info.set(KsURLErrorStatusCodeKey, KsValue(int64_t(status)));
    return makeRef<KsError>(KsURLErrorDomain, code, std::move(info));
}

int64_t codeForCurl(CURLcode c) {
    switch (c) {
        case CURLE_OPERATION_TIMEDOUT: return KsURLErrorTimedOut;
        case CURLE_COULDNT_RESOLVE_HOST: return KsURLErrorCannotFindHost;
        case CURLE_COULDNT_CONNECT: return KsURLErrorCannotConnectToHost;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING: return KsURLErrorNetworkConnectionLost;
        case CURLE_UNSUPPORTED_PROTOCOL: return KsURLErrorUnsupportedURL;
        case CURLE_URL_MALFORMAT: return KsURLErrorBadURL;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE: return KsURLErrorSecureConnectionFailed;
        default: return KsURLErrorUnknown;
    }
}

}  // namespace

// One HTTP exchange of a connection (a redirection starts a new one). Lives on the engine thread.
struct KsURLTransfer {
    // Undecided lasts until decide has looked at the headers. Stream passes the body on as it
    // comes, Buffer holds it until the delegate has answered a redirection, and Error drops it.
    enum class Mode { Undecided, Stream, Buffer, Error };

    uint64_t id = 0;
    // Keeps the connection alive while the engine works for it, even when its owner has let go.
    Ref<KsURLConnection> connection;
    KsURLRequest request;
    CURL* easy = nullptr;
    // libcurl writes into this array and keeps its address, as it does that of the transfer
    // itself, so a transfer must stay at one place in memory while its handle exists.
    char errorText[CURL_ERROR_SIZE] = {};
    Mode mode = Mode::Undecided;
    KsDictionary headers;
    KsBytes buffered;
    uint64_t received = 0;
    bool tooLarge = false;
    std::string redirectURL;

    ~KsURLTransfer() {
        if (easy) curl_easy_cleanup(easy);
    }

    KsURLResponse response() const {
        char* effective = nullptr;
        long status = 0;
        char* type = nullptr;
        // Stays negative when the server gave no length, which the response reports as
        // kUnknownLength.
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::string mime = type ? type : "";
        // Parameters are cut off and the case is levelled: "Text/HTML ; charset=utf-8" gives
        // "text/html" once the trailing space is gone.
        mime = lower(mime.substr(0, mime.find(';')));
        while (!mime.empty() && mime.back() == ' ') mime.pop_back();
        return KsURLResponse(effective ? effective : request.url(), static_cast<int>(status), mime,
                             length < 0 ? KsURLResponse::kUnknownLength : static_cast<int64_t>(length), headers);
    }

    // Once the headers are in: stream a success, hold a redirection until the delegate decides,
    // swallow the body of an error status.
    void decide() {
        // Called for each body chunk and again from finish; the first call settles the mode.
        if (mode != Mode::Undecided) return;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        const std::string* location = headers.findString("location");
        // A 3xx status without a Location, such as 304, is not a redirection to follow and goes on
        // to the tests below.
        if (status >= 300 && status < 400 && location && !location->empty()) {
            mode = Mode::Buffer;
            redirectURL = resolve(*location);
        } else if (KsURLResponse::isErrorStatus(static_cast<int>(status))) {
            mode = Mode::Error;
        } else {
            mode = Mode::Stream;
            KsURLResponse r = response();
            // The call runs later, so it takes a copy of the response. The bare pointer c stays
            // valid because deliver holds a reference until the call is done.
            connection->deliver([r, c = connection.get()](KsURLConnectionDelegate* d) { d->didReceiveResponse(c, r); });
        }
    }

    // The Location value resolved against the URL that answered it.
    std::string resolve(const std::string& location) const {
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        CURLU* u = curl_url();
        std::string out;
        if (u && curl_url_set(u, CURLUPART_URL, effective ? effective : request.url().c_str(), 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
            char* full = nullptr;
            if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
                out = full;
                curl_free(full);
            }
        }
        if (u) curl_url_cleanup(u);
        // A relative value that could not be resolved is answered as it came, and finish then
        // refuses it for lack of an http prefix.
        return out.empty() ? location : out;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<KsURLTransfer*>(user);
        std::string line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            t->headers.clear();  // a new response (after 100 Continue, for instance)
        } else if (size_t colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            size_t b = value.find_first_not_of(" \t");
            size_t e = value.find_last_not_of(" \t\r\n");
            // Header names ignore case, so they are stored in lower case, the form in which decide
            // looks for "location".
            t->headers.set(lower(line.substr(0, colon)), b == std::string::npos ? "" : value.substr(b, e - b + 1));
        }
        return size * count;
    }

    static size_t onData(char* data, size_t size, size_t count, void* user) {
        auto* t = static_cast<KsURLTransfer*>(user);
        size_t n = size * count;
        // Taking fewer bytes than offered makes libcurl abort the transfer, so a cancelled load
        // stops here without waiting for the engine to handle its removal.
        if (t->connection->isCancelled()) return 0;
        t->received += n;
        // A body of exactly maxBytes passes, and the chunk that crosses the limit is not
        // delivered. The count belongs to the transfer, so it starts again after a redirection.
        if (t->received > t->request.maxBytes()) {
            t->tooLarge = true;
            return 0;
        }
        // Must come before the mode is read. For a stream it also queues didReceiveResponse ahead
        // of the first data.
        t->decide();
        if (t->mode == Mode::Stream) {
            // libcurl's buffer is valid only during this callback, while the delegate gets the
            // data later; hence the copy.
            KsBytes chunk(data, data + n);
            t->connection->deliver([chunk = std::move(chunk), c = t->connection.get()](KsURLConnectionDelegate* d) {
                d->didReceiveData(c, chunk);
            });
        } else if (t->mode == Mode::Buffer) {
            t->buffered.insert(t->buffered.end(), data, data + n);
        }
        return n;
    }

    void finish(CURLcode result) {
        KsURLConnection* c = connection.get();
        if (result != CURLE_OK) {
            // A body cut off by onData shows up as a write error, so the flag is needed to name
            // the real reason.
            if (tooLarge)
                c->fail(makeError(KsURLErrorDataLengthExceedsMaximum, request.url(),
                                  KsFormat("the body is larger than %llu bytes",
                                           static_cast<unsigned long long>(request.maxBytes()))));
            else
                c->fail(makeError(codeForCurl(result), request.url(),
                                  errorText[0] ? errorText : curl_easy_strerror(result)));
            return;
        }
        // A response without a body has not passed through onData, so its mode is settled here.
        decide();
        KsURLResponse r = response();
        switch (mode) {
            case Mode::Undecided:
            case Mode::Stream:
                c->deliver([c](KsURLConnectionDelegate* d) {
                    // Comes before the delegate's call, so that a loop run started from
                    // didFinishLoading does not wait for this load.
                    c->loadEnded();
                    d->didFinishLoading(c);
                });
                break;
            case Mode::Error: {
                Ref<KsError> e =
                    makeError(KsURLErrorBadServerResponse, r.url(),
                              KsFormat("the server answered with HTTP status %i", r.statusCode()), r.statusCode());
                // The delegate sees the response of the failed request before the error; the body
                // has been dropped.
                c->deliver([c, r](KsURLConnectionDelegate* d) { d->didReceiveResponse(c, r); });
                c->fail(e);
                break;
            }
            case Mode::Buffer:
                if (!isHTTPURL(redirectURL)) {
                    c->fail(makeError(KsURLErrorUnsupportedURL, request.url(),
                                      KsFormat("redirection to \"%s\" refused: only http and https are followed",
                                               KsURL::loggableString(redirectURL).c_str())));
                    break;
                }
                // Copied from this transfer's request, so method, timeouts and size limit carry
                // over and the URL alone changes.
                KsURLRequest next = request;
                next.setURL(redirectURL);
                // By the time this runs the engine may have deleted the transfer, so the call
                // takes what it needs by copy or move and does not touch the transfer.
                c->deliver([c, next, r, body = std::move(buffered)](KsURLConnectionDelegate* d) {
                    std::optional<KsURLRequest> accepted = d->willSendRequest(c, next, r);
                    // The delegate may have cancelled inside willSendRequest; its answer no longer
                    // counts then.
                    if (c->isCancelled()) return;
                    if (accepted) {
                        // Counted for the whole connection across its transfers. With 16
                        // redirections behind it, the next accepted one makes 17 and fails the
                        // load.
                        if (++c->redirects_ > kMaxRedirects) {
                            c->fail(
                                makeError(KsURLErrorHTTPTooManyRedirects, c->original_.url(), "too many redirections"));
                            return;
                        }
                        c->submit(*accepted);
                        return;
                    }
                    // A declined redirection becomes the answer itself, with the held body
                    // delivered in one piece. Cancellation is tested again before the data and
                    // before the end, since the delegate can cancel in the call before.
                    d->didReceiveResponse(c, r);
                    if (!body.empty() && !c->isCancelled()) d->didReceiveData(c, body);
                    c->loadEnded();
                    if (!c->isCancelled()) d->didFinishLoading(c);
                });
                break;
        }
    }
};

namespace {

// The worker thread with the multi handle. Made on first use and kept for the process.
class Engine {
public:
    static Engine& shared() {
        // Allocated and not deleted, so that no static destructor takes the engine away from its
        // detached thread at process exit.
        static Engine* e = new Engine;
        return *e;
    }

    uint64_t add(std::unique_ptr<KsURLTransfer> t) {
        std::lock_guard<std::mutex> guard(lock_);
        // Ids start at 1, which leaves 0 to mean that there is no transfer, as cancel takes it.
        t->id = ++lastId_;
        uint64_t id = t->id;
        adds_.push_back(std::move(t));
        // May be called from any thread. Without it the engine could sleep for up to a second
        // before it sees the new transfer.
        curl_multi_wakeup(multi_);
        return id;
    }

    void remove(uint64_t id) {
        std::lock_guard<std::mutex> guard(lock_);
        removes_.push_back(id);
        curl_multi_wakeup(multi_);
    }

private:
    Engine() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // multi_ has to exist before the thread starts, because run uses it at once.
        multi_ = curl_multi_init();
        std::thread([this] { run(); }).detach();
    }

    void run() {
        while (true) {
            std::vector<std::unique_ptr<KsURLTransfer>> adds;
            std::vector<uint64_t> removes;
            {
                // Held just for the swap. submit takes this lock while it holds a connection's
                // lock, and the libcurl callbacks below need a connection's lock, so keeping it
                // during the transfers could deadlock.
                std::lock_guard<std::mutex> guard(lock_);
                adds.swap(adds_);
                removes.swap(removes_);
            }
            for (auto& t : adds) {
                curl_multi_add_handle(multi_, t->easy);
                uint64_t id = t->id;
                live_[id] = std::move(t);
            }
            // Handled after the additions, so that a transfer added and cancelled within one round
            // is found and removed. The other way round, its removal would be ignored and it would
            // run on.
            for (uint64_t id : removes) {
                auto it = live_.find(id);
                // The transfer may have finished before its cancellation arrived.
                if (it == live_.end()) continue;
                // Must come before the erase, which destroys the transfer and with it the easy
                // handle.
                curl_multi_remove_handle(multi_, it->second->easy);
                live_.erase(it);
            }
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                KsURLTransfer* t = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
                // Read before the handle is removed, because the removal invalidates the memory
                // msg points to.
                CURLcode result = msg->data.result;
                curl_multi_remove_handle(multi_, msg->easy_handle);
                if (!t) continue;
                uint64_t id = t->id;
                // finish still queries the easy handle, so the transfer is erased only afterwards.
                t->finish(result);
                live_.erase(id);
            }
            // Sleeps until there is network activity, a wake-up or a second has passed. A wake-up
            // sent just before this call is not lost: the poll then returns at once.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    std::mutex lock_;
    CURLM* multi_ = nullptr;
    uint64_t lastId_ = 0;
    std::vector<std::unique_ptr<KsURLTransfer>> adds_;
    std::vector<uint64_t> removes_;
    std::map<uint64_t, std::unique_ptr<KsURLTransfer>> live_;  // engine thread only
};

}  // namespace

namespace {

// Hands calls to a run loop through an event descriptor that is a source of the loop in the
// connection's modes: the loop wakes for it, and a run in those modes waits while the load runs.
class RunLoopScheduler final : public KsURLCallbackScheduler {
public:
    RunLoopScheduler(KsRunLoop& loop, const std::vector<std::string>& modes) : state_(std::make_shared<State>()) {
        state_->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // The callback holds the shared state, not the scheduler, because one of its calls may
        // release the connection and so destroy the scheduler while the callback still runs.
        std::shared_ptr<State> state = state_;
        source_ = makeRef<KsRunLoopSource>(state_->fd, KsRunLoopSource::Read, [state](KsRunLoopSource*, uint32_t) {
            uint64_t n;
            // The descriptor does not block, so the read fails once the counter is empty. It is
            // emptied before the calls are taken; in the other order, a call queued in between
            // could lose its wake-up.
            while (::read(state->fd, &n, sizeof n) > 0) {
            }
            std::deque<std::function<void()>> calls;
            {
                std::lock_guard<std::mutex> guard(state->lock);
                calls.swap(state->calls);
            }
            // Run without the lock, as a call may schedule another one.
            for (auto& fn : calls) fn();
        });
        for (const std::string& mode : modes) loop.addSource(source_, mode);
    }
    ~RunLoopScheduler() override {
        // The loop must let go of the descriptor before it is closed, since its number can be
        // reused at once.
        source_->invalidate();
        ::close(state_->fd);
    }
    void schedule(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            state_->calls.push_back(std::move(fn));
        }
        uint64_t one = 1;
        // Written after the call is queued, so that the woken loop finds it. The result can be
        // ignored: if the counter is full, the descriptor is readable anyway.
        [[maybe_unused]] ssize_t n = ::write(state_->fd, &one, sizeof one);
    }
    // The load is over: the loop no longer waits for it.
    void stop() { source_->invalidate(); }

private:
    struct State {
        int fd = -1;
        std::mutex lock;
        std::deque<std::function<void()>> calls;
    };
    std::shared_ptr<State> state_;
    Ref<KsRunLoopSource> source_;
};

}  // namespace

KsURLConnectionDelegate::~KsURLConnectionDelegate() = default;
std::optional<KsURLRequest> KsURLConnectionDelegate::willSendRequest(KsURLConnection*, const KsURLRequest& request,
                                                                     const KsURLResponse&) {
    // By default a redirection is followed as proposed. Answering no value makes the redirection
    // itself the response.
    return request;
}
void KsURLConnectionDelegate::didReceiveResponse(KsURLConnection*, const KsURLResponse&) {}
void KsURLConnectionDelegate::didReceiveData(KsURLConnection*, const KsBytes&) {}
void KsURLConnectionDelegate::didFinishLoading(KsURLConnection*) {}
void KsURLConnectionDelegate::didFailWithError(KsURLConnection*, KsError*) {}

KsURLCallbackScheduler::~KsURLCallbackScheduler() = default;

void KsURLCallbackQueue::schedule(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

bool KsURLCallbackQueue::runOne(double timeoutSeconds) {
    std::function<void()> fn;
    {
        std::unique_lock<std::mutex> guard(lock_);
        // Returns at once when a call is already queued, so with a timeout of 0 it takes what is
        // there without waiting, which drain relies on.
        if (!cv_.wait_for(guard, std::chrono::duration<double>(timeoutSeconds), [this] { return !calls_.empty(); }))
            return false;
        // Taken out under the lock and run after its release, so that the call can schedule on
        // this same queue.
        fn = std::move(calls_.front());
        calls_.pop_front();
    }
    fn();
    return true;
}

size_t KsURLCallbackQueue::drain() {
    // Calls queued by the calls being run are run and counted too.
    size_t n = 0;
    while (runOne(0)) ++n;
    return n;
}

// original_ keeps the request as given, for the time limit and the error about too many
// redirections, while current_ follows the redirections.
KsURLConnection::KsURLConnection(KsURLRequest request, KsURLConnectionDelegate* delegate)
    : original_(request), delegate_(delegate), current_(std::move(request)) {}

KsURLConnection::~KsURLConnection() = default;

void KsURLConnection::scheduleIn(KsURLCallbackScheduler* scheduler) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Ignored once the load has started, because the engine thread may already be using the
    // scheduler. The pointer is not owned: it must stay valid until the load has ended or cancel
    // has returned.
    if (!started_) scheduler_ = scheduler;
}

void KsURLConnection::scheduleInRunLoop(KsRunLoop& loop, std::vector<std::string> modes) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (started_) return;
    if (modes.empty()) modes.push_back(KsDefaultRunLoopMode);
    ownedScheduler_ = std::make_unique<RunLoopScheduler>(loop, modes);
    scheduler_ = ownedScheduler_.get();
}

void KsURLConnection::loadEnded() {
    // The cast of a null pointer gives null, so nothing happens when the connection owns no
    // scheduler.
    if (auto* s = dynamic_cast<RunLoopScheduler*>(ownedScheduler_.get())) s->stop();
}

void KsURLConnection::start() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // A second start, a start after cancel, or one without scheduler or delegate does nothing
        // and reports nothing.
        if (started_ || !scheduler_ || !delegate_ || cancelled_) return;
        started_ = true;
        // The upper bound, about 116 days, keeps a huge limit from overflowing the clock's ticks
        // in the conversion below.
        double limit = std::clamp(original_.loadTimeLimit(), 0.001, 1e7);
        // Fixed once, before submit reads it, so that the redirections of a load share one time
        // limit.
        deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(limit));
    }
    submit(original_);
}

void KsURLConnection::cancel() {
    uint64_t id;
    {
        std::unique_lock<std::recursive_mutex> guard(lock_);
        // Set under the lock under which deliver and submit test it: either they were through
        // before, or they see it and stop.
        cancelled_ = true;
        id = transferId_;
        loadEnded();
        // A delegate call under way on another thread ends before cancel returns; one on this
        // thread is the caller itself.
        if (callingThread_ != std::this_thread::get_id()) callsDone_.wait(guard, [this] { return callsRunning_ == 0; });
    }
    if (id) Engine::shared().remove(id);
}

KsURLRequest KsURLConnection::currentRequest() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return current_;
}

void KsURLConnection::deliver(std::function<void(KsURLConnectionDelegate*)> call) {
    // Goes along with the scheduled call, so the connection lives until that call has run or been
    // dropped.
    Ref<KsURLConnection> self(this);
    // Checked and scheduled under the lock: once cancel returned, nothing reaches the scheduler,
    // which may be gone by then.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (cancelled_) return;
    scheduler_->schedule([self, call = std::move(call)] {
        {
            std::lock_guard<std::recursive_mutex> guard(self->lock_);
            // Tested a second time, since cancel may have come between scheduling and running.
            // Counting the call in the same locked step makes a cancel from another thread wait
            // for its end.
            if (self->cancelled_) return;
            ++self->callsRunning_;
            self->callingThread_ = std::this_thread::get_id();
        }
        // A destructor lowers the count even if the delegate throws; otherwise a later cancel
        // could wait for ever.
        struct Ended {
            KsURLConnection* c;
            ~Ended() {
                std::lock_guard<std::recursive_mutex> guard(c->lock_);
                if (--c->callsRunning_ == 0) {
                    c->callingThread_ = std::thread::id();
                    c->callsDone_.notify_all();
                }
            }
        } ended{self.get()};
        // Without the lock: the delegate may start loads, wait for other threads or cancel.
        call(self->delegate_);
    });
}

void KsURLConnection::fail(Ref<KsError> error) {
    deliver([this, error = std::move(error)](KsURLConnectionDelegate* d) {
        loadEnded();
        d->didFailWithError(this, error.get());
    });
}

// Runs on the thread that called start for the first request, and inside a delegate call for a
// redirection. Errors found here reach the delegate through the scheduler like any other.
void KsURLConnection::submit(const KsURLRequest& request) {
    if (!isHTTPURL(request.url())) {
        fail(makeError(KsURLErrorUnsupportedURL, request.url(), "only http and https URLs are loaded"));
        return;
    }
    auto t = std::make_unique<KsURLTransfer>();
    t->connection = Ref<KsURLConnection>(this);
    t->request = request;
    t->easy = curl_easy_init();
    if (!t->easy) {
        fail(makeError(KsURLErrorUnknown, request.url(), "the transfer could not be created"));
        return;
    }
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, request.url().c_str());
    // Lets the engine get from a finished easy handle back to its transfer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    // Keeps libcurl from using signals for its timeouts, which does not work in a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, so that the delegate sees each
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // The request's timeout serves twice: as the limit for connecting, and as the time a transfer
    // may stall below one byte per second. The second takes whole seconds, so 2.5 gives 2500 ms
    // and 3 s.
    long timeoutMs = static_cast<long>(std::max(0.001, request.timeoutInterval()) * 1000);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(request.timeoutInterval()))));
    // What is left of the whole load's time for this transfer.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    // Has to be caught here, because libcurl takes a timeout of 0 as no limit at all.
    if (left.count() <= 0) {
        fail(makeError(KsURLErrorTimedOut, request.url(), "the load took longer than its time limit"));
        return;
    }
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    if (request.httpMethod() == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    if (request.cachePolicy() == KsURLRequestCachePolicy::ReloadIgnoringLocalCacheData) {
        // libcurl keeps a pointer to the list and does not copy it, so one list is made once,
        // shared by the transfers and not freed.
        static curl_slist* noCache =
            curl_slist_append(curl_slist_append(nullptr, "Cache-Control: no-cache"), "Pragma: no-cache");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, noCache);
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &KsURLTransfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &KsURLTransfer::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    // Held until the id is stored. A cancel that came first makes the transfer be dropped here;
    // one that comes later finds the id to remove.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (cancelled_) return;
    current_ = request;
    transferId_ = Engine::shared().add(std::move(t));
}

std::optional<KsBytes> KsURLConnection::sendSynchronousRequest(const KsURLRequest& request, KsURLResponse* response,
                                                               Ref<KsError>* error, bool allowRedirections) {
    struct Collector final : KsURLConnectionDelegate {
        bool allow = true;
        bool done = false;
        std::optional<KsURLResponse> response;
        Ref<KsError> error;
        KsBytes data;
        std::optional<KsURLRequest> willSendRequest(KsURLConnection*, const KsURLRequest& r,
                                                    const KsURLResponse&) override {
            if (allow) return r;
            return std::nullopt;
        }
        void didReceiveResponse(KsURLConnection*, const KsURLResponse& r) override {
            response = r;
            // Starts afresh, so that the data belongs to the response last reported.
            data.clear();
        }
        void didReceiveData(KsURLConnection*, const KsBytes& d) override {
            data.insert(data.end(), d.begin(), d.end());
        }
        void didFinishLoading(KsURLConnection*) override { done = true; }
        void didFailWithError(KsURLConnection*, KsError* e) override {
            error = Ref<KsError>(e);
            done = true;
        }
    } collector;
    collector.allow = allowRedirections;
    // The delegate's calls run on the calling thread, inside runOne below. Queue and collector are
    // declared before the connection, so they are destroyed after this reference to it.
    KsURLCallbackQueue queue;
    auto connection = makeRef<KsURLConnection>(request, &collector);
    connection->scheduleIn(&queue);
    connection->start();
    while (!collector.done) queue.runOne(1.0);
    // The engine may still hold the connection. Once cancel has returned, nothing reaches the
    // queue or the collector, which both end with this function.
    connection->cancel();
    // Filled in on failure as well when a response came, so the caller can read the status of an
    // HTTP error.
    if (response && collector.response) *response = *collector.response;
    if (collector.error) {
        if (error) *error = collector.error;
        return std::nullopt;
    }
    return collector.data;
}
