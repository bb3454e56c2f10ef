/*
 * Turns the times between executions into a rate and draws it as text over the current viewport.
 * Each execute first lets measure update the rate, then formats it, and only then takes the GL
 * lock and draws a box and the glyphs in pixel coordinates. The matrices, the matrix mode and the
 * two pixel unpack settings it touches are saved and restored around the drawing. The counters
 * carry over from frame to frame and are reset by enable.
 */
#include "patches/visual/VXFPSDisplay.h"

#include <cstdio>
#include <limits>

#include "graph/VXHostTime.h"
#include "patches/common/VXVisualSupport.h"

VX_REGISTER_PATCH_CLASS(VXFPSDisplay)

namespace {

constexpr int kGlyphWidth = 5, kGlyphHeight = 9, kRowBytes = 11;

// The digits 0 to 9 and a point for every other character, 5 × 9 pixels each, glyph k in byte k
// of every row, the most significant bit leftmost; the bottom row first.
constexpr uint8_t kFont[kGlyphHeight][kRowBytes] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x70, 0x20, 0xf8, 0x70, 0x10, 0x70, 0x70, 0x20, 0x70, 0x70, 0x30},
    {0x88, 0x20, 0x40, 0x88, 0x10, 0x88, 0x88, 0x20, 0x88, 0x08, 0x30},
    {0xc8, 0x20, 0x20, 0x08, 0xf8, 0x08, 0x88, 0x20, 0x88, 0x78, 0x00},
    {0xa8, 0x20, 0x10, 0x30, 0x90, 0x08, 0x88, 0x10, 0x70, 0x88, 0x00},
    {0x98, 0x20, 0x08, 0x08, 0x50, 0xf0, 0xf0, 0x08, 0x88, 0x88, 0x00},
    {0x88, 0x60, 0x88, 0x88, 0x30, 0x80, 0x80, 0x08, 0x88, 0x88, 0x00},
    {0x70, 0x20, 0x70, 0x70, 0x10, 0xf8, 0x70, 0xf8, 0x70, 0x70, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
};

// The same rows top first, for flipped contexts.
struct FlippedFont {
    uint8_t rows[kGlyphHeight][kRowBytes];
    constexpr FlippedFont() : rows() {
        for (int r = 0; r < kGlyphHeight; ++r)
            for (int k = 0; k < kRowBytes; ++k) rows[r][k] = kFont[kGlyphHeight - 1 - r][k];
    }
};
constexpr FlippedFont kFlippedFont;

}  // namespace

bool VXFPSDisplay::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputMode->setMaxIndexValue(2);
    return true;
}

// execute uses the cast to an OpenGL context without testing it, so only such a context may pass
// here.
bool VXFPSDisplay::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

void VXFPSDisplay::enable(VXContext*) {
    frameCount_ = 0;
    lastTime_ = 0;
    fpsTime_ = VXHostTime();
    fps_ = 0;
    // Infinity is the neutral start for a minimum: the first rate measured replaces it.
    fpsMin_ = std::numeric_limits<float>::infinity();
}

std::string VXFPSDisplay::textForRate(float fps) {
    // Rates of 10^14 and more do not fit: the text is cut at the buffer's end.
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", double(fps));
    return text;
}

void VXFPSDisplay::measure() {
    const double now = VXHostTime();
    switch (inputMode->indexValue()) {
        case 0:
            // Each frame contributes a twentieth: a shown 50 followed by a frame of 1/60 s becomes
            // 47.5 + 3 = 50.5. The test avoids a division by zero when the clock has not moved.
            if (now > lastTime_) fps_ = 0.95f * fps_ + 0.05f / float(now - lastTime_);
            lastTime_ = now;
            break;
        case 1:
            if (now >= fpsTime_ + 1) {
                // Divides by the time really elapsed, which can exceed one second: 30 counted
                // frames over 1.25 s give 24.
                fps_ = float(double(frameCount_) / (now - fpsTime_));
                frameCount_ = 0;
                fpsTime_ = now;
            } else {
                ++frameCount_;
            }
            break;
        default:
            if (now >= fpsTime_ + 1) {
                fps_ = fpsMin_;
                fpsMin_ = std::numeric_limits<float>::infinity();
                fpsTime_ = now;
            }
            // Comes after the reset above, so the gap that ends a second is counted in the next
            // one. Gaps of 0.0125 s and 0.05 s are rates of 80 and 20, and 20 is kept.
            if (now > lastTime_) fpsMin_ = std::min(fpsMin_, float(1 / (now - lastTime_)));
            lastTime_ = now;
            break;
    }
}

bool VXFPSDisplay::execute(VXContext* context, double, const KsDictionary&) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    measure();
    text_ = textForRate(fps_);
    const bool flipped = ksCast<VXOpenGLContext>(context)->isFlipped();
    VXVisualGLLock lock(platform);
    GLint viewport[4] = {}, matrixMode = GL_MODELVIEW;
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit is one pixel. A flipped context counts y from the other edge, so the same box
    // coordinates serve both cases.
    glOrtho(0, viewport[2], flipped ? viewport[3] : 0, flipped ? 0 : viewport[3], -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    GLint rowLength = 0, alignment = 4;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // A font row is 11 bytes, given to GL as 88 pixels. The alignment of 1 is needed as well,
    // since 4 would round the row up to 12 bytes and shear the glyphs.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, kRowBytes * 8);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glColor4f(0, 0, 0, 1);
    glNormal3f(0, 0, 1);
    glBegin(GL_QUADS);
    glVertex3f(7, 8, 0);
    glVertex3f(7, 21, 0);
    glVertex3f(42, 21, 0);
    glVertex3f(42, 8, 0);
    glEnd();
    // Must come before glRasterPos2i, because the raster position takes over the colour current at
    // that moment.
    glColor4f(1, 1, 1, 1);
    // glBitmap builds upwards in the window, which is towards smaller y when flipped. Hence 19
    // instead of 10: both fill 10 to 19 inside the box from 8 to 21.
    glRasterPos2i(34, flipped ? 19 : 10);
    const uint8_t* font = flipped ? &kFlippedFont.rows[0][0] : &kFont[0][0];
    // Draws from the last character to the first, moving 6 pixels left each time, so the text is
    // right-aligned: "60.0" lands at x = 34, 28, 22 and 16.
    for (size_t i = text_.size(); i-- > 0;) {
        const char c = text_[i];
        const int glyph = c >= '0' && c <= '9' ? c - '0' : 10;
        glBitmap(kGlyphWidth, kGlyphHeight, 0, 0, -6, 0, font + glyph);
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPopMatrix();
    // The model view stack is popped first, while its mode is still current; the caller's matrix
    // mode comes back last.
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GLenum(matrixMode));
    return VXPatchCheckForGLError(this);
}
