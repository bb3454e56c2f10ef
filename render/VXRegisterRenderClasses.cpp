// The class registrar of the rendering layer: defines its class records and installs the rendering
// manager as the scheduler of every macro patch made from now on, unless a host installed its own.
#include "render/VXCompositionMovieImporterPrivate.h"
#include "render/VXInteractionPort.h"
#include "render/VXOpenGLPorts.h"
#include "render/VXRenderingManager.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXPatch.h"

namespace {
Ref<VXPatchScheduler> makeRenderingManager(VXPatch* patch) { return makeRef<VXRenderingManager>(patch); }
}  // namespace

void VXRegisterRenderClasses() {
    VXRenderingManager::staticClass();
    VXRenderingPatch::staticClass();
    VXInteractionPort::staticClass();
    VXOpenGLPort_Blending::staticClass();
    VXOpenGLPort_ZBuffer::staticClass();
    VXOpenGLPort_Culling::staticClass();
    VXOpenGLPort_Color::staticClass();
    VXPatch::setDefaultRenderingManagerFactory(&makeRenderingManager);
    VXRegisterCompositionMovieImporter();
}
