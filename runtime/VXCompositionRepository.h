#pragma once
// The process-wide catalogue of the compositions installed in the "Compositions" folders of the
// user, local and system library domains. It answers queries by protocol and attributes, sorted
// for display; keeps its catalogue in a per-application cache file; watches the folders and
// rebuilds the catalogue on a private serial queue, swapping the new one in on the main thread
// and posting VXCompositionRepositoryDidUpdateNotification (hosts run the main run loop or pump
// the main queue for that). It also defines the composition protocols and tests whether a patch
// follows one.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/runloop/KsDispatchQueue.h"
#include "platform/Ks/runloop/KsDispatchSource.h"
#include "runtime/VXComposition.h"

class VXPatch;

VX_EXPORT extern const char* const VXCompositionRepositoryDidUpdateNotification;

VX_EXPORT extern const char* const VXCompositionProtocolGraphicAnimation;
VX_EXPORT extern const char* const VXCompositionProtocolGraphicTransition;
VX_EXPORT extern const char* const VXCompositionProtocolImageFilter;
VX_EXPORT extern const char* const VXCompositionProtocolScreenSaver;
VX_EXPORT extern const char* const VXCompositionProtocolRSSVisualizer;
VX_EXPORT extern const char* const VXCompositionProtocolMusicVisualizer;
VX_EXPORT extern const char* const VXCompositionProtocolPhotoVisualizer;
extern const char* const VXCompositionProtocolMeshFilter;

// Standard published port keys of the protocols.
VX_EXPORT extern const char* const VXCompositionInputImageKey;
VX_EXPORT extern const char* const VXCompositionInputSourceImageKey;
VX_EXPORT extern const char* const VXCompositionInputDestinationImageKey;
VX_EXPORT extern const char* const VXCompositionInputRSSFeedURLKey;
VX_EXPORT extern const char* const VXCompositionInputRSSArticleDurationKey;
VX_EXPORT extern const char* const VXCompositionInputPreviewModeKey;
VX_EXPORT extern const char* const VXCompositionInputXKey;
VX_EXPORT extern const char* const VXCompositionInputYKey;
VX_EXPORT extern const char* const VXCompositionInputScreenImageKey;
VX_EXPORT extern const char* const VXCompositionInputAudioPeakKey;
VX_EXPORT extern const char* const VXCompositionInputAudioSpectrumKey;
VX_EXPORT extern const char* const VXCompositionInputTrackPositionKey;
VX_EXPORT extern const char* const VXCompositionInputTrackInfoKey;
VX_EXPORT extern const char* const VXCompositionInputTrackSignalKey;
VX_EXPORT extern const char* const VXCompositionInputPrimaryColorKey;
VX_EXPORT extern const char* const VXCompositionInputSecondaryColorKey;
VX_EXPORT extern const char* const VXCompositionInputPaceKey;
VX_EXPORT extern const char* const VXCompositionInputImageListKey;
VX_EXPORT extern const char* const VXCompositionInputImageSignalKey;
VX_EXPORT extern const char* const VXCompositionInputMeshKey;
VX_EXPORT extern const char* const VXCompositionOutputImageKey;
VX_EXPORT extern const char* const VXCompositionOutputWebPageURLKey;
VX_EXPORT extern const char* const VXCompositionOutputTotalImageCountKey;
VX_EXPORT extern const char* const VXCompositionOutputRefreshImageCountKey;
VX_EXPORT extern const char* const VXCompositionOutputMeshKey;

// Orders compositions by the display order file, then by name ignoring case.
class VX_EXPORT VXCompositionSortDescriptor : public KsObject {
    KS_DECLARE_CLASS(VXCompositionSortDescriptor)
public:
    static Ref<VXCompositionSortDescriptor> descriptor();
    // Negative, zero or positive as `a` sorts before, with or after `b`.
    int compare(const VXComposition* a, const VXComposition* b) const;
};

class VX_EXPORT VXCompositionRepository final : public KsObject {
    KS_DECLARE_CLASS(VXCompositionRepository)
public:
    using Compositions = std::vector<Ref<VXComposition>>;
    using SortDescriptors = std::vector<Ref<VXCompositionSortDescriptor>>;

    static VXCompositionRepository* sharedCompositionRepository();
    // Only the first creation's options count: "safeMode", "requiredProtocol", "noAutoUpdate".
    static VXCompositionRepository* sharedCompositionRepositoryWithOptions(const KsDictionary& options);
    static VXCompositionRepository* sharedCompositionRepositoryAutoUpdate(bool autoUpdate);
    static VXCompositionRepository* sharedCompositionRepositoryWithRequiredProtocol(const std::string& protocol);
    static SortDescriptors defaultSortDescriptors();

    Ref<VXComposition> compositionWithIdentifier(const std::optional<std::string>& identifier) const;
    Compositions compositionsWithProtocols(const std::optional<KsArray>& protocols,
                                           const std::optional<KsDictionary>& attributes,
                                           const SortDescriptors* sortDescriptors = nullptr) const;
    Compositions allCompositions() const;
    void registerProtocol(const std::optional<std::string>& protocol, const std::optional<KsDictionary>& description);
    std::vector<std::string> registeredProtocols() const;
    std::optional<KsDictionary> descriptionForProtocol(const std::optional<std::string>& protocol) const;
    bool doesPatchConformToProtocol(const VXPatch* patch, const std::string& protocol) const;
    void reclaimResources();
    std::string description() const override;

    // The folders scanned, in order, and the cache file.
    const std::vector<std::string>& folders() const { return folders_; }
    std::string cachePath() const;

    // Loads one file as a catalogue entry (null when it cannot be read or loaded).
    static Ref<VXComposition> compositionWithCompositionFile(const std::string& filePath, bool safeMode,
                                                             const std::optional<std::string>& requiredProtocol);

    // Test hooks: a repository that is not the shared one, and the current update state.
    static Ref<VXCompositionRepository> makeForTesting(const KsDictionary& options);
    bool updatePendingForTesting() const;
    // How long the folders must stay quiet before a change is scanned (5 seconds unless set).
    void setUpdateDelayForTesting(double seconds);

protected:
    ~VXCompositionRepository() override;

private:
    explicit VXCompositionRepository(const KsDictionary& options);
    using Catalogue = std::map<std::string, Ref<VXComposition>>;
    void loadAllCompositions();
    bool updateCompositions(Catalogue& catalogue) const;
    bool writeCache(const Catalogue& catalogue) const;
    void watchFolders();
    void watchFolder(const std::string& folder);
    void folderChanged(const std::string& folder);
    void runUpdate();
    void swapCompositions(Catalogue catalogue);
    std::string identifierForFile(const std::string& folder, const std::string& name) const;
    bool isUnderFolders(const std::string& path) const;

    Ref<KsDispatchQueue> queue_;
    bool safeMode_ = false;
    std::optional<std::string> requiredProtocol_;
    std::vector<std::string> folders_;
    std::map<std::string, KsDictionary> protocols_;
    std::vector<std::string> protocolOrder_;
    mutable std::recursive_mutex lock_;
    Catalogue compositions_;
    // Touched on the queue only.
    bool updatePending_ = false;
    std::atomic<uint64_t> updateDelayNs_{5 * KsNanosecondsPerSecond};
    Ref<KsDispatchSource> timer_;
    std::map<std::string, Ref<KsDispatchSource>> watches_;
};
