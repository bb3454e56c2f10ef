// The matrix operations of both back ends, the shared viewport and depth-write entries, and the
// two operation tables.
#include <epoxy/gl.h>

#include <cmath>

#include "engine/math/TVXGeometry.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXRendererContext.h"
#include "engine/renderer/TVXRendererContextFuncs.h"

namespace {

// Kinds 0 to 2 index the context's stacks directly. Any other kind gives null, which makes the CPU
// helpers below do nothing.
TVXTransformsStack* stackOf(TVXRendererContext* c, int32_t kind) {
    if (kind < 0 || kind > 2) return nullptr;
    return c->transformStacks[kind];
}

// Hands out the stack's own matrix, not a copy, so a later set or product on that stack can change
// what the pointer shows. Null for a kind outside 0 to 2.
const TVXMatrix4x4* topOf(TVXRendererContext* c, int32_t kind) {
    TVXTransformsStack* s = stackOf(c, kind);
    return s ? TVXTransformsStackGetMatrix4x4(s) : nullptr;
}

// OpenGL has one model-view matrix where the CPU side keeps two stacks, so view and model select
// the same mode. Another kind leaves the current mode selected.
void switchToGLMatrixMode(int32_t kind) {
    if (kind == kTVXMatrixProjection)
        glMatrixMode(GL_PROJECTION);
    else if (kind == kTVXMatrixView || kind == kTVXMatrixModel)
        glMatrixMode(GL_MODELVIEW);
}

void setCPU(TVXRendererContext* c, int32_t kind, const TVXMatrix4x4* m) {
    if (TVXTransformsStack* s = stackOf(c, kind)) TVXTransformsStackSetMatrix4x4(s, m);
}
void multCPU(TVXRendererContext* c, int32_t kind, const TVXMatrix4x4* m) {
    if (TVXTransformsStack* s = stackOf(c, kind)) TVXTransformsStackMultMatrix4x4(s, m);
}
void pushCPU(TVXRendererContext* c, int32_t kind) {
    if (TVXTransformsStack* s = stackOf(c, kind)) TVXTransformsStackPush(s);
}
void popCPU(TVXRendererContext* c, int32_t kind) {
    if (TVXTransformsStack* s = stackOf(c, kind)) TVXTransformsStackPop(s);
}

// Model then view then projection, from the stacks.
TVXMatrix4x4* mvpFromStacks(TVXMatrix4x4* out, TVXRendererContext* c) {
    TVXMatrix4x4 modelView;
    // The arguments stand in the order in which they are applied to a point, so swapping them
    // would place the view before the model. All three stacks must exist, as topOf's result is not
    // tested.
    TVXMatrix4x4Mult(topOf(c, kTVXMatrixModel), topOf(c, kTVXMatrixView), &modelView);
    TVXMatrix4x4Mult(&modelView, topOf(c, kTVXMatrixProjection), out);
    return out;
}

// --- fixed-function ---

// The view stack always follows OpenGL's products; model and projection only while the stack is
// enabled. Setting a matrix writes every top, so pushes and pops save and restore every top: a
// pass that sets a matrix between them leaves the CPU copy as it found it, as OpenGL's is.
bool followsGL(TVXRendererContext* c, int32_t kind) { return c->transformsStackEnabled || kind == kTVXMatrixView; }

// The CPU top is written even while the stack is disabled, unlike in multMatrixFixed. For the view
// or the model the load replaces the whole of GL_MODELVIEW, so a view has to be set before the
// model is multiplied onto it.
void setMatrixFixed(TVXRendererContext* c, int32_t kind, const TVXMatrix4x4* m) {
    setCPU(c, kind, m);
    TVXRendererContextSetMatrix4x4GL(c, kind, m);
}

// OpenGL multiplies on the right, so the matrix given last is applied to vertices first: view
// first, then model, gives model before view for a point.
void multMatrixFixed(TVXRendererContext* c, int32_t kind, const TVXMatrix4x4* m) {
    TVXRendererContextMultMatrix4x4GL(c, kind, m);
    if (followsGL(c, kind)) multCPU(c, kind, m);
}

void pushFixed(TVXRendererContext* c, int32_t kind) {
    TVXRendererContextPushTransformsGL(c, kind);
    pushCPU(c, kind);
}

void popFixed(TVXRendererContext* c, int32_t kind) {
    TVXRendererContextPopTransformsGL(c, kind);
    popCPU(c, kind);
}

// With the stack disabled the CPU tops of model and projection miss the products made since they
// were last set, so the matrices are read back from OpenGL. GL_MODELVIEW already combines model
// and view, which leaves a single product to make.
TVXMatrix4x4* mvpFixed(TVXMatrix4x4* out, TVXRendererContext* c) {
    if (c->transformsStackEnabled) return mvpFromStacks(out, c);
    TVXMatrix4x4 modelView, projection;
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView.m);
    glGetDoublev(GL_PROJECTION_MATRIX, projection.m);
    TVXMatrix4x4Mult(&modelView, &projection, out);
    return out;
}

void resetModelViewFixed(TVXRendererContext* c) { TVXRendererContextResetModelViewGL(c); }

void lookAtFixed(TVXRendererContext* c, const TVXMatrix4x4* view) {
    // Copied by value because topOf points into the model stack, which the product two lines down
    // may write while reading its argument.
    TVXMatrix4x4 model = *topOf(c, kTVXMatrixModel);
    multMatrixFixed(c, kTVXMatrixView, view);
    multMatrixFixed(c, kTVXMatrixModel, &model);
    // The planes come from the complete product, so they are taken only after both
    // multiplications.
    TVXRendererContextExtractFrustum(c);
}

// --- programmable ---

void setMatrixProg(TVXRendererContext* c, int32_t kind, const TVXMatrix4x4* m) {
    setCPU(c, kind, m);
    TVXRendererContextSetMatrix4x4GL(c, kind, m);
}

// Programs read nothing but the CPU copy: products reach it whether or not the stack is enabled,
// or a camera's lens and a node's placement would never reach the programs.
void multMatrixProg(TVXRendererContext* c, int32_t kind, const TVXMatrix4x4* m) { multCPU(c, kind, m); }

// Only the CPU stack moves. The OpenGL matrix loaded by setMatrixProg is neither saved here nor
// restored by popProg.
void pushProg(TVXRendererContext* c, int32_t kind) { pushCPU(c, kind); }

void popProg(TVXRendererContext* c, int32_t kind) { popCPU(c, kind); }

TVXMatrix4x4* mvpProg(TVXMatrix4x4* out, TVXRendererContext* c) { return mvpFromStacks(out, c); }

// Resets the model top alone on the CPU side; the view top keeps its camera. On the OpenGL side
// the combined matrix becomes the identity.
void resetModelViewProg(TVXRendererContext* c) {
    TVXMatrix4x4 identity;
    TVXMatrix4x4MakeIdentity(&identity);
    setCPU(c, kTVXMatrixModel, &identity);
    TVXRendererContextResetModelViewGL(c);
}

// The model has its own stack here, so the view can change beneath it without the model being
// saved and multiplied again as in lookAtFixed.
void lookAtProg(TVXRendererContext* c, const TVXMatrix4x4* view) {
    TVXRendererContextMultMatrix4x4(c, kTVXMatrixView, view);
    TVXRendererContextExtractFrustum(c);
}

// --- shared by both back ends ---

void getViewportCommonGL(double viewport[4], TVXRendererContext*) { glGetDoublev(GL_VIEWPORT, viewport); }

void setViewportCommonGL(TVXRendererContext*, const double v[4]) {
    glViewport(GLint(std::trunc(v[0])), GLint(std::trunc(v[1])), GLsizei(std::trunc(v[2])), GLsizei(std::trunc(v[3])));
}

// The mask governs depth clears as well as drawing: while it is off, glClear leaves the depth
// buffer unchanged.
void setEnableWriteToDepthCommonGL(TVXRendererContext*, bool enable) { glDepthMask(enable ? GL_TRUE : GL_FALSE); }

void pushTweekedProjectionCommonGL(TVXRendererContext* c, bool orthographic, bool depthRange, double zNear,
                                   double zFar) {
    // Without a depth range the OpenGL projection is altered in place and the CPU stack stays as
    // it is. The caller's matrix mode is saved and put back, since the push and load need
    // GL_PROJECTION.
    if (!depthRange) {
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        GLdouble p[16];
        glGetDoublev(GL_PROJECTION_MATRIX, p);
        // Element 14 is the constant term of clip-space z, so every vertex moves by the same
        // -0.0005 before the division by w. With an orthographic w of 1 that is -0.0005 in
        // normalised depth; in perspective the shift shrinks with distance.
        p[14] += -0.0005;
        glLoadMatrixd(p);
        glMatrixMode(GLenum(mode));
        return;
    }
    // The copy keeps the x and y terms of the current projection. Only the two depth terms are
    // replaced below, so the offset geometry still covers the same pixels.
    TVXMatrix4x4 p = *topOf(c, kTVXMatrixProjection);
    TVXRendererContextPushTransforms(c, kTVXMatrixProjection);
    // Near and far must differ, or this divides by zero. For 1 and 101, delta is -0.001 × 101 /
    // -100 = 0.00101, giving n = 1.00101 and f = 101.00101. Both planes move away by the same
    // amount, so a given point gets a slightly smaller depth.
    double delta = -0.001 * zNear * zFar / (zNear - zFar);
    double n = zNear + delta, f = zFar + delta;
    if (orthographic) {
        p.m[10] = -2 / (f - n);
        p.m[14] = -(f + n) / (f - n);
    } else {
        // With near 1 and far 101 the terms go from -1.02 and -2.02 to about -1.02002 and
        // -2.02206. A point 10 units ahead then falls from a normalised depth of 0.818 to about
        // 0.8178.
        p.m[10] = (f + n) / (n - f);
        p.m[14] = 2 * f * n / (n - f);
    }
    TVXRendererContextSetMatrix4x4(c, kTVXMatrixProjection, &p);
}

// The flag must equal the one given to the matching push: one branch pops through the back end's
// table, the other pops only OpenGL's projection stack.
void popTweekedProjectionCommonGL(TVXRendererContext* c, bool depthRange) {
    if (depthRange) {
        TVXRendererContextPopTransforms(c, kTVXMatrixProjection);
        return;
    }
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GLenum(mode));
}

TVXRendererContextFuncs makeFixed() {
    // Value initialisation leaves the entries not assigned here empty until the fill functions in
    // the Tables constructor run.
    TVXRendererContextFuncs f{};
    f.getViewport = getViewportCommonGL;
    f.setViewport = setViewportCommonGL;
    f.setEnableWriteToDepth = setEnableWriteToDepthCommonGL;
    f.computeModelViewProjectionMatrix = mvpFixed;
    f.resetModelView = resetModelViewFixed;
    f.lookAtMatrix = lookAtFixed;
    f.setMatrix4x4 = setMatrixFixed;
    f.multMatrix4x4 = multMatrixFixed;
    f.pushTransforms = pushFixed;
    f.popTransforms = popFixed;
    f.pushTweekedProjectionForLineOffset = pushTweekedProjectionCommonGL;
    f.popTweekedProjectionForLineOffset = popTweekedProjectionCommonGL;
    return f;
}

TVXRendererContextFuncs makeProgrammable() {
    TVXRendererContextFuncs f{};
    f.getViewport = getViewportCommonGL;
    f.setViewport = setViewportCommonGL;
    f.setEnableWriteToDepth = setEnableWriteToDepthCommonGL;
    f.computeModelViewProjectionMatrix = mvpProg;
    f.resetModelView = resetModelViewProg;
    f.lookAtMatrix = lookAtProg;
    f.setMatrix4x4 = setMatrixProg;
    f.multMatrix4x4 = multMatrixProg;
    f.pushTransforms = pushProg;
    f.popTransforms = popProg;
    f.pushTweekedProjectionForLineOffset = pushTweekedProjectionCommonGL;
    f.popTweekedProjectionForLineOffset = popTweekedProjectionCommonGL;
    return f;
}

// Member initialisers run before the constructor body, so the fill functions receive tables that
// already hold the transform entries. A fill that assigned one of those entries would replace it.
struct Tables {
    TVXRendererContextFuncs fixed = makeFixed();
    TVXRendererContextFuncs programmable = makeProgrammable();
    Tables() {
        TVXRendererContextFillBufferFuncs(&fixed, &programmable);
        TVXRendererContextFillTextureFuncs(&fixed, &programmable);
        TVXRendererContextFillTextureBindingFuncs(&fixed, &programmable);
        TVXRendererContextFillFixedFuncs(&fixed, &programmable);
        TVXRendererContextFillFramebufferFuncs(&fixed, &programmable);
        TVXRendererContextFillProgramFuncs(&fixed, &programmable);
        TVXRendererContextFillProgrammableFuncs(&fixed, &programmable);
    }
};

const Tables& tables() {
    // Built on the first call and once only, even with several threads. The addresses handed out
    // below therefore stay the same for the life of the program.
    static const Tables made;
    return made;
}

}  // namespace

const TVXRendererContextFuncs* TVXRendererContextFixedFuncs() { return &tables().fixed; }

const TVXRendererContextFuncs* TVXRendererContextProgrammableFuncs() { return &tables().programmable; }

// --- transforms outside the tables ------------------------------------------------------------------

const TVXMatrix4x4* TVXRendererContextGetMatrix4x4(TVXRendererContext* c, int32_t kind) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    // This is the CPU copy in both back ends. In the fixed one, model and projection can lag
    // behind OpenGL while the stack is disabled.
    return topOf(c, kind);
}

TVXTransforms* TVXRendererContextGetTransforms(TVXRendererContext* c, int32_t kind) {
    if (!TVX_CHECK_ARGUMENT(c)) return nullptr;
    TVXTransformsStack* s = stackOf(c, kind);
    return s ? TVXTransformsStackGetTransforms(s) : nullptr;
}

void TVXRendererContextSetTransforms(TVXRendererContext* c, int32_t kind, TVXTransforms* transforms) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(transforms)) return;
    // Writes the CPU top directly and loads nothing into OpenGL, whereas
    // TVXRendererContextMultTransforms goes through the context's matrix operation.
    setCPU(c, kind, TVXTransformsGetMatrix(transforms));
}

void TVXRendererContextMultTransforms(TVXRendererContext* c, int32_t kind, TVXTransforms* transforms) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(transforms)) return;
    TVXRendererContextMultMatrix4x4(c, kind, TVXTransformsGetMatrix(transforms));
}

void TVXRendererContextLookAt(TVXRendererContext* c, const TVXVector3* eye, const TVXVector3* target,
                              const TVXVector3* up) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(eye) || !TVX_CHECK_ARGUMENT(target) || !TVX_CHECK_ARGUMENT(up))
        return;
    TVXMatrix4x4 view;
    TVXMatrix4x4MakeLookAt(&view, eye, target, up);
    // Both back ends multiply this onto the current view instead of replacing it, so an earlier
    // view still contributes unless it was reset.
    TVXRendererContextLookAtMatrix(c, &view);
}

// Uses the inverse transpose so that normals stay perpendicular under uneven scaling: a model
// scaled by 2 in x yields 0.5 in x. The result is not normalised, and it reads the CPU stacks even
// in the fixed back end.
TVXMatrix4x4* TVXRendererContextComputeNormalMatrix(TVXMatrix4x4* out, TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(out)) return out;
    TVXMatrix4x4 modelView, inverse;
    TVXMatrix4x4Mult(topOf(c, kTVXMatrixModel), topOf(c, kTVXMatrixView), &modelView);
    // Gives the output defined values in advance, so it holds the model-view itself should the
    // inversion write nothing.
    inverse = modelView;
    TVXMatrix4x4Invert(&modelView, &inverse);
    // Normals take no translation: the inverse's is dropped before the transpose would move it
    // into the fourth row, so that a pure translation gives the identity.
    inverse.m[12] = inverse.m[13] = inverse.m[14] = 0;
    TVXMatrix4x4Transpose(&inverse, out);
    // After the transpose these elements hold the inverse's m[3], m[7] and m[11]. They are already
    // 0 for an affine matrix; clearing them removes what a projective one would leave.
    out->m[12] = out->m[13] = out->m[14] = 0;
    return out;
}

// Stores a snapshot in the context, so it has to run again after a matrix changes. As the model is
// part of the product, the planes lie in model space and can be tested against untransformed
// points.
void TVXRendererContextExtractFrustum(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    TVXMatrix4x4 mvp;
    TVXRendererContextComputeModelViewProjectionMatrix(&mvp, c);
    const double* m = mvp.m;
    // Row i of the matrix in column-vector notation: (m[i], m[4 + i], m[8 + i], m[12 + i]).
    auto row = [&](int i, int k) { return m[4 * k + i]; };
    // Together the two arrays give the order right, left, bottom, top, far, near. Each plane is
    // the w row plus or minus the x, y or z row, with the positive side inside. For an identity
    // product the first is (-1, 0, 0, 1), that is x ≤ 1.
    const int sign[6] = {-1, 1, 1, -1, -1, 1};
    const int other[6] = {0, 0, 1, 1, 2, 2};
    for (int p = 0; p < 6; ++p) {
        double a = row(3, 0) + sign[p] * row(other[p], 0);
        double b = row(3, 1) + sign[p] * row(other[p], 1);
        double cc = row(3, 2) + sign[p] * row(other[p], 2);
        double d = row(3, 3) + sign[p] * row(other[p], 3);
        TVXPlaneMake(&c->frustum[p], a, b, cc, d);
        // Dividing by the normal's length makes plane distances true lengths, which comparisons
        // with a radius need.
        TVXPlaneNormalize(&c->frustum[p]);
    }
}

// The matrix mode stays switched afterwards. The elements go to OpenGL unchanged, so m is column
// by column with the translation in 12 to 14.
void TVXRendererContextSetMatrix4x4GL(TVXRendererContext* c, int32_t kind, const TVXMatrix4x4* matrix) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(matrix)) return;
    switchToGLMatrixMode(kind);
    glLoadMatrixd(matrix->m);
}

void TVXRendererContextMultMatrix4x4GL(TVXRendererContext* c, int32_t kind, const TVXMatrix4x4* matrix) {
    if (!TVX_CHECK_ARGUMENT(c) || !TVX_CHECK_ARGUMENT(matrix)) return;
    switchToGLMatrixMode(kind);
    glMultMatrixd(matrix->m);
}

// Model and view share one OpenGL stack, so their pushes and pops must nest: after pushing view
// then model, the first pop undoes the model's push whichever of the two kinds it names.
void TVXRendererContextPushTransformsGL(TVXRendererContext* c, int32_t kind) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    switchToGLMatrixMode(kind);
    glPushMatrix();
}

void TVXRendererContextPopTransformsGL(TVXRendererContext* c, int32_t kind) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    switchToGLMatrixMode(kind);
    glPopMatrix();
}

// Clears view and model together, since OpenGL holds only their product; the CPU stacks are not
// touched here.
void TVXRendererContextResetModelViewGL(TVXRendererContext* c) {
    if (!TVX_CHECK_ARGUMENT(c)) return;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
