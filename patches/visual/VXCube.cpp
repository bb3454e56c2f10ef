/*
 * Draws a box as six separate four-vertex strips, so that each face can have its own normal,
 * colour and image. The model-view matrix and the blending, depth and culling states are set once
 * around all six faces, then undone in reverse order. Everything from the matrix push to its pop
 * happens under one context lock.
 */
#include "patches/visual/VXCube.h"

#include "patches/common/VXVisualSupport.h"

VX_REGISTER_PATCH_CLASS(VXCube)

bool VXCube::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXRenderingPatch::initWithIdentifier(identifier)) return false;
    for (VXNumberPort* p : {inputWidth, inputHeight, inputDepth}) {
        p->setMinDoubleValue(0);
        p->setDoubleValue(1);
    }
    for (VXOpenGLPort_Color* p :
         {inputColorFront, inputColorLeft, inputColorRight, inputColorBack, inputColorTop, inputColorBottom})
        p->setRGBA(1, 1, 1, 1);
    inputBlending->setIndexValue(kVXRenderStateUnchanged);
    inputZBuffer->setIndexValue(1);
    inputCulling->setIndexValue(1);
    return true;
}

bool VXCube::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

bool VXCube::execute(VXContext* context, double, const KsDictionary&) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    auto* gl = ksCast<VXOpenGLContext>(context);
    // The box is centred on its own zero point, so half sizes are used: a width of 1 spans -0.5 to
    // 0.5.
    const float w = float(inputWidth->doubleValue() / 2), h = float(inputHeight->doubleValue() / 2),
                d = float(inputDepth->doubleValue() / 2);
    struct Face {
        VXOpenGLPort_Color* color;
        VXOpenGLPort_Image* image;
        GLfloat normal[3];
        GLfloat vertices[12];
    };
    // Seen from outside, each face lists its corners as bottom right, top right, bottom left, top
    // left. That order winds every face counter-clockwise, which culling depends on, and matches
    // the shared texture coordinates; swapping corners in one row would turn that face inside out
    // or mirror its image.
    const Face faces[6] = {
        {inputColorFront, inputImageFront, {0, 0, 1}, {w, -h, d, w, h, d, -w, -h, d, -w, h, d}},
        {inputColorBack, inputImageBack, {0, 0, -1}, {-w, -h, -d, -w, h, -d, w, -h, -d, w, h, -d}},
        {inputColorLeft, inputImageLeft, {-1, 0, 0}, {-w, -h, d, -w, h, d, -w, -h, -d, -w, h, -d}},
        {inputColorRight, inputImageRight, {1, 0, 0}, {w, -h, -d, w, h, -d, w, -h, d, w, h, d}},
        {inputColorTop, inputImageTop, {0, 1, 0}, {w, h, d, w, h, -d, -w, h, d, -w, h, -d}},
        {inputColorBottom, inputImageBottom, {0, -1, 0}, {w, -h, -d, w, -h, d, -w, -h, -d, -w, -h, d}},
    };
    static const GLfloat texCoords[8] = {1, 0, 1, 1, 0, 0, 0, 1};
    {
        VXVisualGLLock lock(platform);
        double saved[16];
        VXVisualPushModelView(gl, saved);
        VXVisualMultiplyModelView(gl, inputRX->doubleValue(), inputRY->doubleValue(), inputRZ->doubleValue(),
                                  inputX->doubleValue(), inputY->doubleValue(), inputZ->doubleValue());
        inputBlending->setOnOpenGLContext(context);
        inputZBuffer->setOnOpenGLContext(context);
        inputCulling->setOnOpenGLContext(context);
        {
            VXVisualClientArrays arrays;
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
            for (const Face& f : faces) {
                f.color->setPrimaryOnOpenGLContext(context);
                f.image->setOnOpenGLContext(context);
                glNormal3fv(f.normal);
                // OpenGL keeps only the pointer and reads the vertices during glDrawArrays, so the
                // face table must outlive the draw.
                glVertexPointer(3, GL_FLOAT, 0, f.vertices);
                glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
                // The image is unset before the next face, which sets its own.
                f.image->unsetOnOpenGLContext(context);
            }
        }
        inputCulling->unsetOnOpenGLContext(context);
        inputZBuffer->unsetOnOpenGLContext(context);
        inputBlending->unsetOnOpenGLContext(context);
        VXVisualPopModelView(gl, saved);
    }
    return VXPatchCheckForGLError(this);
}
