#pragma once
// The caller-driven way to play a composition: the host makes a renderer on an OpenGL context of
// its own, off screen into a framebuffer texture of a chosen pixel format and size, or without a
// drawable for compositions that only compute values; then renders frames at times of its own
// choosing, sets published inputs, reads published outputs and takes snapshots. The renderer
// starts the root patch on its rendering context when made and stops it when it goes away.
//
//     Ref<VXRenderer> r = VXRenderer::makeOffScreen(320, 240, nullptr, composition.get());
//     r->renderAtTime(1.0, nullptr);
//     Ref<KsObject> image = r->createSnapshotImageOfType("DyImage");

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsValue.h"
#include "platform/ZGL/ZGL.h"

class VXComposition;
class VXGraphicsContext;
class VXOpenGLContext;
class VXPort;
class VXPatch;
class VXPixelFormat;

class VX_EXPORT VXRenderer : public KsObject {
    KS_DECLARE_CLASS(VXRenderer)
public:
    // The designated form: starts `patch` on `context` (both required); null when it cannot start.
    static Ref<VXRenderer> makeWithRenderingContext(VXOpenGLContext* context, VXPatch* patch);
    // On a platform context and pixel format: renderers with the same context, format, colour
    // space and options share one rendering context.
    static Ref<VXRenderer> makeWithZGLContext(ZGLContextObj context, ZGLPixelFormatObj format, DyColorSpace* colorSpace,
                                              VXPatch* patch);
    static Ref<VXRenderer> makeWithZGLContext(ZGLContextObj context, ZGLPixelFormatObj format, DyColorSpace* colorSpace,
                                              VXComposition* composition);
    // Off screen into a framebuffer of `format` (BGRA8 when null) with a 24-bit depth buffer.
    static Ref<VXRenderer> makeOffScreenWithPixelFormat(VXPixelFormat* format, double width, double height,
                                                        DyColorSpace* colorSpace, VXPatch* patch);
    static Ref<VXRenderer> makeOffScreen(double width, double height, DyColorSpace* colorSpace,
                                         VXComposition* composition);
    // Without a drawable, for processor compositions; a consumer root raises "Inconsistent state".
    static Ref<VXRenderer> makeWithComposition(VXComposition* composition, DyColorSpace* colorSpace);

    // Options handed to every rendering context the renderer makes and to the patch's start.
    static std::optional<KsDictionary> defaultRenderingOptions() { return std::nullopt; }

    bool renderAtTime(double time, const KsDictionary* arguments);
    double renderingTimeForTime(double time, const KsDictionary* arguments);
    bool prerenderAtTime(double time, DySize imageSizeHint, const KsDictionary* arguments);

    // Deprecated: says so once per process, then answers renderingTimeForTime.
    double nextRecommendedRenderingTimeForTime(double time, const KsDictionary* arguments);

    // "DyImage" is what the memory read gives; null for a renderer without drawable.
    Ref<KsObject> createSnapshotImageOfType(const std::string& type);
    // The drawable as a "KsImage", kept by the renderer until the next snapshot; null without a
    // drawable or while no exporter makes that type.
    KsObject* snapshotImage();

    // The composition renderer interface.
    std::optional<KsDictionary> attributes();
    KsArray inputKeys();
    KsArray outputKeys();
    // Sets the published input `key` (one of inputKeys()) to `value`. Answers false, and changes
    // nothing, when the composition publishes no input `key` or the input refuses the value (one
    // of a type it cannot take); it never raises.
    bool setValueForInputKey(const KsValue& value, const std::string& key);
    // The value of the published input or output `key`; a key that is not published raises
    // KsGenericException ("There is no input port with key ...").
    KsValue valueForInputKey(const std::string& key) const;
    KsValue valueForOutputKey(const std::string& key) const;
    // With an empty type as above; else the port's value in the named type (VXGetPortValue).
    KsValue valueForInputKeyOfType(const std::string& key, const std::string& type) const;
    KsValue valueForOutputKeyOfType(const std::string& key, const std::string& type) const;
    KsDictionary propertyListFromInputValues() const;
    bool setInputValuesWithPropertyList(const KsDictionary& values);
    KsDictionary& userInfo();

    VXComposition* composition() const { return composition_.get(); }
    VXPatch* patch() const { return patch_.get(); }
    VXOpenGLContext* renderingContext() const { return context_.get(); }
    // How many renderers hold the shared rendering context of a platform context.
    static uint64_t rendererCountForContext(const VXOpenGLContext* context);

    // A renderer is made by the factories above only: this raises "Function not implemented".
    static Ref<VXRenderer> make();

protected:
    VXRenderer();
    template <class T, class... Args>
    friend Ref<T> makeRef(Args&&... args);
    ~VXRenderer() override;

private:
    static void checkColorSpace(DyColorSpace*& colorSpace, const char* selector);
    bool start(VXOpenGLContext* context, VXPatch* patch);

    Ref<VXComposition> composition_;
    Ref<VXPatch> patch_;
    Ref<VXOpenGLContext> context_;
    std::optional<KsDictionary> attributes_;
    std::optional<KsArray> inputKeys_;
    std::optional<KsArray> outputKeys_;
    uint32_t framebuffer_ = 0;
    uint32_t texture_ = 0;
    uint32_t depthBuffer_ = 0;
    bool noSnapshots_ = false;
    bool uniqueContext_ = false;
    bool started_ = false;
    Ref<KsObject> snapshot_;
};

// A port's value in a named type, for the rendering context (the types and representations are
// listed in editor/model/VXPortValue.h, whose function the editor model installs here, as it
// aligns the OpenCL device of the streams layer above); null for any other combination, and
// while nothing is installed.
KsValue VXGetPortValue(VXPort* port, const std::string& type, VXGraphicsContext* context);
using VXPortValueFunction = KsValue (*)(VXPort* port, const std::string& type, VXGraphicsContext* context);
void VXSetPortValueFunction(VXPortValueFunction function);
