/*
 * Draws antialiased lines with fixed-function OpenGL from arrays in client memory. Both patches
 * follow one path: setup() accepts only an OpenGL context, and execute() reads the input ports,
 * then under the context lock applies the Z-buffer port and the line states, draws, and undoes the
 * two in the opposite order. VXLine passes its end points straight to GL, while VXLines first has
 * segments() compute the whole bundle on the CPU. Nothing computed is kept from one frame to the
 * next.
 */
#include "patches/visual/VXLines.h"

#include <cmath>

#include "patches/common/VXVisualSupport.h"

VX_REGISTER_PATCH_CLASS(VXLine)
VX_REGISTER_PATCH_CLASS(VXLines)

namespace {

// The line states both patches draw with; each is changed only when it differs and put back by
// restore(), in reverse order.
class LineStates {
public:
    // Queries the current GL state, so it must be built while the context is locked, and before
    // any other line state is changed for the draw.
    explicit LineStates(double width) {
        blend_ = !glIsEnabled(GL_BLEND);
        if (blend_) glEnable(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC, &src_);
        glGetIntegerv(GL_BLEND_DST, &dst_);
        factors_ = src_ != GL_SRC_ALPHA || dst_ != GL_ONE_MINUS_SRC_ALPHA;
        if (factors_) glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        smooth_ = !glIsEnabled(GL_LINE_SMOOTH);
        if (smooth_) glEnable(GL_LINE_SMOOTH);
        glGetIntegerv(GL_LINE_SMOOTH_HINT, &hint_);
        if (hint_ != GL_NICEST) glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
        // Zero or less leaves GL's line width alone: VXLines passes 0 and draws at whatever width
        // is current.
        if (width > 0) {
            glGetFloatv(GL_LINE_WIDTH, &width_);
            // Compared as GLfloat because GL returns a float: 0.1 as a double differs from 0.1f
            // and would count as a change on every draw.
            widthChanged_ = width_ != GLfloat(width);
            if (widthChanged_) glLineWidth(GLfloat(width));
        }
    }
    // No destructor calls this, so each draw must do so itself before it gives up the lock.
    void restore() {
        if (widthChanged_) glLineWidth(width_);
        if (hint_ != GL_NICEST) glHint(GL_LINE_SMOOTH_HINT, GLenum(hint_));
        if (smooth_) glDisable(GL_LINE_SMOOTH);
        if (factors_) glBlendFunc(GLenum(src_), GLenum(dst_));
        if (blend_) glDisable(GL_BLEND);
    }

private:
    // These flags mean "changed here", not "was on": blend_ is true when blending was off and had
    // to be enabled.
    bool blend_ = false, factors_ = false, smooth_ = false, widthChanged_ = false;
    GLint src_ = 0, dst_ = 0, hint_ = 0;
    GLfloat width_ = 1;
};

// Scales red, green and blue by alpha and keeps alpha itself: (1, 0.5, 0, 0.5) becomes (0.5, 0.25,
// 0, 0.5).
void premultiplied(VXColorPort* port, double out[4]) {
    port->getRGBA(&out[0], &out[1], &out[2], &out[3]);
    for (int i = 0; i < 3; ++i) out[i] *= out[3];
}

}  // namespace

bool VXLine::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXRenderingPatch::initWithIdentifier(identifier)) return false;
    inputStartX->setDoubleValue(-1);
    inputEndX->setDoubleValue(1);
    inputStartColor->setRGBA(1, 1, 1, 1);
    inputEndColor->setRGBA(1, 1, 1, 1);
    // The minimum stays above zero, since LineStates reads zero as a request to leave the width
    // unchanged.
    inputLineWidth->setMinDoubleValue(0.1);
    inputLineWidth->setDoubleValue(1);
    inputZBuffer->setIndexValue(kVXRenderStateUnchanged);
    return true;
}

bool VXLine::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

bool VXLine::execute(VXContext* context, double, const KsDictionary&) {
    const GLfloat vertices[6] = {GLfloat(inputStartX->doubleValue()), GLfloat(inputStartY->doubleValue()),
                                 GLfloat(inputStartZ->doubleValue()), GLfloat(inputEndX->doubleValue()),
                                 GLfloat(inputEndY->doubleValue()),   GLfloat(inputEndZ->doubleValue())};
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    // Two RGBA colours back to back, one per vertex: elements 0 to 3 for the start, 4 to 7 for the
    // end.
    double colors[8];
    premultiplied(inputStartColor, colors);
    premultiplied(inputEndColor, colors + 4);
    {
        VXVisualGLLock lock(platform);
        inputZBuffer->setOnOpenGLContext(context);
        LineStates states(inputLineWidth->doubleValue());
        // A line has no surface to light; with a zero normal, its dot product with a light's
        // direction is zero.
        glNormal3f(0, 0, 0);
        {
            VXVisualClientArrays arrays;
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_COLOR_ARRAY);
            glVertexPointer(3, GL_FLOAT, 0, vertices);
            glColorPointer(4, GL_DOUBLE, 0, colors);
            glDrawArrays(GL_LINES, 0, 2);
        }
        states.restore();
        inputZBuffer->unsetOnOpenGLContext(context);
    }
    return VXPatchCheckForGLError(this);
}

bool VXLines::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputStartX->setDoubleValue(-1);
    inputEndX->setDoubleValue(1);
    // With the start angle at 0, the bundle makes a half turn on its way: the middle segment
    // stands at 90.
    inputEndRZ->setDoubleValue(180);
    for (VXNumberPort* p : {inputStartLength, inputEndLength}) {
        p->setMinDoubleValue(0);
        p->setDoubleValue(1);
    }
    inputStartColor->setRGBA(1, 1, 1, 1);
    inputEndColor->setRGBA(1, 1, 1, 1);
    inputAttractionAmount->setDoubleValue(2);
    inputNumLines->setMinDoubleValue(2);
    inputNumLines->setMaxDoubleValue(1024);
    inputNumLines->setDoubleValue(100);
    inputZBuffer->setIndexValue(kVXRenderStateUnchanged);
    return true;
}

bool VXLines::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

// Position, angles, length and colour of a segment are all taken at the same parameter t, which
// runs from 0 at the start to 1 at the end. No GL call is made.
std::vector<VXLines::Segment> VXLines::segments() const {
    // Fractions are cut off, so 10.7 gives 10. At least two lines are needed because N - 1 is the
    // divisor of t below.
    const int64_t N = std::clamp<int64_t>(int64_t(inputNumLines->doubleValue()), 2, 1024);
    double c0[4], c1[4];
    premultiplied(inputStartColor, c0);
    premultiplied(inputEndColor, c1);
    const double S[3] = {inputStartX->doubleValue(), inputStartY->doubleValue(), inputStartZ->doubleValue()};
    const double E[3] = {inputEndX->doubleValue(), inputEndY->doubleValue(), inputEndZ->doubleValue()};
    const double A[3] = {inputAttractionX->doubleValue(), inputAttractionY->doubleValue(),
                         inputAttractionZ->doubleValue()};
    const double k = inputAttractionAmount->doubleValue();
    const double R0[3] = {inputStartRX->doubleValue(), inputStartRY->doubleValue(), inputStartRZ->doubleValue()};
    const double R1[3] = {inputEndRX->doubleValue(), inputEndRY->doubleValue(), inputEndRZ->doubleValue()};
    const double L0 = inputStartLength->doubleValue(), dL = inputEndLength->doubleValue() - L0;
    double p = inputPhase->doubleValue();
    // Wraps the phase into one turn and turns it into a fraction of the spacing between segments:
    // 450 gives 0.25, -90 gives 0.75, and 360 gives 0 again.
    if (p != 0) {
        p = std::fmod(p, 360.0);
        if (p < 0) p += 360;
        p /= 360;
    }
    // A shifted bundle has one segment fewer, as the last would pass t = 1. For N = 5, phase 0
    // gives t = 0, 0.25, 0.5, 0.75, 1; a phase of 90 gives 0.0625, 0.3125, 0.5625, 0.8125.
    const int64_t n = p == 0 ? N : N - 1;
    std::vector<Segment> out(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const double t = (double(i) + p) / double(N - 1);
        const double t2 = t * t, t3 = t2 * t;
        // Hermite weights for the two end points (h00, h01) and their tangents (h10, h11). The
        // tangents are k(A - S) and k(E - A), so the curve meets S and E exactly but is only
        // pulled towards A. At t = 0.5 the weights are 0.5, 0.5, 0.125 and -0.125: with S and E at
        // y = 0, A at y = 1 and k = 2, the middle lies at y = 0.5.
        const double h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = -2 * t3 + 3 * t2, h11 = t3 - t2;
        double P[3], R[3];
        for (int a = 0; a < 3; ++a) {
            P[a] = h00 * S[a] + h10 * k * (A[a] - S[a]) + h01 * E[a] + h11 * k * (E[a] - A[a]);
            R[a] = R0[a] + (R1[a] - R0[a]) * t;
        }
        const double L = L0 + dL * t;
        VXMatrix M;
        VXGLMakeTransformationMatrix(&M, R[0], R[1], R[2], P[0], P[1], P[2]);
        Segment& s = out[size_t(i)];
        for (int a = 0; a < 3; ++a) {
            // Transforms the local points (-L/2, 0, 0) and (L/2, 0, 0): elements 0 to 2 of the
            // matrix are its x axis and 12 to 14 its translation. The curve point is therefore the
            // middle of the segment.
            s.from[a] = M.m[a] * (-L / 2) + M.m[12 + a];
            s.to[a] = M.m[a] * (L / 2) + M.m[12 + a];
        }
        for (int c = 0; c < 4; ++c) s.color[c] = float(c0[c] + (c1[c] - c0[c]) * t);
    }
    return out;
}

bool VXLines::execute(VXContext* context, double, const KsDictionary&) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    const std::vector<Segment> lines = segments();
    std::vector<double> vertices;
    std::vector<float> colors;
    vertices.reserve(lines.size() * 6);
    colors.reserve(lines.size() * 8);
    for (const Segment& s : lines) {
        vertices.insert(vertices.end(), s.from, s.from + 3);
        vertices.insert(vertices.end(), s.to, s.to + 3);
        // Added once per vertex, which keeps a segment in one colour from end to end.
        colors.insert(colors.end(), s.color, s.color + 4);
        colors.insert(colors.end(), s.color, s.color + 4);
    }
    {
        VXVisualGLLock lock(platform);
        inputZBuffer->setOnOpenGLContext(context);
        LineStates states(0);
        glNormal3f(0, 0, 0);
        {
            VXVisualClientArrays arrays;
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_COLOR_ARRAY);
            glVertexPointer(3, GL_DOUBLE, 0, vertices.data());
            glColorPointer(4, GL_FLOAT, 0, colors.data());
            // Two vertices per segment, at most 2048. The vectors must outlive this call, since GL
            // reads their memory during it.
            glDrawArrays(GL_LINES, 0, GLsizei(2 * lines.size()));
        }
        states.restore();
        inputZBuffer->unsetOnOpenGLContext(context);
    }
    return VXPatchCheckForGLError(this);
}
