#include "patches/visual/VXBillboard.h"

#include <algorithm>
#include <cmath>

#include "image/VXImage.h"
#include "patches/visual/VXVisualSupport.h"
#include "runtime/VXDod.h"

VX_REGISTER_PATCH_CLASS(VXBillboard)

namespace {

const char* const kModeNames[4] = {"real", "custom", "autoWidth", "autoHeight"};

double nearest(double v) { return std::round(v); }  // halves away from zero

double aligned(double v, double k) { return v + (nearest(v) - v) * k; }

std::optional<KsDictionary> attributesAt(const std::optional<KsDictionary>& attributes, const char* key) {
    const KsDictionary* d = attributes ? attributes->findDict(key) : nullptr;
    return d ? std::optional<KsDictionary>(*d) : std::nullopt;
}

DySize imageSize(const VXImage* image) {
    if (!image || image->isInfinite()) return DySize{0, 0};
    return image->bounds().size;
}

}  // namespace

bool VXBillboard::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXRenderingPatch::initWithIdentifier(identifier)) return false;
    inputColor->setRGBA(1, 1, 1, 1);
    inputBlending->setIndexValue(1);
    inputPixelAligned->setMinDoubleValue(0);
    inputPixelAligned->setMaxDoubleValue(1);
    setSizeMode(kAutoHeight);
    return true;
}

bool VXBillboard::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

VXNumberPort* VXBillboard::makeSizePort(const char* key, const char* attributesKey, size_t order) {
    auto* port = static_cast<VXNumberPort*>(createInputWithPortClass(
        VXNumberPort::staticClass(), std::string(key), attributesAt(xmlAttributes(), attributesKey), nullptr, order));
    if (port) {
        port->setMinDoubleValue(0);
        port->setDoubleValue(1);
    }
    return port;
}

void VXBillboard::setSizeMode(int32_t mode) {
    if (mode < 0 || mode > 3) mode = kCustom;
    if (mode == sizeMode_) return;
    sizeMode_ = mode;
    for (VXNumberPort** port : {&widthPort_, &heightPort_})
        if (*port) {
            const std::optional<std::string> key = (*port)->key();
            *port = nullptr;
            if (key && portForKey(*key)) deleteInputForKey(*key);
        }
    switch (mode) {
        case kCustom:
            widthPort_ = makeSizePort("inputWidth", "_widthAttributes", 1);
            heightPort_ = makeSizePort("inputHeight", "_heightAttributes", 2);
            break;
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

std::vector<GFPort*> VXBillboard::sizePorts() const {
    std::vector<GFPort*> ports;
    for (VXNumberPort* p : {widthPort_, heightPort_})
        if (p) ports.push_back(p);
    return ports;
}

std::optional<KsDictionary> VXBillboard::state() const {
    std::optional<KsDictionary> state = VXRenderingPatch::state();
    if (!state) return state;
    state->set("FmRendering", KsValue(directFmRendering_));
    state->set("optimizedRendering", KsValue(optimizedCropping_));
    state->set("sizeMode", KsValue(std::string(kModeNames[sizeMode_])));
    if (!saveCustomInputPortStates(sizePorts(), *state)) return std::nullopt;
    state->set("pixelAligned", KsValue(inputPixelAligned->doubleValue()));
    const KsDictionary* custom = state->findDict("customInputPortStates");
    if (const KsValue* scale = custom ? custom->find("inputScale") : nullptr) {
        const KsDictionary* ivars = state->findDict("ivarInputPortStates");
        KsDictionary updated = ivars ? *ivars : KsDictionary();
        updated.set("inputScale", *scale);
        state->set("ivarInputPortStates", KsValue(updated));
    }
    return state;
}

bool VXBillboard::setState(const KsDictionary& state) {
    const bool ok = VXRenderingPatch::setState(state);
    if (versionFromState(state) == 2 || state.findBool("highQuality").value_or(false)) {
        setDirectFmRendering(true);
        setOptimizedCropping(true);
    } else {
        if (std::optional<bool> on = state.findBool("FmRendering")) setDirectFmRendering(*on);
        if (std::optional<bool> on = state.findBool("optimizedRendering")) setOptimizedCropping(*on);
    }
    if (const std::string* name = state.findString("sizeMode")) {
        int32_t mode = kReal;
        for (int32_t m = 0; m < 4; ++m)
            if (*name == kModeNames[m]) mode = m;
        setSizeMode(mode);
    }
    restoreCustomInputPortStates(sizePorts(), state);
    const KsDictionary* ivars = state.findDict("ivarInputPortStates");
    if (!(ivars && ivars->contains("inputPixelAligned")))
        if (std::optional<double> k = state.findDouble("pixelAligned")) inputPixelAligned->setDoubleValue(*k);
    const KsDictionary* custom = state.findDict("customInputPortStates");
    if (sizeMode_ == kAutoHeight && widthPort_ && !(custom && custom->contains("inputScale")) && ivars)
        if (const KsDictionary* scale = ivars->findDict("inputScale"))
            if (std::optional<double> v = scale->findDouble("value")) widthPort_->setDoubleValue(*v);
    return ok;
}

DySize VXBillboard::boundsSize(const DySize& im, const DySize& fr, const DySize& aspect) const {
    double W = widthPort_ ? widthPort_->doubleValue() : 0, H = heightPort_ ? heightPort_->doubleValue() : 0;
    switch (sizeMode_) {
        case kAutoHeight: H = im.width > 0 ? W * im.height / im.width : 0; break;
        case kAutoWidth: W = im.height > 0 ? im.width / im.height * H : 0; break;
        case kReal:
            // Both in horizontal bounds units, as drawn: the domain covers the drawing whatever the
            // frame's shape.
            W = fr.width > 0 ? 2 * im.width / fr.width : 0;
            H = fr.width > 0 && aspect.height > 0 ? 2 * im.height / fr.width * (aspect.width / aspect.height) : 0;
            break;
        default: break;
    }
    return DySize{W, H};
}

Ref<VXTypeInstance> VXBillboard::createDodForContext(VXContext* context) {
    auto* gl = ksCast<VXOpenGLContext>(context);
    VXImage* image = inputImage->imageValue();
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
    for (const auto& p : corners) VXDodAddPoint(X + p[0] * c - p[1] * n, Y + p[0] * n + p[1] * c, dod.get());
    VXDodMakeConvex(dod.get());
    return dod;
}

DyPoint VXBillboard::position() const { return DyPoint{inputX->doubleValue(), inputY->doubleValue()}; }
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
void VXBillboard::setScaleX(double value) {
    if (widthPort_ && !widthPort_->connectedPort()) widthPort_->setDoubleValue(value);
}
double VXBillboard::scaleY() const { return heightPort_ ? std::max(heightPort_->doubleValue(), 0.0001) : scaleX(); }
void VXBillboard::setScaleY(double value) {
    if (heightPort_ && !heightPort_->connectedPort()) heightPort_->setDoubleValue(value);
}

bool VXBillboard::execute(VXContext* context, double, const KsDictionary&) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    auto* gl = ksCast<VXOpenGLContext>(context);
    const DyRect fr = gl->fullFrame(), bd = gl->fullBounds();
    VXImage* image = inputImage->imageValue();
    VXImage* mask = inputMask->imageValue();
    const double X = inputX->doubleValue(), Y = inputY->doubleValue(), r = inputRotation->doubleValue();
    if (!image || fr.size.width <= 0 || fr.size.height <= 0 || bd.size.width <= 0 || bd.size.height <= 0) return true;
    if (image->isInfinite() || (mask && mask->isInfinite())) return true;
    for (VXNumberPort* p : {widthPort_, heightPort_})
        if (p && p->doubleValue() <= 0) return true;
    const DySize im = imageSize(image);
    if (!gl->scissorTest()) {
        DySize s = boundsSize(im, fr.size, gl->pixelAspectRatio());
        if (r != 0) {
            const double a = r * M_PI / 180;
            s = DySize{std::fabs(s.width * std::cos(a)) + std::fabs(s.height * std::sin(a)),
                       std::fabs(s.width * std::sin(a)) + std::fabs(s.height * std::cos(a))};
        }
        if (!DyRectIntersectsRect(DyRect{{X - s.width / 2, Y - s.height / 2}, s}, bd)) return true;
    }
    // Size and origin in frame pixels.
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
    if (aspect.height > 0) h = aspect.width / aspect.height * h;
    double ox = p.x - w / 2, oy = p.y - h / 2;
    if (const double k = inputPixelAligned->doubleValue(); k != 0) {
        ox = aligned(ox, k), oy = aligned(oy, k), w = aligned(w, k), h = aligned(h, k);
    }
    double x0 = ox, y0 = oy, gw = w, gh = h, s0 = 0, t0 = 0, s1 = 1, t1 = 1;
    const double cx = ox + w / 2, cy = oy + h / 2;
    if (optimizedCropping_) {
        // The viewport in the rectangle's unrotated frame, as its bounding box.
        const double a = -r * M_PI / 180, c = std::cos(a), n = std::sin(a);
        double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        for (auto [vx, vy] : {std::pair<double, double>{0, 0},
                              {fr.size.width, 0},
                              {0, fr.size.height},
                              {fr.size.width, fr.size.height}}) {
            const double qx = cx + (vx - cx) * c - (vy - cy) * n, qy = cy + (vx - cx) * n + (vy - cy) * c;
            minX = std::min(minX, qx), maxX = std::max(maxX, qx), minY = std::min(minY, qy), maxY = std::max(maxY, qy);
        }
        const double ix0 = std::max(minX, ox), iy0 = std::max(minY, oy), ix1 = std::min(maxX, ox + w),
                     iy1 = std::min(maxY, oy + h);
        const bool contains = minX <= ox && minY <= oy && maxX >= ox + w && maxY >= oy + h;
        if (!contains && ix1 > ix0 && iy1 > iy0 && w > 0 && h > 0) {
            s0 = (ix0 - ox) / w, t0 = (iy0 - oy) / h, s1 = (ix1 - ox) / w, t1 = (iy1 - oy) / h;
            x0 = ix0, y0 = iy0, gw = ix1 - ix0, gh = iy1 - iy0;
        }
    }

    VXVisualGLLock lock(platform);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    if (gl->isFlipped())
        glOrtho(0, fr.size.width, fr.size.height, 0, -1, 1);
    else
        glOrtho(0, fr.size.width, 0, fr.size.height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    const bool fog = glIsEnabled(GL_FOG), lighting = glIsEnabled(GL_LIGHTING);
    if (fog) glDisable(GL_FOG);
    if (lighting) glDisable(GL_LIGHTING);
    if (r != 0) {
        glTranslated(cx, cy, 0);
        glRotated(r, 0, 0, 1);
        glTranslated(-cx, -cy, 0);
    }
    if (optimizedCropping_) {
        inputColor->setOnOpenGLContext(context);
        inputBlending->setOnOpenGLContext(context);
        inputImage->setOnOpenGLContextUnit(context, GL_TEXTURE0, DyRect{}, GL_TEXTURE_RECTANGLE, 0, KsValue());
        if (mask) inputMask->setOnOpenGLContextUnit(context, GL_TEXTURE1, DyRect{}, GL_TEXTURE_RECTANGLE, 0, KsValue());
    }
    const GLfloat vertices[8] = {GLfloat(x0),      GLfloat(y0), GLfloat(x0),      GLfloat(y0 + gh),
                                 GLfloat(x0 + gw), GLfloat(y0), GLfloat(x0 + gw), GLfloat(y0 + gh)};
    const GLfloat coords[8] = {GLfloat(s0), GLfloat(t0), GLfloat(s0), GLfloat(t1),
                               GLfloat(s1), GLfloat(t0), GLfloat(s1), GLfloat(t1)};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    if (mask) {
        glClientActiveTexture(GL_TEXTURE1);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, coords);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glClientActiveTexture(GL_TEXTURE0);
    } else {
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(4, GL_FLOAT, 0, nullptr);
    glTexCoordPointer(4, GL_FLOAT, 0, nullptr);
    if (optimizedCropping_) {
        if (mask) inputMask->unsetOnOpenGLContextUnit(context, GL_TEXTURE1);
        inputImage->unsetOnOpenGLContextUnit(context, GL_TEXTURE0);
        inputBlending->unsetOnOpenGLContext(context);
    }
    if (lighting) glEnable(GL_LIGHTING);
    if (fog) glEnable(GL_FOG);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    return VXPatchCheckForGLError(this);
}
