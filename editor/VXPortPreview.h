#pragma once
// The preview a port's tooltip shows under its value text: a view that asks its port how to draw
// itself. Colours draw as a swatch (over a checkerboard when translucent) in a black frame.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/Ks/core/KsValue.h"
#include "platform/KsApp/KsOpenGL.h"
#include "platform/KsApp/KsView.h"

class VXPatch;
class VXPort;
class VXZGLContext;

class VXPortView : public KsView {
    KS_DECLARE_CLASS(VXPortView)
public:
    // A null port raises "Argument \"port\" cannot be null".
    explicit VXPortView(VXPort* port);
    VXPort* port() const { return port_.get(); }
    void drawRect(DyRect dirty) override;

protected:
    ~VXPortView() override;

private:
    Ref<VXPort> port_;
};

// A preview drawn with OpenGL in a context shared with the composition's, made while the
// composition renders (start and stop come to the main thread whatever thread announces them).
// Without a context the view is red; its preview size is then zero, so the tooltip hides it.
class VXPortGLView : public VXPortView {
    KS_DECLARE_CLASS(VXPortGLView)
public:
    explicit VXPortGLView(VXPort* port);
    VXZGLContext* zglContext() const { return zgl_.get(); }
    KsOpenGLContext* openGLContext() const { return gl_.get(); }
    void drawRect(DyRect dirty) override;
    void lockFocus() override;
    void viewDidMoveToWindow() override;
    bool wantsBestResolutionOpenGLSurface() const override { return true; }
    // Hides or shows the view; hiding lets go of the drawable first.
    void setPreviewHidden(bool hidden);

    void _startRendering();
    void _stopRendering();

protected:
    ~VXPortGLView() override;

private:
    void attach();
    Ref<VXZGLContext> zgl_;
    Ref<KsOpenGLContext> gl_;
    VXPatch* root_ = nullptr;
};

// Runs `start` and `stop` on the main loop, in order, when the root patch above the port starts and
// stops rendering, whoever announces it, and `start` at once when it renders already; the observer
// is kept alive until a handed-over call has run. Answers the root patch (null: nothing observed).
// The observer ends it with KsNotificationCenter::removeObserver(observer).
VXPatch* VXObserveRootRendering(KsObject* observer, VXPort* port, std::function<void()> start,
                                std::function<void()> stop);

// A "textureMatrix" metadata value as a matrix: only data of exactly 16 doubles, or an array of 16
// numbers, is one.
std::optional<std::array<double, 16>> VXTextureMatrixFromValue(const std::optional<KsValue>& value);
// Whether every index names one of `vertexCount` vertices.
bool VXMeshIndicesInRange(const uint32_t* indices, size_t count, size_t vertexCount);

// Draws the port's preview in `view`'s bounds; ports without a preview raise
// KsInternalInconsistencyException "Function not implemented".
void VXDrawPortView(VXPort* port, KsView* view);
