#pragma once
// Render-state ports: inputs whose value is applied to the OpenGL context around the execution of
// their consumer (blending, depth buffering, face culling, the current colour). Each set saves in
// the port the state it changes and the matching unset restores it, so a consumer leaves the
// context as it found it. An index of 0 does nothing on either side.

#include <cstdint>

#include "runtime/VXScalarPorts.h"

class VXContext;

// What a render-state port (port flag 0x4) does around the run of its patch: it applies its value
// to the context and undoes it afterwards. Mesh render-state ports are the only ones applied in
// mesh-only mode.
class VXOpenGLPort {
public:
    virtual ~VXOpenGLPort();
    virtual void setOnOpenGLContext(VXContext* context) = 0;
    virtual void unsetOnOpenGLContext(VXContext* context) = 0;
    virtual bool isMeshRenderStatePort() const { return false; }
};

class VXOpenGLPort_Blending : public VXIndexPort, public VXOpenGLPort {
    KS_DECLARE_CLASS(VXOpenGLPort_Blending)
public:
    VXOpenGLPort_Blending();
    void setOnOpenGLContext(VXContext* context) override;
    void unsetOnOpenGLContext(VXContext* context) override;

private:
    uint64_t applied_ = 0;
    bool enabled_ = false;
    bool testingEnabled_ = false;
    int32_t sourceFunction_ = 0, destFunction_ = 0, alphaFunc_ = 0;
    double alphaRef_ = 0;
};

class VXOpenGLPort_ZBuffer : public VXIndexPort, public VXOpenGLPort {
    KS_DECLARE_CLASS(VXOpenGLPort_ZBuffer)
public:
    VXOpenGLPort_ZBuffer();
    void setOnOpenGLContext(VXContext* context) override;
    void unsetOnOpenGLContext(VXContext* context) override;

private:
    uint64_t applied_ = 0;
    bool enabled_ = false;
    int32_t function_ = 0, mask_ = 0;
};

class VXOpenGLPort_Culling : public VXIndexPort, public VXOpenGLPort {
    KS_DECLARE_CLASS(VXOpenGLPort_Culling)
public:
    VXOpenGLPort_Culling();
    void setOnOpenGLContext(VXContext* context) override;
    void unsetOnOpenGLContext(VXContext* context) override;

private:
    uint64_t applied_ = 0;
    bool enabled_ = false;
    int32_t mode_ = 0;
};

class VXOpenGLPort_Color : public VXColorPort, public VXOpenGLPort {
    KS_DECLARE_CLASS(VXOpenGLPort_Color)
public:
    VXOpenGLPort_Color();
    void setOnOpenGLContext(VXContext* context) override;
    // `setPrimaryOnOpenGLContext:`: the current colour, premultiplied by alpha.
    void setPrimaryOnOpenGLContext(VXContext* context);
    // The current colour is not restored.
    void unsetOnOpenGLContext(VXContext*) override {}
};
