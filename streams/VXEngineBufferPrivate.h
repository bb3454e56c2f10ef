#pragma once
// What the engine-geometry stream provider and the array exporter share: the virtual-screen switch
// around work on a minimal shared context, and the engine's own OpenGL buffer of one mesh component
// wrapped as a buffer object.
#include <cstddef>
#include <cstdint>

#include "engine/core/TVXGeometry.h"
#include "engine/renderer/TVXEngineContext.h"
#include "render/VXZGLContext.h"
#include "streams/VXArrayBufferObject.h"
#include "streams/VXStreamManager.h"

namespace detail {

// Switches the context to the virtual screen of the calling thread's device, and back on every
// exit.
class VirtualScreenGuard {
public:
    VirtualScreenGuard(VXStreamManager* manager, VXZGLContext* context)
        : context_(context), saved_(context->virtualScreen()) {
        const uint64_t screen = manager->_virtualScreenForDevice(manager->bestDevice());
        if (screen != saved_) context_->setVirtualScreen(screen);
    }
    ~VirtualScreenGuard() {
        if (context_->virtualScreen() != saved_) context_->setVirtualScreen(saved_);
    }
    VirtualScreenGuard(const VirtualScreenGuard&) = delete;
    VirtualScreenGuard& operator=(const VirtualScreenGuard&) = delete;

private:
    VXZGLContext* context_;
    uint64_t saved_;
};

// The engine context's resident buffer of the geometry's component (the first element's indices
// for the index component, input set 0 of the component's sources otherwise), locked in the engine
// context until the buffer object goes, whose teardown unlocks it. Null when the geometry lacks the
// component, the engine cannot make it resident, or the OpenGL buffer holds fewer bytes than count
// elements of elementSize values of the type (a buffer object claiming more would read past it).
Ref<VXArrayBufferObject> engineComponentBuffer(TVXEngineContext* engine, VXZGLContext* context, TVXGeometry* geometry,
                                               int32_t component, uint32_t target, size_t count, uint32_t elementSize,
                                               int32_t type);

}  // namespace detail
