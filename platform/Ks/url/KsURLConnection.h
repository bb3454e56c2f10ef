#pragma once
// Loading http and https URLs. Transfers run on one shared worker thread that drives a libcurl
// multi handle; the delegate's calls are handed to the scheduler the connection was scheduled on
// and run there, one at a time and in order: redirections (which the delegate may refuse), the
// response, data, then finish or failure. Redirects are followed by the connection itself so
// that the delegate sees each one, and only to http and https; certificates are verified.
//
// A status of 400 and above fails the load after its response, without the body.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/url/KsURLRequest.h"
#include "platform/Ks/url/KsURLResponse.h"

extern const char* const KsURLErrorDomain;

enum KsURLErrorCode : int64_t {
    KsURLErrorUnknown = -1,
    KsURLErrorCancelled = -999,
    KsURLErrorBadURL = -1000,
    KsURLErrorTimedOut = -1001,
    KsURLErrorUnsupportedURL = -1002,
    KsURLErrorCannotFindHost = -1003,
    KsURLErrorCannotConnectToHost = -1004,
    KsURLErrorNetworkConnectionLost = -1005,
    KsURLErrorHTTPTooManyRedirects = -1007,
    KsURLErrorBadServerResponse = -1011,
    KsURLErrorSecureConnectionFailed = -1200,
    KsURLErrorDataLengthExceedsMaximum = -1103,
};

// Failures are KsError values of KsURLErrorDomain. Their description names the URL without its
// secrets; the user info holds the URL under KsURLErrorKey as KsURL::loggableString shows it and, for
// an error status (code KsURLErrorBadServerResponse), the status under KsURLErrorStatusCodeKey.
extern const char* const KsURLErrorStatusCodeKey;  // "KsURLErrorStatusCode"

class KsURLConnection;
class KsRunLoop;

class KsURLConnectionDelegate {
public:
    virtual ~KsURLConnectionDelegate();
    // A redirection to `request`, answered by `redirectResponse`. Answer the request to follow
    // (possibly changed) or nothing to refuse it: the redirect response then becomes the final
    // response, with its body.
    virtual std::optional<KsURLRequest> willSendRequest(KsURLConnection* connection, const KsURLRequest& request,
                                                        const KsURLResponse& redirectResponse);
    virtual void didReceiveResponse(KsURLConnection* connection, const KsURLResponse& response);
    virtual void didReceiveData(KsURLConnection* connection, const KsBytes& data);
    virtual void didFinishLoading(KsURLConnection* connection);
    virtual void didFailWithError(KsURLConnection* connection, KsError* error);
};

// Where a connection's delegate calls run. Any thread may schedule.
class KsURLCallbackScheduler {
public:
    virtual ~KsURLCallbackScheduler();
    virtual void schedule(std::function<void()> fn) = 0;
};

// A scheduler that its owner drains on its own thread.
class KsURLCallbackQueue final : public KsURLCallbackScheduler {
public:
    void schedule(std::function<void()> fn) override;
    // Runs one scheduled call, waiting up to `timeoutSeconds` for one; false when none came.
    bool runOne(double timeoutSeconds);
    // Runs what is scheduled now, without waiting.
    size_t drain();

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> calls_;
};

class KsURLConnection : public KsObject {
    KS_DECLARE_CLASS(KsURLConnection)
public:
    // The delegate and the scheduler are borrowed: both must outlive the load (until finish,
    // failure or cancel).
    KsURLConnection(KsURLRequest request, KsURLConnectionDelegate* delegate);

    // Before start; a connection without a scheduler does not start.
    void scheduleIn(KsURLCallbackScheduler* scheduler);
    // Delegate calls run on `loop`'s thread while it runs one of `modes`. While the load runs the
    // connection is a source of the loop in those modes, so a run in them waits for it.
    void scheduleInRunLoop(KsRunLoop& loop, std::vector<std::string> modes);
    // Starts the load; later calls do nothing. A URL that is not http or https fails at once
    // (through the delegate).
    void start();
    // Stops the load: no delegate call begins after cancel returns. Any thread.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

    const KsURLRequest& originalRequest() const { return original_; }
    // The request being loaded (the last accepted redirection).
    KsURLRequest currentRequest() const;

    // Loads on the calling thread and answers the body, or nothing with the error (and the
    // response, when one came). Refused redirections answer the redirect's own body.
    static std::optional<KsBytes> sendSynchronousRequest(const KsURLRequest& request, KsURLResponse* response,
                                                         Ref<KsError>* error, bool allowRedirections = true);

protected:
    ~KsURLConnection() override;

private:
    friend struct KsURLTransfer;
    // Runs a delegate call on the scheduler unless the connection was cancelled meanwhile.
    void deliver(std::function<void(KsURLConnectionDelegate*)> call);
    void submit(const KsURLRequest& request);
    void fail(Ref<KsError> error);
    void loadEnded();

    KsURLRequest original_;
    KsURLConnectionDelegate* delegate_;
    KsURLCallbackScheduler* scheduler_ = nullptr;
    std::unique_ptr<KsURLCallbackScheduler> ownedScheduler_;
    mutable std::recursive_mutex lock_;
    // Delegate calls under way (nested ones count too) and the thread they run on; cancel from
    // another thread waits until they are over. No lock is held while the delegate runs.
    std::condition_variable_any callsDone_;
    int callsRunning_ = 0;
    std::thread::id callingThread_;
    KsURLRequest current_;
    std::atomic<bool> cancelled_{false};
    bool started_ = false;
    int redirects_ = 0;
    std::chrono::steady_clock::time_point deadline_;  // of the whole load, set at start
    uint64_t transferId_ = 0;
};
