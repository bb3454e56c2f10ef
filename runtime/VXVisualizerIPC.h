#pragma once
// The channel between a music player (the server) and visualizer processes of the same user
// (the clients). Audio information, a 56-byte record, goes through a 64-byte shared-memory file
// guarded by a named semaphore that either side only ever tries, never waits for; track
// information, a property-list dictionary, goes as a distributed notification. Both sides nest
// their starts and ends and keep their channel state per process, used from one thread.
//
// The file lives in the user's runtime folder ($XDG_RUNTIME_DIR when it is private to the user,
// else /tmp), is created 0600 and reused only when it is a plain file of the user with mode 0600
// and one link; the semaphore is checked the same way.

#include <functional>
#include <optional>
#include <string>

#include "platform/Ks/core/KsValue.h"

VX_EXPORT extern const char* const VXVisualizerNewClientNotification;         // "….VXVisualizer.NewClient"
VX_EXPORT extern const char* const VXVisualizerTrackInformationNotification;  // "….VXVisualizer.TrackInformation"

inline constexpr size_t kVXVisualizerAudioRecordSize = 56;
// Track dictionaries larger than this (encoded) or holding values other than strings, numbers,
// booleans, dates and small data are refused on receipt.
inline constexpr size_t kVXVisualizerMaxTrackInformationSize = 16 * 1024;

VX_EXPORT bool VXVisualizerIPCServer_Start();
VX_EXPORT unsigned VXVisualizerIPCServer_End();
VX_EXPORT bool VXVisualizerIPCServer_IsRunning();
VX_EXPORT bool VXVisualizerIPCServer_HasClients();
VX_EXPORT void VXVisualizerIPCServer_SendAudioInformation(const void* record);
VX_EXPORT void VXVisualizerIPCServer_SendTrackInformation(const std::optional<KsDictionary>& track);

VX_EXPORT bool VXVisualizerIPCClient_Start();
VX_EXPORT unsigned VXVisualizerIPCClient_End();
VX_EXPORT bool VXVisualizerIPCClient_IsRunning();
VX_EXPORT const void* VXVisualizerIPCClient_GetAudioInformation();
// Calls `callback` on the calling thread's run loop with each track dictionary that passes
// VXVisualizerIPCTrackInformationIsValid (nothing for an empty notification); an empty
// callback stops. Answers false when the notification bus cannot be used.
VX_EXPORT bool VXVisualizerIPCClient_ObserveTrackInformation(
    std::function<void(const std::optional<KsDictionary>& track)> callback);
VX_EXPORT bool VXVisualizerIPCTrackInformationIsValid(const KsDictionary& track);

// Where the channel lives for the current environment: the file and the semaphore name.
VX_EXPORT std::string VXVisualizerIPCChannelPath();
VX_EXPORT std::string VXVisualizerIPCSemaphoreName();
