/*
 * Declares two patches that share one life cycle: setup builds a GL object, execute draws with it
 * and cleanup frees it. Each stores the context that object was made in, so that execute can tell
 * whether it may be used. Most input ports are bound through describeClass, but the quadric's size
 * ports depend on the identifier and are created during initialisation. Only the quadric has
 * settings of its own to save, namely its slice and stack counts and its size ports.
 */
#pragma once
// Solid shapes of the fixed pipeline: a sphere or a cylinder (one class under the identifiers
// "sphere" and "cylinder", tessellated by GLU quadrics) and the teapot (Bézier patches compiled
// into a display list). Each applies its blending, depth, culling, colour and image inputs itself.
#include <cstdint>

#include "patches/common/VXOpenGLPort_Image.h"
#include "platform/ZGL/ZGL.h"
#include "render/VXOpenGLPorts.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXScalarPorts.h"

// Declared here so that users of this header need not include the GLU header.
struct GLUquadric;

// The identifier fixes the shape at initialisation, and the size ports, default counts, saved
// state and drawing all follow from it.
class VXQuadric : public VXRenderingPatch {
    VX_PATCH_CLASS(VXQuadric, VXRenderingPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXQuadricUI");
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.port("inputX", &VXQuadric::inputX);
        c.port("inputY", &VXQuadric::inputY);
        c.port("inputZ", &VXQuadric::inputZ);
        c.port("inputRX", &VXQuadric::inputRX);
        c.port("inputRY", &VXQuadric::inputRY);
        c.port("inputRZ", &VXQuadric::inputRZ);
        c.port("inputColor", &VXQuadric::inputColor);
        c.port("inputImage", &VXQuadric::inputImage);
        c.port("inputBlending", &VXQuadric::inputBlending);
        c.port("inputZBuffer", &VXQuadric::inputZBuffer);
        c.port("inputCulling", &VXQuadric::inputCulling);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool allowsScissors(VXContext*) override { return true; }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;

    // Meaningful once initWithIdentifier has succeeded; until then it holds the default, true.
    bool isSphere() const { return sphere_; }
    uint64_t numSlices() const { return slices_; }
    uint64_t numStacks() const { return stacks_; }
    // Clamped to 2 to 256; a change marks the state changed and restarts a rendering patch.
    void setNumSlices(uint64_t count);
    void setNumStacks(uint64_t count);

    VXNumberPort *inputX = nullptr, *inputY = nullptr, *inputZ = nullptr;
    VXNumberPort *inputRX = nullptr, *inputRY = nullptr, *inputRZ = nullptr;
    VXOpenGLPort_Color* inputColor = nullptr;
    VXOpenGLPort_Image* inputImage = nullptr;
    VXOpenGLPort_Blending* inputBlending = nullptr;
    VXOpenGLPort_ZBuffer* inputZBuffer = nullptr;
    VXOpenGLPort_Culling* inputCulling = nullptr;
    // The identifier's size ports: the sphere's scale, the cylinder's base, height and top.
    VXNumberPort *scalePort = nullptr, *basePort = nullptr, *heightPort = nullptr, *topPort = nullptr;

protected:
    ~VXQuadric() override;

private:
    // Must match the ports that were created: one for the sphere, three for the cylinder.
    std::vector<GFPort*> sizePorts() const;

    bool sphere_ = true;
    // Defaults for the sphere; a cylinder starts with 36 and 4 instead.
    uint64_t slices_ = 24, stacks_ = 12;
    // Owned by the patch: made in setup, replaced by a further setup, and released in cleanup or,
    // failing that, in the destructor.
    GLUquadric* quadric_ = nullptr;
    // Only compared with the current context and never used to draw; cleanup resets it along with
    // the quadric.
    ZGLContextObj quadricContext_ = nullptr;
};

// Its shape has no tessellation settings, so the surface can be compiled once and changes to the
// inputs need no rebuild: position, rotation, scale and render states are applied around the list
// on each draw.
class VXTeapot : public VXPatch {
    VX_PATCH_CLASS(VXTeapot, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.port("inputX", &VXTeapot::inputX);
        c.port("inputY", &VXTeapot::inputY);
        c.port("inputZ", &VXTeapot::inputZ);
        c.port("inputRX", &VXTeapot::inputRX);
        c.port("inputRY", &VXTeapot::inputRY);
        c.port("inputRZ", &VXTeapot::inputRZ);
        c.port("inputScale", &VXTeapot::inputScale);
        c.port("inputColor", &VXTeapot::inputColor);
        c.port("inputImage", &VXTeapot::inputImage);
        c.port("inputBlending", &VXTeapot::inputBlending);
        c.port("inputZBuffer", &VXTeapot::inputZBuffer);
        c.port("inputCulling", &VXTeapot::inputCulling);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    // 0 before setup, after cleanup and when compiling the list failed.
    uint32_t displayList() const { return displayList_; }

    VXNumberPort *inputX = nullptr, *inputY = nullptr, *inputZ = nullptr;
    VXNumberPort *inputRX = nullptr, *inputRY = nullptr, *inputRZ = nullptr;
    VXNumberPort* inputScale = nullptr;
    VXOpenGLPort_Color* inputColor = nullptr;
    VXOpenGLPort_Image* inputImage = nullptr;
    VXOpenGLPort_Blending* inputBlending = nullptr;
    VXOpenGLPort_ZBuffer* inputZBuffer = nullptr;
    VXOpenGLPort_Culling* inputCulling = nullptr;

private:
    uint32_t displayList_ = 0;
    // The list is called only while this equals the current platform context.
    ZGLContextObj listContext_ = nullptr;
};
