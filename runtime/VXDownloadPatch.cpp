/*
 * Carries a download from the execution thread to the run-loop thread and its result back.
 * Starting one stores a connection and an empty buffer; the callbacks fill the buffer, and
 * success, failure or a refused redirect ends in _cleanUp, which fills the result slot. The mutex
 * guards connection, buffer and slot, while atomics let the patch poll without it. Callbacks
 * change this state only for the current connection, so late ones from a cancelled download have
 * no effect. Logging during a download, making the resource, cancelling and releasing a connection
 * happen outside the lock.
 */
#include "runtime/VXDownloadPatch.h"

#include <algorithm>
#include <limits>

#include "graph/GFException.h"
#include "platform/Ks/core/KsError.h"
#include "runtime/VXAbstractPatchClass.h"

VX_REGISTER_ABSTRACT_PATCH_CLASS(VXDownloadPatch)
KS_DEFINE_CLASS(VXURLConnection, KsURLConnection, nullptr)

VXURLConnection::VXURLConnection(KsURLRequest request, VXDownloadPatch* delegate)
    : KsURLConnection(request, delegate), url_(KsURL::URLWithString(request.url())), delegate_(delegate) {}

VXURLConnection::~VXURLConnection() = default;

VXDownloadPatch::VXDownloadPatch() = default;
VXDownloadPatch::~VXDownloadPatch() = default;

namespace {
std::string loggable(const KsURL* url) { return url ? url->loggableString() : std::string(); }
}  // namespace

bool VXDownloadPatch::downloadResource(const KsURL* url) {
    if (!url) GFThrowException(this, "downloadResource:", KsGenericException, "Argument \"%s\" cannot be null", "url");
    const std::string text = url->absoluteString();
    if (text.empty()) {
        logMessage("Failed creating URL download request: %@", loggable(url));
        return false;
    }
    std::lock_guard<std::mutex> lock(urlMutex_);
    // The buffer's presence is the running mark; testing it under the lock keeps two callers from
    // both starting. A result not yet taken stays in its slot until this download ends and
    // replaces it.
    if (urlData_) return false;
    KsRunLoop& loop = runLoop();
    KsURLRequest request(text, KsURLRequestCachePolicy::ReloadIgnoringLocalCacheData, 60.0);
    // The limit is read once here, so changing it later affects the next download only.
    request.setMaxBytes(maximumDownloadBytes());
    // Connection and patch now hold references to each other, which keeps the patch alive while
    // the download runs. Moving urlConnection_ out, in cancelDownload or _cleanUp, is what breaks
    // the cycle.
    Ref<VXURLConnection> connection = makeRef<VXURLConnection>(request, this);
    urlData_ = KsBytes();
    urlDataLength_.store(0, std::memory_order_release);
    progress_.store(0, std::memory_order_release);
    // Set before the start, so that the first callback already finds its connection current.
    urlConnection_ = connection;
    downloading_.store(true, std::memory_order_release);
    connection->scheduleInRunLoop(loop, {KsRunLoopCommonModes});
    connection->start();
    return true;
}

void VXDownloadPatch::cancelDownload() {
    Ref<VXURLConnection> connection;
    {
        std::lock_guard<std::mutex> lock(urlMutex_);
        if (!urlData_) return;
        // With the connection moved out, isCurrent fails for any callback still to come, so
        // nothing is posted. A resource from an earlier download stays available.
        connection = std::move(urlConnection_);
        urlData_.reset();
        downloading_.store(false, std::memory_order_release);
    }
    // Outside the lock: cancel waits for a callback under way, which may be waiting for the lock.
    if (connection) connection->cancel();
}

std::optional<KsValue> VXDownloadPatch::getDownloadedResource() {
    // The usual case, nothing waiting, is answered without the lock.
    if (!resourceWaiting_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard<std::mutex> lock(urlMutex_);
    std::optional<KsValue> resource = std::move(urlResource_);
    // A moved-from optional still holds a value, so it must be reset for a second caller to find
    // nothing.
    urlResource_.reset();
    resourceWaiting_.store(false, std::memory_order_release);
    return resource;
}

KsValue VXDownloadPatch::createResourceWithDownloadedData(const KsBytes&, const KsURL*) {
    GFThrowException(this, "createResourceWithDownloadedData:sourceURL:", KsGenericException,
                     "Function not implemented");
}

void VXDownloadPatch::cleanup(VXContext* context) {
    // Cancelling comes first: were the slot emptied before, a download ending in between could
    // fill it again.
    cancelDownload();
    {
        std::lock_guard<std::mutex> lock(urlMutex_);
        urlResource_.reset();
        resourceWaiting_.store(false, std::memory_order_release);
    }
    needsExecution_.store(false, std::memory_order_release);
    VXRunLoopPatch::cleanup(context);
}

double VXDownloadPatch::nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) {
    // The callbacks only set flags, so the patch asks for a frame at once and polls. The order of
    // the tests matters: _cleanUp raises the waiting flag before it lowers the downloading one, so
    // reading them this way round cannot miss a download that ends in between.
    if (isDownloading() || resourceWaiting_.load(std::memory_order_acquire)) return time;
    return VXRunLoopPatch::nextExecutionTime(context, time, arguments);
}

bool VXDownloadPatch::_execute(double time, const KsDictionary& arguments) {
    // The exchange reads and clears in one step, so an end reported meanwhile is not lost. It
    // precedes the base call so that this execution already sees the mark.
    if (needsExecution_.exchange(false, std::memory_order_acq_rel)) setNeedsExecution();
    return VXRunLoopPatch::_execute(time, arguments);
}

Ref<VXURLConnection> VXDownloadPatch::_cleanUp(const std::optional<KsValue>& resource) {
    // Dropping the buffer allows the next download to start.
    urlData_.reset();
    urlResource_ = resource ? *resource : KsValue::null();
    resourceWaiting_.store(true, std::memory_order_release);
    needsExecution_.store(true, std::memory_order_release);
    // Last, so that whoever sees the download over also sees its resource waiting.
    downloading_.store(false, std::memory_order_release);
    return std::move(urlConnection_);
}

std::optional<KsURLRequest> VXDownloadPatch::willSendRequest(KsURLConnection* connection, const KsURLRequest& request,
                                                             const KsURLResponse&) {
    if (!inSafeMode()) return request;
    // A stale connection is refused silently. Passing this test also shows that the pointer is the
    // patch's own VXURLConnection, on which the cast below relies.
    if (!isCurrentLocking(connection)) return std::nullopt;
    connection->cancel();
    // Logged before the download ends and outside the lock: the log's observers may ask the
    // patch for its state.
    logMessage("Redirections not allowed in safe mode from url \"%@\"",
               loggable(static_cast<VXURLConnection*>(connection)->url()));
    // Declared outside the locked block so that it is released after the unlock: the connection
    // may hold the last reference to the patch, and the patch owns the mutex.
    Ref<VXURLConnection> ended;
    {
        std::lock_guard<std::mutex> lock(urlMutex_);
        // Tested again because the lock was free during the logging; after a cancel in that time
        // no null marker is posted.
        if (isCurrent(connection)) ended = _cleanUp(std::nullopt);
    }
    return std::nullopt;
}

void VXDownloadPatch::didReceiveResponse(KsURLConnection* connection, const KsURLResponse& response) {
    std::lock_guard<std::mutex> lock(urlMutex_);
    if (!isCurrent(connection)) return;
    // An unknown or negative length leaves the stored length at 0, which the other callbacks read
    // as no progress to report.
    const int64_t length = response.expectedContentLength();
    if (length != KsURLResponse::kUnknownLength && length >= 0)
        urlDataLength_.store(static_cast<uint64_t>(length), std::memory_order_release);
}

void VXDownloadPatch::didReceiveData(KsURLConnection* connection, const KsBytes& data) {
    std::lock_guard<std::mutex> lock(urlMutex_);
    if (!isCurrent(connection) || !urlData_) return;
    urlData_->insert(urlData_->end(), data.begin(), data.end());
    const uint64_t expected = urlDataLength_.load(std::memory_order_acquire);
    if (expected != 0) {
        // With 1200 bytes announced, 300 received give 0.25; 1500 would give 1.25 and are capped
        // at 1.
        const double fraction = static_cast<double>(urlData_->size()) / static_cast<double>(expected);
        progress_.store(static_cast<float>(std::min(fraction, 1.0)), std::memory_order_release);
    }
}

void VXDownloadPatch::didFinishLoading(KsURLConnection* connection) {
    std::optional<KsBytes> data;
    Ref<KsURL> source;
    {
        std::lock_guard<std::mutex> lock(urlMutex_);
        if (!isCurrent(connection)) return;
        data = std::move(urlData_);
        // The empty buffer keeps the running mark, so until the resource is ready a new download
        // is refused and a cancel still takes effect.
        urlData_ = KsBytes();  // still downloading until the resource is posted
        // The reference keeps the URL alive if a cancel releases the connection while the resource
        // is being made.
        if (const KsURL* url = urlConnection_->url()) source = Ref<KsURL>(const_cast<KsURL*>(url));
        if (urlDataLength_.load(std::memory_order_acquire) != 0) progress_.store(1.0f, std::memory_order_release);
    }
    // The resource is made outside the lock; a subclass that cannot make one posts nothing.
    std::optional<KsValue> resource;
    if (data) {
        try {
            // Possibly slow subclass code, run on the run-loop thread. A KsException ends here as
            // a log message and leaves the resource empty.
            resource = createResourceWithDownloadedData(*data, source.get());
        } catch (const KsException& e) {
            logMessage("Failed creating resource from url \"%@\": %@", loggable(source.get()), std::string(e.what()));
        }
        // A null result is treated like a failure: _cleanUp gets no resource and stores the null
        // marker.
        if (resource && resource->isNull()) resource.reset();
    }
    Ref<VXURLConnection> ended;
    {
        std::lock_guard<std::mutex> lock(urlMutex_);
        if (!isCurrent(connection)) return;  // cancelled meanwhile
        ended = _cleanUp(resource);
    }
}

void VXDownloadPatch::didFailWithError(KsURLConnection* connection, KsError* error) {
    // Same pattern as the refused redirect: test, log without the lock, then test again before
    // ending the download, since a cancel may have come first.
    if (!isCurrentLocking(connection)) return;
    logMessage("Failed downloading url \"%@\" with error: %@",
               loggable(static_cast<VXURLConnection*>(connection)->url()),
               error ? error->description() : std::string("unknown"));
    Ref<VXURLConnection> ended;
    {
        std::lock_guard<std::mutex> lock(urlMutex_);
        if (isCurrent(connection)) ended = _cleanUp(std::nullopt);
    }
}
