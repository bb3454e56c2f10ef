#pragma once
// A layer that plays a composition: an OpenGL layer whose requests the composition's root patch
// answers. Layers of one class kind (drawing on a background thread or not) with equal rendering
// options share one rendering context and its platform context; the root patch starts when the
// layer is asked for its context and stops when the context is handed back. A composition that
// depends on time is drawn at every refresh; one that does not only after one of its published
// inputs changed. A frame that fails to render shows opaque red.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Ks/core/KsValue.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/Ly/LyOpenGLLayer.h"
#include "render/VXOpenGLContext.h"
#include "runtime/VXComposition.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"

class VXCompositionLayer;

// A keyed archive with the layer as its root object; nothing when it cannot be archived.
std::optional<KsBytes> VXCompositionLayerArchivedData(const VXCompositionLayer* layer);
// The composition layer of a keyed archive, decoding only layer classes; null (logged) for
// anything else.
Ref<VXCompositionLayer> VXCompositionLayerUnarchive(const KsBytes& data);

class VXCompositionLayer : public LyOpenGLLayer {
    KS_DECLARE_CLASS(VXCompositionLayer)
public:
    // Null when the file holds no composition.
    static Ref<VXCompositionLayer> makeWithFile(const std::string& path);
    // Null when the composition has no root patch. With `patch`, that patch instead of a new one.
    static Ref<VXCompositionLayer> makeWithComposition(VXComposition* composition, VXPatch* patch = nullptr);
    // Raises "Argument "patch" cannot be null".
    static Ref<VXCompositionLayer> makeWithPatch(VXPatch* patch);

    std::string className() const override { return "VXCompositionLayer"; }
    Ref<LyLayer> makeLayerOfSameClass() const override;
    void initWithLayer(const LyLayer& other) override;

    // Class answers, for subclasses to change.
    virtual bool automaticRedisplay() const { return true; }
    // Whether "patch.<input key>.value" animates implicitly (see below).
    virtual bool implicitParameterAnimations() const { return true; }
    bool drawsOnBackgroundThread() const override { return true; }
    virtual std::optional<KsDictionary> defaultRenderingOptions() const { return std::nullopt; }
    // "resize" for "contentsGravity", true for "needsDisplayOnBoundsChange".
    KsValue defaultValueForKey(const std::string& key) const override;

    VXComposition* composition() const { return composition_.get(); }
    VXPatch* patch() const { return patch_.get(); }
    // The shared context while the layer holds one (between the pixel-format request and the
    // context's release).
    VXOpenGLContext* renderingContext() const { return context_.get(); }
    DySize renderingAspectRatio() const { return aspectRatio_; }
    // Width / height must be above 0 (else raises); another ratio asks for redisplay.
    void setRenderingAspectRatio(DySize ratio);
    // Handed to the composition with the frames drawn; an event with the next drawn frame only.
    void setMouseLocation(DyPoint location);
    DyPoint mouseLocation() const;
    void setEvent(KsEvent* event);
    KsEvent* event() const;

    // The composition renderer interface, on the root patch's published ports.
    std::optional<KsDictionary> attributes() const;
    std::optional<KsArray> inputKeys() const;
    std::optional<KsArray> outputKeys() const;
    // Answers false, and changes nothing, for a key that is not published or a value the input
    // refuses; it never raises (as VXRenderer).
    bool setValueForInputKey(const KsValue& value, const std::string& key);
    KsValue valueForInputKey(const std::string& key) const;
    KsValue valueForOutputKey(const std::string& key) const;
    // The output's value in a named type ("KsNumber", "DyImage", ...; see VXGetPortValue), made
    // with the layer's rendering context while it holds one.
    KsValue valueForOutputKeyOfType(const std::string& key, const std::string& type) const;
    // The rendering context's user info while the layer holds one, else null.
    KsDictionary* userInfo() const;
    KsDictionary propertyListFromInputValues() const;
    bool setInputValuesWithPropertyList(const KsDictionary& values);

    // True: asked at every refresh; false: after setNeedsDisplay, which a change of a published
    // input then asks for (when the class redisplays automatically).
    void setAsynchronous(bool asynchronous) override;

    // A host animates a published input by setting the key "patch." + input key + ".value": the
    // input takes the value, and the layer animates from the input's value before, applying the
    // animated value to the input for each frame only. Reading the key answers the input's value.
    Ref<KsObject> actionForKey(const std::string& key) override;
    void setValueForUndefinedKey(const KsValue& value, const std::string& key) override;
    KsValue valueForUndefinedKey(const std::string& key) const override;
    void updateContentsForFrame(double hostTime, const LyTimeStamp* timeStamp) override;
    // Out of sight, a playing patch of a class that draws on the renderer's thread pauses; back in
    // sight it resumes. Classes that draw on their own thread keep playing.
    void layerDidBecomeVisible(bool visible) override;
    double nextContentsTime(double hostTime) const override;

    // Whether the root patch wants a frame at `time`; false (logged) when asking raises.
    virtual bool needsRender(double time, const KsDictionary& arguments);
    virtual bool renderAtTime(double time, const KsDictionary& arguments);

    // The OpenGL layer's requests. Out of order (a pixel format while a context is held or the
    // patch renders; a context before a pixel format or while the patch renders) they raise
    // KsInternalInconsistencyException "Inconsistent state".
    Ref<ZGLPixelFormat> copyZGLPixelFormatForDisplayMask(uint32_t mask) override;
    Ref<ZGLContext> copyZGLContextForPixelFormat(ZGLPixelFormatObj pixelFormat) override;
    bool canDrawInZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, double layerTime,
                             const LyTimeStamp* timeStamp) override;
    void drawInZGLContext(ZGLContextObj context, ZGLPixelFormatObj pixelFormat, double layerTime,
                          const LyTimeStamp* timeStamp) override;
    void releaseZGLContext(ZGLContextObj context) override;
    void releaseZGLPixelFormat(ZGLPixelFormatObj pixelFormat) override;

    // Archives (keyed coders only) hold the layer's own entries, "composition" (the composition's
    // dictionary) and "aspectRatio"; a layer made from a patch alone has no composition to archive
    // and raises "Inconsistent state". Decoding builds a new root patch from the dictionary and
    // answers null when there is none or the ratio is not above 0.
    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;

    // How many layers share `context` (0 for a context no layer holds).
    static uint64_t layerCountForContext(const VXOpenGLContext* context);

protected:
    VXCompositionLayer();
    ~VXCompositionLayer() override;
    // What makeWithPatch does to a new layer of a subclass.
    void initWithPatch(VXPatch* patch);
    void setComposition(VXComposition* composition) { composition_ = Ref<VXComposition>(composition); }
    // The mouse location and the pending event (also given in `event`), for a frame.
    KsDictionary frameArguments(Ref<KsEvent>* event = nullptr) const;
    bool isPresentationCopy() const { return isCopy_; }

private:
    void observeInputs(bool observe);
    void releaseOpenGLContext();
    // The published input a "patch.<key>.value" key names, or null.
    VXPort* parameterPort(const std::string& key) const;
    bool hasParameterAnimations() const;
    // Gives the inputs the animated values of the frame (saving theirs), and back.
    void applyParameterValues();
    void restoreParameterValues();

    Ref<VXComposition> composition_;
    Ref<VXPatch> patch_;
    Ref<VXOpenGLContext> context_;
    bool observingInputs_ = false;
    DySize aspectRatio_{1, 1};
    mutable std::mutex inputLock_;
    DyPoint mouseLocation_{};
    Ref<KsEvent> event_;
    uint32_t displayMask_ = 0;
    bool isCopy_ = false;
    // The animated values of the next frame, by input, made on the renderer's thread; what the
    // inputs held before a frame applied them.
    std::mutex valuesLock_;
    std::vector<std::pair<Ref<VXPort>, KsValue>> pendingValues_;
    std::vector<std::pair<Ref<VXPort>, KsValue>> savedValues_;
    std::atomic<bool> valuesApplied_{false};
};
