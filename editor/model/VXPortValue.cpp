/*
 * Converts a port's value to the representation a type string names, and installs that conversion
 * for callers that know it only as a function pointer. The kind of port is found by following
 * published ports down to their original, and each kind then accepts its own type names. Image
 * conversions take the longest path: the root graph's lock, then the alignment of the OpenGL and
 * OpenCL contexts, then the image manager.
 */
#include "editor/model/VXPortValue.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "graph/GFGraph.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXImagePort.h"
#include "platform/Dy/DyColor.h"
#include "platform/Fm/FmBase.h"
#include "platform/Ks/core/KsException.h"
#include "render/VXOpenGLContext.h"
#include "render/VXRenderer.h"
#include "render/VXZGLContext.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"
#include "streams/VXCLContext.h"
#include "streams/VXStreamManager.h"

namespace {

const char* const kImageTypes[] = {"KsImage", "KsBitmapImageRep", "FmImage",
                                   "DyImage", "FyOpenGLBuffer",   "FyPixelBuffer"};

// The graph whose lock frames hold: the outermost one the port's node sits in.
const GFGraph* rootGraphOf(const VXPort* port) {
    const GFNode* node = port->node();
    const GFGraph* root = node ? ksCast<GFGraph>(const_cast<GFNode*>(node)) : nullptr;
    // The last graph reached on the way up wins. A node without a parent is its own root if it is
    // a graph; otherwise the answer is null and the conversion runs without a lock.
    for (const GFGraph* g = node ? node->graph() : nullptr; g; g = g->graph()) root = g;
    return root;
}

// Turns a refusal into false. The destructor below relies on this too, since an exception leaving
// a destructor would end the program.
bool moveToScreen(VXZGLContext* context, uint64_t screen) {
    try {
        context->setVirtualScreen(screen);
        return true;
    } catch (const KsException&) {
        return false;
    }
}

KsValue imageRepresentation(const VXPort* port, const KsValue& value, const std::string& type,
                            VXGraphicsContext* context) {
    auto* image = value.getIfObject<VXImage>();
    if (!image) return {};
    // Answered before the context is looked at, so the lazy image can be had without a context or
    // an image manager.
    if (type == "VXImage") return value;
    if (std::find(std::begin(kImageTypes), std::end(kImageTypes), type) == std::end(kImageTypes)) return {};
    if (!context || !context->imageManager()) return {};
    VXImageManager* manager = context->imageManager();

    const GFGraph* root = rootGraphOf(port);
    // Declared before the alignment, so it is destroyed after it: the screen and the device are
    // put back while the lock is still held.
    std::optional<GFGraphLockScope> lock;
    if (root) lock.emplace(root);

    // The conversion runs on the manager's context of this thread and on the shared OpenCL
    // context: both are aligned with the rendering context for its duration.
    std::optional<VXScopedDeviceAlignment> aligned;
    if (auto* gl = ksCast<VXOpenGLContext>(context))
        aligned.emplace(manager, gl->openGLContext(), ksCast<VXStreamManager>(context->streamManager()));

    KsDictionary options = context->imageManagerDefaultOptions().value_or(KsDictionary());
    // The context's own colour space replaces one already in its default options.
    if (DyColorSpace* space = context->colorSpace())
        options.set(kVXRepresentationColorSpace, KsValue(Ref<KsObject>(space)));
    return VXImageCreateRepresentation(image, type, manager, &options);
}

}  // namespace

VXScopedDeviceAlignment::VXScopedDeviceAlignment(VXImageManager* manager, VXZGLContext* screenOf,
                                                 VXStreamManager* streams) {
    managerGL_ = manager ? manager->openGLContextForCurrentThread() : nullptr;
    if (managerGL_ && screenOf) {
        const uint64_t screen = screenOf->virtualScreen();
        previousScreen_ = managerGL_->virtualScreen();
        // Set only when the move took place, so a refused or needless move is not undone later.
        screenMoved_ = previousScreen_ != screen && moveToScreen(managerGL_, screen);
    }
    cl_ = streams ? streams->openCLContext() : nullptr;
    // Without a best device the OpenCL context keeps the one it has.
    cl_device_id best = cl_ ? streams->bestDevice() : nullptr;
    if (cl_ && best) {
        previousDevice_ = cl_->device();
        if (best != previousDevice_) {
            cl_->setDevice(best);
            deviceChanged_ = true;
        }
    }
}

VXScopedDeviceAlignment::~VXScopedDeviceAlignment() {
    if (deviceChanged_) cl_->setDevice(previousDevice_);
    if (screenMoved_) moveToScreen(managerGL_, previousScreen_);
}

KsValue GetPortValue(VXPort* port, const std::string& type, VXGraphicsContext* context) {
    if (!port) return {};
    VXPort* typed = port;
    while (typed->originalPort()) typed = static_cast<VXPort*>(typed->originalPort());
    // Object ports answer their object itself (a structure's plain value is its dictionary form).
    const auto* object = ksCast<VXVirtualPort>(typed);
    // An object port is read at the original; other kinds are read at the port that was asked,
    // with the original deciding only which types are accepted.
    const KsValue value = object ? object->rawValue() : port->value();
    if (ksCast<VXBooleanPort>(typed) || ksCast<VXIndexPort>(typed) || ksCast<VXNumberPort>(typed))
        return type == "KsNumber" && value.isNumeric() ? value : KsValue();
    if (ksCast<VXStringPort>(typed)) return type == "KsString" && value.getIfString() ? value : KsValue();
    if (auto* color = ksCast<VXColorPort>(typed)) {
        double r, g, b, a;
        // The components come from the original port; both drawing and filter colours are built
        // from them in the same colour space.
        color->getRGBA(&r, &g, &b, &a);
        if (type == "KsColor") return color->value();
        if (type == "DyColor") return KsValue(Ref<KsObject>(DyColor::make(VXGetIndexedColorSpace(2), {r, g, b, a})));
        if (type == "FmColor") return KsValue(Ref<KsObject>(FmColor::make(r, g, b, a, VXGetIndexedColorSpace(2))));
        return {};
    }
    if (ksCast<VXImagePort>(typed)) return imageRepresentation(port, value, type, context);
    if (ksCast<VXStructurePort>(typed)) {
        // A structure port that is empty or holds another object answers null for every type.
        auto* structure = value.getIfObject<VXStructure>();
        if (!structure) return {};
        if (type == "VXStructure") return value;
        if (type == "KsDictionary") return KsValue(structure->dictionaryRepresentation());
        if (type == "KsArray") return KsValue(structure->arrayRepresentation());
    }
    return {};
}

namespace {
void installPortValues() { VXSetPortValueFunction(&GetPortValue); }
}  // namespace

KS_REGISTER_INSTALLER(installPortValues)
