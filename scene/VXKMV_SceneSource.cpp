/*
 * Loads scenes, library entries and properties of a 3-D document through a single engine scene
 * source, opened from a URL or from data. When the options allow it, a URL that is not a file is
 * fetched by a block on a serial queue, which the factory starts; a load then waits for the block,
 * which gives the body to the engine source before it signals. Loads run through the handler form
 * of sceneWithOptions, which remembers the last scene with a copy of its options, and library
 * lookups may trigger a load through loadOnce. A lock guards the fetch record only, so loads on
 * one source must not overlap.
 */
#include "scene/VXKMV_SceneSource.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/animation/TVXAnimationGroup.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/core/TVXCamera.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNode.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "platform/Ks/url/KsURLConnection.h"
#include "platform/KsApp/KsImage.h"
#include "platform/Ly/LyAnimation.h"
#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_AnimationConversion.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_KitUtilities.h"

const char* const kSceneSourceSceneIndexKey = "kSceneSourceSceneIndexKey";
const char* const kSceneSourceUseSafeMode = "kSceneSourceUseSafeMode";
const char* const kSceneSourceAllowNetworkAssets = "kSceneSourceAllowNetworkAssets";
// This name and the next are asked of propertyForKey, which computes their values; they are not
// load options.
const char* const kSceneSourceGeometryMemoryKey = "geometryMemory";
const char* const kSceneSourceTextureMemoryKey = "textureMemory";
// Looked up in the user info of an engine error and copied under the same key by
// translateLoadError.
const char* const kSceneSourceDetailedErrorsKey = "VXKMV_DetailedErrorsKey";
const char* const kSceneSourceDownloadTimeoutKey = "kSceneSourceDownloadTimeout";
const char* const kSceneSourceDownloadTimeLimitKey = "kSceneSourceDownloadTimeLimit";
const char* const kSceneSourceDownloadMaximumBytesKey = "kSceneSourceDownloadMaximumBytes";

KS_DEFINE_CLASS(VXKMV_SceneSource, KsObject, nullptr)

namespace {

// A missing dictionary reads the same as a missing key, so callers need no null check of their
// own.
RfTypeRef optionValue(RfDictionaryRef options, const char* key) {
    if (!options) return nullptr;
    return static_cast<RfTypeRef>(options->getString(key));
}

// A number is true when it reads as an integer other than 0, so 1 works as well as a boolean true;
// a missing value is false, which keeps both safe mode and network access off by default.
bool optionBool(RfDictionaryRef options, const char* key) {
    RfTypeRef value = optionValue(options, key);
    if (!value) return false;
    if (RfGetTypeID(value) == RfNumberGetTypeID()) {
        int64_t n = 0;
        return RfNumberGetValue(value, kRfNumberSInt64Type, &n) && n != 0;
    }
    return RfBooleanGetValue(value);
}

// Text such as "60" is not converted: it gives no value, just like a missing key, and the caller
// then falls back to its default.
std::optional<double> optionNumber(RfDictionaryRef options, const char* key) {
    RfTypeRef value = optionValue(options, key);
    if (!value || RfGetTypeID(value) != RfNumberGetTypeID()) return std::nullopt;
    double d = 0;
    if (!RfNumberGetValue(value, kRfNumberFloat64Type, &d)) return std::nullopt;
    return d;
}

// A missing option, a value that is not a number and a negative number such as -3 all select scene
// 0 instead of failing the load.
RfIndex sceneIndexOf(RfDictionaryRef options) {
    RfTypeRef value = optionValue(options, kSceneSourceSceneIndexKey);
    int64_t index = 0;
    if (!value || RfGetTypeID(value) != RfNumberGetTypeID() || !RfNumberGetValue(value, kRfNumberSInt64Type, &index) ||
        index < 0) {
        return 0;
    }
    return static_cast<RfIndex>(index);
}

// Decides whether a cached scene may be reused. With equal counts, finding each pair of a in b is
// enough to prove the dictionaries equal: one pair against two fails on the count alone, before
// any value is compared.
bool sameOptions(RfDictionaryRef a, RfDictionaryRef b) {
    if (a == b) return true;
    if (!a || !b || a->count() != b->count()) return false;
    bool equal = true;
    a->forEach([&](const void* key, const void* value) {
        // Told apart from the value, so that a key missing in b is a difference whatever get
        // returns for it.
        bool found = false;
        const void* other = b->get(key, &found);
        if (!found || !RfEqual(static_cast<RfTypeRef>(value), static_cast<RfTypeRef>(other))) equal = false;
    });
    return equal;
}

// The engine kinds a class token stands for; the second kind is accepted by entry look-ups only.
struct KindOfClass {
    RfTypeID kind = 0;
    // Zero means that there is no second kind; entryWithIdentifier tests for it before comparing.
    RfTypeID alsoAccepted = 0;
    // Used in the mismatch message, where its first letter also picks "a" or "an".
    const char* noun = nullptr;
};

// Classes are compared by identity, so a subclass of a listed class is not recognised and gives no
// value, as null does.
std::optional<KindOfClass> kindOfClass(const KsClass* kind) {
    if (!kind) return std::nullopt;
    if (kind == VXKMV_Geometry::staticClass()) return KindOfClass{VXTVX_GeometryGetTypeID(), 0, "geometry"};
    if (kind == VXKMV_Node::staticClass()) return KindOfClass{TVXNodeGetTypeID(), 0, "node"};
    if (kind == VXKMV_Light::staticClass()) return KindOfClass{TVXLightGetTypeID(), 0, "light"};
    if (kind == VXKMV_Camera::staticClass()) return KindOfClass{TVXCameraGetTypeID(), 0, "camera"};
    if (kind == VXKMV_Scene::staticClass()) return KindOfClass{TVXSceneGetTypeID(), 0, "scene"};
    if (kind == KsImage::staticClass()) return KindOfClass{TVXImageGetTypeID(), 0, "image"};
    if (kind == LyAnimation::staticClass()) {
        return KindOfClass{TVXAnimationGroupGetTypeID(), TVXKeyframedAnimationGetTypeID(), "animation"};
    }
    return std::nullopt;
}

// An image without a URL gives none, and each call reads the file again because nothing is cached
// here.
Ref<KsObject> imageEntry(TVXImage* image) {
    KsURL* url = TVXImageGetURL(image);
    if (!url) return nullptr;
    // Only a local file is read: an entry never starts a fetch of its own.
    if (!url->isFileURL()) return nullptr;
    return KsImage::makeWithContentsOfFile(url->path());
}

}  // namespace

// The fetch of a network document, shared with the block that runs it so that a source may go
// while its fetch is under way.
struct VXKMV_SceneSource::Download {
    // Guards finished and abandoned, and the moment the body enters the engine source. The fields
    // started, waitSeconds and queue are set before the block is queued and before the factory
    // hands out the source.
    std::mutex lock;
    std::condition_variable done;
    bool started = false;
    bool finished = false;
    // Set by a load whose wait ran out and never cleared, so a body that arrives later is dropped.
    bool abandoned = false;
    double waitSeconds = 0;
    Ref<KsDispatchQueue> queue;
};

// The URL wins when there is one; otherwise the data is used. The options are kept by reference,
// not copied, and loadOnce later loads with that same dictionary. The engine may refuse the input,
// so both factories check source_ before they return the object.
VXKMV_SceneSource::VXKMV_SceneSource(const KsURL* url, RfTypeRef data, RfDictionaryRef options)
    : url_(const_cast<KsURL*>(url)),
      creationOptions_(const_cast<RfDictionary*>(options)),
      download_(std::make_shared<Download>()) {
    source_ = url ? TVXSceneSourceCreateWithURL(url, options) : TVXSceneSourceCreateWithData(data, options);
}

// Does not wait for a running fetch: the block holds its own references to the record and to the
// engine source.
VXKMV_SceneSource::~VXKMV_SceneSource() = default;

Ref<VXKMV_SceneSource> VXKMV_SceneSource::sceneSourceWithURL(const KsURL* url, RfDictionaryRef options) {
    if (!url) return nullptr;
    Ref<VXKMV_SceneSource> source = Ref<VXKMV_SceneSource>::adopt(new VXKMV_SceneSource(url, nullptr, options));
    if (!source->source_) return nullptr;
    // Comes after the check of source_, because the block needs an engine source to deliver to.
    source->startDownloadIfAllowed();
    return source;
}

Ref<VXKMV_SceneSource> VXKMV_SceneSource::sceneSourceWithData(RfTypeRef data, RfDictionaryRef options) {
    if (!data) return nullptr;
    Ref<VXKMV_SceneSource> source = Ref<VXKMV_SceneSource>::adopt(new VXKMV_SceneSource(nullptr, data, options));
    if (!source->source_) return nullptr;
    return source;
}

const std::vector<std::string>& VXKMV_SceneSource::sceneTypes() {
    static const std::vector<std::string> types{"org.khronos.collada.digital-asset-exchange"};
    return types;
}

const std::vector<std::string>& VXKMV_SceneSource::sceneFileTypes() {
    static const std::vector<std::string> types{"dae"};
    return types;
}

// A source made from data has no URL and counts as local, so its loads never wait.
bool VXKMV_SceneSource::isRemote() const { return url_ && !url_->isFileURL(); }

// Both refusals leave started false, so a later load does not wait and fails at once unless the
// engine source already has data. Safe mode is tested first and wins even when network access is
// allowed.
void VXKMV_SceneSource::startDownloadIfAllowed() {
    if (!isRemote()) return;
    RfDictionaryRef options = creationOptions_.get();
    if (optionBool(options, kSceneSourceUseSafeMode)) {
        VXKMV_LOG_WARN("Safe mode enabled, preventing the download of a network asset %@", url_.get());
        return;
    }
    if (!optionBool(options, kSceneSourceAllowNetworkAssets)) {
        VXKMV_LOG_WARN("Network access not allowed, not downloading the network asset %@", url_.get());
        return;
    }
    KsURLRequest request(url_->absoluteString(), KsURLRequestCachePolicy::UseProtocolCachePolicy,
                         optionNumber(options, kSceneSourceDownloadTimeoutKey).value_or(kDefaultDownloadTimeout));
    request.setLoadTimeLimit(
        optionNumber(options, kSceneSourceDownloadTimeLimitKey).value_or(kDefaultDownloadTimeLimit));
    std::optional<double> cap = optionNumber(options, kSceneSourceDownloadMaximumBytesKey);
    // Zero, a negative number or a missing option gives the default of 256 * 1048576 = 268435456
    // bytes, so a cap of 0 does not mean "no limit".
    request.setMaxBytes(cap && *cap > 0 ? static_cast<uint64_t>(*cap) : kDefaultDownloadMaximumBytes);

    std::shared_ptr<Download> download = download_;
    download->started = true;
    // The load gives the fetch its whole time limit and a little more for the hand-over.
    download->waitSeconds = request.loadTimeLimit() + 1.0;
    download->queue = KsDispatchQueue::makeSerial("VXKMV_SceneSource download");
    // Captured in place of this, since the wrapper may be destroyed while the request runs.
    Ref<TVXSceneSource> engineSource = source_;
    download->queue->async([download, engineSource, request]() {
        Ref<KsError> error;
        std::optional<KsBytes> body = KsURLConnection::sendSynchronousRequest(request, nullptr, &error);
        if (!body && error) VXKMV_LOG_ERR("The download of a network asset failed: %@", error.get());
        // Taken only after the request has returned; holding it during the transfer would keep a
        // waiting load from timing out.
        std::lock_guard<std::mutex> hold(download->lock);
        // A load that stopped waiting has reported the failure; late data would change the
        // source under a later load.
        if (body && !download->abandoned) {
            Ref<RfData> data = RfDataCreate(kRfAllocatorDefault, reinterpret_cast<const uint8_t*>(body->data()),
                                            static_cast<RfIndex>(body->size()));
            TVXSceneSourceSetData(engineSource.get(), data.get());
        }
        // Set for a failed request too, so that a waiting load wakes at once and finds no data. It
        // must follow the hand-over, because a waiter takes it as the sign that the data is in
        // place.
        download->finished = true;
        download->done.notify_all();
    });
}

// The answer rests on the data and not on the wait: a fetch that finished with an error, one that
// was refused and one that timed out all end with no data in the engine source.
bool VXKMV_SceneSource::waitForDownload() {
    Download& download = *download_;
    std::unique_lock<std::mutex> hold(download.lock);
    if (download.started) {
        // With the default limit the wait lasts at most 120 + 1 = 121 seconds. The predicate
        // covers a fetch that finished before the wait began, whose notification would otherwise
        // be missed, as well as spurious wake-ups.
        if (!download.done.wait_for(hold, std::chrono::duration<double>(download.waitSeconds),
                                    [&] { return download.finished; })) {
            // The lock is held again here, so the block cannot slip its data in between the
            // time-out and this flag.
            download.abandoned = true;
        }
    }
    return TVXSceneSourceGetData(source_.get()) != nullptr;
}

const KsURL* VXKMV_SceneSource::url() const { return TVXSceneSourceGetURL(source_.get()); }
RfTypeRef VXKMV_SceneSource::data() const { return TVXSceneSourceGetData(source_.get()); }
RfIndex VXKMV_SceneSource::sceneCount() const { return TVXSceneSourceGetSceneCount(source_.get()); }
int32_t VXKMV_SceneSource::sourceStatus() const { return TVXSceneSourceGetStatus(source_.get()); }

std::string VXKMV_SceneSource::description() const {
    if (url_) return KsFormat("<VXKMV_SceneSource %p url=%@>", static_cast<const void*>(this), url_.get());
    std::string data;
    if (RfTypeRef d = this->data()) {
        Ref<RfString> text = RfCopyDescription(d);
        // Copied while the description string is still referenced; without data the text stays
        // empty.
        if (const std::string* s = text ? RfStringGetText(text.get()) : nullptr) data = *s;
    }
    return KsFormat("<VXKMV_SceneSource %p data=%@>", static_cast<const void*>(this), data);
}

// Sorts by domain: a missing error becomes a general one, system errors and three engine codes are
// rebuilt, and the rest pass through as the same object. The URL is added to rebuilt errors when
// there is one.
Ref<KsError> VXKMV_SceneSource::translateLoadError(KsError* error, const KsURL* url) {
    if (!error) {
        // A failure the engine gave no reason for still reaches the caller as one.
        KsDictionary info;
        info.set(KsLocalizedDescriptionKey, KsValue(std::string("The scene could not be loaded.")));
        if (url) info.set(KsURLErrorKey, KsValue(Ref<KsURL>(const_cast<KsURL*>(url))));
        return makeRef<KsError>(kTVXKemovaErrorDomain, -1, std::move(info));
    }
    if (error->domain() == KsPOSIXErrorDomain) {
        KsDictionary info;
        if (url) {
            info.set(KsURLErrorKey, KsValue(Ref<KsURL>(const_cast<KsURL*>(url))));
            // Domain and code are kept, so a caller can still test for a system code: 2 stays 2.
            return makeRef<KsError>(KsPOSIXErrorDomain, error->code(), std::move(info));
        }
        // Without a URL the system error moves to the engine's domain with its code unchanged, and
        // the original stays reachable as the underlying error.
        info.set(KsLocalizedDescriptionKey, KsValue(error->localizedDescription()));
        info.set(KsUnderlyingErrorKey, KsValue(Ref<KsError>(error)));
        return makeRef<KsError>(kTVXKemovaErrorDomain, error->code(), std::move(info));
    }
    if (error->domain() == kTVXKemovaErrorDomain) {
        const int64_t code = error->code();
        // These three codes become one corrupt-file error. The engine code is not carried over;
        // the recovery suggestion is, and so are the detailed errors if there are any.
        if (code == -5 || code == -6 || code == 1) {
            std::string text =
                url ? "The COLLADA file _%@_ could not be opened." : "The COLLADA data could not be opened.";
            KsBundle* bundle = KsBundle::mainBundle();
            // The English text is both the lookup key and the fallback. With a URL the result
            // serves as a format, so a translation must keep its %@: model.dae gives "The COLLADA
            // file _model.dae_ could not be opened."
            std::string localized = bundle ? bundle->localizedStringForKey(text, text) : text;
            KsDictionary info;
            info.set(KsLocalizedDescriptionKey,
                     KsValue(url ? KsFormat(localized, url->lastPathComponent()) : localized));
            info.set(KsLocalizedRecoverySuggestionErrorKey, KsValue(error->localizedRecoverySuggestion()));
            if (url) info.set(KsURLErrorKey, KsValue(Ref<KsURL>(const_cast<KsURL*>(url))));
            if (const KsValue* details = error->userInfo().find(kSceneSourceDetailedErrorsKey)) {
                info.set(kSceneSourceDetailedErrorsKey, *details);
            }
            return makeRef<KsError>(KsErrorDomain, KsFileReadCorruptFileError, std::move(info));
        }
        // Other codes of the engine reach the caller as the engine's own error, code and all.
        return Ref<KsError>(error);
    }
    return Ref<KsError>(error);
}

// The path that each load takes: reuse the last scene, or wait for the fetch, ask the engine and
// remember the result. A failed fetch returns before the remembered scene is touched.
Ref<VXKMV_Scene> VXKMV_SceneSource::sceneWithOptions(RfDictionaryRef options,
                                                     const VXKMV_SceneSourceStatusHandler& handler) {
    // Requires a last scene as well as equal options, so a load that failed is tried again and not
    // answered from memory. Two loads without options count as equal.
    if (hasLastLoad_ && lastScene_ && sameOptions(options, lastOptions_.get())) {
        return VXKMV_Scene::sceneWithSceneRef(lastScene_.get());
    }
    const RfIndex index = sceneIndexOf(options);
    if (isRemote() && !waitForDownload()) {
        KsDictionary info;
        info.set(KsLocalizedDescriptionKey, KsValue(std::string("The document could not be downloaded.")));
        info.set(KsURLErrorKey, KsValue(url_));
        Ref<KsError> error = makeRef<KsError>(KsErrorDomain, KsFileReadUnknownError, std::move(info));
        // Only fills the handler's parameter; there is no load left to stop, so its value is not
        // read.
        bool stop = false;
        if (handler) handler(0.0f, -1, error.get(), &stop);
        return nullptr;
    }

    // Lives on the stack with pointers to the caller's handler and to url_, so the reporter must
    // not be used after this call returns.
    struct Forward {
        const VXKMV_SceneSourceStatusHandler* handler;
        const KsURL* url;
    } forward{&handler, url_.get()};
    TVXIOStatusReporter reporter;
    reporter.info = &forward;
    reporter.handler = [](float progress, int status, KsError* error, bool* stop, void* info) {
        auto* f = static_cast<Forward*>(info);
        // An empty std::function throws when called, so a caller without a handler is served by
        // returning early.
        if (!*f->handler) return;
        // Only status -1 is translated, and there even a null error becomes a real one. The
        // reference keeps the error alive during the call; a handler that wants it longer must
        // take its own.
        Ref<KsError> shown = status == -1 ? translateLoadError(error, f->url) : Ref<KsError>(error);
        (*f->handler)(progress, status, shown.get(), stop);
    };
    Ref<TVXScene> scene = TVXSceneSourceCreateSceneAtIndex(source_.get(), index, options, &reporter);
    // Only scene 0 sets this flag, and a later failure does not clear it. Loading scene 2 alone
    // leaves it false, and library lookups then go through loadOnce.
    if (scene && index == 0) sceneLoaded_ = true;
    // Also stores a null scene, so a failed load discards the one remembered before.
    lastScene_ = scene;
    // A copy, so that a caller changing its dictionary afterwards does not change what was loaded.
    lastOptions_ = options ? RfDictionaryCreateMutableCopy(kRfAllocatorDefault, 0, options) : nullptr;
    hasLastLoad_ = true;
    if (!scene) return nullptr;
    return VXKMV_Scene::sceneWithSceneRef(scene.get());
}

// Collects what the handler form reports. A remembered scene makes no reports, and the caller then
// gets the scene and a null error.
Ref<VXKMV_Scene> VXKMV_SceneSource::sceneWithOptions(RfDictionaryRef options, Ref<KsError>* error) {
    Ref<KsError> last;
    bool failed = false;
    Ref<VXKMV_Scene> scene = sceneWithOptions(options, [&](float, int32_t status, KsError* e, bool*) {
        if (status == -1) failed = true;
        // Takes its own reference, because the error passed in may be released once the handler
        // returns; each later error replaces the one before.
        if (e) last = Ref<KsError>(e);
    });
    if (!scene && !last) {
        (void)failed;
        // Covers a load that gave neither a scene nor an error, so that a failure never reaches
        // the caller without a reason.
        last = translateLoadError(nullptr, url_.get());
    }
    // Errors reported along the way are dropped when a scene was made after all, and the caller's
    // old value is cleared.
    if (error) *error = scene ? nullptr : last;
    return scene;
}

// The index replaces any index already in the options, in a copy, so the caller's dictionary stays
// as it was. Since the key becomes part of the comparison, index 0 without options and a plain
// load without options do not count as equal, and one after the other loads twice.
Ref<VXKMV_Scene> VXKMV_SceneSource::sceneAtIndex(RfIndex index, RfDictionaryRef options, Ref<KsError>* error) {
    Ref<RfDictionary> copy = options ? RfDictionaryCreateMutableCopy(kRfAllocatorDefault, 0, options)
                                     : RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                                 &kRfTypeDictionaryValueCallBacks);
    const int64_t value = index;
    copy->set(RfStringCreateWithText(kSceneSourceSceneIndexKey).get(),
              RfNumberCreate(kRfAllocatorDefault, kRfNumberSInt64Type, &value).get());
    return sceneWithOptions(copy.get(), error);
}

// Leaves any remembered scene in place, whatever its index, since loading again would replace the
// scene that the caller last asked for. The error is dropped; callers see a failure as a missing
// library or entry.
void VXKMV_SceneSource::loadOnce() {
    if (hasLastLoad_ && lastScene_) return;
    Ref<KsError> ignored;
    sceneWithOptions(creationOptions_.get(), &ignored);
}

Ref<RfDictionary> VXKMV_SceneSource::copyPropertiesAtIndex(RfIndex index, RfDictionaryRef options) {
    return TVXSceneSourceCopyPropertiesAtIndex(source_.get(), index, options);
}

// The two memory sizes are summed over the library on each call and are 0 without a library; any
// other key is looked up in the properties of scene 0 and gives none when absent.
Ref<KsObject> VXKMV_SceneSource::propertyForKey(const std::string& key) {
    if (!sceneLoaded_) loadOnce();
    TVXLibraryRef library = TVXSceneSourceGetLibrary(source_.get());
    auto memoryOf = [&](bool geometry) -> Ref<KsObject> {
        uint64_t bytes = 0;
        if (library) {
            RfIndex count = 0;
            RfTypeRef* entries = TVXLibraryCopyEntriesWithKind(
                library, geometry ? TVXMeshSourceGetTypeID() : TVXImageGetTypeID(), &count);
            for (RfIndex i = 0; i < count; ++i) {
                if (geometry) {
                    // Mesh sources without data add nothing to the sum.
                    RfTypeRef data =
                        VXTVX_MeshSourceGetData(static_cast<TVXMeshSource*>(const_cast<KsObject*>(entries[i])));
                    if (data) bytes += static_cast<uint64_t>(RfDataGetLength(data));
                } else {
                    const auto* image = static_cast<const TVXImage*>(entries[i]);
                    const double w = image->size.x, h = image->size.y;
                    // Counts four bytes per pixel from the image size, whatever the file holds:
                    // 1024 by 512 gives 2097152 bytes. Images whose width or height is not
                    // positive are left out.
                    if (w > 0 && h > 0) bytes += static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4u;
                }
            }
            // The array belongs to this call and must be freed here; the entries in it are only
            // borrowed.
            TVXFree(entries);
        }
        const uint64_t value = bytes;
        return RfNumberCreate(kRfAllocatorDefault, kRfNumberSInt64Type, &value);
    };
    if (key == kSceneSourceGeometryMemoryKey) return memoryOf(true);
    if (key == kSceneSourceTextureMemoryKey) return memoryOf(false);
    Ref<RfDictionary> properties = copyPropertiesAtIndex(0, nullptr);
    if (!properties) return nullptr;
    return Ref<KsObject>(const_cast<KsObject*>(static_cast<RfTypeRef>(properties->getString(key))));
}

// Finds the entry first, then checks its kind against the class, then wraps it. A missing library,
// an unknown identifier and a class outside the table each give none without a log line.
Ref<KsObject> VXKMV_SceneSource::entryWithIdentifier(const std::string& identifier, const KsClass* kind) {
    if (!sceneLoaded_) loadOnce();
    TVXLibraryRef library = TVXSceneSourceGetLibrary(source_.get());
    if (!library) return nullptr;
    RfTypeRef entry = TVXLibraryGetEntryWithDocumentID(library, RfStringCreateWithText(identifier).get());
    if (!entry) return nullptr;
    std::optional<KindOfClass> expected = kindOfClass(kind);
    if (!expected) return nullptr;
    const RfTypeID type = RfGetTypeID(entry);
    // The zero test keeps "no second kind" from being compared as if it were a type. For
    // animations a group and a single keyframed animation both pass.
    if (type != expected->kind && (expected->alsoAccepted == 0 || type != expected->alsoAccepted)) {
        // Formatted in two passes: the first fills in the article and the noun and turns %%@ into
        // %@, which the log call then fills with the identifier. For an image it reads "is not an
        // image".
        VXKMV_LOG_ERR(KsFormat("entryWithUID:withClass: object with uid %%@ exists but is not a%s %s",
                               expected->noun[0] == 'a' || expected->noun[0] == 'i' ? "n" : "", expected->noun),
                      identifier);
        return nullptr;
    }
    KsObject* object = const_cast<KsObject*>(entry);
    Ref<KsObject> result;
    if (type == VXTVX_GeometryGetTypeID()) {
        result = VXKMV_Geometry::geometryWithGeometryRef(static_cast<TVXGeometry*>(object));
    } else if (type == TVXNodeGetTypeID()) {
        result = VXKMV_Node::nodeWithNodeRef(static_cast<TVXNode*>(object));
    } else if (type == TVXLightGetTypeID()) {
        result = VXKMV_Light::lightWithLightRef(static_cast<TVXLight*>(object));
    } else if (type == TVXCameraGetTypeID()) {
        result = VXKMV_Camera::cameraWithCameraRef(static_cast<TVXCamera*>(object));
    } else if (type == TVXSceneGetTypeID()) {
        result = VXKMV_Scene::sceneWithSceneRef(static_cast<TVXScene*>(object));
    } else if (type == TVXImageGetTypeID()) {
        // Images and animations return directly, so the scene is not set on them below.
        return imageEntry(static_cast<TVXImage*>(object));
    } else if (type == TVXKeyframedAnimationGetTypeID() || type == TVXAnimationGroupGetTypeID()) {
        return VXKMV_AnimationToLyAnimation(object);
    } else {
        return nullptr;
    }
    // Ties the wrapper to the last loaded scene; when there is none, the wrapper is returned
    // without this step. The cast also gives null for an empty result, which is then returned as
    // it is.
    if (lastScene_) {
        if (auto* wrapper = dynamic_cast<VXKMV_EntityWrapper*>(result.get())) wrapper->setSceneRef(lastScene_.get());
    }
    return result;
}

// No value means an unknown class, while an empty list means that nothing matched or that there is
// no library. The class is checked first, so an unknown one never triggers a load.
std::optional<std::vector<std::string>> VXKMV_SceneSource::identifiersOfEntriesWithClass(const KsClass* kind) {
    std::optional<KindOfClass> expected = kindOfClass(kind);
    if (!expected) {
        VXKMV_LOG_ERR("entrieswithClass: class %@ is not a known TVX class",
                      std::string(kind ? kind->name() : std::string("(null)")));
        return std::nullopt;
    }
    if (!sceneLoaded_) loadOnce();
    std::vector<std::string> identifiers;
    auto* library = TVXLibraryCast(TVXSceneSourceGetLibrary(source_.get()));
    if (!library || !library->documentIDs) return identifiers;
    library->documentIDs->forEach([&](const void* key, const void* value) {
        // Only the first kind is compared, so a keyframed animation outside a group is not listed
        // here although entryWithIdentifier accepts it.
        if (RfGetTypeID(static_cast<RfTypeRef>(value)) != expected->kind) return;
        if (const std::string* text = RfStringGetText(static_cast<RfTypeRef>(key))) identifiers.push_back(*text);
    });
    return identifiers;
}

// Works on the source as it stands, without loading or waiting for a fetch. The handler writes
// through info into the local reference, and a later error replaces an earlier one.
Ref<KsError> VXKMV_SceneSource::performConsistencyCheck() {
    Ref<KsError> last;
    TVXIOStatusReporter reporter;
    reporter.info = &last;
    reporter.handler = [](float, int, KsError* error, bool*, void* info) {
        if (error) *static_cast<Ref<KsError>*>(info) = Ref<KsError>(error);
    };
    TVXSceneSourcePerformConsistencyCheck(source_.get(), &reporter);
    return last;
}
