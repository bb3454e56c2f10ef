#pragma once
// Draws an object-layer scene into an OpenGL context through one engine adaptor. The renderer keeps
// the scene's playback clock (current time, playing, looping), evaluates its animations, chooses
// and animates the point of view, answers hit tests, takes snapshots and can draw into an
// off-screen context of its own.
//
// A private renderer belongs to a view or a layer: that host drives time, jittering and locking and
// receives the per-frame calls. A public renderer is made by a host on a context or off screen: it
// takes the transaction lock, jitters and calls its delegate by itself.
//
// Commands of the renderer: 0 point of view, 1 current time.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dy/DyColor.h"
#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/ZGL/ZGL.h"
#include "scene/VXKMV_HitTestResult.h"
#include "scene/VXKMV_RendererCameraModifier.h"
#include "scene/VXKMV_Scene.h"

struct TVXEngineAdaptorBody;
using TVXEngineAdaptor = RfInstanceOf<TVXEngineAdaptorBody>;
struct TVXEngineContextBody;
using TVXEngineContext = RfInstanceOf<TVXEngineContextBody>;

class VXKMV_Renderer;
struct VXKMV_RendererReserved;

// Swaps row r with row rows − 1 − r through one row of scratch: bottom-up pixels become top-down.
void VXKMV_FlipRowsInPlace(uint8_t* pixels, size_t rowBytes, size_t rows);

extern const char* const VXKMV_RendererForceFixedPipelineKey;    // "forceFixedPipeline"
extern const char* const VXKMV_RendererIDKey;                    // "rendererID"
extern const char* const VXKMV_RendererOpenGL;                   // "rendererOpenGL"
extern const char* const VXKMV_RendererGLSL;                     // "rendererGLSL"
extern const char* const VXKMV_RendererOffscreenSampleCountKey;  // "VXKMV_RendererOffscreenSampleCount"

// The notifications the renderer observes on the default centre. Their user info carries the keys
// below: the OpenGL context (a ZGLContext object), the material property or material, and the engine
// texture or the GL program object.
extern const char* const VXKMV_AttachTextureNotification;  // "VXKMV_AttachTextureNotification"
extern const char* const VXKMV_DetachTextureNotification;  // "VXKMV_DetachTextureNotification"
extern const char* const VXKMV_AttachShaderNotification;   // "VXKMV_AttachShaderNotification"
extern const char* const VXKMV_DetachShaderNotification;   // "VXKMV_DetachShaderNotification"
extern const char* const VXKMV_ContextKey;                 // "VXKMV_ContextKey"
extern const char* const VXKMV_MaterialPropertyKey;        // "VXKMV_MaterialPropertyKey"
extern const char* const VXKMV_MaterialKey;                // "VXKMV_MaterialKey"
extern const char* const VXKMV_TextureKey;                 // "VXKMV_TextureKey"
extern const char* const VXKMV_ShaderKey;                  // "VXKMV_ShaderKey"

// The optional calls a public renderer makes to its delegate around each frame; an object that is
// no VXKMV_SceneRendererDelegate gets none.
class VXKMV_SceneRendererDelegate {
public:
    virtual ~VXKMV_SceneRendererDelegate() = default;
    virtual void rendererWillRenderScene(VXKMV_Renderer* renderer, VXKMV_Scene* scene, double time) = 0;
    virtual void rendererDidRenderScene(VXKMV_Renderer* renderer, VXKMV_Scene* scene, double time) = 0;
};

// What the view or the layer that owns a private renderer receives around each frame.
class VXKMV_SceneRendererHost {
public:
    virtual ~VXKMV_SceneRendererHost() = default;
    virtual void __rendererWillRenderScene(VXKMV_Renderer* renderer, VXKMV_Scene* scene, double time) = 0;
    virtual void __rendererDidRenderScene(VXKMV_Renderer* renderer, VXKMV_Scene* scene, double time) = 0;
};

// The face the renderer shares with the view and the layer that own one.
class VXKMV_SceneRenderer {
public:
    virtual ~VXKMV_SceneRenderer() = default;
    virtual std::optional<std::vector<Ref<VXKMV_HitTestResult>>> hitTest(double x, double y,
                                                                         RfDictionaryRef options) = 0;
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double time) = 0;
    virtual Ref<KsObject> delegate() const = 0;
    virtual void setDelegate(KsObject* delegate) = 0;
    virtual bool isPlaying() const = 0;
    virtual void setPlaying(bool playing) = 0;
    virtual bool loops() const = 0;
    virtual void setLoops(bool loops) = 0;
    virtual Ref<VXKMV_Node> pointOfView() = 0;
    virtual void setPointOfView(VXKMV_Node* node) = 0;
    virtual bool autoenablesDefaultLighting() = 0;
    virtual void setAutoenablesDefaultLighting(bool enable) = 0;
    virtual bool isJitteringEnabled() const = 0;
    virtual void setJitteringEnabled(bool enabled) = 0;
    virtual ZGLContextObj context() const = 0;
};

class VXKMV_Renderer : public KsObject, public VXKMV_SceneRenderer, public VXKMV_RendererCameraModifierHost {
    KS_DECLARE_CLASS(VXKMV_Renderer)
public:
    // A private renderer (owned by a view or a layer).
    static Ref<VXKMV_Renderer> make(const KsDictionary* options = nullptr);
    static Ref<VXKMV_Renderer> makePublic(const KsDictionary* options = nullptr);
    // A public renderer already set on the context.
    static Ref<VXKMV_Renderer> rendererWithContext(ZGLContextObj context, const KsDictionary* options);
    // A public renderer drawing into an off-screen context and framebuffer of its own.
    static Ref<VXKMV_Renderer> makeOffscreen(double width, double height, const KsDictionary* options = nullptr);
    ~VXKMV_Renderer() override;

    // Engine and context.
    TVXEngineContext* engineContext() const;
    // The current GL context's viewport and the engine's record of it, from the origin; the caller
    // holds the context's lock.
    void _setViewportSize(double width, double height);
    TVXEngineAdaptor* engine() const;
    void setEngine(TVXEngineAdaptor* engine);
    ZGLContextObj context() const override;
    void setContext(ZGLContextObj context);
    void lock();
    void unlock();
    bool isPrivateRenderer() const;

    // Scene.
    Ref<VXKMV_Scene> scene() const;
    void setScene(VXKMV_Scene* scene);
    void _setScene(VXKMV_Scene* scene);
    void sceneWillChange();
    void sceneDidChange();

    // Point of view: set through a command of the current transaction, animated when it animates.
    Ref<VXKMV_Node> pointOfView() override;
    void setPointOfView(VXKMV_Node* node) override;
    static void _TVXCommandApplyFunc(RfTypeRef renderer, uint64_t commandID, RfTypeRef argument, double duration);

    // Lighting, camera, background.
    bool autoenablesDefaultLighting() override;
    void setAutoenablesDefaultLighting(bool enable) override;
    bool enableDefaultLight() { return autoenablesDefaultLighting(); }
    void setEnableDefaultLight(bool enable) { setAutoenablesDefaultLighting(enable); }
    bool autoAdjustCamera() const;
    void setAutoAdjustCamera(bool flag);
    Ref<VXKMV_RendererCameraModifier> cameraModifier() const;
    void setCameraModifier(VXKMV_RendererCameraModifier* modifier);
    Ref<DyColor> backgroundColor() const;
    void setBackgroundColor(DyColor* color);
    // Red, green, blue, alpha in device RGB.
    const float* backgroundColorComponents() const;
    bool warmUpResourcesWhenLoadingScene() const;
    void setWarmUpResourcesWhenLoadingScene(bool flag);
    // True when every resource was made resident; the handler, given the engine context, answers
    // whether to stop.
    bool warmUpScene(VXKMV_Scene* scene, std::function<bool(void*)> abortHandler);
    // The running warm-up's handler's answer (false without one).
    bool warmUpShouldStop(TVXEngineContext* context);

    Ref<KsObject> delegate() const override;
    // Not retained.
    void setDelegate(KsObject* delegate) override;

    // Clock.
    double currentTime() const override;
    // Through the transaction: reaches the clock, in single precision, when it is applied.
    void setCurrentTime(double time) override;
    void _setCurrentTime(double time);
    double nextFrameTime() const;
    void setNextFrameTime(double time);
    void play();
    void pause();
    void stop();
    bool isPlaying() const override;
    void setPlaying(bool playing) override;
    bool loops() const override;
    void setLoops(bool loops) override;
    bool isJitteringEnabled() const override;
    void setJitteringEnabled(bool enabled) override;
    bool jitteringEnabled() const { return isJitteringEnabled(); }
    void updateCurrentTimeWithSystemTime(double seconds);
    void evaluateAnimationsAtSystemTime(double seconds);

    // Drawing and queries.
    void drawInGLContext(ZGLContextObj context);
    void render();
    void renderNode(VXKMV_Node* node, const KsDictionary* options);
    // One frame read back: w × h pixels, BGRA in memory, alpha premultiplied, top row first; null
    // without a context or for a size that is not positive or too large.
    Ref<DyImage> copySnapshotWithSize(double width, double height);
    std::optional<std::vector<Ref<VXKMV_HitTestResult>>> hitTest(double x, double y, RfDictionaryRef options) override;
    std::optional<std::vector<Ref<VXKMV_HitTestResult>>> hitTest(double x, double y, double width, double height,
                                                                 RfDictionaryRef options);

    // Off screen.
    static Ref<ZGLPixelFormat> pixelFormat();
    void offscreenBufferSize(double* width, double* height) const;

    // The per-frame calls the engine's render callbacks make.
    void willRenderScene(VXKMV_Scene* scene);
    void didRenderScene(VXKMV_Scene* scene);

    // The older name of the renderer itself; says so once per process.
    VXKMV_Renderer* kmvContext();
    std::string description() const override;

    static const std::vector<std::string>& propertyKeys();
    // A class name, or null.
    static const char* typeForProperty(const std::string& key);
    static int _baseTypeForProperty(const std::string& key);
    static bool isKeyExcludedFromWebScript(const char* name);
    static bool isSelectorExcludedFromWebScript(const std::string& selector);

    // The camera modifier's view of the renderer.
    void getViewportSize(double* width, double* height) override;
    bool getCameraLens(VXKMV_Node* pointOfView, VXKMV_CameraLens* lens) override;
    void setCameraLens(VXKMV_Node* pointOfView, std::optional<double> zNear, std::optional<double> zFar,
                       std::optional<double> xFov, std::optional<double> yFov) override;

private:
    VXKMV_Renderer(const KsDictionary* options, bool isPrivate);
    void _setupCallbacks(TVXEngineAdaptor* engine);
    void setupOffscreen(double width, double height, const KsDictionary* options);
    void _attachTexture(const KsDictionary& info);
    void _detachTexture(const KsDictionary& info);
    void _attachShader(const KsDictionary& info);
    void _detachShader(const KsDictionary& info);
    ZGLContextObj ownContext() const;
    TVXScene* sceneRef() const;

    std::unique_ptr<VXKMV_RendererReserved> _reserved;
};
