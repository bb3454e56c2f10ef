#pragma once
// The files a document references: the file found for a reference (preferred extensions first,
// then the asset folders by file name), folder permissions compared on canonical paths by whole
// components, and the engine image made for a reference. Network references are refused in safe
// mode, and otherwise too unless the caller's options allow network assets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Ks/url/KsURL.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfRuntime.h"

// The canonical text of a new random UUID.
Ref<RfString> TVXIOCreateRandomIdentifier();
// The path with its last extension replaced (added when it has none); empty for an empty path.
std::string TVXIOCopyFilePathByChangingExtension(const std::string& path, const std::string& extension);
// Copies `source` into `destination` (of `capacity` bytes) up to the first `end` character or
// its end, always terminated and cut to fit; answers the source's length.
size_t strCpyToEndChar(char* destination, size_t capacity, const char* source, char end);
// Without the leading and trailing white space.
std::string TVXIOCopyTrimmedCString(const char* text);
// `count` floats separated by spaces, tabs and newlines (two in a row give a 0); false when the
// text holds fewer, the values read so far stored.
bool TVXIOReadFloatVectorFromCString(const char* text, float* out, size_t count);
// The URL's last path component, else the last component of its host read as a Windows path.
std::string TVXIOCopyLastPathComponent(const KsURL* url);

// Whether the path lies in the folder: both made canonical (links, "." and ".." resolved), the
// folder's components a leading part of the path's. False when either cannot be made canonical.
bool TVXIOPathIsInFolder(const std::string& path, const std::string& folder);
// Allowed when no allow folder is given or the file is in one, and it is in none of the deny
// folders.
bool TVXIOCheckURLPermissions(const KsURL* url, const std::vector<std::string>& allow,
                              const std::vector<std::string>& deny);
// The file for a reference: unless `override`, the reference itself (a preferred extension
// first); then the reference's file name in each asset folder. Null when none is found or
// allowed. Only regular files count as found.
Ref<KsURL> TVXIOCopyURLForInitialURL(const KsURL* url, const std::vector<Ref<KsURL>>& assetFolders,
                                     const std::vector<std::string>& preferredExtensions,
                                     const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                                     bool override);
// The deny folders of safe mode: the machine's shared library and system folders.
std::vector<std::string> TVXIOSafeModeDenyFolders();
// Limits of a network image: seconds to connect or between data, seconds for the whole load, bytes.
inline constexpr double kTVXIONetworkAssetTimeout = 10.0;
inline constexpr double kTVXIONetworkAssetLoadTimeLimit = 30.0;
inline constexpr uint64_t kTVXIONetworkAssetMaxBytes = 64ull << 20;
// A new engine image for the reference, or null (logged) when it is refused or not found. A web
// reference is fetched only outside safe mode and when the options allow network assets.
Ref<KsObject> TVXIOCreateImageFromURLAndCacheIfNeeded(const KsURL* url, RfDictionaryRef options);
bool TVXIOImportContextShouldInvertOpacity(RfDictionaryRef options);
// Axis and angle (degrees) into a quaternion (x, y, z, w); the axis is not normalised.
void GetRotationFromAxisRot(double out[4], float x, float y, float z, float angle);
// Transposes a 4 × 4 matrix in place.
void TVXIOFlipColladaMatrix(double matrix[16]);
