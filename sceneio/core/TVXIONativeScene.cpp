/*
 * Converts between a property list and a live library and scene, in both directions. Reading goes
 * in a fixed order: version check, library, scene, the scene's second pass, the library's second
 * pass, then the animations, which are copied out of the library into the scene's manager. One
 * Reporter follows the load through these steps, carries the stop and failure flags, and can end
 * the load after each step. Writing first collects what the scene uses in a temporary library,
 * then stores both under the keys the reader looks up, or hands them to the COLLADA writer.
 */
#include "sceneio/core/TVXIONativeScene.h"

#include <optional>
#include <string>

#include "engine/animation/TVXAnimation.h"
#include "engine/animation/TVXAnimationGroup.h"
#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXModelDescription.h"
#include "engine/animation/TVXSimpleAnimation.h"
#include "engine/core/TVXFileLoading.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "sceneio/collada/TVXIOColladaWriter.h"
#include "sceneio/core/TVXIOLog.h"

const char* const kTVXIOSerializationFormatVersion = "0.11";
const char* const kTVXIOSerializationFormatReaderMinRequiredVersion = "0.11";
const char* const kTVXIOSerializationFormatMinSupportedVersion = "0.10";

namespace {

constexpr const char* kVersionKey = "version";
constexpr const char* kReaderMinimumKey = "readerMinimumRequiredVersion";
constexpr const char* kLibraryKey = "library";
constexpr const char* kSceneKey = "scene";
constexpr const char* kZippedKey = "zipped";

// One load's reports: once a failure is reported, "done" is not sent.
struct Reporter {
    TVXIONativeSceneStatusHandler handler;
    void* info;
    // The handler gets a pointer to this one flag at each call, so a stop it sets lasts until it
    // clears it itself. Without a handler nothing sets the flag and no report ends the load.
    bool stop = false;
    bool failed = false;
    // True when the handler asked to stop.
    bool report(float progress, int status, KsError* error = nullptr) {
        if (status == kTVXIONativeSceneStatusFailed) failed = true;
        // A load can go on after a failure: when the library cannot be read the handler sees 4,
        // 12, −1, 12, 12, 12 and then nothing, since the final 16 is dropped here. The stop flag
        // is still answered, so the caller's test works as for any other report.
        if (status == kTVXIONativeSceneStatusDone && failed) return stop;
        if (handler) handler(progress, status, error, &stop, info);
        return stop;
    }
};

// When there is no text under the key, the fallback is parsed in its place. With no fallback the
// parser's own answer for null is used, and the caller compares that number like any other.
double versionOf(const KsDictionary& top, const char* key, const char* missing) {
    const std::string* text = top.findString(key);
    if (text) return TVXParseVersionNumber(text);
    if (missing) {
        const std::string fallback(missing);
        return TVXParseVersionNumber(&fallback);
    }
    return TVXParseVersionNumber(nullptr);
}

// The folder goes into a copy, so the caller's dictionary stays unchanged. A folder the caller
// gave wins over the one derived from the URL, and null options start from an empty dictionary.
KsDictionary withEnclosingFolder(const KsDictionary* options, const KsURL* url) {
    KsDictionary copy = options ? *options : KsDictionary();
    if (!copy.find(kTVXIOSerializationEnclosingFolderURLKey) && url)
        if (Ref<KsURL> folder = url->URLByDeletingLastPathComponent())
            copy.set(kTVXIOSerializationEnclosingFolderURLKey, KsValue(folder));
    return copy;
}

// The simple animations read play under their keys on the objects their placements name, on the
// scene's time as the groups do.
void addSimpleAnimations(TVXAnimationManager* manager, RfTypeRef* simples, RfIndex count) {
    for (RfIndex i = 0; i < count; ++i) {
        RfTypeRef root = nullptr, pathRoot = nullptr, path = nullptr, key = nullptr;
        // An animation without a placement names no object to play on, so it stays in the library
        // and is not added to the manager.
        if (!TVXSimpleAnimationGetPlacement(simples[i], &root, &pathRoot, &path, &key)) continue;
        const std::string* text = RfStringGetText(path);
        Ref<TVXModelDescription> d = text ? TVXRfTypeCopyModelInfoAtPath(pathRoot, text->c_str(), false) : nullptr;
        Ref<TVXAnimationTarget> target = d ? TVXAnimationTargetCreateWithModelDescription(d.get()) : nullptr;
        if (!target) {
            TVXIO_LOG_WARNING("a simple animation plays on %@, which this scene cannot animate", KsValue(*text));
            continue;
        }
        // The two settings below go on a copy, so the library's own entry keeps the values it was
        // read with.
        Ref<RfInstance> copy = TVXAnimationCreateCopy(simples[i]);
        if (!copy) continue;
        TVXAnimationSetIsSceneTimeBased(copy.get(), true);
        TVXAnimationSetRemoveOnCompletion(copy.get(), false);
        const std::string* name = key ? RfStringGetText(key) : nullptr;
        TVXAnimationManagerAddAnimationForKey(manager, copy.get(), target.get(), root,
                                              name && !name->empty() ? name->c_str() : "unnammed animation");
    }
}

// Both arrays from the library belong to this function and have to be freed on every way out;
// addSimpleAnimations only reads the one it is given.
void addAnimations(TVXScene* scene, TVXLibrary* library) {
    RfIndex count = 0, simpleCount = 0;
    RfTypeRef* groups = TVXLibraryCopyEntriesWithKind(library, TVXAnimationGroupGetTypeID(), &count);
    RfTypeRef* simples = TVXLibraryCopyEntriesWithKind(library, TVXSimpleAnimationGetTypeID(), &simpleCount);
    auto* manager = TVXObjectCast<TVXAnimationManager>(TVXSceneGetAnimationManager(scene));
    // A scene made without a manager factory (a host without the object layer) gets a manager of
    // its own as a COLLADA load gives one, so that reading works the same with or without it.
    if (!manager && count + simpleCount > 0) {
        Ref<TVXAnimationManager> made = TVXAnimationManagerCreate();
        TVXSceneSetAnimationManager(scene, made.get());
        // From here on the manager is a plain pointer. The reference in "made" ends with this
        // block, so it is the scene's hold on the manager that keeps the pointer usable below.
        manager = made.get();
    }
    // Reached when the scene has no manager and the library holds no animations: there is nothing
    // to add, but the arrays still have to be released.
    if (!manager) {
        TVXFree(static_cast<void*>(groups));
        TVXFree(static_cast<void*>(simples));
        return;
    }
    addSimpleAnimations(manager, simples, simpleCount);
    TVXFree(static_cast<void*>(simples));
    for (RfIndex i = 0; i < count; ++i) {
        Ref<RfInstance> copy = TVXAnimationCreateCopy(groups[i]);
        if (!copy) continue;
        TVXAnimationSetIsSceneTimeBased(copy.get(), true);
        TVXAnimationSetRemoveOnCompletion(copy.get(), false);
        // The key comes from the group's name; a group with no name, or an empty one, gets this
        // text, the same one unnamed simple animations get.
        std::string key = "unnammed animation";
        if (RfTypeRef name = TVXAnimationGetName(groups[i])) {
            const std::string* text = RfStringGetText(name);
            if (text && !text->empty()) key = *text;
        }
        TVXAnimationManagerAddAnimationGroupToSceneForKey(manager, copy.get(), scene, library, key.c_str());
    }
    TVXFree(static_cast<void*>(groups));
}

}  // namespace

Ref<TVXScene> TVXIOCreateSceneAtURL(const KsURL* url, TVXLibrary* library, const KsDictionary* options,
                                    TVXIONativeSceneStatusHandler handler, void* info) {
    if (!url) return nullptr;
    const KsDictionary copy = withEnclosingFolder(options, url);
    Ref<RfData> data = TVXCreateDataWithContentOfURL(url, nullptr);
    if (!data) return nullptr;
    // The span points into the bytes of "data" without copying them, so "data" must outlive this
    // call, which it does as a local of this function.
    return TVXIOCreateSceneWithData(
        std::span<const uint8_t>(RfDataGetBytePtr(data.get()), size_t(RfDataGetLength(data.get()))), library, &copy,
        handler, info);
}

// Progress runs 0, 0.2, 0.4, 0.5, 0.6, 0.9, 1 as the steps finish. A stop or a late failure
// answers null, but what was already read into the caller's library is not taken out again.
Ref<TVXScene> TVXIOCreateSceneWithData(std::span<const uint8_t> data, TVXLibrary* library, const KsDictionary* options,
                                       TVXIONativeSceneStatusHandler handler, void* info) {
    Reporter r{handler, info};
    if (r.report(0.0f, kTVXIONativeSceneStatusStarted)) return nullptr;

    Ref<KsError> parseError;
    // "parsed" owns the whole tree. The pointers "top", "storedLibrary" and "storedScene" reach
    // into it and are used until the second passes are over, so it must stay alive that long.
    std::optional<KsValue> parsed = KsPropertyListSerialization::propertyListWithData(
        data, KsPropertyListMutability::Immutable, nullptr, &parseError);
    const KsDictionary* top = parsed ? parsed->getIfDictionary() : nullptr;
    if (!top) {
        // Not a scene file at all: a failure, never a load that found nothing.
        TVXIO_LOG_ERROR("This file cannot be opened (it is not a property list of a scene)");
        Ref<KsError> error = TVXSceneSourceCreateMalformedDocumentError(false);
        r.report(1.0f, kTVXIONativeSceneStatusFailed, error.get());
        return nullptr;
    }

    const double v = versionOf(*top, kVersionKey, nullptr);
    const std::string own(kTVXIOSerializationFormatVersion), oldest(kTVXIOSerializationFormatMinSupportedVersion);
    const double c = TVXParseVersionNumber(&own);
    // A file that does not state a reader minimum is taken to need "0.11". That equals this
    // reader's own version, so such a file passes the test below.
    const double required = versionOf(*top, kReaderMinimumKey, kTVXIOSerializationFormatReaderMinRequiredVersion);
    const double o = TVXParseVersionNumber(&oldest);
    const char* refusal = nullptr;
    // Both comparisons are strict, so the limits themselves are accepted: a file of version "0.10"
    // with a reader minimum of "0.11" loads. The refusal comes before the library is touched.
    if (v < o)
        refusal = "This file cannot be opened (version is too old)";
    else if (required > c)
        refusal = "This file cannot be opened (version of this tvx is too recent for this version of the framework)";
    if (refusal) {
        TVXIO_LOG_ERROR("%s", refusal);
        Ref<KsError> error = TVXErrorCreate(1, refusal, "");
        r.report(0.0f, kTVXIONativeSceneStatusFailed, error.get());
        return nullptr;
    }
    if (r.report(0.2f, kTVXIONativeSceneStatusInProgress)) return nullptr;

    const KsValue* storedLibrary = top->find(kLibraryKey);
    // A library entry is required, unlike the scene entry further down: without it the load fails
    // at once.
    if (!storedLibrary || !storedLibrary->getIfDictionary()) {
        TVXIO_LOG_ERROR("Cannot get the library in the serialized data");
        Ref<KsError> error = TVXSceneSourceCreateMalformedDocumentError(false);
        r.report(0.0f, kTVXIONativeSceneStatusFailed, error.get());
        return nullptr;
    }
    Ref<KsError> error;
    // These two installs come before anything is read, since the entries read next are later
    // looked up by kind and added to the scene's manager.
    TVXAnimationGroupInstallLibraryKinds();
    // The scene's animations are read into the manager its scene is made with: a host without the
    // object layer (which installs the factory of those managers) reads them as one with it.
    TVXAnimationManagerInstallSceneFactory();
    // This failure does not end the load. It is reported, then the error is cleared so that a
    // later step does not hand the old one to the handler.
    if (!TVXInitWithPropertyList(library, storedLibrary, options, &error)) {
        TVXIO_LOG_ERROR("cannot initialize library");
        r.report(1.0f, kTVXIONativeSceneStatusFailed, error.get());
        error = nullptr;
    }
    if (r.report(0.4f, kTVXIONativeSceneStatusInProgress)) return nullptr;

    const KsValue* storedScene = top->find(kSceneKey);
    Ref<TVXScene> scene;
    // A file without a scene entry is not a failure: the library is still filled and 16 can be
    // sent, with null as the answer. A caller tells this from a failed load by the statuses, not
    // by the result.
    if (storedScene) {
        scene = TVXSceneCreate();
        if (!TVXInitWithPropertyList(scene.get(), storedScene, options, &error)) {
            // A scene that could not be read is not handed out half made.
            TVXIO_LOG_ERROR("cannot initialize scene");
            r.report(1.0f, kTVXIONativeSceneStatusFailed, error.get());
            return nullptr;
        }
    }
    if (r.report(0.5f, kTVXIONativeSceneStatusInProgress)) return nullptr;

    // The second pass waits until both library and scene have been read, because it works on the
    // scene with the library at hand. Without a scene it is skipped.
    if (scene && !TVXFinalizeDeserialization(scene.get(), library, storedScene, &error)) {
        TVXIO_LOG_ERROR("cannot finalize scene deserialization");
        r.report(1.0f, kTVXIONativeSceneStatusFailed, error.get());
        return nullptr;
    }
    if (r.report(0.6f, kTVXIONativeSceneStatusInProgress)) return nullptr;

    // The library stands here both as the object to finish and as the library to finish it with. A
    // failure is logged and not reported as −1, so it does not hold back the final 16.
    if (!TVXFinalizeDeserialization(library, library, storedLibrary, &error)) {
        TVXIO_LOG_WARNING("cannot finalize library deserialization");
        error = nullptr;
    }
    if (r.report(0.9f, kTVXIONativeSceneStatusInProgress)) return nullptr;

    // Animations come last because they are placed on objects of the finished scene. When there is
    // no scene they stay in the library for the caller.
    if (scene) addAnimations(scene.get(), library);
    // A stop asked for in this very last report still counts: the finished scene is dropped and
    // null answered.
    if (r.report(1.0f, kTVXIONativeSceneStatusDone)) return nullptr;
    return scene;
}

// A part that is null, or whose stored form is null, leaves its key out, and a dictionary is
// answered all the same. Reading it back needs the library key but not the scene key.
KsValue TVXCreatePropertyListFromScene(TVXScene* scene, TVXLibrary* library, const KsDictionary* options,
                                       Ref<KsError>* error) {
    KsDictionary top;
    top.set(kVersionKey, KsValue(kTVXIOSerializationFormatVersion));
    top.set(kReaderMinimumKey, KsValue(kTVXIOSerializationFormatReaderMinRequiredVersion));
    if (library) {
        KsValue stored = TVXCopyPropertyList(library, library, options, error);
        if (!stored.isNull()) top.set(kLibraryKey, std::move(stored));
    }
    if (scene) {
        KsValue stored = TVXCopyPropertyList(scene, library, options, error);
        if (!stored.isNull()) top.set(kSceneKey, std::move(stored));
    }
    top.set(kZippedKey, KsValue(false));
    return KsValue(std::move(top));
}

bool TVXIOWriteSceneToURL(const KsURL* url, TVXScene* scene, const KsDictionary* options, Ref<KsError>* error) {
    if (!url || !scene || !url->isFileURL()) {
        if (error) *error = TVXErrorCreate(1, "The scene can only be written to a file", "");
        return false;
    }
    const KsValue* format = options ? options->find(kTVXIOSerializationFormat) : nullptr;
    // This library lives for the one write. It has to be filled before the format is chosen, as
    // both the COLLADA writer and the property list take it.
    Ref<TVXLibrary> library = TVXLibraryCreate();
    TVXFillLibraryForSerialization(scene, library.get(), options);
    if (format && format->getIfString() && *format->getIfString() == kTVXIOSceneSourceCOLLADAFormat)
        return TVXIO_COLLADA_WriteScene(scene, url, library.get(), options, error);
    // The target's folder is added for the property list alone; the COLLADA writer above gets the
    // caller's options as they are.
    const KsDictionary copy = withEnclosingFolder(options, url);
    const KsValue top = TVXCreatePropertyListFromScene(scene, library.get(), &copy, error);
    std::optional<KsBytes> bytes =
        KsPropertyListSerialization::dataWithPropertyList(top, KsPropertyListFormat::Binary, error);
    // Encoding happens fully in memory, so when it fails the disk has not been touched yet.
    if (!bytes) {
        TVXIO_LOG_ERROR("failed to write scene : %@",
                        error && *error ? KsValue((*error)->localizedDescription()) : KsValue());
        return false;
    }
    std::string reason;
    if (!KsFileManager::writeAtomically(url->path(), *bytes, 0644, &reason)) {
        TVXIO_LOG_ERROR("failed to write scene : %@", KsValue(reason));
        if (error) *error = TVXErrorCreate(1, "failed to write scene : " + reason, "");
        return false;
    }
    return true;
}
