/*
 * Brackets drawing in pixel coordinates: the push saves both matrices and the mode, and each push
 * needs its matching pop.
 */
#include "image/VXTextureProjectionPrivate.h"

#include <epoxy/gl.h>

int32_t detail::VXPushTextureProjection(double width, double height, bool yUp) {
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    if (yUp)
        glOrtho(0, width, 0, height, -1, 1);
    else
        glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    return mode;
}

void detail::VXPopTextureProjection(int32_t matrixMode) {
    // Each matrix mode has its own stack, so the mode is selected before each pop.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GLenum(matrixMode));
}
