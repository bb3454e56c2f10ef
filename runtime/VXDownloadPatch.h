#pragma once
// A patch base that downloads one resource at a time on the shared run-loop thread, with
// progress and a single-slot result. Subclasses turn the downloaded bytes into their resource in
// createResourceWithDownloadedData. A failed or refused download leaves the null marker
// (KsValue::null()) as the resource; the patch learns of it when it next executes.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/Ks/url/KsURL.h"
#include "platform/Ks/url/KsURLConnection.h"
#include "runtime/VXRunLoopPatch.h"

class VXDownloadPatch;

// A connection that keeps its URL and its delegate alive for its whole life.
class VXURLConnection : public KsURLConnection {
    KS_DECLARE_CLASS(VXURLConnection)
public:
    VXURLConnection(KsURLRequest request, VXDownloadPatch* delegate);
    const KsURL* url() const { return url_.get(); }

protected:
    ~VXURLConnection() override;

private:
    Ref<KsURL> url_;
    Ref<VXDownloadPatch> delegate_;
};

class VXDownloadPatch : public VXRunLoopPatch, public KsURLConnectionDelegate {
    VX_PATCH_CLASS(VXDownloadPatch, VXRunLoopPatch)
    static void describeClass(VXPatchClassBuilder& c) { c.allowsSubpatches(true); }

public:
    // Starts downloading `url` (the patch must be set up); false when a download runs already
    // or no request could be made. A null URL raises.
    bool downloadResource(const KsURL* url);
    bool isDownloading() const { return downloading_.load(std::memory_order_acquire); }
    // The fraction received, 0 to 1; it moves only when the server announced a length.
    float downloadProgress() const { return progress_.load(std::memory_order_acquire); }
    // Stops the running download; no resource is posted for it.
    void cancelDownload();
    // The largest body a download may have; a larger one fails the download with an error
    // (KsURLErrorDataLengthExceedsMaximum) and posts the null marker.
    uint64_t maximumDownloadBytes() const { return maxBytes_.load(std::memory_order_acquire); }
    void setMaximumDownloadBytes(uint64_t bytes) { maxBytes_.store(bytes, std::memory_order_release); }
    // Takes the finished resource out: nothing when there is none, the null marker after a
    // failed or refused download.
    std::optional<KsValue> getDownloadedResource();
    // The resource made of the downloaded bytes; the base raises "Function not implemented".
    virtual KsValue createResourceWithDownloadedData(const KsBytes& data, const KsURL* sourceURL);

    void cleanup(VXContext* context) override;
    // Executes again now while a download runs or a resource waits.
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    // A download that ended on the run-loop thread marks the patch for execution here, on the
    // execution thread.
    bool _execute(double time, const KsDictionary& arguments) override;

    // Connection callbacks, on the shared run-loop thread.
    std::optional<KsURLRequest> willSendRequest(KsURLConnection* connection, const KsURLRequest& request,
                                                const KsURLResponse& redirectResponse) override;
    void didReceiveResponse(KsURLConnection* connection, const KsURLResponse& response) override;
    void didReceiveData(KsURLConnection* connection, const KsBytes& data) override;
    void didFinishLoading(KsURLConnection* connection) override;
    void didFailWithError(KsURLConnection* connection, KsError* error) override;

protected:
    VXDownloadPatch();
    ~VXDownloadPatch() override;

private:
    // Ends the current download with `resource`, or the null marker when there is none. Under
    // the lock; answers the connection to release outside it.
    Ref<VXURLConnection> _cleanUp(const std::optional<KsValue>& resource);
    // Whether `connection` is the running download's: under the lock, and the locking form.
    bool isCurrent(KsURLConnection* connection) const { return connection && connection == urlConnection_.get(); }
    bool isCurrentLocking(KsURLConnection* connection) const {
        std::lock_guard<std::mutex> lock(urlMutex_);
        return isCurrent(connection);
    }

    mutable std::mutex urlMutex_;
    Ref<VXURLConnection> urlConnection_;
    std::optional<KsBytes> urlData_;  // present exactly while a download runs
    std::atomic<uint64_t> urlDataLength_{0};
    std::atomic<float> progress_{0};
    std::optional<KsValue> urlResource_;
    std::atomic<bool> downloading_{false};
    std::atomic<bool> resourceWaiting_{false};
    std::atomic<bool> needsExecution_{false};
    std::atomic<uint64_t> maxBytes_{KsURLRequest::kDefaultMaxBytes};
};
