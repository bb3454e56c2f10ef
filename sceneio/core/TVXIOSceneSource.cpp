/*
 * Loads a scene from a URL or from data in memory, choosing between the native and the COLLADA
 * reader and then running the finishing passes on the result. The source object holds references
 * to its input, properties and library, and each load writes its library and last status back to
 * it, so they can be asked for afterwards. One process-wide lock makes loads and consistency
 * checks run one after another. Importing into a library is the same load with the scene itself
 * dropped.
 */
#include "sceneio/core/TVXIOSceneSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>

#include "engine/foundation/TVXRuntime.h"
#include "engine/foundation/TVXSerialization.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaImport.h"
#include "sceneio/core/TVXIONativeScene.h"
#include "sceneio/core/TVXIOOptions.h"
#include "sceneio/core/TVXIOSceneFinalize.h"

namespace {

// The mutex is not recursive and status handlers run while it is held, so a handler must not start
// another load or check on the same thread.
std::mutex& sceneSourceMutex() {
    static std::mutex mutex;
    return mutex;
}

// Gives back the references taken by the create and set functions, including the properties
// dictionary handed over at creation.
void sourceFinalize(RfTypeRef object) {
    auto* s = TVXSelf<TVXSceneSource>(object);
    TVXRelease(s->url);
    TVXRelease(s->data);
    TVXRelease(s->properties);
    TVXRelease(s->library);
    s->url = nullptr;
    s->data = nullptr;
    s->properties = nullptr;
    s->library = nullptr;
}
Ref<RfString> sourceDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXSceneSource>"); }
Ref<RfString> sourceDebugDescription(RfTypeRef object) { return sourceDescription(object, nullptr); }
const TVXTypeRecord kSceneSourceClass = {
    0, "TVXSceneSource", nullptr, nullptr, sourceFinalize, nullptr, nullptr, sourceDescription, sourceDebugDescription};

Ref<RfDictionary> mutableDictionary() {
    return RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                     &kRfTypeDictionaryValueCallBacks);
}

// Both the options factory and the trigger handling in the load read this list, so a key added
// here is switched on in both.
const char* const kRealtimeViewerKeys[] = {
    "kSceneSourceCreateCameraIfAbsent",        "kSceneSourceCreateNormalsIfAbsent",
    "kSceneSourceAdjustInvalidClippingPlanes", "kSceneSourceFlattenScene",
    "kSceneSourceAutoLimitMemoryForImages",    "triggerOptionsForRealtimeViewer",
};

std::string lowercase(std::string text) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A source made from data alone has no URL and so is not native by this test; only a format hint
// can make it so.
bool isNativeURL(const KsURL* url) { return url && lowercase(url->pathExtension()) == "tvx"; }

// Native scene files are not read by this build: the load says so.
// Scene-source options are engine dictionaries; the native reader takes them as a property list,
// which keeps the safe-mode and folder keys the caller gave.
KsDictionary nativeOptions(RfDictionaryRef options) {
    if (!options) return {};
    const KsValue list = TVXCreatePropertyListFromDictionary(options, nullptr, nullptr);
    const KsDictionary* dictionary = list.getIfDictionary();
    // The dictionary lives inside the local list, so it is copied out before the list goes. A
    // result that is not a dictionary becomes empty options.
    return dictionary ? *dictionary : KsDictionary();
}

Ref<TVXScene> nativeRead(TVXSceneSource* source, TVXLibraryRef library, RfDictionaryRef options,
                         TVXIOStatusReporter* status) {
    const KsDictionary ksOptions = nativeOptions(options);
    TVXIONativeSceneStatusHandler handler = status ? status->handler : nullptr;
    void* info = status ? status->info : nullptr;
    // Data wins over the URL when a source has both, and the URL is then not passed on.
    if (source->data) {
        const uint8_t* bytes = RfDataGetBytePtr(source->data);
        const RfIndex length = RfDataGetLength(source->data);
        // A null byte pointer is paired with length 0, so the span never claims bytes that are not
        // there.
        return TVXIOCreateSceneWithData(std::span<const uint8_t>(bytes, bytes ? size_t(length) : 0),
                                        TVXLibraryCast(library), &ksOptions, handler, info);
    }
    return TVXIOCreateSceneAtURL(source->url, TVXLibraryCast(library), &ksOptions, handler, info);
}

}  // namespace

bool TVXIOURLIsCOLLADADocument(const KsURL* url) { return url && lowercase(url->pathExtension()) == "dae"; }

RfTypeID TVXSceneSourceGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kSceneSourceClass);
}

Ref<TVXSceneSource> TVXSceneSourceCreate() {
    Ref<TVXSceneSource> s = TVXTypeCreateInstance<TVXSceneSourceBody>(TVXSceneSourceGetTypeID());
    if (!s) return nullptr;
    // The new object takes over this reference, and sourceFinalize releases it.
    s->properties = mutableDictionary().leak();
    return s;
}

// The options argument is ignored here; only those given to the load count. A null URL still
// yields a source, but loading it gives null unless data is set.
Ref<TVXSceneSource> TVXSceneSourceCreateWithURL(const KsURL* url, RfDictionaryRef) {
    Ref<TVXSceneSource> s = TVXSceneSourceCreate();
    if (s && url) s->url = const_cast<KsURL*>(TVXRetain(url));
    return s;
}

Ref<TVXSceneSource> TVXSceneSourceCreateWithData(RfTypeRef data, RfDictionaryRef) {
    Ref<TVXSceneSource> s = TVXSceneSourceCreate();
    if (s && data) s->data = TVXRetain(data);
    return s;
}

const KsURL* TVXSceneSourceGetURL(TVXSceneSource* source) { return source ? source->url : nullptr; }
RfTypeRef TVXSceneSourceGetData(TVXSceneSource* source) { return source ? source->data : nullptr; }

void TVXSceneSourceSetData(TVXSceneSource* source, RfTypeRef data) {
    if (!source || source->data == data) return;
    // The new data is retained before the old is released, in case the old object holds the last
    // reference to the new one.
    TVXRetain(data);
    TVXRelease(source->data);
    source->data = data;
}

// A source counts as one scene whatever it holds. The load ignores its index, while the properties
// are given for index 0 only.
RfIndex TVXSceneSourceGetSceneCount(TVXSceneSource*) { return 1; }
int32_t TVXSceneSourceGetStatus(TVXSceneSource* source) { return source ? source->status : 0; }
int32_t TVXSceneSourceGetStatusAtIndex(TVXSceneSource* source, RfIndex) { return TVXSceneSourceGetStatus(source); }

void TVXSceneSourceSetLibrary(TVXSceneSource* source, TVXLibraryRef library) {
    if (!source || source->library == library) return;
    TVXRetain(library);
    TVXRelease(source->library);
    source->library = library;
}

TVXLibraryRef TVXSceneSourceGetLibrary(TVXSceneSource* source) { return source ? source->library : nullptr; }

// Callers get a copy because the load passes the source's own dictionary to the COLLADA reader.
Ref<RfDictionary> TVXSceneSourceCopyProperties(TVXSceneSource* source) {
    if (!source || !source->properties) return nullptr;
    return RfDictionaryCreateCopy(kRfAllocatorDefault, source->properties);
}

Ref<RfDictionary> TVXSceneSourceCopyPropertiesAtIndex(TVXSceneSource* source, RfIndex index, RfDictionaryRef) {
    return index == 0 ? TVXSceneSourceCopyProperties(source) : nullptr;
}

Ref<RfDictionary> TVXIOCreateOptionsForRealtimeViewer() {
    Ref<RfDictionary> options = mutableDictionary();
    for (const char* key : kRealtimeViewerKeys)
        options->set(RfStringCreateWithText(key).get(), RfBooleanGetShared(true));
    return options;
}

// A source with neither URL nor data returns null without any report. Otherwise the options and
// library are settled first, then one reader runs, and a scene it returns is finished in place.
Ref<TVXScene> TVXSceneSourceCreateSceneAtIndex(TVXSceneSource* source, RfIndex, RfDictionaryRef options,
                                               TVXIOStatusReporter* caller) {
    std::lock_guard<std::mutex> lock(sceneSourceMutex());
    if (!source || (!source->url && !source->data)) return nullptr;
    // The source keeps the last status of its load; the caller's handler hears every report.
    struct Forward {
        TVXSceneSource* source;
        TVXIOStatusReporter* caller;
    } forward{source, caller};
    TVXIOStatusReporter reporter;
    // The handler captures nothing and finds its context through info, which points at a local;
    // the reporter must not be used after this call returns.
    reporter.info = &forward;
    reporter.handler = [](float progress, int value, KsError* error, bool* stop, void* info) {
        auto* f = static_cast<Forward*>(info);
        // The status is stored before the caller is told, so a handler that asks the source for
        // its status sees the value being reported.
        f->source->status = value;
        if (f->caller && f->caller->handler) {
            // A request to stop is passed on, but a false answer leaves the reader's flag as it
            // was.
            if (f->caller->report(progress, value, error)) *stop = true;
        }
    };
    TVXIOStatusReporter* status = &reporter;
    Ref<RfDictionary> adjusted;
    if (options) {
        auto* trigger = static_cast<RfTypeRef>(options->getString(kTVXIOSceneSourceTriggerOptionsForRealtimeViewer));
        // Only a real boolean true counts; a number 1 is ignored.
        if (trigger && RfGetTypeID(trigger) == RfBooleanGetTypeID() && RfBooleanGetValue(trigger)) {
            // The keys go into a copy, which leaves the caller's dictionary unchanged. The copy is
            // declared outside this block because options points to it for the rest of the load.
            adjusted = RfDictionaryCreateMutableCopy(kRfAllocatorDefault, 0, options);
            for (const char* key : kRealtimeViewerKeys)
                adjusted->add(RfStringCreateWithText(key).get(), RfBooleanGetShared(true));
            options = adjusted.get();
        }
    }
    Ref<TVXLibrary> created;
    TVXLibraryRef library = nullptr;
    if (options) {
        auto* separate = static_cast<RfTypeRef>(options->getString(kTVXIOSceneSourceUseSeparateLibrary));
        // An object under this key that is not a library is passed over, and a new library is made
        // as if none had been given.
        if (TVXLibraryCast(separate)) library = separate;
    }
    if (!library) {
        created = TVXLibraryCreate();
        library = created.get();
    }
    // Set before reading, so the library can be fetched from the source even when the load fails.
    // It replaces the one from an earlier load.
    TVXSceneSourceSetLibrary(source, library);

    Ref<TVXScene> scene;
    if (source->data) {
        bool native = false;
        // A hint overrides the file extension altogether: with any hint other than the native
        // format, data goes to the COLLADA reader even if the URL ends in "tvx".
        if (options && options->getString(kTVXIOSceneSourceFormatHint)) {
            const std::string* hint =
                RfStringGetText(static_cast<RfTypeRef>(options->getString(kTVXIOSceneSourceFormatHint)));
            native = hint && *hint == kTVXIOSceneSourceTVXFormat;
        } else {
            native = isNativeURL(source->url);
        }
        scene = native
                    ? nativeRead(source, library, options, status)
                    : TVXIO_COLLADA_LoadScene(source->url, source->data, library, options, status, source->properties);
    } else {
        Ref<KsURL> absolute = KsURL::URLWithString(source->url->absoluteString());
        if (isNativeURL(absolute.get())) {
            // The caller's options go to the native reader as well: safe mode must not drop.
            scene = nativeRead(source, library, options, status);
        } else {
            struct stat info {};
            // Only the COLLADA path requires an existing file URL here; a native URL has already
            // gone to its reader without this test.
            const bool readable = absolute && absolute->isFileURL() && stat(absolute->path().c_str(), &info) == 0;
            if (!readable) {
                // The report goes through the forwarding handler, so the source's status becomes
                // -1 even when the caller passed no reporter.
                if (status)
                    status->report(
                        1.0f, -1,
                        TVXSceneSourceCreateError(-6, "Unable to determine the type of the file you are trying to load")
                            .get());
            } else if (!TVXIOURLIsCOLLADADocument(absolute.get())) {
                if (status)
                    status->report(1.0f, -1,
                                   TVXSceneSourceCreateError(
                                       -6, "Please make sure the file you are trying to load is a COLLADA file")
                                       .get());
            } else {
                scene = TVXIO_COLLADA_LoadScene(absolute.get(), nullptr, library, options, status, source->properties);
            }
        }
    }
    // These are the adjusted options, so the viewer keys also decide which finishing passes run.
    if (scene) TVXIOFinalizeLoadScene(scene.get(), options, source->properties);
    if (scene && adjusted)
        TVXSceneSetAttribute(scene.get(), kTVXIOSceneSourceTriggerOptionsForRealtimeViewer, RfBooleanGetShared(true));
    return scene;
}

// Checks only a source with a URL. A missing file or another extension ends it silently, and the
// reports go straight to the caller without touching the source's status.
void TVXSceneSourcePerformConsistencyCheck(TVXSceneSource* source, TVXIOStatusReporter* status) {
    std::lock_guard<std::mutex> lock(sceneSourceMutex());
    if (!source || !source->url) return;
    Ref<KsURL> absolute = KsURL::URLWithString(source->url->absoluteString());
    struct stat info {};
    if (!absolute || !absolute->isFileURL() || stat(absolute->path().c_str(), &info) != 0) return;
    if (!TVXIOURLIsCOLLADADocument(absolute.get())) return;
    TVXIO_COLLADA_PerformConsistencyCheck(absolute.get(), status);
}

bool TVXIOImportLibraryWithURL(const KsURL* url, TVXLibraryRef library, RfDictionaryRef options) {
    Ref<RfDictionary> copy =
        options ? RfDictionaryCreateMutableCopy(kRfAllocatorDefault, 0, options) : mutableDictionary();
    // The library travels as an option in the copy, replacing one the caller's options may already
    // name.
    if (library) copy->set(RfStringCreateWithText(kTVXIOSceneSourceUseSeparateLibrary).get(), library);
    Ref<TVXSceneSource> source = TVXSceneSourceCreateWithURL(url, copy.get());
    // The scene is dropped at once; what remains is what the load entered in the library. The
    // result tells only whether a scene came out.
    return bool(TVXSceneSourceCreateSceneAtIndex(source.get(), 0, copy.get(), nullptr));
}
