#include "patches/common/VXVisualSupport.h"

#include <cstring>

#include "render/VXZGLContext.h"
#include "runtime/VXDod.h"

ZGLContextObj VXVisualPlatformContext(VXContext* context) {
    auto* gl = ksCast<VXOpenGLContext>(context);
    if (!gl || !gl->openGLContext()) return nullptr;
    return gl->openGLContext()->ZGLContext();
}

void VXVisualMultiplyModelView(VXOpenGLContext* context, double rx, double ry, double rz, double x, double y,
                               double z) {
    VXMatrix transform;
    VXGLMakeTransformationMatrix(&transform, rx, ry, rz, x, y, z);
    glMatrixMode(GL_MODELVIEW);
    glMultMatrixd(transform.m);
    if (context) glGetDoublev(GL_MODELVIEW_MATRIX, context->matrices().modelView);
}

void VXVisualPushModelView(VXOpenGLContext* context, double saved[16]) {
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    if (context) std::memcpy(saved, context->matrices().modelView, sizeof(double) * 16);
}

void VXVisualPopModelView(VXOpenGLContext* context, const double saved[16]) {
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    if (context) std::memcpy(context->matrices().modelView, saved, sizeof(double) * 16);
}

Ref<VXTypeInstance> VXVisualProjectedDod(VXContext* context, const VXMatrix& transform, const double* points,
                                         size_t count) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return nullptr;
    auto* gl = ksCast<VXOpenGLContext>(context);
    VXMatrix modelView, projection, combined;
    GLint viewport[4] = {};
    // The context's record of its matrices saves locking (and so flushing) the platform context
    // once per patch and iteration; it is read from OpenGL only while the record is empty.
    const VXGLMatrices& recorded = gl->matrices();
    if (recorded.projection[15] != 0 || recorded.projection[11] != 0) {
        std::memcpy(modelView.m, recorded.modelView, sizeof modelView.m);
        std::memcpy(projection.m, recorded.projection, sizeof projection.m);
        std::memcpy(viewport, recorded.viewport, sizeof viewport);
    } else {
        VXVisualGLLock lock(platform);
        glGetDoublev(GL_MODELVIEW_MATRIX, modelView.m);
        glGetDoublev(GL_PROJECTION_MATRIX, projection.m);
        glGetIntegerv(GL_VIEWPORT, viewport);
    }
    VXMatrix_MultiplyByMatrix(&transform, &modelView, &combined);
    const int32_t vp[4] = {0, 0, viewport[2], viewport[3]};
    const double vw = viewport[2], vh = viewport[3];
    if (vw <= 0 || vh <= 0) return VXDodCreateNull();
    const double f = gl->isFlipped() ? -1 : 1;
    Ref<VXTypeInstance> dod = VXDodCreate();
    for (size_t k = 0; k < count; ++k) {
        double px = 0, py = 0, pz = 0;
        if (!VXMatrix_Project(&combined, &projection, vp, points[3 * k], points[3 * k + 1], points[3 * k + 2], &px, &py,
                              &pz))
            return VXDodCreateInfinite();
        VXDodAddPoint(2 * px / vw - 1, (2 * py - vh) / vw * f, dod.get());
    }
    VXDodMakeConvex(dod.get());
    return dod;
}

VXVisualClientArrays::VXVisualClientArrays() {
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY, GL_SECONDARY_COLOR_ARRAY, GL_FOG_COORD_ARRAY,
                         GL_INDEX_ARRAY, GL_EDGE_FLAG_ARRAY})
        glDisableClientState(array);
    GLint units = 0, attributes = 0;
    glGetIntegerv(GL_MAX_TEXTURE_COORDS, &units);
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
    for (GLint u = 0; u < units; ++u) {
        glClientActiveTexture(GLenum(GL_TEXTURE0 + u));
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glClientActiveTexture(GL_TEXTURE0);
    // Generic attribute 0 stands in for the vertex position in the fixed pipeline.
    for (GLint a = 0; a < attributes; ++a) glDisableVertexAttribArray(GLuint(a));
}

VXVisualClientArrays::~VXVisualClientArrays() { glPopClientAttrib(); }
