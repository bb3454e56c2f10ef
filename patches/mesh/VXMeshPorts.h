#pragma once
// The render-state ports of the mesh patches: culling gains index 3, which leaves the faces to the
// materials of engine meshes and changes nothing for meshes drawn from arrays.
#include "render/VXOpenGLPorts.h"

class VXOpenGLPort_KemovaCulling : public VXOpenGLPort_Culling {
    KS_DECLARE_CLASS(VXOpenGLPort_KemovaCulling)
public:
    VXOpenGLPort_KemovaCulling() { setMaxIndexValue(3); }
};

class VXOpenGLPort_KemovaBlending : public VXOpenGLPort_Blending {
    KS_DECLARE_CLASS(VXOpenGLPort_KemovaBlending)
};
