#pragma once
// A scene source: one file or block of data that loads into a scene, with the library the last
// load filled and the document properties every load adds to. Loads and consistency checks of
// every source run one at a time in the process (one lock), and status handlers run on the
// calling thread under that lock: a handler must not start another load.

#include <cstdint>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXScene.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/Rf/RfDictionary.h"
#include "sceneio/collada/TVXIOColladaImportContext.h"

struct TVXSceneSourceBody {
    KsURL* url;                // retained, or null
    RfTypeRef data;            // retained, or null
    RfDictionary* properties;  // document properties, retained
    RfTypeRef library;         // retained, or null
    int32_t status;
};
using TVXSceneSource = RfInstanceOf<TVXSceneSourceBody>;

RfTypeID TVXSceneSourceGetTypeID();
Ref<TVXSceneSource> TVXSceneSourceCreate();
Ref<TVXSceneSource> TVXSceneSourceCreateWithURL(const KsURL* url, RfDictionaryRef options);
Ref<TVXSceneSource> TVXSceneSourceCreateWithData(RfTypeRef data, RfDictionaryRef options);
const KsURL* TVXSceneSourceGetURL(TVXSceneSource* source);
RfTypeRef TVXSceneSourceGetData(TVXSceneSource* source);
void TVXSceneSourceSetData(TVXSceneSource* source, RfTypeRef data);
RfIndex TVXSceneSourceGetSceneCount(TVXSceneSource* source);
int32_t TVXSceneSourceGetStatus(TVXSceneSource* source);
int32_t TVXSceneSourceGetStatusAtIndex(TVXSceneSource* source, RfIndex index);
void TVXSceneSourceSetLibrary(TVXSceneSource* source, TVXLibraryRef library);
TVXLibraryRef TVXSceneSourceGetLibrary(TVXSceneSource* source);
Ref<RfDictionary> TVXSceneSourceCopyProperties(TVXSceneSource* source);
Ref<RfDictionary> TVXSceneSourceCopyPropertiesAtIndex(TVXSceneSource* source, RfIndex index, RfDictionaryRef options);
// The six keys of the realtime viewer, each true.
Ref<RfDictionary> TVXIOCreateOptionsForRealtimeViewer();
// The scene of the source, or null; reports through `status` (may be null).
Ref<TVXScene> TVXSceneSourceCreateSceneAtIndex(TVXSceneSource* source, RfIndex index, RfDictionaryRef options,
                                               TVXIOStatusReporter* status);
void TVXSceneSourcePerformConsistencyCheck(TVXSceneSource* source, TVXIOStatusReporter* status);
// Whether a file is a COLLADA document: its extension is "dae", in any case.
bool TVXIOURLIsCOLLADADocument(const KsURL* url);
// Loads the document at the URL into `library` (the load's separate library); true when a scene
// came of it. The caller's options are copied, never changed.
bool TVXIOImportLibraryWithURL(const KsURL* url, TVXLibraryRef library, RfDictionaryRef options);
