/*
 * Tessellates and draws spheres, cylinders and the teapot with fixed-pipeline GL. The quadric
 * patch keeps a GLU object and issues its geometry anew in each execute, while the teapot compiles
 * its surface once in setup and replays it. Both remember the context their object was made in and
 * compare it before use. Drawing nests in the same way in both: transform, render states,
 * geometry, then the states and the matrix undone in reverse, all under the GL lock.
 */
#include "patches/visual/VXSolids.h"

#include <GL/glu.h>

#include <algorithm>

#include "graph/GFException.h"
#include "patches/common/VXVisualSupport.h"
#include "patches/visual/VXTeapotData.h"

VX_REGISTER_PATCH_CLASS(VXQuadric)
VX_REGISTER_PATCH_CLASS(VXTeapot)

namespace {

// The caller owns the result and frees it with gluDeleteQuadric; null means GLU could not allocate
// one. Texture coordinates are generated so that the image input has something to map onto.
GLUquadric* makeQuadric() {
    GLUquadric* q = gluNewQuadric();
    if (!q) return nullptr;
    gluQuadricNormals(q, GLU_SMOOTH);
    gluQuadricOrientation(q, GLU_OUTSIDE);
    gluQuadricTexture(q, GL_TRUE);
    gluQuadricDrawStyle(q, GLU_FILL);
    return q;
}

// Returns a copy of the nested dictionary, or nothing when the attributes are absent or hold no
// dictionary under the key.
std::optional<KsDictionary> attributesAt(const std::optional<KsDictionary>& attributes, const char* key) {
    const KsDictionary* d = attributes ? attributes->findDict(key) : nullptr;
    return d ? std::optional<KsDictionary>(*d) : std::nullopt;
}

// 0 becomes 2 and 1000 becomes 256.
uint64_t clampCount(uint64_t count) { return std::clamp<uint64_t>(count, 2, 256); }

// Applies the render-state inputs in order and undoes them in reverse.
struct SolidStates {
    // Borrowed from the patch for the length of one draw. The braces in both execute methods fill
    // these by position, so their order must match.
    VXOpenGLPort_Blending* blending;
    VXOpenGLPort_ZBuffer* depth;
    VXOpenGLPort_Culling* culling;
    VXOpenGLPort_Color* color;
    VXOpenGLPort_Image* image;
    void set(VXContext* c) const {
        blending->setOnOpenGLContext(c);
        depth->setOnOpenGLContext(c);
        culling->setOnOpenGLContext(c);
        color->setPrimaryOnOpenGLContext(c);
        image->setOnOpenGLContext(c);
    }
    void unset(VXContext* c) const {
        image->unsetOnOpenGLContext(c);
        color->unsetOnOpenGLContext(c);
        culling->unsetOnOpenGLContext(c);
        depth->unsetOnOpenGLContext(c);
        blending->unsetOnOpenGLContext(c);
    }
};

}  // namespace

// Frees a quadric that cleanup has not already released; cleanup clears the pointer, so it is not
// deleted twice.
VXQuadric::~VXQuadric() {
    if (quadric_) gluDeleteQuadric(quadric_);
}

bool VXQuadric::initWithIdentifier(const GFIdentifier& identifier) {
    // Checked before the base class runs, since the identifier decides the default tessellation
    // and which size ports exist.
    if (!identifier || (*identifier != "sphere" && *identifier != "cylinder"))
        GFThrowException(this, "initWithIdentifier:", KsInternalInconsistencyException, "Inconsistent state");
    if (!VXRenderingPatch::initWithIdentifier(identifier)) return false;
    sphere_ = *identifier == "sphere";
    slices_ = sphere_ ? 24 : 36;
    stacks_ = sphere_ ? 12 : 4;
    std::optional<KsDictionary> attributes = xmlAttributes();
    // Creates one size port at run time, with a minimum of 0 and a default of 1. It passes a null
    // port on, and initialisation then fails.
    auto make = [&](const char* key, const char* attributesKey) {
        auto* port = static_cast<VXNumberPort*>(createInputWithPortClass(VXNumberPort::staticClass(), std::string(key),
                                                                         attributesAt(attributes, attributesKey)));
        if (port) {
            port->setMinDoubleValue(0);
            port->setDoubleValue(1);
        }
        return port;
    };
    if (sphere_) {
        scalePort = make("inputScale", "_scaleAttributes");
        if (!scalePort) return false;
    } else {
        basePort = make("inputBase", "_baseAttributes");
        heightPort = make("inputHeight", "_heightAttributes");
        topPort = make("inputTop", "_topAttributes");
        if (!basePort || !heightPort || !topPort) return false;
    }
    inputColor->setRGBA(1, 1, 1, 1);
    inputBlending->setIndexValue(kVXRenderStateUnchanged);
    inputZBuffer->setIndexValue(1);
    inputCulling->setIndexValue(1);
    return true;
}

// Lists just the ports this identifier created, so the null pointers of the other shape never
// reach the code that saves and restores states.
std::vector<GFPort*> VXQuadric::sizePorts() const {
    if (sphere_) return {scalePort};
    return {basePort, heightPort, topPort};
}

void VXQuadric::setNumSlices(uint64_t count) {
    // Clamping comes before the comparison, so asking for 300 when the count is already 256
    // changes nothing and triggers no restart.
    count = clampCount(count);
    if (count == slices_) return;
    slices_ = count;
    stateUpdated();
    _resetExecution();
}

void VXQuadric::setNumStacks(uint64_t count) {
    count = clampCount(count);
    if (count == stacks_) return;
    stacks_ = count;
    stateUpdated();
    _resetExecution();
}

std::optional<KsDictionary> VXQuadric::state() const {
    std::optional<KsDictionary> state = VXRenderingPatch::state();
    if (!state) return state;
    state->set("slices", KsValue(slices_, KsNumberType::UInt64));
    state->set("stacks", KsValue(stacks_, KsNumberType::UInt64));
    if (!saveCustomInputPortStates(sizePorts(), *state)) return std::nullopt;
    // Readers of the older form find the sphere's size among the ivar port states.
    if (sphere_)
        if (const KsDictionary* custom = state->findDict("customInputPortStates"))
            if (const KsValue* scale = custom->find("inputScale")) {
                KsDictionary ivars;
                // Starts from the entries already there, so that adding the scale does not drop
                // the others.
                if (const KsDictionary* old = state->findDict("ivarInputPortStates")) ivars = *old;
                ivars.set("inputScale", *scale);
                state->set("ivarInputPortStates", KsValue(std::move(ivars)));
            }
    return state;
}

bool VXQuadric::setState(const KsDictionary& state) {
    const bool ok = VXRenderingPatch::setState(state);
    // A missing, non-numeric or non-positive entry gives 0, which the setters then raise to 2.
    auto count = [&](const char* key) -> uint64_t {
        const KsValue* v = state.find(key);
        return v && v->isNumeric() && v->doubleValue() > 0 ? uint64_t(v->doubleValue()) : 0;
    };
    setNumSlices(count("slices"));
    setNumStacks(count("stacks"));
    bool restored = restoreCustomInputPortStates(sizePorts(), state);
    // Files of the older form keep the sphere's size among the ivar port states only.
    const KsDictionary* custom = state.findDict("customInputPortStates");
    // Used only when the newer dictionary has no scale. The port's setState stands on the left of
    // the && so that it runs even if restored is already false.
    if (sphere_ && !(custom && custom->contains("inputScale")))
        if (const KsDictionary* ivars = state.findDict("ivarInputPortStates"))
            if (const KsDictionary* scale = ivars->findDict("inputScale"))
                restored = scalePort->setState(*scale) && restored;
    // A failure in either part is reported only here, after everything that could be restored has
    // been applied.
    return restored && ok;
}

bool VXQuadric::setup(VXContext* context) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    VXVisualGLLock lock(platform);
    // A repeated setup replaces the earlier quadric instead of leaking it.
    if (quadric_) gluDeleteQuadric(quadric_);
    quadric_ = makeQuadric();
    quadricContext_ = platform;
    return quadric_ != nullptr;
}

void VXQuadric::cleanup(VXContext* context) {
    if (quadric_) {
        VXVisualGLLock lock(VXVisualPlatformContext(context));
        gluDeleteQuadric(quadric_);
        quadric_ = nullptr;
    }
    quadricContext_ = nullptr;
    VXRenderingPatch::cleanup(context);
}

bool VXQuadric::execute(VXContext* context, double, const KsDictionary&) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    auto* gl = ksCast<VXOpenGLContext>(context);
    {
        VXVisualGLLock lock(platform);
        GLUquadric* temporary = nullptr;
        // If setup's quadric is missing or belongs to another context, a temporary one serves this
        // draw and is freed at the end. The null check comes before any GL state is touched, so
        // that exit has nothing to undo.
        GLUquadric* q = quadric_ && quadricContext_ == platform ? quadric_ : (temporary = makeQuadric());
        if (!q) return false;
        double saved[16];
        VXVisualPushModelView(gl, saved);
        VXVisualMultiplyModelView(gl, inputRX->doubleValue(), inputRY->doubleValue(), inputRZ->doubleValue(),
                                  inputX->doubleValue(), inputY->doubleValue(), inputZ->doubleValue());
        const SolidStates states{inputBlending, inputZBuffer, inputCulling, inputColor, inputImage};
        states.set(context);
        // Keeps the shape's own rotations and shifts apart from the patch's transform, so
        // glPopMatrix drops them together.
        glPushMatrix();
        // GLU builds along z; this turns +z to +y, so the sphere's poles and the cylinder's axis
        // stand upright.
        glRotated(-90, 1, 0, 0);
        const GLint slices = GLint(slices_), stacks = GLint(stacks_);
        if (sphere_) {
            // The scale is a diameter: 1 gives a radius of 0.5.
            gluSphere(q, scalePort->doubleValue() / 2, slices, stacks);
        } else {
            const double b = basePort->doubleValue(), t = topPort->doubleValue(), h = heightPort->doubleValue();
            // gluCylinder runs from z = 0 to z = h, so this centres it: a height of 2 spans −1 to
            // 1, with the base at the lower end.
            glTranslated(0, 0, -h / 2);
            gluCylinder(q, b / 2, t / 2, h, slices, stacks);
            glTranslated(0, 0, h);
            gluDisk(q, 0, t / 2, slices, 1);
            glTranslated(0, 0, -h);
            // Turns the base disk over so that its front faces away from the cylinder.
            glRotated(180, 1, 0, 0);
            // The flip moves the rim vertices by half a turn. With 36 slices that is 18 whole
            // steps and they still meet the wall's vertices; with 5 it is 2.5 steps, so another
            // half turn is needed to line them up.
            if (slices % 2) glRotated(180, 0, 0, 1);
            gluDisk(q, 0, b / 2, slices, 1);
        }
        glPopMatrix();
        states.unset(context);
        VXVisualPopModelView(gl, saved);
        if (temporary) gluDeleteQuadric(temporary);
    }
    return VXPatchCheckForGLError(this);
}

bool VXTeapot::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputScale->setMinDoubleValue(0);
    inputScale->setDoubleValue(1);
    inputColor->setRGBA(1, 1, 1, 1);
    inputBlending->setIndexValue(kVXRenderStateUnchanged);
    inputZBuffer->setIndexValue(1);
    inputCulling->setIndexValue(1);
    return true;
}

bool VXTeapot::setup(VXContext* context) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    VXVisualGLLock lock(platform);
    // Empties the error queue, so the check after glEndList does not blame this list for earlier
    // errors.
    while (glGetError() != GL_NO_ERROR) {
    }
    displayList_ = glGenLists(1);
    listContext_ = platform;
    glNewList(displayList_, GL_COMPILE);
    // Recorded inside the list, so each replay restores the enables and evaluator settings it
    // changes.
    glPushAttrib(GL_ENABLE_BIT | GL_EVAL_BIT);
    glEnable(GL_AUTO_NORMAL);
    glEnable(GL_NORMALIZE);
    glEnable(GL_MAP2_VERTEX_3);
    glEnable(GL_MAP2_TEXTURE_COORD_2);
    glPushMatrix();
    // Read from the last call up: a point is lowered by 1.5, quartered, then turned from z-up to
    // y-up. A height of 3.5 becomes 2, then 0.5 on the y axis.
    glRotatef(270, 1, 0, 0);
    glScalef(0.25f, 0.25f, 0.25f);
    glTranslatef(0, 0, -1.5f);
    // Control points of one patch: p as stored, q mirrored in y, r mirrored in x, s mirrored in
    // both. The first six patches use all four and the other four only p and q, which makes 6 × 4
    // + 4 × 2 = 32 surfaces.
    float p[4][4][3], q[4][4][3], r[4][4][3], s[4][4][3];
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < 3; ++l) {
                    p[j][k][l] = detail::teapot::kPoints[detail::teapot::kPatches[i][j * 4 + k]][l];
                    // One mirroring reverses the winding, so q and r read each row backwards to
                    // keep it consistent. For s the two mirrorings cancel and the order stays.
                    q[j][k][l] = detail::teapot::kPoints[detail::teapot::kPatches[i][j * 4 + (3 - k)]][l];
                    if (l == 1) q[j][k][l] *= -1;
                    if (i < 6) {
                        r[j][k][l] = detail::teapot::kPoints[detail::teapot::kPatches[i][j * 4 + (3 - k)]][l];
                        if (l == 0) r[j][k][l] *= -1;
                        s[j][k][l] = detail::teapot::kPoints[detail::teapot::kPatches[i][j * 4 + k]][l];
                        if (l == 0 || l == 1) s[j][k][l] *= -1;
                    }
                }
        // glMap2f copies its points, so the arrays can be refilled on the next pass. This texture
        // map stays in force for all the mirrored surfaces of the patch.
        glMap2f(GL_MAP2_TEXTURE_COORD_2, 0, 1, 2, 2, 0, 1, 4, 2, &detail::teapot::kTexCorners[0][0][0]);
        glMap2f(GL_MAP2_VERTEX_3, 0, 1, 3, 4, 0, 1, 12, 4, &p[0][0][0]);
        // Each surface becomes 14 × 14 = 196 quads.
        glMapGrid2f(14, 0, 1, 14, 0, 1);
        glEvalMesh2(GL_FILL, 0, 14, 0, 14);
        glMap2f(GL_MAP2_VERTEX_3, 0, 1, 3, 4, 0, 1, 12, 4, &q[0][0][0]);
        glEvalMesh2(GL_FILL, 0, 14, 0, 14);
        if (i < 6) {
            glMap2f(GL_MAP2_VERTEX_3, 0, 1, 3, 4, 0, 1, 12, 4, &r[0][0][0]);
            glEvalMesh2(GL_FILL, 0, 14, 0, 14);
            glMap2f(GL_MAP2_VERTEX_3, 0, 1, 3, 4, 0, 1, 12, 4, &s[0][0][0]);
            glEvalMesh2(GL_FILL, 0, 14, 0, 14);
        }
    }
    glPopMatrix();
    glPopAttrib();
    glEndList();
    if (glGetError() != GL_NO_ERROR) {
        glDeleteLists(displayList_, 1);
        displayList_ = 0;
        return false;
    }
    return true;
}

void VXTeapot::cleanup(VXContext* context) {
    // Without a platform context the list cannot be deleted, but the handle is still cleared
    // below.
    if (displayList_)
        if (ZGLContextObj platform = VXVisualPlatformContext(context)) {
            VXVisualGLLock lock(platform);
            glDeleteLists(displayList_, 1);
        }
    displayList_ = 0;
    listContext_ = nullptr;
    VXPatch::cleanup(context);
}

bool VXTeapot::execute(VXContext* context, double, const KsDictionary&) {
    ZGLContextObj platform = VXVisualPlatformContext(context);
    if (!platform) return false;
    auto* gl = ksCast<VXOpenGLContext>(context);
    {
        VXVisualGLLock lock(platform);
        double saved[16];
        VXVisualPushModelView(gl, saved);
        VXVisualMultiplyModelView(gl, inputRX->doubleValue(), inputRY->doubleValue(), inputRZ->doubleValue(),
                                  inputX->doubleValue(), inputY->doubleValue(), inputZ->doubleValue());
        const double scale = inputScale->doubleValue();
        bool rescaled = false;
        if (scale != 1) {
            glScaled(scale, scale, scale);
            // Scaling would change the length of the normals and with it the lighting. Rescaling
            // is enough because the scale is the same on all axes.
            if (!glIsEnabled(GL_RESCALE_NORMAL)) {
                glEnable(GL_RESCALE_NORMAL);
                rescaled = true;
            }
        }
        const SolidStates states{inputBlending, inputZBuffer, inputCulling, inputColor, inputImage};
        states.set(context);
        GLint winding = GL_CCW;
        glGetIntegerv(GL_FRONT_FACE, &winding);
        // The patches are wound opposite to the usual front face. Flipping the current setting,
        // rather than forcing GL_CW, also works when the host has already reversed it.
        glFrontFace(winding == GL_CCW ? GL_CW : GL_CCW);
        // Another context draws nothing here, whereas VXQuadric falls back to a temporary object.
        if (displayList_ && listContext_ == platform) glCallList(displayList_);
        glFrontFace(GLenum(winding));
        states.unset(context);
        if (rescaled) glDisable(GL_RESCALE_NORMAL);
        VXVisualPopModelView(gl, saved);
    }
    return VXPatchCheckForGLError(this);
}
