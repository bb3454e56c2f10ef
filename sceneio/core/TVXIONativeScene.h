#pragma once
// The engine's own scene files ("tvx"): a property list whose top-level dictionary holds the
// format version ("version"), the oldest reader version that may open it
// ("readerMinimumRequiredVersion"), the stored library ("library"), the stored scene ("scene") and
// "zipped" (always false). The writer produces a binary property list; the reader takes any
// encoding the platform's bounded property-list reader takes, so files from anywhere are safe to
// read: each object's own reader checks its entry.
//
// Reading reports to a status handler: status 4 at the start, 12 while going, 16 when done, and
// −1 with an error on failure (after which 16 is never sent for the same load). Data that is not
// a property list, or whose top level is not a dictionary, fails with the malformed-document
// error. A file too old (version below "0.10") or too recent (minimum reader version above
// "0.11") fails with code 1 of the engine's error domain. A stored scene that cannot be read or
// finished gives no scene; a library that cannot be read is reported and the load goes on with
// what was read. The handler may set the stop flag at any report: the load then ends with no
// scene.
//
// Writing goes through a temporary file beside the target, renamed over it once every byte is
// written, so that a failure leaves the old file as it was.

#include <cstdint>
#include <span>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXScene.h"
#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/url/KsURL.h"
#include "sceneio/core/TVXIOOptions.h"

extern const char* const kTVXIOSerializationFormatVersion;                   // "0.11"
extern const char* const kTVXIOSerializationFormatReaderMinRequiredVersion;  // "0.11"
extern const char* const kTVXIOSerializationFormatMinSupportedVersion;       // "0.10"

enum TVXIONativeSceneStatus : int {
    kTVXIONativeSceneStatusFailed = -1,
    kTVXIONativeSceneStatusStarted = 4,
    kTVXIONativeSceneStatusInProgress = 12,
    kTVXIONativeSceneStatusDone = 16,
};

// The progress (0 to 1), the status, the error of a failure or null, the stop flag the handler may
// set, and the caller's information.
using TVXIONativeSceneStatusHandler = void (*)(float progress, int status, KsError* error, bool* stop, void* info);

// Reads the file (through the engine's file reader) with the options, "daeEnclosingFolderURL" set
// to the file's folder when the options do not give one. Null, with no report, when the file
// cannot be read.
Ref<TVXScene> TVXIOCreateSceneAtURL(const KsURL* url, TVXLibrary* library, const KsDictionary* options,
                                    TVXIONativeSceneStatusHandler handler, void* info);
// Fills the library (the caller's) with the file's objects and answers the stored scene, or null.
Ref<TVXScene> TVXIOCreateSceneWithData(std::span<const uint8_t> data, TVXLibrary* library, const KsDictionary* options,
                                       TVXIONativeSceneStatusHandler handler, void* info);
// The top-level dictionary of a file holding the scene and the library.
KsValue TVXCreatePropertyListFromScene(TVXScene* scene, TVXLibrary* library, const KsDictionary* options,
                                       Ref<KsError>* error);
// Writes the scene and everything it uses. True only when the whole file was written; otherwise
// the error says why and an existing file is left as it was. A "kTVXIOSerializationFormat" of
// "dae" writes a COLLADA document instead (TVXIOColladaWriter.h), with the library filled for it.
bool TVXIOWriteSceneToURL(const KsURL* url, TVXScene* scene, const KsDictionary* options, Ref<KsError>* error);
