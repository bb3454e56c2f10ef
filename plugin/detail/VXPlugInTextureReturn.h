#pragma once
// Handing textures back to the plug-ins that own them. A texture buffer that wraps a plug-in's
// texture calls VXPlugInTextureBufferReleased when it lets go; the plug-in then gets its texture
// back on a locked minimal context that shares with the one the texture was made on. When the
// releasing thread can have no such context, the return waits in a queue and is made at the next
// plug-in call on a context of the same share group (VXPlugInReturnPendingTextures), so that no
// texture is lost.

#include <cstddef>
#include <functional>

#include "platform/Ks/core/KsObject.h"
#include "platform/ZGL/ZGL.h"

class VXZGLContext;

namespace detail {

struct VXPlugInTextureReturn {
    // Called once with a locked platform context that shares objects with `context`.
    std::function<void(ZGLContextObj)> handBack;
    Ref<VXZGLContext> context;
};

// The release callback of texture buffers over plug-in textures (info: a VXPlugInTextureReturn
// made with new, owned from then on).
void VXPlugInTextureBufferReleased(void* buffer, void* info);
// Hands back on `scratch`, locking it, or queues the return when `scratch` is null. Takes the
// record.
void VXPlugInReturnTexture(VXPlugInTextureReturn* record, VXZGLContext* scratch);
// Makes the queued returns of the share group of `context` on it (locking it); answers how many.
size_t VXPlugInReturnPendingTextures(VXZGLContext* context);
size_t VXPlugInPendingTextureCount();

}  // namespace detail
