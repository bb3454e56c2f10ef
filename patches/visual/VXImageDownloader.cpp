/*
 * Fetches an image from a URL, in the background or synchronously, and shows it on the output. An
 * execution first delivers a finished background download and then, if the URL or the signal input
 * was updated, drops the running download and looks in the caches before it fetches. Each
 * downloader lists its own cache in the context's user info, so others in the same context can
 * find its images. Delivered, cached and directly read images all pass through showImage, which
 * charges them to the context's image account.
 */
#include "patches/visual/VXImageDownloader.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXCache.h"
#include "image/VXImage.h"
#include "patches/common/VXServiceURLPolicy.h"
#include "patches/visual/VXImageAccountPrivate.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/url/KsURL.h"
#include "runtime/VXContext.h"

VX_REGISTER_PATCH_CLASS(VXImageDownloader)

namespace {

std::string lowercase(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 are where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string loggable(const KsURL* url) { return url ? url->loggableString() : std::string("(null)"); }

// The URL as the image metadata keeps it: without user information.
Ref<KsURL> redacted(const KsURL* url) {
    if (!url) return nullptr;
    Ref<KsURL> copy = KsURL::URLWithString(url->redactedString());
    return copy ? copy : Ref<KsURL>(const_cast<KsURL*>(url));
}

// Resuming in the destructor keeps pause and resume paired even when the code between them throws.
struct PausedNotifications {
    explicit PausedNotifications(VXPatch* p) : patch(p) { patch->pauseNotifications(); }
    ~PausedNotifications() { patch->resumeNotifications(); }
    VXPatch* patch;
};

}  // namespace

VXMD5 VXImageDownloader::cacheKeyForURL(const KsURL* url) {
    // A null URL gives the null key, so execute checks the URL before it uses the key for a
    // lookup.
    if (!url) return kVXNullMD5;
    Ref<KsURL> standard = url->standardizedURL();
    const KsURL* u = standard ? standard.get() : url;
    const std::string scheme = lowercase(u->scheme());
    int port = u->port().value_or(-1);
    // An absent port is replaced by the scheme's usual one, so an http URL with port 80 written
    // out and one without it share a key. Other schemes without a port use -1.
    if (port < 0) port = scheme == "http" ? 80 : scheme == "https" ? 443 : -1;
    std::string key = scheme + "://" + lowercase(u->host()) + ":" + std::to_string(port) + u->percentEncodedPath();
    if (std::optional<std::string> query = u->query()) key += "?" + *query;
    return VXMD5WithString(key);
}

void VXImageDownloader::defineProperties() {
    // The static initialiser runs once for the class, however many patches are made.
    static const bool defined = [] {
        KsProperties<VXImageDownloader>(VXImageDownloader::staticClass())
            .add(
                "colorCorrection", [](const VXImageDownloader& p) { return KsValue(p.colorCorrection()); },
                [](VXImageDownloader& p, const KsValue& v) { p.setColorCorrection(v.boolValue()); });
        return true;
    }();
    (void)defined;
}

bool VXImageDownloader::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXDownloadPatch::initWithIdentifier(identifier)) return false;
    // The cache starts off, so the signal input exists.
    std::optional<KsDictionary> attributes = xmlAttributes();
    const KsDictionary* signal = attributes ? attributes->findDict("_signalAttributes") : nullptr;
    // The signal input exists exactly while the cache size is 0; setMaximumCacheSize keeps the two
    // in step. Code that reads signalPort_ must therefore test it for null.
    signalPort_ = static_cast<VXBooleanPort*>(
        createInputWithPortClass(VXBooleanPort::staticClass(), std::string("inputSignal"),
                                 signal ? std::optional<KsDictionary>(*signal) : std::nullopt));
    return signalPort_ != nullptr;
}

void VXImageDownloader::setMaximumCacheSize(uint64_t bytes) {
    if (bytes == maxCacheSize_) return;
    {
        PausedNotifications paused(this);
        if (bytes == 0 && !signalPort_) {
            std::optional<KsDictionary> attributes = xmlAttributes();
            const KsDictionary* signal = attributes ? attributes->findDict("_signalAttributes") : nullptr;
            signalPort_ = static_cast<VXBooleanPort*>(
                createInputWithPortClass(VXBooleanPort::staticClass(), std::string("inputSignal"),
                                         signal ? std::optional<KsDictionary>(*signal) : std::nullopt));
        } else if (bytes != 0 && signalPort_) {
            // Cleared before the port is deleted, so the member never points to a deleted port.
            signalPort_ = nullptr;
            deleteInputForKey("inputSignal");
        }
        maxCacheSize_ = bytes;
    }
    // Called after the inner block, when notifications have been resumed and the port and the size
    // agree again.
    stateUpdated();
    // Outside rendering there is nothing to resize: setup makes the cache with the stored size.
    if (isRendering() && cache_) cache_->setMaximumSize(bytes);
}

void VXImageDownloader::setSynchronousMode(bool on) {
    if (on == synchronous_.load()) return;
    synchronous_ = on;
    stateUpdated();
    // Synchronous executions do not collect background results, so a download still running from
    // the other mode is dropped.
    if (isRendering()) cancelDownload();
}

void VXImageDownloader::setColorCorrection(bool on) {
    if (on == colorCorrection_.load()) return;
    colorCorrection_ = on;
    // Cached images were decorated under the old setting, so they are thrown away and have to be
    // fetched again.
    if (isRendering() && cache_) cache_->removeAllResources();
}

bool VXImageDownloader::setup(VXContext* context) {
    if (!VXDownloadPatch::setup(context)) return false;
    outputImage->setImageValue(KsValue());
    cache_ = VXCache::makeWithMaximumSize(double(maxCacheSize_), 0, nullptr);
    // Remembered because cleanup, the cache lookup and the image account all work on the context
    // given here.
    cacheContext_ = context;
    if (context) {
        KsDictionary& info = context->userInfo();
        // The list is copied, extended and stored back, which keeps the entries of the other
        // downloaders. The cache is listed even at size 0, so a later change of size needs no new
        // entry.
        const KsArray* list = info.findArray(kCachesKey);
        KsArray caches = list ? *list : KsArray();
        caches.push_back(KsValue(cache_));
        info.set(kCachesKey, KsValue(caches));
    }
    return true;
}

void VXImageDownloader::cleanup(VXContext* context) {
    if (cacheContext_) {
        KsDictionary& info = cacheContext_->userInfo();
        if (const KsArray* list = info.findArray(kCachesKey)) {
            KsArray caches;
            for (const KsValue& v : *list)
                if (v.getIfObject() != cache_.get()) caches.push_back(v);
            if (caches.empty())
                info.remove(kCachesKey);
            else
                info.set(kCachesKey, KsValue(caches));
        }
    }
    // Has to come before cacheContext_ is cleared, since the account is found through it. A null
    // context is accepted and does nothing.
    VXImageAccount::giveBackOn(cacheContext_, this);
    cacheContext_ = nullptr;
    cache_ = nullptr;
    VXDownloadPatch::cleanup(context);
}

KsValue VXImageDownloader::createResourceWithDownloadedData(const KsBytes& data, const KsURL* sourceURL) {
    // Empty data is not handed to the decoder and counts as a failed image.
    Ref<VXImage> image = data.empty() ? Ref<VXImage>() : VXImage::makeWithData(data, nullptr);
    if (!image) {
        logMessage("Image creation failed for URL \"%@\"", loggable(sourceURL));
        return KsValue();
    }
    // addToCache relies on both entries: the URL gives the cache key and the byte count the size.
    // An image without them cannot be cached.
    image->setMetadata(KsValue(redacted(sourceURL)), "dataURL", false);
    image->setMetadata(KsValue(uint64_t(data.size()), KsNumberType::UInt64), "dataSize", false);
    // A copy of the restored decoration takes the present colour setting, so the member keeps what
    // the state gave it.
    VXImageSourceDecoration decoration = decoration_;
    decoration.colorCorrection = colorCorrection_.load();
    decoration.apply(image.get());
    return KsValue(image);
}

bool VXImageDownloader::showImage(VXImage* image) {
    // The output's image counts on the composition's account of decoded images, with those of
    // its image loaders: one beyond it is refused, and the output stays empty.
    VXImageAccount* account = VXImageAccount::of(cacheContext_, image != nullptr);
    // Needed for a null image, which never reaches charge: clearing the output must also free what
    // the patch held. An account is made only when there is an image to charge.
    if (account) account->giveBack(this);
    if (image && account && !account->charge(this, VXImageAccount::bytesOfImage(image))) image = nullptr;
    outputImage->setImageValue(image ? KsValue(Ref<VXImage>(image)) : KsValue());
    // The answer tells whether an image is now on the output, and execute uses it as the value of
    // the output signal. A refused image therefore sends no signal.
    return image != nullptr;
}

void VXImageDownloader::addToCache(VXImage* image) {
    if (!image)
        GFThrowException(this, "_addImageToCache:", KsGenericException, "Argument \"%s\" cannot be null", "image");
    std::optional<KsValue> url = image->metadataForKey("dataURL");
    std::optional<KsValue> size = image->metadataForKey("dataSize");
    auto* dataURL = url ? url->getIfObject<KsURL>() : nullptr;
    if (!dataURL || !size)
        GFThrowException(this, "_addImageToCache:", KsGenericException, "Argument \"%s\" cannot be null", "url");
    // The key is computed from the URL in the metadata, while execute looks up by the requested
    // URL. Both go through cacheKeyForURL, so a change to the key must be made there.
    const VXMD5 key = cacheKeyForURL(dataURL);
    if (debuggingMode()) logMessage("Inserting image \"%@\" into cache", dataURL->loggableString());
    // The size counted here is that of the downloaded data, not of the decoded pixels that the
    // image account counts. cache_ must exist, which callers ensure by testing cacheOn first.
    cache_->addResource(image, size->doubleValue(), 1, &key, 1);
}

// Looks in the patch's own cache first, then in those of the other downloaders in the context. A
// hit elsewhere is also added to the own cache, so it is found there first next time and outlives
// the other patch.
Ref<VXImage> VXImageDownloader::cachedImage(const VXMD5& key) {
    auto lookIn = [&key](VXCache* cache) -> Ref<VXImage> {
        if (!cache) return nullptr;
        uint64_t index = 0;
        Ref<VXCache> matching = cache->subcacheMatchingMd5List(&key, &index, 1);
        Ref<KsObject> found = matching ? matching->copyAnyResource() : nullptr;
        return ksCast<VXImage>(found);
    };
    if (Ref<VXImage> own = lookIn(cache_.get())) return own;
    if (!cacheContext_) return nullptr;
    const KsArray* list = cacheContext_->userInfo().findArray(kCachesKey);
    if (!list) return nullptr;
    for (const KsValue& v : *list) {
        auto* other = v.getIfObject<VXCache>();
        if (!other || other == cache_.get()) continue;
        if (Ref<VXImage> image = lookIn(other)) {
            addToCache(image.get());
            return image;
        }
    }
    return nullptr;
}

// Returning the given time asks for an execution now. That happens while a background download
// runs, so that progress and result are picked up, and while the output signal is up, so that the
// next execution can lower it. A new URL or a raised signal input does the same.
double VXImageDownloader::nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) {
    if (!inputURL->stringValue().empty() && ((!synchronousMode() && isDownloading()) || outputSignal->booleanValue()))
        return time;
    if (inputURL->wasUpdated()) return time;
    if (signalPort_ && signalPort_->booleanValue() && signalPort_->wasUpdated()) return time;
    return VXDownloadPatch::nextExecutionTime(context, time, arguments);
}

// Delivery comes before the trigger, so a download that has just finished is shown and cached even
// if the same execution starts another. Progress is set last: the download's fraction, at most 1,
// while one runs, otherwise 1 with an image on the output and 0 without.
bool VXImageDownloader::execute(VXContext*, double, const KsDictionary&) {
    const bool debug = debuggingMode();
    const bool cacheOn = maxCacheSize_ != 0 && cache_;
    // 1. Deliver.
    if (synchronousMode()) {
        outputSignal->setBooleanValue(false);
    } else if (std::optional<KsValue> resource = getDownloadedResource()) {
        // A result that holds no image stands for a failed download or decode: the output is
        // emptied and no signal is sent.
        auto* image = resource->getIfObject<VXImage>();
        if (!image) {
            showImage(nullptr);
            outputSignal->setBooleanValue(false);
        } else {
            // Cached before it is shown, so an image that the account refuses is still added to
            // the cache.
            if (cacheOn)
                addToCache(image);
            else if (debug)
                logMessage("Image downloaded");
            outputSignal->setBooleanValue(showImage(image));
        }
    } else {
        outputSignal->setBooleanValue(false);
    }
    // 2. Trigger.
    const bool triggered =
        (signalPort_ && signalPort_->wasUpdated() && signalPort_->booleanValue()) || inputURL->wasUpdated();
    if (triggered) {
        // The earlier request is given up first, so its result cannot replace that of the new URL.
        cancelDownload();
        Ref<KsURL> url = VXServiceDocumentURL(this, inputURL->stringValue());
        VXMD5 key = cacheKeyForURL(url.get());
        // The caches are searched only when this patch's own cache is on, even if others in the
        // context hold the image.
        Ref<VXImage> hit = url && cacheOn ? cachedImage(key) : nullptr;
        if (!url) {
            showImage(nullptr);
        } else if (hit) {
            if (debug) logMessage("Retrieving image \"%@\" from cache", url->loggableString());
            outputSignal->setBooleanValue(showImage(hit.get()));
        } else if (!synchronousMode() && !url->isFileURL()) {
            // While the download runs the previous image stays on the output; only a failed start
            // clears it.
            if (downloadResource(url.get())) {
                if (debug) logMessage("Downloading image \"%@\"", url->loggableString());
            } else {
                logMessage("Failed starting image download for URL \"%@\"", url->loggableString());
                showImage(nullptr);
            }
        } else {
            // Synchronous mode, and files (read directly: the background connection fetches
            // only http and https).
            Ref<KsError> error;
            // Blocks the execution until the data is there, and passes on the same maximum of
            // bytes that the patch sets for downloads.
            std::optional<KsBytes> data = dataWithContentsOfURL(url.get(), &error, maximumDownloadBytes());
            if (!data && error)
                logMessage("Failed downloading image from URL \"%@\": %@", url->loggableString(),
                           error->localizedDescription());
            KsValue made = data ? createResourceWithDownloadedData(*data, url.get()) : KsValue();
            auto* image = made.getIfObject<VXImage>();
            if (!image) {
                showImage(nullptr);
            } else {
                if (debug) logMessage("Downloaded image from URL \"%@\"", url->loggableString());
                if (cacheOn) addToCache(image);
                outputSignal->setBooleanValue(showImage(image));
            }
        }
    }
    // 6. Progress.
    if (isDownloading())
        outputProgress->setDoubleValue(std::min(1.0, double(downloadProgress())));
    else
        outputProgress->setDoubleValue(outputImage->imageValue() ? 1 : 0);
    return true;
}

std::optional<KsDictionary> VXImageDownloader::state() const {
    std::optional<KsDictionary> state = VXDownloadPatch::state();
    if (!state) return state;
    state->set("synchronous", KsValue(synchronousMode()));
    state->set("useCache", KsValue(maxCacheSize_ != 0));
    // Both keys are written, but on restoring a numeric size decides and "useCache" is read only
    // without one.
    state->set("maxCacheSize", KsValue(maxCacheSize_, KsNumberType::UInt64));
    return state;
}

bool VXImageDownloader::setState(const KsDictionary& state) {
    const bool ok = VXDownloadPatch::setState(state);
    // The setters are used instead of the members so that their side effects run: a cache size
    // also adds or removes the signal input.
    if (std::optional<bool> on = state.findBool("synchronous")) setSynchronousMode(*on);
    if (const KsValue* size = state.find("maxCacheSize"); size && size->isNumeric()) {
        // A file may hold any number: sizes past the largest byte count saturate, others below 1 are 0.
        const double bytes = size->doubleValue();
        // The bound is 2^64, the first value the cast cannot hold. The negated test sends NaN to 0
        // along with negative numbers, and 0.5 is cut to 0, which turns the cache off.
        setMaximumCacheSize(!(bytes > 0) ? 0 : bytes >= 18446744073709551616.0 ? UINT64_MAX : uint64_t(bytes));
    } else if (std::optional<bool> use = state.findBool("useCache"))
        setMaximumCacheSize(*use ? kDefaultCacheSize : 0);
    // A state without this key turns colour correction on, whatever was set before.
    if (!state.find("colorCorrection")) setColorCorrection(true);
    decoration_.readState(state);
    return ok;
}
