/*
 * Works out where a point's line of sight crosses a rectangle in space, and from that the hit
 * value, the mask position and the projected corners. execute multiplies projection, modelview and
 * the rectangle's own transformation into one matrix, whose inverse carries the point back into
 * the rectangle's coordinates and which itself carries the corners forward. Matrix elements and
 * transformed points are rounded to single precision along the way. The mask's pixels are fetched
 * on the first hit and kept until the mask changes or cleanup runs.
 */
#include "patches/values/gl/VXHotZone.h"

#include <cmath>
#include <limits>

#include "graph/VXMath.h"
#include "patches/values/gl/VXValueImageSupport.h"
#include "render/VXOpenGLContext.h"
#include "render/VXZGLContext.h"

VX_REGISTER_PATCH_CLASS(VXHotZone)

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A round trip through float, which drops the digits that single precision cannot hold.
double single(double v) { return double(float(v)); }

// B·(x, y, z, 1) with each component rounded to single precision.
void transform(const double m[16], double x, double y, double z, double out[4]) {
    // The matrices are column-major, so m[12] to m[15] hold the translation and the stride along a
    // row is 4.
    for (int i = 0; i < 4; ++i) out[i] = single(m[i] * x + m[4 + i] * y + m[8 + i] * z + m[12 + i]);
}

// The nearest whole index within [0, count - 1] (halves away from zero); a value that is not a
// number never gets here.
uint64_t clampedIndex(double v, uint64_t count) {
    const double r = std::round(double(float(v)));
    // Both range checks come before the cast, because converting a negative or too large double to
    // an unsigned integer is undefined. With count = 64, -3 gives 0, 31.5 gives 32 and 63.5 rounds
    // to 64 and is held at 63. The count must not be 0, or count - 1 would wrap.
    if (!(r > 0)) return 0;
    if (r >= double(count)) return count - 1;
    return uint64_t(r);
}

}  // namespace

bool VXHotZone::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    for (VXNumberPort* p : {inputWidth, inputHeight}) {
        p->setMinDoubleValue(0);
        p->setDoubleValue(1.0);
    }
    return true;
}

bool VXHotZone::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

void VXHotZone::cleanup(VXContext* context) {
    _pixelBuffer = nullptr;
    maskImage_ = nullptr;
    VXPatch::cleanup(context);
}

void VXHotZone::_MultiplyMatrices(const double a[16], const double b[16], double c[16]) {
    // Collecting the product here lets c be the same array as a or b; execute passes A as both a
    // and c.
    double r[16];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[4 * k + i] * b[4 * j + k];
            r[4 * j + i] = single(sum);
        }
    for (int i = 0; i < 16; ++i) c[i] = r[i];
}

void VXHotZone::invertInSinglePrecision(const double a[16], double out[16]) {
    float m[16], inv[16];
    for (int i = 0; i < 16; ++i) m[i] = float(a[i]);
    // The inverse is the matrix of cofactors divided by the determinant. Each entry is written out
    // as a sum of six triple products, with its sign already included.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
              m[8] * m[2] * m[5];
    // Reuses the cofactors just computed. For a diagonal of 2, 2, 2, 1, inv[0] is 4 and det is 8,
    // so out[0] becomes 0.5.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // The NaN filled in here travels through execute into the zone coordinates, where the range
    // comparisons all fail, so a rectangle seen edge-on or flattened by its matrix counts as not
    // hit.
    if (!(det != 0) || !std::isfinite(det)) {
        for (int i = 0; i < 16; ++i) out[i] = kNaN;
        return;
    }
    for (int i = 0; i < 16; ++i) out[i] = double(inv[i] / det);
}

bool VXHotZone::execute(VXContext* context, double, const KsDictionary&) {
    auto* gl = ksCast<VXOpenGLContext>(context);
    ZGLContextObj platform = gl && gl->openGLContext() ? gl->openGLContext()->ZGLContext() : nullptr;
    const DyRect bounds = gl ? gl->bounds() : DyRectMake(0, 0, 0, 0);
    VXImage* mask = inputMask->imageValue();
    const double hw = single(inputWidth->doubleValue() / 2), hh = single(inputHeight->doubleValue() / 2);
    if (!platform) return false;
    // A buffer belongs to one mask only, so it is dropped when the port reports an update or holds
    // a different image.
    if (inputMask->wasUpdated() || maskImage_.get() != mask) {
        _pixelBuffer = nullptr;
        maskImage_ = mask;
    }

    double P[16], M[16];
    ZGLLockContext(platform);
    glGetDoublev(GL_PROJECTION_MATRIX, P);
    glGetDoublev(GL_MODELVIEW_MATRIX, M);
    ZGLUnlockContext(platform);
    VXMatrix T;
    VXGLMakeTransformationMatrix(&T, inputRX->doubleValue(), inputRY->doubleValue(), inputRZ->doubleValue(),
                                 inputX->doubleValue(), inputY->doubleValue(), inputZ->doubleValue());
    double A[16], B[16];
    // The order matters: A = projection · modelview · T applies T to a rectangle point first and
    // ends in clip coordinates.
    _MultiplyMatrices(P, M, A);
    _MultiplyMatrices(A, T.m, A);
    invertInSinglePrecision(A, B);

    // The line of sight through the point, from depth 0 to depth 1, met with the plane z = 0.
    const double aspect = bounds.size.width / bounds.size.height;
    // Composition y is scaled by the aspect ratio to reach OpenGL's -1 to 1 range. In bounds of
    // 800 × 400 the aspect is 2, so a hit y of 0.5 is the top edge, ny = 1.
    const double nx = inputHitX->doubleValue(), ny = inputHitY->doubleValue() * aspect;
    double a[4], b[4];
    transform(B, nx, ny, 0, a);
    transform(B, nx, ny, 1, b);
    // Division by w undoes the perspective; it must come before the two points are joined by a
    // line.
    for (int i = 0; i < 3; ++i) {
        a[i] /= a[3];
        b[i] /= b[3];
    }
    // t is not held to 0…1, as the plane may lie beyond either point: z values of 3 and 1 give t =
    // 1.5. A line parallel to the plane divides by zero, and the coordinates that result fail the
    // test below.
    const double t = -a[2] / (b[2] - a[2]);
    const double zx = a[0] + t * (b[0] - a[0]), zy = a[1] + t * (b[1] - a[1]);
    outputZoneX->setDoubleValue(zx);
    outputZoneY->setDoubleValue(zy);
    // A rectangle without area is never hit.
    const bool inside = hw > 0 && hh > 0 && -hw <= zx && zx <= hw && -hh <= zy && zy <= hh;

    if (!mask || mask->isInfinite()) {
        outputMaskX->setDoubleValue(kNaN);
        outputMaskY->setDoubleValue(kNaN);
        outputHit->setDoubleValue(inside ? 1 : 0);
    } else {
        const DyRect mb = mask->bounds();
        const bool area = hw > 0 && hh > 0;
        // Maps -hw…hw to 0…width of the mask. With hw = 1, zx = 0.5 and a mask 200 wide, u is 150.
        // The mask's origin is added for the output only, since the pixel buffer covers just the
        // mask's bounds.
        const double u = area ? (zx + hw) / (2 * hw) * mb.size.width : kNaN;
        const double v = area ? (zy + hh) / (2 * hh) * mb.size.height : kNaN;
        outputMaskX->setDoubleValue(mb.origin.x + u);
        outputMaskY->setDoubleValue(mb.origin.y + v);
        if (!inside) {
            outputHit->setDoubleValue(0);
        } else {
            if (!_pixelBuffer) {
                VXPixelFormat* rgba = VXPixelFormat::pixelFormatRGBA8();
                const KsDictionary options{{"imageManager.hint.cachingMode", KsValue(int64_t(-1))}};
                _pixelBuffer =
                    VXValueImagePixelBuffer(gl->imageManager(), mask, rgba, mb, rgba->defaultColorSpace(), &options);
                if (!_pixelBuffer) return false;
            }
            const uint64_t width = _pixelBuffer->pixelsWide(), height = _pixelBuffer->pixelsHigh();
            if (width == 0 || height == 0) return false;
            // The rectangle's edges count as hits, so u can equal the full width; clamping brings
            // it back to the last column.
            const uint64_t column = clampedIndex(u, width);
            uint64_t row = clampedIndex(v, height);
            // v counts up from the bottom, whereas an unflipped buffer starts with the top row: of
            // 100 rows, row 0 becomes row 99.
            if (!_pixelBuffer->isFlipped()) row = height - 1 - row;
            const auto* pixel = static_cast<const uint8_t*>(_pixelBuffer->baseAddressForSkippedRows(row, column));
            // With a mask the result is graded by the red byte: 255 gives 1 and 128 gives about
            // 0.502.
            outputHit->setDoubleValue(pixel ? pixel[0] / 255.0 : 0);
        }
    }

    struct Corner {
        double x, y;
        VXNumberPort *outX, *outY;
    };
    for (const Corner& c :
         {Corner{-hw, hh, outputTopLeftX, outputTopLeftY}, Corner{hw, hh, outputTopRightX, outputTopRightY},
          Corner{-hw, -hh, outputBottomLeftX, outputBottomLeftY},
          Corner{hw, -hh, outputBottomRightX, outputBottomRightY}}) {
        double p[4];
        transform(A, c.x, c.y, 0, p);
        c.outX->setDoubleValue(p[0] / p[3]);
        // Dividing by the aspect reverses the scaling of the hit point, so the corners come out in
        // the same composition coordinates.
        c.outY->setDoubleValue(p[1] / aspect / p[3]);
    }
    return VXPatchCheckForGLError(this);
}
