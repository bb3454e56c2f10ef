#pragma once
// A macro that draws its subpatches under fixed-function lighting with one to eight lights, a
// global ambient colour and a shared specular material, and that can add soft shadows cast by any
// of its lights. A shadow-casting light draws the subpatches twice more: into a depth texture seen
// from the light, then from the viewer with a shadow program into a colour texture that is laid
// over the whole view.
#include <vector>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXArrayTexture3D;
class VXImageManager;
class VXImageTextureBuffer;
class VXOpenGLContext;
class VXZGLContext;
struct VXMatrix;

class VXLighting : public VXPatch {
    VX_PATCH_CLASS(VXLighting, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorNibName("VXLightingUI");
        c.allowsSubpatches(true);
        c.executionMode(kVXExecutionModeConsumer);
        // Lights change no matrix, so the evaluation of the subpatches needs none of them.
        c.optimizedExecution(true);
        c.safe();
        c.stateVersion(3);
        c.stateKeys({"numberOfLights", "separateSpecular"});
        c.port("inputObjectSpecular", &VXLighting::inputObjectSpecular);
        c.port("inputObjectShininess", &VXLighting::inputObjectShininess);
        c.port("inputAmbientColor", &VXLighting::inputAmbientColor);
    }
    static constexpr uint64_t kMaxLights = 8;
    // The ports of one light, in their order.
    enum LightPort { kColor, kAttenuation, kPositionX, kPositionY, kPositionZ, kCastShadows, kShadowColor, kQuality };

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    // The shadow textures hold their OpenGL context: they go with the run.
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    uint64_t numberOfLights() const { return lightPorts_.size(); }
    // Clamped to 1 ... 8; lights are added or removed at the end.
    void setNumberOfLights(uint64_t count);
    bool separateSpecular() const { return separateSpecular_; }
    void setSeparateSpecular(bool on);
    bool twoSideLighting() const { return twoSideLighting_; }
    void setTwoSideLighting(bool on);
    float polygonOffset() const { return polygonOffset_; }
    void setPolygonOffset(float offset);
    // Port `which` of light `light` (counted from 0).
    VXPort* lightPort(uint64_t light, LightPort which) const { return lightPorts_.at(light).at(which); }
    // The shadow textures of a light (depth, colour), or none before its first shadow.
    std::vector<VXImageTextureBuffer*> shadowBuffersForTesting(uint64_t light) const;

    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;

    // The jitter texture shared by the lighting patches of one image manager, made at the first
    // request; null (logged) when it cannot be made.
    static Ref<VXArrayTexture3D> jitterTableForManager(VXImageManager* manager, VXOpenGLContext* context,
                                                       const VXPatch* logger);
    // Makes the next shadow program fail to link, as a driver that cannot build it would.
    static void breakShadowProgramForTesting(bool broken);

    VXNumberPort* inputObjectSpecular = nullptr;
    VXNumberPort* inputObjectShininess = nullptr;
    VXColorPort* inputAmbientColor = nullptr;

protected:
    ~VXLighting() override;

private:
    struct ShadowBuffers {
        Ref<VXImageTextureBuffer> depth, color;
    };
    void addLight();
    void removeLastLight();
    std::vector<GFPort*> allLightPorts() const;
    // The shadow passes of light `i`; false when the light's shadow could not be drawn.
    bool renderShadow(VXOpenGLContext* gl, size_t i, double time, const KsDictionary& meshOnly, int32_t units);
    // Its phases. The light's shadow textures on the context, made when missing; the depth map
    // seen from the light, with the camera's and the light's model-view matrices; the shadow
    // colours seen from the viewer; the shadow drawn over the scene. False (logged once) when a
    // texture cannot be made or rendered into.
    bool makeShadowBuffers(VXZGLContext* glContext, size_t i);
    bool renderShadowDepth(VXOpenGLContext* gl, size_t i, double time, const KsDictionary& meshOnly, VXMatrix* camera,
                           VXMatrix* lightView);
    bool renderShadowColor(VXOpenGLContext* gl, size_t i, double time, const KsDictionary& meshOnly, int32_t units,
                           uint32_t program, const VXMatrix& camera, const VXMatrix& lightView);
    void overlayShadow(VXOpenGLContext* gl, size_t i);
    // The model-view matrix the patch was entered with (the identity when the context resets it).
    void loadBaseModelView(VXOpenGLContext* gl) const;
    double lightValue(size_t i, LightPort which) const;

    bool separateSpecular_ = true;
    bool twoSideLighting_ = false;
    float polygonOffset_ = 10.0f;
    std::vector<std::vector<VXPort*>> lightPorts_;
    std::vector<ShadowBuffers> shadowBuffers_;
    bool loggedBufferFailure_ = false;
    bool loggedProgramFailure_ = false;
};
