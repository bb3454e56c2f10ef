#include "image/VXImage.h"

#include <algorithm>

#include "graph/GFException.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/KsFormat.h"
#include "platform/Ks/KsScopeGuard.h"

KS_DEFINE_CLASS_FLAGS(VXImageProvider, KsObject, nullptr, KsClass::kAbstract)
KS_DEFINE_CLASS(VXImage, VXObject, nullptr)

namespace {

std::vector<KsClass*>& providerClasses() {
    static std::vector<KsClass*> classes;
    return classes;
}
}  // namespace

VXImageProvider::VXImageProvider() = default;
VXImageProvider::~VXImageProvider() = default;

KS_DEFINE_CLASS_EXTENSION(VXImageProviderClassRecord)

void VXImageProvider::setClassRecord(KsClass* cls, const VXImageProviderClassRecord* record) {
    if (cls) cls->setExtension(record);
}

const VXImageProviderClassRecord* VXImageProvider::classRecord(const KsClass* cls) {
    return cls ? cls->extension<VXImageProviderClassRecord>() : nullptr;
}

Ref<VXImage> VXImageProvider::createImageWithOptions(const KsDictionary* options) {
    return VXImage::makeWithProvider(this, options);
}

VXImage::VXImage() = default;
VXImage::~VXImage() = default;

Ref<VXImage> VXImage::makeWithProvider(VXImageProvider* provider, const KsDictionary*) {
    if (!provider)
        GFThrowException(staticClass(), "initWithProvider:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "provider");
    Ref<VXImage> image = Ref<VXImage>::adopt(new VXImage());
    image->provider_ = provider;
    return image;
}

Ref<VXImage> VXImage::makeWithImage(const VXImage* image) {
    if (!image)
        GFThrowException(staticClass(), "initWithImage:", KsGenericException, "Argument \"%s\" cannot be null",
                         "image");
    Ref<VXImage> copy = makeWithProvider(image->provider(), nullptr);
    image->forwardMetadataToObject(copy.get());
    return copy;
}

Ref<VXImage> VXImage::makeWithData(const KsBytes& data, const KsDictionary* options) {
    return createImageWithSource(KsValue::data(data), options);
}

void VXImage::registerImageProviderClass(KsClass* cls) {
    if (!cls || !cls->isSubclassOf(VXImageProvider::staticClass()) || !VXImageProvider::classRecord(cls))
        GFThrowException(staticClass(), "registerImageProviderClass:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "aClass",
                         "[aClass conformsToProtocol:@protocol(VXImageProvider)]");
    GFNodeManager::lock();
    KsScopeExit unlock([] { GFNodeManager::unlock(); });
    std::vector<KsClass*>& classes = providerClasses();
    if (std::find(classes.begin(), classes.end(), cls) != classes.end())
        GFThrowException(staticClass(), "registerImageProviderClass:", KsInvalidArgumentException,
                         "\"%@\" is already registered", cls->name());
    classes.push_back(cls);
}

std::vector<KsClass*> VXImage::imageProviderClasses() {
    GFNodeManager::lock();
    std::vector<KsClass*> copy = providerClasses();
    GFNodeManager::unlock();
    return copy;
}

Ref<VXImage> VXImage::createImageWithSource(const KsValue& source, const KsDictionary* options) {
    if (source.isNull()) return nullptr;
    for (KsClass* cls : imageProviderClasses()) {
        const VXImageProviderClassRecord* ops = VXImageProvider::classRecord(cls);
        if (!ops || !ops->isCompatibleWithSource || !ops->createProviderWithSource) continue;
        if (!ops->isCompatibleWithSource(source)) continue;
        if (Ref<VXImageProvider> provider = ops->createProviderWithSource(source, options))
            return makeWithProvider(provider.get(), options);
    }
    return nullptr;
}

std::string VXImage::description() const {
    return KsFormat("<%@ = %p | provider = %@ | properties = %@>", className(), static_cast<const void*>(this),
                    static_cast<const KsObject*>(provider_.get()), KsValue(allMetadata()));
}
