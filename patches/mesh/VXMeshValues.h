#pragma once
// Making and reading meshes from the layers that own streams and images: structures become
// streams, point sprites get a 2-D texture, and the components of an engine-geometry mesh are
// made by the stream manager on first request.

#include <vector>

#include "runtime/VXMesh.h"

class VXArray;
class VXPort;
class VXImage;
class VXImageManager;
class VXStream;
class VXStreamManager;

// `initWithMode:streamsAndTypes:` and `initWithMesh:byReplacingStreamsAndTypes:` as patches use
// them; null on the failures of the runtime initialisers.
Ref<VXMesh> VXMeshCreate(int32_t mode, const std::vector<VXMeshPair>& pairs);
Ref<VXMesh> VXMeshCreateByReplacing(const VXMesh* mesh, const std::vector<VXMeshPair>& pairs);

// `streamOfType:forManager:`: the component stream, made from the source geometry once for a
// mode-12 mesh (a component the geometry lacks stays absent and is not asked for again); none
// for codes of 5 and above.
KsValue VXMeshStreamOfType(VXMesh* mesh, int32_t code, VXStreamManager* manager);

// The stream's data as a host array of `type`: its own host array when it already has that type,
// else the manager's conversion; null without one.
Ref<VXArray> VXMeshHostArray(VXStream* stream, int32_t type, VXStreamManager* manager);
// Indices of any integer type (or whole floating-point values) widened to 32 bits; false when one
// of them names no vertex below `vertexCount`, so that no draw reads past the vertex arrays.
bool VXMeshReadIndices(VXStream* stream, VXStreamManager* manager, uint64_t vertexCount, std::vector<uint32_t>* out);

// `imageAtIndex:forManager:`: texture 0..15, made from the source geometry's material once for a
// mode-12 mesh (an image the geometry lacks stays absent and is not asked for again); none past
// 15.
VXImage* VXMeshImageAtIndex(VXMesh* mesh, size_t index, VXImageManager* manager);

// Sets the rendering flag on `to` (when there is one) when `from` has it, else clears it: mesh
// patches copy their output's flag to their inputs.
void VXMeshForwardRenderingFlag(VXPort* from, VXPort* to);
