/*
 * Declares the box patch and binds each input port to a member under a string key. The members
 * start out null, and initWithIdentifier and execute use them without a check, so each must be
 * registered in describeClass. A face takes its look from a colour and image pair, while the size,
 * placement and render state inputs serve the whole box.
 */
#pragma once
// A box centred on (X, Y, Z), rotated about the three axes, each of its six faces with its own
// colour and image; it applies its blending, depth and culling inputs itself.
#include "patches/common/VXOpenGLPort_Image.h"
#include "render/VXOpenGLPorts.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXScalarPorts.h"

class VXCube : public VXRenderingPatch {
    VX_PATCH_CLASS(VXCube, VXRenderingPatch)
public:
    // A key and its member are paired by hand here. A new face input needs a member, a line here,
    // a default where one applies, and its place in the face table of execute.
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.port("inputX", &VXCube::inputX);
        c.port("inputY", &VXCube::inputY);
        c.port("inputZ", &VXCube::inputZ);
        c.port("inputRX", &VXCube::inputRX);
        c.port("inputRY", &VXCube::inputRY);
        c.port("inputRZ", &VXCube::inputRZ);
        c.port("inputWidth", &VXCube::inputWidth);
        c.port("inputHeight", &VXCube::inputHeight);
        c.port("inputDepth", &VXCube::inputDepth);
        c.port("inputColorFront", &VXCube::inputColorFront);
        c.port("inputImageFront", &VXCube::inputImageFront);
        c.port("inputColorLeft", &VXCube::inputColorLeft);
        c.port("inputImageLeft", &VXCube::inputImageLeft);
        c.port("inputColorRight", &VXCube::inputColorRight);
        c.port("inputImageRight", &VXCube::inputImageRight);
        c.port("inputColorBack", &VXCube::inputColorBack);
        c.port("inputImageBack", &VXCube::inputImageBack);
        c.port("inputColorTop", &VXCube::inputColorTop);
        c.port("inputImageTop", &VXCube::inputImageTop);
        c.port("inputColorBottom", &VXCube::inputColorBottom);
        c.port("inputImageBottom", &VXCube::inputImageBottom);
        c.port("inputBlending", &VXCube::inputBlending);
        c.port("inputZBuffer", &VXCube::inputZBuffer);
        c.port("inputCulling", &VXCube::inputCulling);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    // Accepts only an OpenGL context, which execute relies on when it casts the context.
    bool setup(VXContext* context) override;
    bool allowsScissors(VXContext*) override { return true; }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    // The centre of the box, applied through the model-view matrix; the vertices themselves do not
    // depend on it.
    VXNumberPort *inputX = nullptr, *inputY = nullptr, *inputZ = nullptr;
    VXNumberPort *inputRX = nullptr, *inputRY = nullptr, *inputRZ = nullptr;
    // Full edge lengths, which execute halves; their minimum is set to 0 and their default to 1.
    VXNumberPort *inputWidth = nullptr, *inputHeight = nullptr, *inputDepth = nullptr;
    VXOpenGLPort_Color* inputColorFront = nullptr;
    VXOpenGLPort_Image* inputImageFront = nullptr;
    VXOpenGLPort_Color* inputColorLeft = nullptr;
    VXOpenGLPort_Image* inputImageLeft = nullptr;
    VXOpenGLPort_Color* inputColorRight = nullptr;
    VXOpenGLPort_Image* inputImageRight = nullptr;
    VXOpenGLPort_Color* inputColorBack = nullptr;
    VXOpenGLPort_Image* inputImageBack = nullptr;
    VXOpenGLPort_Color* inputColorTop = nullptr;
    VXOpenGLPort_Image* inputImageTop = nullptr;
    VXOpenGLPort_Color* inputColorBottom = nullptr;
    VXOpenGLPort_Image* inputImageBottom = nullptr;
    // These three are set on the context once before the first face and unset after the last, so
    // they cannot differ between faces.
    VXOpenGLPort_Blending* inputBlending = nullptr;
    VXOpenGLPort_ZBuffer* inputZBuffer = nullptr;
    VXOpenGLPort_Culling* inputCulling = nullptr;
};
