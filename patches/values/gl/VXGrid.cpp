/*
 * Turns the port values into one triangle strip and draws it under the modelview matrix already in
 * the context. A single vertex generator feeds both drawing routes, so immediate mode and the
 * client array send the same vertices in the same order. execute holds the context lock, applies
 * the transformation and render states, brings the cached array up to date, draws, and takes the
 * states and the matrix off again in reverse. The array depends on the two sizes and two
 * resolutions alone, so moving or rotating the grid leaves it untouched.
 */
#include "patches/values/gl/VXGrid.h"

#include <new>

#include "graph/GFLog.h"
#include "graph/VXMath.h"
#include "render/VXOpenGLContext.h"
#include "render/VXZGLContext.h"

VX_REGISTER_PATCH_CLASS(VXGrid)

namespace {

// Bytes from one vertex to the next: four floats, 16 in all.
constexpr GLsizei kStride = 4 * sizeof(float);

// Null both for a context that is not an OpenGL one and for one that has no platform context
// behind it.
ZGLContextObj platformContext(VXContext* context) {
    auto* gl = ksCast<VXOpenGLContext>(context);
    return gl && gl->openGLContext() ? gl->openGLContext()->ZGLContext() : nullptr;
}

// Calls `emit(s, t, x, y)` for every vertex of the strip, bottom row first, each row snaking back
// the other way so that the strip goes on without a break (the joins make zero-area triangles).
template <class Emit>
void forEachVertex(uint64_t wr, uint64_t hr, float w, float h, Emit emit) {
    // Without this, a wr of 0 would still emit two vertices per row, with s computed as 0 / 0.
    if (wr == 0 || hr == 0) return;
    const float fw = float(wr), fh = float(hr);
    for (uint64_t r = 0; r < hr; ++r) {
        const bool even = r % 2 == 0;
        // Odd rows swap top and bottom as well as running right to left. The two reversals
        // together keep the triangles of both kinds of row counterclockwise, so culling treats
        // them alike. The even count of 2 × wr + 2 vertices per row keeps the strip's parity
        // across the joins. With hr = 2, row 0 ends at (s, t) = (1, 0) and row 1 starts at (1,
        // 0.5).
        const float t0 = even ? float(r) / fh : float(r + 1) / fh;
        const float t1 = even ? float(r + 1) / fh : float(r) / fh;
        // Centres the grid on the origin: t = 0 gives -h/2 and t = 1 gives h/2, so with h = 2 a t
        // of 0.25 lands at y = -0.5.
        const float y0 = (2 * t0 - 1) * h / 2, y1 = (2 * t1 - 1) * h / 2;
        auto s = [&](uint64_t c) { return even ? float(c) / fw : 1 - float(c) / fw; };
        auto x = [&](float sc) { return (sc - 0.5f) * w; };
        float sc = s(0);
        emit(sc, t1, x(sc), y1);
        // A grid of wr = 2 and hr = 1 sends (s, t) = (0, 1), (0, 0), (0.5, 1), (0.5, 0), (1, 1),
        // (1, 0).
        for (uint64_t c = 0; c < wr; ++c) {
            sc = s(c);
            emit(sc, t0, x(sc), y0);
            sc = s(c + 1);
            emit(sc, t1, x(sc), y1);
        }
        sc = s(wr);
        emit(sc, t0, x(sc), y0);
    }
}

// One client array made current with the grid's layout, and what it was before.
struct ClientArray {
    GLenum array;
    GLenum pointerName, sizeName, typeName, strideName;
    bool enabledHere = false, pointerChanged = false;
    void* pointer = nullptr;
    GLint size = 0, type = 0, stride = 0;

    void take(const float* want, void (*set)(GLint, GLenum, GLsizei, const void*)) {
        if (!glIsEnabled(array)) {
            glEnableClientState(array);
            enabledHere = true;
        }
        glGetPointerv(pointerName, &pointer);
        glGetIntegerv(sizeName, &size);
        glGetIntegerv(typeName, &type);
        glGetIntegerv(strideName, &stride);
        // An array that already has this layout is not set again, and restore then has no pointer
        // to put back.
        pointerChanged = pointer != want || size != 2 || type != GL_FLOAT || stride != kStride;
        if (pointerChanged) set(2, GL_FLOAT, kStride, want);
    }
    // Undoes only what take recorded, so take has to run first on the same object.
    void restore(void (*set)(GLint, GLenum, GLsizei, const void*)) {
        if (pointerChanged) set(size, GLenum(type), stride, pointer);
        if (enabledHere) glDisableClientState(array);
    }
};

void setVertexPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    glVertexPointer(size, type, stride, pointer);
}
void setTexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    glTexCoordPointer(size, type, stride, pointer);
}

}  // namespace

bool VXGrid::initWithIdentifier(const GFIdentifier& identifier) {
    // The port members start out null and are dereferenced below, so the base class goes first.
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    for (VXNumberPort* p : {inputWidth, inputHeight}) {
        p->setMinDoubleValue(0);
        p->setDoubleValue(1);
    }
    for (VXIndexPort* p : {inputWidthResolution, inputHeightResolution}) {
        // The default of 10 × 10 is exactly 100 cells, which execute still sends in immediate
        // mode. The maximum of 256 × 256 comes to 131584 vertices, about 2 MB of array.
        p->setMaxIndexValue(256);
        p->setIndexValue(10);
    }
    inputBlending->setIndexValue(1);
    inputZBuffer->setIndexValue(1);
    return true;
}

bool VXGrid::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

void VXGrid::cleanup(VXContext* context) {
    gridArray_.reset();
    VXPatch::cleanup(context);
}

std::unique_ptr<float[]> VXGrid::makeVertices(uint64_t wr, uint64_t hr, float width, float height) {
    const size_t count = vertexCount(wr, hr);
    // Null stands for an empty grid as well as for failed memory; execute asks only for more than
    // 100 cells, so there it means the latter.
    if (count == 0) return nullptr;
    std::unique_ptr<float[]> out(new (std::nothrow) float[count * 4]);
    if (!out) return nullptr;
    float* p = out.get();
    // drawArray relies on this order: texture coordinates at offset 0, position two floats further
    // on.
    forEachVertex(wr, hr, width, height, [&p](float s, float t, float x, float y) {
        p[0] = s;
        p[1] = t;
        p[2] = x;
        p[3] = y;
        p += 4;
    });
    return out;
}

void VXGrid::_drawGrid(ZGLContextObj context) {
    const uint64_t wr = inputWidthResolution->indexValue(), hr = inputHeightResolution->indexValue();
    if (wr == 0 || hr == 0) return;
    // Nested inside the lock that execute already holds, with an unlock of its own after glEnd.
    ZGLLockContext(context);
    glBegin(GL_TRIANGLE_STRIP);
    forEachVertex(wr, hr, float(inputWidth->doubleValue()), float(inputHeight->doubleValue()),
                  [](float s, float t, float x, float y) {
                      glTexCoord2f(s, t);
                      glVertex2f(x, y);
                  });
    glEnd();
    ZGLUnlockContext(context);
}

void VXGrid::drawArray() {
    const float* array = gridArray_.get();
    ClientArray vertices{GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_POINTER, GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_TYPE,
                         GL_VERTEX_ARRAY_STRIDE};
    ClientArray coordinates{GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_POINTER, GL_TEXTURE_COORD_ARRAY_SIZE,
                            GL_TEXTURE_COORD_ARRAY_TYPE, GL_TEXTURE_COORD_ARRAY_STRIDE};
    vertices.take(array + 2, setVertexPointer);
    coordinates.take(array, setTexCoordPointer);
    // The count comes from the ports, not from the array, so the two must agree. They do because
    // execute drops the array when either resolution is updated.
    glDrawArrays(GL_TRIANGLE_STRIP, 0,
                 GLsizei(vertexCount(inputWidthResolution->indexValue(), inputHeightResolution->indexValue())));
    coordinates.restore(setTexCoordPointer);
    vertices.restore(setVertexPointer);
}

bool VXGrid::execute(VXContext* context, double, const KsDictionary&) {
    ZGLContextObj platform = platformContext(context);
    if (!platform) return false;
    ZGLLockContext(platform);
    VXMatrix transform;
    VXGLMakeTransformationMatrix(&transform, inputRX->doubleValue(), inputRY->doubleValue(), inputRZ->doubleValue(),
                                 inputX->doubleValue(), inputY->doubleValue(), inputZ->doubleValue());
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glMultMatrixd(transform.m);
    inputBlending->setOnOpenGLContext(context);
    inputZBuffer->setOnOpenGLContext(context);
    inputCulling->setOnOpenGLContext(context);

    const uint64_t wr = inputWidthResolution->indexValue(), hr = inputHeightResolution->indexValue();
    const bool changed = inputWidthResolution->wasUpdated() || inputHeightResolution->wasUpdated() ||
                         inputWidth->wasUpdated() || inputHeight->wasUpdated();
    if (changed) gridArray_.reset();
    // For example, 11 × 10 cells need 240 vertices, or 3840 bytes. If the allocation fails, the
    // pointer stays null, this frame falls back to immediate mode and the next one tries again.
    if (wr * hr > 100 && !gridArray_) {
        gridArray_ = makeVertices(wr, hr, float(inputWidth->doubleValue()), float(inputHeight->doubleValue()));
        if (!gridArray_) GFLog("%@: Could not allocate gridArray", std::string(className()));
    }

    glColor4f(1, 1, 1, 1);
    glNormal3f(0, 0, 1);
    GLint clientUnit = GL_TEXTURE0;
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &clientUnit);
    // The texture coordinate array belongs to the active client unit, while glTexCoord2f feeds
    // unit 0; selecting unit 0 makes both routes supply the same unit.
    if (clientUnit != GL_TEXTURE0) glClientActiveTexture(GL_TEXTURE0);
    if (gridArray_)
        drawArray();
    else
        _drawGrid(platform);
    if (clientUnit != GL_TEXTURE0) glClientActiveTexture(GLenum(clientUnit));

    inputCulling->unsetOnOpenGLContext(context);
    inputZBuffer->unsetOnOpenGLContext(context);
    inputBlending->unsetOnOpenGLContext(context);
    // The pop acts on whichever matrix mode is current, so the mode is named again to match the
    // push.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    ZGLUnlockContext(platform);
    return VXPatchCheckForGLError(this);
}
