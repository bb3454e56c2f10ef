/*
 * Draws an image, optionally tinted and masked, as a flat rectangle parallel to the screen, placed
 * in bounds units and turned about its centre. execute drops a stale cached image, leaves early
 * when nothing would show, sets up a projection in frame pixels, then draws either through the
 * filter layer's renderer or as a textured strip. The size mode decides which size ports exist, so
 * code that reads widthPort_ or heightPort_ has to expect null. The size is worked out in bounds
 * units for the domain and the visibility test, and in frame pixels for drawing; a change to one
 * calculation has to be matched in the others.
 */
#include "patches/visual/VXBillboard.h"

#include <algorithm>
#include <cmath>

#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXProvider_Filtrum.h"
#include "patches/common/VXVisualSupport.h"
#include "platform/Fm/FmContext.h"
#include "render/VXZGLContext.h"
#include "runtime/VXDod.h"

VX_REGISTER_PATCH_CLASS(VXBillboard)

namespace {

// Indexed by the size mode: state() writes the name at sizeMode_ and setState() turns the position
// of a name back into a mode, so the order has to match the mode constants.
const char* const kModeNames[4] = {"real", "custom", "autoWidth", "autoHeight"};

double nearest(double v) { return std::round(v); }  // halves away from zero

double aligned(double v, double k) { return v + (nearest(v) - v) * k; }

std::optional<KsDictionary> attributesAt(const std::optional<KsDictionary>& attributes, const char* key) {
    const KsDictionary* d = attributes ? attributes->findDict(key) : nullptr;
    return d ? std::optional<KsDictionary>(*d) : std::nullopt;
}

// A missing or infinite image counts as 0 by 0, which the automatic modes in boundsSize turn into
// a zero size instead of dividing by it.
DySize imageSize(const VXImage* image) {
    if (!image || image->isInfinite()) return DySize{0, 0};
    return image->bounds().size;
}

}  // namespace

bool VXBillboard::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXRenderingPatch::initWithIdentifier(identifier)) return false;
    inputColor->setRGBA(1, 1, 1, 1);
    inputBlending->setIndexValue(1);
    // Alignment is a fraction, from 0 for none to 1 for whole pixels, as aligned() uses it.
    inputPixelAligned->setMinDoubleValue(0);
    inputPixelAligned->setMaxDoubleValue(1);
    setSizeMode(kAutoHeight);
    return true;
}

// Only an OpenGL context is accepted; execute relies on this when it uses the result of the same
// cast without a test.
bool VXBillboard::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

// Creates a size port with the attributes stored under attributesKey, if there are any, and gives
// it a minimum of 0 and a value of 1. The result is null when the port could not be created.
VXNumberPort* VXBillboard::makeSizePort(const char* key, const char* attributesKey, size_t order) {
    auto* port = static_cast<VXNumberPort*>(createInputWithPortClass(
        VXNumberPort::staticClass(), std::string(key), attributesAt(xmlAttributes(), attributesKey), nullptr, order));
    if (port) {
        port->setMinDoubleValue(0);
        port->setDoubleValue(1);
    }
    return port;
}

// Swaps the size ports for those the mode needs: two for custom, a single "inputScale" for either
// automatic mode and none for real size. Port values are not carried over; a new port starts at 1.
void VXBillboard::setSizeMode(int32_t mode) {
    // A mode outside 0 to 3 becomes custom, which also keeps the lookup in kModeNames within its
    // four entries.
    if (mode < 0 || mode > 3) mode = kCustom;
    if (mode == sizeMode_) return;
    sizeMode_ = mode;
    // The old ports have to go before new ones are made, because both automatic modes use the key
    // "inputScale" and a switch between them would otherwise meet its own old port.
    for (VXNumberPort** port : {&widthPort_, &heightPort_})
        if (*port) {
            // The key is copied and the member cleared before the deletion, so neither is read
            // from a deleted port.
            const std::optional<std::string> key = (*port)->key();
            *port = nullptr;
            if (key && portForKey(*key)) deleteInputForKey(*key);
        }
    switch (mode) {
        case kCustom:
            widthPort_ = makeSizePort("inputWidth", "_widthAttributes", 1);
            heightPort_ = makeSizePort("inputHeight", "_heightAttributes", 2);
            break;
        // With automatic width the scale is the height, and the other way round below; the missing
        // dimension follows from the image's proportions.
        case kAutoWidth: heightPort_ = makeSizePort("inputScale", "_heightAttributes", 1); break;
        case kAutoHeight: widthPort_ = makeSizePort("inputScale", "_widthAttributes", 1); break;
        default: break;
    }
    stateUpdated();
}

void VXBillboard::setDirectFmRendering(bool on) {
    if (on == directFmRendering_) return;
    directFmRendering_ = on;
    stateUpdated();
}

void VXBillboard::setOptimizedCropping(bool on) {
    if (on == optimizedCropping_) return;
    optimizedCropping_ = on;
    stateUpdated();
}

// Lists the existing size ports, width first, for saving and restoring their states.
std::vector<GFPort*> VXBillboard::sizePorts() const {
    std::vector<GFPort*> ports;
    for (VXNumberPort* p : {widthPort_, heightPort_})
        if (p) ports.push_back(p);
    return ports;
}

// Adds the rendering switches, the size mode and the size ports to the base state. Gives nothing
// when the base has no state or the port states cannot be saved.
std::optional<KsDictionary> VXBillboard::state() const {
    std::optional<KsDictionary> state = VXRenderingPatch::state();
    if (!state) return state;
    state->set("FmRendering", KsValue(directFmRendering_));
    state->set("optimizedRendering", KsValue(optimizedCropping_));
    state->set("sizeMode", KsValue(std::string(kModeNames[sizeMode_])));
    if (!saveCustomInputPortStates(sizePorts(), *state)) return std::nullopt;
    state->set("pixelAligned", KsValue(inputPixelAligned->doubleValue()));
    const KsDictionary* custom = state->findDict("customInputPortStates");
    // The state of "inputScale" is also copied in among the ivar port states, keeping the entries
    // already there; setState can take the width from that copy.
    if (const KsValue* scale = custom ? custom->find("inputScale") : nullptr) {
        const KsDictionary* ivars = state->findDict("ivarInputPortStates");
        KsDictionary updated = ivars ? *ivars : KsDictionary();
        updated.set("inputScale", *scale);
        state->set("ivarInputPortStates", KsValue(updated));
    }
    return state;
}

// Restores what it can even when the base class reports failure, and returns true only if both the
// base state and the size ports were restored.
bool VXBillboard::setState(const KsDictionary& state) {
    const bool ok = VXRenderingPatch::setState(state);
    // Version 2 or a true "highQuality" switches both options on, and the separate keys are then
    // not read. Otherwise an absent key leaves its option as it is.
    if (versionFromState(state) == 2 || state.findBool("highQuality").value_or(false)) {
        setDirectFmRendering(true);
        setOptimizedCropping(true);
    } else {
        if (std::optional<bool> on = state.findBool("FmRendering")) setDirectFmRendering(*on);
        if (std::optional<bool> on = state.findBool("optimizedRendering")) setOptimizedCropping(*on);
    }
    // An unknown name selects real size, while a missing one keeps the current mode.
    if (const std::string* name = state.findString("sizeMode")) {
        int32_t mode = kReal;
        for (int32_t m = 0; m < 4; ++m)
            if (*name == kModeNames[m]) mode = m;
        setSizeMode(mode);
    }
    // This has to follow setSizeMode, which creates the ports that the saved values are restored
    // into.
    const bool sizes = restoreCustomInputPortStates(sizePorts(), state);
    const KsDictionary* ivars = state.findDict("ivarInputPortStates");
    // The separate "pixelAligned" value is used only when the ivar states have no entry for the
    // port, so it cannot override one.
    if (!(ivars && ivars->contains("inputPixelAligned")))
        if (std::optional<double> k = state.findDouble("pixelAligned")) inputPixelAligned->setDoubleValue(*k);
    const KsDictionary* custom = state.findDict("customInputPortStates");
    // With automatic height and no custom state for "inputScale", the width is read from the ivar
    // states instead.
    if (sizeMode_ == kAutoHeight && widthPort_ && !(custom && custom->contains("inputScale")) && ivars)
        if (const KsDictionary* scale = ivars->findDict("inputScale"))
            if (std::optional<double> v = scale->findDouble("value")) widthPort_->setDoubleValue(*v);
    return ok && sizes;
}

// Gives the unrotated size in bounds units. For an image of 400 by 200 and a width of 1, automatic
// height gives 1 by 0.5. An image side of 0 gives 0 for the side derived from it.
DySize VXBillboard::boundsSize(const DySize& im, const DySize& fr, const DySize& aspect) const {
    double W = widthPort_ ? widthPort_->doubleValue() : 0, H = heightPort_ ? heightPort_->doubleValue() : 0;
    switch (sizeMode_) {
        case kAutoHeight: H = im.width > 0 ? W * im.height / im.width : 0; break;
        case kAutoWidth: W = im.height > 0 ? im.width / im.height * H : 0; break;
        case kReal:
            // Both in horizontal bounds units, as drawn: the domain covers the drawing whatever the
            // frame's shape.
            W = fr.width > 0 ? 2 * im.width / fr.width : 0;
            // Height is divided by the frame's width too: on a frame of 800 by 600 with square
            // pixels, an image of 400 by 100 measures 1 by 0.25.
            H = fr.width > 0 && aspect.height > 0 ? 2 * im.height / fr.width * (aspect.width / aspect.height) : 0;
            break;
        default: break;
    }
    return DySize{W, H};
}

// Builds the domain from the four turned corners of the rectangle. The null domain is returned
// when there is no finite image, no frame area or a size port at 0.
Ref<VXTypeInstance> VXBillboard::createDodForContext(VXContext* context) {
    auto* gl = ksCast<VXOpenGLContext>(context);
    VXImage* image = inputImage->imageValue();
    // Without an OpenGL context the frame is empty, so the test below returns before gl is used.
    const DyRect frame = gl ? gl->fullFrame() : DyRect{};
    if (!image || frame.size.width <= 0 || frame.size.height <= 0 || image->isInfinite()) return VXDodCreateNull();
    for (VXNumberPort* p : {widthPort_, heightPort_})
        if (p && p->doubleValue() <= 0) return VXDodCreateNull();
    const DySize s = boundsSize(imageSize(image), frame.size, gl->pixelAspectRatio());
    const double X = inputX->doubleValue(), Y = inputY->doubleValue();
    const double r = inputRotation->doubleValue() * M_PI / 180, c = std::cos(r), n = std::sin(r);
    Ref<VXTypeInstance> dod = VXDodCreate();
    const double corners[4][2] = {{-s.width / 2, -s.height / 2},
                                  {s.width / 2, -s.height / 2},
                                  {s.width / 2, s.height / 2},
                                  {-s.width / 2, s.height / 2}};
    // Each corner is turned about the centre and then moved to X, Y: at 90 degrees the corner (1,
    // 0.5) lands at (X - 0.5, Y + 1).
    for (const auto& p : corners) VXDodAddPoint(X + p[0] * c - p[1] * n, Y + p[0] * n + p[1] * c, dod.get());
    VXDodMakeConvex(dod.get());
    return dod;
}

DyPoint VXBillboard::position() const { return DyPoint{inputX->doubleValue(), inputY->doubleValue()}; }
// A connected port takes its value from its connection, so the setters here and below leave it
// alone and move only what is free.
void VXBillboard::setPosition(const DyPoint& point) {
    if (!inputX->connectedPort()) inputX->setDoubleValue(point.x);
    if (!inputY->connectedPort()) inputY->setDoubleValue(point.y);
}
double VXBillboard::rotation() const { return inputRotation->doubleValue(); }
void VXBillboard::setRotation(double degrees) {
    if (!inputRotation->connectedPort()) inputRotation->setDoubleValue(degrees);
}
double VXBillboard::scaleX() const {
    const double v = widthPort_ ? widthPort_->doubleValue() : heightPort_ ? heightPort_->doubleValue() : 0;
    return std::max(v, 0.0001);
}
// Does nothing in a mode without a width port, even though scaleX() then reports the height.
void VXBillboard::setScaleX(double value) {
    if (widthPort_ && !widthPort_->connectedPort()) widthPort_->setDoubleValue(value);
}
// With automatic height there is no height port, so the single scale is reported for both
// directions.
double VXBillboard::scaleY() const { return heightPort_ ? std::max(heightPort_->doubleValue(), 0.0001) : scaleX(); }
void VXBillboard::setScaleY(double value) {
    if (heightPort_ && !heightPort_->connectedPort()) heightPort_->setDoubleValue(value);
}

// The filter renderer is used only when the option is on, the image's source is already an
// "FmImage" and the OpenGL context has an accelerated filter layer. Either pointer may be null,
// which gives false.
bool VXBillboard::takesFilterPath(VXOpenGLContext* gl, VXImage* image) const {
    if (!directFmRendering_ || !image || !image->provider()) return false;
    if (image->provider()->sourceRepresentationType() != "FmImage") return false;
    VXZGLContext* wrapper = gl ? gl->openGLContext() : nullptr;
    return wrapper && wrapper->isFiltrumAccelerated();
}

// True just when execute leaves colour, blending and textures unset: with cropping off and the
// filter path not taken. It has to agree with the choices made in execute, or that state is set
// twice or not at all.
bool VXBillboard::automaticStateSet(VXContext* context) {
    if (optimizedCropping_) return false;
    if (!directFmRendering_) return true;
    return !takesFilterPath(ksCast<VXOpenGLContext>(context), inputImage->imageValue());
}

void VXBillboard::receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) {
    // The tint in the cached image was made in the context's colour space, so a change of that
    // space calls for a new image.
    if (name == "graphicsContext.colorspaceDidChange") cachedImage_ = nullptr;
    VXRenderingPatch::receiveMessage(message, name, attributes);
}

void VXBillboard::cleanup(VXContext* context) {
    maskFilter_ = nullptr;
    colorFilter_ = nullptr;
    cachedImage_ = nullptr;
    VXRenderingPatch::cleanup(context);
}

namespace {

// The crop of an image of bounds `im` that covers the fraction (fx, fy, fw, fh) of it, rounded out
// to whole pixels, and the texture coordinates of the fraction inside the crop.
struct Crop {
    DyRect rect;
    double s0 = 0, t0 = 0, s1 = 1, t1 = 1;
};

// For an image 100 wide at origin 0, fx = 0.125 and fw = 0.5 ask for 12.5 to 62.5. The crop starts
// at 12 and is 51 wide, and s runs from 0.5/51 to 50.5/51, so the rounding does not shift the
// picture.
Crop cropFor(const DyRect& im, double fx, double fy, double fw, double fh) {
    const double tx = std::max(fx * im.size.width + im.origin.x, im.origin.x),
                 ty = std::max(fy * im.size.height + im.origin.y, im.origin.y),
                 tw = std::min(fw * im.size.width, im.size.width), th = std::min(fh * im.size.height, im.size.height);
    const double X0 = std::floor(tx), Y0 = std::floor(ty);
    const double W0 = std::min(std::ceil(tx + tw - X0), im.size.width),
                 H0 = std::min(std::ceil(ty + th - Y0), im.size.height);
    Crop c;
    c.rect = DyRectMake(X0, Y0, W0, H0);
    // When the fraction already falls on whole pixels, the coordinates stay at 0 to 1.
    if (!(tx == X0 && ty == Y0 && th == H0 && tw == W0) && W0 > 0 && H0 > 0) {
        c.s0 = (tx - X0) / W0, c.t0 = (ty - Y0) / H0;
        c.s1 = std::min((tx + tw - X0) / W0, 1.0), c.t1 = std::min((ty + th - Y0) / H0, 1.0);
    }
    return c;
}

// The part of `quad` (frame pixels, before its turn by `degrees` about its centre) that a frame of
// `frame` pixels shows, and the parts of the image and the mask it takes; false, with nothing
// changed, when the frame shows all of the quad or none of it.
bool cropToFrame(const DyRect& quad, double degrees, const DySize& frame, const VXImage* image, const VXImage* mask,
                 DyRect* drawn, Crop* imageCrop, Crop* maskCrop) {
    const double ox = quad.origin.x, oy = quad.origin.y, w = quad.size.width, h = quad.size.height;
    const double cx = ox + w / 2, cy = oy + h / 2;
    // The viewport in the rectangle's unrotated frame, as its bounding box V.
    const double a = -degrees * M_PI / 180, c = std::cos(a), n = std::sin(a);
    // Starts inside out, so the first corner sets all four limits.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (auto [vx, vy] :
         {std::pair<double, double>{0, 0}, {frame.width, 0}, {0, frame.height}, {frame.width, frame.height}}) {
        // Turning the frame's corners back by the angle lets the quad stay upright. At a slant
        // their bounding box is larger than the frame, so the crop may keep too much but cuts off
        // nothing visible.
        const double qx = cx + (vx - cx) * c - (vy - cy) * n, qy = cy + (vx - cx) * n + (vy - cy) * c;
        minX = std::min(minX, qx), maxX = std::max(maxX, qx), minY = std::min(minY, qy), maxY = std::max(maxY, qy);
    }
    const double ix0 = std::max(minX, ox), iy0 = std::max(minY, oy), ix1 = std::min(maxX, ox + w),
                 iy1 = std::min(maxY, oy + h);
    const bool contains = minX <= ox && minY <= oy && maxX >= ox + w && maxY >= oy + h;
    // The strict comparisons also reject a quad that only touches the edge, where the crop would
    // have no area.
    if (contains || !(ix1 > ix0 && iy1 > iy0)) return false;
    // Fractions let one result serve an image and a mask of different sizes. A quad 200 wide that
    // starts at -50 in a frame of 640 gives fx = 0.25 and fw = 0.75. The divisions need w and h
    // above zero, which execute checks.
    const double fx = (ix0 - ox) / w, fy = (iy0 - oy) / h, fw = (ix1 - ix0) / w, fh = (iy1 - iy0) / h;
    *imageCrop = cropFor(image->bounds(), fx, fy, fw, fh);
    if (mask) *maskCrop = cropFor(mask->bounds(), fx, fy, fw, fh);
    *drawn = DyRectMake(ix0, iy0, ix1 - ix0, iy1 - iy0);
    return true;
}

// Draws `quad` (frame pixels) as a strip with the texture coordinates of the image crop on unit 0
// and, with a mask, those of the mask crop on unit 1.
void drawQuad(const DyRect& quad, const Crop& imageCrop, const Crop& maskCrop, bool mask) {
    const double x0 = quad.origin.x, y0 = quad.origin.y, gw = quad.size.width, gh = quad.size.height;
    // Corners in strip order, left pair then right pair; the texture coordinates below have to
    // keep the same order.
    const GLfloat vertices[8] = {GLfloat(x0),      GLfloat(y0), GLfloat(x0),      GLfloat(y0 + gh),
                                 GLfloat(x0 + gw), GLfloat(y0), GLfloat(x0 + gw), GLfloat(y0 + gh)};
    auto coordinates = [](const Crop& k, GLfloat* out) {
        const GLfloat c[8] = {GLfloat(k.s0), GLfloat(k.t0), GLfloat(k.s0), GLfloat(k.t1),
                              GLfloat(k.s1), GLfloat(k.t0), GLfloat(k.s1), GLfloat(k.t1)};
        std::copy(c, c + 8, out);
    };
    GLfloat coords[8], maskCoords[8];
    coordinates(imageCrop, coords);
    coordinates(maskCrop, maskCoords);
    VXVisualClientArrays arrays;
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    if (mask) {
        // Pointer calls act on the selected client unit, so the mask's coordinates come after
        // those of the image and go to unit 1.
        glClientActiveTexture(GL_TEXTURE1);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, maskCoords);
    }
    // The arrays are local and OpenGL reads them during this call, so the draw has to happen
    // before the function returns.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// `t` followed by a translation, a scale or a rotation (degrees), in the layer's transform record.
DyAffineTransform then(const DyAffineTransform& t, const DyAffineTransform& next) { return FmAffineConcat(t, next); }
DyAffineTransform translation(double x, double y) { return DyAffineTransform{1, 0, 0, 1, x, y}; }

}  // namespace

// The filter path: the image tinted and masked by the filter layer and drawn by its renderer under
// the screen-aligned matrices. The matrices are set by the caller; the model-view one is changed.
bool VXBillboard::drawWithFilterRenderer(VXOpenGLContext* gl, VXImage* image, VXImage* mask, const DyRect& fr,
                                         const DyRect& bd) {
    auto* fm = ksCast<FmContext>(gl->openGLContext()->FmContext());
    if (!fm) return false;
    // The tinted and masked image is built once and kept; execute clears it when the image, mask
    // or colour changes. A failure below returns before it is stored, so the next call tries
    // again.
    if (!cachedImage_) {
        Ref<FmImage> made = VXImageFmImageRepresentation(image);
        if (!made) return false;
        double c[4];
        inputColor->getRGBA(&c[0], &c[1], &c[2], &c[3]);
        // Opaque white would change nothing, so the tint is skipped.
        if (c[0] != 1 || c[1] != 1 || c[2] != 1 || c[3] != 1) {
            if (!colorFilter_) colorFilter_ = FmFilter::filterWithName("FmWhitePointAdjust");
            if (!colorFilter_) return false;
            colorFilter_->setValue(KsValue(made), "inputImage");
            colorFilter_->setValue(KsValue(FmColor::make(c[0], c[1], c[2], c[3], gl->colorSpace())), "inputColor");
            made = colorFilter_->outputImage();
            // The filter is kept for reuse, so its input is emptied once the output is taken;
            // otherwise it would hold on to the old image.
            colorFilter_->setValue(KsValue(), "inputImage");
            if (!made) return false;
        }
        if (mask) {
            Ref<FmImage> m = VXImageFmImageRepresentation(mask);
            // When the mask gives no filter image directly, one is requested through the image
            // manager, if there is one.
            if (!m && gl->imageManager()) {
                const std::optional<KsDictionary>& defaults = gl->imageManagerDefaultOptions();
                KsValue r =
                    VXImageCreateRepresentation(mask, "FmImage", gl->imageManager(), defaults ? &*defaults : nullptr);
                m = Ref<FmImage>(r.getIfObject<FmImage>());
            }
            if (!m) return false;
            const DyRect ie = made->extent(), me = m->extent();
            // The mask is stretched over the image's extent: moved to the origin, scaled, then
            // moved to the image's origin. A mask at x = 10 and 100 wide, over an image at 0 and
            // 200 wide, has its right edge go from 110 to 100 to 200.
            if (!DyRectEqualToRect(ie, me)) {
                DyAffineTransform t = translation(-me.origin.x, -me.origin.y);
                if (me.size.width != ie.size.width || me.size.height != ie.size.height)
                    t = then(t, DyAffineTransform{ie.size.width / me.size.width, 0, 0, ie.size.height / me.size.height,
                                                  0, 0});
                m = m->imageByApplyingTransform(then(t, translation(ie.origin.x, ie.origin.y)));
            }
            if (!maskFilter_) maskFilter_ = FmFilter::filterWithName("FmMultiplyCompositing");
            if (!maskFilter_) return false;
            maskFilter_->setValue(KsValue(made), "inputImage");
            maskFilter_->setValue(KsValue(m), "inputBackgroundImage");
            made = maskFilter_->outputImage();
            maskFilter_->setValue(KsValue(), "inputImage");
            maskFilter_->setValue(KsValue(), "inputBackgroundImage");
            if (!made) return false;
        }
        cachedImage_ = made;
    }
    const DyRect e = cachedImage_->extent();
    // An extent without a finite area leaves nothing to draw, which counts as success.
    if (DyRectIsNull(e) || DyRectIsInfinite(e) || e.size.width <= 0 || e.size.height <= 0) return true;
    const double W = widthPort_ ? widthPort_->doubleValue() : 0, H = heightPort_ ? heightPort_->doubleValue() : 0;
    double sx = 1, sy = 1;
    // Frame pixels per image pixel: width 1 in bounds 2 wide, on a frame of 800 with an image of
    // 400, gives 1 * 800 / 400 / 2 = 1. Real size keeps 1.
    switch (sizeMode_) {
        case kCustom:
            sx = W * fr.size.width / e.size.width / bd.size.width;
            sy = H * fr.size.height / e.size.height / bd.size.height;
            break;
        case kAutoWidth: sx = sy = H * fr.size.height / e.size.height / bd.size.height; break;
        case kAutoHeight: sx = sy = W * fr.size.width / e.size.width / bd.size.width; break;
        default: break;
    }
    const double X = inputX->doubleValue(), Y = inputY->doubleValue(), r = inputRotation->doubleValue();
    const DySize aspect = gl->pixelAspectRatio();
    {
        VXVisualGLLock lock(gl->openGLContext()->ZGLContext());
        // The matrix calls reach the image in reverse order: centred, scaled, turned, corrected
        // for pixel shape and then moved. The correction stays outside the rotation because it
        // belongs to the screen's axes, not the image's.
        glTranslated(fr.size.width / 2, fr.size.height / 2, 0);
        if (X != 0 || Y != 0) glTranslated(X / bd.size.width * fr.size.width, Y / bd.size.height * fr.size.height, 0);
        if (const double k = inputPixelAligned->doubleValue(); k != 0) {
            const double a = r * M_PI / 180;
            DyAffineTransform M = translation(-e.origin.x - e.size.width / 2, -e.origin.y - e.size.height / 2);
            M = then(M, DyAffineTransform{sx, 0, 0, sy, 0, 0});
            M = then(M, DyAffineTransform{std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0});
            const DyRect B = FmAffineApplyToRect(M, e);
            const DyPoint q{(X - bd.origin.x) / bd.size.width * fr.size.width - B.size.width / 2,
                            (Y - bd.origin.y) / bd.size.height * fr.size.height - B.size.height / 2};
            DyAffineTransform inverse;
            if (FmAffineInvert(M, &inverse)) {
                const DyPoint qi = DyPointApplyAffineTransform(q, inverse);
                glTranslated((nearest(qi.x) - qi.x) * k, (nearest(qi.y) - qi.y) * k, 0);
            }
        }
        if (aspect.height > 0 && aspect.width / aspect.height != 1) glScaled(1, aspect.width / aspect.height, 1);
        if (r != 0) glRotated(r, 0, 0, 1);
        glScaled(sx, sy, 1);
        // The image is drawn at (0, 0) below, so half its size centres it, without the extent's
        // origin.
        glTranslated(-e.size.width / 2, -e.size.height / 2, 0);
    }
    // Both options are put back after the draw, since the filter context belongs to the OpenGL
    // context and outlives this call.
    const KsValue savedSpace = fm->optionForKey(kFmContextOutputColorSpace);
    const KsValue savedQuality = fm->optionForKey(kFmContextQuality);
    DyColorSpace* space = gl->colorSpace();
    // With colour matching disabled, the output space is the image's own instead of the context's.
    // The provider exists here because takesFilterPath has tested it.
    if (std::optional<KsValue> off = image->metadataForKey("disableColorMatching"); off && off->boolValue())
        space = image->provider()->colorSpace();
    fm->setOption(space ? KsValue(Ref<DyColorSpace>(space)) : KsValue(), kFmContextOutputColorSpace);
    // Maps a hint of 0 to 1 onto -1 to 1, so 0.5 becomes 0.
    fm->setOption(2.0 * gl->qualityHint() - 1.0, kFmContextQuality);
    constexpr uint32_t kPrecompilation = 2;
    // When the rendering info carries this flag, the image is handed to compileImage instead of
    // being drawn.
    const VXPatchRenderingInfo* info = _renderingInfo();
    if (info && (info->flags & kPrecompilation))
        fm->compileImage(cachedImage_.get(), DyRectMake(0, 0, e.size.width, e.size.height), e);
    else
        fm->drawImageAtPoint(cachedImage_.get(), DyPoint{0, 0}, e);
    fm->setOption(savedQuality, kFmContextQuality);
    fm->setOption(savedSpace, kFmContextOutputColorSpace);
    return true;
}

// Decides whether drawing is worthwhile and fills in the image size. The size is set on each path
// that returns true before the final overlap test, and for that test as well.
bool VXBillboard::showsOnScreen(VXOpenGLContext* gl, VXImage* image, VXImage* mask, const DyRect& fr, const DyRect& bd,
                                DySize* im) const {
    const double X = inputX->doubleValue(), Y = inputY->doubleValue(), r = inputRotation->doubleValue();
    // The frame and bounds sizes are divisors in the later calculations, so empty ones stop here.
    if (!image || fr.size.width <= 0 || fr.size.height <= 0 || bd.size.width <= 0 || bd.size.height <= 0) return false;
    if (image->isInfinite() || (mask && mask->isInfinite())) {
        if (debuggingMode()) logMessage("Input image or mask has no finite size");
        return false;
    }
    for (VXNumberPort* p : {widthPort_, heightPort_})
        if (p && p->doubleValue() <= 0) return false;
    *im = imageSize(image);
    // With the scissor test on, the comparison with the bounds is skipped and the billboard is
    // drawn.
    if (gl->scissorTest()) return true;
    DySize s = boundsSize(*im, fr.size, gl->pixelAspectRatio());
    if (r != 0) {
        const double a = r * M_PI / 180;
        // The upright box around the turned rectangle: 1 by 0.5 at 90 degrees becomes 0.5 by 1.
        s = DySize{std::fabs(s.width * std::cos(a)) + std::fabs(s.height * std::sin(a)),
                   std::fabs(s.width * std::sin(a)) + std::fabs(s.height * std::cos(a))};
    }
    return DyRectIntersectsRect(DyRect{{X - s.width / 2, Y - s.height / 2}, s}, bd);
}

// Converts position and size to an unrotated rectangle in frame pixels. X = 0 in bounds from -1 to
// 1 on a frame 800 wide gives a centre at 400.
DyRect VXBillboard::frameQuad(VXOpenGLContext* gl, const DySize& im, const DyRect& fr, const DyRect& bd) const {
    const double X = inputX->doubleValue(), Y = inputY->doubleValue();
    const DyPoint p{(X - bd.origin.x) / bd.size.width * fr.size.width,
                    (Y - bd.origin.y) / bd.size.height * fr.size.height};
    const double W = widthPort_ ? widthPort_->doubleValue() : 0, H = heightPort_ ? heightPort_->doubleValue() : 0;
    double w = im.width, h = im.height;
    switch (sizeMode_) {
        case kCustom:
            w = W / bd.size.width * fr.size.width;
            h = H / bd.size.height * fr.size.height;
            break;
        case kAutoWidth:
            h = H / bd.size.height * fr.size.height;
            w = im.height > 0 ? im.width / im.height * h : 0;
            break;
        case kAutoHeight:
            w = W / bd.size.width * fr.size.width;
            h = im.width > 0 ? im.height / im.width * w : 0;
            break;
        default: break;
    }
    const DySize aspect = gl->pixelAspectRatio();
    // This comes after the size mode has set h, so it corrects the height for pixel shape in every
    // mode.
    if (aspect.height > 0) h = aspect.width / aspect.height * h;
    double ox = p.x - w / 2, oy = p.y - h / 2;
    if (const double k = inputPixelAligned->doubleValue(); k != 0) {
        // Origin and size are aligned separately; at k = 1 both are whole, so the far edges are
        // whole too.
        ox = aligned(ox, k), oy = aligned(oy, k), w = aligned(w, k), h = aligned(h, k);
    }
    return DyRectMake(ox, oy, w, h);
}

bool VXBillboard::execute(VXContext* context, double, const KsDictionary&) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    auto* gl = ksCast<VXOpenGLContext>(context);
    const DyRect fr = gl->fullFrame(), bd = gl->fullBounds();
    VXImage* image = inputImage->imageValue();
    VXImage* mask = inputMask->imageValue();
    // Done before the early return below, so a change that arrives while the billboard is out of
    // view still drops the cached image.
    if (cachedImage_ && (inputImage->wasUpdated() || inputMask->wasUpdated() || inputColor->wasUpdated()))
        cachedImage_ = nullptr;
    DySize im{};
    // Having nothing to show is not an error.
    if (!showsOnScreen(gl, image, mask, fr, bd, &im)) return true;
    const bool filterPath = takesFilterPath(gl, image);

    VXVisualGLLock lock(platform);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // A flipped context swaps bottom and top, so y grows downwards.
    if (gl->isFlipped())
        glOrtho(0, fr.size.width, fr.size.height, 0, -1, 1);
    else
        glOrtho(0, fr.size.width, 0, fr.size.height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Fog and lighting would alter the flat image's colours. Their state is remembered so that
    // restore turns back on only what was on.
    const bool fog = glIsEnabled(GL_FOG), lighting = glIsEnabled(GL_LIGHTING);
    if (fog) glDisable(GL_FOG);
    if (lighting) glDisable(GL_LIGHTING);
    // Has to run on both paths below once the matrices are pushed. It leaves the model-view matrix
    // selected.
    auto restore = [&] {
        if (lighting) glEnable(GL_LIGHTING);
        if (fog) glEnable(GL_FOG);
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    };

    if (filterPath) {
        // Only blending is set here, because the colour and mask are already part of the filtered
        // image.
        inputBlending->setOnOpenGLContext(context);
        const bool drawn = drawWithFilterRenderer(gl, image, mask, fr, bd);
        inputBlending->unsetOnOpenGLContext(context);
        // Cleaning up comes before the result is tested, so a failed draw does not leave its
        // matrices behind.
        restore();
        if (!drawn) return false;
        return VXPatchCheckForGLError(this);
    }

    const DyRect quad = frameQuad(gl, im, fr, bd);
    const double r = inputRotation->doubleValue();
    DyRect drawn = quad;
    Crop imageCrop, maskCrop;
    // The size test guards the divisions in cropToFrame. Without a crop, drawn stays the whole
    // quad and both crops keep coordinates from 0 to 1.
    const bool cropped = optimizedCropping_ && quad.size.width > 0 && quad.size.height > 0 &&
                         cropToFrame(quad, r, fr.size, image, mask, &drawn, &imageCrop, &maskCrop);
    if (r != 0) {
        // The centre is that of the whole quad, even when only a part is drawn; turning about the
        // part's centre would shift the picture.
        const double cx = quad.origin.x + quad.size.width / 2, cy = quad.origin.y + quad.size.height / 2;
        glTranslated(cx, cy, 0);
        glRotated(r, 0, 0, 1);
        glTranslated(-cx, -cy, 0);
    }
    // With cropping on, automaticStateSet returns false, so the colour, blending and textures are
    // set here, with the crop rectangles just found.
    if (optimizedCropping_) {
        inputColor->setOnOpenGLContext(context);
        inputBlending->setOnOpenGLContext(context);
        inputImage->setOnOpenGLContextUnit(context, GL_TEXTURE0, cropped ? imageCrop.rect : DyRect{},
                                           GL_TEXTURE_RECTANGLE, 0, KsValue());
        if (mask)
            inputMask->setOnOpenGLContextUnit(context, GL_TEXTURE1, cropped ? maskCrop.rect : DyRect{},
                                              GL_TEXTURE_RECTANGLE, 0, KsValue());
    }
    drawQuad(drawn, imageCrop, maskCrop, mask != nullptr);
    // The textures and blending are released in reverse order, before the matrices are restored.
    if (optimizedCropping_) {
        if (mask) inputMask->unsetOnOpenGLContextUnit(context, GL_TEXTURE1);
        inputImage->unsetOnOpenGLContextUnit(context, GL_TEXTURE0);
        inputBlending->unsetOnOpenGLContext(context);
    }
    restore();
    return VXPatchCheckForGLError(this);
}
