/*
 * Turns a provider's image into an LyLayer, either by handing out the provider's own layer or by
 * wrapping a 2-D image from the image manager in a new one. VXImage::createLyLayerForManager goes
 * through VXImageCreateLyLayer to the general representation request, naming the one type this
 * exporter supports. VXImage.cpp finds the class by name, and the class record holds the function
 * that makes an exporter for a manager.
 */
#include "image/VXExporter_Layerix.h"

#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"

const char* const kVXRepresentationTypeLyLayer = "LyLayer";

namespace {
Ref<VXImageExporter> makeLayerixExporter(VXImageManager* manager) {
    return Ref<VXImageExporter>(VXExporter_Layerix::make(manager));
}
const VXImageExporterClassRecord kLayerixExporterRecord{&makeLayerixExporter};
}  // namespace

KsClass* VXExporter_Layerix::staticClass() {
    static KsClass* record = [] {
        KsClass* cls = KsClass::define("VXExporter_Layerix", VXImageExporter::staticClass(), nullptr);
        // Registration in VXImage.cpp reads this extension and refuses an exporter class whose
        // record is absent or has no factory function.
        cls->setExtension(&kLayerixExporterRecord);
        return cls;
    }();
    return record;
}
KS_REGISTER_CLASS(VXExporter_Layerix)

VXExporter_Layerix::~VXExporter_Layerix() = default;

Ref<VXExporter_Layerix> VXExporter_Layerix::make(VXImageManager* manager) {
    return Ref<VXExporter_Layerix>::adopt(new VXExporter_Layerix(manager));
}

std::vector<std::string> VXExporter_Layerix::supportedRepresentationTypes() const {
    return {kVXRepresentationTypeLyLayer};
}

KsValue VXExporter_Layerix::createRepresentationOfType(const std::string& type, VXImageProvider* provider,
                                                       const VXAffineTransform* transformation, const DyRect& requested,
                                                       DyColorSpace* colorSpace, const KsDictionary*) {
    if (type != kVXRepresentationTypeLyLayer || !provider) return KsValue();
    DyRect bounds = requested;
    // An empty request stands for the provider's natural bounds under the transformation; if those
    // are empty too, there is nothing to frame and the result is null.
    if (DyRectIsEmpty(bounds)) bounds = boundsForProvider(provider, transformation);
    if (DyRectIsEmpty(bounds)) return KsValue();
    if (provider->sourceRepresentationType() == type && !transformation && !colorSpace) {
        LyLayer* source = provider->sourceRepresentation().getIfObject<LyLayer>();
        // The source layer itself is handed out, not a copy, so the caller shares it with the
        // provider.
        if (source && DyRectEqualToRect(source->bounds(), bounds)) return KsValue(Ref<LyLayer>(source));
    }
    // The 2-D image covers the provider's natural bounds, without the request's transformation,
    // colour space or options: the layer carries the transformation instead.
    KsValue made = imageManager()->createRepresentationFromProvider(provider, kVXRepresentationTypeDyImage, nullptr);
    Ref<DyImage> image(made.getIfObject<DyImage>());
    if (!image) return KsValue();
    Ref<LyLayer> layer = LyLayer::layer();
    layer->setContents(image);
    layer->setFrame(bounds);
    if (transformation) {
        // Places the 2-D matrix in the larger one: a translation by (10, 20) goes to m41 and m42,
        // and entries not set here keep LyTransform's defaults.
        LyTransform t;
        t.m11 = transformation->m11;
        t.m12 = transformation->m12;
        t.m21 = transformation->m21;
        t.m22 = transformation->m22;
        t.m41 = transformation->tX;
        t.m42 = transformation->tY;
        layer->setTransform(t);
    }
    return KsValue(layer);
}

Ref<LyLayer> VXImageCreateLyLayer(const VXImage* image, VXImageManager* manager, const KsDictionary* options) {
    KsValue v = VXImageCreateRepresentation(image, kVXRepresentationTypeLyLayer, manager, options);
    return Ref<LyLayer>(v.getIfObject<LyLayer>());
}

Ref<LyLayer> VXImage::createLyLayerForManager(VXImageManager* manager, const KsDictionary* options) const {
    return VXImageCreateLyLayer(this, manager, options);
}
