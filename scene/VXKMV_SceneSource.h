#pragma once
// The object layer's entry for reading 3-D documents (COLLADA and the engine's own scene files):
// one engine scene source, the last scene it loaded with the options of that load, the engine's
// load errors turned into errors for the caller, and the library entries of a load by their
// document identifiers.
//
// A source over a network URL fetches the document only when its creation options ask for network
// access ("kSceneSourceAllowNetworkAssets" true) and never in safe mode ("kSceneSourceUseSafeMode");
// the fetch has time limits and a size cap, and a load waits for it a bounded time. A load that
// fails always hands an error to the caller.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/Rf/RfDictionary.h"
#include "scene/VXKMV_Scene.h"
#include "sceneio/core/TVXIOSceneSource.h"

extern const char* const kSceneSourceSceneIndexKey;       // "kSceneSourceSceneIndexKey"
extern const char* const kSceneSourceUseSafeMode;         // "kSceneSourceUseSafeMode"
extern const char* const kSceneSourceAllowNetworkAssets;  // "kSceneSourceAllowNetworkAssets"
extern const char* const kSceneSourceGeometryMemoryKey;   // "geometryMemory"
extern const char* const kSceneSourceTextureMemoryKey;    // "textureMemory"
extern const char* const kSceneSourceDetailedErrorsKey;   // "VXKMV_DetailedErrorsKey"
// Limits of a fetch: seconds without data, seconds in all, and bytes; numbers in the options.
extern const char* const kSceneSourceDownloadTimeoutKey;       // "kSceneSourceDownloadTimeout"
extern const char* const kSceneSourceDownloadTimeLimitKey;     // "kSceneSourceDownloadTimeLimit"
extern const char* const kSceneSourceDownloadMaximumBytesKey;  // "kSceneSourceDownloadMaximumBytes"

// Progress, status (−1 for a failure), the error of a failure, and the flag that stops the load.
using VXKMV_SceneSourceStatusHandler = std::function<void(float progress, int32_t status, KsError* error, bool* stop)>;

class VXKMV_SceneSource : public KsObject {
    KS_DECLARE_CLASS(VXKMV_SceneSource)
public:
    static constexpr double kDefaultDownloadTimeout = 30.0;
    static constexpr double kDefaultDownloadTimeLimit = 120.0;
    static constexpr uint64_t kDefaultDownloadMaximumBytes = 256ull << 20;

    ~VXKMV_SceneSource() override;

    static Ref<VXKMV_SceneSource> sceneSourceWithURL(const KsURL* url, RfDictionaryRef options);
    static Ref<VXKMV_SceneSource> sceneSourceWithData(RfTypeRef data, RfDictionaryRef options);

    // ["org.khronos.collada.digital-asset-exchange"] and ["dae"].
    static const std::vector<std::string>& sceneTypes();
    static const std::vector<std::string>& sceneFileTypes();

    const KsURL* url() const;
    RfTypeRef data() const;
    RfIndex sceneCount() const;
    RfIndex countOfScenes() const { return sceneCount(); }
    TVXSceneSource* sceneSourceRef() const { return source_.get(); }
    int32_t sourceStatus() const;
    std::string description() const override;

    // The scene, or none. Equal options (or the same dictionary, or none twice) answer the scene
    // loaded last without asking the engine or calling the handler again.
    Ref<VXKMV_Scene> sceneWithOptions(RfDictionaryRef options, const VXKMV_SceneSourceStatusHandler& handler);
    // On failure the last error reported, which is never none.
    Ref<VXKMV_Scene> sceneWithOptions(RfDictionaryRef options, Ref<KsError>* error);
    Ref<VXKMV_Scene> sceneAtIndex(RfIndex index, RfDictionaryRef options, Ref<KsError>* error = nullptr);

    Ref<RfDictionary> copyPropertiesAtIndex(RfIndex index, RfDictionaryRef options);
    // "geometryMemory" and "textureMemory" in bytes; any other key from the document properties.
    Ref<KsObject> propertyForKey(const std::string& key);

    // The wrapper of the library entry with that document identifier when it is of the class's
    // kind (VXKMV_Geometry, VXKMV_Node, VXKMV_Light, VXKMV_Camera, VXKMV_Scene, KsImage); a
    // different kind logs and answers none, as does any other class.
    Ref<KsObject> entryWithIdentifier(const std::string& identifier, const KsClass* kind);
    Ref<KsObject> entryWithID(const std::string& identifier, const KsClass* kind) {
        return entryWithIdentifier(identifier, kind);
    }
    // The document identifiers of the class's kind (animations: animation groups), in no set
    // order; none (logged) for a class outside the table.
    std::optional<std::vector<std::string>> identifiersOfEntriesWithClass(const KsClass* kind);
    std::optional<std::vector<std::string>> IDsOfEntriesWithClass(const KsClass* kind) {
        return identifiersOfEntriesWithClass(kind);
    }

    // The last error of the engine's consistency check, or none.
    Ref<KsError> performConsistencyCheck();

    // The engine error of a failed load as the caller sees it (never none for status −1).
    static Ref<KsError> translateLoadError(KsError* error, const KsURL* url);

private:
    struct Download;
    VXKMV_SceneSource(const KsURL* url, RfTypeRef data, RfDictionaryRef options);
    void startDownloadIfAllowed();
    // False when the document did not arrive in time.
    bool waitForDownload();
    void loadOnce();
    bool isRemote() const;

    Ref<TVXSceneSource> source_;
    Ref<KsURL> url_;
    Ref<RfDictionary> creationOptions_;
    Ref<TVXScene> lastScene_;
    Ref<RfDictionary> lastOptions_;
    bool hasLastLoad_ = false;
    bool sceneLoaded_ = false;
    std::shared_ptr<Download> download_;
};
