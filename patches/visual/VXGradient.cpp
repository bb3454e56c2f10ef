/*
 * Fills the context's bounds with a strip of colour bands between a variable number of points. The
 * first and last points sit at the edges and the ones between have a position port each, so n
 * points come with n colour ports and n - 2 position ports. setNumberOfPoints keeps the two port
 * lists in step, and stopPorts gives saving and restoring one common order. execute turns each
 * point into two vertices across the fill direction and lets OpenGL blend between them.
 */
#include "patches/visual/VXGradient.h"

#include <algorithm>
#include <vector>

#include "patches/common/VXNumberedPortAttributes.h"
#include "patches/common/VXVisualSupport.h"

VX_REGISTER_PATCH_CLASS(VXGradient)

namespace {

constexpr const char* kNumberOfPointsKey = "numberOfPoints";
constexpr const char* kClearDepthBufferKey = "clearDepthBuffer";
const char* const kLegacyColors[3] = {"inputColor1", "inputColor2", "inputColor3"};

}  // namespace

bool VXGradient::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXRenderingPatch::initWithIdentifier(identifier)) return false;
    inputDirection->setMaxIndexValue(3);
    setNumberOfPoints(3);
    // setNumberOfPoints(3) has just given this port 2 / (3 - 1) = 1, the place of the last point;
    // 0.5 moves the middle colour halfway.
    positionPort(2)->setDoubleValue(0.5);
    return true;
}

bool VXGradient::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

void VXGradient::setNumberOfPoints(uint64_t count) {
    // The clamp comes before the comparison, so a request outside the limits does nothing when the
    // count is already at that limit.
    count = std::clamp(count, kMinPoints, kMaxPoints);
    const uint64_t old = colorPorts_.size();
    if (count == old) return;
    // Paired with resumeNotifications at the end; no return may be added between them.
    pauseNotifications();
    std::optional<KsDictionary> classAttributes = xmlAttributes();
    const KsDictionary* colorTexts = classAttributes ? classAttributes->findDict("_colorAttributes") : nullptr;
    const KsDictionary* positionTexts = classAttributes ? classAttributes->findDict("_positionAttributes") : nullptr;
    for (uint64_t k = old; k < count; ++k) {
        const double v = double(k) / double(count - 1);
        // Position ports begin with the third point, because two points need only the edges. Index
        // 2 creates inputPosition2 together with inputColor3: the former last point becomes an
        // inner one and needs a place.
        if (k >= 2) {
            auto* position = static_cast<VXNumberPort*>(
                createInputWithPortClass(VXNumberPort::staticClass(), KsFormat("inputPosition%i", int64_t(k)),
                                         VXNumberedPortAttributes(positionTexts, "name", "description", int64_t(k))));
            position->setMinDoubleValue(0);
            position->setMaxDoubleValue(1);
            position->setDoubleValue(v);
            positionPorts_.push_back(position);
        }
        auto* color = static_cast<VXOpenGLPort_Color*>(
            createInputWithPortClass(VXOpenGLPort_Color::staticClass(), KsFormat("inputColor%i", int64_t(k + 1)),
                                     VXNumberedPortAttributes(colorTexts, "name", "description", int64_t(k + 1))));
        // New points get a grey by index and existing ones keep their colours: going from 3 to 5
        // adds 0.75 and 1.
        color->setRGBA(v, v, v, 1);
        colorPorts_.push_back(color);
    }
    // Removes from the back, so the lists always match the remaining numbering: from 5 to 3 it
    // drops inputColor5 with inputPosition4, then inputColor4 with inputPosition3.
    for (uint64_t k = old; k-- > count;) {
        deleteInputForKey(*colorPorts_.back()->key());
        colorPorts_.pop_back();
        if (k >= 2) {
            deleteInputForKey(*positionPorts_.back()->key());
            positionPorts_.pop_back();
        }
    }
    resumeNotifications();
}

void VXGradient::setClearDepthBuffer(bool on) {
    if (on == clearDepthBuffer_) return;
    clearDepthBuffer_ = on;
    stateUpdated();
}

std::vector<GFPort*> VXGradient::stopPorts() const {
    std::vector<GFPort*> ports;
    for (size_t k = 0; k < colorPorts_.size(); ++k) {
        // Gives the order of creation: colour 1, colour 2, position 2, colour 3, position 3,
        // colour 4 and so on.
        if (k >= 2) ports.push_back(positionPorts_[k - 2]);
        ports.push_back(colorPorts_[k]);
    }
    return ports;
}

std::optional<KsValue> VXGradient::serializedValueForStateKey(const std::string& key) const {
    if (key == kNumberOfPointsKey) return KsValue(int64_t(numberOfPoints()));
    if (key == kClearDepthBufferKey) return KsValue(clearDepthBuffer_);
    return VXRenderingPatch::serializedValueForStateKey(key);
}

void VXGradient::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kNumberOfPointsKey) {
        // A negative number is raised to 0 before the unsigned cast, which would otherwise make it
        // huge and end at the maximum; this way it ends at the minimum.
        if (value && value->isNumeric()) setNumberOfPoints(uint64_t(std::max<int64_t>(0, value->rawInt())));
        return;
    }
    if (key == kClearDepthBufferKey) {
        if (value && value->isNumeric()) setClearDepthBuffer(value->doubleValue() != 0);
        return;
    }
    VXRenderingPatch::setSerializedValueForStateKey(value, key);
}

std::optional<KsDictionary> VXGradient::state() const {
    std::optional<KsDictionary> state = VXRenderingPatch::state();
    if (!state) return state;
    if (!saveCustomInputPortStates(stopPorts(), *state)) return std::nullopt;
    // Files of the time when the first three colours were declared ports read them from here.
    const KsDictionary* custom = state->findDict("customInputPortStates");
    KsDictionary ivars =
        state->findDict("ivarInputPortStates") ? *state->findDict("ivarInputPortStates") : KsDictionary();
    // Copies only the entries that exist, so with two points there is no inputColor3, and entries
    // already in the dictionary under other keys are kept.
    for (const char* key : kLegacyColors)
        if (const KsValue* v = custom ? custom->find(key) : nullptr) ivars.set(key, *v);
    if (!ivars.empty()) state->set("ivarInputPortStates", ivars);
    return state;
}

bool VXGradient::setState(const KsDictionary& given) {
    KsDictionary state = given;
    // A state without a count stands for three points. The count goes to the base with the rest of
    // the state, ahead of the port values below, which need their ports to exist.
    if (!state.contains(kNumberOfPointsKey)) state.set(kNumberOfPointsKey, KsValue(int64_t(3)));
    const bool base = VXRenderingPatch::setState(state);
    const KsDictionary* custom = state.findDict("customInputPortStates");
    const KsDictionary* ivars = state.findDict("ivarInputPortStates");
    bool ports = true;
    for (uint64_t k = 1; k <= 3 && k <= numberOfPoints(); ++k) {
        const char* key = kLegacyColors[k - 1];
        // An entry in the custom states wins over the older one for the same colour.
        if (custom && custom->contains(key)) continue;
        if (const KsDictionary* entry = ivars ? ivars->findDict(key) : nullptr)
            ports = colorPort(k)->setState(*entry) && ports;
    }
    // The call stands left of && so that it runs even after an earlier port failed; the failure is
    // still reported.
    ports = restoreCustomInputPortStates(stopPorts(), state) && ports;
    return base && ports;
}

bool VXGradient::execute(VXContext* context, double, const KsDictionary&) {
    auto* gl = ksCast<VXOpenGLContext>(context);
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    const DyRect bounds = gl->fullBounds();
    const float x = float(bounds.origin.x), y = float(bounds.origin.y), w = float(bounds.size.width),
                h = float(bounds.size.height);
    VXVisualGLLock lock(platform);
    if (clearDepthBuffer_) {
        // The clear value is shared GL state, so it is put back after clearing to the far depth of
        // 1.
        GLdouble saved = 1;
        glGetDoublev(GL_DEPTH_CLEAR_VALUE, &saved);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        glClearDepth(saved);
    }
    double savedModelView[16];
    VXVisualPushModelView(gl, savedModelView);
    glLoadIdentity();
    // Refreshes the context's own copy of the matrix, so that it agrees with the identity just
    // loaded into GL.
    glGetDoublev(GL_MODELVIEW_MATRIX, gl->matrices().modelView);
    glNormal3f(0, 0, 1);
    inputBlending->setOnOpenGLContext(context);

    const uint64_t n = colorPorts_.size();
    const uint64_t direction = inputDirection->indexValue();
    const bool alongY = direction == 0 || direction == 2;
    float start, end;
    // start is where the first colour lies: 0 runs from high y to low, 1 from high x to low, 2 and
    // 3 the opposite ways. For direction 0 with y = -1 and h = 2, start is 1 and end is -1, and a
    // position of 0.25 gives 1 + 0.25 · (-2) = 0.5.
    switch (direction) {
        case 0: start = y + h, end = y; break;
        case 1: start = x + w, end = x; break;
        case 2: start = y, end = y + h; break;
        default: start = x, end = x + w; break;
    }
    // Two vertices per point, with two coordinates and four colour components each: three points
    // make 12 floats, 24 doubles and a strip of 6 vertices.
    std::vector<GLfloat> vertices(4 * n);
    std::vector<GLdouble> colors(8 * n);
    for (uint64_t k = 0; k < n; ++k) {
        // Inner points read the list one place earlier, because the first point has no position
        // port: k = 1 uses inputPosition2.
        float p = k == 0       ? start
                  : k == n - 1 ? end
                               : start + float(positionPorts_[k - 1]->doubleValue()) * (end - start);
        if (alongY) {
            const GLfloat v[4] = {x, p, x + w, p};
            std::copy(v, v + 4, &vertices[4 * k]);
        } else {
            const GLfloat v[4] = {p, y, p, y + h};
            std::copy(v, v + 4, &vertices[4 * k]);
        }
        double r, g, b, a;
        colorPorts_[k]->getRGBA(&r, &g, &b, &a);
        // Premultiplied by alpha and given to both vertices of the point, so the colour changes
        // only along the direction.
        const GLdouble c[4] = {r * a, g * a, b * a, a};
        std::copy(c, c + 4, &colors[8 * k]);
        std::copy(c, c + 4, &colors[8 * k + 4]);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices.data());
    glColorPointer(4, GL_DOUBLE, 0, colors.data());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(2 * n));
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // The vectors end with this method, so GL must not keep pointers into them; size 4, float and
    // null are its initial values.
    glVertexPointer(4, GL_FLOAT, 0, nullptr);
    glColorPointer(4, GL_FLOAT, 0, nullptr);
    inputBlending->unsetOnOpenGLContext(context);
    VXVisualPopModelView(gl, savedModelView);
    return VXPatchCheckForGLError(this);
}
