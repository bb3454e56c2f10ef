#pragma once
// What one COLLADA load shares with every importer it calls: the document model, the scene and
// the library being filled, the options (the caller's, with the load's own keys added), the
// document's folder, the element-to-object maps and the load's log. The load makes one context,
// calls the importers of each kind in a fixed order (TVXIOFillSceneFromDOM) and drops it when it
// returns; nothing in it outlives the call except what the importers put in the scene and the
// library.
//
// Importers answer a TVXIOColladaImportResult: an importer that is not part of the build yet
// answers kNotImported and logs it, so that a load never reports a kind as read that was skipped.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXScene.h"
#include "platform/Ks/core/KsError.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/Rf/RfDictionary.h"
#include "sceneio/core/TVXIOOptions.h"

class DAE;
class daeElement;
namespace ColladaDOM141 {
class domCOLLADA;
class domLibrary_images;
class domLibrary_effects;
class domLibrary_materials;
class domLibrary_lights;
class domLibrary_cameras;
class domLibrary_geometries;
class domLibrary_animations;
class domVisual_scene;
class domNode;
class domImage;
class domEffect;
class domMaterial;
class domGeometry;
class domInstance_geometry;
class domBind_material;
}  // namespace ColladaDOM141

// A status report of a load: the status (4 started, 8 checking, 12 conditioning and converting,
// 16 done, −1 failed), the progress from 0 to 1, the error of a failure, and the stop flag a
// handler sets to end the load.
using TVXIOStatusHandler = void (*)(float progress, int status, KsError* error, bool* stop, void* info);
struct TVXIOStatusReporter {
    TVXIOStatusHandler handler = nullptr;
    void* info = nullptr;
    bool stopped = false;
    bool given() const { return handler != nullptr; }
    // Reports when a handler is given; answers whether the handler asked to stop.
    bool report(float progress, int status, KsError* error = nullptr);
};

enum class TVXIOColladaImportResult {
    kImported,
    // The importer of this kind is not part of the build, or the input was of a kind it skips.
    kNotImported,
    // The input was refused; the load goes on without it unless the caller says otherwise.
    kFailed,
};
const char* TVXIOColladaImportResultName(TVXIOColladaImportResult result);

// One message of the load's log, kept for the caller besides the import log.
struct TVXIOColladaLogEntry {
    enum Level { kDebug, kWarning, kError } level;
    std::string text;
};

struct TVXIOColladaSceneGraphState;

struct TVXIOColladaImportContext {
    DAE* dae = nullptr;
    ColladaDOM141::domCOLLADA* root = nullptr;
    TVXScene* scene = nullptr;
    TVXLibraryRef library = nullptr;
    TVXNode* rootNode = nullptr;
    RfTypeRef animationManager = nullptr;
    // The caller's options, copied, with the load's keys (the table of the loading) added.
    RfMutableDictionaryRef options = nullptr;
    // The document's folder; null when the document came without a URL.
    Ref<KsURL> enclosingFolder;
    // Read once from the options when the context is made.
    bool safeMode = false;
    bool strictConformance = false;
    bool invertOpacity = false;
    bool useVertex4 = true;
    bool forceMorphNormals = false;
    bool allowDocumentPrograms = false;
    // The engine object each element became, for importers that meet an element twice.
    std::unordered_map<const daeElement*, Ref<KsObject>> objectsByElement;
    // Elements an importer is inside of, against cycles through instances.
    std::unordered_set<const daeElement*> elementsInProgress;
    // The material symbols of each geometry's elements, from its first read.
    std::unordered_map<const KsObject*, std::vector<std::string>> geometrySymbols;
    // And the engine input set of each of its texture-coordinate sets.
    std::unordered_map<const KsObject*, std::unordered_map<long, long>> geometryTexcoordSets;
    std::vector<TVXIOColladaLogEntry> log;
    TVXIOStatusReporter* status = nullptr;
    // What the node import records for the skin and animation readers (TVXIOColladaNodes.h).
    std::shared_ptr<TVXIOColladaSceneGraphState> sceneGraph;
};

// Reads the option flags of the context from its options dictionary.
void TVXIOColladaContextReadOptions(TVXIOColladaImportContext* context);
// Boolean option of the context's dictionary; `defaultValue` when absent or not a boolean/number.
bool TVXIOColladaContextBoolOption(const TVXIOColladaImportContext* context, const char* key, bool defaultValue);

// Logs to the import log and keeps the message in the context, up to kTVXIOColladaKeptLogEntries
// (null context: the import log only). Document texts go in as arguments, never as the format.
inline constexpr size_t kTVXIOColladaKeptLogEntries = 10000;
void TVXIOColladaContextLog(TVXIOColladaImportContext* context, TVXIOColladaLogEntry::Level level, const char* format,
                            ...) __attribute__((format(printf, 3, 4)));
#define TVXIO_COLLADA_WARN(context, ...) TVXIOColladaContextLog((context), TVXIOColladaLogEntry::kWarning, __VA_ARGS__)
#define TVXIO_COLLADA_ERROR(context, ...) TVXIOColladaContextLog((context), TVXIOColladaLogEntry::kError, __VA_ARGS__)
#define TVXIO_COLLADA_DEBUG(context, ...) TVXIOColladaContextLog((context), TVXIOColladaLogEntry::kDebug, __VA_ARGS__)
// Whether the context's log holds a message containing `text`.
bool TVXIOColladaContextLogContains(const TVXIOColladaImportContext* context, std::string_view text);

// The conversion of a conditioned document into the context's scene: libraries of images,
// effects, materials, lights, cameras and geometries, then the nodes of the visual scene,
// animations, the scene's extras and the skinners. False (with the reason in `*error`) when the
// document has no scene.
bool TVXIOFillSceneFromDOM(TVXIOColladaImportContext* context, Ref<KsError>* error);

// Importers, one per kind, in the order the conversion calls them.
TVXIOColladaImportResult TVXIO_COLLADA_ReadImageLibrary(TVXIOColladaImportContext* context,
                                                        ColladaDOM141::domLibrary_images* library);
TVXIOColladaImportResult TVXIO_COLLADA_ReadEffectLibrary(TVXIOColladaImportContext* context,
                                                         ColladaDOM141::domLibrary_effects* library);
TVXIOColladaImportResult TVXIO_COLLADA_ReadMaterialLibrary(TVXIOColladaImportContext* context,
                                                           ColladaDOM141::domLibrary_materials* library);
TVXIOColladaImportResult TVXIO_COLLADA_ReadLightLibrary(TVXIOColladaImportContext* context,
                                                        ColladaDOM141::domLibrary_lights* library);
TVXIOColladaImportResult TVXIO_COLLADA_ReadCameraLibrary(TVXIOColladaImportContext* context,
                                                         ColladaDOM141::domLibrary_cameras* library);
TVXIOColladaImportResult TVXIO_COLLADA_ReadGeometryLibrary(TVXIOColladaImportContext* context,
                                                           ColladaDOM141::domLibrary_geometries* library);
// Reads `node` and its subtree under `parent`.
TVXIOColladaImportResult TVXIO_COLLADA_ReadNode(TVXIOColladaImportContext* context, ColladaDOM141::domNode* node,
                                                TVXNode* parent);
TVXIOColladaImportResult TVXIO_COLLADA_ReadAnimationLibrary(TVXIOColladaImportContext* context,
                                                            ColladaDOM141::domLibrary_animations* library);
// Finishes the skinner a node carries (attribute "kSkinnerKey") once every node exists.
TVXIOColladaImportResult TVXIO_COLLADA_FinalizeSkinnerBones(TVXIOColladaImportContext* context, RfTypeRef skinner,
                                                            TVXNode* node);

// Single elements, for importers that meet them through references. Each answers the object the
// library already holds for the element when there is one; null when the element is refused.
RfTypeRef TVXIO_COLLADA_ReadImage(TVXIOColladaImportContext* context, ColladaDOM141::domImage* image);
RfTypeRef TVXIO_COLLADA_ReadEffect(TVXIOColladaImportContext* context, ColladaDOM141::domEffect* effect);
RfTypeRef TVXIO_COLLADA_ReadMaterial(TVXIOColladaImportContext* context, ColladaDOM141::domMaterial* material);
// The geometry of a `<geometry>`; `expectCached` logs an error when it was not read before.
RfTypeRef TVXIO_COLLADA_ReadGeometry(TVXIOColladaImportContext* context, ColladaDOM141::domGeometry* geometry,
                                     bool expectCached);
// An `<instance_geometry>` under a node: the node gets the geometry, a copy of it with the
// materials of the instance's `<bind_material>` when it has one.
TVXIOColladaImportResult TVXIO_COLLADA_ReadGeometryInstance(TVXIOColladaImportContext* context,
                                                            ColladaDOM141::domInstance_geometry* instance,
                                                            TVXNode* node);

// What one geometry read yields besides the geometry: the material symbol of each element the
// mesh holds (one per element actually appended, so that materials stay aligned with elements),
// and the engine input set of each COLLADA texture-coordinate set.
struct TVXIOColladaGeometryReading {
    std::vector<std::string> symbols;
    std::unordered_map<long, long> texcoordSets;
};
RfTypeRef TVXIOColladaReadGeometryWithReading(TVXIOColladaImportContext* context, ColladaDOM141::domGeometry* geometry,
                                              bool expectCached, TVXIOColladaGeometryReading* reading);
// The materials of an instance's `<bind_material>`, one per element of the geometry's mesh.
void TVXIO_COLLADA_ReadBindMaterial(TVXIOColladaImportContext* context, ColladaDOM141::domBind_material* bind,
                                    RfTypeRef geometry, const TVXIOColladaGeometryReading& reading);
// The materials named by the symbols, by material name; elements without one share a white one.
void TVXIOColladaFillMaterialFromGeometry(TVXIOColladaImportContext* context, RfTypeRef geometry,
                                          const TVXIOColladaGeometryReading& reading);
