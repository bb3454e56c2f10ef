#pragma once
// Fetches an image from a URL, in the background on the shared run-loop thread or, in
// synchronous mode, during the execution, with an optional cache shared by all downloaders set
// up on one rendering context. A new image arrives with a one-frame signal.
//
// Cache entries are keyed by the whole URL without its user information (scheme and host in
// lower case, the effective port, path and query), so that two sites never share an entry. URLs
// reach logs and image metadata without user information either. Bodies are capped (64 MiB by
// default); in safe mode only http, https and files beside the composition are read.

#include <atomic>
#include <cstdint>
#include <string>

#include "graph/VXMD5.h"
#include "image/VXImagePort.h"
#include "patches/visual/VXImageLoader.h"
#include "runtime/VXDownloadPatch.h"
#include "runtime/VXScalarPorts.h"

class VXCache;
class VXImage;

class VXImageDownloader : public VXDownloadPatch {
    VX_PATCH_CLASS(VXImageDownloader, VXDownloadPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXImageDownloaderUI");
        c.executionMode(kVXExecutionModeProvider);
        c.safe();
        c.stateVersion(1);
        c.stateKeys({"colorCorrection"});
        c.port("inputURL", &VXImageDownloader::inputURL);
        c.port("outputImage", &VXImageDownloader::outputImage);
        c.port("outputProgress", &VXImageDownloader::outputProgress);
        c.port("outputSignal", &VXImageDownloader::outputSignal);
    }
    static void defineProperties();
    // The key of the rendering context's user info that lists the caches of its downloaders.
    static constexpr const char* kCachesKey = "VXImageDownloader.caches";
    static constexpr uint64_t kDefaultCacheSize = 8388608;
    // The cache key of a URL (see above); the null digest for none.
    static VXMD5 cacheKeyForURL(const KsURL* url);

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    double nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    KsValue createResourceWithDownloadedData(const KsBytes& data, const KsURL* sourceURL) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    uint64_t maximumCacheSize() const { return maxCacheSize_; }
    void setMaximumCacheSize(uint64_t bytes);
    bool synchronousMode() const { return synchronous_.load(); }
    void setSynchronousMode(bool on);
    bool colorCorrection() const { return colorCorrection_.load(); }
    void setColorCorrection(bool on);
    VXCache* cache() const { return cache_.get(); }

    VXStringPort* inputURL = nullptr;
    VXImagePort* outputImage = nullptr;
    VXNumberPort* outputProgress = nullptr;
    VXBooleanPort* outputSignal = nullptr;
    // Present while the cache is off.
    VXBooleanPort* signalPort() const { return signalPort_; }

private:
    // Shows `image` (or nothing) on the output; answers whether an image is shown.
    bool showImage(VXImage* image);
    void addToCache(VXImage* image);
    Ref<VXImage> cachedImage(const VXMD5& key);

    VXBooleanPort* signalPort_ = nullptr;
    uint64_t maxCacheSize_ = 0;
    std::atomic<bool> synchronous_{false};
    std::atomic<bool> colorCorrection_{true};
    VXImageSourceDecoration decoration_;  // the texture fields; set only while not rendering
    Ref<VXCache> cache_;
    VXContext* cacheContext_ = nullptr;
};
