/*
 * Defines and registers the two render-state port classes, giving each a factory that creates its
 * instances.
 */
#include "patches/mesh/VXMeshPorts.h"

KS_DEFINE_CLASS(VXOpenGLPort_KemovaCulling, VXOpenGLPort_Culling, ksFactory<VXOpenGLPort_KemovaCulling>())
KS_REGISTER_CLASS(VXOpenGLPort_KemovaCulling)
KS_DEFINE_CLASS(VXOpenGLPort_KemovaBlending, VXOpenGLPort_Blending, ksFactory<VXOpenGLPort_KemovaBlending>())
KS_REGISTER_CLASS(VXOpenGLPort_KemovaBlending)
