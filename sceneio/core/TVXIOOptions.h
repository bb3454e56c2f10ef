#pragma once
// The keys of the options of a scene load, of the keys a COLLADA load adds to the options it
// hands its importers, and of the document properties a load writes. Values are the literals.

// Options of the caller.
extern const char* const kTVXIOSceneSourceTriggerOptionsForRealtimeViewer;  // "triggerOptionsForRealtimeViewer"
extern const char* const kTVXIOSceneSourceUseSeparateLibrary;               // "kSceneSourceUseSeparateLibrary"
extern const char* const kTVXIOSceneSourceFormatHint;                       // "kSceneSourceFormatHint"
extern const char* const kTVXIOSceneSourceVerboseMode;                      // "kSceneSourceVerboseMode"
extern const char* const kTVXIOSceneSourceCheckConsistency;                 // "kSceneSourceCheckConsistency"
extern const char* const kTVXIOSceneSourceSkipConsistencyCheck;             // "kSceneSourceSkipConsistencyCheck"
extern const char* const kTVXIOSceneSourceAssetDirectoryURLs;               // "kSceneSourceAssetDirectoryURLs"
extern const char* const kTVXIOSceneSourceStrictConformance;                // "kSceneSourceStrictConformanceKey"
extern const char* const kTVXIOSceneSourceInvertMaterialOpacity;            // "kSceneSourceInvertMaterialOpacity"
extern const char* const kTVXIOSceneSourceUseSafeMode;                      // "kSceneSourceUseSafeMode"
extern const char* const kTVXIOSceneSourceOverrideAssetURLs;                // "kSceneSourceOverrideAssetURLs"
extern const char* const kTVXIOSceneSourcePreloadImages;                    // "kSceneSourcePreloadImages"
extern const char* const kTVXIOSceneSourceBakeKeyframing;                   // "kSceneSourceBakeKeyframing"
extern const char* const kTVXIOSceneSourceForceMorphNormals;                // "kSceneSourceForceMorphNormals"
extern const char* const kTVXIOUseVertex4;                                  // "vertex4"
extern const char* const kTVXIOPreferredExtensions;                         // "preferredExtensions"
// Kernels and vertex programs carried by documents are used only when the caller sets this to
// true, and never in safe mode: they are code from the document.
extern const char* const kTVXIOSceneSourceAllowDocumentPrograms;  // "kSceneSourceAllowDocumentPrograms"
// Network assets are fetched only when the caller sets this to true, and never in safe mode.
extern const char* const kTVXIOSceneSourceAllowNetworkAssets;  // "kSceneSourceAllowNetworkAssets"

// Read by the finalisation of a loaded scene.
extern const char* const kTVXIOSceneSourceCreateCameraIfAbsent;      // "kSceneSourceCreateCameraIfAbsent"
extern const char* const kTVXIOSceneSourceCreateLightIfAbsent;       // "kSceneSourceCreateLightIfAbsent"
extern const char* const kTVXIOSceneSourceCreateNormalsIfAbsent;     // "kSceneSourceCreateNormalsIfAbsent"
extern const char* const kTVXIOSceneSourceAutoAdjustInvalidZRange;   // "kSceneSourceAdjustInvalidClippingPlanes"
extern const char* const kTVXIOSceneSourceFlattenScene;              // "kSceneSourceFlattenScene"
extern const char* const kTVXIOSceneSourceAutoLimitMemoryForImages;  // "kSceneSourceAutoLimitMemoryForImages"
extern const char* const kTVXIOSceneSourceMaximumMemoryForImages;    // "kSceneSourceMaximumMemoryForImages"
extern const char* const kTVXIOSceneSourceSplitMeshesForGLES;        // "kSceneSourceSplitMeshesForGLES"
extern const char* const kTVXIOSceneSourceCleanupMeshes;             // "kSceneSourceCleanupMeshes"
extern const char* const kTVXIOSceneSourceRemoveAllLights;           // "kSceneSourceRemoveAllLights"
extern const char* const kTVXIOSceneSourceRemoveColorArrays;         // "kSceneSourceRemoveColorArrays"
extern const char* const kTVXIOSceneSourceInterleaveSources;         // "kSceneSourceInterleaveSources"
extern const char* const kTVXIOSceneSourceMakeSourcesCheaper;        // "kSceneSourceMakeSourcesCheaper"
extern const char* const kTVXIOSceneSourceOptimizeVertexCache;       // "kSceneSourceOptimizeVertexCache"
extern const char* const kTVXIOSceneSourceCreateNewLibrary;          // "kSceneSourceCreateNewLibrary"
extern const char* const kTVXIOSceneSourceProcessIsSandboxed;        // "kSceneSourceProcessIsSandboxed"
extern const char* const kTVXIOSceneSourceTVXFormat;                 // "tvx"

// Added by a COLLADA load to the options its importers receive.
extern const char* const kTVXIOEnclosingDirectoryURL;      // "kEnclosingDirectoryURL"
extern const char* const kTVXIONodeToSIDKey;               // "kNodeToSIDKey"
extern const char* const kTVXIOSkinningImportKey;          // "kSkinningImportKey"
extern const char* const kTVXIOSkinningUsedGeometriesKey;  // "kSkinningUsedGeometriesKey"
extern const char* const kTVXIOMorphingImportKey;          // "kMorphingImportKey"

// Document properties.
extern const char* const kTVXIOSceneSourceAssetUpAxis;         // "up_axis"
extern const char* const kTVXIOSceneSourceAssetUnit;           // "unit"
extern const char* const kTVXIOSceneSourceAssetUnitName;       // "unitName"
extern const char* const kTVXIOSceneSourceAssetUnitMeter;      // "unitMeter"
extern const char* const kTVXIOSceneSourceAssetContributors;   // "contributors"
extern const char* const kTVXIOSceneSourceAssetAuthoringTool;  // "authoring_tool"
extern const char* const kTVXIOSceneSourceAssetAuthor;         // "author"
extern const char* const kTVXIOSceneSourceAssetCreated;        // "created"
extern const char* const kTVXIOSceneSourceAssetModified;       // "modified"
