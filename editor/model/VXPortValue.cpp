#include "editor/model/VXPortValue.h"

#include <algorithm>
#include <iterator>

#include "graph/GFGraph.h"
#include "graph/VXColor.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXImagePort.h"
#include "platform/Dy/DyColor.h"
#include "platform/Fm/FmBase.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsScopeGuard.h"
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
    for (const GFGraph* g = node ? node->graph() : nullptr; g; g = g->graph()) root = g;
    return root;
}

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
    if (type == "VXImage") return value;
    if (std::find(std::begin(kImageTypes), std::end(kImageTypes), type) == std::end(kImageTypes)) return {};
    if (!context || !context->imageManager()) return {};
    VXImageManager* manager = context->imageManager();

    const GFGraph* root = rootGraphOf(port);
    std::optional<GFGraphLockScope> lock;
    if (root) lock.emplace(root);

    // The conversion runs on the manager's context of this thread and on the shared OpenCL
    // context: both are aligned with the rendering context for its duration.
    VXZGLContext* managerGL = nullptr;
    uint64_t previousScreen = 0;
    bool screenMoved = false;
    VXCLContext* cl = nullptr;
    cl_device_id previousDevice = nullptr;
    bool deviceChanged = false;
    if (auto* gl = ksCast<VXOpenGLContext>(context)) {
        managerGL = manager->openGLContextForCurrentThread();
        VXZGLContext* target = gl->openGLContext();
        if (managerGL && target) {
            const uint64_t screen = target->virtualScreen();
            previousScreen = managerGL->virtualScreen();
            // A screen the manager's context cannot take leaves the conversion where it is.
            screenMoved = previousScreen != screen && moveToScreen(managerGL, screen);
        }
        if (auto* streams = ksCast<VXStreamManager>(context->streamManager())) {
            cl = streams->openCLContext();
            cl_device_id best = cl ? streams->bestDevice() : nullptr;
            if (cl && best) {
                previousDevice = cl->device();
                if (best != previousDevice) {
                    cl->setDevice(best);
                    deviceChanged = true;
                }
            }
        }
    }
    KsScopeExit restore([&] {
        if (deviceChanged) cl->setDevice(previousDevice);
        if (screenMoved) moveToScreen(managerGL, previousScreen);
    });

    KsDictionary options = context->imageManagerDefaultOptions().value_or(KsDictionary());
    if (DyColorSpace* space = context->colorSpace())
        options.set(kVXRepresentationColorSpace, KsValue(Ref<KsObject>(space)));
    return VXImageCreateRepresentation(image, type, manager, &options);
}

}  // namespace

KsValue GetPortValue(VXPort* port, const std::string& type, VXGraphicsContext* context) {
    if (!port) return {};
    VXPort* typed = port;
    while (typed->originalPort()) typed = static_cast<VXPort*>(typed->originalPort());
    // Object ports answer their object itself (a structure's plain value is its dictionary form).
    const auto* object = ksCast<VXVirtualPort>(typed);
    const KsValue value = object ? object->rawValue() : port->value();
    if (ksCast<VXBooleanPort>(typed) || ksCast<VXIndexPort>(typed) || ksCast<VXNumberPort>(typed))
        return type == "KsNumber" && value.isNumeric() ? value : KsValue();
    if (ksCast<VXStringPort>(typed)) return type == "KsString" && value.getIfString() ? value : KsValue();
    if (auto* color = ksCast<VXColorPort>(typed)) {
        double r, g, b, a;
        color->getRGBA(&r, &g, &b, &a);
        if (type == "KsColor") return color->value();
        if (type == "DyColor") return KsValue(Ref<KsObject>(DyColor::make(VXGetIndexedColorSpace(2), {r, g, b, a})));
        if (type == "FmColor") return KsValue(Ref<KsObject>(FmColor::make(r, g, b, a, VXGetIndexedColorSpace(2))));
        return {};
    }
    if (ksCast<VXImagePort>(typed)) return imageRepresentation(port, value, type, context);
    if (ksCast<VXStructurePort>(typed)) {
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
